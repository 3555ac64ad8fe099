// The server side of each name: what changed there, and renames found by file id.

#include "discovery/processdirectoryjob.h"

#include "discovery/processdirectoryjob_p.h"
#include "discovery/renamedetector.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "discovery/debugtextbuilder.h"
#include "filesystem/filesystem.h"
#include "webdav/requestetagjob.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vfs.h"

#include <QDateTime>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>

namespace TWC {

// The instruction values are shared with the core library, which scopes them.
using namespace TundroEnums;

using ProcessDirectoryDetail::boolText;
using ProcessDirectoryDetail::caseClashMarker;

namespace {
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

QString ProcessDirectoryJob::processingText(const ProcessingInputs &inputs)
{
    // The structured binding follows the member order of ProcessingInputs; hasLocal and hasServer
    // are the "true", "db" or "false" texts that processFile builds, not booleans.
    const auto &[originalPath, localEntry, serverEntry, dbEntry, hasLocal, hasServer] = inputs;
    // The server lock text and lock type stay empty when there is no server entry, so the log line
    // does not show a lock state for a name the server did not list.
    const auto serverFileIsLocked = serverEntry.isValid()
        ? (serverEntry.locked == SyncFileItemEnums::LockStatus::LockedItem ? "locked" : "not locked")
        : "";
    const auto localFileIsLocked = dbEntry._lockstate._locked ? "locked" : "not locked";
    const auto serverFileLockType = serverEntry.isValid() ? QString::number(static_cast<int>(serverEntry.lockOwnerType)) : QString();
    const auto localFileLockType = dbEntry._lockstate._locked ? QString::number(dbEntry._lockstate._lockOwnerType) : QString();

    // Built without a QDebug stream: the cost of one per entry showed in large folders.
    DebugTextBuilder processingLog;
    // A single "/" separates the db, local and remote columns. A "//" marks a value that only the
    // journal and the server carry, with the local column left empty between them.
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

// Builds the log line only for the item that processFile is handling now. Any other item, or a
// second call for the same item, finds _processingItem changed or cleared and does nothing.
void ProcessDirectoryJob::takeProcessingText(const SyncFileItemPtr &item, bool needed)
{
    // _processingInputs points at a local variable of processFile, so it may only be read while
    // that call is still on the stack for this same item.
    if (item.get() != _processingItem) {
        return;
    }
    if (needed) {
        item->_discoveryResult = processingText(*_processingInputs);
    }
    // Clearing both pointers makes the scope guard in processFile a no-op once the item has taken
    // its line. It also stops a later call from reading inputs that have gone out of scope.
    _processingItem = nullptr;
    _processingInputs = nullptr;
}

void ProcessDirectoryJob::processFile(PathTuple path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
    const SyncJournalFileRecord &dbEntry)
{
    // "db" means the server was not asked about this name because its parent's etag did not
    // change, so the journal stands in for the server side.
    const char *hasServer = serverEntry.isValid() ? "true" : _serverQueryMode == ParentNotChanged ? "db" : "false";
    const char *hasLocal = localEntry.isValid() ? "true" : _localQueryMode == ParentNotChanged ? "db" : "false";
    const ProcessingInputs inputs{ path._originalPath, localEntry, serverEntry, dbEntry, hasLocal, hasServer };

    // A name already taken up as the source or target of a detected rename was handled when that
    // rename was accepted, so it must not be processed a second time.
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
    // Runs on every return path of processFile, including the early ones for renamed,
    // reserved-suffix and remote-error items. Items that an asynchronous branch finishes later
    // have therefore already copied their line.
    const auto takeLineOnReturn = qScopeGuard([this, &item] { takeProcessingText(item, true); });

    // The journal holds a virtual file but the disk now has a regular file with the same mtime, so
    // the file was hydrated outside a sync and is treated as a normal file.
    if (dbEntry._modtime == localEntry.modtime && dbEntry._type == ItemTypeVirtualFile && localEntry.type == ItemTypeFile) {
        item->_type = ItemTypeFile;
        qCInfo(lcDiscovery) << "Changing item type from virtual to normal file" << item->_file;
    }
    // A download requested in an earlier run is first reset to a plain virtual file. The remote
    // branch, or the block at 162, marks it for download again only if the request still holds.
    if (item->_type == ItemTypeVirtualFileDownload) {
        item->_type = ItemTypeVirtualFile;
    }
    if (item->_type == ItemTypeVirtualFileDehydration) {
        item->_type = ItemTypeFile;
        qCInfo(lcDiscovery) << "Changing item type from virtual to normal file" << item->_file;
    }

    // In suffix VFS mode a real name must not end in the placeholder suffix. This applies to a
    // server name, or to a local placeholder whose journal record is not virtual but whose path
    // ends in the suffix.
    if (isVfsWithSuffix()
        && ((serverEntry.isValid() && hasVirtualFileSuffix(serverEntry.name))
            || (localEntry.isVirtualFile && !dbEntry.isVirtualFile() && hasVirtualFileSuffix(dbEntry.path())))) {
        item->_instruction = TUNDRO_INSTRUCTION_IGNORE;
        item->_errorString = tr("File has extension reserved for virtual files.");
        _hasIgnoredChild = true;
        emit _phase->itemDiscovered(item);
        return;
    }

    // With a server entry, the remote analysis decides everything and hands the item to the local
    // analysis itself. Only names the server did not list (or was not asked about) fall through.
    if (serverEntry.isValid()) {
        processFileAnalyzeRemoteInfo(item, path, localEntry, serverEntry, dbEntry);
        return;
    }

    // The server was not queried and the journal or the disk asks for a download of a placeholder,
    // so the download is scheduled from the journal state alone.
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
    // Any encrypted entry the server reports is recorded with the newest encryption status. The
    // server's capability version is kept beside it so later steps can compare the two.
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
        // The remote folder's path without its leading "/" ("" for the server's root folder),
        // which the server names of encrypted entries begin with.
        const auto rootPath = _phase->remotePath.startsWith(QLatin1Char('/')) ? _phase->remotePath.mid(1) : _phase->remotePath;
        // Drops as many leading characters as rootPath has. For example, with remotePath "/A/" the
        // rootPath is "A/" (2 chars), so a mangled name "A/x" becomes "x".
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

    // An entry without a size, permissions, etag or file id cannot be compared with the journal.
    // It becomes an error item and is emitted at once, without any local analysis.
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

    // Times are in seconds. For example, lockTime 1000, timeout 300 and a current time of 1200
    // leave 100 s remaining, so the delay is 101. A lock already past its expiry still waits the
    // minimum of 5.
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
        // Encrypted placeholders are stored with the server size minus 16. For example, a server
        // size of 1040 gives 1024; sizes of 15 or less are taken as they are.
        const bool isPadded = isDbEntryAnE2EePlaceholder && serverEntry.size > 15;
        const int64_t sizeOnServer = isPadded ? serverEntry.size - 16 : serverEntry.size;
        // The journal still holds the unreduced server size, which is what an older placeholder
        // recorded, so only its metadata needs rewriting.
        const bool metaDataSizeNeedsUpdateForE2EeFilePlaceholder = isPadded && dbEntry._fileSize == serverEntry.size;

        if (serverEntry.isDirectory) {
            _phase->checkSelectiveSyncExistingFolder(path._serverPath);
        }

        // The branches are tried in order and only the first match sets the instruction. A file
        // turning into a folder, or the reverse, wins over every other change.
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
            // Under VFS, an encrypted folder whose journal sizes add up to the server's folder
            // size is queried normally instead of from the journal. Files count 16 extra bytes and
            // placeholders their stored size.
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
                // A zero sum means the journal listed nothing that could be compared, so the
                // folder keeps the journal-only mode.
                if (listFilesSucceeded && localFolderSize != 0 && localFolderSize == serverEntry.folderSize) {
                    qCInfo(lcDiscovery) << "Migration of E2EE folder " << dbEntry.path()
                                        << " from older version to the one, supporting the implicit VFS hydration.";
                    serverQueryMode = NormalQuery;
                }
            }
            processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, serverQueryMode);
            return;
        }
        // Every branch above that set an instruction continues with the job's own server query
        // mode. Only the unchanged branch may replace it for the children.
        processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQueryMode);
        return;
    }

    // New on the server.
    checkNewDeleteConflict(item);
    item->_instruction = TUNDRO_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Down;
    item->_modtime = serverEntry.modtime;
    item->_size = serverEntry.size;

    // A journal record under this base path whose path holds the case-clash marker means the
    // solver already made a copy of this name. The server entry is then ignored, and it is not
    // emitted here.
    if (!_phase->noCaseClashRecords) {
        const auto conflictRecord = _phase->journal->caseConflictRecordByBasePath(item->_file);
        if (conflictRecord.isValid() && QString::fromUtf8(conflictRecord._path).contains(caseClashMarker)) {
            qCInfo(lcDiscovery) << "should ignore" << item->_file << "has already a case clash conflict record"
                                << conflictRecord._path;
            item->_instruction = TUNDRO_INSTRUCTION_IGNORE;
            return;
        }
    }

    // Inside an encrypted folder the server should only list encrypted files. A plain file there
    // is ignored rather than downloaded.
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

    // A local file of the same name exists, so the server entry cannot be the target of a rename
    // and the rename search is skipped.
    if (localEntry.isValid()) {
        postProcessServerNew(item, path, localEntry, serverEntry, dbEntry);
        return;
    }

    searchServerRename(item, path, localEntry, serverEntry, dbEntry);
}

