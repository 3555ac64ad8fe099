#include "childprocess.h"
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
#include <QUrl>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace TWC;
using TestUtils::Umask;
using TestUtils::modeOf;
using namespace std::chrono_literals;

namespace {
// Logging category that every LogCapture here listens on; all message checks below match text the
// journal logs under it.
const QString dbCategory = QStringLiteral("vantory.sync.database");


// A journal in write-ahead-log mode whose changes lie only in its log, as a client killed
// before a checkpoint leaves it.
void makeJournalWithChangesInLog(const QString &path)
{
    // The table is built in a scratch file so that its main file and log can be copied under the
    // target name while the writing connection is still open.
    const QString scratch = path + QStringLiteral(".scratch");
    {
        RawSqlite raw(scratch);
        // wal_autocheckpoint=0 turns off automatic checkpoints, so the inserted row stays in the
        // -wal file and never reaches the main file.
        QCOMPARE(raw.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t(v TEXT); "
                          "INSERT INTO t VALUES ('in the log');"),
            SQLITE_OK);
        // Copied while the connection is open, before closing folds the log in.
        QVERIFY(QFile::copy(scratch, path));
        // Both copies are needed: the main file alone lacks the row, and only together with this
        // log does the copied journal contain it.
        QVERIFY(QFile::copy(scratch + QStringLiteral("-wal"), path + QStringLiteral("-wal")));
    }
    // Only the scratch main file is removed here; the copied pair under path is what the callers
    // work on.
    QFile::remove(scratch);
    // Guards the callers' precondition: a non-empty log shows the row really lives there rather
    // than in the main file.
    QVERIFY(QFileInfo(path + QStringLiteral("-wal")).size() > 0);
}
}

namespace {

// One row of testVersionRow: the version written into the journal before it is reopened, and what
// that reopening is expected to do to the stored records.
struct VersionRow
{
    int major = 0;
    int minor = 0;
    int patch = 0;
    // True when reopening must replace the folder record's etag (its md5 column) with "_invalid_".
    bool forcesDiscovery = false;
    // True when reopening must set isE2eEncrypted to 4 on the file below the encrypted folder.
    bool repairsEncryption = false;
};

// One row of testJournalModeFromEnvironment: value goes into TALLOWIN_SQLITE_JOURNAL_MODE, and a
// null value means the variable is removed instead.
struct JournalModeRow
{
    QString value {};
    // The defaults "wal" and "NORMAL" are what the unset row and both rejected rows expect to see
    // logged.
    QString journalMode = QStringLiteral("wal");
    QString synchronous = QStringLiteral("NORMAL");
    // True when the value must be refused with an "Ignoring" message.
    bool rejected = false;
};

} // namespace

// Lets QTest::addColumn and QFETCH carry these structs as column types.
Q_DECLARE_METATYPE(VersionRow)
Q_DECLARE_METATYPE(JournalModeRow)

class TestSyncJournalDb : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // Every test uses this one file name, shaped like the names makeDbName returns, inside the
    // shared temporary directory.
    QString journalPath() const { return _dir.filePath(QStringLiteral(".sync_0123456789ab.db")); }

