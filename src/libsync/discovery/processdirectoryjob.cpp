/*
 * Discovers one directory. It lists the server and the local side in parallel, merges both with
 * the journal rows and hands each name to the per-file decisions, then runs the jobs of the
 * sub-folders it queued. start() sends the server query from this thread and runs the local
 * listing on the global thread pool, and the second listing to finish calls process().
 * _pendingAsyncJobCount counts the listings still out; -1 marks the job as finished, so that late
 * reports are dropped. processSubJobs() is driven by the phase's scheduler and walks the tree
 * depth first within a job budget.
 */
#include "discovery/processdirectoryjob.h"

#include "account/account.h"
#include "encryption/clientsideencryption.h"
#include "discovery/discoverysingledirectoryjob.h"
#include "discovery/discoverysinglelocaldirectoryjob.h"
#include "discovery/entrymerge.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vfs.h"

#include <QFileInfo>
#include <QThreadPool>
#include <QTimer>

#include <utility>

namespace TWC {

// The instruction values are shared with the core library, which scopes them.
using namespace TundroEnums;

// Root job: it has no directory item, so its server listing is flagged as the root path, and its
// pin state starts from basePinState.
ProcessDirectoryJob::ProcessDirectoryJob(DiscoveryPhase *phase, PinState basePinState, qint64 lastSyncTime,
    QObject *parent)
    : QObject(parent)
    , _lastSyncTime(lastSyncTime)
    , _serverQueryMode(NormalQuery)
    , _localQueryMode(NormalQuery)
    , _phase(phase)
{
    computePinState(basePinState);
}

// Child job: it shares the parent's phase and starts from the parent's pin state unless the folder
// has a state of its own.
ProcessDirectoryJob::ProcessDirectoryJob(const PathTuple &path, const SyncFileItemPtr &dirItem,
    QueryMode localQueryMode, QueryMode serverQueryMode, qint64 lastSyncTime, ProcessDirectoryJob *parent)
    : QObject(parent)
    , _dirItem(dirItem)
    , _dirParentItem(parent->_dirItem)
    , _lastSyncTime(lastSyncTime)
    , _serverQueryMode(serverQueryMode)
    , _localQueryMode(localQueryMode)
    , _phase(parent->_phase)
    , _dirPaths(path)
{
    qCDebug(lcDiscovery) << "PREPARING" << _dirPaths._serverPath << _serverQueryMode << _dirPaths._localPath
                         << _localQueryMode;
    computePinState(parent->_dirPinState);
}

// Job with an explicit phase and parent item that is not tied to a parent job; its server side is
// always queried normally.
ProcessDirectoryJob::ProcessDirectoryJob(DiscoveryPhase *phase, PinState basePinState, const PathTuple &path,
    const SyncFileItemPtr &dirItem, const SyncFileItemPtr &parentDirItem, QueryMode localQueryMode,
    qint64 lastSyncTime, QObject *parent)
    : QObject(parent)
    , _dirItem(dirItem)
    , _dirParentItem(parentDirItem)
    , _lastSyncTime(lastSyncTime)
    , _serverQueryMode(NormalQuery)
    , _localQueryMode(localQueryMode)
    , _phase(phase)
    , _dirPaths(path)
{
    qCDebug(lcDiscovery) << "PREPARING" << _dirPaths._serverPath << _serverQueryMode << _dirPaths._localPath
                         << _localQueryMode;
    computePinState(basePinState);
}

void ProcessDirectoryJob::start()
{
    qCInfo(lcDiscovery) << "STARTING" << _dirPaths._serverPath << _serverQueryMode << _dirPaths._localPath
                        << _localQueryMode;

    // Refreshed at the start of each directory, so later checks can skip case-clash lookups while
    // the journal holds none.
    _phase->noCaseClashRecords = _phase->journal->caseClashConflictRecordPaths().isEmpty();

    if (_serverQueryMode == NormalQuery) {
        _serverListingJob = startAsyncServerQuery();
    } else {
        _serverQueryDone = true;
    }

    // A directory that the phase says need not be read locally, under its local name and under its
    // original name, and that is not blacklisted, is taken as unchanged and not listed. When
    // shouldDiscoverLocally is unset, every directory is listed.
    if (_localQueryMode == NormalQuery && _phase->shouldDiscoverLocally
        && !_phase->shouldDiscoverLocally(_dirPaths._localPath)
        && (_dirPaths._localPath == _dirPaths._originalPath || !_phase->shouldDiscoverLocally(_dirPaths._originalPath))
        && !_phase->isInSelectiveSyncBlackList(_dirPaths._originalPath)) {
        _localQueryMode = ParentNotChanged;
        qCDebug(lcDiscovery) << "adjusted discovery policy" << _dirPaths._localPath << _localQueryMode;
    }

    if (_localQueryMode == NormalQuery) {
        startAsyncLocalQuery();
    } else {
        _localQueryDone = true;
    }

    // Both sides are done here only when neither was queried; processing then happens at once.
    // Otherwise the listing that finishes second starts it.
    if (_localQueryDone && _serverQueryDone) {
        process();
    }
}

DiscoverySingleDirectoryJob *ProcessDirectoryJob::startAsyncServerQuery()
{
    // An encrypted folder without an encrypted name of its own is the top of an encrypted tree. It
    // is recorded before the server job is built, because that job is given the set.
    if (_dirItem && _dirItem->isEncrypted() && _dirItem->_encryptedFileName.isEmpty()) {
        _phase->topLevelEncryptedFolders.insert(_phase->remotePath + _dirItem->_file);
    }

    auto *serverJob = new DiscoverySingleDirectoryJob(_phase->account, _dirPaths._serverPath, _phase->remotePath,
        _phase->topLevelEncryptedFolders,
        _dirItem ? _dirItem->_e2eEncryptionStatus : EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted, this);
    if (!_dirItem) {
        serverJob->setIsRootPath();
    }

    connect(serverJob, &DiscoverySingleDirectoryJob::etag, this, &ProcessDirectoryJob::etag);
    connect(serverJob, &DiscoverySingleDirectoryJob::firstDirectoryFileId, this,
        &ProcessDirectoryJob::rootFileIdReceived);
    connect(serverJob, &DiscoverySingleDirectoryJob::setfolderQuota, this, &ProcessDirectoryJob::setFolderQuota);
    connect(serverJob, &DiscoverySingleDirectoryJob::firstDirectoryPermissions, this,
        [this](const RemotePermissions &perms) { _dirRemotePermissions = perms; });
    connect(serverJob, &DiscoverySingleDirectoryJob::finished, this,
        [this, serverJob](const HttpResult<QList<RemoteInfo>> &results) { serverListingFinished(results, serverJob); });

    _phase->activeJobCount++;
    _pendingAsyncJobCount++;
    serverJob->start();
    return serverJob;
}

void ProcessDirectoryJob::serverListingFinished(const HttpResult<QList<RemoteInfo>> &serverJobResult,
    DiscoverySingleDirectoryJob *serverJob)
{
    if (_phase->isStopped()) {
        // The run has ended: the journal may be closed or gone.
        _serverListingJob = nullptr;
        return;
    }
    if (_dirItem && _dirItem->isEncrypted()) {
        _dirItem->_isFileDropDetected = serverJob->isFileDropDetected();
        SyncJournalFileRecord record;
        // The metadata update is asked for only on a folder that is already in the journal. For a
        // folder not downloaded yet, the server's request instead makes the phase ask for another
        // sync run.
        const bool alreadyDownloaded = _phase->journal->getFileRecord(_dirItem->_file, &record) && record.isValid();
        _dirItem->_isEncryptedMetadataNeedUpdate = alreadyDownloaded && serverJob->encryptedMetadataNeedUpdate();
        _dirItem->_e2eEncryptionStatus = serverJob->currentEncryptionStatus();
        _dirItem->_e2eEncryptionStatusRemote = serverJob->currentEncryptionStatus();
        _dirItem->_e2eEncryptionServerCapability = serverJob->requiredEncryptionStatus();
        qCDebug(lcDiscovery) << "encryption status" << _dirItem->_e2eEncryptionStatus << "remote"
                             << _dirItem->_e2eEncryptionStatusRemote;
        _phase->anotherSyncNeeded = !alreadyDownloaded && serverJob->encryptedMetadataNeedUpdate();
    }
    if (_dirItem) {
        qCDebug(lcDiscovery) << "serverJob has finished for folder:" << _dirItem->_file
                             << "and it has _isFileDropDetected:" << _dirItem->_isFileDropDetected
                             << "quota" << _dirItem->_folderQuota.bytesUsed << _dirItem->_folderQuota.bytesAvailable;
    }
    _phase->activeJobCount--;
    _pendingAsyncJobCount--;
    _serverListingJob = nullptr;

    if (serverJobResult) {
        _serverListing = *serverJobResult;
        _refusedServerNames = serverJob->refusedNames();
        _serverQueryDone = true;
        // The first non-empty fingerprint that any listing reports is kept for the whole run.
        if (!serverJob->dataFingerprint().isEmpty() && _phase->dataFingerprint.isEmpty()) {
            _phase->dataFingerprint = serverJob->dataFingerprint();
        }
        if (_localQueryDone) {
            process();
        }
        return;
    }

    const auto &error = serverJobResult.error();
    qCWarning(lcDiscovery) << "Server error in directory" << _dirPaths._serverPath << error.code;
    // Lower codes, and any error on the root, stop both listings and end the run with a fatal
    // error.
    if (_dirItem && (error.code >= 403 || serverJob->folderMetadataFailed())) {
        // Only this directory is left out; the run goes on.
        _dirItem->_instruction = TUNDRO_INSTRUCTION_IGNORE;
        _dirItem->_errorString = error.message;
        emitFinished();
        return;
    }
    qCWarning(lcDiscovery) << "Error:" << error.message;
    stopListings();
    emit _phase->fatalError(error.message, ErrorCategory::NetworkError);
}

void ProcessDirectoryJob::startAsyncLocalQuery()
{
    // The phase's local root is joined with the directory's relative path to give the absolute
    // path to read.
    const QString localPath = _phase->localPath + _dirPaths._localPath;
    // The listing reads through the phase's virtual-file object (and with it maybe the
    // journal) without owning it: the phase's gate keeps it from reading once the run ended.
    auto *localJob = new DiscoverySingleLocalDirectoryJob(localPath, _phase->syncOptions.vfs.data(),
        _phase->filesystemPermissionsReliable, nullptr, _phase->localListings());

    _phase->activeJobCount++;
    _pendingAsyncJobCount++;

    // The phase outlives every job: the count of running listings must drop even when this
    // job ended early (a listing error of the other side) and is gone by then. A report that
    // comes after the run was stopped, queued before the phase went, changes nothing.
    QPointer<ProcessDirectoryJob> self(this);
    // The handlers run with the phase as their context object and reach the job only through a
    // QPointer, because they may fire after this job was deleted.
    DiscoveryPhase *phase = _phase;
    connect(localJob, &DiscoverySingleLocalDirectoryJob::itemDiscovered, _phase, &DiscoveryPhase::itemDiscovered);
    connect(localJob, &DiscoverySingleLocalDirectoryJob::childIgnored, _phase, [self, phase](bool b) {
        if (self && !phase->isStopped()) {
            self->_hasIgnoredChild = b;
        }
    });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finishedFatalError, _phase, [self, phase](const QString &msg) {
        // The count drops before any check, so it stays balanced even when the report itself is
        // discarded.
        phase->activeJobCount--;
        // A negative pending count means the job has already finished through stopListings, so
        // this listing's result is no longer wanted.
        if (!self || self->_pendingAsyncJobCount < 0 || phase->isStopped()) {
            return;
        }
        self->stopListings();
        emit phase->fatalError(msg, ErrorCategory::NetworkError);
    });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finishedNonFatalError, _phase,
        [self, phase](const QString &msg) {
            phase->activeJobCount--;
            if (!self || self->_pendingAsyncJobCount < 0 || phase->isStopped()) {
                return;
            }
            // A local read error on a sub-folder ignores just that folder. The root has no item to
            // mark, so there the run fails.
            self->_pendingAsyncJobCount--;
            if (self->_dirItem) {
                self->_dirItem->_instruction = TUNDRO_INSTRUCTION_IGNORE;
                self->_dirItem->_errorString = msg;
                self->emitFinished();
            } else {
                emit phase->fatalError(msg, ErrorCategory::GenericError);
            }
        });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finished, _phase,
        [self, phase](const QList<LocalInfo> &results) {
            phase->activeJobCount--;
            if (!self || self->_pendingAsyncJobCount < 0 || phase->isStopped()) {
                return;
            }
            self->_pendingAsyncJobCount--;
            self->_localListing = results;
            self->_localQueryDone = true;
            if (self->_serverQueryDone) {
                self->process();
            }
        });

    // Every connection is made before the pool may run the listing, so no signal can be missed.
    QThreadPool::globalInstance()->start(localJob);
}

