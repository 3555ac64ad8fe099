/*
 * Converts one sync item between three forms: the journal record kept in the database, the
 * property map the server returns for a listed entry, and the in-memory SyncFileItem that a run
 * works on. fromSyncJournalFileRecord and toSyncJournalFileRecordWithInode copy the same fields in
 * opposite directions. They share the lock fields through updateLockStateFromDbRecord, and the
 * EncryptionStatusEnums helpers translate the encryption status. fromProperties builds a fresh
 * item with no direction and no instruction, leaving later stages to decide what happens to it.
 * operator< defines the order in which items are sorted, and the QDebug operator prints an item
 * for the log.
 */
#include "item/syncfileitem.h"

#include "checksums.h"
#include "webdav/davxml.h"
#include "filesystem/filesystem.h"
#include "network/httplogger.h"
#include "utility.h"

#include <QDateTime>

#include <cmath>

namespace TWC {

// The instruction values are shared with the core library, which scopes them.
using namespace TundroEnums;

Q_LOGGING_CATEGORY(lcFileItem, "vantory.sync.fileitem", QtInfoMsg)

const QString SyncFileItem::FolderQuota::usedBytesC = QStringLiteral("quota-used-bytes");
// fromProperties looks these keys up in the server's property map and reads them only for
// directories that carry both.
const QString SyncFileItem::FolderQuota::availableBytesC = QStringLiteral("quota-available-bytes");

namespace EncryptionStatusEnums {

    // The invalid V1.2 journal value maps to plain Encrypted. A record read through here and
    // written back through toDbEncryptionStatus therefore stores Encrypted, not the invalid value.
    ItemEncryptionStatus fromDbEncryptionStatus(JournalDbEncryptionStatus status)
    {
        switch (status) {
        case JournalDbEncryptionStatus::Encrypted:
        case JournalDbEncryptionStatus::EncryptedMigratedV1_2Invalid:
            return ItemEncryptionStatus::Encrypted;
        case JournalDbEncryptionStatus::EncryptedMigratedV1_2:
            return ItemEncryptionStatus::EncryptedMigratedV1_2;
        case JournalDbEncryptionStatus::EncryptedMigratedV2_0:
            return ItemEncryptionStatus::EncryptedMigratedV2_0;
        case JournalDbEncryptionStatus::NotEncrypted:
            break;
        }
        // Reached for NotEncrypted and also for a stored number that matches none of the named
        // cases.
        return ItemEncryptionStatus::NotEncrypted;
    }

    JournalDbEncryptionStatus toDbEncryptionStatus(ItemEncryptionStatus status)
    {
        switch (status) {
        case ItemEncryptionStatus::Encrypted:
            return JournalDbEncryptionStatus::Encrypted;
        case ItemEncryptionStatus::EncryptedMigratedV1_2:
            return JournalDbEncryptionStatus::EncryptedMigratedV1_2;
        case ItemEncryptionStatus::EncryptedMigratedV2_0:
            return JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        case ItemEncryptionStatus::NotEncrypted:
            break;
        }
        return JournalDbEncryptionStatus::NotEncrypted;
    }

