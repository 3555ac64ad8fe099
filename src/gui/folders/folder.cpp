/*
 * Runs one synchronised folder: it checks the local root, builds a sync engine over the folder's
 * journal, and routes the signals of the engine, the account and the virtual-file object to its
 * slots. It also keeps the folder's definition in the account's settings. The constructor must
 * finish checkLocalPath before the engine is made, because path() is the canonical path that check
 * fills in, and it starts virtual files only if the check passed. A failed check leaves the status
 * at SetupError, which blocks canSync and account-requested runs. Mode switches wipe virtual files
 * through the old object, replace it and save; removal closes the journal, deletes its files and
 * falls back to VfsOff.
 */
#include "folders/folder.h"

#include "accounts/accountmanager.h"
#include "account/account.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "discovery/localdiscoverytracker.h"
#include "encryption/clientsideencryption.h"
#include "engine/progressdispatcher.h"
#include "engine/syncfilestatustracker.h"
#include "filesystem/filesystem.h"
#include "folders/folderman.h"
#include "socketapi/socketapi.h"
#include "folders/syncrunfilelog.h"
#include "webdav/requestetagjob.h"

#include "excludedfiles.h"
#include "filesystembase.h"
#include "utility.h"
#include "vfs.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

namespace TWC {

Q_LOGGING_CATEGORY(lcFolder, "vantory.gui.folder", QtInfoMsg)

namespace {
    const QString accountsC = QStringLiteral("Accounts");
    const QStringList folderGroupsC = { QStringLiteral("Folders"), QStringLiteral("Multifolders"),
        QStringLiteral("FoldersWithPlaceholders") };

    std::chrono::milliseconds steadyNow()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    }
} // namespace

