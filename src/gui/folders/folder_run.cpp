// The folder's side of one sync run and the root ETag check between runs.

#include "folders/folder.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "config/theme.h"
#include "discovery/localdiscoverytracker.h"
#include "engine/progressdispatcher.h"
#include "folders/folderman.h"
#include "folders/syncrunfilelog.h"
#include "webdav/requestetagjob.h"

#include "excludedfiles.h"
#include "filesystembase.h"

#include "folders/folderwatcher.h"

#include <QDir>
#include <QLoggingCategory>
#include <QSslSocket>

#include <optional>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcFolder)

namespace {
    // Caches the full discovery interval in ms on first use. A non-empty environment variable
    // overrides the config value, and a non-numeric one gives 0 through toLongLong.
    // resetFullLocalDiscoveryInterval clears the cache, so the next read takes config and
    // environment again.
    std::optional<qint64> fullLocalDiscoveryIntervalMs;

    qint64 fullLocalDiscoveryInterval()
    {
        if (!fullLocalDiscoveryIntervalMs) {
            qint64 interval = ConfigFile().fullLocalDiscoveryInterval().count();
            const QByteArray env = qgetenv("TALLOWIN_FULL_LOCAL_DISCOVERY_INTERVAL");
            if (!env.isEmpty()) {
                interval = env.toLongLong();
            }
            fullLocalDiscoveryIntervalMs = interval;
        }
        return *fullLocalDiscoveryIntervalMs;
    }
} // namespace

void Folder::resetFullLocalDiscoveryInterval()
{
    fullLocalDiscoveryIntervalMs.reset();
}

// Builds options from its inputs only. A size limit of (true, 500) gives 500,000,000 bytes, and a
// disabled limit gives -1. Parallel jobs use the server value when above 0, otherwise 20 on HTTP/2
// and 6 without it. A non-zero server maximum chunk size sets both the maximum and the initial
// chunk size. Otherwise the config chunk size is clamped, for example min 1 MB, chunk 10 MB, max 5
// MB gives 5 MB. Environment variables and verification may still change the result.
SyncOptions Folder::makeSyncOptions(const OptionInputs &in)
{
    SyncOptions opt;
    opt.newBigFolderSizeLimit = in.newBigFolderSizeLimitMb.first ? in.newBigFolderSizeLimitMb.second * 1000LL * 1000LL : -1;
    opt.confirmExternalStorage = in.confirmExternalStorage;
    opt.moveToTrash = in.moveToTrash;
    if (in.serverMaxConcurrentUploads > 0) {
        opt.parallelNetworkJobs = in.serverMaxConcurrentUploads;
    } else {
        opt.parallelNetworkJobs = in.http2 ? 20 : 6;
    }
    opt.setMinChunkSize(in.configMinChunkSize);
    opt.setMaxChunkSize(in.serverMaxChunkSize != 0 ? in.serverMaxChunkSize : in.configMaxChunkSize);
    if (in.serverMaxChunkSize != 0) {
        opt.initialChunkSize = in.serverMaxChunkSize;
    } else {
        opt.initialChunkSize = std::max(in.configMinChunkSize, std::min(in.configChunkSize, in.configMaxChunkSize));
    }
    opt.fillFromEnvironmentVariables();
    opt.verifyChunkSizes();
    return opt;
}

// Reads config and account capabilities into the inputs, then attaches the folder's VFS, which
// makeSyncOptions does not handle.
SyncOptions Folder::buildSyncOptions() const
{
    const ConfigFile cfg;
    const AccountPtr account = _accountState->account();
    OptionInputs in;
    in.newBigFolderSizeLimitMb = cfg.newBigFolderSizeLimit();
    in.confirmExternalStorage = cfg.confirmExternalStorage();
    in.moveToTrash = cfg.moveToTrash();
    in.serverMaxConcurrentUploads = account->capabilities().maxConcurrentChunkUploads();
    in.http2 = account->isHttp2Supported();
    in.serverMaxChunkSize = account->capabilities().maxChunkSize();
    in.configMinChunkSize = cfg.minChunkSize();
    in.configMaxChunkSize = cfg.maxChunkSize();
    in.configChunkSize = cfg.chunkSize();
    SyncOptions opt = makeSyncOptions(in);
    opt.vfs = _vfs;
    return opt;
}

