#include "gallery.h"

#include "accounts/accountstate.h"
#include "folders/folderman.h"
#include "settings/accountsettings.h"
#include "settings/folderwizardlocalpath.h"
#include "settings/folderwizardremotepath.h"
#include "settings/folderwizardselectivesync.h"
#include "settings/networksettings.h"
#include "settings/settingsdialog.h"
#include "widgets/wynsnackbar.h"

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
}

// The settings window without accounts: the navigation bar and the General page; the account
// page, its bandwidth panel and the add-folder wizard's pages for an account that is not
// connected. Folder rows and the selective-sync tree need the test server; the settings tests
// save those into the build's screenshots folder.
void renderSettings(const Page &page)
{
    SettingsDialog dialog(nullptr);
    // The empty General page asks for little height; show the window as it opens on a desktop.
    dialog.resize(dialog.minimumWidth(), 500);
    page.save(&dialog, QStringLiteral("settings-window"));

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
}

} // namespace TWC::Gallery
