/*
 * Holds the state of one discovery run and coordinates its directory jobs. startJob runs one root
 * ProcessDirectoryJob at a time. When that job finishes, its directory item is emitted and the
 * queued jobs for removed directories run one by one. Only then are permanent-deletion requests
 * marked and finished emitted. Around this the phase answers the jobs' questions: selective sync
 * lists, the big-folder size check over PROPFIND, paths rewritten by renames, cancelling a
 * deletion when an item turns out to have moved, and pin states cached from the journal; _stopped
 * halts scheduling and makes late size answers decide nothing.
 */
#include "discovery/discoveryphase.h"

#include "account/account.h"
#include "config/configfile.h"
#include "webdav/davnamespaces.h"
#include "discovery/discoverysinglelocaldirectoryjob.h"
#include "discovery/processdirectoryjob.h"
#include "webdav/propfindjob.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QTimer>

#include <algorithm>

namespace TWC {

// The instruction values are shared with the core library, which scopes them.
using namespace TundroEnums;

Q_LOGGING_CATEGORY(lcDiscovery, "vantory.sync.discovery", QtInfoMsg)

QString adjustRenamedPath(const QMap<QString, QString> &renamedItems, const QString &path)
{
    // Tries the parent prefixes from the longest to the shortest, stopping before position 0, and
    // rewrites only the first match. With "A/B" renamed to "X", the path "A/B/c.txt" finds the
    // slash at 3, looks up "A/B" and returns "X/c.txt". The whole path itself is never looked up,
    // and a path with no match comes back unchanged.
    qsizetype slashPos = path.size();
    while ((slashPos = path.lastIndexOf(QLatin1Char('/'), slashPos - 1)) > 0) {
        const auto it = renamedItems.constFind(path.left(slashPos));
        if (it != renamedItems.constEnd()) {
            return *it + path.mid(slashPos);
        }
    }
    return path;
}

DiscoveryPhase::DiscoveryPhase()
    : _localListings(std::make_shared<LocalListingGate>())
{
}

DiscoveryPhase::~DiscoveryPhase()
{
    // The virtual-file object the listings read lives at least as long as this phase's copy
    // of the options: no listing may outlast it.
    _localListings->closeAndWait();
}

void DiscoveryPhase::stop()
{
    // A second call returns here, so the gate is closed only once.
    if (_stopped) {
        return;
    }
    _stopped = true;
    _localListings->close();
    qCDebug(lcDiscovery) << "Discovery stopped";
}

void DiscoveryPhase::startJob(ProcessDirectoryJob *job)
{
    // UniqueConnection keeps a single connection when startJob runs again for each queued removed
    // directory.
    connect(this, &DiscoveryPhase::itemDiscovered, this, &DiscoveryPhase::slotItemDiscovered, Qt::UniqueConnection);
    connect(job, &ProcessDirectoryJob::finished, this, [this, job] { jobFinished(job); });
    // rootJob is the job that scheduleMoreJobs feeds; jobFinished clears it.
    rootJob = job;
    job->start();
}

void DiscoveryPhase::jobFinished(ProcessDirectoryJob *job)
{
    rootJob = nullptr;
    // The directory's own item is emitted only once its job has finished.
    if (job->_dirItem) {
        emit itemDiscovered(job->_dirItem);
    }
    job->deleteLater();

    if (!removedDirectoryJobs.isEmpty()) {
        // Queued jobs run one at a time, taken from the map in key order, each becoming the new
        // root; finished is not emitted until the queue is empty.
        auto it = removedDirectoryJobs.begin();
        auto *next = it.value();
        removedDirectoryJobs.erase(it);
        startJob(next);
        return;
    }
    // Marking waits until every job has run, so all removed items are known by then; a request
    // whose item is still missing is only logged.
    markPermanentDeletionRequests();
    emit finished();
}

void DiscoveryPhase::setSelectiveSyncBlackList(const QList<QString> &list)
{
    selectiveSyncBlackList = list;
    // Both lists are kept sorted; the size-check callback inserts at the upper bound to keep that
    // order.
    std::sort(selectiveSyncBlackList.begin(), selectiveSyncBlackList.end());
}

void DiscoveryPhase::setSelectiveSyncWhiteList(const QList<QString> &list)
{
    selectiveSyncWhiteList = list;
    std::sort(selectiveSyncWhiteList.begin(), selectiveSyncWhiteList.end());
}

bool DiscoveryPhase::isInSelectiveSyncBlackList(const QString &path) const
{
    if (selectiveSyncBlackList.isEmpty()) {
        return false;
    }
    return SyncJournalDb::findPathInSelectiveSyncList(selectiveSyncBlackList, path);
}

bool DiscoveryPhase::activeFolderSizeLimit() const
{
    // The size limit applies only when the limit is positive and virtual files are off.
    return syncOptions.newBigFolderSizeLimit > 0 && syncOptions.vfs->mode() == Vfs::Off;
}

bool DiscoveryPhase::notifyExistingFolderOverLimit() const
{
    return activeFolderSizeLimit() && ConfigFile().notifyExistingFoldersOverLimit();
}

void DiscoveryPhase::checkSelectiveSyncNewFolder(const QString &path, RemotePermissions remotePerm,
    const std::function<void(bool)> &callback)
{
    if (syncOptions.confirmExternalStorage && syncOptions.vfs->mode() == Vfs::Off
        && remotePerm.hasPermission(RemotePermissions::Mounted)) {
        // Only an explicit acceptance of this very folder counts for external storage.
        const QString pathSlash = path + QLatin1Char('/');
        // contains is an exact match, so only an entry for this very folder with its trailing
        // slash accepts external storage; an accepted parent folder does not count.
        if (selectiveSyncWhiteList.contains(pathSlash)) {
            callback(false);
            return;
        }
        // Otherwise the folder is reported as new external storage and the callback gets true.
        emit newBigFolder(path, true);
        callback(true);
        return;
    }

    if (SyncJournalDb::findPathInSelectiveSyncList(selectiveSyncWhiteList, path)) {
        callback(false);
        return;
    }

    // A folder that is neither accepted nor external storage is decided by the size check, which
    // may answer later from the network.
    checkFolderSizeLimit(path, [this, path, callback](bool bigFolder) {
        if (bigFolder) {
            emit newBigFolder(path, false);
            callback(true);
            return;
        }
        // Remembered as small for the rest of the run, so it is not measured again.
        const QString entry = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
        const auto pos = std::upper_bound(selectiveSyncWhiteList.begin(), selectiveSyncWhiteList.end(), entry);
        selectiveSyncWhiteList.insert(pos, entry);
        callback(false);
    });
}

void DiscoveryPhase::checkSelectiveSyncExistingFolder(const QString &path)
{
    // Only checked when the notify setting is on and the folder is in neither list.
    if (!notifyExistingFolderOverLimit() || SyncJournalDb::findPathInSelectiveSyncList(selectiveSyncWhiteList, path)
        || SyncJournalDb::findPathInSelectiveSyncList(selectiveSyncBlackList, path)) {
        return;
    }
    checkFolderSizeLimit(path, [this, path](bool bigFolder) {
        if (bigFolder) {
            emit existingFolderNowBig(path);
        }
    });
}

void DiscoveryPhase::checkFolderSizeLimit(const QString &path, const std::function<void(bool)> &completionCallback)
{
    // With no active limit, the callback runs at once with false, before this method returns.
    if (!activeFolderSizeLimit()) {
        completionCallback(false);
        return;
    }

    // The job is a child of the phase, and its path is remotePath and path joined as they are.
    auto *propfindJob = new PropfindJob(account, remotePath + path, this);
    propfindJob->setProperties({ QByteArrayLiteral("resourcetype"), DavNamespaces::tw() + ":size" });
    // An answer that comes after the run ended finds a stopped phase: it decides nothing.
    connect(propfindJob, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this,
        [this, completionCallback](QNetworkReply *) {
            if (!_stopped) {
                // A failed request counts as a small folder.
                completionCallback(false);
            }
        });
    const int64_t limit = syncOptions.newBigFolderSizeLimit;
    connect(propfindJob, &PropfindJob::result, this, [this, path, limit, completionCallback](const QVariantMap &values) {
        if (_stopped) {
            return;
        }
        // A missing size reads as 0, and the limit is positive here, so such a folder counts as
        // small. A size equal to the limit counts as big: limit 500 and size 500 give true.
        const auto size = values.value(QStringLiteral("size")).toLongLong();
        qCDebug(lcDiscovery) << "Folder size check complete for" << path << "result:" << size << "limit:" << limit;
        completionCallback(size >= limit);
    });
    propfindJob->start();
}

QString DiscoveryPhase::adjustRenamedPath(const QString &path, SyncFileItem::Direction direction) const
{
    // Items moving down follow server renames; every other direction follows local renames.
    return TWC::adjustRenamedPath(direction == SyncFileItem::Down ? serverRenames : localRenames, path);
}

QPair<bool, QByteArray> DiscoveryPhase::findAndCancelDeletedJob(const QString &originalPath)
{
    bool result = false;
    QByteArray oldEtag;
    auto it = removedItems.find(originalPath);
    if (it != removedItems.end()) {
        const SyncInstructions instruction = (*it)->_instruction;
        // An ignored virtual file keeps its instruction; only its etag is handed back.
        if (instruction == TUNDRO_INSTRUCTION_IGNORE && (*it)->_type == ItemTypeVirtualFile) {
            // A virtual file that was not going to be removed anyway.
            result = true;
            oldEtag = (*it)->_etag;
        } else {
            // An instruction outside this set is logged and reported as a fatal error; in both
            // cases the instruction is then set to NONE and the etag is returned.
            if (!(instruction == TUNDRO_INSTRUCTION_REMOVE
                    // An ignored entry was not going to be removed either.
                    || instruction == TUNDRO_INSTRUCTION_IGNORE
                    // A new virtual file or a restoration can be cancelled too.
                    || ((*it)->_type == ItemTypeVirtualFile && instruction == TUNDRO_INSTRUCTION_NEW)
                    || ((*it)->_isRestoration && instruction == TUNDRO_INSTRUCTION_NEW))) {
                qCWarning(lcDiscovery) << "ENFORCE(FAILING)" << originalPath;
                qCWarning(lcDiscovery) << "instruction == TUNDRO_INSTRUCTION_REMOVE" << (instruction == TUNDRO_INSTRUCTION_REMOVE);
                qCWarning(lcDiscovery) << "((*it)->_type == ItemTypeVirtualFile && instruction == TUNDRO_INSTRUCTION_NEW)"
                                       << ((*it)->_type == ItemTypeVirtualFile && instruction == TUNDRO_INSTRUCTION_NEW);
                qCWarning(lcDiscovery) << "((*it)->_isRestoration && instruction == TUNDRO_INSTRUCTION_NEW))"
                                       << ((*it)->_isRestoration && instruction == TUNDRO_INSTRUCTION_NEW);
                qCWarning(lcDiscovery) << "instruction" << instruction;
                qCWarning(lcDiscovery) << "(*it)->_type" << (*it)->_type;
                qCWarning(lcDiscovery) << "(*it)->_isRestoration " << (*it)->_isRestoration;
                emit addErrorToGui(SyncFileItem::FatalError, tr("Error while canceling deletion of a file"),
                    originalPath, ErrorCategory::GenericError);
                emit fatalError(tr("Error while canceling deletion of %1").arg(originalPath), ErrorCategory::GenericError);
            }
            (*it)->_instruction = TUNDRO_INSTRUCTION_NONE;
            result = true;
            oldEtag = (*it)->_etag;
        }
        // In every branch the item leaves removedItems, so a later lookup of the same path finds
        // nothing.
        removedItems.erase(it);
    }

    // A queued job for a removed directory is dropped as well, and its directory item's etag
    // replaces the one taken from the item.
    if (auto *otherJob = removedDirectoryJobs.take(originalPath)) {
        oldEtag = otherJob->_dirItem->_etag;
        delete otherJob;
        result = true;
    }
    return { result, oldEtag };
}

void DiscoveryPhase::enqueueDirectoryToDelete(const QString &path, ProcessDirectoryJob *const directoryJob)
{
    removedDirectoryJobs[path] = directoryJob;

    if (directoryJob->_dirItem && directoryJob->_dirItem->_isRestoration
        && directoryJob->_dirItem->_direction == SyncFileItem::Down
        && directoryJob->_dirItem->_instruction == TUNDRO_INSTRUCTION_NEW) {
        directoriesBeingRestored.push_back(path);
    }
}

bool DiscoveryPhase::recursiveCheckForDeletedParents(const QString &path) const
{
    // Every new placeholder of the run is in the list: it is looked up, never walked, so
    // that a first sync of many placeholders does not grow with the square of their number.
    const auto parts = path.split(QLatin1Char('/'));
    QString prefix;
    // Every prefix is checked, the full path last: "a/b/c" looks up "a", then "a/b", then "a/b/c",
    // one lookup per level.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        prefix = i == 0 ? parts.at(0) : prefix + QLatin1Char('/') + parts.at(i);
        qCDebug(lcDiscovery) << "checks" << prefix << "among" << removedItems.size() << "removed items";
        if (removedItems.contains(prefix)) {
            qCDebug(lcDiscovery) << "deleted parent found";
            return true;
        }
    }
    return false;
}

