#include "folders/folderwatcher_linux.h"

#include "filesystembase.h"
#include "folders/folderwatcher.h"

#include <QFileInfo>
#include <QPointer>

#include <cerrno>
#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

namespace TWC {

namespace {

    // A changed file is seen when it is closed after writing or through its attributes, never
    // through IN_MODIFY, which would report every single write.
    constexpr std::uint32_t watchMask = IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE
        | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_ONLYDIR;
    static_assert(watchMask == 0x1002FCC);

    constexpr qsizetype eventHeaderSize = sizeof(inotify_event);
    static_assert(eventHeaderSize == 16);

    constexpr qsizetype initialBufferSize = 2048;

    // The journal and its companion files change with every sync.
    bool isJournalName(const QByteArray &name)
    {
        return name.startsWith("._sync_") || name.startsWith(".tundro_journal.db") || name.startsWith(".sync_");
    }

    // Watch keys are clean absolute paths, so that event paths and keys compare as strings.
    QString watchKey(const QString &path)
    {
        return QDir(path).absolutePath();
    }

    // A link to a folder is neither watched nor scanned: its target may lie outside the tree.
    bool isFolderToWatch(const QString &path)
    {
        return FileSystem::isDir(path) && !FileSystem::isSymLink(path);
    }

} // namespace

FolderWatcherPrivate::FolderWatcherPrivate(FolderWatcher *watcher, const QString &path)
    : _watcher(watcher)
    , _folder(watchKey(path))
    , _buffer(initialBufferSize, Qt::Uninitialized)
{
    _fd = ::inotify_init();
    if (_fd == -1) {
        qCWarning(lcFolderWatcher) << "notify_init() failed: " << std::strerror(errno);
    } else {
        _notifier = std::make_unique<QSocketNotifier>(_fd, QSocketNotifier::Read);
        connect(_notifier.get(), &QSocketNotifier::activated, this, [this] { slotReceivedNotification(_fd); });
    }

    // The existing tree is watched before the constructor returns.
    slotAddFolderRecursive(_folder);
}

FolderWatcherPrivate::~FolderWatcherPrivate()
{
    _notifier.reset();
    if (_fd != -1) {
        ::close(_fd);
    }
}

void FolderWatcherPrivate::slotReceivedNotification(int fd)
{
    ssize_t length = -1;
    for (;;) {
        length = ::read(fd, _buffer.data(), static_cast<size_t>(_buffer.size()));
        if (length < 0 && errno == EINVAL) {
            // The next event does not fit.
            _buffer.resize(_buffer.size() * 2);
            continue;
        }
        break;
    }
    if (length < 0) {
        return;
    }

    // A receiver of the reported changes may replace or delete this back end.
    const QPointer<FolderWatcherPrivate> alive(this);
    qsizetype offset = 0;
    while (alive && offset + eventHeaderSize <= length) {
        inotify_event event;
        std::memcpy(&event, _buffer.constData() + offset, eventHeaderSize);
        const qsizetype nameOffset = offset + eventHeaderSize;
        offset = nameOffset + event.len;
        if (offset > length) {
            break;
        }

        if (event.mask & IN_Q_OVERFLOW) {
            handleQueueOverflow();
            continue;
        }
        // Events without a name concern a watched folder itself (deleted, moved, unmounted).
        if (event.len == 0 || event.wd < 0) {
            continue;
        }
        const char *rawName = _buffer.constData() + nameOffset;
        const QByteArray name(rawName, static_cast<qsizetype>(qstrnlen(rawName, event.len)));
        if (isJournalName(name)) {
            continue;
        }
        // The watch of a folder moved away is gone, but events it queued before may follow.
        const auto folder = _pathByWatch.constFind(event.wd);
        if (folder == _pathByWatch.cend()) {
            continue;
        }

        const QString path = *folder + QLatin1Char('/') + QString::fromUtf8(name);
        _watcher->changeDetected(path);
        if (!alive) {
            return;
        }
        if ((event.mask & (IN_MOVED_TO | IN_CREATE)) && isFolderToWatch(path) && !FolderWatcher::isIgnoredPath(path)) {
            slotAddFolderRecursive(path);
        }
        if (event.mask & (IN_MOVED_FROM | IN_DELETE)) {
            removeFoldersBelow(path);
        }
    }
}

void FolderWatcherPrivate::handleQueueOverflow()
{
    qCWarning(lcFolderWatcher) << "The kernel's event queue overflowed, changes in" << _folder << "were lost";
    // Folders made while events were lost have no watch yet.
    addFoldersBelow(_folder);
    emit _watcher->lostChanges();
}

void FolderWatcherPrivate::slotAddFolderRecursive(const QString &path)
{
    const QString key = watchKey(path);
    if (_watchByPath.contains(key)) {
        return;
    }
    qCDebug(lcFolderWatcher) << "(+) Watcher:" << key;
    registerWatch(key);
    addFoldersBelow(key);
}

void FolderWatcherPrivate::addFoldersBelow(const QString &path)
{
    QStringList allSubfolders;
    if (!findFoldersBelow(QDir(path), allSubfolders)) {
        qCWarning(lcFolderWatcher) << "Could not traverse all sub folders";
    }

    int subdirectories = 0;
    for (const auto &subfolder : std::as_const(allSubfolders)) {
        const QFileInfo info(subfolder);
        const QString key = info.absoluteFilePath();
        if (info.exists() && !_watchByPath.contains(key)) {
            ++subdirectories;
            if (FolderWatcher::isIgnoredPath(key)) {
                qCDebug(lcFolderWatcher) << "* Not adding" << key;
            } else {
                registerWatch(key);
            }
        } else {
            qCDebug(lcFolderWatcher) << "    `-> discarded:" << key;
        }
    }
    if (subdirectories > 0) {
        qCDebug(lcFolderWatcher) << "    `-> and" << subdirectories << "subdirectories";
    }
}

bool FolderWatcherPrivate::findFoldersBelow(const QDir &dir, QStringList &fullList)
{
    if (!dir.exists() || !QFileInfo(dir.path()).isReadable()) {
        qCDebug(lcFolderWatcher) << "Non existing path coming in: " << dir.absolutePath();
        return false;
    }

    bool complete = true;
    const auto names = dir.entryList({ QStringLiteral("*") },
        QDir::Dirs | QDir::NoSymLinks | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const auto &name : names) {
        const QString path = dir.path() + QLatin1Char('/') + name;
        fullList.append(path);
        if (!findFoldersBelow(QDir(path), fullList)) {
            complete = false;
        }
    }
    return complete;
}

void FolderWatcherPrivate::registerWatch(const QString &path)
{
    if (path.isEmpty()) {
        return;
    }

    const QByteArray encoded = path.toUtf8();
    const int wd = _watcher->_addWatch ? _watcher->_addWatch(_fd, encoded, watchMask)
                                       : ::inotify_add_watch(_fd, encoded.constData(), watchMask);
    if (wd >= 0) {
        _pathByWatch.insert(wd, path);
        _watchByPath.insert(path, wd);
        return;
    }

    const int error = errno;
    if (_watcher->_isReliable && (error == ENOMEM || error == ENOSPC)) {
        _watcher->_isReliable = false;
        emit _watcher->becameUnreliable(
            tr("This problem usually happens when the inotify watches are exhausted. Check the FAQ for details."));
    }
}

void FolderWatcherPrivate::removeFoldersBelow(const QString &path)
{
    auto it = _watchByPath.find(path);
    if (it == _watchByPath.end()) {
        return;
    }

    // Everything below path follows it in the map, mixed with siblings that merely share its
    // beginning ("A2" or "A b" beside "A"): those keep their watches.
    const QString pathSlash = path + QLatin1Char('/');
    while (it != _watchByPath.end() && it.key().startsWith(path)) {
        if (it.key() != path && !it.key().startsWith(pathSlash)) {
            ++it;
            continue;
        }
        ::inotify_rm_watch(_fd, it.value());
        _pathByWatch.remove(it.value());
        qCDebug(lcFolderWatcher) << "Removed watch for" << it.key();
        it = _watchByPath.erase(it);
    }
}

} // namespace TWC

#include "moc_folderwatcher_linux.cpp"
