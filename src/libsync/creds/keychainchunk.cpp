#include "keychainchunk.h"

#include "theme.h"

#include <QEventLoop>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcKeychainChunk, "vantory.sync.credentials.keychainchunk", QtInfoMsg)

namespace TWC {
namespace KeychainChunk {

namespace {

    // Waits for the job's finished signal, also when start() emitted it right away.
    template <typename T>
    void runToEnd(T *job)
    {
        QEventLoop loop;
        bool done = false;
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
{
}

Job::~Job()
{
    _chunkCount = 0;
    _chunkBuffer.fill(0);
    _chunkBuffer.clear();
}

WriteJob::WriteJob(const QString &key, const QByteArray &data, QObject *parent)
    : Job(parent)
{
    _key = key;
    _chunkBuffer = data;
}

void WriteJob::start()
{
    _error = QKeychain::NoError;
    slotWriteJobDone(nullptr);
}

void WriteJob::slotWriteJobDone(QKeychain::Job *incomingJob)
{
    if (incomingJob) {
        _error = incomingJob->error();
        _errorString = incomingJob->errorString();
        if (_error != QKeychain::NoError) {
            qCWarning(lcKeychainChunk) << "Error while writing" << incomingJob->key() << "chunk" << _errorString;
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
    ++_chunkCount;

    auto *job = new QKeychain::WritePasswordJob(_serviceName, this);
    job->setInsecureFallback(_insecureFallback);
    job->setKey(_key);
    job->setBinaryData(value);
    connect(job, &QKeychain::Job::finished, this, &WriteJob::slotWriteJobDone);
    job->start();
}

bool WriteJob::exec()
{
    runToEnd(this);
    if (_error != QKeychain::NoError) {
        qCWarning(lcKeychainChunk) << "WritePasswordJob failed with" << _errorString;
        return false;
    }
    return true;
}

ReadJob::ReadJob(const QString &key, QObject *parent)
    : Job(parent)
{
    _key = key;
}

void ReadJob::start()
{
    _chunkCount = 0;
    _chunkBuffer.clear();
    _error = QKeychain::NoError;

    auto *job = new QKeychain::ReadPasswordJob(_serviceName, this);
    job->setInsecureFallback(_insecureFallback);
    job->setKey(_key);
    connect(job, &QKeychain::Job::finished, this, &ReadJob::slotReadJobDone);
    job->start();
}

void ReadJob::slotReadJobDone(QKeychain::Job *incomingJob)
{
    auto *readJob = qobject_cast<QKeychain::ReadPasswordJob *>(incomingJob);
    if (readJob && readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
        _chunkBuffer.append(readJob->binaryData());
        ++_chunkCount;
    } else if (incomingJob) {
        _error = incomingJob->error();
        _errorString = incomingJob->errorString();
        qCWarning(lcKeychainChunk) << "Unable to read" << incomingJob->key() << "chunk" << _chunkCount << _errorString;
    }
    if (incomingJob) {
        incomingJob->deleteLater();
    }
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
    _chunkCount = 0;
    _chunkBuffer.clear();
    if (_error != QKeychain::EntryNotFound) {
        qCWarning(lcKeychainChunk) << "ReadPasswordJob failed with" << _errorString;
    }
    return false;
}

DeleteJob::DeleteJob(const QString &key, QObject *parent)
    : Job(parent)
{
    _key = key;
}

void DeleteJob::start()
{
    _chunkCount = 0;
    _error = QKeychain::NoError;

    auto *job = new QKeychain::DeletePasswordJob(_serviceName, this);
    job->setInsecureFallback(_insecureFallback);
    job->setKey(_key);
    connect(job, &QKeychain::Job::finished, this, &DeleteJob::slotDeleteJobDone);
    job->start();
}

void DeleteJob::slotDeleteJobDone(QKeychain::Job *incomingJob)
{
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
