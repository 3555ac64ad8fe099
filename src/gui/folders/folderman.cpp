/*
 * Keeps the process-wide set of loaded sync folders, keyed by alias, and is reached through a
 * single static instance set in the constructor. Folders enter through addFolder, or through
 * addFolderInternal, which picks a free alias, connects the folder's signals and registers it with
 * the socket API. They leave through unloadFolder, which undoes that wiring without deleting the
 * folder. Removal and account wipes follow a fixed order: stop any running sync, drop the folder
 * from the schedule queue, wipe it, remove its settings, unload it, and finally delete it at once
 * or after its run ends. Timers drive remote polling and time-based scheduling, and lookups map
 * local and server paths to folders.
 */
#include "folders/folderman.h"

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "filesystem/filesystem.h"
#include "folders/lockwatcher.h"
#include "ocs/simpleapijob.h"
#include "socketapi/socketapi.h"

#include "asserts.h"
#include "config/configfile.h"
#include "engine/syncfilestatustracker.h"
#include "filesystembase.h"
#include "utility.h"
#include "vfs.h"

#include <QApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QProcess>

namespace TWC {

Q_LOGGING_CATEGORY(lcFolderMan, "vantory.gui.folder.manager", QtInfoMsg)

FolderMan *FolderMan::_instance = nullptr;

// The lock watcher and the failure-delay function are set before the body runs, so the connections
// made below can use them.
FolderMan::FolderMan(QObject *parent)
    : QObject(parent)
    , _lockWatcher(std::make_unique<LockWatcher>())
    , _failureDelay(&FolderMan::failureDelay)
{
    // Only one manager may exist, because instance() returns this pointer to the whole program.
    TWC_ASSERT(!_instance);
    _instance = this;
    _socketApi = std::make_unique<SocketApi>();

    // The remote poll interval comes from the config file and is read only here, at construction.
    const auto pollInterval = ConfigFile().remotePollInterval();
    qCInfo(lcFolderMan) << "setting remote poll timer interval to" << pollInterval.count() << "msec";
    _etagPollTimer.setInterval(pollInterval);
    connect(&_etagPollTimer, &QTimer::timeout, this, &FolderMan::slotEtagPollTimerTimeout);
    _etagPollTimer.start();

    // Single-shot and not started here: each start runs at most one slotStartScheduledFolderSync.
    _startScheduledSyncTimer.setSingleShot(true);
    connect(&_startScheduledSyncTimer, &QTimer::timeout, this, &FolderMan::slotStartScheduledFolderSync);

    // Every 5 seconds, slotScheduleFolderByTime looks for folders that are due.
    _timeScheduler.setInterval(std::chrono::milliseconds(5000));
    _timeScheduler.setSingleShot(false);
    connect(&_timeScheduler, &QTimer::timeout, this, &FolderMan::slotScheduleFolderByTime);
    _timeScheduler.start();

    connect(AccountManager::instance(), &AccountManager::removeAccountFolders, this, &FolderMan::slotRemoveFoldersForAccount);
    connect(AccountManager::instance(), &AccountManager::accountSyncConnectionRemoved, this, &FolderMan::slotAccountRemoved);
    connect(_lockWatcher.get(), &LockWatcher::fileUnlocked, this, &FolderMan::slotWatchedFileUnlocked);
    // Each change to the folder list also redoes the push-notification setup.
    connect(this, &FolderMan::folderListChanged, this, &FolderMan::slotSetupPushNotifications);
}

FolderMan::~FolderMan()
{
    // The manager owns the folders left in the map and deletes them.
    qDeleteAll(_folderMap);
    // Clears the static pointer only when it still points at this object.
    if (_instance == this) {
        _instance = nullptr;
    }
}

FolderMan *FolderMan::instance()
{
    return _instance;
}

const Folder::Map &FolderMan::map() const
{
    return _folderMap;
}

Folder *FolderMan::folder(const QString &alias) const
{
    // An empty alias gives nullptr without looking in the map.
    return alias.isEmpty() ? nullptr : _folderMap.value(alias);
}

Folder *FolderMan::folderForPath(const QString &path) const
{
    // A "/" is added on both sides so that only whole path components match. "/home/u/Sync/a.txt/"
    // starts with "/home/u/Sync/", but "/home/u/Sync2/x/" does not. The first matching folder in
    // map order wins.
    const QString absolutePath = QDir::cleanPath(path) + QLatin1Char('/');
    const auto folders = _folderMap.values();
    for (auto *folder : folders) {
        if (absolutePath.startsWith(folder->cleanPath() + QLatin1Char('/'))) {
            return folder;
        }
    }
    return nullptr;
}

QStringList FolderMan::localFilesForServerPath(const QString &serverPath, const AccountPtr &account) const
{
    // A leading "/" is added when missing, so "Docs/a.txt" is compared as "/Docs/a.txt".
    const QString path = serverPath.startsWith(QLatin1Char('/')) ? serverPath : QLatin1Char('/') + serverPath;
    QStringList result;
    for (auto *folder : _folderMap) {
        // A null account means folders of every account are searched.
        if (account && folder->accountState()->account() != account) {
            continue;
        }
        const QString remote = folder->remotePathTrailingSlash();
        if (!path.startsWith(remote)) {
            continue;
        }
        // The part after the remote prefix is appended to the local folder. With remote "/Docs/",
        // local folder "/home/u/Sync" and path "/Docs/a.txt", the candidate is
        // "/home/u/Sync/a.txt". Only candidates that exist on disk are returned.
        const QString candidate = folder->cleanPath() + QLatin1Char('/') + path.mid(remote.length());
        if (FileSystem::fileExists(candidate)) {
            result.append(candidate);
        }
    }
    return result;
}

SocketApi *FolderMan::socketApi() const
{
    return _socketApi.get();
}

bool FolderMan::ignoreHiddenFiles() const
{
    // Reports the setting of the first folder in map order; with no folders the answer is false.
    return _folderMap.isEmpty() ? false : _folderMap.first()->ignoreHiddenFiles();
}

void FolderMan::setIgnoreHiddenFiles(bool ignore)
{
    for (auto *folder : std::as_const(_folderMap)) {
        // Each folder gets the new value and writes it to settings at once.
        folder->setIgnoreHiddenFiles(ignore);
        folder->saveToSettings();
    }
}

bool FolderMan::ensureJournalGone(const QString &journalDbFile)
{
    // Keeps trying while the file exists and cannot be removed. A missing file, or one removed on
    // the first try, returns true with no dialog. Abort is the only way to return false.
    while (QFile::exists(journalDbFile) && !QFile::remove(journalDbFile)) {
        qCWarning(lcFolderMan) << "Could not remove old db file at" << journalDbFile;
        const int answer = QMessageBox::warning(nullptr, tr("Could not reset folder state"),
            tr("An old sync journal \"%1\" was found, but could not be removed. Please make sure that no application is "
               "currently using it.")
                .arg(QDir::fromNativeSeparators(QDir::cleanPath(journalDbFile))),
            QMessageBox::Retry | QMessageBox::Abort);
        if (answer == QMessageBox::Abort) {
            return false;
        }
    }
    return true;
}

Folder *FolderMan::addFolder(AccountState *accountState, const FolderDefinition &folderDefinition)
{
    auto definition = folderDefinition;
    // Any journal path in the passed definition is replaced by the default name for this account.
    definition.journalPath = definition.defaultJournalPath(accountState->account());
    // A leftover journal under that name must be gone before the folder is created; if the user
    // gives up, no folder is added.
    if (!ensureJournalGone(definition.absoluteJournalPath())) {
        return nullptr;
    }
    auto vfs = createVfsFromPlugin(definition.virtualFilesMode);
    if (!vfs) {
        qCWarning(lcFolderMan) << "Could not load plugin for mode" << definition.virtualFilesMode;
        return nullptr;
    }
    auto *folder = addFolderInternal(definition, accountState, std::move(vfs));
    // Compares this folder's clean path against every other loaded folder. The
    // backwards-compatible flag is set only when no other folder shares that path.
    const bool samePathElsewhere = std::any_of(_folderMap.cbegin(), _folderMap.cend(),
        [folder](const Folder *other) { return other != folder && other->cleanPath() == folder->cleanPath(); });
    folder->setSaveBackwardsCompatible(!samePathElsewhere);
    folder->saveToSettings();
    emit folderSyncStateChange(folder);
    emit folderListChanged(_folderMap);
    return folder;
}

Folder *FolderMan::addFolderInternal(FolderDefinition folderDefinition, AccountState *accountState, std::unique_ptr<Vfs> vfs)
{
    const QString wanted = folderDefinition.alias;
    bool isNumber = false;
    // base holds the wanted alias as a number when it is one, so the numbering continues from it.
    const int base = wanted.toInt(&isNumber, 10);
    int count = 0;
    // Also skips aliases in _additionalBlockedFolderAliases. For example, a taken "3" becomes "4"
    // (or "5" and so on). A taken "Docs", or an empty alias, becomes "1", then "2", and so on.
    while (folderDefinition.alias.isEmpty() || _folderMap.contains(folderDefinition.alias)
        || _additionalBlockedFolderAliases.contains(folderDefinition.alias)) {
        folderDefinition.alias = QString::number((isNumber ? base : 0) + ++count);
    }

    auto *folder = new Folder(folderDefinition, accountState, std::move(vfs), this);
    qCInfo(lcFolderMan) << "Adding folder to Folder Map " << folder << folder->alias();
    _folderMap[folder->alias()] = folder;
    // A folder loaded in the paused state is tracked in _disabledFolders from the start.
    if (folder->syncPaused()) {
        _disabledFolders.insert(folder);
    }
    connect(folder, &Folder::syncStarted, this, &FolderMan::slotFolderSyncStarted);
    connect(folder, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished);
    connect(folder, &Folder::syncStateChange, this, &FolderMan::slotForwardFolderSyncStateChange);
    connect(folder, &Folder::syncPausedChanged, this, &FolderMan::slotFolderSyncPaused);
    connect(folder, &Folder::canSyncChanged, this, &FolderMan::slotFolderCanSyncChanged);
    connect(folder, &Folder::existingFolderNowBigNotice, this, &FolderMan::existingFolderNowBigNotice);
    connect(&folder->syncEngine().syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged, _socketApi.get(),
        &SocketApi::broadcastStatusPushMessage);
    connect(folder, &Folder::watchedFileChangedExternally, &folder->syncEngine().syncFileStatusTracker(),
        &SyncFileStatusTracker::slotPathTouched);
    // The socket API registration below happens only when the directory exists and the folder can
    // sync.
    folder->registerFolderWatcher();
    registerFolderWithSocketApi(folder);
    return folder;
}

void FolderMan::unloadFolder(Folder *folder)
{
    if (!folder) {
        return;
    }
    // Reverses addFolderInternal's map entry and signal wiring and also drops any wait for poll
    // time. The folder object itself is left for the caller to delete.
    _socketApi->slotUnregisterPath(folder->alias());
    _folderMap.remove(folder->alias());
    _disabledFolders.remove(folder);
    stopWaitingForPollTime(folder);
    disconnect(folder, &Folder::syncStarted, this, &FolderMan::slotFolderSyncStarted);
    disconnect(folder, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished);
    disconnect(folder, &Folder::syncStateChange, this, &FolderMan::slotForwardFolderSyncStateChange);
    disconnect(folder, &Folder::syncPausedChanged, this, &FolderMan::slotFolderSyncPaused);
    disconnect(folder, &Folder::canSyncChanged, this, &FolderMan::slotFolderCanSyncChanged);
    disconnect(folder, &Folder::existingFolderNowBigNotice, this, &FolderMan::existingFolderNowBigNotice);
    disconnect(folder, &Folder::watchedFileChangedExternally, &folder->syncEngine().syncFileStatusTracker(),
        &SyncFileStatusTracker::slotPathTouched);
}

bool FolderMan::terminateForRemoval(Folder *folder)
{
    // The scheduler's current folder is not the only one that may run: its discovery must end
    // before the folder's journal and virtual-file object go, and the folder must outlive the
    // run's call stack.
    const bool wasRunning = folder->isSyncRunning() || folder == _currentSyncFolder;
    if (wasRunning) {
        folder->slotTerminateSync();
    }
    return wasRunning;
}

void FolderMan::releaseFolder(Folder *folder, bool wasRunning)
{
    if (wasRunning) {
        // The run's own call stack may still hold the folder: it goes once the run has ended.
        connect(folder, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished);
        connect(folder, &Folder::syncFinished, folder, &QObject::deleteLater);
    } else {
        // Clears the last-synced reference before the folder is deleted.
        if (_lastSyncFolder == folder) {
            _lastSyncFolder.clear();
        }
        delete folder;
    }
}

void FolderMan::removeFolder(Folder *folder)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "Can not remove null folder";
        return;
    }
    qCInfo(lcFolderMan) << "Removing " << folder->alias();
    // The sync is stopped before anything else, so the wipe and settings removal below do not run
    // under an active discovery.
    const bool wasRunning = terminateForRemoval(folder);
    if (removeFromQueue(folder)) {
        emit scheduleQueueChanged();
    }
    // The folder is paused and wiped while it is still in the map, and then unloaded; release
    // comes last because it may delete the object.
    folder->setSyncPaused(true);
    folder->wipeForRemoval();
    folder->removeFromSettings();
    unloadFolder(folder);
    releaseFolder(folder, wasRunning);
    emit folderListChanged(_folderMap);
}

