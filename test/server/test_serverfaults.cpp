// The loopback test server's request log and injected faults: statuses, delays, dropped
// connections, cut-off bodies, redirects and failing listings.

#include "serverprobe.h"
#include "testfiles.h"
#include "testserver.h"
#include "waiting.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace ServerProbe;
using TestUtils::TestServer;

namespace {

// How a failing listing answers, and whether its body still reads as a multistatus.
struct ListingFaultRow
{
    TestServer::ListingFault kind {};
    int status = 0;
    QByteArray contentType = "application/xml; charset=utf-8";
    bool parses = false;
};

} // namespace

Q_DECLARE_METATYPE(ListingFaultRow)

class TestServerFaults : public QObject, public ServerProbe::Client
{
    Q_OBJECT

private slots:
    void initTestCase() { startServer(); }
    void init() { resetServer(); }
    void cleanupTestCase() { _server.reset(); }

    void testRecordedRequests()
    {
        QVERIFY(_server->clearRecordedRequests());
        const auto reply = send("PUT", davUrl(QStringLiteral("Ä b.txt")), "payload", {{"X-Test-Header", "value 1"}});
        QCOMPARE(reply.status, 201);
        send("GET", _server->url().resolved(QUrl(QStringLiteral("/status.php"))));

        const auto requests = _server->recordedRequests();
        QCOMPARE(requests.size(), 2); // control calls are not recorded
        const auto &put = requests[0];
        QCOMPARE(put.method, QByteArray("PUT"));
        QCOMPARE(put.path, QStringLiteral("/remote.php/dav/files/alice/Ä b.txt"));
        QCOMPARE(put.rawPath, QByteArray("/remote.php/dav/files/alice/%C3%84%20b.txt"));
        QCOMPARE(put.header("x-test-header"), QByteArray("value 1"));
        QCOMPARE(put.header("Authorization"), _server->authorizationHeader(QStringLiteral("alice")));
        QCOMPARE(put.bodyLength, 7);
        QVERIFY(put.bodyKept);
        QCOMPARE(put.body, QByteArray("payload"));
        QCOMPARE(put.status, 201);
        QCOMPARE(put.user, QStringLiteral("alice"));
        QCOMPARE(requests[1].path, QStringLiteral("/status.php"));
        QVERIFY(requests[1].user.isEmpty());
        QCOMPARE(_server->recordedRequests("GET", QStringLiteral("/status")).size(), 1);

        // A prefix of "/" takes every request; the exact lookup only those to that very path,
        // whatever came in between (here the front page's redirect to the login page). Qt may
        // send a request once more on a new connection, so the lookups are compared with the
        // whole record rather than counted.
        send("GET", _server->url());
        send("GET", _server->url().resolved(QUrl(QStringLiteral("/status.php?x=1"))));
        const auto all = _server->recordedRequests();
        const auto pathsOf = [](const QList<TestServer::RecordedRequest> &list) {
            QStringList paths;
            for (const auto &r : list) {
                paths.append(QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path + QLatin1Char('?') + QString::fromLatin1(r.query));
            }
            return paths;
        };
        const auto allPaths = pathsOf(all);
        QCOMPARE(pathsOf(_server->recordedRequests(QByteArray(), QStringLiteral("/"))), allPaths);
        QCOMPARE(pathsOf(_server->recordedRequests("GET", QStringLiteral("/"))), allPaths.filter(QRegularExpression(QStringLiteral("^GET "))));
        QVERIFY(allPaths.contains(QStringLiteral("GET /index.php/login?")));
        const auto front = pathsOf(_server->recordedRequestsTo("GET", QStringLiteral("/")));
        QVERIFY(!front.isEmpty());
        QCOMPARE(front, allPaths.filter(QRegularExpression(QStringLiteral("^GET /\\?$"))));
        const auto status = pathsOf(_server->recordedRequestsTo("GET", QStringLiteral("/status.php")));
        QCOMPARE(status, allPaths.filter(QRegularExpression(QStringLiteral("^GET /status\\.php\\?"))));
        QVERIFY(status.contains(QStringLiteral("GET /status.php?x=1")));
        QVERIFY(_server->recordedRequestsTo("GET", QStringLiteral("/status")).isEmpty());
        QVERIFY(_server->recordedRequestsTo("PUT", QStringLiteral("/status.php")).isEmpty());
        // Decoded paths, as recorded; "&", "+" and "%" in the looked-up path stay themselves.
        QVERIFY(!_server->recordedRequestsTo("PUT", QStringLiteral("/remote.php/dav/files/alice/Ä b.txt")).isEmpty());
        send("PUT", davUrl(QStringLiteral("a&b+c%.txt")), "x");
        QVERIFY(!_server->recordedRequestsTo({}, QStringLiteral("/remote.php/dav/files/alice/a&b+c%.txt")).isEmpty());
        QCOMPARE(_server->request("GET", "/control/requests?match=fuzzy", {}, {{"X-Control-Token", _server->controlToken()}}).status, 400);

        QVERIFY(_server->clearRecordedRequests());
        QVERIFY(_server->recordedRequests().isEmpty());
    }

