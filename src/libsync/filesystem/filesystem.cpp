/*
 * Helpers that recognise office lock files and find the document each one guards, compare and stat
 * local files, remove folder trees, and switch folder write permissions. Lock-file detection looks
 * only at the last path component and checks it against a fixed list of prefixes.
 * lockFileTargetFilePath strips the prefix, cleans the extension and then looks for the document
 * on disk. removeRecursively walks a tree depth first and uses setFolderPermissions and the
 * FilePermissionsRestore guard to make folders writable while their entries go. Modification times
 * come from tundro_vio_local_stat, with QFileInfo as the fallback.
 */
#include "filesystem/filesystem.h"

#include "utility.h"

#include "vio/c_time.h"
#include "vio/tundro_vio_local.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace TWC {
namespace FileSystem {

namespace {

    // Checked in order by filePathLockFilePatternMatch, and the first match wins, so its result is
    // one of these two strings or empty.
    const std::array<QString, 2> lockFilePrefixes { QStringLiteral(".~lock."), QStringLiteral("~$") };
    // Compared case-sensitively by QStringList::contains, so an extension such as "DOCX" does not
    // match.
    const QStringList officeExtensions { QStringLiteral("doc"), QStringLiteral("docx"), QStringLiteral("xls"),
        QStringLiteral("xlsx"), QStringLiteral("ppt"), QStringLiteral("pptx"), QStringLiteral("odt"), QStringLiteral("odp") };

    // All three write bits. ReadOnly clears every one of them, while ReadWrite only clears
    // others_write and sets owner_write.
    constexpr auto allWrite = std::filesystem::perms::owner_write | std::filesystem::perms::group_write
        | std::filesystem::perms::others_write;

    // Formats permission bits for the log with a leading zero, e.g. bits 493 give "0755".
    QString octal(std::filesystem::perms perms)
    {
        return QStringLiteral("0") + QString::number(static_cast<unsigned>(perms), 8);
    }

    // Builds the path from UTF-16, so the name does not pass through an 8-bit encoding first.
    std::filesystem::path toStdPath(const QString &path)
    {
        return std::filesystem::path(path.toStdU16String());
    }

    // Logs the error text with path1 filled in and path2 always empty.
    void warnPermissionError(const char *what, const QString &path, const std::error_code &ec)
    {
        qCWarning(lcFileSystem) << what << QString::fromStdString(ec.message()) << "- path1:" << path << "- path2:" << QString();
    }

    // Fills both outputs only on success. On failure they keep the caller's values, which is why
    // every caller starts them at zero.
    bool localStat(const QString &path, qint64 *modtime, quint64 *inode)
    {
        tundro_file_stat_t stat;
        if (tundro_vio_local_stat(path, &stat, true) != 0) {
            return false;
        }
        *modtime = stat.modtime;
        *inode = stat.inode;
        return true;
    }

} // namespace

// Splits on '/' and drops empty parts, so a trailing slash leaves no empty last component. For
// example, "docs/.~lock.report.odt#" gives ".~lock." and "a/~$memo.docx" gives "~$". An empty
// path, or one made only of slashes, gives an empty string.
QString filePathLockFilePatternMatch(const QString &path)
{
    qCDebug(lcFileSystem) << "Checking if it is a lock file:" << path;
    const auto parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        return QString();
    }
    for (const auto &prefix : lockFilePrefixes) {
        if (parts.last().startsWith(prefix)) {
            qCDebug(lcFileSystem) << "Found a lock file with prefix:" << prefix << "in path:" << path;
            return prefix;
        }
    }
    return QString();
}

// The extension is the text after the last dot of the whole path, and a path with no dot gives an
// empty extension. A dot in a folder name only, as in "v1.2/doc", yields "2/doc", which does not
// match.
bool isMatchingOfficeFileExtension(const QString &path)
{
    const auto parts = path.split(QLatin1Char('.'));
    const QString extension = parts.size() >= 2 ? parts.last() : QString();
    return officeExtensions.contains(extension);
}