Folder::Folder(const FolderDefinition &definition, AccountState *accountState, std::unique_ptr<Vfs> vfs, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _definition(definition)
    , _journal(definition.absoluteJournalPath())
    , _clock(steadyNow)
    , _fileLog(std::make_unique<SyncRunFileLog>())
    , _vfs(vfs.release())
{
    // Both times start at construction, so msecSinceLastSync is measured from the folder's
    // creation before any run.
    _lastSyncStart = now();
    _lastSyncDone = now();
    // A paused definition starts as Paused; checkLocalPath may then overwrite either status with
    // SetupError.
    _syncResult.setStatus(_definition.paused ? SyncResult::Paused : SyncResult::NotYetStarted);

    const bool localPathOk = checkLocalPath();
    _syncResult.setFolder(_definition.alias);

    // path() is empty here when the definition had no local path.
    _engine = std::make_unique<SyncEngine>(_accountState->account(), path(), buildSyncOptions(), remotePath(), &_journal);
    _engine->setIgnoreHiddenFiles(_definition.ignoreHiddenFiles);
    ConfigFile::setupDefaultExcludeFilePaths(_engine->excludedFiles());
    // A failed reload is only logged, and the folder is still set up.
    if (!_engine->excludedFiles().reloadExcludeFiles()) {
        qCWarning(lcFolder) << "Could not read system exclude file";
    }

    // Any terms-of-service state other than NeedToSignTermsOfService resumes syncing;
    // setSyncPaused ignores a value equal to the current one.
    connect(_accountState.data(), &AccountState::termsOfServiceChanged, this, [this](const AccountPtr &, AccountState::State state) {
        setSyncPaused(state == AccountState::NeedToSignTermsOfService);
    });
    connect(_accountState.data(), &AccountState::isConnectedChanged, this, &Folder::canSyncChanged);

    connect(_engine.get(), &SyncEngine::rootEtag, this, &Folder::etagRetrievedFromSyncEngine);
    connect(_engine.get(), &SyncEngine::rootFileIdReceived, this, &Folder::rootFileIdReceivedFromSyncEngine);
    // Start and finish arrive queued, so these slots run from the event loop after the emitting
    // code returns.
    connect(_engine.get(), &SyncEngine::started, this, &Folder::slotSyncStarted, Qt::QueuedConnection);
    connect(_engine.get(), &SyncEngine::finished, this, &Folder::slotSyncFinished, Qt::QueuedConnection);
    connect(_engine.get(), &SyncEngine::aboutToRemoveAllFiles, this, &Folder::slotAboutToRemoveAllFiles);
    connect(_engine.get(), &SyncEngine::transmissionProgress, this, &Folder::slotTransmissionProgress);
    connect(_engine.get(), &SyncEngine::itemCompleted, this, &Folder::slotItemCompleted);
    connect(_engine.get(), &SyncEngine::newBigFolder, this, &Folder::slotNewBigFolderDiscovered);
    connect(_engine.get(), &SyncEngine::existingFolderNowBig, this, &Folder::slotExistingFolderNowBig);
    // This is connected only if the registry exists when the folder is made; a registry created
    // later gets no locked-file notices from this folder.
    if (auto *folderMan = FolderMan::instance()) {
        connect(_engine.get(), &SyncEngine::seenLockedFile, folderMan, &FolderMan::slotSyncOnceFileUnlocks);
    }
    connect(_engine.get(), &SyncEngine::aboutToPropagate, this, &Folder::slotLogPropagationStart);
    connect(_engine.get(), &SyncEngine::syncError, this, &Folder::slotSyncError);
    connect(_engine.get(), &SyncEngine::addErrorToGui, this, &Folder::slotAddErrorToGui);

    _scheduleSelfTimer.setSingleShot(true);
    // Self-scheduling is a single shot that waits the engine's minimum file age for upload.
    _scheduleSelfTimer.setInterval(std::chrono::milliseconds(SyncEngine::minimumFileAgeForUpload));
    connect(&_scheduleSelfTimer, &QTimer::timeout, this, &Folder::slotScheduleThisFolder);

    _finishedDelayTimer.setSingleShot(true);
    // The finished notice is held back 200 ms by a single-shot timer.
    _finishedDelayTimer.setInterval(std::chrono::milliseconds(200));
    connect(&_finishedDelayTimer, &QTimer::timeout, this, &Folder::slotEmitFinishedDelayed);

    connect(ProgressDispatcher::instance(), &ProgressDispatcher::folderConflicts, this, &Folder::slotFolderConflicts);

    _localDiscoveryTracker = std::make_unique<LocalDiscoveryTracker>();
    connect(_engine.get(), &SyncEngine::finished, _localDiscoveryTracker.get(), &LocalDiscoveryTracker::slotSyncFinished);
    // The lambda drops the error category, which the tracker's slot does not take.
    connect(_engine.get(), &SyncEngine::itemCompleted, _localDiscoveryTracker.get(),
        [tracker = _localDiscoveryTracker.get()](const SyncFileItemPtr &item, ErrorCategory) { tracker->slotItemCompleted(item); });

    const AccountPtr account = _accountState->account();
    connect(account.data(), &Account::capabilitiesChanged, this, &Folder::slotCapabilitiesChanged);
    if (auto *e2e = account->e2e()) {
        connect(e2e, &ClientSideEncryption::initializationFinished, this, &Folder::letEncryptedFoldersBackIn);
    }
    connect(account.data(), &Account::wantsFoldersSynced, this, [this] {
        // A folder without a usable local root has nothing an engine could work on.
        if (_syncResult.status() == SyncResult::SetupError) {
            return;
        }
        // Account-requested runs look at the local file system only, and the start is queued so it
        // happens after this handler returns.
        _engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly);
        QMetaObject::invokeMethod(this, &Folder::startEngineForAccount, Qt::QueuedConnection);
    });

    // A legacy suffix-mode folder is moved to the Windows cloud-files mode when that plugin loads:
    // virtual files are wiped through the old object first, and then the object and the mode are
    // replaced.
    if (_definition.virtualFilesMode == Vfs::WithSuffix && _definition.upgradeFromLegacyPlaceholders) {
        if (isVfsPluginAvailable(Vfs::WindowsCfApi)) {
            if (auto winVfs = createVfsFromPlugin(Vfs::WindowsCfApi)) {
                SyncEngine::wipeVirtualFiles(path(), _journal, *_vfs);
                _vfs.reset(winVfs.release());
                _definition.virtualFilesMode = Vfs::WindowsCfApi;
            }
        }
        // The upgrade is tried once: the flag is cleared and saved even when the plugin is
        // missing, which keeps suffix mode.
        _definition.upgradeFromLegacyPlaceholders = false;
        saveToSettings();
    }

    // Virtual files start only on a checked local root; otherwise the status stays SetupError and
    // the journal is not opened here.
    if (localPathOk) {
        startVfs();
    }
}

