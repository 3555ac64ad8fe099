/*
 * Turns the items found by discovery into a tree of jobs under a PropagateRootDirectory, then
 * drives that tree from a zero-interval single-shot timer whose passes ask the root to start one
 * more job until the request slots are full or a pass bound is hit. Finished jobs are not deleted
 * at once but collected by disposeJob and deleted on a later event-loop turn, and groups that run
 * empty during a pass are finalized right after it. Journal writes are batched by count and by a
 * one-second timer, and committed before the end of the run is reported. Abort asks running jobs
 * to stop asynchronously with a five-second fallback, and the finished signal is emitted at most
 * once per propagator. start() reads the sync options, so setSyncOptions() comes before it.
 */
#include "propagation/tallowinpropagator.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "discovery/discoveryphase.h"
#include "encryption/foldermetadata.h"
#include "filesystembase.h"
#include "propagation/handlecloser.h"
#include "propagation/propagatedirectory.h"
#include "transfers/propagatedownload.h"
#include "propagation/propagateignorejob.h"
#include "propagation/propagatelocalmkdir.h"
#include "propagation/propagatelocalremove.h"
#include "propagation/propagatelocalrename.h"
#include "propagation/updatee2eefoldermetadatajob.h"
#include "propagation/updatemigratede2eemetadatajob.h"
#include "propagation/propagateremotedelete.h"
#include "propagation/propagateremotemkdir.h"
#include "propagation/propagateremotemove.h"
#include "propagation/propagaterootdirectory.h"
#include "propagation/propagatorcompositejob.h"
#include "transfers/propagateuploadfileng.h"
#include "transfers/propagateuploadfilev1.h"
#include "propagation/propagatevfsupdatemetadatajob.h"
#include "transfers/bulkpropagatordownloadjob.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace TWC {

Q_LOGGING_CATEGORY(lcPropagator, "vantory.sync.propagator", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDirectory, "vantory.sync.propagator.directory", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRootDirectory, "vantory.sync.propagator.root.directory", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCleanupPolls, "vantory.sync.propagator.cleanuppolls", QtInfoMsg)

namespace {

    // An unset or non-numeric variable makes toLongLong fail and gives the default; a negative
    // number passes through as it is.
    qint64 envBytes(const char *name, qint64 defaultValue)
    {
        bool ok = false;
        const qint64 value = qgetenv(name).toLongLong(&ok);
        return ok ? value : defaultValue;
    }

} // namespace

qint64 freeSpaceLimit()
{
    // The static keeps the first value read, so a later change of the variable has no effect in
    // this process; the default is 1000*1000*1000 bytes.
    static const qint64 value = envBytes("TALLOWIN_FREE_SPACE_BYTES", 1000LL * 1000 * 1000);
    return value;
}

qint64 criticalFreeSpaceLimit()
{
    static const qint64 value = envBytes("TALLOWIN_CRITICAL_FREE_SPACE_BYTES", 512LL * 1000 * 1000);
    // Clamped into [0, freeSpaceLimit()] so the critical limit never exceeds the normal one; e.g.
    // a setting of 2000000000 with the default normal limit gives 1000000000, and -5 gives 0.
    return std::clamp<qint64>(value, 0, std::max<qint64>(0, freeSpaceLimit()));
}

TallowinPropagator::TallowinPropagator(AccountPtr account, const QString &localDir, const QString &remoteDir,
    SyncJournalDb *journal, QSet<QString> &bulkUploadBlackList)
    : _journal(journal)
    , _bandwidthManager(this)
    , _account(std::move(account))
    , _localDir(Utility::trailingSlashPath(localDir))
    , _remoteDir(Utility::trailingSlashPath(remoteDir))
    , _bulkUploadBlackList(bulkUploadBlackList)
{
    // Registered by name so the abort type can be carried through queued connections.
    qRegisterMetaType<PropagatorJob::AbortType>("PropagatorJob::AbortType");
    _scheduleTimer.setSingleShot(true);
    // The timer is only ever started with a zero interval, so many requests in one turn become a
    // single pass.
    connect(&_scheduleTimer, &QTimer::timeout, this, &TallowinPropagator::scheduleNextJobImpl);
    _journalCommitTimer.setSingleShot(true);
    // At most one second passes between the first uncommitted operation and its commit.
    _journalCommitTimer.setInterval(1000);
    connect(&_journalCommitTimer, &QTimer::timeout, this, &TallowinPropagator::commitJournal);
}

TallowinPropagator::~TallowinPropagator()
{
    // The jobs go first, while everything they may reach on their way out is still there.
    deleteFinishedJobs();
    // Resetting the root deletes the job tree it owns, after the jobs already handed over for
    // deletion.
    _rootJob.reset();
}

