// How a folder reacts to what happens between runs: local changes, big folders, hydration,
// encrypted folders taken off the disk, and office lock files.

#include "folders/folder.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "config/theme.h"
#include "dialogs/vfsdownloaderrordialog.h"
#include "discovery/localdiscoverytracker.h"
#include "encryption/clientsideencryption.h"
#include "filesystem/filesystem.h"
#include "folders/folderman.h"

#include "excludedfiles.h"
#include "filesystembase.h"
#include "utility.h"
#include "vfs.h"

#include "folders/folderwatcher.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <utility>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcFolder)

namespace {
    // Appends '/' only when it is missing, so "a/b" and "a/b/" both give "a/b/". Selective sync
    // lists store directories in this form, and contains() and removeAll() compare exact strings,
    // so every entry must pass through here first.
    QString withTrailingSlash(const QString &path)
    {
        return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    }

    // Sends a user-facing notice to the GUI log under the application's display name; the
    // big-folder, excluded-item and watcher notices below all go this way.
    void postGuiLog(const QString &message)
    {
        emit Logger::instance()->guiLog(Theme::instance()->appNameGUI(), message);
    }
} // namespace

// Returns early if a watcher already exists or the folder's directory is missing, so repeated
// calls create only one watcher. A folder whose directory appears later needs another call before
// it gets one.
void Folder::registerFolderWatcher()
{
    if (_folderWatcher || !QDir(path()).exists()) {
        return;
    }
    _folderWatcher = new FolderWatcher(this);
    // Watcher notifications take the same path as every other change, with reason Other, so the
    // unchanged-file shortcut in slotWatchedPathChanged can still drop them.
    connect(_folderWatcher, &FolderWatcher::pathChanged, this,
        [this](const QString &changed) { slotWatchedPathChanged(changed, ChangeReason::Other); });
    // Changes the kernel dropped are found only by reading the whole tree, and only if a run comes.
    connect(_folderWatcher, &FolderWatcher::lostChanges, this, [this] {
        // Clearing the last full discovery time leaves msecSinceFullDiscovery empty in startSync,
        // so chooseLocalDiscovery picks a full filesystem walk for the run scheduled next.
        slotDevaZuruFullLocalDiscovery();
        FolderMan::instance()->scheduleFolder(this);
    });
    connect(_folderWatcher, &FolderWatcher::becameUnreliable, this, &Folder::slotWatcherUnreliable);
    // Lock signals are wired only when the server offers file locking; slotCapabilitiesChanged
    // wires them later if that capability appears after the watcher exists.
    if (_accountState->account()->capabilities().filesLockAvailable()) {
        connectLockSignals();
    }
    // UniqueConnection keeps a second connect of the same slot from delivering each signal twice.
    connect(_folderWatcher, &FolderWatcher::filesLockImposed, this, &Folder::slotFilesLockImposed, Qt::UniqueConnection);
    _folderWatcher->watchRoot(path());
    _folderWatcher->startNotificationTest(path() + QStringLiteral(".doduvoziredsync.log"));
    _folderWatcher->performSetPermissionsTest(path() + QStringLiteral(".doduvoziredpermissions.log"));
    // Lock files the engine meets during a run are passed to the watcher, so they are handled like
    // the ones the watcher finds itself.
    connect(_engine.get(), &SyncEngine::lockFileDetected, _folderWatcher, &FolderWatcher::slotLockFileDetectedExternally);
}

// Does nothing until registerFolderWatcher has made the watcher. UniqueConnection lets it run on
// every capability change without stacking duplicate connections.
void Folder::connectLockSignals()
{
    if (!_folderWatcher) {
        return;
    }
    connect(_folderWatcher, &FolderWatcher::filesLockReleased, this, &Folder::slotFilesLockReleased, Qt::UniqueConnection);
    connect(_folderWatcher, &FolderWatcher::lockedFilesFound, this, &Folder::slotLockedFilesFound, Qt::UniqueConnection);
}

// Cuts the links between the watcher's signals and this folder but keeps the watcher object and
// the _folderWatcher pointer, so registerFolderWatcher will still return early afterwards.
void Folder::disconnectFolderWatcher()
{
    if (!_folderWatcher) {
        return;
    }
    disconnect(_folderWatcher, &FolderWatcher::pathChanged, nullptr, nullptr);
    disconnect(_folderWatcher, &FolderWatcher::lostChanges, this, nullptr);
    disconnect(_folderWatcher, &FolderWatcher::becameUnreliable, this, nullptr);
    disconnect(_folderWatcher, &FolderWatcher::filesLockReleased, this, nullptr);
    disconnect(_folderWatcher, &FolderWatcher::lockedFilesFound, this, nullptr);
    disconnect(_folderWatcher, &FolderWatcher::filesLockImposed, this, nullptr);
}

