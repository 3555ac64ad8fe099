#pragma once

#include "encryption/encryptedfoldermetadatahandler.h"
#include "item/syncfileitem.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>

#include <memory>

namespace TWC {

class FolderMetadata;
class TallowinPropagator;

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED)

// The shared course of a remote delete inside an end-to-end encrypted folder: fetch the
// containing folder's metadata, let the subclass take the item out of it, store it under the
// folder's lock, send the DELETE with the lock's token, remove the journal record, unlock, and
// report one finished(bool). A child of the PropagateRemoteDelete that made it.
class TWC_SYNC_EXPORT BasePropagateRemoteDeleteEncrypted : public QObject
{
    Q_OBJECT
public:
    BasePropagateRemoteDeleteEncrypted(TallowinPropagator *propagator, SyncFileItemPtr item, QObject *parent);
    ~BasePropagateRemoteDeleteEncrypted() override;

    [[nodiscard]] QNetworkReply::NetworkError networkError() const { return _firstNetworkError; }
    [[nodiscard]] QString errorString() const { return _firstErrorText; }

    virtual void start() = 0;

signals:
    void finished(bool success);

protected:
    void storeFirstError(QNetworkReply::NetworkError error);
    void storeFirstErrorString(const QString &errorString);

    void fetchMetadataForPath(const QString &path);
    void uploadMetadata(EncryptedFolderMetadataHandler::UploadMode uploadMode);
    // DELETE of a path below the sync folder; never of the sync folder itself.
    void deleteRemoteItem(const QString &filename);
    void unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result);
    void taskFailed();

    [[nodiscard]] QSharedPointer<FolderMetadata> folderMetadata() const;
    [[nodiscard]] QByteArray folderToken() const;
    [[nodiscard]] bool isFolderLocked() const;

    QPointer<TallowinPropagator> _propagator;
    SyncFileItemPtr _item;
    bool _failed = false;

protected slots:
    virtual void slotFolderUnLockFinished(const QByteArray &folderId, int statusCode);
    virtual void slotFetchMetadataJobFinished(int statusCode, const QString &message) = 0;
    virtual void slotUpdateMetadataJobFinished(int statusCode, const QString &message) = 0;
    void slotDeleteRemoteItemFinished();

private:
    QNetworkReply::NetworkError _firstNetworkError = QNetworkReply::NoError;
    QString _firstErrorText;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
};

} // namespace TWC
