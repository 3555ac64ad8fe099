#pragma once

#include "network/abstractnetworkjob.h"

#include <QByteArray>
#include <QPointer>

namespace TWC {

class SyncJournalDb;

// Unlocks an encrypted folder on the server (DELETE "lock/<file id>" with the lock token) and,
// once the server answered at all, forgets the token kept in the journal. `done()` comes first,
// then exactly one of `success` and `error`. The token is never logged.
class TWC_SYNC_EXPORT UnlockEncryptFolderApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    UnlockEncryptFolderApiJob(const AccountPtr &account,
        const QByteArray &fileId,
        const QByteArray &token,
        SyncJournalDb *journalDb,
        QObject *parent = nullptr);

    [[nodiscard]] bool shouldRollbackMetadataChanges() const { return _shouldRollbackMetadataChanges; }

public slots:
    void start() override;
    // Asks the server to drop the metadata changes made under the lock.
    void setShouldRollbackMetadataChanges(bool shouldRollbackMetadataChanges);

signals:
    void success(const QByteArray &fileId);
    // The HTTP status, or 0 when no answer arrived (the journal then keeps the token); never 200.
    void error(const QByteArray &fileId, int httpReturnCode, const QString &errorMessage);
    void done();

protected:
    bool finished() override;

private:
    QByteArray _fileId;
    QByteArray _token;
    QPointer<SyncJournalDb> _journalDb;
    bool _shouldRollbackMetadataChanges = false;
};

} // namespace TWC