void TallowinPropagator::setSyncOptions(const SyncOptions &syncOptions)
{
    _syncOptions = syncOptions;
    // Each new set of options resets the chunk size to its initial value.
    _chunkSize = syncOptions.initialChunkSize;
}

QString TallowinPropagator::fullLocalPath(const QString &tmpFileName) const
{
    return QDir::fromNativeSeparators(FileSystem::joinPath(_localDir, tmpFileName));
}

QString TallowinPropagator::fullRemotePath(const QString &tmpFileName) const
{
    // Plain concatenation, with no separator added here.
    return _remoteDir + tmpFileName;
}

QString TallowinPropagator::fulllRemotePathToPathInSyncJournalDb(const QString &fullRemotePath) const
{
    QString result = fullRemotePath;
    // Strips the remote root prefix, unless the root is '/', then a leading slash; e.g. with
    // _remoteDir 'Docs/' the path 'Docs/a/b.txt' becomes 'a/b.txt', and '/x.txt' becomes 'x.txt'.
    if (_remoteDir != QStringLiteral("/") && result.startsWith(_remoteDir)) {
        result = result.mid(_remoteDir.size());
    }
    if (result.startsWith(QLatin1Char('/'))) {
        result = result.mid(1);
    }
    return result;
}

void TallowinPropagator::reportProgress(const SyncFileItem &item, qint64 bytes)
{
    emit progress(item, bytes);
}

QSharedPointer<FolderMetadata> TallowinPropagator::downloadFolderMetadata(const QString &remoteFolderPath) const
{
    // A folder with nothing cached gives a null pointer.
    return _downloadFolderMetadata.value(remoteFolderPath);
}

bool TallowinPropagator::claimDownloadFolderMetadataFetch(const QString &remoteFolderPath)
{
    // Only the first caller for a folder gets true and is the one to call
    // endDownloadFolderMetadataFetch; a folder already cached or already being fetched is refused.
    if (_downloadFolderMetadata.contains(remoteFolderPath) || _downloadFolderMetadataFetches.contains(remoteFolderPath)) {
        return false;
    }
    _downloadFolderMetadataFetches.insert(remoteFolderPath);
    return true;
}

void TallowinPropagator::endDownloadFolderMetadataFetch(const QString &remoteFolderPath, const QSharedPointer<FolderMetadata> &metadata)
{
    // An end without a matching claim is ignored and emits nothing.
    if (!_downloadFolderMetadataFetches.remove(remoteFolderPath)) {
        return;
    }
    // Only valid metadata is cached, but the signal is emitted either way; after a failed fetch
    // the folder is in neither set and may be claimed again.
    if (metadata && metadata->isValid()) {
        _downloadFolderMetadata.insert(remoteFolderPath, metadata);
    }
    emit downloadFolderMetadataFetched(remoteFolderPath);
}

int TallowinPropagator::maximumActiveTransferJob() const
{
    // Any bandwidth limit in either direction, or a non-positive parallel setting, means one
    // transfer at a time.
    if (_downloadLimit != 0 || _uploadLimit != 0 || _syncOptions.parallelNetworkJobs <= 0) {
        // A bandwidth limit is shared best by one transfer at a time.
        return 1;
    }
    // Otherwise half the parallel setting, rounded up, capped at 3: e.g. 1 gives 1, 4 gives 2, 6
    // gives 3 and 10 gives 3.
    return std::min(3, static_cast<int>(std::ceil(_syncOptions.parallelNetworkJobs / 2.0)));
}

int TallowinPropagator::hardMaximumActiveJob() const
{
    // A setting of zero or below would let no job run at all.
    return std::max(1, _syncOptions.parallelNetworkJobs);
}

TallowinPropagator::DiskSpaceResult TallowinPropagator::diskSpaceCheck() const
{
    // A negative answer means the free space could not be read; the check then does not hold the
    // run back.
    const qint64 freeBytes = Utility::freeDiskSpace(_localDir);
    if (freeBytes < 0) {
        return DiskSpaceOk;
    }
    // The critical check ignores committed bytes; the normal one subtracts what running downloads
    // will still write, e.g. 1500000000 free with 600000000 committed leaves 900000000, below the
    // default limit.
    if (freeBytes < criticalFreeSpaceLimit()) {
        return DiskSpaceCritical;
    }
    const qint64 committed = _rootJob ? _rootJob->committedDiskSpace() : 0;
    if (freeBytes - committed < freeSpaceLimit()) {
        return DiskSpaceBelowLimit;
    }
    return DiskSpaceOk;
}

