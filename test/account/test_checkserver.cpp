// The server status check and the cost-free probe against the loopback test server.

#include "servertestcase.h"

#include "account/checkredirectcostfreeurljob.h"
#include "account/checkserverjob.h"
#include "logcapture.h"
#include "utility.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

using namespace TWC;
using namespace NetworkFixture;
using TestUtils::TestServer;

namespace {

// Only the last emission's values are kept; count reveals whether more than one signal fired.
struct CheckOutcome
{
    QString signal; // "found", "notFound" or "timeout"
    QUrl url;
    QJsonObject info;
    int count = 0;
};

// A status document served as it is, and what the check makes of it.
struct DocumentRow
{
    // An empty body makes the server reply with no content.
    QByteArray body {};
    QString signal = QStringLiteral("notFound");
    // Compared with CheckServerJob::installed of the received info, which is empty when nothing
    // was found.
    bool installed = false;
    // An empty string means the log is not checked.
    QString warning {};
};

} // namespace

Q_DECLARE_METATYPE(DocumentRow)

class TestCheckServer : public ServerTestCase
{
    Q_OBJECT

    CheckOutcome check(const AccountPtr &account, int timeoutMs = 0)
    {
        // The handlers write into this local by reference; check returns only after
        // waitForDeletion, so no handler runs later.
        CheckOutcome outcome;
        auto job = new CheckServerJob(account);
        connect(job, &CheckServerJob::instanceFound, this, [&outcome](const QUrl &url, const QJsonObject &info) {
            outcome.signal = QStringLiteral("found");
            outcome.url = url;
            outcome.info = info;
            ++outcome.count;
        });
        connect(job, &CheckServerJob::instanceNotFound, this, [&outcome](QNetworkReply *reply) {
            outcome.signal = QStringLiteral("notFound");
            outcome.url = reply->url();
            ++outcome.count;
        });
        connect(job, &CheckServerJob::timeout, this, [&outcome](const QUrl &url) {
            outcome.signal = QStringLiteral("timeout");
            outcome.url = url;
            ++outcome.count;
        });
        job->start();
        // Zero keeps the job's own timeout; any other value is set after start.
        if (timeoutMs) {
            job->setTimeout(timeoutMs);
        }
        waitForDeletion(job);
        return outcome;
    }

    // An absolute URL on the test server for the given path.
    QUrl at(const QString &path) const { return Utility::concatUrlPath(_server->url(), path); }

    void injectStatusDocument(const QString &path, const QByteArray &body, int count = 1)
    {
        // Answers GET on path with a 200 JSON reply, count times.
        injectAnswer("GET", path, 200, body, "application/json", count);
    }

private slots:
    void testFound()
    {
        const auto outcome = check(_account);
        QCOMPARE(outcome.signal, QStringLiteral("found"));
        QCOMPARE(outcome.count, 1);
        QCOMPARE(outcome.url, _account->url());
        QVERIFY(CheckServerJob::installed(outcome.info));
        QCOMPARE(CheckServerJob::version(outcome.info), QStringLiteral("31.0.4.1"));
        QCOMPARE(CheckServerJob::versionString(outcome.info), QStringLiteral("31.0.4"));
        QCOMPARE(_server->recordedRequests().value(0).path, QStringLiteral("/status.php"));
    }

    void testRedirects_data()
    {
        QTest::addColumn<QList<QPair<QString, QByteArray>>>("hops"); // path -> "status location"
        QTest::addColumn<QString>("serverPath");

        using Hops = QList<QPair<QString, QByteArray>>;
        // A permanent redirect to "/cloud/status.php" moves the expected server path to "/cloud".
        QTest::newRow("permanent moves the server") << Hops { { "/status.php", "301 /cloud/status.php" } } << "/cloud";
        QTest::newRow("308 moves it too") << Hops { { "/status.php", "308 /cloud/status.php" } } << "/cloud";
        QTest::newRow("temporary does not") << Hops { { "/status.php", "302 /cloud/status.php" } } << "";
        // One temporary hop anywhere in the chain keeps the original server path, empty here.
        QTest::newRow("a permanent one after a temporary one does not")
            << Hops { { "/status.php", "302 /a/status.php" }, { "/a/status.php", "301 /b/status.php" } } << "";
        // With two permanent hops the last target's folder wins: "/b/c/status.php" gives "/b/c".
        QTest::newRow("two permanent ones")
            << Hops { { "/status.php", "301 /a/status.php" }, { "/a/status.php", "308 /b/c/status.php" } } << "/b/c";
        QTest::newRow("a target that is not status.php")
            << Hops { { "/status.php", "301 /index.php/status" } } << "";
    }

