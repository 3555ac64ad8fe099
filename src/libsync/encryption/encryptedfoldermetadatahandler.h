#pragma once

#include "account/account.h"
#include "encryption/rootencryptedfolderinfo.h"
#include "twcsynclib.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class QNetworkReply;

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcFetchAndUploadE2eeFolderMetadataJob)

class FolderMetadata;
class SyncJournalDb;

// The conversation with the server about one encrypted folder's metadata: find the folder's
// file id, fetch the metadata into a `FolderMetadata` (no lock), and later store or replace it
// under the folder's lock and unlock again. One handler per folder and task; the caller owns
// it. Every fetch ends with one `fetchFinished`, every upload with one `uploadFinished` (a lock
// the server refuses included), and every unlock request with one `folderUnlocked`.
class TWC_SYNC_EXPORT EncryptedFolderMetadataHandler : public QObject
{
    Q_OBJECT
public:
    enum class FetchMode {
        NonEmptyMetadata = 0,
        AllowEmptyMetadata = 1,
    };
    Q_ENUM(FetchMode)

    enum class UploadMode {
        DoNotKeepLock = 0,
        KeepLock = 1,
    };
    Q_ENUM(UploadMode)

    enum class UnlockFolderWithResult {
        Success = 0,
        Failure = 1,
    };
    Q_ENUM(UnlockFolderWithResult)

    // `folderFullRemotePath` is the folder's path from the WebDAV root, `remoteFolderRoot` the
    // sync folder's remote root, `pathForTopLevelFolder` the path (relative to the sync root)
    // of the outermost encrypted folder containing this one, or "/". `journalDb` may be null
    // only for a handler that never uploads.
    EncryptedFolderMetadataHandler(const AccountPtr &account,
        const QString &folderFullRemotePath,
        const QString &remoteFolderRoot,
        SyncJournalDb *journalDb,
        const QString &pathForTopLevelFolder,
        QObject *parent = nullptr);
    ~EncryptedFolderMetadataHandler() override;

    [[nodiscard]] QSharedPointer<FolderMetadata> folderMetadata() const { return _folderMetadata; }

    // Adopts metadata and file id obtained elsewhere, so an upload can run without a fetch.
    void setPrefetchedMetadataAndId(const QSharedPointer<FolderMetadata> &metadata, const QByteArray &id);

    [[nodiscard]] const QByteArray &folderId() const { return _folderId; }

    // A lock held by the caller: uploads use it; this handler never unlocks it.
    void setFolderToken(const QByteArray &token);
    [[nodiscard]] const QByteArray &folderToken() const { return _folderToken; }

    [[nodiscard]] bool isUnlockRunning() const { return _isUnlockRunning; }
    [[nodiscard]] bool isFolderLocked() const { return _isFolderLocked; }

public slots:
    void fetchMetadata(TWC::EncryptedFolderMetadataHandler::FetchMode fetchMode = FetchMode::NonEmptyMetadata);
    void fetchMetadata(const TWC::RootEncryptedFolderInfo &rootEncryptedFolderInfo,
        TWC::EncryptedFolderMetadataHandler::FetchMode fetchMode = FetchMode::NonEmptyMetadata);
    void uploadMetadata(TWC::EncryptedFolderMetadataHandler::UploadMode uploadMode = UploadMode::DoNotKeepLock);
    void unlockFolder(TWC::EncryptedFolderMetadataHandler::UnlockFolderWithResult result = UnlockFolderWithResult::Success);

signals:
    // 200 with an empty message when the metadata was read and is valid, else an HTTP status
    // or -1 with a message for the user.
    void fetchFinished(int code, const QString &message = {});
    // 200 with an empty message after a successful store or update (and the unlock, when one
    // is due), else the failure's status (or -1) and a message.
    void uploadFinished(int code, const QString &message = {});
    // 200 unlocked (or nothing to send), 204 not locked by this handler, else the unlock's
    // HTTP status (0 without an answer).
    void folderUnlocked(const QByteArray &folderId, int httpStatus);

private:
    void fetchFolderEncryptedId();
    void startFetchMetadata();
    bool validateBeforeLock();
    void lockFolder();
    void startUploadMetadata();
    void holdLock(bool held);

private slots:
    void slotFolderEncryptedIdReceived(const QStringList &list);
    void slotFolderEncryptedIdError(QNetworkReply *reply);
    void slotMetadataReceived(const QJsonDocument &json, int statusCode);
    void slotMetadataReceivedError(const QByteArray &folderId, int httpReturnCode);
    void slotFolderLockedSuccessfully(const QByteArray &folderId, const QByteArray &token);
    void slotFolderLockedError(const QByteArray &folderId, int httpErrorCode);
    void slotUploadMetadataSuccess(const QByteArray &folderId);
    void slotUploadMetadataError(const QByteArray &folderId, int httpReturnCode);
    void slotEmitUploadSuccess();
    void slotEmitUploadError();

private:
    AccountPtr _account;
    QPointer<SyncJournalDb> _journalDb;
    QString _folderFullRemotePath;
    QString _remoteFolderRoot;
    QByteArray _folderId;
    QByteArray _folderToken;
    QSharedPointer<FolderMetadata> _folderMetadata;
    RootEncryptedFolderInfo _rootEncryptedFolderInfo;
    int _uploadErrorCode = 200;
    FetchMode _fetchMode = FetchMode::NonEmptyMetadata;
    bool _isFolderLocked = false;
    bool _isUnlockRunning = false;
    bool _isNewMetadataCreated = false;
    UploadMode _uploadMode = UploadMode::DoNotKeepLock;
    // The metadata being set up by a fetch, until its setupComplete.
    QSharedPointer<FolderMetadata> _pendingMetadata;
    // folderUnlocked -> uploadFinished, while an unlock concludes an upload.
    QMetaObject::Connection _uploadConclusion;
    // Set while a failed upload gives back this handler's own lock, in either mode.
    bool _unlockAfterFailedUpload = false;
    bool _holdsLockMark = false;
};

} // namespace TWC