void Folder::slotCapabilitiesChanged()
{
    if (_accountState->account()->capabilities().filesLockAvailable()) {
        connectLockSignals();
    }
}

// Drops paths outside the root, then records the path for the next partial discovery. After that
// it drops changes the engine made itself, and notifications on files whose size and mtime match
// the journal and whose placeholder state agrees. Anything left warns about re-created excluded
// items and schedules a run through the debounce timer.
void Folder::slotWatchedPathChanged(const QString &changedPath, ChangeReason reason)
{
    if (!changedPath.startsWith(path())) {
        qCDebug(lcFolder) << "Changed path is not contained in folder, ignoring:" << changedPath;
        return;
    }
    // Cuts the root prefix off. For example, root "/home/u/Sync/" and change
    // "/home/u/Sync/a/b.txt" give "a/b.txt".
    const QString relativePath = changedPath.mid(path().size());

    // With virtual files, ignored items are pinned Excluded. An item that is no longer ignored is
    // moved from Excluded back to Inherited, so it follows its parent's pin again.
    if (_vfs) {
        const auto pin = _vfs->pinState(relativePath);
        if (pathIsIgnored(changedPath)) {
            // Only existing files whose pin is not already Excluded are written. This avoids a pin
            // write on every repeated notification and keeps deleted paths unpinned.
            if ((!pin || *pin != PinState::Excluded) && FileSystem::fileExists(changedPath)) {
                if (!_vfs->setPinState(relativePath, PinState::Excluded)) {
                    qCWarning(lcFolder) << "Could not set pin state of" << relativePath << "to excluded";
                }
            }
            // Ignored paths reach neither the discovery tracker nor the scheduler.
            return;
        }
        if (pin && *pin == PinState::Excluded && !_vfs->setPinState(relativePath, PinState::Inherited)) {
            qCWarning(lcFolder) << "Could not switch pin state of" << relativePath << "from" << *pin << "to inherited";
        }
    }

    // Recorded before the engine-touched check, so even a change that schedules nothing now is
    // read from disk by the next partial discovery.
    _localDiscoveryTracker->addTouchedPath(QString::fromUtf8(relativePath.toUtf8()));

    // Propagation writes files and raises notifications. Without this check, each run would
    // trigger another run on its own output.
    if (_engine->wasFileTouched(changedPath)) {
        qCDebug(lcFolder) << "Changed path was touched by SyncEngine, ignoring:" << changedPath;
        return;
    }

    qCDebug(lcFolder) << "Detected changes in paths:" << changedPath;
    SyncJournalFileRecord record;
    // A failed read is treated as "no record". The unchanged-file shortcut is then skipped, and
    // warnOnNewExcludedItem sees an invalid record.
    if (!_journal.getFileRecord(relativePath.toUtf8(), &record)) {
        qCWarning(lcFolder) << "could not get file from local DB" << relativePath;
        record = SyncJournalFileRecord();
    }

    // An unlock always goes on to schedule a run. Otherwise, a file whose size and mtime equal the
    // journal's values may be a spurious notification, provided a VFS is in use.
    if (reason != ChangeReason::UnLock && record.isValid()
        && !FileSystem::fileChanged(changedPath, record._fileSize, record._modtime) && _vfs) {
        const auto pin = _vfs->pinState(relativePath);
        if (pin) {
            qCDebug(lcFolder) << "PinState for" << relativePath << "is" << *pin;
        }
        // pinMatches is false for Unspecified, for AlwaysLocal on a file still virtual, and for
        // OnlineOnly on a hydrated file. Those states need a run to hydrate or dehydrate, so the
        // notification is kept.
        const bool pinMatches = pin && *pin != PinState::Unspecified
            && !(*pin == PinState::AlwaysLocal && record.isVirtualFile())
            && !(*pin == PinState::OnlineOnly && record.isFile());
        if (pinMatches && _vfs->isPlaceHolderInSync(changedPath)) {
            qCDebug(lcFolder) << "Ignoring spurious notification for file" << relativePath;
            return;
        }
    }

    warnOnNewExcludedItem(record, relativePath);
    emit watchedFileChangedExternally(changedPath);
    scheduleThisFolderSoon();
}

