/*
 * Exercises the per-account SQLite queue of client problem occurrences through its public calls
 * and, where needed, by editing the file directly. Each test gets a fresh temporary folder, and
 * the static dbPathForTesting points at a file inside it, so rows from one test never reach
 * another. The one test that checks the real per-account paths clears that override first. Several
 * tests open a store in an inner scope and then reopen the same file. That is how rows surviving a
 * reopen, a foreign fingerprint or edits made outside the store are checked.
 */
#include "account/account.h"
#include "config/configfile.h"
#include "services/clientstatusreportingcommon.h"
#include "services/clientstatusreportingdatabase.h"

#include "logcapture.h"
#include "tempfolder.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace TWC;

namespace {

// Looks the name up from the status, so the two agree unless a test overwrites one of them; count
// keeps the struct's default.
ClientStatusReportingRecord record(ClientStatusReportingStatus status, quint64 lastOccurrence)
{
    ClientStatusReportingRecord r;
    r.status = status;
    r.name = clientStatusstatusStringFromNumber(status);
    r.lastOccurrence = lastOccurrence;
    return r;
}

// name -> (count, lastOccurrence), for comparing queues without caring for row order.
QMap<QByteArray, QPair<quint64, quint64>> queueOf(const ClientStatusReportingDatabase &store)
{
    QMap<QByteArray, QPair<quint64, quint64>> queue;
    for (const auto &r : store.getClientStatusReportingRecords()) {
        // QMap::insert replaces an existing key, so two rows with one name would collapse into the
        // last one here; tests that care about the number of rows check the list's size instead.
        queue.insert(r.name, { r.count, r.lastOccurrence });
    }
    return queue;
}

// Runs one statement on the file behind the store's back, as an older client or a damaged
// file would have left it.
bool runOnFile(const QString &path, const QString &statement)
{
    // Stays false when the file cannot be opened as well as when the statement fails.
    bool ok = false;
    {
        // A connection name of its own keeps this handle apart from the default connection and
        // from any store's connection.
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test-side"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            ok = query.exec(statement);
            db.close();
        }
    }
    // Runs only after the inner scope has destroyed db and query; while a handle still exists, Qt
    // reports the connection as still in use.
    QSqlDatabase::removeDatabase(QStringLiteral("test-side"));
    return ok;
}

} // namespace

// The per-account queue of client problems: its file, its tables and what every operation
// leaves in them.
class TestClientStatusReportingDatabase : public QObject
{
    Q_OBJECT

    TestUtils::TempFolder _confDir;
    // Recreated in init and deleted in cleanup, so the status file and any folders under it vanish
    // between tests.
    std::unique_ptr<QTemporaryDir> _dir;
    AccountPtr _account;