void ProcessDirectoryJob::stopListings()
{
    // A still running listing of either side must not reach a job that has finished.
    _pendingAsyncJobCount = -1;
    // Only the server query can be aborted; a running local listing finishes on its own, and the
    // -1 pending count drops its report. The server job's connections to this job are cut before
    // abort(), and the count that its finishing would have lowered is lowered here instead.
    if (DiscoverySingleDirectoryJob *serverJob = _serverListingJob) {
        _serverListingJob = nullptr;
        disconnect(serverJob, nullptr, this, nullptr);
        serverJob->abort();
        _phase->activeJobCount--;
    }
}

void ProcessDirectoryJob::emitFinished()
{
    // A listing error ends the job without processing.
    stopListings();
    emit finished();
}

void ProcessDirectoryJob::process()
{
    // Logs in place of an assertion and carries on.
    if (!(_localQueryDone && _serverQueryDone)) {
        qCCritical(lcDiscovery, "ASSERT: \"%s\" in file %s, line %d with message: %s", "_localQueryDone && _serverQueryDone",
            __FILE__, __LINE__, "process() before both listings");
    }
    // A job already ended by a listing error does no processing.
    if (_pendingAsyncJobCount < 0) {
        return;
    }

    const QByteArray dirOriginalPath = _dirPaths._originalPath.toUtf8();
    QList<SyncJournalFileRecord> journalRows;
    // Every journal row under the directory is collected first; a failed read ends the run with a
    // database error.
    const bool listOk = _phase->journal->listFilesInPath(dirOriginalPath,
        [&journalRows](const SyncJournalFileRecord &rec) { journalRows.append(rec); });
    if (!listOk) {
        dbError();
        return;
    }

    // Both listings are moved out, which leaves the members empty. The suffix is passed only in
    // suffix mode, so in any other mode placeholders keep their full names as keys.
    auto entries = mergeDirectoryEntries(std::exchange(_serverListing, {}), std::move(journalRows), dirOriginalPath,
        std::exchange(_localListing, {}), isVfsWithSuffix() ? _phase->syncOptions.vfs->fileSuffix() : QString());
    for (auto &entry : entries) {
        auto &dbEntry = entry.second.dbEntry;
        if (!dbEntry.isValid()) {
            continue;
        }
        // Conversions driven by the pin state are applied to the journal record before any
        // decision reads it.
        setupDbPinStateActions(dbEntry);
        if (_phase->syncOptions.vfs->mode() == Vfs::WindowsCfApi && dbEntry._type == ItemTypeVirtualDirectory) {
            // Under the Windows cloud-files mode a virtual directory's stored etag is replaced by
            // a fixed marker, so it does not stand as the last etag seen from the server.
            dbEntry._etag = "_invalid_";
        }
    }

    // Names the server sent that are no single segment are reported, never joined.
    for (const auto &refused : std::as_const(_refusedServerNames)) {
        auto item = SyncFileItemPtr::create();
        item->_file = PathTuple::pathAppend(_dirPaths._targetPath, refused);
        item->_originalFile = item->_file;
        item->_instruction = TUNDRO_INSTRUCTION_ERROR;
        item->_status = SyncFileItem::NormalError;
        item->_errorString = tr("The server sent a name that is not a valid file name: %1").arg(refused);
        // Marks the folder as having an ignored child, which keeps it from being removed in
        // processSubJobs.
        _hasIgnoredChild = true;
        emit _phase->itemDiscovered(item);
    }
    _refusedServerNames.clear();

    for (auto &f : entries) {
        auto &e = f.second;
        // A suffixed placeholder that stands beside a real file of the plain name is processed
        // under the plain name set by the merge.
        const QString name = e.overrideName.isEmpty() ? f.first : e.overrideName;
        PathTuple path = _dirPaths.addName(name);

        // With an exclusive list set, only names on it are processed here. The list is cleared
        // after the loop, so it applies to one process() call only.
        if (!_phase->_listExclusiveFiles.isEmpty() && !_phase->_listExclusiveFiles.contains(path._serverPath)) {
            qCInfo(lcDiscovery) << "Skipping a file:" << path._serverPath << "as it is not listed in the _listExclusiveFiles";
            continue;
        }

        if (isVfsWithSuffix()) {
            // The original path follows the journal's path, which carries the suffix for
            // placeholders. The local path follows the actual local name, or gains the suffix when
            // only the journal knows the entry as a placeholder: name "f" becomes "dir/f" followed
            // by the suffix.
            if (e.dbEntry.isValid()) {
                path._originalPath = e.dbEntry.path();
            } else if (e.localEntry.isVirtualFile) {
                path._originalPath = PathTuple::pathAppend(_dirPaths._originalPath, e.localEntry.name);
            }
            if (e.localEntry.isValid()) {
                path._localPath = PathTuple::pathAppend(_dirPaths._localPath, e.localEntry.name);
            } else if (e.dbEntry.isVirtualFile()) {
                addVirtualFileSuffix(path._localPath);
            }
        }

        if (!e.serverEntry.e2eMangledName.isEmpty()) {
            // The remote folder's path without its leading "/" ("" for the server's root folder),
        // which the server names of encrypted entries begin with.
        const auto rootPath = _phase->remotePath.startsWith(QLatin1Char('/')) ? _phase->remotePath.mid(1) : _phase->remotePath;
            // The server names an encrypted entry by its mangled path from the remote root, and
            // cutting the root's length leaves the path below it. A remote path "/R/" gives
            // rootPath "R/", and "R/x/y" becomes "x/y".
            path._serverPath = e.serverEntry.e2eMangledName.mid(rootPath.size());
        }

        // A name that starts with a dot counts as hidden even when the local side does not say so;
        // the key is checked, not the override name.
        const bool isHidden = e.localEntry.isHidden || (!f.first.isEmpty() && f.first.at(0) == QLatin1Char('.'));
        // An encrypted server entry, while the account's end-to-end encryption is not set up, is
        // treated like a blacklisted one once the selective sync lists have been updated for it.
        const bool isEncryptedFolderButE2eIsNotSetup = e.serverEntry.isValid() && e.serverEntry.isE2eEncrypted()
            && _phase->account->e2e() && !_phase->account->e2e()->isInitialized();
        if (isEncryptedFolderButE2eIsNotSetup) {
            checkAndUpdateSelectiveSyncListsForE2eeFolders(path._serverPath + QLatin1Char('/'));
        }
        const bool isBlacklisted = _serverQueryMode == InBlackList
            || _phase->isInSelectiveSyncBlackList(path._originalPath) || isEncryptedFolderButE2eIsNotSetup;

        // Exclusion is checked first, so an excluded name never reaches the blacklist handling.
        if (handleExcluded(path._targetPath, e, entries, isHidden, isBlacklisted)) {
            continue;
        }
        if (isBlacklisted) {
            processBlacklisted(path, e.localEntry, e.dbEntry);
            continue;
        }

        // Only names that reach processFile get their server etag normalized.
        e.serverEntry.etag = Utility::normalizeEtag(e.serverEntry.etag);
        processFile(std::move(path), e.localEntry, e.serverEntry, e.dbEntry);
    }
    _phase->_listExclusiveFiles.clear();
    // Scheduling is posted, not called, so the sub-jobs queued by processFile start from the event
    // loop after this call returns.
    postScheduleMoreJobs();
}

