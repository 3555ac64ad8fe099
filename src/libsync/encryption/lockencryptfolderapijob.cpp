/*
 * Locks an encrypted folder on the server and records the lock token, encrypted for the account's
 * own key, in the journal. start() checks the journal first. An empty entry sends the lock POST at
 * once, and so does an entry whose lock a running job of this process holds. Any other entry is
 * decrypted and lifted by an unlock job, whose done signal re-enters start(). A count per account
 * and folder, kept in a function-local static hash, tracks the locks that running jobs hold.
 * finished() either stores the new token or, if it cannot be encrypted, gives the lock back before
 * reporting an error.
 */
#include "encryption/lockencryptfolderapijob.h"

#include "encryption/clientsideencryption.h"
#include "encryption/encryptionapijobs_p.h"
#include "encryption/encryptionhelper.h"
#include "encryption/unlockencryptfolderapijob.h"

#include "syncjournaldb.h"
#include "utility.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace TWC {

namespace {
    using HeldLockKey = QPair<quintptr, QByteArray>;

    // Main thread only, like every job of this folder.
    QHash<HeldLockKey, int> &heldLocks()
    {
        // Counts rather than flags, so a folder held twice stays held until both holds are
        // released.
        static QHash<HeldLockKey, int> locks;
        return locks;
    }

    HeldLockKey heldLockKey(const Account *account, const QByteArray &fileId)
    {
        // The account is compared by its address only; the pointer is never dereferenced here.
        return { reinterpret_cast<quintptr>(account), fileId };
    }
}

LockEncryptFolderApiJob::LockEncryptFolderApiJob(const AccountPtr &account,
    const QByteArray &fileId,
    const QByteArray &certificateSha256Fingerprint,
    SyncJournalDb *journal,
    const QSslKey &publicKey,
    QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl(account) + QStringLiteral("lock/") + QString::fromLatin1(fileId), parent)
    , _fileId(fileId)
    , _journalDb(journal)
{
    Q_UNUSED(certificateSha256Fingerprint)
    Q_UNUSED(publicKey)
}

void LockEncryptFolderApiJob::setCounter(quint64 counter)
{
    _counter = counter;
}

void LockEncryptFolderApiJob::setLockHeldByRunningJob(const Account *account, const QByteArray &fileId, bool held)
{
    auto &locks = heldLocks();
    const auto key = heldLockKey(account, fileId);
    if (held) {
        ++locks[key];
        return;
    }
    // A release with no entry is ignored. The entry goes once its count reaches zero: held twice,
    // then released twice, removes it.
    const auto it = locks.find(key);
    if (it != locks.end() && --it.value() <= 0) {
        locks.erase(it);
    }
}

bool LockEncryptFolderApiJob::isLockHeldByRunningJob(const Account *account, const QByteArray &fileId)
{
    return heldLocks().contains(heldLockKey(account, fileId));
}

void LockEncryptFolderApiJob::start()
{
    // Without a journal there is no stored token, so the lock is requested straight away.
    const auto stored = _journalDb ? _journalDb->e2EeLockedFolder(_fileId) : QByteArray();
    if (stored.isEmpty()) {
        sendLockRequest();
        return;
    }
    if (isLockHeldByRunningJob(account().data(), _fileId)) {
        // Not a leftover: a running task of this process holds that lock. The server decides
        // whether this lock can be had (it answers 423 while the other one holds).
        qCInfo(lcCseJob) << "lock folder started for:" << path() << " for fileId: " << _fileId
                         << " while a running job holds its previous lock";
        sendLockRequest();
        return;
    }
    qCInfo(lcCseJob) << "lock folder started for:" << path() << " for fileId: " << _fileId
                     << " but we need to first lift the previous lock";
    // Each lift raises _liftAttempts before start() runs again. After three lifts, a token still
    // in the journal makes the fourth start() fail with status 0.
    if (_liftAttempts >= maxLiftAttempts) {
        qCWarning(lcCseJob) << "the previous lock of" << _fileId << "could not be lifted after" << _liftAttempts << "attempts";
        failLocally(tr("The previous lock of the folder could not be lifted."), 0);
        return;
    }
    auto *e2e = account()->e2e();
    const auto decrypted = e2e ? EncryptionHelper::decryptStringAsymmetric(e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, stored)
                               : std::optional<QByteArray>();
    // An empty plaintext is treated as unreadable too, and is reported with status -1.
    if (!decrypted || decrypted->isEmpty()) {
        qCWarning(lcCseJob) << "decrypt failed";
        failLocally(tr("The lock token of an earlier lock of the folder could not be read."), -1);
        return;
    }
    // The decrypted value is base64 text, and its decoding is the token handed to the unlock job.
    liftPreviousLock(QByteArray::fromBase64(*decrypted));
}

