// The OCS jobs against the loopback test server: how the OCS status code is found, what
// failures report, and the account's user-id fetch.

#include "servertestcase.h"
#include "waiting.h"

#include "ocs/deleteapijob.h"
#include "ocs/jsonapijob.h"
#include "logcapture.h"
#include "ocs/simpleapijob.h"
#include "utility.h"

#include <QJsonObject>
#include <QSignalSpy>

using namespace TWC;
using namespace NetworkFixture;
using TestUtils::TestServer;

namespace {

// What a JsonApiJob reported, in order: "etag:<value>:<code>" and "json:<null|doc>:<code>".
struct JsonOutcome
{
    // Each signal is appended as it arrives, so the list shows both which signals came and in what
    // order.
    QStringList signalsInOrder;
    QJsonDocument document;
    // Stays -1 unless jsonReceived arrives; the document and code are those of the last such
    // signal.
    int statusCode = -1;
};

// Takes the first bytes of the answer before the job sees them: a body that falls short of its
// Content-Length although the network library reports no error (Qt sometimes ends a reply
// whose connection closed early that way; over HTTP/1.1 to the test server it always reports
// the error, so the loss is made here).
class ShortReadJob : public JsonApiJob
{
public:
    // lost is how many leading bytes of the answer to discard; 0 leaves the reply whole.
    ShortReadJob(const AccountPtr &account, const QString &path, qint64 lost)
        : JsonApiJob(account, path)
        , _lost(lost)
    {
    }

protected:
    // On each readyRead up to _lost bytes are read away and _lost drops by what was read; e.g.
    // with 64 to lose and 100 bytes available, 64 are taken and later chunks pass untouched, while
    // a first chunk of 40 would leave 24 for the next.
    void newReplyHook(QNetworkReply *reply) override
    {
        connect(reply, &QIODevice::readyRead, this, [this, reply] {
            if (_lost > 0) {
                _lost -= reply->read(std::min(_lost, reply->bytesAvailable())).size();
            }
        });
    }

private:
    qint64 _lost;
};

// One case of the status-code table: the HTTP status and body to serve, an ETag header if not
// empty, the signal list expected from runJson, and whether the "invalid JSON!" warning must be
// logged.
struct StatusCodeRow
{
    int httpStatus = 200;
    QByteArray body {};
    QByteArray etag {};
    QStringList expected {};
    bool invalidJsonWarning = false;
};

} // namespace

// Needed so the struct can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(StatusCodeRow)

class TestOcsJobs : public ServerTestCase
{
    Q_OBJECT

    JsonOutcome runJson(JsonApiJob *job)
    {
        // The lambdas capture the local outcome by reference; they are disconnected when the job
        // is deleted, and waitForDeletion returns only after that, so none can fire after outcome
        // is gone.
        JsonOutcome outcome;
        connect(job, &JsonApiJob::etagResponseHeaderReceived, this, [&outcome](const QByteArray &value, int code) {
            outcome.signalsInOrder << QStringLiteral("etag:%1:%2").arg(QString::fromLatin1(value)).arg(code);
        });
        connect(job, &JsonApiJob::jsonReceived, this, [&outcome](const QJsonDocument &json, int code) {
            outcome.signalsInOrder << QStringLiteral("json:%1:%2").arg(json.isNull() ? QStringLiteral("null") : QStringLiteral("doc")).arg(code);
            outcome.document = json;
            outcome.statusCode = code;
        });
        job->start();
        waitForDeletion(job);
        return outcome;
    }

    int runSimple(SimpleApiJob *job)
    {
        // Stays -1 if resultReceived never arrives, which no real status code uses.
        int result = -1;
        connect(job, &SimpleApiJob::resultReceived, this, [&result](int code) { result = code; });
        job->start();
        waitForDeletion(job);
        return result;
    }

private slots:
    // v1 reports success as 100 and v2 as 200; the unknown v1 endpoint still yields a parsed
    // document, with the code 998 taken from it.
    void testOcsStatusOfBothVersions_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("statusCode");

