#pragma once

#include <QByteArray>
#include <QDir>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <memory>

namespace TWC {

class FolderWatcher;

// The inotify back end of a FolderWatcher: one watch per folder of the tree, never per file.
// Made by FolderWatcher::watchRoot and owned by the watcher; its descriptor closes with it.
class FolderWatcherPrivate : public QObject
{
    Q_OBJECT

public:
    FolderWatcherPrivate(FolderWatcher *watcher, const QString &path);
    ~FolderWatcherPrivate() override;

    // Usable as soon as it exists.
    [[nodiscard]] bool isReady() const { return _ready; }
    [[nodiscard]] int watchCount() const { return static_cast<int>(_pathByWatch.size()); }
    [[nodiscard]] QStringList watchedPaths() const { return _watchByPath.keys(); }

protected slots:
    void slotReceivedNotification(int fd);
    void slotAddFolderRecursive(const QString &path);

protected:
    bool findFoldersBelow(const QDir &dir, QStringList &fullList);
    void registerWatch(const QString &path);
    void removeFoldersBelow(const QString &path);

private:
    // Watches every folder below path that has no watch yet.
    void addFoldersBelow(const QString &path);
    void handleQueueOverflow();

    bool _ready = true;
    FolderWatcher *_watcher;
    QString _folder;
    QHash<int, QString> _pathByWatch;
    // Ordered by plain string comparison, so that a folder and everything below it are adjacent.
    QMap<QString, int> _watchByPath;
    std::unique_ptr<QSocketNotifier> _notifier;
    int _fd = -1;
    QByteArray _buffer;
};

} // namespace TWC
