#include "processdirectoryjob.h"

#include "account.h"
#include "capabilities.h"
#include "checksums.h"
#include "clientsideencryption.h"
#include "debugtextbuilder.h"
#include "discoverysingledirectoryjob.h"
#include "discoverysinglelocaldirectoryjob.h"
#include "filesystem.h"
#include "filesystembase.h"
#include "requestetagjob.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vfs.h"
#include "vio/tundro_vio_local.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QScopeGuard>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>

namespace TWC {

// The instruction values are shared with the core library, which scopes them.
using namespace TundroEnums;

namespace {
    const QLatin1String caseClashMarker("(case clash from");

    QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

    // A file record without permissions is what an upload leaves: its answer never carries
    // them. Permissions that restrict nothing a missing set would allow make no difference,
    // so they are no change to record; any restriction or share flag still is.
    bool unknownPermissionsAllowAsMuch(const SyncJournalFileRecord &dbEntry, const RemoteInfo &serverEntry)
    {
        const auto &perms = serverEntry.remotePerm;
        return dbEntry._remotePerm.isNull() && !serverEntry.isDirectory && !perms.isNull()
            && perms.hasPermission(RemotePermissions::Readable) && perms.hasPermission(RemotePermissions::Writable)
            && perms.hasPermission(RemotePermissions::Deletable) && perms.hasPermission(RemotePermissions::Renamable)
            && perms.hasPermission(RemotePermissions::Movable) && !perms.hasPermission(RemotePermissions::Shared)
            && !perms.hasPermission(RemotePermissions::Mounted) && !perms.hasPermission(RemotePermissions::InsideMount)
            && !serverEntry.sharedByMe;
    }
}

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

    _phase->noCaseClashRecords = _phase->journal->caseClashConflictRecordPaths().isEmpty();

    if (_serverQueryMode == NormalQuery) {
        _serverListingJob = startAsyncServerQuery();
    } else {
        _serverQueryDone = true;
    }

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

    if (_localQueryDone && _serverQueryDone) {
        process();
    }
}

DiscoverySingleDirectoryJob *ProcessDirectoryJob::startAsyncServerQuery()
{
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
    if (_dirItem && _dirItem->isEncrypted()) {
        _dirItem->_isFileDropDetected = serverJob->isFileDropDetected();
        SyncJournalFileRecord record;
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
    if (_dirItem && error.code >= 403) {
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
    const QString localPath = _phase->localPath + _dirPaths._localPath;
    auto *localJob = new DiscoverySingleLocalDirectoryJob(_phase->account, localPath, _phase->syncOptions.vfs.data(),
        _phase->filesystemPermissionsReliable);

    _phase->activeJobCount++;
    _pendingAsyncJobCount++;

    // The phase outlives every job: the count of running listings must drop even when this
    // job ended early (a listing error of the other side) and is gone by then.
    QPointer<ProcessDirectoryJob> self(this);
    DiscoveryPhase *phase = _phase;
    connect(localJob, &DiscoverySingleLocalDirectoryJob::itemDiscovered, _phase, &DiscoveryPhase::itemDiscovered);
    connect(localJob, &DiscoverySingleLocalDirectoryJob::childIgnored, _phase, [self](bool b) {
        if (self) {
            self->_hasIgnoredChild = b;
        }
    });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finishedFatalError, _phase, [self, phase](const QString &msg) {
        phase->activeJobCount--;
        if (!self || self->_pendingAsyncJobCount < 0) {
            return;
        }
        self->stopListings();
        emit phase->fatalError(msg, ErrorCategory::NetworkError);
    });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finishedNonFatalError, _phase,
        [self, phase](const QString &msg) {
            phase->activeJobCount--;
            if (!self || self->_pendingAsyncJobCount < 0) {
                return;
            }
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
            if (!self || self->_pendingAsyncJobCount < 0) {
                return;
            }
            self->_pendingAsyncJobCount--;
            self->_localListing = results;
            self->_localQueryDone = true;
            if (self->_serverQueryDone) {
                self->process();
            }
        });

    QThreadPool::globalInstance()->start(localJob);
}

void ProcessDirectoryJob::stopListings()
{
    // A still running listing of either side must not reach a job that has finished.
    _pendingAsyncJobCount = -1;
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
    if (!(_localQueryDone && _serverQueryDone)) {
        qCCritical(lcDiscovery, "ASSERT: \"%s\" in file %s, line %d with message: %s", "_localQueryDone && _serverQueryDone",
            __FILE__, __LINE__, "process() before both listings");
    }
    if (_pendingAsyncJobCount < 0) {
        return;
    }

    std::map<QString, Entries> entries;
    for (auto &e : _serverListing) {
        auto name = e.name;
        entries[name].serverEntry = std::move(e);
    }
    _serverListing.clear();

    const QByteArray dirOriginalPath = _dirPaths._originalPath.toUtf8();
    const bool listOk = _phase->journal->listFilesInPath(dirOriginalPath, [&](const SyncJournalFileRecord &rec) {
        auto name = dirOriginalPath.isEmpty() ? rec.path()
                                              : QString::fromUtf8(QByteArrayView(rec._path).sliced(dirOriginalPath.size() + 1));
        if (rec.isVirtualFile() && isVfsWithSuffix()) {
            chopVirtualFileSuffix(name);
        }
        auto &dbEntry = entries[name].dbEntry;
        dbEntry = rec;
        setupDbPinStateActions(dbEntry);
        if (_phase->syncOptions.vfs->mode() == Vfs::WindowsCfApi && dbEntry._type == ItemTypeVirtualDirectory) {
            dbEntry._etag = "_invalid_";
        }
    });
    if (!listOk) {
        dbError();
        return;
    }

    for (const auto &e : std::as_const(_localListing)) {
        entries[e.name].localEntry = e;
    }
    if (isVfsWithSuffix()) {
        for (const auto &localEntry : std::as_const(_localListing)) {
            if (!localEntry.isVirtualFile) {
                continue;
            }
            auto &ownRecord = entries[localEntry.name];
            const bool hasOtherData = ownRecord.serverEntry.isValid() || ownRecord.dbEntry.isValid();
            QString nonvirtualName = localEntry.name;
            chopVirtualFileSuffix(nonvirtualName);
            auto &plainRecord = entries[nonvirtualName];
            auto &suffixRecord = entries[localEntry.name];
            if (!plainRecord.localEntry.isValid()) {
                std::swap(plainRecord.localEntry, suffixRecord.localEntry);
                if (!hasOtherData) {
                    entries.erase(localEntry.name);
                }
            } else if (!hasOtherData) {
                suffixRecord.overrideName = nonvirtualName;
            }
        }
    }
    _localListing.clear();

    // Names the server sent that are no single segment are reported, never joined.
    for (const auto &refused : std::as_const(_refusedServerNames)) {
        auto item = SyncFileItemPtr::create();
        item->_file = PathTuple::pathAppend(_dirPaths._targetPath, refused);
        item->_originalFile = item->_file;
        item->_instruction = TUNDRO_INSTRUCTION_ERROR;
        item->_status = SyncFileItem::NormalError;
        item->_errorString = tr("The server sent a name that is not a valid file name: %1").arg(refused);
        _hasIgnoredChild = true;
        emit _phase->itemDiscovered(item);
    }
    _refusedServerNames.clear();

    for (auto &f : entries) {
        auto &e = f.second;
        const QString name = e.overrideName.isEmpty() ? f.first : e.overrideName;
        PathTuple path = _dirPaths.addName(name);

        if (!_phase->_listExclusiveFiles.isEmpty() && !_phase->_listExclusiveFiles.contains(path._serverPath)) {
            qCInfo(lcDiscovery) << "Skipping a file:" << path._serverPath << "as it is not listed in the _listExclusiveFiles";
            continue;
        }

        if (isVfsWithSuffix()) {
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
            const auto rootPath = Utility::noLeadingSlashPath(_phase->remotePath);
            path._serverPath = e.serverEntry.e2eMangledName.mid(rootPath.size());
        }

        const bool isHidden = e.localEntry.isHidden || (!f.first.isEmpty() && f.first.at(0) == QLatin1Char('.'));
        const bool isEncryptedFolderButE2eIsNotSetup = e.serverEntry.isValid() && e.serverEntry.isE2eEncrypted()
            && _phase->account->e2e() && !_phase->account->e2e()->isInitialized();
        if (isEncryptedFolderButE2eIsNotSetup) {
            checkAndUpdateSelectiveSyncListsForE2eeFolders(path._serverPath + QLatin1Char('/'));
        }
        const bool isBlacklisted = _serverQueryMode == InBlackList
            || _phase->isInSelectiveSyncBlackList(path._originalPath) || isEncryptedFolderButE2eIsNotSetup;

        if (handleExcluded(path._targetPath, e, entries, isHidden, isBlacklisted)) {
            continue;
        }
        if (isBlacklisted) {
            processBlacklisted(path, e.localEntry, e.dbEntry);
            continue;
        }

        e.serverEntry.etag = Utility::normalizeEtag(e.serverEntry.etag);
        processFile(std::move(path), e.localEntry, e.serverEntry, e.dbEntry);
    }
    _phase->_listExclusiveFiles.clear();
    postScheduleMoreJobs();
}

void ProcessDirectoryJob::postScheduleMoreJobs()
{
    QTimer::singleShot(0, _phase, &DiscoveryPhase::scheduleMoreJobs);
}

