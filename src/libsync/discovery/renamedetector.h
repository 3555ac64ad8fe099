#pragma once

#include "discovery/processdirectoryjob.h"

namespace TWC {

// Tells whether a name new on one side is an old one moved: on the server by its file id,
// on disk by its inode. It decides and records accepted renames in the phase; the directory
// job it serves runs the look-ups and the server requests. Lives for one call of that job.
class TWC_SYNC_EXPORT RenameDetector
{
public:
    using PathTuple = ProcessDirectoryJob::PathTuple;
    using MovePermissionResult = ProcessDirectoryJob::MovePermissionResult;

    // What one journal row sharing a new server entry's file id means for that entry.
    enum class ServerCandidate {
        NotThisOne, // look at the next row
        NotARename, // stop looking: the entry is new (its type may have been adjusted)
        Candidate, // a rename when the source is gone from the server
    };

    RenameDetector(DiscoveryPhase *phase, const QString &dirOriginalPath);

    [[nodiscard]] ServerCandidate judgeServerCandidate(const SyncJournalFileRecord &base, const SyncFileItemPtr &item,
        const RemoteInfo &serverEntry) const;
    void acceptServerRename(const SyncFileItemPtr &item, PathTuple &tuple, const QString &originalPath,
        const SyncJournalFileRecord &row) const;

    [[nodiscard]] bool qualifiesAsLocalMove(const SyncJournalFileRecord &base, const SyncFileItemPtr &item,
        const LocalInfo &localEntry, const PathTuple &path) const;
    void acceptLocalRename(const SyncFileItemPtr &item, PathTuple &tuple, const QString &originalPath,
        const SyncJournalFileRecord &base) const;
    // A move that may not happen on the server: its source must stay there.
    void keepSourceOnServer(const QString &originalPath) const;

    // Whether the source lies in the directory being discovered (a rename, not a move).
    [[nodiscard]] bool isRename(const QString &originalPath) const;
    [[nodiscard]] MovePermissionResult checkMovePermissions(RemotePermissions destPerms, RemotePermissions srcPerm,
        const QString &srcPath, bool isDirectory) const;

private:
    DiscoveryPhase *_phase;
    QString _dirOriginalPath;
};

} // namespace TWC