void ProcessDirectoryJob::postScheduleMoreJobs()
{
    QTimer::singleShot(0, _phase, &DiscoveryPhase::scheduleMoreJobs);
}

int ProcessDirectoryJob::processSubJobs(int nbJobs)
{
    // A job finishes once nothing is queued, running or still being listed. Setting -1 makes it
    // finish only once, because later calls fail the zero test.
    if (_queuedSubJobs.empty() && _runningSubJobs.empty() && _pendingAsyncJobCount == 0) {
        _pendingAsyncJobCount = -1;
        if (_dirItem) {
            if (_hasModifiedChild && _dirItem->_instruction == TUNDRO_INSTRUCTION_TYPE_CHANGE && !_dirItem->isDirectory()) {
                // A directory replaced by a file while something below it changed.
                _dirItem->_instruction = TUNDRO_INSTRUCTION_CONFLICT;
                // A change that was going up is turned into a download of the directory.
                if (_dirItem->_direction == SyncFileItem::Up) {
                    _dirItem->_type = ItemTypeDirectory;
                    _dirItem->_direction = SyncFileItem::Down;
                }
            }
            if (_hasModifiedChild && _dirItem->isDirectory() && _dirItem->_instruction == TUNDRO_INSTRUCTION_REMOVE) {
                // Something below changed on the side that kept the folder: removing the folder
                // would take that change along on both sides. As for a new entry inside it, the
                // folder and every removed folder above it are made again on the side that
                // deleted them; their unchanged entries stay deleted.
                qCWarning(lcDiscovery) << "Keeping the changes inside" << _dirItem->_file
                                       << "and making the removed folder again";
                _dirItem->_instruction = TUNDRO_INSTRUCTION_NEW;
                _dirItem->_direction = _dirItem->_direction == SyncFileItem::Down ? SyncFileItem::Up : SyncFileItem::Down;
                _phase->removedItems.remove(_dirPaths._originalPath);
                checkNewDeleteConflict(_dirItem);
            }
            // This runs after the block above, which may already have turned a removal into a new
            // folder. A folder that still has an ignored child is kept instead of removed, since
            // removing it would take that child along.
            if (_hasIgnoredChild && _dirItem->_instruction == TUNDRO_INSTRUCTION_REMOVE) {
                qCInfo(lcDiscovery) << "Child ignored for a folder to remove" << _dirItem->_file << "direction"
                                    << _dirItem->_direction;
                _dirItem->_instruction = TUNDRO_INSTRUCTION_NONE;
            }
        }
        // The parent learns of this through connectSubJob, merges this job's flags and deletes it
        // later.
        emit finished();
    }

    int started = 0;
    // A copy is walked because a child that finishes inside the recursive call removes itself from
    // _runningSubJobs; the contains check skips such children.
    const auto runningSnapshot = _runningSubJobs;
    for (auto *rj : runningSnapshot) {
        if (!_runningSubJobs.contains(rj)) {
            continue;
        }
        // Running children use the budget first, so deeper folders advance before new siblings
        // start. With nbJobs 3, a child that starts 2 jobs leaves 1 for this job's queue.
        started += rj->processSubJobs(nbJobs - started);
        if (started >= nbJobs) {
            return started;
        }
    }

    // Queued children start in order until the budget left is used up. The return value tells the
    // caller how much of its budget went here.
    while (started < nbJobs && !_queuedSubJobs.empty()) {
        auto *f = _queuedSubJobs.front();
        _queuedSubJobs.pop_front();
        _runningSubJobs.push_back(f);
        f->start();
        started++;
    }
    return started;
}