void DiscoveryPhase::markPermanentDeletionRequests()
{
    for (const auto &path : std::as_const(permanentDeletionRequests)) {
        const auto it = removedItems.constFind(path);
        if (it == removedItems.constEnd()) {
            qCWarning(lcDiscovery) << "didn't find an item for" << path << "(yet)";
            continue;
        }
        const auto &item = *it;
        // Only removals going up to the server get WantsPermanentDeletion, and the assignment
        // replaces whatever options the item had.
        if (item->_instruction != TUNDRO_INSTRUCTION_REMOVE || item->_direction != SyncFileItem::Up) {
            qCInfo(lcDiscovery) << "will not request permanent deletion for" << path
                                << "as the instruction is not TUNDRO_INSTRUCTION_REMOVE, or the direction is not Up";
            continue;
        }
        qCDebug(lcDiscovery) << "requested permanent server-side deletion for" << path;
        item->_synchronizationOptions = SyncFileItem::SynchronizationOptions::WantsPermanentDeletion;
    }
}

void DiscoveryPhase::scheduleMoreJobs()
{
    if (_stopped) {
        return;
    }
    // At least one job is requested even when the setting is 0 or negative; with 6 allowed and 4
    // active, processSubJobs(2) is called.
    const int limit = qMax(1, syncOptions.parallelNetworkJobs);
    if (rootJob && activeJobCount < limit) {
        rootJob->processSubJobs(limit - activeJobCount);
    }
}

