// The account page's folder actions: adding a folder through the wizard, removing its sync
// connection, opening, pausing and resuming it and syncing it at once.

#include "settings/accountsettings.h"
#include "ui_accountsettings.h"

#include "accounts/accountstate.h"
#include "filesystembase.h"
#include "folders/folderman.h"
#include "settings/folderstatusview.h"
#include "settings/folderwizard.h"
#include "syncjournaldb.h"
#include "theme/buttonstyle.h"
#include "theme/ostrivatheme.h"
#include "utility.h"
#include "vfs.h"

#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>

namespace TWC {

namespace {
    QString labelFontStyleSheet()
    {
        const OstrivaTheme theme;
        return theme.fontStyleSheet(theme.fontFamily(), theme.fontSize(), theme.fontWeightNormal(), theme.fontColor());
    }
}

void AccountSettings::slotAddFolder()
{
    // No folder starts syncing while the user picks a new one.
    auto *folderMan = FolderMan::instance();
    // Syncing is turned back on in several places: the accepted slot, the rejected slot, the
    // folder-creation failure path and the destroyed handler below. The wizard is deleted on
    // close, so destroyed fires once it is dismissed.
    folderMan->setSyncEnabled(false);
    auto *wizard = new FolderWizard(_accountState->account(), this);
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    connect(wizard, &QDialog::accepted, this, &AccountSettings::slotFolderWizardAccepted);
    connect(wizard, &QDialog::rejected, this, &AccountSettings::slotFolderWizardRejected);
    // The wizard also goes unanswered, with this page when its account is removed: syncing
    // comes back on however it ends, or every folder would stay stopped.
    connect(wizard, &QObject::destroyed, folderMan, [folderMan] { folderMan->setSyncEnabled(true); });
    // open() shows the wizard window-modally and returns at once. The result arrives later through
    // the accepted or rejected signal.
    wizard->open();
}

void AccountSettings::slotFolderWizardAccepted()
{
    // sender() is the wizard only when this slot is reached through the connection made in
    // slotAddFolder. A direct call returns here and leaves syncing as it was.
    auto *wizard = qobject_cast<FolderWizard *>(sender());
    if (!wizard) {
        return;
    }
    auto *folderMan = FolderMan::instance();
    qCInfo(lcAccountSettings) << "Folder wizard completed";

    FolderDefinition definition;
    // The local path is read from a wizard field. The target path, the virtual-files choice and
    // the blacklist are read from dynamic properties on the wizard.
    definition.localPath = FolderDefinition::prepareLocalPath(wizard->field(QStringLiteral("sourceFolder")).toString());
    definition.targetPath = FolderDefinition::prepareTargetPath(wizard->property("targetPath").toString());
    if (wizard->property("useVirtualFiles").toBool()) {
        // Only a ticked virtual-files option sets a mode; otherwise the definition keeps the mode
        // it was constructed with.
        definition.virtualFilesMode = bestAvailableVfsMode();
    }

    // mkpath(".") on a QDir creates the whole path, including any missing parent directories.
    if (!QDir(definition.localPath).exists()) {
        qCInfo(lcAccountSettings) << "Creating folder" << definition.localPath;
        if (!QDir(definition.localPath).mkpath(QStringLiteral("."))) {
            QMessageBox::warning(this, tr("Folder creation failed"),
                tr("<p>Could not create local folder <i>%1</i>.</p>").arg(Utility::escape(QDir::toNativeSeparators(definition.localPath))),
                QMessageBox::Ok);
            // Syncing is switched back on before leaving, so a failed creation does not leave
            // every folder stopped.
            folderMan->setSyncEnabled(true);
            return;
        }
    }
    FileSystem::setFolderMinimumPermissions(definition.localPath);
    Utility::setupFavLink(definition.localPath);

    definition.ignoreHiddenFiles = folderMan->ignoreHiddenFiles();
    const QStringList blackList = wizard->property("selectiveSyncBlackList").toStringList();

    // Syncing is enabled before addFolder. If addFolder returns null, nothing further happens and
    // no folder is scheduled.
    folderMan->setSyncEnabled(true);
    auto *folder = folderMan->addFolder(_accountState, definition);
    if (!folder) {
        return;
    }
    // Both conditions must hold: the definition got a mode other than Off, and the user asked for
    // virtual files.
    if (definition.virtualFilesMode != Vfs::Off && wizard->property("useVirtualFiles").toBool()) {
        folder->setRootPinState(PinState::OnlineOnly);
    }
    // The blacklist holds what the user unticked in the wizard. The whitelist is set to the single
    // root entry.
    folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);
    folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, { QStringLiteral("/") });
    // Every folder is scheduled, not only the new one. folderChanged then tells listeners that the
    // folder list changed.
    folderMan->scheduleAllFolders();
    emit folderChanged();
}

void AccountSettings::slotFolderWizardRejected()
{
    qCInfo(lcAccountSettings) << "Folder wizard cancelled";
    // This pairs with the setSyncEnabled(false) call in slotAddFolder.
    FolderMan::instance()->setSyncEnabled(true);
}

