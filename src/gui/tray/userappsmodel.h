#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QUrl>

namespace TWC {

class AccountApp;

// The current account's server apps for the tray's app menu. One process-wide object; the
// apps belong to the account state, the model only points at them.
class UserAppsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum UserAppsRoles {
        NameRole = Qt::UserRole + 1,
        UrlRole,
        IconUrlRole,
    };

    static UserAppsModel *instance();

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    void buildAppList();

public slots:
    void openAppUrl(const QUrl &url);

private:
    UserAppsModel() = default;

    QList<AccountApp *> _apps;
};

} // namespace TWC