    void testInjectedStatus()
    {
        TestServer::Fault fault;
        fault.method = "PROPFIND";
        fault.path = QStringLiteral("/remote.php/dav/files/alice/");
        fault.status = 503;
        fault.body = "<d:error xmlns:d=\"DAV:\"/>";
        fault.headers = {{"TW-ErrorString", "busy"}};
        fault.count = 2;
        QVERIFY(_server->injectFault(fault) > 0);

        // Other methods and paths pass.
        QCOMPARE(send("GET", _server->url().resolved(QUrl(QStringLiteral("/status.php")))).status, 200);
        for (int i = 0; i < 2; ++i) {
            const auto reply = send("PROPFIND", davUrl(QString()), {}, {{"Depth", "0"}});
            QCOMPARE(reply.status, 503);
            QCOMPARE(reply.body, fault.body);
            QCOMPARE(reply.header("TW-ErrorString"), QByteArray("busy"));
            QVERIFY(!reply.header("Date").isEmpty());
        }
        QCOMPARE(send("PROPFIND", davUrl(QString()), {}, {{"Depth", "0"}}).status, 207);

        // A regular expression, for every request until reset.
        fault = {};
        fault.path = QStringLiteral("\\.txt$");
        fault.match = TestServer::Fault::Match::Regex;
        fault.status = 500;
        fault.count = -1;
        QVERIFY(_server->injectFault(fault) > 0);
        QCOMPARE(send("PUT", davUrl(QStringLiteral("x.txt")), "x").status, 500);
        QCOMPARE(send("PUT", davUrl(QStringLiteral("x.txt")), "x").status, 500);
        QCOMPARE(send("PUT", davUrl(QStringLiteral("x.bin")), "x").status, 201);
        QVERIFY(_server->resetFaults());
        QCOMPARE(send("PUT", davUrl(QStringLiteral("x.txt")), "x").status, 201);

        // The first matching requests pass, then the fault applies once.
        fault = {};
        fault.method = "GET";
        fault.path = QStringLiteral("/remote.php/dav/files/alice/x.txt");
        fault.skip = 2;
        fault.status = 500;
        QVERIFY(_server->injectFault(fault) > 0);
        for (const int expected : {200, 200, 500, 200}) {
            QCOMPARE(send("GET", davUrl(QStringLiteral("x.txt"))).status, expected);
        }

        const auto recorded = _server->recordedRequests("PROPFIND", QString());
        QCOMPARE(recorded.size(), 3);
        QCOMPARE(recorded[0].status, 503);
        QCOMPARE(recorded[2].status, 207);
    }

    void testInjectedDelay()
    {
        QVERIFY(_server->injectDelay("GET", QStringLiteral("/status.php"), 300) > 0);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(send("GET", _server->url().resolved(QUrl(QStringLiteral("/status.php")))).status, 200);
        QVERIFY2(timer.elapsed() >= 290, qPrintable(QString::number(timer.elapsed())));
        // Invalid faults are refused.
        TestServer::Fault invalid;
        invalid.path = QStringLiteral("/");
        QCOMPARE(_server->injectFault(invalid), 0);
        invalid.status = 200;
        invalid.drop = true;
        QCOMPARE(_server->injectFault(invalid), 0);
    }