Folder::~Folder()
{
    // The engine holds the journal and the virtual-file object: it goes first, and with it
    // every local listing of its run that still read through them.
    _engine.reset();
    if (_vfs) {
        _vfs->stop();
    }
}

void Folder::setClock(Clock clock)
{
    // Times of the old clock mean nothing on the new one. Carrying the time that passed since
    // they were taken over would count however long the folder's set-up took before this call
    // (long on a loaded machine): the folder counts as just made at the new clock's now.
    _clock = std::move(clock);
    _lastSyncStart = now();
    _lastSyncDone = now();
    // A full local discovery time taken on the old clock is dropped, not converted.
    _lastFullLocalDiscovery.reset();
}

bool Folder::checkLocalPath()
{
    // Without a path the canonical form would be "/": the whole disk taken for this folder.
    if (_definition.localPath.isEmpty()) {
        _canonicalLocalPath.clear();
        _syncResult.appendErrorString(tr("Please choose a different location. The selected folder isn't valid."));
        _syncResult.setStatus(SyncResult::SetupError);
        return false;
    }
    const QFileInfo info(_definition.localPath);
    // canonicalFilePath is empty for a path that does not exist or a broken symlink; the
    // configured path is then used as it is.
    _canonicalLocalPath = info.canonicalFilePath();
    if (_canonicalLocalPath.isEmpty()) {
        qCWarning(lcFolder) << "Broken symlink:" << _definition.localPath;
        _canonicalLocalPath = _definition.localPath;
    }
    // The trailing slash lets path() plus a relative path form a full path, e.g. "/home/u/Sync/" +
    // "a.txt".
    _canonicalLocalPath = Utility::trailingSlashPath(_canonicalLocalPath);

    if (FileSystem::isDir(_definition.localPath) && FileSystem::isReadable(_definition.localPath)) {
        qCDebug(lcFolder) << "Checked local path ok";
        return true;
    }
    // A fresh QFileInfo reads the disk again; if none of its three tests fails this time, the path
    // passes.
    const QFileInfo fresh(_definition.localPath);
    QString error;
    if (!fresh.exists()) {
        error = tr("Please choose a different location. The folder %1 doesn't exist.").arg(_definition.localPath);
    } else if (!fresh.isDir()) {
        error = tr("Please choose a different location. %1 isn't a valid folder.").arg(_definition.localPath);
    } else if (!fresh.isReadable()) {
        error = tr("Please choose a different location. %1 isn't a readable folder.").arg(_definition.localPath);
    }
    if (error.isEmpty()) {
        return true;
    }
    _syncResult.appendErrorString(error);
    _syncResult.setStatus(SyncResult::SetupError);
    return false;
}