void AccountSettings::slotRemoveCurrentFolder()
{
    auto *folder = currentFolder();
    const auto index = _ui->_folderList->selectionModel()->currentIndex();
    // An empty selection, or a row without a folder, does nothing.
    if (!index.isValid() || !folder) {
        return;
    }
    // Only the alias is captured by value into the finished handler below.
    const QString alias = folder->alias();
    qCInfo(lcAccountSettings) << "Remove Folder alias " << alias;

    auto *box = new QMessageBox(QMessageBox::Question, tr("Confirm Folder Sync Connection Removal"),
        tr("<p>Do you really want to stop syncing the folder <i>%1</i>?</p>"
           "<p><b>Note:</b> This will <b>not</b> delete any files.</p>")
            .arg(folder->shortGuiLocalPath()),
        QMessageBox::NoButton, this, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    const OstrivaTheme theme;
    box->setStyleSheet(QStringLiteral("QMessageBox QLabel { %1; } QDialog { background-color: %2; }")
                           .arg(labelFontStyleSheet(), theme.dialogBackgroundColor()));
    // The box deletes itself on close. The finished handler runs while the box still exists, so
    // clickedButton can still be read there.
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto *removeButton = box->addButton(tr("Remove Folder Sync Connection"), QMessageBox::YesRole);
    // The buttonStyle property marks the remove button as the primary button for the app's button
    // styling.
    removeButton->setProperty("buttonStyle", QVariant::fromValue(static_cast<int>(ButtonStyleName::Primary)));
    box->addButton(tr("Cancel"), QMessageBox::NoRole);
    // This runs however the box closes. Only a click on the remove button goes on, so Cancel,
    // Escape and closing the window all keep the folder.
    connect(box, &QDialog::finished, this, [this, box, removeButton, alias] {
        if (box->clickedButton() != removeButton) {
            return;
        }
        // The folder may have gone while the box was open (its account removed, say): look it
        // up again instead of trusting the pointer from when the box opened.
        auto *folderMan = FolderMan::instance();
        auto *stillThere = folderMan ? folderMan->folder(alias) : nullptr;
        if (!stillThere) {
            qCInfo(lcAccountSettings) << "Folder" << alias << "went away before its removal was confirmed";
            return;
        }
        folderMan->removeFolder(stillThere);
        emit folderChanged();
    });
    box->open();
}

void AccountSettings::slotOpenCurrentFolder()
{
    const auto alias = currentFolderAlias();
    // An empty alias means no folder row is current, and nothing is emitted.
    if (!alias.isEmpty()) {
        emit openFolderAlias(alias);
    }
}

void AccountSettings::slotOpenCurrentLocalSubFolder()
{
    const auto index = _ui->_folderList->currentIndex();
    // Only subfolder rows qualify; top-level folder rows are opened through slotOpenCurrentFolder.
    if (!index.isValid() || _model->itemKind(index) != FolderStatusModel::ItemKind::SubFolderItem) {
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(_model->data(index, FolderStatusModel::LocalPathRole).toString()));
}

void AccountSettings::slotEnableCurrentFolder()
{
    // The parameterless form always asks before terminating a running sync.
    slotEnableCurrentFolder(false);
}

void AccountSettings::slotEnableCurrentFolder(bool terminate)
{
    const auto alias = currentFolderAlias();
    if (alias.isEmpty()) {
        return;
    }
    qCInfo(lcAccountSettings) << "Application: enable folder with alias " << alias;
    auto *folder = FolderMan::instance()->folder(alias);
    if (!folder) {
        return;
    }
    const bool currentlyPaused = folder->syncPaused();
    // A busy, unpaused folder is not paused silently. The user is asked first; only Yes reruns
    // this slot with terminate set, and No leaves the folder as it is.
    if (!currentlyPaused && !terminate && folder->isBusy()) {
        auto *box = new QMessageBox(QMessageBox::Question, tr("Sync Running"),
            tr("The syncing operation is running.<br/>Do you want to terminate it?"), QMessageBox::Yes | QMessageBox::No, this,
            Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setDefaultButton(QMessageBox::Yes);
        // defaultButton() is non-null here because setDefaultButton was just called with a button
        // the box has.
        box->defaultButton()->setProperty("buttonStyle", QVariant::fromValue(static_cast<int>(ButtonStyleName::Primary)));
        // findChild returns the first QHBoxLayout under the box, if there is one; its spacing is
        // set to 8 only when one is found.
        if (auto *buttonRow = box->findChild<QHBoxLayout *>()) {
            buttonRow->setSpacing(8);
        }
        connect(box, &QDialog::accepted, this, [this] { slotEnableCurrentFolder(true); });
        box->setStyleSheet(QStringLiteral("QMessageBox QLabel { %1; }").arg(labelFontStyleSheet()));
        box->open();
        return;
    }
    // With terminate set, a sync that is still running is stopped before the pause flag changes.
    if (terminate && folder->isBusy()) {
        folder->slotTerminateSync();
    }
    // This flips the paused flag: a paused folder resumes, a running one pauses. The model then
    // refreshes the row.
    folder->setSyncPaused(!currentlyPaused);
    _model->slotUpdateFolderState(folder);
}

void AccountSettings::slotScheduleCurrentFolder()
{
    if (auto *folder = currentFolder()) {
        // The folder is queued through the normal scheduler, without touching any journal state.
        FolderMan::instance()->scheduleFolder(folder);
    }
}

void AccountSettings::slotScheduleCurrentFolderForceRemoteDiscovery()
{
    if (auto *folder = currentFolder()) {
        // The error blacklist is wiped first, so items that failed before are tried again. The
        // journal call comes next, and only then is the folder scheduled.
        folder->slotWipeErrorBlacklist();
        folder->journalDb().forceRemoteDiscoveryDevaZuru();
        FolderMan::instance()->scheduleFolder(folder);
    }
}

void AccountSettings::slotForceSyncCurrentFolder()
{
    if (auto *folder = currentFolder()) {
        // This is what the folder menu's "Force sync now" / "Restart sync" entry reaches.
        FolderMan::instance()->forceSyncForFolder(folder);
    }
}

} // namespace TWC
