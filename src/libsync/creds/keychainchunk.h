#pragma once

#include "twcsynclib.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <qt6keychain/keychain.h>

namespace TWC {

class Account;

// Keychain jobs that keep one value under one keychain entry. With an account the entry is
// the account's (key built by AbstractCredentials::keychainKey from the given name); without
// one the given key is used as it is. Every entry lives under the application's service name.
// The value is never split: "chunk" in the log lines is that one entry.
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

        // On by default: the job releases itself (deferred) after emitting finished.
        bool autoDelete() const { return _autoDelete; }
        void setAutoDelete(bool autoDelete) { _autoDelete = autoDelete; }

        // Handed on to the key rule, where it plays no part.
        void setAppName(const QString &name) { _appName = name; }

    protected:
        // The key of the job's entry; writes always use the account id.
        QString entryKey(bool legacyLocations) const;

        QString _serviceName;
        Account *_account = nullptr;
        QString _key;
        QString _appName;
        bool _insecureFallback = false;
        bool _autoDelete = true;
        bool _legacyLocations = false;
        QKeychain::Error _error = QKeychain::NoError;
        QString _errorString;
        int _chunkCount = 0;
        QByteArray _chunkBuffer;
    };

    class TWC_SYNC_EXPORT WriteJob : public Job
    {
        Q_OBJECT
    public:
        WriteJob(Account *account, const QString &key, const QByteArray &data, QObject *parent = nullptr);
        WriteJob(const QString &key, const QByteArray &data, QObject *parent = nullptr);

        // finished(this) follows exactly once; an empty value finishes inside start().
        void start();
        // Runs the write to its end in a local event loop; true on success.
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
        ReadJob(Account *account, const QString &key, bool legacyLocations, QObject *parent = nullptr);
        ReadJob(const QString &key, QObject *parent = nullptr);

        // A backend that is not available yet gets one more try after a delay.
        void start();
        bool exec();

    signals:
        void finished(TWC::KeychainChunk::ReadJob *job);

    private slots:
        void slotReadJobDone(QKeychain::Job *incomingJob);

    private:
        bool _retryWhenUnavailable = true;
    };

    class TWC_SYNC_EXPORT DeleteJob : public Job
    {
        Q_OBJECT
    public:
        DeleteJob(Account *account, const QString &key, bool legacyLocations, QObject *parent = nullptr);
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
