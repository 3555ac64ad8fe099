/*
 * Runs a GET for one file and streams the reply body into a device, resuming from _resumeStart
 * with a Range request. newReplyHook prepares each reply, including re-sent ones.
 * slotMetaDataChanged checks the status, ETag and Content-Range, and only then turns saving on.
 * slotReadyRead then moves the body through writeToDevice at most one block at a time, following
 * the bandwidth manager's choke, limit and quota. The job signals its end once, after checking the
 * body against the announced length. A helper also builds hidden temporary names for downloads.
 */
#include "transfers/getfilejob.h"

#include "asserts.h"
#include "network/httplogger.h"
#include "transfers/replyhelpers.h"
#include "utility.h"

#include "transfers/bandwidthmanager.h"

#include <QFileDevice>
#include <QRegularExpression>

namespace TWC {

Q_LOGGING_CATEGORY(lcGetJob, "vantory.sync.networkjob.get", QtInfoMsg)

namespace {
    // The reply holds back at most this much while the body is saved, so a slow disk or a
    // bandwidth limit still leaves the rest in the network stack. Each time the buffer is
    // full the network thread waits for this one to empty it: with a few KiB that hand-over
    // happens tens of thousands of times per GiB and caps the download far below the link.
    constexpr qint64 readBufferSize = 1024 * 1024;
    // The temporary file is unbuffered: one write per block.
    constexpr qint64 blockSize = 1024 * 1024;
    // Added to the job's threshold base to give the size above which Qt checks a compressed
    // reply's decompressed output.
    constexpr qint64 decompressionMargin = 20971520;
}

GETFileJob::GETFileJob(AccountPtr account, const QString &path, QIODevice *device,
    const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume, qint64 resumeStart,
    QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _device(device)
    , _headers(headers)
    , _expectedEtagForResume(expectedEtagForResume)
    , _resumeStart(resumeStart)
{
}

// The encoded URL also serves as path() for logging; a non-empty _directDownloadUrl is what
// selects the direct download below.
GETFileJob::GETFileJob(AccountPtr account, const QUrl &url, QIODevice *device,
    const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume, qint64 resumeStart,
    QObject *parent)
    : AbstractNetworkJob(account, QString::fromUtf8(url.toEncoded()), parent)
    , _device(device)
    , _headers(headers)
    , _expectedEtagForResume(expectedEtagForResume)
    , _resumeStart(resumeStart)
    , _directDownloadUrl(url)
{
}

GETFileJob::~GETFileJob()
{
    // Also done here for a job destroyed before its reply ends; with no manager set, it does
    // nothing.
    unregisterFromBandwidthManager();
}

void GETFileJob::setBandwidthManager(BandwidthManager *bwm)
{
    _bandwidthManager = bwm;
}

void GETFileJob::unregisterFromBandwidthManager()
{
    if (_bandwidthManager) {
        _bandwidthManager->unregisterDownloadJob(this);
    }
}

void GETFileJob::start()
{
    // Example: with 4096 bytes already on disk, the request asks for bytes=4096-, and
    // slotMetaDataChanged later checks that the reply starts there.
    if (_resumeStart > 0) {
        _headers[QByteArrayLiteral("Range")] = "bytes=" + QByteArray::number(_resumeStart) + '-';
        _headers[QByteArrayLiteral("Accept-Ranges")] = QByteArrayLiteral("bytes");
        qCDebug(lcGetJob) << "Retry with range " << _headers[QByteArrayLiteral("Range")];
    }

    QNetworkRequest req;
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it) {
        req.setRawHeader(it.key(), it.value());
    }
    req.setPriority(QNetworkRequest::LowPriority);
    req.setDecompressedSafetyCheckThreshold(_decompressionThresholdBase + decompressionMargin);

    if (_directDownloadUrl.isEmpty()) {
        sendRequest(QByteArrayLiteral("GET"), makeDavUrl(path()), req);
    } else {
        // The link itself authorises the download; the account's credentials stay home.
        req.setAttribute(QNetworkRequest::User, true);
        sendRequest(QByteArrayLiteral("GET"), _directDownloadUrl, req);
    }

    if (_bandwidthManager) {
        _bandwidthManager->registerDownloadJob(this);
    }

    connect(this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);

    AbstractNetworkJob::start();
}

void GETFileJob::newReplyHook(QNetworkReply *reply)
{
    // Set on each new reply, and again when its metadata arrives, because the limit belongs to the
    // reply object.
    reply->setReadBufferSize(readBufferSize);
    // A re-sent request (a dropped connection, a redirect) starts its body from the first
    // byte again: what an earlier reply wrote must not stay in front of it.
    _saveBodyToFile = false;
    _bodyBytesRead = 0;
    // Only a file device can be cut back; other devices keep what they already hold.
    if (auto file = qobject_cast<QFileDevice *>(_device); file && file->isOpen() && file->size() > _resumeStart) {
        qCInfo(lcGetJob) << "Dropping" << file->size() - _resumeStart << "bytes of an earlier reply";
        file->resize(_resumeStart);
        file->seek(_resumeStart);
    }

    connect(reply, &QNetworkReply::metaDataChanged, this, &GETFileJob::slotMetaDataChanged);
    connect(reply, &QIODevice::readyRead, this, &GETFileJob::slotReadyRead);
    // The reply's end also runs slotReadyRead, so the last buffered bytes get written and the job
    // ends there.
    connect(reply, &QNetworkReply::finished, this, &GETFileJob::slotReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &GETFileJob::downloadProgress);
}

void GETFileJob::fail(const QString &text)
{
    // The abort makes the reply finish. Because _saveBodyToFile is still false at that point,
    // slotReadyRead ends the job at once with this error.
    _errorString = text;
    _errorStatus = SyncFileItem::NormalError;
    reply()->abort();
}

void GETFileJob::slotMetaDataChanged()
{
    QNetworkReply *r = reply();
    // Signals from a reply that has since been replaced are ignored.
    if (!r || sender() != r) {
        return;
    }
    r->setReadBufferSize(readBufferSize);

    const int httpCode = httpStatus();

    if (httpCode == 301 || httpCode == 302 || httpCode == 303 || httpCode == 307 || httpCode == 308
        || httpCode == 401) {
        // The base class follows the redirect or retries with credentials; a new reply comes
        // through newReplyHook, and this one's body is not the file.
        const bool readyReadDisconnected = disconnect(r, &QIODevice::readyRead, this, &GETFileJob::slotReadyRead);
        const bool finishedDisconnected = disconnect(r, &QNetworkReply::finished, this, &GETFileJob::slotReadyRead);
        TWC_ASSERT(readyReadDisconnected && finishedDisconnected);
        const QUrl target = r->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        if (!target.isEmpty() && !isFollowableRedirect(r->request().url().resolved(target))) {
            // The base does not follow it and names the refusal; the download fails here
            // rather than ending as an empty file.
            _errorStatus = SyncFileItem::NormalError;
            r->abort();
        }
        return;
    }
    if (httpCode < 200 || httpCode > 299) {
        // Keep the error body for the caller instead of saving it.
        r->setReadBufferSize(0);
        return;
    }
    if (r->error() != QNetworkReply::NoError) {
        return;
    }

    _etag = getEtagFromReply(r);

    if (!_directDownloadUrl.isEmpty() && !_etag.isEmpty()) {
        qCInfo(lcGetJob) << "Direct download used, ignoring server ETag" << _etag;
        _etag = QByteArray();
    } else if (_directDownloadUrl.isEmpty()) {
        // On the server path an ETag is required. When resuming, it must also equal the one the
        // partial file was fetched with, and either failure aborts before any byte is saved.
        if (_etag.isEmpty()) {
            qCWarning(lcGetJob) << "No E-Tag reply by server, considering it invalid";
            fail(tr("No E-Tag received from server, check Proxy/Gateway"));
            return;
        }
        if (!_expectedEtagForResume.isEmpty() && _expectedEtagForResume != _etag) {
            qCWarning(lcGetJob) << "We received a different E-Tag for resuming!" << _expectedEtagForResume << "vs"
                                << _etag;
            fail(tr("We received a different E-Tag for resuming. Retrying next time."));
            return;
        }
    }

    bool ok = false;
    // A missing or unreadable Content-Length becomes 0, which later turns off the cut-off check.
    _contentLength = r->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    if (!ok) {
        _contentLength = 0;
    }

    qint64 start = 0;
    const QByteArray ranges = r->rawHeader(QByteArrayLiteral("Content-Range"));
    if (!ranges.isEmpty()) {
        static const QRegularExpression rx(QStringLiteral("bytes (\\d+)-"));
        const auto match = rx.match(QString::fromLatin1(ranges));
        if (match.hasMatch()) {
            start = match.captured(1).toLongLong();
        }
    }
    // Example: when resuming at 500, a Content-Range of "bytes 0-" fails the download. No
    // Content-Range at all gives start 0, and the device is started afresh.
    if (start != _resumeStart) {
        qCWarning(lcGetJob) << "Wrong content-range: " << ranges << " while expecting start was" << _resumeStart;
        if (!ranges.isEmpty()) {
            fail(tr("Server returned wrong content-range"));
            return;
        }
        // The server ignored the range and sends the whole file: start the device afresh. A
        // file may be open on a descriptor alone, with no name to open it by again.
        bool restarted = false;
        if (auto file = qobject_cast<QFileDevice *>(_device)) {
            restarted = file->resize(0) && file->seek(0);
        } else {
            _device->close();
            restarted = _device->open(QIODevice::WriteOnly);
        }
        if (!restarted) {
            fail(_device->errorString());
            return;
        }
        // From here on the body is the whole file, so currentDownloadPosition and later re-sent
        // replies count from 0.
        _resumeStart = 0;
    }

    const QVariant lastModified = r->header(QNetworkRequest::LastModifiedHeader);
    if (!lastModified.isNull()) {
        _lastModified = Utility::qDateTimeToTime_t(lastModified.toDateTime());
    }

    // Only from here does slotReadyRead move the body to the device.
    _saveBodyToFile = true;
}

void GETFileJob::setChoked(bool choked)
{
    _bandwidthChoked = choked;
    // Queued by name, so reading resumes from the event loop after the flag changes rather than
    // inside the manager's call.
    QMetaObject::invokeMethod(this, "slotReadyRead", Qt::QueuedConnection);
}

void GETFileJob::setBandwidthLimited(bool limited)
{
    _bandwidthLimited = limited;
    QMetaObject::invokeMethod(this, "slotReadyRead", Qt::QueuedConnection);
}

void GETFileJob::giveBandwidthQuota(qint64 quota)
{
    _bandwidthQuota = quota;
    qCDebug(lcGetJob) << "Got" << quota << "bytes";
    QMetaObject::invokeMethod(this, "slotReadyRead", Qt::QueuedConnection);
}

qint64 GETFileJob::currentDownloadPosition() const
{
    // The device position counts only once it has moved past the resume point; before that, the
    // resume point itself is reported.
    if (_device && _device->pos() > 0 && _device->pos() > _resumeStart) {
        return _device->pos();
    }
    return _resumeStart;
}

void GETFileJob::cancel()
{
    if (reply() && reply()->isRunning()) {
        reply()->abort();
    }
    if (_device && _device->isOpen()) {
        _device->close();
    }
}

// Overridden by the decrypting job. The caller treats any result other than the input size as a
// write failure.
qint64 GETFileJob::writeToDevice(const QByteArray &data)
{
    return _device->write(data);
}

void GETFileJob::slotReadyRead()
{
    QNetworkReply *r = reply();
    if (!r) {
        return;
    }
    // The block size is fixed for this call from what is available now, capped at blockSize. The
    // buffer only ever grows, so it is reused across calls.
    const qint64 bufferSize = qMin(blockSize, r->bytesAvailable());
    if (_readBuffer.size() < bufferSize) {
        _readBuffer.resize(bufferSize);
    }
    char *buffer = _readBuffer.data();

    while (r->bytesAvailable() > 0 && _saveBodyToFile) {
        if (_bandwidthChoked) {
            qCWarning(lcGetJob) << "Download choked";
            break;
        }
        qint64 toRead = bufferSize;
        if (_bandwidthLimited) {
            // Example: with 300 KiB of quota and a 1 MiB block, 300 KiB is read and the quota
            // drops to 0, so the next pass stops until giveBandwidthQuota.
            toRead = qMin(bufferSize, _bandwidthQuota);
            if (toRead == 0) {
                qCWarning(lcGetJob) << "Out of quota";
                break;
            }
            _bandwidthQuota -= toRead;
        }

        const qint64 read = r->read(buffer, toRead);
        if (read < 0) {
            _errorString = networkReplyErrorString(*r);
            _errorStatus = SyncFileItem::NormalError;
            qCWarning(lcGetJob) << "Error while reading from device: " << _errorString;
            r->abort();
            return;
        }

        // Taken before writing, so the observer learns where this block begins in the device.
        const qint64 offset = _device->pos();
        const qint64 written = writeToDevice(QByteArray::fromRawData(buffer, read));
        if (written != read) {
            _errorString = _device->errorString();
            _errorStatus = SyncFileItem::NormalError;
            qCWarning(lcGetJob) << "Error while writing to file" << written << read << _errorString;
            // A reply that has already ended signals nothing more when aborted, and its end
            // was put off for the bytes still to write: end the job here.
            const bool replyEnded = r->isFinished();
            r->abort();
            if (!replyEnded) {
                return;
            }
            _saveBodyToFile = false;
            break;
        }
        _bodyBytesRead += read;
        if (_writeObserver) {
            _writeObserver(offset, buffer, read);
        }
    }

    // Ends only once the reply is done and either drained or no longer saving. The flag keeps this
    // path and finished() from signalling twice.
    if (r->isFinished() && (r->bytesAvailable() == 0 || !_saveBodyToFile)) {
        unregisterFromBandwidthManager();
        if (!_hasEmittedFinishedSignal) {
            failIfCutOff();
            qCInfo(lcGetJob) << "GET of" << HttpLogger::maskedUrl(r->request().url()) << "FINISHED WITH STATUS"
                             << replyStatusString() << r->rawHeader(QByteArrayLiteral("Content-Range"))
                             << r->rawHeader(QByteArrayLiteral("Content-Length"));
            emit finishedSignal();
        }
        _hasEmittedFinishedSignal = true;
        deleteLater();
    }
}

bool GETFileJob::finished()
{
    // Returning false keeps the job running while body bytes still wait; slotReadyRead, which the
    // reply's end also reaches, drains them and ends it.
    if (_saveBodyToFile && reply()->bytesAvailable()) {
        return false;
    }
    unregisterFromBandwidthManager();
    emitFinishedOnce();
    return true;
}

bool GETFileJob::bodyShorterThanAnnounced(QNetworkReply *reply, qint64 pending) const
{
    // Skipped when the length is unknown or a content encoding is set, because Content-Length then
    // counts encoded bytes rather than the decoded bytes read here.
    if (!_saveBodyToFile || reply->error() != QNetworkReply::NoError || _contentLength <= 0
        || reply->hasRawHeader(QByteArrayLiteral("Content-Encoding"))) {
        return false;
    }
    // Example: 1000 bytes announced, 600 read and 300 still pending make 900, so the body counts
    // as cut off.
    return _bodyBytesRead + pending < _contentLength;
}

bool GETFileJob::replyBodyCutOff(QNetworkReply *reply) const
{
    // The bytes still waiting in the reply count as arrived.
    return bodyShorterThanAnnounced(reply, reply->bytesAvailable());
}

void GETFileJob::failIfCutOff()
{
    QNetworkReply *r = reply();
    // An error that is already set wins; the cut-off is recorded only when no other error was set.
    if (r && _errorStatus == SyncFileItem::NoStatus && bodyShorterThanAnnounced(r, 0)) {
        qCWarning(lcGetJob) << "Only" << _bodyBytesRead << "of" << _contentLength << "bytes arrived";
        _errorString = bodyCutOffErrorString();
        _errorStatus = SyncFileItem::NormalError;
    }
}

void GETFileJob::emitFinishedOnce()
{
    if (!_hasEmittedFinishedSignal) {
        failIfCutOff();
        emit finishedSignal();
    }
    _hasEmittedFinishedSignal = true;
}

void GETFileJob::onTimedOut()
{
    qCWarning(lcGetJob) << "Timeout" << HttpLogger::maskedUrl(reply() ? reply()->request().url() : QUrl(path()));
    if (!reply()) {
        return;
    }
    _errorString = tr("Connection Timeout");
    // A timeout is a FatalError, unlike the NormalError of the other failures in this job.
    _errorStatus = SyncFileItem::FatalError;
    reply()->abort();
}

QString GETFileJob::errorString() const
{
    // The job's own message comes first; otherwise the base class's message is used.
    if (!_errorString.isEmpty()) {
        return _errorString;
    }
    return AbstractNetworkJob::errorString();
}

QString createDownloadTmpFileName(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = slash < 0 ? path : path.mid(slash + 1);
    const QString folder = slash < 0 ? QString() : path.left(slash);

    // The last component is "." + name + ".~" + up to eight digits and must fit the file
    // system's 255 bytes: the name keeps at most 242 bytes of UTF-8, whole characters only.
    constexpr qsizetype maxNameBytes = 242;
    // Example: a name of 300 ASCII characters keeps 242. If a two-byte character would start at
    // byte 241, the name stops before it at 241 bytes.
    qsizetype cut = 0;
    qsizetype bytes = 0;
    while (cut < name.size()) {
        // A surrogate pair is measured and kept as one character, so a cut never splits it.
        const bool pair = name.at(cut).isHighSurrogate() && cut + 1 < name.size() && name.at(cut + 1).isLowSurrogate();
        const qsizetype units = pair ? 2 : 1;
        const qsizetype charBytes = name.mid(cut, units).toUtf8().size();
        if (bytes + charBytes > maxNameBytes) {
            break;
        }
        bytes += charBytes;
        cut += units;
    }

    const QString tmpName = QLatin1Char('.') + name.left(cut) + QLatin1String(".~")
        + QString::number(static_cast<uint>(Utility::rand()), 16);
    // A path with no slash gives a bare temporary name with no folder part.
    return folder.isEmpty() ? tmpName : folder + QLatin1Char('/') + tmpName;
}

} // namespace TWC

#include "moc_getfilejob.cpp"
