#include "encryption/unlockencryptfolderapijob.h"

#include "encryption/encryptionapijobs_p.h"
#include "encryption/encryptionhelper.h"

#include "syncjournaldb.h"
#include "utility.h"

#include <QUrlQuery>

namespace TWC {

UnlockEncryptFolderApiJob::UnlockEncryptFolderApiJob(const AccountPtr &account,
    const QByteArray &fileId,
    const QByteArray &token,
    SyncJournalDb *journalDb,
    QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl(account) + QStringLiteral("lock/") + QString::fromLatin1(fileId), parent)
    , _fileId(fileId)
    , _token(token)
    , _journalDb(journalDb)
{
}

void UnlockEncryptFolderApiJob::setShouldRollbackMetadataChanges(bool shouldRollbackMetadataChanges)
{
    _shouldRollbackMetadataChanges = shouldRollbackMetadataChanges;
}

void UnlockEncryptFolderApiJob::start()
{
    auto request = EncryptionApi::newRequest();
    request.setRawHeader(EncryptionApi::tokenHeader, _token);
    auto url = Utility::concatUrlPath(account()->url(), path());
    if (_shouldRollbackMetadataChanges) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("abort"), QStringLiteral("true"));
        url.setQuery(query);
    }
    sendRequest(QByteArrayLiteral("DELETE"), url, request);
    AbstractNetworkJob::start();
    // The token is a secret: only the folder goes to the log.
    qCInfo(lcCseJob) << "unlock folder started for:" << path() << " for fileId: " << _fileId;
}

bool UnlockEncryptFolderApiJob::finished()
{
    const int status = EncryptionApi::replyStatus(*this);
    qCInfo(lcCseJob) << "unlock folder finished with code" << status << " for:" << path() << " for fileId: " << _fileId;
    // Any answer means the server knows the outcome; only without one the lock may still be
    // held, and the journal keeps the token to lift it later.
    if (status != 0 && _journalDb) {
        _journalDb->deleteE2EeLockedFolder(_fileId);
    }
    emit done();
    if (status != 200) {
        qCWarning(lcCseJob) << "error unlocking file" << path() << errorString() << status << "Full Error Log"
                            << bodyExcerpt(reply()->readAll());
        emit error(_fileId, status, errorString());
        return true;
    }
    emit success(_fileId);
    return true;
}

} // namespace TWC

#include "moc_unlockencryptfolderapijob.cpp"