// A single item whose parent is not the root wins. A full walk is due when none was recorded, or
// when the interval is at least 0 and is exceeded: with 3,600,000 ms, 3,600,001 elapsed gives
// Full. A negative interval never makes it due. Reading from the database also needs a watcher
// that reports itself reliable.
Folder::DiscoveryChoice Folder::chooseLocalDiscovery(const DiscoveryInputs &in)
{
    if (in.singleItemValid && !in.singleItemParentIsRoot) {
        return DiscoveryChoice::SingleItem;
    }
    const bool fullDue = !in.msecSinceFullDiscovery
        || (in.fullDiscoveryInterval >= 0 && *in.msecSinceFullDiscovery > in.fullDiscoveryInterval);
    if (in.hasWatcher && in.watcherReliable && !fullDue) {
        return DiscoveryChoice::FromDatabase;
    }
    return DiscoveryChoice::Full;
}

// Silenced errors give Success even when there are unsynced files. Without errors, unsynced files
// give Problem; otherwise a paused folder gives Paused.
SyncResult::Status Folder::finishedStatus(bool hasErrors, bool errorsSilenced, bool hasUnsyncedFiles, bool paused)
{
    if (hasErrors) {
        return errorsSilenced ? SyncResult::Success : SyncResult::Error;
    }
    if (hasUnsyncedFiles) {
        return SyncResult::Problem;
    }
    return paused ? SyncResult::Paused : SyncResult::Success;
}

// Any request other than FollowUpNow resets the counter to 0. With FollowUpNow, counter 2 gives
// (3, true), while 3 gives (4, false), and the count goes on rising until a run asks for nothing.
std::pair<int, bool> Folder::nextFollowUp(int consecutiveFollowUps, SyncEngine::FollowUpRequest request)
{
    if (request != SyncEngine::FollowUpNow) {
        return { 0, false };
    }
    // A run that keeps asking for another one must not keep the folder busy for ever.
    return { consecutiveFollowUps + 1, consecutiveFollowUps + 1 <= 3 };
}

// A setting above 0 turns the limit in kbytes into bytes, for example 200 becomes 200000. Any
// other setting passes 0 to the engine.
void Folder::applyNetworkLimits()
{
    const AccountPtr account = _accountState->account();
    const auto limit = [](Account::AccountNetworkTransferLimitSetting setting, unsigned int kbytes) {
        return static_cast<int>(setting) > 0 ? static_cast<int>(kbytes) * 1000 : 0;
    };
    _engine->setNetworkLimits(limit(account->uploadLimitSetting(), account->uploadLimit()),
        limit(account->downloadLimitSetting(), account->downloadLimit()));
}

void Folder::setSilenceErrorsUntilDevaZuru(bool silence)
{
    _silenceErrorsUntilNextSync = silence;
}