int ProcessDirectoryJob::processSubJobs(int nbJobs)
{
    if (_queuedSubJobs.empty() && _runningSubJobs.empty() && _pendingAsyncJobCount == 0) {
        _pendingAsyncJobCount = -1;
        if (_dirItem) {
            if (_hasModifiedChild && _dirItem->_instruction == TUNDRO_INSTRUCTION_TYPE_CHANGE && !_dirItem->isDirectory()) {
                // A directory replaced by a file while something below it changed.
                _dirItem->_instruction = TUNDRO_INSTRUCTION_CONFLICT;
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
            if (_hasIgnoredChild && _dirItem->_instruction == TUNDRO_INSTRUCTION_REMOVE) {
                qCInfo(lcDiscovery) << "Child ignored for a folder to remove" << _dirItem->_file << "direction"
                                    << _dirItem->_direction;
                _dirItem->_instruction = TUNDRO_INSTRUCTION_NONE;
            }
        }
        emit finished();
    }

    int started = 0;
    const auto runningSnapshot = _runningSubJobs;
    for (auto *rj : runningSnapshot) {
        if (!_runningSubJobs.contains(rj)) {
            continue;
        }
        started += rj->processSubJobs(nbJobs - started);
        if (started >= nbJobs) {
            return started;
        }
    }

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
    _hasIgnoredChild |= job->_hasIgnoredChild;
    _hasModifiedChild |= job->_hasModifiedChild;

    if (job->_dirItem) {
        emit _phase->itemDiscovered(job->_dirItem);
    }

    const auto count = _runningSubJobs.removeAll(job);
    if (count != 1) {
        qCCritical(lcDiscovery, "ASSERT: \"%s\" in file %s, line %d with message: %s", "count == 1", __FILE__, __LINE__,
            "finished child was not running exactly once");
    }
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
    if (_localQueryMode != ParentDontExist) {
        if (QFileInfo::exists(_phase->localPath + _dirPaths._localPath)) {
            if (auto state = _phase->syncOptions.vfs->pinState(_dirPaths._localPath)) {
                _dirPinState = *state;
            }
        }
    }
}

void ProcessDirectoryJob::setupDbPinStateActions(SyncJournalFileRecord &record)
{
    if (!isVfsWithSuffix()) {
        return;
    }
    auto pin = _phase->journal->internalPinStates().rawForPath(record._path);
    if (!pin || *pin == PinState::Inherited) {
        pin = _dirPinState;
    }
    if (record._type == ItemTypeFile && *pin == PinState::OnlineOnly) {
        record._type = ItemTypeVirtualFileDehydration;
    } else if (record._type == ItemTypeVirtualFile && *pin == PinState::AlwaysLocal) {
        record._type = ItemTypeVirtualFileDownload;
    }
}

bool ProcessDirectoryJob::handleExcluded(const QString &path, const Entries &entries,
    const std::map<QString, Entries> &allEntries, bool isHidden, bool isBlacklisted)
{
    const bool isDirectory = entries.localEntry.isDirectory || entries.serverEntry.isDirectory;
    auto excluded = _phase->excludedFiles
        ? _phase->excludedFiles->traversalPatternMatch(path, isDirectory ? ItemTypeDirectory : ItemTypeFile)
        : TUNDRO_EXCLUDE_NONE;

    const QString localName = entries.localEntry.name;
    if (excluded == TUNDRO_EXCLUDE_NONE && path.endsWith(QLatin1Char(' '))) {
        excluded = TUNDRO_EXCLUDE_TRAILING_SPACE;
    }

    const bool wasSyncedAlready = entries.serverEntry.isValid() || entries.dbEntry.isValid();
    if (excluded == TUNDRO_EXCLUDE_TRAILING_SPACE
        && (wasSyncedAlready || !_phase->enforceServerNameRules
            || _phase->acceptedInvalidFileNames.contains(_phase->localPath + path))) {
        excluded = TUNDRO_EXCLUDE_NONE;
    }

    bool isInvalidPattern = false;
    if (excluded == TUNDRO_EXCLUDE_NONE && !wasSyncedAlready && !_phase->invalidFilenamePattern.pattern().isEmpty()
        && path.contains(_phase->invalidFilenamePattern)) {
        excluded = TUNDRO_EXCLUDE_INVALID_CHAR;
        isInvalidPattern = true;
    }

    if (excluded == TUNDRO_EXCLUDE_NONE && !entries.dbEntry.isValid() && _phase->ignoreHiddenFiles && isHidden) {
        excluded = TUNDRO_EXCLUDE_HIDDEN;
    }

    QString forbiddenCharMatch;
    bool containsForbiddenCharacters = false;
    bool hasForbiddenFilename = false;
    bool hasForbiddenBasename = false;
    bool hasForbiddenExtension = false;
    QString extension;
    if (excluded == TUNDRO_EXCLUDE_NONE && !wasSyncedAlready && !localName.isEmpty()) {
        const auto parts = localName.split(QLatin1Char('.'));
        const QString basename = parts.first();
        extension = parts.size() >= 2 ? parts.last() : QString();
        const auto &caps = _phase->account->capabilities();
        const bool blacklisted = _phase->blacklistedFileNames.contains(localName);
        hasForbiddenFilename = caps.forbiddenFilenames().contains(localName);
        hasForbiddenBasename = caps.forbiddenFilenameBasenames().contains(basename);
        hasForbiddenExtension = caps.forbiddenFilenameExtensions().contains(extension);
        for (const auto &forbiddenChar : caps.forbiddenFilenameCharacters()) {
            if (localName.contains(forbiddenChar)) {
                forbiddenCharMatch = forbiddenChar;
                containsForbiddenCharacters = true;
                break;
            }
        }
        if (blacklisted || hasForbiddenFilename || hasForbiddenBasename || hasForbiddenExtension
            || containsForbiddenCharacters) {
            excluded = TUNDRO_EXCLUDE_SERVER_BLACKLISTED;
            isInvalidPattern = true;
        }
    }
    Q_UNUSED(isInvalidPattern)

    // File names reach the disk in the file-name encoding (UTF-8 with Qt 6); a name that does
    // not survive the round trip (a lone surrogate) cannot exist locally. Names without
    // surrogates always do, which spares the round trip for nearly every entry.
    const bool hasSurrogate = std::any_of(path.cbegin(), path.cend(), [](QChar c) { return c.isSurrogate(); });
    if (hasSurrogate && QFile::decodeName(QFile::encodeName(path)) != path) {
        qCWarning(lcDiscovery) << "Cannot encode " << path << " to local encoding " << "UTF-8";
        excluded = TUNDRO_EXCLUDE_CANNOT_ENCODE;
    }

    if (excluded == TUNDRO_EXCLUDE_NONE && !entries.localEntry.isSymLink) {
        return false;
    }
    if (excluded == TUNDRO_EXCLUDE_SILENT || excluded == TUNDRO_EXCLUDE_PATTERN_REMOVABLE) {
        if (entries.localEntry.isValid() && !entries.dbEntry.isValid()) {
            // A local file the journal never knew is not removed with its folder: the folder
            // stays rather than failing its removal and coming back to the server.
            _hasIgnoredChild = true;
        }
        emit _phase->silentlyExcluded(path);
        return true;
    }

    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_originalFile = path;
    item->_instruction = TUNDRO_INSTRUCTION_IGNORE;

    if (excluded == TUNDRO_EXCLUDE_CASE_CLASH_FILE && canRemoveCaseClashConflictedCopy(path, allEntries)) {
        item->_instruction = TUNDRO_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
        // The journal has no record of the copy: the removal takes it only as seen here.
        item->_size = entries.localEntry.size;
        item->_modtime = entries.localEntry.modtime;
        item->_inode = entries.localEntry.inode;
        emit _phase->itemDiscovered(item);
        return true;
    }

    if (entries.localEntry.isSymLink) {
        item->_errorString = tr("Symbolic links are not supported in syncing.");
    } else {
        switch (excluded) {
        case TUNDRO_EXCLUDE_NONE:
        case TUNDRO_EXCLUDE_SILENT:
        case TUNDRO_EXCLUDE_PATTERN_REMOVABLE:
        case TUNDRO_EXCLUDE_STAT_FAILED:
        case TUNDRO_EXCLUDE_LEADING_SPACE:
        case TUNDRO_EXCLUDE_LEADING_AND_TRAILING_SPACE:
            break;
        case TUNDRO_EXCLUDE_PATTERN:
            item->_errorString = tr("File is listed on the ignore list.");
            break;
        case TUNDRO_EXCLUDE_INVALID_CHAR:
            if (item->_file.endsWith(QLatin1Char('.'))) {
                item->_errorString = tr("File names ending with a period are not supported on this file system.");
            } else {
                QChar invalid;
                for (const QChar x : { QLatin1Char('\\'), QLatin1Char(':'), QLatin1Char('?'), QLatin1Char('*'),
                         QLatin1Char('"'), QLatin1Char('<'), QLatin1Char('>'), QLatin1Char('|') }) {
                    if (item->_file.contains(x)) {
                        invalid = x;
                        break;
                    }
                }
                if (!invalid.isNull()) {
                    item->_errorString = isDirectory
                        ? tr("Folder names containing the character \"%1\" are not supported on this file system.").arg(invalid)
                        : tr("File names containing the character \"%1\" are not supported on this file system.").arg(invalid);
                } else {
                    item->_errorString = isDirectory ? tr("Folder name contains at least one invalid character")
                                                     : tr("File name contains at least one invalid character");
                }
            }
            item->_status = SyncFileItem::FileNameInvalid;
            break;
        case TUNDRO_EXCLUDE_TRAILING_SPACE:
            item->_errorString = tr("Filename contains trailing spaces.");
            item->_status = SyncFileItem::FileNameInvalid;
            if (entries.localEntry.isValid()
                && !maybeRenameForWindowsCompatibility(_phase->localPath + path, excluded)) {
                item->_errorString += QStringLiteral(" %1").arg(tr("Cannot be renamed or uploaded."));
            }
            break;
        case TUNDRO_EXCLUDE_NAME_TOO_LONG:
            item->_errorString = tr("Filename is too long.");
            item->_status = SyncFileItem::FileNameInvalid;
            break;
        case TUNDRO_EXCLUDE_HIDDEN:
            item->_errorString = tr("File/Folder is ignored because it's hidden.");
            break;
        case TUNDRO_EXCLUDE_CONFLICT_FILE:
            item->_errorString = tr("Conflict: Server version downloaded, local copy renamed and not uploaded.");
            item->_status = SyncFileItem::Conflict;
            break;
        case TUNDRO_EXCLUDE_CASE_CLASH_FILE:
            item->_errorString = tr("Case Clash Conflict: Server file downloaded and renamed to avoid clash.");
            item->_status = SyncFileItem::FileNameClash;
            break;
        case TUNDRO_EXCLUDE_CANNOT_ENCODE:
            item->_errorString = tr("The filename cannot be encoded on your file system.");
            break;
        case TUNDRO_EXCLUDE_SERVER_BLACKLISTED: {
            const QString message = tr("The filename is blacklisted on the server.");
            QString reason;
            if (hasForbiddenFilename) {
                reason = tr("Reason: the entire filename is forbidden.");
            }
            if (hasForbiddenBasename) {
                reason = tr("Reason: the filename has a forbidden base name (filename start).");
            }
            if (hasForbiddenExtension) {
                reason = tr("Reason: the file has a forbidden extension (.%1).").arg(extension);
            }
            if (containsForbiddenCharacters) {
                reason = tr("Reason: the filename contains a forbidden character (%1).").arg(forbiddenCharMatch);
            }
            item->_errorString = reason.isEmpty() ? message : QStringLiteral("%1 %2").arg(message, reason);
            item->_status = SyncFileItem::FileNameInvalidOnServer;
            break;
        }
        }
    }

    if (_dirItem) {
        if (item->_status == SyncFileItem::FileNameInvalid) {
            _dirItem->_isAnyInvalidCharChild = true;
        }
        if (item->_status == SyncFileItem::FileNameClash) {
            _dirItem->_isAnyCaseClashChild = true;
        }
    }
    _hasIgnoredChild = true;
    if (isBlacklisted) {
        emit _phase->silentlyExcluded(path);
    } else {
        emit _phase->itemDiscovered(item);
    }
    return true;
}

bool ProcessDirectoryJob::canRemoveCaseClashConflictedCopy(const QString &path,
    const std::map<QString, Entries> &allEntries)
{
    const auto conflictRecord = _phase->journal->caseConflictRecordByPath(path);
    const auto originalBaseFileName =
        QFileInfo(QString::fromUtf8(conflictRecord._initialBasePath)).fileName();

    if (allEntries.find(originalBaseFileName) == allEntries.end()) {
        qCDebug(lcDiscovery) << "original entry:" << originalBaseFileName
                             << "is no longer on the server, remove conflicted copy:" << path;
        return true;
    }

    int numberOfActualServerEntriesWithSameName = 0;
    for (const auto &entry : allEntries) {
        if (entry.first.compare(originalBaseFileName, Qt::CaseInsensitive) == 0 && entry.second.serverEntry.isValid()) {
            if (++numberOfActualServerEntriesWithSameName > 1) {
                break;
            }
        }
    }
    if (numberOfActualServerEntriesWithSameName > 1) {
        return false;
    }
    qCDebug(lcDiscovery) << "original entry:" << originalBaseFileName
                         << "is present on the server, but there is no case-clas conflict anymore, remove conflicted copy:"
                         << path;
    _phase->anotherSyncNeeded = true;
    return true;
}

void ProcessDirectoryJob::checkAndUpdateSelectiveSyncListsForE2eeFolders(const QString &path)
{
    const QString pathWithTrailingSlash = Utility::trailingSlashPath(path);
    for (const auto type : { SyncJournalDb::SelectiveSyncBlackList, SyncJournalDb::SelectiveSyncE2eeFoldersToUnblacklist }) {
        bool ok = false;
        auto list = _phase->journal->getSelectiveSyncList(type, &ok);
        if (!ok) {
            // Writing back an unread list would replace the stored one with this path alone.
            qCWarning(lcDiscovery) << "Could not read the selective sync list" << type << "; leaving it as it is";
            continue;
        }
        if (!list.contains(pathWithTrailingSlash)) {
            list.append(pathWithTrailingSlash);
        }
        std::sort(list.begin(), list.end());
        _phase->journal->setSelectiveSyncList(type, list);
    }
}

bool ProcessDirectoryJob::maybeRenameForWindowsCompatibility(const QString &absoluteFileName,
    TUNDRO_EXCLUDE_TYPE excludeReason)
{
    if (!_phase->enforceServerNameRules || _phase->acceptedInvalidFileNames.contains(absoluteFileName)) {
        return true;
    }
    if (excludeReason != TUNDRO_EXCLUDE_TRAILING_SPACE) {
        return true;
    }
    const QFileInfo fileInfo(absoluteFileName);
    QString fileName = fileInfo.fileName();
    while (!fileName.isEmpty() && fileName.back().isSpace()) {
        fileName.chop(1);
    }
    const QString newPath = fileInfo.dir().path() + QLatin1Char('/') + fileName;
    qCDebug(lcDiscovery) << "renaming" << fileInfo.fileName() << "to" << fileName << newPath;
    return FileSystem::rename(absoluteFileName, newPath);
}

QString ProcessDirectoryJob::processingText(const ProcessingInputs &inputs)
{
    const auto &[originalPath, localEntry, serverEntry, dbEntry, hasLocal, hasServer] = inputs;
    const auto serverFileIsLocked = serverEntry.isValid()
        ? (serverEntry.locked == SyncFileItemEnums::LockStatus::LockedItem ? "locked" : "not locked")
        : "";
    const auto localFileIsLocked = dbEntry._lockstate._locked ? "locked" : "not locked";
    const auto serverFileLockType = serverEntry.isValid() ? QString::number(static_cast<int>(serverEntry.lockOwnerType)) : QString();
    const auto localFileLockType = dbEntry._lockstate._locked ? QString::number(dbEntry._lockstate._lockOwnerType) : QString();

    // Built without a QDebug stream: the cost of one per entry showed in large folders.
    DebugTextBuilder processingLog;
    processingLog << "Processing " << originalPath << " | (db/local/remote)"
                  << " | valid: " << dbEntry.isValid() << "/" << hasLocal << "/" << hasServer
                  << " | mtime: " << dbEntry._modtime << "/" << localEntry.modtime << "/" << serverEntry.modtime
                  << " | size: " << dbEntry._fileSize << "/" << localEntry.size << "/" << serverEntry.size
                  << " | etag: " << dbEntry._etag << "//" << serverEntry.etag
                  << " | checksum: " << dbEntry._checksumHeader << "//" << serverEntry.checksumHeader
                  << " | perm: " << dbEntry._remotePerm << "//" << serverEntry.remotePerm
                  << " | fileid: " << dbEntry._fileId << "//" << serverEntry.fileId
                  << " | inode: " << dbEntry._inode << "/" << localEntry.inode << "/"
                  << " | type: " << dbEntry._type << "/" << localEntry.type << "/"
                  << (serverEntry.isDirectory ? ItemTypeDirectory : ItemTypeFile)
                  << " | e2ee: " << dbEntry.isE2eEncrypted() << "/" << serverEntry.isE2eEncrypted()
                  << " | e2eeMangledName: " << dbEntry.e2eMangledName() << "/" << serverEntry.e2eMangledName
                  << " | file lock: " << localFileIsLocked << "//" << serverFileIsLocked
                  << " | file lock type: " << localFileLockType << "//" << serverFileLockType
                  << " | live photo: " << dbEntry._isLivePhoto << "//" << serverEntry.isLivePhoto
                  << " | metadata missing: /" << localEntry.isMetadataMissing << '/';
    return processingLog.take();
}

void ProcessDirectoryJob::takeProcessingText(const SyncFileItemPtr &item, bool needed)
{
    if (item.get() != _processingItem) {
        return;
    }
    if (needed) {
        item->_discoveryResult = processingText(*_processingInputs);
    }
    _processingItem = nullptr;
    _processingInputs = nullptr;
}

void ProcessDirectoryJob::processFile(PathTuple path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
    const SyncJournalFileRecord &dbEntry)
{
    const char *hasServer = serverEntry.isValid() ? "true" : _serverQueryMode == ParentNotChanged ? "db" : "false";
    const char *hasLocal = localEntry.isValid() ? "true" : _localQueryMode == ParentNotChanged ? "db" : "false";
    const ProcessingInputs inputs{ path._originalPath, localEntry, serverEntry, dbEntry, hasLocal, hasServer };

    if (_phase->isRenamed(path._originalPath)) {
        qCDebug(lcDiscovery) << "Ignoring renamed";
        return;
    }

    auto item = SyncFileItem::fromSyncJournalFileRecord(dbEntry);
    item->_file = path._targetPath;
    item->_originalFile = path._originalPath;
    item->_previousSize = dbEntry._fileSize;
    item->_previousModtime = dbEntry._modtime;

    // Most items are finalised before processFile returns and build their line there, and
    // only when it is read; an item that waits for a rename search or a checksum, or leaves
    // without being finalised, takes it now, while the inputs are alive.
    _processingItem = item.get();
    _processingInputs = &inputs;
    const auto takeLineOnReturn = qScopeGuard([this, &item] { takeProcessingText(item, true); });

    if (dbEntry._modtime == localEntry.modtime && dbEntry._type == ItemTypeVirtualFile && localEntry.type == ItemTypeFile) {
        item->_type = ItemTypeFile;
        qCInfo(lcDiscovery) << "Changing item type from virtual to normal file" << item->_file;
    }
    if (item->_type == ItemTypeVirtualFileDownload) {
        item->_type = ItemTypeVirtualFile;
    }
    if (item->_type == ItemTypeVirtualFileDehydration) {
        item->_type = ItemTypeFile;
        qCInfo(lcDiscovery) << "Changing item type from virtual to normal file" << item->_file;
    }

    if (isVfsWithSuffix()
        && ((serverEntry.isValid() && hasVirtualFileSuffix(serverEntry.name))
            || (localEntry.isVirtualFile && !dbEntry.isVirtualFile() && hasVirtualFileSuffix(dbEntry.path())))) {
        item->_instruction = TUNDRO_INSTRUCTION_IGNORE;
        item->_errorString = tr("File has extension reserved for virtual files.");
        _hasIgnoredChild = true;
        emit _phase->itemDiscovered(item);
        return;
    }

    if (serverEntry.isValid()) {
        processFileAnalyzeRemoteInfo(item, path, localEntry, serverEntry, dbEntry);
        return;
    }

    if (_serverQueryMode == ParentNotChanged && dbEntry.isValid()
        && (dbEntry._type == ItemTypeVirtualFileDownload || localEntry.type == ItemTypeVirtualFileDownload)
        && (localEntry.isValid() || _localQueryMode == ParentNotChanged)) {
        item->_direction = SyncFileItem::Down;
        item->_instruction = TUNDRO_INSTRUCTION_SYNC;
        item->_type = ItemTypeVirtualFileDownload;
    }
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQueryMode);
}

