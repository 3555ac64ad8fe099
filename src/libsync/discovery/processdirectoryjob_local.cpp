// The local side of each name: what changed on disk, and renames found by inode.

#include "discovery/processdirectoryjob.h"

#include "discovery/processdirectoryjob_p.h"
#include "discovery/renamedetector.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "checksums.h"
#include "filesystem/filesystem.h"
#include "webdav/requestetagjob.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vfs.h"

#include <QMimeDatabase>

namespace TWC {

// The instruction values are shared with the core library, which scopes them.
using namespace TundroEnums;

using ProcessDirectoryDetail::boolText;
using ProcessDirectoryDetail::caseClashMarker;

// Runs after the server analysis has set the item's instruction. It compares the local entry with
// the journal row and reconciles the result with the server's decision. The outcome goes to
// completeLocalAnalysis, processFileConflict or searchLocalRename.
void ProcessDirectoryJob::processFileAnalyzeLocalInfo(const SyncFileItemPtr &item, PathTuple path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
    QueryMode recurseQueryServer)
{
    // When the server side of this folder was not listed, the journal row stands in for the server
    // entry. An unchanged parent with no journal row therefore counts as "no server entry".
    const bool noServerEntry = (_serverQueryMode != ParentNotChanged && !serverEntry.isValid())
        || (_serverQueryMode == ParentNotChanged && !dbEntry.isValid());
    // Children of an entry the server does not have are not queried on the server.
    if (noServerEntry) {
        recurseQueryServer = ParentDontExist;
    }

    // These are the instructions from the server analysis that bring server content or structure
    // here.
    bool serverModified = item->_instruction == TUNDRO_INSTRUCTION_NEW || item->_instruction == TUNDRO_INSTRUCTION_SYNC
        || item->_instruction == TUNDRO_INSTRUCTION_RENAME || item->_instruction == TUNDRO_INSTRUCTION_TYPE_CHANGE;

    // An unencrypted file that appears on the server inside an encrypted tree is ignored instead
    // of downloaded; folders are exempt.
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

    // -1 marks the quota as unknown. For such items the later quota check is called with
    // FolderQuota::Invalid.
    if (serverEntry.isValid()) {
        item->_folderQuota.bytesUsed = serverEntry.folderQuota.bytesUsed;
        item->_folderQuota.bytesAvailable = serverEntry.folderQuota.bytesAvailable;
    } else {
        item->_folderQuota.bytesUsed = -1;
        item->_folderQuota.bytesAvailable = -1;
    }

    // When the local folder was not listed, the journal's virtual flag stands in for the disk.
    const bool localIsVirtual = localEntry.isVirtualFile || (_localQueryMode == ParentNotChanged && dbEntry.isVirtualFile());
    const bool isFileDownload = item->_type == ItemTypeVirtualFileDownload;
    // Type changes and explicit download requests are excluded. Clearing serverModified keeps the
    // entry from counting as a modified child or going to conflict handling below.
    if (serverModified && !isTypeChange && !isFileDownload && localIsVirtual) {
        // A server change to a placeholder only updates the placeholder.
        item->_instruction = TUNDRO_INSTRUCTION_UPDATE_METADATA;
        serverModified = false;
        item->_type = ItemTypeVirtualFile;
    }
    // A row that was virtual stays virtual while the local side is missing or is still a
    // placeholder.
    if (dbEntry.isVirtualFile() && (!localEntry.isValid() || localEntry.isVirtualFile) && !isFileDownload && !isTypeChange) {
        item->_type = ItemTypeVirtualFile;
    }

    _hasModifiedChild = _hasModifiedChild || serverModified;

    if (!localEntry.isValid()) {
        // The local side was not listed, so the entry is taken as present and unchanged. It is
        // removed locally if the server lost it, and a pending dehydration from the journal is
        // issued again.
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
            // A failed journal delete is reported as a fatal error of the phase.
            if (!_phase->journal->deleteFileRecord(path._originalPath, true)) {
                emit _phase->fatalError(tr("Error while deleting file record %1 from the database").arg(path._originalPath),
                    ErrorCategory::GenericError);
                qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << path._originalPath;
            }
            // Neither side has the entry, so no item is completed for it.
            return;
        } else if (dbEntry._isLivePhoto
            && QMimeDatabase().mimeTypeForFile(item->_file).inherits(QStringLiteral("video/quicktime"))) {
            // A deleted video of a live photo is downloaded again instead of being deleted on the
            // server.
            qCInfo(lcDiscovery) << "Live photo video file deletion detected, redownloading" << item->_file;
            item->_direction = SyncFileItem::Down;
            item->_instruction = TUNDRO_INSTRUCTION_SYNC;
        } else if (!serverModified && !dbEntry._serverHasIgnoredFiles) {
            // Deleted locally while unchanged on the server: delete it there too.
            item->_instruction = TUNDRO_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Up;
        }
        // When no branch applies, for example when the server changed a file deleted here, or the
        // row records ignored files on the server, the server analysis's instruction stands.
        completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
        return;
    }