private slots:
    // Runs before every test function; the busy waits are set short so tests that keep the file
    // locked reach their failure path quickly.
    void init()
    {
        QVERIFY(_dir.isValid());
        SqlDatabase::setBusyWaits(20ms, 2ms);
    }

    // Permissions are restored first because testJournalName leaves the directory read-only, which
    // would stop removeFilesIn from deleting anything; only files are removed, since _dir lives
    // for the whole test object.
    void cleanup()
    {
        QFile::setPermissions(_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        TestUtils::removeFilesIn(_dir.path());
    }

    // Pinned hash values; the row names mark lengths around 8, 16 and 24 bytes, so inputs end both
    // inside and exactly at those sizes.
    void testPathHash_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<qint64>("hash");
        QTest::newRow("empty") << QByteArray() << Q_INT64_C(-8235331962034358849);
        QTest::newRow("abc") << QByteArray("abc") << Q_INT64_C(-7155887566424083901);
        QTest::newRow("8 bytes") << QByteArray("12345678") << Q_INT64_C(361742259252587967);
        QTest::newRow("16 bytes") << QByteArray("0123456789abcdef") << Q_INT64_C(6571696507305953772);
        QTest::newRow("17 bytes: first byte into c") << QByteArray("0123456789abcdefg")
                                                    << Q_INT64_C(6212144476629511725);
        QTest::newRow("23 bytes") << QByteArray("0123456789abcdefghijklm") << Q_INT64_C(-3852549173858560275);
        QTest::newRow("24 bytes: one full block") << QByteArray("0123456789abcdefghijklmn")
                                                 << Q_INT64_C(-6594714417115859754);
        QTest::newRow("25 bytes") << QByteArray("0123456789abcdefghijklmno") << Q_INT64_C(-3733065013131863753);
        QTest::newRow("utf-8 bytes") << QStringLiteral("Ä/ß/日本/some folder/file name.txt").toUtf8()
                                     << Q_INT64_C(-6927784300188496191);
        QTest::newRow("deep path") << QByteArray("a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t/u/v/w/x/y/z")
                                   << Q_INT64_C(5857227779473750916);
    }

    // getPHash returns a signed 64-bit value, which is why several expected values are negative.
    void testPathHash()
    {
        QFETCH(QByteArray, path);
        QFETCH(qint64, hash);
        QCOMPARE(SyncJournalDb::getPHash(path), hash);
    }

    // The name must depend on the user, server URL and remote folder but not on the local
    // directory, and asking for it must create no file.
    void testJournalName()
    {
        const QUrl url(QStringLiteral("https://cloud.example.org/"));
        const QString name = SyncJournalDb::makeDbName(_dir.path(), url, QStringLiteral("/Photos"), QStringLiteral("alice"));
        // MD5 of "alice@https://cloud.example.org/:/Photos", first six bytes.
        QCOMPARE(name, QStringLiteral(".sync_6cf440a9ff79.db"));
        // Same user, URL and folder with another local directory gives the same name.
        QCOMPARE(SyncJournalDb::makeDbName(QStringLiteral("/elsewhere"), url, QStringLiteral("/Photos"),
                     QStringLiteral("alice")),
            name);
        // Changing only the user changes the name.
        QVERIFY(SyncJournalDb::makeDbName(_dir.path(), url, QStringLiteral("/Photos"), QStringLiteral("bob")) != name);
        // The probe leaves nothing behind.
        QVERIFY(QDir(_dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());

        // Root ignores permission bits, so the read-only directory below would not fail for it.
        TWC_SKIP_IF_ROOT();
        // With the directory read-only the probe fails, yet the same name is still returned and
        // the failure is only logged.
        QFile::setPermissions(_dir.path(), QFile::ReadOwner | QFile::ExeOwner);
        TestUtils::LogCapture log(dbCategory);
        QCOMPARE(SyncJournalDb::makeDbName(_dir.path(), url, QStringLiteral("/Photos"), QStringLiteral("alice")), name);
        QVERIFY(log.contains(QStringLiteral("Could not find a writable database path")));
    }

    // Entries end in '/' and "/" stands for everything; a path matches when it equals an entry
    // without its slash or lies below it, so a shared prefix without a separator does not match
    // and case is significant.
    void testSelectiveSyncListMatching_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("found");
        const QStringList all = { QStringLiteral("/") };
        const QStringList a = { QStringLiteral("A/") };
        const QStringList several = { QStringLiteral("A/"), QStringLiteral("A-b/"), QStringLiteral("C/d/") };
        QTest::newRow("root matches anything") << all << QStringLiteral("x/y") << true;
        QTest::newRow("the folder itself") << a << QStringLiteral("A") << true;
        QTest::newRow("below the folder") << a << QStringLiteral("A/b/c") << true;
        QTest::newRow("sibling with the same start") << a << QStringLiteral("AB") << false;
        QTest::newRow("parent of an entry") << several << QStringLiteral("C") << false;
        QTest::newRow("between entries") << several << QStringLiteral("B") << false;
        QTest::newRow("hyphen sibling listed") << several << QStringLiteral("A-b/x") << true;
        QTest::newRow("below a deeper entry") << several << QStringLiteral("C/d/e") << true;
        QTest::newRow("case matters") << a << QStringLiteral("a/b") << false;
        QTest::newRow("empty list") << QStringList() << QStringLiteral("A") << false;
    }

    void testSelectiveSyncListMatching()
    {
        QFETCH(QStringList, list);
        QFETCH(QString, path);
        QFETCH(bool, found);
        QCOMPARE(SyncJournalDb::findPathInSelectiveSyncList(list, path), found);
    }

    // A fresh file gets the full current schema, the current version row and WAL mode, and its
    // first open logs a forced re-discovery.
    void testNewJournalSchema()
    {
        {
            TestUtils::LogCapture log(dbCategory);
            SyncJournalDb journal(journalPath());
            // Constructing the journal neither opens nor creates the file; open() does both.
            QVERIFY(!journal.isOpen());
            QVERIFY(!journal.exists());
            QVERIFY(journal.open());
            QVERIFY(journal.exists());
            QVERIFY(log.contains(QStringLiteral("Forcing remote re-discovery by deleting folder Etags")));
        }

        // The journal is destroyed by the block above, so its connection is gone before RawSqlite
        // reads the file.
        RawSqlite raw(journalPath());
        QCOMPARE(raw.tableInfo("metadata"),
            QStringList({ "phash INTEGER(8) PRIMARY KEY", "pathlen INTEGER", "path VARCHAR(4096)", "inode INTEGER",
                "uid INTEGER", "gid INTEGER", "mode INTEGER", "modtime INTEGER(8)", "type INTEGER", "md5 VARCHAR(32)",
                "fileid VARCHAR(128)", "remotePerm VARCHAR(128)", "filesize BIGINT", "ignoredChildrenRemote INT",
                "contentChecksum TEXT", "contentChecksumTypeId INTEGER", "e2eMangledName TEXT",
                "isE2eEncrypted INTEGER", "e2eCertificateFingerprint TEXT", "isShared INTEGER",
                "lastShareStateFetchedTimestmap INTEGER", "sharedByMe INTEGER", "lock INTEGER", "lockType INTEGER",
                "lockOwnerDisplayName TEXT", "lockOwnerId TEXT", "lockOwnerEditor TEXT", "lockTime INTEGER",
                "lockTimeout INTEGER", "lockToken TEXT", "isLivePhoto INTEGER", "livePhotoFile TEXT",
                "quotaBytesUsed BIGINT DEFAULT -1 NOT NULL", "quotaBytesAvailable BIGINT DEFAULT -1 NOT NULL" }));
        QCOMPARE(raw.tableInfo("key_value_store"),
            QStringList({ "key VARCHAR(4096) PRIMARY KEY", "value VARCHAR(4096)" }));
        QCOMPARE(raw.tableInfo("downloadinfo"),
            QStringList({ "path VARCHAR(4096) PRIMARY KEY", "tmpfile VARCHAR(4096)", "etag VARCHAR(32)",
                "errorcount INTEGER" }));
        QCOMPARE(raw.tableInfo("uploadinfo"),
            QStringList({ "path VARCHAR(4096) PRIMARY KEY", "chunk INTEGER", "transferid INTEGER",
                "errorcount INTEGER", "size INTEGER(8)", "modtime INTEGER(8)", "contentChecksum TEXT" }));
        QCOMPARE(raw.tableInfo("blacklist"),
            QStringList({ "path VARCHAR(4096) PRIMARY KEY", "lastTryEtag VARCHAR[32]", "lastTryModtime INTEGER[8]",
                "retrycount INTEGER", "errorstring VARCHAR[4096]", "lastTryTime INTEGER(8)",
                "ignoreDuration INTEGER(8)", "renameTarget VARCHAR(4096)", "errorCategory INTEGER(8)",
                "requestId VARCHAR(36)" }));
        QCOMPARE(raw.tableInfo("async_poll"),
            QStringList({ "path VARCHAR(4096)", "modtime INTEGER(8)", "filesize BIGINT", "pollpath VARCHAR(4096)" }));
        QCOMPARE(raw.tableInfo("selectivesync"), QStringList({ "path VARCHAR(4096)", "type INTEGER" }));
        QCOMPARE(raw.tableInfo("checksumtype"), QStringList({ "id INTEGER PRIMARY KEY", "name TEXT" }));
        QCOMPARE(raw.tableInfo("datafingerprint"), QStringList({ "fingerprint TEXT" }));
        QCOMPARE(raw.tableInfo("flags"), QStringList({ "path TEXT PRIMARY KEY", "pinState INTEGER" }));
        QCOMPARE(raw.tableInfo("conflicts"),
            QStringList({ "path TEXT PRIMARY KEY", "baseFileId TEXT", "baseEtag TEXT", "baseModtime INTEGER",
                "basePath TEXT" }));
        QCOMPARE(raw.tableInfo("caseconflicts"),
            QStringList({ "path TEXT PRIMARY KEY", "baseFileId TEXT", "baseEtag TEXT", "baseModtime INTEGER",
                "basePath TEXT" }));
        QCOMPARE(raw.tableInfo("version"),
            QStringList({ "major INTEGER(8)", "minor INTEGER(8)", "patch INTEGER(8)", "custom VARCHAR(256)" }));
        QCOMPARE(raw.tableInfo("e2EeLockedFolders"),
            QStringList({ "folderId VARCHAR(128) PRIMARY KEY", "token VARCHAR(4096)" }));

        // sql IS NOT NULL leaves out the indexes SQLite makes on its own for PRIMARY KEY columns,
        // so only explicitly created indexes are compared.
        QStringList indexes = raw.column("SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL;");
        indexes.sort();
        QCOMPARE(indexes,
            QStringList({ "blacklist_index", "caseconflicts_basePath", "metadata_e2e_id", "metadata_e2e_status",
                "metadata_fileid", "metadata_inode", "metadata_parent", "metadata_path" }));

        // A new journal records version 33.0.7 with custom '42945'; testVersionRow expects the
        // same values after any rewrite.
        QCOMPARE(raw.rows("SELECT major, minor, patch, custom FROM version;"),
            QList<QVariantList>({ { 33LL, 0LL, 7LL, QStringLiteral("42945") } }));
        // WAL is the journal mode when no environment variable chooses another.
        QCOMPARE(raw.value("PRAGMA journal_mode;").toString(), QStringLiteral("wal"));
    }

    // A second open of an up-to-date journal must leave its schema and version row exactly as they
    // were.
    void testReopeningChangesNothing()
    {
        {
            SyncJournalDb journal(journalPath());
            QVERIFY(journal.open());
        }
        RawSqlite before(journalPath());
        const auto schema = before.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name;");
        // custom is set to a marker so any rewrite of the version row on reopen would show up as a
        // changed value.
        before.exec("UPDATE version SET custom = 'kept';");

        SyncJournalDb journal(journalPath());
        TestUtils::LogCapture log(dbCategory, true);
        QVERIFY(journal.open());
        // An up-to-date journal is only read: no column added, no forced discovery, no version write.
        QVERIFY(!log.contains(QStringLiteral("Forcing remote re-discovery")));
        QVERIFY(log.contains(QStringLiteral("sqlite3 journal_mode=")));
        // Closing ends the journal's connection before the second RawSqlite reads the file.
        journal.close();

        RawSqlite after(journalPath());
        QCOMPARE(after.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name;"), schema);
        QCOMPARE(after.value("SELECT custom FROM version;").toString(), QStringLiteral("kept"));
    }

    // Rows sit on both sides of where behaviour changes: 1.8.0 forces discovery but 1.8.2 does
    // not, 3.16.4 still repairs encryption but 3.17.0 does not, and the newer and current versions
    // do neither.
    void testVersionRow_data()
    {
        QTest::addColumn<VersionRow>("row");
        QTest::newRow("2.2.5")
            << VersionRow{.major = 2, .minor = 2, .patch = 5, .forcesDiscovery = true, .repairsEncryption = true};
        QTest::newRow("1.8.0")
            << VersionRow{.major = 1, .minor = 8, .forcesDiscovery = true, .repairsEncryption = true};
        QTest::newRow("1.8.2") << VersionRow{.major = 1, .minor = 8, .patch = 2, .repairsEncryption = true};
        QTest::newRow("3.16.4") << VersionRow{.major = 3, .minor = 16, .patch = 4, .repairsEncryption = true};
        QTest::newRow("3.17.0") << VersionRow{.major = 3, .minor = 17};
        QTest::newRow("34.0.0 (newer)") << VersionRow{.major = 34};
        QTest::newRow("33.0.7 (current)") << VersionRow{.major = 33, .patch = 7};
    }

    void testVersionRow()
    {
        QFETCH(VersionRow, row);

        {
            // setFileRecord opens the journal on demand; the records give one plain folder, one
            // encrypted folder with a file below it, and one file outside it.
            SyncJournalDb journal(journalPath());
            QVERIFY(journal.setFileRecord(makeRecord("dir", ItemTypeDirectory, "dirEtag")));
            auto encrypted = makeRecord("enc", ItemTypeDirectory, "encEtag");
            encrypted._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted;
            QVERIFY(journal.setFileRecord(encrypted));
            QVERIFY(journal.setFileRecord(makeRecord("enc/file")));
            QVERIFY(journal.setFileRecord(makeRecord("plain/file")));
            journal.commit(QStringLiteral("test"), false);
        }
        {
            RawSqlite raw(journalPath());
            // custom is set to '1' so the checks can tell whether reopening rewrote the version
            // row.
            QCOMPARE(raw.exec(QStringLiteral("UPDATE version SET major=%1, minor=%2, patch=%3, custom='1';")
                                  .arg(row.major)
                                  .arg(row.minor)
                                  .arg(row.patch)
                                  .toLatin1()),
                SQLITE_OK);
        }
        {
            SyncJournalDb journal(journalPath());
            QVERIFY(journal.open());
        }

        RawSqlite raw(journalPath());
        const auto version = raw.rows("SELECT major, minor, patch, custom FROM version;");
        // Only the current version keeps its row untouched; every other version, the newer 34.0.0
        // included, is rewritten to 33.0.7 with custom '42945'.
        if (row.major == 33 && row.minor == 0 && row.patch == 7) {
            QCOMPARE(version, QList<QVariantList>({ { 33LL, 0LL, 7LL, QStringLiteral("1") } }));
        } else {
            QCOMPARE(version, QList<QVariantList>({ { 33LL, 0LL, 7LL, QStringLiteral("42945") } }));
        }
        // The forced re-discovery shows up as the folder's stored etag being replaced.
        QCOMPARE(raw.value("SELECT md5 FROM metadata WHERE path='dir';").toString(),
            row.forcesDiscovery ? QStringLiteral("_invalid_") : QStringLiteral("dirEtag"));
        // The repair touches only the file under the encrypted folder; plain/file stays 0 in every
        // row.
        QCOMPARE(raw.value("SELECT isE2eEncrypted FROM metadata WHERE path='enc/file';").toInt(),
            row.repairsEncryption ? 4 : 0);
        QCOMPARE(raw.value("SELECT isE2eEncrypted FROM metadata WHERE path='plain/file';").toInt(), 0);
    }

    // One row has its data only in the log and must replace an existing new journal; the other is
    // a plain main file with nothing in the way.
    void testMigrationFromOlderName_data()
    {
        QTest::addColumn<bool>("changesInLog");
        QTest::addColumn<bool>("newJournalExists");
        QTest::newRow("changes in the write-ahead log, replacing a new journal") << true << true;
        QTest::newRow("main file only") << false << false;
    }

    void testMigrationFromOlderName()
    {
        QFETCH(bool, changesInLog);
        QFETCH(bool, newJournalExists);

        // The old journal's path is built by appending its name to local, so local must end in
        // '/'.
        const QString local = _dir.path() + QLatin1Char('/');
        const QString oldJournal = local + QStringLiteral(".tundro_journal.db");
        if (changesInLog) {
            makeJournalWithChangesInLog(oldJournal);
            // A stale shared-memory file beside the old journal, which migration must leave behind
            // nowhere.
            TestUtils::writeFile(_dir.path(), QStringLiteral(".tundro_journal.db-shm"), "old shm");
        } else {
            TestUtils::writeFile(_dir.path(), QStringLiteral(".tundro_journal.db"), "old main");
        }
        // A new journal and its log already exist and must be replaced, not merged.
        if (newJournalExists) {
            TestUtils::writeFile(_dir.path(), QFileInfo(journalPath()).fileName(), "new main");
            TestUtils::writeFile(_dir.path(), QFileInfo(journalPath()).fileName() + "-wal", "new wal");
        }

        TestUtils::LogCapture log(dbCategory);
        // maybeMigrateDb returns true when the migration succeeded.
        QVERIFY(SyncJournalDb::maybeMigrateDb(local, journalPath()));
        QVERIFY(log.contains(QStringLiteral("Journal successfully migrated from")));

        if (changesInLog) {
            // The main file alone holds every change: losing a companion on the way costs nothing.
            const QString alone = _dir.filePath(QStringLiteral("alone.db"));
            QVERIFY(QFile::copy(journalPath(), alone));
            RawSqlite raw(alone);
            QCOMPARE(raw.column("SELECT v FROM t;"), QStringList({ QStringLiteral("in the log") }));
            // The new journal's previous log must not survive next to the migrated file.
            QVERIFY(TestUtils::readFile(journalPath() + "-wal") != QByteArray("new wal"));
        } else {
            // Without a log, the old main file arrives byte for byte and no -wal file is created
            // for it.
            QCOMPARE(TestUtils::readFile(journalPath()), QByteArray("old main"));
            QVERIFY(!QFile::exists(journalPath() + "-wal"));
        }
        // Every old file, with or without companion suffix, is gone afterwards.
        for (const char *suffix : { "", "-wal", "-shm" }) {
            QVERIFY2(!QFile::exists(oldJournal + QLatin1String(suffix)), suffix);
        }

        // Nothing left to migrate.
        QVERIFY(SyncJournalDb::maybeMigrateDb(local, journalPath()));
    }

    // While another process holds the old journal its log cannot be folded in: nothing moves.
    void testMigrationOfAHeldJournalWaits()
    {
        const QString local = _dir.path() + QLatin1Char('/');
        const QString oldJournal = local + QStringLiteral(".tundro_journal.db");
        // The old journal keeps its row only in the log, so migration has to checkpoint before
        // moving anything.
        makeJournalWithChangesInLog(oldJournal);
        const QByteArray mainBefore = TestUtils::readFile(oldJournal);
        {
            RawSqlite holder(oldJournal);
            // EXCLUSIVE locking mode plus an open EXCLUSIVE transaction holds the file until
            // ROLLBACK, which blocks the checkpoint.
            QCOMPARE(holder.exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;"), SQLITE_OK);
            TestUtils::LogCapture log(dbCategory);
            QVERIFY(!SyncJournalDb::maybeMigrateDb(local, journalPath()));
            QVERIFY(log.contains(QStringLiteral("Database migration: could not checkpoint")));
            // On failure nothing is created under the new name and the old main file is byte for
            // byte unchanged.
            QVERIFY(!QFile::exists(journalPath()));
            QCOMPARE(TestUtils::readFile(oldJournal), mainBefore);
            holder.exec("ROLLBACK;");
        }
        // Once the holder's transaction and connection are gone, the same call succeeds and the
        // row arrives.
        QVERIFY(SyncJournalDb::maybeMigrateDb(local, journalPath()));
        RawSqlite raw(journalPath());
        QCOMPARE(raw.column("SELECT v FROM t;"), QStringList({ QStringLiteral("in the log") }));
    }

    // A journal that failed to open is not used half set up: the next operation runs the whole
    // sequence again and fails the same way.
    void testFailedOpenFailsAgain()
    {
        {
            SyncJournalDb complete(journalPath());
            QVERIFY(complete.open());
        }
        {
            // Every other table is up to date, so only the file records are unusable.
            RawSqlite raw(journalPath());
            // Replacing the table with a view over a missing table makes the structure update fail
            // while the rest of the schema stays current.
            QCOMPARE(raw.exec("DROP TABLE metadata; CREATE VIEW metadata AS SELECT * FROM missing;"), SQLITE_OK);
        }
        SyncJournalDb journal(journalPath());
        // Two attempts on the same object show the failure is not cached as a half-open state;
        // each open repeats the whole sequence.
        for (int attempt = 0; attempt < 2; ++attempt) {
            TestUtils::LogCapture log(dbCategory);
            QVERIFY(!journal.open());
            QVERIFY(log.contains(QStringLiteral("Failed to update the database structure!")));
            QVERIFY(!journal.isOpen());
        }
        SyncJournalFileRecord record;
        // Record access also tries to open on demand, so it fails in the same way instead of using
        // the broken journal.
        QVERIFY(!journal.getFileRecord(QByteArray("a"), &record));
        QVERIFY(!journal.setFileRecord(makeRecord("a")));
    }

    void testLockedJournalIsKept()
    {
        {
            SyncJournalDb journal(journalPath());
            // setSelectiveSyncList opens the journal on demand; the stored list is checked again
            // after the lock is released.
            QVERIFY(journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("keep/") }));
        }
        const QByteArray before = TestUtils::readFile(journalPath());

        auto holder = std::make_unique<RawSqlite>(journalPath());
        // The holder keeps an exclusive lock and an uncommitted deletion of the version row, so
        // the journal can neither read nor update the file.
        QCOMPARE(holder->exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; DELETE FROM version;"), SQLITE_OK);

        SyncJournalDb journal(journalPath());
        QVERIFY(!journal.open());
        QVERIFY(!journal.isOpen());
        bool ok = true;
        // ok is set to false when the list could not be read, which tells a failed read apart from
        // an empty list.
        QVERIFY(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).isEmpty());
        QVERIFY(!ok);
        // A locked journal is not taken for a damaged one: nothing is put aside as .corrupt.
        QVERIFY(!QFile::exists(journalPath() + QStringLiteral(".corrupt")));

        // Rolling back and dropping the holder releases the file; the byte comparison shows the
        // failed open wrote nothing.
        holder->exec("ROLLBACK;");
        holder.reset();
        QCOMPARE(TestUtils::readFile(journalPath()), before);
        // The same object opens on demand now and returns the list stored before the lock.
        QCOMPARE(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList({ QStringLiteral("keep/") }));
        QVERIFY(ok);
    }

    void testDamagedJournalIsRecreated()
    {
        // The file holds 10000 identical bytes instead of a database.
        TestUtils::writeFile(_dir.path(), QFileInfo(journalPath()).fileName(), QByteArray(10000, '\x5a'));

        SyncJournalDb journal(journalPath());
        // Open succeeds by moving the unreadable file aside as .corrupt, with its bytes unchanged,
        // and creating a fresh journal.
        QVERIFY(journal.open());
        QCOMPARE(TestUtils::readFile(journalPath() + QStringLiteral(".corrupt")), QByteArray(10000, '\x5a'));
        QVERIFY(journal.setFileRecord(makeRecord("a")));
        SyncJournalFileRecord record;
        QVERIFY(journal.getFileRecord(QByteArray("a"), &record));
        QVERIFY(record.isValid());
    }

    // A journal names the user's files: it and the files SQLite keeps beside it are for the
    // owner alone, whatever the umask lets others read; so is one made anew for a damaged one.
    void testFilesOwnerOnly_data()
    {
        // Rows vary whether the journal replaces a damaged file and whether the locking mode
        // creates a -shm file; files lists the suffixes whose modes are checked.
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<QString>("lockingMode");
        QTest::addColumn<QStringList>("files");

        const QString exclusive; // the default: the log's index stays in memory
        QTest::newRow("new") << false << exclusive << QStringList { "", "-wal" };
        QTest::newRow("made anew for a damaged one") << true << exclusive << QStringList { "", "-wal", ".corrupt" };
        // In normal locking mode SQLite keeps the log's index in a -shm file, so that file must be
        // owner-only too.
        QTest::newRow("shared") << false << QStringLiteral("normal") << QStringList { "", "-wal", "-shm" };
    }

    void testFilesOwnerOnly()
    {
        QFETCH(bool, damaged);
        QFETCH(QString, lockingMode);
        QFETCH(QStringList, files);
        const QString variable = QStringLiteral("TALLOWIN_SQLITE_LOCKING_MODE");
        // The umask and environment change only inside the child, which reruns this same data row.
        if (!TestUtils::inChildProcess()) {
            const QString function = QStringLiteral("testFilesOwnerOnly:") + QTest::currentDataTag();
            if (lockingMode.isNull()) {
                // An empty variable list plus the name to remove runs the child with the variable
                // unset.
                QVERIFY(TestUtils::runTestFunctionInChild(function, {}, { variable }));
            } else {
                QVERIFY(TestUtils::runTestFunctionInChild(function, { { variable, lockingMode } }));
            }
            return;
        }

        // Umask 022 alone would give new files mode 0644; the journal's files must still end up
        // 0600.
        const Umask umask(022);
        if (damaged) {
            // Made by someone else, with the umask's mode; the copy put aside keeps it.
            TestUtils::writeFile(_dir.path(), QFileInfo(journalPath()).fileName(), QByteArray(10000, '\x5a'));
        }
        SyncJournalDb journal(journalPath());
        QVERIFY(journal.setFileRecord(makeRecord("a")));
        for (const auto &suffix : files) {
            const QString file = journalPath() + suffix;
            QVERIFY2(QFileInfo::exists(file), qPrintable(file));
            // The .corrupt file keeps 0644 because it is the damaged file written under the umask,
            // only renamed.
            QCOMPARE(modeOf(file), suffix == QLatin1String(".corrupt") ? 0644 : 0600);
        }
    }

    // Deleting the file under an open journal must be noticed at the next operation, which fails
    // and closes the journal.
    void testVanishedFileClosesTheJournal()
    {
        SyncJournalDb journal(journalPath());
        QVERIFY(journal.setFileRecord(makeRecord("a")));
        QVERIFY(QFile::remove(journalPath()));

        TestUtils::LogCapture log(dbCategory);
        SyncJournalFileRecord record;
        QVERIFY(!journal.getFileRecord(QByteArray("a"), &record));
        QVERIFY(log.contains(QStringLiteral("Database open, but file")));
        QVERIFY(!journal.isOpen());
    }

    // Inside a transaction the file is not looked up for every operation; a deletion is still
    // noticed, at the next commit or within a second.
    void testVanishedFileInTransaction_data()
    {
        // Rows pick whether the deletion is found by an explicit commit or by later reads within
        // the transaction.
        QTest::addColumn<bool>("commit");
        QTest::newRow("at the commit") << true;
        QTest::newRow("during the transaction") << false;
    }

    void testVanishedFileInTransaction()
    {
        QFETCH(bool, commit);
        SyncJournalDb journal(journalPath());
        QVERIFY(journal.open());
        // Starts a transaction so the following write and the deletion both happen inside it.
        journal.commitIfNeededAndStartNewTransaction(QStringLiteral("test"));
        QVERIFY(journal.setFileRecord(makeRecord("a")));
        QVERIFY(QFile::remove(journalPath()));

        TestUtils::LogCapture log(dbCategory);
        SyncJournalFileRecord record;
        if (commit) {
            journal.commit(QStringLiteral("test"));
            // After the failed commit the journal is closed, so this read fails as well.
            QVERIFY(!journal.getFileRecord(QByteArray("a"), &record));
        } else {
            // Once noticed, the journal is closed; asking again would open a new one.
            bool noticed = false;
            // QTRY retries the condition; the noticed flag stops further calls after the first
            // failure, since another call would open and create a new file and pass.
            QTRY_VERIFY_WITH_TIMEOUT(noticed || (noticed = !journal.getFileRecord(QByteArray("a"), &record)), TestUtils::scaledMs(10000));
        }
        QVERIFY(log.contains(QStringLiteral("Database open, but file")));
        QVERIFY(!journal.isOpen());
    }

    // An empty path must fail to open, log the bad file name and report that no journal exists.
    void testEmptyPathFails()
    {
        SyncJournalDb journal(QString{});
        TestUtils::LogCapture log(dbCategory);
        QVERIFY(!journal.open());
        QVERIFY(log.contains(QStringLiteral("Database filename")));
        QVERIFY(!journal.exists());
    }

    void testTransactions()
    {
        SyncJournalDb journal(journalPath());
        TestUtils::LogCapture log(dbCategory, true);
        QVERIFY(journal.open());

        // After opening the journal is in autocommit mode.
        log.clear();
        // Right after open there is no transaction, so commit only logs that there is nothing to
        // commit.
        journal.commit(QStringLiteral("nothing"), false);
        QVERIFY(log.contains(QStringLiteral("No database Transaction to commit")));

        log.clear();
        // The first call only begins a transaction; the second commits it before beginning the
        // next.
        journal.commitIfNeededAndStartNewTransaction(QStringLiteral("first"));
        QVERIFY(!log.contains(QStringLiteral("Transaction commit")));
        journal.commitIfNeededAndStartNewTransaction(QStringLiteral("second"));
        QVERIFY(log.contains(QStringLiteral("Transaction commit")));
        QVERIFY(!log.contains(QStringLiteral("ERROR")));

        log.clear();
        // Closing twice logs twice, so close logs even when nothing is open.
        journal.close();
        journal.close();
        QCOMPARE(log.count(QStringLiteral("Closing DB")), 2);
        QVERIFY(!journal.isOpen());
    }

    // Destroying an already closed journal must not close it a second time.
    void testCloseOnDestructionOnce()
    {
        TestUtils::LogCapture log(dbCategory);
        {
            SyncJournalDb journal(journalPath());
            QVERIFY(journal.open());
            journal.close();
        }
        QCOMPARE(log.count(QStringLiteral("Closing DB")), 1);
    }

    // A failed statement closes the connection inside a transaction whose COMMIT fails too;
    // the reopened journal must begin real transactions again.
    void testTransactionsWorkAfterSqlFail()
    {
        // The child gets NORMAL locking mode, which lets the RawSqlite reader below open the file
        // while the journal holds it.
        if (!TestUtils::inChildProcess()) {
            QVERIFY(TestUtils::runTestFunctionInChild(QStringLiteral("testTransactionsWorkAfterSqlFail"),
                { { QStringLiteral("TALLOWIN_SQLITE_LOCKING_MODE"), QStringLiteral("NORMAL") } }));
            return;
        }

        // Writes past the file-size limit fail with EFBIG instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        // The original limit is kept so it can be restored before the journal reopens.
        rlimit original {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &original), 0);

        SyncJournalDb journal(journalPath());
        QVERIFY(journal.open());
        // The transaction is begun before the limit so the failing write happens inside it.
        journal.commitIfNeededAndStartNewTransaction(QStringLiteral("test"));

        rlimit limited = original;
        // A 512 KiB limit; the 4M-character poll path below cannot be written under it.
        limited.rlim_cur = 512 * 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        {
            TestUtils::LogCapture log(dbCategory);
            SyncJournalDb::PollInfo big;
            big._path = QStringLiteral("big");
            big._pollPath = QString(4 * 1024 * 1024, QLatin1Char('x'));
            // The failed insert closes the connection, and committing that transaction fails too,
            // as the logged errors show.
            journal.setPollInfo(big);
            QVERIFY(log.contains(QStringLiteral("SQL Error")));
            QVERIFY(log.contains(QStringLiteral("ERROR committing to the database:")));
            QVERIFY(!journal.isOpen());
        }
        // The limit has to go before reopening, or the new journal could not write either.
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &original), 0);

        TestUtils::LogCapture log(dbCategory);
        QVERIFY(journal.open());
        journal.commitIfNeededAndStartNewTransaction(QStringLiteral("again"));
        SyncJournalDb::PollInfo small;
        small._path = QStringLiteral("small");
        small._pollPath = QStringLiteral("poll/1");
        journal.setPollInfo(small);

        // A separate connection only sees committed data, so the count shows whether a real
        // transaction is open.
        RawSqlite reader(journalPath());
        // Zero rows before commit proves the reopened journal began a real transaction instead of
        // running in autocommit.
        QCOMPARE(reader.value("SELECT count(*) FROM async_poll;").toInt(), 0);
        journal.commit(QStringLiteral("done"));
        QCOMPARE(reader.value("SELECT count(*) FROM async_poll;").toInt(), 1);
        QVERIFY(!log.contains(QStringLiteral("ERROR")));
    }

    // Values are matched regardless of case and logged lower-case; modes other than WAL use
    // synchronous FULL, and rejected values fall back to WAL with NORMAL.
    void testJournalModeFromEnvironment_data()
    {
        QTest::addColumn<JournalModeRow>("row");
        QTest::newRow("delete") << JournalModeRow{.value = QStringLiteral("delete"),
            .journalMode = QStringLiteral("delete"), .synchronous = QStringLiteral("FULL")};
        QTest::newRow("Wal") << JournalModeRow{.value = QStringLiteral("Wal")};
        QTest::newRow("TRUNCATE") << JournalModeRow{.value = QStringLiteral("TRUNCATE"),
            .journalMode = QStringLiteral("truncate"), .synchronous = QStringLiteral("FULL")};
        QTest::newRow("unset") << JournalModeRow{};
        QTest::newRow("statement injected")
            << JournalModeRow{.value = QStringLiteral("WAL; DROP TABLE version"), .rejected = true};
        QTest::newRow("unknown word") << JournalModeRow{.value = QStringLiteral("fast"), .rejected = true};
    }

    void testJournalModeFromEnvironment()
    {
        QFETCH(JournalModeRow, row);

        const QString variable = QStringLiteral("TALLOWIN_SQLITE_JOURNAL_MODE");
        // The variable is set or removed only in the child process that reruns this data row.
        if (!TestUtils::inChildProcess()) {
            const QString function = QStringLiteral("testJournalModeFromEnvironment:") + QTest::currentDataTag();
            if (row.value.isNull()) {
                QVERIFY(TestUtils::runTestFunctionInChild(function, {}, { variable }));
            } else {
                QVERIFY(TestUtils::runTestFunctionInChild(function, { { variable, row.value } }));
            }
            return;
        }

        TestUtils::LogCapture log(dbCategory);
        {
            SyncJournalDb journal(journalPath());
            QVERIFY(journal.open());
        }
        QCOMPARE(log.contains(QStringLiteral("Ignoring")), row.rejected);
        QVERIFY(log.contains(QStringLiteral("sqlite3 journal_mode= \"%1\"").arg(row.journalMode)));
        QVERIFY(log.contains(QStringLiteral("sqlite3 synchronous= \"%1\"").arg(row.synchronous)));

        RawSqlite raw(journalPath());
        // The version table still has its single row, so the rejected value with an extra
        // statement changed nothing.
        QCOMPARE(raw.value("SELECT count(*) FROM version;").toInt(), 1);
    }

    void testLockingModeFromEnvironment_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("othersCanRead");
        // By default the journal holds its file exclusively, so a second connection cannot read;
        // only "normal" lets others read, and a value with a trailing ';' is refused.
        QTest::newRow("default: exclusive") << QString() << false;
        QTest::newRow("normal") << QStringLiteral("normal") << true;
        QTest::newRow("rejected value") << QStringLiteral("NORMAL;") << false;
    }

    void testLockingModeFromEnvironment()
    {
        QFETCH(QString, value);
        QFETCH(bool, othersCanRead);

        const QString variable = QStringLiteral("TALLOWIN_SQLITE_LOCKING_MODE");
        if (!TestUtils::inChildProcess()) {
            const QString function = QStringLiteral("testLockingModeFromEnvironment:") + QTest::currentDataTag();
            if (value.isNull()) {
                QVERIFY(TestUtils::runTestFunctionInChild(function, {}, { variable }));
            } else {
                QVERIFY(TestUtils::runTestFunctionInChild(function, { { variable, value } }));
            }
            return;
        }

        SyncJournalDb journal(journalPath());
        QVERIFY(journal.setFileRecord(makeRecord("a")));

        RawSqlite other(journalPath());
        // A 10 ms busy timeout makes the read fail fast while the journal holds its lock instead
        // of waiting.
        sqlite3_busy_timeout(other.handle(), 10);
        const auto rows = other.rows("SELECT count(*) FROM metadata;");
        // rows comes back empty when the query failed, here because the other connection was
        // locked out.
        QCOMPARE(!rows.isEmpty(), othersCanRead);
    }

    void testTempStoreFromEnvironment_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("applied");
        // Both the name and the number are accepted; a value carrying a second statement is
        // refused and logged.
        QTest::newRow("MEMORY") << QStringLiteral("MEMORY") << true;
        QTest::newRow("2") << QStringLiteral("2") << true;
        QTest::newRow("rejected") << QStringLiteral("MEMORY; PRAGMA x") << false;
    }

    void testTempStoreFromEnvironment()
    {
        QFETCH(QString, value);
        QFETCH(bool, applied);

        if (!TestUtils::inChildProcess()) {
            QVERIFY(TestUtils::runTestFunctionInChild(
                QStringLiteral("testTempStoreFromEnvironment:") + QTest::currentDataTag(),
                { { QStringLiteral("TALLOWIN_SQLITE_TEMP_STORE"), value } }));
            return;
        }

        TestUtils::LogCapture log(dbCategory);
        SyncJournalDb journal(journalPath());
        QVERIFY(journal.open());
        // An accepted value is logged as applied; a refused one only produces the "Ignoring"
        // message.
        QCOMPARE(log.contains(QStringLiteral("sqlite3 with temp_store =")), applied);
        QCOMPARE(log.contains(QStringLiteral("Ignoring")), !applied);
    }
};

// Runs the tests without a GUI application; the moc include is needed because the Q_OBJECT class
// is defined in this source file.
QTEST_GUILESS_MAIN(TestSyncJournalDb)
#include "test_syncjournaldb.moc"
