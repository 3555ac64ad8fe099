/*
 * Wraps the file-system operations the synchronisation needs: read-only switching through raw mode
 * bits, renaming that refuses to overwrite, removal, moving to the trash, shared-read opening,
 * path joining, and QFileInfo queries that reuse a given info when it is for the same path. Write
 * permissions are restored from defaults derived once from the process umask, which is read from
 * /proc so that the mask never has to be changed. Several calls are plain answers on this build,
 * for example longWinPath returns its input unchanged.
 */
#include "filesystembase.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaType>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#endif

namespace TWC {

Q_LOGGING_CATEGORY(lcFileSystem, "vantory.sync.filesystem", QtInfoMsg)

namespace {

    // Registered when the library loads, so that LockMode can go through queued connections.
    const bool lockModeRegistered = [] {
        qRegisterMetaType<FileSystem::LockMode>();
        return true;
    }();

    constexpr mode_t allWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

    // Assumed when the mask cannot be read: grants group and others nothing.
    constexpr mode_t fallbackUmask = 022;

    // Reads the mask from the kernel's process status. umask(2) can only read the mask by
    // changing it, and any file another thread created in that moment would get the
    // temporary mask.
    mode_t readProcessUmask()
    {
        // The "e" in the mode opens the file close-on-exec in glibc, so child processes do not
        // inherit the handle.
        FILE *status = std::fopen("/proc/self/status", "re");
        if (!status) {
            qCWarning(lcFileSystem) << "Could not read the umask, assuming" << Qt::oct << fallbackUmask;
            return fallbackUmask;
        }
        char line[256];
        bool found = false;
        // Starts at the fallback, so a "Umask:" line that cannot be parsed still leaves a known
        // value; the found flag then reports the failure.
        unsigned int mask = fallbackUmask;
        while (std::fgets(line, sizeof(line), status)) {
            if (std::strncmp(line, "Umask:", 6) == 0) {
                // The kernel writes the mask in octal, for example "Umask:\t0022".
                found = std::sscanf(line + 6, "%o", &mask) == 1;
                break;
            }
        }
        std::fclose(status);
        if (!found) {
            qCWarning(lcFileSystem) << "Could not read the umask, assuming" << Qt::oct << fallbackUmask;
            return fallbackUmask;
        }
        // Only the permission bits of the mask matter.
        return static_cast<mode_t>(mask & 0777);
    }

    mode_t defaultWriteBits()
    {
        // Computed once per process; the owner always gets write. For example, a umask of 022
        // gives 0200, and a umask of 002 gives 0220.
        static const mode_t bits = [] {
            const mode_t mask = readProcessUmask();
            mode_t result = S_IWUSR;
            if (!(mask & S_IWGRP)) {
                result |= S_IWGRP;
            }
            if (!(mask & S_IWOTH)) {
                result |= S_IWOTH;
            }
            return result;
        }();
        return bits;
    }

    // Works on the mode bits directly so that read, execute and the special bits stay
    // exactly as they are; the Qt permission flags cannot express the latter.
    mode_t readOnlyMode(mode_t current, bool readonly, mode_t defaults)
    {
        // Masking with 07777 drops the file-type bits of st_mode, so chmod gets permissions only.
        // For example, a file with mode 0644 becomes 0444 when made read-only, and 0644 again when
        // made writable with defaults of 0200.
        mode_t mode = current & 07777;
        mode &= ~allWriteBits;
        if (!readonly) {
            mode |= defaults;
        }
        return mode;
    }

} // namespace

namespace FileSystem {

    void setFileReadOnly(const QString &path, bool readonly)
    {
        // The defaults are fixed at the first call, whichever way it goes.
        const mode_t defaults = defaultWriteBits();

        const QByteArray encoded = QFile::encodeName(path);
        struct stat st;
        // A path that cannot be stat'ed is left alone without any report.
        if (::stat(encoded.constData(), &st) != 0) {
            return;
        }
        const mode_t mode = readOnlyMode(st.st_mode, readonly, defaults);
        // chmod runs only when the bits actually change, and its result is ignored.
        if (mode != (st.st_mode & 07777)) {
            (void)::chmod(encoded.constData(), mode);
        }
    }