int FolderMan::unloadAndDeleteAllFolders()
{
    int count = 0;
    // Iterates over a copy, because unloadFolder removes entries from _folderMap.
    const auto folders = _folderMap;
    for (auto *folder : folders) {
        unloadFolder(folder);
        delete folder;
        ++count;
    }
    TWC_ASSERT(_folderMap.isEmpty());
    // The scheduler state is reset here because none of it may point to a deleted folder.
    _lastSyncFolder.clear();
    _currentSyncFolder = nullptr;
    _scheduledFolders.clear();
    emit folderListChanged(_folderMap);
    emit scheduleQueueChanged();
    return count;
}

void FolderMan::registerFolderWithSocketApi(Folder *folder)
{
    // Nothing is registered for a missing folder or a missing directory.
    if (!folder || !QDir(folder->path()).exists()) {
        return;
    }
    // A folder that cannot sync yet is registered later, through slotFolderCanSyncChanged.
    if (folder->canSync()) {
        _socketApi->slotRegisterPath(folder->alias());
    }
}

void FolderMan::slotFolderCanSyncChanged()
{
    // Registration follows each change of the folder's canSync state.
    auto *folder = qobject_cast<Folder *>(sender());
    TWC_ASSERT(folder);
    if (!folder) {
        return;
    }
    if (folder->canSync()) {
        _socketApi->slotRegisterPath(folder->alias());
    } else {
        _socketApi->slotUnregisterPath(folder->alias());
    }
}

