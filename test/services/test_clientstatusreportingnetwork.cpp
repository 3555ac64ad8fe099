/*
 * Drives the report sender against a loopback test server: how queued rows are grouped into a
 * report, when a send is due, and which rows a reply removes. The server starts once and is reset
 * before each test, which also switches the diagnostics capability back on. Each test gets a fresh
 * store file through dbPathForTesting and restores the two static timer intervals. A typical test
 * fills a shared store, hands it to a ClientStatusReportingNetwork, calls sendReportToServer and
 * polls isReportUnderWay until the reply is handled, then checks the server's recorded requests
 * and the store. The last tests go through the account and the ClientStatusReporting facade
 * instead.
 */
#include "networkfixture.h"
#include "waiting.h"

#include "account/account.h"
#include "services/clientstatusreporting.h"
#include "services/clientstatusreportingdatabase.h"
#include "services/clientstatusreportingnetwork.h"

#include "logcapture.h"
#include "tempfolder.h"
#include "testserver.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace TWC;
using TestUtils::TestServer;

// Lets QFETCH carry records and lists of records in data rows.
Q_DECLARE_METATYPE(TWC::ClientStatusReportingRecord)

namespace {

// The OCS endpoint the report is PUT to; it is used both to inject faults and to count requests.
const auto diagnosticsPath = QStringLiteral("/ocs/v2.php/apps/security_guard/diagnostics");

// Also sets count, so one record can stand for several occurrences when building reports directly.
ClientStatusReportingRecord record(int status, quint64 count, quint64 lastOccurrence)
{
    ClientStatusReportingRecord r;
    r.status = status;
    r.name = clientStatusstatusStringFromNumber(static_cast<ClientStatusReportingStatus>(status));
    r.count = count;
    r.lastOccurrence = lastOccurrence;
    return r;
}

quint64 nowMs()
{
    // Milliseconds since the epoch, the unit of lastOccurrence and of the last-sent timestamp.
    return static_cast<quint64>(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch());
}

QJsonObject jsonObject(const QByteArray &text)
{
    // Text that does not parse gives an empty object.
    return QJsonDocument::fromJson(text).object();
}

struct ReplyCase
{
    int status = 0; // 0: the server's own answer
    QByteArray body {};
    // Close the connection instead of answering.
    bool drop = false;
    // Cut the reply after this many bytes; -1 sends it whole.
    int truncateAt = -1;
    // Expected outcome: the queue is emptied and the last-sent timestamp set.
    bool sent = false;
};

struct DueCase
{
    // Whether one record is queued before sending.
    bool queued = true;
    std::optional<qint64> lastSentAgoMs; // none: never sent
    // Whether exactly one PUT is expected.
    bool sent = false;
};

} // namespace

Q_DECLARE_METATYPE(ReplyCase)
Q_DECLARE_METATYPE(DueCase)

// The daily diagnostics report against the loopback server: what goes into it, when it goes,
// and what of the queue a reply leaves.
class TestClientStatusReportingNetwork : public QObject
{
    Q_OBJECT

    TestUtils::TempFolder _confDir;
    // One server for the whole test case; init resets its state.
    std::unique_ptr<TestServer> _server;
    std::unique_ptr<QTemporaryDir> _dir;
    AccountPtr _account;

    QString dbPath() const { return _dir->filePath(QStringLiteral("status.db")); }

    // Returns null when the file cannot be set up, so QVERIFY(store) stops the test there.
    QSharedPointer<ClientStatusReportingDatabase> openStore()
    {
        auto store = QSharedPointer<ClientStatusReportingDatabase>::create(_account.data());
        return store->isInitialized() ? store : nullptr;
    }

    QList<QJsonObject> receivedReports()
    {
        QList<QJsonObject> reports;
        for (const auto &entry : _server->diagnosticsReports()) {
            // Each recorded entry wraps the body under "report", next to the user and content type
            // checked in accountReportsWhileServerAsks.
            reports.append(entry.toObject().value(QStringLiteral("report")).toObject());
        }
        return reports;
    }

