/*
 * Reaches an entry below a root folder through a descriptor of the entry's parent folder and the
 * entry's last name. Every later system call uses the *at() forms on that descriptor, so no
 * intermediate component is resolved by path again. The constructor opens the root, and walk()
 * descends each intermediate folder with O_NOFOLLOW, creating missing ones on request. It records
 * the parent descriptor and name, or an error string together with the missing and link flags.
 * Handle owns a descriptor and closes it. TreeRemoval removes a subtree level by level in the same
 * way, and WritableParent makes the parent writable for its lifetime.
 */
#include "filesystem/rootedpath.h"

#include "filesystembase.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace TWC {

namespace {

    // O_NOFOLLOW makes the open fail when the component is a symbolic link, so a walk never passes
    // through a link. O_DIRECTORY refuses anything that is not a folder.
    constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    constexpr mode_t allWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

    QString nativePath(const QString &path)
    {
        return QDir::toNativeSeparators(path);
    }

    // The depth-first walk of removeTree(); every step names an entry relative to the
    // descriptor of the folder that holds it.
    struct TreeRemoval
    {
        // These are references to the caller's callbacks, so a TreeRemoval must not outlive the
        // removeTree call that builds it. decide is called without a null check, unlike removed
        // and failed.
        const std::function<RootedPath::EntryAction(const QString &, const struct stat &)> &decide;
        const std::function<void(const QString &, bool)> &removed;
        const std::function<void(const QString &, const QString &)> &failed;

        void reportFailure(const QString &path, int errorNumber) const
        {
            qCWarning(lcFileSystem) << "Could not remove" << path << RootedPath::systemErrorString(errorNumber);
            if (failed) {
                failed(path, RootedPath::systemErrorString(errorNumber));
            }
        }

        void reportRemoved(const QString &path, bool isFolder) const
        {
            if (removed) {
                removed(path, isFolder);
            }
        }

        bool removeEntry(int folderFd, const QByteArray &name, const QString &path, const struct stat &info) const
        {
            // Keep leaves the entry in place and counts as a failure, so the parent folder stays.
            // Taken is reported as removed without unlinking. An entry already gone (ENOENT)
            // counts as removed.
            switch (decide(path, info)) {
            case RootedPath::EntryAction::Keep:
                return false;
            case RootedPath::EntryAction::Taken:
                reportRemoved(path, false);
                return true;
            case RootedPath::EntryAction::Remove:
                break;
            }
            if (::unlinkat(folderFd, name.constData(), 0) != 0 && errno != ENOENT) {
                reportFailure(path, errno);
                return false;
            }
            reportRemoved(path, false);
            return true;
        }

        // Returns true only when every entry went. A single kept or failed entry stops
        // removeFolder from unlinking the folder.
        bool removeContent(int folderFd, const QString &path) const
        {
            // The names first: the folder changes while its entries go.
            std::vector<QByteArray> names;
            {
                // A second descriptor is opened for the listing because closedir closes the
                // descriptor it wraps, and folderFd must stay open for the unlinks.
                const int listingFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                DIR *listing = listingFd >= 0 ? ::fdopendir(listingFd) : nullptr;
                if (!listing) {
                    const int error = errno;
                    // A failed fdopendir leaves the descriptor open, so it is closed here.
                    if (listingFd >= 0) {
                        ::close(listingFd);
                    }
                    reportFailure(path, error);
                    return false;
                }
                while (const dirent *entry = ::readdir(listing)) {
                    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                        names.emplace_back(entry->d_name);
                    }
                }
                ::closedir(listing);
            }

            bool allRemoved = true;
            for (const auto &name : names) {
                const QString entryPath = path + QLatin1Char('/') + QFile::decodeName(name);
                struct stat info = {};
                // AT_SYMLINK_NOFOLLOW means a link to a folder is seen as a link and unlinked,
                // never descended into. An entry gone since the listing is skipped without
                // counting as a failure.
                if (::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (errno != ENOENT) {
                        reportFailure(entryPath, errno);
                        allRemoved = false;
                    }
                    continue;
                }
                // Folders are never passed to decide; only non-folder entries are.
                const bool ok = S_ISDIR(info.st_mode) ? removeFolder(folderFd, name, entryPath)
                                                      : removeEntry(folderFd, name, entryPath, info);
                // ok is computed before the &&, so every entry is still tried after a failure.
                allRemoved = allRemoved && ok;
            }
            return allRemoved;
        }

