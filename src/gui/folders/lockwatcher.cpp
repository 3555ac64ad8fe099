#include "folders/lockwatcher.h"

#include "filesystembase.h"

#include <QLoggingCategory>

using namespace std::chrono_literals;

namespace TWC {

Q_LOGGING_CATEGORY(lcLockWatcher, "vantory.gui.lockwatcher", QtInfoMsg)

LockWatcher::LockWatcher(QObject *parent)
    : QObject(parent)
{
    connect(&_timer, &QTimer::timeout, this, &LockWatcher::checkFiles);
    _timer.setInterval(20000ms);
}

LockWatcher::~LockWatcher() = default;

void LockWatcher::addFile(const QString &path)
{
    qCInfo(lcLockWatcher) << "Watching for lock of" << path << "being released";
    _watchedPaths.insert(path);
    // The program runs for weeks: it polls only while a file is watched.
    if (!_timer.isActive()) {
        _timer.start();
    }
}

void LockWatcher::setPollInterval(std::chrono::milliseconds interval)
{
    _timer.setInterval(interval);
    if (!_watchedPaths.isEmpty()) {
        _timer.start();
    }
}

bool LockWatcher::isWatching(const QString &path) const
{
    return _watchedPaths.contains(path);
}

void LockWatcher::checkFiles()
{
    // A receiver may add files while the walk runs: walk a copy, and only the reported ones leave.
    const QSet<QString> watched = _watchedPaths;
    QSet<QString> unlocked;
    for (const auto &path : watched) {
        if (!FileSystem::isFileLocked(path, FileSystem::LockMode::SharedRead)) {
            qCInfo(lcLockWatcher) << "Lock of" << path << "was released";
            emit fileUnlocked(path);
            unlocked.insert(path);
        }
    }
    _watchedPaths.subtract(unlocked);
    if (_watchedPaths.isEmpty()) {
        _timer.stop();
    }
}

} // namespace TWC

#include "moc_lockwatcher.cpp"