    void testRedirects()
    {
        using Hops = QList<QPair<QString, QByteArray>>;
        QFETCH(Hops, hops);
        QFETCH(QString, serverPath);

        for (const auto &hop : hops) {
            // "301 /cloud/status.php" splits into the status code 301 and the redirect location.
            const auto parts = hop.second.split(' ');
            QVERIFY(_server->injectRedirect("GET", hop.first, parts[0].toInt(), parts[1]));
        }
        // Serves a document at the target that is not status.php, so that row too ends in "found".
        injectStatusDocument(QStringLiteral("/index.php/status"), "{\"installed\":true}");

        const auto outcome = check(_account);
        QCOMPARE(outcome.signal, QStringLiteral("found"));
        // An empty serverPath expects the account URL itself.
        QCOMPARE(outcome.url, Utility::concatUrlPath(_account->url(), serverPath));
    }

    void testFallbackFolder()
    {
        // The 404 on status.php makes the job retry in the fallback folder, the second recorded
        // request.
        QVERIFY(_server->injectStatus("GET", QStringLiteral("/status.php"), 404));
        TestUtils::LogCapture capture(QStringLiteral("vantory.sync.networkjob.checkserver"));
        const auto outcome = check(_account);
        QCOMPARE(outcome.signal, QStringLiteral("found"));
        QCOMPARE(outcome.count, 1);
        // The server lives where its status document was found.
        QCOMPARE(outcome.url, Utility::concatUrlPath(_account->url(), QStringLiteral("vantory")));
        QVERIFY(capture.contains(QStringLiteral("Retrying with")));
        QCOMPARE(_server->recordedRequests().value(1).path, QStringLiteral("/vantory/status.php"));

        // Not there either: not found, after exactly two requests.
        QVERIFY(_server->clearRecordedRequests());
        QVERIFY(_server->injectStatus("GET", QStringLiteral("/"), 404, 2));
        QCOMPARE(check(_account).signal, QStringLiteral("notFound"));
        // Two requests: the first status URL and the one fallback retry.
        QCOMPARE(_server->recordedRequests().size(), 2);
    }

    void testDocuments_data()
    {
        QTest::addColumn<DocumentRow>("row");

        // Shared by the HTML row and the oversized row.
        const QString notJson = QStringLiteral("status.php from server is not valid JSON!");
        // An object without "installed" is no instance and logs "No proper answer on ".
        QTest::newRow("empty object") << DocumentRow{.body = "{}", .warning = "No proper answer on "};
        // installed false still reports "found", with installed() false.
        QTest::newRow("not installed") << DocumentRow{.body = "{\"installed\":false}", .signal = "found"};
        QTest::newRow("not JSON") << DocumentRow{.body = "<html></html>", .warning = notJson};
        QTest::newRow("empty body") << DocumentRow{.warning = "error: status.php replied "};
        // The 5000-byte padding pushes the body past 4096 bytes; cut there the JSON no longer
        // parses and the check reports notFound with the not-JSON warning.
        QTest::newRow("judged by its first 4096 bytes") << DocumentRow{
            .body = "{\"installed\":true,\"padding\":\"" + QByteArray(5000, 'p') + "\"}", .warning = notJson};
    }

