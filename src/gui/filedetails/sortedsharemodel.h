#pragma once

#include <QSortFilterProxyModel>

namespace TWC {

// The share rows in the order the share view shows them: the placeholder link, links by
// label, the secure-file-drop placeholder, user, group, e-mail, remote, team and room shares
// by recipient, the internal link last. Its source is set from QML.
class SortedShareModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit SortedShareModel(QObject *parent = nullptr);

protected:
    [[nodiscard]] bool lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const override;
};

} // namespace TWC