void FolderMan::slotForwardFolderSyncStateChange()
{
    if (auto *folder = qobject_cast<Folder *>(sender())) {
        emit folderSyncStateChange(folder);
    }
}

void FolderMan::slotAccountRemoved(AccountState *accountState)
{
    // Matching folders are collected first, because removeFolder changes _folderMap during the
    // loop.
    QList<Folder *> folders;
    for (auto *folder : std::as_const(_folderMap)) {
        if (folder->accountState() == accountState) {
            folders.append(folder);
        }
    }
    for (auto *folder : folders) {
        removeFolder(folder);
    }
}

void FolderMan::slotRemoveFoldersForAccount(AccountState *accountState)
{
    slotAccountRemoved(accountState);
    // Each removeFolder call already emits the list; this extra emission is the only one when the
    // account has no folders.
    emit folderListChanged(_folderMap);
}

void FolderMan::slotServerVersionChanged(const AccountPtr &account)
{
    if (!account->serverVersionUnsupported()) {
        return;
    }
    qCWarning(lcFolderMan) << "The server version is unsupported:" << account->serverVersion() << "pausing all folders on the account";
    for (auto *folder : std::as_const(_folderMap)) {
        // Compares the accounts by raw pointer.
        if (folder->accountState()->account().data() == account.data()) {
            folder->setSyncPaused(true);
        }
    }
}