    item->_inode = localEntry.inode;

    if (dbEntry.isValid()) {
        // typeChange means the disk and the journal disagree on file versus folder.
        const bool typeChange = localEntry.isDirectory != dbEntry.isDirectory();
        // A file replaced by a folder locally while the server changed the file: the folder
        // wins, as a file replaced by a folder on the server does. The folder propagation
        // keeps the server's version as a local conflict copy before the file makes room; a
        // file conflict instead would put the whole new folder aside, where it never goes up.
        const bool folderReplacesChangedFile = typeChange && localEntry.isDirectory
            && item->_instruction == TUNDRO_INSTRUCTION_SYNC && serverEntry.isValid() && !serverEntry.isDirectory
            && !dbEntry.isVirtualFile() && !localEntry.isVirtualFile;
        // A local placeholder of the same type as its row is removed locally if the server lost
        // the entry.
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
                // Unchanged locally (same time and size, or any folder) but gone from the server:
                // removed locally.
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
                // Applies only when the server changed nothing, else the server instruction stays.
                // A new inode with the same time and size, missing metadata on a non-.lnk file, or
                // a request from the VFS refreshes only the journal.
                item->_instruction = TUNDRO_INSTRUCTION_UPDATE_METADATA;
                item->_direction = SyncFileItem::Down;
            }
        } else if (!typeChange && isVfsWithSuffix() && dbEntry.isVirtualFile() && !localEntry.isVirtualFile
            && dbEntry._inode == localEntry.inode && dbEntry._modtime == localEntry.modtime && localEntry.size == 1) {
            // A suffix placeholder renamed to the name without the suffix: hydrate it.
            item->_direction = SyncFileItem::Down;
            // Inode, time and the size of 1 identify the old placeholder content. If the server
            // still has the file it is downloaded over that content, with _previousSize 1;
            // otherwise it is removed as a plain file.
            if (noServerEntry) {
                item->_instruction = TUNDRO_INSTRUCTION_REMOVE;
                item->_type = ItemTypeFile;
            } else {
                item->_instruction = TUNDRO_INSTRUCTION_SYNC;
                item->_type = ItemTypeVirtualFileDownload;
                item->_previousSize = 1;
            }
        } else if ((serverModified && !folderReplacesChangedFile) || (isVfsWithSuffix() && dbEntry.isVirtualFile())) {
            // Changes on both sides go to conflict handling, except a folder replacing a changed
            // file. A virtual row under suffix placeholders also goes there when no earlier branch
            // matched.
            processFileConflict(item, path, localEntry, serverEntry, dbEntry);
        } else if (typeChange) {
            // The local type replaces the server's by an upload, with a fresh checksum and size.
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
            // The local time is out of range while the size matches a row with a valid time, so
            // the content is taken as unchanged and the row's time is written back. With row time
            // 1000, local time 0 and equal sizes, the result is UPDATE_METADATA down with _modtime
            // 1000.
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
            // An entry the server lost is uploaded as NEW, otherwise as SYNC, each with the local
            // size and time and no old checksum.
            item->_direction = SyncFileItem::Up;
            item->_checksumHeader.clear();
            item->_size = localEntry.size;
            item->_modtime = localEntry.modtime;
            _hasModifiedChild = true;
            qCDebug(lcDiscovery) << "Local file was changed: File" << item->_file << "item->_instruction:"
                                 << item->_instruction << "noServerEntry:" << noServerEntry << "item->_direction:"
                                 << item->_direction << "item->_size:" << item->_size << "item->_modtime:" << item->_modtime;

            // An .eml file of unchanged size with a stored checksum is hashed again with the
            // stored algorithm. If the hash matches, only metadata is updated and nothing is
            // uploaded.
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
        // A placeholder without a journal row, while the server has the entry, is expected to
        // carry the server analysis's metadata update. Any other state only logs; processing goes
        // on.
        if (item->_instruction != TUNDRO_INSTRUCTION_UPDATE_METADATA || item->_type != ItemTypeVirtualFile) {
            qCCritical(lcDiscovery, "ASSERT: \"%s\" in file %s, line %d with message: %s",
                "item->_instruction == TUNDRO_INSTRUCTION_UPDATE_METADATA && item->_type == ItemTypeVirtualFile",
                __FILE__, __LINE__, "placeholder without journal row");
        }
        completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
        return;
    }
    // Created on both sides since the last sync: conflict handling decides.
    if (serverModified) {
        processFileConflict(item, path, localEntry, serverEntry, dbEntry);
        completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
        return;
    }
    checkNewDeleteConflict(item);

    // A new local entry is uploaded, typed from the disk as folder, placeholder or file.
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
    // The journal has a clash record whose base path is this file and whose path carries the clash
    // marker. The file is then ignored, and processing ends here without completeLocalAnalysis.
    if (conflictRecord.isValid() && QString::fromUtf8(conflictRecord._path).contains(caseClashMarker)) {
        qCInfo(lcDiscovery) << "should ignore" << item->_file << "has already a case clash conflict record"
                            << conflictRecord._path;
        item->_instruction = TUNDRO_INSTRUCTION_IGNORE;
        return;
    }

    // The new entry may still be a move of a known entry; the search goes by inode.
    searchLocalRename(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
}

