/*
 * A tree item that compares the size column by the byte count stored under Qt::UserRole and every
 * other column by the default QTreeWidgetItem rule.
 */
#include "settings/selectivesynctreeviewitem.h"

namespace TWC {

SelectiveSyncTreeViewItem::SelectiveSyncTreeViewItem(QTreeWidget *view)
    : QTreeWidgetItem(view)
{
}

SelectiveSyncTreeViewItem::SelectiveSyncTreeViewItem(QTreeWidgetItem *parent)
    : QTreeWidgetItem(parent)
{
}

bool SelectiveSyncTreeViewItem::operator<(const QTreeWidgetItem &other) const
{
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    if (column == 1) {
        // Items without stored bytes compare as 0.
        return data(1, Qt::UserRole).toLongLong() < other.data(1, Qt::UserRole).toLongLong();
    }
    return QTreeWidgetItem::operator<(other);
}

} // namespace TWC
