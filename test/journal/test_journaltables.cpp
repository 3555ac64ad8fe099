/*
 * Tests the journal database's side tables beside its plain file records: download, upload and
 * poll bookkeeping, the error blacklist, selective-sync lists, remote-discovery invalidation,
 * conflict and case-clash records, checksum type ids, the data fingerprint, locked encrypted
 * folders and pin states. init gives each test function a fresh SyncJournalDb on one file in a
 * temporary directory, and cleanup drops it and empties the directory, so no state crosses tests.
 * Several tests close the journal and open the same file with a RawSqlite connection. Through it
 * they plant rows, triggers or damage the journal must cope with, or they hold an exclusive lock
 * that makes the journal's own calls fail. Data-driven tests pair a _data function with a row
 * struct that is registered as a metatype.
 */
#include "childprocess.h"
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

#include <memory>

using namespace TWC;
using namespace std::chrono_literals;

using PinRows = QList<QPair<QByteArray, int>>;

namespace {
// The log category LogCapture listens on, so tests can check for the journal's warning texts.
const QString dbCategory = QStringLiteral("vantory.sync.database");

// Fills every field of a blacklist record, so a read-back can be compared field by field. The
// rename target is derived from the path, e.g. "a" gives "target/a". Path, etag, modtime and a
// positive try time are all set, which is what the validity table below requires of a valid
// record.
SyncJournalErrorBlacklistRecord blacklistRecord(const QString &path, const QString &error = QStringLiteral("boom"))
{
    SyncJournalErrorBlacklistRecord record;
    record._path = path;
    record._errorString = error;
    record._retryCount = 3;
    record._lastTryEtag = "etag";
    record._lastTryModtime = 1700000000;
    record._lastTryTime = 1700000100;
    record._ignoreDuration = 600;
    record._renameTarget = QStringLiteral("target/") + path;
    record._requestId = "0123456789abcdef";
    return record;
}

// Builds a conflict record for path whose base is basePath. The default file id equals the one
// testConflictFileBaseName gives its moved base file, so only records built with that id can find
// that file.
ConflictRecord conflict(const QByteArray &path, const QByteArray &basePath, const QByteArray &fileId = "00000042oc")
{
    ConflictRecord record;
    record._path = path;
    record._baseFileId = fileId;
    record._baseModtime = 1700000000;
    record._baseEtag = "baseEtag";
    record._initialBasePath = basePath;
    return record;
}
}

namespace {

// One row of the blacklist validity table. The default path "p" is non-empty, while etag, modtime
// and try time default to empty or zero, so each row sets only what it varies. valid is the
// expected isValid result.
struct BlacklistRow
{
    QString path = QStringLiteral("p");
    QByteArray etag {};
    qint64 modtime = 0;
    qint64 lastTry = 0;
    bool valid = false;
};

// One row of the pin-state table. stored lists (path, state as int) pairs written before the
// lookup, and path is what gets looked up, with empty meaning the root. raw, effective and
// recursive are the expected results of the three getters. The defaults match an empty table: raw
// Inherited, and AlwaysLocal for both effective answers.
struct PinRow
{
    PinRows stored {};
    QByteArray path {};
    PinState raw = PinState::Inherited;
    PinState effective = PinState::AlwaysLocal;
    PinState recursive = PinState::AlwaysLocal;
};

} // namespace

// Registering both row types lets addColumn and QFETCH carry them through QTest's data tables.
Q_DECLARE_METATYPE(BlacklistRow)
Q_DECLARE_METATYPE(PinRow)

class TestJournalTables : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Recreated in init for every test function and reset in cleanup. Tests that call close rely
    // on the journal opening the file again on its next call.
    std::unique_ptr<SyncJournalDb> _journal;

    // The journal file and companion files such as its -wal file sit in _dir, which cleanup
    // empties.
    QString journalPath() const { return _dir.filePath(QStringLiteral(".sync_tables.db")); }

    // A QVERIFY inside this helper returns only from the helper, but the failure is still recorded
    // against the running test.
    void write(const QList<SyncJournalFileRecord> &records)
    {
        for (const auto &record : records) {
            QVERIFY(_journal->setFileRecord(record));
        }
    }

    // A missing record yields a text that no stored etag in these tests equals. That way a failed
    // lookup fails the caller's QCOMPARE instead of passing as an empty etag.
    QByteArray etagOf(const QByteArray &path)
    {
        SyncJournalFileRecord record;
        if (!_journal->getFileRecord(path, &record)) {
            return "lookup failed";
        }
        return record._etag;
    }

    // Holds the journal file with a second connection; the journal cannot open it meanwhile.
    std::unique_ptr<RawSqlite> lockJournal()
    {
        // The journal lets go of its connection so the raw one can take the lock. Its next call
        // must open the file again and then meets the lock.
        _journal->close();
        auto holder = std::make_unique<RawSqlite>(journalPath());
        // Exclusive locking mode plus an open exclusive transaction keep the lock until the caller
        // runs ROLLBACK. That ROLLBACK also undoes the DELETE, so the version table is whole again
        // afterwards.
        holder->exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; DELETE FROM version;");
        return holder;
    }