// An empty path counts as ignored. A conflict file is kept even when the exclude rules match it,
// so conflict copies still get synced.
bool Folder::pathIsIgnored(const QString &path) const
{
    if (path.isEmpty()) {
        return true;
    }
    if (isFileExcludedAbsolute(path) && !Utility::isConflictFile(path)) {
        qCDebug(lcFolder) << "* Ignoring file" << path;
        return true;
    }
    return false;
}

// Acts only on items the journal does not know that exist on disk. The blacklist is checked for
// relativePath plus '/', so both a directory "x" and a file "x" match a blacklisted "x/", and each
// gets its own notice.
void Folder::warnOnNewExcludedItem(const SyncJournalFileRecord &record, const QString &relativePath)
{
    if (record.isValid()) {
        return;
    }
    const QString fullPath = _canonicalLocalPath + relativePath;
    const QFileInfo info(fullPath);
    if (!info.exists()) {
        return;
    }
    bool ok = false;
    // If the blacklist cannot be read, the notice is skipped without a message.
    const auto blacklist = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (!ok || !blacklist.contains(relativePath + QLatin1Char('/'))) {
        return;
    }
    postGuiLog(info.isDir() ? tr("The folder %1 was created but was excluded from synchronization previously. "
                                 "Data inside it will not be synchronized.")
                                  .arg(fullPath)
                            : tr("The file %1 was created but was excluded from synchronization previously. "
                                 "It will not be synchronized.")
                                  .arg(fullPath));
}

// Only logs and tells the user. Whether later runs fall back to periodic scans is decided where
// isReliable() is read, in startSync.
void Folder::slotWatcherUnreliable(const QString &message)
{
    qCWarning(lcFolder) << "Folder watcher for" << path() << "became unreliable:" << message;
    postGuiLog(tr("Changes in synchronized folders could not be tracked reliably.\n\nThis means that the synchronization client "
                  "might not upload local changes immediately and will instead only scan for local changes and upload them "
                  "occasionally (every two hours by default).\n\n%1")
                   .arg(message));
}

void Folder::scheduleThisFolderSoon()
{
    // QTimer::start restarts a running timer, so a burst of notifications, each calling this, ends
    // in one timeout after the last one.
    _scheduleSelfTimer.start();
}

void Folder::slotScheduleThisFolder()
{
    // Does nothing when no folder manager instance exists.
    if (auto *folderMan = FolderMan::instance()) {
        folderMan->scheduleFolder(this);
    }
}

// Only marks the path for the next partial discovery. No run is scheduled here.
void Folder::schedulePathForLocalDiscovery(const QString &relativePath)
{
    _localDiscoveryTracker->addTouchedPath(QString::fromUtf8(relativePath.toUtf8()));
}

void Folder::slotDevaZuruFullLocalDiscovery()
{
    _lastFullLocalDiscovery.reset();
}

// Writes back only when the read succeeded, so a database error never replaces the stored list
// with a one-entry list. There is no duplicate check: adding a path already present stores it
// twice, while removeAll below drops every copy.
void Folder::appendToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType list)
{
    bool ok = false;
    auto entries = _journal.getSelectiveSyncList(list, &ok);
    if (ok) {
        entries.append(withTrailingSlash(path));
        _journal.setSelectiveSyncList(list, entries);
    }
}

void Folder::removeFromSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType list)
{
    bool ok = false;
    auto entries = _journal.getSelectiveSyncList(list, &ok);
    if (ok) {
        entries.removeAll(withTrailingSlash(path));
        _journal.setSelectiveSyncList(list, entries);
    }
}

// Each list is read and written on its own. Removing the path from the pending list and the
// opposite list first leaves it on only one of whitelist and blacklist.
void Folder::whitelistPath(const QString &path)
{
    removeFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncPendingBigFolderList);
    removeFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncBlackList);
    appendToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncWhiteList);
}

void Folder::blacklistPath(const QString &path)
{
    removeFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncPendingBigFolderList);
    removeFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncWhiteList);
    appendToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncBlackList);
}

