/*
 * Reports which local paths of a sync folder changed, and gathers lock files that appear or vanish
 * into batched sets of locked and unlocked files. watchRoot builds the inotify back end, which
 * calls changeDetected for each event. changeDetected expands folders to their contents, drops
 * repeated batches, records lock changes and emits pathChanged. A restartable single-shot timer
 * flushes the lock sets it shares with changeDetected. Two one-off checks test whether
 * notifications arrive and whether read-only flags hold.
 */
#include "folders/folderwatcher.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "accounts/accountstate.h"
#include "filesystem/filesystem.h"
#include "folders/folder.h"
#include "folders/folderwatcher_linux.h"
#include "utility.h"

#include <QDir>
#include <QFile>

namespace TWC {

Q_LOGGING_CATEGORY(lcFolderWatcher, "vantory.gui.folderwatcher", QtInfoMsg)

namespace {

    // Listing a folder through a link to another folder could leave the tree or run in circles:
    // a link is reported, never entered.
    bool isFolderToEnter(const QString &path)
    {
        return FileSystem::isDir(path) && !FileSystem::isSymLink(path);
    }

} // namespace

FolderWatcher::FolderWatcher(Folder *folder)
    : QObject(folder)
    , _folder(folder)
{
    _lockChangeDebouncingTimer.setInterval(_intervals.lockChangeDelay);
    connect(&_lockChangeDebouncingTimer, &QTimer::timeout, this, &FolderWatcher::lockChangeDebouncingTimerTimedOut,
        Qt::UniqueConnection);

    // Any link of this chain may be missing. The first call sets unlock reporting from the
    // capabilities already known instead of waiting for the signal.
    if (_folder && _folder->accountState() && _folder->accountState()->account()) {
        connect(_folder->accountState()->account().data(), &Account::capabilitiesChanged, this,
            &FolderWatcher::folderAccountCapabilitiesChanged);
        folderAccountCapabilitiesChanged();
    }
}

FolderWatcher::~FolderWatcher() = default;

void FolderWatcher::watchRoot(const QString &root)
{
    // The old back end goes first, closing its inotify descriptor and releasing its watches before
    // the new one registers the whole tree again.
    _d.reset();
    _d = std::make_unique<FolderWatcherPrivate>(this, root);
    _timer.start();
}

bool FolderWatcher::isIgnoredPath(const QString &path)
{
    return path.isEmpty();
}

void FolderWatcher::collectSubPaths(const QString &dir, QStringList &paths)
{
    const QDir folder(dir);
    // Without QDir::Hidden, hidden entries and everything below them are left out. For /a holding
    // file x and folder b with file y, this appends /a/x, /a/b and /a/b/y, in no fixed order.
    const auto names = folder.entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const auto &name : names) {
        const QString path = folder.path() + QLatin1Char('/') + name;
        paths.append(path);
        if (isFolderToEnter(path)) {
            collectSubPaths(path, paths);
        }
    }
}

int FolderWatcher::watchedFolderCount() const
{
    return _d ? _d->watchCount() : 0;
}

QStringList FolderWatcher::watchedFolders() const
{
    return _d ? _d->watchedPaths() : QStringList();
}

void FolderWatcher::setIntervals(const Intervals &intervals)
{
    _intervals = intervals;
    _lockChangeDebouncingTimer.setInterval(_intervals.lockChangeDelay);
}

void FolderWatcher::setAddWatchFunction(AddWatchFunction addWatch)
{
    _addWatch = std::move(addWatch);
}

void FolderWatcher::changeDetected(const QString &path)
{
    QStringList paths { path };
    // A folder stands for its whole content. A folder moved into the tree arrives as a single
    // event, so its files are reported with it.
    if (isFolderToEnter(path)) {
        collectSubPaths(path, paths);
    }
    changeDetected(paths);
}

void FolderWatcher::changeDetected(const QStringList &paths)
{
    // Editors and the sync itself touch the same files again and again in a short time.
    const QSet<QString> pathSet(paths.cbegin(), paths.cend());
    // The set ignores order and repeats. With the default 1000 ms window, an editor saving the
    // same file at 0 and 400 ms yields one batch, and the second batch is dropped whole, lock
    // bookkeeping included.
    if (pathSet == _lastPaths && _timer.isValid() && _timer.elapsed() < _intervals.duplicateWindow.count()) {
        return;
    }
    _lastPaths = pathSet;
    _timer.start();

    QSet<QString> changedPaths;
    bool lockChange = false;
    for (const auto &path : paths) {
        // Seeing the test path ends the notification test, so its timeout finds nothing pending
        // and stays silent.
        if (!_testNotificationPath.isEmpty() && Utility::fileNamesEqual(path, _testNotificationPath)) {
            _testNotificationPath.clear();
        }

        const QString lockPattern = FileSystem::filePathLockFilePatternMatch(path);
        const auto lockInfo = FileSystem::lockFileTargetFilePath(path, lockPattern);
        // An empty target path means this path is not a lock file.
        if (!lockInfo.path.isEmpty()) {
            // Unlocks are recorded only while unlock reporting is on. A file moves between the two
            // sets, so its latest state within the delay wins.
            if (_shouldReportUnlocks && lockInfo.type == FileSystem::FileLockingInfo::Type::Unlocked) {
                _lockedFiles.remove(lockInfo.path);
                _unlockedFiles.insert(lockInfo.path);
                lockChange = true;
            } else if (lockInfo.type == FileSystem::FileLockingInfo::Type::Locked) {
                _unlockedFiles.remove(lockInfo.path);
                _lockedFiles.insert(lockInfo.path);
                lockChange = true;
            }
        }

        if (!isIgnoredPath(path)) {
            changedPaths.insert(path);
        }
    }

    // Only lock-file changes hold the batch back: a stream of other changes must not delay it.
    if (lockChange && (!_lockedFiles.isEmpty() || !_unlockedFiles.isEmpty())) {
        // Stop and start push the flush back by a full lockChangeDelay after each lock change.
        // With 500 ms, changes at 0, 300 and 600 ms flush once, at 1100 ms.
        _lockChangeDebouncingTimer.stop();
        _lockChangeDebouncingTimer.setSingleShot(true);
        _lockChangeDebouncingTimer.start();
    }

    for (const auto &path : std::as_const(changedPaths)) {
        qCInfo(lcFolderWatcher) << "change on path" << path;
        emit pathChanged(path);
    }
}

