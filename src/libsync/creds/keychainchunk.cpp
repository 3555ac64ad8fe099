/*
 * Reads, writes and deletes one keychain entry whose key is built from an account's URL and id, or
 * is the raw key when no account is given. Each job wraps one QKeychain job, records its error,
 * emits finished(this) and deletes itself when auto-delete is set. start() works asynchronously,
 * while exec() blocks in a nested event loop and returns whether no error was recorded. Writing
 * sends the whole buffer as one entry, and reading retries once after a delay when the keychain
 * backend is not available yet.
 */
#include "creds/keychainchunk.h"

#include "account/account.h"
#include "creds/abstractcredentials.h"
#include "creds/keychainseam.h"
#include "config/theme.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>

namespace TWC {

Q_LOGGING_CATEGORY(lcKeychainChunk, "vantory.sync.credentials.keychainchunk", QtInfoMsg)
namespace KeychainChunk {

namespace {

    // Waits for the job's finished signal, also when start() emitted it right away.
    template <typename T>
    void runToEnd(T *job)
    {
        QEventLoop loop;
        bool done = false;
        // The flag covers a finished signal emitted inside start(); without it loop.exec() would
        // wait for a signal that already came.
        QObject::connect(job, &T::finished, &loop, [&] {
            done = true;
            loop.quit();
        });
        job->start();
        if (!done) {
            loop.exec();
        }
    }

} // namespace

Job::Job(QObject *parent)
    : QObject(parent)
    , _serviceName(Theme::instance()->appName())
    , _appName(QCoreApplication::applicationName())
{
}

Job::~Job()
{
    _chunkCount = 0;
    // The buffer is zeroed before it is cleared, so the secret bytes are overwritten rather than
    // just released.
    _chunkBuffer.fill(0);
    _chunkBuffer.clear();
}

QString Job::entryKey(bool legacyLocations) const
{
    // Without an account the key is used as given; with one, it is built from the URL, the account
    // id (empty at legacy locations) and the application name.
    if (!_account) {
        return _key;
    }
    return AbstractCredentials::keychainKey(_account->url().toString(), _key,
        legacyLocations ? QString() : _account->id(), _appName);
}

// ---- write ---------------------------------------------------------------------------------

WriteJob::WriteJob(Account *account, const QString &key, const QByteArray &data, QObject *parent)
    : Job(parent)
{
    _account = account;
    _key = key;
    _chunkBuffer = data;
}

WriteJob::WriteJob(const QString &key, const QByteArray &data, QObject *parent)
    : WriteJob(nullptr, key, data, parent)
{
}

void WriteJob::start()
{
    _error = QKeychain::NoError;
    // A null job goes into the done slot: a non-empty buffer is then written as one entry, and
    // when that write finishes the buffer is empty and finished is emitted. Empty data finishes at
    // once without writing.
    slotWriteJobDone(nullptr);
}

void WriteJob::slotWriteJobDone(QKeychain::Job *incomingJob)
{
    if (incomingJob) {
        _error = incomingJob->error();
        _errorString = incomingJob->errorString();
        if (_error != QKeychain::NoError) {
            qCWarning(lcKeychainChunk) << "Error while writing" << incomingJob->key() << "chunk" << _errorString;
            // Clearing the buffer makes the step below end the job after a failed write.
            _chunkBuffer.clear();
        }
        incomingJob->deleteLater();
    }

    if (_chunkBuffer.isEmpty()) {
        emit finished(this);
        if (_autoDelete) {
            deleteLater();
        }
        return;
    }

    const QByteArray value = _chunkBuffer;
    _chunkBuffer.clear();
    // The count is raised when a write starts, whatever its result.
    ++_chunkCount;

    auto *job = new QKeychain::WritePasswordJob(_serviceName, this);
    job->setInsecureFallback(_insecureFallback);
    job->setKey(entryKey(false));
    job->setBinaryData(value);
    connect(job, &QKeychain::Job::finished, this, &WriteJob::slotWriteJobDone);
    KeychainSeam::start(job);
}

bool WriteJob::exec()
{
    // Blocks in a nested event loop until finished, then reports whether the last write raised an
    // error.
    runToEnd(this);
    if (_error != QKeychain::NoError) {
        qCWarning(lcKeychainChunk) << "WritePasswordJob failed with" << _errorString;
        return false;
    }
    return true;
}

// ---- read ----------------------------------------------------------------------------------

ReadJob::ReadJob(Account *account, const QString &key, bool legacyLocations, QObject *parent)
    : Job(parent)
{
    _account = account;
    _key = key;
    _legacyLocations = legacyLocations;
}

ReadJob::ReadJob(const QString &key, QObject *parent)
    : ReadJob(nullptr, key, false, parent)
{
}

void ReadJob::start()
{
    // State is reset here because a delayed retry calls start again.
    _chunkCount = 0;
    _chunkBuffer.clear();
    _error = QKeychain::NoError;

    auto *job = new QKeychain::ReadPasswordJob(_serviceName, this);
    job->setInsecureFallback(_insecureFallback);
    job->setKey(entryKey(_legacyLocations));
    connect(job, &QKeychain::Job::finished, this, &ReadJob::slotReadJobDone);
    KeychainSeam::start(job);
}

void ReadJob::slotReadJobDone(QKeychain::Job *incomingJob)
{
    auto *readJob = qobject_cast<QKeychain::ReadPasswordJob *>(incomingJob);
    if (!readJob) {
        return;
    }

    if (readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
        _chunkBuffer.append(readJob->binaryData());
        ++_chunkCount;
    } else {
        // Only reads without the insecure fallback retry, and only once per job; finished is not
        // emitted until the retried read ends.
        if (!readJob->insecureFallback()) {
            if (_retryWhenUnavailable && KeychainSeam::isBackendUnavailable(readJob->error())) {
                qCInfo(lcKeychainChunk) << "Backend unavailable (yet?) Retrying in a few seconds." << readJob->errorString();
                QTimer::singleShot(KeychainSeam::unavailableRetryDelayMs(), this, &ReadJob::start);
                _retryWhenUnavailable = false;
                readJob->deleteLater();
                return;
            }
            _retryWhenUnavailable = false;
        }
        // A failure still emits finished, with the error recorded and nothing in the buffer.
        _error = readJob->error();
        _errorString = readJob->errorString();
        qCWarning(lcKeychainChunk) << "Unable to read" << readJob->key() << "chunk" << _chunkCount << _errorString;
    }

    readJob->deleteLater();
    emit finished(this);
    if (_autoDelete) {
        deleteLater();
    }
}

bool ReadJob::exec()
{
    runToEnd(this);
    if (_error == QKeychain::NoError) {
        return true;
    }
    // After a failure the result is discarded; a missing entry is not logged as a failure.
    _chunkCount = 0;
    _chunkBuffer.clear();
    if (_error != QKeychain::EntryNotFound) {
        qCWarning(lcKeychainChunk) << "ReadPasswordJob failed with" << _errorString;
    }
    return false;
}

// ---- delete --------------------------------------------------------------------------------

DeleteJob::DeleteJob(Account *account, const QString &key, bool legacyLocations, QObject *parent)
    : Job(parent)
{
    _account = account;
    _key = key;
    _legacyLocations = legacyLocations;
}

DeleteJob::DeleteJob(const QString &key, QObject *parent)
    : DeleteJob(nullptr, key, false, parent)
{
}

void DeleteJob::start()
{
    _chunkCount = 0;
    _error = QKeychain::NoError;

    auto *job = new QKeychain::DeletePasswordJob(_serviceName, this);
    job->setInsecureFallback(_insecureFallback);
    job->setKey(entryKey(_legacyLocations));
    connect(job, &QKeychain::Job::finished, this, &DeleteJob::slotDeleteJobDone);
    KeychainSeam::start(job);
}

void DeleteJob::slotDeleteJobDone(QKeychain::Job *incomingJob)
{
    // A successful delete counts one chunk; an error is recorded, and finished is emitted either
    // way.
    if (incomingJob->error() == QKeychain::NoError) {
        ++_chunkCount;
    } else {
        _error = incomingJob->error();
        _errorString = incomingJob->errorString();
        qCWarning(lcKeychainChunk) << "Unable to delete" << incomingJob->key() << "chunk" << _chunkCount << _errorString;
    }
    incomingJob->deleteLater();
    emit finished(this);
    if (_autoDelete) {
        deleteLater();
    }
}

bool DeleteJob::exec()
{
    runToEnd(this);
    if (_error == QKeychain::NoError) {
        return true;
    }
    _chunkCount = 0;
    if (_error != QKeychain::EntryNotFound) {
        qCWarning(lcKeychainChunk) << "DeletePasswordJob failed with" << _errorString;
    }
    return false;
}

} // namespace KeychainChunk
} // namespace TWC

#include "moc_keychainchunk.cpp"