    void testDocuments()
    {
        QFETCH(DocumentRow, row);

        injectStatusDocument(QStringLiteral("/status.php"), row.body);
        TestUtils::LogCapture capture(QStringLiteral("vantory.sync.networkjob.checkserver"));
        const auto outcome = check(_account);
        QCOMPARE(outcome.signal, row.signal);
        QCOMPARE(CheckServerJob::installed(outcome.info), row.installed);
        if (!row.warning.isEmpty()) {
            QVERIFY(capture.contains(row.warning));
        }
    }

    // A 401 on the status check ends in "notFound" and must not emit invalidCredentials.
    void testRefusedLoginIsNoCredentialFailure()
    {
        QVERIFY(_server->injectStatus("GET", QStringLiteral("/status.php"), 401));
        QSignalSpy invalid(_account.data(), &Account::invalidCredentials);
        QCOMPARE(check(_account).signal, QStringLiteral("notFound"));
        QCOMPARE(invalid.count(), 0);
    }

    void testTimeout()
    {
        // The 3000 ms delay outlasts the 200 ms timeout passed to check.
        QVERIFY(_server->injectDelay("GET", QStringLiteral("/status.php"), 3000));
        TestUtils::LogCapture capture(QStringLiteral("vantory.sync.networkjob.checkserver"));
        const auto outcome = check(_account, 200);
        QCOMPARE(outcome.signal, QStringLiteral("timeout"));
        QCOMPARE(outcome.count, 1);
        // The timeout reports the status.php URL that was requested.
        QCOMPARE(outcome.url, at(QStringLiteral("/status.php")));
        QVERIFY(capture.contains(QStringLiteral("TIMEOUT")));
    }

    void testTlsDetailsAreRecorded()
    {
        // An HTTPS test server with the user alice, so the TLS handshake details get recorded.
        TestServer tls({ QStringLiteral("alice") }, TestServer::Scheme::Https);
        QVERIFY2(tls.isRunning(), qPrintable(tls.errorString()));
        auto account = makeAccount(tls);
        QCOMPARE(check(account).signal, QStringLiteral("found"));
        QVERIFY(!account->_peerCertificateChain.isEmpty());
        // The first certificate of the recorded chain is the server's own.
        QCOMPARE(account->_peerCertificateChain.first(), tls.certificate());
        QVERIFY(!account->_sessionCipher.isNull());
        // The SSL configuration built from the account carries the same peer certificate.
        QCOMPARE(account->getOrCreateSslConfig().peerCertificate(), tls.certificate());
    }

    void testCostFreeProbe()
    {
        const auto probe = [this](int timeoutMs = 0) {
            auto job = new CheckRedirectCostFreeUrlJob(_account);
            // Collects every code from jobFinished, so duplicate emissions would show up.
            QList<int> finished;
            int timeouts = 0;
            connect(job, &CheckRedirectCostFreeUrlJob::jobFinished, this, [&finished](int code) { finished << code; });
            connect(job, &CheckRedirectCostFreeUrlJob::timeout, this, [&timeouts] { ++timeouts; });
            job->start();
            if (timeoutMs) {
                job->setTimeout(timeoutMs);
            }
            waitForDeletion(job);
            return qMakePair(finished, timeouts);
        };

        // An unredirected probe finishes with 204 and requests /index.php/204.
        QCOMPARE(probe().first, QList<int>({ 204 }));
        QCOMPARE(_server->recordedRequests().value(0).path, QStringLiteral("/index.php/204"));

        QVERIFY(_server->injectRedirect("GET", QStringLiteral("/index.php/204"), 302, "/status.php"));
        QVERIFY(_server->clearRecordedRequests());
        QCOMPARE(probe().first, QList<int>({ 302 }));
        // The 302 is reported as the result and its location is never requested.
        QCOMPARE(_server->recordedRequests().size(), 1); // not followed

        QVERIFY(_server->injectDelay("GET", QStringLiteral("/index.php/204"), 3000));
        const auto timedOut = probe(200);
        QCOMPARE(timedOut.second, 1);
        // On timeout the job emits timeout once and also finishes with code 0.
        QCOMPARE(timedOut.first, QList<int>({ 0 }));
    }
};

QTEST_GUILESS_MAIN(TestCheckServer)
#include "test_checkserver.moc"
