// The OCS job base: how parameters travel for each verb, and which replies count as accepted.

#include "accountfixture.h"
#include "accounts/ocsjob.h"
#include "waiting.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;
using namespace AccountFixture;
using TestUtils::TestServer;

namespace {

// One row of the parameter table: the verb set on the job, the parameters added to it, and the
// exact query and body the server must record for them. An empty body means the request must carry
// none.
struct ParameterRow
{
    QByteArray verb {};
    QList<QPair<QString, QString>> params {}; // added in this order
    // In every row the query ends with format=json, after any parameter carried in it, whatever
    // the verb.
    QByteArray query {}; // as sent
    QByteArray body {};
};

// A job of the base alone, on an endpoint the server does not know.
class ProbeJob : public OcsJob
{
public:
    // Sets the one path every probe job uses: testParameters looks for the recorded request under
    // it, and testAcceptedReplies injects its fault on it.
    explicit ProbeJob(AccountPtr account)
        : OcsJob(std::move(account))
    {
        setPath(QStringLiteral("ocs/v2.php/apps/probe"));
    }
    using OcsJob::start;
};

} // namespace

// Lets QTest::addColumn and QFETCH carry the struct through QVariant.
Q_DECLARE_METATYPE(ParameterRow)

class TestOcsJob : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> _server;

private slots:
    // Test mode keeps QStandardPaths out of the user's own folders. One server serves the whole
    // test case, and if it fails to start, the run stops with its error text.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _server = std::make_unique<TestServer>();
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
    }

    // The server is reset before each row, so requests and faults of one row cannot show up in the
    // next. The check for exactly one recorded request depends on this.
    void init() { QVERIFY2(_server->reset(), qPrintable(_server->errorString())); }

    void cleanupTestCase() { _server.reset(); }

    void testParameters_data()
    {
        QTest::addColumn<ParameterRow>("row");

        // '+', '&' and '=' are percent-encoded so the value stays one parameter: a+b&c=d becomes
        // a%2Bb%26c%3Dd.
        QTest::newRow("GET escapes delimiters") << ParameterRow {
            .verb = "GET", .params = { { QStringLiteral("x"), QStringLiteral("a+b&c=d") } }, .query = "x=a%2Bb%26c%3Dd&format=json"
        };
        // With PUT the parameter moves into a form body, and the space becomes %20, not '+'.
        QTest::newRow("PUT sends a form body") << ParameterRow {
            .verb = "PUT", .params = { { QStringLiteral("note"), QStringLiteral("x y") } }, .query = "format=json", .body = "note=x%20y"
        };
        // With DELETE the parameter is sent neither in the query nor in the body.
        QTest::newRow("DELETE sends no parameter") << ParameterRow {
            .verb = "DELETE", .params = { { QStringLiteral("note"), QStringLiteral("x") } }, .query = "format=json"
        };
        // The second n replaces the first. '/' becomes %2F and ü its UTF-8 bytes %C3%BC.
        QTest::newRow("a parameter again replaces it") << ParameterRow {
            .verb = "POST", .params = { { QStringLiteral("n"), QStringLiteral("1") }, { QStringLiteral("n"), QStringLiteral("2/ü") } },
            .query = "format=json", .body = "n=2%2F%C3%BC"
        };
    }

    void testParameters()
    {
        QFETCH(ParameterRow, row);

        auto job = new ProbeJob(makeAccount(*_server));
        job->setVerb(row.verb);
        for (const auto &[name, value] : std::as_const(row.params)) {
            job->addParam(name, value);
        }
        // The endpoint is unknown to the server, so the job ends in ocsError, expected with 998.
        // Waiting for that signal makes sure the request was sent before the recording is read.
        QSignalSpy error(job, &OcsJob::ocsError);
        job->start();
        QVERIFY(error.wait(TestUtils::scaledMs(20000)));
        QCOMPARE(error.first().at(0).toInt(), 998);

        // Exactly one request with this verb reached the probe path. Its query and body must match
        // the row byte for byte, and it must carry the OCS API request header.
        const auto requests = _server->recordedRequestsTo(row.verb, QStringLiteral("/ocs/v2.php/apps/probe"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().query, row.query);
        QCOMPARE(requests.first().body, row.body);
        QCOMPARE(requests.first().header("Ocs-APIREQUEST"), QByteArray("true"));
    }

    // The OCS status decides when the body parses, the HTTP status when it does not.
    void testAcceptedReplies_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        // On an accepted reply this is jobFinished's second argument; on a rejected one,
        // ocsError's first.
        QTest::addColumn<int>("reportedStatus");
        QTest::addColumn<bool>("accepted");

        // The body parses and its OCS status of 200 wins over the HTTP 500.
        QTest::newRow("OCS 200 inside HTTP 500") << 500 << QByteArray(R"({"ocs":{"meta":{"statuscode":200},"data":[]}})") << 200 << true;
        // Without a body the HTTP status decides, and 304 is accepted and reported as 304.
        QTest::newRow("304 without body") << 304 << QByteArray() << 304 << true;
        // An OCS 404 is rejected even inside an HTTP 200, and 404 is reported.
        QTest::newRow("OCS 404") << 200 << QByteArray(R"({"ocs":{"meta":{"statuscode":404,"message":"gone"}}})") << 404 << false;
        // A body that is not JSON leaves the HTTP 200 to decide, yet the reply is rejected and 200
        // reported.
        QTest::newRow("200 page that is not JSON") << 200 << QByteArray("<html>login</html>") << 200 << false;
        // JSON without a status code is rejected with 0.
        QTest::newRow("JSON without status") << 200 << QByteArray("{}") << 0 << false;
    }

    void testAcceptedReplies()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(int, reportedStatus);
        QFETCH(bool, accepted);

        // Every row's reply carries an ETag, so its signal shows only whether the reply was
        // accepted.
        TestServer::Fault fault;
        fault.method = "GET";
        fault.path = QStringLiteral("/ocs/v2.php/apps/probe");
        fault.status = httpStatus;
        fault.body = body;
        fault.headers = { { "Content-Type", "application/json" }, { "ETag", "\"e1\"" } };
        QVERIFY(_server->injectFault(fault));

        auto job = new ProbeJob(makeAccount(*_server));
        job->setVerb("GET");
        QSignalSpy finished(job, &OcsJob::jobFinished);
        QSignalSpy error(job, &OcsJob::ocsError);
        QSignalSpy etag(job, &OcsJob::etagResponseHeaderReceived);
        job->start();
        // Either signal ends the wait. The condition needs exactly one of them in total.
        QVERIFY(QTest::qWaitFor([&] { return finished.size() + error.size() == 1; }, TestUtils::scaledMs(20000)));

        QCOMPARE(finished.size(), accepted ? 1 : 0);
        QCOMPARE(etag.size(), accepted ? 1 : 0);
        if (accepted) {
            QCOMPARE(finished.first().at(1).toInt(), reportedStatus);
            QCOMPARE(etag.first().at(0).toByteArray(), QByteArray("\"e1\""));
        } else {
            QCOMPARE(error.first().at(0).toInt(), reportedStatus);
        }
    }
};

QTEST_GUILESS_MAIN(TestOcsJob)
#include "test_ocsjob.moc"