void Folder::startVfs()
{
    // If the mode is unavailable for this path, its error is recorded and SetupError set without
    // starting virtual files or opening the journal.
    const auto available = Vfs::checkAvailability(path(), _vfs->mode());
    if (!available) {
        _syncResult.appendErrorString(available.error());
        _syncResult.setStatus(SyncResult::SetupError);
        return;
    }
    const bool multipleAccounts = AccountManager::instance()->accounts().size() > 1;
    QString displayName = shortGuiRemotePathOrAppName();
    // With more than one account the shortcut name is appended, so remote "/Photos" shows as
    // "Photos - " followed by that name.
    if (multipleAccounts) {
        displayName = QStringLiteral("%1 - %2").arg(displayName, _accountState->account()->shortcutName());
    }
    qCDebug(lcFolder) << "Display name for VFS folder will be:" << displayName;

    VfsSetupParams params;
    params.localFolderPath = path();
    params.folderDisplayName = displayName;
    params.folderAlias = alias();
    params.navigationPaneClsid = _definition.navigationPaneClsid.toString();
    params.remotePath = remotePathTrailingSlash();
    params.account = _accountState->account();
    params.journal = &_journal;
    params.applicationName = Theme::instance()->appNameGUI();
    params.applicationVersion = Theme::instance()->version();
    params.multipleAccounts = multipleAccounts;

    // These connections are made on every start; setVirtualFilesEnabled and wipeForRemoval
    // disconnect the old object before it is replaced.
    connect(_vfs.data(), &Vfs::beginHydrating, this, &Folder::slotHydrationStarts);
    connect(_vfs.data(), &Vfs::doneHydrating, this, &Folder::slotHydrationDone);
    connect(_vfs.data(), &Vfs::failureHydrating, this, &Folder::slotHydrationFailed);
    connect(&_engine->syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged, _vfs.data(), &Vfs::fileStatusChanged);

    _vfs->start(params);

    const QString journalPath = _journal.databaseFilePath();
    // The database and any -wal or -shm side file it has are made writable before the journal is
    // opened; missing files are skipped.
    for (const auto &suffix : { QString(), QStringLiteral("-wal"), QStringLiteral("-shm") }) {
        if (QFileInfo::exists(journalPath + suffix)) {
            FileSystem::setFileReadOnly(journalPath + suffix, false);
        }
    }
    FileSystem::setFolderPermissions(path(), FileSystem::FolderPermissions::ReadWrite);
    _journal.open();

    // The journal's side files are reported to the virtual-file object as excluded.
    _vfs->fileStatusChanged(journalPath + QStringLiteral("-wal"), SyncFileStatus::TagExcluded);
    _vfs->fileStatusChanged(journalPath + QStringLiteral("-shm"), SyncFileStatus::TagExcluded);
}

QString Folder::alias() const
{
    return _definition.alias;
}

QString Folder::path() const
{
    return _canonicalLocalPath;
}

QString Folder::cleanPath() const
{
    // QDir::cleanPath drops a trailing slash but keeps the slash of a drive root such as "C:/";
    // that case is cut to "C:", so no result ends in a slash.
    QString cleaned = QDir::cleanPath(_canonicalLocalPath);
    if (cleaned.length() == 3 && cleaned.endsWith(QLatin1String(":/"))) {
        cleaned.chop(1);
    }
    return cleaned;
}

QString Folder::shortGuiLocalPath() const
{
    // The home prefix is removed, and a trailing slash is dropped when more than two characters
    // remain: "/home/u/Sync/" with home "/home/u" gives "Sync".
    QString p = _definition.localPath;
    const QString home = Utility::trailingSlashPath(QDir::homePath());
    if (p.startsWith(home)) {
        p = p.mid(home.length());
    }
    if (p.length() > 2 && p.endsWith(QLatin1Char('/'))) {
        p.chop(1);
    }
    return QDir::toNativeSeparators(p);
}

QString Folder::remotePath() const
{
    return _definition.targetPath;
}

QString Folder::remotePathTrailingSlash() const
{
    return Utility::trailingSlashPath(remotePath());
}

QString Folder::shortGuiRemotePathOrAppName() const
{
    // An empty or root remote path shows the application name instead; otherwise one leading slash
    // is removed, so "/Photos/Trips" gives "Photos/Trips".
    if (remotePath().length() > 0 && remotePath() != QLatin1String("/")) {
        QString a = remotePath();
        if (a.startsWith(QLatin1Char('/'))) {
            a.remove(0, 1);
        }
        return a;
    }
    return Theme::instance()->appNameGUI();
}

