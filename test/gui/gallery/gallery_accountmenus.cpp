/*
 * Renders the ignore-list editor on its own, then points the configuration directory at a
 * temporary folder and builds an account with one folder to capture the account page's folder
 * context menu and ignore-patterns dialog. Both are opened by invoking the page's slots by name
 * and then found among child or top-level widgets. The user's configuration path is restored only
 * after the inner scope has destroyed the folder manager and the page.
 */
#include "gallery.h"

#include "accounts/accountstate.h"
#include "config/configfile.h"
#include "folders/folderman.h"
#include "settings/accountsettings.h"
#include "settings/folderstatusview.h"
#include "settings/ignorelisteditor.h"
#include "settings/ignorelisttablewidget.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QTemporaryDir>

namespace TWC::Gallery {

// The account page's folder menu of a folder whose account never connected, the page's
// ignore-patterns dialog and the ignore-list editor. The subfolder menu needs a server
// listing: the settings tests save it into the build's screenshots folder.
void renderAccountMenus(const Page &page)
{
    {
        IgnoreListEditor editor;
        // The editor's table is looked up by type and given two sample patterns before rendering.
        auto *table = editor.findChild<IgnoreListTableWidget *>();
        table->appendPatternRow(QStringLiteral("*.bak"), false, false);
        table->appendPatternRow(QStringLiteral(".thumbnails/"), true, false);
        page.save(&editor, QStringLiteral("ignorelist-editor"));
    }

    // The folder goes into settings of its own, not into the user's.
    QTemporaryDir home;
    // Read before setConfDir replaces it, so it can be put back at the end.
    const QString userConfig = ConfigFile().configPath();
    ConfigFile::setConfDir(home.filePath(QStringLiteral("conf")));
    {
        FolderMan folderMan;
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example.org")));
        account->setDavUser(QStringLiteral("alice"));
        account->setId(QStringLiteral("gallery-menus"));
        AccountStatePtr state(new AccountState(account));
        FolderDefinition definition;
        definition.alias = QStringLiteral("Documents");
        definition.localPath = FolderDefinition::prepareLocalPath(home.filePath(QStringLiteral("Documents")));
        definition.targetPath = FolderDefinition::prepareTargetPath(QStringLiteral("/Documents"));
        QDir().mkpath(definition.localPath);
        // Sync is switched off before the folder is added.
        folderMan.setSyncEnabled(false);
        // Without the folder the page would have no row to open a menu on, so failure aborts.
        if (!folderMan.addFolder(state.data(), definition)) {
            qFatal("the gallery could not add a folder");
        }

        AccountSettings accountPage(state.data());
        accountPage.resize(720, 420);
        accountPage.setAttribute(Qt::WA_DontShowOnScreen);
        accountPage.show();
        auto *list = accountPage.folderList();
        // The menu is requested at the centre of the first folder row, the point a right-click
        // there would report.
        QMetaObject::invokeMethod(&accountPage, "slotCustomContextMenuRequested",
            Q_ARG(QPoint, list->visualRect(accountPage.model()->index(0, 0)).center()));
        // If no menu was created, this image is skipped rather than failing.
        if (auto *menu = list->findChild<QMenu *>()) {
            menu->adjustSize();
            page.save(menu, QStringLiteral("account-folder-menu"));
            menu->close();
        }

        list->setCurrentIndex(accountPage.model()->index(0, 0));
        QMetaObject::invokeMethod(&accountPage, "slotEditCurrentIgnoredFiles");
        // The dialog is searched among top-level windows; only a visible one holding an ignore
        // table gets a sample pattern, is saved and then deleted.
        for (auto *window : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QDialog *>(window);
            if (dialog && dialog->isVisible() && dialog->findChild<IgnoreListTableWidget *>()) {
                dialog->findChild<IgnoreListTableWidget *>()->appendPatternRow(QStringLiteral("*.tmp"), false, false);
                dialog->adjustSize();
                page.save(dialog, QStringLiteral("account-ignore-dialog"));
                delete dialog;
            }
        }
        accountPage.hide();
    }
    ConfigFile::setConfDir(userConfig);
}

} // namespace TWC::Gallery