// Entries written with a leading slash are moved. For example, "/docs" is removed as "/docs/" and
// stored again as "docs/". Entries without a leading slash are left alone.
void Folder::migrateBlackListPath(const QString &legacyPath)
{
    if (legacyPath.startsWith(QLatin1Char('/'))) {
        removeFromSelectiveSyncList(legacyPath, SyncJournalDb::SelectiveSyncBlackList);
        blacklistPath(legacyPath.mid(1));
    }
}

// Blacklists a new big folder unless the user already chose for it (it is on either list), and
// adds it to the pending list. The notice is posted only when the pending list could be read.
void Folder::slotNewBigFolderDiscovered(const QString &newF, bool isExternal)
{
    const QString entry = withTrailingSlash(newF);
    bool ok1 = false;
    bool ok2 = false;
    auto blacklist = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok1);
    const auto whitelist = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok2);
    if (ok1 && ok2 && !blacklist.contains(entry) && !whitelist.contains(entry)) {
        blacklist.append(entry);
        _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blacklist);
    }
    // addUndecidedBigFolder returns false only when the pending list is unreadable. A folder
    // already pending returns true, so the notice is posted again.
    if (!addUndecidedBigFolder(entry)) {
        return;
    }
    const QString message = isExternal
        ? tr("A folder from an external storage has been added.\n")
        : tr("A new folder larger than %1 MB has been added: %2.\n").arg(ConfigFile().newBigFolderSizeLimit().second).arg(newF);
    postGuiLog(message + tr("Please go in the settings to select it if you wish to download it."));
}

// Returns whether the pending list could be read. newBigFolderDiscovered is emitted only when the
// entry is first added, not on later calls for the same entry.
bool Folder::addUndecidedBigFolder(const QString &entry)
{
    bool ok = false;
    auto undecided = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, &ok);
    if (!ok) {
        return false;
    }
    if (!undecided.contains(entry)) {
        undecided.append(entry);
        _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, undecided);
        emit newBigFolderDiscovered(entry);
    }
    return true;
}

// For an already synced folder that grew past the limit, the config chooses between blacklisting
// it (ending the current run and scheduling a new one) and whitelisting it so syncing goes on. In
// both cases the folder goes on the pending list so the user can still choose, and a notice and a
// signal are sent.
void Folder::slotExistingFolderNowBig(const QString &folderPath)
{
    const QString entry = withTrailingSlash(folderPath);
    const bool stopSyncing = ConfigFile().stopSyncingExistingFoldersOverLimit();
    bool ok1 = false;
    bool ok2 = false;
    auto blacklist = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok1);
    auto whitelist = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok2);
    // A folder already on either list counts as decided, and nothing happens, not even a notice.
    if (blacklist.contains(entry) || whitelist.contains(entry)) {
        return;
    }
    if (ok1 && ok2) {
        if (stopSyncing) {
            blacklist.append(entry);
            _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blacklist);
            // The run that found the folder is ended, and a new run is scheduled that starts with
            // the updated blacklist.
            slotTerminateSync();
            scheduleThisFolderSoon();
        } else {
            whitelist.append(entry);
            _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, whitelist);
        }
    }
    if (!addUndecidedBigFolder(entry)) {
        return;
    }
    postGuiLog(tr("A folder has surpassed the set folder size limit of %1MB: %2.\n%3")
                   .arg(ConfigFile().newBigFolderSizeLimit().second)
                   .arg(folderPath,
                       stopSyncing ? QStringLiteral("Synchronisation of this folder has been disabled.")
                                   : QStringLiteral("Synchronisation of this folder can be disabled in the settings window.")));
    // The tray's notice with its two answers is made above this layer, by the GUI hub.
    emit existingFolderNowBigNotice(this, folderPath, stopSyncing);
}