void ProcessDirectoryJob::completeLocalAnalysis(const SyncFileItemPtr &item, const PathTuple &path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
    QueryMode recurseQueryServer)
{
    // Any side being a folder means recursion, except for a file conflict. There is none when
    // neither side of this folder is listed normally, while an other-writable entry always
    // recurses.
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

    // For example, NEW going up is not a server time but sends its local time.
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
    // Valid times run from 1 to 0xFFFFFFFE. A download whose _modtime is 0 becomes an error item
    // instead of being applied.
    if ((takesServerTime || sendsLocalTime) && (item->_modtime <= 0 || item->_modtime >= 0xFFFFFFFF)) {
        item->_instruction = TUNDRO_INSTRUCTION_ERROR;
        item->_errorString = tr("Cannot sync due to invalid modification time");
        item->_status = SyncFileItem::NormalError;
    }

    // A negative result skips the check. With an item size of 5000 and 4000 available, the item
    // fails, another sync is requested and the path is entered with 60 for a scheduled sync.
    const auto folderQuotaAvailable =
        folderBytesAvailable(item, serverEntry.isValid() ? FolderQuota::Valid : FolderQuota::Invalid);
    if (folderQuotaAvailable >= 0 && item->_size > folderQuotaAvailable) {
        qCInfo(lcDiscovery) << "Quota exceeded for item:" << item->_file << "- item bytes used:" << item->_size
                            << "- folder bytes available: " << folderQuotaAvailable;
        item->_instruction = TUNDRO_INSTRUCTION_ERROR;
        // An empty server path means the account's root folder, which gets the "personal files"
        // text.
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

    // Placeholders skip the editor check. Any editor holding the file turns the item into a soft
    // error and requests another run.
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

    // A folder with a journal row takes its encryption status from the row; the server capability
    // is set only for encrypted folders.
    if (dbEntry.isValid() && item->isDirectory()) {
        item->_e2eEncryptionStatus = EncryptionStatusEnums::fromDbEncryptionStatus(dbEntry._e2eEncryptionStatus);
        if (item->isEncrypted()) {
            item->_e2eEncryptionServerCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
                _phase->account->capabilities().clientSideEncryptionVersion());
        }
    }

    // An other-writable entry with nothing else to do gets a metadata update, and the flag is
    // recorded on the item in every case.
    if (localEntry.isOtherWritable && item->_instruction == TUNDRO_INSTRUCTION_NONE) {
        item->_instruction = TUNDRO_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
    }
    item->_isPermissionsInvalid = localEntry.isOtherWritable;

    // An unchanged parent stays ParentNotChanged. A local folder or a rename is listed normally,
    // and anything else gets ParentDontExist, since there is no local folder to list.
    const auto recurseQueryLocal = _localQueryMode == ParentNotChanged ? ParentNotChanged
        : (localEntry.isDirectory || item->_instruction == TUNDRO_INSTRUCTION_RENAME) ? NormalQuery
                                                                                        : ParentDontExist;
    // A folder whose etag and permissions match its row has children that are not queried on the
    // server.
    if (item->isDirectory() && serverEntry.isValid() && dbEntry.isValid() && serverEntry.etag == dbEntry._etag
        && serverEntry.remotePerm == dbEntry._remotePerm) {
        recurseQueryServer = ParentNotChanged;
    }
    processFileFinalize(item, path, recurse, recurseQueryLocal, recurseQueryServer);
}

// Hashes the file with the algorithm named in the stored header, so that the two headers can be
// compared. It returns false, leaving the item alone, when the header names no algorithm or the
// hash comes back empty.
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

