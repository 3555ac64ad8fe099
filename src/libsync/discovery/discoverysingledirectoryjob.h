#pragma once

#include "account/account.h"
#include "encryptionstatusenums.h"
#include "webdav/folderquota.h"
#include "webdav/httperror.h"
#include "webdav/remoteinfo.h"
#include "remotepermissions.h"
#include "twcsynclib.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>

class QNetworkReply;

namespace TWC {

class FolderMetadata;
class LsColJob;

// Lists one server directory for discovery with a depth-1 PROPFIND. The directory job
// creates it as its child; it ends with exactly one `finished` and deletes itself.
class TWC_SYNC_EXPORT DiscoverySingleDirectoryJob : public QObject
{
    Q_OBJECT
public:
    explicit DiscoverySingleDirectoryJob(const AccountPtr &account, const QString &path,
        const QString &remoteRootFolderPath, const QSet<QString> &topLevelE2eeFolderPaths,
        EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus, QObject *parent = nullptr);

    void setIsRootPath() { _listsSyncRoot = true; }
    void start();
    void abort();

    [[nodiscard]] bool isFileDropDetected() const { return _fileDropDetected; }
    [[nodiscard]] bool encryptedMetadataNeedUpdate() const { return _metadataNeedUpdate; }
    [[nodiscard]] EncryptionStatusEnums::ItemEncryptionStatus currentEncryptionStatus() const { return _encryptionStatus; }
    [[nodiscard]] EncryptionStatusEnums::ItemEncryptionStatus requiredEncryptionStatus() const { return _requiredStatus; }
    [[nodiscard]] bool isE2eEncrypted() const
    {
        return _encryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    }
    [[nodiscard]] QByteArray dataFingerprint() const { return _dataFingerprint; }
    // Child names in the reply that are no single path segment: refused, never joined into a
    // local path; the directory job reports each with an error.
    [[nodiscard]] QStringList refusedNames() const { return _refusedNames; }
    // The listing ended with an error because the folder's encrypted metadata could not be
    // read or was refused: only this folder is left out.
    [[nodiscard]] bool folderMetadataFailed() const { return _metadataFailed; }

signals:
    void firstDirectoryPermissions(TWC::RemotePermissions);
    void etag(const QByteArray &, const QDateTime &time);
    void finished(const TWC::HttpResult<QList<TWC::RemoteInfo>> &result);
    void setfolderQuota(const TWC::FolderQuota &folderQuota);
    void firstDirectoryFileId(qint64 fileId);

private slots:
    void directoryListingIteratedSlot(const QString &, const QMap<QString, QString> &);
    void lsJobFinishedWithoutErrorSlot();
    void lsJobFinishedWithErrorSlot(QNetworkReply *reply);
    void fetchE2eMetadata();
    void metadataReceived(const QJsonDocument &json, int statusCode);
    void metadataError(const QByteArray &fileId, int httpReturnCode);

private:
    void applyMetadata(const FolderMetadata &metadata);
    void failMetadata(const QString &message);

    QList<RemoteInfo> _results;
    QString _listedPath;
    QString _syncRootPath;
    QByteArray _directoryEtag;
    QByteArray _directoryFileId;
    QByteArray _localFileId;
    AccountPtr _account;
    bool _firstEntrySeen = false;
    bool _listsSyncRoot = false;
    EncryptionStatusEnums::ItemEncryptionStatus _encryptionStatus;
    bool _fileDropDetected = false;
    bool _metadataNeedUpdate = false;
    EncryptionStatusEnums::ItemEncryptionStatus _requiredStatus =
        EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    QPointer<LsColJob> _lsColJob;
    QSet<QString> _topLevelEncryptedFolders;
    QByteArray _dataFingerprint;
    FolderQuota _folderQuota;
    // The decoded path of the listed directory as the reply's first entry names it.
    QString _firstEntryPath;
    QStringList _refusedNames;
    bool _metadataFailed = false;
    RemotePermissions::MountedPermissionAlgorithm _mountAlgorithm = RemotePermissions::IgnoreMountRoot;
};

} // namespace TWC