bool TallowinPropagator::isDelayedUploadItem(const SyncFileItemPtr &item) const
{
    // Small files the server takes in bulk, and only what a single upload would do the same
    // way: no folder to replace, no local rename first, no lock token to send, nothing that
    // belongs in an encrypted folder, and nothing that failed in bulk before.
    if (_scheduleDelayedTasks || !_account->capabilities().bulkUpload() || item->isDirectory()
        || item->_direction != SyncFileItem::Up || item->_size >= smallFileSize()
        || (item->_instruction != TundroEnums::TUNDRO_INSTRUCTION_NEW
            && item->_instruction != TundroEnums::TUNDRO_INSTRUCTION_SYNC)
        || isInBulkUploadBlackList(item->_file) || item->isEncrypted()) {
        return false;
    }
    // A file whose rename target differs from its original name goes the single-upload way.
    if (!item->_originalFile.isEmpty() && !item->_renameTarget.isEmpty() && item->_originalFile != item->_renameTarget) {
        return false;
    }
    if (item->_locked == SyncFileItemEnums::LockStatus::LockedItem
        && item->_lockOwnerType == SyncFileItemEnums::LockOwnerType::TokenLock) {
        return false;
    }
    // An item in a subfolder needs its parent's journal record: a missing record or an encrypted
    // parent rules bulk out, while a top-level item has no slash and skips the lookup.
    const auto slash = item->_file.lastIndexOf(QLatin1Char('/'));
    SyncJournalFileRecord parent;
    if (slash >= 0 && (!_journal->getFileRecord(item->_file.left(slash), &parent) || parent.isE2eEncrypted())) {
        return false;
    }
    return true;
}

void TallowinPropagator::pushDelayedUploadTask(SyncFileItemPtr item)
{
    // Set aside instead of getting a job; the composite that drops the task logs no warning for
    // it, since isDelayedUploadItem still answers true.
    _delayedTasks.push_back(std::move(item));
}

void TallowinPropagator::resetDelayedUploadTasks()
{
    // Called at each start, so tasks set aside in an earlier run never carry over.
    _scheduleDelayedTasks = false;
    _delayedTasks.clear();
}

void TallowinPropagator::addToBulkUploadBlackList(const QString &file)
{
    qCDebug(lcPropagator) << "black list for bulk upload" << file;
    _bulkUploadBlackList.insert(file);
}

void TallowinPropagator::removeFromBulkUploadBlackList(const QString &file)
{
    qCDebug(lcPropagator) << "black list for bulk upload" << file;
    _bulkUploadBlackList.remove(file);
}

bool TallowinPropagator::isInBulkUploadBlackList(const QString &file) const
{
    return _bulkUploadBlackList.contains(file);
}

bool TallowinPropagator::hasCaseClashAccessibilityProblem(const QString &relfile)
{
    // The path is not looked at and the answer is always false.
    Q_UNUSED(relfile)
    return false;
}

QString TallowinPropagator::adjustRenamedPath(const QString &original) const
{
    return TWC::adjustRenamedPath(_folderRenames, original);
}

