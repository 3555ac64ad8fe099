#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

namespace TWC {

// One app of the server's web interface, as its navigation list names it.
class AccountApp : public QObject
{
    Q_OBJECT

public:
    AccountApp(const QString &name, const QUrl &url, const QString &id, const QUrl &iconUrl, QObject *parent = nullptr);

    [[nodiscard]] QString name() const;
    [[nodiscard]] QUrl url() const;
    [[nodiscard]] QString id() const;
    [[nodiscard]] QUrl iconUrl() const;

private:
    QString _name;
    QUrl _url;
    QString _id;
    QUrl _iconUrl;
};

} // namespace TWC
