/*
 * Computes an upload's content and transmission checksums on the global thread pool. start hands
 * copies of the file handle, the cancel flag and the types to compute. compute reads the file in
 * blocks into both calculators and rejects a file that changed meanwhile. slotComputed runs on the
 * object's thread, builds the checksum headers and emits finished. The destructor sets the shared
 * cancel flag and waits, so the worker never runs past the object's life.
 */
#include "transfers/uploadchecksums.h"

#include "checksumcalculator.h"
#include "checksums.h"
#include "transfers/uploadfile.h"

#include <QLoggingCategory>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPropagateUpload)

namespace {
    // Upper bound of the read buffer: 1 MiB.
    constexpr qint64 blockSize = 1024 * 1024;
}

UploadChecksums::UploadChecksums(std::shared_ptr<UploadFile> file, const QByteArray &contentType,
    const QByteArray &transmissionType, QObject *parent)
    : QObject(parent)
    , _file(std::move(file))
    , _contentType(contentType)
    , _transmissionType(transmissionType)
{
    connect(&_watcher, &QFutureWatcherBase::finished, this, &UploadChecksums::slotComputed);
}

UploadChecksums::~UploadChecksums()
{
    *_cancelled = true;
    _watcher.waitForFinished();
}

void UploadChecksums::start()
{
    qCDebug(lcPropagateUpload) << "Computing" << _contentType << _transmissionType << "of" << _file->path();
    auto file = _file;
    // Only copies are captured, so the worker touches nothing of this object.
    auto cancelled = _cancelled;
    const auto contentType = _contentType;
    // One checksum of one type serves both.
    const auto transmissionType = _transmissionType == _contentType ? QByteArray() : _transmissionType;
    _watcher.setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [file, cancelled, contentType, transmissionType] {
        return compute(*file, contentType, transmissionType, *cancelled);
    }));
}

UploadChecksums::Result UploadChecksums::compute(const UploadFile &file, const QByteArray &contentType,
    const QByteArray &transmissionType, const std::atomic_bool &cancelled)
{
    Result result;
    std::optional<ChecksumCalculator> content;
    std::optional<ChecksumCalculator> transmission;
    if (!contentType.isEmpty()) {
        content.emplace(file.path(), contentType);
    }
    if (!transmissionType.isEmpty()) {
        transmission.emplace(file.path(), transmissionType);
    }

    // Example: a 100-byte file gets a 4096-byte buffer, a 500000-byte file one of 500001 bytes,
    // and anything from 1 MiB up one of 1 MiB.
    QByteArray buffer(qBound<qint64>(4096, file.size() + 1, blockSize), Qt::Uninitialized);
    qint64 offset = 0;
    for (;;) {
        // Checked before each block; a cancelled run reports ReadError.
        if (cancelled) {
            result.outcome = Outcome::ReadError;
            return result;
        }
        // Reads at an explicit offset; 0 bytes means the end of the file, a negative count a read
        // failure.
        const qint64 n = file.read(offset, buffer.data(), buffer.size(), &result.errorString);
        if (n < 0) {
            result.outcome = Outcome::ReadError;
            return result;
        }
        if (n == 0) {
            break;
        }
        offset += n;
        if (content) {
            content->addChunk(buffer, n);
        }
        if (transmission) {
            transmission->addChunk(buffer, n);
        }
    }

    // Bytes from two versions of the file would make a checksum of neither.
    if (offset != file.size() || file.changedSinceOpen()) {
        result.outcome = Outcome::Changed;
        return result;
    }
    // Either calculator exists only when its type was asked for.
    if (content) {
        result.content = content->finalResult();
    }
    if (transmission) {
        result.transmission = transmission->finalResult();
    }
    return result;
}

void UploadChecksums::slotComputed()
{
    const auto result = _watcher.result();
    _finished = true;
    _outcome = result.outcome;
    _errorString = result.errorString;
    // Headers are built only for Computed; after ReadError or Changed they keep their earlier
    // values.
    if (_outcome == Outcome::Computed) {
        _contentHeader = makeChecksumHeader(ChecksumCalculator::canonicalTypeName(_contentType), result.content);
        _transmissionHeader = makeChecksumHeader(ChecksumCalculator::canonicalTypeName(_transmissionType),
            _transmissionType == _contentType ? result.content : result.transmission);
    }
    emit finished();
}

} // namespace TWC

#include "moc_uploadchecksums.cpp"
