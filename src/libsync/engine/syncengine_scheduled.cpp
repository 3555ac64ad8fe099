// Delayed single-file runs and the switching of a folder's virtual-file mode.

#include "engine/syncengine.h"

#include "discovery/discoveryphase.h"
#include "filesystem/filesystem.h"
#include "filesystembase.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QDateTime>

namespace TWC {

namespace {
    // Threshold in seconds: delays within the same multiple of it share one run, and a timer whose
    // remaining time lies within half of it of a new need may serve that need.
    constexpr qint64 scheduledSyncThresholdSecs = 60;
}

// Sorts the files that discovery asked to revisit later into buckets keyed by delay divided by
// threshold. Each bucket waits for the largest delay among its files, so none of its files runs
// early. With a threshold of 60, delays of 70 and 110 both land in bucket 1, and that bucket waits
// 110 seconds; a delay of 30 lands alone in bucket 0. With no discovery or nothing to schedule,
// the result is empty.
QHash<qint64, SyncEngine::ScheduledSyncBucket> SyncEngine::groupNeededScheduledSyncRuns(qint64 threshold) const
{
    QHash<qint64, ScheduledSyncBucket> buckets;
    if (!_discovery || _discovery->filesNeedingScheduledSync.isEmpty()) {
        return buckets;
    }
    for (auto it = _discovery->filesNeedingScheduledSync.cbegin(); it != _discovery->filesNeedingScheduledSync.cend(); ++it) {
        const QString &file = it.key();
        const qint64 delay = it.value();
        // Only a timer that will still fire covers the file; a spent one promises nothing.
        const auto timer = _delayedSyncTimerByFile.value(file);
        // The comparison uses the timer's full interval in whole seconds, not the time it still
        // has left.
        if (timer && timer->isActive() && timer->interval() / 1000 >= delay) {
            continue;
        }
        const qint64 index = delay / threshold;
        auto bucket = buckets.find(index);
        if (bucket == buckets.end()) {
            buckets.insert(index, ScheduledSyncBucket{delay, {file}});
        } else {
            bucket->delaySecs = std::max(bucket->delaySecs, delay);
            bucket->files.append(file);
        }
    }
    return buckets;
}

// Returns the first timer in list order whose remaining time lies within half the threshold of the
// wanted delay, or a null pointer. Example with threshold 60 and 120 seconds wanted: the tolerance
// is 30000 ms. A timer with 100000 ms left (diff -20000) is restarted to 120000 ms and returned.
// One with 140000 ms left is returned unchanged. One with 160000 ms left is passed over.
QSharedPointer<SyncEngine::ScheduledSyncTimer> SyncEngine::nearbyScheduledSyncTimer(qint64 secs, qint64 threshold) const
{
    const qint64 wanted = secs * 1000;
    const qint64 tolerance = threshold * 500;
    for (const auto &timer : _delayedSyncTimers) {
        if (!timer) {
            continue;
        }
        const qint64 remaining = timer->remainingTime();
        const qint64 diff = remaining - wanted;
        // A timer that would fire before the new need is pushed back to the wanted time, so the
        // files it gains do not run early; one that fires later keeps its time.
        if (-tolerance < diff && diff < 0) {
            timer->start(static_cast<int>(wanted));
            qCDebug(lcEngine) << "Delayed sync timer with remaining time" << remaining / 1000 << "by" << -diff / 1000
                              << "seconds due to nearby new sync run needed.";
        }
        if (-tolerance < diff && diff < tolerance) {
            return timer;
        }
    }
    return {};
}

// Adds each bucket either to a nearby timer or to a new single-shot timer. Either way, the files
// go into the timer's set and into the per-file table, so later needs and unscheduling can find
// them.
void SyncEngine::slotScheduleFilesDelayedSync()
{
    if (!_discovery || _discovery->filesNeedingScheduledSync.isEmpty()) {
        return;
    }
    const auto buckets = groupNeededScheduledSyncRuns(scheduledSyncThresholdSecs);
    qCDebug(lcEngine) << "Active scheduled sync run timers:" << _delayedSyncTimers.size();

    for (const auto &bucket : buckets) {
        const auto runTime = QDateTime::currentDateTime().addSecs(bucket.delaySecs);
        // Inserting into the per-file table replaces any earlier timer of the file; that older
        // timer still lists the file in its own set.
        const auto addFiles = [this, &bucket](const QSharedPointer<ScheduledSyncTimer> &timer) {
            for (const auto &file : bucket.files) {
                timer->files.insert(file);
                _delayedSyncTimerByFile.insert(file, timer);
            }
        };

        if (const auto timer = nearbyScheduledSyncTimer(bucket.delaySecs, scheduledSyncThresholdSecs)) {
            addFiles(timer);
            qCInfo(lcEngine) << "Using a nearby scheduled sync run at:" << runTime << "for files:" << bucket.files
                             << "this timer is now resoponsible for files:" << timer->files;
            continue;
        }

        qCInfo(lcEngine) << "Will have a new sync run in" << bucket.delaySecs << "seconds, at" << runTime
                         << "for files:" << bucket.files;
        QSharedPointer<ScheduledSyncTimer> timer(new ScheduledSyncTimer);
        timer->setSingleShot(true);
        // The handler holds a weak reference: the list and the per-file table own the timer.
        QWeakPointer<ScheduledSyncTimer> weak = timer;
        connect(timer.data(), &QTimer::timeout, this, [this, weak] {
            if (const auto strong = weak.toStrongRef()) {
                scheduledSyncTimerFired(strong);
            }
        });
        addFiles(timer);
        timer->start(static_cast<int>(bucket.delaySecs * 1000));
        _delayedSyncTimers.append(timer);
    }
}

// Removes only the per-file entries that still point at this timer, because a file may since have
// moved to another timer. The final cleanup drops this timer from the list, since a fired
// single-shot timer is no longer active. The caller's strong reference keeps it alive until the
// call returns.
void SyncEngine::scheduledSyncTimerFired(const QSharedPointer<ScheduledSyncTimer> &timer)
{
    qCInfo(lcEngine) << "Rescanning now that delayed sync run is scheduled for:" << timer->files;
    for (const auto &file : std::as_const(timer->files)) {
        if (_delayedSyncTimerByFile.value(file) == timer) {
            _delayedSyncTimerByFile.remove(file);
        }
    }
    if (_runInProgress) {
        // No run on top of a running one: the wanted run follows its end.
        _delayedSyncPending = true;
    } else {
        startSync();
    }
    slotCleanupScheduledSyncTimers();
}

void SyncEngine::slotUnscheduleFilesDelayedSync()
{
    if (!_discovery || _discovery->filesToUnschedule.isEmpty()) {
        return;
    }
    for (const auto &file : std::as_const(_discovery->filesToUnschedule)) {
        unscheduleFile(file);
    }
    slotCleanupScheduledSyncTimers();
}

// The timer keeps running and stays in the list even if its set is now empty;
// slotCleanupScheduledSyncTimers stops and drops such timers.
void SyncEngine::unscheduleFile(const QString &file)
{
    // The per-file entry goes too: kept, it would outlive its timer and make a later need of
    // the same file look covered by a timer that never fires.
    const auto timer = _delayedSyncTimerByFile.take(file);
    if (!timer) {
        return;
    }
    timer->files.remove(file);
    qCInfo(lcEngine) << "Removed" << file << "from sync run timer elapsing at"
                     << QDateTime::currentDateTime().addMSecs(timer->remainingTime())
                     << "this timer is still running for files:" << timer->files;
}

void SyncEngine::dropGoneScheduledFiles()
{
    // A run that looked at the whole tree and did not ask again for a scheduled file says the
    // file no longer needs its wait; after a partial run only a file that is gone from disk
    // and journal is known to need nothing.
    if (!_discovery || _singleItemDiscoveryOptions.isValid()) {
        return;
    }
    const bool wholeTree = _usedLocalDiscoveryStyle == LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly;
    // A copy of the keys, because unscheduleFile takes entries out of the table while the loop
    // runs.
    const auto files = _delayedSyncTimerByFile.keys();
    bool dropped = false;
    for (const auto &file : files) {
        if (_discovery->filesNeedingScheduledSync.contains(file)) {
            continue;
        }
        SyncJournalFileRecord record;
        // Gone means there is neither a valid journal record nor a file on disk under the folder's
        // local path.
        const bool gone = !(_journal->getFileRecord(file, &record) && record.isValid())
            && !FileSystem::fileExists(_localPath + file);
        if (wholeTree || gone) {
            unscheduleFile(file);
            dropped = true;
        }
    }
    if (dropped) {
        slotCleanupScheduledSyncTimers();
    }
}

// Keeps in the list only non-null timers that still run and still cover files. A dropped timer is
// stopped, and every per-file entry still pointing at it is erased, so no file looks covered by it
// afterwards.
void SyncEngine::slotCleanupScheduledSyncTimers()
{
    qCDebug(lcEngine) << "Beginning scheduled sync timer cleanup.";
    for (auto it = _delayedSyncTimers.begin(); it != _delayedSyncTimers.end();) {
        const auto timer = *it;
        if (!timer) {
            qCInfo(lcEngine) << "Erasing a null scheduled sync run timer.";
            it = _delayedSyncTimers.erase(it);
            continue;
        }
        if (timer->files.isEmpty() || !timer->isActive()) {
            qCInfo(lcEngine) << "Stopping and erasing an expired/empty scheduled sync run timer.";
            timer->stop();
            for (auto byFile = _delayedSyncTimerByFile.begin(); byFile != _delayedSyncTimerByFile.end();) {
                // Erase returns the next iterator, so stepping with std::next only when nothing
                // was erased keeps the walk valid.
                byFile = byFile.value() == timer ? _delayedSyncTimerByFile.erase(byFile) : std::next(byFile);
            }
            it = _delayedSyncTimers.erase(it);
            continue;
        }
        ++it;
    }
}

// Deletes each journal record of a virtual type. The local file is removed only when the VFS
// reports it as a dehydrated placeholder, so hydrated content stays on disk. A failed record
// deletion is logged and the walk goes on.
void SyncEngine::wipeVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs)
{
    qCInfo(lcEngine) << "Wiping virtual files inside" << localPath;
    const bool ok = journal.getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
        if (record._type != ItemTypeVirtualFile && record._type != ItemTypeVirtualFileDownload
            && record._type != ItemTypeVirtualDirectory) {
            return;
        }
        qCDebug(lcEngine) << "Removing db record for" << record.path();
        if (!journal.deleteFileRecord(record.path())) {
            qCWarning(lcEngine) << "Could not update delete file record" << record.path();
        }
        const QString local = localPath + record.path();
        if (FileSystem::fileExists(local) && vfs.isDehydratedPlaceholder(local)) {
            qCDebug(lcEngine) << "Removing local dehydrated placeholder" << record.path();
            FileSystem::remove(local);
        }
    });
    if (!ok) {
        qCWarning(lcEngine) << "Failed to get files below path" << localPath;
    }
    // Called after the walk whether or not the walk succeeded.
    journal.forceRemoteDiscoveryDevaZuru();
}

// Turns each recorded path into a placeholder with all metadata, skipping paths whose last segment
// FileSystem::isExcludeFile matches. A failed conversion is logged and the walk moves on; no
// journal record is deleted here.
void SyncEngine::switchToVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs)
{
    qCInfo(lcEngine) << "Convert to virtual files inside" << localPath;
    const bool ok = journal.getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
        const QString path = record.path();
        if (FileSystem::isExcludeFile(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1))) {
            return;
        }
        const QString local = localPath + path;
        const auto result = vfs.convertToPlaceholder(local, SyncFileItem(), local, Vfs::AllMetadata);
        if (!result) {
            qCWarning(lcEngine) << "Could not convert file to placeholder" << result.error();
        }
    });
    if (!ok) {
        qCWarning(lcEngine) << "Failed to get files below path" << localPath;
    }
}

} // namespace TWC
