#pragma once

#include "encryptionstatusenums.h"
#include "remotepermissions.h"
#include "tundroenums.h"
#include "tundroexport.h"

#include <QByteArray>
#include <QDebug>
#include <QString>

namespace TWC {

// The server's lock on an item, as the journal keeps it.
struct TUNDRO_EXPORT SyncJournalFileLockInfo
{
    bool _locked = false;
    QString _lockOwnerDisplayName;
    QString _lockOwnerId;
    qint64 _lockOwnerType = 0;
    QString _lockEditorApp;
    qint64 _lockTime = 0;
    qint64 _lockTimeout = 0;
    QString _lockToken;
};

// One row of the journal's metadata table: a file or directory as last synchronised.
class TUNDRO_EXPORT SyncJournalFileRecord
{
public:
    struct FolderQuota
    {
        qint64 bytesUsed = -1;
        qint64 bytesAvailable = -1;
    };

    [[nodiscard]] bool isValid() const { return !_path.isEmpty(); }

    // The numeric part of the file id: its leading decimal digits.
    [[nodiscard]] QByteArray numericFileId() const;

    [[nodiscard]] bool isDirectory() const { return _type == ItemTypeDirectory || _type == ItemTypeVirtualDirectory; }
    [[nodiscard]] bool isFile() const { return _type == ItemTypeFile || _type == ItemTypeVirtualFileDehydration; }
    [[nodiscard]] bool isVirtualFile() const
    {
        return _type == ItemTypeVirtualFile || _type == ItemTypeVirtualFileDownload;
    }
    [[nodiscard]] QString path() const { return QString::fromUtf8(_path); }
    [[nodiscard]] QString e2eMangledName() const { return QString::fromUtf8(_e2eMangledName); }
    [[nodiscard]] bool isE2eEncrypted() const
    {
        return _e2eEncryptionStatus != EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
    }

    QByteArray _path;
    quint64 _inode = 0;
    qint64 _modtime = 0;
    ItemType _type = ItemTypeSkip;
    QByteArray _etag;
    QByteArray _fileId;
    qint64 _fileSize = 0;
    RemotePermissions _remotePerm;
    bool _serverHasIgnoredFiles = false;
    QByteArray _checksumHeader;
    QByteArray _e2eMangledName;
    EncryptionStatusEnums::JournalDbEncryptionStatus _e2eEncryptionStatus =
        EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
    SyncJournalFileLockInfo _lockstate;
    bool _isShared = false;
    qint64 _lastShareStateFetchedTimestamp = 0;
    bool _sharedByMe = false;
    bool _isLivePhoto = false;
    QString _livePhotoFile;
    FolderQuota _folderQuota;
};

// Compares what identifies the synchronised state of an item; encryption, lock, share,
// live-photo and quota fields are left out.
TUNDRO_EXPORT bool operator==(const SyncJournalFileRecord &lhs, const SyncJournalFileRecord &rhs);

// An item whose propagation failed, skipped by the following syncs for a while.
class TUNDRO_EXPORT SyncJournalErrorBlacklistRecord
{
public:
    enum Category {
        // Any error but the ones below.
        Normal = 0,
        // The server answered 507: it has too little space for the upload.
        InsufficientRemoteStorage = 1,
    };

    int _retryCount = 0;
    QString _errorString;
    Category _errorCategory = Category::Normal;
    qint64 _lastTryModtime = 0;
    QByteArray _lastTryEtag;
    qint64 _lastTryTime = 0;
    qint64 _ignoreDuration = 0;
    QString _path;
    QString _renameTarget;
    QByteArray _requestId;

    [[nodiscard]] bool isValid() const;
};

// The base file of a conflict copy or of a case-clash file.
class TUNDRO_EXPORT ConflictRecord
{
public:
    QByteArray _path;
    QByteArray _baseFileId;
    // -1: no time known.
    qint64 _baseModtime = -1;
    QByteArray _baseEtag;
    QByteArray _initialBasePath;

    [[nodiscard]] bool isValid() const { return !_path.isEmpty(); }
};

namespace EncryptionStatusEnums {
    // Logs carry the stored number, which is what a journal file shows.
    TUNDRO_EXPORT QDebug operator<<(QDebug debug, JournalDbEncryptionStatus status);
}

} // namespace TWC