    ItemEncryptionStatus fromEndToEndEncryptionApiVersion(double version)
    {
        // NaN fails every comparison and so lands on NotEncrypted.
        if (version >= 2.0) {
            return ItemEncryptionStatus::EncryptedMigratedV2_0;
        }
        // Worked example: 1.5 fails the 2.0 test and passes this one, giving
        // EncryptedMigratedV1_2; 0.9 passes none of the tests and is NotEncrypted.
        if (version >= 1.2) {
            return ItemEncryptionStatus::EncryptedMigratedV1_2;
        }
        if (version >= 1.0) {
            return ItemEncryptionStatus::Encrypted;
        }
        return ItemEncryptionStatus::NotEncrypted;
    }
}

// The bit-fields have no initializer where they are declared, so their starting values are set
// here. A new item is a skipped entry with no direction and no status.
SyncFileItem::SyncFileItem()
    : _type(ItemTypeSkip)
    , _direction(None)
    , _serverHasIgnoredFiles(false)
    , _hasBlacklistEntry(false)
    , _errorMayBeBlacklisted(false)
    , _status(NoStatus)
    , _isRestoration(false)
    , _isSelectiveSync(false)
{
}

// Compares the two destinations character by character up to the first difference. A string that
// ends there comes first; otherwise "/" wins over any other character. "a" sorts before "a/b"
// because "a" runs out at i == 1. "a/b" sorts before "a-b" even though "-" has the lower code,
// because the first difference is the "/" in "a/b".
bool operator<(const SyncFileItem &item1, const SyncFileItem &item2)
{
    const QString d1 = item1.destination();
    const QString d2 = item2.destination();
    const auto *a = d1.constData();
    const auto *b = d2.constData();
    const qsizetype size1 = d1.size();
    const qsizetype size2 = d2.size();
    qsizetype i = 0;
    while (i < size1 && i < size2 && a[i] == b[i]) {
        ++i;
    }
    // Testing size2 first makes two equal destinations return false, as a strict ordering
    // requires.
    if (i == size2) {
        return false;
    }
    if (i == size1) {
        return true;
    }
    if (a[i] == QLatin1Char('/')) {
        return true;
    }
    if (b[i] == QLatin1Char('/')) {
        return false;
    }
    return a[i].unicode() < b[i].unicode();
}

// The record holds no rename target, so the new item's destination is simply its path.
SyncFileItemPtr SyncFileItem::fromSyncJournalFileRecord(const SyncJournalFileRecord &rec)
{
    auto item = SyncFileItemPtr::create();
    item->_file = rec.path();
    item->_inode = rec._inode;
    item->_modtime = rec._modtime;
    item->_type = rec._type;
    item->_etag = rec._etag;
    item->_fileId = rec._fileId;
    item->_size = rec._fileSize;
    item->_remotePerm = rec._remotePerm;
    item->_serverHasIgnoredFiles = rec._serverHasIgnoredFiles;
    item->_checksumHeader = rec._checksumHeader;
    item->_encryptedFileName = rec.e2eMangledName();
    item->_e2eEncryptionStatus = EncryptionStatusEnums::fromDbEncryptionStatus(rec._e2eEncryptionStatus);
    // The record keeps only one encryption status, so the server capability starts as a copy of
    // it.
    item->_e2eEncryptionServerCapability = item->_e2eEncryptionStatus;
    item->updateLockStateFromDbRecord(rec);
    item->_sharedByMe = rec._sharedByMe;
    item->_isShared = rec._isShared;
    item->_lastShareStateFetchedTimestamp = rec._lastShareStateFetchedTimestamp;
    item->_isLivePhoto = rec._isLivePhoto;
    item->_livePhotoFile = rec._livePhotoFile;
    item->_folderQuota.bytesUsed = rec._folderQuota.bytesUsed;
    item->_folderQuota.bytesAvailable = rec._folderQuota.bytesAvailable;
    return item;
}

// The path written is the destination, so an item that is being renamed is recorded under its new
// path.
SyncJournalFileRecord SyncFileItem::toSyncJournalFileRecordWithInode(const QString &localFileName) const
{
    SyncJournalFileRecord rec;
    rec._path = destination().toUtf8();
    rec._modtime = _modtime;

    rec._type = _type;
    // The record keeps the type the entry will have once the action is done. A file being
    // downloaded is stored as a file, and one being dehydrated is stored as a virtual file.
    if (rec._type == ItemTypeVirtualFileDownload) {
        rec._type = ItemTypeFile;
        qCInfo(lcFileItem) << "Changing item type from ItemTypeVirtualFileDownload to normal file to avoid wrong record type in database"
                           << rec._path;
    } else if (rec._type == ItemTypeVirtualFileDehydration) {
        rec._type = ItemTypeVirtualFile;
    }

    rec._etag = _etag;
    rec._fileId = _fileId;
    rec._fileSize = _size;
    rec._remotePerm = _remotePerm;
    rec._isShared = _isShared;
    rec._sharedByMe = _sharedByMe;
    rec._lastShareStateFetchedTimestamp = _lastShareStateFetchedTimestamp;
    rec._serverHasIgnoredFiles = _serverHasIgnoredFiles;
    rec._checksumHeader = _checksumHeader;
    rec._e2eMangledName = _encryptedFileName.toUtf8();
    rec._e2eEncryptionStatus = EncryptionStatusEnums::toDbEncryptionStatus(_e2eEncryptionStatus);

    rec._lockstate._locked = _locked == SyncFileItemEnums::LockStatus::LockedItem;
    rec._lockstate._lockOwnerDisplayName = _lockOwnerDisplayName;
    rec._lockstate._lockOwnerId = _lockOwnerId;
    rec._lockstate._lockOwnerType = static_cast<qint64>(_lockOwnerType);
    rec._lockstate._lockEditorApp = _lockEditorApp;
    rec._lockstate._lockTime = _lockTime;
    rec._lockstate._lockTimeout = _lockTimeout;
    rec._lockstate._lockToken = _lockToken;

    rec._isLivePhoto = _isLivePhoto;
    rec._livePhotoFile = _livePhotoFile;
    rec._folderQuota.bytesUsed = _folderQuota.bytesUsed;
    rec._folderQuota.bytesAvailable = _folderQuota.bytesAvailable;

    // The item's own inode is filled in beforehand and restored on failure. A failed query
    // therefore leaves the inode that discovery found, whatever getInode wrote in the meantime.
    rec._inode = _inode;
    if (!FileSystem::getInode(localFileName, &rec._inode)) {
        rec._inode = _inode;
        qCWarning(lcFileItem) << "Failed to query the 'inode' for file " << localFileName;
    }
    return rec;
}

// The counterpart of the lock block in toSyncJournalFileRecordWithInode. The owner type travels
// through the record as an integer and is cast back to the enum here.
void SyncFileItem::updateLockStateFromDbRecord(const SyncJournalFileRecord &dbRecord)
{
    _locked = dbRecord._lockstate._locked ? SyncFileItemEnums::LockStatus::LockedItem
                                          : SyncFileItemEnums::LockStatus::UnlockedItem;
    _lockOwnerId = dbRecord._lockstate._lockOwnerId;
    _lockOwnerDisplayName = dbRecord._lockstate._lockOwnerDisplayName;
    _lockOwnerType = static_cast<SyncFileItemEnums::LockOwnerType>(dbRecord._lockstate._lockOwnerType);
    _lockEditorApp = dbRecord._lockstate._lockEditorApp;
    _lockTime = dbRecord._lockstate._lockTime;
    _lockTimeout = dbRecord._lockstate._lockTimeout;
    _lockToken = dbRecord._lockstate._lockToken;
}

SyncFileItemPtr SyncFileItem::fromProperties(const QString &filePath, const QMap<QString, QString> &properties,
    RemotePermissions::MountedPermissionAlgorithm algorithm)
{
    auto item = SyncFileItemPtr::create();
    item->_file = filePath;
    item->_originalFile = filePath;

    // Any resource type whose text contains "collection" marks a directory; everything else
    // becomes a file.
    const bool isDirectory = properties.value(QStringLiteral("resourcetype")).contains(QStringLiteral("collection"));
    item->_type = isDirectory ? ItemTypeDirectory : ItemTypeFile;

    // Sizes are 64-bit from the server property on: a file beyond 2 GiB keeps its size.
    item->_size = 0;
    if (!isDirectory) {
        bool ok = false;
        const auto size = properties.value(QStringLiteral("size")).toLongLong(&ok);
        // Text that does not parse, or a negative number, gives 0. For example, "-5" is stored as
        // size 0, and directories always have size 0.
        item->_size = ok && size >= 0 ? size : 0;
    }

    item->_fileId = properties.value(QStringLiteral("id")).toUtf8();

    if (properties.contains(QStringLiteral("permissions"))) {
        item->_remotePerm =
            RemotePermissions::fromServerString(properties.value(QStringLiteral("permissions")), algorithm, properties);
    }

    // Any non-empty share-types value adds the Shared permission, even when the permissions string
    // lacked it, and _isShared then follows the final permissions.
    if (!properties.value(QStringLiteral("share-types")).isEmpty()) {
        item->_remotePerm.setPermission(RemotePermissions::Shared);
    }
    item->_isShared = item->_remotePerm.hasPermission(RemotePermissions::Shared);
    // Stored in milliseconds since the epoch.
    item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();

    // Only the exact text "1" counts as encrypted, and an encrypted entry from a listing is taken
    // to be at the V2.0 level.
    item->_e2eEncryptionStatus = properties.value(QStringLiteral("is-encrypted")) == QLatin1String("1")
        ? EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0
        : EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    // For an unencrypted entry the server capability stays at its NotEncrypted default.
    if (item->isEncrypted()) {
        item->_e2eEncryptionServerCapability = item->_e2eEncryptionStatus;
    }

    item->_locked = properties.value(QStringLiteral("lock")) == QLatin1String("1")
        ? SyncFileItemEnums::LockStatus::LockedItem
        : SyncFileItemEnums::LockStatus::UnlockedItem;
    item->_lockOwnerDisplayName = properties.value(QStringLiteral("lock-owner-displayname"));
    item->_lockOwnerId = properties.value(QStringLiteral("lock-owner"));
    item->_lockEditorApp = properties.value(QStringLiteral("lock-owner-editor"));
    // When nonNegativeNumber yields no value, the owner type, time and timeout below all fall back
    // to 0.
    item->_lockOwnerType = static_cast<SyncFileItemEnums::LockOwnerType>(
        static_cast<quint32>(DavXml::nonNegativeNumber(properties.value(QStringLiteral("lock-owner-type"))).value_or(0)));
    item->_lockTime = DavXml::nonNegativeNumber(properties.value(QStringLiteral("lock-time"))).value_or(0);
    item->_lockTimeout = DavXml::nonNegativeNumber(properties.value(QStringLiteral("lock-timeout"))).value_or(0);
    item->_lockToken = properties.value(QStringLiteral("lock-token"));

    const auto date = Utility::parseHttpDate(properties.value(QStringLiteral("getlastmodified")));
    // A date that fails to parse, or one not after the epoch, leaves _modtime at 0.
    if (date.isValid() && date.toSecsSinceEpoch() > 0) {
        item->_modtime = date.toSecsSinceEpoch();
    }

    const auto etagIt = properties.constFind(QStringLiteral("getetag"));
    if (etagIt != properties.constEnd()) {
        item->_etag = parseEtag(etagIt.value().toUtf8().constData());
    }

    const auto checksumsIt = properties.constFind(QStringLiteral("checksums"));
    if (checksumsIt != properties.constEnd()) {
        item->_checksumHeader = findBestChecksum(checksumsIt.value().toUtf8());
    }

    // The presence of the property alone marks a live photo; its value names the paired file.
    const auto livePhotoIt = properties.constFind(QStringLiteral("metadata-files-live-photo"));
    if (livePhotoIt != properties.constEnd()) {
        item->_isLivePhoto = true;
        item->_livePhotoFile = livePhotoIt.value();
    }

    // The quota is read only for a directory that reports both values; otherwise both stay at -1.
    // Text that does not parse reads as 0.
    if (isDirectory && properties.contains(FolderQuota::usedBytesC) && properties.contains(FolderQuota::availableBytesC)) {
        item->_folderQuota.bytesUsed = properties.value(FolderQuota::usedBytesC).toLongLong();
        item->_folderQuota.bytesAvailable = properties.value(FolderQuota::availableBytesC).toLongLong();
    }

    // An item built from a listing carries no action yet; later stages set direction and
    // instruction.
    item->_direction = None;
    item->_instruction = TUNDRO_INSTRUCTION_NONE;
    return item;
}

QDebug operator<<(QDebug debug, const SyncFileItem *item)
{
    // The saver restores the stream's spacing on return, undoing the nospace() below.
    QDebugStateSaver saver(debug);
    if (!item) {
        debug << "SyncFileItem(null)";
        return debug;
    }
    debug.nospace() << "SyncFileItem(file=" << item->_file << ", target=" << item->_renameTarget
                    << ", instruction=" << item->_instruction << ", direction=" << item->_direction
                    << ", type=" << item->_type << ", status=" << item->_status << ")";
    return debug;
}

} // namespace TWC

#include "moc_syncfileitem.cpp"