void DiscoveryPhase::slotItemDiscovered(const SyncFileItemPtr &item)
{
    // The flags are only raised here, and a single matching item is enough to raise each one.
    if (item->_instruction == TUNDRO_INSTRUCTION_ERROR && item->_direction == SyncFileItem::Up) {
        hasUploadErrorItems = true;
    }
    if (item->_instruction == TUNDRO_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Down) {
        hasDownloadRemovedItems = true;
    }
}

Optional<PinState> DiscoveryPhase::explicitPinState(const QString &path)
{
    // Without a journal there is nothing to cache, and every call answers empty.
    if (!journal) {
        return {};
    }
    // The cache is filled once per phase from the journal and keeps only explicit states; journal
    // changes made later in the phase are not seen.
    if (!_explicitPinStates) {
        _explicitPinStates.emplace();
        if (const auto rows = journal->internalPinStates().rawList()) {
            for (const auto &[rowPath, state] : *rows) {
                if (state != PinState::Inherited) {
                    _explicitPinStates->insert(rowPath, state);
                }
            }
        }
    }
    // Cache keys are UTF-8 bytes, so the path is converted for the lookup; a path without an
    // explicit state gives an empty result.
    const auto it = _explicitPinStates->constFind(path.toUtf8());
    if (it == _explicitPinStates->cend()) {
        return {};
    }
    return *it;
}

} // namespace TWC

#include "moc_discoveryphase.cpp"