void TallowinPropagator::start(SyncFileItemVector &&items)
{
    if (_schedulingStopped) {
        // Aborted before it began: the run already reported its end.
        qCInfo(lcPropagator) << "Not starting an aborted propagation";
        return;
    }
    _abortRequested = false;

    const QRegularExpression fileRegex = _syncOptions.fileRegex();
    // With a valid file filter only matching files and every folder on their path stay; e.g. a
    // match on 'a/b/c.txt' keeps 'a/b/c.txt', 'a/b' and 'a', and everything else is dropped before
    // jobs are built.
    if (fileRegex.isValid()) {
        QSet<QString> allowedPaths;
        for (const auto &item : std::as_const(items)) {
            if (!fileRegex.match(item->_file).hasMatch()) {
                continue;
            }
            // The folders above a matching file must be there for it.
            QString path = item->_file;
            allowedPaths.insert(path);
            qsizetype slash;
            while ((slash = path.lastIndexOf(QLatin1Char('/'))) > 0) {
                path.truncate(slash);
                allowedPaths.insert(path);
            }
        }
        // erase with remove_if keeps the relative order of the items that stay, which the
        // directory stack below depends on.
        items.erase(std::remove_if(items.begin(), items.end(),
                        [&allowedPaths](const SyncFileItemPtr &item) { return !allowedPaths.contains(item->_file); }),
            items.end());
    }

    // Runs before the tree is built because it turns some removed folders into new uploads, which
    // changes how the loop below treats them.
    adjustDeletedFoldersWithNewChildren(items);

    // Records are written from this run's items, so a run whose items are all plain and whose
    // journal lists no encrypted folder never has one.
    _mayHaveEncryptedFolders = std::any_of(items.cbegin(), items.cend(),
        [](const SyncFileItemPtr &item) { return item->isEncrypted(); });
    if (!_mayHaveEncryptedFolders) {
        // The callback fires once per listed folder, so a single encrypted folder sets the flag; a
        // listing that failed also counts as maybe encrypted.
        const bool listed = _journal->listAllE2eeFoldersWithEncryptionStatusLessThan(std::numeric_limits<int>::max(),
            [this](const SyncJournalFileRecord &) { _mayHaveEncryptedFolders = true; });
        _mayHaveEncryptedFolders = _mayHaveEncryptedFolders || !listed;
    }
    resetDelayedUploadTasks();

    // The root owns the whole tree; directories holds the chain of open folders as prefix and job,
    // with the root's empty prefix at the bottom so that every item matches it.
    _rootJob = std::make_unique<PropagateRootDirectory>(this);
    DirectoryStack directories;
    directories.append(qMakePair(QString(), static_cast<PropagateDirectory *>(_rootJob.get())));
    QList<PropagatorJob *> directoriesToRemove;
    QString removedDirectory;
    QString maybeConflictDirectory;

    // The stack works only if a folder comes before its contents in items.
    for (const auto &item : std::as_const(items)) {
        // Inside a folder being removed: removals and new or type-changed subfolders are folded
        // into the removal job and counted, ignored items are dropped, and anything else falls
        // through and is queued as usual.
        if (!removedDirectory.isEmpty() && item->_file.startsWith(removedDirectory)) {
            // The removal of the folder takes everything inside it along.
            auto *removalJob = directoriesToRemove.isEmpty()
                ? nullptr
                : qobject_cast<PropagateDirectory *>(directoriesToRemove.first());
            const auto instruction = item->_instruction;
            if (instruction == TundroEnums::TUNDRO_INSTRUCTION_REMOVE
                || (item->isDirectory()
                    && (instruction == TundroEnums::TUNDRO_INSTRUCTION_NEW
                        || instruction == TundroEnums::TUNDRO_INSTRUCTION_TYPE_CHANGE))) {
                if (item->_synchronizationOptions == SyncFileItem::SynchronizationOptions::MoveToClientTrashBin) {
                    qCInfo(lcPropagator) << "special handling for delete/new conflict" << item->_file;
                    if (removalJob) {
                        removalJob->willDeleteItemToClientTrashBin(item);
                    }
                }
                if (removalJob) {
                    removalJob->increaseAffectedCount();
                }
                continue;
            }
            if (instruction == TundroEnums::TUNDRO_INSTRUCTION_IGNORE) {
                continue;
            }
            if (instruction != TundroEnums::TUNDRO_INSTRUCTION_RENAME) {
                qCWarning(lcPropagator) << "WARNING:  Job within a removed directory?  This should not happen!"
                                        << item->_file << item->_instruction;
            }
        }

        // After a conflict item, the items under its path are set to NONE and skipped; the first
        // item outside it ends the skipping.
        if (!maybeConflictDirectory.isEmpty()) {
            if (item->destination().startsWith(maybeConflictDirectory)) {
                qCInfo(lcPropagator) << "Skipping job inside CONFLICT directory" << item->_file << item->_instruction;
                item->_instruction = TundroEnums::TUNDRO_INSTRUCTION_NONE;
                continue;
            }
            maybeConflictDirectory.clear();
        }

        // Pops the folders the item is not inside; e.g. stack '', 'a/', 'a/b/' with item 'a/c.txt'
        // pops 'a/b/' and the file is queued in 'a/'.
        while (!item->destination().startsWith(directories.last().first)) {
            directories.removeLast();
        }

        if (item->isDirectory()) {
            startDirectoryPropagation(item, directories, directoriesToRemove, removedDirectory);
        } else if (!directories.last().second->_item->_isFileDropDetected) {
            startFilePropagation(item, directories, directoriesToRemove, removedDirectory, maybeConflictDirectory);
        }
    }

    // Folder deletions join the root's deletion phase in the prepended order, the latest found
    // first.
    for (auto *job : std::as_const(directoriesToRemove)) {
        _rootJob->appendDirDeletionJob(job);
    }

    // The root finishing ends the run.
    connect(_rootJob.get(), &PropagatorJob::finished, this, &TallowinPropagator::emitFinished);

    // Cleared so that this first request is not swallowed by a flag left set from before.
    _jobScheduled = false;
    scheduleNextJob();
}

