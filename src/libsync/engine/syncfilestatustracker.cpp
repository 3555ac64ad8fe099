/*
 * Works out the status a file manager shows for each path of one sync folder, and emits it
 * whenever it may have changed. During a run, each item that changes files raises a count on its
 * path and on every ancestor up to the root; completion lowers it again, and a nonzero count shows
 * as syncing. The run's errors and exclusions sit in an ordered problems map, where an error also
 * turns its ancestors into warnings. Paths touched locally show syncing until a run looks at them.
 * Paths outside the run fall back to the exclude rules and the journal. The engine's
 * aboutToPropagate, itemCompleted and finished signals start, settle and clear a run's bookkeeping
 * in that order.
 */
#include "engine/syncfilestatustracker.h"

#include "asserts.h"
#include "excludedfiles.h"
#include "engine/syncengine.h"
#include "syncjournaldb.h"

namespace TWC {

using namespace TundroEnums;

Q_LOGGING_CATEGORY(lcStatusTracker, "vantory.sync.statustracker", QtInfoMsg)

namespace {
bool hasErrorStatus(const SyncFileItem &item)
{
    const auto status = item._status;
    return item._instruction == TUNDRO_INSTRUCTION_ERROR || status == SyncFileItem::NormalError
        || status == SyncFileItem::FatalError || status == SyncFileItem::DetailError
        || status == SyncFileItem::BlacklistedError || item._hasBlacklistEntry;
}

bool hasExcludedStatus(const SyncFileItem &item)
{
    const auto status = item._status;
    return item._instruction == TUNDRO_INSTRUCTION_IGNORE || status == SyncFileItem::FileIgnored
        || status == SyncFileItem::Conflict || status == SyncFileItem::Restoration
        || status == SyncFileItem::FileLocked;
}

// The sync folder itself is the empty path and has no parent.
QString parentPath(const QString &path)
{
    const auto slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}
} // namespace

SyncFileStatusTracker::SyncFileStatusTracker(SyncEngine *syncEngine)
    : _syncEngine(syncEngine)
{
    connect(syncEngine, &SyncEngine::aboutToPropagate, this, &SyncFileStatusTracker::slotAboutToPropagate);
    connect(syncEngine, &SyncEngine::itemCompleted, this, &SyncFileStatusTracker::slotItemCompleted);
    connect(syncEngine, &SyncEngine::finished, this, &SyncFileStatusTracker::slotSyncFinished);
    connect(syncEngine, &SyncEngine::started, this, &SyncFileStatusTracker::slotSyncEngineRunningChanged);
    connect(syncEngine, &SyncEngine::finished, this, &SyncFileStatusTracker::slotSyncEngineRunningChanged);
}

SyncFileStatusTracker::SharedFlag SyncFileStatusTracker::sharedFlagOf(const SyncFileItem &item)
{
    return item._remotePerm.hasPermission(RemotePermissions::Shared) ? Shared : NotShared;
}

// Scans the ordered map from the first key not below the path, for as long as keys start with the
// path. An exact key returns its own tag; an error below the path yields a warning; other tags
// below it do not count. Example with error keys "a-b/x" and "a/b": for "a", "a-b/x" comes first
// but has '-' after "a", so the scan moves on, and "a/b" gives a warning. For the empty path, any
// error at all gives a warning.
SyncFileStatus::SyncFileStatusTag SyncFileStatusTracker::lookupProblem(
    const QString &pathToMatch, const ProblemsMap &problemMap)
{
    for (auto it = problemMap.lower_bound(pathToMatch); it != problemMap.end(); ++it) {
        const QString &problemPath = it->first;
        const auto severity = it->second;
        if (problemPath == pathToMatch) {
            return severity;
        }
        // An error below a folder makes the folder a warning; "a-b/x" is not below "a".
        if (severity == SyncFileStatus::TagError && problemPath.startsWith(pathToMatch)
            && (pathToMatch.isEmpty() || problemPath.at(pathToMatch.size()) == QLatin1Char('/'))) {
            return SyncFileStatus::TagWarning;
        }
        if (!problemPath.startsWith(pathToMatch)) {
            break;
        }
    }
    return SyncFileStatus::TagNone;
}

// Checks in a fixed order: the root, the exclude rules, locally touched paths, then the journal,
// whose shared permission is used. A path with no valid record starts from no tag rather than up
// to date.
SyncFileStatus SyncFileStatusTracker::fileStatus(const QString &relativePath)
{
    TWC_ASSERT(!relativePath.endsWith(QLatin1Char('/')));

    if (relativePath.isEmpty()) {
        return resolveSyncAndErrorStatus(QString(), NotShared, PathKnown);
    }

    const QString localPath = _syncEngine->localPath();
    if (_syncEngine->excludedFiles().isExcluded(localPath + relativePath, localPath, _syncEngine->ignoreHiddenFiles())) {
        return SyncFileStatus(SyncFileStatus::TagExcluded);
    }

    if (_dirtyPaths.contains(relativePath)) {
        return SyncFileStatus(SyncFileStatus::TagSyncing);
    }

    SyncJournalFileRecord record;
    if (_syncEngine->journal()->getFileRecord(relativePath, &record) && record.isValid()) {
        return resolveSyncAndErrorStatus(relativePath,
            record._remotePerm.hasPermission(RemotePermissions::Shared) ? Shared : NotShared, PathKnown);
    }

    return resolveSyncAndErrorStatus(relativePath, NotShared, PathUnknown);
}

QString SyncFileStatusTracker::getSystemDestination(const QString &relativePath) const
{
    QString systemPath = _syncEngine->localPath() + relativePath;
    if (systemPath.endsWith(QLatin1Char('/'))) {
        systemPath.chop(1);
    }
    return systemPath;
}

void SyncFileStatusTracker::emitStatus(const QString &relativePath, const SyncFileStatus &status)
{
    emit fileStatusChanged(getSystemDestination(relativePath), status);
}

// Parents are passed UnknownShared, so their shared flag is looked up again through fileStatus;
// items carry their own flag.
SyncFileStatus SyncFileStatusTracker::syncCountStatus(const QString &relativePath, SharedFlag sharedFlag)
{
    return sharedFlag != UnknownShared ? resolveSyncAndErrorStatus(relativePath, sharedFlag, PathKnown)
                                       : fileStatus(relativePath);
}

void SyncFileStatusTracker::incSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag)
{
    // A folder turns to syncing with its first running child only, and says so once.
    if (_syncCount[relativePath]++ != 0) {
        return;
    }
    emitStatus(relativePath, syncCountStatus(relativePath, sharedFlag));
    TWC_ASSERT(!relativePath.endsWith(QLatin1Char('/')));
    if (!relativePath.isEmpty()) {
        incSyncCountAndEmitStatusChanged(parentPath(relativePath), UnknownShared);
    }
}

