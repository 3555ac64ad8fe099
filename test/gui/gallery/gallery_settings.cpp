#include "gallery.h"

#include "accounts/accountstate.h"
#include "folders/folderman.h"
#include "settings/accountsettings.h"
#include "settings/folderwizardlocalpath.h"
#include "settings/folderwizardremotepath.h"
#include "settings/folderwizardselectivesync.h"
#include "settings/generalsettings.h"
#include "settings/logbrowser.h"
#include "settings/mnemonicdialog.h"
#include "settings/networksettings.h"
#include "settings/settingsdialog.h"
#include "updater/updatertestseam.h"
#include "widgets/wynsnackbar.h"
#include "shownupdater.h"

#include <QLineEdit>
#include <QTreeWidget>

namespace TWC::Gallery {

namespace {

    // An account that is never contacted: the pages show it as the program does before it
    // connected (or after it failed to).
    AccountPtr offlineAccount()
    {
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example.org")));
        account->setDavUser(QStringLiteral("alice"));
        account->setId(QStringLiteral("gallery"));
        return account;
    }

    // The account page's encryption panel offering the key set-up (the page keeps it hidden; it
    // is shown here to be looked at), and the dialog that shows a new mnemonic once.
    void renderEncryption(const Page &page, AccountState *state)
    {
        {
            AccountSettings accountPage(state);
            QMetaObject::invokeMethod(&accountPage, "setupE2eEncryption");
            accountPage.findChild<QWidget *>(QStringLiteral("encryptionMessage"))->show();
            accountPage.resize(720, 420);
            page.save(&accountPage, QStringLiteral("settings-encryption-panel"));
        }
        MnemonicDialog dialog(QStringLiteral("abandon ability able about above absent absorb abstract absurd abuse access accident"));
        dialog.resize(dialog.sizeHint());
        page.save(&dialog, QStringLiteral("settings-mnemonic-dialog"));
    }

} // namespace

// The settings window without accounts: the navigation bar and the General page, the General
// page alone without and with an update check, and the log window; the account page, its
// bandwidth panel and the add-folder wizard's pages for an account that is not connected. Folder
// rows and the selective-sync tree need the test server; the settings tests save those into the
// build's screenshots folder.
void renderSettings(const Page &page)
{
    {
        SettingsDialog dialog(nullptr);
        dialog.resize(dialog.minimumWidth(), 600);
        page.save(&dialog, QStringLiteral("settings-window"));
    }
    {
        GeneralSettings general;
        page.save(&general, QStringLiteral("settings-general"));
    }
    {
        const UpdaterTestSeam::Restore restoreUpdater;
        auto *updater = new TestUtils::ShownUpdater;
        UpdaterTestSeam::setInstance(updater);
        updater->announce();
        GeneralSettings general;
        page.save(&general, QStringLiteral("settings-general-update"));
    }
    {
        LogBrowser logBrowser;
        page.save(&logBrowser, QStringLiteral("log-window"));
    }

    FolderMan folderMan;
    const auto account = offlineAccount();
    AccountStatePtr state(new AccountState(account));
    {
        AccountSettings accountPage(state.data());
        accountPage.resize(720, 420);
        page.save(&accountPage, QStringLiteral("settings-account-page"));
    }
    {
        NetworkSettings network(account);
        network.resize(720, 220);
        page.save(&network, QStringLiteral("settings-network"));
    }
    {
        FolderWizardLocalPath local(account);
        local.findChild<QLineEdit *>(QStringLiteral("localFolderLineEdit"))->setText(QStringLiteral("/home/alice/Project"));
        local.resize(576, 560);
        page.save(&local, QStringLiteral("folderwizard-local"));
        (void)local.isComplete();
        page.save(&local, QStringLiteral("folderwizard-local-warning"));
    }
    {
        FolderWizardRemotePath remote(account);
        auto *tree = remote.findChild<QTreeWidget *>(QStringLiteral("folderTreeWidget"));
        // Expanding lists a folder: this account has no server to list it.
        const QSignalBlocker noListing(tree);
        const QString dav = account->davUrl().path();
        QMetaObject::invokeMethod(&remote, "slotUpdateDirectories",
            Q_ARG(QStringList, (QStringList { dav, dav + QStringLiteral("Documents/"), dav + QStringLiteral("Photos/"), dav + QStringLiteral("Photos/2020/") })));
        tree->expandAll();
        tree->setCurrentItem(tree->topLevelItem(0)->child(1));
        remote.resize(576, 560);
        page.save(&remote, QStringLiteral("folderwizard-remote"));
    }
    {
        FolderWizardSelectiveSync selective(account);
        selective.resize(576, 560);
        page.save(&selective, QStringLiteral("folderwizard-selectivesync"));
    }
    renderEncryption(page, state.data());
}

} // namespace TWC::Gallery