void FolderMan::slotWipeFolderForAccount(AccountState *accountState)
{
    // Matching folders are collected first, because the loop below unloads them from _folderMap.
    QList<Folder *> folders;
    for (auto *folder : std::as_const(_folderMap)) {
        if (folder->accountState() == accountState) {
            folders.append(folder);
        }
    }
    // The account may go only when the data of every one of its folders is gone; an account
    // without folders has nothing left on this device.
    bool success = true;
    for (auto *folder : folders) {
        qCInfo(lcFolderMan) << "Removing " << folder->alias();
        const bool wasRunning = terminateForRemoval(folder);
        if (removeFromQueue(folder)) {
            emit scheduleQueueChanged();
        }
        // The path is read before wipeForRemoval.
        const QString path = folder->path();
        folder->wipeForRemoval();
        // A missing directory is logged but leaves success true; only a failed recursive removal
        // makes it false.
        if (!path.isEmpty() && QDir(path).exists()) {
            if (FileSystem::removeRecursively(path)) {
                qCInfo(lcFolderMan) << "wipe: Removed  file " << path;
            } else {
                success = false;
                qCWarning(lcFolderMan) << "Failed to remove existing folder " << path;
            }
        } else {
            qCWarning(lcFolderMan) << "folder does not exist, can not remove.";
        }
        folder->setSyncPaused(true);
        folder->removeFromSettings();
        unloadFolder(folder);
        releaseFolder(folder, wasRunning);
    }
    emit folderListChanged(_folderMap);
    emit wipeDone(accountState, success);
}

