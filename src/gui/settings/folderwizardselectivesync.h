#pragma once

#include "account/account.h"

#include <QWizardPage>

class QCheckBox;
class QHBoxLayout;

namespace Ui {
class FolderWizardSelectiveSync;
}

namespace TWC {

class ClickableLabel;
class SelectiveSyncWidget;

// The add-folder wizard's last page: the chosen server folder's subfolders to leave out, and,
// where offered, virtual files instead. Writes the wizard's "selectiveSyncBlackList" and
// "useVirtualFiles" when the user finishes. Owned by the wizard.
class FolderWizardSelectiveSync : public QWizardPage
{
    Q_OBJECT

public:
    explicit FolderWizardSelectiveSync(const AccountPtr &account);
    ~FolderWizardSelectiveSync() override;

    bool validatePage() override;
    void initializePage() override;
    void cleanupPage() override;

private slots:
    void virtualFilesCheckboxClicked();
    void virtualFilesCheckboxLabelClicked();

private:
    void setupVirtualFilesOption();
    [[nodiscard]] QString targetPath() const;
    [[nodiscard]] QString rootName(const QString &targetPath) const;

    ::Ui::FolderWizardSelectiveSync *_ui;
    SelectiveSyncWidget *_selectiveSync;
    QHBoxLayout *_virtualFilesRow = nullptr;
    QCheckBox *_virtualFilesCheckBox = nullptr;
    ClickableLabel *_virtualFilesLabel = nullptr;
};

} // namespace TWC