void LockEncryptFolderApiJob::liftPreviousLock(const QByteArray &token)
{
    ++_liftAttempts;
    auto *unlockJob = new UnlockEncryptFolderApiJob(account(), _fileId, token, _journalDb, this);
    unlockJob->setShouldRollbackMetadataChanges(true);
    // Whatever the unlock's outcome, start() runs again and rereads the journal; the attempt count
    // is what ends this loop.
    connect(unlockJob, &UnlockEncryptFolderApiJob::done, this, [this] { start(); });
    unlockJob->start();
}

void LockEncryptFolderApiJob::sendLockRequest()
{
    auto request = EncryptionApi::newRequest();
    // The lock carries no body; naming its type keeps Qt from guessing one for every lock.
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // A zero counter sends no counter header, even with the newer API.
    if (EncryptionApi::isApi2(account()) && _counter != 0) {
        request.setRawHeader(EncryptionApi::counterHeader, QByteArray::number(_counter));
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    auto url = Utility::concatUrlPath(account()->url(), path());
    url.setQuery(query);

    sendRequest(QByteArrayLiteral("POST"), url, request);
    AbstractNetworkJob::start();
    qCInfo(lcCseJob) << "lock folder started for:" << path() << " for fileId: " << _fileId;
}

void LockEncryptFolderApiJob::failLocally(const QString &message, int status)
{
    // Reported from the event loop, like an answer: the caller connects after start().
    QMetaObject::invokeMethod(
        this,
        [this, message, status] {
            emit error(_fileId, status, message);
            // Deletes itself after reporting, since no reply will reach finished() for this job.
            deleteLater();
        },
        Qt::QueuedConnection);
}

bool LockEncryptFolderApiJob::finished()
{
    const int status = EncryptionApi::replyStatus(*this);
    if (status != 200) {
        qCWarning(lcCseJob) << "lock folder finished with code" << status << errorString() << " for:" << path()
                            << " for fileId: " << _fileId;
        emit error(_fileId, status, errorString());
        return true;
    }

    const auto body = reply()->readAll();
    // A body without ocs.data.e2e-token gives an empty token; nothing here rejects it before
    // success.
    const auto data = QJsonDocument::fromJson(body).object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
    const auto token = data.value(QLatin1String("e2e-token")).toString().toUtf8();

    auto *e2e = account()->e2e();
    // Without an e2e object, a public key or a journal, the token is not recorded, so a later
    // start() finds nothing of this lock to lift.
    if (e2e && !e2e->getPublicKey().isNull() && _journalDb) {
        const auto encrypted = EncryptionHelper::encryptStringAsymmetric(e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, token);
        if (!encrypted || encrypted->isEmpty()) {
            // A lock that could not be recorded would outlive a crash unnoticed: give it back at
            // once, then report the failure.
            qCWarning(lcCseJob) << "the lock token of" << _fileId << "could not be encrypted for the journal";
            // The journal is not passed, as this lock was never written to it.
            auto *unlockJob = new UnlockEncryptFolderApiJob(account(), _fileId, token, nullptr, this);
            connect(unlockJob, &UnlockEncryptFolderApiJob::done, this, [this] {
                emit error(_fileId, -1, tr("The lock token could not be stored."));
                deleteLater();
            });
            unlockJob->start();
            // Returning false keeps the job alive until the unlock's done signal emits the error
            // and deletes the job.
            return false;
        }
        // This entry is what a later start() finds and lifts if the lock is not released.
        _journalDb->setE2EeLockedFolder(_fileId, *encrypted);
    }

    emit success(_fileId, token);
    return true;
}

} // namespace TWC

#include "moc_lockencryptfolderapijob.cpp"
