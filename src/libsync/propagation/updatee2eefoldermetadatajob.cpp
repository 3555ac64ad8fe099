/*
 * Brings an end-to-end encrypted folder's metadata on the server up to date for one item. start()
 * checks the journal for the item's encrypted root and builds a metadata handler whose
 * fetchFinished, uploadFinished and folderUnlocked signals drive the slots that follow. After the
 * fetch, file-drop entries are moved into the file list or outdated metadata is refreshed, and
 * then the result is uploaded; when nothing changed, the folder is only unlocked. _uploading marks
 * that the upload has begun, _unlockSucceeded carries the outcome across the unlock round trip,
 * and finish() sets the item's status and emits finished at most once.
 */
#include "propagation/updatee2eefoldermetadatajob.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "encryption/encryptedfoldermetadatahandler.h"
#include "encryption/foldermetadata.h"
#include "propagation/tallowinpropagator.h"
#include "services/clientstatusreportingcommon.h"

#include "syncjournaldb.h"
#include "utility.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcUpdateFileDropMetadataJob, "vantory.sync.propagator.updatee2eefoldermetadatajob", QtInfoMsg)

namespace {
    using Handler = EncryptedFolderMetadataHandler;
}

UpdateE2eeFolderMetadataJob::UpdateE2eeFolderMetadataJob(
    TallowinPropagator *propagator, const SyncFileItemPtr &item, const QString &encryptedRemotePath)
    : PropagatorJob(propagator)
    , _item(item)
    , _encryptedRemotePath(Utility::noLeadingSlashPath(propagator->fullRemotePath(encryptedRemotePath)))
{
}

UpdateE2eeFolderMetadataJob::~UpdateE2eeFolderMetadataJob() = default;

// Starts the job on its first call and returns true until it has finished, so the caller sees it
// as still busy; once finished, it returns false.
bool UpdateE2eeFolderMetadataJob::scheduleSelfOrChild()
{
    if (_state == Finished) {
        return false;
    }
    if (_state == NotYetStarted) {
        _state = Running;
        start();
    }
    return true;
}

PropagatorJob::JobParallelism UpdateE2eeFolderMetadataJob::parallelism() const
{
    return WaitForFinished;
}

// When the item is not under an encrypted root, no handler exists yet, so unlockFolder(false) goes
// straight to finish with FatalError.
void UpdateE2eeFolderMetadataJob::start()
{
    qCDebug(lcUpdateFileDropMetadataJob) << "Folder is encrypted, let's fetch metadata.";

    auto *p = propagator();
    const auto relative = Utility::fullRemotePathToRemoteSyncRootRelative(_encryptedRemotePath, p->remotePath());
    SyncJournalFileRecord topRecord;
    if (!p->_journal->getRootE2eFolderRecord(relative, &topRecord) || !topRecord.isValid() || !topRecord.isE2eEncrypted()) {
        unlockFolder(false);
        return;
    }

    _encryptedFolderMetadataHandler = std::make_unique<Handler>(
        p->account(), _encryptedRemotePath, p->remotePath(), p->_journal, topRecord.path());
    connect(_encryptedFolderMetadataHandler.get(), &Handler::fetchFinished, this, &UpdateE2eeFolderMetadataJob::slotFetchMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(Handler::FetchMode::AllowEmptyMetadata);
}

void UpdateE2eeFolderMetadataJob::slotFetchMetadataJobFinished(int httpReturnCode, const QString &message)
{
    // Once the upload has begun, a further fetchFinished is taken as a failed lock. A 200 is
    // mapped to -1, so the item still ends as an error: 423 is passed on as 423, 200 becomes -1,
    // and both finish with FatalError.
    if (_uploading) {
        // A refused lock may be reported this way; nothing is held then.
        qCWarning(lcUpdateFileDropMetadataJob) << "Could not lock the folder" << httpReturnCode << message;
        slotUpdateMetadataFinished(httpReturnCode == 200 ? -1 : httpReturnCode, message);
        return;
    }
    // A failed fetch finishes the job at once, with the server's message as the item's error.
    if (httpReturnCode != 200) {
        qCWarning(lcUpdateFileDropMetadataJob) << "Error Getting the encrypted metadata.";
        _item->_errorString = message;
        finish(SyncFileItem::FatalError);
        return;
    }

    auto *p = propagator();
    const auto relative = Utility::fullRemotePathToRemoteSyncRootRelative(_encryptedRemotePath, p->remotePath());
    SyncJournalFileRecord topRecord;
    if (!p->_journal->getRootE2eFolderRecord(relative, &topRecord) || !topRecord.isValid() || !topRecord.isE2eEncrypted()) {
        unlockFolder(false);
        return;
    }

    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        unlockFolder(false);
        return;
    }
    // moveFromFileDropToFiles() runs first, and its result short-circuits the check; the
    // need-update test is consulted only when nothing was moved.
    if (!metadata->moveFromFileDropToFiles() && !metadata->encryptedMetadataNeedUpdate()) {
        // Already current and nothing dropped in: the folder is as it should be.
        qCDebug(lcUpdateFileDropMetadataJob) << "Nothing to update in the metadata of" << _encryptedRemotePath;
        unlockFolder(true);
        return;
    }

    // Listeners receive the adjusted metadata before it is uploaded.
    emit fileDropMetadataParsedAndAdjusted(metadata.data());
    _uploading = true;
    connect(_encryptedFolderMetadataHandler.get(), &Handler::uploadFinished, this, &UpdateE2eeFolderMetadataJob::slotUpdateMetadataFinished);
    _encryptedFolderMetadataHandler->uploadMetadata(Handler::UploadMode::DoNotKeepLock);
}

