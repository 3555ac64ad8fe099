/*
 * Keeps an already visible tool tip of a tree view up to date when the model changes its
 * ToolTipRole data. The event filter on the viewport remembers where the tool tip was last
 * requested. The dataChanged slot then shows the fresh text of the cell under the cursor at that
 * same point.
 */
#include "widgets/tooltipupdater.h"

#include <QAbstractItemModel>
#include <QCursor>
#include <QHelpEvent>
#include <QToolTip>
#include <QTreeView>

namespace TWC {

ToolTipUpdater::ToolTipUpdater(QTreeView *treeView)
    : QObject(treeView)
    , _treeView(treeView)
{
    connect(_treeView->model(), &QAbstractItemModel::dataChanged, this, &ToolTipUpdater::dataChanged);
    _treeView->viewport()->installEventFilter(this);
}

bool ToolTipUpdater::eventFilter(QObject * /*obj*/, QEvent *ev)
{
    if (ev->type() == QEvent::ToolTip) {
        // The global position is stored, so the updated text appears where the first tool tip
        // opened rather than following the cursor.
        _toolTipPos = static_cast<QHelpEvent *>(ev)->globalPos();
    }
    // Returning false lets the view handle the tool tip event as usual.
    return false;
}

void ToolTipUpdater::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    // A null position means no tool tip has been requested over this view yet.
    if (!QToolTip::isVisible() || !roles.contains(Qt::ToolTipRole) || _toolTipPos.isNull()) {
        return;
    }

    // Only a change of the cell under the cursor matters; a range is shown as it is.
    const QModelIndex index = _treeView->indexAt(_treeView->mapFromGlobal(QCursor::pos()));
    if (topLeft == bottomRight && index != topLeft) {
        return;
    }

    QToolTip::showText(_toolTipPos, _treeView->model()->data(index, Qt::ToolTipRole).toString());
}

} // namespace TWC

#include "moc_tooltipupdater.cpp"
