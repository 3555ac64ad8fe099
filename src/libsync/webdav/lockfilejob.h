#pragma once

#include "network/abstractnetworkjob.h"
#include "syncfileitemenums.h"
#include "syncjournalfilerecord.h"

#include <QPointer>

class QXmlStreamReader;

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcLockFileJob)

class SyncJournalDb;

// Locks or unlocks one file on the server (WebDAV LOCK / UNLOCK of the file-locking
// extension), writes the lock the server answers with into the file's journal record, makes the
// local copy read-only when someone else holds it, and reports with one of its two signals.
// The account creates and starts it; it deletes itself once the reply is handled. It may
// outlive the journal (the folder can be removed while the request runs): then it still
// reports the server's answer, but records nothing.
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

    SyncJournalFileRecord handleReply();
    void decodeStartElement(QStringView name, QXmlStreamReader &reader);
    void setFileRecordLocked(SyncJournalFileRecord &record) const;
    void resetState();
    [[nodiscard]] QString relativePath() const;
    [[nodiscard]] bool lockAnswerIsComplete() const;

    // Owned by the folder, which can go before the reply arrives.
    QPointer<SyncJournalDb> _journal;
    SyncFileItemEnums::LockStatus _requestedLockState = SyncFileItemEnums::LockStatus::LockedItem;
    SyncFileItemEnums::LockOwnerType _requestedLockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;

    SyncFileItemEnums::LockStatus _lockStatus = SyncFileItemEnums::LockStatus::UnlockedItem;
    SyncFileItemEnums::LockOwnerType _lockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;
    QString _userDisplayName;
    QString _editorName;
    QString _userId;
    QByteArray _etag;
    qint64 _lockTime = 0;
    qint64 _lockTimeout = 0;
    QString _lockToken;

    QString _remoteSyncPathWithTrailingSlash;
    QString _localSyncPath;
    QString _existingEtag;
};

} // namespace TWC
