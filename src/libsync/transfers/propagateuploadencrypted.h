#pragma once

#include "encryption/encryptedfoldermetadatahandler.h"
#include "encryption/foldermetadata.h"
#include "item/syncfileitem.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace TWC {

class TallowinPropagator;

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPropagateUploadEncrypted)

// Prepares one upload (or one folder creation) inside an end-to-end encrypted folder: reads
// the parent folder's metadata, finds or makes the item's entry under a random name, encrypts
// the file into a hidden temporary file beside it, and stores the changed metadata under the
// folder's lock, which it keeps for the caller. `finalized` hands over the encrypted file and
// its remote name; the caller sends it with folderToken(), then calls unlockFolder() and,
// whatever the transfer's outcome, removeEncryptedFile(). A child of the job that made it;
// the temporary file goes at the latest with this object.
class TWC_SYNC_EXPORT PropagateUploadEncrypted : public QObject
{
    Q_OBJECT
public:
    PropagateUploadEncrypted(TallowinPropagator *propagator, const QString &remoteParentPath, SyncFileItemPtr item,
        QObject *parent);
    ~PropagateUploadEncrypted() override;

    void start();

    // Releases the folder lock; folderUnlocked() follows with the server's answer.
    void unlockFolder();
    [[nodiscard]] bool isUnlockRunning() const;
    [[nodiscard]] bool isFolderLocked() const;
    [[nodiscard]] QByteArray folderToken() const;

    // Removes the encrypted temporary file, if one was made.
    void removeEncryptedFile();

    // After a transfer that failed, while the lock is still held: when the server does not
    // hold the new content (the file still has `etagBefore`, or is missing for a new file),
    // the metadata gets the item's previous entry back (or loses the new one), so that every
    // file on the server stays readable. `then` runs afterwards in every case.
    void restoreMetadataIfNotStored(const QByteArray &etagBefore, const std::function<void()> &then);

signals:
    // `path`: the encrypted temporary file (a folder's encrypted name alone for a folder);
    // `filename`: the encrypted remote path below the sync folder; `size`: the bytes to send.
    void finalized(const QString &path, const QString &filename, quint64 size);
    void error();
    void folderUnlocked(const QByteArray &folderId, int httpStatus);

private slots:
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);
    void slotUploadMetadataFinished(int statusCode, const QString &message);

private:
    void fail();
    // Encrypts the local file into a new hidden file beside it; false when that failed.
    bool encryptLocalFile(const QByteArray &key, const QByteArray &iv, QByteArray *tag);

    TallowinPropagator *_propagator;
    QString _remoteParentPath;
    QString _parentPathOnServer;
    SyncFileItemPtr _item;
    QString _encryptedFilePath;
    // The temporary file below the sync folder, while it exists.
    QString _temporaryRelativePath;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
    // The item's entry before this upload (none for a new item), and its clear name.
    std::optional<FolderMetadata::EncryptedFile> _previousEntry;
    QString _entryName;
    bool _metadataStored = false;
};

} // namespace TWC
