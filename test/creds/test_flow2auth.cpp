// The browser login flow against the test server: the token request and its link, the https
// check, the poll answers, the countdown, calls dropped while busy, and the user prefill.

#include "creds/flow2auth.h"

#include "config/configfile.h"
#include "flow2authfixture.h"
#include "logcapture.h"
#include "utility.h"
#include "waiting.h"

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QTest>
#include <QUrlQuery>

using namespace TWC;
using namespace Flow2AuthFixture;

namespace {
// The texts the flow emits with an Error result, compared word for word, so a change of wording in
// the flow must be made here as well.
const QString maintenanceText = QStringLiteral(
    "The server is temporarily unavailable because it is in maintenance mode. Please try again once maintenance has finished.");
const QString unexpectedText = QStringLiteral(
    "An unexpected error occurred when trying to access the server. Please try to access it again later or contact "
    "your server administrator if the issue continues.");
const QString unparsableText = QStringLiteral(
    "We couldn't parse the server response. Please try connecting again later or contact your server administrator if "
    "the issue continues.");
const QString unexpectedDataText = QStringLiteral(
    "The server did not reply with the expected data. Please try connecting again later or contact your server "
    "administrator if the issue continues.");
// Given when an https login gets a token answer that names an http endpoint.
const QString httpsText = QStringLiteral(
    "The returned server URL does not start with HTTPS despite the login URL started with HTTPS. Login will not be "
    "possible because this might be a security issue. Please contact your administrator.");

// One poll case: approve has the server grant the login first, shaped replaces the poll answer
// with answer, and member names the JSON member that Answer::Missing leaves out.
struct PollCase
{
    bool approve = false;
    TestServer::LoginFlowAnswer answer = TestServer::LoginFlowAnswer::HttpAddress; // with `shaped`
    bool shaped = false;
    QString member {};
    QString error {}; // empty: the countdown restarts silently
};

}
// Lets QFETCH hand over the whole case.
Q_DECLARE_METATYPE(PollCase)

namespace {
// Scans from the newest emission backwards and returns the seconds left in the last PollCountdown,
// or -1 when none was emitted, as after the https check refused the flow.
int lastCountdown(const QSignalSpy &spy)
{
    for (auto i = spy.size() - 1; i >= 0; --i) {
        if (spy.at(i).at(0).value<Flow2Auth::PollStatus>() == Flow2Auth::PollCountdown) {
            return spy.at(i).at(1).toInt();
        }
    }
    return -1;
}
}

class TestFlow2Auth : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> _http;
    std::unique_ptr<TestServer> _https;

    // Starts a flow and waits for its link; the timer is frozen.
    static void startFlow(Flow2Auth &flow, QSignalSpy &status)
    {
        // Frozen before start; testCountdownStart checks that start keeps this interval, so only
        // hand ticks move the count.
        freezeTimer(&flow);
        flow.start();
        // Either a countdown has begun or a link is known; a refused flow times out here.
        TWC_TRY_VERIFY(lastCountdown(status) > 0 || !flow.authorisationLink().isEmpty());
    }

    // Ticks until the flow takes a tick again, which it does once the poll in flight was
    // answered; the countdown then shows where it stands.
    static void tickUntilIdle(Flow2Auth &flow, QSignalSpy &status)
    {
        // A new status emission is the sign the flow took a tick again; processEvents lets the
        // poll's reply come in between ticks.
        const auto before = status.size();
        QDeadlineTimer deadline(TestUtils::scaledMs(30000));
        // The comma operator ticks before every check, including the first, and each wait lasts at
        // most 100 ms, so ticks keep coming while the reply is pending.
        while (tick(&flow), status.size() == before && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        }
        // Fails the test when the scaled 30 s passed without a new status.
        QVERIFY(status.size() > before);
    }

