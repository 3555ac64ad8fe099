#pragma once

#include "network/abstractnetworkjob.h"

#include <QByteArray>
#include <QPointer>
#include <QSslKey>

namespace TWC {

class SyncJournalDb;

// Locks an encrypted folder on the server (POST "lock/<file id>") and keeps the lock token in
// the journal, encrypted for the account's own certificate, so that a lock left behind by a
// crash can be lifted later. A token left in the journal by an earlier lock of the same folder
// is lifted first (with roll-back), unless a running job of this process still holds that
// lock. Reports with exactly one of its two signals; the token is never logged.
class TWC_SYNC_EXPORT LockEncryptFolderApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // How often a leftover lock is lifted without an answer from the server before the lock
    // job gives up.
    static constexpr int maxLiftAttempts = 3;

    // `certificateSha256Fingerprint` and `publicKey` are accepted for callers' convenience;
    // the request carries neither. `journal` is required.
    LockEncryptFolderApiJob(const AccountPtr &account,
        const QByteArray &fileId,
        const QByteArray &certificateSha256Fingerprint,
        SyncJournalDb *journal,
        const QSslKey &publicKey,
        QObject *parent = nullptr);

    // The metadata counter to announce with the newer API (0 announces none); before start().
    void setCounter(quint64 counter);

    // Locks of this process that a running task holds (a metadata handler, from its lock until
    // its unlock), counted per account and folder: the journal keeps their tokens too, but
    // they are no leftovers, and lifting them would pull the lock from under that task.
    static void setLockHeldByRunningJob(const Account *account, const QByteArray &fileId, bool held);
    [[nodiscard]] static bool isLockHeldByRunningJob(const Account *account, const QByteArray &fileId);

public slots:
    void start() override;

signals:
    void success(const QByteArray &fileId, const QByteArray &token);
    // The HTTP status, 0 when no complete answer arrived, or -1 for a failure on this side
    // (a stored token that cannot be read, a new one that cannot be kept); never 200.
    void error(const QByteArray &fileId, int httpErrorCode, const QString &errorMessage);

protected:
    bool finished() override;

private:
    void sendLockRequest();
    void liftPreviousLock(const QByteArray &token);
    void failLocally(const QString &message, int status);

    QByteArray _fileId;
    QPointer<SyncJournalDb> _journalDb;
    quint64 _counter = 0;
    int _liftAttempts = 0;
};

} // namespace TWC
