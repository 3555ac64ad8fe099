#pragma once

#include <QTreeView>

namespace TWC {

// The account page's folder list: a tree view that only hits the add-folder row inside the
// row's own rectangle, not in its indentation.
class FolderStatusView : public QTreeView
{
    Q_OBJECT

public:
    explicit FolderStatusView(QWidget *parent = nullptr);

    [[nodiscard]] QModelIndex indexAt(const QPoint &point) const override;
    [[nodiscard]] QRect visualRect(const QModelIndex &index) const override;
};

} // namespace TWC
