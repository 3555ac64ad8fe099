/*
 * Opens an upload's file by descriptor without following a link and keeps its size, modification
 * time and inode from that moment; later checks compare fresh fstat results on the same descriptor
 * against them. open() is the only way to get one, and on any failure it returns null and reports
 * through the optional out-parameters. Reads use pread at explicit offsets, so readers that share
 * the object need no common position.
 */
#include "transfers/uploadfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TWC {

// The upload's own category (propagateuploadfilecommon.cpp).
TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPropagateUpload)

namespace {
    QString tr(const char *text)
    {
        return QCoreApplication::translate("UploadFile", text);
    }

    bool sameTime(const timespec &a, const timespec &b)
    {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    }
}

std::shared_ptr<UploadFile> UploadFile::open(const QString &path, OpenError *error, QString *errorText)
{
    const auto fail = [&](OpenError kind, const QString &text) {
        if (error) {
            *error = kind;
        }
        if (errorText) {
            *errorText = text;
        }
        return std::shared_ptr<UploadFile>();
    };

    // O_NONBLOCK: a FIFO swapped in at the path would otherwise block here until somebody
    // writes to it. It has no effect on the regular file that is wanted.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) {
            return fail(OpenError::Missing, tr("The file %1 is gone.").arg(path));
        }
        if (err == ELOOP) {
            return fail(OpenError::NotRegularFile,
                tr("The file %1 was replaced by a symbolic link; the link is not uploaded.").arg(path));
        }
        return fail(OpenError::Other, tr("Could not open %1: %2").arg(path, qt_error_string(err)));
    }

    // The object owns fd from here, so each failure return below closes it when file goes out of
    // scope.
    std::shared_ptr<UploadFile> file(new UploadFile(fd, path));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return fail(OpenError::Other, tr("Could not open %1: %2").arg(path, qt_error_string(errno)));
    }
    if (!S_ISREG(st.st_mode)) {
        return fail(OpenError::NotRegularFile, tr("%1 is no longer a regular file; it is not uploaded.").arg(path));
    }
    file->_size = st.st_size;
    file->_mtime = st.st_mtim;
    file->_inode = st.st_ino;
    return file;
}

UploadFile::UploadFile(int fd, const QString &path)
    : _fd(fd)
    , _path(path)
{
}

UploadFile::~UploadFile()
{
    if (_fd >= 0) {
        ::close(_fd);
    }
}

bool UploadFile::isAsMeasured(qint64 size, time_t mtime, quint64 inode) const
{
    // An inode of 0 skips that comparison, and only whole seconds of the stored modification time
    // are compared.
    return _size == size && _mtime.tv_sec == mtime && (inode == 0 || _inode == inode);
}

bool UploadFile::setModificationTime(time_t mtime)
{
    // UTIME_OMIT leaves the access time as it is; the second entry sets the modification time to
    // mtime with zero nanoseconds.
    const timespec times[2] = { { 0, UTIME_OMIT }, { mtime, 0 } };
    if (::futimens(_fd, times) != 0) {
        qCWarning(lcPropagateUpload) << "Could not set the modification time of" << _path << qt_error_string(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(_fd, &st) != 0) {
        return false;
    }
    // Taking the new size and time keeps changedSinceOpen() from reporting this re-stamp as a
    // change.
    _size = st.st_size;
    _mtime = st.st_mtim;
    return true;
}

qint64 UploadFile::read(qint64 offset, char *data, qint64 maxSize, QString *errorText) const
{
    for (;;) {
        // A return of 0 means the offset is at or past the end of the file.
        const auto n = ::pread(_fd, data, size_t(maxSize), off_t(offset));
        if (n >= 0) {
            return n;
        }
        // EINTR retries the same read; any other error ends with -1.
        if (errno != EINTR) {
            if (errorText) {
                *errorText = tr("Could not read %1: %2").arg(_path, qt_error_string(errno));
            }
            return -1;
        }
    }
}

qint64 UploadFile::currentSize() const
{
    struct stat st {};
    return ::fstat(_fd, &st) == 0 ? qint64(st.st_size) : -1;
}

bool UploadFile::changedSinceOpen() const
{
    struct stat st {};
    if (::fstat(_fd, &st) != 0) {
        // When fstat fails, the file counts as changed.
        return true;
    }
    // Comparing nanoseconds catches a rewrite within the same second that leaves the size
    // unchanged, where the file system records them.
    return st.st_size != _size || !sameTime(st.st_mtim, _mtime);
}

} // namespace TWC
