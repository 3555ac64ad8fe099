/*
 * Tracks which local paths a partial run must read from disk, in two sets. Paths touched between
 * runs collect in the recorded set. Starting a partial run moves them into the current-run set;
 * items that complete well strike their paths from it, and failed items are recorded again for the
 * next run. A failed run hands back everything still in the current set, and a full discovery
 * empties both sets.
 */
#include "discovery/localdiscoverytracker.h"

namespace TWC {

using namespace TundroEnums;

Q_LOGGING_CATEGORY(lcLocalDiscoveryTracker, "vantory.sync.localdiscoverytracker", QtInfoMsg)

void LocalDiscoveryTracker::addTouchedPath(const QString &path)
{
    qCDebug(lcLocalDiscoveryTracker) << "inserted touched" << path;
    _recordedPaths.insert(path);
}

void LocalDiscoveryTracker::startSyncFullDiscovery()
{
    _recordedPaths.clear();
    _currentSyncPaths.clear();
    qCDebug(lcLocalDiscoveryTracker) << "full discovery";
}

void LocalDiscoveryTracker::startSyncPartialDiscovery()
{
    if (lcLocalDiscoveryTracker().isDebugEnabled()) {
        QStringList paths;
        for (const auto &path : _recordedPaths) {
            paths.append(path);
        }
        qCDebug(lcLocalDiscoveryTracker) << "partial discovery with paths: " << paths;
    }
    // Paths touched while this run goes on are recorded afresh for the next one.
    _currentSyncPaths = std::move(_recordedPaths);
    _recordedPaths.clear();
}

void LocalDiscoveryTracker::slotItemCompleted(const SyncFileItemPtr &item)
{
    // An item counts as done when it synced, was ignored, was restored or became a conflict, or
    // needed nothing beyond a metadata update. Any other item keeps its path for the next run.
    const bool done = item->_status == SyncFileItem::Success || item->_status == SyncFileItem::FileIgnored
        || item->_status == SyncFileItem::Restoration || item->_status == SyncFileItem::Conflict
        || (item->_status == SyncFileItem::NoStatus
            && (item->_instruction == TUNDRO_INSTRUCTION_NONE || item->_instruction == TUNDRO_INSTRUCTION_UPDATE_METADATA));
    const QString file = QString::fromUtf8(item->_file.toUtf8());
    if (done) {
        if (_currentSyncPaths.erase(file)) {
            qCDebug(lcLocalDiscoveryTracker) << "wiped successful item" << file;
        }
        // A rename clears both its source and its target, as either of them may have been
        // recorded.
        if (!item->_renameTarget.isEmpty()) {
            const QString target = QString::fromUtf8(item->_renameTarget.toUtf8());
            if (_currentSyncPaths.erase(target)) {
                qCDebug(lcLocalDiscoveryTracker) << "wiped successful item" << target;
            }
        }
        return;
    }
    _recordedPaths.insert(file);
    qCWarning(lcLocalDiscoveryTracker) << "inserted error item" << file;
}

void LocalDiscoveryTracker::slotSyncFinished(bool success)
{
    if (success) {
        qCDebug(lcLocalDiscoveryTracker) << "sync success, forgetting last sync's local discovery path list";
    } else {
        // On failure the paths not confirmed yet join those touched in the meantime, so the next
        // partial run reads them again.
        _recordedPaths.insert(_currentSyncPaths.begin(), _currentSyncPaths.end());
        qCWarning(lcLocalDiscoveryTracker) << "sync failed, keeping last sync's local discovery path list";
    }
    _currentSyncPaths.clear();
}

} // namespace TWC

#include "moc_localdiscoverytracker.cpp"