    static QMap<QByteArray, quint64> countsOf(const ClientStatusReportingDatabase &store)
    {
        QMap<QByteArray, quint64> counts;
        for (const auto &r : store.getClientStatusReportingRecords()) {
            counts.insert(r.name, r.count);
        }
        return counts;
    }

private slots:
    void initTestCase()
    {
        // Makes QStandardPaths use test locations instead of the user's real folders.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_confDir.isValid());
        QVERIFY(_confDir.holdConfiguration());
        _server = std::make_unique<TestServer>();
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
    }

    void init()
    {
        QVERIFY2(_server->reset(), qPrintable(_server->errorString()));
        // The capability is on by default; tests that need it off switch it themselves.
        QVERIFY(_server->setDiagnosticsAnnounced(true));
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        ClientStatusReportingDatabase::dbPathForTesting = dbPath();
        // Reset for each test because accountReportsWhileServerAsks lowers the try interval to 50
        // ms; 86400000 ms is one day, the send interval reportOnlyWhenDue measures against.
        ClientStatusReportingNetwork::clientStatusReportingTrySendTimerInterval = 120000;
        ClientStatusReportingNetwork::repordSendIntervalMs = 86400000;
        _account = NetworkFixture::makeAccount(*_server);
    }

    void cleanup()
    {
        _account.clear();
        ClientStatusReportingDatabase::dbPathForTesting.clear();
        _dir.reset();
    }

    void cleanupTestCase() { _server.reset(); }

    void reportGroupsByCategory_data()
    {
        QTest::addColumn<QList<ClientStatusReportingRecord>>("records");
        QTest::addColumn<QByteArray>("expected");
        // Both conflict statuses fold into sync_conflicts: count 2 + 1 = 3, and oldest is 200, the
        // larger lastOccurrence.
        QTest::newRow("conflicts add up")
            << QList { record(DownloadError_ConflictCaseClash, 2, 100), record(DownloadError_ConflictInvalidCharacters, 1, 200) }
            << QByteArray(R"({"e2ee_errors":{},"problems":{},"sync_conflicts":{"count":3,"oldest":200},"virus_detected":{}})");
        // Server and hydration problems stay apart, keyed by name, each with its own count and
        // time.
        QTest::newRow("problems by name")
            << QList { record(DownloadError_ServerError, 2, 100), record(UploadError_ServerError, 1, 300),
                   record(DownloadError_VirtualFileHydrationFailure, 1, 50) }
            << QByteArray(R"({"e2ee_errors":{},"problems":{)"
                          R"("DownloadError.SERVER_ERROR":{"count":2,"oldest":100},)"
                          R"("DownloadError.VIRTUAL_FILE_HYDRATION_FAILURE":{"count":1,"oldest":50},)"
                          R"("UploadError.SERVER_ERROR":{"count":1,"oldest":300}},)"
                          R"("sync_conflicts":{},"virus_detected":{}})");
        QTest::newRow("encryption and virus")
            << QList { record(E2EeError_General, 4, 10), record(UploadResult_VirusDetected, 1, 20) }
            << QByteArray(R"({"e2ee_errors":{"count":4,"oldest":10},"problems":{},"sync_conflicts":{},)"
                          R"("virus_detected":{"count":1,"oldest":20}})");
        // A status outside the known range is left out of every category, while the valid row
        // beside it is still reported.
        auto unknown = record(E2EeError_General, 1, 30);
        unknown.status = 9;
        unknown.name = "Unknown";
        QTest::newRow("unknown status skipped")
            << QList { unknown, record(E2EeError_General, 1, 5) }
            << QByteArray(R"({"e2ee_errors":{"count":1,"oldest":5},"problems":{},"sync_conflicts":{},"virus_detected":{}})");
        // An empty list gives an empty object, not four empty categories.
        QTest::newRow("nothing queued") << QList<ClientStatusReportingRecord> {} << QByteArray("{}");
    }

    void reportGroupsByCategory()
    {
        QFETCH(QList<ClientStatusReportingRecord>, records);
        QFETCH(QByteArray, expected);
        const auto report = ClientStatusReportingNetwork::prepareReport(records);
        // prepareReport returns a variant map; converting it lets the result compare as JSON.
        QCOMPARE(QJsonObject::fromVariantMap(report), jsonObject(expected));
    }

