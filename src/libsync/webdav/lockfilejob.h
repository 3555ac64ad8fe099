#pragma once

#include "abstractnetworkjob.h"
#include "syncfileitemenums.h"

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcLockFileJob)

class SyncJournalDb;

// Locks or unlocks one file on the server (WebDAV LOCK / UNLOCK of the file-locking
// extension) and reports the outcome with one of its two signals.
class TWC_SYNC_EXPORT LockFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    LockFileJob(const AccountPtr account, SyncJournalDb *const journal, const QString &path,
        const QString &remoteSyncPathWithTrailingSlash, const QString &localSyncPath, const QString &existingEtag,
        const SyncFileItemEnums::LockStatus requestedLockState,
        const SyncFileItemEnums::LockOwnerType lockOwnerType, QObject *parent = nullptr);

    void start() override;

signals:
    // With 423 the name of whoever holds the lock (display name or editor application).
    void finishedWithError(int httpErrorCode, const QString &errorString, const QString &lockOwnerName);
    void finishedWithoutError();

private:
    bool finished() override;
    // The holder's name of a lock answer.
    QString lockOwnerName(const QByteArray &body) const;

    SyncJournalDb *_journal = nullptr;
    SyncFileItemEnums::LockStatus _requestedLockState = SyncFileItemEnums::LockStatus::LockedItem;
    SyncFileItemEnums::LockOwnerType _requestedLockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;
    QString _remoteSyncPathWithTrailingSlash;
    QString _localSyncPath;
    QString _existingEtag;
};

} // namespace TWC