// Returns an empty path and Type::Unset when the pattern is empty, the name has no dot, or no
// existing document is found. Otherwise path is absolute, and type tells whether the lock file is
// still present.
FileLockingInfo lockFileTargetFilePath(const QString &lockFilePath, const QString &lockFileNamePattern)
{
    FileLockingInfo result;
    if (lockFileNamePattern.isEmpty()) {
        return result;
    }
    QString withoutPrefix = lockFilePath;
    // QString::remove drops every occurrence of the pattern in the whole path, not only the prefix
    // of the file name.
    withoutPrefix.remove(lockFileNamePattern);

    auto parts = withoutPrefix.split(QLatin1Char('.'));
    if (parts.size() < 2) {
        return result;
    }
    QString extension = parts.takeLast();
    // Keeps only ASCII letters and digits in the extension, which cuts a trailing marker. Traced:
    // "dir/.~lock.report.odt#" loses the prefix to "dir/report.odt#", splits into "dir/report" and
    // "odt#", and rejoins as "dir/report.odt".
    extension.removeIf([](QChar c) { return !(c.isDigit() && c.unicode() < 128) && !(c.isLetter() && c.unicode() < 128); });
    parts.append(extension);
    const QString documentPath = parts.join(QLatin1Char('.'));
    qCDebug(lcFileSystem) << "Assumed locked/unlocked file path" << documentPath << "Going to try to find matching file";

    // The document is the file of exactly the derived name. Office programs shorten long names
    // in their lock files, so without it a file whose name holds the derived one is taken, but
    // only when it is the only such file: a guess among several could tie the lock to another
    // of the user's files.
    const auto pathParts = documentPath.split(QLatin1Char('/'));
    // A path without any '/' skips the lookup entirely, so a bare file name never resolves and the
    // result stays Unset.
    if (pathParts.size() >= 2) {
        const QString name = pathParts.last();
        // Matches a prefix anywhere in the name, not only at its start, so any candidate that
        // itself looks like a lock file is left out.
        const auto isLockFileName = [](const QString &fileName) {
            return std::any_of(lockFilePrefixes.begin(), lockFilePrefixes.end(),
                [&](const QString &prefix) { return fileName.contains(prefix); });
        };
        if (!name.isEmpty() && !isLockFileName(name)) {
            const QFileInfo exact(documentPath);
            if (exact.isFile()) {
                result.path = exact.absoluteFilePath();
            } else {
                // The folder is built from all parts but the last. A relative path is resolved by
                // QDir against the working directory.
                const QDir dir(pathParts.mid(0, pathParts.size() - 1).join(QLatin1Char('/')));
                QStringList candidates;
                const auto entries = dir.entryList(QDir::Files, QDir::Unsorted);
                for (const auto &entry : entries) {
                    // Substring match, so a derived "port.docx" selects "report.docx" when that is
                    // the only file containing it.
                    if (entry.contains(name) && !isLockFileName(entry)) {
                        candidates.append(entry);
                    }
                }
                // Zero or several candidates leave the path empty, so the function ends as Unset
                // below.
                if (candidates.size() == 1) {
                    result.path = QFileInfo(dir, candidates.first()).absoluteFilePath();
                } else if (candidates.size() > 1) {
                    qCDebug(lcFileSystem) << "Several files may belong to the lock file" << lockFilePath << candidates;
                }
            }
        }
    }

    // An empty path, or a chosen file that no longer exists, ends here with type left as Unset.
    if (result.path.isEmpty() || !QFileInfo::exists(result.path)) {
        result.path.clear();
        return result;
    }
    // Locked while the lock file exists and Unlocked once it is gone. A caller can therefore pass
    // the path of a lock file that was just removed to learn which document was released.
    result.type = QFileInfo::exists(lockFilePath) ? FileLockingInfo::Type::Locked : FileLockingInfo::Type::Unlocked;
    return result;
}

// Lists only the direct entries, hidden and system ones included, and tests each name with
// filePathLockFilePatternMatch. Subfolders are not searched, and a folder whose name carries a
// prefix is returned too. A missing folder gives an empty list.
QStringList findAllLockFilesInDir(const QString &dirPath)
{
    QStringList result;
    const QDir dir(dirPath);
    const auto entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const auto &name : entries) {
        const QString path = dirPath + QLatin1Char('/') + name;
        if (!filePathLockFilePatternMatch(path).isEmpty()) {
            result.append(path);
        }
    }
    return result;
}