// Marks a virtual file in the journal as ItemTypeVirtualFileDownload, so the next run downloads
// it, then schedules that run at once instead of through the debounce timer.
void Folder::implicitlyHydrateFile(const QString &relativepath)
{
    qCInfo(lcFolder) << "Implicitly hydrate virtual file:" << relativepath;
    SyncJournalFileRecord record;
    if (!_journal.getFileRecord(relativepath.toUtf8(), &record)) {
        qCWarning(lcFolder) << "could not get file from local DB" << relativepath;
        return;
    }
    // A path missing from the journal, or a file that is not virtual, returns without changing
    // anything or scheduling.
    if (!record.isValid()) {
        qCInfo(lcFolder) << "Did not find file in db";
        return;
    }
    if (!record.isVirtualFile()) {
        qCInfo(lcFolder) << "The file is not virtual";
        return;
    }
    record._type = ItemTypeVirtualFileDownload;
    if (const auto result = _journal.setFileRecord(record); !result) {
        qCWarning(lcFolder) << "Error when setting the file record to the database" << record._path << result.error();
        return;
    }
    const auto pin = _vfs->pinState(relativepath);
    // An OnlineOnly pin would dehydrate the file again on the next run, so it is relaxed to
    // Unspecified. A failure to write the pin is only logged.
    if (pin && *pin == PinState::OnlineOnly && !_vfs->setPinState(relativepath, PinState::Unspecified)) {
        qCWarning(lcFolder) << "Could not set pin state of" << relativepath << "to unspecified";
    }
    schedulePathForLocalDiscovery(relativepath);
    slotScheduleThisFolder();
}

void Folder::slotHydrationStarts()
{
}

// Reports a completed hydration as a successful finished sync, so listeners refresh the folder's
// status. No sync run is involved.
void Folder::slotHydrationDone()
{
    _syncResult.setStatus(SyncResult::Success);
    emit syncFinished(_syncResult);
    emit syncStateChange();
}

// The error is stored in the folder's result. The dialog has no parent and deletes itself on close
// through WA_DeleteOnClose.
void Folder::slotHydrationFailed(int errorCode, int statusCode, const QString &errorString, const QString &fileName)
{
    _syncResult.setStatus(SyncResult::Error);
    const QString message = tr("Virtual file download failed with code \"%1\", status \"%2\" and error message \"%3\"")
                                .arg(errorCode)
                                .arg(statusCode)
                                .arg(errorString);
    _syncResult.appendErrorString(message);

    // The user opened the file and waits for it: tell them here, not only in the log.
    auto *dialog = new VfsDownloadErrorDialog(fileName, message);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->activateWindow();
    dialog->raise();
}

// Walks every journal record (an empty prefix means the whole tree) and collects the top-most
// end-to-end encrypted directories. Those are added to the blacklist, and only the entries that
// were newly added are remembered in the E2ee unblacklist list, so letEncryptedFoldersBackIn can
// later remove exactly those.
void Folder::removeLocalE2eFiles()
{
    qCDebug(lcFolder) << "Removing local E2EE files";
    QStringList collected;
    const bool walked = _journal.getFilesBelowPath(QByteArray(), [this, &collected](const SyncJournalFileRecord &rec) {
        if (!rec.isValid() || !rec.isDirectory() || !rec.isE2eEncrypted()) {
            return;
        }
        // Climbs the parents, for example "a/b/c" then "a/b" then "a". For "a", QFileInfo gives
        // ".", which ends the loop. A directory with an encrypted ancestor is skipped, because the
        // ancestor's entry already covers it.
        QString parent = QFileInfo(rec.path()).path();
        bool encryptedAncestor = false;
        while (!parent.isEmpty() && parent != QLatin1String(".") && parent != QLatin1String("/")) {
            SyncJournalFileRecord parentRec;
            // After a failed read, parentRec stays invalid. That level counts as not encrypted,
            // and the climb goes on.
            if (!_journal.getFileRecord(parent, &parentRec)) {
                qCWarning(lcFolder) << "Failed to get file record for" << parent;
            }
            if (parentRec.isValid() && parentRec.isE2eEncrypted()) {
                encryptedAncestor = true;
                break;
            }
            parent = QFileInfo(parent).path();
        }
        if (!encryptedAncestor) {
            collected.append(withTrailingSlash(rec.path()));
        }
    });
    if (!walked) {
        qCWarning(lcFolder) << "Could not fetch E2EE folders to blacklist in this folder:" << path();
        return;
    }
    if (collected.isEmpty()) {
        qCWarning(lcFolder) << "No E2EE folders found at path" << path();
        return;
    }
    qCInfo(lcFolder) << "About to blacklist: " << collected;
    bool ok = false;
    const auto existing = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (!ok) {
        return;
    }
    // Set union drops duplicates, and changes keeps only the new entries. For example, existing
    // {"x/"} plus collected {"x/", "e/"} gives changes {"e/"}. The stored blacklist takes the
    // set's order.
    const auto existingSet = QSet<QString>(existing.cbegin(), existing.cend());
    auto newSet = existingSet;
    for (const auto &p : collected) {
        newSet.insert(p);
    }
    const QStringList changes = QSet<QString>(newSet).subtract(existingSet).values();
    _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, newSet.values());
    // Paths the user had already blacklisted never enter this list, so they stay blacklisted when
    // encrypted folders are let back in.
    _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eeFoldersToUnblacklist, changes);
    if (changes.isEmpty()) {
        return;
    }
    // Empties the whole pending big-folder list, not only the entries under the encrypted folders.
    _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, {});
    if (isBusy()) {
        // A running run is ended so that the next run starts with the new blacklist.
        slotTerminateSync();
    }
    for (const auto &changed : changes) {
        _journal.schedulePathForRemoteDiscovery(changed);
        schedulePathForLocalDiscovery(changed);
    }
    if (auto *folderMan = FolderMan::instance()) {
        folderMan->scheduleFolderForImmediateSync(this);
    }
}

