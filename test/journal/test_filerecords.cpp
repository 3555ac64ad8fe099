/*
 * Exercises the journal's file records end to end. init gives each test a fresh SyncJournalDb on a
 * file in a temporary directory, and cleanup drops it and deletes the files so no state carries
 * over. Records go in through setFileRecord and come back through lookups by path, inode, file id
 * and mangled name, and through the listing calls. Where the stored bytes matter, the journal is
 * closed and a RawSqlite connection reads or rewrites the table before the journal reads it again.
 * Later sections cover encryption status queries and the key-value store.
 */
#include "journalfixture.h"
#include "logcapture.h"
#include "rawsqlite.h"
#include "sqldatabase.h"
#include "syncjournaldb.h"
#include "testfiles.h"
#include "waiting.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

using namespace TWC;
using namespace std::chrono_literals;
using EncStatus = EncryptionStatusEnums::JournalDbEncryptionStatus;

namespace {
// Category whose messages the LogCapture instances below collect.
const QString dbCategory = QStringLiteral("vantory.sync.database");

// Sets every field to a value other than its default: a path with non-ASCII letters, an inode near
// the top of quint64, and a size of 5 << 40 bytes. A column that is lost or truncated then shows
// up in the round trip.
SyncJournalFileRecord fullRecord()
{
    SyncJournalFileRecord record;
    record._path = QStringLiteral("Dir/Ünïcode file.txt").toUtf8();
    record._inode = std::numeric_limits<quint64>::max() - 5;
    record._modtime = 1711111111;
    record._type = ItemTypeVirtualFileDehydration;
    record._etag = "\"5f3a\"";
    record._fileId = "00012345oc1a2b";
    record._fileSize = Q_INT64_C(5) << 40;
    record._remotePerm = RemotePermissions::fromDbValue("WDNVR");
    record._serverHasIgnoredFiles = true;
    record._checksumHeader = "SHA1:0123abcd";
    record._e2eMangledName = "Dir/4a7b9c";
    record._e2eEncryptionStatus = EncStatus::EncryptedMigratedV2_0;
    record._lockstate._locked = true;
    record._lockstate._lockOwnerDisplayName = QStringLiteral("Alice Ä");
    record._lockstate._lockOwnerId = QStringLiteral("alice");
    record._lockstate._lockOwnerType = 2;
    record._lockstate._lockEditorApp = QStringLiteral("office");
    record._lockstate._lockTime = 1711110000;
    record._lockstate._lockTimeout = 1800;
    record._lockstate._lockToken = QStringLiteral("opaque-lock-token");
    record._isShared = true;
    record._lastShareStateFetchedTimestamp = Q_INT64_C(1711111111000);
    record._sharedByMe = true;
    record._isLivePhoto = true;
    record._livePhotoFile = QStringLiteral("Dir/Ünïcode file.mov");
    record._folderQuota.bytesUsed = 1000;
    record._folderQuota.bytesAvailable = 2000;
    return record;
}
}

class TestFileRecords : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Recreated in init for every test function, so each test starts with a journal that has not
    // yet opened its file.
    std::unique_ptr<SyncJournalDb> _journal;

    QString journalPath() const { return _dir.filePath(QStringLiteral(".sync_records.db")); }

    // A failing QVERIFY returns only from this helper. The failure is still recorded, but the
    // calling test keeps running.
    void write(const QList<SyncJournalFileRecord> &records)
    {
        for (const auto &record : records) {
            QVERIFY(_journal->setFileRecord(record));
        }
    }

    // Lists direct children through listFilesInPath, whereas pathsBelow returns everything below.
    // When ok is given, it receives the call's own result.
    QList<QByteArray> children(const QByteArray &path, bool *ok = nullptr)
    {
        QList<QByteArray> paths;
        const bool result = _journal->listFilesInPath(
            path, [&paths](const SyncJournalFileRecord &record) { paths.append(record._path); });
        if (ok) {
            *ok = result;
        }
        return paths;
    }

