// The sync item: its order, its equality and its conversions from and to journal rows and
// server properties, with sizes beyond 32 bits kept whole.

#include "item/syncfileitem.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace TWC;

namespace {
// Checks the sync item's defaults, its sort order, its equality and its conversions between
// journal records, server properties and encryption states, keeping sizes and inodes above 32
// bits. The helper builds items with only `_file` and `_renameTarget` set, which is all the order
// tests need. The order follows each item's destination, which is the rename target when there is
// one. A table-driven slot feeds `SortRow` pairs that are compared in both directions, and other
// table-driven slots map encryption API versions to status values.
SyncFileItemPtr itemWithDestination(const QString &file, const QString &target = QString())
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_renameTarget = target;
    return item;
}
}

namespace {

// One pair of paths with the expected result of `a < b` and of `b < a`; the "equal" row leaves
// both false, since a strict order puts neither first.
struct SortRow
{
    QString a {};
    QString b {};
    bool aLess = false;
    bool bLess = false;
};

} // namespace

// A custom struct needs this before `QTest::addColumn` can store it in a data column and `QFETCH`
// can read it back.
Q_DECLARE_METATYPE(SortRow)

class TestSyncFileItem : public QObject
{
    Q_OBJECT

private slots:
    // A fresh item counts as empty and not in error, and its quota fields hold -1, the same value
    // `fromProperties` leaves on a file that carries no quota.
    void defaults()
    {
        SyncFileItem item;
        QCOMPARE(item._type, ItemTypeSkip);
        QCOMPARE(item._direction, SyncFileItem::None);
        QCOMPARE(item._status, SyncFileItem::NoStatus);
        QCOMPARE(item._instruction, TundroEnums::TUNDRO_INSTRUCTION_NONE);
        QCOMPARE(item._affectedItems, 1u);
        QCOMPARE(item._folderQuota.bytesUsed, -1);
        QCOMPARE(item._folderQuota.bytesAvailable, -1);
        QVERIFY(item._remotePerm.isNull());
        QVERIFY(item.isEmpty());
        QVERIFY(!item.hasErrorStatus());
        QCOMPARE(item._synchronizationOptions, SyncFileItem::SynchronizationOptions::NormalSynchronization);
    }

    // '/' sorts before every other character, so a folder's contents come before a sibling that
    // extends its name: "dir/sub/x" precedes "dir.bak" although '.' is below '/' in plain ASCII.
    // Other characters keep ASCII order and case: '-' before '.', and 'B' (0x42) before 'a'
    // (0x61).
    void sortOrder_data()
    {
        QTest::addColumn<SortRow>("row");
        QTest::newRow("prefix") << SortRow{.a = "a", .b = "a/b", .aLess = true};
        QTest::newRow("slash before dash") << SortRow{.a = "a/b", .b = "a-b", .aLess = true};
        QTest::newRow("slash before dot") << SortRow{.a = "a/b", .b = "a.txt", .aLess = true};
        QTest::newRow("slash before letter") << SortRow{.a = "a/b", .b = "ab", .aLess = true};
        QTest::newRow("dash before dot") << SortRow{.a = "a-b", .b = "a.txt", .aLess = true};
        QTest::newRow("upper before lower") << SortRow{.a = "B", .b = "a", .aLess = true};
        QTest::newRow("equal") << SortRow{.a = "same", .b = "same"};
        QTest::newRow("deep child before sibling") << SortRow{.a = "dir/sub/x", .b = "dir.bak", .aLess = true};
    }

    // Both directions are checked, so an order that called both items less, or neither for
    // distinct paths, would fail.
    void sortOrder()
    {
        QFETCH(SortRow, row);
        QCOMPARE(*itemWithDestination(row.a) < *itemWithDestination(row.b), row.aLess);
        QCOMPARE(*itemWithDestination(row.b) < *itemWithDestination(row.a), row.bLess);
    }