void ProcessDirectoryJob::processFileAnalyzeRemoteInfo(const SyncFileItemPtr &item, PathTuple path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    item->_checksumHeader = serverEntry.checksumHeader;
    item->_fileId = serverEntry.fileId;
    item->_remotePerm = serverEntry.remotePerm;
    item->_isShared = serverEntry.remotePerm.hasPermission(RemotePermissions::Shared) || serverEntry.sharedByMe;
    item->_sharedByMe = serverEntry.sharedByMe;
    item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
    item->_type = serverEntry.isDirectory ? ItemTypeDirectory : ItemTypeFile;
    item->_etag = serverEntry.etag;
    item->_directDownloadUrl = serverEntry.directDownloadUrl;
    item->_directDownloadCookies = serverEntry.directDownloadCookies;
    item->_e2eEncryptionStatus = serverEntry.isE2eEncrypted()
        ? EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0
        : EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    if (serverEntry.isE2eEncrypted()) {
        item->_e2eEncryptionServerCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
            _phase->account->capabilities().clientSideEncryptionVersion());
    }
    item->_encryptedFileName = [&] {
        if (item->_e2eEncryptionStatus == EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted
            || serverEntry.e2eMangledName.isEmpty()) {
            return QString();
        }
        const auto rootPath = Utility::noLeadingSlashPath(_phase->remotePath);
        return serverEntry.e2eMangledName.mid(rootPath.size());
    }();
    item->_locked = serverEntry.locked;
    item->_lockOwnerDisplayName = serverEntry.lockOwnerDisplayName;
    item->_lockOwnerId = serverEntry.lockOwnerId;
    item->_lockOwnerType = serverEntry.lockOwnerType;
    item->_lockEditorApp = serverEntry.lockOwnerEditor;
    item->_lockTime = serverEntry.lockTime;
    item->_lockTimeout = serverEntry.lockTimeout;
    item->_lockToken = serverEntry.lockToken;
    item->_isLivePhoto = serverEntry.isLivePhoto;
    item->_livePhotoFile = serverEntry.livePhotoFile;
    item->_folderQuota.bytesUsed = serverEntry.folderQuota.bytesUsed;
    item->_folderQuota.bytesAvailable = serverEntry.folderQuota.bytesAvailable;

    if (serverEntry.size == -1 || serverEntry.remotePerm.isNull() || serverEntry.etag.isEmpty()
        || serverEntry.fileId.isEmpty()) {
        qCWarning(lcDiscovery) << "The response provided by the server is missing data:"
                               << "- serverEntry.name:" << serverEntry.name << "- serverEntry.size:" << serverEntry.size
                               << "- serverEntry.remotePerm:" << serverEntry.remotePerm
                               << "- serverEntry.etag:" << serverEntry.etag << "- serverEntry.fileId:" << serverEntry.fileId;
        item->_instruction = TUNDRO_INSTRUCTION_ERROR;
        _hasIgnoredChild = true;
        item->_errorString = serverEntry.isDirectory ? tr("Folder is not accessible on the server.", "server error")
                                                     : tr("File is not accessible on the server.", "server error");
        emit _phase->itemDiscovered(item);
        return;
    }

    if (serverEntry.locked == SyncFileItemEnums::LockStatus::LockedItem && serverEntry.lockTimeout > 0) {
        const auto lockExpirationTime = serverEntry.lockTime + serverEntry.lockTimeout;
        const auto timeRemaining = lockExpirationTime - QDateTime::currentSecsSinceEpoch();
        const auto delay = std::max<int64_t>(5, timeRemaining + 1);
        _phase->anotherSyncNeeded = true;
        _phase->filesNeedingScheduledSync.insert(path._originalPath, delay);
    } else if (serverEntry.locked == SyncFileItemEnums::LockStatus::UnlockedItem && dbEntry._lockstate._locked) {
        _phase->filesToUnschedule.push_back(path._originalPath);
    }

    if (dbEntry.isValid()) {
        const bool isDbEntryAnE2EePlaceholder = dbEntry.isVirtualFile() && !dbEntry.e2eMangledName().isEmpty();
        const bool isPadded = isDbEntryAnE2EePlaceholder && serverEntry.size > 15;
        const int64_t sizeOnServer = isPadded ? serverEntry.size - 16 : serverEntry.size;
        const bool metaDataSizeNeedsUpdateForE2EeFilePlaceholder = isPadded && dbEntry._fileSize == serverEntry.size;

        if (serverEntry.isDirectory) {
            _phase->checkSelectiveSyncExistingFolder(path._serverPath);
        }

        if (serverEntry.isDirectory != dbEntry.isDirectory()) {
            item->_instruction = TUNDRO_INSTRUCTION_TYPE_CHANGE;
            item->_direction = SyncFileItem::Down;
            item->_modtime = serverEntry.modtime;
            item->_size = sizeOnServer;
        } else if ((dbEntry._type == ItemTypeVirtualFileDownload || localEntry.type == ItemTypeVirtualFileDownload)
            && (localEntry.isValid() || _localQueryMode == ParentNotChanged)) {
            item->_direction = SyncFileItem::Down;
            item->_instruction = TUNDRO_INSTRUCTION_SYNC;
            item->_type = ItemTypeVirtualFileDownload;
        } else if (!serverEntry.remotePerm.isNull() && !serverEntry.remotePerm.hasPermission(RemotePermissions::Readable)) {
            item->_instruction = TUNDRO_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Down;
        } else if (dbEntry._etag != serverEntry.etag) {
            item->_direction = SyncFileItem::Down;
            item->_modtime = serverEntry.modtime;
            item->_size = sizeOnServer;
            if (serverEntry.isDirectory) {
                item->_instruction = TUNDRO_INSTRUCTION_UPDATE_METADATA;
            } else if (!localEntry.isValid() && _localQueryMode != ParentNotChanged) {
                item->_instruction = TUNDRO_INSTRUCTION_NEW;
            } else {
                item->_instruction = TUNDRO_INSTRUCTION_SYNC;
                qCDebug(lcDiscovery) << "TUNDRO_INSTRUCTION_SYNC: File" << item->_file
                                     << "if (dbEntry._etag != serverEntry.etag)"
                                     << "dbEntry._etag:" << dbEntry._etag << "serverEntry.etag:" << serverEntry.etag
                                     << "serverEntry.isDirectory:" << serverEntry.isDirectory
                                     << "dbEntry.isDirectory:" << dbEntry.isDirectory();
            }
        } else if (dbEntry._modtime != serverEntry.modtime && localEntry.size == serverEntry.size
            && dbEntry._fileSize == serverEntry.size) {
            item->_direction = SyncFileItem::Down;
            item->_modtime = serverEntry.modtime;
            item->_size = sizeOnServer;
            item->_instruction = TUNDRO_INSTRUCTION_UPDATE_METADATA;
        } else if ((!(dbEntry._remotePerm == serverEntry.remotePerm) && !unknownPermissionsAllowAsMuch(dbEntry, serverEntry))
            || dbEntry._fileId != serverEntry.fileId || metaDataSizeNeedsUpdateForE2EeFilePlaceholder) {
            if (metaDataSizeNeedsUpdateForE2EeFilePlaceholder) {
                qCDebug(lcDiscovery) << "Migrating the E2EE VFS placeholder " << dbEntry.path()
                                     << " from older version. The old size is " << item->_size
                                     << ". The new size is " << sizeOnServer;
                item->_size = sizeOnServer;
            }
            item->_instruction = TUNDRO_INSTRUCTION_UPDATE_METADATA;
            item->_direction = SyncFileItem::Down;
        } else {
            // Nothing changed on the server: a child job reads the server side from the journal.
            auto serverQueryMode = ParentNotChanged;
            if (_phase->syncOptions.vfs->mode() != Vfs::Off && dbEntry.isDirectory() && dbEntry.isE2eEncrypted()) {
                int64_t localFolderSize = 0;
                const auto listFilesCallback = [&localFolderSize](const SyncJournalFileRecord &record) {
                    if (record.isFile()) {
                        localFolderSize += record._fileSize + 16;
                    } else if (record.isVirtualFile()) {
                        localFolderSize += record._fileSize;
                    }
                };
                const bool listFilesSucceeded = _phase->journal->listFilesInPath(dbEntry._path, listFilesCallback);
                if (listFilesSucceeded && localFolderSize != 0 && localFolderSize == serverEntry.folderSize) {
                    qCInfo(lcDiscovery) << "Migration of E2EE folder " << dbEntry.path()
                                        << " from older version to the one, supporting the implicit VFS hydration.";
                    serverQueryMode = NormalQuery;
                }
            }
            processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, serverQueryMode);
            return;
        }
        processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQueryMode);
        return;
    }

    // New on the server.
    checkNewDeleteConflict(item);
    item->_instruction = TUNDRO_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Down;
    item->_modtime = serverEntry.modtime;
    item->_size = serverEntry.size;

    if (!_phase->noCaseClashRecords) {
        const auto conflictRecord = _phase->journal->caseConflictRecordByBasePath(item->_file);
        if (conflictRecord.isValid() && QString::fromUtf8(conflictRecord._path).contains(caseClashMarker)) {
            qCInfo(lcDiscovery) << "should ignore" << item->_file << "has already a case clash conflict record"
                                << conflictRecord._path;
            item->_instruction = TUNDRO_INSTRUCTION_IGNORE;
            return;
        }
    }

    if (_isInsideEncryptedTree && !item->isDirectory() && !item->isEncrypted()) {
        qCWarning(lcDiscovery) << "remote file inside an encrypted folder" << item->_file << "serverEntry.isValid()"
                               << boolText(serverEntry.isValid()) << "_isInsideEncryptedTree"
                               << boolText(_isInsideEncryptedTree) << "item->isDirectory()"
                               << boolText(item->isDirectory()) << "item->isEncrypted()" << boolText(item->isEncrypted());
        item->_instruction = TUNDRO_INSTRUCTION_IGNORE;
        emit _phase->itemDiscovered(item);
        return;
    }

    if (!serverEntry.remotePerm.isNull() && !serverEntry.remotePerm.hasPermission(RemotePermissions::Readable)) {
        item->_instruction = TUNDRO_INSTRUCTION_IGNORE;
        emit _phase->itemDiscovered(item);
        return;
    }

    if (localEntry.isValid()) {
        postProcessServerNew(item, path, localEntry, serverEntry, dbEntry);
        return;
    }

    searchServerRename(item, path, localEntry, serverEntry, dbEntry);
}