void TallowinPropagator::startDirectoryPropagation(const SyncFileItemPtr &item, DirectoryStack &directories,
    QList<PropagatorJob *> &directoriesToRemove, QString &removedDirectory)
{
    auto *directoryPropagationJob = new PropagateDirectory(this, item);

    if (item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_REMOVE) {
        // Removals run last, after every move out of the folder; the innermost first.
        directoriesToRemove.prepend(directoryPropagationJob);
        // Items that follow with this prefix are treated as inside the removal by the loop in
        // start().
        removedDirectory = item->_file + QLatin1Char('/');

        // The folders above change in this run; their records are brought up to date by the next.
        for (const auto &entry : std::as_const(directories)) {
            if (entry.second->_item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_UPDATE_METADATA) {
                entry.second->_item->_instruction = TundroEnums::TUNDRO_INSTRUCTION_NONE;
            }
        }
    } else {
        // Any other folder is nested in the current innermost folder.
        directories.last().second->appendJob(directoryPropagationJob);
    }
    // Every folder, removed or not, is pushed so that its children find it on the stack.
    directories.append(qMakePair(item->destination() + QLatin1Char('/'), directoryPropagationJob));

    if (item->_isFileDropDetected) {
        // Files others dropped into the encrypted folder join its regular entries.
        directoryPropagationJob->appendJob(new UpdateE2eeFolderMetadataJob(this, item, item->_file));
        item->_instruction = TundroEnums::TUNDRO_INSTRUCTION_UPDATE_METADATA;
        _anotherSyncNeeded = true;
    } else if (item->_isEncryptedMetadataNeedUpdate) {
        processE2eeMetadataMigration(item, directories);
    }
}

void TallowinPropagator::startFilePropagation(const SyncFileItemPtr &item, DirectoryStack &directories,
    QList<PropagatorJob *> &directoriesToRemove, QString &removedDirectory, QString &maybeConflictDirectory)
{
    if (item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_TYPE_CHANGE) {
        // The file replaces a folder, which goes in the deletion phase.
        if (auto *job = createJob(item)) {
            directoriesToRemove.prepend(job);
        }
        removedDirectory = item->_file + QLatin1Char('/');
    } else if (item->_direction == SyncFileItem::Down
        && (item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_NEW
            || item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_SYNC)
        && item->_type == ItemTypeVirtualFile && _syncOptions.vfs
        && _syncOptions.vfs->mode() == Vfs::WindowsCfApi && !item->isEncrypted()) {
        // Windows Cloud Files placeholders for new or changed unencrypted remote files are
        // gathered into one bulk job per folder instead of a task each.
        addBulkPropagateDownloadItem(item, directories);
    } else {
        // Everything else is kept as an item; its job is made only when its turn comes in the
        // composite.
        directories.last().second->appendTask(item);
    }

    if (item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_CONFLICT) {
        // A local folder in conflict keeps its content out of this run.
        maybeConflictDirectory = item->_file + QLatin1Char('/');
    }
}

void TallowinPropagator::addBulkPropagateDownloadItem(const SyncFileItemPtr &item, DirectoryStack &directories)
{
    // One job per directory takes the placeholders placed before its jobs start.
    auto *directory = directories.last().second;
    // Reuses a bulk job still waiting in the folder's queue; once it has started it is no longer
    // in _jobsToDo, and a new one is made.
    BulkPropagatorDownloadJob *bulkJob = nullptr;
    for (auto *job : std::as_const(directory->_subJobs._jobsToDo)) {
        if ((bulkJob = qobject_cast<BulkPropagatorDownloadJob *>(job))) {
            break;
        }
    }
    if (!bulkJob) {
        bulkJob = new BulkPropagatorDownloadJob(this, directory);
        directory->appendJob(bulkJob);
    }
    bulkJob->addDownloadItem(item);
}