    void reportOnlyWhenDue_data()
    {
        QTest::addColumn<DueCase>("row");
        QTest::newRow("never sent") << DueCase { .queued = true, .lastSentAgoMs = std::nullopt, .sent = true };
        // With nothing queued, no report goes out even if none was ever sent.
        QTest::newRow("never sent, empty queue") << DueCase { .queued = false, .lastSentAgoMs = std::nullopt, .sent = false };
        QTest::newRow("sent a minute ago") << DueCase { .queued = true, .lastSentAgoMs = 60000, .sent = false };
        // An empty queue wins over being due.
        QTest::newRow("sent a day ago, empty queue") << DueCase { .queued = false, .lastSentAgoMs = 86400001, .sent = false };
        // 86400001 ms is one more than the interval, so the report is due.
        QTest::newRow("sent over a day ago") << DueCase { .queued = true, .lastSentAgoMs = 86400001, .sent = true };
        // A stamp one hour later than now is treated as due rather than waited out.
        QTest::newRow("stamped in the future") << DueCase { .queued = true, .lastSentAgoMs = -3600000, .sent = true };
    }

    void reportOnlyWhenDue()
    {
        QFETCH(DueCase, row);
        const auto store = openStore();
        QVERIFY(store);
        if (row.queued) {
            QVERIFY(store->setClientStatusReportingRecord(record(E2EeError_General, 1, 100)));
        }
        if (row.lastSentAgoMs) {
            // For a negative age the cast wraps, and the quint64 subtraction wraps back, giving
            // now plus 3600000 ms.
            store->setLastSentReportTimestamp(nowMs() - static_cast<quint64>(*row.lastSentAgoMs));
        }
        // Only requests after this mark are counted.
        const int mark = _server->requestMark();
        ClientStatusReportingNetwork sender(_account.data(), store);
        sender.sendReportToServer();
        // Right after the call, a request is under way exactly when one was started.
        QCOMPARE(sender.isReportUnderWay(), row.sent);
        QTRY_VERIFY_WITH_TIMEOUT(!sender.isReportUnderWay(), TestUtils::scaledMs(15000));
        QCOMPARE(_server->requestCount("PUT", diagnosticsPath, mark), row.sent ? 1 : 0);
        // The queue is empty afterwards when a report was sent, or when nothing was queued.
        QCOMPARE(store->getClientStatusReportingRecords().isEmpty(), row.sent || !row.queued);
    }

    void replyDecidesOverQueue_data()
    {
        QTest::addColumn<ReplyCase>("reply");
        QTest::newRow("accepted") << ReplyCase { .sent = true };
        // A reply without meta.statuscode still counts as accepted.
        QTest::newRow("accepted without OCS code") << ReplyCase { .status = 200, .body = R"({"ocs":{"data":[]}})", .sent = true };
        QTest::newRow("HTTP error")
            << ReplyCase { .status = 500, .body = R"({"ocs":{"meta":{"statuscode":500},"data":[]}})", .sent = false };
        // HTTP 200 is not enough when the OCS status code is an error.
        QTest::newRow("OCS error")
            << ReplyCase { .status = 200, .body = R"({"ocs":{"meta":{"statuscode":997},"data":[]}})", .sent = false };
        // Every try fails: Qt and the job each send once more after a closed connection.
        QTest::newRow("dropped connection") << ReplyCase { .drop = true, .sent = false };
        QTest::newRow("not JSON") << ReplyCase { .status = 200, .body = "<html>Service moved</html>", .sent = false };
        // Twelve bytes leave incomplete JSON.
        QTest::newRow("cut off")
            << ReplyCase { .status = 200, .body = R"({"ocs":{"meta":{"statuscode":200},"data":[]}})", .truncateAt = 12, .sent = false };
    }