void ProcessDirectoryJob::searchServerRename(const SyncFileItemPtr &item, PathTuple path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    bool done = false;
    bool async = false;
    const auto renameCandidateProcessing = [&](const SyncJournalFileRecord &base) {
        if (done || !base.isValid()) {
            return;
        }
        if (base._type == ItemTypeVirtualFileDownload) {
            item->_type = ItemTypeVirtualFileDownload;
            done = true;
            return;
        }
        if (base._type == ItemTypeVirtualFileDehydration) {
            done = true;
            return;
        }
        if (base.isDirectory() != item->isDirectory()) {
            qCInfo(lcDiscovery) << "file types different, not a rename";
            done = true;
            return;
        }
        if (!serverEntry.isDirectory && (base._modtime != serverEntry.modtime || base._fileSize != serverEntry.size)) {
            qCInfo(lcDiscovery) << "file metadata different, forcing a download of the new file";
            done = true;
            return;
        }

        const QString originalPath = base.path();
        if (_phase->isRenamed(originalPath)) {
            qCInfo(lcDiscovery) << "folder already has a rename entry, skipping";
            return;
        }
        if (!base.e2eMangledName().isEmpty()) {
            qCWarning(lcDiscovery) << "Encrypted file can not rename";
            done = true;
            return;
        }

        const QString originalPathAdjusted = _phase->adjustRenamedPath(originalPath, SyncFileItem::Up);
        if (!base.isDirectory()) {
            tundro_file_stat_t buf;
            if (tundro_vio_local_stat(_phase->localPath + originalPathAdjusted, &buf, false) != 0) {
                qCInfo(lcDiscovery) << "Local file does not exist anymore." << originalPathAdjusted;
                return;
            }
            if (buf.modtime != base._modtime || buf.size != base._fileSize || buf.type == ItemTypeDirectory) {
                qCInfo(lcDiscovery) << "File has changed locally, not a rename." << originalPath;
                return;
            }
        } else {
            if (!QFileInfo(_phase->localPath + originalPathAdjusted).isDir()) {
                qCInfo(lcDiscovery) << "Local directory does not exist anymore." << originalPathAdjusted;
                return;
            }
        }

        if (base.isVirtualFile()) {
            item->_type = ItemTypeVirtualFile;
        }

        const auto acceptServerRename = [this, item, originalPath](PathTuple &tuple, const SyncJournalFileRecord &row) {
            const QString adjusted = _phase->adjustRenamedPath(originalPath, SyncFileItem::Up);
            _phase->serverRenames[originalPath] = tuple._targetPath;
            item->_modtime = row._modtime;
            item->_inode = row._inode;
            item->_instruction = TUNDRO_INSTRUCTION_RENAME;
            item->_direction = SyncFileItem::Down;
            item->_renameTarget = tuple._targetPath;
            item->_file = adjusted;
            item->_originalFile = originalPath;
            tuple._originalPath = originalPath;
            tuple._localPath = adjusted;
            qCInfo(lcDiscovery) << "Rename detected (down) " << item->_file << " -> " << item->_renameTarget;
        };

        if (_phase->findAndCancelDeletedJob(originalPath).first) {
            acceptServerRename(path, base);
            done = true;
            return;
        }

        // The source's fate on the server is not known yet: ask for it.
        _pendingAsyncJobCount++;
        auto *job = new RequestEtagJob(_phase->account, _phase->remotePath + originalPath, this);
        connect(job, &RequestEtagJob::finishedWithResult, this,
            [=, this](const HttpResult<QByteArray> &etag) mutable {
                _pendingAsyncJobCount--;
                postScheduleMoreJobs();
                if (etag || etag.error().code != 404 || _phase->isRenamed(originalPath)) {
                    postProcessServerNew(item, path, localEntry, serverEntry, dbEntry);
                    return;
                }
                _phase->findAndCancelDeletedJob(originalPath);
                acceptServerRename(path, base);
                processFileFinalize(item, path, item->isDirectory(),
                    item->_instruction == TUNDRO_INSTRUCTION_RENAME ? NormalQuery : ParentDontExist, _serverQueryMode);
            });
        job->start();
        done = true;
        async = true;
    };

    if (!_phase->journal->getFileRecordsByFileId(serverEntry.fileId, renameCandidateProcessing)) {
        dbError();
        return;
    }
    if (async) {
        return;
    }
    if (item->_instruction == TUNDRO_INSTRUCTION_NEW) {
        postProcessServerNew(item, path, localEntry, serverEntry, dbEntry);
        return;
    }
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQueryMode);
}

void ProcessDirectoryJob::postProcessServerNew(const SyncFileItemPtr &item, PathTuple &path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    const auto opts = _phase->syncOptions;
    if (item->isDirectory()) {
        if (!localEntry.isValid() && opts.vfs->mode() == Vfs::WindowsCfApi && _dirPinState != PinState::AlwaysLocal
            && !FileSystem::isExcludeFile(item->_file) && !item->isEncrypted()) {
            item->_type = ItemTypeVirtualDirectory;
        }
        _pendingAsyncJobCount++;
        _phase->checkSelectiveSyncNewFolder(path._serverPath, serverEntry.remotePerm,
            [=, this](bool result) {
                --_pendingAsyncJobCount;
                if (!result) {
                    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQueryMode);
                }
                postScheduleMoreJobs();
            });
        return;
    }

    if (!localEntry.isValid() && opts.vfs->mode() != Vfs::Off && _dirPinState != PinState::AlwaysLocal
        && !FileSystem::isExcludeFile(item->_file)) {
        if (item->_type == ItemTypeFile) {
            item->_type = ItemTypeVirtualFile;
        }
        if (isVfsWithSuffix()) {
            addVirtualFileSuffix(path._originalPath);
        }
    }
    if (opts.vfs->mode() != Vfs::Off && !item->_encryptedFileName.isEmpty()) {
        item->_size = serverEntry.size - 16;
    }
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQueryMode);
}

qint64 ProcessDirectoryJob::folderBytesAvailable(const SyncFileItemPtr &item, FolderQuota::ServerEntry serverEntry) const
{
    const bool isTypeChange = item->_instruction == TUNDRO_INSTRUCTION_TYPE_CHANGE;
    const bool isUpdateMetadataOrRename =
        item->_instruction != TUNDRO_INSTRUCTION_SYNC && item->_instruction != TUNDRO_INSTRUCTION_NEW;
    const bool isFileDownloadOrDirectory = item->_direction != SyncFileItem::Up || item->isDirectory();
    qCDebug(lcDiscovery) << "Checking quota for item:" << item->_file << "isTypeChange?" << isTypeChange
                         << "isUpdateMetadataOrRename?" << isUpdateMetadataOrRename << "isFileDownloadOrDirectory?"
                         << isFileDownloadOrDirectory << "_dirItem?" << _dirItem.data() << "_dirParentItem?"
                         << _dirParentItem.data() << "item->_size:" << item->_size
                         << "_folderQuota.bytesAvailable:" << _folderQuota.bytesAvailable
                         << "_folderQuota.bytesUsed:" << _folderQuota.bytesUsed;

    if (item->_size == 0 || isTypeChange || isUpdateMetadataOrRename || isFileDownloadOrDirectory) {
        qCDebug(lcDiscovery) << "Returning unlimited free space (-3) for item quota.";
        return -3;
    }
    if (serverEntry == FolderQuota::Valid) {
        qCDebug(lcDiscovery) << "Returning cached _folderQuota.bytesAvailable for item quota.";
        return _folderQuota.bytesAvailable;
    }
    if (_dirItem) {
        qCDebug(lcDiscovery) << "_dirItem->_folderQuota.bytesAvailable:" << _dirItem->_folderQuota.bytesAvailable;
        SyncJournalFileRecord dirItemDbRecord;
        if (_phase->journal->getFileRecord(_dirItem->_file, &dirItemDbRecord) && dirItemDbRecord.isValid()) {
            qCDebug(lcDiscovery) << "Returning for item quota db value dirItemDbRecord._folderQuota.bytesAvailable"
                                 << dirItemDbRecord._folderQuota.bytesAvailable;
            return dirItemDbRecord._folderQuota.bytesAvailable;
        }
        qCDebug(lcDiscovery) << "Returning _dirItem->_folderQuota.bytesAvailable for item quota.";
        return _dirItem->_folderQuota.bytesAvailable;
    }
    qCDebug(lcDiscovery) << "Returning unlimited free space (-3) for item quota with no _dirItem.";
    return -3;
}

