// Conflicts, permissions, the selective-sync blacklist and the last word on each item.

#include "discovery/processdirectoryjob.h"

#include "discovery/renamedetector.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "encryption/clientsideencryption.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vfs.h"

#include <QDateTime>

#include <utility>

namespace TWC {

// The instruction values are shared with the core library, which scopes them.
using namespace TundroEnums;

void ProcessDirectoryJob::processFileConflict(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    // The previous size and modtime keep the local version's values; checkPermissions swaps them
    // with the current ones when an upload of this item is turned into a restoration.
    item->_previousSize = localEntry.size;
    item->_previousModtime = localEntry.modtime;

    // When both sides are directories, the instruction is only a metadata update, so the checksum
    // and upload-record checks below are never reached for them.
    if (serverEntry.isDirectory && localEntry.isDirectory) {
        // Directories never conflict.
        item->_instruction = TUNDRO_INSTRUCTION_UPDATE_METADATA;
        return;
    }

    // When either the journal or the local entry is a placeholder, the item is typed as a
    // virtual-file download; the instruction is still chosen by the checks below.
    if (dbEntry.isVirtualFile() || localEntry.isVirtualFile) {
        item->_type = ItemTypeVirtualFileDownload;
    }

    // Without a server checksum the choice rests on size and modtime alone. Example: server and
    // local both have size 10 and modtime 500, and the journal holds modtime 400, so the third
    // clause makes it a conflict; with journal modtime 500 it becomes a downward metadata update.
    if (serverEntry.checksumHeader.isEmpty()) {
        const bool isConflict = serverEntry.size != localEntry.size || serverEntry.modtime != localEntry.modtime
            || (dbEntry.isValid() && dbEntry._modtime != localEntry.modtime && serverEntry.modtime == localEntry.modtime);
        item->_instruction = isConflict ? TUNDRO_INSTRUCTION_CONFLICT : TUNDRO_INSTRUCTION_UPDATE_METADATA;
        // A conflict gets no direction; the metadata update goes down so the journal takes the
        // server's values.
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
    // A stored upload whose content checksum equals the server's means the server already has this
    // client's data. Example: the upload record holds size 20 and modtime 700; if the local file
    // still has those values nothing is done, otherwise the file is uploaded again.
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
        // The record is written only if the journal lookup succeeds, and, when no valid record
        // exists, only when nothing else will happen to the item; a freshly built record takes the
        // local inode, while an existing one keeps its own.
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
            // The entry counts as shared when the server grants the shared permission or reports
            // that this user shared it.
            rec._isShared = serverEntry.remotePerm.hasPermission(RemotePermissions::Shared) || serverEntry.sharedByMe;
            rec._sharedByMe = serverEntry.sharedByMe;
            rec._lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
            rec._checksumHeader = serverEntry.checksumHeader;
            // A failed write is only logged; the instruction chosen above stays as it is.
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
    // A server checksum with no matching upload record means both sides changed independently, so
    // the item is a conflict without a direction.
    item->_instruction = TUNDRO_INSTRUCTION_CONFLICT;
    item->_direction = SyncFileItem::None;
}

// Last step for every item, run in a fixed order: the encryption capability check, virtual-file
// suffixes, placeholder state, rewriting to a rename under a renamed parent, logging, the
// certificate check, permissions, and finally either a queued sub-job or the discovery signal.
void ProcessDirectoryJob::processFileFinalize(const SyncFileItemPtr &item, PathTuple path, bool recurse,
    QueryMode recurseQueryLocal, QueryMode recurseQueryServer)
{
    // Without server support for client-side encryption, an encrypted item is ignored and
    // announced at once, with no permission check and no recursion.
    if (item->isEncrypted() && !_phase->account->capabilities().clientSideEncryptionAvailable()) {
        item->_instruction = TUNDRO_INSTRUCTION_IGNORE;
        item->_direction = SyncFileItem::None;
        emit _phase->itemDiscovered(item);
        return;
    }

    // In suffix mode a virtual file's local names carry the suffix: the target path always does,
    // and so does the rename target for renames or the item's own name otherwise.
    if (isVfsWithSuffix()) {
        if (item->_type == ItemTypeVirtualFile) {
            addVirtualFileSuffix(path._targetPath);
            if (item->_instruction == TUNDRO_INSTRUCTION_RENAME) {
                addVirtualFileSuffix(item->_renameTarget);
            } else {
                addVirtualFileSuffix(item->_file);
            }
        }
        // Dehydrating a file is carried out as a rename to the suffixed name; a rename target that
        // is already set is left alone.
        if (item->_type == ItemTypeVirtualFileDehydration && item->_instruction == TUNDRO_INSTRUCTION_SYNC) {
            if (item->_renameTarget.isEmpty()) {
                item->_renameTarget = item->_file;
                addVirtualFileSuffix(item->_renameTarget);
            }
        }
    }

    const auto vfsMode = _phase->syncOptions.vfs->mode();
    // With virtual files enabled, an unchanged file or directory whose placeholder is not in sync
    // gets a placeholder metadata update instead of nothing.
    if (vfsMode != Vfs::Off && item->_instruction == TUNDRO_INSTRUCTION_NONE
        && (item->_type == ItemTypeFile || item->isDirectory())) {
        if (!_phase->syncOptions.vfs->isPlaceHolderInSync(_phase->localPath + path._localPath)) {
            item->_instruction = TUNDRO_INSTRUCTION_UPDATE_VFS_METADATA;
        }
    }
    // Only items with no other action are converted, so a pending download or dehydration of a
    // virtual file keeps its instruction.
    if (vfsMode == Vfs::Off && !item->isDirectory() && item->_instruction == TUNDRO_INSTRUCTION_NONE
        && (item->_type == ItemTypeVirtualFile || item->_type == ItemTypeVirtualFileDownload
            || item->_type == ItemTypeVirtualFileDehydration)) {
        // Leftover virtual-file records become normal files.
        item->_instruction = TUNDRO_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
        item->_type = ItemTypeFile;
    }

    // An entry with no change of its own whose target path differs from its original path becomes
    // a rename that follows its parent. Example: parent A renamed to B with direction Up and child
    // A/x unchanged gives a rename of A/x to B/x going up, recorded in localRenames; direction
    // Down records it in serverRenames.
    if (path._originalPath != path._targetPath
        && (item->_instruction == TUNDRO_INSTRUCTION_NONE || item->_instruction == TUNDRO_INSTRUCTION_UPDATE_METADATA
            || item->_instruction == TUNDRO_INSTRUCTION_UPDATE_VFS_METADATA)) {
        // The entry moves with its renamed parent.
        if (!(_dirItem && _dirItem->_instruction == TUNDRO_INSTRUCTION_RENAME)) {
            // The check only logs; processing continues, and without a parent item the rename gets
            // no direction.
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

    // The processing text is collected only when something will happen or debug logging is on;
    // actions log at info level, no-ops only at debug.
    takeProcessingText(item, item->_instruction != TUNDRO_INSTRUCTION_NONE || lcDiscovery().isDebugEnabled());
    if (item->_instruction != TUNDRO_INSTRUCTION_NONE) {
        qCInfo(lcDiscovery).noquote() << item->_discoveryResult;
        qCInfo(lcDiscovery) << "discovered" << item->_file << item->_instruction << item->_direction << item->_type;
    } else {
        qCDebug(lcDiscovery).noquote() << item->_discoveryResult;
        qCDebug(lcDiscovery) << "discovered" << item->_file << item->_instruction << item->_direction << item->_type;
    }

    // This runs after the rename rewrite, so upward renames of encrypted items also fail when the
    // certificate cannot encrypt.
    if (item->isEncrypted() && item->_direction == SyncFileItem::Up && !_phase->account->e2e()->canEncrypt()) {
        item->_instruction = TUNDRO_INSTRUCTION_ERROR;
        item->_status = SyncFileItem::NormalError;
        item->_errorString = tr("Cannot modify encrypted item because the selected certificate is not valid.");
    }

    // Directories have no content to transfer, so a content sync of a directory becomes a metadata
    // update.
    if (item->isDirectory() && item->_instruction == TUNDRO_INSTRUCTION_SYNC) {
        item->_instruction = TUNDRO_INSTRUCTION_UPDATE_METADATA;
    }

    // Captured before checkPermissions, which can turn a removal into a restoring NEW; the
    // branches below use the instruction as it was.
    const bool removed = item->_instruction == TUNDRO_INSTRUCTION_REMOVE;
    // A denied permission stops recursion, while a restored directory is always walked.
    if (!checkPermissions(item)) {
        recurse = false;
    } else if (item->isDirectory() && item->_isRestoration) {
        // A restored directory is walked so that its content comes back too.
        recurse = true;
    }

    // Virtual directories are always turned into plain directories at this point.
    if (item->_type == ItemTypeVirtualDirectory) {
        qCInfo(lcDiscovery) << "changing virtual directory to normal directory file=" << item->_file;
        item->_type = ItemTypeDirectory;
    }
    if (!item->isDirectory() && vfsMode == Vfs::Off
        && (item->_type == ItemTypeVirtualFile || item->_type == ItemTypeVirtualFileDownload
            || item->_type == ItemTypeVirtualFileDehydration)) {
        qCCritical(lcDiscovery) << "wong item type for" << item->_file << item->_type;
    }

    // The sub-job inherits the encrypted-tree state. A removed directory's job belongs to the
    // phase and is queued with the directories to delete, and the item goes into removedItems;
    // other jobs are connected and queued under this one. Either way the item is handed to the
    // sub-job and not announced here.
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

    // Non-recursed removals and new virtual files are noted by original path, which is where
    // checkNewDeleteConflict looks for removed ancestors.
    if (removed || (item->_type == ItemTypeVirtualFile && item->_instruction == TUNDRO_INSTRUCTION_NEW)) {
        _phase->removedItems[path._originalPath] = item;
    }
    emit _phase->itemDiscovered(item);
}

void ProcessDirectoryJob::processBlacklisted(const PathTuple &path, const LocalInfo &localEntry,
    const SyncJournalFileRecord &dbEntry)
{
    // Nothing is done for a blacklisted entry that does not exist locally.
    if (!localEntry.isValid()) {
        return;
    }

    auto item = SyncFileItem::fromSyncJournalFileRecord(dbEntry);
    item->_file = path._targetPath;
    item->_originalFile = path._originalPath;
    item->_inode = localEntry.inode;
    item->_isSelectiveSync = true;
    // A local entry matching its journal record, or a directory on both sides, is removed locally.
    // Example: journal size 5 and modtime 100 with the same local values gives a removal; a local
    // size of 6 makes it ignored instead, and the parent is marked as having an ignored child.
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

    // A directory being removed is walked with the server side queried as blacklisted, so its
    // children get the same treatment; ignored directories are not walked.
    if (item->isDirectory() && item->_instruction != TUNDRO_INSTRUCTION_IGNORE) {
        auto *job = new ProcessDirectoryJob(path, item, NormalQuery, InBlackList, _lastSyncTime, this);
        connectSubJob(job);
        _queuedSubJobs.push_back(job);
    } else {
        emit _phase->itemDiscovered(item);
    }
}

// Only upward items are checked. Returns false when the item must not be walked further; the
// item's instruction, direction and error text may be rewritten.
bool ProcessDirectoryJob::checkPermissions(const SyncFileItemPtr &item)
{
    if (item->_direction != SyncFileItem::Up) {
        return true;
    }

    switch (item->_instruction) {
    case TUNDRO_INSTRUCTION_TYPE_CHANGE:
    case TUNDRO_INSTRUCTION_NEW: {
        // The permissions of this directory as fetched are used first, then those of the parent
        // item; null permissions allow everything.
        const auto perms = !_dirRemotePermissions.isNull() ? _dirRemotePermissions
            : _dirItem                                       ? _dirItem->_remotePerm
                                                             : RemotePermissions();
        if (perms.isNull()) {
            return true;
        }
        // Creation without the needed right is ignored and reported as a read-only remnant, and
        // the directory is not walked.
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
    // Changes to a file the server marks read-only are not uploaded: the item becomes a downward
    // restoring conflict and recursion stops.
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
        // removalBlockedPaths is ordered, so upperBound followed by one step back finds the
        // largest key not after the path. Example: key "a/b/" and file "a/b/c" give "a/b/c/"; the
        // step back lands on "a/b/", a prefix, so the file is restored. Only that one nearest key
        // is tested, and an empty map never matches.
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
        // Removal is also refused when a directory above is already being restored, so the whole
        // tree comes back.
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
    // Destination rights come from this directory, then from its parent item; when neither exists
    // the result stays null. The decision itself is taken by a RenameDetector built for this
    // directory's original path.
    const auto destPerms = !_dirRemotePermissions.isNull() ? _dirRemotePermissions
        : _dirItem                                         ? _dirItem->_remotePerm
                                                           : _dirRemotePermissions;
    return RenameDetector(_phase, _dirPaths._originalPath).checkMovePermissions(destPerms, srcPerm, srcPath, isDirectory);
}

bool ProcessDirectoryJob::isRename(const QString &originalPath) const
{
    // A RenameDetector is built for each call; no detector is kept between calls.
    return RenameDetector(_phase, _dirPaths._originalPath).isRename(originalPath);
}

bool ProcessDirectoryJob::isAnyParentBeingRestored(const QString &file) const
{
    for (const auto &directoryBeingRestored : std::as_const(_phase->directoriesBeingRestored)) {
        // The trailing slash keeps "a/bc" from counting as inside "a/b".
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
    // Only upward, non-directory items are checked, and only those whose local path ends in ".pdf"
    // in any case; an empty list means no matching editor was found.
    if (item->isDirectory() || item->_direction != SyncFileItem::Up) {
        return matchingEditorsKeepingFileBusy;
    }
    if (!path._localPath.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) {
        return matchingEditorsKeepingFileBusy;
    }
    const auto editorsKeepingFileBusy =
        Utility::queryProcessInfosKeepingFileOpen(_phase->localPath + path._localPath);
    for (const auto &detectedEditorName : editorsKeepingFileBusy) {
        // Processes holding the file open are matched by name prefix, ignoring case.
        if (detectedEditorName.processName.startsWith(QStringLiteral("PowerPDF"), Qt::CaseInsensitive)) {
            matchingEditorsKeepingFileBusy.push_back(detectedEditorName.processName);
        }
    }
    if (!matchingEditorsKeepingFileBusy.isEmpty()) {
        // When any match is found, a fixed process name is appended as one more entry.
        matchingEditorsKeepingFileBusy.push_back(QStringLiteral("PowerPDF.exe"));
    }
    return matchingEditorsKeepingFileBusy;
}

void ProcessDirectoryJob::checkNewDeleteConflict(const SyncFileItemPtr &item) const
{
    // Nothing happens unless some parent of the new entry is being deleted.
    if (!_phase->recursiveCheckForDeletedParents(item->_file)) {
        return;
    }
    // The entry is new, so nobody ever synced it: removing it with the folder the other side
    // deleted would lose it on both sides. It is kept, and every removed folder above it is
    // made again on the side that deleted it; the rest of those folders stays deleted.
    const auto parts = item->_file.split(QLatin1Char('/'));
    QString parent;
    // Each ancestor prefix is looked up in turn, but not the entry itself. Example: "a/b/c.txt"
    // checks "a" and then "a/b"; a removed directory at either becomes NEW with its direction
    // flipped, so a local deletion going Down is recreated by going Up.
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