void TallowinPropagator::processE2eeMetadataMigration(const SyncFileItemPtr &item, DirectoryStack &directories)
{
    // Below the V2_0 status each folder gets its own metadata update, named by its encrypted name
    // when that is known.
    if (item->_e2eEncryptionServerCapability < EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0) {
        const auto name = item->_encryptedFileName.isEmpty() ? item->_file : item->_encryptedFileName;
        directories.last().second->appendJob(new UpdateE2eeFolderMetadataJob(this, item, name));
        item->_instruction = TundroEnums::TUNDRO_INSTRUCTION_UPDATE_METADATA;
        return;
    }

    // The whole tree moves to the newer format with its top folder: one job per tree.
    const auto rootFolder = item->_file.split(QLatin1Char('/')).first();
    const QString rootPrefix = rootFolder + QLatin1Char('/');
    PropagateDirectory *rootDirectory = nullptr;
    // Searched from the innermost entry; without a match the item itself stands for the top of the
    // tree.
    for (auto it = directories.crbegin(); it != directories.crend(); ++it) {
        if (it->first == rootPrefix) {
            rootDirectory = it->second;
            break;
        }
    }
    const auto topLevelItem = rootDirectory ? rootDirectory->_item : item;
    UpdateMigratedE2eeMetadataJob *migrationJob = nullptr;
    if (rootDirectory) {
        // A migration job still waiting in the top folder's queue is reused, so the tree shares
        // one and the items below are added to it.
        for (auto *job : std::as_const(rootDirectory->_subJobs._jobsToDo)) {
            if ((migrationJob = qobject_cast<UpdateMigratedE2eeMetadataJob *>(job))) {
                break;
            }
        }
    }
    if (!migrationJob) {
        migrationJob = new UpdateMigratedE2eeMetadataJob(this, topLevelItem, fullRemotePath(rootFolder), remotePath());
        directories.last().second->appendJob(migrationJob);
    }
    // The top folder is the job's own item, so only items below it are added.
    if (item != topLevelItem) {
        migrationJob->addSubJobItem(item->_encryptedFileName, item);
    }
    item->_instruction = TundroEnums::TUNDRO_INSTRUCTION_UPDATE_METADATA;
}

void TallowinPropagator::adjustDeletedFoldersWithNewChildren(SyncFileItemVector &items)
{
    // Walked from the end so each new folder looks back towards the top of its tree for removed
    // folders above it.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        const auto &newFolder = *it;
        if (!newFolder->isDirectory() || newFolder->_instruction != TundroEnums::TUNDRO_INSTRUCTION_NEW
            || newFolder->_direction != SyncFileItem::Up || newFolder->_file == QStringLiteral("/")) {
            continue;
        }
        const auto components = newFolder->_file.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (components.isEmpty()) {
            continue;
        }
        const QString &topFolder = components.first();
        // Searched backwards from the new folder for the item that is its first path component;
        // e.g. new 'a/b/c' looks for 'a'.
        const auto top = std::find_if(it, items.rend(), [&topFolder](const SyncFileItemPtr &item) {
            return item->_file == topFolder;
        });
        if (top == items.rend()) {
            continue;
        }
        // From the top folder forward, up to the new folder itself.
        for (auto candidate = top.base() - 1; candidate != it.base() - 1; ++candidate) {
            auto &removed = *candidate;
            // A downloaded removal of a folder that contains the new upload is turned into a new
            // upload itself; e.g. removal of 'a' with new 'a/b/c' makes 'a' NEW and Up.
            if (removed->isDirectory() && removed->_instruction == TundroEnums::TUNDRO_INSTRUCTION_REMOVE
                && removed->_direction == SyncFileItem::Down
                && newFolder->_file.startsWith(removed->_file + QLatin1Char('/'))) {
                qCWarning(lcPropagator) << "WARNING: New directory to upload " << newFolder->_file
                                        << "is in the removed directories tree " << removed->_file
                                        << " This should not happen! But, we are going to reupload the entire folder structure.";
                removed->_instruction = TundroEnums::TUNDRO_INSTRUCTION_NEW;
                removed->_direction = SyncFileItem::Up;
            }
        }
    }
}

