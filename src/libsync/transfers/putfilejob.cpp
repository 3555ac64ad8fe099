/*
 * Sends one PUT whose body is read from a device. The constructors parent the device to the job,
 * and start copies the headers into a low-priority request. It sends to the full URL when one was
 * given, else to the DAV URL of the path. finished closes the device, logs the status and emits
 * finishedSignal for the owner to read the reply.
 */
#include "transfers/putfilejob.h"

#include "transfers/uploaddevice.h"

#include <QIODevice>

namespace TWC {

Q_LOGGING_CATEGORY(lcPutJob, "vantory.sync.networkjob.put", QtInfoMsg)

PUTFileJob::PUTFileJob(AccountPtr account, const QString &path, std::unique_ptr<QIODevice> device,
    const QMap<QByteArray, QByteArray> &headers, int chunk, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _device(device.release())
    , _headers(headers)
    , _chunkNumber(chunk)
{
    // The device goes with the job even if the request never starts.
    _device->setParent(this);
}

PUTFileJob::PUTFileJob(AccountPtr account, const QUrl &url, std::unique_ptr<QIODevice> device,
    const QMap<QByteArray, QByteArray> &headers, int chunk, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _device(device.release())
    , _headers(headers)
    , _url(url)
    , _chunkNumber(chunk)
{
    _device->setParent(this);
}

PUTFileJob::~PUTFileJob()
{
    // The reply is the device's parent once the request went out; deleting it first takes the
    // device along before anything here could touch it again.
    setReply(nullptr);
}

void PUTFileJob::start()
{
    QNetworkRequest req;
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it) {
        req.setRawHeader(it.key(), it.value());
    }
    req.setPriority(QNetworkRequest::LowPriority);

    // Only the URL constructor sets _url; with the path constructor it stays an invalid default
    // QUrl, so the path is used.
    const auto reply = sendRequest(QByteArrayLiteral("PUT"), _url.isValid() ? _url : makeDavUrl(path()), req, _device);
    // Kept for the progress log lines below.
    _requestId = reply->request().rawHeader(QByteArrayLiteral("X-Request-ID"));
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcPutJob) << " Network error: " << reply->errorString();
    }

    connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
        qCDebug(lcPutJob) << _requestId << "upload progress" << sent << total;
    });
    connect(reply, &QNetworkReply::uploadProgress, this, &PUTFileJob::uploadProgress);
    connect(this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);
    // Measured from sending, for msSinceStart.
    _requestTimer.start();
    AbstractNetworkJob::start();
}

QString PUTFileJob::errorString() const
{
    return _errorString.isEmpty() ? AbstractNetworkJob::errorString() : _errorString;
}

QString PUTFileJob::cancellationReason() const
{
    // A cancellation names a reason only when the upload device saw the file change while reading.
    const auto device = qobject_cast<const UploadDevice *>(_device.data());
    return device && device->changedWhileRead() ? device->errorString() : QString();
}

bool PUTFileJob::finished()
{
    if (_device) {
        // The QPointer is null once the device was deleted, hence the check.
        _device->close();
    }
    qCInfo(lcPutJob) << "PUT of" << reply()->request().url().toString() << "FINISHED WITH STATUS"
                     << replyStatusString()
                     << httpStatus()
                     << reply()->attribute(QNetworkRequest::HttpReasonPhraseAttribute);
    emit finishedSignal();
    return true;
}

} // namespace TWC

#include "moc_putfilejob.cpp"
