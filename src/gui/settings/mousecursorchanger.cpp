/*
 * An event filter that, on each hover move, picks the folder list's cursor: the pointing hand when
 * the pointer is over a folder row's message area or options button, otherwise the arrow. It does
 * nothing until both folderList and model are set.
 */
#include "settings/mousecursorchanger.h"

#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusmodel.h"
#include "settings/folderstatusview.h"

#include <QCursor>
#include <QEvent>

namespace TWC {

MouseCursorChanger::MouseCursorChanger(QObject *parent)
    : QObject(parent)
{
}

bool MouseCursorChanger::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::HoverMove && folderList && model) {
        Qt::CursorShape shape = Qt::ArrowCursor;
        const QPoint pos = folderList->mapFromGlobal(QCursor::pos());
        const QModelIndex index = folderList->indexAt(pos);
        if (index.isValid() && model->itemKind(index) == FolderStatusModel::ItemKind::FolderItem) {
            const QRect row = folderList->visualRect(index);
            if (FolderStatusDelegate::messagesRect(row).contains(pos)
                || FolderStatusDelegate::moreButtonRect(row, folderList->layoutDirection()).contains(pos)) {
                shape = Qt::PointingHandCursor;
            }
        }
        folderList->setCursor(shape);
    }
    // The event is always passed on; the filter only changes the cursor.
    return QObject::eventFilter(watched, event);
}

} // namespace TWC

#include "moc_mousecursorchanger.cpp"
