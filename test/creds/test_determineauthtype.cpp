/*
 * Tests DetermineAuthTypeJob, which settles an account on Basic, the web-view flow or login flow
 * v2. Each decision row sets up the test server: a 401 challenge on the front page, globalscale
 * capabilities, or a failing capabilities endpoint. It also sets the forceLoginV2 setting and the
 * server version, then runs the job through determine, which waits for the authType signal and for
 * the job to delete itself. testProbes and testWaitsForTheLastProbe inspect what the job sends: a
 * GET of the front page and a PROPFIND without credentials, plus a capabilities call with them,
 * and check that the verdict comes only after all three. init resets the server and the forced-v2
 * setting before each test.
 */
#include "credsfixture.h"
#include "creds/determineauthtypejob.h"
#include "logcapture.h"
#include "testserver.h"
#include "utility.h"
#include "waiting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>

#include <memory>

using namespace TWC;
using namespace CredsFixture;
using TestUtils::TestServer;
using AuthType = DetermineAuthTypeJob::AuthType;

namespace {

// One decision case. Designated initializers leave every unset field at its default, so a row
// names only what differs from a plain 20.0.0 server with no challenge, no globalscale and working
// capabilities.
struct DecisionRow
{
    QString version = QStringLiteral("20.0.0");
    // of the front page; empty: the login page
    QByteArray challenge {};
    bool forceLoginV2 = false;
    // JSON; empty: absent
    QByteArray globalscale {};
    // 0: answered
    int capabilitiesStatus = 0;
    // The verdict the single authType emission must carry.
    AuthType expected {};
    // When set, this line must appear exactly once in the job's log.
    QString warning {};
};

} // namespace

// Lets QFETCH carry the whole row as one column.
Q_DECLARE_METATYPE(DecisionRow)

class TestDetermineAuthType : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;
    std::unique_ptr<TestServer> _server;
    std::unique_ptr<KeychainRecorder> _keychain;

    // An empty version leaves the server version unknown, which the table expects to give Basic.
    AccountPtr makeServerAccount(const QUrl &url, const QString &version)
    {
        auto account = Account::create();
        account->setUrl(url);
        account->setDavUser(_server->user());
        account->setCredentials(new TestCredentials(_server->user(), _server->password()));
        account->setServerVersion(version);
        return account;
    }

    // Default-constructed (0 emitted, NoAuthType, not deleted) is what a timed-out determine
    // returns, so a timeout fails every check in testDecision.
    struct Outcome
    {
        int emitted = 0;
        AuthType type = DetermineAuthTypeJob::NoAuthType;
        bool deleted = false;
    };

    Outcome determine(const AccountPtr &account)
    {
        // The job is created with new and kept by no one; the test expects it to delete itself,
        // and the QPointer sees that without touching a deleted object.
        auto job = new DetermineAuthTypeJob(account);
        QPointer<DetermineAuthTypeJob> guard(job);
        QSignalSpy spy(job, &DetermineAuthTypeJob::authType);
        job->start();
        if (!spy.wait(TestUtils::scaledMs(30000))) {
            return {};
        }
        // Once the job is gone it can emit no more.
        (void)QTest::qWaitFor([&guard] { return guard.isNull(); }, TestUtils::scaledMs(30000));
        // spy.size() counts every emission up to the deletion, so a second verdict would show as
        // emitted 2.
        return { int(spy.size()), spy.value(0).value(0).value<AuthType>(), guard.isNull() };
    }

    // Makes every GET on exactly '/' answer 401 with the given WWW-Authenticate header; count -1
    // keeps the fault from being used up, and a result of 0 is taken as not installed.
    bool challengeOnFrontPage(const QByteArray &challenge)
    {
        TestServer::Fault fault;
        fault.method = "GET";
        fault.path = QStringLiteral("/");
        fault.match = TestServer::Fault::Match::Exact;
        fault.count = -1;
        fault.status = 401;
        fault.headers = { { "WWW-Authenticate", challenge } };
        return _server->injectFault(fault) != 0;
    }