    void sortsByRenameTarget()
    {
        // The renamed item sorts as its target "a", not as its source "z", so it should come ahead
        // of "b".
        const auto renamed = itemWithDestination(QStringLiteral("z"), QStringLiteral("a"));
        const auto plain = itemWithDestination(QStringLiteral("b"));
        QCOMPARE(renamed->destination(), QStringLiteral("a"));
        QVERIFY(renamed < plain);

        SyncFileItemVector items{ itemWithDestination(QStringLiteral("a.txt")), itemWithDestination(QStringLiteral("ab")),
            itemWithDestination(QStringLiteral("a/b")), itemWithDestination(QStringLiteral("a")),
            itemWithDestination(QStringLiteral("a-b")) };
        // The vector holds pointers, yet the expected list is in destination order: "a", then its
        // child "a/b" thanks to the slash rule, then "a-b", "a.txt" and "ab" by ASCII.
        std::sort(items.begin(), items.end());
        QStringList order;
        for (const auto &item : items) {
            order << item->destination();
        }
        QCOMPARE(order, (QStringList{ "a", "a/b", "a-b", "a.txt", "ab" }));
    }

    // Only `_originalFile` decides equality, and case counts: differing `_file` and `_size` still
    // compare equal, while "x/y" against "X/y" does not.
    void equalityComparesOriginalFileOnly()
    {
        SyncFileItem a;
        SyncFileItem b;
        a._originalFile = b._originalFile = QStringLiteral("x/y");
        a._file = QStringLiteral("one");
        b._file = QStringLiteral("two");
        b._size = 42;
        QVERIFY(a == b);
        b._originalFile = QStringLiteral("X/y");
        QVERIFY(!(a == b));
    }

    // Sizes and inodes beyond 32 bits: 5 GiB is 5368709120, and inode 0x1'0000'0001 has bit 32
    // set, so a 32-bit cut would turn it into 1.
    void journalRoundTripKeepsSixtyFourBitSizes()
    {
        SyncJournalFileRecord rec;
        rec._path = "dir/big.iso";
        rec._inode = 0x1'0000'0001ULL;
        rec._modtime = 1700000000;
        rec._type = ItemTypeFile;
        rec._etag = "etag1";
        rec._fileId = "00000042oc";
        rec._fileSize = 5LL * 1024 * 1024 * 1024;
        rec._remotePerm = RemotePermissions::fromDbValue("WDNVR");
        rec._checksumHeader = "SHA1:abc";
        rec._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2;
        rec._lockstate._locked = true;
        rec._lockstate._lockOwnerId = QStringLiteral("bob");
        rec._lockstate._lockOwnerType = 2;
        rec._lockstate._lockTime = 1000;
        rec._lockstate._lockTimeout = 60;
        rec._isShared = true;
        rec._sharedByMe = true;
        rec._lastShareStateFetchedTimestamp = 123;
        rec._folderQuota.bytesUsed = 7;
        rec._folderQuota.bytesAvailable = 6LL * 1024 * 1024 * 1024;

        // The item gets its path as `_file` but no `_originalFile`; the database encryption state
        // becomes the item state, and the server capability is copied from it.
        const auto item = SyncFileItem::fromSyncJournalFileRecord(rec);
        QCOMPARE(item->_file, QStringLiteral("dir/big.iso"));
        QVERIFY(item->_originalFile.isEmpty());
        QCOMPARE(item->_size, 5LL * 1024 * 1024 * 1024);
        QCOMPARE(item->_inode, rec._inode);
        QCOMPARE(item->_e2eEncryptionStatus, EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV1_2);
        QCOMPARE(item->_e2eEncryptionServerCapability, item->_e2eEncryptionStatus);
        QCOMPARE(item->_locked, SyncFileItemEnums::LockStatus::LockedItem);
        // A stored lock owner type of 2 reads as `TokenLock` and is written back as 2.
        QCOMPARE(item->_lockOwnerType, SyncFileItemEnums::LockOwnerType::TokenLock);
        QCOMPARE(item->_instruction, TundroEnums::TUNDRO_INSTRUCTION_NONE);

        // A missing local file keeps the item's own inode; everything else comes back as it was.
        const auto back = item->toSyncJournalFileRecordWithInode(QStringLiteral("/nonexistent/file"));
        QCOMPARE(back._path, rec._path);
        QCOMPARE(back._fileSize, rec._fileSize);
        QCOMPARE(back._inode, rec._inode);
        QCOMPARE(back._e2eEncryptionStatus, rec._e2eEncryptionStatus);
        QCOMPARE(back._lockstate._lockOwnerType, 2);
        QCOMPARE(back._folderQuota.bytesAvailable, rec._folderQuota.bytesAvailable);
        // Whole-record equality, so every field set above survives the round trip, including the
        // quota and share state.
        QVERIFY(back == rec);
    }

