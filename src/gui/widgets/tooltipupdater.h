#pragma once

#include <QList>
#include <QModelIndex>
#include <QObject>
#include <QPoint>

class QTreeView;

namespace TWC {

// Keeps an open tool tip of a tree view current while the model data under it changes (a
// folder's sync progress, say). Child of the view it serves; the view's model must be set
// before the updater is made.
class ToolTipUpdater : public QObject
{
    Q_OBJECT

public:
    explicit ToolTipUpdater(QTreeView *treeView);

protected:
    bool eventFilter(QObject *obj, QEvent *ev) override;

private Q_SLOTS:
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);

private:
    QTreeView *_treeView;
    QPoint _toolTipPos;
};

} // namespace TWC
