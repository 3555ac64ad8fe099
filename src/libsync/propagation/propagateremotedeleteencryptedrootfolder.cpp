/*
 * Deletes an encrypted folder together with the entries the journal lists under it. start()
 * collects those records by their encrypted names; if any were found, it fetches the folder's
 * metadata, empties it and uploads it while keeping the lock. Each collected child then gets its
 * own DELETE, which carries the folder token. Each answer takes its child out of _childRecords and
 * the journal. When the map is empty and no error was stored, the folder is unlocked, its
 * encrypted flag is cleared, and the folder itself is deleted. With no children, the flow jumps
 * straight to clearing the flag.
 */
#include "propagation/propagateremotedeleteencryptedrootfolder.h"

#include "encryption/foldermetadata.h"
#include "encryption/setencryptionflagapijob.h"
#include "propagation/tallowinpropagator.h"
#include "syncjournaldb.h"
#include "webdav/deletejob.h"

namespace TWC {

Q_LOGGING_CATEGORY(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER, "vantory.sync.propagator.remove.encrypted.rootfolder")

namespace {
    // Each nested DELETE carries its encrypted name as a dynamic property, so the shared finish
    // slot knows which child answered.
    const char encryptedFileNameProperty[] = "encryptedFileName";
}

PropagateRemoteDeleteEncryptedRootFolder::PropagateRemoteDeleteEncryptedRootFolder(TallowinPropagator *propagator,
    SyncFileItemPtr item, QObject *parent)
    : BasePropagateRemoteDeleteEncrypted(propagator, std::move(item), parent)
{
}

void PropagateRemoteDeleteEncryptedRootFolder::start()
{
    // Records are keyed by the encrypted path the server knows them under; a second record with
    // the same key replaces the first in the QMap.
    const bool listed = _propagator->_journal->listFilesInPath(_item->_file.toUtf8(), [this](const SyncJournalFileRecord &record) {
        if (record._e2eMangledName.isEmpty()) {
            // Without its server name a child cannot be addressed on its own (an empty name
            // would be the synchronised folder); it goes with the folder's recursive delete.
            qCWarning(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER) << "No encrypted name for" << record.path();
            return;
        }
        _childRecords.insert(record.e2eMangledName(), record);
    });
    // A failed listing, or no child with an encrypted name, skips the metadata and the nested
    // deletes: the flag is cleared and the folder deleted at once.
    if (!listed || _childRecords.isEmpty()) {
        decryptAndRemoteDelete();
        return;
    }
    fetchMetadataForPath(_item->_file);
}

void PropagateRemoteDeleteEncryptedRootFolder::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    Q_UNUSED(message)
    if (statusCode == 404) {
        qCDebug(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER) << "There is no metadata for this folder. Just remove it's nested items.";
        deleteAllNestedItems();
        return;
    }

    const auto metadata = folderMetadata();
    if (statusCode != 200 || !metadata || !metadata->isValid()) {
        taskFailed();
        return;
    }
    qCDebug(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER) << "It's a root encrypted folder. Let's remove nested items first.";
    // Every entry leaves the metadata in one upload, not one upload per child.
    metadata->removeAllEncryptedFiles();
    qCDebug(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER) << "Metadata updated, sending to the server.";
    uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

void PropagateRemoteDeleteEncryptedRootFolder::slotUpdateMetadataJobFinished(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        storeFirstErrorString(message);
        taskFailed();
        return;
    }
    // Only a stored metadata upload leads to the nested deletes; a failed one fails the task with
    // the server's message.
    deleteAllNestedItems();
}

void PropagateRemoteDeleteEncryptedRootFolder::deleteAllNestedItems()
{
    // This loop only starts the DELETEs. Their answers arrive in
    // slotDeleteNestedRemoteItemFinished, and each one takes its entry out of _childRecords.
    const auto keys = _childRecords.keys();
    for (const auto &key : keys) {
        deleteNestedRemoteItem(key);
    }
}

