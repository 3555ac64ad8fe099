/*
 * Tree view for the folder list that returns no index for a point that falls on the add-folder row
 * but outside that row's visual rectangle, such as its indentation, so clicks there hit nothing;
 * visualRect only forwards to the tree view.
 */
#include "settings/folderstatusview.h"

#include "settings/folderstatusmodel.h"

namespace TWC {

FolderStatusView::FolderStatusView(QWidget *parent)
    : QTreeView(parent)
{
}

QModelIndex FolderStatusView::indexAt(const QPoint &point) const
{
    const auto index = QTreeView::indexAt(point);
    if (index.data(FolderStatusModel::AddFolderRole).toBool() && !visualRect(index).contains(point)) {
        return {};
    }
    return index;
}

QRect FolderStatusView::visualRect(const QModelIndex &index) const
{
    return QTreeView::visualRect(index);
}

} // namespace TWC

#include "moc_folderstatusview.cpp"
