#pragma once

#include "network/abstractnetworkjob.h"

#include <QElapsedTimer>
#include <QMap>
#include <QPointer>

#include <memory>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPutJob)

// One PUT whose body is read from a device: a whole file, one chunk of it or an encrypted
// temporary file. The job owns the device until the request goes out, then the reply does,
// so the body lives exactly as long as the network layer may read it. Deletes itself after
// finishedSignal().
class TWC_SYNC_EXPORT PUTFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // To a path below the account's WebDAV root.
    PUTFileJob(AccountPtr account, const QString &path, std::unique_ptr<QIODevice> device,
        const QMap<QByteArray, QByteArray> &headers, int chunk, QObject *parent = nullptr);
    // To a full URL; the job's path stays empty.
    PUTFileJob(AccountPtr account, const QUrl &url, std::unique_ptr<QIODevice> device,
        const QMap<QByteArray, QByteArray> &headers, int chunk, QObject *parent = nullptr);
    ~PUTFileJob() override;

    void start() override;
    QString errorString() const override;

    QIODevice *device() { return _device; }
    int chunkNumber() const { return _chunkNumber; }
    qint64 msSinceStart() const { return _requestTimer.elapsed(); }

signals:
    void finishedSignal();
    void uploadProgress(qint64 bytesSent, qint64 bytesTotal);

protected:
    bool finished() override;
    QString cancellationReason() const override;

private:
    QPointer<QIODevice> _device;
    QMap<QByteArray, QByteArray> _headers;
    QString _errorString;
    QUrl _url;
    QElapsedTimer _requestTimer;
    int _chunkNumber;
    QByteArray _requestId;
};

} // namespace TWC