void FolderMan::removeE2eFiles(const AccountPtr &account) const
{
    for (auto *folder : _folderMap) {
        // Accounts are matched by id here, not by pointer.
        if (folder->accountState()->account()->id() == account->id()) {
            folder->removeLocalE2eFiles();
        }
    }
}

void FolderMan::applyNetworkLimitsToRunningSyncs(const AccountPtr &account)
{
    for (auto *folder : std::as_const(_folderMap)) {
        // Only folders with a sync in progress get the new limits.
        if (folder && folder->isBusy() && folder->accountState()->account() == account) {
            folder->applyNetworkLimits();
        }
    }
}

void FolderMan::applyNetworkLimitsToAllRunningSyncs()
{
    for (auto *folder : std::as_const(_folderMap)) {
        if (folder && folder->isBusy()) {
            folder->applyNetworkLimits();
        }
    }
}

void FolderMan::refreshAccountProxies()
{
    for (auto *folder : std::as_const(_folderMap)) {
        auto *state = folder->accountState();
        // An account with several folders has its proxy type set once per folder; accounts without
        // a network access manager are skipped.
        if (state && state->account() && state->account()->networkAccessManager()) {
            state->account()->setProxyType(QNetworkProxy::applicationProxy().type());
        }
    }
}

void FolderMan::addPathToSelectiveSyncList(const QString &path, bool white)
{
    auto *folder = folderForPath(path);
    if (!folder) {
        return;
    }
    // Takes the part after the folder's path and the separator. With clean path "/home/u/Sync",
    // "/home/u/Sync/Photos" gives "Photos".
    const QString relative = path.mid(folder->cleanPath().length() + 1);
    if (white) {
        folder->whitelistPath(relative);
    } else {
        folder->blacklistPath(relative);
    }
}