void ProcessDirectoryJob::processFileAnalyzeLocalInfo(const SyncFileItemPtr &item, PathTuple path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
    QueryMode recurseQueryServer)
{
    const bool noServerEntry = (_serverQueryMode != ParentNotChanged && !serverEntry.isValid())
        || (_serverQueryMode == ParentNotChanged && !dbEntry.isValid());
    if (noServerEntry) {
        recurseQueryServer = ParentDontExist;
    }

    bool serverModified = item->_instruction == TUNDRO_INSTRUCTION_NEW || item->_instruction == TUNDRO_INSTRUCTION_SYNC
        || item->_instruction == TUNDRO_INSTRUCTION_RENAME || item->_instruction == TUNDRO_INSTRUCTION_TYPE_CHANGE;

    if (serverModified && _isInsideEncryptedTree && !item->isDirectory() && !item->isEncrypted()) {
        qCWarning(lcDiscovery) << "remote file inside an encrypted folder" << item->_file << "serverModified"
                               << boolText(serverModified) << "_isInsideEncryptedTree" << boolText(_isInsideEncryptedTree)
                               << "item->isDirectory()" << boolText(item->isDirectory()) << "item->isEncrypted()"
                               << boolText(item->isEncrypted());
        item->_instruction = TUNDRO_INSTRUCTION_IGNORE;
    }

    const bool isTypeChange = item->_instruction == TUNDRO_INSTRUCTION_TYPE_CHANGE;
    qCDebug(lcDiscovery) << "File" << item->_file << "- servermodified:" << serverModified
                         << "noServerEntry:" << noServerEntry << "type:" << item->_type;

    if (serverEntry.isValid()) {
        item->_folderQuota.bytesUsed = serverEntry.folderQuota.bytesUsed;
        item->_folderQuota.bytesAvailable = serverEntry.folderQuota.bytesAvailable;
    } else {
        item->_folderQuota.bytesUsed = -1;
        item->_folderQuota.bytesAvailable = -1;
    }

    const bool localIsVirtual = localEntry.isVirtualFile || (_localQueryMode == ParentNotChanged && dbEntry.isVirtualFile());
    const bool isFileDownload = item->_type == ItemTypeVirtualFileDownload;
    if (serverModified && !isTypeChange && !isFileDownload && localIsVirtual) {
        // A server change to a placeholder only updates the placeholder.
        item->_instruction = TUNDRO_INSTRUCTION_UPDATE_METADATA;
        serverModified = false;
        item->_type = ItemTypeVirtualFile;
    }
    if (dbEntry.isVirtualFile() && (!localEntry.isValid() || localEntry.isVirtualFile) && !isFileDownload && !isTypeChange) {
        item->_type = ItemTypeVirtualFile;
    }

    _hasModifiedChild = _hasModifiedChild || serverModified;

    if (!localEntry.isValid()) {
        if (_localQueryMode == ParentNotChanged && dbEntry.isValid()) {
            if (noServerEntry) {
                qCInfo(lcDiscovery) << "File" << item->_file << "is not anymore on server. Going to delete it locally.";
                item->_instruction = TUNDRO_INSTRUCTION_REMOVE;
                item->_direction = SyncFileItem::Down;
            } else if (dbEntry._type == ItemTypeVirtualFileDehydration) {
                item->_direction = SyncFileItem::Down;
                item->_instruction = TUNDRO_INSTRUCTION_SYNC;
                item->_type = ItemTypeVirtualFileDehydration;
            }
        } else if (noServerEntry) {
            qCInfo(lcDiscovery).noquote() << "Stale DB entry (missing local/server entries)"
                                          << " path=" << path._originalPath << " db_etag=" << dbEntry._etag
                                          << " db_inode=" << dbEntry._inode;
            if (!_phase->journal->deleteFileRecord(path._originalPath, true)) {
                emit _phase->fatalError(tr("Error while deleting file record %1 from the database").arg(path._originalPath),
                    ErrorCategory::GenericError);
                qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << path._originalPath;
            }
            return;
        } else if (dbEntry._isLivePhoto
            && QMimeDatabase().mimeTypeForFile(item->_file).inherits(QStringLiteral("video/quicktime"))) {
            qCInfo(lcDiscovery) << "Live photo video file deletion detected, redownloading" << item->_file;
            item->_direction = SyncFileItem::Down;
            item->_instruction = TUNDRO_INSTRUCTION_SYNC;
        } else if (!serverModified && !dbEntry._serverHasIgnoredFiles) {
            // Deleted locally while unchanged on the server: delete it there too.
            item->_instruction = TUNDRO_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Up;
        }
        completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
        return;
    }

    item->_inode = localEntry.inode;

    if (dbEntry.isValid()) {
        const bool typeChange = localEntry.isDirectory != dbEntry.isDirectory();
        if (!typeChange && localEntry.isVirtualFile) {
            if (noServerEntry) {
                item->_instruction = TUNDRO_INSTRUCTION_REMOVE;
                item->_direction = SyncFileItem::Down;
            } else if (!dbEntry.isVirtualFile() && isVfsWithSuffix()) {
                if (dbEntry._modtime == localEntry.modtime && dbEntry._fileSize == localEntry.size) {
                    qCInfo(lcDiscovery) << "Base file was renamed to virtual file:" << item->_file;
                    item->_direction = SyncFileItem::Down;
                    item->_instruction = TUNDRO_INSTRUCTION_SYNC;
                    item->_type = ItemTypeVirtualFileDehydration;
                    addVirtualFileSuffix(item->_file);
                    item->_renameTarget = item->_file;
                } else {
                    qCInfo(lcDiscovery) << "Virtual file with non-virtual db entry, ignoring:" << item->_file;
                    item->_instruction = TUNDRO_INSTRUCTION_IGNORE;
                }
            }
        } else if (!typeChange
            && ((dbEntry._modtime == localEntry.modtime && dbEntry._fileSize == localEntry.size)
                || localEntry.isDirectory)) {
            // Unchanged locally.
            if (noServerEntry) {
                item->_instruction = TUNDRO_INSTRUCTION_REMOVE;
                item->_direction = SyncFileItem::Down;
            } else if (dbEntry._type == ItemTypeVirtualFileDehydration || localEntry.type == ItemTypeVirtualFileDehydration) {
                item->_direction = SyncFileItem::Down;
                item->_instruction = TUNDRO_INSTRUCTION_SYNC;
                item->_type = ItemTypeVirtualFileDehydration;
            } else if (!serverModified
                && (dbEntry._inode != localEntry.inode
                    || (localEntry.isMetadataMissing && item->_type == ItemTypeFile && !FileSystem::isLnkFile(item->_file))
                    || _phase->syncOptions.vfs->needsMetadataUpdate(*item))) {
                item->_instruction = TUNDRO_INSTRUCTION_UPDATE_METADATA;
                item->_direction = SyncFileItem::Down;
            }
        } else if (!typeChange && isVfsWithSuffix() && dbEntry.isVirtualFile() && !localEntry.isVirtualFile
            && dbEntry._inode == localEntry.inode && dbEntry._modtime == localEntry.modtime && localEntry.size == 1) {
            // A suffix placeholder renamed to the name without the suffix: hydrate it.
            item->_direction = SyncFileItem::Down;
            if (noServerEntry) {
                item->_instruction = TUNDRO_INSTRUCTION_REMOVE;
                item->_type = ItemTypeFile;
            } else {
                item->_instruction = TUNDRO_INSTRUCTION_SYNC;
                item->_type = ItemTypeVirtualFileDownload;
                item->_previousSize = 1;
            }
        } else if (serverModified || (isVfsWithSuffix() && dbEntry.isVirtualFile())) {
            processFileConflict(item, path, localEntry, serverEntry, dbEntry);
        } else if (typeChange) {
            item->_instruction = TUNDRO_INSTRUCTION_TYPE_CHANGE;
            item->_direction = SyncFileItem::Up;
            item->_checksumHeader.clear();
            item->_size = localEntry.size;
            item->_modtime = localEntry.modtime;
            item->_type = localEntry.isDirectory ? ItemTypeDirectory : ItemTypeFile;
            // The stored permissions were the replaced entry's: a file's never allow creating
            // anything, and would keep the new folder's content from ever going up.
            item->_remotePerm = RemotePermissions();
            _hasModifiedChild = true;
        } else if (dbEntry._modtime > 0 && (localEntry.modtime <= 0 || localEntry.modtime >= 0xFFFFFFFF)
            && dbEntry._fileSize == localEntry.size) {
            item->_instruction = TUNDRO_INSTRUCTION_UPDATE_METADATA;
            item->_direction = SyncFileItem::Down;
            item->_size = localEntry.size > 0 ? localEntry.size : dbEntry._fileSize;
            item->_modtime = dbEntry._modtime;
            item->_previousModtime = dbEntry._modtime;
            item->_type = localEntry.isDirectory ? ItemTypeDirectory : ItemTypeFile;
            qCDebug(lcDiscovery) << "TUNDRO_INSTRUCTION_SYNC: File" << item->_file
                                 << "if (dbEntry._modtime > 0 && localEntry.modtime <= 0)"
                                 << "dbEntry._modtime:" << dbEntry._modtime << "localEntry.modtime:" << localEntry.modtime;
            _hasModifiedChild = true;
        } else {
            // Changed locally.
            item->_instruction = noServerEntry ? TUNDRO_INSTRUCTION_NEW : TUNDRO_INSTRUCTION_SYNC;
            item->_direction = SyncFileItem::Up;
            item->_checksumHeader.clear();
            item->_size = localEntry.size;
            item->_modtime = localEntry.modtime;
            _hasModifiedChild = true;
            qCDebug(lcDiscovery) << "Local file was changed: File" << item->_file << "item->_instruction:"
                                 << item->_instruction << "noServerEntry:" << noServerEntry << "item->_direction:"
                                 << item->_direction << "item->_size:" << item->_size << "item->_modtime:" << item->_modtime;

            if (path._originalPath.endsWith(QLatin1String(".eml"), Qt::CaseInsensitive)
                && dbEntry._fileSize == localEntry.size && !dbEntry._checksumHeader.isEmpty()) {
                if (recomputeLocalChecksum(dbEntry._checksumHeader, _phase->localPath + path._localPath, item)
                    && item->_checksumHeader == dbEntry._checksumHeader) {
                    qCInfo(lcDiscovery) << "NOTE: Checksums are identical, file did not actually change: "
                                        << path._localPath;
                    item->_instruction = TUNDRO_INSTRUCTION_UPDATE_METADATA;
                }
            }
        }
        completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
        return;
    }

    // New locally.
    if (localEntry.isVirtualFile && !noServerEntry) {
        if (item->_instruction != TUNDRO_INSTRUCTION_UPDATE_METADATA || item->_type != ItemTypeVirtualFile) {
            qCCritical(lcDiscovery, "ASSERT: \"%s\" in file %s, line %d with message: %s",
                "item->_instruction == TUNDRO_INSTRUCTION_UPDATE_METADATA && item->_type == ItemTypeVirtualFile",
                __FILE__, __LINE__, "placeholder without journal row");
        }
        completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
        return;
    }
    if (serverModified) {
        processFileConflict(item, path, localEntry, serverEntry, dbEntry);
        completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
        return;
    }
    checkNewDeleteConflict(item);

    item->_instruction = TUNDRO_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Up;
    item->_checksumHeader.clear();
    item->_size = localEntry.size;
    item->_modtime = localEntry.modtime;
    item->_type = localEntry.isDirectory ? ItemTypeDirectory
        : localEntry.isVirtualFile       ? ItemTypeVirtualFile
                                         : ItemTypeFile;
    _hasModifiedChild = true;

    const auto conflictRecord = _phase->journal->caseConflictRecordByBasePath(item->_file);
    if (conflictRecord.isValid() && QString::fromUtf8(conflictRecord._path).contains(caseClashMarker)) {
        qCInfo(lcDiscovery) << "should ignore" << item->_file << "has already a case clash conflict record"
                            << conflictRecord._path;
        item->_instruction = TUNDRO_INSTRUCTION_IGNORE;
        return;
    }

    searchLocalRename(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
}

void ProcessDirectoryJob::completeLocalAnalysis(const SyncFileItemPtr &item, const PathTuple &path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
    QueryMode recurseQueryServer)
{
    bool recurse = item->isDirectory() || localEntry.isDirectory || serverEntry.isDirectory;
    if (item->_instruction == TUNDRO_INSTRUCTION_CONFLICT && !item->isDirectory()) {
        recurse = false;
    }
    if (_localQueryMode != NormalQuery && _serverQueryMode != NormalQuery) {
        recurse = false;
    }
    if (localEntry.isOtherWritable) {
        recurse = true;
    }

    const bool takesServerTime = (item->_direction == SyncFileItem::Down
                                     || item->_instruction == TUNDRO_INSTRUCTION_CONFLICT
                                     || item->_instruction == TUNDRO_INSTRUCTION_NEW
                                     || item->_instruction == TUNDRO_INSTRUCTION_SYNC)
        && item->_direction != SyncFileItem::Up;
    // An uploaded file's time comes back in every listing: a time the download side refuses
    // would fail the file on every later run, so it is refused on the way up already. A
    // folder's time is never sent.
    const bool sendsLocalTime = item->_direction == SyncFileItem::Up && !item->isDirectory()
        && (item->_instruction == TUNDRO_INSTRUCTION_NEW || item->_instruction == TUNDRO_INSTRUCTION_SYNC
            || item->_instruction == TUNDRO_INSTRUCTION_TYPE_CHANGE);
    if ((takesServerTime || sendsLocalTime) && (item->_modtime <= 0 || item->_modtime >= 0xFFFFFFFF)) {
        item->_instruction = TUNDRO_INSTRUCTION_ERROR;
        item->_errorString = tr("Cannot sync due to invalid modification time");
        item->_status = SyncFileItem::NormalError;
    }

    const auto folderQuotaAvailable =
        folderBytesAvailable(item, serverEntry.isValid() ? FolderQuota::Valid : FolderQuota::Invalid);
    if (folderQuotaAvailable >= 0 && item->_size > folderQuotaAvailable) {
        qCInfo(lcDiscovery) << "Quota exceeded for item:" << item->_file << "- item bytes used:" << item->_size
                            << "- folder bytes available: " << folderQuotaAvailable;
        item->_instruction = TUNDRO_INSTRUCTION_ERROR;
        item->_errorString = _dirPaths._serverPath.isEmpty()
            ? tr("Upload of %1 exceeds %2 of space left in personal files.")
                  .arg(Utility::octetsToString(item->_size), Utility::octetsToString(folderQuotaAvailable))
            : tr("Upload of %1 exceeds %2 of space left in folder %3.")
                  .arg(Utility::octetsToString(item->_size), Utility::octetsToString(folderQuotaAvailable),
                      _dirPaths._serverPath);
        item->_status = SyncFileItem::NormalError;
        _phase->anotherSyncNeeded = true;
        _phase->filesNeedingScheduledSync.insert(path._originalPath, 60);
    }

    if (item->_type != ItemTypeVirtualFile) {
        const auto editors = queryEditorsKeepingFileBusy(item, path);
        if (!editors.isEmpty()) {
            item->_instruction = TUNDRO_INSTRUCTION_ERROR;
            const QString editorsString = editors.join(QStringLiteral(", "));
            qCInfo(lcDiscovery) << "Failed, because it is open in the editor." << item->_file << "direction"
                                << item->_direction << editorsString;
            item->_errorString = tr("Could not upload file, because it is open in \"%1\".").arg(editorsString);
            item->_status = SyncFileItem::SoftError;
            _phase->anotherSyncNeeded = true;
            _phase->filesNeedingScheduledSync.insert(path._originalPath, 60);
        }
    }

    if (dbEntry.isValid() && item->isDirectory()) {
        item->_e2eEncryptionStatus = EncryptionStatusEnums::fromDbEncryptionStatus(dbEntry._e2eEncryptionStatus);
        if (item->isEncrypted()) {
            item->_e2eEncryptionServerCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
                _phase->account->capabilities().clientSideEncryptionVersion());
        }
    }

    if (localEntry.isOtherWritable && item->_instruction == TUNDRO_INSTRUCTION_NONE) {
        item->_instruction = TUNDRO_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
    }
    item->_isPermissionsInvalid = localEntry.isOtherWritable;

    const auto recurseQueryLocal = _localQueryMode == ParentNotChanged ? ParentNotChanged
        : (localEntry.isDirectory || item->_instruction == TUNDRO_INSTRUCTION_RENAME) ? NormalQuery
                                                                                        : ParentDontExist;
    if (item->isDirectory() && serverEntry.isValid() && dbEntry.isValid() && serverEntry.etag == dbEntry._etag
        && serverEntry.remotePerm == dbEntry._remotePerm) {
        recurseQueryServer = ParentNotChanged;
    }
    processFileFinalize(item, path, recurse, recurseQueryLocal, recurseQueryServer);
}

