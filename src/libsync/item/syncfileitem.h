/*
 * Declares SyncFileItem, the per-item state of a sync run, together with the status, direction and
 * option enums it uses. It also declares the shared-pointer and list aliases through which stages
 * hold items, and the helpers that translate encryption status between the item, the journal and
 * the server's API version. Most state lives in public fields that each stage reads and writes
 * directly, with the small enums packed into bit-fields. Ordering is defined on the pointer alias
 * as well as on the object, and the metatype declarations let all three types be stored in a
 * QVariant.
 */
#pragma once

#include "encryptionstatusenums.h"
#include "remotepermissions.h"
#include "syncfileitemenums.h"
#include "syncjournalfilerecord.h"
#include "tundroenums.h"
#include "twcsynclib.h"

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>

#include <cstdint>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcFileItem)

class SyncFileItem;
using SyncFileItemPtr = QSharedPointer<SyncFileItem>;
using SyncFileItemVector = QList<SyncFileItemPtr>;

namespace EncryptionStatusEnums {
    TWC_SYNC_EXPORT ItemEncryptionStatus fromDbEncryptionStatus(JournalDbEncryptionStatus status);
    TWC_SYNC_EXPORT JournalDbEncryptionStatus toDbEncryptionStatus(ItemEncryptionStatus status);
    TWC_SYNC_EXPORT ItemEncryptionStatus fromEndToEndEncryptionApiVersion(double version);
}

// One file or directory of one sync run. Discovery makes it, the engine sorts it, the
// propagator carries it out and writes the outcome back into the same object; every stage
// holds it through a SyncFileItemPtr, so it is never copied between them.
class TWC_SYNC_EXPORT SyncFileItem
{
    Q_GADGET
public:
    // _status stores these values in a four-bit field, so any new value above 15 would not fit.
    enum Status {
        NoStatus = 0,
        FatalError = 1,
        NormalError = 2,
        SoftError = 3,
        Conflict = 4,
        FileIgnored = 5,
        FileLocked = 6,
        Restoration = 7,
        FileNameInvalid = 8,
        FileNameInvalidOnServer = 9,
        FileNameClash = 10,
        DetailError = 11,
        BlacklistedError = 12,
        Success = 13,
    };
    Q_ENUM(Status)

    enum Direction {
        None = 0,
        Up = 1,
        Down = 2,
    };
    Q_ENUM(Direction)

    enum class SynchronizationOptions {
        NormalSynchronization = 0,
        WantsPermanentDeletion = 1,
        MoveToClientTrashBin = 2,
    };
    Q_ENUM(SynchronizationOptions)

    struct FolderQuota
    {
        int64_t bytesUsed = -1;
        int64_t bytesAvailable = -1;

        static const QString usedBytesC;
        static const QString availableBytesC;
    };

    SyncFileItem();

    // Once a rename target is set it wins, so sorting and the journal path follow the new name.
    [[nodiscard]] QString destination() const { return _renameTarget.isEmpty() ? _file : _renameTarget; }
    [[nodiscard]] bool isDirectory() const { return _type == ItemTypeDirectory || _type == ItemTypeVirtualDirectory; }
    [[nodiscard]] bool isEmpty() const { return _file.isEmpty(); }
    // A non-empty error string counts as an error even when the status is Success or NoStatus.
    [[nodiscard]] bool hasErrorStatus() const
    {
        return _status == SoftError || _status == NormalError || _status == FatalError || !_errorString.isEmpty();
    }
    // Whether the run changes a file or folder on either side for the item, rather than only
    // its record or nothing: only such items count in the progress and show as syncing.
    [[nodiscard]] bool changesFiles() const
    {
        // The default branch means any instruction not listed here, including one added later,
        // counts as changing files.
        switch (_instruction) {
        case TundroEnums::TUNDRO_INSTRUCTION_NONE:
        case TundroEnums::TUNDRO_INSTRUCTION_UPDATE_METADATA:
        case TundroEnums::TUNDRO_INSTRUCTION_IGNORE:
        case TundroEnums::TUNDRO_INSTRUCTION_ERROR:
            return false;
        default:
            return true;
        }
    }
    [[nodiscard]] bool isEncrypted() const
    {
        return _e2eEncryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    }