void ProcessDirectoryJob::subJobFinished(ProcessDirectoryJob *job)
{
    // A finished child's flags pass upward, so each folder's own decisions in processSubJobs see
    // changes from anywhere below it.
    _hasIgnoredChild |= job->_hasIgnoredChild;
    _hasModifiedChild |= job->_hasModifiedChild;

    // The directory item is reported only after its children, so the published instruction is the
    // one processSubJobs may have changed.
    if (job->_dirItem) {
        emit _phase->itemDiscovered(job->_dirItem);
    }

    const auto count = _runningSubJobs.removeAll(job);
    if (count != 1) {
        qCCritical(lcDiscovery, "ASSERT: \"%s\" in file %s, line %d with message: %s", "count == 1", __FILE__, __LINE__,
            "finished child was not running exactly once");
    }
    // Deleted later, because this runs from the child's own finished signal.
    job->deleteLater();
    postScheduleMoreJobs();
}

void ProcessDirectoryJob::connectSubJob(ProcessDirectoryJob *job)
{
    // The job is handed over rather than found through sender(): sender() walks every
    // connection to this object, one per sub-folder, which made large folders quadratic.
    connect(job, &ProcessDirectoryJob::finished, this, [this, job] { subJobFinished(job); });
}

void ProcessDirectoryJob::setFolderQuota(const FolderQuota &folderQuota)
{
    qCDebug(lcDiscovery) << "Setting quota for folder" << _dirPaths._localPath << "bytes used:" << folderQuota.bytesUsed
                         << "bytes available:" << folderQuota.bytesAvailable;
    _folderQuota.bytesUsed = folderQuota.bytesUsed;
    _folderQuota.bytesAvailable = folderQuota.bytesAvailable;
    // An empty original path is the sync root, whose quota also goes out on a signal of its own.
    if (_dirPaths._originalPath.isEmpty()) {
        emit updatedRootFolderQuota(_folderQuota.bytesUsed, _folderQuota.bytesAvailable);
    }
}