QUrl Folder::remoteUrl() const
{
    return Utility::concatUrlPath(_accountState->account()->davUrl(), remotePath());
}

QString Folder::filePath(const QString &fileName) const
{
    return QDir(path()).filePath(fileName);
}

QString Folder::relativePathOfLocalFile(const QString &localPath) const
{
    // localPath must start with the folder's path: the clean path and its separator are cut off,
    // so "/home/u/Sync/a/b.txt" under "/home/u/Sync" gives "a/b.txt".
    return localPath.mid(cleanPath().length() + 1);
}

AccountState *Folder::accountState() const
{
    return _accountState.data();
}

bool Folder::canSync() const
{
    // A folder whose local root failed its checks cannot sync while its status stays SetupError.
    return !syncPaused() && _accountState->isConnected() && _syncResult.status() != SyncResult::SetupError;
}

bool Folder::isSyncRunning() const
{
    // The folder counts as running while a run is marked active, while the engine works, or while
    // files are being hydrated.
    return _runActive || _engine->isSyncRunning() || (_vfs && _vfs->isHydrating());
}

RequestEtagJob *Folder::etagJob() const
{
    return _requestEtagJob.data();
}

qint64 Folder::msecSinceLastSync() const
{
    return (now() - _lastSyncDone).count();
}

void Folder::setIgnoreHiddenFiles(bool ignore)
{
    _definition.ignoreHiddenFiles = ignore;
}

bool Folder::virtualFilesEnabled() const
{
    // A pending switch counts as virtual files off here, yet supportsSelectiveSync refuses too, so
    // selective sync is offered neither with virtual files on nor during a switch.
    return _definition.virtualFilesMode != Vfs::Off && !_vfsSwitchPending && _vfs;
}

bool Folder::supportsSelectiveSync() const
{
    return !virtualFilesEnabled() && !_vfsSwitchPending;
}

void Folder::prepareToSync()
{
    _syncResult.reset();
    _syncResult.setFolder(alias());
    _syncResult.setStatus(SyncResult::NotYetStarted);
}

void Folder::setSyncResultStatus(SyncResult::Status status)
{
    // While errors are silenced until the next sync, an Error status is recorded as Success; other
    // statuses pass unchanged.
    if (status == SyncResult::Error && _silenceErrorsUntilNextSync) {
        status = SyncResult::Success;
    }
    _syncResult.setStatus(status);
}

void Folder::setSyncPaused(bool paused)
{
    // An unchanged value saves nothing and emits nothing.
    if (paused == _definition.paused) {
        return;
    }
    _definition.paused = paused;
    saveToSettings();
    setSyncResultStatus(paused ? SyncResult::Paused : SyncResult::NotYetStarted);
    emit syncPausedChanged(this, paused);
    emit syncStateChange();
    emit canSyncChanged();
}

void Folder::slotTerminateSync()
{
    qCInfo(lcFolder) << "folder " << alias() << " Terminating!";
    // This is read before abort, so the status reflects whether a run was going when termination
    // was asked for.
    const bool engineRunning = _engine->isSyncRunning();
    // Also when no run goes: a run that ended on its own may have left a local listing that
    // reads the journal for one more entry, and the caller may close the journal next.
    _engine->abort();
    if (engineRunning) {
        setSyncResultStatus(SyncResult::SyncAbortRequested);
    } else if (std::exchange(_engineStartPending, false)) {
        // Started, but the engine's start still waits: a folder being removed would otherwise
        // run a whole sync on a wiped journal. The run ends where the engine would have begun.
        setSyncResultStatus(SyncResult::SyncAbortRequested);
    }
}