// Also reached from the lock-failure path above, hence the guard against a second finish. Any code
// other than 200 is a FatalError. Either way, the item's path is scheduled for remote discovery
// and another sync is requested.
void UpdateE2eeFolderMetadataJob::slotUpdateMetadataFinished(int httpReturnCode, const QString &message)
{
    if (_state == Finished) {
        return;
    }
    const auto status = httpReturnCode == 200 ? SyncFileItem::Success : SyncFileItem::FatalError;
    if (status != SyncFileItem::Success) {
        _item->_errorString = message.isEmpty() ? tr("Failed to update folder metadata.") : message;
        qCWarning(lcUpdateFileDropMetadataJob) << "Update metadata error for folder" << _encryptedFolderMetadataHandler->folderId()
                                               << "with error" << httpReturnCode << message;
    } else {
        qCDebug(lcUpdateFileDropMetadataJob) << "Uploading of the metadata success, Encrypting the file";
        recordEncryptionStatus();
    }

    auto *p = propagator();
    p->_journal->schedulePathForRemoteDiscovery(_item->_file);
    p->_anotherSyncNeeded = true;
    finish(status);
}

// A second call while an unlock is running is ignored. When the handler holds the lock, the
// outcome waits in _unlockSucceeded for slotFolderUnlocked; otherwise the job finishes here.
void UpdateE2eeFolderMetadataJob::unlockFolder(bool success)
{
    if (_encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isUnlockRunning()) {
        qCWarning(lcUpdateFileDropMetadataJob) << "Double-call to unlockFolder.";
        return;
    }
    if (!success) {
        _item->_errorString = tr("Failed to update folder metadata.");
    }
    _unlockSucceeded = success;

    if (_encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isFolderLocked()) {
        qCDebug(lcUpdateFileDropMetadataJob) << "Calling Unlock";
        connect(_encryptedFolderMetadataHandler.get(), &Handler::folderUnlocked, this, &UpdateE2eeFolderMetadataJob::slotFolderUnlocked,
            Qt::UniqueConnection);
        _encryptedFolderMetadataHandler->unlockFolder(
            success ? Handler::UnlockFolderWithResult::Success : Handler::UnlockFolderWithResult::Failure);
        return;
    }

    if (success) {
        recordEncryptionStatus();
    }
    finish(success ? SyncFileItem::Success : SyncFileItem::FatalError);
}

void UpdateE2eeFolderMetadataJob::slotFolderUnlocked(const QByteArray &folderId, int httpStatus)
{
    // A failed unlock reports an E2EE error to the account and fails the item, whatever
    // _unlockSucceeded says.
    if (httpStatus != 200) {
        qCWarning(lcUpdateFileDropMetadataJob) << "Unlock Error" << folderId << httpStatus;
        propagator()->account()->reportClientStatus(ClientStatusReportingStatus::E2EeError_General);
        _item->_errorString = tr("Failed to unlock encrypted folder.");
        finish(SyncFileItem::FatalError);
        return;
    }
    qCDebug(lcUpdateFileDropMetadataJob) << "Successfully Unlocked";
    if (!_unlockSucceeded) {
        // The folder is free again, but what the job was for did not happen.
        finish(SyncFileItem::FatalError);
        return;
    }
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcUpdateFileDropMetadataJob) << "Failed to finalize item. Invalid metadata.";
        _item->_errorString = tr("Failed to finalize item.");
        finish(SyncFileItem::FatalError);
        return;
    }
    _item->_e2eEncryptionStatus = metadata->encryptedMetadataEncryptionStatus();
    _item->_e2eEncryptionStatusRemote = metadata->encryptedMetadataEncryptionStatus();
    finish(SyncFileItem::Success);
}

// Leaves the item unchanged when there is no handler or no metadata. The server's encryption
// capability is recorded only for encrypted items.
void UpdateE2eeFolderMetadataJob::recordEncryptionStatus()
{
    const auto metadata = _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderMetadata() : nullptr;
    if (!metadata) {
        return;
    }
    // Metadata left as it was keeps the version the server holds.
    const auto status = _uploading ? metadata->encryptedMetadataEncryptionStatus() : metadata->existingMetadataEncryptionStatus();
    _item->_e2eEncryptionStatus = status;
    _item->_e2eEncryptionStatusRemote = status;
    if (_item->isEncrypted()) {
        _item->_e2eEncryptionServerCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
            propagator()->account()->capabilities().clientSideEncryptionVersion());
    }
}

// Only the first call sets the status and emits finished; later calls return at once.
void UpdateE2eeFolderMetadataJob::finish(SyncFileItem::Status status)
{
    if (_state == Finished) {
        return;
    }
    _state = Finished;
    _item->_status = status;
    emit finished(status);
}

} // namespace TWC

#include "moc_updatee2eefoldermetadatajob.cpp"
