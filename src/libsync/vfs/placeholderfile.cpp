#include "vfs/placeholderfile.h"

#include "filesystem/filesystem.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace TWC::PlaceholderFile {

namespace {

    QString systemError(int error)
    {
        return QString::fromLocal8Bit(std::strerror(error));
    }

    // The common case, a placeholder where nothing is yet: written as an unnamed file of the
    // target's folder and linked under the target's name once complete. Linking never
    // replaces a file, and a crash before it leaves nothing behind. Empty when that cannot be
    // done here (no unnamed files on this file system, a file at the name, no /proc, a time
    // that cannot be set): the caller takes the named way then, which reports what fails.
    std::optional<Result<void, QString>> writeUnnamed(const QString &fullPath, qint64 mtime,
        const std::function<Result<void, QString>(const QString &temporaryPath)> &mark)
    {
        const auto slash = fullPath.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0) {
            return {};
        }
        const int fd = ::open(QFile::encodeName(fullPath.left(slash)).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0) {
            return {};
        }
        const auto closeFd = qScopeGuard([fd] { ::close(fd); });
        if (::write(fd, &content, 1) != 1) {
            return {};
        }
        const timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
        if (::futimens(fd, times) != 0) {
            return {};
        }
        const QString self = QStringLiteral("/proc/self/fd/%1").arg(fd);
        if (mark && !mark(self)) {
            return {};
        }
        if (::linkat(AT_FDCWD, QFile::encodeName(self).constData(), AT_FDCWD, QFile::encodeName(fullPath).constData(),
                AT_SYMLINK_FOLLOW)
            != 0) {
            return {};
        }
        return Result<void, QString>();
    }

} // namespace

Result<void, QString> write(const QString &fullPath, qint64 mtime,
    const std::function<Result<void, QString>(const QString &temporaryPath)> &mark)
{
    if (auto written = writeUnnamed(fullPath, mtime, mark)) {
        return *written;
    }

    const QFileInfo target(fullPath);
    int fd = -1;
    QString temporary;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temporary = target.path() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".~")
            + QString::number(QRandomGenerator::global()->bounded(0x10000000u, 0xffffffffu), 16);
        fd = ::open(QFile::encodeName(temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            return systemError(errno);
        }
    }
    if (fd < 0) {
        return systemError(EEXIST);
    }
    const auto discard = [&temporary] { ::unlink(QFile::encodeName(temporary).constData()); };

    const bool written = ::write(fd, &content, 1) == 1;
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
        const int error = written ? errno : writeError;
        discard();
        return systemError(error);
    }
    // A failure is logged by setModTime; the placeholder is of use all the same.
    FileSystem::setModTime(temporary, static_cast<time_t>(mtime));
    if (mark) {
        const auto marked = mark(temporary);
        if (!marked) {
            discard();
            return marked.error();
        }
    }
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(fullPath).constData()) != 0) {
        const int error = errno;
        discard();
        return systemError(error);
    }
    return {};
}

} // namespace TWC::PlaceholderFile
