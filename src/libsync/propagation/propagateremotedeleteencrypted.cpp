/*
 * Removes one entry from an end-to-end encrypted folder. start() fetches the parent folder's
 * metadata; the fetch handler drops the entry's plain name from it and uploads it while keeping
 * the lock; only a stored upload leads to the DELETE of the encrypted path. Missing metadata
 * (404), or metadata that does not hold the name, goes straight to the DELETE. Once the base class
 * has handled the unlock, finished reports whether any step marked the task failed.
 */
#include "propagation/propagateremotedeleteencrypted.h"

#include "encryption/foldermetadata.h"
#include "propagation/tallowinpropagator.h"

#include <QFileInfo>

namespace TWC {

Q_LOGGING_CATEGORY(PROPAGATE_REMOVE_ENCRYPTED, "vantory.sync.propagator.remove.encrypted")

PropagateRemoteDeleteEncrypted::PropagateRemoteDeleteEncrypted(TallowinPropagator *propagator, SyncFileItemPtr item,
    QObject *parent)
    : BasePropagateRemoteDeleteEncrypted(propagator, std::move(item), parent)
{
}

void PropagateRemoteDeleteEncrypted::start()
{
    // The parent is the encrypted name up to its last slash; a name without a slash lies directly
    // in the sync folder, written ".". E.g. "abc/def" fetches "abc".
    const auto slash = _item->_encryptedFileName.lastIndexOf(QLatin1Char('/'));
    fetchMetadataForPath(slash < 0 ? QStringLiteral(".") : _item->_encryptedFileName.left(slash));
}

void PropagateRemoteDeleteEncrypted::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    Q_UNUSED(message)
    if (statusCode == 404) {
        qCDebug(PROPAGATE_REMOVE_ENCRYPTED) << "Metadata not found, but let's proceed with removing the file anyway.";
        deleteRemoteItem(_item->_encryptedFileName);
        return;
    }

    const auto metadata = folderMetadata();
    // Any other status, or metadata that is absent or invalid, fails the task.
    if (statusCode != 200 || !metadata || !metadata->isValid()) {
        taskFailed();
        return;
    }

    qCDebug(PROPAGATE_REMOVE_ENCRYPTED) << "Metadata Received, preparing it for removal of the file";
    // The metadata is searched by the plain file name of the local path, not by the encrypted
    // name.
    const auto name = QFileInfo(_propagator->fullLocalPath(_item->_file)).fileName();
    if (!metadata->removeEncryptedFile(name)) {
        // Nothing in the metadata names it: the cipher text alone goes.
        deleteRemoteItem(_item->_encryptedFileName);
        return;
    }
    qCDebug(PROPAGATE_REMOVE_ENCRYPTED) << "Metadata updated, sending to the server.";
    // With KeepLock the upload does not release the folder's lock.
    uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

void PropagateRemoteDeleteEncrypted::slotUpdateMetadataJobFinished(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        // The metadata still names the entry: deleting it now would leave the folder's
        // metadata and content apart. The item stays for the next run.
        qCWarning(PROPAGATE_REMOVE_ENCRYPTED) << "Metadata update failed, the item is not deleted" << statusCode << message;
        storeFirstErrorString(message.isEmpty() ? tr("Could not update the metadata of the encrypted folder.") : message);
        taskFailed();
        return;
    }
    deleteRemoteItem(_item->_encryptedFileName);
}

void PropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(const QByteArray &folderId, int statusCode)
{
    BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(folderId, statusCode);
    // _failed is read only after the base class has handled the unlock, so a failure recorded at
    // any step turns into false.
    emit finished(!_failed);
}

} // namespace TWC

#include "moc_propagateremotedeleteencrypted.cpp"