        bool removeFolder(int parentFd, const QByteArray &name, const QString &path) const
        {
            // O_NOFOLLOW: a link swapped in since the look at the entry is not descended into.
            RootedPath::Handle folder(::openat(parentFd, name.constData(), folderFlags));
            if (!folder.isValid()) {
                // A folder gone since it was seen counts as removed.
                if (errno == ENOENT) {
                    return true;
                }
                reportFailure(path, errno);
                return false;
            }
            struct stat info = {};
            // For example, a folder at 0555 becomes 0755 before its entries go.
            if (::fstat(folder.fd(), &info) == 0 && !(info.st_mode & S_IWUSR)) {
                // Entries of a read-only folder can only go once it is writable again.
                RootedPath::setFolderReadOnly(folder.fd(), false);
            }
            if (!removeContent(folder.fd(), path)) {
                return false;
            }
            // A folder that still holds a kept entry cannot be unlinked, but removeContent's false
            // has already returned before this point.
            if (::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
                reportFailure(path, errno);
                return false;
            }
            reportRemoved(path, true);
            return true;
        }
    };

} // namespace

RootedPath::Handle &RootedPath::Handle::operator=(Handle &&other) noexcept
{
    // Takes other's descriptor and closes the one held before. Self-assignment changes nothing, so
    // the descriptor is not closed while still held.
    if (this != &other) {
        reset(other.release());
    }
    return *this;
}

int RootedPath::Handle::release()
{
    // Gives up ownership without closing; the caller becomes responsible for the descriptor.
    const int fd = _fd;
    _fd = -1;
    return fd;
}

void RootedPath::Handle::reset(int fd)
{
    // Closes the held descriptor, if any, before taking fd. A negative fd leaves nothing held.
    if (_fd >= 0) {
        ::close(_fd);
    }
    _fd = fd;
}

