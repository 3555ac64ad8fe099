/*
 * Checks that opening a journal written by older code brings its schema up to date without losing
 * rows. Each test builds or alters the journal file directly through RawSqlite, opens it with
 * SyncJournalDb, and reopens it raw to compare columns, indexes and the version row. LogCapture on
 * the database category shows which upgrade steps ran during the open. The tests cover an old
 * schema, a parent index without the path, quota columns without a default, and a step that fails
 * and resumes on the next open. Every test uses the same journal file name, and cleanup empties
 * the directory so each test starts with no file.
 */
#include "journalfixture.h"
#include "logcapture.h"
#include "rawsqlite.h"
#include "sqldatabase.h"
#include "syncjournaldb.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;
using namespace std::chrono_literals;

namespace {

// Category whose log lines the tests read to see which upgrade steps an open performed.
const QString dbCategory = QStringLiteral("vantory.sync.database");

// The metadata columns of a current journal, in the order a new journal has them.
const QStringList currentMetadataColumns = { "phash INTEGER(8) PRIMARY KEY", "pathlen INTEGER", "path VARCHAR(4096)",
    "inode INTEGER", "uid INTEGER", "gid INTEGER", "mode INTEGER", "modtime INTEGER(8)", "type INTEGER",
    "md5 VARCHAR(32)", "fileid VARCHAR(128)", "remotePerm VARCHAR(128)", "filesize BIGINT",
    "ignoredChildrenRemote INT", "contentChecksum TEXT", "contentChecksumTypeId INTEGER", "e2eMangledName TEXT",
    "isE2eEncrypted INTEGER", "e2eCertificateFingerprint TEXT", "isShared INTEGER",
    "lastShareStateFetchedTimestmap INTEGER", "sharedByMe INTEGER", "lock INTEGER", "lockType INTEGER",
    "lockOwnerDisplayName TEXT", "lockOwnerId TEXT", "lockOwnerEditor TEXT", "lockTime INTEGER",
    "lockTimeout INTEGER", "lockToken TEXT", "isLivePhoto INTEGER", "livePhotoFile TEXT",
    "quotaBytesUsed BIGINT DEFAULT -1 NOT NULL", "quotaBytesAvailable BIGINT DEFAULT -1 NOT NULL" };

// Older schema: metadata has only its first eleven columns, uploadinfo has no contentChecksum,
// conflicts has no basePath, and blacklist has five columns, which is why later checks skip five
// blacklist columns and expect ten in all.
const QByteArray olderTables =
    "CREATE TABLE metadata(phash INTEGER(8),pathlen INTEGER,path VARCHAR(4096),inode INTEGER,uid INTEGER,"
    "gid INTEGER,mode INTEGER,modtime INTEGER(8),type INTEGER,md5 VARCHAR(32),fileid VARCHAR(128),"
    "PRIMARY KEY(phash));"
    "CREATE TABLE uploadinfo(path VARCHAR(4096),chunk INTEGER,transferid INTEGER,errorcount INTEGER,"
    "size INTEGER(8),modtime INTEGER(8),PRIMARY KEY(path));"
    "CREATE TABLE blacklist (path VARCHAR(4096),lastTryEtag VARCHAR[32],lastTryModtime INTEGER[8],"
    "retrycount INTEGER,errorstring VARCHAR[4096],PRIMARY KEY(path));"
    "CREATE TABLE conflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER);"
    "CREATE TABLE version(major INTEGER(8),minor INTEGER(8),patch INTEGER(8),custom VARCHAR(256));"
    "INSERT INTO version VALUES (2, 9, 0, '');";

} // namespace

// The one temporary directory lives as long as the test object, so cleanup, not the directory's
// destructor, removes each test's journal.
class TestJournalUpgrade : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // Every test uses this same name, so a file left behind by one test would be taken for an
    // existing journal by the next.
    QString journalPath() const { return _dir.filePath(QStringLiteral(".sync_upgrade.db")); }