void Folder::setVirtualFilesEnabled(bool enabled)
{
    // Enabling keeps an existing mode and picks the best available one only when starting from
    // Off; a result equal to the current mode changes nothing.
    Vfs::Mode newMode = _definition.virtualFilesMode;
    if (!enabled) {
        newMode = Vfs::Off;
    } else if (newMode == Vfs::Off) {
        newMode = bestAvailableVfsMode();
    }
    if (newMode == _definition.virtualFilesMode) {
        return;
    }
    auto replacement = createVfsFromPlugin(newMode);
    // If the new mode's plugin cannot be loaded, the current object and mode stay.
    if (!replacement) {
        qCWarning(lcFolder) << "Could not load plugin for mode" << newMode;
        return;
    }
    // Virtual files are wiped through the old object before it is stopped and its connections in
    // both directions are cut.
    SyncEngine::wipeVirtualFiles(path(), _journal, *_vfs);
    _vfs->stop();
    _vfs->unregisterFolder();
    disconnect(_vfs.data(), nullptr, this, nullptr);
    disconnect(&_engine->syncFileStatusTracker(), nullptr, _vfs.data(), nullptr);

    _vfs.reset(replacement.release());
    _definition.virtualFilesMode = newMode;
    // startVfs connects the new object and opens the journal again.
    startVfs();
    // The settings group that saveToSettings picks follows the new mode.
    _saveInFoldersWithPlaceholders = newMode != Vfs::Off;
    if (newMode != Vfs::Off) {
        switchToVirtualFiles();
    }
    saveToSettings();
}

void Folder::switchToVirtualFiles()
{
    SyncEngine::switchToVirtualFiles(path(), _journal, *_vfs);
    _hasSwitchedToVfs = true;
}

void Folder::saveIfSwitchedToVirtualFiles()
{
    // The flag is cleared first, so each switch is saved only once.
    if (_hasSwitchedToVfs) {
        _hasSwitchedToVfs = false;
        saveToSettings();
    }
}

void Folder::setRootPinState(PinState state)
{
    // An empty path addresses the folder root; a failure is only logged, and a full local
    // discovery is requested in both cases.
    if (!_vfs->setPinState(QString(), state)) {
        qCWarning(lcFolder) << "Could not set root pin state of" << alias();
    }
    slotDevaZuruFullLocalDiscovery();
}

std::unique_ptr<QSettings> Folder::accountSettings() const
{
    auto settings = ConfigFile::settingsWithGroup(accountsC);
    // Settings nest as Accounts, then the account id, then the group, then the escaped alias.
    settings->beginGroup(_accountState->account()->id());
    return settings;
}

void Folder::removeFromSettings() const
{
    const auto settings = accountSettings();
    const QString subGroup = FolderDefinition::escapeAlias(alias());
    // The entry is removed from all three groups, so a folder that moves between groups leaves no
    // stale copy.
    for (const auto &group : folderGroupsC) {
        settings->beginGroup(group);
        settings->remove(subGroup);
        settings->endGroup();
    }
}

void Folder::saveToSettings() const
{
    // Removing first leaves the definition only in the group chosen below.
    removeFromSettings();

    FolderDefinition::GroupChoice choice;
    choice.virtualFilesEnabled = virtualFilesEnabled();
    choice.saveInFoldersWithPlaceholders = _saveInFoldersWithPlaceholders;
    choice.saveBackwardsCompatible = _saveBackwardsCompatible;
    if (const auto *folderMan = FolderMan::instance()) {
        const auto &map = folderMan->map();
        // Another folder with the same clean local path changes the group choice; without a
        // registry this is not checked.
        choice.otherFolderHasSameLocalPath = std::any_of(map.cbegin(), map.cend(),
            [this](const Folder *other) { return other != this && other->cleanPath() == cleanPath(); });
    }

    const auto settings = accountSettings();
    settings->beginGroup(FolderDefinition::settingsGroup(choice));
    settings->beginGroup(FolderDefinition::escapeAlias(alias()));
    FolderDefinition::save(*settings, _definition);
    // The settings are written to disk at once; the resulting status is only logged, not acted on.
    settings->sync();
    qCInfo(lcFolder) << "Saved folder" << alias() << "to settings, status" << settings->status();
}