// Reverses removeLocalE2eFiles once end-to-end encryption is initialized. While a run is going, it
// retries once after syncFinished. The _encryptedFoldersBackAfterSync flag keeps repeated calls
// from stacking several one-shot connections.
void Folder::letEncryptedFoldersBackIn()
{
    const auto *e2e = _accountState->account()->e2e();
    if (!e2e || !e2e->isInitialized()) {
        return;
    }
    bool ok = false;
    const auto foldersBack = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eeFoldersToUnblacklist, &ok);
    if (!ok || foldersBack.isEmpty()) {
        return;
    }
    if (isSyncRunning()) {
        // std::exchange sets the flag and returns its old value, so only the first call during a
        // run connects.
        if (!std::exchange(_encryptedFoldersBackAfterSync, true)) {
            connect(this, &Folder::syncFinished, this, [this] {
                _encryptedFoldersBackAfterSync = false;
                letEncryptedFoldersBackIn();
            }, Qt::SingleShotConnection);
        }
        return;
    }
    auto blackList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (!ok) {
        return;
    }
    const auto sizeBefore = blackList.size();
    // removeAll drops every copy of each path. If none were present, the unblacklist list is left
    // unchanged and no run is scheduled.
    for (const auto &path : foldersBack) {
        blackList.removeAll(path);
    }
    if (blackList.size() == sizeBefore) {
        return;
    }
    qCInfo(lcFolder) << "Encryption is set up: the encrypted folders" << foldersBack << "are synced again in" << path();
    takeEncryptedFoldersOffBlackList(blackList, foldersBack);
}

// Stores the shortened blacklist, empties the unblacklist list, and marks each returning folder
// for remote discovery so its server content is read again on the scheduled run.
void Folder::takeEncryptedFoldersOffBlackList(const QStringList &blackList, const QStringList &foldersBack)
{
    _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);
    _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eeFoldersToUnblacklist, {});
    for (const auto &path : foldersBack) {
        _journal.schedulePathForRemoteDiscovery(path);
    }
    if (auto *folderMan = FolderMan::instance()) {
        folderMan->scheduleFolder(this);
    }
}

// For each lock file, locks the matching synced file on the server with a token lock. Files
// unknown to the journal, or already locked by anyone, are skipped. _lockSuccess and _lockError
// end up holding the connections of the last request made.
void Folder::slotLockedFilesFound(const QSet<QString> &files)
{
    qCDebug(lcFolder) << "Found new lock files" << files;
    const AccountPtr account = _accountState->account();
    for (const auto &file : files) {
        const QString relativePath = relativePathOfLocalFile(file);
        SyncJournalFileRecord rec;
        const bool read = _journal.getFileRecord(relativePath, &rec);
        if (!read || !rec.isValid() || rec._lockstate._locked) {
            qCDebug(lcFolder) << "Skipping locking file" << file << "with rec.isValid():" << rec.isValid()
                              << "and rec._lockstate._lockOwnerId:" << rec._lockstate._lockOwnerId << "and davUser:" << account->davUser();
            continue;
        }
        qCDebug(lcFolder) << "Automatically locking file on server" << remotePathTrailingSlash() + rec.path();
        requestLockState(rec, SyncFileItemEnums::LockStatus::LockedItem, SyncFileItemEnums::LockOwnerType::TokenLock, _lockSuccess,
            _lockError);
    }
}