    void replyDecidesOverQueue()
    {
        QFETCH(ReplyCase, reply);
        // A status of 0 without a drop leaves the server's normal reply in place.
        if (reply.status || reply.drop) {
            TestServer::Fault fault;
            fault.method = "PUT";
            fault.path = diagnosticsPath;
            fault.match = TestServer::Fault::Match::Exact;
            fault.status = reply.status;
            fault.body = reply.body;
            fault.headers = { { "Content-Type", "application/json; charset=utf-8" } };
            fault.drop = reply.drop;
            // Dropped and cut replies are injected without limit so every retry meets them too;
            // the other faults hit only the first request.
            fault.count = (reply.drop || reply.truncateAt >= 0) ? -1 : 1;
            fault.truncateAt = reply.truncateAt;
            QVERIFY(_server->injectFault(fault));
        }
        const auto store = openStore();
        QVERIFY(store);
        QVERIFY(store->setClientStatusReportingRecord(record(DownloadError_ServerError, 1, 100)));
        QVERIFY(store->setClientStatusReportingRecord(record(UploadResult_VirusDetected, 1, 200)));

        TestUtils::LogCapture log;
        const auto before = nowMs();
        ClientStatusReportingNetwork sender(_account.data(), store);
        sender.sendReportToServer();
        QVERIFY(sender.isReportUnderWay());
        QTRY_VERIFY_WITH_TIMEOUT(!sender.isReportUnderWay(), TestUtils::scaledMs(15000));

        // After any failure both rows stay and the timestamp remains 0, so the next check tries
        // again.
        QCOMPARE(store->getClientStatusReportingRecords().size(), reply.sent ? 0 : 2);
        if (reply.sent) {
            QVERIFY(store->getLastSentReportTimestamp() >= before);
        } else {
            QCOMPARE(store->getLastSentReportTimestamp(), quint64(0));
        }
        // The success message is logged only when the reply is accepted.
        QCOMPARE(log.contains(QStringLiteral("Succesfully sent client status report")), reply.sent);
    }

    // What happens while a report is on its way belongs to the next report.
    void occurrencesDuringRequestSurvive()
    {
        const auto store = openStore();
        QVERIFY(store);
        QVERIFY(store->setClientStatusReportingRecord(record(DownloadError_ServerError, 1, 100)));
        QVERIFY(store->setClientStatusReportingRecord(record(DownloadError_ServerError, 1, 200)));
        QVERIFY(store->setClientStatusReportingRecord(record(E2EeError_General, 1, 150)));

        ClientStatusReportingNetwork sender(_account.data(), store);
        sender.sendReportToServer();
        QVERIFY(sender.isReportUnderWay());
        // Recorded while the request is out, so not part of this report.
        QVERIFY(store->setClientStatusReportingRecord(record(DownloadError_ServerError, 1, 300)));
        QVERIFY(store->setClientStatusReportingRecord(record(UploadResult_VirusDetected, 1, 310)));
        // A check while the reply is outstanding sends nothing: it would carry the same
        // occurrences a second time.
        sender.sendReportToServer();
        QTRY_VERIFY_WITH_TIMEOUT(!sender.isReportUnderWay(), TestUtils::scaledMs(15000));

        const auto reports = receivedReports();
        QCOMPARE(reports.size(), 1);
        // The report holds only the snapshot taken at send time: two SERVER_ERROR occurrences, the
        // latest at 200.
        QCOMPARE(reports.first().value(QStringLiteral("problems")).toObject(),
            jsonObject(R"({"DownloadError.SERVER_ERROR":{"count":2,"oldest":200}})"));
        // After the reply the snapshot is subtracted: SERVER_ERROR is at 3 - 2 = 1,
        // E2EeError.General is gone and the virus row is untouched.
        const QMap<QByteArray, quint64> left { { "DownloadError.SERVER_ERROR", 1 }, { "UploadResult.VIRUS_DETECTED", 1 } };
        QCOMPARE(countsOf(*store), left);
        QVERIFY(store->getLastSentReportTimestamp() != 0);
    }