void ProcessDirectoryJob::dbError()
{
    emit _phase->fatalError(tr("Error while reading the database"), ErrorCategory::GenericError);
}

bool ProcessDirectoryJob::isVfsWithSuffix() const
{
    return _phase->syncOptions.vfs->mode() == Vfs::WithSuffix;
}

void ProcessDirectoryJob::addVirtualFileSuffix(QString &str) const
{
    str.append(_phase->syncOptions.vfs->fileSuffix());
}

bool ProcessDirectoryJob::hasVirtualFileSuffix(const QString &str) const
{
    if (!isVfsWithSuffix()) {
        return false;
    }
    return str.endsWith(_phase->syncOptions.vfs->fileSuffix());
}

void ProcessDirectoryJob::chopVirtualFileSuffix(QString &str) const
{
    if (!isVfsWithSuffix()) {
        return;
    }
    if (hasVirtualFileSuffix(str)) {
        str.chop(_phase->syncOptions.vfs->fileSuffix().size());
    } else {
        qCDebug(lcDiscovery) << "has no suffix" << str;
    }
}

void ProcessDirectoryJob::computePinState(PinState parentState)
{
    _dirPinState = parentState;
    // A folder on disk takes its state from the virtual-file object, and keeps the parent's state
    // when that object gives none. When the parent does not exist, the disk check is skipped.
    if (_localQueryMode != ParentDontExist && QFileInfo::exists(_phase->localPath + _dirPaths._localPath)) {
        if (auto state = _phase->syncOptions.vfs->pinState(_dirPaths._localPath)) {
            _dirPinState = *state;
        }
        return;
    }
    // A folder not on disk yet may already have a state of its own, set by path before it
    // arrived; it outranks the parent's, or its files would all be downloaded.
    if (_phase->journal && _phase->syncOptions.vfs->mode() != Vfs::Off) {
        const auto own = _phase->journal->internalPinStates().rawForPath(_dirPaths._localPath.toUtf8());
        if (own && *own != PinState::Inherited) {
            _dirPinState = *own;
        }
    }
}

