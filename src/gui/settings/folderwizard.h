#pragma once

#include "account/account.h"

#include <QWizard>

namespace TWC {

class FolderWizardLocalPath;
class FolderWizardRemotePath;
class FolderWizardSelectiveSync;

// Adds a folder to an account in three pages: the local folder, the server folder, and which
// subfolders to leave out (or virtual files). Its caller reads the choice once it is accepted:
// the field "sourceFolder" and the properties "targetPath", "selectiveSyncBlackList" and
// "useVirtualFiles". The account page opens it and it deletes itself on close.
class FolderWizard : public QWizard
{
    Q_OBJECT

public:
    FolderWizard(const AccountPtr &account, QWidget *parent = nullptr);
    ~FolderWizard() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void changeStyle();

    FolderWizardLocalPath *_folderWizardSourcePage;
    FolderWizardRemotePath *_folderWizardTargetPage = nullptr;
    FolderWizardSelectiveSync *_folderWizardSelectiveSyncPage;
};

} // namespace TWC
