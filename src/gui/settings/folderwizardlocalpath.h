#pragma once

#include "account/account.h"
#include "settings/formatwarningswizardpage.h"

namespace Ui {
class FolderWizardSourcePage;
}

namespace TWC {

// The add-folder wizard's first page: the local folder, chosen with the folder chooser that
// opens by itself or typed, checked against the folders already set up. Owned by the wizard.
class FolderWizardLocalPath : public FormatWarningsWizardPage
{
    Q_OBJECT

public:
    explicit FolderWizardLocalPath(const AccountPtr &account);
    ~FolderWizardLocalPath() override;

    [[nodiscard]] bool isComplete() const override;
    void initializePage() override;
    void cleanupPage() override;

signals:
    // The chooser that opened by itself was cancelled before any folder had been chosen.
    void initialFolderSelectionCanceled();

protected slots:
    void slotChooseLocalFolder();

private:
    void changeStyle() override;

    ::Ui::FolderWizardSourcePage *_ui;
    AccountPtr _account;
    bool _firstSelection = true;
};

} // namespace TWC
