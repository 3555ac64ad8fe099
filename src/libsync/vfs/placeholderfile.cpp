#include "vfs/placeholderfile.h"

#include "filesystem/filesystem.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace TWC::PlaceholderFile {

namespace {

    QString systemError(int error)
    {
        return QString::fromLocal8Bit(std::strerror(error));
    }

} // namespace

Result<void, QString> write(const QString &fullPath, qint64 mtime,
    const std::function<Result<void, QString>(const QString &temporaryPath)> &mark)
{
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
