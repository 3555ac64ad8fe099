#pragma once

#include "discovery/localinfo.h"
#include "item/syncfileitem.h"
#include "twcsynclib.h"

#include <QMutex>
#include <QObject>
#include <QRunnable>
#include <QWaitCondition>

#include <atomic>
#include <memory>

namespace TWC {

class Vfs;

// The local listings of one discovery run on the thread pool, and the way to end them. The
// listings read through the run's virtual-file object and, in the modes that keep pin states,
// its journal; neither is theirs. Once the gate is closed a running listing stops at its next
// entry and one not started yet never begins; whoever lets the object or the journal go first
// waits for that with closeAndWait(), which so waits for one entry at most. Shared by the run
// and its listings, so a listing still queued when the run has gone finds the gate closed.
class TWC_SYNC_EXPORT LocalListingGate
{
public:
    // A listing asks before it reads anything; each true is followed by one leave().
    [[nodiscard]] bool enter();
    void leave();
    // Asked between entries.
    [[nodiscard]] bool isClosed() const { return _closed.load(std::memory_order_acquire); }
    // Does not wait: safe where the caller may hold the journal a listing waits for.
    void close();
    // Closes and returns once no listing reads any more. Safe to call again.
    void closeAndWait();

private:
    QMutex _mutex;
    QWaitCondition _idle;
    int _reading = 0;
    std::atomic<bool> _closed { false };
};

// Reads one local directory on the global thread pool, which deletes it after run(). It
// ends with exactly one of finished, finishedFatalError or finishedNonFatalError, unless its
// gate was closed first: then it ends without a word, as its run is over. Every signal
// reaches the main thread queued. It holds nothing that must end on the main thread (no
// account): it is deleted on a worker thread, maybe after everything else of its run.
class TWC_SYNC_EXPORT DiscoverySingleLocalDirectoryJob : public QObject, public QRunnable
{
    Q_OBJECT
public:
    explicit DiscoverySingleLocalDirectoryJob(const QString &localPath, Vfs *vfs, bool fileSystemReliablePermissions,
        QObject *parent = nullptr, std::shared_ptr<LocalListingGate> gate = {});

    void run() override;

signals:
    void finished(QList<TWC::LocalInfo> result);
    void finishedFatalError(QString errorString);
    void finishedNonFatalError(QString errorString);
    void itemDiscovered(TWC::SyncFileItemPtr item);
    void childIgnored(bool b);

private:
    QString _directoryPath;
    Vfs *_vfs;
    bool _filesystemPermissionsReliable;
    std::shared_ptr<LocalListingGate> _gate;
};

} // namespace TWC
