#include "transfers/uploaddevice.h"

#include "transfers/bandwidthmanager.h"
#include "transfers/uploadfile.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcUploadDevice, "vantory.sync.uploaddevice", QtInfoMsg)

UploadDevice::UploadDevice(const QString &fileName, qint64 start, qint64 size, BandwidthManager *bwm)
    : _fileName(fileName)
    , _startOffset(start)
    , _size(size)
    , _bandwidthManager(bwm)
{
    if (_bandwidthManager) {
        _bandwidthManager->registerUploadDevice(this);
    }
}

UploadDevice::UploadDevice(std::shared_ptr<UploadFile> file, qint64 start, qint64 size, BandwidthManager *bwm)
    : _fileName(file ? file->path() : QString())
    , _file(std::move(file))
    , _startOffset(start)
    , _size(size)
    , _bandwidthManager(bwm)
{
    if (_bandwidthManager) {
        _bandwidthManager->registerUploadDevice(this);
    }
}

UploadDevice::~UploadDevice()
{
    unregisterFromManager();
}

void UploadDevice::unregisterFromManager()
{
    if (_bandwidthManager) {
        _bandwidthManager->unregisterUploadDevice(this);
    }
}

bool UploadDevice::open(QIODevice::OpenMode mode)
{
    if (mode & QIODevice::WriteOnly) {
        return false;
    }

    if (!_file) {
        QString openError;
        _file = UploadFile::open(_fileName, nullptr, &openError);
        if (!_file) {
            setErrorString(openError);
            return false;
        }
    }
    const qint64 diskSize = _file->currentSize();
    if (diskSize < 0) {
        setErrorString(tr("Could not read %1.").arg(_fileName));
        return false;
    }

    _size = qBound(0ll, _size, qMax(0ll, diskSize - _startOffset));
    _readBytes = 0;
    // Unbuffered: a read-ahead buffer would hand out bytes the quota never granted and keep
    // its own idea of the position across a rewind.
    return QIODevice::open(mode | QIODevice::Unbuffered);
}

void UploadDevice::close()
{
    QIODevice::close();
}

bool UploadDevice::fileChangedSinceOpen() const
{
    return _file && _file->changedSinceOpen();
}

qint64 UploadDevice::writeData(const char *, qint64)
{
    qCCritical(lcUploadDevice) << "write to read only device";
    return 0;
}

qint64 UploadDevice::readData(char *data, qint64 maxlen)
{
    if (_size - _readBytes <= 0) {
        // Nothing more to send: later quotas would only be wasted on this device.
        unregisterFromManager();
        return -1;
    }
    maxlen = qMin(maxlen, _size - _readBytes);
    if (maxlen <= 0) {
        return 0;
    }
    if (_choked) {
        return 0;
    }
    if (_bandwidthLimited) {
        maxlen = qMin(maxlen, _quota);
        if (maxlen <= 0) {
            return 0;
        }
        _quota -= maxlen;
    }

    QString readError;
    const qint64 n = _file->read(_startOffset + _readBytes, data, maxlen, &readError);
    if (n == 0) {
        // The range was there when the device was opened: the file shrank since. Waiting for
        // more would stall the request until its time-out, and what went out so far is not
        // the file anyone saw, so the request fails instead.
        qCWarning(lcUploadDevice) << "File" << _fileName << "ended early at" << _startOffset + _readBytes;
        _changedWhileRead = true;
        setErrorString(tr("The file %1 changed while it was being uploaded.").arg(_fileName));
        return -1;
    }
    if (n < 0) {
        qCWarning(lcUploadDevice) << "Error reading" << _fileName << readError << n;
        setErrorString(readError);
        return -1;
    }
    _readBytes += n;
    if (_readBytes >= _size && fileChangedSinceOpen()) {
        // The bytes handed out may mix two versions of the file; the server must not store
        // them as a whole body, so the request breaks off before its last byte.
        qCWarning(lcUploadDevice) << "File" << _fileName << "changed while it was being uploaded";
        _changedWhileRead = true;
        setErrorString(tr("The file %1 changed while it was being uploaded.").arg(_fileName));
        _readBytes -= n;
        return -1;
    }
    return n;
}

void UploadDevice::slotJobUploadProgress(qint64 bytesSent, qint64 bytesTotal)
{
    if (bytesSent == 0 || bytesTotal == 0) {
        return;
    }
    _progressBytes = bytesSent;
}

bool UploadDevice::seek(qint64 pos)
{
    if (pos < 0 || pos > _size || !QIODevice::seek(pos)) {
        return false;
    }
    _readBytes = pos;
    return true;
}

void UploadDevice::giveBandwidthQuota(qint64 bytes)
{
    if (atEnd()) {
        return;
    }
    _quota = bytes;
    QMetaObject::invokeMethod(this, &UploadDevice::readyRead, Qt::QueuedConnection);
}

void UploadDevice::setBandwidthLimited(bool limited)
{
    _bandwidthLimited = limited;
    QMetaObject::invokeMethod(this, &UploadDevice::readyRead, Qt::QueuedConnection);
}

void UploadDevice::setChoked(bool choked)
{
    _choked = choked;
    if (!_choked) {
        QMetaObject::invokeMethod(this, &UploadDevice::readyRead, Qt::QueuedConnection);
    }
}

} // namespace TWC

#include "moc_uploaddevice.cpp"