bool ProcessDirectoryJob::recomputeLocalChecksum(const QByteArray &header, const QString &path,
    const SyncFileItemPtr &item)
{
    const auto type = parseChecksumHeaderType(header);
    if (type.isEmpty()) {
        return false;
    }
    const auto checksum = ComputeChecksum::computeNowOnFile(path, type);
    if (checksum.isEmpty()) {
        return false;
    }
    item->_checksumHeader = makeChecksumHeader(type, checksum);
    return true;
}

void ProcessDirectoryJob::keepOrWipeUntrackedPlaceholder(const SyncFileItemPtr &item, const PathTuple &path,
    const LocalInfo &localEntry)
{
    if (!localEntry.isVirtualFile) {
        return;
    }
    if (_phase->syncOptions.vfs->isDehydratedPlaceholder(_phase->localPath + path._localPath)) {
        qCWarning(lcDiscovery) << "Wiping virtual file without db entry for" << path._localPath;
        item->_instruction = TUNDRO_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
    } else {
        qCWarning(lcDiscovery) << "Virtual file without db entry for" << path._localPath << "but looks odd, keeping";
        item->_instruction = TUNDRO_INSTRUCTION_IGNORE;
    }
}

void ProcessDirectoryJob::searchLocalRename(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer)
{
    SyncJournalFileRecord base;
    if (!_phase->journal->getFileRecordByInode(localEntry.inode, &base)) {
        dbError();
        return;
    }
    const QString originalPath = base.path();

    const auto qualifiesAsLocalMove = [&] {
        if (!base.isValid()) {
            qCInfo(lcDiscovery) << "Not a move, no item in db with inode" << localEntry.inode;
            return false;
        }
        if (base.isDirectory() != item->isDirectory()) {
            qCInfo(lcDiscovery) << "Not a move, types don't match" << base._type << item->_type << localEntry.type;
            return false;
        }
        if (!localEntry.isDirectory && !base.isVirtualFile()
            && (base._modtime != localEntry.modtime || base._fileSize != localEntry.size)) {
            qCInfo(lcDiscovery) << "Not a move, mtime or size differs, "
                                << "modtime:" << base._modtime << localEntry.modtime << ", "
                                << "size:" << base._fileSize << localEntry.size;
            return false;
        }
        // On a case-preserving file system a source differing only in case counts as gone.
        if (QFile::exists(_phase->localPath + originalPath)
            && (!Utility::fsCasePreserving() || originalPath.compare(path._localPath, Qt::CaseInsensitive) != 0
                || originalPath.compare(path._localPath, Qt::CaseSensitive) == 0)) {
            qCInfo(lcDiscovery) << "Not a move, base file still exists at" << originalPath;
            return false;
        }
        if (!base._checksumHeader.isEmpty() && item->_type == ItemTypeFile && base._type == ItemTypeFile) {
            if (recomputeLocalChecksum(base._checksumHeader, _phase->localPath + path._localPath, item)) {
                qCInfo(lcDiscovery) << "checking checksum of potential rename " << path._localPath
                                    << item->_checksumHeader << base._checksumHeader;
                if (item->_checksumHeader != base._checksumHeader) {
                    qCInfo(lcDiscovery) << "Not a move, checksums differ";
                    return false;
                }
            }
        }
        if (_phase->isRenamed(originalPath)) {
            qCInfo(lcDiscovery) << "Not a move, base path already renamed";
            return false;
        }
        return true;
    };

    const bool isMove = qualifiesAsLocalMove();
    const bool isE2eeMove = isMove && (base.isE2eEncrypted() || _isInsideEncryptedTree);
    const bool isOnlineOnly = _phase->syncOptions.vfs->mode() == Vfs::WindowsCfApi
        && (localEntry.isDirectory
            || _phase->syncOptions.vfs->isDehydratedPlaceholder(_phase->localPath + path._localPath));
    const bool restoreInstead = isE2eeMove && isOnlineOnly;

    if (isE2eeMove) {
        qCDebug(lcDiscovery) << "requesting permanent deletion for" << originalPath;
        _phase->permanentDeletionRequests.insert(originalPath);
    }
    if (restoreInstead) {
        item->_instruction = TUNDRO_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Down;
        item->_isRestoration = true;
        item->_errorString = tr("Moved to invalid target, restoring");
    }

    if (!isMove || (isE2eeMove && !restoreInstead)) {
        if (base.isValid() && base.isE2eEncrypted()) {
            item->_e2eEncryptionStatus = EncryptionStatusEnums::fromDbEncryptionStatus(base._e2eEncryptionStatus);
            item->_e2eEncryptionServerCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
                _phase->account->capabilities().clientSideEncryptionVersion());
            if (item->_e2eEncryptionStatus != item->_e2eEncryptionServerCapability) {
                item->_e2eEncryptionStatus = item->_e2eEncryptionServerCapability;
            }
        }
        keepOrWipeUntrackedPlaceholder(item, path, localEntry);
        completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
        return;
    }

    const bool serverHasMountRootProperty = _phase->account->serverHasMountRootProperty();
    const bool isExternalStorage = base._remotePerm.hasPermission(RemotePermissions::Mounted) && base.isDirectory();
    const auto movePerms = checkMovePermissions(base._remotePerm, originalPath, item->isDirectory());
    if (!movePerms.sourceOk || !movePerms.targetOk || (serverHasMountRootProperty && isExternalStorage) || restoreInstead) {
        qCInfo(lcDiscovery) << "Move without permission to rename base file, "
                            << "source:" << movePerms.sourceOk << ", target:" << movePerms.targetOk
                            << ", targetNew:" << movePerms.targetNewOk << ", isExternalStorage:" << isExternalStorage
                            << ", serverHasMountRootProperty:" << serverHasMountRootProperty
                            << ", base._remotePerm:" << base._remotePerm.toString() << ", base.path():" << originalPath;
        keepOrWipeUntrackedPlaceholder(item, path, localEntry);
        completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
        if (!movePerms.targetNewOk || isExternalStorage || restoreInstead) {
            // The source must not disappear from the server.
            if (_phase->findAndCancelDeletedJob(originalPath).first) {
                qCInfo(lcDiscovery) << "Undid remove instruction on source" << originalPath;
                if (!_phase->journal->deleteFileRecord(originalPath, true)) {
                    qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << originalPath;
                }
                _phase->journal->schedulePathForRemoteDiscovery(originalPath);
                _phase->anotherSyncNeeded = true;
            } else {
                qCInfo(lcDiscovery) << "Preventing future remove on source" << originalPath;
                _phase->removalBlockedPaths.insert(originalPath + QLatin1Char('/'), true);
            }
        }
        return;
    }

    const auto acceptLocalRename = [this, item, originalPath, base](PathTuple &tuple) {
        const QString adjusted = _phase->adjustRenamedPath(originalPath, SyncFileItem::Down);
        _phase->localRenames[originalPath] = tuple._targetPath;
        item->_renameTarget = tuple._targetPath;
        tuple._serverPath = adjusted;
        item->_file = adjusted;
        tuple._originalPath = originalPath;
        item->_originalFile = originalPath;
        item->_modtime = base._modtime;
        item->_inode = base._inode;
        item->_fileId = base._fileId;
        item->_remotePerm = base._remotePerm;
        item->_isShared = base._isShared;
        item->_sharedByMe = base._sharedByMe;
        item->_lastShareStateFetchedTimestamp = base._lastShareStateFetchedTimestamp;
        item->_etag = base._etag;
        item->_type = base._type;
        if (item->_type == ItemTypeVirtualFileDownload) {
            item->_type = ItemTypeVirtualFile;
        }
        if (item->_type == ItemTypeVirtualFileDehydration) {
            item->_type = ItemTypeFile;
            qCInfo(lcDiscovery) << "Changing item type from virtual to normal file" << item->_file;
        }
        item->_instruction = TUNDRO_INSTRUCTION_RENAME;
        item->_direction = SyncFileItem::Up;
        qCInfo(lcDiscovery) << "Rename detected (up) " << item->_file << " -> " << item->_renameTarget;
    };

    const auto [wasDeletedOnClient, oldEtag] = _phase->findAndCancelDeletedJob(originalPath);
    if (wasDeletedOnClient) {
        recurseQueryServer = oldEtag == base._etag ? ParentNotChanged : NormalQuery;
        acceptLocalRename(path);
        completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
        return;
    }

    // The source's fate on the server is not known yet: ask for it.
    _pendingAsyncJobCount++;
    QString serverOriginalPath = _phase->remotePath + _phase->adjustRenamedPath(originalPath, SyncFileItem::Down);
    if (base.isVirtualFile() && isVfsWithSuffix()) {
        chopVirtualFileSuffix(serverOriginalPath);
    }
    auto *job = new RequestEtagJob(_phase->account, serverOriginalPath, this);
    connect(job, &RequestEtagJob::finishedWithResult, this,
        [=, this](const HttpResult<QByteArray> &etag) mutable {
            if (!etag || (etag.get() != base._etag && !item->isDirectory()) || _phase->isRenamed(originalPath)
                || (isAnyParentBeingRestored(originalPath) && !isRename(originalPath))) {
                qCInfo(lcDiscovery) << "Can't rename because the etag has changed or the directory is gone or we are restoring one of the file's parents."
                                    << originalPath;
                keepOrWipeUntrackedPlaceholder(item, path, localEntry);
            } else {
                _phase->findAndCancelDeletedJob(originalPath);
                acceptLocalRename(path);
                recurseQueryServer = etag.get() == base._etag ? ParentNotChanged : NormalQuery;
            }
            processFileFinalize(item, path, item->isDirectory(), NormalQuery, recurseQueryServer);
            _pendingAsyncJobCount--;
            postScheduleMoreJobs();
        });
    job->start();
}

