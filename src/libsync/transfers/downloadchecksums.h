#pragma once

#include "twcsynclib.h"

#include <QByteArray>
#include <QList>
#include <QMap>

#include <memory>
#include <vector>

namespace TWC {

class ChecksumCalculator;

// The checksums of a download's temporary file, computed from the blocks as they are written
// instead of in a pass over the file afterwards. Where the blocks do not tell the whole file,
// it is read: the part a resumed download found in place (once, before its first block), and
// everything again when the file was cut back (a request sent once more, a server that
// ignored the range). Owned by the download job, one computation per download attempt.
class TWC_SYNC_EXPORT DownloadChecksums
{
public:
    DownloadChecksums();
    ~DownloadChecksums();
    DownloadChecksums(const DownloadChecksums &) = delete;
    DownloadChecksums &operator=(const DownloadChecksums &) = delete;

    // Starts afresh for these types, in any letter case; empty and unknown ones are left out.
    void reset(const QList<QByteArray> &types);
    [[nodiscard]] bool isStarted() const { return _started; }
    // Whether the type is computed (an unknown type never is).
    [[nodiscard]] bool computes(const QByteArray &type) const;
    [[nodiscard]] qint64 size() const { return _size; }

    // A block of the file open as `fd`, written at `offset`. False when the file could not
    // be read where the blocks leave a gap.
    bool add(int fd, qint64 offset, const char *data, qint64 length);
    // Takes in the file up to `fileSize`, reading what no block gave.
    bool complete(int fd, qint64 fileSize);

    // The checksum of the bytes taken in, by the type's canonical name; empty for a type not
    // computed. The first call ends the computation.
    [[nodiscard]] QByteArray checksum(const QByteArray &type);

private:
    bool feed(const char *data, qint64 length);
    bool readFile(int fd, qint64 from, qint64 to);

    QList<QByteArray> _types; // canonical names
    std::vector<std::unique_ptr<ChecksumCalculator>> _calculators;
    QMap<QByteArray, QByteArray> _results;
    qint64 _size = 0;
    bool _started = false;
    bool _failed = false;
};

} // namespace TWC