    bool setFileReadOnlyWeak(const QString &path, bool readonly)
    {
        const auto permissions = QFile(path).permissions();
        // Making a file writable is skipped, with false, when the owner can already write. Making
        // a file read-only always goes ahead and returns true.
        if (!readonly && (permissions & QFile::WriteOwner)) {
            return false;
        }
        setFileReadOnly(path, readonly);
        return true;
    }

    void setFileReadOnly(int fd, bool readonly)
    {
        const mode_t defaults = defaultWriteBits();
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            return;
        }
        const mode_t mode = readOnlyMode(st.st_mode, readonly, defaults);
        if (mode != (st.st_mode & 07777)) {
            (void)::fchmod(fd, mode);
        }
    }

    bool setFileReadOnlyWeak(int fd, bool readonly)
    {
        struct stat st;
        // When fstat fails, the check falls through and setFileReadOnly(fd) is applied anyway.
        if (!readonly && ::fstat(fd, &st) == 0 && (st.st_mode & S_IWUSR)) {
            return false;
        }
        setFileReadOnly(fd, readonly);
        return true;
    }

    void setFolderMinimumPermissions(const QString &path)
    {
        Q_UNUSED(path);
    }

    bool rename(const QString &originFileName, const QString &destinationFileName, QString *errorString)
    {
#ifdef Q_OS_LINUX
        // One system call that refuses an existing destination by itself. QFile looks at
        // both entries a few times first; it still takes every case this call does not
        // (an existing destination, another file system, one without RENAME_NOREPLACE) and
        // gives it its usual answer.
        if (::renameat2(AT_FDCWD, QFile::encodeName(originFileName).constData(), AT_FDCWD,
                QFile::encodeName(destinationFileName).constData(), RENAME_NOREPLACE)
            == 0) {
            return true;
        }
#endif
        // Also reached on Linux when renameat2 fails for any reason, including an existing
        // destination.
        QFile orig(originFileName);
        if (orig.rename(destinationFileName)) {
            return true;
        }
        const QString error = orig.errorString();
        qCWarning(lcFileSystem) << "Error renaming file" << originFileName << "to" << destinationFileName
                                << "failed: " << error;
        if (errorString) {
            *errorString = error;
        }
        return false;
    }

    bool openAndSeekFileSharedRead(QFile *file, QString *errorString, qint64 seek)
    {
        QString localError;
        // Every error goes to one string, the caller's when one is given, and it is cleared first
        // so that a success leaves it empty.
        QString &error = errorString ? *errorString : localError;
        error.clear();

        if (!file->open(QFile::ReadOnly)) {
            error = file->errorString();
            return false;
        }
        // A failed seek returns false and leaves the file open.
        if (!file->seek(seek)) {
            error = file->errorString();
            return false;
        }
        return true;
    }

