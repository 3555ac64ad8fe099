#pragma once

#include "twcsynclib.h"

#include <QString>

#include <ctime>
#include <memory>

namespace TWC {

// The local file of one upload, opened once: a link at its path is never followed, and
// anything but a regular file is refused. Every body and checksum of the upload reads from
// this descriptor, so whatever is swapped in at the path later (another file, a link to a
// file outside the sync folder) never reaches the server. Shared by the upload job, its
// body devices and its checksum reader; the descriptor closes with the last of them.
class TWC_SYNC_EXPORT UploadFile
{
public:
    enum class OpenError { None, Missing, NotRegularFile, Other };

    // Null on failure, with the reason in `error` and `errorText`.
    static std::shared_ptr<UploadFile> open(const QString &path, OpenError *error = nullptr,
        QString *errorText = nullptr);
    ~UploadFile();

    UploadFile(const UploadFile &) = delete;
    UploadFile &operator=(const UploadFile &) = delete;

    QString path() const { return _path; }

    // As the file was when opened (or last re-stamped with setModificationTime()).
    qint64 size() const { return _size; }
    time_t modificationTime() const { return _mtime.tv_sec; }
    quint64 inode() const { return _inode; }

    // Whether this is the file that was measured: same size and modification time, and the
    // same inode where one is known (0: not known).
    bool isAsMeasured(qint64 size, time_t mtime, quint64 inode) const;

    // Gives the file a new modification time through the descriptor.
    bool setModificationTime(time_t mtime);

    // Reads at an offset without moving any position, so that several readers (body devices
    // of chunks sent side by side, the checksum reader) share the descriptor. -1 on error,
    // with the reason in `errorText`.
    qint64 read(qint64 offset, char *data, qint64 maxSize, QString *errorText = nullptr) const;

    // The current size, -1 when the descriptor cannot be asked.
    qint64 currentSize() const;
    // Whether the file was written to since it was opened, as its size and modification time
    // (to the nanosecond) tell.
    bool changedSinceOpen() const;

private:
    UploadFile(int fd, const QString &path);

    int _fd = -1;
    QString _path;
    qint64 _size = 0;
    timespec _mtime {};
    quint64 _inode = 0;
};

} // namespace TWC
