#pragma once

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcFolderWatcher)

class Folder;
class FolderWatcherPrivate;

// Tells a folder which of its local paths changed, collects office lock files appearing and
// disappearing into batches of locked and unlocked documents, and checks once whether change
// notifications arrive and whether the file system honours read-only flags. Owned by its folder
// (QObject parent) and lives as long as it; the inotify back end exists from watchRoot on.
class FolderWatcher : public QObject
{
    Q_OBJECT

public:
    // Adds one inotify watch: answers the watch descriptor, or -1 with errno set. Replaceable so
    // that a test can make the kernel's watches run out.
    using AddWatchFunction = std::function<int(int fd, const QByteArray &path, std::uint32_t mask)>;

    // The waits of the watcher. Tests shorten them so that they never wait for real time.
    struct Intervals
    {
        // An identical batch of paths within this time is dropped.
        std::chrono::milliseconds duplicateWindow { 1000 };
        // Lock-file changes are collected for this long after the last one.
        std::chrono::milliseconds lockChangeDelay { 500 };
        // The notification test fails when its file's change has not arrived in this time.
        std::chrono::milliseconds notificationTestTimeout { 5000 };
        // The notification test waits this long for the back end to be ready.
        std::chrono::milliseconds readinessRetry { 1000 };
    };

    explicit FolderWatcher(Folder *folder = nullptr);
    ~FolderWatcher() override;

    // Watches the folder tree at root, replacing an earlier back end.
    void watchRoot(const QString &root);

    [[nodiscard]] bool isReliable() const { return _isReliable; }
    [[nodiscard]] bool permissionsReliable() const { return _permissionsReliable; }

    // The folder applies its exclusion rules itself; only an empty path is left out here.
    [[nodiscard]] static bool isIgnoredPath(const QString &path);
    // Appends every non-hidden file and folder below dir.
    static void collectSubPaths(const QString &dir, QStringList &paths);

    // Touches the file at path and expects its change to arrive.
    void startNotificationTest(const QString &path);
    [[nodiscard]] bool notificationTestPending() const { return !_testNotificationPath.isEmpty(); }
    // Checks with the file at path whether read-only flags hold; the file is removed afterwards.
    void performSetPermissionsTest(const QString &path);

    [[nodiscard]] int watchedFolderCount() const;
    // The watched folders, in path order.
    [[nodiscard]] QStringList watchedFolders() const;

    void setReportUnlocks(bool reportUnlocks) { _shouldReportUnlocks = reportUnlocks; }
    [[nodiscard]] std::chrono::milliseconds lockChangeDelay() const { return _intervals.lockChangeDelay; }

    void setIntervals(const Intervals &intervals);
    [[nodiscard]] const Intervals &intervals() const { return _intervals; }
    // Takes effect for the back ends made by later calls of watchRoot.
    void setAddWatchFunction(AddWatchFunction addWatch);

signals:
    void pathChanged(const QString &path);
    void filesLockReleased(const QSet<QString> &files);
    void filesLockImposed(const QSet<QString> &files);
    void lockedFilesFound(const QSet<QString> &files);
    // Changes happened that no notification reported: only reading the whole tree finds them.
    void lostChanges();
    void becameUnreliable(const QString &message);

public slots:
    void changeDetected(const QString &path);
    void changeDetected(const QStringList &paths);
    void folderAccountCapabilitiesChanged();
    void startNotificationTestWhenReady();
    void lockChangeDebouncingTimerTimedOut();
    void slotLockFileDetectedExternally(const QString &path);

private:
    friend class FolderWatcherPrivate;

    std::unique_ptr<FolderWatcherPrivate> _d;
    QElapsedTimer _timer;
    QSet<QString> _lastPaths;
    Folder *_folder = nullptr;
    bool _isReliable = true;
    bool _permissionsReliable = true;
    bool _shouldReportUnlocks = false;
    QString _testNotificationPath;
    QSet<QString> _unlockedFiles;
    QSet<QString> _lockedFiles;
    QTimer _lockChangeDebouncingTimer;
    Intervals _intervals;
    AddWatchFunction _addWatch;
};

} // namespace TWC