    QString joinPath(const QString &path, const QString &file)
    {
        // An empty part makes the other part the result, after a warning.
        if (path.isEmpty()) {
            qCWarning(lcFileSystem).nospace().noquote()
                << "joinPath called with an empty path; returning file=" << file;
            return QDir::toNativeSeparators(file);
        }
        if (file.isEmpty()) {
            qCWarning(lcFileSystem).nospace().noquote()
                << "joinPath called with an empty file; returning path=" << path;
            return QDir::toNativeSeparators(path);
        }
        // For example, "/a" and "b" give "/a/b", and "/a/" and "b" give "/a/b" without a doubled
        // separator.
        if (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))) {
            return QDir::toNativeSeparators(path + file);
        }
        return QDir::toNativeSeparators(path + QDir::separator() + file);
    }

    bool fileExists(const QString &filename, const QFileInfo &fileInfo)
    {
        // The given info is used only when it was made for exactly this path string; otherwise a
        // fresh lookup is made, so an info for another spelling of the same file is not reused.
        if (fileInfo.filePath() == filename) {
            return fileInfo.exists();
        }
        return QFileInfo::exists(filename);
    }

    bool isDir(const QString &filename, const QFileInfo &fileInfo)
    {
        if (fileInfo.filePath() == filename) {
            return fileInfo.isDir();
        }
        return QFileInfo(filename).isDir();
    }

    bool isFile(const QString &filename, const QFileInfo &fileInfo)
    {
        if (fileInfo.filePath() == filename) {
            return fileInfo.isFile();
        }
        return QFileInfo(filename).isFile();
    }

    bool isWritable(const QString &filename, const QFileInfo &fileInfo)
    {
        if (fileInfo.filePath() == filename) {
            return fileInfo.isWritable();
        }
        return QFileInfo(filename).isWritable();
    }

    bool isReadable(const QString &filename, const QFileInfo &fileInfo)
    {
        if (fileInfo.filePath() == filename) {
            return fileInfo.isReadable();
        }
        return QFileInfo(filename).isReadable();
    }

    bool isSymLink(const QString &filename, const QFileInfo &fileInfo)
    {
        if (fileInfo.filePath() == filename) {
            return fileInfo.isSymLink();
        }
        return QFileInfo(filename).isSymLink();
    }

    bool remove(const QString &fileName, QString *errorString)
    {
        // A missing file is only logged; the removal is still tried, and its failure is what the
        // caller gets.
        if (!fileExists(fileName)) {
            qCWarning(lcFileSystem) << fileName << "has been already deleted";
        }

        QFile f(fileName);
        if (f.remove()) {
            return true;
        }
        if (errorString) {
            *errorString = f.errorString();
        }
        qCWarning(lcFileSystem) << f.errorString() << fileName;
        return false;
    }

    bool moveToTrash(const QString &filename, QString *errorString)
    {
        // Qt falls back to the trash in the user's data folder; when that cannot be made it
        // moves the entry into the process's working folder and reports success. Refuse
        // instead, so that the caller keeps the entry where the user knows it.
        const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        const QString trashFolder = dataFolder + QStringLiteral("/Trash");
        // Trash is created with owner-only access only when this call made it, so an existing
        // folder keeps its permissions.
        if (!dataFolder.isEmpty() && QDir().mkpath(dataFolder) && !QFileInfo(trashFolder).exists()
            && QDir(dataFolder).mkdir(QStringLiteral("Trash"))) {
            QFile::setPermissions(trashFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        // Refuses when there is no data location or when Trash is not a directory, for example
        // when a plain file has that name.
        if (dataFolder.isEmpty() || !QFileInfo(trashFolder).isDir()) {
            if (errorString) {
                *errorString = QCoreApplication::translate("FileSystem", "The trash folder %1 cannot be used")
                                   .arg(QDir::toNativeSeparators(trashFolder));
            }
            return false;
        }
        QFile f(filename);
        if (f.moveToTrash()) {
            return true;
        }
        if (errorString) {
            *errorString = f.errorString();
        }
        return false;
    }

    bool isFileLocked(const QString &fileName, LockMode mode)
    {
        Q_UNUSED(fileName);
        Q_UNUSED(mode);
        return false;
    }

    bool isLnkFile(const QString &filename)
    {
        // The suffix check is case-sensitive, so "a.LNK" does not count.
        return filename.endsWith(QLatin1String(".lnk"));
    }

    bool isExcludeFile(const QString &filename)
    {
        // Matches the bare names or a last path component with those names, in any letter case;
        // for example, "dir/Exclude.lst" matches and "myexclude.lst" does not.
        return filename.compare(QLatin1String(".sync-exclude.lst"), Qt::CaseInsensitive) == 0
            || filename.compare(QLatin1String("exclude.lst"), Qt::CaseInsensitive) == 0
            || filename.endsWith(QLatin1String("/.sync-exclude.lst"), Qt::CaseInsensitive)
            || filename.endsWith(QLatin1String("/exclude.lst"), Qt::CaseInsensitive);
    }

    bool isJunction(const QString &filename)
    {
        Q_UNUSED(filename);
        return false;
    }

    QString longWinPath(const QString &inpath)
    {
        return inpath;
    }

    void setFileHidden(const QString &filename, bool hidden)
    {
        Q_UNUSED(filename);
        Q_UNUSED(hidden);
    }

    bool isFileHidden(const QString &filename)
    {
        // On Unix systems, QFileInfo treats a name that starts with "." as hidden.
        return QFileInfo(filename).isHidden();
    }

} // namespace FileSystem
} // namespace TWC

#include "moc_filesystembase.cpp"
