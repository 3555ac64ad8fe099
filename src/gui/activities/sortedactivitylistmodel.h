#pragma once

#include <QSortFilterProxyModel>

namespace TWC {

// The tray's activity list in display order: entries that ask for action and problems first,
// the rest newest first. Made by the QML view that shows it.
class SortedActivityListModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit SortedActivityListModel(QObject *parent = nullptr);

protected:
    [[nodiscard]] bool lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const override;
};

} // namespace TWC
