#pragma once

#include <QTreeWidgetItem>

namespace TWC {

// One folder of the selective-sync tree; sorted by bytes, not by the shown text, in the size
// column. The tree owns it.
class SelectiveSyncTreeViewItem : public QTreeWidgetItem
{
public:
    explicit SelectiveSyncTreeViewItem(QTreeWidget *view);
    explicit SelectiveSyncTreeViewItem(QTreeWidgetItem *parent);

    bool operator<(const QTreeWidgetItem &other) const override;
};

} // namespace TWC