void Folder::startSync(const QStringList &pathList)
{
    Q_UNUSED(pathList)
    _silenceErrorsUntilNextSync = false;

    const auto singleItem = _engine->singleItemDiscoveryOptions();
    // A file as the single item is only logged, and the run continues.
    if (singleItem.directoryItem && !singleItem.directoryItem->isDirectory()) {
        qCCritical(lcFolder) << "startSync only accepts directory SyncFileItem, not a file.";
    }
    // A busy folder keeps its state. The request is dropped, not queued.
    if (isBusy()) {
        qCCritical(lcFolder) << "ERROR tundro is still running and new sync requested.";
        return;
    }

    _lastSyncStart = now();
    setSyncResultStatus(SyncResult::SyncPrepare);
    emit syncStateChange();

    qCInfo(lcFolder) << "*** Start syncing " << remoteUrl().toString() << " -" << "Ostriva Fenwyke Next"
                     << "client version" << Theme::instance()->version();

    _fileLog->start(path());

    // The run is marked active before the queued slotSyncFinished(false), so the normal end path
    // runs (status, counters, signals, follow-up). Without that, slotSyncFinished would ignore the
    // call.
    if (!_engine->excludedFiles().reloadExcludeFiles()) {
        slotSyncError(tr("Could not read system exclude file"), ErrorCategory::GenericError);
        _runActive = true;
        QMetaObject::invokeMethod(this, "slotSyncFinished", Qt::QueuedConnection, Q_ARG(bool, false));
        return;
    }

    applyNetworkLimits();
    _engine->setSyncOptions(buildSyncOptions());

    DiscoveryInputs in;
    in.singleItemValid = singleItem.isValid();
    // A single item directly under the root is not treated as a single item, and the normal choice
    // below applies.
    in.singleItemParentIsRoot = singleItem.directoryPath == QLatin1String("/");
    in.hasWatcher = _folderWatcher != nullptr;
    in.watcherReliable = _folderWatcher && _folderWatcher->isReliable();
    // No recorded full discovery leaves this empty, which makes the full walk due.
    if (_lastFullLocalDiscovery) {
        in.msecSinceFullDiscovery = (now() - *_lastFullLocalDiscovery).count();
    }
    in.fullDiscoveryInterval = fullLocalDiscoveryInterval();
    switch (chooseLocalDiscovery(in)) {
    case DiscoveryChoice::SingleItem:
        qCInfo(lcFolder) << "Going to sync just one file";
        _engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem, { singleItem.directoryPath });
        _localDiscoveryTracker->startSyncPartialDiscovery();
        break;
    case DiscoveryChoice::FromDatabase:
        qCInfo(lcFolder) << "Allowing local discovery to read from the database";
        _engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem,
            _localDiscoveryTracker->localDiscoveryPaths());
        _localDiscoveryTracker->startSyncPartialDiscovery();
        break;
    case DiscoveryChoice::Full:
        qCInfo(lcFolder) << "Forbidding local discovery to read from the database";
        _engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly);
        _localDiscoveryTracker->startSyncFullDiscovery();
        break;
    }

    _engine->setIgnoreHiddenFiles(_definition.ignoreHiddenFiles);
    bool permissionsReliable = false;
    permissionsReliable = _folderWatcher && _folderWatcher->permissionsReliable();
    _engine->setFilesystemPermissionsReliable(permissionsReliable);

    correctPlaceholderFiles();

    // The engine starts from the event loop. Clearing _engineStartPending before then cancels the
    // start, and startEngine ends the run instead. syncStarted is emitted before the engine has
    // actually started.
    _runActive = true;
    _engineStartPending = true;
    QMetaObject::invokeMethod(this, &Folder::startEngine, Qt::QueuedConnection);
    emit syncStarted();
}

void Folder::startEngine()
{
    // If the pending flag was already cleared, the run ends through slotSyncFinished. That call
    // itself does nothing if _runActive is already false.
    if (!std::exchange(_engineStartPending, false)) {
        qCInfo(lcFolder) << "The run of" << alias() << "was terminated before its engine started";
        slotSyncFinished(false);
        return;
    }
    _engine->startSync();
    // The engine refuses quietly while any other engine of the process runs: the registry
    // would wait for this run's end for ever.
    if (_runActive && !_engine->isSyncRunning()) {
        qCWarning(lcFolder) << "The sync engine did not start, ending the run";
        slotSyncError(tr("Another synchronization is running."), ErrorCategory::GenericError);
        slotSyncFinished(false);
    }
}

void Folder::startEngineForAccount()
{
    // Used when every folder of an account is started at once. If a run was already active, or the
    // engine did start, nothing more happens.
    const bool wasActive = std::exchange(_runActive, true);
    _engine->startSync();
    if (wasActive || _engine->isSyncRunning()) {
        return;
    }
    // The engine refuses quietly while any other engine of the process runs; every folder of
    // the account is asked at once. Counted as running, this folder would hold every later run
    // back for ever: its run goes through the registry's queue instead.
    _runActive = false;
    qCInfo(lcFolder) << "Another folder is syncing; scheduling" << alias() << "instead";
    if (auto *folderMan = FolderMan::instance()) {
        folderMan->scheduleFolder(this);
    }
}