void SyncFileStatusTracker::decSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag)
{
    const auto it = _syncCount.find(relativePath);
    if (it == _syncCount.end()) {
        // An item the run announced later (a conflict copy, a restored file) was never counted:
        // it settles at once and its parents, which it never raised, are left alone, rather than
        // the path showing as syncing with a negative count until the run ends.
        emitStatus(relativePath, syncCountStatus(relativePath, sharedFlag));
        return;
    }
    // Only a count reaching zero erases the entry, emits, and passes the decrement on to the
    // parent, mirroring the climb in incSyncCountAndEmitStatusChanged.
    if (--it.value() != 0) {
        return;
    }
    _syncCount.erase(it);
    emitStatus(relativePath, syncCountStatus(relativePath, sharedFlag));
    TWC_ASSERT(!relativePath.endsWith(QLatin1Char('/')));
    if (!relativePath.isEmpty()) {
        decSyncCountAndEmitStatusChanged(parentPath(relativePath), UnknownShared);
    }
}

void SyncFileStatusTracker::slotAboutToPropagate(SyncFileItemVector &items)
{
    TWC_ASSERT(_syncCount.isEmpty());

    ProblemsMap oldProblems;
    // The run rebuilds the problems from its own items; the old ones are kept aside to find those
    // that went away.
    std::swap(_syncProblems, oldProblems);

    for (const auto &item : std::as_const(items)) {
        const QString destination = item->destination();
        if (item->_instruction == TUNDRO_INSTRUCTION_RENAME) {
            qCInfo(lcStatusTracker) << "Investigating" << destination << item->_status << item->_instruction
                                    << item->_direction << item->_type << item->_file << item->_originalFile
                                    << item->_renameTarget;
        } else {
            qCInfo(lcStatusTracker) << "Investigating" << destination << item->_status << item->_instruction
                                    << item->_direction << item->_type;
        }

        // A touched path that the run picks up is handled through its item; whatever remains in
        // the set afterwards was not picked up.
        _dirtyPaths.remove(destination);

        if (hasErrorStatus(*item)) {
            _syncProblems[destination] = SyncFileStatus::TagError;
            _silentlyExcludedPaths.erase(destination);
            invalidateParentPaths(destination);
        } else if (hasExcludedStatus(*item)) {
            _syncProblems[destination] = SyncFileStatus::TagExcluded;
            _silentlyExcludedPaths.erase(destination);
        }

        // The delete jobs still log it.
        if (item->_instruction != TUNDRO_INSTRUCTION_REMOVE) {
            item->_discoveryResult.clear();
        }

        const SharedFlag sharedFlag = sharedFlagOf(*item);
        // Items that change files are counted and show syncing until itemCompleted; all others get
        // their final status now.
        if (item->changesFiles()) {
            incSyncCountAndEmitStatusChanged(destination, sharedFlag);
        } else {
            emitStatus(destination, resolveSyncAndErrorStatus(destination, sharedFlag, PathKnown));
        }
    }

    // Touched paths that the run did not pick up get their real status back.
    const QSet<QString> oldDirtyPaths = std::exchange(_dirtyPaths, {});
    for (const auto &path : oldDirtyPaths) {
        emitStatus(path, fileStatus(path));
    }

    // Problems of the last run that are gone: refresh them and the folders that warned of them.
    for (const auto &[path, tag] : _syncProblems) {
        oldProblems.erase(path);
    }
    for (const auto &[path, tag] : oldProblems) {
        if (tag == SyncFileStatus::TagError) {
            invalidateParentPaths(path);
        }
        emitStatus(path, fileStatus(path));
    }
}