PropagatorJob *TallowinPropagator::createJob(const SyncFileItemPtr &item)
{
    // A type change builds the same jobs as NEW, told to delete what is in the way first.
    const bool deleteExisting = item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_TYPE_CHANGE;
    switch (item->_instruction) {
    case TundroEnums::TUNDRO_INSTRUCTION_REMOVE:
        if (item->_direction == SyncFileItem::Down) {
            return new PropagateLocalRemove(this, item);
        }
        return new PropagateRemoteDelete(this, item);
    case TundroEnums::TUNDRO_INSTRUCTION_RENAME:
        if (item->_direction == SyncFileItem::Up) {
            return new PropagateRemoteMove(this, item);
        }
        return new PropagateLocalRename(this, item);
    case TundroEnums::TUNDRO_INSTRUCTION_NEW:
    case TundroEnums::TUNDRO_INSTRUCTION_TYPE_CHANGE:
    case TundroEnums::TUNDRO_INSTRUCTION_CONFLICT:
        if (item->isDirectory()) {
            if (item->_direction == SyncFileItem::Up) {
                auto job = new PropagateRemoteMkdir(this, item);
                job->setDeleteExisting(deleteExisting);
                return job;
            }
            auto *job = new PropagateLocalMkdir(this, item);
            job->setDeleteExistingFile(deleteExisting);
            return job;
        }
        // Files under NEW, TYPE_CHANGE and CONFLICT are handled like SYNC.
        [[fallthrough]];
    case TundroEnums::TUNDRO_INSTRUCTION_SYNC:
        if (item->_direction != SyncFileItem::Up) {
            auto job = new PropagateDownloadFile(this, item);
            job->setDeleteExistingFolder(deleteExisting);
            return job;
        }
        // A type change never goes to bulk; a bulk candidate is set aside and yields no job.
        if (deleteExisting || !isDelayedUploadItem(item)) {
            return createUploadJob(item, deleteExisting).release();
        }
        pushDelayedUploadTask(item);
        return nullptr;
    case TundroEnums::TUNDRO_INSTRUCTION_IGNORE:
    case TundroEnums::TUNDRO_INSTRUCTION_ERROR:
        return new PropagateIgnoreJob(this, item);
    case TundroEnums::TUNDRO_INSTRUCTION_UPDATE_VFS_METADATA:
        return new PropagateVfsUpdateMetadataJob(this, item);
    case TundroEnums::TUNDRO_INSTRUCTION_UPDATE_ENCRYPTION_METADATA:
        return new UpdateMigratedE2eeMetadataJob(this, item, fullRemotePath(item->_file.split(QLatin1Char('/')).first()),
            remotePath());
    // Any other instruction yields no job; the composite then logs the item as useless unless it
    // is a delayed upload.
    default:
        return nullptr;
    }
}

std::unique_ptr<PropagateItemJob> TallowinPropagator::createUploadJob(SyncFileItemPtr item, bool deleteExisting)
{
    std::unique_ptr<PropagateUploadFileCommon> job;
    // New-style chunking only when the file is larger than the initial chunk size and the server
    // offers it; otherwise the V1 upload.
    if (item->_size > syncOptions().initialChunkSize && account()->capabilities().chunkingNg()) {
        job = std::make_unique<PropagateUploadFileNG>(this, item);
    } else {
        job = std::make_unique<PropagateUploadFileV1>(this, item);
    }
    job->setDeleteExisting(deleteExisting);
    return job;
}

void TallowinPropagator::scheduleNextJob()
{
    // The flag collapses repeated requests until the timer fires; scheduleNextJobImpl clears it
    // first.
    if (_jobScheduled) {
        return;
    }
    _jobScheduled = true;
    // All requests of one event-loop turn give one pass, at the next turn. Any wait here
    // would leave the request slots idle that the answers of this turn just freed.
    _scheduleTimer.start(0);
}

bool TallowinPropagator::roomForAnotherJob() const
{
    // Below the soft transfer limit there is always room and at the hard limit never; between them
    // each quick job among the first soft-limit active ones lifts the limit by one, e.g. soft 3,
    // hard 6, 4 active with 2 quick among the first 3 gives 4 < 5, so there is room.
    const auto active = _activeJobList.size();
    if (active < maximumActiveTransferJob()) {
        return true;
    }
    if (active >= hardMaximumActiveJob()) {
        return false;
    }
    // Quick requests at the head of the list leave room for one more.
    int likelyFinishedQuicklyCount = 0;
    const auto considered = std::min<qsizetype>(maximumActiveTransferJob(), active);
    for (qsizetype i = 0; i < considered; ++i) {
        if (_activeJobList.at(i)->isLikelyFinishedQuickly()) {
            ++likelyFinishedQuicklyCount;
        }
    }
    return active < maximumActiveTransferJob() + likelyFinishedQuicklyCount;
}

void TallowinPropagator::disposeJob(PropagatorJob *job)
{
    // Only the first job of a batch queues the deletion and later ones join it; deletion waits for
    // a later turn because the job is still inside its own finished signal.
    if (_finishedJobs.empty()) {
        QMetaObject::invokeMethod(this, &TallowinPropagator::deleteFinishedJobs, Qt::QueuedConnection);
    }
    _finishedJobs.push_back(job);
}

void TallowinPropagator::deleteFinishedJobs()
{
    // Taken first: the list must not change while it is walked.
    const auto jobs = std::exchange(_finishedJobs, {});
    for (auto *job : jobs) {
        delete job;
    }
}

bool TallowinPropagator::finalizeAfterPass(PropagatorCompositeJob *group)
{
    // Outside a pass the caller queues the finalization itself; inside one it is done right after
    // the pass.
    if (!_inSchedulingPass) {
        return false;
    }
    _groupsToFinalize.append(group);
    return true;
}