    // The record is keyed by the destination ("new", not "old"). Its inode comes from the file on
    // disk, replacing the item's 1, and a pending hydration or dehydration is saved as the state
    // it ends in.
    void journalRecordTakesInodeFromDiskAndDestination()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // The test runs its own `stat` to learn the inode the conversion should find.
        struct stat sb;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &sb), 0);

        auto item = itemWithDestination(QStringLiteral("old"), QStringLiteral("new"));
        item->_inode = 1;
        item->_type = ItemTypeVirtualFileDownload;
        auto rec = item->toSyncJournalFileRecordWithInode(path);
        QCOMPARE(rec._path, QByteArray("new"));
        QCOMPARE(rec._inode, static_cast<quint64>(sb.st_ino));
        QCOMPARE(rec._type, ItemTypeFile);

        item->_type = ItemTypeVirtualFileDehydration;
        QCOMPARE(item->toSyncJournalFileRecordWithInode(path)._type, ItemTypeVirtualFile);
    }

    // The properties are strings as the server sends them; several are malformed or borderline on
    // purpose.
    void fromProperties()
    {
        QMap<QString, QString> props{
            { QStringLiteral("resourcetype"), QString() },
            { QStringLiteral("size"), QStringLiteral("5368709120") },
            { QStringLiteral("id"), QStringLiteral("00000007oc") },
            { QStringLiteral("permissions"), QStringLiteral("WDNV") },
            { QStringLiteral("share-types"), QStringLiteral("0") },
            { QStringLiteral("is-encrypted"), QStringLiteral("true") },
            { QStringLiteral("lock"), QStringLiteral("1") },
            { QStringLiteral("lock-owner-type"), QStringLiteral("1") },
            { QStringLiteral("lock-time"), QStringLiteral("abc") },
            { QStringLiteral("getlastmodified"), QStringLiteral("Wed, 02 Jan 2019 10:00:00 GMT") },
            { QStringLiteral("getetag"), QStringLiteral("W/\"abc-gzip\"") },
            { SyncFileItem::FolderQuota::usedBytesC, QStringLiteral("1") },
            { SyncFileItem::FolderQuota::availableBytesC, QStringLiteral("2") },
        };
        const auto item = SyncFileItem::fromProperties(QStringLiteral("a/b.bin"), props, RemotePermissions::IgnoreMountRoot);
        QCOMPARE(item->_file, QStringLiteral("a/b.bin"));
        QCOMPARE(item->_originalFile, QStringLiteral("a/b.bin"));
        QCOMPARE(item->_type, ItemTypeFile);
        // A 5 GiB file keeps its size.
        QCOMPARE(item->_size, 5368709120LL);
        QCOMPARE(item->_fileId, QByteArray("00000007oc"));
        QVERIFY(item->_remotePerm.hasPermission(RemotePermissions::Shared));
        QVERIFY(item->_isShared);
        // An "is-encrypted" value of "true" leaves this file unencrypted, while "1" on the folder
        // below gives `EncryptedMigratedV2_0`.
        QVERIFY(!item->isEncrypted());
        QCOMPARE(item->_locked, SyncFileItemEnums::LockStatus::LockedItem);
        QCOMPARE(item->_lockOwnerType, SyncFileItemEnums::LockOwnerType::AppLock);
        // The unparsable lock time "abc" comes out as 0, while the lock flag and owner type 1
        // (`AppLock`) are still read.
        QCOMPARE(item->_lockTime, 0);
        // The "GMT" zone is read, so the time is not lost.
        QCOMPARE(item->_modtime, 1546423200);
        // The weak prefix, the quotes and the "-gzip" suffix are all stripped from the ETag.
        QCOMPARE(item->_etag, QByteArray("abc"));
        // Quota only for directories.
        QCOMPARE(item->_folderQuota.bytesUsed, -1);

        // "<collection>" makes a directory with size 0, the epoch timestamp gives a modtime of 0,
        // and only now is the quota read.
        props[QStringLiteral("resourcetype")] = QStringLiteral("<collection>");
        props[QStringLiteral("is-encrypted")] = QStringLiteral("1");
        props[QStringLiteral("getlastmodified")] = QStringLiteral("Thu, 01 Jan 1970 00:00:00 GMT");
        const auto dir = SyncFileItem::fromProperties(QStringLiteral("a"), props, RemotePermissions::IgnoreMountRoot);
        QCOMPARE(dir->_type, ItemTypeDirectory);
        QCOMPARE(dir->_size, 0);
        QCOMPARE(dir->_modtime, 0);
        QCOMPARE(dir->_e2eEncryptionStatus, EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0);
        QCOMPARE(dir->_e2eEncryptionServerCapability, EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0);
        QCOMPARE(dir->_folderQuota.bytesUsed, 1);
        QCOMPARE(dir->_folderQuota.bytesAvailable, 2);

        // With only the used-bytes value left, no quota is taken at all, so `bytesUsed` falls back
        // to -1. Removing "permissions" and "share-types" leaves the permissions null and the item
        // unshared.
        props.remove(SyncFileItem::FolderQuota::availableBytesC);
        props.remove(QStringLiteral("permissions"));
        props.remove(QStringLiteral("share-types"));
        const auto partial = SyncFileItem::fromProperties(QStringLiteral("a"), props, RemotePermissions::IgnoreMountRoot);
        QCOMPARE(partial->_folderQuota.bytesUsed, -1);
        QVERIFY(partial->_remotePerm.isNull());
        QVERIFY(!partial->_isShared);
    }

    // Status values are the enum's integers. Versions below 1.0, and NaN, give 0; 1.0 and 1.1 give
    // 1; 1.2 gives 2; 2.0 and above give 3.
    void encryptionConversions_data()
    {
        QTest::addColumn<double>("version");
        QTest::addColumn<int>("status");
        QTest::newRow("0.9") << 0.9 << 0;
        QTest::newRow("1.0") << 1.0 << 1;
        QTest::newRow("1.1") << 1.1 << 1;
        QTest::newRow("1.2") << 1.2 << 2;
        QTest::newRow("2.0") << 2.0 << 3;
        QTest::newRow("2.1") << 2.1 << 3;
        QTest::newRow("nan") << std::nan("") << 0;
    }

    void encryptionConversions()
    {
        QFETCH(double, version);
        QFETCH(int, status);
        QCOMPARE(static_cast<int>(EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(version)), status);
    }

    // `EncryptedMigratedV1_2Invalid` falls back to plain `Encrypted`, and an out-of-range value 9
    // maps to not encrypted in both directions.
    void dbEncryptionStatusMapping()
    {
        using Db = EncryptionStatusEnums::JournalDbEncryptionStatus;
        using It = EncryptionStatusEnums::ItemEncryptionStatus;
        QCOMPARE(EncryptionStatusEnums::fromDbEncryptionStatus(Db::EncryptedMigratedV1_2Invalid), It::Encrypted);
        QCOMPARE(EncryptionStatusEnums::fromDbEncryptionStatus(Db::EncryptedMigratedV1_2), It::EncryptedMigratedV1_2);
        QCOMPARE(EncryptionStatusEnums::fromDbEncryptionStatus(static_cast<Db>(9)), It::NotEncrypted);
        QCOMPARE(EncryptionStatusEnums::toDbEncryptionStatus(It::EncryptedMigratedV1_2), Db::EncryptedMigratedV1_2);
        QCOMPARE(EncryptionStatusEnums::toDbEncryptionStatus(It::EncryptedMigratedV2_0), Db::EncryptedMigratedV2_0);
        QCOMPARE(EncryptionStatusEnums::toDbEncryptionStatus(static_cast<It>(9)), Db::NotEncrypted);
    }
};

// Builds a `main` that runs the slots with a `QCoreApplication` and no GUI.
QTEST_GUILESS_MAIN(TestSyncFileItem)
#include "test_syncfileitem.moc"