// First marks the placeholder of each known file as in sync, whoever holds the lock. It then
// unlocks on the server only a lock held by this account's DAV user, and, when the server reports
// lock types, only a token lock, so manual locks and other users' locks stay.
void Folder::slotFilesLockReleased(const QSet<QString> &files)
{
    qCDebug(lcFolder) << "Going to unlock office files" << files;
    const AccountPtr account = _accountState->account();
    for (const auto &file : files) {
        const QString relativePath = relativePathOfLocalFile(file);
        SyncJournalFileRecord rec;
        const bool read = _journal.getFileRecord(relativePath, &rec);
        if (read && rec.isValid()) {
            const auto item = SyncFileItem::fromSyncJournalFileRecord(rec);
            [[maybe_unused]] const auto result = _vfs->updatePlaceholderMarkInSync(path() + rec.path(), *item);
        }
        const bool ownTokenLock = rec.isValid() && rec._lockstate._locked
            && (!account->capabilities().filesLockTypeAvailable() || rec._lockstate._lockOwnerType == static_cast<qint64>(SyncFileItemEnums::LockOwnerType::TokenLock))
            && rec._lockstate._lockOwnerId == account->davUser();
        if (!ownTokenLock) {
            qCInfo(lcFolder) << "Skipping file" << file << "with rec.isValid():" << rec.isValid()
                             << "and rec._lockstate._lockOwnerId:" << rec._lockstate._lockOwnerId << "and lock type:"
                             << rec._lockstate._lockOwnerType << "and davUser:" << account->davUser();
            continue;
        }
        qCDebug(lcFolder) << "Unlocking an office file" << remotePathTrailingSlash() + rec.path();
        requestLockState(rec, SyncFileItemEnums::LockStatus::UnlockedItem,
            static_cast<SyncFileItemEnums::LockOwnerType>(rec._lockstate._lockOwnerType), _unlockSuccess, _unlockError);
    }
}

// Sends one lock or unlock request for the record's remote path. A success starts a sync to pick
// up the new lock state, and a failure is only logged. Each reaction is held through shared
// pointers, so either reaction can disconnect both.
void Folder::requestLockState(const SyncJournalFileRecord &rec, SyncFileItemEnums::LockStatus status,
    SyncFileItemEnums::LockOwnerType ownerType, QMetaObject::Connection &successConnection, QMetaObject::Connection &errorConnection)
{
    const AccountPtr account = _accountState->account();
    const QString remoteFilePath = remotePathTrailingSlash() + rec.path();
    const bool locking = status == SyncFileItemEnums::LockStatus::LockedItem;
    // Both handlers are connected before setLockFileState sends the request, so its answer cannot
    // arrive while nothing is listening.
    auto success = std::make_shared<QMetaObject::Connection>();
    auto failure = std::make_shared<QMetaObject::Connection>();
    // Both reactions go with the first answer: a reaction left waiting for an answer of its kind
    // would pile up over weeks of requests that all succeed.
    *success = connect(account.data(), &Account::lockFileSuccess, this, [this, success, failure, remoteFilePath, locking] {
        disconnect(*success);
        disconnect(*failure);
        qCDebug(lcFolder) << (locking ? "Locking file succeeded" : "Unlocking an office file succeeded") << remoteFilePath;
        startSync();
    });
    *failure = connect(account.data(), &Account::lockFileError, this,
        [success, failure, remoteFilePath, locking](const QString &message) {
            disconnect(*success);
            disconnect(*failure);
            qCWarning(lcFolder) << (locking ? "Failed to lock a file:" : "Failed to unlock a file:") << remoteFilePath << message;
        });
    successConnection = *success;
    errorConnection = *failure;
    account->setLockFileState(remoteFilePath, remotePathTrailingSlash(), path(), QString::fromUtf8(rec._etag), &_journal, status, ownerType);
}

// Only refreshes the in-sync mark of each known placeholder. No server lock is requested here.
void Folder::slotFilesLockImposed(const QSet<QString> &files)
{
    qCDebug(lcFolder) << "Lock files detected for office files" << files;
    for (const auto &file : files) {
        SyncJournalFileRecord rec;
        if (_journal.getFileRecord(relativePathOfLocalFile(file), &rec) && rec.isValid()) {
            const auto item = SyncFileItem::fromSyncJournalFileRecord(rec);
            [[maybe_unused]] const auto result = _vfs->updatePlaceholderMarkInSync(path() + rec.path(), *item);
        }
    }
}

} // namespace TWC
