#pragma once

#include "twcsynclib.h"

#include <QIODevice>
#include <QLoggingCategory>
#include <QPointer>
#include <QString>

#include <memory>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcUploadDevice)

class BandwidthManager;
class UploadFile;

// The body of one PUT: one byte range of a local file, read-only, of exactly that length.
// The bandwidth manager throttles it through a quota per period or by choking it. Made by an
// upload for one request and handed to the PUT job, whose reply deletes it with itself.
class TWC_SYNC_EXPORT UploadDevice : public QIODevice
{
    Q_OBJECT
public:
    // The file is opened by open(), never through a link.
    UploadDevice(const QString &fileName, qint64 start, qint64 size, BandwidthManager *bwm);
    // Reads the upload's file as it has it open.
    UploadDevice(std::shared_ptr<UploadFile> file, qint64 start, qint64 size, BandwidthManager *bwm);
    ~UploadDevice() override;

    bool isSequential() const override { return false; }
    bool open(QIODevice::OpenMode mode) override;
    void close() override;
    qint64 size() const override { return _size; }
    bool seek(qint64 pos) override;
    bool atEnd() const override { return _readBytes >= _size; }
    // Opened unbuffered: everything not handed out yet is still in the file.
    qint64 bytesAvailable() const override { return _size - _readBytes; }

    void giveBandwidthQuota(qint64 bytes);
    void setBandwidthLimited(bool limited);
    bool isBandwidthLimited() const { return _bandwidthLimited; }
    void setChoked(bool choked);
    bool isChoked() const { return _choked; }

    // The bytes of the range handed to the network layer so far.
    qint64 readBytes() const { return _readBytes; }
    // Whether the file was written to since the device was opened, as far as its size and
    // modification time tell.
    bool fileChangedSinceOpen() const;
    // Whether a read was refused because the file changed under the device.
    bool changedWhileRead() const { return _changedWhileRead; }

public slots:
    void slotJobUploadProgress(qint64 bytesSent, qint64 bytesTotal);

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    void unregisterFromManager();

    QString _fileName;
    std::shared_ptr<UploadFile> _file;
    qint64 _startOffset;
    qint64 _size;
    qint64 _readBytes = 0;
    QPointer<BandwidthManager> _bandwidthManager;
    qint64 _quota = 0;
    qint64 _progressBytes = 0;
    bool _bandwidthLimited = false;
    bool _choked = false;

    bool _changedWhileRead = false;
};

} // namespace TWC
