#pragma once

#include "network/abstractnetworkjob.h"
#include "item/syncfileitem.h"

#include <QMap>
#include <QPointer>

#include <functional>

class QIODevice;

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcGetJob)

class BandwidthManager;

// The GET of one file's content into a device the caller owns, resuming with a byte range
// when given an offset. The reply's ETag and range are checked before a byte is written, so
// a partial file is only ever continued with the bytes of the same version. Emits
// finishedSignal() once and deletes itself afterwards.
class TWC_SYNC_EXPORT GETFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // A path below the account's WebDAV root.
    GETFileJob(AccountPtr account, const QString &path, QIODevice *device, const QMap<QByteArray, QByteArray> &headers,
        const QByteArray &expectedEtagForResume, qint64 resumeStart, QObject *parent = nullptr);
    // A direct-download URL: sent without the account's credentials, ETag not checked.
    GETFileJob(AccountPtr account, const QUrl &url, QIODevice *device, const QMap<QByteArray, QByteArray> &headers,
        const QByteArray &expectedEtagForResume, qint64 resumeStart, QObject *parent = nullptr);
    ~GETFileJob() override;

    // Hears of every block written to the device, with the offset it was written at: a
    // download hashes its body on the way instead of reading the file again afterwards.
    using WriteObserver = std::function<void(qint64 offset, const char *data, qint64 length)>;
    void setWriteObserver(WriteObserver observer) { _writeObserver = std::move(observer); }

    void setBandwidthManager(BandwidthManager *bwm);
    // The expected size; the decompressed-size safety limit is this plus 20 MiB.
    void setDecompressionThresholdBase(qint64 base) { _decompressionThresholdBase = base; }

    void start() override;
    QString errorString() const override;

    QByteArray etag() const { return _etag; }
    // 0 once the server ignored the range and sent the whole file.
    qint64 resumeStart() const { return _resumeStart; }
    time_t lastModified() const { return _lastModified; }
    qint64 contentLength() const { return _contentLength; }
    SyncFileItem::Status errorStatus() const { return _errorStatus; }
    void setErrorStatus(SyncFileItem::Status status) { _errorStatus = status; }
    void setErrorString(const QString &text) { _errorString = text; }

    qint64 currentDownloadPosition() const;
    void cancel();

    // The bandwidth manager's hooks; reading resumes from the event loop.
    void setChoked(bool choked);
    void setBandwidthLimited(bool limited);
    void giveBandwidthQuota(qint64 quota);

signals:
    void finishedSignal();
    void downloadProgress(qint64 received, qint64 total);

protected:
    void newReplyHook(QNetworkReply *reply) override;
    bool finished() override;
    void onTimedOut() override;
    bool replyBodyCutOff(QNetworkReply *reply) const override;
    virtual qint64 writeToDevice(const QByteArray &data);

    QIODevice *_device;

private slots:
    void slotReadyRead();
    void slotMetaDataChanged();

private:
    void fail(const QString &text);
    void unregisterFromBandwidthManager();
    void emitFinishedOnce();
    // Whether the body of `reply` is shorter than its Content-Length, counting `pending`
    // bytes not read yet; a compressed body is not counted (the header gives its packed size).
    bool bodyShorterThanAnnounced(QNetworkReply *reply, qint64 pending) const;
    void failIfCutOff();

    QMap<QByteArray, QByteArray> _headers;
    QString _errorString;
    QByteArray _expectedEtagForResume;
    qint64 _resumeStart = 0;
    SyncFileItem::Status _errorStatus = SyncFileItem::NoStatus;
    QUrl _directDownloadUrl;
    QByteArray _etag;
    bool _bandwidthLimited = false;
    bool _bandwidthChoked = false;
    qint64 _bandwidthQuota = 0;
    QPointer<BandwidthManager> _bandwidthManager;
    bool _hasEmittedFinishedSignal = false;
    time_t _lastModified = 0;
    bool _saveBodyToFile = false;
    qint64 _decompressionThresholdBase = 0;
    qint64 _contentLength = -1;
    // Body bytes of the current reply handed to the device.
    qint64 _bodyBytesRead = 0;
    // Reused across reads, so that big blocks cost no allocation each.
    QByteArray _readBuffer;
    WriteObserver _writeObserver;
};

// The name of the temporary file a download is written to before it replaces `path`: beside
// it, hidden, "." + name + ".~" + random hexadecimal digits. Long names are cut at a character
// boundary so that the whole last component stays within 255 bytes of UTF-8.
TWC_SYNC_EXPORT QString createDownloadTmpFileName(const QString &path);

} // namespace TWC