void ProcessDirectoryJob::processFileConflict(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    item->_previousSize = localEntry.size;
    item->_previousModtime = localEntry.modtime;

    if (serverEntry.isDirectory && localEntry.isDirectory) {
        // Directories never conflict.
        item->_instruction = TUNDRO_INSTRUCTION_UPDATE_METADATA;
        return;
    }

    if (dbEntry.isVirtualFile() || localEntry.isVirtualFile) {
        item->_type = ItemTypeVirtualFileDownload;
    }

    if (serverEntry.checksumHeader.isEmpty()) {
        const bool isConflict = serverEntry.size != localEntry.size || serverEntry.modtime != localEntry.modtime
            || (dbEntry.isValid() && dbEntry._modtime != localEntry.modtime && serverEntry.modtime == localEntry.modtime);
        item->_instruction = isConflict ? TUNDRO_INSTRUCTION_CONFLICT : TUNDRO_INSTRUCTION_UPDATE_METADATA;
        item->_direction = isConflict ? SyncFileItem::None : SyncFileItem::Down;
        qCDebug(lcDiscovery) << "TUNDRO_INSTRUCTION_CONFLICT: File" << item->_file
                             << "if (serverEntry.checksumHeader.isEmpty())";
        qCDebug(lcDiscovery) << "TUNDRO_INSTRUCTION_CONFLICT: serverEntry.size:" << serverEntry.size
                             << "localEntry.size:" << localEntry.size << "serverEntry.modtime:" << serverEntry.modtime
                             << "localEntry.modtime:" << localEntry.modtime;
        return;
    }

    qCDebug(lcDiscovery) << "TUNDRO_INSTRUCTION_CONFLICT: File" << item->_file
                         << "if (!serverEntry.checksumHeader.isEmpty())";
    qCDebug(lcDiscovery) << "TUNDRO_INSTRUCTION_CONFLICT: serverEntry.size:" << serverEntry.size
                         << "localEntry.size:" << localEntry.size << "serverEntry.modtime:" << serverEntry.modtime
                         << "localEntry.modtime:" << localEntry.modtime;

    // The server may already hold what this client uploaded before: the stored upload
    // record tells without reading the file again.
    const auto up = _phase->journal->getUploadInfo(path._originalPath);
    if (up._valid && up._contentChecksum == serverEntry.checksumHeader) {
        item->_instruction = (up._modtime == localEntry.modtime && up._size == localEntry.size) ? TUNDRO_INSTRUCTION_NONE
                                                                                                : TUNDRO_INSTRUCTION_SYNC;
        item->_direction = SyncFileItem::Up;
        qCDebug(lcDiscovery) << "TUNDRO_INSTRUCTION_SYNC: File" << item->_file
                             << "if (up._valid && up._contentChecksum == serverEntry.checksumHeader)";
        qCDebug(lcDiscovery) << "TUNDRO_INSTRUCTION_SYNC: up._valid:" << up._valid
                             << "up._contentChecksum:" << up._contentChecksum
                             << "serverEntry.checksumHeader:" << serverEntry.checksumHeader;

        // An upload whose run ended before it was recorded (a killed client) leaves no record.
        // The file is synced all the same: without a record the next run, which no longer has
        // the upload's own record either, would take both sides for new and make a conflict.
        SyncJournalFileRecord rec;
        if (_phase->journal->getFileRecord(path._originalPath, &rec)
            && (rec.isValid() || item->_instruction == TUNDRO_INSTRUCTION_NONE)) {
            if (!rec.isValid()) {
                rec._inode = localEntry.inode;
            }
            rec._path = path._originalPath.toUtf8();
            rec._etag = serverEntry.etag;
            rec._fileId = serverEntry.fileId;
            rec._modtime = serverEntry.modtime;
            rec._type = item->_type;
            rec._fileSize = serverEntry.size;
            rec._remotePerm = serverEntry.remotePerm;
            rec._isShared = serverEntry.remotePerm.hasPermission(RemotePermissions::Shared) || serverEntry.sharedByMe;
            rec._sharedByMe = serverEntry.sharedByMe;
            rec._lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
            rec._checksumHeader = serverEntry.checksumHeader;
            const auto result = _phase->journal->setFileRecord(rec);
            if (!result) {
                qCWarning(lcDiscovery) << "Error when setting the file record to the database" << rec._path
                                       << result.error();
            }
        }
        return;
    }

    qCDebug(lcDiscovery) << "TUNDRO_INSTRUCTION_SYNC: File" << item->_file
                         << "if (!up._valid && up._contentChecksum != serverEntry.checksumHeader)";
    qCDebug(lcDiscovery) << "TUNDRO_INSTRUCTION_SYNC: up._valid:" << up._valid
                         << "up._contentChecksum:" << up._contentChecksum
                         << "serverEntry.checksumHeader:" << serverEntry.checksumHeader;
    item->_instruction = TUNDRO_INSTRUCTION_CONFLICT;
    item->_direction = SyncFileItem::None;
}

void ProcessDirectoryJob::processFileFinalize(const SyncFileItemPtr &item, PathTuple path, bool recurse,
    QueryMode recurseQueryLocal, QueryMode recurseQueryServer)
{
    if (item->isEncrypted() && !_phase->account->capabilities().clientSideEncryptionAvailable()) {
        item->_instruction = TUNDRO_INSTRUCTION_IGNORE;
        item->_direction = SyncFileItem::None;
        emit _phase->itemDiscovered(item);
        return;
    }

    if (isVfsWithSuffix()) {
        if (item->_type == ItemTypeVirtualFile) {
            addVirtualFileSuffix(path._targetPath);
            if (item->_instruction == TUNDRO_INSTRUCTION_RENAME) {
                addVirtualFileSuffix(item->_renameTarget);
            } else {
                addVirtualFileSuffix(item->_file);
            }
        }
        if (item->_type == ItemTypeVirtualFileDehydration && item->_instruction == TUNDRO_INSTRUCTION_SYNC) {
            if (item->_renameTarget.isEmpty()) {
                item->_renameTarget = item->_file;
                addVirtualFileSuffix(item->_renameTarget);
            }
        }
    }

    const auto vfsMode = _phase->syncOptions.vfs->mode();
    if (vfsMode != Vfs::Off && item->_instruction == TUNDRO_INSTRUCTION_NONE
        && (item->_type == ItemTypeFile || item->isDirectory())) {
        if (!_phase->syncOptions.vfs->isPlaceHolderInSync(_phase->localPath + path._localPath)) {
            item->_instruction = TUNDRO_INSTRUCTION_UPDATE_VFS_METADATA;
        }
    }
    if (vfsMode == Vfs::Off && !item->isDirectory() && item->_instruction == TUNDRO_INSTRUCTION_NONE
        && (item->_type == ItemTypeVirtualFile || item->_type == ItemTypeVirtualFileDownload
            || item->_type == ItemTypeVirtualFileDehydration)) {
        // Leftover virtual-file records become normal files.
        item->_instruction = TUNDRO_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
        item->_type = ItemTypeFile;
    }

    if (path._originalPath != path._targetPath
        && (item->_instruction == TUNDRO_INSTRUCTION_NONE || item->_instruction == TUNDRO_INSTRUCTION_UPDATE_METADATA
            || item->_instruction == TUNDRO_INSTRUCTION_UPDATE_VFS_METADATA)) {
        // The entry moves with its renamed parent.
        if (!(_dirItem && _dirItem->_instruction == TUNDRO_INSTRUCTION_RENAME)) {
            qCCritical(lcDiscovery, "ASSERT: \"%s\" in file %s, line %d with message: %s",
                "_dirItem && _dirItem->_instruction == TUNDRO_INSTRUCTION_RENAME", __FILE__, __LINE__,
                "renamed entry without a renamed parent");
        }
        const auto direction = _dirItem ? _dirItem->_direction : SyncFileItem::None;
        if (direction == SyncFileItem::Down) {
            _phase->serverRenames[path._originalPath] = path._targetPath;
        } else {
            _phase->localRenames[path._originalPath] = path._targetPath;
        }
        item->_instruction = TUNDRO_INSTRUCTION_RENAME;
        item->_renameTarget = path._targetPath;
        item->_direction = direction;
    }

    takeProcessingText(item, item->_instruction != TUNDRO_INSTRUCTION_NONE || lcDiscovery().isDebugEnabled());
    if (item->_instruction != TUNDRO_INSTRUCTION_NONE) {
        qCInfo(lcDiscovery).noquote() << item->_discoveryResult;
        qCInfo(lcDiscovery) << "discovered" << item->_file << item->_instruction << item->_direction << item->_type;
    } else {
        qCDebug(lcDiscovery).noquote() << item->_discoveryResult;
        qCDebug(lcDiscovery) << "discovered" << item->_file << item->_instruction << item->_direction << item->_type;
    }

    if (item->isEncrypted() && item->_direction == SyncFileItem::Up && !_phase->account->e2e()->canEncrypt()) {
        item->_instruction = TUNDRO_INSTRUCTION_ERROR;
        item->_status = SyncFileItem::NormalError;
        item->_errorString = tr("Cannot modify encrypted item because the selected certificate is not valid.");
    }

    if (item->isDirectory() && item->_instruction == TUNDRO_INSTRUCTION_SYNC) {
        item->_instruction = TUNDRO_INSTRUCTION_UPDATE_METADATA;
    }

    const bool removed = item->_instruction == TUNDRO_INSTRUCTION_REMOVE;
    if (!checkPermissions(item)) {
        recurse = false;
    } else if (item->isDirectory() && item->_isRestoration) {
        // A restored directory is walked so that its content comes back too.
        recurse = true;
    }

    if (item->_type == ItemTypeVirtualDirectory) {
        qCInfo(lcDiscovery) << "changing virtual directory to normal directory file=" << item->_file;
        item->_type = ItemTypeDirectory;
    }
    if (!item->isDirectory() && vfsMode == Vfs::Off
        && (item->_type == ItemTypeVirtualFile || item->_type == ItemTypeVirtualFileDownload
            || item->_type == ItemTypeVirtualFileDehydration)) {
        qCCritical(lcDiscovery) << "wong item type for" << item->_file << item->_type;
    }

    if (recurse) {
        auto *job = new ProcessDirectoryJob(path, item, recurseQueryLocal, recurseQueryServer, _lastSyncTime, this);
        job->setInsideEncryptedTree(isInsideEncryptedTree() || item->isEncrypted());
        if (removed) {
            job->setParent(_phase);
            _phase->removedItems[path._originalPath] = item;
            _phase->enqueueDirectoryToDelete(path._originalPath, job);
        } else {
            connectSubJob(job);
            _queuedSubJobs.push_back(job);
        }
        return;
    }

    if (removed || (item->_type == ItemTypeVirtualFile && item->_instruction == TUNDRO_INSTRUCTION_NEW)) {
        _phase->removedItems[path._originalPath] = item;
    }
    emit _phase->itemDiscovered(item);
}

