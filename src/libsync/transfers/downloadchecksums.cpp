/*
 * Keeps one running checksum per requested type over a download's file, with _size counting the
 * leading bytes taken in so far. A block that starts at _size is fed straight on; one past it
 * first reads the gap from the file by descriptor, and one before it restarts every calculator
 * from byte zero. complete() reads whatever no block covered, and the first checksum() call turns
 * the calculators into stored results. Any read or hash failure sticks until the next reset().
 */
#include "transfers/downloadchecksums.h"

#include "checksumcalculator.h"
#include "transfers/propagatedownload.h"

#include <cerrno>

#include <unistd.h>

namespace TWC {

namespace {
    // A gap is read through one buffer of at most this size, so a large gap costs this much memory
    // rather than the gap's size.
    constexpr qint64 readBlockSize = 1024 * 1024;
}

DownloadChecksums::DownloadChecksums() = default;

DownloadChecksums::~DownloadChecksums() = default;

void DownloadChecksums::reset(const QList<QByteArray> &wanted)
{
    // A copy: `wanted` may be _types itself.
    const QList<QByteArray> types = wanted;
    _types.clear();
    _calculators.clear();
    _results.clear();
    for (const auto &type : types) {
        const QByteArray canonical = ChecksumCalculator::canonicalTypeName(type);
        // Names are deduplicated after canonicalisation, so two spellings of one type get a single
        // calculator.
        if (!canonical.isEmpty() && !_types.contains(canonical)) {
            _types.append(canonical);
            _calculators.push_back(std::make_unique<ChecksumCalculator>(QString(), canonical));
        }
    }
    _size = 0;
    _started = true;
    _failed = false;
}

bool DownloadChecksums::computes(const QByteArray &type) const
{
    return _types.contains(ChecksumCalculator::canonicalTypeName(type));
}

bool DownloadChecksums::add(int fd, qint64 offset, const char *data, qint64 length)
{
    // With nothing to compute, or after a failure, only the block's end is kept, so size() still
    // follows the file.
    if (_calculators.empty() || _failed) {
        _size = offset + length;
        return !_failed;
    }
    // Example: after 100 bytes, a block at offset 40 resets, reads bytes 0 to 40 back from the
    // file, then feeds the block.
    if (offset < _size) {
        // Cut back: what was taken in is no longer the file's start.
        reset(_types);
    }
    if (offset > _size && !readFile(fd, _size, offset)) {
        return false;
    }
    return feed(data, length);
}

bool DownloadChecksums::complete(int fd, qint64 fileSize)
{
    if (_failed) {
        return false;
    }
    if (fileSize < _size) {
        reset(_types);
    }
    return fileSize == _size || readFile(fd, _size, fileSize);
}

QByteArray DownloadChecksums::checksum(const QByteArray &type)
{
    if (_failed) {
        return {};
    }
    if (!_calculators.empty()) {
        // Each result is stored under the canonical name at the same index in _types. Clearing the
        // calculators means later add() calls only move _size.
        for (std::size_t i = 0; i < _calculators.size(); ++i) {
            _results.insert(_types.at(static_cast<qsizetype>(i)), _calculators.at(i)->finalResult());
        }
        _calculators.clear();
    }
    return _results.value(ChecksumCalculator::canonicalTypeName(type));
}

bool DownloadChecksums::feed(const char *data, qint64 length)
{
    const QByteArray block = QByteArray::fromRawData(data, length);
    for (const auto &calculator : _calculators) {
        if (!calculator->addChunk(block, length)) {
            _failed = true;
            return false;
        }
    }
    _size += length;
    return true;
}

bool DownloadChecksums::readFile(int fd, qint64 from, qint64 to)
{
    if (_calculators.empty()) {
        _size = to;
        return true;
    }
    QByteArray buffer(qMin(readBlockSize, to - from), Qt::Uninitialized);
    qint64 at = from;
    while (at < to) {
        // pread leaves the descriptor's own offset alone, so the writer's file position is not
        // disturbed by this read.
        const ssize_t got = ::pread(fd, buffer.data(), static_cast<size_t>(qMin<qint64>(buffer.size(), to - at)), at);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // A zero read means the file ends before `to`, so the bytes the checksum needs are
        // missing; this counts as a failure, like an error.
        if (got <= 0) {
            qCWarning(lcPropagateDownload) << "Could not read the file to compute its checksum at" << at
                                           << "of" << to << (got < 0 ? errno : 0);
            _failed = true;
            return false;
        }
        if (!feed(buffer.constData(), got)) {
            return false;
        }
        at += got;
    }
    return true;
}

} // namespace TWC