private slots:
    void init()
    {
        QVERIFY(_dir.isValid());
        SqlDatabase::setBusyWaits(20ms, 2ms);
        _journal = std::make_unique<SyncJournalDb>(journalPath());
    }

    void cleanup()
    {
        // The journal is destroyed before its files are removed, so its connection no longer holds
        // them open.
        _journal.reset();
        TestUtils::removeFilesIn(_dir.path());
    }

    void testRoundTripWithEveryField()
    {
        const auto written = fullRecord();
        QVERIFY(_journal->setFileRecord(written));

        SyncJournalFileRecord read;
        QVERIFY(_journal->getFileRecord(written.path(), &read));
        QVERIFY(read.isValid());
        // Equality covers only some fields (see testRecordEquality), so the remaining fields are
        // compared one by one below.
        QCOMPARE(read, written);
        QCOMPARE(read._remotePerm.toDbValue(), QByteArray("WDNVR"));
        QCOMPARE(read._e2eMangledName, written._e2eMangledName);
        QCOMPARE(read._e2eEncryptionStatus, written._e2eEncryptionStatus);
        QCOMPARE(read._lockstate._locked, true);
        QCOMPARE(read._lockstate._lockOwnerDisplayName, written._lockstate._lockOwnerDisplayName);
        QCOMPARE(read._lockstate._lockOwnerId, written._lockstate._lockOwnerId);
        QCOMPARE(read._lockstate._lockOwnerType, written._lockstate._lockOwnerType);
        QCOMPARE(read._lockstate._lockEditorApp, written._lockstate._lockEditorApp);
        QCOMPARE(read._lockstate._lockTime, written._lockstate._lockTime);
        QCOMPARE(read._lockstate._lockTimeout, written._lockstate._lockTimeout);
        QCOMPARE(read._lockstate._lockToken, written._lockstate._lockToken);
        QCOMPARE(read._isShared, true);
        QCOMPARE(read._lastShareStateFetchedTimestamp, written._lastShareStateFetchedTimestamp);
        QCOMPARE(read._sharedByMe, true);
        QCOMPARE(read._isLivePhoto, true);
        QCOMPARE(read._livePhotoFile, written._livePhotoFile);
        QCOMPARE(read._folderQuota.bytesUsed, 1000);
        QCOMPARE(read._folderQuota.bytesAvailable, 2000);

        // The same path again replaces the row.
        auto second = makeRecord(written._path, ItemTypeFile, "newer");
        QVERIFY(_journal->setFileRecord(second));
        QVERIFY(_journal->getFileRecord(written.path(), &read));
        // The replacing record has no lock and no quota, so the old values must not survive. The
        // lock reads back unlocked, bytesUsed reads back -1, and the row count stays 1.
        QCOMPARE(read, second);
        QVERIFY(!read._lockstate._locked);
        QCOMPARE(read._folderQuota.bytesUsed, -1);
        QCOMPARE(_journal->getFileRecordCount(), 1);

        // Also by the other keys.
        QVERIFY(_journal->setFileRecord(written));
        SyncJournalFileRecord byInode;
        QVERIFY(_journal->getFileRecordByInode(written._inode, &byInode));
        QCOMPARE(byInode, written);
        SyncJournalFileRecord byMangledName;
        QVERIFY(_journal->getFileRecordByE2eMangledName(QStringLiteral("Dir/4a7b9c"), &byMangledName));
        QCOMPARE(byMangledName, written);
        // A mangled name with no row still returns true; only the record's validity tells found
        // from not found.
        QVERIFY(_journal->getFileRecordByE2eMangledName(QStringLiteral("Dir/none"), &byMangledName));
        QVERIFY(!byMangledName.isValid());
    }

    void testStoredForm()
    {
        auto record = makeRecord("plain", ItemTypeFile, QByteArray());
        record._fileId.clear();
        QVERIFY(_journal->setFileRecord(record));
        // The journal is closed before RawSqlite opens the same file, so the two connections never
        // overlap.
        _journal->close();

        // pathlen is the byte length of "plain", which is 5. remotePerm is '' and
        // contentChecksumTypeId is 0 because the record carries no permissions and no checksum.
        RawSqlite raw(journalPath());
        // Empty etag and file id are empty texts, not NULL; the certificate column always ''.
        QCOMPARE(raw.rows("SELECT typeof(md5), typeof(fileid), e2eCertificateFingerprint, typeof(path), pathlen, "
                          "remotePerm, contentChecksumTypeId FROM metadata;"),
            QList<QVariantList>({ { QStringLiteral("text"), QStringLiteral("text"), QStringLiteral(""),
                QStringLiteral("text"), 5LL, QStringLiteral(""), 0LL } }));
    }

    void testStoredTypeOutsideTheKnownValues_data()
    {
        QTest::addColumn<qlonglong>("stored");
        QTest::addColumn<int>("expected");
        // 7 is the highest known type. 8, -1 and (1 << 40) + 2 must all read as ItemTypeSkip. The
        // last case shows the value is checked before any cut to 32 bits, which would turn it into
        // 2.
        QTest::newRow("highest known") << 7LL << int(ItemTypeVirtualDirectory);
        QTest::newRow("one above") << 8LL << int(ItemTypeSkip);
        QTest::newRow("negative") << -1LL << int(ItemTypeSkip);
        QTest::newRow("beyond 32 bits") << (1LL << 40) + 2 << int(ItemTypeSkip);
    }

    // A row written by another version, or damaged, reads as an entry that is not synchronised.
    void testStoredTypeOutsideTheKnownValues()
    {
        QFETCH(qlonglong, stored);
        QFETCH(int, expected);
        write({ makeRecord("a") });
        _journal->close();
        {
            RawSqlite raw(journalPath());
            // The UPDATE touches an index that calls parent_hash, which the raw connection lacks
            // until addParentHash registers it.
            addParentHash(raw.handle());
            QCOMPARE(raw.exec("UPDATE metadata SET type = " + QByteArray::number(stored) + ";"), SQLITE_OK);
        }

        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord(QByteArray("a"), &record));
        QVERIFY(record.isValid());
        QCOMPARE(static_cast<int>(record._type), expected);
        // The row still appears in listings, so an unknown type does not hide the entry.
        QCOMPARE(pathsBelow(*_journal, ""), QList<QByteArray>({ "a" }));
    }

    void testChecksumHeaderForms_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("readBack");
        // The header is split at its first colon. No colon, or nothing before the colon, stores no
        // checksum. Any later colons stay in the checksum part.
        QTest::newRow("type and checksum") << QByteArray("SHA256:abc") << QByteArray("SHA256:abc");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("no colon is no checksum") << QByteArray("abcdef") << QByteArray();
        QTest::newRow("no type is no checksum") << QByteArray(":abcdef") << QByteArray();
        QTest::newRow("second colon stays in checksum") << QByteArray("MD5:a:b") << QByteArray("MD5:a:b");
    }

    void testChecksumHeaderForms()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, readBack);

        auto record = makeRecord("f");
        record._checksumHeader = header;
        QVERIFY(_journal->setFileRecord(record));
        SyncJournalFileRecord read;
        QVERIFY(_journal->getFileRecord(QByteArray("f"), &read));
        QCOMPARE(read._checksumHeader, readBack);

        // In place, by type name.
        QVERIFY(_journal->updateFileRecordChecksum(QStringLiteral("f"), "feed", "SHA1"));
        QVERIFY(_journal->getFileRecord(QByteArray("f"), &read));
        QCOMPARE(read._checksumHeader, QByteArray("SHA1:feed"));
        QCOMPARE(read._etag, record._etag);
        // A path with no row still reports success.
        QVERIFY(_journal->updateFileRecordChecksum(QStringLiteral("missing"), "feed", "SHA1"));
    }

    void testEtagStorageFilter_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("filtered");
        // Scheduling "a/b/c/" filters that path and each of its ancestors. "a/b/cd" and "a/bc"
        // show that the match is by whole components, not by prefix. Paths below "a/b/c" are
        // stored normally.
        QTest::newRow("top parent") << QByteArray("a") << true;
        QTest::newRow("parent") << QByteArray("a/b") << true;
        QTest::newRow("the scheduled path") << QByteArray("a/b/c") << true;
        QTest::newRow("name with the same start") << QByteArray("a/b/cd") << false;
        QTest::newRow("below the scheduled path") << QByteArray("a/b/c/d") << false;
        QTest::newRow("sibling") << QByteArray("a/bc") << false;
    }

    void testEtagStorageFilter()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, filtered);

        _journal->schedulePathForRemoteDiscovery(QByteArray("a/b/c/"));
        const auto record = makeRecord(path, ItemTypeDirectory, "realEtag");
        QVERIFY(_journal->setFileRecord(record));
        // Only the stored etag is replaced with "_invalid_"; the record passed in keeps its real
        // etag.
        QCOMPARE(record._etag, QByteArray("realEtag"));

        SyncJournalFileRecord read;
        QVERIFY(_journal->getFileRecord(path, &read));
        QCOMPARE(read._etag, filtered ? QByteArray("_invalid_") : QByteArray("realEtag"));

        // Once the filter is cleared the real etag is stored again.
        _journal->clearEtagStorageFilter();
        QVERIFY(_journal->setFileRecord(record));
        QVERIFY(_journal->getFileRecord(path, &read));
        QCOMPARE(read._etag, QByteArray("realEtag"));
    }

    void testInvalidModificationTimeIsWritten()
    {
        // A modification time of 0 is logged exactly once, at critical level, but the row is still
        // written and reads back valid.
        auto record = makeRecord("zero");
        record._modtime = 0;
        TestUtils::LogCapture log(dbCategory);
        QVERIFY(_journal->setFileRecord(record));
        const auto lines = log.matching(QStringLiteral("invalid modification time"));
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().type, QtCriticalMsg);
        SyncJournalFileRecord read;
        QVERIFY(_journal->getFileRecord(QByteArray("zero"), &read));
        QVERIFY(read.isValid());
    }

    void testLookupsThatFindNothing()
    {
        SyncJournalFileRecord record = makeRecord("stale");
        // A new journal is not even opened by an inode lookup of 0.
        QVERIFY(_journal->getFileRecordByInode(0, &record));
        QVERIFY(!record.isValid());
        QVERIFY(!_journal->isOpen());

        // Empty table: lookups answer at once.
        record = makeRecord("stale");
        QVERIFY(_journal->getFileRecord(QByteArray("x"), &record));
        QVERIFY(!record.isValid());
        // The callback fails the test if it is ever called.
        QVERIFY(_journal->getFileRecordsByFileId("00000001ocid", [](const SyncJournalFileRecord &) { QFAIL("no rows"); }));

        write({ makeRecord("x") });
        record = makeRecord("stale");
        // An empty path, an unknown path and an unknown inode each return true and overwrite the
        // stale record with an invalid one.
        QVERIFY(_journal->getFileRecord(QByteArray(), &record));
        QVERIFY(!record.isValid());
        QVERIFY(_journal->getFileRecord(QByteArray("y"), &record));
        QVERIFY(!record.isValid());
        QVERIFY(_journal->getFileRecordByInode(99, &record));
        QVERIFY(!record.isValid());
        QVERIFY(_journal->getFileRecordsByFileId(QByteArray(), [](const SyncJournalFileRecord &) { QFAIL("no rows"); }));
    }

    void testDeleteFileRecord()
    {
        // The near-miss names "x-y", "xy" and "x0" and the root row "" check that deletion matches
        // whole path components.
        write({ makeRecord("x", ItemTypeDirectory), makeRecord("x/y", ItemTypeDirectory), makeRecord("x/y/z"),
            makeRecord("x-y"), makeRecord("xy"), makeRecord("x0"), makeRecord("") });

        // This delete is not recursive: "x/y" goes, but its child "x/y/z" stays.
        QVERIFY(_journal->deleteFileRecord(QStringLiteral("x/y")));
        QCOMPARE(pathsBelow(*_journal, "x"), QList<QByteArray>({ "x/y/z" }));

        // A recursive delete from "x" removes "x" and "x/y/z", but none of the near-miss names.
        QVERIFY(_journal->deleteFileRecord(QStringLiteral("x"), true));
        QCOMPARE(pathsBelow(*_journal, ""), QList<QByteArray>({ "", "x-y", "x0", "xy" }));

        // Recursively from the root: only the root's own row.
        QVERIFY(_journal->deleteFileRecord(QString(), true));
        QCOMPARE(pathsBelow(*_journal, ""), QList<QByteArray>({ "x-y", "x0", "xy" }));
        // Deleting a path that has no row succeeds.
        QVERIFY(_journal->deleteFileRecord(QStringLiteral("never"), true));
    }

    void testNumericFileId_data()
    {
        QTest::addColumn<QByteArray>("fileId");
        QTest::addColumn<QByteArray>("numeric");
        // The numeric id is the leading run of digits, so "00012345ocabc" gives "00012345". An id
        // that starts with a letter gives an empty result.
        QTest::newRow("digits then instance") << QByteArray("00012345ocabc") << QByteArray("00012345");
        QTest::newRow("digits only") << QByteArray("987") << QByteArray("987");
        QTest::newRow("letter first") << QByteArray("oc123") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void testNumericFileId()
    {
        QFETCH(QByteArray, fileId);
        QFETCH(QByteArray, numeric);
        SyncJournalFileRecord record;
        record._fileId = fileId;
        QCOMPARE(record.numericFileId(), numeric);
    }

    void testRecordEquality()
    {
        const auto a = fullRecord();
        // b starts from makeRecord and copies only the fields that equality compares, so a differs
        // from b only in fields outside that comparison.
        auto b = makeRecord(a._path);
        b._inode = a._inode;
        b._modtime = a._modtime;
        b._type = a._type;
        b._etag = a._etag;
        b._fileId = a._fileId;
        b._fileSize = a._fileSize;
        b._remotePerm = a._remotePerm;
        b._serverHasIgnoredFiles = a._serverHasIgnoredFiles;
        b._checksumHeader = a._checksumHeader;
        // Lock, share, encryption, live-photo and quota fields differ: still equal.
        QVERIFY(a == b);
        b._remotePerm = RemotePermissions::fromDbValue("W");
        QVERIFY(!(a == b));
    }

    void testFilesBelowPath()
    {
        // Its real path is under "Enc", but its mangled name "A/m1" places it under "A" for
        // listings below "A".
        auto mangled = makeRecord("Enc/xyz");
        mangled._e2eMangledName = "A/m1";
        write({ makeRecord("B"), makeRecord("A/b/c"), makeRecord("A-b/x"), makeRecord("A", ItemTypeDirectory),
            makeRecord("A-b", ItemTypeDirectory), makeRecord("A/b", ItemTypeDirectory), mangled,
            makeRecord("A0") });

        // Every directory directly before what lies below it; "A-b" sorts before "A/".
        QCOMPARE(pathsBelow(*_journal, ""),
            QList<QByteArray>({ "A-b", "A-b/x", "A", "A/b", "A/b/c", "A0", "B", "Enc/xyz" }));
        // Below "A" means "A/b", "A/b/c" and, through its mangled name, "Enc/xyz". Neither "A"
        // itself nor "A-b" is included.
        QCOMPARE(pathsBelow(*_journal, "A"), QList<QByteArray>({ "A/b", "A/b/c", "Enc/xyz" }));
        QCOMPARE(pathsBelow(*_journal, "A/b/c"), QList<QByteArray>());

        // The root's children are only the top-level rows, in the same byte order where '-' comes
        // before '/'.
        QCOMPARE(children(""), QList<QByteArray>({ "A-b", "A", "A0", "B" }));
        QCOMPARE(children("A"), QList<QByteArray>({ "A/b" }));
        QCOMPARE(children("A-b"), QList<QByteArray>({ "A-b/x" }));
        // Direct children of "Enc" are found by the real path, not the mangled name.
        QCOMPARE(children("Enc"), QList<QByteArray>({ "Enc/xyz" }));

        // A per-row function may use the journal itself.
        QList<QByteArray> etags;
        // The callback calls getFileRecord on the same journal while the listing is still running;
        // this must complete without deadlock.
        QVERIFY(_journal->getFilesBelowPath("A", [this, &etags](const SyncJournalFileRecord &record) {
            SyncJournalFileRecord again;
            QVERIFY(_journal->getFileRecord(record._path, &again));
            etags.append(again._etag);
        }));
        QCOMPARE(etags.size(), 3);
    }

    void testParentHashCollisionIsSkipped()
    {
        write({ makeRecord("A/real"), makeRecord("Z/intruder") });
        _journal->close();
        {
            // Store the intruder in the parent index as if its parent hashed like "A".
            RawSqlite raw(journalPath());
            // parent_hash is overridden so that "Z/intruder" hashes as a child of "A". Every other
            // path keeps the part before its last slash as its parent.
            sqlite3_create_function(
                raw.handle(), "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                [](sqlite3_context *ctx, int, sqlite3_value **argv) {
                    const QByteArray path(reinterpret_cast<const char *>(sqlite3_value_text(argv[0])));
                    const QByteArray parent = path.startsWith("Z/") ? QByteArray("A") : path.left(path.lastIndexOf('/'));
                    sqlite3_result_int64(ctx, SyncJournalDb::getPHash(parent));
                },
                nullptr, nullptr);
            // REINDEX rebuilds metadata_parent with the overridden function, so the index now
            // files the intruder under "A".
            QCOMPARE(raw.exec("REINDEX metadata_parent;"), SQLITE_OK);
        }

        TestUtils::LogCapture log(dbCategory);
        // The listing must check each row's real parent, drop "Z/intruder" and log the collision.
        QCOMPARE(children("A"), QList<QByteArray>({ "A/real" }));
        QVERIFY(log.contains(QStringLiteral("hash collision")));
    }

    void testRecordsByFileId()
    {
        auto moved = makeRecord("new/place");
        moved._fileId = "00000042oc";
        auto other = makeRecord("other");
        other._fileId = "00000043oc";
        write({ moved, other });

        QList<QByteArray> paths;
        QVERIFY(_journal->getFileRecordsByFileId(
            "00000042oc", [&paths](const SyncJournalFileRecord &record) { paths.append(record._path); }));
        QCOMPARE(paths, QList<QByteArray>({ "new/place" }));

        // Ids are numeric: 42 matches "00000042oc". The call is true when any listed id has a row
        // (7 has none) and false when none does.
        QVERIFY(_journal->hasFileIds({ 7, 42 }));
        QVERIFY(!_journal->hasFileIds({ 7, 44 }));
    }

    void testHasFileIdsOfEmptyListDoesNotOpen()
    {
        // An empty list answers false without opening the file.
        QVERIFY(!_journal->hasFileIds({}));
        QVERIFY(!_journal->isOpen());
    }

    void testRecordCount()
    {
        QVERIFY(_journal->open());
        QCOMPARE(_journal->getFileRecordCount(), 0);
        write({ makeRecord("a"), makeRecord("b") });
        QCOMPARE(_journal->getFileRecordCount(), 2);
        _journal->close();
        // The count is -1 on a closed journal, which tells "not open" apart from an empty table.
        QCOMPARE(_journal->getFileRecordCount(), -1);
    }

    void testUpdateLocalMetadata()
    {
        auto record = fullRecord();
        QVERIFY(_journal->setFileRecord(record));

        // A default lock info is unlocked with an empty token. It replaces the whole lock state of
        // the row.
        SyncJournalFileLockInfo unlocked;
        unlocked._lockOwnerId = QStringLiteral("bob");
        unlocked._lockTimeout = 60;
        // Sets modtime to 1722222222, size to 77 and inode to 555.
        QVERIFY(_journal->updateLocalMetadata(record.path(), 1722222222, 77, 555, unlocked));

        SyncJournalFileRecord read;
        QVERIFY(_journal->getFileRecord(record.path(), &read));
        QCOMPARE(read._modtime, 1722222222);
        QCOMPARE(read._fileSize, 77);
        QCOMPARE(read._inode, 555u);
        QVERIFY(!read._lockstate._locked);
        QCOMPARE(read._lockstate._lockOwnerId, QStringLiteral("bob"));
        QCOMPARE(read._lockstate._lockTimeout, 60);
        QCOMPARE(read._lockstate._lockToken, QString());
        // Everything else stays.
        QCOMPARE(read._etag, record._etag);
        QCOMPARE(read._fileId, record._fileId);
        QCOMPARE(read._checksumHeader, record._checksumHeader);
        QCOMPARE(read._remotePerm, record._remotePerm);
        QCOMPARE(read._e2eMangledName, record._e2eMangledName);
        QCOMPARE(read._isShared, true);
        QCOMPARE(read._folderQuota.bytesAvailable, 2000);

        // A missing path reports success but creates no row, so the count stays 1.
        QVERIFY(_journal->updateLocalMetadata(QStringLiteral("missing"), 1, 1, 1, unlocked));
        QCOMPARE(_journal->getFileRecordCount(), 1);
    }

    void testHydratedOrDehydrated_data()
    {
        QTest::addColumn<QList<int>>("types");
        QTest::addColumn<bool>("hydrated");
        QTest::addColumn<bool>("dehydrated");
        QTest::newRow("placeholders only") << QList<int>({ ItemTypeVirtualFile, ItemTypeVirtualFile }) << false << true;
        // A file marked for dehydration still counts as hydrated, and one marked for download
        // counts as dehydrated. Directories and links count as neither.
        QTest::newRow("marked for dehydration") << QList<int>({ ItemTypeVirtualFileDehydration }) << true << false;
        QTest::newRow("marked for download") << QList<int>({ ItemTypeVirtualFileDownload }) << false << true;
        QTest::newRow("mixed") << QList<int>({ ItemTypeFile, ItemTypeVirtualFile }) << true << true;
        QTest::newRow("directories and links") << QList<int>({ ItemTypeDirectory, ItemTypeSoftLink }) << false
                                               << false;
    }

    void testHydratedOrDehydrated()
    {
        QFETCH(QList<int>, types);
        QFETCH(bool, hydrated);
        QFETCH(bool, dehydrated);

        // "f-sibling" is a plain file outside "f/". The query below "f" must skip it, while the
        // whole-table query always finds something hydrated.
        write({ makeRecord("f", ItemTypeDirectory), makeRecord("f-sibling", ItemTypeFile) });
        for (int i = 0; i < types.size(); ++i) {
            write({ makeRecord("f/item" + QByteArray::number(i), static_cast<ItemType>(types[i])) });
        }

        const auto below = _journal->hasHydratedOrDehydratedFiles("f");
        QVERIFY(below);
        QCOMPARE(below->hasHydrated, hydrated);
        QCOMPARE(below->hasDehydrated, dehydrated);

        // The whole table, with the sibling file.
        const auto all = _journal->hasHydratedOrDehydratedFiles("");
        QVERIFY(all);
        QVERIFY(all->hasHydrated);
        QCOMPARE(all->hasDehydrated, dehydrated);
    }

    void testRowsFromSeveralThreads()
    {
        // The connection has no mutex of its own: the journal's lock must serialise everything.
        constexpr int threads = 4;
        constexpr int perThread = 150;
        std::vector<std::unique_ptr<QThread>> workers;
        for (int t = 0; t < threads; ++t) {
            // Each thread writes under its own directory t0 to t3, so all 4 × 150 = 600 paths are
            // distinct.
            workers.emplace_back(QThread::create([this, t] {
                for (int i = 0; i < perThread; ++i) {
                    const QByteArray path = "t" + QByteArray::number(t) + "/f" + QByteArray::number(i);
                    // On a failed write the thread stops early, and the count check below then
                    // fails.
                    if (!_journal->setFileRecord(makeRecord(path))) {
                        return;
                    }
                    SyncJournalFileRecord read;
                    _journal->getFileRecord(path, &read);
                    _journal->listFilesInPath("t" + QByteArray::number(t), [](const SyncJournalFileRecord &) {});
                }
            }));
            workers.back()->start();
        }
        for (auto &worker : workers) {
            QVERIFY(worker->wait(TestUtils::scaledMs(60000)));
        }
        // 4 threads × 150 rows = 600 rows, all present once the workers end.
        QCOMPARE(_journal->getFileRecordCount(), threads * perThread);
        QCOMPARE(children("t2").size(), perThread);
    }

    // ---- Encrypted folders ----

    void testRootEncryptedFolder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QByteArray>("found");
        // The record returned is that of the path's first component once empty components are
        // dropped, whether or not it is encrypted. An unknown first component returns true with an
        // empty record. A path with no components returns false and logs.
        QTest::newRow("deep item") << QStringLiteral("a/b/c") << true << QByteArray("a");
        QTest::newRow("extra slashes") << QStringLiteral("/a//b/c/") << true << QByteArray("a");
        QTest::newRow("nothing encrypted") << QStringLiteral("x/y/z") << true << QByteArray("x");
        QTest::newRow("first component unknown") << QStringLiteral("unknown/y") << true << QByteArray();
        QTest::newRow("empty") << QString() << false << QByteArray();
        QTest::newRow("slash") << QStringLiteral("/") << false << QByteArray();
        QTest::newRow("slashes only") << QStringLiteral("///") << false << QByteArray();
    }

    void testRootEncryptedFolder()
    {
        QFETCH(QString, path);
        QFETCH(bool, result);
        QFETCH(QByteArray, found);

        auto top = makeRecord("a", ItemTypeDirectory);
        top._e2eEncryptionStatus = EncStatus::EncryptedMigratedV2_0;
        auto inner = makeRecord("a/b", ItemTypeDirectory);
        inner._e2eEncryptionStatus = EncStatus::EncryptedMigratedV2_0;
        inner._e2eMangledName = "a/8f8f";
        auto item = makeRecord("a/b/c");
        item._e2eEncryptionStatus = EncStatus::EncryptedMigratedV2_0;
        item._e2eMangledName = "a/8f8f/9e9e";
        write({ top, inner, item, makeRecord("x", ItemTypeDirectory), makeRecord("x/y", ItemTypeDirectory) });

        TestUtils::LogCapture log(dbCategory);
        // The record starts stale, so each row shows that the call resets it, even on failure.
        SyncJournalFileRecord record = makeRecord("stale");
        QCOMPARE(_journal->getRootE2eFolderRecord(path, &record), result);
        QCOMPARE(record._path, found);
        QCOMPARE(log.contains(QStringLiteral("Invalid folder path!")), !result);
    }

    void testEncryptedAncestor()
    {
        auto top = makeRecord("a", ItemTypeDirectory);
        top._e2eEncryptionStatus = EncStatus::Encrypted;
        auto item = makeRecord("a/b/c");
        item._e2eEncryptionStatus = EncStatus::Encrypted;
        write({ top, makeRecord("a/b", ItemTypeDirectory), item, makeRecord("top") });

        SyncJournalFileRecord record;
        // The search passes the unencrypted "a/b" and finds "a".
        QVERIFY(_journal->findEncryptedAncestorForRecord(QStringLiteral("a/b/c"), &record));
        QCOMPARE(record._path, QByteArray("a"));
        // The item never finds itself.
        QVERIFY(_journal->findEncryptedAncestorForRecord(QStringLiteral("a"), &record));
        QVERIFY(!record.isValid());
        // A top-level item has no ancestor, so the record comes back invalid.
        QVERIFY(_journal->findEncryptedAncestorForRecord(QStringLiteral("top"), &record));
        QVERIFY(!record.isValid());
    }

    void testEncryptedFoldersBelowAStatus()
    {
        // Only directories below the bound are listed. "plain" is not encrypted and is left out,
        // and so are the file and the virtual directory even though their status is lower.
        QList<SyncJournalFileRecord> records;
        const QList<QPair<QByteArray, EncStatus>> folders = { { "plain", EncStatus::NotEncrypted },
            { "v1", EncStatus::Encrypted }, { "v1/inner", EncStatus::EncryptedMigratedV1_2Invalid },
            { "v12", EncStatus::EncryptedMigratedV1_2 }, { "v2", EncStatus::EncryptedMigratedV2_0 } };
        for (const auto &folder : folders) {
            auto record = makeRecord(folder.first, ItemTypeDirectory);
            record._e2eEncryptionStatus = folder.second;
            records.append(record);
        }
        auto file = makeRecord("v1/file");
        file._e2eEncryptionStatus = EncStatus::Encrypted;
        auto virtualDirectory = makeRecord("v1/virtual", ItemTypeVirtualDirectory);
        virtualDirectory._e2eEncryptionStatus = EncStatus::Encrypted;
        records << file << virtualDirectory;
        write(records);

        QList<QByteArray> paths;
        QVERIFY(_journal->listAllE2eeFoldersWithEncryptionStatusLessThan(
            static_cast<int>(EncStatus::EncryptedMigratedV2_0),
            [&paths](const SyncJournalFileRecord &record) { paths.append(record._path); }));
        QCOMPARE(paths, QList<QByteArray>({ "v1", "v1/inner", "v12" }));

        paths.clear();
        // With a bound of 1, nothing qualifies and the callback never runs.
        QVERIFY(_journal->listAllE2eeFoldersWithEncryptionStatusLessThan(1,
            [&paths](const SyncJournalFileRecord &record) { paths.append(record._path); }));
        QVERIFY(paths.isEmpty());
    }

    void testEncryptionStatusInLogs()
    {
        QString text;
        // The enum is printed as its number; EncryptedMigratedV2_0 gives 4.
        QDebug(&text) << EncStatus::EncryptedMigratedV2_0;
        QCOMPARE(text.trimmed(), QStringLiteral("4"));
    }

    // ---- Key-value store ----

    void testKeyValueStore()
    {
        // The second set overwrites the first. 1 << 40 reads back whole, so values are not cut to
        // 32 bits.
        _journal->keyValueStoreSet(QStringLiteral("last_sync"), 100);
        _journal->keyValueStoreSet(QStringLiteral("last_sync"), Q_INT64_C(1) << 40);
        QCOMPARE(_journal->keyValueStoreGetInt(QStringLiteral("last_sync"), 0), Q_INT64_C(1) << 40);

        _journal->keyValueStoreSet(QStringLiteral("text"), QStringLiteral("123abc"));
        // A text value reads as the integer of its leading digits: 123 from "123abc".
        QCOMPARE(_journal->keyValueStoreGetInt(QStringLiteral("text"), 0), 123);

        {
            // A key never written is no error (every key of a new journal is such a key).
            TestUtils::LogCapture log(dbCategory);
            // An absent key returns the default, -7, and logs nothing in this category.
            QCOMPARE(_journal->keyValueStoreGetInt(QStringLiteral("absent"), -7), -7);
            QVERIFY2(log.lines().isEmpty(), qPrintable(log.messages().join(QLatin1Char('\n'))));
        }
        {
            // What a first sync run reads from a journal it has just created.
            SyncJournalDb fresh(_dir.filePath(QStringLiteral(".sync_fresh.db")));
            TestUtils::LogCapture log(dbCategory);
            // A journal file that did not exist yet gives the default and logs nothing above info
            // level.
            QCOMPARE(fresh.keyValueStoreGetInt(QStringLiteral("last_sync"), 0), 0);
            for (const auto &line : log.lines()) {
                QVERIFY2(line.type == QtInfoMsg || line.type == QtDebugMsg, qPrintable(line.message));
            }
        }

        _journal->keyValueStoreDelete(QStringLiteral("last_sync"));
        // Deleting a key that was never written is harmless.
        _journal->keyValueStoreDelete(QStringLiteral("never"));
        QCOMPARE(_journal->keyValueStoreGetInt(QStringLiteral("last_sync"), 5), 5);

        // The store lives as long as the file.
        _journal->close();
        // This read works after close(), unlike getFileRecordCount, so the lookup opens the
        // journal again.
        QCOMPARE(_journal->keyValueStoreGetInt(QStringLiteral("text"), 0), 123);
    }
};

QTEST_GUILESS_MAIN(TestFileRecords)
#include "test_filerecords.moc"