void SyncFileStatusTracker::slotItemCompleted(const SyncFileItemPtr &item)
{
    const QString destination = item->destination();
    qCDebug(lcStatusTracker) << "Item completed" << destination << item->_status << item->_instruction;

    if (hasErrorStatus(*item)) {
        _syncProblems[destination] = SyncFileStatus::TagError;
        invalidateParentPaths(destination);
    } else if (hasExcludedStatus(*item)) {
        _syncProblems[destination] = SyncFileStatus::TagExcluded;
    } else {
        // An item that ends without a problem clears any problem left at its path.
        _syncProblems.erase(destination);
    }

    _silentlyExcludedPaths.erase(destination);

    const SharedFlag sharedFlag = sharedFlagOf(*item);
    // Takes the same branch as slotAboutToPropagate, so each counted path is decremented exactly
    // once.
    if (item->changesFiles()) {
        decSyncCountAndEmitStatusChanged(destination, sharedFlag);
    } else {
        emitStatus(destination, resolveSyncAndErrorStatus(destination, sharedFlag, PathKnown));
    }
}

void SyncFileStatusTracker::slotSyncFinished()
{
    // Items an aborted run never completed stop showing as syncing here.
    const QHash<QString, int> oldSyncCount = std::exchange(_syncCount, {});
    for (auto it = oldSyncCount.cbegin(); it != oldSyncCount.cend(); ++it) {
        if (!it.key().endsWith(QLatin1Char('/'))) {
            emitStatus(it.key(), fileStatus(it.key()));
        }
    }
}

void SyncFileStatusTracker::slotSyncEngineRunningChanged()
{
    // Connected to both started and finished, so the root is refreshed at each edge of a run.
    emitStatus(QString(), resolveSyncAndErrorStatus(QString(), NotShared, PathKnown));
}

void SyncFileStatusTracker::slotPathTouched(const QString &fileName)
{
    const QString localPath = _syncEngine->localPath();
    TWC_ASSERT(fileName.startsWith(localPath));
    // Stored relative to the folder, which the assert requires as a prefix; the signal itself
    // carries the full name.
    _dirtyPaths.insert(fileName.mid(localPath.size()));
    emit fileStatusChanged(fileName, SyncFileStatus(SyncFileStatus::TagSyncing));
}

void SyncFileStatusTracker::slotAddSilentlyExcluded(const QString &folderPath)
{
    // The problems map drives the shown status, while the second map marks the entry as silently
    // excluded so that slotCheckAndRemoveSilentlyExcluded can find it.
    _syncProblems[folderPath] = SyncFileStatus::TagExcluded;
    _silentlyExcludedPaths[folderPath] = SyncFileStatus::TagExcluded;
    emitStatus(folderPath, resolveSyncAndErrorStatus(folderPath, NotShared, PathKnown));
}

void SyncFileStatusTracker::slotCheckAndRemoveSilentlyExcluded(const QString &folderPath)
{
    // Emits up to date only when the path had been marked silently excluded; otherwise nothing is
    // sent.
    if (_silentlyExcludedPaths.erase(folderPath) > 0) {
        emitStatus(folderPath, SyncFileStatus(SyncFileStatus::TagUpToDate));
    }
}

// A nonzero count wins over any problem, so a path being synced shows syncing even if it failed
// before. Sharing is added on top of the tag; UnknownShared is logged as critical and treated as
// not shared.
SyncFileStatus SyncFileStatusTracker::resolveSyncAndErrorStatus(
    const QString &relativePath, SharedFlag sharedFlag, PathKnownFlag isPathKnown)
{
    SyncFileStatus status(isPathKnown == PathKnown ? SyncFileStatus::TagUpToDate : SyncFileStatus::TagNone);
    if (_syncCount.value(relativePath) != 0) {
        status.set(SyncFileStatus::TagSyncing);
    } else {
        const auto problem = lookupProblem(relativePath, _syncProblems);
        if (problem != SyncFileStatus::TagNone) {
            status.set(problem);
        }
    }

    if (sharedFlag == UnknownShared) {
        qCCritical(lcStatusTracker) << "The shared status needs to have been fetched from a SyncFileItem or the DB at this point.";
    }
    if (sharedFlag == Shared) {
        status.setShared(true);
    }
    return status;
}

void SyncFileStatusTracker::invalidateParentPaths(const QString &path)
{
    // Refreshes each ancestor from the root down, but not the path itself: "a/b/c" yields "", "a"
    // and "a/b".
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString ancestor = QStringList(parts.mid(0, i)).join(QLatin1Char('/'));
        emitStatus(ancestor, fileStatus(ancestor));
    }
}

} // namespace TWC

#include "moc_syncfilestatustracker.cpp"
