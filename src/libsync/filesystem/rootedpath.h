#pragma once

#include "twcsynclib.h"

#include <QCoreApplication>
#include <QString>

#include <functional>

#include <sys/stat.h>
#include <sys/types.h>

namespace TWC {

// An entry of the synchronised folder, reached from the folder's root one name at a time
// without following a symbolic link. The folder that holds the entry stays open, and every
// operation names the entry relative to that descriptor, so a folder that a local process
// replaced by a link after discovery is never written, read or removed through. A link on the
// way makes the object invalid with an error that names it; the root itself is opened as
// given, since the user may keep the synchronised folder behind a link. Move-only; the
// descriptor closes with the object.
class TWC_SYNC_EXPORT RootedPath
{
    Q_DECLARE_TR_FUNCTIONS(RootedPath)

public:
    enum class Parents {
        Existing, // a missing folder on the way is an error
        Create, // missing folders on the way are made
    };

    // What removeTree() does with an entry that is no folder.
    enum class EntryAction {
        Remove,
        Keep, // it stays, and so do the folders above it
        Taken, // the caller moved it away itself
    };

    // A descriptor that closes when it goes.
    class TWC_SYNC_EXPORT Handle
    {
    public:
        Handle() = default;
        explicit Handle(int fd)
            : _fd(fd)
        {
        }
        ~Handle() { reset(); }
        Handle(Handle &&other) noexcept
            : _fd(other.release())
        {
        }
        Handle &operator=(Handle &&other) noexcept;
        Handle(const Handle &) = delete;
        Handle &operator=(const Handle &) = delete;

        [[nodiscard]] int fd() const { return _fd; }
        [[nodiscard]] bool isValid() const { return _fd >= 0; }
        int release();
        void reset(int fd = -1);

    private:
        int _fd = -1;
    };

    RootedPath() = default;
    // `root` is the synchronised folder's absolute path; `relativePath` names the entry below
    // it with "/" between the names ("." and ".." are refused).
    RootedPath(const QString &root, const QString &relativePath, Parents parents = Parents::Existing);
    // The same from the root's open descriptor, which stays the caller's and must outlive
    // this object: a run reaches all its entries from one descriptor.
    RootedPath(int rootFd, const QString &root, const QString &relativePath, Parents parents = Parents::Existing);

    RootedPath(RootedPath &&other) noexcept;
    RootedPath &operator=(RootedPath &&other) noexcept;
    RootedPath(const RootedPath &) = delete;
    RootedPath &operator=(const RootedPath &) = delete;

    // False when the entry's folder could not be reached; errorString() says why.
    [[nodiscard]] bool isValid() const { return _parentFd >= 0; }
    [[nodiscard]] QString errorString() const { return _error; }
    // A folder on the way is missing (and was not to be made).
    [[nodiscard]] bool isMissing() const { return _missing; }
    // A link (or a file) stands where a folder on the way should be.
    [[nodiscard]] bool linkMet() const { return _linkMet; }

    [[nodiscard]] QString fullPath() const { return _root + _relative; }
    [[nodiscard]] QString relativePath() const { return _relative; }
    [[nodiscard]] QString rootPath() const { return _root; }
    [[nodiscard]] int parentFd() const { return _parentFd; }
    [[nodiscard]] QByteArray name() const { return _name; }

    // The entry itself, not what a link points to; false (and errno) when there is none.
    bool stat(struct stat *info) const;
    // ENOENT: nothing there. Any other failure counts as something there.
    [[nodiscard]] bool exists() const;
    // Opens the entry itself: O_NOFOLLOW and O_CLOEXEC are added, so a link fails (ELOOP).
    [[nodiscard]] Handle open(int flags, mode_t mode = 0) const;
    // Opens the entry as a folder (to change its permissions, say); a link fails.
    [[nodiscard]] Handle openFolder() const;
    bool makeFolder(mode_t mode = 0777) const;
    bool removeFile() const;
    bool removeFolder() const;
    // Never replaces an entry at the target unless `replace`; errno on failure.
    bool rename(const RootedPath &target, bool replace = false) const;
    // Modification time of the entry itself (a link's own, never its target's).
    bool setModTime(time_t modTime) const;
    // The entry's permission bits; a link is refused (EOPNOTSUPP).
    bool setPermissions(mode_t mode) const;

    // The holding folder's write permission, as FileSystem::setFolderPermissions() sets it,
    // through the descriptor and never through a path.
    [[nodiscard]] bool parentReadOnly() const;
    bool setParentReadOnly(bool readOnly) const;

    // Removes the entry and, for a folder, everything below it, depth first, never descending
    // into or through a link (a link is removed as the entry it is). `decide` is asked about
    // every entry that is no folder, with its path below the root and what it is; `removed`
    // hears of every entry gone (deepest first), `failed` of every one that could not go.
    // Folders the user made read-only are opened for the removal. False when anything stayed.
    bool removeTree(const std::function<EntryAction(const QString &relativePath, const struct stat &info)> &decide,
        const std::function<void(const QString &relativePath, bool isFolder)> &removed = nullptr,
        const std::function<void(const QString &relativePath, const QString &error)> &failed = nullptr) const;

    // Lets the holding folder be written while it lives when the user made it read-only,
    // and makes it read-only again afterwards.
    class TWC_SYNC_EXPORT WritableParent
    {
    public:
        explicit WritableParent(const RootedPath &path);
        ~WritableParent();
        WritableParent(const WritableParent &) = delete;
        WritableParent &operator=(const WritableParent &) = delete;

        [[nodiscard]] bool opened() const { return _opened; }

    private:
        const RootedPath &_path;
        bool _opened = false;
    };

    // Makes a folder read-only (no write bit for anyone) or writable (the owner's write bit,
    // none for others), through its descriptor.
    static bool setFolderReadOnly(int folderFd, bool readOnly);
    // The text of the error for a link in the way at `fullPath`.
    static QString linkErrorString(const QString &fullPath);
    static QString systemErrorString(int errorNumber);

private:
    // Walks from the root to the entry's folder; false (and the error set) when it fails.
    bool walk(int rootFd, Parents parents);
    void fail(const QString &error);

    QString _root; // ends with "/"
    QString _relative;
    QByteArray _name;
    int _parentFd = -1;
    Handle _parent; // when this object owns _parentFd
    QString _error;
    bool _missing = false;
    bool _linkMet = false;
};

} // namespace TWC