bool fileEquals(const QString &fn1, const QString &fn2)
{
    QFile f1(fn1);
    QFile f2(fn2);
    // Both files are opened before sizes are compared, so an unreadable file gives false with a
    // warning even when the sizes differ.
    if (!f1.open(QIODevice::ReadOnly) || !f2.open(QIODevice::ReadOnly)) {
        qCWarning(lcFileSystem) << "fileEquals: Failed to open " << fn1 << "or" << fn2;
        return false;
    }
    // Sizes are compared first so that the loop can stop on f1's end alone: with equal sizes, f2
    // ends at the same read.
    if (getSize(fn1) != getSize(fn2)) {
        return false;
    }
    // Reads up to 16 KiB from each file per step and compares the byte arrays; a short read on
    // either side shows up as a mismatch.
    constexpr qint64 bufferSize = 16 * 1024;
    while (!f1.atEnd()) {
        if (f1.read(bufferSize) != f2.read(bufferSize)) {
            return false;
        }
    }
    return true;
}

time_t getModTime(const QString &filename)
{
    qint64 modtime = 0;
    quint64 inode = 0;
    // A zero modification time from the local stat counts as failure and falls back to
    // QFileInfo::lastModified, with a warning logged.
    if (localStat(filename, &modtime, &inode) && modtime != 0) {
        return static_cast<time_t>(modtime);
    }
    const auto result = static_cast<time_t>(Utility::qDateTimeToTime_t(QFileInfo(filename).lastModified()));
    qCWarning(lcFileSystem) << "Could not get modification time for" << filename << "with tundro, using QFileInfo:" << result;
    return result;
}

bool setModTime(const QString &filename, time_t modTime)
{
    const int rc = c_utimes(filename, modTime);
    // On failure the return code and errno go to the log and false is returned.
    if (rc != 0) {
        qCWarning(lcFileSystem) << "Error setting mtime for" << filename << "failed: rc" << rc << ", errno:" << errno;
        return false;
    }
    return true;
}

bool fileChanged(const QString &fileName, qint64 previousSize, time_t previousMtime)
{
    // True if either the size or the modification time differs. Unlike verifyFileUnchanged, it
    // does not ignore zero times.
    return getSize(fileName) != previousSize || getModTime(fileName) != previousMtime;
}

bool verifyFileUnchanged(const QString &fileName, qint64 previousSize, time_t previousMtime)
{
    const qint64 actualSize = getSize(fileName);
    const time_t actualMtime = getModTime(fileName);
    // A time of zero or below counts as unknown. The size check applies only when the current time
    // is known, and the time check only when both times are known. For example, previousMtime 0
    // with equal sizes always passes, whatever the current time.
    if ((actualSize != previousSize && actualMtime > 0) || (actualMtime != previousMtime && previousMtime > 0 && actualMtime > 0)) {
        qCInfo(lcFileSystem) << "File" << fileName << "has changed:"
                             << "size: " << previousSize << "<->" << actualSize << ", mtime: " << previousMtime << "<->"
                             << actualMtime;
        return false;
    }
    return true;
}

qint64 getSize(const QString &filename)
{
    // QFileInfo reports 0 for a file that does not exist.
    return QFileInfo(filename).size();
}

bool getInode(const QString &filename, quint64 *inode)
{
    qint64 modtime = 0;
    quint64 value = 0;
    // Writes *inode only when the stat succeeds; the modification time read along with it is
    // discarded.
    if (!localStat(filename, &modtime, &value)) {
        return false;
    }
    *inode = value;
    return true;
}