void ProcessDirectoryJob::searchServerRename(const SyncFileItemPtr &item, PathTuple path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    // The journal records are searched by the server's file id. A record under another path with
    // the same id is a rename candidate.
    const RenameDetector renames(_phase, _dirPaths._originalPath);
    bool done = false;
    bool async = false;
    // Stops at the first candidate that gives a definite verdict. NotThisOne keeps the search
    // going, while NotARename ends it with the item still marked NEW.
    const auto renameCandidateProcessing = [&](const SyncJournalFileRecord &base) {
        if (done) {
            return;
        }
        const auto verdict = renames.judgeServerCandidate(base, item, serverEntry);
        if (verdict == RenameDetector::ServerCandidate::NotThisOne) {
            return;
        }
        done = true;
        if (verdict == RenameDetector::ServerCandidate::NotARename) {
            return;
        }

        const QString originalPath = base.path();
        // The source's local deletion was already discovered and is now cancelled, so the rename
        // can be accepted at once, without asking the server.
        if (_phase->findAndCancelDeletedJob(originalPath).first) {
            renames.acceptServerRename(item, path, originalPath, base);
            return;
        }

        // The source's fate on the server is not known yet: ask for it.
        _pendingAsyncJobCount++;
        // The server is asked for the etag of the old path. A 404 shows the source no longer
        // exists there, which confirms the move.
        auto *job = new RequestEtagJob(_phase->account, _phase->remotePath + originalPath, this);
        connect(job, &RequestEtagJob::finishedWithResult, this,
            [=, this](const HttpResult<QByteArray> &etag) mutable {
                if (_phase->isStopped()) {
                    return;
                }
                // The counter is decremented before any further processing so that
                // postScheduleMoreJobs sees this job as finished.
                _pendingAsyncJobCount--;
                postScheduleMoreJobs();
                // If the old path still exists, the request failed for another reason, or the old
                // path was already taken by another rename, the entry stays a plain new item.
                if (etag || etag.error().code != 404 || _phase->isRenamed(originalPath)) {
                    postProcessServerNew(item, path, localEntry, serverEntry, dbEntry);
                    return;
                }
                _phase->findAndCancelDeletedJob(originalPath);
                renames.acceptServerRename(item, path, originalPath, base);
                // The callback finalises the item itself because processFile has long returned.
                // The local query mode is NormalQuery when acceptServerRename set RENAME and
                // ParentDontExist otherwise.
                processFileFinalize(item, path, item->isDirectory(),
                    item->_instruction == TUNDRO_INSTRUCTION_RENAME ? NormalQuery : ParentDontExist, _serverQueryMode);
            });
        job->start();
        async = true;
    };

    // A journal read failure aborts the job through dbError, and the item is not processed
    // further.
    if (!_phase->journal->getFileRecordsByFileId(serverEntry.fileId, renameCandidateProcessing)) {
        dbError();
        return;
    }
    // The etag callback finishes the item later, and processFile's guard has already taken its log
    // line.
    if (async) {
        return;
    }
    // An instruction still NEW means no rename was accepted. Otherwise acceptServerRename has
    // changed the item, and it goes straight to the local analysis.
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
        // Only the Windows cloud-files mode creates placeholder folders. Pinned, excluded or
        // encrypted folders, or ones already on disk, stay real directories.
        if (!localEntry.isValid() && opts.vfs->mode() == Vfs::WindowsCfApi && _dirPinState != PinState::AlwaysLocal
            && !FileSystem::isExcludeFile(item->_file) && !item->isEncrypted()) {
            item->_type = ItemTypeVirtualDirectory;
        }
        // The counter keeps the job from finishing before the selective-sync answer arrives. The
        // callback decrements it and then lets scheduling resume.
        _pendingAsyncJobCount++;
        _phase->checkSelectiveSyncNewFolder(path._serverPath, serverEntry.remotePerm,
            [=, this](bool result) {
                --_pendingAsyncJobCount;
                // Only a false answer continues with the local analysis; for a true answer the
                // callback just lets scheduling resume.
                if (!result) {
                    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQueryMode);
                }
                postScheduleMoreJobs();
            });
        return;
    }

    // The file's own state counts as well as its folder's: one chosen for it before it arrived
    // (always available in an online-only folder, or the other way round).
    bool placeholder = false;
    // A file absent locally becomes a placeholder under any VFS mode unless its own pin state
    // keeps it local or it is excluded.
    if (!localEntry.isValid() && opts.vfs->mode() != Vfs::Off && filePinState(item->_file) != PinState::AlwaysLocal
        && !FileSystem::isExcludeFile(item->_file)) {
        placeholder = true;
        if (item->_type == ItemTypeFile) {
            item->_type = ItemTypeVirtualFile;
        }
        if (isVfsWithSuffix()) {
            addVirtualFileSuffix(path._originalPath);
        }
    }
    // Runs for every file absent locally in suffix mode, placeholder or not, so that the pin state
    // set for the server name ends up on the name used on disk.
    if (!localEntry.isValid() && isVfsWithSuffix()) {
        movePinStateToLocalName(item->_file, placeholder);
    }
    if (opts.vfs->mode() != Vfs::Off && !item->_encryptedFileName.isEmpty()) {
        // Encrypted files under VFS take the server size minus 16 as their size, the same
        // reduction used for padded placeholders above.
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

    // Only a non-empty file that is new or changed and is being uploaded reaches a quota lookup.
    // Everything else returns -3, which the log calls unlimited free space.
    if (item->_size == 0 || isTypeChange || isUpdateMetadataOrRename || isFileDownloadOrDirectory) {
        qCDebug(lcDiscovery) << "Returning unlimited free space (-3) for item quota.";
        return -3;
    }
    // A quota the server reported for this folder in the current listing is used as it stands.
    if (serverEntry == FolderQuota::Valid) {
        qCDebug(lcDiscovery) << "Returning cached _folderQuota.bytesAvailable for item quota.";
        return _folderQuota.bytesAvailable;
    }
    if (_dirItem) {
        qCDebug(lcDiscovery) << "_dirItem->_folderQuota.bytesAvailable:" << _dirItem->_folderQuota.bytesAvailable;
        SyncJournalFileRecord dirItemDbRecord;
        // Otherwise the stored quota of the parent folder's journal record wins over the value on
        // its in-memory item, which is used only when the journal has no valid record.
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

} // namespace TWC