RootedPath::RootedPath(const QString &root, const QString &relativePath, Parents parents)
    : _root(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'))
    , _relative(relativePath)
{
    // The root gets a trailing '/' so error paths can be built as _root plus the relative part. It
    // is opened without O_NOFOLLOW, so the root itself may be reached through a link.
    Handle rootFolder(::open(QFile::encodeName(_root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFolder.isValid()) {
        // _missing tells an absent root apart from other open errors.
        _missing = errno == ENOENT;
        fail(tr("Could not open the folder %1: %2").arg(nativePath(_root), systemErrorString(errno)));
        return;
    }
    // When the entry lies directly in the root, walk leaves _parentFd equal to the root descriptor
    // and nothing owns it. The root handle is then moved into _parent to keep it open. Otherwise
    // the root closes here and the deepest folder's handle stays.
    if (walk(rootFolder.fd(), parents) && _parentFd == rootFolder.fd()) {
        _parent = std::move(rootFolder);
    }
}

RootedPath::RootedPath(int rootFd, const QString &root, const QString &relativePath, Parents parents)
    : _root(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'))
    , _relative(relativePath)
{
    // The root descriptor stays the caller's. If the entry lies directly in it, _parentFd borrows
    // that descriptor, which must outlive this object.
    walk(rootFd, parents);
}

RootedPath::RootedPath(RootedPath &&other) noexcept
    : _root(std::move(other._root))
    , _relative(std::move(other._relative))
    , _name(std::move(other._name))
    , _parentFd(std::exchange(other._parentFd, -1))
    , _parent(std::move(other._parent))
    , _error(std::move(other._error))
    , _missing(other._missing)
    , _linkMet(other._linkMet)
{
}

RootedPath &RootedPath::operator=(RootedPath &&other) noexcept
{
    if (this != &other) {
        _root = std::move(other._root);
        _relative = std::move(other._relative);
        _name = std::move(other._name);
        _parentFd = std::exchange(other._parentFd, -1);
        _parent = std::move(other._parent);
        _error = std::move(other._error);
        _missing = other._missing;
        _linkMet = other._linkMet;
    }
    return *this;
}

bool RootedPath::walk(int rootFd, Parents parents)
{
    // Empty parts from doubled or trailing slashes are dropped, and "." or ".." is refused before
    // any system call. _relative is then rewritten in joined form, e.g. "a//b/" becomes "a/b".
    const QStringList names = _relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const auto &name : names) {
        if (name == QLatin1String(".") || name == QLatin1String("..")) {
            fail(tr("The path %1 leaves the synchronized folder").arg(nativePath(_relative)));
            return false;
        }
    }
    if (names.isEmpty()) {
        fail(tr("The path %1 names no entry of the synchronized folder").arg(nativePath(_relative)));
        return false;
    }
    _relative = names.join(QLatin1Char('/'));

    // The root is borrowed; every folder below it is this walk's own until the next one opens.
    Handle folder;
    int folderFd = rootFd;
    // Opens every component but the last. Each new descriptor replaces and closes the previous one
    // through folder.reset, so at most one intermediate descriptor is open besides the root.
    for (qsizetype i = 0; i + 1 < names.size(); ++i) {
        const QByteArray name = QFile::encodeName(names.at(i));
        int fd = ::openat(folderFd, name.constData(), folderFlags);
        if (fd < 0 && errno == ENOENT && parents == Parents::Create) {
            // EEXIST covers a folder created elsewhere between the failed open and mkdirat, and
            // the open is retried in both cases. The retry still uses O_NOFOLLOW, so a link made
            // there fails. The mode 0777 is reduced by the process umask.
            if (::mkdirat(folderFd, name.constData(), 0777) == 0 || errno == EEXIST) {
                fd = ::openat(folderFd, name.constData(), folderFlags);
            }
        }
        if (fd < 0) {
            const int error = errno;
            const QString path = _root + names.mid(0, i + 1).join(QLatin1Char('/'));
            struct stat info = {};
            // A missing folder sets _missing, a link in the path sets _linkMet, and any other
            // error keeps the system error text.
            if (error == ENOENT) {
                _missing = true;
                fail(tr("The folder %1 does not exist").arg(nativePath(path)));
            } else if (::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
                _linkMet = true;
                fail(linkErrorString(path));
            } else {
                fail(tr("Could not open the folder %1: %2").arg(nativePath(path), systemErrorString(error)));
            }
            return false;
        }
        folder.reset(fd);
        folderFd = fd;
    }
    // The last component is never opened here; only its name is kept, so the entry itself may not
    // exist.
    _name = QFile::encodeName(names.last());
    _parentFd = folderFd;
    _parent = std::move(folder);
    return true;
}

void RootedPath::fail(const QString &error)
{
    _error = error;
    qCWarning(lcFileSystem) << error;
}

bool RootedPath::stat(struct stat *info) const
{
    // An invalid path fails with errno set to EBADF; otherwise the entry is examined without
    // following a link.
    if (!isValid()) {
        errno = EBADF;
        return false;
    }
    return ::fstatat(_parentFd, _name.constData(), info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool RootedPath::exists() const
{
    struct stat info = {};
    // Also true when stat fails for a reason other than ENOENT, such as EACCES. An invalid path
    // gives false.
    return stat(&info) || (isValid() && errno != ENOENT);
}

RootedPath::Handle RootedPath::open(int flags, mode_t mode) const
{
    if (!isValid()) {
        errno = EBADF;
        return Handle();
    }
    // O_NOFOLLOW and O_CLOEXEC are always added, so opening a link fails and the descriptor is not
    // kept across exec.
    return Handle(::openat(_parentFd, _name.constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
}

RootedPath::Handle RootedPath::openFolder() const
{
    return open(O_RDONLY | O_DIRECTORY);
}

bool RootedPath::makeFolder(mode_t mode) const
{
    // makeFolder, removeFile and removeFolder return false for an invalid path without setting
    // errno.
    return isValid() && ::mkdirat(_parentFd, _name.constData(), mode) == 0;
}

bool RootedPath::removeFile() const
{
    return isValid() && ::unlinkat(_parentFd, _name.constData(), 0) == 0;
}

bool RootedPath::removeFolder() const
{
    return isValid() && ::unlinkat(_parentFd, _name.constData(), AT_REMOVEDIR) == 0;
}

bool RootedPath::rename(const RootedPath &target, bool replace) const
{
    if (!isValid() || !target.isValid()) {
        errno = EBADF;
        return false;
    }
    if (replace) {
        return ::renameat(_parentFd, _name.constData(), target._parentFd, target._name.constData()) == 0;
    }
    // With replace false, RENAME_NOREPLACE has the kernel check the target and rename in one step,
    // and fail with EEXIST if the target is there.
    if (::renameat2(_parentFd, _name.constData(), target._parentFd, target._name.constData(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // Only EINVAL or ENOSYS, meaning the flag or the call is not supported, lead to the fallback.
    // Any other error, EEXIST included, is returned as it is.
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without RENAME_NOREPLACE: look first, as closely before as can be.
    if (target.exists()) {
        // Set so callers see the same error as from RENAME_NOREPLACE.
        errno = EEXIST;
        return false;
    }
    return ::renameat(_parentFd, _name.constData(), target._parentFd, target._name.constData()) == 0;
}

bool RootedPath::setModTime(time_t modTime) const
{
    if (!isValid()) {
        errno = EBADF;
        return false;
    }
    // Access and modification times are both set to modTime with zero nanoseconds. The entry
    // itself is changed; a link is not followed.
    struct timespec times[2];
    times[0].tv_sec = modTime;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return ::utimensat(_parentFd, _name.constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool RootedPath::setPermissions(mode_t mode) const
{
    if (!isValid()) {
        errno = EBADF;
        return false;
    }
    // Refused for a link (EOPNOTSUPP); Linux itself cannot change a link's bits.
    return ::fchmodat(_parentFd, _name.constData(), mode, AT_SYMLINK_NOFOLLOW) == 0;
}

bool RootedPath::parentReadOnly() const
{
    struct stat info = {};
    // Only the owner's write bit counts. An invalid path or a failed fstat reads as not read-only.
    return isValid() && ::fstat(_parentFd, &info) == 0 && !(info.st_mode & S_IWUSR);
}

bool RootedPath::setParentReadOnly(bool readOnly) const
{
    return isValid() && setFolderReadOnly(_parentFd, readOnly);
}

bool RootedPath::removeTree(const std::function<EntryAction(const QString &, const struct stat &)> &decide,
    const std::function<void(const QString &, bool)> &removed,
    const std::function<void(const QString &, const QString &)> &failed) const
{
    // Callbacks receive paths relative to the root, beginning with _relative. An entry that is
    // already gone counts as success.
    if (!isValid()) {
        return false;
    }
    const TreeRemoval removal{decide, removed, failed};
    struct stat info = {};
    if (!stat(&info)) {
        if (errno == ENOENT) {
            return true;
        }
        removal.reportFailure(_relative, errno);
        return false;
    }
    // A non-folder entry, links included, goes through decide like any file inside the tree.
    if (!S_ISDIR(info.st_mode)) {
        return removal.removeEntry(_parentFd, _name, _relative, info);
    }
    return removal.removeFolder(_parentFd, _name, _relative);
}

// Works on the open descriptor, so no path is resolved. Read-only clears all write bits, while
// writable clears only others' write and sets the owner's, e.g. 0557 becomes 0755. No fchmod is
// made when the bits already match.
bool RootedPath::setFolderReadOnly(int folderFd, bool readOnly)
{
    struct stat info = {};
    if (::fstat(folderFd, &info) != 0) {
        return false;
    }
    // The 07777 mask keeps the setuid, setgid and sticky bits along with the permission bits.
    const mode_t current = info.st_mode & 07777;
    const mode_t wanted = readOnly ? current & ~allWriteBits : (current & ~S_IWOTH) | S_IWUSR;
    return wanted == current || ::fchmod(folderFd, wanted) == 0;
}

QString RootedPath::linkErrorString(const QString &fullPath)
{
    return tr("%1 was replaced by a symbolic link: nothing is changed through it").arg(nativePath(fullPath));
}

QString RootedPath::systemErrorString(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

RootedPath::WritableParent::WritableParent(const RootedPath &path)
    : _path(path)
{
    // Changes the parent only when it is read-only, and records whether that worked, so the
    // destructor sets read-only again only after a successful change. _path is a reference to the
    // given path, which must outlive this object.
    if (_path.parentReadOnly()) {
        _opened = _path.setParentReadOnly(false);
    }
}

RootedPath::WritableParent::~WritableParent()
{
    if (_opened) {
        _path.setParentReadOnly(true);
    }
}

} // namespace TWC