PinState ProcessDirectoryJob::filePinState(const QString &path) const
{
    // An explicit state on the path itself wins over the directory's state.
    if (const auto own = _phase->explicitPinState(path)) {
        return *own;
    }
    // With the suffix the user may have chosen under either name: under the server's before
    // the file arrived, under the placeholder's once it is one.
    if (isVfsWithSuffix()) {
        QString other = path;
        if (hasVirtualFileSuffix(other)) {
            chopVirtualFileSuffix(other);
        } else {
            addVirtualFileSuffix(other);
        }
        if (const auto own = _phase->explicitPinState(other)) {
            return *own;
        }
    }
    return _dirPinState;
}

// Moves an explicit pin state from the name the file does not have on disk to the one it has, such
// as from "f" to "f" plus the suffix once it became a placeholder. Nothing moves when the other
// name has no state or the local name already has one. The other name is reset to Inherited so the
// state is found under one name only.
void ProcessDirectoryJob::movePinStateToLocalName(const QString &serverPath, bool placeholder) const
{
    QString placeholderPath = serverPath;
    addVirtualFileSuffix(placeholderPath);
    const QString &localName = placeholder ? placeholderPath : serverPath;
    const QString &otherName = placeholder ? serverPath : placeholderPath;
    const auto chosen = _phase->explicitPinState(otherName);
    if (!chosen || _phase->explicitPinState(localName)) {
        return;
    }
    const auto &vfs = _phase->syncOptions.vfs;
    if (!vfs->setPinState(localName, *chosen) || !vfs->setPinState(otherName, PinState::Inherited)) {
        qCWarning(lcDiscovery) << "Could not move the pin state of" << otherName << "to" << localName;
    }
}

void ProcessDirectoryJob::setupDbPinStateActions(SyncJournalFileRecord &record)
{
    if (!isVfsWithSuffix()) {
        return;
    }
    const auto pin = filePinState(record.path());
    // Only suffix mode does this. An online-only pin on a full file turns its record into a
    // dehydration, and an always-local pin on a placeholder turns it into a download; any other
    // combination leaves the record as it is.
    if (record._type == ItemTypeFile && pin == PinState::OnlineOnly) {
        record._type = ItemTypeVirtualFileDehydration;
    } else if (record._type == ItemTypeVirtualFile && pin == PinState::AlwaysLocal) {
        record._type = ItemTypeVirtualFileDownload;
    }
}

} // namespace TWC

#include "moc_processdirectoryjob.cpp"