void Folder::wipeForRemoval()
{
    disconnectFolderWatcher();
    slotDiscardDownloadProgress();
    if (auto *folderMan = FolderMan::instance()) {
        folderMan->socketApi()->slotUnregisterPath(alias());
    }
    // A run being terminated still ends and records on its way out (a blacklist entry for an
    // aborted download): its writes must not bring the deleted journal back.
    _journal.closeForRemoval();

    // Without a local folder, nothing is deleted and virtual files are left running.
    if (path().isEmpty() || !QDir(path()).exists()) {
        qCCritical(lcFolder) << "db files are not going to be deleted, sync folder could not be found at" << path();
        return;
    }
    const QString stateDbFile = _engine->journal()->databaseFilePath();
    if (QFile::exists(stateDbFile)) {
        if (QFile::remove(stateDbFile)) {
            qCInfo(lcFolder) << "wipe: Removed tundro StateDB " << stateDbFile;
        } else {
            qCWarning(lcFolder) << "Failed to remove existing tundro StateDB " << stateDbFile;
        }
    } else {
        qCWarning(lcFolder) << "statedb is empty, can not remove.";
    }
    // The side files are removed too, each one if present; failures are ignored.
    for (const auto &suffix : { ".ctmp", "-shm", "-wal", "-journal" }) {
        QFile::remove(stateDbFile + QLatin1String(suffix));
    }
    if (_vfs) {
        _vfs->stop();
        _vfs->unregisterFolder();
        disconnect(_vfs.data(), nullptr, this, nullptr);
        disconnect(&_engine->syncFileStatusTracker(), nullptr, _vfs.data(), nullptr);
        // VfsOff takes the stopped object's place, so later calls through _vfs still find an
        // object.
        _vfs.reset(new VfsOff);
    }
}

bool Folder::isFileExcludedAbsolute(const QString &fullPath) const
{
    return _engine->excludedFiles().isExcluded(fullPath, path(), _definition.ignoreHiddenFiles);
}

bool Folder::isFileExcludedRelative(const QString &relativePath) const
{
    // path() ends in a slash, so the relative path is appended directly.
    return isFileExcludedAbsolute(path() + relativePath);
}

void Folder::slotAboutToRemoveAllFiles(SyncFileItem::Direction direction, std::function<void(bool)> callback)
{
    const bool down = direction == SyncFileItem::Down;
    const QString text = down
        ? tr("A large number of files in the server have been deleted.\nPlease confirm if you'd like to proceed with these deletions.\n"
             "Alternatively, you can restore all deleted files by uploading from '%1' folder to the server.")
              .arg(shortGuiLocalPath())
        : tr("A large number of files in your local '%1' folder have been deleted.\nPlease confirm if you'd like to proceed with these "
             "deletions.\nAlternatively, you can restore all deleted files by downloading them from the server.")
              .arg(shortGuiLocalPath());
    // The box has no parent and stays on top; it is opened without blocking, so the answer arrives
    // through finished.
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Remove all files?"), text, QMessageBox::NoButton, nullptr,
        Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(tr("Proceed with Deletion"), QMessageBox::DestructiveRole);
    auto *keepButton = box->addButton(down ? tr("Restore Files to Server") : tr("Restore Files from Server"), QMessageBox::AcceptRole);

    // Syncing is paused while the question is open and put back to its previous state afterwards,
    // whatever the answer.
    const bool oldPaused = syncPaused();
    setSyncPaused(true);
    connect(box, &QMessageBox::finished, this, [this, box, keepButton, callback, oldPaused] {
        const bool keep = box->clickedButton() == keepButton;
        // true means keep the files: the journal's file table and the last etag are then cleared
        // and the folder is rescheduled, so the next run starts without the recorded file state.
        callback(keep);
        if (keep) {
            FileSystem::setFolderMinimumPermissions(path());
            _journal.clearFileTable();
            _lastEtag.clear();
            slotScheduleThisFolder();
        }
        setSyncPaused(oldPaused);
    });
    // The box is deleted along with the folder instead of waiting for an answer.
    connect(this, &QObject::destroyed, box, &QObject::deleteLater);
    box->open();
}

} // namespace TWC

#include "moc_folder.cpp"