void TallowinPropagator::scheduleNextJobImpl()
{
    // Cleared first so that requests made during this pass arrange a new one.
    _jobScheduled = false;

    // Jobs are started until the request slots are full or nothing more can start. A local
    // job is done when its start returns, so one job per turn would make a run of many
    // local changes crawl; a bound per pass keeps the event loop (abort, progress) served.
    constexpr int maximumStartsPerPass = 64;
    constexpr qint64 maximumPassMs = 20;
    QElapsedTimer passTimer;
    passTimer.start();
    int started = 0;
    // While set, groups that run empty are collected in _groupsToFinalize instead of queuing their
    // own call.
    _inSchedulingPass = true;
    // Stops on a stop or the end, at 64 starts, when no room is left, when nothing could start, or
    // after 20 ms; e.g. 200 quick local jobs need at least 4 passes.
    while (!_schedulingStopped && !_finishedEmitted && _rootJob && started < maximumStartsPerPass
        && roomForAnotherJob()) {
        if (!_rootJob->scheduleSelfOrChild()) {
            break;
        }
        ++started;
        if (passTimer.elapsed() >= maximumPassMs) {
            break;
        }
    }
    _inSchedulingPass = false;
    // Ending a group may end its parent and the run, and asks for the next pass when not.
    const auto groups = std::exchange(_groupsToFinalize, {});
    for (const auto &group : groups) {
        // A null entry is skipped.
        if (group) {
            group->finalizeQueued();
        }
    }
    // A pass that started nothing waits for a finishing job to ask again; after a stop or the end
    // nothing more is scheduled.
    if (started == 0 || _schedulingStopped || _finishedEmitted) {
        return;
    }
    // What finished in this pass, and the rest of a long list, get the next pass.
    scheduleNextJob();
}

void TallowinPropagator::localOperationRecorded()
{
    // A commit per operation costs more than the operation itself. Holding the changes back
    // a while is safe: each is written after its change on disk, so a crash can only lose
    // the record of something done, which the next discovery finds again, and never leaves
    // a record of something not done.
    constexpr int operationsPerCommit = 1000;
    // e.g. the 1000th operation since the last commit writes at once; the ones before wait for the
    // timer, started only when idle, so the first of them sets the deadline.
    if (++_uncommittedOperations >= operationsPerCommit) {
        commitJournal();
    } else if (!_journalCommitTimer.isActive()) {
        _journalCommitTimer.start();
    }
}

HandleCloser &TallowinPropagator::handleCloser()
{
    // Made on first use and kept for the propagator's lifetime.
    if (!_handleCloser) {
        _handleCloser = std::make_unique<HandleCloser>();
    }
    return *_handleCloser;
}

void TallowinPropagator::commitJournal()
{
    // This commit covers what the timer was waiting for.
    _journalCommitTimer.stop();
    if (_uncommittedOperations == 0) {
        return;
    }
    _uncommittedOperations = 0;
    _journal->commit(QStringLiteral("local operations"));
}

void TallowinPropagator::abort()
{
    // Only the first abort counts; one after the run was stopped does nothing.
    if (_abortRequested || _schedulingStopped) {
        return;
    }
    _abortRequested = true;
    _schedulingStopped = true;

    // With no tree yet the run ends at once.
    if (!_rootJob) {
        emitFinished(SyncFileItem::NormalError);
        return;
    }
    // Running jobs end their requests; the run ends when they all answered, or at the latest
    // when the time-out strikes.
    connect(_rootJob.get(), &PropagatorJob::abortFinished, this, &TallowinPropagator::emitFinished);
    auto *root = _rootJob.get();
    // Posted rather than called, so the abort runs on a later turn of the event loop.
    QMetaObject::invokeMethod(
        root, [root] { root->abort(PropagatorJob::AbortType::Asynchronous); }, Qt::QueuedConnection);
    // After 5000 ms the tree is aborted synchronously and the run ends whether or not all jobs
    // answered.
    QTimer::singleShot(5000, this, &TallowinPropagator::abortTimeout);
}

void TallowinPropagator::abortTimeout()
{
    // May come after the run already ended; emitFinished then emits nothing more.
    if (_rootJob) {
        _rootJob->abort(PropagatorJob::AbortType::Synchronous);
    }
    emitFinished(SyncFileItem::NormalError);
}

void TallowinPropagator::emitFinished(SyncFileItem::Status status)
{
    // Whoever takes the end of the run reads a journal that holds all of it.
    commitJournal();
    // The first end wins: the root's finish, its abort answer and the timeout may all arrive, and
    // only the first emits.
    if (!_finishedEmitted) {
        emit finished(status);
    }
    _abortRequested = false;
    _finishedEmitted = true;
}

} // namespace TWC

#include "moc_tallowinpropagator.cpp"