private slots:
    void initTestCase()
    {
        _http = std::make_unique<TestServer>();
        QVERIFY2(_http->isRunning(), qPrintable(_http->errorString()));
        // Serves the same flow over TLS, with alice as its user.
        _https = std::make_unique<TestServer>(QStringList { QStringLiteral("alice") }, TestServer::Scheme::Https);
        QVERIFY2(_https->isRunning(), qPrintable(_https->errorString()));
    }

    void init()
    {
        QVERIFY(_http->reset());
        QVERIFY(_https->reset());
        // A 30 s interval, which the 30 and 29 second countdowns below rely on.
        ConfigFile().setRemotePollInterval(std::chrono::milliseconds(30000));
    }

    void testLinkBelowTheServerAddress_data()
    {
        QTest::addColumn<QString>("webroot");
        QTest::addColumn<QString>("path");

        // With or without a trailing slash the token request must land at webroot plus
        // /index.php/login/v2; for example, /cloud/ gives /cloud/index.php/login/v2.
        QTest::newRow("root") << QString() << QString();
        QTest::newRow("root with slash") << QString() << QStringLiteral("/");
        QTest::newRow("sub-path") << QStringLiteral("/cloud") << QStringLiteral("/cloud");
        QTest::newRow("sub-path with slash") << QStringLiteral("/cloud") << QStringLiteral("/cloud/");
    }

    void testLinkBelowTheServerAddress()
    {
        QFETCH(QString, webroot);
        QFETCH(QString, path);
        // The server serves below this webroot, so a link outside it would get no flow.
        QVERIFY(_http->setWebroot(webroot));
        Browser browser;
        auto account = makeAccount(*_http, path);
        Flow2Auth flow(account.data(), nullptr);
        QSignalSpy status(&flow, &Flow2Auth::statusChanged);
        QSignalSpy result(&flow, &Flow2Auth::result);
        startFlow(flow, status);

        // POSTs recorded under '/', of which the token request must be the only one.
        const auto tokenRequests = _http->recordedRequests("POST", QStringLiteral("/"));
        QCOMPARE(tokenRequests.size(), 1);
        QCOMPARE(tokenRequests.first().path, webroot + QStringLiteral("/index.php/login/v2"));
        // Sent with an empty body and an explicit Content-Length of 0.
        QCOMPARE(tokenRequests.first().header("Content-Length"), QByteArray("0"));
        QCOMPARE(tokenRequests.first().header("User-Agent"), Utility::userAgentString());
        // FetchingToken comes first, before any countdown.
        QCOMPARE(status.first().at(0).value<Flow2Auth::PollStatus>(), Flow2Auth::FetchingToken);
        // A 30000 ms interval in one-second ticks gives 30.
        QCOMPARE(lastCountdown(status), 30);
        QVERIFY(pollTimer(&flow)->isActive());
        // The server's link, opened once.
        QCOMPARE(browser.recorder.urls.size(), 1);
        QCOMPARE(browser.recorder.urls.first(), flow.authorisationLink());
        QVERIFY(flow.authorisationLink().path().startsWith(webroot + QStringLiteral("/index.php/login/v2/flow/")));
        QCOMPARE(result.size(), 0);
    }

    // An https account refuses an http endpoint; an http account takes one; an https endpoint from
    // an https account passes.
    void testHttpsOnlyForHttpsAccounts_data()
    {
        QTest::addColumn<bool>("https");
        QTest::addColumn<bool>("httpEndpoint");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("https account, https endpoint") << true << false << true;
        QTest::newRow("https account, http endpoint") << true << true << false;
        QTest::newRow("http account, http endpoint") << false << true << true;
    }

    void testHttpsOnlyForHttpsAccounts()
    {
        QFETCH(bool, https);
        QFETCH(bool, httpEndpoint);
        QFETCH(bool, accepted);
        // Both servers serve the flow; the row picks which one.
        auto &server = https ? *_https : *_http;
        if (httpEndpoint) {
            // The token answer then names http addresses, whatever the server's own scheme.
            QVERIFY(server.shapeLoginFlow(TestServer::LoginFlowRequest::Token, TestServer::LoginFlowAnswer::HttpAddress));
        }
        Browser browser;
        auto account = makeAccount(server);
        Flow2Auth flow(account.data(), nullptr);
        freezeTimer(&flow);
        QSignalSpy result(&flow, &Flow2Auth::result);
        QSignalSpy status(&flow, &Flow2Auth::statusChanged);
        // openBrowser alone fetches the token and opens the link; start is not needed.
        flow.openBrowser();

        if (accepted) {
            TWC_TRY_COMPARE(browser.recorder.urls.size(), 1);
            // The opened link keeps the endpoint's scheme: http when shaped, otherwise the
            // server's.
            QCOMPARE(browser.recorder.urls.first().scheme(), httpEndpoint ? QStringLiteral("http") : server.url().scheme());
            QCOMPARE(result.size(), 0);
            return;
        }
        QVERIFY(result.wait(TestUtils::scaledMs(30000)));
        QCOMPARE(result.first().at(0).value<Flow2Auth::Result>(), Flow2Auth::Error);
        QCOMPARE(result.first().at(1).toString(), httpsText);
        // Refused: no link, nothing opened, no timer and no countdown emitted at all.
        QVERIFY(flow.authorisationLink().isEmpty());
        QVERIFY(browser.recorder.urls.isEmpty());
        QVERIFY(!pollTimer(&flow)->isActive());
        QCOMPARE(lastCountdown(status), -1);
    }

    void testPollAnswers_data()
    {
        using Answer = TestServer::LoginFlowAnswer;
        QTest::addColumn<PollCase>("pollCase");

        // No approval and no shaping, so the poll finds nothing yet and nothing is reported.
        QTest::newRow("not approved yet (404)") << PollCase {};
        // Three approved rows, each lacking one member of the answer; all restart the countdown
        // silently, as the 404 does.
        for (const auto member : { "server", "loginName", "appPassword" }) {
            QTest::addRow("approved, without %s", member)
                << PollCase { .approve = true, .answer = Answer::Missing, .shaped = true, .member = QString::fromLatin1(member) };
        }
        // Each of these answers maps to its own user text from the constants above.
        QTest::newRow("maintenance (503)") << PollCase { .answer = Answer::Unavailable, .shaped = true, .error = maintenanceText };
        QTest::newRow("error member") << PollCase { .answer = Answer::Error, .shaped = true, .error = unexpectedText };
        QTest::newRow("not JSON") << PollCase { .answer = Answer::NotJson, .shaped = true, .error = unparsableText };
        QTest::newRow("empty object") << PollCase { .answer = Answer::Empty, .shaped = true, .error = unexpectedDataText };
    }

    void testPollAnswers()
    {
        QFETCH(PollCase, pollCase);
        Browser browser;
        auto account = makeAccount(*_http);
        Flow2Auth flow(account.data(), nullptr);
        QSignalSpy status(&flow, &Flow2Auth::statusChanged);
        QSignalSpy result(&flow, &Flow2Auth::result);
        startFlow(flow, status);
        // Approval and shaping come after the token exists, so they affect only the poll.
        if (pollCase.approve) {
            QVERIFY(!_http->approveLoginFlow(QStringLiteral("alice")).isEmpty());
        }
        if (pollCase.shaped) {
            QVERIFY(_http->shapeLoginFlow(TestServer::LoginFlowRequest::Poll, pollCase.answer, pollCase.member));
        }

        // Counting down first, then polling when the count reaches 0.
        for (int left = 29; left > 0; --left) {
            // Ticks 1 to 29 count 30 down to 1 without polling; the first tick leaves 29.
            tick(&flow);
            QCOMPARE(lastCountdown(status), left);
        }
        QCOMPARE(_http->recordedRequestsTo("POST", QStringLiteral("/index.php/login/v2/poll")).size(), 0);
        // The 30th tick brings the count to 0 and starts the poll.
        tick(&flow);
        QCOMPARE(status.last().at(0).value<Flow2Auth::PollStatus>(), Flow2Auth::PollingNow);
        // Waits for the poll's answer before the server's record and the new countdown are read.
        tickUntilIdle(flow, status);

        const auto polls = _http->recordedRequestsTo("POST", QStringLiteral("/index.php/login/v2/poll"));
        QCOMPARE(polls.size(), 1);
        // The token goes form-encoded in the body, not in the URL.
        QCOMPARE(polls.first().header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QVERIFY(polls.first().body.startsWith("token="));
        // Polling goes on with a new countdown, whatever the answer was.
        QCOMPARE(lastCountdown(status), 29);
        QVERIFY(pollTimer(&flow)->isActive());
        if (pollCase.error.isEmpty()) {
            QCOMPARE(result.size(), 0);
        } else {
            // The error arrives as a result, while polling goes on.
            QTRY_COMPARE(result.size(), 1);
            QCOMPARE(result.first().at(0).value<Flow2Auth::Result>(), Flow2Auth::Error);
            QCOMPARE(result.first().at(1).toString(), pollCase.error);
        }
        // The link stays in place after any of these answers.
        QVERIFY(!flow.authorisationLink().isEmpty());
    }

    void testLoggedIn()
    {
        // With webroot /cloud, the address the server returns on login includes /cloud.
        QVERIFY(_http->setWebroot(QStringLiteral("/cloud")));
        Browser browser;
        auto account = makeAccount(*_http, QStringLiteral("/cloud/"));
        Flow2Auth flow(account.data(), nullptr);
        QSignalSpy status(&flow, &Flow2Auth::statusChanged);
        QSignalSpy result(&flow, &Flow2Auth::result);
        // Started before the flow, so every line it writes on success is seen.
        TestUtils::LogCapture log;
        startFlow(flow, status);
        QVERIFY(!_http->approveLoginFlow(QStringLiteral("alice")).isEmpty());

        // Polls at once without ticking; the login is already approved.
        flow.slotPollNow();
        QCOMPARE(status.last().at(0).value<Flow2Auth::PollStatus>(), Flow2Auth::PollingNow);
        QVERIFY(result.wait(TestUtils::scaledMs(30000)));
        QCOMPARE(result.first().at(0).value<Flow2Auth::Result>(), Flow2Auth::LoggedIn);
        // No error text on success; user and app password follow as the third and fourth
        // arguments.
        QCOMPARE(result.first().at(1).toString(), QString());
        QCOMPARE(result.first().at(2).toString(), QStringLiteral("alice"));
        const auto appPasswords = _http->appPasswords();
        QCOMPARE(appPasswords.size(), 1);
        QCOMPARE(result.first().at(3).toString(), appPasswords.first().password);
        // The server's canonical address, with its webroot.
        QCOMPARE(account->url().toString(), _http->url().toString() + QStringLiteral("/cloud"));
        QVERIFY(!pollTimer(&flow)->isActive());
        QVERIFY(flow.authorisationLink().isEmpty());
        // Idle again: no tick, no poll.
        flow.slotPollNow();
        // Still one poll: the second slotPollNow, after success, sent nothing.
        QCOMPARE(_http->recordedRequestsTo("POST", QStringLiteral("/cloud/index.php/login/v2/poll")).size(), 1);

        // The token is read back from the poll's form body so that the log can be checked for it.
        const auto token = QUrlQuery(QString::fromLatin1(
            _http->recordedRequestsTo("POST", QStringLiteral("/cloud/index.php/login/v2/poll")).first().body)).queryItemValue(QStringLiteral("token"));
        QVERIFY(!token.isEmpty());
        const auto lines = log.messages().join(QLatin1Char('\n'));
        QVERIFY(lines.contains(QStringLiteral("Success getting the appPassword for user:")));
        // Neither the app password nor the token may appear in any captured line.
        QVERIFY(!lines.contains(appPasswords.first().password));
        QVERIFY(!lines.contains(token));
    }

    void testCountdownStart_data()
    {
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<int>("firstCount");

        // The first count is the interval in whole seconds, rounded down: 7500 ms gives 7.
        QTest::newRow("default") << 30000 << 30;
        QTest::newRow("7.5 s") << 7500 << 7;
    }

    void testCountdownStart()
    {
        QFETCH(int, intervalMs);
        QFETCH(int, firstCount);
        ConfigFile().setRemotePollInterval(std::chrono::milliseconds(intervalMs));
        Browser browser;
        auto account = makeAccount(*_http);
        Flow2Auth flow(account.data(), nullptr);
        QSignalSpy status(&flow, &Flow2Auth::statusChanged);
        startFlow(flow, status);
        QCOMPARE(lastCountdown(status), firstCount);
        QCOMPARE(pollTimer(&flow)->interval(), 24 * 3600 * 1000);
        tick(&flow);
        QCOMPARE(lastCountdown(status), firstCount - 1);
    }

    void testCallsWhileBusyAreDropped()
    {
        Browser browser;
        auto account = makeAccount(*_http);
        Flow2Auth flow(account.data(), nullptr);
        QSignalSpy status(&flow, &Flow2Auth::statusChanged);
        // Without a token there is nothing to poll.
        flow.slotPollNow();
        QCOMPARE(status.size(), 0);

        freezeTimer(&flow);
        // The second openBrowser and the copy come while the first token request is still under
        // way; only one token request goes out and only one link opens.
        flow.openBrowser();
        flow.openBrowser();
        flow.copyLinkToClipboard();
        TWC_TRY_COMPARE(browser.recorder.urls.size(), 1);
        QCOMPARE(_http->recordedRequestsTo("POST", QStringLiteral("/index.php/login/v2")).size(), 1);

        // Two immediate polls and a tick while a poll is in flight still give one poll request.
        flow.slotPollNow();
        flow.slotPollNow();
        tick(&flow);
        tickUntilIdle(flow, status);
        QCOMPARE(_http->recordedRequestsTo("POST", QStringLiteral("/index.php/login/v2/poll")).size(), 1);

        // A new link for each opening of the browser.
        const auto firstLink = flow.authorisationLink();
        // Idle again, openBrowser fetches a fresh token, so the link changes.
        flow.openBrowser();
        TWC_TRY_COMPARE(browser.recorder.urls.size(), 2);
        QVERIFY(flow.authorisationLink() != firstLink);
    }

    void testTokenNotFoundStopsTheTimer()
    {
        Browser browser;
        auto account = makeAccount(*_http);
        Flow2Auth flow(account.data(), nullptr);
        QSignalSpy status(&flow, &Flow2Auth::statusChanged);
        QSignalSpy result(&flow, &Flow2Auth::result);
        startFlow(flow, status);
        QVERIFY(pollTimer(&flow)->isActive());

        // The next token request answers 404.
        QVERIFY(_http->injectStatus("POST", QStringLiteral("/index.php/login/v2"), 404));
        flow.openBrowser();
        // A 404 on the token stops polling without an error result, and no new link is opened.
        TWC_TRY_VERIFY(!pollTimer(&flow)->isActive());
        QCOMPARE(result.size(), 0);
        QCOMPARE(browser.recorder.urls.size(), 1);
        // Idle: the ticks find no token.
        const auto before = status.size();
        // With no token left, a tick emits nothing.
        tick(&flow);
        QCOMPARE(status.size(), before);
    }

    void testLinkCopiedOrNotOpened()
    {
        // No Browser here, so nothing takes the link; the test expects NotSupported while polling
        // carries on.
        auto account = makeAccount(*_http);
        Flow2Auth flow(account.data(), nullptr);
        QSignalSpy status(&flow, &Flow2Auth::statusChanged);
        QSignalSpy result(&flow, &Flow2Auth::result);
        freezeTimer(&flow);

        // Without a browser the user is told, and polling goes on for a link opened by hand.
        flow.openBrowser();
        QVERIFY(result.wait(TestUtils::scaledMs(30000)));
        QCOMPARE(result.first().at(0).value<Flow2Auth::Result>(), Flow2Auth::NotSupported);
        QVERIFY(pollTimer(&flow)->isActive());

        // Copying reports LinkCopied as a status, not as a new result.
        flow.copyLinkToClipboard();
        TWC_TRY_COMPARE(status.last().at(0).value<Flow2Auth::PollStatus>(), Flow2Auth::LinkCopied);
        // The clipboard holds the link in its fully encoded form.
        QCOMPARE(QApplication::clipboard()->text(), flow.authorisationLink().toString(QUrl::FullyEncoded));
        QCOMPARE(result.size(), 1);
    }

    void testUserPrefill_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("prefilled");

        // 24.0.0 with a user prefills it; 23.0.5 with a user, and 24.0.0 without one, add no user
        // item.
        QTest::newRow("23, with a user") << QStringLiteral("23.0.5") << QStringLiteral("alice") << QString();
        QTest::newRow("24, with a user") << QStringLiteral("24.0.0") << QStringLiteral("alice") << QStringLiteral("alice");
        QTest::newRow("24, without a user") << QStringLiteral("24.0.0") << QString() << QString();
    }

    void testUserPrefill()
    {
        QFETCH(QString, version);
        QFETCH(QString, user);
        QFETCH(QString, prefilled);
        Browser browser;
        auto account = makeAccount(*_http, {}, user);
        // The version is set before the flow is built and opened, so the flow reads it.
        account->setServerVersion(version);
        Flow2Auth flow(account.data(), nullptr);
        freezeTimer(&flow);
        flow.openBrowser();
        TWC_TRY_COMPARE(browser.recorder.urls.size(), 1);

        const QUrlQuery query(browser.recorder.urls.first());
        // Absent and empty agree: no item at all when nothing is prefilled.
        QCOMPARE(query.hasQueryItem(QStringLiteral("user")), !prefilled.isEmpty());
        QCOMPARE(query.queryItemValue(QStringLiteral("user")), prefilled);
    }
};

// A full application object, which the clipboard test needs.
QTEST_MAIN(TestFlow2Auth)
#include "test_flow2auth.moc"