void Folder::correctPlaceholderFiles()
{
    // Runs once per journal: the stored key marks that switchToVirtualFiles has been done, and it
    // is skipped when virtual files are off.
    if (_definition.virtualFilesMode == Vfs::Off) {
        return;
    }
    static const QString placeholdersCorrectedC = QStringLiteral("placeholders_corrected");
    if (_journal.keyValueStoreGetInt(placeholdersCorrectedC, 0) == 0) {
        qCDebug(lcFolder) << "Make sure all virtual files are placeholder files";
        switchToVirtualFiles();
        _journal.keyValueStoreSet(placeholdersCorrectedC, true);
    }
}

void Folder::slotSyncStarted()
{
    qCInfo(lcFolder) << "#### Propagation start ####################################################";
    setSyncResultStatus(SyncResult::SyncRunning);
    emit syncStateChange();
}

void Folder::slotLogPropagationStart()
{
    _fileLog->writeLap(QStringLiteral("Propagation starts"));
}

void Folder::slotSyncFinished(bool success)
{
    // A run ends once: a late or repeated report of the engine changes nothing.
    if (!std::exchange(_runActive, false)) {
        qCWarning(lcFolder) << "Ignoring the end of a run that is not going";
        return;
    }
    qCInfo(lcFolder) << "Client version" << Theme::instance()->version() << " Qt" << qVersion() << " SSL "
                     << QSslSocket::sslLibraryVersionString();

    const bool hasErrors = !_syncResult.errorStrings().isEmpty();
    if (hasErrors) {
        qCWarning(lcFolder) << "SyncEngine finished with ERROR";
    } else {
        qCInfo(lcFolder) << "SyncEngine finished without problem.";
    }
    _fileLog->finishRun();
    showSyncResultPopup();
    const auto followUp = _engine->followUp();

    const auto status = finishedStatus(hasErrors, _silenceErrorsUntilNextSync, _syncResult.hasUnsyncedFiles(), syncPaused());
    _syncResult.setStatus(status);
    if (status == SyncResult::Success || status == SyncResult::Problem) {
        _consecutiveFailingSyncs = 0;
        // The full discovery time is recorded only after a successful FilesystemOnly run, so a
        // full walk that failed is tried again.
        if (success && _engine->lastLocalDiscoveryStyle() == LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly) {
            _lastFullLocalDiscovery = now();
        }
    } else {
        // Error and Paused results both count as failing runs.
        ++_consecutiveFailingSyncs;
        qCInfo(lcFolder) << "the last" << _consecutiveFailingSyncs << "syncs failed";
    }

    emit syncStateChange();
    // The end is told a little later; a scheduling meanwhile (the watcher saw the run's own
    // temporary files) resets the folder's result for the next run, so the end keeps its own.
    _finishedSyncResult = _syncResult;
    _finishedDelayTimer.start();

    _lastSyncDuration = (now() - _lastSyncStart).count();
    _lastSyncDone = now();

    // The counter is updated on every end. Only the first three back-to-back follow-up requests
    // schedule another run.
    const auto [counter, scheduleAgain] = nextFollowUp(_consecutiveFollowUpSyncs, followUp);
    _consecutiveFollowUpSyncs = counter;
    if (followUp == SyncEngine::FollowUpNow) {
        qCInfo(lcFolder) << "another sync was requested by the finished sync, this has"
                         << "happened" << _consecutiveFollowUpSyncs << "times";
    }
    if (scheduleAgain) {
        scheduleThisFolderSoon();
    }
}