private slots:
    void init()
    {
        QVERIFY(_dir.isValid());
        // Short busy waits make any lock contention fail fast instead of stalling the run.
        SqlDatabase::setBusyWaits(20ms, 2ms);
    }

    void cleanup()
    {
        TestUtils::removeFilesIn(_dir.path());
    }

    void testOlderJournalGetsEveryColumn()
    {
        {
            // The raw connection is scoped so it closes before SyncJournalDb opens the file and
            // finds only the committed old schema.
            RawSqlite raw(journalPath());
            QCOMPARE(raw.exec(olderTables), SQLITE_OK);
            // One row in each of three old tables, so the test can check that the upgrade keeps
            // data as well as adding columns.
            QCOMPARE(raw.exec("INSERT INTO metadata (phash, pathlen, path, inode, modtime, type, md5, fileid) "
                              "VALUES (1, 3, 'old', 7, 1600000000, 0, 'oldEtag', '00000042oc');"
                              "INSERT INTO blacklist VALUES ('failed', 'e', 5, 2, 'boom');"
                              "INSERT INTO conflicts VALUES ('c (conflicted copy)', 'id', 'etag', 9);"),
                SQLITE_OK);
        }

        // Capture starts before the open so every step message logged during the upgrade is
        // recorded.
        TestUtils::LogCapture log(dbCategory, true);
        {
            SyncJournalDb journal(journalPath());
            QVERIFY(journal.open());

            // The blacklist's first two columns arrive together, in one step.
            QCOMPARE(log.count(QStringLiteral("update database structure: add lastTryTime, ignoreDuration cols")), 1);
            QVERIFY(log.contains(QStringLiteral("update database structure: add contentChecksum col for uploadinfo")));

            // The five-column blacklist row reads back through the upgraded journal with its error
            // string and retry count intact.
            const auto entry = journal.errorBlacklistEntry(QStringLiteral("failed"));
            QCOMPARE(entry._errorString, QStringLiteral("boom"));
            QCOMPARE(entry._retryCount, 2);
            QCOMPARE(journal.conflictRecord("c (conflicted copy)")._baseFileId, QByteArray("id"));
        }

        // Reopened raw only after the journal's scope has closed it.
        RawSqlite raw(journalPath());
        // Compared in order, so added columns must come after the old ones in the same order a new
        // journal creates them.
        QCOMPARE(raw.tableInfo("metadata"), currentMetadataColumns);
        QCOMPARE(raw.tableInfo("uploadinfo").last(), QStringLiteral("contentChecksum TEXT"));
        QCOMPARE(raw.tableInfo("conflicts").last(), QStringLiteral("basePath TEXT"));
        // mid(5) skips the five columns olderTables created, leaving only the columns the upgrade
        // appended.
        QCOMPARE(raw.tableInfo("blacklist").mid(5),
            QStringList({ "lastTryTime INTEGER(8)", "ignoreDuration INTEGER(8)", "renameTarget VARCHAR(4096)",
                "errorCategory INTEGER(8)", "requestId VARCHAR(36)" }));

        // The old row is kept; new columns read as NULL, the quota as "not known".
        QCOMPARE(raw.rows("SELECT path, md5, fileid, quotaBytesUsed, quotaBytesAvailable, lock FROM metadata;"),
            QList<QVariantList>({ { QStringLiteral("old"), QStringLiteral("oldEtag"), QStringLiteral("00000042oc"),
                -1LL, -1LL, QVariant() } }));

        // The file-id index comes only with its column; this journal had the column already.
        QStringList indexes = raw.column("SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL;");
        // Sorted because sqlite_master gives no fixed order; the sql IS NOT NULL filter drops the
        // automatic indexes SQLite makes for primary keys.
        indexes.sort();
        QCOMPARE(indexes,
            QStringList({ "blacklist_index", "caseconflicts_basePath", "metadata_e2e_id", "metadata_e2e_status",
                "metadata_inode", "metadata_parent", "metadata_path" }));
        // The version row is rewritten to the values the current code stores.
        QCOMPARE(raw.rows("SELECT major, minor, patch FROM version;"), QList<QVariantList>({ { 33LL, 0LL, 7LL } }));
    }

    // The parent index of older journals holds the hash alone; listing a folder then sorts its
    // rows. It is rebuilt with the path once, and the listing keeps its order.
    void testParentIndexIsRebuiltWithThePath()
    {
        {
            // A current journal with six records: "d/a/x" is a grandchild of "d" and "e" lies
            // outside it, so neither should be listed as a child of "d".
            SyncJournalDb journal(journalPath());
            QVERIFY(journal.open());
            for (const char *path : { "d", "d/a", "d/a-b", "d/a.txt", "d/a/x", "e" }) {
                SyncJournalFileRecord record;
                record._path = path;
                record._type = ItemTypeFile;
                record._etag = "e";
                record._fileId = "id";
                record._remotePerm = RemotePermissions::fromDbValue("W");
                QVERIFY(journal.setFileRecord(record));
            }
        }
        {
            RawSqlite raw(journalPath());
            // Comes before any SQL that names parent_hash(path), so the raw connection can run
            // that SQL.
            addParentHash(raw.handle());
            // Puts back the older hash-only form of the index that the next open must rebuild.
            QCOMPARE(raw.exec("DROP INDEX metadata_parent; CREATE INDEX metadata_parent ON metadata(parent_hash(path));"),
                SQLITE_OK);
        }

        SyncJournalDb journal(journalPath());
        QVERIFY(journal.open());
        QList<QByteArray> children;
        // Lists the direct children of "d". With "/" appended, the keys are "d/a-b/", "d/a.txt/"
        // and "d/a/", and the bytes 0x2D and 0x2E sort below 0x2F.
        QVERIFY(journal.listFilesInPath("d", [&children](const SyncJournalFileRecord &record) { children.append(record._path); }));
        // Ordered as path + "/": "-" and "." sort before the "/" that ends "d/a".
        QCOMPARE(children, QList<QByteArray>({ "d/a-b", "d/a.txt", "d/a" }));
        // Closed so the raw connection reads the index definition the open just wrote.
        journal.close();

        RawSqlite raw(journalPath());
        addParentHash(raw.handle());
        // The rebuilt index has path||'/' as its second key, which matches the ORDER BY that
        // listing uses.
        QCOMPARE(raw.column("SELECT sql FROM sqlite_master WHERE name='metadata_parent';"),
            QStringList{ QStringLiteral("CREATE INDEX metadata_parent ON metadata(parent_hash(path), path||'/')") });
        QString plan;
        // In EXPLAIN QUERY PLAN output, column 3 is the detail text of each step.
        for (const auto &step : raw.rows("EXPLAIN QUERY PLAN SELECT path FROM metadata WHERE parent_hash(path) = 5 "
                                         "ORDER BY path||'/' ASC;")) {
            plan += step.value(3).toString() + QLatin1Char(';');
        }
        QVERIFY2(plan.contains(QLatin1String("metadata_parent")), qPrintable(plan));
        // SQLite reports "USE TEMP B-TREE FOR ORDER BY" when it must sort separately; its absence
        // shows the index supplies the order.
        QVERIFY2(!plan.contains(QLatin1String("TEMP B-TREE")), qPrintable(plan));
    }

    void testQuotaColumnsWithoutDefaultAreMadeAgain()
    {
        {
            // A first open creates the current schema that the raw block then changes.
            SyncJournalDb journal(journalPath());
            QVERIFY(journal.open());
        }
        {
            RawSqlite raw(journalPath());
            // Needed here too, because altering metadata makes SQLite re-read the index expression
            // that uses parent_hash.
            addParentHash(raw.handle());
            // An older version created quotaBytesUsed without a default value.
            QCOMPARE(raw.exec("ALTER TABLE metadata DROP COLUMN quotaBytesUsed;"
                              "ALTER TABLE metadata ADD COLUMN quotaBytesUsed BIGINT;"
                              "INSERT INTO metadata (phash, path, type, md5, quotaBytesUsed, quotaBytesAvailable) "
                              "VALUES ("
                    + QByteArray::number(SyncJournalDb::getPHash("dir")) + ", 'dir', 2, 'e', 123, 456);"),
                SQLITE_OK);
        }

        TestUtils::LogCapture log(dbCategory, true);
        {
            SyncJournalDb journal(journalPath());
            QVERIFY(journal.open());
            QVERIFY(log.contains(QStringLiteral("update database structure: drop quotaBytesUsed column")));
            // Only the column lacking a default is dropped and made again; the other quota column
            // is left as it is.
            QVERIFY(!log.contains(QStringLiteral("drop quotaBytesAvailable column")));

            SyncJournalFileRecord record;
            QVERIFY(journal.getFileRecord(QByteArray("dir"), &record));
            QVERIFY(record.isValid());
            QCOMPARE(record._folderQuota.bytesUsed, -1);
            QCOMPARE(record._folderQuota.bytesAvailable, 456);
        }

        RawSqlite raw(journalPath());
        const auto columns = raw.tableInfo("metadata");
        QVERIFY(columns.contains(QStringLiteral("quotaBytesUsed BIGINT DEFAULT -1 NOT NULL")));
        QVERIFY(columns.contains(QStringLiteral("quotaBytesAvailable BIGINT DEFAULT -1 NOT NULL")));
        // The same count as a new journal shows that the recreated column was not added twice and
        // the old one is gone.
        QCOMPARE(columns.size(), currentMetadataColumns.size());
    }

    void testFailedStepKeepsEarlierStepsAndResumes()
    {
        {
            RawSqlite raw(journalPath());
            QCOMPARE(raw.exec(olderTables), SQLITE_OK);
            // Column names are compared exactly by the upgrade but case-insensitively by SQLite:
            // adding isShared fails in the middle of the upgrade.
            QCOMPARE(raw.exec("ALTER TABLE metadata ADD COLUMN ISSHARED INTEGER;"), SQLITE_OK);
        }

        // The same object is used for the failed open and the later successful one.
        SyncJournalDb journal(journalPath());
        {
            TestUtils::LogCapture log(dbCategory);
            // The failing step makes open() return false and leaves the journal closed.
            QVERIFY(!journal.open());
            QVERIFY(log.contains(QStringLiteral("updateMetadataTableStructure: add isShared column")));
            QVERIFY(log.contains(QStringLiteral("Failed to update the database structure!")));
            QVERIFY(!journal.isOpen());
        }
        {
            RawSqlite raw(journalPath());
            const auto columns = raw.tableInfo("metadata");
            // Columns added before isShared remain, and lastShareStateFetchedTimestmap, which
            // comes after it, was never added. Each step therefore stays committed on its own.
            QVERIFY(columns.contains(QStringLiteral("e2eCertificateFingerprint TEXT")));
            QVERIFY(!columns.contains(QStringLiteral("lastShareStateFetchedTimestmap INTEGER")));
            // Renaming the clashing column away lets the next open add isShared.
            QCOMPARE(raw.exec("ALTER TABLE metadata RENAME COLUMN ISSHARED TO oldShared;"), SQLITE_OK);
        }

        QVERIFY(journal.open());
        journal.close();
        RawSqlite raw(journalPath());
        const auto columns = raw.tableInfo("metadata");
        // Checked with contains rather than compared exactly, because the extra oldShared column
        // now sits in the table.
        for (const auto &column : currentMetadataColumns) {
            QVERIFY2(columns.contains(column), qPrintable(column));
        }
        // The five old blacklist columns plus the five the upgrade appends.
        QCOMPARE(raw.tableInfo("blacklist").size(), 10);
    }
};

QTEST_GUILESS_MAIN(TestJournalUpgrade)
#include "test_journalupgrade.moc"
