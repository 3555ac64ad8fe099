#include "credsfixture.h"
#include "determineauthtypejob.h"
#include "logcapture.h"
#include "testserver.h"
#include "utility.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>

#include <memory>

using namespace TWC;
using namespace CredsFixture;
using TestUtils::TestServer;
using AuthType = DetermineAuthTypeJob::AuthType;

class TestDetermineAuthType : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;
    std::unique_ptr<TestServer> _server;
    std::unique_ptr<KeychainRecorder> _keychain;

    AccountPtr makeServerAccount(const QUrl &url, const QString &version)
    {
        auto account = Account::create();
        account->setUrl(url);
        account->setDavUser(_server->user());
        account->setCredentials(new TestCredentials(_server->user(), _server->password()));
        account->setServerVersion(version);
        return account;
    }

    struct Outcome
    {
        int emitted = 0;
        AuthType type = DetermineAuthTypeJob::NoAuthType;
        bool deleted = false;
    };

    Outcome determine(const AccountPtr &account)
    {
        auto job = new DetermineAuthTypeJob(account);
        QPointer<DetermineAuthTypeJob> guard(job);
        QSignalSpy spy(job, &DetermineAuthTypeJob::authType);
        job->start();
        if (!spy.wait(15000)) {
            return {};
        }
        QTest::qWait(50);
        return { int(spy.size()), spy.value(0).value(0).value<AuthType>(), guard.isNull() };
    }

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
        qRegisterMetaType<AuthType>();
        QVERIFY(setUpConfiguration(_home));
        _keychain = std::make_unique<KeychainRecorder>();
        _server = std::make_unique<TestServer>();
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
    }

    void init()
    {
        QVERIFY(_server->reset());
        ConfigFile().setForceLoginV2(false);
    }

    void cleanupTestCase() { _keychain.reset(); }

    void testDecision_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QByteArray>("challenge"); // of the front page; empty: the login page
        QTest::addColumn<bool>("forceLoginV2");
        QTest::addColumn<QByteArray>("globalscale"); // JSON; empty: absent
        QTest::addColumn<int>("capabilitiesStatus"); // 0: answered
        QTest::addColumn<AuthType>("expected");
        QTest::addColumn<QString>("warning");

        const QString noWarning;
        QTest::newRow("20, login page") << "20.0.0" << QByteArray() << false << QByteArray() << 0 << DetermineAuthTypeJob::LoginFlowV2 << noWarning;
        QTest::newRow("20, Basic challenge") << "20.0.0" << QByteArray("Basic realm=\"Vantory\", charset=\"UTF-8\"") << false << QByteArray() << 0
                                             << DetermineAuthTypeJob::Basic << noWarning;
        QTest::newRow("20, Bearer challenge") << "20.0.0" << QByteArray("Bearer realm=\"sso\"") << false << QByteArray() << 0
                                              << DetermineAuthTypeJob::Basic << noWarning;
        QTest::newRow("20, lower-case basic challenge") << "20.0.0" << QByteArray("basic realm=\"Vantory\"") << false << QByteArray() << 0
                                                        << DetermineAuthTypeJob::LoginFlowV2 << noWarning;
        QTest::newRow("14") << "14.0.0" << QByteArray() << false << QByteArray() << 0 << DetermineAuthTypeJob::WebViewFlow << noWarning;
        QTest::newRow("14, login flow v2 forced") << "14.0.0" << QByteArray() << true << QByteArray() << 0
                                                  << DetermineAuthTypeJob::LoginFlowV2 << noWarning;
        QTest::newRow("12.0.0 exactly") << "12.0.0" << QByteArray() << false << QByteArray() << 0 << DetermineAuthTypeJob::WebViewFlow << noWarning;
        QTest::newRow("16.0.0 exactly") << "16.0.0" << QByteArray() << false << QByteArray() << 0 << DetermineAuthTypeJob::LoginFlowV2 << noWarning;
        QTest::newRow("11") << "11.0.0" << QByteArray() << false << QByteArray() << 0 << DetermineAuthTypeJob::Basic << noWarning;
        QTest::newRow("unknown version") << QString() << QByteArray() << false << QByteArray() << 0 << DetermineAuthTypeJob::Basic << noWarning;
        QTest::newRow("20, desktop login 1") << "20.0.0" << QByteArray() << false << QByteArray("{\"desktoplogin\":1}") << 0
                                             << DetermineAuthTypeJob::WebViewFlow << noWarning;
        QTest::newRow("11, desktop login 1") << "11.0.0" << QByteArray() << false << QByteArray("{\"desktoplogin\":1}") << 0
                                             << DetermineAuthTypeJob::WebViewFlow << noWarning;
        QTest::newRow("20, desktop login 1, login flow v2 forced")
            << "20.0.0" << QByteArray() << true << QByteArray("{\"desktoplogin\":1}") << 0 << DetermineAuthTypeJob::LoginFlowV2
            << QStringLiteral("Server only supports flow1, but this client was configured to only use flow2");
        QTest::newRow("20, desktop login as text") << "20.0.0" << QByteArray() << false << QByteArray("{\"desktoplogin\":\"1\"}") << 0
                                                   << DetermineAuthTypeJob::LoginFlowV2 << noWarning;
        QTest::newRow("20, desktop login 0") << "20.0.0" << QByteArray() << false << QByteArray("{\"desktoplogin\":0}") << 0
                                             << DetermineAuthTypeJob::LoginFlowV2 << noWarning;
        QTest::newRow("20, desktop login 1, Basic challenge")
            << "20.0.0" << QByteArray("Basic realm=\"Vantory\"") << false << QByteArray("{\"desktoplogin\":1}") << 0
            << DetermineAuthTypeJob::Basic << noWarning;
        QTest::newRow("20, capabilities fail") << "20.0.0" << QByteArray() << false << QByteArray() << 500
                                               << DetermineAuthTypeJob::LoginFlowV2 << noWarning;
        QTest::newRow("11, desktop login 1, capabilities fail") << "11.0.0" << QByteArray() << false << QByteArray("{\"desktoplogin\":1}") << 500
                                                                << DetermineAuthTypeJob::Basic << noWarning;
    }

    void testDecision()
    {
        QFETCH(QString, version);
        QFETCH(QByteArray, challenge);
        QFETCH(bool, forceLoginV2);
        QFETCH(QByteArray, globalscale);
        QFETCH(int, capabilitiesStatus);
        QFETCH(AuthType, expected);
        QFETCH(QString, warning);

        ConfigFile().setForceLoginV2(forceLoginV2);
        if (!challenge.isEmpty()) {
            QVERIFY(challengeOnFrontPage(challenge));
        }
        if (!globalscale.isEmpty()) {
            QJsonObject capabilities;
            capabilities.insert(QStringLiteral("globalscale"), QJsonDocument::fromJson("[" + globalscale + "]").array().at(0));
            QVERIFY(_server->setCapabilities(capabilities));
        }
        if (capabilitiesStatus) {
            QVERIFY(_server->injectStatus("GET", QStringLiteral("/ocs/v2.php/cloud/capabilities"), capabilitiesStatus));
        }

        auto account = makeServerAccount(_server->url(), version);
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.networkjob.determineauthtype"));
        const auto outcome = determine(account);
        QCOMPARE(outcome.emitted, 1);
        QCOMPARE(outcome.type, expected);
        QVERIFY(outcome.deleted);
        if (!warning.isEmpty()) {
            QCOMPARE(log.count(warning), 1);
        }
        QVERIFY(log.contains(QStringLiteral("Auth type for")));
    }

    // The raw probes go without credentials; the capabilities are an ordinary request.
    void testProbes()
    {
        auto account = makeServerAccount(_server->url(), QStringLiteral("20.0.0"));
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.networkjob.determineauthtype"));
        QSignalSpy invalid(account.data(), &Account::invalidCredentials);
        QCOMPARE(determine(account).type, DetermineAuthTypeJob::LoginFlowV2);

        const auto get = _server->recordedRequests("GET", QStringLiteral("/"));
        QVERIFY(!get.isEmpty());
        QCOMPARE(get.value(0).path, QStringLiteral("/"));
        QVERIFY(!get.value(0).hasHeader("Authorization"));
        const auto propfind = _server->recordedRequests("PROPFIND", QStringLiteral("/remote.php/dav/files/alice"));
        QCOMPARE(propfind.size(), 1);
        QVERIFY(!propfind.value(0).hasHeader("Authorization"));
        QCOMPARE(propfind.value(0).status, 401);
        const auto capabilities = _server->recordedRequests("GET", QStringLiteral("/ocs/v2.php/cloud/capabilities"));
        QCOMPARE(capabilities.size(), 1);
        QCOMPARE(capabilities.value(0).header("Authorization"), _server->authorizationHeader());
        QCOMPARE(capabilities.value(0).header("OCS-APIREQUEST"), QByteArray("true"));

        // The refused PROPFIND tells nothing about the account's login.
        QCOMPARE(invalid.size(), 0);
        QCOMPARE(log.count(QStringLiteral("Unknown WWW-Authenticate reply to auth-test PROPFIND:")), 1);
    }

    // The verdict waits for the slowest probe.
    void testWaitsForTheLastProbe()
    {
        QVERIFY(_server->injectDelay("GET", QStringLiteral("/ocs/v2.php/cloud/capabilities"), 600));
        auto account = makeServerAccount(_server->url(), QStringLiteral("20.0.0"));
        auto job = new DetermineAuthTypeJob(account);
        QSignalSpy spy(job, &DetermineAuthTypeJob::authType);
        job->start();
        QTest::qWait(300);
        QCOMPARE(_server->recordedRequests("GET", QStringLiteral("/index.php/login")).size(), 1);
        QCOMPARE(spy.size(), 0);
        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE(spy.value(0).value(0).value<AuthType>(), DetermineAuthTypeJob::LoginFlowV2);
    }

    void testPublicShareLink()
    {
        QUrl url = _server->url();
        url.setPath(QStringLiteral("/s/Ab3dEf"));
        auto account = makeServerAccount(url, QStringLiteral("20.0.0"));
        QVERIFY(account->isPublicShareLink());
        QCOMPARE(determine(account).type, DetermineAuthTypeJob::Basic);

        // Even when the capabilities ask for the web view.
        QJsonObject capabilities;
        capabilities.insert(QStringLiteral("globalscale"), QJsonObject { { QStringLiteral("desktoplogin"), 1 } });
        QVERIFY(_server->setCapabilities(capabilities));
        QCOMPARE(determine(account).type, DetermineAuthTypeJob::Basic);
    }
};

QTEST_GUILESS_MAIN(TestDetermineAuthType)
#include "test_determineauthtype.moc"