void FolderWatcher::folderAccountCapabilitiesChanged()
{
    if (!_folder || !_folder->accountState()) {
        return;
    }
    const auto account = _folder->accountState()->account();
    if (!account) {
        return;
    }
    _shouldReportUnlocks = account->capabilities().filesLockAvailable();
}

void FolderWatcher::startNotificationTest(const QString &path)
{
    _testNotificationPath = path;
    startNotificationTestWhenReady();
}

void FolderWatcher::startNotificationTestWhenReady()
{
    // Before watchRoot there is no back end, and the test retries every readinessRetry until one
    // exists.
    if (!_d || !_d->isReady()) {
        QTimer::singleShot(_intervals.readinessRetry, this, &FolderWatcher::startNotificationTestWhenReady);
        return;
    }
    const QString path = _testNotificationPath;
    if (path.isEmpty()) {
        return;
    }

    // An existing file gets a modification time one second later, which is a change of attributes.
    // A missing one is created, and closing it when file leaves scope counts as a write.
    if (QFile::exists(path)) {
        const time_t modTime = FileSystem::getModTime(path) + 1;
        qCDebug(lcFolderWatcher) << "setModTime" << path << modTime;
        FileSystem::setModTime(path, modTime);
    } else {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            qCWarning(lcFolderWatcher) << "Failed to create test file: " << path;
            return;
        }
    }
    FileSystem::setFileHidden(path, true);

    QTimer::singleShot(_intervals.notificationTestTimeout, this, [this] {
        if (!_testNotificationPath.isEmpty()) {
            emit becameUnreliable(tr("The watcher did not receive a test notification."));
        }
        _testNotificationPath.clear();
    });
}

void FolderWatcher::performSetPermissionsTest(const QString &path)
{
    // Reliable until one of the checks below fails. A file that cannot be created leaves the flag
    // at true.
    _permissionsReliable = true;

    if (!QFile::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            qCWarning(lcFolderWatcher) << "Failed to create test file: " << path;
            return;
        }
        file.write("test");
        file.close();
    }

    if (!FileSystem::isWritable(path)) {
        FileSystem::setFileReadOnly(path, false);
        if (!FileSystem::isWritable(path)) {
            qCWarning(lcFolderWatcher) << "Cannot make file readable: " << path;
            _permissionsReliable = false;
            FileSystem::remove(path);
            return;
        }
    }

    // This is the actual test: a file that stays writable after being set read-only means the flag
    // is not honoured.
    FileSystem::setFileReadOnly(path, true);
    if (FileSystem::isWritable(path)) {
        qCWarning(lcFolderWatcher) << "Cannot make file read-only: " << path;
        _permissionsReliable = false;
    }

    qCInfo(lcFolderWatcher) << "Permissions in file system for" << path
                            << (_permissionsReliable ? "works as expected" : "are not reliable");

    FileSystem::setFileReadOnly(path, false);
    FileSystem::remove(path);
}

void FolderWatcher::lockChangeDebouncingTimerTimedOut()
{
    // Emptied before the signals go out: a receiver may report new lock changes right away.
    if (!_unlockedFiles.isEmpty()) {
        const QSet<QString> unlocked = std::exchange(_unlockedFiles, {});
        emit filesLockReleased(unlocked);
    }
    if (!_lockedFiles.isEmpty()) {
        const QSet<QString> locked = std::exchange(_lockedFiles, {});
        emit filesLockImposed(locked);
        emit lockedFilesFound(locked);
    }
}

void FolderWatcher::slotLockFileDetectedExternally(const QString &path)
{
    qCInfo(lcFolderWatcher) << "Lock file detected externally, probably a newly-uploaded office file: " << path;
    // This goes through the ordinary path, so a folder is expanded, and a repeated batch within
    // the window is dropped.
    changeDetected(path);
}

} // namespace TWC

#include "moc_folderwatcher.cpp"
