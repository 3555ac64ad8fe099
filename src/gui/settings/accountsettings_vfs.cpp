// The account page's virtual-file switch and availability. A switch never happens under a
// running sync: the run is terminated and the switch runs once from its end.

#include "settings/accountsettings.h"
#include "ui_accountsettings.h"

#include "asserts.h"
#include "filesystembase.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "settings/folderstatusview.h"
#include "syncjournaldb.h"
#include "theme/buttonstyle.h"
#include "theme/ostrivatheme.h"
#include "utility.h"
#include "vfs.h"
#include "wizard/tallowinwizard.h"

#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace TWC {

void AccountSettings::runWhenSyncStopped(Folder *folder, const std::function<void()> &step)
{
    // A switch writes the folder's definition into the settings and opens its journal: for a
    // folder removed meanwhile that would bring it back at the next start, and leave a journal
    // in the local folder it no longer syncs.
    if (!isRegistered(folder)) {
        return;
    }
    if (!folder->isSyncRunning()) {
        step();
        return;
    }
    // Held by the connection's own handler, so that the step disconnects it before anything
    // else: later runs of the folder must not switch again.
    auto holder = std::make_shared<QMetaObject::Connection>();
    *holder = connect(folder, &Folder::syncFinished, this, [holder, step, folder] {
        QObject::disconnect(*holder);
        // The removal of a folder whose run is ending waits for that end, which comes here too.
        if (!isRegistered(folder)) {
            qCInfo(lcAccountSettings) << "The folder was removed before its virtual-file switch";
            return;
        }
        step();
    });
    folder->setVfsSwitchPending(true);
    folder->slotTerminateSync();
    _ui->_folderList->doItemsLayout();
}

void AccountSettings::slotEnableVfsCurrentFolder()
{
    QPointer<Folder> folder = currentFolder();
    if (!_ui->_folderList->currentIndex().isValid() || !folder) {
        return;
    }
    TallowinWizard::askExperimentalVirtualFilesFeature(this, [this, folder](bool enable) {
        if (!enable || !folder) {
            return;
        }
        runWhenSyncStopped(folder, [this, folder] {
            if (folder) {
                switchVirtualFilesOn(folder);
            }
        });
    });
}

void AccountSettings::switchVirtualFilesOn(Folder *folder)
{
    qCInfo(lcAccountSettings) << "Enabling vfs support for folder" << folder->path();
    auto &journal = folder->journalDb();
    bool ok = false;
    const auto oldBlackList = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {});

    folder->setVirtualFilesEnabled(true);
    folder->setVfsSwitchPending(false);
    // What is already local stays local.
    folder->setRootPinState(PinState::Unspecified);
    const QDir root(folder->path());
    for (const auto &entry : oldBlackList) {
        journal.schedulePathForRemoteDiscovery(entry);
        // The entries are relative to the folder, not to the process's working directory, and
        // end in "/", which pin states are never looked up with.
        const QString path = Utility::noTrailingSlashPath(entry);
        if (FileSystem::fileExists(root.filePath(path)) && !folder->vfs()->setPinState(path, PinState::OnlineOnly)) {
            qCWarning(lcAccountSettings) << "Could not set pin state of" << entry << "to online only";
        }
    }
    folder->slotDevaZuruFullLocalDiscovery();
    FolderMan::instance()->scheduleFolder(folder);
    _ui->_folderList->doItemsLayout();
    // Selective sync is not offered with virtual files.
    _ui->selectiveSyncStatus->setVisible(false);
}

void AccountSettings::slotDisableVfsCurrentFolder()
{
    QPointer<Folder> folder = currentFolder();
    if (!_ui->_folderList->currentIndex().isValid() || !folder) {
        return;
    }
    const OstrivaTheme theme;
    auto *box = new QMessageBox(QMessageBox::Question, tr("Disable virtual file support?"),
        tr("This action will disable virtual file support. As a consequence contents of folders that are currently marked "
           "as \"available online only\" will be downloaded.\n\n"
           "The only advantage of disabling virtual file support is that the selective sync feature will become available "
           "again.\n\n"
           "This action will abort any currently running synchronization."),
        QMessageBox::NoButton, nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box->setStyleSheet(QStringLiteral("QMessageBox QLabel { %1 background-color: %2; }")
                           .arg(theme.fontStyleSheet(theme.fontFamily(), theme.fontSize(), theme.fontWeightNormal(), theme.fontColor()),
                               theme.dialogBackgroundColor()));
    auto *acceptButton = box->addButton(tr("Disable support"), QMessageBox::AcceptRole);
    acceptButton->setProperty("buttonStyle", QVariant::fromValue(static_cast<int>(ButtonStyleName::Primary)));
    box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    // The folder may be removed while the box is open: the guarded pointer then reads null.
    connect(box, &QMessageBox::finished, this, [this, box, folder, acceptButton] {
        box->deleteLater();
        if (box->clickedButton() != acceptButton || !folder) {
            return;
        }
        runWhenSyncStopped(folder, [this, folder] {
            if (folder) {
                switchVirtualFilesOff(folder);
            }
        });
    });
    box->open();
}

void AccountSettings::switchVirtualFilesOff(Folder *folder)
{
    qCInfo(lcAccountSettings) << "Disabling vfs support for folder" << folder->path();
    folder->setVirtualFilesEnabled(false);
    folder->setVfsSwitchPending(false);
    folder->setRootPinState(PinState::AlwaysLocal);
    folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {});
    // No local file may be missed when the placeholders turn into files.
    folder->slotDevaZuruFullLocalDiscovery();
    FolderMan::instance()->scheduleFolder(folder);
    _ui->_folderList->doItemsLayout();
}

void AccountSettings::slotSetCurrentFolderAvailability(PinState state)
{
    TWC_ASSERT(state == PinState::OnlineOnly || state == PinState::AlwaysLocal);
    auto *folder = currentFolder();
    if (!_ui->_folderList->currentIndex().isValid() || !folder) {
        return;
    }
    folder->setRootPinState(state);
    folder->scheduleThisFolderSoon();
}

void AccountSettings::slotSetSubFolderAvailability(Folder *folder, const QString &path, PinState state)
{
    if (!folder->vfs()->setPinState(path, state)) {
        qCWarning(lcAccountSettings) << "Could not set pin state of" << path << "to" << state;
    }
    folder->schedulePathForLocalDiscovery(path);
    folder->scheduleThisFolderSoon();
}

} // namespace TWC
