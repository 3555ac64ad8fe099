/*
 * Decides whether an entry that is new on one side of the sync is an old entry moved, and records
 * the renames it accepts on the shared DiscoveryPhase. For a new server entry,
 * judgeServerCandidate is asked about each journal row sharing its file id, and acceptServerRename
 * turns the item into a rename done locally. For a new local entry, qualifiesAsLocalMove checks
 * the journal row found by inode, and acceptLocalRename turns the item into a rename done on the
 * server. Both judging calls refuse a source the phase reports as already renamed, and both accept
 * calls write to the phase's rename maps. checkMovePermissions and keepSourceOnServer deal with
 * moves the server permissions refuse.
 */
#include "discovery/renamedetector.h"

#include "syncjournaldb.h"
#include "utility.h"
#include "vio/tundro_vio_local.h"

#include <QFile>
#include <QFileInfo>

namespace TWC {

// The instruction values are shared with the core library, which scopes them.
using namespace TundroEnums;

// _dirOriginalPath is the original path of the directory under discovery, without a trailing
// slash, as isRename compares the last slash of a source against its length.
RenameDetector::RenameDetector(DiscoveryPhase *phase, const QString &dirOriginalPath)
    : _phase(phase)
    , _dirOriginalPath(dirOriginalPath)
{
}

// Runs its checks in a fixed order and returns at the first one that decides, so a row that fails
// an early test is never looked up on disk.
RenameDetector::ServerCandidate RenameDetector::judgeServerCandidate(const SyncJournalFileRecord &base,
    const SyncFileItemPtr &item, const RemoteInfo &serverEntry) const
{
    if (!base.isValid()) {
        return ServerCandidate::NotThisOne;
    }
    // The item takes over the pending download type, so the new entry is handled as that download
    // and not as a rename.
    if (base._type == ItemTypeVirtualFileDownload) {
        item->_type = ItemTypeVirtualFileDownload;
        return ServerCandidate::NotARename;
    }
    if (base._type == ItemTypeVirtualFileDehydration) {
        return ServerCandidate::NotARename;
    }
    // A file can never be the rename of a folder, or the reverse.
    if (base.isDirectory() != item->isDirectory()) {
        qCInfo(lcDiscovery) << "file types different, not a rename";
        return ServerCandidate::NotARename;
    }
    // Only files compare metadata, and both values must match. For example, a row with size 100
    // against a server entry of size 120 makes the entry a new download.
    if (!serverEntry.isDirectory && (base._modtime != serverEntry.modtime || base._fileSize != serverEntry.size)) {
        qCInfo(lcDiscovery) << "file metadata different, forcing a download of the new file";
        return ServerCandidate::NotARename;
    }

    const QString originalPath = base.path();
    // This test comes after the metadata tests: a source already claimed only skips this row,
    // while a metadata mismatch ends the search.
    if (_phase->isRenamed(originalPath)) {
        qCInfo(lcDiscovery) << "folder already has a rename entry, skipping";
        return ServerCandidate::NotThisOne;
    }
    if (!base.e2eMangledName().isEmpty()) {
        qCWarning(lcDiscovery) << "Encrypted file can not rename";
        return ServerCandidate::NotARename;
    }

    // The disk checks below look at the path adjustRenamedPath returns, not at the journal path
    // itself.
    const QString originalPathAdjusted = _phase->adjustRenamedPath(originalPath, SyncFileItem::Up);
    if (!base.isDirectory()) {
        tundro_file_stat_t buf;
        // A nonzero result from the stat call means the source is no longer on disk, so this row
        // cannot be the source.
        if (tundro_vio_local_stat(_phase->localPath + originalPathAdjusted, &buf, false) != 0) {
            qCInfo(lcDiscovery) << "Local file does not exist anymore." << originalPathAdjusted;
            return ServerCandidate::NotThisOne;
        }
        // The file on disk must still match the journal row in both mtime and size, and must not
        // have become a directory. Otherwise local changes would be carried along by a
        // download-side rename.
        if (buf.modtime != base._modtime || buf.size != base._fileSize || buf.type == ItemTypeDirectory) {
            qCInfo(lcDiscovery) << "File has changed locally, not a rename." << originalPath;
            return ServerCandidate::NotThisOne;
        }
    } else {
        if (!QFileInfo(_phase->localPath + originalPathAdjusted).isDir()) {
            qCInfo(lcDiscovery) << "Local directory does not exist anymore." << originalPathAdjusted;
            return ServerCandidate::NotThisOne;
        }
    }

    // A placeholder source keeps the renamed entry a placeholder.
    if (base.isVirtualFile()) {
        item->_type = ItemTypeVirtualFile;
    }
    return ServerCandidate::Candidate;
}

// Records the original path under the target in serverRenames, then makes the item a Down rename.
// Its _file is the adjusted local source, and its mtime and inode come from the journal row. The
// tuple gets the same original and adjusted paths.
void RenameDetector::acceptServerRename(const SyncFileItemPtr &item, PathTuple &tuple, const QString &originalPath,
    const SyncJournalFileRecord &row) const
{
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
}

// Returns false at the first check that fails, so the costly checksum is only computed for entries
// that passed the cheap tests.
bool RenameDetector::qualifiesAsLocalMove(const SyncJournalFileRecord &base, const SyncFileItemPtr &item,
    const LocalInfo &localEntry, const PathTuple &path) const
{
    const QString originalPath = base.path();
    if (!base.isValid()) {
        qCInfo(lcDiscovery) << "Not a move, no item in db with inode" << localEntry.inode;
        return false;
    }
    if (base.isDirectory() != item->isDirectory()) {
        qCInfo(lcDiscovery) << "Not a move, types don't match" << base._type << item->_type << localEntry.type;
        return false;
    }
    // Placeholder rows skip the mtime and size comparison; a directory is judged by type alone.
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
        // For example, on a case-preserving file system with base "Docs/a.txt" and new
        // "docs/a.txt", the base is found, but the names match ignoring case and differ with it,
        // so the move is kept. With base "x.txt" and new "y.txt", a base that still exists refuses
        // the move.
        qCInfo(lcDiscovery) << "Not a move, base file still exists at" << originalPath;
        return false;
    }
    // Only plain file to plain file with a recorded checksum. When recomputeLocalChecksum returns
    // false, no comparison is made and the move is still accepted.
    if (!base._checksumHeader.isEmpty() && item->_type == ItemTypeFile && base._type == ItemTypeFile) {
        if (ProcessDirectoryJob::recomputeLocalChecksum(base._checksumHeader, _phase->localPath + path._localPath, item)) {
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
}

// The mirror of acceptServerRename for an Up rename. _file is the source adjusted Down, and the
// file id, etag, permissions and share state come from the journal row.
void RenameDetector::acceptLocalRename(const SyncFileItemPtr &item, PathTuple &tuple, const QString &originalPath,
    const SyncJournalFileRecord &base) const
{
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
    // A pending download or dehydration type is not carried over. Download becomes a plain
    // placeholder, and dehydration becomes a normal file.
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
}

// If a delete job for the source was already queued and is cancelled here, the source's journal
// record goes, the source is scheduled for remote discovery, and another sync is requested.
// Otherwise the source is stored with a trailing slash in removalBlockedPaths.
void RenameDetector::keepSourceOnServer(const QString &originalPath) const
{
    if (_phase->findAndCancelDeletedJob(originalPath).first) {
        qCInfo(lcDiscovery) << "Undid remove instruction on source" << originalPath;
        // A failed journal delete is only logged; the path is still scheduled and the next sync
        // still requested.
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

// True only for a direct child of the directory. With "a/b": "a/b/c" gives true (last slash at 3
// equals size 3), "a/b/c/d" gives false (5), and "a/bc/d" gives false (4).
bool RenameDetector::isRename(const QString &originalPath) const
{
    return originalPath.startsWith(_dirOriginalPath)
        && originalPath.lastIndexOf(QLatin1Char('/')) == _dirOriginalPath.size();
}

// Null permissions never refuse. A rename inside this directory passes the destination test
// whatever the destination allows, but destinationNewOK still reports creatability. For example,
// moving file "a/x" into a folder without FileCreatable gives destinationNewOK false and
// destinationOK false.
RenameDetector::MovePermissionResult RenameDetector::checkMovePermissions(RemotePermissions destPerms,
    RemotePermissions srcPerm, const QString &srcPath, bool isDirectory) const
{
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
    // A rename needs Renamable on the source, and a move from another directory needs Movable.
    if (!srcPerm.isNull()
        && ((isRenameHere && !srcPerm.hasPermission(RemotePermissions::Renamable))
            || (!isRenameHere && !srcPerm.hasPermission(RemotePermissions::Movable)))) {
        sourceOK = false;
    }
    return MovePermissionResult{ sourceOK, destinationOK, destinationNewOK };
}

} // namespace TWC