        QTest::newRow("v1 user") << "/ocs/v1.php/cloud/user" << 100;
        QTest::newRow("v1 without leading slash") << "ocs/v1.php/cloud/user" << 100;
        QTest::newRow("v2 capabilities") << "/ocs/v2.php/cloud/capabilities" << 200;
        QTest::newRow("v1 unknown endpoint") << "/ocs/v1.php/cloud/nothing" << 998;
    }

    void testOcsStatusOfBothVersions()
    {
        QFETCH(QString, path);
        QFETCH(int, statusCode);

        auto job = new JsonApiJob(_account, path);
        job->additionalParams().addQueryItem(QStringLiteral("mine"), QStringLiteral("1"));
        const auto outcome = runJson(job);
        QCOMPARE(outcome.statusCode, statusCode);
        QVERIFY(!outcome.document.isNull());

        // value(0) gives a default request when nothing was recorded, so the checks below fail
        // instead of indexing past the end.
        const auto request = _server->recordedRequests().value(0);
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
        // The expected path has one leading slash and no trailing one, so the row written without
        // a slash must reach the same server path.
        QCOMPARE(request.path, Utility::noTrailingSlashPath(QLatin1Char('/') + Utility::noLeadingSlashPath(path)));
        // The caller's items first, then the JSON switch.
        QCOMPARE(request.query, QByteArray("mine=1&format=json"));
        // Only the v1 user rows carry an id, which must be the server's user.
        if (statusCode == 100) {
            QCOMPARE(outcome.document.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject()
                         .value(QStringLiteral("id")).toString(),
                _server->user());
        }
    }

    void testStatusCodeExtraction_data()
    {
        QTest::addColumn<StatusCodeRow>("row");

        QTest::newRow("compact JSON code")
            << StatusCodeRow{.body = "{\"ocs\":{\"meta\":{\"statuscode\":997}}}", .expected = {"json:doc:997"}};
        // From XML the code is still read out of the statuscode element, but no JSON document
        // results and the warning is logged.
        QTest::newRow("XML marker") << StatusCodeRow{
            .body = "<?xml version=\"1.0\"?>\n<ocs><meta><statuscode>100</statuscode></meta></ocs>",
            .expected = {"json:null:100"}, .invalidJsonWarning = true};
        QTest::newRow("XML declaration with encoding") << StatusCodeRow{
            .body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ocs><meta><statuscode>100</statuscode></meta></ocs>",
            .expected = {"json:null:100"}, .invalidJsonWarning = true};
        // Blanks around the number are tolerated, and the ETag signal comes before jsonReceived.
        QTest::newRow("v2 XML with ETag") << StatusCodeRow{
            .body = "<ocs>\n <meta>\n  <status>ok</status>\n  <statuscode> 200 </statuscode>\n </meta>\n <data/>\n</ocs>\n",
            .etag = "\"x1\"", .expected = {"etag:\"x1\":200", "json:null:200"}, .invalidJsonWarning = true};
        QTest::newRow("blank before the colon")
            << StatusCodeRow{.body = "{\"ocs\":{\"meta\":{\"statuscode\" : 100}}}", .expected = {"json:doc:100"}};
        // Only meta's statuscode counts, not a field of the same name under data.
        QTest::newRow("status only from the meta object") << StatusCodeRow{
            .body = "{\"ocs\":{\"data\":{\"statuscode\":100},\"meta\":{\"statuscode\":997}}}",
            .expected = {"json:doc:997"}};
        QTest::newRow("not modified")
            << StatusCodeRow{.httpStatus = 304, .etag = "\"v7\"", .expected = {"etag:\"v7\":304", "json:null:304"}};
        // Valid JSON without a status code reports 0 together with the document.
        QTest::newRow("ETag without status code")
            << StatusCodeRow{.body = "{\"ocs\":{}}", .etag = "\"v8\"", .expected = {"etag:\"v8\":0", "json:doc:0"}};
        // With an HTTP error there is neither an ETag signal nor a document, although the body is
        // valid JSON.
        QTest::newRow("not found carries no ETag signal") << StatusCodeRow{.httpStatus = 404,
            .body = "{\"ocs\":{\"meta\":{\"statuscode\":404}}}", .etag = "\"v9\"", .expected = {"json:null:404"}};
        QTest::newRow("not JSON")
            << StatusCodeRow{.body = "<html>oops</html>", .expected = {"json:null:0"}, .invalidJsonWarning = true};
        // Damaged answers: whatever status their text still shows, they are failures, and
        // their ETag names nothing that arrived.
        QTest::newRow("cut-off JSON") << StatusCodeRow{
            .body = "{\"ocs\":{\"meta\":{\"statuscode\":100},\"data\":{\"id\":\"al", .etag = "\"v10\"",
            .expected = {"json:null:0"}, .invalidJsonWarning = true};
        QTest::newRow("cut-off XML") << StatusCodeRow{
            .body = "<?xml version=\"1.0\"?>\n<ocs><meta><statuscode>100</statuscode></meta><data><id>al",
            .etag = "\"v11\"", .expected = {"json:null:0"}, .invalidJsonWarning = true};
        QTest::newRow("JSON with trailing garbage") << StatusCodeRow{
            .body = "{\"ocs\":{\"meta\":{\"statuscode\":200}}}<br/>", .expected = {"json:null:0"},
            .invalidJsonWarning = true};
    }

    void testStatusCodeExtraction()
    {
        QFETCH(StatusCodeRow, row);

        // Every row is served with a JSON content type, even the XML and HTML ones, so the outcome
        // depends on the body alone.
        TestServer::Fault fault;
        fault.method = "GET";
        fault.path = QStringLiteral("/ocs/v2.php/probe");
        fault.status = row.httpStatus;
        fault.body = row.body;
        fault.headers = { { "Content-Type", "application/json; charset=utf-8" } };
        if (!row.etag.isEmpty()) {
            fault.headers.append({ "ETag", row.etag });
        }
        QVERIFY(_server->injectFault(fault));

        // Capture starts before the job, so warnings logged during the run are counted.
        TestUtils::LogCapture capture(QStringLiteral("vantory.sync.networkjob.jsonapi"));
        const auto outcome = runJson(new JsonApiJob(_account, QStringLiteral("/ocs/v2.php/probe")));
        QCOMPARE(outcome.signalsInOrder, row.expected);
        QCOMPARE(capture.contains(QStringLiteral("invalid JSON!")), row.invalidJsonWarning);
    }

    void testFailedRepliesAreNeverReportedAsSuccess()
    {
        // The status line says 200, but the body is cut off, twice (the job tries once more).
        TestServer::Fault fault;
        fault.method = "GET";
        fault.path = QStringLiteral("/ocs/v2.php/cut");
        fault.status = 200;
        fault.body = "{\"ocs\":{\"meta\":{\"statuscode\":200},\"data\":{\"long\":\"" + QByteArray(4000, 'x') + "\"}}}";
        fault.truncateAt = 40;
        // -1 keeps the fault for later requests, which the SimpleApiJob below depends on as well.
        fault.count = -1;
        QVERIFY(_server->injectFault(fault));

        auto outcome = runJson(new JsonApiJob(_account, QStringLiteral("/ocs/v2.php/cut")));
        QCOMPARE(outcome.signalsInOrder, QStringList { "json:null:0" });
        // SimpleApiJob also reports 0 for the cut reply rather than the 200 of its status line.
        QCOMPARE(runSimple(new SimpleApiJob(_account, QStringLiteral("/ocs/v2.php/cut"))), 0);
        // Cleared so that the capabilities requests below reach the real handler.
        QVERIFY(_server->resetFaults());

        // A time-out: nothing to report as success either.
        QVERIFY(_server->injectDelay("GET", QStringLiteral("/ocs/v2.php/cloud/capabilities"), 10000));
        auto job = new JsonApiJob(_account, QStringLiteral("/ocs/v2.php/cloud/capabilities"));
        // 200 ms against a 10 s delay, so the job times out long before an answer.
        job->setTimeout(200);
        outcome = runJson(job);
        QCOMPARE(outcome.signalsInOrder, QStringList { "json:null:0" });

        // An error status is passed on.
        QVERIFY(_server->injectStatus("GET", QStringLiteral("/ocs/v2.php/cloud/capabilities"), 503));
        QCOMPARE(runSimple(new SimpleApiJob(_account, QStringLiteral("/ocs/v2.php/cloud/capabilities"))), 503);
    }

    void testDamagedAnswersAreFailures()
    {
        // The server's own capabilities answer, cut at points spread over its length and each
        // served as a complete reply: none may pass for the success it was meant to be.
        const auto whole = _server->request("GET", "/ocs/v2.php/cloud/capabilities?format=json", {},
            { { "Authorization", _server->authorizationHeader() }, { "OCS-APIREQUEST", "true" } });
        QCOMPARE(whole.status, 200);
        QVERIFY(whole.body.size() > 200);
        const QString path = QStringLiteral("/ocs/v2.php/cloud/capabilities");
        // Baseline: through the job, the uncut answer succeeds with 200.
        QCOMPARE(runJson(new JsonApiJob(_account, path)).statusCode, 200);

        const int cuts = 24;
        for (int i = 1; i <= cuts; ++i) {
            // Cuts spread evenly, up to one byte short of the whole; e.g. for 1001 bytes, i=1
            // gives 41 and i=24 gives 1000. The product is taken in qint64 so it cannot overflow
            // int.
            const int cut = int(qint64(whole.body.size() - 1) * i / cuts);
            injectAnswer("GET", path, 200, whole.body.left(cut), "application/json; charset=utf-8");
            const auto outcome = runJson(new JsonApiJob(_account, path));
            // Each cut must give code 0 and no document; the message names the cut, the full size
            // and the code received.
            QVERIFY2(outcome.statusCode == 0 && outcome.document.isNull(),
                qPrintable(QStringLiteral("cut at %1 of %2 bytes: %3").arg(cut).arg(whole.body.size()).arg(outcome.statusCode)));
        }
    }

    // With nothing lost both signals arrive; with 64 bytes lost only a failed jsonReceived
    // arrives, with no ETag signal.
    void testBodyShorterThanAnnouncedIsAFailure_data()
    {
        QTest::addColumn<int>("lost");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("whole") << 0 << QStringList { "etag:\"s1\":200", "json:doc:200" };
        QTest::newRow("short") << 64 << QStringList { "json:null:0" };
    }

    void testBodyShorterThanAnnouncedIsAFailure()
    {
        QFETCH(int, lost);
        QFETCH(QStringList, expected);
        // Leading blanks, so that what is left still parses as the right answer.
        TestServer::Fault fault;
        fault.method = "GET";
        fault.path = QStringLiteral("/ocs/v2.php/short");
        fault.status = 200;
        // The 64 leading blanks are exactly what the short row discards, so the rest is still
        // valid JSON and the failure can come only from the missing length.
        fault.body = QByteArray(64, ' ') + "{\"ocs\":{\"meta\":{\"statuscode\":200},\"data\":{}}}";
        fault.headers = { { "Content-Type", "application/json; charset=utf-8" }, { "ETag", "\"s1\"" } };
        QVERIFY(_server->injectFault(fault));

        TestUtils::LogCapture capture(QStringLiteral("vantory.sync.networkjob.jsonapi"));
        const auto outcome = runJson(new ShortReadJob(_account, QStringLiteral("/ocs/v2.php/short"), lost));
        QCOMPARE(outcome.signalsInOrder, expected);
        // "Incomplete answer:" is logged only when bytes were lost.
        QCOMPARE(capture.contains(QStringLiteral("Incomplete answer:")), lost > 0);
    }

    void testFailedBodyIsLoggedInPart()
    {
        // A body of a little over 2 MiB, which cannot be logged in full within the limit checked
        // below.
        const QByteArray body = "<html>" + QByteArray(2 * 1024 * 1024, 'x') + "</html>";
        injectAnswer("GET", QStringLiteral("/ocs/v2.php/large"), 200, body, "text/html");
        TestUtils::LogCapture capture(QStringLiteral("vantory.sync.networkjob.jsonapi"));
        QCOMPARE(runJson(new JsonApiJob(_account, QStringLiteral("/ocs/v2.php/large"))).statusCode, 0);

        // Exactly one warning, naming the full body size in bytes and showing the body's start,
        // while every logged message stays under 2048 characters.
        const auto warnings = capture.matching(QStringLiteral("invalid JSON!"));
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings[0].message.contains(QString::number(body.size()) + QStringLiteral(" bytes")), qPrintable(warnings[0].message.left(200)));
        QVERIFY(warnings[0].message.contains(QStringLiteral("<html>xxx")));
        for (const auto &message : capture.messages()) {
            QVERIFY2(message.size() < 2048, qPrintable(message.left(200)));
        }
    }

    void testJsonBody()
    {
        auto job = new JsonApiJob(_account, QStringLiteral("/ocs/v2.php/cloud/user"));
        // A JSON body is sent with the application/json type and serialised indented.
        job->setVerb(SimpleApiJob::Verb::Put);
        job->setBody(QJsonDocument(QJsonObject { { QStringLiteral("key"), QStringLiteral("value") } }));
        runJson(job);
        auto request = _server->recordedRequests().value(0);
        QCOMPARE(request.method, QByteArray("PUT"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.body, QJsonDocument(QJsonObject { { QStringLiteral("key"), QStringLiteral("value") } }).toJson(QJsonDocument::Indented));

        // A document that serialises to nothing sets no content type.
        QVERIFY(_server->clearRecordedRequests());
        job = new JsonApiJob(_account, QStringLiteral("/ocs/v2.php/cloud/user"));
        // The new job's verb is never set, so it stays GET, and the empty document adds no content
        // type.
        job->setBody(QJsonDocument());
        runJson(job);
        request = _server->recordedRequests().value(0);
        QVERIFY(!request.hasHeader("Content-Type"));
        QCOMPARE(request.method, QByteArray("GET"));
    }

    void testSimpleApiJob()
    {
        auto job = new SimpleApiJob(_account, QStringLiteral("/ocs/v2.php/cloud/capabilities"));
        // The query arrives as exactly format=json, so this item never reaches the server.
        job->additionalParams().addQueryItem(QStringLiteral("dropped"), QStringLiteral("1"));
        job->addQueryParams(QUrlQuery(QStringLiteral("format=json")));
        job->addRawHeader("X-Extra", "1");
        job->request().setRawHeader("X-Direct", "2");
        // The body is sent even though the verb stays GET.
        job->setBody("a body with a GET");
        QCOMPARE(runSimple(job), 200);
        const auto request = _server->recordedRequests().value(0);
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.query, QByteArray("format=json"));
        QCOMPARE(request.body, QByteArray("a body with a GET"));
        QCOMPARE(request.header("X-Extra"), QByteArray("1"));
        QCOMPARE(request.header("X-Direct"), QByteArray("2"));
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
    }

    void testVerbs()
    {
        // The match is case-sensitive: "post" and the empty string fall back to Get.
        QCOMPARE(SimpleApiJob::stringToVerb(QStringLiteral("POST")), SimpleApiJob::Post);
        QCOMPARE(SimpleApiJob::stringToVerb(QStringLiteral("PUT")), SimpleApiJob::Put);
        QCOMPARE(SimpleApiJob::stringToVerb(QStringLiteral("DELETE")), SimpleApiJob::Delete);
        QCOMPARE(SimpleApiJob::stringToVerb(QStringLiteral("post")), SimpleApiJob::Get);
        QCOMPARE(SimpleApiJob::stringToVerb(QString()), SimpleApiJob::Get);

        SimpleApiJob job(_account, QStringLiteral("x"));
        QCOMPARE(job.verbToString(), QByteArray("GET"));
        job.setVerb(SimpleApiJob::Delete);
        QCOMPARE(job.verbToString(), QByteArray("DELETE"));
        // A value outside the enum is sent as GET.
        job.setVerb(static_cast<SimpleApiJob::Verb>(17));
        QCOMPARE(job.verbToString(), QByteArray("GET"));
    }

    void testDeleteApiJob()
    {
        auto job = new DeleteApiJob(_account, QStringLiteral("/ocs/v2.php/core/apppassword"));
        QSignalSpy result(job, &DeleteApiJob::result);
        // On success result carries 200 and finishedSignal arrives once.
        QSignalSpy finished(job, &SimpleFileJob::finishedSignal);
        job->start();
        QVERIFY(waitForDeletion(job));
        QCOMPARE(result.count(), 1);
        QCOMPARE(result.at(0).at(0).toInt(), 200);
        QCOMPARE(finished.count(), 1);
        const auto request = _server->recordedRequests().value(0);
        QCOMPARE(request.method, QByteArray("DELETE"));
        // OCS paths belong below the account URL, not below the WebDAV root.
        QCOMPARE(request.path, QStringLiteral("/ocs/v2.php/core/apppassword"));
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));

        // Wrong password: result carries 401, and finishedSignal never arrives on failure.
        auto refused = new DeleteApiJob(makeAccount(*_server, _server->user(), QStringLiteral("wrong")),
            QStringLiteral("/ocs/v2.php/core/apppassword"));
        QSignalSpy refusedResult(refused, &DeleteApiJob::result);
        QSignalSpy refusedFinished(refused, &SimpleFileJob::finishedSignal);
        refused->start();
        QVERIFY(waitForDeletion(refused));
        QCOMPARE(refusedResult.at(0).at(0).toInt(), 401);
        QCOMPARE(refusedFinished.count(), 0);
    }

    void testUserIdIsFetchedWithTheCredentials()
    {
        auto account = makeAccount(*_server);
        // With no DAV user set, fetching credentials must also fetch the user id from the v1 user
        // endpoint.
        account->setDavUser(QString());
        QVERIFY(_server->clearRecordedRequests());
        QSignalSpy fetched(account.data(), &Account::credentialsFetched);
        account->credentials()->fetchFromKeychain();
        QVERIFY(fetched.wait(TestUtils::scaledMs(10000)));
        QCOMPARE(account->davUser(), _server->user());
        QCOMPARE(_server->recordedRequests().value(0).path, QStringLiteral("/ocs/v1.php/cloud/user"));

        // Known already: no request.
        QVERIFY(_server->clearRecordedRequests());
        account->credentials()->fetchFromKeychain();
        // Checked without waiting: with the user known, the signal comes before fetchFromKeychain
        // returns.
        QCOMPARE(fetched.count(), 2);
        QVERIFY(_server->recordedRequests().isEmpty());
    }

    void testDamagedUserAnswerSetsNoUser_data()
    {
        QTest::addColumn<QByteArray>("body");
        // Cut-off JSON reports failure, so no id can be taken from it.
        QTest::newRow("cut-off JSON") << QByteArray("{\"ocs\":{\"meta\":{\"statuscode\":100},\"data\":{\"id\":\"al");
        // Well-formed and successful, but without a document to take the id from.
        QTest::newRow("XML") << QByteArray("<?xml version=\"1.0\"?>\n<ocs><meta><statuscode>100</statuscode></meta>"
                                           "<data><id>alice</id></data></ocs>");
    }

    void testDamagedUserAnswerSetsNoUser()
    {
        QFETCH(QByteArray, body);
        auto account = makeAccount(*_server);
        account->setDavUser(QString());
        injectAnswer("GET", QStringLiteral("/ocs/v1.php/cloud/user"), 200, body, "application/json; charset=utf-8");
        TestUtils::LogCapture capture(QStringLiteral("vantory.sync.account"));
        QSignalSpy fetched(account.data(), &Account::credentialsFetched);
        account->credentials()->fetchFromKeychain();
        QVERIFY(fetched.wait(TestUtils::scaledMs(10000)));
        QVERIFY(capture.contains(QStringLiteral("Could not fetch user id. Login will probably not work.")));
        // The part before '@' is empty, so no user id was set.
        QCOMPARE(account->userIdAtHostWithPort().section(QLatin1Char('@'), 0, 0), QString());
    }

    void testFailedUserIdFetchStillGoesOn()
    {
        auto account = makeAccount(*_server);
        account->setDavUser(QString());
        // The user endpoint fails with 500; credentialsFetched must still arrive.
        QVERIFY(_server->injectStatus("GET", QStringLiteral("/ocs/v1.php/cloud/user"), 500));
        TestUtils::LogCapture capture(QStringLiteral("vantory.sync.account"));
        QSignalSpy fetched(account.data(), &Account::credentialsFetched);
        account->credentials()->fetchFromKeychain();
        QVERIFY(fetched.wait(TestUtils::scaledMs(10000)));
        QVERIFY(capture.contains(QStringLiteral("Could not fetch user id. Login will probably not work.")));
        QCOMPARE(account->davUser(), _server->user()); // falls back to the credentials' user
        QCOMPARE(account->userIdAtHostWithPort().section(QLatin1Char('@'), 0, 0), QString());
    }
};

QTEST_GUILESS_MAIN(TestOcsJobs)
#include "test_ocsjobs.moc"
