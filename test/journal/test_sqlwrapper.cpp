/*
 * Exercises SqlDatabase, SqlQuery and PreparedSqlQueryManager against real SQLite files in a
 * temporary directory. The tests cover preparing, the difference between exec() and next(), how
 * each C++ type is bound, and cached statements across closing and reopening a database. They also
 * cover busy retries and how opening treats a file: damaged files are moved aside under numbered
 * ".corrupt" names and a fresh one is made, while locked, unreadable or read-only files are left
 * as they are. Log lines in the sql category are checked through LogCapture. The case that must
 * abort runs in a child process.
 */
#include "childprocess.h"
#include "logcapture.h"
#include "pinstate.h"
#include "preparedsqlquerymanager.h"
#include "rawsqlite.h"
#include "sqldatabase.h"
#include "sqlquery.h"
#include "testfiles.h"
#include "tundroenums.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <functional>

using namespace TWC;
using namespace std::chrono_literals;

class TestSqlWrapper : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // Defaults to "test.db"; cleanup empties the directory, so each test starts without this file.
    QString dbPath(const QString &name = QStringLiteral("test.db")) const { return _dir.filePath(name); }

private slots:
    void init()
    {
        QVERIFY(_dir.isValid());
        // A held lock must fail within a fraction of a second, not after minutes.
        SqlDatabase::setBusyWaits(20ms, 2ms);
    }

    void cleanup()
    {
        TestUtils::removeFilesIn(_dir.path());
    }

    void testPrepareEmptyAndInvalidTexts()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(dbPath()));

        SqlQuery query(db);
        // A query that has not prepared anything reports no error.
        QCOMPARE(query.errorId(), 0);
        // Empty text returns 0 yet leaves no statement, so exec() then fails and logs.
        QCOMPARE(query.prepare(""), 0);
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.database.sql"));
        QVERIFY(!query.exec());
        QVERIFY(log.contains(QStringLiteral("Can't exec query, statement unprepared.")));

        // A misspelled keyword fails in SQLite's prepare, and the code and message are kept on the
        // query.
        const int failure = query.prepare("SELEKT 1");
        QCOMPARE(failure, SQLITE_ERROR);
        QVERIFY(log.contains(QStringLiteral("Sqlite prepare statement error:")));
        QVERIFY(!query.error().isEmpty());
        // Blank text prepares nothing and answers the previous code.
        QCOMPARE(query.prepare("  \n "), failure);
        // No query text is recorded after the blank prepare.
        QCOMPARE(query.lastQuery(), QByteArray());

        // Preparing on a closed database fails without reaching SQLite.
        db.close();
        // A query made after close() has no connection to prepare on.
        SqlQuery closedQuery(db);
        QVERIFY(closedQuery.prepare("SELECT 1") != 0);
        QVERIFY(!closedQuery.next().succeeded);
    }

    void testExecStepsOnlyDataChangingStatements()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(dbPath()));

        SqlQuery create("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);", db);
        QVERIFY(create.exec());

        SqlQuery insert("INSERT INTO t(v) VALUES ('a'), ('b');", db);
        QVERIFY(insert.exec());
        // Counts both rows of the multi-row insert.
        QCOMPARE(insert.numRowsAffected(), 2);

        // A PRAGMA takes effect only when next() steps it.
        SqlQuery pragma(" pragma user_version = 7; ", db);
        // Detected despite the leading space and lower case.
        QVERIFY(pragma.isPragma());
        QVERIFY(pragma.exec());
        SqlQuery version("PRAGMA user_version;", db);
        QVERIFY(version.next().rowAvailable);
        QCOMPARE(version.intValue(0), 0);
        version.reset_and_clear_bindings();
        QVERIFY(pragma.next().succeeded);
        QVERIFY(version.next().rowAvailable);
        QCOMPARE(version.intValue(0), 7);

        SqlQuery select("select v from t order by id", db);
        // Detection also ignores case for SELECT.
        QVERIFY(select.isSelect());
        QVERIFY(select.exec());
        QVERIFY(select.next().rowAvailable);
        QCOMPARE(select.stringValue(0), QStringLiteral("a"));
        QVERIFY(select.next().rowAvailable);
        // The third step succeeds but finds no row, which marks the end of the results.
        const auto end = select.next();
        QVERIFY(end.succeeded);
        QVERIFY(!end.rowAvailable);

        // A data-changing statement that yields a row is not a success of exec(), and not logged.
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.database.sql"));
        SqlQuery returning("INSERT INTO t(v) VALUES ('c') RETURNING id;", db);
        QVERIFY(!returning.exec());
        // The code of the step that yielded the row is kept as the error id.
        QCOMPARE(returning.errorId(), SQLITE_ROW);
        QVERIFY(log.lines().isEmpty());

        // The table was empty when 'a' was inserted, so 'a' got id 1 and this insert breaks the
        // primary key.
        SqlQuery broken("INSERT INTO t(id, v) VALUES (1, 'duplicate');", db);
        QVERIFY(!broken.exec());
        QCOMPARE(broken.errorId(), SQLITE_CONSTRAINT);
        QVERIFY(log.contains(QStringLiteral("Sqlite exec statement error:")));
    }

    void testBindingByType()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(dbPath()));

        // Each case holds a binder, the typeof() result SQLite should report, and the expected
        // value, with an invalid QVariant meaning NULL.
        struct Case
        {
            const char *name;
            std::function<void(SqlQuery &)> bind;
            QString type;
            QVariant value;
        };
        // Note the contrasts: a null QString binds NULL but a null QByteArray binds empty text;
        // quint64 max reads back as -1, the same 64 bits taken as signed; enums bind as integers;
        // date and time bind as ISO text with milliseconds.
        const QList<Case> cases = {
            { "null string", [](SqlQuery &q) { q.bindValue(1, QString()); }, QStringLiteral("null"), QVariant() },
            { "empty string", [](SqlQuery &q) { q.bindValue(1, QStringLiteral("")); }, QStringLiteral("text"),
                QStringLiteral("") },
            { "unicode string", [](SqlQuery &q) { q.bindValue(1, QStringLiteral("Ä/ß")); }, QStringLiteral("text"),
                QStringLiteral("Ä/ß") },
            { "byte array is text", [](SqlQuery &q) { q.bindValue(1, QByteArray("a\xc3\xa4")); },
                QStringLiteral("text"), QStringLiteral("aä") },
            { "null byte array is empty text", [](SqlQuery &q) { q.bindValue(1, QByteArray()); },
                QStringLiteral("text"), QStringLiteral("") },
            { "bool", [](SqlQuery &q) { q.bindValue(1, true); }, QStringLiteral("integer"), 1LL },
            { "int", [](SqlQuery &q) { q.bindValue(1, -5); }, QStringLiteral("integer"), -5LL },
            { "unsigned 32-bit", [](SqlQuery &q) { q.bindValue(1, 4000000000u); }, QStringLiteral("integer"),
                4000000000LL },
            { "unsigned 64-bit", [](SqlQuery &q) { q.bindValue(1, std::numeric_limits<quint64>::max()); },
                QStringLiteral("integer"), -1LL },
            { "signed 64-bit", [](SqlQuery &q) { q.bindValue(1, qint64(-1) << 40); }, QStringLiteral("integer"),
                static_cast<qlonglong>(qint64(-1) << 40) },
            { "double", [](SqlQuery &q) { q.bindValue(1, 1.5); }, QStringLiteral("real"), 1.5 },
            { "item type", [](SqlQuery &q) { q.bindValue(1, ItemTypeDirectory); }, QStringLiteral("integer"), 2LL },
            { "pin state", [](SqlQuery &q) { q.bindValue(1, PinState::OnlineOnly); }, QStringLiteral("integer"),
                2LL },
            { "date-time",
                [](SqlQuery &q) { q.bindValue(1, QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6, 7))); },
                QStringLiteral("text"), QStringLiteral("2024-02-03T04:05:06.007") },
            { "time", [](SqlQuery &q) { q.bindValue(1, QTime(4, 5, 6, 7)); }, QStringLiteral("text"),
                QStringLiteral("04:05:06.007") },
            { "variant holding an int", [](SqlQuery &q) { q.bindValue(1, QVariant(42)); }, QStringLiteral("integer"),
                42LL },
            { "other variant as text", [](SqlQuery &q) { q.bindValue(1, QUrl(QStringLiteral("https://x/y"))); },
                QStringLiteral("text"), QStringLiteral("https://x/y") },
        };

        // ?1 appears twice, so one binding gives both its SQLite type and its value.
        SqlQuery query("SELECT typeof(?1), ?1;", db);
        for (const auto &c : cases) {
            // Each case starts with no binding and a statement that has not been stepped.
            query.reset_and_clear_bindings();
            c.bind(query);
            QVERIFY2(query.next().rowAvailable, c.name);
            QCOMPARE(query.stringValue(0), c.type);
            if (!c.value.isValid()) {
                QVERIFY2(query.nullValue(1), c.name);
            } else if (c.type == QStringLiteral("integer")) {
                QCOMPARE(query.int64Value(1), c.value.toLongLong());
            } else if (c.type == QStringLiteral("real")) {
                // The real value is read as text and converted, then compared as a double.
                QCOMPARE(QVariant(query.stringValue(1)).toDouble(), c.value.toDouble());
            } else {
                QCOMPARE(query.stringValue(1), c.value.toString());
            }
        }

        // Captures all categories, because the assertion message is not in the sql category; the
        // test expects that text in the log, not a crash.
        TestUtils::LogCapture log;
        SqlQuery unprepared(db);
        unprepared.bindValue(1, 1);
        QVERIFY(log.contains(QStringLiteral("ASSERT: \"false\"")));
    }

    void testCachedStatementsAcrossReopening()
    {
        SqlDatabase db;
        PreparedSqlQueryManager cache;
        QVERIFY(db.openOrCreateReadWrite(dbPath()));

        {
            // Prepares the text and caches it under this id for the given database.
            const auto query = cache.get(PreparedSqlQueryManager::GetFileRecordQuery, "SELECT ?1;", db);
            QVERIFY(query);
            query->bindValue(1, 5);
            QVERIFY(query->next().rowAvailable);
            QCOMPARE(query->intValue(0), 5);
        }
        {
            // The end of the handle reset the statement and cleared its bindings.
            const auto query = cache.get(PreparedSqlQueryManager::GetFileRecordQuery);
            QVERIFY(query);
            QVERIFY(query->next().rowAvailable);
            // NULL because the earlier binding of 5 was cleared.
            QVERIFY(query->nullValue(0));
        }

        // Closing finalizes the cached statement, so the connection really goes.
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.database.sql"));
        db.close();
        QVERIFY(!log.contains(QStringLiteral("Closing database failed")));

        QVERIFY(db.openOrCreateReadWrite(dbPath()));
        // After the reopen, passing new text prepares it on the new connection; the result 2 shows
        // the new text is in use.
        const auto query = cache.get(PreparedSqlQueryManager::GetFileRecordQuery, "SELECT ?1 + 1;", db);
        QVERIFY(query);
        query->bindValue(1, 1);
        QVERIFY(query->next().rowAvailable);
        QCOMPARE(query->intValue(0), 2);

        const auto bad = cache.get(PreparedSqlQueryManager::GetAllFilesQuery, "SELECT FROM nowhere", db);
        // Text that fails to prepare gives an empty handle.
        QVERIFY(!bad);
    }

    void testCacheServesOneDatabaseOnly()
    {
        // This branch runs only in the child: serving the same id for a second database must stop
        // the process.
        if (TestUtils::inChildProcess()) {
            SqlDatabase first;
            SqlDatabase second;
            QVERIFY(first.openOrCreateReadWrite(dbPath(QStringLiteral("a.db"))));
            QVERIFY(second.openOrCreateReadWrite(dbPath(QStringLiteral("b.db"))));
            PreparedSqlQueryManager cache;
            QVERIFY(cache.get(PreparedSqlQueryManager::GetFileRecordQuery, "SELECT 1;", first));
            // Left unchecked because the child is expected to abort inside this call.
            cache.get(PreparedSqlQueryManager::GetFileRecordQuery, "SELECT 1;", second);
            return;
        }
        const auto result = TestUtils::runTestFunctionInChildDetailed(QStringLiteral("testCacheServesOneDatabaseOnly"), {});
        // The parent checks only that the child crashed and printed the enforcement message.
        QVERIFY(result.crashed);
        QVERIFY(result.output.contains("ENFORCE: \"!query._sqldb || &db == query._sqldb\""));
    }

    void testBusyStatementIsRetried()
    {
        {
            SqlDatabase db;
            QVERIFY(db.openOrCreateReadWrite(dbPath()));
            QVERIFY(SqlQuery("CREATE TABLE t(v);", db).exec());
        }

        // Changed for this test only; init sets the usual values again before the next test.
        SqlDatabase::setBusyWaits(0ms, 1ms);
        RawSqlite holder(dbPath());
        // The exclusive transaction makes every read on another connection find the file busy.
        QCOMPARE(holder.exec("BEGIN EXCLUSIVE;"), SQLITE_OK);

        SqlDatabase db;
        QVERIFY(db.openHelper(dbPath(), SQLITE_OPEN_READWRITE));

        // Each attempt that finds the file held passes through the busy handler, which answers
        // at once so that the wrapper's own retries are what is counted.
        struct BusyProbe
        {
            int attempts = 0;
            RawSqlite *releaseAfterFirst = nullptr;
        } probe;
        // This busy handler replaces SQLite's waiting. Returning 0 makes SQLite report SQLITE_BUSY
        // at once, so each call counts one attempt by the wrapper.
        sqlite3_busy_handler(
            db.sqliteDb(),
            [](void *data, int) {
                auto *p = static_cast<BusyProbe *>(data);
                ++p->attempts;
                // When armed, the first call commits the holder's transaction, which frees the
                // file, and then disarms so this happens only once.
                if (p->releaseAfterFirst) {
                    p->releaseAfterFirst->exec("COMMIT;");
                    p->releaseAfterFirst = nullptr;
                }
                return 0;
            },
            &probe);

        // Held beyond all retries: the prepare gives up after its 20 attempts.
        {
            TestUtils::LogCapture log(QStringLiteral("vantory.sync.database.sql"));
            SqlQuery query(db);
            QCOMPARE(query.prepare("SELECT * FROM t;"), SQLITE_BUSY);
            // Every attempt found the file held, and the prepare stopped after the twentieth.
            QCOMPARE(probe.attempts, 20);
            QVERIFY(log.contains(QStringLiteral("Sqlite prepare statement error:")));
        }

        // Released while the retries go on (right after the first attempt found it held): the
        // prepare succeeds.
        probe = { 0, &holder };
        SqlQuery query(db);
        QCOMPARE(query.prepare("SELECT count(*) FROM t;"), 0);
        // Only the first attempt found the file busy; the retry after the commit succeeded without
        // calling the handler again.
        QCOMPARE(probe.attempts, 1);
        QVERIFY(query.next().rowAvailable);
    }

    void testDamagedFileIsMovedAsideAndRecreated_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("garbage bytes") << QStringLiteral("garbage");
        QTest::newRow("damaged page") << QStringLiteral("page");
    }

    void testDamagedFileIsMovedAsideAndRecreated()
    {
        QFETCH(QString, damage);
        const QString path = dbPath();

        if (damage == QStringLiteral("garbage")) {
            // Bytes that do not form an SQLite header.
            TestUtils::writeFile(_dir.path(), QStringLiteral("test.db"), QByteArray(8192, 'x'));
        } else {
            {
                RawSqlite raw(path);
                QCOMPARE(raw.exec("CREATE TABLE t(v TEXT); CREATE INDEX t_v ON t(v);"), SQLITE_OK);
                // 2000 rows grow the file past six pages, so a page away from the header can be
                // damaged.
                QCOMPARE(raw.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                                  "INSERT INTO t SELECT printf('%08d-some-text', i) FROM n;"),
                    SQLITE_OK);
            }
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.size() > 6 * 4096);
            // With SQLite's default 4096-byte pages this starts inside the fourth page. The header
            // page stays intact, so the file opens and only the consistency check finds the
            // damage.
            file.seek(3 * 4096 + 16);
            file.write(QByteArray(3000, '\xff'));
        }
        // Read before the open so the moved-aside copy can be compared byte for byte.
        const QByteArray damagedBytes = TestUtils::readFile(path);
        // Stale companion files that the new database must not take over.
        TestUtils::writeFile(_dir.path(), QStringLiteral("test.db-wal"), QByteArray("old wal"));
        TestUtils::writeFile(_dir.path(), QStringLiteral("test.db-shm"), QByteArray("old shm"));

        TestUtils::LogCapture log(QStringLiteral("vantory.sync.database.sql"));
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(path));
        QVERIFY(log.contains(QStringLiteral("Consistency check failed, removing broken db")));

        // The damaged data is kept beside the new file; none of its companions is left at the old
        // names for the new file to pick up.
        QCOMPARE(TestUtils::readFile(path + QStringLiteral(".corrupt")), damagedBytes);
        QVERIFY(TestUtils::readFile(path + QStringLiteral("-wal")) != QByteArray("old wal"));
        QVERIFY(TestUtils::readFile(path + QStringLiteral("-shm")) != QByteArray("old shm"));

        SqlQuery check("SELECT count(*) FROM sqlite_master;", db);
        QVERIFY(check.next().rowAvailable);
        // The recreated database has an empty schema.
        QCOMPARE(check.intValue(0), 0);
        QVERIFY(SqlQuery("CREATE TABLE fresh(v);", db).exec());
    }

    // A file damaged again must not cost the copy kept from the first damage.
    void testEveryDamagedCopyIsKept()
    {
        const QString path = dbPath();
        // A companion left at the first free number's name makes that name taken as well.
        TestUtils::writeFile(_dir.path(), QStringLiteral("test.db.corrupt.2-wal"), "someone's rescue attempt");

        const QList<QByteArray> damages = { QByteArray(8192, 'a'), QByteArray(8192, 'b'), QByteArray(8192, 'c') };
        // Each pass writes new garbage to test.db and opens it, moving the damaged file aside each
        // time. Three passes give ".corrupt", ".corrupt.1", and then ".corrupt.3", since 2 is
        // taken.
        for (const auto &damage : damages) {
            TestUtils::writeFile(_dir.path(), QStringLiteral("test.db"), damage);
            SqlDatabase db;
            QVERIFY(db.openOrCreateReadWrite(path));
        }

        QCOMPARE(TestUtils::readFile(path + QStringLiteral(".corrupt")), damages[0]);
        QCOMPARE(TestUtils::readFile(path + QStringLiteral(".corrupt.1")), damages[1]);
        QVERIFY(!QFile::exists(path + QStringLiteral(".corrupt.2")));
        QCOMPARE(TestUtils::readFile(path + QStringLiteral(".corrupt.2-wal")), QByteArray("someone's rescue attempt"));
        QCOMPARE(TestUtils::readFile(path + QStringLiteral(".corrupt.3")), damages[2]);
    }

    void testFileIsKeptWhenNotDamaged_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("locked by another connection") << QStringLiteral("locked");
        QTest::newRow("unreadable") << QStringLiteral("unreadable");
    }

    void testFileIsKeptWhenNotDamaged()
    {
        QFETCH(QString, failure);
        const QString path = dbPath();
        {
            RawSqlite raw(path);
            QCOMPARE(raw.exec("CREATE TABLE keep(v); INSERT INTO keep VALUES ('precious');"), SQLITE_OK);
        }
        const QByteArray before = TestUtils::readFile(path);

        std::unique_ptr<RawSqlite> holder;
        if (failure == QStringLiteral("locked")) {
            // Exclusive locking mode and an open write transaction keep the file locked for as
            // long as holder lives.
            holder = std::make_unique<RawSqlite>(path);
            QCOMPARE(holder->exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; INSERT INTO keep VALUES ('x');"),
                SQLITE_OK);
        } else {
            // Skipped as root, because root can read the file whatever its permissions.
            TWC_SKIP_IF_ROOT();
            QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
        }

        SqlDatabase db;
        QVERIFY(!db.openOrCreateReadWrite(path));
        QVERIFY(!db.isOpen());
        // A failure caused by a lock or by permissions is not treated as damage, so nothing is
        // moved aside.
        QVERIFY(!QFile::exists(path + QStringLiteral(".corrupt")));

        // Releasing the lock and restoring permissions lets the same file open again with its row.
        holder.reset();
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(TestUtils::readFile(path), before);
        QVERIFY(db.openOrCreateReadWrite(path));
        SqlQuery query("SELECT v FROM keep;", db);
        QVERIFY(query.next().rowAvailable);
        QCOMPARE(query.stringValue(0), QStringLiteral("precious"));
    }

    void testReadOnlyOpenNeverChangesTheFile()
    {
        const QString path = dbPath();
        // A file of garbage, which a read-write open would move aside.
        TestUtils::writeFile(_dir.path(), QStringLiteral("test.db"), QByteArray(4096, 'x'));

        TestUtils::LogCapture log(QStringLiteral("vantory.sync.database.sql"));
        SqlDatabase db;
        QVERIFY(!db.openReadOnly(path));
        QVERIFY(log.contains(QStringLiteral("Consistency check failed in readonly mode, giving up")));
        // The read-only open fails without moving or rewriting the file.
        QCOMPARE(TestUtils::readFile(path), QByteArray(4096, 'x'));
        QVERIFY(!QFile::exists(path + QStringLiteral(".corrupt")));

        // A read-only open of a missing path fails and does not create the file.
        QVERIFY(!db.openReadOnly(dbPath(QStringLiteral("missing.db"))));
        QVERIFY(!QFile::exists(dbPath(QStringLiteral("missing.db"))));
    }
};

QTEST_GUILESS_MAIN(TestSqlWrapper)
#include "test_sqlwrapper.moc"