    // The store is redirected here through dbPathForTesting and creates the file on its first
    // open.
    QString dbPath() const { return _dir->filePath(QStringLiteral("status.db")); }

private slots:
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        QVERIFY(_confDir.holdConfiguration());
    }

    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        // The static override is read when a store is constructed, so it has to be set before any
        // store of this test opens.
        ClientStatusReportingDatabase::dbPathForTesting = dbPath();
        // The server URL and user set here are the two values makeDbPath hashes in
        // accountsHaveFilesOfTheirOwn.
        _account = Account::create();
        _account->setUrl(QUrl(QStringLiteral("https://cloud.example.org")));
        _account->setDavUser(QStringLiteral("alice"));
    }

    void cleanup()
    {
        // Cleared so the static override never points into the folder that is deleted two lines
        // below.
        ClientStatusReportingDatabase::dbPathForTesting.clear();
        _account.clear();
        _dir.reset();
    }

    // Covers every valid status from 0 to 6, plus 7 and -1, which both map to an empty name.
    void reportNames_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("0") << 0 << QByteArray("DownloadError.CONFLICT_CASECLASH");
        QTest::newRow("1") << 1 << QByteArray("DownloadError.CONFLICT_INVALID_CHARACTERS");
        QTest::newRow("2") << 2 << QByteArray("DownloadError.SERVER_ERROR");
        QTest::newRow("3") << 3 << QByteArray("DownloadError.VIRTUAL_FILE_HYDRATION_FAILURE");
        QTest::newRow("4") << 4 << QByteArray("E2EeError.General");
        QTest::newRow("5") << 5 << QByteArray("UploadError.SERVER_ERROR");
        QTest::newRow("6") << 6 << QByteArray("UploadResult.VIRUS_DETECTED");
        QTest::newRow("Count") << 7 << QByteArray();
        QTest::newRow("negative") << -1 << QByteArray();
    }

    void reportNames()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, name);
        TestUtils::LogCapture log;
        QCOMPARE(clientStatusstatusStringFromNumber(static_cast<ClientStatusReportingStatus>(status)), name);
        // For each row, an empty name and the "Invalid status:" warning occur together: the
        // warning is logged exactly when the lookup fails.
        QCOMPARE(log.contains(QStringLiteral("Invalid status:")), name.isEmpty());
    }

    void newFileHasTablesAndFingerprint()
    {
        ClientStatusReportingDatabase store(_account.data());
        QVERIFY(store.isInitialized());
        // Column order is compared, not just presence.
        QCOMPARE(store.getTableColumns(QStringLiteral("clientstatusreporting")),
            (QList<QByteArray> { "name", "status", "count", "lastOccurrence" }));
        QCOMPARE(store.getTableColumns(QStringLiteral("keyvalue")), (QList<QByteArray> { "key", "value" }));
        // Files written by other builds are judged by this value: it is fixed by the names.
        const QByteArray names = "DownloadError.CONFLICT_CASECLASHDownloadError.CONFLICT_INVALID_CHARACTERS"
                                 "DownloadError.SERVER_ERRORDownloadError.VIRTUAL_FILE_HYDRATION_FAILURE"
                                 "E2EeError.GeneralUploadError.SERVER_ERRORUploadResult.VIRUS_DETECTED7";
        // The fingerprint is the lowercase hex MD5 of the seven names joined without separators in
        // status order, followed by the digit 7; renaming, reordering or adding a status changes
        // it.
        QCOMPARE(store.getStatusNamesHash(), QCryptographicHash::hash(names, QCryptographicHash::Md5).toHex());
        QVERIFY(store.getClientStatusReportingRecords().isEmpty());
        // A new file holds no send timestamp, so it reads back as 0.
        QCOMPARE(store.getLastSentReportTimestamp(), quint64(0));
    }

    void repeatedRecordCountsUp()
    {
        ClientStatusReportingDatabase store(_account.data());
        QVERIFY(store.isInitialized());
        // Three occurrences of one status share a single row.
        for (const quint64 time : { 100, 200, 300 }) {
            QVERIFY(store.setClientStatusReportingRecord(record(DownloadError_ServerError, time)));
        }
        // Another record of the same name keeps the status first stored.
        auto other = record(DownloadError_ServerError, 400);
        other.status = UploadError_ServerError;
        // This count of 10 is not added: the stored count ends at 4, one per call, and
        // lastOccurrence moves to this record's 400.
        other.count = 10;
        QVERIFY(store.setClientStatusReportingRecord(other));
        // A different name gives a second row with count 1 and lastOccurrence 50.
        QVERIFY(store.setClientStatusReportingRecord(record(E2EeError_General, 50)));

        const auto records = store.getClientStatusReportingRecords();
        QCOMPARE(records.size(), 2);
        // Rows come back in no promised order, so this one is searched by name.
        const auto serverError = std::find_if(records.begin(), records.end(),
            [](const auto &r) { return r.name == "DownloadError.SERVER_ERROR"; });
        QVERIFY(serverError != records.end());
        QCOMPARE(serverError->status, int(DownloadError_ServerError));
        QCOMPARE(serverError->count, quint64(4));
        QCOMPARE(serverError->lastOccurrence, quint64(400));
        QCOMPARE(queueOf(store).value("E2EeError.General"), qMakePair(quint64(1), quint64(50)));
    }

    // Each row breaks exactly one rule: a negative status, an empty name or a lastOccurrence of 0.
    void invalidRecordStoresNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<quint64>("lastOccurrence");
        QTest::newRow("status -1") << -1 << QByteArray("E2EeError.General") << quint64(100);
        QTest::newRow("empty name") << 4 << QByteArray() << quint64(100);
        QTest::newRow("no time") << 4 << QByteArray("E2EeError.General") << quint64(0);
    }

    void invalidRecordStoresNothing()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, name);
        QFETCH(quint64, lastOccurrence);
        ClientStatusReportingDatabase store(_account.data());
        QVERIFY(store.isInitialized());
        ClientStatusReportingRecord r;
        r.status = status;
        r.name = name;
        r.lastOccurrence = lastOccurrence;
        const auto result = store.setClientStatusReportingRecord(r);
        QVERIFY(!result);
        // All three cases report the same error text.
        QCOMPARE(result.error(), QStringLiteral("Invalid parameter"));
        QVERIFY(store.getClientStatusReportingRecords().isEmpty());
    }

    void fingerprintDecidesOverQueue_data()
    {
        QTest::addColumn<QString>("tamper");
        QTest::addColumn<bool>("queueKept");
        // An empty tamper statement reopens the file untouched.
        QTest::newRow("unchanged") << QString() << true;
        // Any stored fingerprint that differs from the computed one counts as foreign.
        QTest::newRow("other fingerprint")
            << QStringLiteral("UPDATE keyvalue SET value = 'ffffffffffffffffffffffffffffffff' WHERE key = 'statusNamesHash'")
            << false;
        QTest::newRow("fingerprint missing")
            << QStringLiteral("DELETE FROM keyvalue WHERE key = 'statusNamesHash'") << false;
    }

    void fingerprintDecidesOverQueue()
    {
        QFETCH(QString, tamper);
        QFETCH(bool, queueKept);
        {
            // Scoped so the store closes its file before the statement below edits it.
            ClientStatusReportingDatabase store(_account.data());
            QVERIFY(store.isInitialized());
            QVERIFY(store.setClientStatusReportingRecord(record(E2EeError_General, 100)));
            store.setLastSentReportTimestamp(12345);
        }
        if (!tamper.isEmpty()) {
            QVERIFY(runOnFile(dbPath(), tamper));
        }

        ClientStatusReportingDatabase store(_account.data());
        QVERIFY(store.isInitialized());
        // A mismatched or missing fingerprint empties the queue on open, while the last-sent
        // timestamp in keyvalue survives and the fingerprint is rewritten to the current value.
        QCOMPARE(store.getClientStatusReportingRecords().size(), queueKept ? 1 : 0);
        QCOMPARE(store.getLastSentReportTimestamp(), quint64(12345));
        QCOMPARE(store.getStatusNamesHash(), ClientStatusReportingDatabase::computeStatusNamesHash());
    }

    // A report's reply takes out only what the report carried.
    void reportedRecordsLeaveLaterOccurrences()
    {
        ClientStatusReportingDatabase store(_account.data());
        QVERIFY(store.isInitialized());
        QVERIFY(store.setClientStatusReportingRecord(record(DownloadError_ServerError, 100)));
        QVERIFY(store.setClientStatusReportingRecord(record(DownloadError_ServerError, 200)));
        QVERIFY(store.setClientStatusReportingRecord(record(E2EeError_General, 150)));
        // Snapshot of what a report would carry: DownloadError.SERVER_ERROR with count 2 and
        // lastOccurrence 200, and E2EeError.General with count 1.
        const auto reported = store.getClientStatusReportingRecords();

        // The SERVER_ERROR row now has count 3 and lastOccurrence 300.
        QVERIFY(store.setClientStatusReportingRecord(record(DownloadError_ServerError, 300)));
        QVERIFY(store.setClientStatusReportingRecord(record(UploadResult_VirusDetected, 310)));
        // Deleting the snapshot subtracts what it carried instead of dropping whole rows.
        // SERVER_ERROR goes from 3 to 3 - 2 = 1 and keeps lastOccurrence 300. E2EeError.General
        // reaches 1 - 1 = 0 and disappears, while the virus row, absent from the snapshot, stays.
        QVERIFY(store.deleteClientStatusReportingRecords(reported));

        const QMap<QByteArray, QPair<quint64, quint64>> expected {
            { "DownloadError.SERVER_ERROR", { 1, 300 } },
            { "UploadResult.VIRUS_DETECTED", { 1, 310 } },
        };
        QCOMPARE(queueOf(store), expected);

        // Called without arguments, it removes every row.
        QVERIFY(store.deleteClientStatusReportingRecords());
        QVERIFY(store.getClientStatusReportingRecords().isEmpty());
    }

    void addColumnTakesOnlyPlainNames()
    {
        ClientStatusReportingDatabase store(_account.data());
        QVERIFY(store.isInitialized());
        const auto table = QStringLiteral("clientstatusreporting");
        // With the last argument true, adding a column that already exists still returns success.
        QVERIFY(store.addColumn(table, QStringLiteral("extra"), QStringLiteral("INTEGER(8)"), true));
        QVERIFY(store.addColumn(table, QStringLiteral("extra"), QStringLiteral("INTEGER(8)"), true));
        QVERIFY(store.getTableColumns(table).contains("extra"));

        // Names and types cannot be bound; anything but a plain one stays out of the statement.
        QVERIFY(!store.addColumn(table, QStringLiteral("x INTEGER; DROP TABLE keyvalue; --"), QStringLiteral("INTEGER"), false));
        // A type is refused too once it carries more than a name and a size.
        QVERIFY(!store.addColumn(table, QStringLiteral("y"), QStringLiteral("INTEGER; DROP TABLE keyvalue"), false));
        // A table name with extra statement text yields no columns.
        QVERIFY(store.getTableColumns(QStringLiteral("keyvalue; DROP TABLE keyvalue")).isEmpty());
        // keyvalue still has both columns, so none of the refused strings reached SQLite.
        QCOMPARE(store.getTableColumns(QStringLiteral("keyvalue")), (QList<QByteArray> { "key", "value" }));
        // A parenthesised size is accepted as part of the type.
        QVERIFY(store.addColumn(table, QStringLiteral("z"), QStringLiteral("VARCHAR(4096)"), false));
    }

    void accountsHaveFilesOfTheirOwn()
    {
        // Without the override the real per-account path is used, and it lies in the configuration
        // folder, not in _dir.
        ClientStatusReportingDatabase::dbPathForTesting.clear();
        auto bob = Account::create();
        bob->setUrl(_account->url());
        bob->setDavUser(QStringLiteral("bob"));
        auto otherServer = Account::create();
        otherServer->setUrl(QUrl(QStringLiteral("https://other.example.org")));
        otherServer->setDavUser(QStringLiteral("alice"));

        const auto alicePath = ClientStatusReportingDatabase::makeDbPath(_account.data());
        // The file name is built from the first 6 bytes of the MD5 of user, "@" and URL, as 12 hex
        // digits between ".userdata_" and ".db" after the config path.
        const auto digest = QCryptographicHash::hash("alice@https://cloud.example.org", QCryptographicHash::Md5).left(6).toHex();
        QCOMPARE(alicePath, ConfigFile().configPath() + QStringLiteral(".userdata_") + QString::fromLatin1(digest)
                + QStringLiteral(".db"));
        const QStringList paths { alicePath, ClientStatusReportingDatabase::makeDbPath(bob.data()),
            ClientStatusReportingDatabase::makeDbPath(otherServer.data()) };
        // Same server with another user, and same user on another server: each gives a distinct
        // path.
        QCOMPARE(QSet<QString>(paths.begin(), paths.end()).size(), 3);

        {
            // Both stores close at the end of this scope, before their files are removed.
            ClientStatusReportingDatabase aliceStore(_account.data());
            ClientStatusReportingDatabase bobStore(bob.data());
            QVERIFY(aliceStore.isInitialized());
            QVERIFY(bobStore.isInitialized());
            QVERIFY(aliceStore.setClientStatusReportingRecord(record(E2EeError_General, 100)));
            QCOMPARE(aliceStore.getClientStatusReportingRecords().size(), 1);
            QVERIFY(bobStore.getClientStatusReportingRecords().isEmpty());
        }
        QVERIFY(QFileInfo::exists(paths[0]));
        QVERIFY(QFileInfo::exists(paths[1]));
        // These files lie outside _dir, so the test removes them itself.
        QVERIFY(QFile::remove(paths[0]));
        QVERIFY(QFile::remove(paths[1]));
    }

    void unopenableFileLeavesStoreUninitialised()
    {
        // The folder does not exist, so opening the file fails.
        ClientStatusReportingDatabase::dbPathForTesting = _dir->filePath(QStringLiteral("missing/folder/status.db"));
        TestUtils::LogCapture log;
        ClientStatusReportingDatabase store(_account.data());
        QVERIFY(!store.isInitialized());
        QVERIFY(log.contains(QStringLiteral("Could not setup client reporting, database connection error.")));
    }
};

// Runs the tests with a QCoreApplication; the .moc include is needed because the Q_OBJECT class is
// declared in this source file.
QTEST_GUILESS_MAIN(TestClientStatusReportingDatabase)
#include "test_clientstatusreportingdatabase.moc"