void Folder::slotEmitFinishedDelayed()
{
    // Emits the copy saved at the end of the run. If that run succeeded or had problems and
    // changed anything, a root ETag check is started at once.
    const SyncResult result = _finishedSyncResult;
    emit syncFinished(result);
    const auto status = result.status();
    if ((status == SyncResult::Success || status == SyncResult::Problem)
        && (result.firstRemovedItem() || result.firstNewItem() || result.firstRenamedItem()
            || result.firstUpdatedItem() || result.firstNewConflict())) {
        slotRunEtagJob();
    }
}

void Folder::showSyncResultPopup()
{
    const auto post = [](const QString &text) { emit Logger::instance()->guiLog(tr("Sync Activity"), text); };
    // With 3 errors, the text names the first file and "2 other file(s)"; %n is filled with errors
    // minus 1. Conflicts are counted the same way.
    if (const int errors = _syncResult.errorItemCount(); errors > 0 && _syncResult.firstErrorItem()) {
        const QString file = QDir::toNativeSeparators(_syncResult.firstErrorItem()->_file);
        post(errors == 1 ? tr("%1 could not be synced due to an error. See the log for details.").arg(file)
                         : tr("%1 and %n other file(s) could not be synced due to errors. See the log for details.", "", errors - 1).arg(file));
    }
    if (const int conflicts = _syncResult.newConflictCount(); conflicts > 0 && _syncResult.firstNewConflict()) {
        const QString file = QDir::toNativeSeparators(_syncResult.firstNewConflict()->destination());
        post(conflicts == 1 ? tr("%1 has a sync conflict. Please check the conflict file!").arg(file)
                            : tr("%1 has and %n other file(s) have sync conflicts.", "", conflicts - 1).arg(file));
    }
    qCInfo(lcFolder) << "Folder" << _syncResult.folder() << "sync result: " << _syncResult.status();
}

void Folder::slotItemCompleted(const SyncFileItemPtr &item, ErrorCategory category)
{
    // No-op and metadata-only items are skipped entirely: they are neither counted in the result,
    // written to the file log, nor reported.
    if (item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_NONE || item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_UPDATE_METADATA) {
        return;
    }
    // While errors are silenced, failed items become SoftError with their message cleared before
    // they are counted.
    if (_silenceErrorsUntilNextSync && item->_status != SyncFileItem::NoStatus && item->_status != SyncFileItem::Success) {
        item->_errorString.clear();
        item->_status = SyncFileItem::SoftError;
    }
    _syncResult.processCompletedItem(item);
    _fileLog->writeItem(*item);
    emit ProgressDispatcher::instance()->itemCompleted(alias(), item, category);
}

void Folder::slotTransmissionProgress(const ProgressInfo &progress)
{
    emit progressInfo(progress);
    ProgressDispatcher::instance()->setProgressInfo(alias(), progress);
}

void Folder::slotSyncError(const QString &message, ErrorCategory category)
{
    // Silenced errors are not recorded, so hasErrors stays false in slotSyncFinished.
    if (_silenceErrorsUntilNextSync) {
        return;
    }
    _syncResult.appendErrorString(message);
    emit ProgressDispatcher::instance()->syncError(alias(), message, category);
}

void Folder::slotAddErrorToGui(SyncFileItem::Status status, const QString &errorMessage, const QString &subject, ErrorCategory category)
{
    emit ProgressDispatcher::instance()->addErrorToGui(alias(), status, errorMessage, subject, category);
}

void Folder::slotFolderConflicts(const QString &folder, const QStringList &conflictPaths)
{
    // Reports for other folders' aliases are ignored.
    if (folder != alias()) {
        return;
    }
    const int count = static_cast<int>(conflictPaths.size());
    // Only raises the old count so that the total matches the list. For example, 5 paths with 2
    // new and 1 old set old to 3. A shorter list never lowers it.
    if (count > _syncResult.newConflictCount() + _syncResult.oldConflictCount()) {
        _syncResult.setOldConflictCount(count - _syncResult.newConflictCount());
    }
}