void PropagateRemoteDeleteEncryptedRootFolder::deleteNestedRemoteItem(const QString &filename)
{
    qCInfo(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER) << "Deleting nested encrypted remote item" << filename;
    // Each child is addressed by its encrypted path, carries the folder's lock token, and skips
    // the trash bin.
    auto job = new DeleteJob(_propagator->account(), _propagator->fullRemotePath(filename), {}, this);
    job->setFolderToken(folderToken());
    job->setProperty(encryptedFileNameProperty, filename);
    job->setSkipTrashbin(true);
    connect(job, &DeleteJob::finishedSignal, this, &PropagateRemoteDeleteEncryptedRootFolder::slotDeleteNestedRemoteItemFinished);
    job->start();
}

void PropagateRemoteDeleteEncryptedRootFolder::slotDeleteNestedRemoteItemFinished()
{
    auto *job = qobject_cast<DeleteJob *>(sender());
    // A call that did not come from a DeleteJob returns without touching the pending count.
    if (!job) {
        return;
    }

    const auto encryptedFileName = job->property(encryptedFileNameProperty).toString();
    if (!encryptedFileName.isEmpty()) {
        // take removes the entry for any answer, so an empty map means every nested DELETE has
        // answered.
        const auto record = _childRecords.take(encryptedFileName);
        if (record.isValid()) {
            if (!_propagator->_journal->deleteFileRecord(record.path(), record._type == ItemTypeDirectory)) {
                qCWarning(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER) << "Failed to delete file record from local DB" << record.path();
            }
            _propagator->_journal->commit(QStringLiteral("Remote Remove"));
        }
    }

    _item->_responseTimeStamp = job->responseTimestamp();
    _item->_requestId = job->requestId();

    const auto reply = job->reply();
    // A job without a reply counts as an unknown network error.
    const auto error = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    if (error != QNetworkReply::NoError && error != QNetworkReply::ContentNotFoundError) {
        // The error is only stored here; the decision waits for the last answer.
        storeFirstError(error);
        storeFirstErrorString(job->errorString());
        qCWarning(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER) << "Delete nested item finished with error" << error << ".";
    } else {
        const auto status = job->httpStatus();
        if (status != 204 && status != 404) {
            storeFirstErrorString(tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                                      .arg(status)
                                      .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
            // The HTTP code is set only while it is still 0, so with answers 500 then 403 the item
            // keeps 500.
            if (_item->_httpErrorCode == 0) {
                _item->_httpErrorCode = status;
            }
            qCWarning(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER) << "Delete nested item finished with error" << status << ".";
        }
    }

    // Other nested DELETEs are still pending.
    if (!_childRecords.isEmpty()) {
        return;
    }
    // A stored network error, or any recorded HTTP code, fails the whole folder.
    if (networkError() != QNetworkReply::NoError || _item->_httpErrorCode != 0) {
        qCCritical(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER) << "Delete of nested items finished with error"
                                                          << (networkError() != QNetworkReply::NoError ? int(networkError()) : _item->_httpErrorCode)
                                                          << ". Failing the entire sequence.";
        taskFailed();
        return;
    }
    // With the lock held, the unlock goes first, and its finish slot leads on to clearing the
    // flag.
    if (isFolderLocked()) {
        unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
    } else {
        decryptAndRemoteDelete();
    }
}

void PropagateRemoteDeleteEncryptedRootFolder::slotFolderUnLockFinished(const QByteArray &folderId, int statusCode)
{
    BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(folderId, statusCode);
    // Only an unlock answered with 200, after no failure, goes on; any other result ends with
    // finished(false).
    if (statusCode == 200 && !_failed) {
        decryptAndRemoteDelete();
        return;
    }
    emit finished(false);
}

void PropagateRemoteDeleteEncryptedRootFolder::decryptAndRemoteDelete()
{
    // The flag is cleared by file id. Only on success is the folder deleted, by its plain path
    // _item->_file; an error keeps the HTTP status and message and fails the task.
    auto job = new SetEncryptionFlagApiJob(_propagator->account(), _item->_fileId, SetEncryptionFlagApiJob::Clear, this);
    connect(job, &SetEncryptionFlagApiJob::success, this, [this](const QByteArray &) { deleteRemoteItem(_item->_file); });
    connect(job, &SetEncryptionFlagApiJob::error, this, [this](const QByteArray &, int httpStatus, const QString &message) {
        _item->_httpErrorCode = httpStatus;
        storeFirstErrorString(message);
        taskFailed();
    });
    job->start();
}

} // namespace TWC

#include "moc_propagateremotedeleteencryptedrootfolder.cpp"