void ProcessDirectoryJob::processBlacklisted(const PathTuple &path, const LocalInfo &localEntry,
    const SyncJournalFileRecord &dbEntry)
{
    if (!localEntry.isValid()) {
        return;
    }

    auto item = SyncFileItem::fromSyncJournalFileRecord(dbEntry);
    item->_file = path._targetPath;
    item->_originalFile = path._originalPath;
    item->_inode = localEntry.inode;
    item->_isSelectiveSync = true;
    if (dbEntry.isValid()
        && ((dbEntry._modtime == localEntry.modtime && dbEntry._fileSize == localEntry.size)
            || (localEntry.isDirectory && dbEntry.isDirectory()))) {
        // An untouched leftover of a folder that is excluded now.
        item->_instruction = TUNDRO_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
    } else {
        item->_instruction = TUNDRO_INSTRUCTION_IGNORE;
        item->_status = SyncFileItem::FileIgnored;
        item->_errorString = tr("Ignored because of the \"choose what to sync\" blacklist");
        qCInfo(lcDiscovery) << "Ignored because of the \"choose what to sync\" blacklist" << item->_file << "direction"
                            << item->_direction;
        _hasIgnoredChild = true;
    }

    qCInfo(lcDiscovery) << "Discovered (blacklisted) " << item->_file << item->_instruction << item->_direction
                        << item->isDirectory();

    if (item->isDirectory() && item->_instruction != TUNDRO_INSTRUCTION_IGNORE) {
        auto *job = new ProcessDirectoryJob(path, item, NormalQuery, InBlackList, _lastSyncTime, this);
        connectSubJob(job);
        _queuedSubJobs.push_back(job);
    } else {
        emit _phase->itemDiscovered(item);
    }
}

bool ProcessDirectoryJob::checkPermissions(const SyncFileItemPtr &item)
{
    if (item->_direction != SyncFileItem::Up) {
        return true;
    }

    switch (item->_instruction) {
    case TUNDRO_INSTRUCTION_TYPE_CHANGE:
    case TUNDRO_INSTRUCTION_NEW: {
        const auto perms = !_dirRemotePermissions.isNull() ? _dirRemotePermissions
            : _dirItem                                       ? _dirItem->_remotePerm
                                                             : RemotePermissions();
        if (perms.isNull()) {
            return true;
        }
        if (item->isDirectory() && !perms.hasPermission(RemotePermissions::FolderCreatable)) {
            qCWarning(lcDiscovery) << "checkForPermission: Not allowed because you don't have permission to add subfolders to that folder:"
                                   << item->_file;
            item->_instruction = TUNDRO_INSTRUCTION_IGNORE;
            item->_errorString = tr("Not allowed because you don't have permission to add subfolders to that folder");
            emit _phase->remnantReadOnlyFolderDiscovered(item);
            return false;
        }
        if (!item->isDirectory() && !perms.hasPermission(RemotePermissions::FileCreatable)) {
            qCWarning(lcDiscovery) << "checkForPermission: Not allowed because you don't have permission to add files in that folder:"
                                   << item->_file;
            item->_instruction = TUNDRO_INSTRUCTION_IGNORE;
            item->_errorString = tr("Not allowed because you don't have permission to add files in that folder");
            emit _phase->remnantReadOnlyFolderDiscovered(item);
            return false;
        }
        break;
    }
    case TUNDRO_INSTRUCTION_SYNC: {
        const auto perms = item->_remotePerm;
        if (perms.isNull()) {
            return true;
        }
        if (!perms.hasPermission(RemotePermissions::Writable)) {
            item->_instruction = TUNDRO_INSTRUCTION_CONFLICT;
            item->_errorString = tr("Not allowed to upload this file because it is read-only on the server, restoring");
            item->_direction = SyncFileItem::Down;
            item->_isRestoration = true;
            qCWarning(lcDiscovery) << "checkForPermission: RESTORING" << item->_file << item->_errorString;
            // The item now describes the server version that comes back.
            std::swap(item->_size, item->_previousSize);
            std::swap(item->_modtime, item->_previousModtime);
            return false;
        }
        break;
    }
    case TUNDRO_INSTRUCTION_REMOVE: {
        const QString fileSlash = item->_file + QLatin1Char('/');
        auto forbiddenIt = _phase->removalBlockedPaths.upperBound(fileSlash);
        if (forbiddenIt != _phase->removalBlockedPaths.begin()) {
            --forbiddenIt;
        }
        if (forbiddenIt != _phase->removalBlockedPaths.end() && fileSlash.startsWith(forbiddenIt.key())) {
            item->_instruction = TUNDRO_INSTRUCTION_NEW;
            item->_direction = SyncFileItem::Down;
            item->_isRestoration = true;
            item->_errorString = tr("Moved to invalid target, restoring");
            qCWarning(lcDiscovery) << "checkForPermission: RESTORING" << item->_file << item->_errorString;
            return true;
        }
        const auto perms = item->_remotePerm;
        if (perms.isNull()) {
            return true;
        }
        if (!perms.hasPermission(RemotePermissions::Deletable) || isAnyParentBeingRestored(item->_file)) {
            item->_instruction = TUNDRO_INSTRUCTION_NEW;
            item->_direction = SyncFileItem::Down;
            item->_isRestoration = true;
            item->_errorString = tr("Not allowed to remove, restoring");
            qCWarning(lcDiscovery) << "checkForPermission: RESTORING" << item->_file << item->_errorString;
            return true;
        }
        break;
    }
    default:
        break;
    }
    return true;
}

ProcessDirectoryJob::MovePermissionResult ProcessDirectoryJob::checkMovePermissions(RemotePermissions srcPerm,
    const QString &srcPath, bool isDirectory)
{
    auto destPerms = !_dirRemotePermissions.isNull() ? _dirRemotePermissions
        : _dirItem                                   ? _dirItem->_remotePerm
                                                     : _dirRemotePermissions;
    const bool isRenameHere = isRename(srcPath);
    bool destinationNewOK = true;
    if (!destPerms.isNull()) {
        if ((isDirectory && !destPerms.hasPermission(RemotePermissions::FolderCreatable))
            || (!isDirectory && !destPerms.hasPermission(RemotePermissions::FileCreatable))) {
            destinationNewOK = false;
        }
    }
    const bool destinationOK = isRenameHere || destinationNewOK;

    bool sourceOK = true;
    if (!srcPerm.isNull()
        && ((isRenameHere && !srcPerm.hasPermission(RemotePermissions::Renamable))
            || (!isRenameHere && !srcPerm.hasPermission(RemotePermissions::Movable)))) {
        sourceOK = false;
    }
    return MovePermissionResult{ sourceOK, destinationOK, destinationNewOK };
}

bool ProcessDirectoryJob::isRename(const QString &originalPath) const
{
    return originalPath.startsWith(_dirPaths._originalPath)
        && originalPath.lastIndexOf(QLatin1Char('/')) == _dirPaths._originalPath.size();
}

bool ProcessDirectoryJob::isAnyParentBeingRestored(const QString &file) const
{
    for (const auto &directoryBeingRestored : std::as_const(_phase->directoriesBeingRestored)) {
        if (file.startsWith(directoryBeingRestored + QLatin1Char('/'))) {
            qCWarning(lcDiscovery) << "File" << file << " is within the tree that's being restored"
                                   << directoryBeingRestored;
            return true;
        }
    }
    return false;
}

QStringList ProcessDirectoryJob::queryEditorsKeepingFileBusy(const SyncFileItemPtr &item, const PathTuple &path) const
{
    QStringList matchingEditorsKeepingFileBusy;
    if (item->isDirectory() || item->_direction != SyncFileItem::Up) {
        return matchingEditorsKeepingFileBusy;
    }
    if (!path._localPath.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) {
        return matchingEditorsKeepingFileBusy;
    }
    const auto editorsKeepingFileBusy =
        Utility::queryProcessInfosKeepingFileOpen(_phase->localPath + path._localPath);
    for (const auto &detectedEditorName : editorsKeepingFileBusy) {
        if (detectedEditorName.processName.startsWith(QStringLiteral("PowerPDF"), Qt::CaseInsensitive)) {
            matchingEditorsKeepingFileBusy.push_back(detectedEditorName.processName);
        }
    }
    if (!matchingEditorsKeepingFileBusy.isEmpty()) {
        matchingEditorsKeepingFileBusy.push_back(QStringLiteral("PowerPDF.exe"));
    }
    return matchingEditorsKeepingFileBusy;
}

void ProcessDirectoryJob::checkNewDeleteConflict(const SyncFileItemPtr &item) const
{
    if (!_phase->recursiveCheckForDeletedParents(item->_file)) {
        return;
    }
    // The entry is new, so nobody ever synced it: removing it with the folder the other side
    // deleted would lose it on both sides. It is kept, and every removed folder above it is
    // made again on the side that deleted it; the rest of those folders stays deleted.
    const auto parts = item->_file.split(QLatin1Char('/'));
    QString parent;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        parent = i == 0 ? parts.at(0) : parent + QLatin1Char('/') + parts.at(i);
        const auto it = _phase->removedItems.find(parent);
        if (it == _phase->removedItems.end()) {
            continue;
        }
        const auto &removed = *it;
        if (removed->isDirectory() && removed->_instruction == TUNDRO_INSTRUCTION_REMOVE) {
            qCWarning(lcDiscovery) << "Keeping the new entry" << item->_file << "and making the removed folder"
                                   << removed->_file << "again";
            removed->_instruction = TUNDRO_INSTRUCTION_NEW;
            removed->_direction = removed->_direction == SyncFileItem::Down ? SyncFileItem::Up : SyncFileItem::Down;
            // No longer a removal: a rename found later must not cancel the folder's creation.
            _phase->removedItems.erase(it);
        }
    }
}

} // namespace TWC
