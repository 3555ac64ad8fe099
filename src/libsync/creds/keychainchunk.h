#pragma once

#include "twcsynclib.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <qt6keychain/keychain.h>

namespace TWC {

// Keychain jobs that keep one value under one keychain entry. Without an account the key
// is the entry's name, under the service name of the application.
namespace KeychainChunk {

    class TWC_SYNC_EXPORT Job : public QObject
    {
        Q_OBJECT
    public:
        explicit Job(QObject *parent = nullptr);
        ~Job() override;

        QKeychain::Error error() const { return _error; }
        QString errorString() const { return _errorString; }

        QByteArray binaryData() const { return _chunkBuffer; }
        QString textData() const { return QString::fromUtf8(_chunkBuffer); }

        bool insecureFallback() const { return _insecureFallback; }

        bool autoDelete() const { return _autoDelete; }
        void setAutoDelete(bool autoDelete) { _autoDelete = autoDelete; }

    protected:
        QString _serviceName;
        QString _key;
        bool _insecureFallback = false;
        bool _autoDelete = true;
        QKeychain::Error _error = QKeychain::NoError;
        QString _errorString;
        int _chunkCount = 0;
        QByteArray _chunkBuffer;
    };

    class TWC_SYNC_EXPORT WriteJob : public Job
    {
        Q_OBJECT
    public:
        WriteJob(const QString &key, const QByteArray &data, QObject *parent = nullptr);

        void start();
        // Runs the write to its end in a local event loop.
        bool exec();

    signals:
        void finished(TWC::KeychainChunk::WriteJob *job);

    private slots:
        void slotWriteJobDone(QKeychain::Job *incomingJob);
    };

    class TWC_SYNC_EXPORT ReadJob : public Job
    {
        Q_OBJECT
    public:
        ReadJob(const QString &key, QObject *parent = nullptr);

        void start();
        bool exec();

    signals:
        void finished(TWC::KeychainChunk::ReadJob *job);

    private slots:
        void slotReadJobDone(QKeychain::Job *incomingJob);
    };

    class TWC_SYNC_EXPORT DeleteJob : public Job
    {
        Q_OBJECT
    public:
        DeleteJob(const QString &key, QObject *parent = nullptr);

        void start();
        bool exec();

    signals:
        void finished(TWC::KeychainChunk::DeleteJob *job);

    private slots:
        void slotDeleteJobDone(QKeychain::Job *incomingJob);
    };

} // namespace KeychainChunk
} // namespace TWC