void FolderMan::whitelistFolderPath(const QString &path)
{
    addPathToSelectiveSyncList(path, true);
}

void FolderMan::blacklistFolderPath(const QString &path)
{
    addPathToSelectiveSyncList(path, false);
}

void FolderMan::leaveShare(const QString &localFile)
{
    QString path = localFile;
    // One trailing "/" is removed before the folder lookup.
    if (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    auto *folder = folderForPath(path);
    if (!folder) {
        return;
    }
    // Removing the folder's path from the file path gives the journal key, for example "Team" for
    // "/home/u/Sync/Team".
    const QString relative = Utility::noLeadingSlashPath(QString(path).remove(folder->path()));
    SyncJournalFileRecord rec;
    // The share is left only when the journal has no valid end-to-end encrypted record for the
    // item.
    if (folder->journalDb().getFileRecord(relative, &rec) && rec.isValid() && rec.isE2eEncrypted()) {
        qCWarning(lcFolderMan) << "You cannot remove yourself from an encrypted share";
        return;
    }
    // This path sends an empty e2e token.
    slotLeaveShare(path, {});
}

void FolderMan::slotLeaveShare(const QString &localFile, const QByteArray &folderToken)
{
    auto *folder = folderForPath(localFile);
    if (!folder) {
        qCWarning(lcFolderMan) << "Could not find a folder for localFile:" << localFile;
        return;
    }
    // The item's server path is the folder's server path followed by its path inside the
    // folder: a folder synchronised to a server subfolder must not name an unrelated item.
    const QString relative = Utility::noLeadingSlashPath(folder->relativePathOfLocalFile(QDir::cleanPath(localFile)));
    // With remote path "/Shared/" and local item "/home/u/Sync/Team", the server path is
    // "/Shared/Team", and the request URL is the account's dav path plus "Shared/Team".
    const QString serverPath = folder->remotePathTrailingSlash() + relative;
    const AccountPtr account = folder->accountState()->account();
    auto *job = new SimpleApiJob(account, account->davPath() + Utility::noLeadingSlashPath(serverPath));
    job->setVerb(SimpleApiJob::Verb::Delete);
    job->addRawHeader("e2e-token", folderToken);
    // The folder may be removed before the answer comes: the guard keeps the answer from
    // scheduling a folder that is gone.
    connect(job, &SimpleApiJob::resultReceived, this, [this, guard = QPointer<Folder>(folder)](int statusCode) {
        qCDebug(lcFolderMan) << "slotLeaveShare callback statusCode" << statusCode;
        // Schedules the folder only while it still exists and still owns its alias in the map; the
        // status code does not matter for this.
        if (guard && _folderMap.value(guard->alias()) == guard) {
            scheduleFolder(guard);
        }
    });
    job->start();
}

void FolderMan::restartApplication()
{
    // A set restart handler takes over completely, and no process is started.
    if (_restartHandler) {
        _restartHandler();
        return;
    }
    qCInfo(lcFolderMan) << "Restarting application NOW, PID" << QCoreApplication::applicationPid() << "is ending.";
    // quit() makes the event loop exit when control returns to it, so the new process below starts
    // with this program's own arguments before the current one ends.
    QCoreApplication::quit();
    QStringList args = QCoreApplication::arguments();
    const QString program = args.takeFirst();
    QProcess::startDetached(program, args);
}

} // namespace TWC

#include "moc_folderman.cpp"