private slots:
    void init()
    {
        // Every path used below lies inside this directory, so a failed creation stops the test
        // here.
        QVERIFY(_dir.isValid());
        // Keeps the journal's waits on a busy database short, so calls blocked by lockJournal fail
        // quickly instead of stalling the test.
        SqlDatabase::setBusyWaits(20ms, 2ms);
        _journal = std::make_unique<SyncJournalDb>(journalPath());
    }

    void cleanup()
    {
        // The journal is destroyed before its files are removed, so its connection no longer has
        // them open.
        _journal.reset();
        TestUtils::removeFilesIn(_dir.path());
    }

    // ---- Transfers ----

    void testDownloadInfo()
    {
        // An unknown path yields a default-constructed info, which is what an invalid one compares
        // equal to.
        QCOMPARE(_journal->getDownloadInfo(QStringLiteral("a")), SyncJournalDb::DownloadInfo());

        SyncJournalDb::DownloadInfo info;
        info._tmpfile = QStringLiteral(".a.~1234");
        info._etag = "\"e1\"";
        info._errorCount = 2;
        info._valid = true;
        _journal->setDownloadInfo(QStringLiteral("a"), info);
        QCOMPARE(_journal->getDownloadInfo(QStringLiteral("a")), info);
        QCOMPARE(_journal->downloadInfoCount(), 1);

        // An invalid record deletes the row and creates none.
        _journal->setDownloadInfo(QStringLiteral("a"), SyncJournalDb::DownloadInfo());
        // "b" never had a row, and an invalid info for it must not create one, so the count drops
        // to 0 and stays there.
        _journal->setDownloadInfo(QStringLiteral("b"), SyncJournalDb::DownloadInfo());
        QCOMPARE(_journal->downloadInfoCount(), 0);
        QVERIFY(!_journal->getDownloadInfo(QStringLiteral("a"))._valid);
    }

    void testStaleDownloadInfos()
    {
        SyncJournalDb::DownloadInfo info;
        info._valid = true;
        // "keep" and "Keep" differ only in letter case, so the stale check's case handling shows
        // in its result.
        for (const auto &path : { "keep", "Keep", "stale" }) {
            info._tmpfile = QStringLiteral("tmp-") + QLatin1String(path);
            _journal->setDownloadInfo(QLatin1String(path), info);
        }

        // Every stored path is in the keep set, so nothing is returned and all three rows stay.
        QVERIFY(_journal->getAndDeleteStaleDownloadInfos({ "keep", "Keep", "stale" }).isEmpty());
        QCOMPARE(_journal->downloadInfoCount(), 3);

        // Letter case matters.
        const auto stale = _journal->getAndDeleteStaleDownloadInfos({ "keep", "STALE" });
        // With the keep set {"keep", "STALE"}, only "keep" matches exactly. "Keep" and "stale" are
        // returned and deleted, which leaves one row.
        QCOMPARE(stale.size(), 2);
        // The order of the returned list is not fixed here, so the temp names are sorted before
        // comparing.
        QStringList tmpFiles = { stale[0]._tmpfile, stale[1]._tmpfile };
        tmpFiles.sort();
        QCOMPARE(tmpFiles, QStringList({ "tmp-Keep", "tmp-stale" }));
        QVERIFY(stale[0]._valid);
        QCOMPARE(_journal->downloadInfoCount(), 1);

        // An empty keep set treats every remaining row as stale.
        QCOMPARE(_journal->getAndDeleteStaleDownloadInfos({}).size(), 1);
        QCOMPARE(_journal->downloadInfoCount(), 0);
    }

    void testUploadInfo()
    {
        SyncJournalDb::UploadInfo info;
        info._chunk = 7;
        // The transfer id is above the signed 32-bit maximum and the size is 5·2^33 = 42949672960.
        // The round trip thus checks unsigned and 64-bit storage.
        info._transferid = 3000000000u;
        info._size = Q_INT64_C(5) << 33;
        info._modtime = 1700000000;
        info._errorCount = 1;
        info._valid = true;
        info._contentChecksum = "SHA1:abc";
        _journal->setUploadInfo(QStringLiteral("big"), info);
        QCOMPARE(_journal->getUploadInfo(QStringLiteral("big")), info);
        // With _chunk set to 7 the info counts as chunked, while a default info with only _valid
        // set does not.
        QVERIFY(info.isChunked());

        SyncJournalDb::UploadInfo plain;
        plain._valid = true;
        QVERIFY(!plain.isChunked());
        _journal->setUploadInfo(QStringLiteral("plain"), plain);

        auto invalid = info;
        invalid._valid = false;
        // _valid takes part in equality, so an otherwise equal copy compares unequal.
        QVERIFY(!(invalid == info));

        // Neither "big" nor "plain" is in the keep set, so both rows go. Their transfer ids come
        // back: 3000000000 for "big", and 0 for "plain", which never set one.
        QList<uint> ids = _journal->deleteStaleUploadInfos({ QStringLiteral("other") });
        std::sort(ids.begin(), ids.end());
        QCOMPARE(ids, QList<uint>({ 0u, 3000000000u }));
        QVERIFY(!_journal->getUploadInfo(QStringLiteral("big"))._valid);

        _journal->setUploadInfo(QStringLiteral("x"), info);
        // Writing an invalid info over a valid one removes the row, as it does for downloads.
        _journal->setUploadInfo(QStringLiteral("x"), invalid);
        QVERIFY(!_journal->getUploadInfo(QStringLiteral("x"))._valid);
    }

    void testPollInfos()
    {
        QVERIFY(_journal->getPollInfos().isEmpty());

        SyncJournalDb::PollInfo info;
        info._path = QStringLiteral("up/file");
        info._pollPath = QStringLiteral("/remote.php/poll/1");
        info._modtime = 1700000000;
        info._fileSize = 99;
        _journal->setPollInfo(info);

        // Every stored field is compared one by one.
        const auto infos = _journal->getPollInfos();
        QCOMPARE(infos.size(), 1);
        QCOMPARE(infos[0]._path, info._path);
        QCOMPARE(infos[0]._pollPath, info._pollPath);
        QCOMPARE(infos[0]._modtime, info._modtime);
        QCOMPARE(infos[0]._fileSize, info._fileSize);

        SyncJournalDb::PollInfo done;
        done._path = info._path;
        done._modtime = 5;
        // A poll info for the same path but without a poll path removes the entry instead of
        // storing it.
        _journal->setPollInfo(done);
        QVERIFY(_journal->getPollInfos().isEmpty());
    }

    // ---- Error blacklist ----

    void testBlacklistRecordValidity_data()
    {
        // The rows show the rule: a non-empty path, an etag or a non-zero modtime, and a try time
        // above zero. Missing any one of these makes the record invalid.
        QTest::addColumn<BlacklistRow>("row");
        QTest::newRow("complete") << BlacklistRow{.etag = "e", .modtime = 5, .lastTry = 1, .valid = true};
        QTest::newRow("modtime instead of etag") << BlacklistRow{.modtime = 5, .lastTry = 1, .valid = true};
        QTest::newRow("no path") << BlacklistRow{.path = QString(), .etag = "e", .modtime = 5, .lastTry = 1};
        QTest::newRow("neither etag nor modtime") << BlacklistRow{.lastTry = 1};
        QTest::newRow("never tried") << BlacklistRow{.etag = "e", .modtime = 5};
        QTest::newRow("negative try time") << BlacklistRow{.etag = "e", .modtime = 5, .lastTry = -1};
    }

    void testBlacklistRecordValidity()
    {
        QFETCH(BlacklistRow, row);
        // Only the four fields the table varies are set, and the rest keep their defaults.
        SyncJournalErrorBlacklistRecord record;
        record._path = row.path;
        record._lastTryEtag = row.etag;
        record._lastTryModtime = row.modtime;
        record._lastTryTime = row.lastTry;
        QCOMPARE(record.isValid(), row.valid);
    }

    void testBlacklistEntries()
    {
        // An empty path returns an invalid record without opening the journal, as the next check
        // shows.
        QVERIFY(!_journal->errorBlacklistEntry(QString()).isValid());
        QVERIFY(!_journal->isOpen());

        auto record = blacklistRecord(QStringLiteral("dir/file"));
        record._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
        _journal->setErrorBlacklistEntry(record);

        const auto read = _journal->errorBlacklistEntry(QStringLiteral("dir/file"));
        QVERIFY(read.isValid());
        QCOMPARE(read._path, record._path);
        QCOMPARE(read._errorString, record._errorString);
        QCOMPARE(read._retryCount, record._retryCount);
        QCOMPARE(read._lastTryEtag, record._lastTryEtag);
        QCOMPARE(read._lastTryModtime, record._lastTryModtime);
        QCOMPARE(read._lastTryTime, record._lastTryTime);
        QCOMPARE(read._ignoreDuration, record._ignoreDuration);
        QCOMPARE(read._renameTarget, record._renameTarget);
        QCOMPARE(read._errorCategory, SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage);
        QCOMPARE(read._requestId, record._requestId);

        // Replaced, and stored even when not valid.
        _journal->setErrorBlacklistEntry(blacklistRecord(QStringLiteral("dir/file"), QStringLiteral("second")));
        QCOMPARE(_journal->errorBlacklistEntry(QStringLiteral("dir/file"))._errorString, QStringLiteral("second"));
        // A record with only a path fails isValid, yet it is stored anyway, which brings the count
        // to 2 next to "dir/file".
        SyncJournalErrorBlacklistRecord invalid;
        invalid._path = QStringLiteral("invalid");
        _journal->setErrorBlacklistEntry(invalid);
        QCOMPARE(_journal->errorBlackListEntryCount(), 2);
    }

    // A category written by another version reads as an ordinary error.
    void testBlacklistUnknownCategory()
    {
        auto record = blacklistRecord(QStringLiteral("dir/file"));
        record._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
        _journal->setErrorBlacklistEntry(record);
        _journal->close();
        {
            // The raw connection lives in its own scope, so it closes before the journal opens the
            // file again.
            RawSqlite raw(journalPath());
            // Writes a category number that the record type does not name.
            QCOMPARE(raw.exec("UPDATE blacklist SET errorCategory = 7;"), SQLITE_OK);
        }
        const auto read = _journal->errorBlacklistEntry(QStringLiteral("dir/file"));
        QVERIFY(read.isValid());
        QCOMPARE(static_cast<int>(read._errorCategory), static_cast<int>(SyncJournalErrorBlacklistRecord::Normal));
    }

    void testBlacklistMaintenance()
    {
        // Wiping an empty blacklist reports zero removed rows.
        QCOMPARE(_journal->wipeErrorBlacklist(), 0);

        _journal->setErrorBlacklistEntry(blacklistRecord(QStringLiteral("a")));
        _journal->setErrorBlacklistEntry(blacklistRecord(QStringLiteral("b")));
        auto full = blacklistRecord(QStringLiteral("c"));
        full._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
        _journal->setErrorBlacklistEntry(full);

        // All three paths are kept, so no row goes and the call reports success.
        QVERIFY(_journal->deleteStaleErrorBlacklistEntries({ "a", "b", "c" }));
        QCOMPARE(_journal->errorBlackListEntryCount(), 3);

        // Only "c" carries this category, so only its row is removed.
        _journal->wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage);
        QCOMPARE(_journal->errorBlackListEntryCount(), 2);

        // Exactly the path, whatever the case rule of the lookup.
        _journal->wipeErrorBlacklistEntry(QStringLiteral("A"));
        _journal->wipeErrorBlacklistEntry(QString());
        QCOMPARE(_journal->errorBlackListEntryCount(), 2);
        _journal->wipeErrorBlacklistEntry(QStringLiteral("a"));
        QCOMPARE(_journal->errorBlackListEntryCount(), 1);

        // The keep set {"B"} does not match "b" exactly, so "b" counts as stale and the table ends
        // up empty.
        QVERIFY(_journal->deleteStaleErrorBlacklistEntries({ "B" }));
        QCOMPARE(_journal->errorBlackListEntryCount(), 0);

        for (const auto &path : { "x", "y", "z" }) {
            _journal->setErrorBlacklistEntry(blacklistRecord(QLatin1String(path)));
        }
        // The return value is the number of removed rows, 3 here.
        QCOMPARE(_journal->wipeErrorBlacklist(), 3);
    }

    void testBlacklistLetterCase_data()
    {
        // The flag reaches the child process as an environment value, either "1" or "0".
        QTest::addColumn<QString>("casePreserving");
        QTest::addColumn<bool>("found");
        QTest::newRow("case-preserving file system") << QStringLiteral("1") << true;
        QTest::newRow("case-sensitive file system") << QStringLiteral("0") << false;
    }

    void testBlacklistLetterCase()
    {
        QFETCH(QString, casePreserving);
        QFETCH(bool, found);
        // In the parent, each data row is run again in a child process with the variable set from
        // the start, selected by "function:tag". The parent only checks that the child passed.
        if (!TestUtils::inChildProcess()) {
            QVERIFY(TestUtils::runTestFunctionInChild(
                QStringLiteral("testBlacklistLetterCase:") + QTest::currentDataTag(),
                { { QStringLiteral("TALLOWIN_TEST_CASE_PRESERVING"), casePreserving } }));
            return;
        }

        _journal->setErrorBlacklistEntry(blacklistRecord(QStringLiteral("a/b.txt")));
        // The lookup changes the letter case of the first segment. It is found only when the file
        // system is case-preserving.
        const auto read = _journal->errorBlacklistEntry(QStringLiteral("A/b.txt"));
        QCOMPARE(read.isValid(), found);
        if (found) {
            // The returned record carries the path as it was asked for, not as it was stored.
            QCOMPARE(read._path, QStringLiteral("A/b.txt"));
        }
    }

    // ---- Selective sync and remote-discovery scheduling ----

    void testSelectiveSyncLists()
    {
        // ok starts false, so the later checks prove that the call set it.
        bool ok = false;
        QVERIFY(_journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).isEmpty());
        QVERIFY(ok);

        QVERIFY(_journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { "a", "b/" }));
        QVERIFY(_journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, { "w/" }));
        // "a" was stored without a trailing slash and comes back as "a/", so entries are read back
        // ending in a slash.
        QCOMPARE(_journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList({ "a/", "b/" }));
        QVERIFY(ok);

        // "b" already exists as "b/", so adding it changes nothing. The lists come back in
        // code-point order, which puts "C/" before "a/".
        QCOMPARE(_journal->addSelectiveSyncLists(SyncJournalDb::SelectiveSyncBlackList, QStringLiteral("b")),
            QStringList({ "a/", "b/" }));
        QCOMPARE(_journal->addSelectiveSyncLists(SyncJournalDb::SelectiveSyncBlackList, QStringLiteral("C/")),
            QStringList({ "C/", "a/", "b/" }));
        // Removing "a" matches the stored "a/".
        QCOMPARE(_journal->removeSelectiveSyncLists(SyncJournalDb::SelectiveSyncBlackList, QStringLiteral("a")),
            QStringList({ "C/", "b/" }));
        QCOMPARE(_journal->removeSelectiveSyncLists(SyncJournalDb::SelectiveSyncBlackList, QStringLiteral("none")),
            QStringList({ "C/", "b/" }));
        QCOMPARE(_journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList({ "C/", "b/" }));

        // Clearing the black list leaves the white list as it was.
        QVERIFY(_journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {}));
        QVERIFY(_journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).isEmpty());
        QCOMPARE(_journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok), QStringList({ "w/" }));
    }

    void testFailedListWriteKeepsTheOldList()
    {
        QVERIFY(_journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { "old1/", "old2/" }));
        _journal->close();
        {
            RawSqlite raw(journalPath());
            // The trigger aborts any insert of 'bad/' into selectivesync, so the journal's next
            // full write of the list fails partway.
            QCOMPARE(raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON selectivesync WHEN NEW.path = 'bad/' "
                              "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
                SQLITE_OK);
        }

        // The journal's own transaction is open first, so the failing write happens inside it.
        _journal->commitIfNeededAndStartNewTransaction(QStringLiteral("sync run"));
        TestUtils::LogCapture log(dbCategory);
        // The write fails on "bad/". The old list must still come back whole, with neither "new/"
        // nor "z/".
        QVERIFY(!_journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { "new/", "bad/", "z/" }));
        QVERIFY(log.contains(QStringLiteral("SQL error when inserting into selective sync")));

        bool ok = false;
        QCOMPARE(_journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList({ "old1/", "old2/" }));
        QVERIFY(ok);
        // added starts true, so the check proves that the call cleared it.
        bool added = true;
        // "bad" is stored as "bad/", which hits the same trigger, and the failure is reported
        // through the flag.
        _journal->addSelectiveSyncLists(SyncJournalDb::SelectiveSyncBlackList, QStringLiteral("bad"), &added);
        QVERIFY(!added);

        // The journal goes on working, inside its transaction.
        QVERIFY(_journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { "fine/" }));
        // The read after close opens the file again, so "fine/", written inside the transaction,
        // was saved by the time close returned.
        _journal->close();
        QCOMPARE(_journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList({ "fine/" }));
    }

    void testUnreadableListIsNotWrittenBack()
    {
        QVERIFY(_journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { "old/" }));
        {
            // While the lock is held, reading the list fails. add then returns an empty list and
            // clears ok instead of writing a list built from nothing.
            const auto holder = lockJournal();
            bool ok = true;
            QVERIFY(_journal->addSelectiveSyncLists(SyncJournalDb::SelectiveSyncBlackList, QStringLiteral("x"), &ok)
                        .isEmpty());
            QVERIFY(!ok);
            // Rolls back before the holder leaves scope, which restores the version row the lock's
            // DELETE removed.
            holder->exec("ROLLBACK;");
        }
        bool ok = false;
        // The old list is intact, so the failed add did not overwrite it with just "x/".
        QCOMPARE(_journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList({ "old/" }));
        QVERIFY(ok);
    }

    void testScheduleRemoteDiscovery_data()
    {
        // In each row, invalidated holds the scheduled path's parent directories, plus the path
        // itself when it names a directory. "a/b/c.txt" marks only "a" and "a/b", while "a/b/" and
        // "a" mark themselves too.
        QTest::addColumn<QByteArray>("scheduled");
        QTest::addColumn<QList<QByteArray>>("invalidated");
        QTest::newRow("a file") << QByteArray("a/b/c.txt") << QList<QByteArray>({ "a", "a/b" });
        QTest::newRow("a directory with slash") << QByteArray("a/b/") << QList<QByteArray>({ "a", "a/b" });
        QTest::newRow("top directory") << QByteArray("a") << QList<QByteArray>({ "a" });
    }

    void testScheduleRemoteDiscovery()
    {
        QFETCH(QByteArray, scheduled);
        QFETCH(QList<QByteArray>, invalidated);

        // "a/bc" shares the prefix "a/b" without lying below it, and "x" lies outside, so plain
        // prefix matching would show up as a wrong mark.
        const QList<QByteArray> all = { "a", "a/b", "a/b/c.txt", "a/b/d", "a/bc", "x" };
        for (const auto &path : all) {
            // Names ending in ".txt" become files and the rest become directories, all with the
            // etag "real".
            write({ makeRecord(path, path.endsWith(".txt") ? ItemTypeFile : ItemTypeDirectory, "real") });
        }

        _journal->schedulePathForRemoteDiscovery(scheduled);
        for (const auto &path : all) {
            QCOMPARE(etagOf(path), invalidated.contains(path) ? QByteArray("_invalid_") : QByteArray("real"));
        }

        // The filter keeps the marks while records are written again.
        for (const auto &path : invalidated) {
            // While the journal stays open, writing "fresh" over a marked path still reads back
            // "_invalid_". "a/bc" is outside the filter and takes the new etag.
            write({ makeRecord(path, ItemTypeDirectory, "fresh") });
            QCOMPARE(etagOf(path), QByteArray("_invalid_"));
        }
        write({ makeRecord("a/bc", ItemTypeDirectory, "fresh") });
        QCOMPARE(etagOf("a/bc"), QByteArray("fresh"));

        // Closing the journal empties the filter.
        _journal->close();
        write({ makeRecord("a", ItemTypeDirectory, "fresh") });
        QCOMPARE(etagOf("a"), QByteArray("fresh"));
    }

    void testForceRemoteDiscovery()
    {
        write({ makeRecord("d", ItemTypeDirectory, "real"), makeRecord("d/f", ItemTypeFile, "real"),
            makeRecord("d/e", ItemTypeDirectory, "real") });
        // Only the directories "d" and "d/e" get "_invalid_", and the file "d/f" keeps its etag.
        _journal->forceRemoteDiscoveryDevaZuru();
        QCOMPARE(etagOf("d"), QByteArray("_invalid_"));
        QCOMPARE(etagOf("d/e"), QByteArray("_invalid_"));
        QCOMPARE(etagOf("d/f"), QByteArray("real"));
    }

    void testAvoidRenames()
    {
        write({ makeRecord("p", ItemTypeDirectory, "real"), makeRecord("x", ItemTypeDirectory, "real"),
            makeRecord("x/y"), makeRecord("xy") });
        // For "x" and every record below it, the file id and inode are cleared and x's etag is
        // invalidated. "xy" shares the prefix and "p" is unrelated, so both stay as written.
        _journal->avoidRenamesOnDevaZuru("x");

        SyncJournalFileRecord record;
        for (const auto &path : { "x", "x/y" }) {
            QVERIFY(_journal->getFileRecord(QByteArray(path), &record));
            QCOMPARE(record._fileId, QByteArray());
            QCOMPARE(record._inode, 0u);
        }
        // "xy" keeps the file id and inode that makeRecord gave it.
        QVERIFY(_journal->getFileRecord(QByteArray("xy"), &record));
        QCOMPARE(record._fileId, QByteArray("00000001ocid"));
        QCOMPARE(record._inode, 1u);
        QCOMPARE(etagOf("x"), QByteArray("_invalid_"));
        QCOMPARE(etagOf("p"), QByteArray("real"));
    }

    // ---- Conflicts ----

    void testConflictRecords()
    {
        // A missing record is invalid, and its base modtime reads -1 rather than 0.
        const auto missing = _journal->conflictRecord("none");
        QVERIFY(!missing.isValid());
        QCOMPARE(missing._baseModtime, -1);

        _journal->setConflictRecord(conflict("f (conflicted copy 2024-01-02 030405).txt", "f.txt"));
        auto later = conflict("f (conflicted copy 2024-01-02 030405).txt", "f.txt", "00000099oc");
        later._baseModtime = 5;
        // A second record for the same path replaces the first, so the new id and modtime are read
        // back and only one path is listed.
        _journal->setConflictRecord(later);

        const auto read = _journal->conflictRecord("f (conflicted copy 2024-01-02 030405).txt");
        QVERIFY(read.isValid());
        QCOMPARE(read._path, later._path);
        QCOMPARE(read._baseFileId, QByteArray("00000099oc"));
        QCOMPARE(read._baseModtime, 5);
        QCOMPARE(read._baseEtag, QByteArray("baseEtag"));
        QCOMPARE(read._initialBasePath, QByteArray("f.txt"));
        QCOMPARE(_journal->conflictRecordPaths(), QByteArrayList({ later._path }));

        // Deleting an unknown path leaves the table as it is.
        _journal->deleteConflictRecord("none");
        _journal->deleteConflictRecord(later._path);
        QVERIFY(_journal->conflictRecordPaths().isEmpty());
    }

    void testConflictFileBaseName()
    {
        // The base file moved after the conflict arose: its file id finds it.
        auto moved = makeRecord("moved/f.txt");
        moved._fileId = "00000042oc";
        write({ moved });
        _journal->setConflictRecord(conflict("f (conflicted copy 2024-01-02 030405).txt", "f.txt", "00000042oc"));
        // The stored file id leads to the base file's current path, not to its initial one.
        QCOMPARE(_journal->conflictFileBaseName("f (conflicted copy 2024-01-02 030405).txt"), QByteArray("moved/f.txt"));

        // A record whose file id matches nothing, or no record: the name decides.
        _journal->setConflictRecord(conflict("g (conflicted copy 2024-01-02 030405).txt", "g.txt", "00000077oc"));
        // The file id matches no file record, so the stored initial base path is returned.
        QCOMPARE(_journal->conflictFileBaseName("g (conflicted copy 2024-01-02 030405).txt"), QByteArray("g.txt"));
        // With no conflict record, the base name comes from the conflict-style name itself,
        // dropping the marker and keeping the extension.
        QCOMPARE(_journal->conflictFileBaseName("h_conflict-20240102-030405.txt"), QByteArray("h.txt"));
        // A name without a conflict marker yields an empty result.
        QCOMPARE(_journal->conflictFileBaseName("plain.txt"), QByteArray());
    }

    void testCaseClashRecords()
    {
        _journal->setCaseConflictRecord(conflict("Foo (case clash from 2024-01-02 030405).txt", "foo.txt"));
        // The base path is unique: a second record for it replaces the first.
        QVERIFY(QMetaObject::invokeMethod(_journal.get(), "setCaseConflictRecord",
            Q_ARG(TWC::ConflictRecord, conflict("FOO (case clash from 2024-01-02 030405).txt", "foo.txt"))));
        QCOMPARE(_journal->caseClashConflictRecordPaths(),
            QByteArrayList({ "FOO (case clash from 2024-01-02 030405).txt" }));

        // The lookup by base path finds the replacing "FOO" record, with the base modtime set by
        // conflict().
        const auto byBase = _journal->caseConflictRecordByBasePath(QStringLiteral("foo.txt"));
        QCOMPARE(byBase._path, QByteArray("FOO (case clash from 2024-01-02 030405).txt"));
        QCOMPARE(byBase._baseModtime, 1700000000);
        const auto byPath = _journal->caseConflictRecordByPath(QStringLiteral("FOO (case clash from 2024-01-02 030405).txt"));
        QCOMPARE(byPath._initialBasePath, QByteArray("foo.txt"));
        QVERIFY(!_journal->caseConflictRecordByPath(QStringLiteral("nothing")).isValid());

        // The delete call also goes through the meta-object system by name.
        QVERIFY(QMetaObject::invokeMethod(_journal.get(), "deleteCaseClashConflictByPathRecord",
            Q_ARG(QString, QStringLiteral("FOO (case clash from 2024-01-02 030405).txt"))));
        QVERIFY(_journal->caseClashConflictRecordPaths().isEmpty());
    }

    // ---- Checksum types, fingerprint, locked folders, file table ----

    void testChecksumTypes()
    {
        auto first = makeRecord("a");
        first._checksumHeader = "SHA1:aa";
        auto second = makeRecord("b");
        second._checksumHeader = "SHA1:bb";
        auto third = makeRecord("c");
        third._checksumHeader = "MD5:cc";
        write({ first, second, third });
        _journal->close();

        RawSqlite raw(journalPath());
        // Two SHA1 headers and one MD5 header yield two type rows. The test expects ids in order
        // of first use, so the lower id belongs to SHA1.
        const auto rows = raw.rows("SELECT id, name FROM checksumtype ORDER BY id;");
        QCOMPARE(rows.size(), 2);
        const int sha1 = rows[0][0].toInt();
        const int md5 = rows[1][0].toInt();
        QVERIFY(sha1 != md5);
        // Both SHA1 records refer to a single type id instead of adding a row each.
        QCOMPARE(raw.value("SELECT count(DISTINCT contentChecksumTypeId) FROM metadata WHERE path IN ('a', 'b');")
                     .toInt(),
            1);

        QCOMPARE(_journal->getChecksumType(sha1), QByteArray("SHA1"));
        QCOMPARE(_journal->getChecksumType(md5), QByteArray("MD5"));
        TestUtils::LogCapture log(dbCategory);
        // An id with no row gives an empty name and logs the warning checked next.
        QCOMPARE(_journal->getChecksumType(999), QByteArray());
        QVERIFY(log.contains(QStringLiteral("No checksum type mapping found for")));
    }

    void testChecksumTypeIdsFollowARecreatedFile()
    {
        auto record = makeRecord("a");
        record._checksumHeader = "SHA1:aa";
        write({ record });
        _journal->close();

        // The file is damaged and made anew: ids known from the old file mean nothing there.
        TestUtils::writeFile(_dir.path(), QFileInfo(journalPath()).fileName(), QByteArray(8192, 'q'));
        QFile::remove(journalPath() + "-wal");
        auto md5 = makeRecord("m");
        md5._checksumHeader = "MD5:mm";
        // MD5 is written first this time, so a SHA1 id remembered from the old file would not name
        // SHA1 in the new one.
        write({ md5, record });

        SyncJournalFileRecord read;
        QVERIFY(_journal->getFileRecord(QByteArray("a"), &read));
        QCOMPARE(read._checksumHeader, QByteArray("SHA1:aa"));
        QVERIFY(_journal->getFileRecord(QByteArray("m"), &read));
        QCOMPARE(read._checksumHeader, QByteArray("MD5:mm"));
    }

    void testDataFingerprint()
    {
        // A new journal has no fingerprint.
        QCOMPARE(_journal->dataFingerprint(), QByteArray());
        _journal->setDataFingerprint("first");
        _journal->setDataFingerprint("second");
        QCOMPARE(_journal->dataFingerprint(), QByteArray("second"));
        // Setting an empty value reads back as empty.
        _journal->setDataFingerprint(QByteArray());
        QCOMPARE(_journal->dataFingerprint(), QByteArray());
        _journal->close();
        RawSqlite raw(journalPath());
        // After three sets the table holds one row, so each set replaces the last, even an empty
        // one.
        QCOMPARE(raw.value("SELECT count(*) FROM datafingerprint;").toInt(), 1);
    }

    void testLockedEncryptedFolders()
    {
        // An unknown folder id yields an empty token.
        QCOMPARE(_journal->e2EeLockedFolder("1"), QByteArray());
        _journal->setE2EeLockedFolder("1", "token-a");
        // A second token for "1" replaces the first.
        _journal->setE2EeLockedFolder("1", "token-b");
        _journal->setE2EeLockedFolder("2", "token-c");
        QCOMPARE(_journal->e2EeLockedFolder("1"), QByteArray("token-b"));

        auto folders = _journal->e2EeLockedFolders();
        // The order of the returned list is not fixed here, so it is sorted before comparing.
        std::sort(folders.begin(), folders.end());
        QCOMPARE(folders, (QList<QPair<QByteArray, QByteArray>>({ { "1", "token-b" }, { "2", "token-c" } })));

        _journal->deleteE2EeLockedFolder("1");
        // Deleting an unknown id leaves the other folders in place.
        _journal->deleteE2EeLockedFolder("none");
        QCOMPARE(_journal->e2EeLockedFolders().size(), 1);
    }

    void testClearFileTableKeepsOtherTables()
    {
        write({ makeRecord("a"), makeRecord("b") });
        _journal->setErrorBlacklistEntry(blacklistRecord(QStringLiteral("a")));
        QVERIFY(_journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { "s/" }));
        _journal->internalPinStates().setForPath("a", PinState::OnlineOnly);
        _journal->setConflictRecord(conflict("c", "a"));
        SyncJournalDb::DownloadInfo download;
        download._valid = true;
        _journal->setDownloadInfo(QStringLiteral("a"), download);

        // Only file records go, while every other table filled above keeps its entry, as the
        // checks below show.
        _journal->clearFileTable();
        QCOMPARE(_journal->getFileRecordCount(), 0);
        QCOMPARE(_journal->errorBlackListEntryCount(), 1);
        bool ok = false;
        QCOMPARE(_journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList({ "s/" }));
        QCOMPARE(*_journal->internalPinStates().rawForPath("a"), PinState::OnlineOnly);
        QVERIFY(_journal->conflictRecord("c").isValid());
        QCOMPARE(_journal->downloadInfoCount(), 1);
    }

    void testMarkVirtualFilesForDownload_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QList<QByteArray>>("marked");
        QTest::addColumn<QList<QByteArray>>("invalidated");
        // "folder": virtual files below "top/f" are marked, and "top/f", its subdirectory and its
        // parent "top" are invalidated. The sibling "top/f-x" and the placeholder "top/fv" stay
        // untouched.
        QTest::newRow("folder") << QByteArray("top/f") << QList<QByteArray>({ "top/f/v", "top/f/sub/v" })
                                << QList<QByteArray>({ "top", "top/f", "top/f/sub" });
        // An empty path means the root: every virtual file is marked and every directory is
        // invalidated.
        QTest::newRow("root") << QByteArray()
                              << QList<QByteArray>({ "top/f/v", "top/f/sub/v", "top/f-x/v", "top/fv" })
                              << QList<QByteArray>({ "top", "top/f", "top/f/sub", "top/f-x" });
        // Naming a placeholder itself marks nothing and invalidates only its parent "top".
        QTest::newRow("a placeholder itself") << QByteArray("top/fv") << QList<QByteArray>()
                                              << QList<QByteArray>({ "top" });
    }

    void testMarkVirtualFilesForDownload()
    {
        QFETCH(QByteArray, path);
        QFETCH(QList<QByteArray>, marked);
        QFETCH(QList<QByteArray>, invalidated);

        const QList<QPair<QByteArray, ItemType>> rows = { { "top", ItemTypeDirectory },
            { "top/f", ItemTypeDirectory }, { "top/f/v", ItemTypeVirtualFile }, { "top/f/sub", ItemTypeDirectory },
            { "top/f/sub/v", ItemTypeVirtualFile }, { "top/f/file", ItemTypeFile }, { "top/f-x", ItemTypeDirectory },
            { "top/f-x/v", ItemTypeVirtualFile }, { "top/fv", ItemTypeVirtualFile } };
        for (const auto &row : rows) {
            write({ makeRecord(row.first, row.second, "real") });
        }

        _journal->markVirtualFileForDownloadRecursively(path);

        for (const auto &row : rows) {
            SyncJournalFileRecord record;
            QVERIFY(_journal->getFileRecord(row.first, &record));
            // Records outside marked keep their types, including the regular file "top/f/file".
            QCOMPARE(record._type, marked.contains(row.first) ? ItemTypeVirtualFileDownload : row.second);
            QCOMPARE(record._etag, invalidated.contains(row.first) ? QByteArray("_invalid_") : QByteArray("real"));
        }
    }

    // ---- Pin states ----

    void testPinStateInheritance_data()
    {
        QTest::addColumn<PinRow>("row");

        using Rows = PinRows;
        // PinRow stores states as ints, so the enum values are cast to fill it.
        const int local = static_cast<int>(PinState::AlwaysLocal);
        const int online = static_cast<int>(PinState::OnlineOnly);
        // The root is OnlineOnly and "a" is AlwaysLocal.
        const Rows rootAndA = { { "", online }, { "a", local } };
        QTest::newRow("empty table: path") << PinRow{.path = "x/y"};
        QTest::newRow("empty table: root") << PinRow{};
        // "a/b" has no row of its own, so it reads raw Inherited and takes AlwaysLocal from "a"
        // for both effective answers.
        QTest::newRow("below a") << PinRow{.stored = rootAndA, .path = "a/b"};
        // "c" has no stored parent but the root, so it takes the root's OnlineOnly.
        QTest::newRow("outside a") << PinRow{.stored = rootAndA, .path = "c", .effective = PinState::OnlineOnly,
            .recursive = PinState::OnlineOnly};
        // The root's recursive answer is Inherited because "a" below it differs from it.
        QTest::newRow("root") << PinRow{.stored = rootAndA, .raw = PinState::OnlineOnly,
            .effective = PinState::OnlineOnly, .recursive = PinState::Inherited};
        // "a/b" is stored as 0, which the row's name calls Inherited. Lookup passes over it and
        // takes "a"'s OnlineOnly.
        QTest::newRow("stored Inherited is skipped") << PinRow{.stored = Rows({{"a", online}, {"a/b", 0}}),
            .path = "a/b", .effective = PinState::OnlineOnly, .recursive = PinState::OnlineOnly};
        // "ab" is no parent of "a/b", so the empty-table defaults hold.
        QTest::newRow("ab is no parent of a/b") << PinRow{.stored = Rows({{"ab", online}}), .path = "a/b"};
        // "a/x" differs from "a", so the recursive answer for "a" is Inherited.
        QTest::newRow("mixed below a") << PinRow{.stored = Rows({{"a", local}, {"a/x", online}}), .path = "a",
            .raw = PinState::AlwaysLocal, .recursive = PinState::Inherited};
        // "a/x" agrees with "a", and "ab" does not lie below "a", so the recursive answer stays
        // AlwaysLocal.
        QTest::newRow("agreeing below a") << PinRow{.stored = Rows({{"a", local}, {"a/x", local}, {"ab", online}}),
            .path = "a", .raw = PinState::AlwaysLocal};
        // Nothing is stored for the root, yet the OnlineOnly "a/x" below it makes its recursive
        // answer Inherited.
        QTest::newRow("root with a differing state below")
            << PinRow{.stored = Rows({{"a/x", online}}), .recursive = PinState::Inherited};
    }

    void testPinStateInheritance()
    {
        QFETCH(PinRow, row);

        auto pins = _journal->internalPinStates();
        for (const auto &[path, state] : row.stored) {
            pins.setForPath(path, static_cast<PinState>(state));
        }
        // An empty answer would mean the lookup failed, which testPinStatesWithoutAnswer covers,
        // so each one is checked before it is dereferenced.
        const auto rawState = pins.rawForPath(row.path);
        QVERIFY(rawState);
        QCOMPARE(*rawState, row.raw);
        const auto effectiveState = pins.effectiveForPath(row.path);
        QVERIFY(effectiveState);
        QCOMPARE(*effectiveState, row.effective);
        const auto recursiveState = pins.effectiveForPathRecursive(row.path);
        QVERIFY(recursiveState);
        QCOMPARE(*recursiveState, row.recursive);
    }

    void testPinStateWipeListAndStaleRows()
    {
        auto pins = _journal->internalPinStates();
        // The paths are the root "", the prefix sibling "ab", and "gone", which never gets a file
        // record.
        for (const auto &path : { "", "a", "a/x", "ab", "gone" }) {
            pins.setForPath(QByteArray(path), PinState::OnlineOnly);
        }
        // Removes "a" and "a/x" but not "ab".
        pins.wipeForPathAndBelow("a");
        auto list = pins.rawList();
        QVERIFY(list);
        QStringList paths;
        for (const auto &entry : *list) {
            paths.append(QString::fromUtf8(entry.first));
            QCOMPARE(entry.second, PinState::OnlineOnly);
        }
        paths.sort();
        QCOMPARE(paths, QStringList({ "", "ab", "gone" }));

        // Stale rows go, except the root's and those of known paths.
        write({ makeRecord("ab") });
        _journal->deleteStaleFlagsEntries();
        QCOMPARE(pins.rawList()->size(), 2);
        // With its row gone, "gone" reads as Inherited.
        QCOMPARE(*pins.rawForPath("gone"), PinState::Inherited);
        QCOMPARE(*pins.rawForPath(""), PinState::OnlineOnly);

        // Wiping from the root empties the whole table.
        pins.wipeForPathAndBelow("");
        QVERIFY(pins.rawList()->isEmpty());
    }

    void testPinStatesWithoutAnswer()
    {
        // The state is stored before the lock, so the empty answers below come from the lock and
        // not from missing data.
        _journal->internalPinStates().setForPath("a", PinState::OnlineOnly);
        const auto holder = lockJournal();
        auto pins = _journal->internalPinStates();
        // Each getter reports a failed read as an empty answer, which is distinct from Inherited.
        QVERIFY(!pins.rawForPath("a"));
        QVERIFY(!pins.effectiveForPath("a"));
        QVERIFY(!pins.effectiveForPathRecursive("a"));
        QVERIFY(!pins.rawList());
        QVERIFY(!_journal->hasHydratedOrDehydratedFiles("a"));
        // Rolls back before the holder is destroyed, which restores the version row.
        holder->exec("ROLLBACK;");
    }
};

// Runs the tests without a GUI application. The moc include supplies the meta-object code for the
// Q_OBJECT class defined in this file.
QTEST_GUILESS_MAIN(TestJournalTables)
#include "test_journaltables.moc"
