#pragma once

#include <QIcon>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QStyledItemDelegate>

namespace TWC {

// Paints the folder list's rows: a folder row with status icon, title, status or progress,
// local path, coloured message boxes and a more-options button; the add-folder row; sub-folder
// and loading rows as plain items. The account page owns it and hit-tests clicks with the static
// geometry functions.
class FolderStatusDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    FolderStatusDelegate();

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option, const QModelIndex &index) override;

    static QString addFolderTitle();
    static QString addFolderSubtitle();
    static int moreButtonIconSize();
    static QRect moreButtonRect(QRect within, Qt::LayoutDirection direction);
    static QRect messagesRect(QRect within);

    // Where the pointer was last seen over the list; (-1, -1) when the options button must not
    // show as hovered (its menu closed).
    [[nodiscard]] QPoint pointerPosition() const { return _lastMousePos; }
    void setPointerPosition(const QPoint &pos) { _lastMousePos = pos; }

public slots:
    void slotStyleChanged();

private:
    void updateMoreIcon();
    void paintAddFolderRow(QPainter *painter, const QStyleOptionViewItem &option) const;
    void paintMoreButton(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;

    QPoint _lastMousePos;
    QPersistentModelIndex _pressedIndex;
    QPersistentModelIndex _hoveredButtonIndex;
    QIcon _moreIcon;
};

} // namespace TWC
