/*
 * Sends several files as the parts of one POST. start reads each device whole into a part carrying
 * that file's headers, closes it, and sends all parts at low priority. finished logs the status,
 * closes any device still open and emits finishedSignal.
 */
#include "transfers/putmultifilejob.h"

#include "transfers/uploaddevice.h"

#include <QHttpPart>

namespace TWC {

Q_LOGGING_CATEGORY(lcPutMultiFileJob, "vantory.sync.networkjob.put.multi", QtInfoMsg)

PutMultiFileJob::PutMultiFileJob(AccountPtr account, const QUrl &url, std::vector<SingleUploadFileData> devices,
    QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _files(std::move(devices))
    , _url(url)
{
}

PutMultiFileJob::~PutMultiFileJob()
{
    // The reply reads the body while it lives; it goes before the body does.
    setReply(nullptr);
}

void PutMultiFileJob::start()
{
    QNetworkRequest request;
    for (auto &file : _files) {
        auto &device = *file._device;
        if (auto *uploadDevice = qobject_cast<UploadDevice *>(&device)) {
            // The whole body is handed over at once; a limit would only hold up the others.
            uploadDevice->setChoked(false);
            uploadDevice->setBandwidthLimited(false);
        }
        QHttpPart part;
        // A device of size 0 gives an empty part; every other body is copied into memory and stays
        // there, in _multiPart, for the whole request.
        part.setBody(device.size() != 0 ? device.readAll() : QByteArray());
        if (device.isOpen()) {
            device.close();
        }
        for (auto it = file._headers.cbegin(); it != file._headers.cend(); ++it) {
            part.setRawHeader(it.key(), it.value());
        }
        request.setPriority(QNetworkRequest::LowPriority);
        _multiPart.append(part);
    }

    // The body is the member multipart, so it lives as long as the job and thus as long as the
    // reply may read it.
    const auto reply = sendRequest(QByteArrayLiteral("POST"), _url, request, &_multiPart);
    const auto requestId = reply->request().rawHeader(QByteArrayLiteral("X-Request-ID"));
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcPutMultiFileJob) << " Network error: " << reply->errorString();
    }
    connect(reply, &QNetworkReply::uploadProgress, this, &PutMultiFileJob::uploadProgress);
    // The request id is copied into the lambda so the log lines need nothing from the job.
    connect(reply, &QNetworkReply::uploadProgress, this, [requestId](qint64 sent, qint64 total) {
        qCDebug(lcPutMultiFileJob) << requestId << "upload progress" << sent << total;
    });
    connect(this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);
    // Measured from sending, for msSinceStart.
    _elapsed.start();
    AbstractNetworkJob::start();
}

QString PutMultiFileJob::errorString() const
{
    return AbstractNetworkJob::errorString();
}

bool PutMultiFileJob::finished()
{
    qCInfo(lcPutMultiFileJob) << "POST of" << reply()->request().url().toString() << path() << "FINISHED WITH STATUS"
                              << replyStatusString() << httpStatus()
                              << reply()->attribute(QNetworkRequest::HttpReasonPhraseAttribute);
    for (auto &file : _files) {
        // Any device still open at this point is logged with its error and closed.
        if (file._device->isOpen()) {
            qCWarning(lcPutMultiFileJob) << "oneDevice has error:" << file._device->errorString();
            file._device->close();
        }
    }
    emit finishedSignal();
    return true;
}

} // namespace TWC

#include "moc_putmultifilejob.cpp"
