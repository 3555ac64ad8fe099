// The engine between the end of discovery and the start of propagation.

#include "engine/syncengine.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "config/configfile.h"
#include "webdav/deletejob.h"
#include "discovery/discoveryphase.h"
#include "filesystem/filesystem.h"
#include "filesystembase.h"
#include "engine/progressinfo.h"
#include "syncjournaldb.h"
#include "propagation/tallowinpropagator.h"
#include "vfs.h"

#include <QFileInfo>

namespace TWC {

namespace {
    bool isFileTransferInstruction(SyncInstructions instruction)
    {
        return instruction == TundroEnums::TUNDRO_INSTRUCTION_NEW || instruction == TundroEnums::TUNDRO_INSTRUCTION_CONFLICT
            || instruction == TundroEnums::TUNDRO_INSTRUCTION_SYNC
            || instruction == TundroEnums::TUNDRO_INSTRUCTION_TYPE_CHANGE;
    }

    QSet<QString> transferredFiles(const SyncFileItemVector &items, SyncFileItem::Direction direction)
    {
        QSet<QString> result;
        for (const auto &item : items) {
            if (item->_direction == direction && item->_type == ItemTypeFile
                && isFileTransferInstruction(item->_instruction)) {
                result.insert(item->_file);
            }
        }
        return result;
    }
}

// Takes the run from discovery to propagation: it checks the journal, marks progress as
// reconciling, may end the run for a restart, may wait on the mass-deletion question, logs remnant
// read-only folders and then hands the items to finishSync.
void SyncEngine::slotDiscoveryFinished()
{
    // With no discovery phase held there is nothing to reconcile, so a late signal does nothing.
    if (!_discovery) {
        return;
    }

    qCInfo(lcEngine) << "#### Discovery end #################################################### "
                     << _runStopWatch.addLapTime(QStringLiteral("Discovery Finished")) << "ms";

    // Reconciling and the stale-entry cleanup both read and write the journal, so a journal that
    // cannot be opened ends the run through failRun.
    if (!_journal->open()) {
        qCWarning(lcEngine) << "Bailing out, DB failure";
        failRun(tr("Cannot open the sync journal"), ErrorCategory::GenericError);
        return;
    }
    // Commits what discovery wrote and opens a fresh transaction for the reconcile steps.
    _journal->commitIfNeededAndStartNewTransaction(QStringLiteral("Post discovery"));

    _progressInfo->_discoveringRemoteFolder.clear();
    _progressInfo->_discoveringLocalFolder.clear();
    _progressInfo->_status = ProgressInfo::Reconciling;
    emit transmissionProgress(*_progressInfo);

    // The restart happens at most once in a row: the restarted run sees _restartRequested and
    // skips the check, and any run that gets past it clears the flag so that later runs may
    // restart again.
    if (shouldRestartSync()) {
        qCInfo(lcEngine) << "Restarting sync as discovery results might be incomplete.";
        _followUp = FollowUpLater;
        _restartRequested = true;
        finalize(false);
        return;
    }
    _restartRequested = false;

    // True means the question is open and the run now waits; the answer's callback resumes it
    // through cancelSyncOrContinue.
    if (handleMassDeletion()) {
        return;
    }
    if (!_remnantReadOnlyFolders.isEmpty()) {
        handleRemnantReadOnlyFolders();
    }
    finishSync();
}

// Example: with no virtual-file object and one item removing a file upward, the first run returns
// true; the restarted run returns false at once because _restartRequested is still set.
bool SyncEngine::shouldRestartSync() const
{
    if (_restartRequested) {
        return false;
    }
    // Any virtual-file mode other than WindowsCfApi never restarts, while a run without a
    // virtual-file object can.
    if (_syncOptions.vfs && _syncOptions.vfs->mode() != Vfs::WindowsCfApi) {
        return false;
    }
    return std::any_of(_runItems.cbegin(), _runItems.cend(), [](const SyncFileItemPtr &item) {
        return item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Up;
    });
}

// Returns true only when the user is asked, and the run then pauses. It counts files to be
// removed, expanding each removed directory into its journal file records. Example: a directory
// with 3 file records plus one file gives count 4.
bool SyncEngine::handleMassDeletion()
{
    const ConfigFile config;
    // In command-line mode, or with the prompt setting off, no question is asked and the removals
    // go ahead.
    const bool ask = config.promptDeleteFiles() && !_syncOptions.isCmd();
    // Set when the run removes something and leaves nothing unchanged, that is, every known item
    // is going away.
    const bool allDeleted = !_hasUnchangedItems && _hasRemovals;

    qint64 count = 0;
    int balance = 0;
    for (const auto &item : std::as_const(_runItems)) {
        if (item->_instruction != TundroEnums::TUNDRO_INSTRUCTION_REMOVE) {
            continue;
        }
        // Each downward removal adds 1 and each upward removal subtracts 1; the sign picks the
        // direction reported to the user.
        balance += item->_direction == SyncFileItem::Down ? 1 : -1;
        if (item->isDirectory()) {
            const bool ok = _journal->listFilesInPath(item->_file.toUtf8(), [&count](const SyncJournalFileRecord &record) {
                if (record.isFile()) {
                    ++count;
                }
            });
            if (!ok) {
                qCDebug(lcEngine) << "unable to find the number of files within a deleted folder:" << item->_file;
            }
        } else {
            ++count;
        }
    }
    // The threshold is exclusive: a count equal to it is not too many.
    const bool tooMany = count > config.deleteFilesThreshold();

    if ((!allDeleted && !tooMany) || !ask) {
        return false;
    }

    qCWarning(lcEngine) << "Many files are going to be deleted, asking the user";
    // The guard is heap-allocated so that the callback's QPointer can tell whether this run is
    // still waiting when the answer arrives.
    auto *guard = new QObject();
    _massDeletionGuard = guard;
    QPointer<SyncEngine> self = this;
    QPointer<QObject> guardPtr = guard;
    const auto callback = [self, guardPtr](bool cancel) {
        // Only the first answer acts, and only while its run waits for it: finalize deletes
        // the guard, so an answer after the engine, or the run, is gone does nothing.
        if (!self || !guardPtr) {
            return;
        }
        guardPtr->deleteLater();
        // Clearing the engine's reference marks the run as no longer waiting before it continues
        // or ends.
        self->_massDeletionGuard.clear();
        self->cancelSyncOrContinue(cancel);
    };
    // A tie, balance 0, is reported as Down.
    emit aboutToRemoveAllFiles(balance < 0 ? SyncFileItem::Up : SyncFileItem::Down, callback);
    return true;
}

// The answer may arrive after the run was aborted or ended; in that case it is ignored.
void SyncEngine::cancelSyncOrContinue(bool cancel)
{
    if (!_runInProgress || !_discovery) {
        return;
    }
    if (!cancel) {
        finishSync();
    } else {
        qCInfo(lcEngine) << "User aborted sync";
        finalize(false);
    }
}

void SyncEngine::handleRemnantReadOnlyFolders()
{
    // Discovery reports here the new local entries that the server folder does not accept.
    // They are the user's own and unknown to the journal, so they are never deleted: they stay
    // on disk, reported as ignored with the reason discovery gave them.
    QStringList paths;
    for (const auto &item : std::as_const(_remnantReadOnlyFolders)) {
        paths.append(item->_file);
    }
    // Only logs the paths; the items themselves stay in the run.
    qCInfo(lcEngine) << "keeping new local entries the server does not accept:" << paths.join(QStringLiteral(", "));
}

// Finalises the item list, builds and wires a fresh propagator, removes stale journal entries and
// starts propagation. After this call _runItems is empty because the propagator owns the items.
void SyncEngine::finishSync()
{
    const QByteArray storedFingerprint = _journal->dataFingerprint();
    // An empty stored fingerprint skips the check. A different one means the server data was
    // restored, so local data is kept: downloads become conflicts and downward removals become
    // uploads.
    if (!storedFingerprint.isEmpty() && _discovery && _discovery->dataFingerprint != storedFingerprint) {
        qCInfo(lcEngine) << "data fingerprint changed, assume restore from backup" << storedFingerprint
                         << _discovery->dataFingerprint;
        restoreOldFiles(_runItems);
    }

    if (_discovery) {
        // Files that need another pass later go to the delayed-sync timers instead of an immediate
        // follow-up. Otherwise an immediate follow-up is set, but only if no follow-up was already
        // requested.
        if (_discovery->anotherSyncNeeded && !_discovery->filesNeedingScheduledSync.isEmpty()) {
            slotScheduleFilesDelayedSync();
        } else if (_discovery->anotherSyncNeeded && _followUp == NoFollowUp) {
            _followUp = FollowUpNow;
        }
        if (!_discovery->filesToUnschedule.isEmpty()) {
            slotUnscheduleFilesDelayedSync();
        }
        dropGoneScheduledFiles();
        // Upload errors combined with removals coming down force an immediate follow-up run.
        if (_discovery->hasUploadErrorItems && _discovery->hasDownloadRemovedItems) {
            _followUp = FollowUpNow;
        }
    }

    qCInfo(lcEngine) << "#### Reconcile (aboutToPropagate) #################################################### "
                     << _runStopWatch.addLapTime(QStringLiteral("Reconcile (aboutToPropagate)")) << "ms";
    // The local discovery paths were used by this run's discovery, so the next run starts without
    // them.
    _localDiscoveryPaths.clear();

    // This is emitted before the propagator exists, so changes the receivers make to the list are
    // what gets propagated.
    emit aboutToPropagate(_runItems);

    qCInfo(lcEngine) << "#### Reconcile (aboutToPropagate OK) #################################################### "
                     << _runStopWatch.addLapTime(QStringLiteral("Reconcile (aboutToPropagate OK)")) << "ms";

    _progressInfo->_status = ProgressInfo::Propagating;
    emit transmissionProgress(*_progressInfo);
    _progressInfo->startEstimateUpdates();

    _journal->commit(QStringLiteral("post treewalk"), true);

    _propagator = QSharedPointer<TallowinPropagator>::create(_account, _localPath, _remotePath, _journal,
        _bulkUploadBlackList);
    _propagator->setSyncOptions(_syncOptions);
    connect(_propagator.data(), &TallowinPropagator::itemCompleted, this, &SyncEngine::slotItemCompleted);
    connect(_propagator.data(), &TallowinPropagator::progress, this, &SyncEngine::slotProgress);
    // Queued, so slotPropagationFinished runs from the event loop and not inside the propagator's
    // own call that emits finished.
    connect(_propagator.data(), &TallowinPropagator::finished, this, &SyncEngine::slotPropagationFinished,
        Qt::QueuedConnection);
    connect(_propagator.data(), &TallowinPropagator::seenLockedFile, this, &SyncEngine::seenLockedFile);
    connect(_propagator.data(), &TallowinPropagator::touchedFile, this, &SyncEngine::slotAddTouchedFile);
    connect(_propagator.data(), &TallowinPropagator::insufficientLocalStorage, this,
        &SyncEngine::slotInsufficientLocalStorage);
    connect(_propagator.data(), &TallowinPropagator::insufficientRemoteStorage, this,
        &SyncEngine::slotInsufficientRemoteStorage);
    connect(_propagator.data(), &TallowinPropagator::newItem, this, &SyncEngine::slotNewItem);

    // Applies limits set while no propagator existed; until now setNetworkLimits only stored them.
    setNetworkLimits(_uploadLimit, _downloadLimit);

    // This must come after the propagator is created, because the download cleanup resolves
    // temporary file paths through it, and before _runItems is moved away.
    deleteStaleDownloadInfos(_runItems);
    deleteStaleUploadInfos(_runItems);
    deleteStaleErrorBlacklistEntries(_runItems);
    _journal->commit(QStringLiteral("post stale entry removal"), true);

    if (_itemsAdded) {
        emit started();
    }
    // The vector is moved into the propagator; clear() leaves the moved-from member in a known
    // empty state.
    _propagator->start(std::move(_runItems));
    _runItems.clear();

    qCInfo(lcEngine) << "#### Post-Reconcile end #################################################### "
                     << _runStopWatch.addLapTime(QStringLiteral("Post-Reconcile Finished")) << "ms";
}

// Rewrites downward instructions in place. Selective-sync items are skipped, and virtual-file
// removals stay removals because they have no local content to upload.
void SyncEngine::restoreOldFiles(SyncFileItemVector &items)
{
    for (const auto &item : std::as_const(items)) {
        if (item->_direction != SyncFileItem::Down || item->_isSelectiveSync) {
            continue;
        }
        switch (item->_instruction) {
        case TundroEnums::TUNDRO_INSTRUCTION_SYNC:
            qCWarning(lcEngine) << "restoreOldFiles: RESTORING" << item->_file;
            item->_instruction = TundroEnums::TUNDRO_INSTRUCTION_CONFLICT;
            break;
        case TundroEnums::TUNDRO_INSTRUCTION_REMOVE:
            if (item->_type != ItemTypeVirtualFile && item->_type != ItemTypeVirtualFileDownload) {
                qCWarning(lcEngine) << "restoreOldFiles: RESTORING" << item->_file;
                item->_instruction = TundroEnums::TUNDRO_INSTRUCTION_NEW;
                item->_direction = SyncFileItem::Up;
            }
            break;
        default:
            break;
        }
    }
}

// Drops journal records of partial downloads for files this run does not download, and deletes
// their temporary files on disk.
void SyncEngine::deleteStaleDownloadInfos(const SyncFileItemVector &items)
{
    const auto deleted = _journal->getAndDeleteStaleDownloadInfos(transferredFiles(items, SyncFileItem::Down));
    for (const auto &info : deleted) {
        FileSystem::remove(_propagator->fullLocalPath(info._tmpfile));
    }
}

void SyncEngine::deleteStaleUploadInfos(const SyncFileItemVector &items)
{
    // The journal entries are removed in every case; chunk folders on the server are deleted only
    // when the server has chunkingNg.
    const auto ids = _journal->deleteStaleUploadInfos(transferredFiles(items, SyncFileItem::Up));
    if (!_account->capabilities().chunkingNg()) {
        return;
    }
    for (const uint transferId : ids) {
        // A transfer id of 0 names no server upload folder and is skipped.
        if (transferId == 0) {
            continue;
        }
        // Example: transfer id 42 gives the account URL followed by
        // remote.php/dav/uploads/<davUser>/42.
        const QUrl url = Utility::concatUrlPath(_account->url(),
            QStringLiteral("remote.php/dav/uploads/") + _account->davUser() + QLatin1Char('/')
                + QString::number(transferId));
        // The job is parented to the engine and started; its result is not checked here.
        auto *job = new DeleteJob(_account, url, {}, this);
        job->start();
    }
}

void SyncEngine::deleteStaleErrorBlacklistEntries(const SyncFileItemVector &items)
{
    // Entries of items that still carry a blacklist entry are kept, and the journal removes all
    // others.
    QSet<QString> keep;
    for (const auto &item : items) {
        if (item->_hasBlacklistEntry) {
            keep.insert(item->_file);
        }
    }
    if (!_journal->deleteStaleErrorBlacklistEntries(keep)) {
        qCWarning(lcEngine) << "Could not delete StaleErrorBlacklistEntries from DB";
    }
}

// Stores the limits for later runs and forwards them to the propagator when one exists. A message
// is logged only when either limit is non-zero.
void SyncEngine::setNetworkLimits(int upload, int download)
{
    _uploadLimit = upload;
    _downloadLimit = download;
    if (!_propagator) {
        return;
    }
    _propagator->_uploadLimit = upload;
    _propagator->_downloadLimit = download;
    if (upload != 0 || download != 0) {
        qCInfo(lcEngine) << "Network Limits (down/up) " << download << upload;
    }
}

} // namespace TWC