    // The account's own reporting, switched by the server's capabilities: a small try
    // interval sends the queue at the first expiry.
    void accountReportsWhileServerAsks()
    {
        // A 50 ms try interval makes the first check run almost at once.
        ClientStatusReportingNetwork::clientStatusReportingTrySendTimerInterval = 50;
        const auto before = nowMs();
        // Setting capabilities while the server announces diagnostics starts the account's
        // reporting.
        _account->setCapabilities(_server->capabilities().toVariantMap());
        _account->reportClientStatus(DownloadError_ConflictCaseClash);
        _account->reportClientStatus(DownloadError_ConflictCaseClash);
        _account->reportClientStatus(DownloadError_ConflictInvalidCharacters);

        QTRY_COMPARE_WITH_TIMEOUT(_server->diagnosticsReports().size(), 1, TestUtils::scaledMs(15000));
        const auto received = _server->diagnosticsReports().first().toObject();
        QCOMPARE(received.value(QStringLiteral("user")).toString(), _server->user());
        QVERIFY(received.value(QStringLiteral("contentType")).toString().startsWith(QStringLiteral("application/json")));
        auto report = received.value(QStringLiteral("report")).toObject();
        auto conflicts = report.take(QStringLiteral("sync_conflicts")).toObject();
        QCOMPARE(conflicts.value(QStringLiteral("count")).toInt(), 3);
        // Occurrence times are stamped when reported, so they fall between before and now; JSON
        // numbers are read as doubles.
        const auto oldest = static_cast<quint64>(conflicts.value(QStringLiteral("oldest")).toDouble());
        QVERIFY(oldest >= before && oldest <= nowMs());
        QCOMPARE(report, jsonObject(R"({"e2ee_errors":{},"problems":{},"virus_detected":{}})"));
        const auto requests = _server->recordedRequestsTo("PUT", diagnosticsPath);
        QCOMPARE(requests.size(), 1);
        // The request carries format=json and the OCS request header.
        QCOMPARE(requests.first().query, QByteArray("format=json"));
        QCOMPARE(requests.first().header("OCS-APIREQUEST"), QByteArray("true"));

        // A second store on the same file sees what the sender wrote; it is polled because the
        // reply is handled asynchronously.
        ClientStatusReportingDatabase store(_account.data());
        QTRY_VERIFY_WITH_TIMEOUT(store.getClientStatusReportingRecords().isEmpty() && store.getLastSentReportTimestamp() != 0,
            TestUtils::scaledMs(15000));

        // Withdrawn: occurrences are no longer counted.
        QVERIFY(_server->setDiagnosticsAnnounced(false));
        _account->setCapabilities(_server->capabilities().toVariantMap());
        // With the capability withdrawn, this occurrence is not written.
        _account->reportClientStatus(E2EeError_General);
        QVERIFY(store.getClientStatusReportingRecords().isEmpty());
    }

    void nothingCountedWithoutCapability()
    {
        QVERIFY(_server->setDiagnosticsAnnounced(false));
        _account->setCapabilities(_server->capabilities().toVariantMap());
        _account->reportClientStatus(E2EeError_General);
        // The store file is not even created.
        QVERIFY(!QFileInfo::exists(dbPath()));
        QCOMPARE(_server->requestCount("PUT", diagnosticsPath), 0);
    }

    void facadeWithoutStoreDropsReports()
    {
        // The folder is missing, so the facade's store fails to open.
        ClientStatusReportingDatabase::dbPathForTesting = _dir->filePath(QStringLiteral("missing/status.db"));
        ClientStatusReporting reporting(_account.data());
        QVERIFY(!reporting.isInitialized());
        QVERIFY(!reporting.network());
        TestUtils::LogCapture log;
        reporting.reportClientStatus(E2EeError_General);
        reporting.reportClientStatus(static_cast<ClientStatusReportingStatus>(7));
        // No log line at all, not even for the invalid status: without a store, nothing is
        // checked.
        QVERIFY(log.lines().isEmpty());
    }

    void facadeRefusesUnknownStatus()
    {
        ClientStatusReporting reporting(_account.data());
        QVERIFY(reporting.isInitialized());
        TestUtils::LogCapture log;
        reporting.reportClientStatus(static_cast<ClientStatusReportingStatus>(7));
        reporting.reportClientStatus(static_cast<ClientStatusReportingStatus>(-1));
        // Each invalid status logs once, and neither is stored.
        QCOMPARE(log.count(QStringLiteral("Trying to report invalid status:")), 2);
        reporting.reportClientStatus(UploadResult_VirusDetected);
        ClientStatusReportingDatabase store(_account.data());
        // Only the valid status reached the file, with count 1.
        QCOMPARE(countsOf(store), (QMap<QByteArray, quint64> { { "UploadResult.VIRUS_DETECTED", 1 } }));
    }
};

// Runs the tests with a QCoreApplication; the .moc include is needed because the Q_OBJECT class is
// declared in this source file.
QTEST_GUILESS_MAIN(TestClientStatusReportingNetwork)
#include "test_clientstatusreportingnetwork.moc"