    // Only _originalFile is compared, so two items with the same original path are equal whatever
    // else differs.
    friend bool operator==(const SyncFileItem &a, const SyncFileItem &b) { return a._originalFile == b._originalFile; }
    // Orders by destination with "/" before every other character, so that a directory is
    // followed at once by everything below it.
    friend TWC_SYNC_EXPORT bool operator<(const SyncFileItem &a, const SyncFileItem &b);

    static SyncFileItemPtr fromSyncJournalFileRecord(const SyncJournalFileRecord &rec);
    // `localFileName` is only read for the inode, which the file system knows best.
    [[nodiscard]] SyncJournalFileRecord toSyncJournalFileRecordWithInode(const QString &localFileName) const;
    void updateLockStateFromDbRecord(const SyncJournalFileRecord &dbRecord);
    static SyncFileItemPtr fromProperties(const QString &filePath, const QMap<QString, QString> &properties,
        RemotePermissions::MountedPermissionAlgorithm algorithm);

    QString _file;
    QString _renameTarget;
    // fromProperties sets it to the same path as _file; equality compares this field alone.
    QString _originalFile;
    QString _encryptedFileName;

    ItemType _type : 3;
    Direction _direction : 3;
    bool _serverHasIgnoredFiles : 1;
    bool _hasBlacklistEntry : 1;

    bool _errorMayBeBlacklisted : 1;
    Status _status : 4;
    bool _isRestoration : 1;
    bool _isSelectiveSync : 1;

    EncryptionStatusEnums::ItemEncryptionStatus _e2eEncryptionStatus =
        EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    EncryptionStatusEnums::ItemEncryptionStatus _e2eEncryptionServerCapability =
        EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    EncryptionStatusEnums::ItemEncryptionStatus _e2eEncryptionStatusRemote =
        EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    quint16 _httpErrorCode = 0;
    RemotePermissions _remotePerm;
    QString _errorString;
    QString _errorExceptionName;
    QString _errorExceptionMessage;
    QByteArray _responseTimeStamp;
    QByteArray _requestId;
    quint32 _affectedItems = 1;

    SyncInstructions _instruction = TundroEnums::TUNDRO_INSTRUCTION_NONE;
    // Seconds since the epoch, as fromProperties stores it; 0 when unknown.
    int64_t _modtime = 0;
    QByteArray _etag;
    int64_t _size = 0;
    uint64_t _inode = 0;
    QByteArray _fileId;
    QByteArray _checksumHeader;

    int64_t _previousSize = 0;
    int64_t _previousModtime = 0;

    QString _directDownloadUrl;
    QString _directDownloadCookies;

    SyncFileItemEnums::LockStatus _locked = SyncFileItemEnums::LockStatus::UnlockedItem;
    QString _lockOwnerId;
    QString _lockOwnerDisplayName;
    SyncFileItemEnums::LockOwnerType _lockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;
    QString _lockEditorApp;
    int64_t _lockTime = 0;
    int64_t _lockTimeout = 0;
    QString _lockToken;

    bool _isShared = false;
    // Milliseconds since the epoch.
    int64_t _lastShareStateFetchedTimestamp = 0;
    bool _sharedByMe = false;

    bool _isFileDropDetected = false;
    bool _isEncryptedMetadataNeedUpdate = false;
    bool _isAnyInvalidCharChild = false;
    bool _isAnyCaseClashChild = false;

    bool _isLivePhoto = false;
    QString _livePhotoFile;

    bool _isPermissionsInvalid = false;
    QString _discoveryResult;
    SynchronizationOptions _synchronizationOptions = SynchronizationOptions::NormalSynchronization;
    FolderQuota _folderQuota;
};

// Lets containers of SyncFileItemPtr sort by the items they point to; both pointers must be
// non-null.
inline bool operator<(const SyncFileItemPtr &a, const SyncFileItemPtr &b)
{
    return *a < *b;
}

TWC_SYNC_EXPORT QDebug operator<<(QDebug debug, const SyncFileItem *item);

} // namespace TWC

Q_DECLARE_METATYPE(TWC::SyncFileItem)
Q_DECLARE_METATYPE(TWC::SyncFileItemPtr)
Q_DECLARE_METATYPE(TWC::SyncFileItemVector)