    // A held request waits for its release, while later requests are answered; a release lets
    // the fault's later requests through at once, and a reset frees what is still held.
    void testHeldUntilReleased()
    {
        const QString path = QStringLiteral("/status.php");
        const auto statusUrl = _server->url().resolved(QUrl(path));
        const int id = _server->injectHold("GET", path, 2);
        QVERIFY(id > 0);
        int mark = _server->requestMark();
        std::unique_ptr<QNetworkReply> held(_nam.get(QNetworkRequest(statusUrl)));
        TWC_TRY_COMPARE(_server->requestCount("GET", path, mark), 1);
        QCOMPARE(send("PROPFIND", davUrl(QString()), {}, {{"Depth", "0"}}).status, 207);
        QVERIFY(!held->isFinished());
        QVERIFY(_server->releaseFault(id));
        TWC_TRY_VERIFY(held->isFinished());
        QCOMPARE(held->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(send("GET", statusUrl).status, 200);
        QVERIFY(!_server->releaseFault(id + 1000));

        QVERIFY(_server->injectHold("GET", path) > 0);
        mark = _server->requestMark();
        held.reset(_nam.get(QNetworkRequest(statusUrl)));
        TWC_TRY_COMPARE(_server->requestCount("GET", path, mark), 1);
        QVERIFY(_server->resetFaults());
        TWC_TRY_VERIFY(held->isFinished());
        QCOMPARE(held->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    }

    void testDroppedConnection()
    {
        // Qt sends a request once more when the connection closes without an answer, so two
        // drops make one failed request.
        QVERIFY(_server->injectDrop("GET", QStringLiteral("/status.php"), 2) > 0);
        const auto statusUrl = _server->url().resolved(QUrl(QStringLiteral("/status.php")));
        const auto dropped = send("GET", statusUrl);
        QCOMPARE(dropped.error, QNetworkReply::RemoteHostClosedError);
        QCOMPARE(dropped.status, 0);
        QCOMPARE(send("GET", statusUrl).status, 200);

        const auto recorded = _server->recordedRequests("GET", QStringLiteral("/status.php"));
        QCOMPARE(recorded.size(), 3);
        QCOMPARE(recorded[0].status, 0);
        QCOMPARE(recorded[1].status, 0);
        QCOMPARE(recorded[2].status, 200);

        // A dropped upload: the body was read, nothing was stored.
        QVERIFY(_server->injectDrop("PUT", QStringLiteral("/remote.php/"), 2) > 0);
        QCOMPARE(send("PUT", davUrl(QStringLiteral("up.txt")), "body").error, QNetworkReply::RemoteHostClosedError);
        QVERIFY(!QFile::exists(_server->userDir() + QStringLiteral("/up.txt")));
        QCOMPARE(_server->recordedRequests("PUT", QString()).value(0).bodyLength, 4);
    }

    void testTruncatedBodyAndRedirect()
    {
        TestServer::Fault fault;
        fault.method = "GET";
        fault.path = QStringLiteral("/cut");
        fault.status = 200;
        fault.body = "0123456789";
        fault.truncateAt = 4;
        QVERIFY(_server->injectFault(fault) > 0);
        const auto cut = send("GET", _server->url().resolved(QUrl(QStringLiteral("/cut"))));
        // The status line arrived, the body did not.
        QCOMPARE(cut.status, 200);
        QVERIFY(cut.error != QNetworkReply::NoError);
        QVERIFY(cut.body.size() < 10);

        fault.truncateAt = -1;
        fault.drop = true;
        QCOMPARE(_server->injectFault(fault), 0); // a cut needs an answer, not a drop

        QVERIFY(_server->injectRedirect("GET", QStringLiteral("/from"), 308, "/status.php") > 0);
        const auto moved = _server->request("GET", "/from");
        QCOMPARE(moved.status, 308);
        QCOMPARE(moved.header("Location"), QByteArray("/status.php"));
        QCOMPARE(_server->request("GET", "/from").status, 404); // used up
    }

    // A served answer compressed for a client that accepts gzip, optionally padded with
    // blanks into a bomb that stays well-formed XML once unpacked.
    void testCompressedAnswer()
    {
        TestServer::Fault fault;
        fault.method = "PROPFIND";
        fault.path = QStringLiteral("/remote.php/dav/files/alice/");
        fault.gzip = true;
        fault.inflate = 2 * 1024 * 1024;
        fault.count = 3;
        QVERIFY(_server->injectFault(fault) > 0);

        const TestServer::Headers headers = {{"Authorization", _server->authorizationHeader()}, {"Depth", "0"}};
        const auto raw = _server->request("PROPFIND", _server->davTarget({}, {}), {}, headers + TestServer::Headers{{"Accept-Encoding", "deflate, gzip;q=0.5"}});
        QCOMPARE(raw.status, 207);
        QCOMPARE(raw.header("Content-Encoding"), QByteArray("gzip"));
        QVERIFY(raw.body.startsWith("\x1f\x8b"));
        QVERIFY2(raw.body.size() < 64 * 1024, QByteArray::number(raw.body.size()));

        // Unpacked (the network library does that) it is the listing with the padding inside.
        Reply unpacked;
        const auto entries = propfind(QString(), "0", &unpacked);
        QCOMPARE(entries.size(), 1);
        QVERIFY(unpacked.body.size() > fault.inflate);
        QVERIFY(unpacked.body.trimmed().endsWith("</d:multistatus>"));

        // A client that does not accept gzip gets the plain answer.
        const auto plain = _server->request("PROPFIND", _server->davTarget({}, {}), {}, headers);
        QCOMPARE(plain.status, 207);
        QVERIFY(plain.header("Content-Encoding").isEmpty());
        QVERIFY(plain.body.size() < fault.inflate);

        TestServer::Fault invalid;
        invalid.path = QStringLiteral("/");
        invalid.delayMs = 1;
        invalid.inflate = 10;
        QCOMPARE(_server->injectFault(invalid), 0); // padding needs compression
    }

    // One folder's listing fails; its ETag request, the other listings and the next try work.
    void testListingFaults_data()
    {
        QTest::addColumn<ListingFaultRow>("row");

        using Fault = TestServer::ListingFault;
        QTest::newRow("forbidden") << ListingFaultRow{.kind = Fault::Forbidden, .status = 403};
        QTest::newRow("not found") << ListingFaultRow{.kind = Fault::NotFound, .status = 404};
        QTest::newRow("unavailable") << ListingFaultRow{.kind = Fault::ServiceUnavailable, .status = 503};
        QTest::newRow("malformed") << ListingFaultRow{.kind = Fault::Malformed, .status = 207};
        QTest::newRow("not xml")
            << ListingFaultRow{.kind = Fault::NotXml, .status = 200, .contentType = "text/html; charset=utf-8"};
        QTest::newRow("no entries") << ListingFaultRow{.kind = Fault::NoEntries, .status = 207, .parses = true};
        QTest::newRow("dropped") << ListingFaultRow{.kind = Fault::Drop, .contentType = {}};
    }

    void testListingFaults()
    {
        QFETCH(ListingFaultRow, row);
        TestUtils::writeFile(_server->userDir(), QStringLiteral("Ä b/f.txt"), "f");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("Ä b/sub/g.txt"), "g");
        QVERIFY(_server->injectListingFault({}, QStringLiteral("Ä b"), row.kind, 2) > 0);

        const auto depth0 = send("PROPFIND", davUrl(QStringLiteral("Ä b")), {}, {{"Depth", "0"}});
        QCOMPARE(depth0.status, 207);
        QCOMPARE(propfind(QStringLiteral("Ä b/sub"), "1").size(), 2);
        QCOMPARE(propfind(QString(), "1").size(), 2);
        // With and without the trailing slash.
        // With and without the trailing slash; through a plain socket, which (unlike Qt) does
        // not send again after a dropped connection.
        for (const auto &path : {QStringLiteral("Ä b"), QStringLiteral("Ä b/")}) {
            const auto reply = _server->davRequest("PROPFIND", {}, path, propfindBody(listingProperties()), {{"Depth", "1"}});
            QCOMPARE(reply.ok, row.status != 0);
            QCOMPARE(reply.status, row.status);
            QCOMPARE(reply.header("Content-Type"), row.contentType);
            bool ok = false;
            const auto entries = parseMultistatus(reply.body, &ok);
            QCOMPARE(ok, row.parses);
            QVERIFY(entries.isEmpty());
        }
        // Used up.
        QCOMPARE(propfind(QStringLiteral("Ä b"), "1").size(), 3);
    }

    void testFaultLimitedToOneDepth()
    {
        TestServer::Fault fault;
        fault.method = "PROPFIND";
        fault.path = QStringLiteral("/remote.php/dav/files/alice/");
        fault.match = TestServer::Fault::Match::Exact;
        fault.status = 503;
        fault.depth = "0";
        fault.count = -1;
        QVERIFY(_server->injectFault(fault) > 0);
        QCOMPARE(send("PROPFIND", davUrl(QString()), {}, {{"Depth", "1"}}).status, 207);
        QCOMPARE(send("PROPFIND", davUrl(QString())).status, 207); // no Depth reads as "1"
        QCOMPARE(send("PROPFIND", davUrl(QString()), {}, {{"Depth", "0"}}).status, 503);
        fault.depth = "2";
        QCOMPARE(_server->injectFault(fault), 0);
    }

    void testListingDelay()
    {
        TestUtils::makeDir(_server->userDir(), QStringLiteral("slow"));
        QVERIFY(_server->injectListingFault({}, QStringLiteral("slow"), TestServer::ListingFault::Delay, 1, 5000) > 0);
        QNetworkRequest request(davUrl(QStringLiteral("slow")));
        request.setRawHeader("Authorization", _server->authorizationHeader());
        request.setRawHeader("Depth", "1");
        request.setTransferTimeout(200);
        QNetworkReply *reply = _nam.sendCustomRequest(request, "PROPFIND");
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(TestUtils::scaledMs(20000)));
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        reply->deleteLater();
    }
};

QTEST_GUILESS_MAIN(TestServerFaults)
#include "test_serverfaults.moc"
