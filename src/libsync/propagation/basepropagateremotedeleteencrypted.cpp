/*
 * Holds the steps shared by remote deletes in encrypted folders. fetchMetadataForPath creates the
 * metadata handler and routes its fetch and upload results to the subclass slots. deleteRemoteItem
 * sends the DELETE, and slotDeleteRemoteItemFinished records the outcome on the item and in the
 * journal. The work ends through unlockFolder, which emits finished(bool) at once when no lock is
 * held and otherwise asks the handler to unlock; the answer reaches the virtual
 * slotFolderUnLockFinished. taskFailed is the common failure exit.
 */
#include "propagation/basepropagateremotedeleteencrypted.h"

#include "encryption/foldermetadata.h"
#include "propagation/tallowinpropagator.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "webdav/deletejob.h"

namespace TWC {

Q_LOGGING_CATEGORY(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED, "vantory.sync.propagator.remove.encrypted")

BasePropagateRemoteDeleteEncrypted::BasePropagateRemoteDeleteEncrypted(TallowinPropagator *propagator,
    SyncFileItemPtr item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _item(std::move(item))
{
}

BasePropagateRemoteDeleteEncrypted::~BasePropagateRemoteDeleteEncrypted() = default;

// The first error wins and later ones are ignored, so the reported error is the one that started
// the failure.
void BasePropagateRemoteDeleteEncrypted::storeFirstError(QNetworkReply::NetworkError error)
{
    if (_firstNetworkError == QNetworkReply::NoError) {
        _firstNetworkError = error;
    }
}

// The first text wins, like the error code; only an unlock failure overwrites it.
void BasePropagateRemoteDeleteEncrypted::storeFirstErrorString(const QString &errorString)
{
    if (_firstErrorText.isEmpty()) {
        _firstErrorText = errorString;
    }
}

void BasePropagateRemoteDeleteEncrypted::fetchMetadataForPath(const QString &path)
{
    qCDebug(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Folder is encrypted, let's fetch its metadata.";

    SyncJournalFileRecord topLevelRecord;
    // The path loses its leading slash before the lookup. Without an encrypted root record no
    // handler is made and no lock is held, so taskFailed ends the task directly.
    if (!_propagator->_journal->getRootE2eFolderRecord(Utility::noLeadingSlashPath(path), &topLevelRecord)
        || !topLevelRecord.isValid() || !topLevelRecord.isE2eEncrypted()) {
        taskFailed();
        return;
    }

    // The handler has no QObject parent; this object owns it through the unique_ptr.
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(_propagator->account(),
        _propagator->fullRemotePath(path), _propagator->remotePath(), _propagator->_journal, topLevelRecord.path(),
        nullptr);
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &BasePropagateRemoteDeleteEncrypted::slotFetchMetadataJobFinished);
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
        &BasePropagateRemoteDeleteEncrypted::slotUpdateMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::NonEmptyMetadata);
}

void BasePropagateRemoteDeleteEncrypted::uploadMetadata(EncryptedFolderMetadataHandler::UploadMode uploadMode)
{
    // Must follow fetchMetadataForPath, which creates the handler used here.
    _encryptedFolderMetadataHandler->uploadMetadata(uploadMode);
}

void BasePropagateRemoteDeleteEncrypted::deleteRemoteItem(const QString &filename)
{
    qCInfo(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Deleting nested encrypted item" << filename;

    // An empty or root-like name would address the synchronised folder itself.
    const auto relative = Utility::noTrailingSlashPath(Utility::noLeadingSlashPath(filename));
    if (relative.isEmpty() || relative == QLatin1String("/") || relative == QLatin1String(".")) {
        qCWarning(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Refusing to delete the synchronised folder for" << _item->_file;
        storeFirstErrorString(tr("The server name of \"%1\" is not known; it was not deleted.").arg(_item->_file));
        taskFailed();
        return;
    }

    // The job is a child of this object; skipping the trash bin removes the item for good.
    auto job = new DeleteJob(_propagator->account(), _propagator->fullRemotePath(relative), {}, this);
    job->setSkipTrashbin(true);
    // A token is attached only when the handler holds valid metadata; without a handler the DELETE
    // is sent with no token.
    const auto metadata = _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderMetadata() : nullptr;
    if (metadata && metadata->isValid()) {
        job->setFolderToken(_encryptedFolderMetadataHandler->folderToken());
    }
    connect(job, &DeleteJob::finishedSignal, this, &BasePropagateRemoteDeleteEncrypted::slotDeleteRemoteItemFinished);
    job->start();
}

void BasePropagateRemoteDeleteEncrypted::slotDeleteRemoteItemFinished()
{
    auto *deleteJob = qobject_cast<DeleteJob *>(QObject::sender());
    if (!deleteJob) {
        qCCritical(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Sender is not a DeleteJob instance.";
        taskFailed();
        return;
    }

    const auto reply = deleteJob->reply();
    // A missing reply counts as an unknown network error and fails below.
    const auto error = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    _item->_httpErrorCode = deleteJob->httpStatus();
    _item->_responseTimeStamp = deleteJob->responseTimestamp();
    _item->_requestId = deleteJob->requestId();

    // ContentNotFoundError counts as success here, since the item is already absent from the
    // server.
    if (error != QNetworkReply::NoError && error != QNetworkReply::ContentNotFoundError) {
        storeFirstErrorString(deleteJob->errorString());
        storeFirstError(error);
        taskFailed();
        return;
    }

    // Only 204 and 404 pass, so a 200 without a network error still fails. The reply is non-null
    // here, because a null reply already failed above.
    if (_item->_httpErrorCode != 204 && _item->_httpErrorCode != 404) {
        storeFirstErrorString(tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                                  .arg(_item->_httpErrorCode)
                                  .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        taskFailed();
        return;
    }

    // A failed record removal is only logged; the commit and the unlock still run, and the delete
    // still ends as a success.
    if (!_propagator->_journal->deleteFileRecord(_item->_originalFile, _item->isDirectory())) {
        qCWarning(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Failed to delete file record from local DB" << _item->_originalFile;
    }
    _propagator->_journal->commit(QStringLiteral("Remote Remove"));
    unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
}

void BasePropagateRemoteDeleteEncrypted::unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result)
{
    if (!_encryptedFolderMetadataHandler) {
        qCWarning(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Null _encryptedFolderMetadataHandler";
    }
    // With no handler or no lock there is nothing to release, so the result is reported at once
    // from _failed.
    if (!_encryptedFolderMetadataHandler || !_encryptedFolderMetadataHandler->isFolderLocked()) {
        emit finished(!_failed);
        return;
    }
    qCDebug(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Unlocking folder" << _encryptedFolderMetadataHandler->folderId();
    // UniqueConnection keeps repeated unlock requests, such as taskFailed after an earlier unlock,
    // from calling the slot twice for one unlock.
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
        &BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished, Qt::UniqueConnection);
    _encryptedFolderMetadataHandler->unlockFolder(result);
}

void BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(const QByteArray &folderId, int statusCode)
{
    // Only 200 counts as unlocked. This base version emits no finished in either case.
    if (statusCode == 200) {
        qCDebug(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Folder id" << folderId << "successfully unlocked";
        return;
    }
    _item->_httpErrorCode = statusCode;
    // Unlike storeFirstErrorString, this overwrites the earlier text, so an unlock failure is the
    // message that gets reported.
    _firstErrorText = tr("\"%1 Failed to unlock encrypted folder %2\".").arg(statusCode).arg(QString::fromUtf8(folderId));
    _item->_errorString = _firstErrorText;
    _failed = true;
    qCWarning(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Task failed for job" << sender();
}

void BasePropagateRemoteDeleteEncrypted::taskFailed()
{
    qCWarning(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Task failed for job" << sender();
    _failed = true;
    // While the lock is held, failure goes through an unlock marked as Failure, and the outcome
    // then comes from the unlock path instead of the emit below.
    if (isFolderLocked()) {
        unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
        return;
    }
    emit finished(false);
}

QSharedPointer<FolderMetadata> BasePropagateRemoteDeleteEncrypted::folderMetadata() const
{
    const auto metadata = _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderMetadata() : nullptr;
    if (!metadata) {
        qCWarning(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Metadata is null!";
    }
    return metadata;
}

QByteArray BasePropagateRemoteDeleteEncrypted::folderToken() const
{
    // Empty when no metadata was ever fetched.
    return _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderToken() : QByteArray();
}

bool BasePropagateRemoteDeleteEncrypted::isFolderLocked() const
{
    return _encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isFolderLocked();
}

} // namespace TWC

#include "moc_basepropagateremotedeleteencrypted.cpp"
