#pragma once

#include <QObject>

namespace TWC {

class FolderStatusModel;
class FolderStatusView;

// Shows the pointing hand over a folder row's message area and options button, the arrow
// elsewhere. The account page installs it on its folder list and owns it.
class MouseCursorChanger : public QObject
{
    Q_OBJECT

public:
    explicit MouseCursorChanger(QObject *parent);

    FolderStatusView *folderList = nullptr;
    FolderStatusModel *model = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace TWC