// Only placeholders are touched. A dehydrated placeholder without a journal row is removed
// locally; anything else that looks like a placeholder is kept and ignored.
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
    // A false return stops this entry through dbError. An inode with no row gives an invalid base,
    // which is not a move.
    if (!_phase->journal->getFileRecordByInode(localEntry.inode, &base)) {
        dbError();
        return;
    }
    const QString originalPath = base.path();

    const RenameDetector renames(_phase, _dirPaths._originalPath);
    const bool isMove = renames.qualifiesAsLocalMove(base, item, localEntry, path);
    // A move counts as end-to-end encrypted when its source row is encrypted or this folder lies
    // in an encrypted tree.
    const bool isE2eeMove = isMove && (base.isE2eEncrypted() || _isInsideEncryptedTree);
    const bool isOnlineOnly = _phase->syncOptions.vfs->mode() == Vfs::WindowsCfApi
        && (localEntry.isDirectory
            || _phase->syncOptions.vfs->isDehydratedPlaceholder(_phase->localPath + path._localPath));
    // An encrypted move of an online-only entry is undone: the entry is downloaded again as a
    // restoration. The source is still marked for permanent deletion.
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

    // Not a move, or an encrypted move that is not restored: the entry is handled as new. Its
    // encryption status comes from the source row and ends equal to the server's capability.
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
    // The rename is refused when the source or target permissions deny it, when a mounted storage
    // root is moved on a server that reports mount roots, or when restoring. The entry then counts
    // as new at its target.
    if (!movePerms.sourceOk || !movePerms.targetOk || (serverHasMountRootProperty && isExternalStorage) || restoreInstead) {
        qCInfo(lcDiscovery) << "Move without permission to rename base file, "
                            << "source:" << movePerms.sourceOk << ", target:" << movePerms.targetOk
                            << ", targetNew:" << movePerms.targetNewOk << ", isExternalStorage:" << isExternalStorage
                            << ", serverHasMountRootProperty:" << serverHasMountRootProperty
                            << ", base._remotePerm:" << base._remotePerm.toString() << ", base.path():" << originalPath;
        keepOrWipeUntrackedPlaceholder(item, path, localEntry);
        completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
        // Here a mounted storage root keeps its source whether or not the server reports mount
        // roots.
        if (!movePerms.targetNewOk || isExternalStorage || restoreInstead) {
            // The source must not disappear from the server.
            renames.keepSourceOnServer(originalPath);
        }
        return;
    }

    // If discovery already queued a local delete of the source, that delete is cancelled. Its
    // stored etag decides the children: an unchanged etag means the server side below is not
    // queried.
    const auto [wasDeletedOnClient, oldEtag] = _phase->findAndCancelDeletedJob(originalPath);
    if (wasDeletedOnClient) {
        recurseQueryServer = oldEtag == base._etag ? ParentNotChanged : NormalQuery;
        renames.acceptLocalRename(item, path, originalPath, base);
        completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
        return;
    }

    // The source's fate on the server is not known yet: ask for it.
    _pendingAsyncJobCount++;
    // Parents renamed earlier in this run are applied to the source path, and a placeholder's
    // suffix is dropped, since the server name has none.
    QString serverOriginalPath = _phase->remotePath + _phase->adjustRenamedPath(originalPath, SyncFileItem::Down);
    if (base.isVirtualFile() && isVfsWithSuffix()) {
        chopVirtualFileSuffix(serverOriginalPath);
    }
    // The count raised just before stays up until the callback below lowers it.
    auto *job = new RequestEtagJob(_phase->account, serverOriginalPath, this);
    connect(job, &RequestEtagJob::finishedWithResult, this,
        [=, this](const HttpResult<QByteArray> &etag) mutable {
            // A stopped phase returns without finalising the entry or lowering the count.
            if (_phase->isStopped()) {
                return;
            }
            // The rename is refused when the request failed or the file's etag changed (folders
            // are exempt from the etag test). It is also refused when the source is already
            // renamed, or when a parent is being restored and the source is no rename. The entry
            // is then handled as new.
            if (!etag || (etag.get() != base._etag && !item->isDirectory()) || _phase->isRenamed(originalPath)
                || (isAnyParentBeingRestored(originalPath) && !isRename(originalPath))) {
                qCInfo(lcDiscovery) << "Can't rename because the etag has changed or the directory is gone or we are restoring one of the file's parents."
                                    << originalPath;
                keepOrWipeUntrackedPlaceholder(item, path, localEntry);
            } else {
                // The source's queued delete, if any, is cancelled before the rename is accepted.
                _phase->findAndCancelDeletedJob(originalPath);
                renames.acceptLocalRename(item, path, originalPath, base);
                recurseQueryServer = etag.get() == base._etag ? ParentNotChanged : NormalQuery;
            }
            // This path goes straight to processFileFinalize, recursing only for a folder and
            // listing its local side normally.
            processFileFinalize(item, path, item->isDirectory(), NormalQuery, recurseQueryServer);
            // Lowered only after finalising, then further jobs may be scheduled.
            _pendingAsyncJobCount--;
            postScheduleMoreJobs();
        });
    job->start();
}

} // namespace TWC