void Folder::slotRunEtagJob()
{
    qCInfo(lcFolder) << "Trying to check" << remoteUrl().toString() << "for changes via ETag check. (time since last sync:"
                     << msecSinceLastSync() / 1000 << "s)";
    // Only one ETag job at a time. A job still held here blocks new checks.
    if (_requestEtagJob) {
        qCInfo(lcFolder) << remoteUrl().toString() << "has ETag job queued, not trying to sync";
        return;
    }
    if (!canSync()) {
        qCInfo(lcFolder) << "Not syncing.  :" << remoteUrl().toString() << syncPaused()
                         << AccountState::stateString(_accountState->state());
        return;
    }
    auto *job = new RequestEtagJob(_accountState->account(), remotePath(), this);
    _requestEtagJob = job;
    // Timeout of 60000 ms. The folder manager is given the job and decides when it runs.
    job->setTimeout(60000);
    connect(job, &RequestEtagJob::etagRetrieved, this, &Folder::etagRetrieved);
    if (auto *folderMan = FolderMan::instance()) {
        folderMan->slotScheduleETagJob(alias(), job);
    }
}

void Folder::etagRetrieved(const QByteArray &etag, const QDateTime &time)
{
    if (auto *folderMan = FolderMan::instance()) {
        // Any answer enables syncing again through the manager. A run is scheduled only when the
        // ETag differs from the last one seen.
        folderMan->setSyncEnabled(true);
    }
    if (_lastEtag != etag) {
        qCInfo(lcFolder) << "Compare etag with previous etag: last:" << _lastEtag << ", received:" << etag << "-> CHANGED";
        _lastEtag = etag;
        slotScheduleThisFolder();
    }
    _accountState->tagLastSuccessfulEtagRequest(time);
}

void Folder::etagRetrievedFromSyncEngine(const QByteArray &etag, const QDateTime &time)
{
    qCInfo(lcFolder) << "Root etag from during sync:" << etag;
    _accountState->tagLastSuccessfulEtagRequest(time);
    // A later ETag check then compares against the value seen during the run, so the run's own
    // changes do not schedule another run.
    _lastEtag = etag;
}

void Folder::rootFileIdReceivedFromSyncEngine(qint64 fileId)
{
    qCDebug(lcFolder) << "retrieved root fileId=" << fileId;
    _rootFileId = fileId;
}

bool Folder::hasFileIds(const QList<qint64> &fileIds)
{
    // The root id kept in memory is checked before asking the journal.
    return fileIds.contains(_rootFileId) || _journal.hasFileIds(fileIds);
}

void Folder::acceptInvalidFileName(const QString &relativePath)
{
    _engine->addAcceptedInvalidFileName(relativePath);
}

void Folder::acceptCaseClashConflictFileName(const QString &relativePath)
{
    // Only a copy the sync itself made for a case clash may go; any other path is the user's.
    if (!_journal.caseConflictRecordByPath(relativePath).isValid()) {
        qCWarning(lcFolder) << "no case clash conflict recorded for" << relativePath << "- the file is kept";
        return;
    }
    qCInfo(lcFolder) << "going to delete case clash conflict record" << relativePath;
    // The record is deleted before the file. If removal fails, the record is already gone.
    _journal.deleteCaseClashConflictByPathRecord(relativePath);
    const QString fullPath = path() + relativePath;
    qCInfo(lcFolder) << "going to delete" << fullPath;
    FileSystem::remove(fullPath);
}

int Folder::slotDiscardDownloadProgress()
{
    // Each returned download info's temporary file is deleted relative to the local root. Returns
    // how many infos were returned.
    const auto infos = _journal.getAndDeleteStaleDownloadInfos({});
    for (const auto &info : infos) {
        const QString tmp = QDir(_definition.localPath).filePath(info._tmpfile);
        qCInfo(lcFolder) << "Deleting temporary file: " << tmp;
        FileSystem::remove(tmp);
    }
    return static_cast<int>(infos.size());
}

int Folder::downloadInfoCount()
{
    return _journal.downloadInfoCount();
}

int Folder::errorBlackListEntryCount()
{
    return _journal.errorBlackListEntryCount();
}

void Folder::slotWipeErrorBlacklist()
{
    _journal.wipeErrorBlacklist();
}

} // namespace TWC