private slots:
    void initTestCase()
    {
        // QSignalSpy can store the authType argument only once AuthType is registered.
        qRegisterMetaType<AuthType>();
        QVERIFY(setUpConfiguration(_home));
        _keychain = std::make_unique<KeychainRecorder>();
        _server = std::make_unique<TestServer>();
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
    }

    void init()
    {
        QVERIFY(_server->reset());
        // ConfigFile is shared by the whole process, so a row that forces v2 must not carry over
        // into the next.
        ConfigFile().setForceLoginV2(false);
    }

    void cleanupTestCase() { _keychain.reset(); }

    void testDecision_data()
    {
        QTest::addColumn<DecisionRow>("row");

        QTest::newRow("20, login page") << DecisionRow{.expected = DetermineAuthTypeJob::LoginFlowV2};
        QTest::newRow("20, Basic challenge") << DecisionRow{.challenge = "Basic realm=\"Vantory\", charset=\"UTF-8\"",
            .expected = DetermineAuthTypeJob::Basic};
        QTest::newRow("20, Bearer challenge")
            << DecisionRow{.challenge = "Bearer realm=\"sso\"", .expected = DetermineAuthTypeJob::Basic};
        // Both 'Basic' and 'Bearer' challenges give Basic, but a lower-case 'basic' falls back to
        // flow v2, as a plain login page does.
        QTest::newRow("20, lower-case basic challenge")
            << DecisionRow{.challenge = "basic realm=\"Vantory\"", .expected = DetermineAuthTypeJob::LoginFlowV2};
        // By version: 11 and unknown give Basic, 12.0.0 and 14 the web view, 16.0.0 and 20 flow
        // v2; forcing v2 turns 14 into v2.
        QTest::newRow("14") << DecisionRow{.version = "14.0.0", .expected = DetermineAuthTypeJob::WebViewFlow};
        QTest::newRow("14, login flow v2 forced")
            << DecisionRow{.version = "14.0.0", .forceLoginV2 = true, .expected = DetermineAuthTypeJob::LoginFlowV2};
        QTest::newRow("12.0.0 exactly")
            << DecisionRow{.version = "12.0.0", .expected = DetermineAuthTypeJob::WebViewFlow};
        QTest::newRow("16.0.0 exactly")
            << DecisionRow{.version = "16.0.0", .expected = DetermineAuthTypeJob::LoginFlowV2};
        QTest::newRow("11") << DecisionRow{.version = "11.0.0", .expected = DetermineAuthTypeJob::Basic};
        QTest::newRow("unknown version") << DecisionRow{.version = QString(), .expected = DetermineAuthTypeJob::Basic};
        // desktoplogin as the number 1 asks for the web view, even on 11; the string "1" and 0 do
        // not. Forced v2 overrides it and logs the warning, and a Basic challenge overrides both.
        QTest::newRow("20, desktop login 1")
            << DecisionRow{.globalscale = "{\"desktoplogin\":1}", .expected = DetermineAuthTypeJob::WebViewFlow};
        QTest::newRow("11, desktop login 1") << DecisionRow{.version = "11.0.0", .globalscale = "{\"desktoplogin\":1}",
            .expected = DetermineAuthTypeJob::WebViewFlow};
        QTest::newRow("20, desktop login 1, login flow v2 forced") << DecisionRow{.forceLoginV2 = true,
            .globalscale = "{\"desktoplogin\":1}", .expected = DetermineAuthTypeJob::LoginFlowV2,
            .warning = QStringLiteral("Server only supports flow1, but this client was configured to only use flow2")};
        QTest::newRow("20, desktop login as text")
            << DecisionRow{.globalscale = "{\"desktoplogin\":\"1\"}", .expected = DetermineAuthTypeJob::LoginFlowV2};
        QTest::newRow("20, desktop login 0")
            << DecisionRow{.globalscale = "{\"desktoplogin\":0}", .expected = DetermineAuthTypeJob::LoginFlowV2};
        QTest::newRow("20, desktop login 1, Basic challenge") << DecisionRow{.challenge = "Basic realm=\"Vantory\"",
            .globalscale = "{\"desktoplogin\":1}", .expected = DetermineAuthTypeJob::Basic};
        // A failing capabilities call reads as no globalscale: 20 keeps v2, and 11 keeps Basic
        // despite desktoplogin 1.
        QTest::newRow("20, capabilities fail")
            << DecisionRow{.capabilitiesStatus = 500, .expected = DetermineAuthTypeJob::LoginFlowV2};
        QTest::newRow("11, desktop login 1, capabilities fail") << DecisionRow{.version = "11.0.0",
            .globalscale = "{\"desktoplogin\":1}", .capabilitiesStatus = 500, .expected = DetermineAuthTypeJob::Basic};
    }

    void testDecision()
    {
        QFETCH(DecisionRow, row);

        // Set before the job starts, so the job reads the row's value.
        ConfigFile().setForceLoginV2(row.forceLoginV2);
        if (!row.challenge.isEmpty()) {
            QVERIFY(challengeOnFrontPage(row.challenge));
        }
        if (!row.globalscale.isEmpty()) {
            QJsonObject capabilities;
            // Wrapping the snippet in [ ] lets fromJson parse any JSON value as a one-element
            // array; for {"desktoplogin":1}, at(0) is that object, put under globalscale.
            capabilities.insert(QStringLiteral("globalscale"), QJsonDocument::fromJson("[" + row.globalscale + "]").array().at(0));
            QVERIFY(_server->setCapabilities(capabilities));
        }
        if (row.capabilitiesStatus) {
            // A zero capabilitiesStatus skips this, so the endpoint answers normally.
            QVERIFY(_server->injectStatus("GET", QStringLiteral("/ocs/v2.php/cloud/capabilities"), row.capabilitiesStatus));
        }

        auto account = makeServerAccount(_server->url(), row.version);
        // Created before determine so it sees the job's lines, including the 'Auth type for' line
        // every decision must log.
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.networkjob.determineauthtype"));
        const auto outcome = determine(account);
        QCOMPARE(outcome.emitted, 1);
        QCOMPARE(outcome.type, row.expected);
        // After its one emission the job must also have deleted itself.
        QVERIFY(outcome.deleted);
        if (!row.warning.isEmpty()) {
            QCOMPARE(log.count(row.warning), 1);
        }
        QVERIFY(log.contains(QStringLiteral("Auth type for")));
    }

    // The raw probes go without credentials; the capabilities are an ordinary request.
    void testProbes()
    {
        auto account = makeServerAccount(_server->url(), QStringLiteral("20.0.0"));
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.networkjob.determineauthtype"));
        // The probe PROPFIND is refused with 401; this spy checks that the refusal is not reported
        // as bad account credentials.
        QSignalSpy invalid(account.data(), &Account::invalidCredentials);
        QCOMPARE(determine(account).type, DetermineAuthTypeJob::LoginFlowV2);

        // The probes go out together and arrive in any order.
        const auto get = _server->recordedRequestsTo("GET", QStringLiteral("/"));
        QCOMPARE(get.size(), 1);
        QVERIFY(!get.value(0).hasHeader("Authorization"));
        const auto propfind = _server->recordedRequests("PROPFIND", QStringLiteral("/remote.php/dav/files/alice"));
        QCOMPARE(propfind.size(), 1);
        QVERIFY(!propfind.value(0).hasHeader("Authorization"));
        // The server recorded 401 for the PROPFIND, the answer the job then logs once as an
        // unknown WWW-Authenticate reply.
        QCOMPARE(propfind.value(0).status, 401);
        const auto capabilities = _server->recordedRequests("GET", QStringLiteral("/ocs/v2.php/cloud/capabilities"));
        QCOMPARE(capabilities.size(), 1);
        // Only the capabilities request carries the account's authorization, together with the
        // OCS-APIREQUEST header.
        QCOMPARE(capabilities.value(0).header("Authorization"), _server->authorizationHeader());
        QCOMPARE(capabilities.value(0).header("OCS-APIREQUEST"), QByteArray("true"));

        // The refused PROPFIND tells nothing about the account's login.
        QCOMPARE(invalid.size(), 0);
        QCOMPARE(log.count(QStringLiteral("Unknown WWW-Authenticate reply to auth-test PROPFIND:")), 1);
    }

    // The verdict waits for the slowest probe: the capabilities answer is held back, and when
    // the other two probes are through (the front page after its redirect to the login page,
    // and the PROPFIND) there is none yet. Should a loaded machine need longer for them than
    // the hold, there was nothing to see, and a longer hold is tried.
    void testWaitsForTheLastProbe()
    {
        const QString capabilitiesPath = QStringLiteral("/ocs/v2.php/cloud/capabilities");
        // A 1.5 s hold keeps the test short; if the other probes were not through before it ended,
        // the run is repeated with 10 s.
        for (const int holdMs : { 1500, 10000 }) {
            QVERIFY(_server->reset());
            QVERIFY(_server->injectDelay("GET", capabilitiesPath, holdMs));
            auto account = makeServerAccount(_server->url(), QStringLiteral("20.0.0"));
            // The job reads each reply right after the access manager reported it.
            QSet<QString> probesThrough;
            // Connected before start so that no finished reply is missed.
            connect(account->networkAccessManager(), &QNetworkAccessManager::finished, this,
                [&probesThrough](QNetworkReply *reply) {
                    const auto path = reply->url().path();
                    // The front page is seen by its redirect target /index.php/login and the
                    // PROPFIND by its dav path; the capabilities path matches neither.
                    if (path == QLatin1String("/index.php/login") || path.startsWith(QLatin1String("/remote.php/dav/"))) {
                        probesThrough.insert(path);
                    }
                });
            auto job = new DetermineAuthTypeJob(account);
            QSignalSpy spy(job, &DetermineAuthTypeJob::authType);
            job->start();
            TWC_TRY_COMPARE(probesThrough.size(), 2);
            // Verdicts emitted while the capabilities answer may still be held.
            const int verdictsMeanwhile = int(spy.size());
            const auto capabilities = _server->recordedRequestsTo("GET", capabilitiesPath);
            // No recording yet, or a recording with status 0, is taken to mean the capabilities
            // answer is still held.
            const bool stillHeld = capabilities.isEmpty() || capabilities.first().status == 0;

            // The verdict cannot come before the held answer, so the timeout is the hold plus a 30
            // s margin.
            QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, holdMs + 30000);
            QCOMPARE(spy.value(0).value(0).value<AuthType>(), DetermineAuthTypeJob::LoginFlowV2);
            // The redirect of the front page was followed exactly once.
            QCOMPARE(_server->recordedRequestsTo("GET", QStringLiteral("/index.php/login")).size(), 1);
            // Only a run in which the capabilities answer was still held shows that the job
            // waited; otherwise the longer hold is tried.
            if (stillHeld) {
                QCOMPARE(verdictsMeanwhile, 0);
                return;
            }
        }
        // Reached only when both holds ended before the other probes were through.
        QFAIL("the other probes took longer than every hold of the capabilities");
    }

    void testPublicShareLink()
    {
        QUrl url = _server->url();
        // A path of the form /s/<token> makes the account a public share link, for which the job
        // answers Basic.
        url.setPath(QStringLiteral("/s/Ab3dEf"));
        auto account = makeServerAccount(url, QStringLiteral("20.0.0"));
        QVERIFY(account->isPublicShareLink());
        QCOMPARE(determine(account).type, DetermineAuthTypeJob::Basic);

        // Even when the capabilities ask for the web view.
        QJsonObject capabilities;
        // The same account is used again; this second run meets the changed capabilities.
        capabilities.insert(QStringLiteral("globalscale"), QJsonObject { { QStringLiteral("desktoplogin"), 1 } });
        QVERIFY(_server->setCapabilities(capabilities));
        QCOMPARE(determine(account).type, DetermineAuthTypeJob::Basic);
    }
};

QTEST_GUILESS_MAIN(TestDetermineAuthType)
#include "test_determineauthtype.moc"