// Depth first: each subfolder is emptied and removed by a recursive call before its parent. Any
// failure makes allRemoved false, which keeps every ancestor folder in place, while the remaining
// siblings are still tried.
bool removeRecursively(const QString &path, const std::function<void(const QString &path, bool isDir)> &onDeleted,
    QStringList *errors, const std::function<void(const QString &path, bool isDir)> &onError,
    const std::function<bool(const QString &path, QString *errorString)> &deleteFunction)
{
    // Entries can only be deleted from a writable folder. If this fails, onError is told, but the
    // walk still tries every entry.
    if (!setFolderPermissions(path, FolderPermissions::ReadWrite) && onError) {
        onError(path, true);
    }

    bool allRemoved = true;
    QDirIterator di(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (di.hasNext()) {
        di.next();
        const QFileInfo fi = di.fileInfo();
        const QString entryPath = fi.absoluteFilePath();
        // A link to a folder is removed like a file: following it would delete outside the tree.
        const bool isDir = FileSystem::isDir(entryPath) && !FileSystem::isSymLink(entryPath) && !FileSystem::isJunction(entryPath);

        bool removeOk = false;
        if (isDir) {
            // The recursive call reports the subfolder's own entries, and the subfolder itself,
            // through the same callbacks.
            removeOk = removeRecursively(joinPath(path, di.fileName()), onDeleted, errors, onError, deleteFunction);
        } else {
            QString removeError;
            {
                // The guard makes the folder writable for this one removal if it is not already,
                // and switches it back when the block ends.
                const FilePermissionsRestore parentPermissions(path, FolderPermissions::ReadWrite);
                // When deleteFunction is given, it replaces FileSystem::remove; its error string
                // goes into the message added to errors.
                removeOk = deleteFunction ? deleteFunction(entryPath, &removeError) : FileSystem::remove(entryPath, &removeError);
            }
            if (removeOk) {
                if (onDeleted) {
                    onDeleted(entryPath, false);
                }
            } else {
                if (errors) {
                    errors->append(QCoreApplication::translate("FileSystem", "Error removing \"%1\": %2")
                                       .arg(QDir::toNativeSeparators(entryPath), removeError));
                }
                if (onError) {
                    onError(entryPath, false);
                }
                qCWarning(lcFileSystem) << "Error removing " << entryPath << ':' << removeError;
            }
        }
        if (!removeOk) {
            allRemoved = false;
        }
    }

    if (allRemoved) {
        QString removeError;
        bool success = false;
        {
            // Removing the folder itself writes to its parent, so the parent is made writable for
            // this step only.
            const FilePermissionsRestore parentPermissions(QFileInfo(path).absolutePath(), FolderPermissions::ReadWrite);
            setFolderPermissions(path, FolderPermissions::ReadWrite);
            std::error_code ec;
            // std::filesystem::remove only removes an empty folder. A false result with no error
            // means nothing was there, which still counts as success.
            const bool removed = std::filesystem::remove(toStdPath(path), ec);
            if (ec) {
                removeError = QString::fromStdString(ec.message());
                qCWarning(lcFileSystem) << removeError << path;
            } else {
                if (!removed) {
                    qCWarning(lcFileSystem) << "File is already deleted" << path;
                }
                success = true;
            }
        }
        if (success) {
            if (onDeleted) {
                onDeleted(path, true);
            }
        } else {
            if (errors) {
                errors->append(QCoreApplication::translate("FileSystem", "Could not remove folder \"%1\"").arg(QDir::toNativeSeparators(path)));
            }
            if (onError) {
                onError(path, true);
            }
            qCWarning(lcFileSystem) << "Error removing folder" << path << removeError;
            // A folder that cannot be removed makes the whole call fail, even though its contents
            // are gone.
            allRemoved = false;
        }
    }
    return allRemoved;
}

bool setFolderPermissions(const QString &path, FolderPermissions permissions, bool *permissionsChanged)
{
    // *permissionsChanged is set to false up front and gets the real outcome only when the call
    // succeeds.
    if (permissionsChanged) {
        *permissionsChanged = false;
    }
    namespace fs = std::filesystem;
    const fs::path stdPath = toStdPath(path);
    bool changed = false;
    std::error_code ec;

    // fs::status follows links, so a link to a folder is judged by its target's bits. Failing to
    // read them returns false.
    const auto current = fs::status(stdPath, ec).permissions();
    if (ec) {
        warnPermissionError("exception when modifying folder permissions", path, ec);
        return false;
    }
    qCDebug(lcFileSystem).nospace() << "current permissions path=" << path << " perms=" << octal(current);

    switch (permissions) {
    case FolderPermissions::ReadOnly:
        qCDebug(lcFileSystem).nospace() << "ensuring folder is read only path=" << path;
        // ReadOnly strips every write bit, e.g. 0775 becomes 0555. A folder with no write bits is
        // left alone and reported as unchanged.
        if ((current & allWrite) != fs::perms::none) {
            qCDebug(lcFileSystem).nospace() << "removing owner/group/others write permissions path=" << path;
            fs::permissions(stdPath, allWrite, fs::perm_options::remove, ec);
            changed = true;
        }
        break;
    case FolderPermissions::ReadWrite:
        qCDebug(lcFileSystem).nospace() << "ensuring folder is read/writable path=" << path;
        // ReadWrite strips others_write and adds only owner_write. For example, 0557 becomes 0755,
        // and 0775 stays as it is.
        if ((current & fs::perms::others_write) != fs::perms::none) {
            qCDebug(lcFileSystem).nospace() << "removing others write permissions path=" << path;
            fs::permissions(stdPath, fs::perms::others_write, fs::perm_options::remove, ec);
            changed = true;
        }
        // Skipped if the first change failed, so ec holds only the first error.
        if (!ec && (current & fs::perms::owner_write) == fs::perms::none) {
            qCDebug(lcFileSystem).nospace() << "adding owner write permissions path=" << path;
            fs::permissions(stdPath, fs::perms::owner_write, fs::perm_options::add, ec);
            changed = true;
        }
        break;
    }
    if (ec) {
        warnPermissionError("exception when modifying folder permissions", path, ec);
        return false;
    }

    // The status is read again only to log the new bits, but a failure here still returns false.
    if (changed) {
        const auto updated = fs::status(stdPath, ec).permissions();
        if (ec) {
            warnPermissionError("exception when querying folder permissions", path, ec);
            return false;
        }
        qCDebug(lcFileSystem).nospace() << "updated permissions path=" << path << " perms=" << octal(updated);
    }
    if (permissionsChanged) {
        *permissionsChanged = changed;
    }
    return true;
}

bool isFolderReadOnly(const std::filesystem::path &path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto status = fs::status(path, ec);
    // The not_found check comes before the ec check, so a missing path gives false without a log
    // line. Any other error is logged and also gives false.
    if (status.type() == fs::file_type::not_found) {
        return false;
    }
    if (ec) {
        warnPermissionError("exception when checking folder permissions", QString::fromStdU16String(path.u16string()), ec);
        return false;
    }
    // Only owner_write decides, so 0577 counts as read-only.
    return (status.permissions() & fs::perms::owner_write) == fs::perms::none;
}

FilePermissionsRestore::FilePermissionsRestore(const QString &path, FolderPermissions temporaryPermissions)
    : _path(path)
{
    // Reads the folder state once. An unreadable or missing folder counts as ReadWrite, so a
    // ReadWrite request then changes nothing.
    _initialPermissions = isFolderReadOnly(toStdPath(path)) ? FolderPermissions::ReadOnly : FolderPermissions::ReadWrite;
    if (_initialPermissions != temporaryPermissions) {
        // The result of setFolderPermissions is not checked; the rollback is armed whenever the
        // two states differ.
        setFolderPermissions(path, temporaryPermissions);
        _rollbackNeeded = true;
    }
}

FilePermissionsRestore::~FilePermissionsRestore()
{
    if (_rollbackNeeded) {
        // Restores the state, not the original bits. For example, 0777 switched to ReadOnly
        // becomes 0555 and comes back as 0755.
        setFolderPermissions(_path, _initialPermissions);
    }
}

bool uncheckedRenameReplace(const QString &originFileName, const QString &destinationFileName, QString *errorString)
{
    // rename(2) replaces the target atomically: the user's file is never gone, and a
    // failed rename leaves it untouched.
    if (::rename(QFile::encodeName(originFileName).constData(), QFile::encodeName(destinationFileName).constData()) != 0) {
        *errorString = QString::fromLocal8Bit(std::strerror(errno));
        // *errorString is written unconditionally on failure, so callers must pass a valid
        // pointer.
        qCWarning(lcFileSystem) << "Renaming temp file to final failed: " << *errorString;
        return false;
    }
    return true;
}

} // namespace FileSystem
} // namespace TWC
