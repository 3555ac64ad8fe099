#include "ga4/datacollectionwrapper.h"
#include "ga4/ganalytics.h"

#include "account/account.h"

#include "logcapture.h"
#include "networkfixture.h"
#include "tempfolder.h"
#include "testserver.h"
#include "tlscertificates.h"
#include "waiting.h"

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QScreen>
#include <QSslConfiguration>
#include <QSslKey>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace TWC;

namespace {

using Items = QList<QPair<QString, QString>>;

const QString measurementId = QStringLiteral("G-TWCTEST042");
const QString appName = QStringLiteral("Ostriva Reports");
const QString appVersion = QStringLiteral("33.0.7");
const QByteArray sessionCookie = "twc_session";
const QString clientName = QStringLiteral("twc-report-client");

QString clientIdOf(const QString &user)
{
    return QString::fromLatin1(QCryptographicHash::hash(user.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString valueOf(const Items &items, const QString &key)
{
    for (const auto &item : items) {
        if (item.first == key) {
            return item.second;
        }
    }
    return QStringLiteral("<absent>");
}

QStringList keysOf(const Items &items)
{
    QStringList keys;
    for (const auto &item : items) {
        keys.append(item.first);
    }
    return keys;
}

} // namespace

// Usage reports against the test server's collect endpoint over TLS. The account is of the
// same server, so a hit sent through the account's own requests would carry its login, its
// cookies and its client certificate there: the collect endpoint would show them.
class TestUsageReports : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;
    std::unique_ptr<TestUtils::TestServer> _server;
    AccountPtr _account;
    QDateTime _now;

    GAnalytics *analytics() { return GAnalytics::instance(); }

    // The program's start of reports, with this build's endpoint replaced by the test server
    // and a measurement id of the tests.
    void startReports(bool consent)
    {
        DataCollectionWrapper reports;
        reports.setupAnalytics();
        analytics()->setMeasurementId(measurementId);
        analytics()->setCollectHost(QStringLiteral("127.0.0.1:") + QString::number(_server->port()));
        // The timer is driven by hand below, unless a test shortens it.
        analytics()->setSendInterval(3600000);
        reports.setSendingEnabled(consent);
        reports.setAccount(_account);
        reports.setClientId(clientIdOf(_server->user()));
    }

    // Every hit a test leaves queued is aged out through the posting steps themselves.
    void drainQueue()
    {
        analytics()->enable(false);
        analytics()->setAccount(_account);
        _now = _now.addDays(1);
        analytics()->sendEventNow(QString(), QStringLiteral("nothing"));
        QCOMPARE(analytics()->queueLength(), 0);
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(TestUtils::TempFolder::useConfigurationIn(_home.path()));
        // Read once, when the facade is made.
        QCoreApplication::setApplicationName(appName);
        QCoreApplication::setApplicationVersion(appVersion);

        // The account presents a client certificate that the server accepts and names.
        const auto ca = TestUtils::Tls::makeCertificate({.commonName = QStringLiteral("twc-report-ca"), .isCa = true});
        const auto client = TestUtils::Tls::makeCertificate({.commonName = clientName}, &ca);
        QVERIFY(!ca.certificate.isNull() && !client.certificate.isNull());
        _server = std::make_unique<TestUtils::TestServer>(QStringList{QStringLiteral("alice")},
            TestUtils::TestServer::Scheme::Https, QString(), ca.certificate);
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
        // The hits' own manager trusts the system's authorities; the test server is one here.
        auto config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificate(_server->certificate());
        QSslConfiguration::setDefaultConfiguration(config);

        _account = NetworkFixture::makeAccount(*_server);
        auto accountSsl = _account->getOrCreateSslConfig();
        accountSsl.setLocalCertificate(client.certificate);
        accountSsl.setPrivateKey(QSslKey(client.keyPem, QSsl::Ec, QSsl::Pem));
        QVERIFY(!accountSsl.privateKey().isNull());
        _account->setSslConfiguration(accountSsl);
        _account->networkAccessManager()->cookieJar()->setCookiesFromUrl(
            {QNetworkCookie(sessionCookie, "secret-session")}, _server->url());
        _now = QDateTime::currentDateTime();
        analytics()->setClock([this] { return _now; });
    }

    void init() { QVERIFY(_server->reset()); }

    void cleanup() { drainQueue(); }

    // The fixture itself: the account's own requests to this server carry its login and its
    // cookie, so their absence from the hits below means something.
    void testAccountRequestsWouldCarryCredentials()
    {
        QUrl url = _server->url();
        url.setPath(QStringLiteral("/g/collect"));
        std::unique_ptr<QNetworkReply> reply(_account->sendRawRequest("POST", url, QNetworkRequest(), QByteArray()));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), TestUtils::scaledMs(15000));
        const auto hits = _server->collectHits();
        QCOMPARE(hits.size(), 1);
        QVERIFY(hits.first().hasHeader("Authorization"));
        QVERIFY(hits.first().header("Cookie").contains(sessionCookie));
        QCOMPARE(hits.first().clientCertificate, clientName);
    }

    // The login hit of the start of reports: all sixteen query items in order, the request
    // template's headers, an empty body, and nothing of the account.
    void testLoginHit()
    {
        startReports(true);
        DataCollectionWrapper().login();
        QCOMPARE(analytics()->queueLength(), 1);
        analytics()->setSendInterval(10);
        QTRY_COMPARE_WITH_TIMEOUT(_server->collectHits().size(), 1, TestUtils::scaledMs(15000));
        QTRY_COMPARE_WITH_TIMEOUT(analytics()->queueLength(), 0, TestUtils::scaledMs(15000));

        const auto hit = _server->collectHits().first();
        QCOMPARE(hit.path, QStringLiteral("/g/collect"));
        const QScreen *screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        const Items expected = {
            {QStringLiteral("v"), QStringLiteral("2")},
            {QStringLiteral("tid"), measurementId},
            {QStringLiteral("cid"), clientIdOf(_server->user())},
            {QStringLiteral("sid"), QStringLiteral("1")},
            {QStringLiteral("_s"), QStringLiteral("1")},
            {QStringLiteral("sct"), QStringLiteral("1")},
            {QStringLiteral("uid"), QString()},
            {QStringLiteral("ul"), QStringLiteral("en-us")},
            {QStringLiteral("sr"), QStringLiteral("%1x%2").arg(screen->size().width()).arg(screen->size().height())},
            {QStringLiteral("uamb"), QStringLiteral("0")},
            {QStringLiteral("uap"), QStringLiteral("Linux")},
            {QStringLiteral("_et"), QStringLiteral("100")},
            {QStringLiteral("ep.app_name"), appName},
            {QStringLiteral("ep.software_version"), appVersion},
            {QStringLiteral("en"), QStringLiteral("login")},
            {QStringLiteral("ep.screen_name"), QString()},
        };
        QCOMPARE(hit.items, expected);
        QVERIFY2(hit.query.contains("&uid=&"), hit.query.constData());
        QVERIFY2(hit.query.contains("&ep.app_name=Ostriva%20Reports&"), hit.query.constData());
        QVERIFY2(hit.query.endsWith("&en=login&ep.screen_name="), hit.query.constData());

        QCOMPARE(hit.bodyLength, 0);
        QCOMPARE(hit.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(hit.header("User-Agent"),
            QByteArray("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
                       "Safari/537.36 Ostriva Reports/33.0.7"));
        QCOMPARE(hit.header("Connection"), QByteArray("close"));
        QVERIFY(!hit.hasHeader("Authorization"));
        QVERIFY(!hit.hasHeader("Cookie"));
        QCOMPARE(hit.clientCertificate, QString());
    }

    // Without consent nothing is queued, whatever is reported; the immediate post of the
    // logout still runs and finds nothing. The first hit after consent is the only one the
    // endpoint ever sees.
    void testNoConsentQueuesNothing()
    {
        startReports(false);
        DataCollectionWrapper reports;
        reports.login();
        reports.clicked(DataCollectionWrapper::GeneralSettings, DataCollectionWrapper::AutoStart);
        reports.opened(DataCollectionWrapper::AccountSettings);
        QCOMPARE(analytics()->queueLength(), 0);
        reports.accountRemoved();
        QCOMPARE(analytics()->queueLength(), 0);

        reports.setSendingEnabled(true);
        reports.accountRemoved();
        QTRY_COMPARE_WITH_TIMEOUT(analytics()->queueLength(), 0, TestUtils::scaledMs(15000));
        const auto hits = _server->collectHits();
        QCOMPARE(hits.size(), 1);
        QCOMPARE(valueOf(hits.first().items, QStringLiteral("en")), QStringLiteral("logout"));
    }

    // Names of the reported pages, elements and events, the order of the queue, and the
    // Connection header: keep-alive while more hits wait, close for the last.
    void testQueuedHitsInOrder()
    {
        startReports(true);
        DataCollectionWrapper reports;
        reports.clicked(DataCollectionWrapper::GeneralSettings, DataCollectionWrapper::AutoStart);
        reports.opened(DataCollectionWrapper::AccountSettings);
        reports.clicked(DataCollectionWrapper::AccountSettings, DataCollectionWrapper::ToogleSendData);
        QCOMPARE(analytics()->queueLength(), 3);
        // One immediate post: after each success the next hit goes at once.
        reports.accountRemoved();
        QTRY_COMPARE_WITH_TIMEOUT(analytics()->queueLength(), 0, TestUtils::scaledMs(15000));

        const auto hits = _server->collectHits();
        QCOMPARE(hits.size(), 4);
        const QList<QStringList> expected = {
            {QStringLiteral("AutoStart"), QStringLiteral("GeneralSetting"), QStringLiteral("keep-alive")},
            {QStringLiteral("screen_view"), QStringLiteral("AccountSettings"), QStringLiteral("keep-alive")},
            {QStringLiteral("ToogleSendData"), QStringLiteral("AccountSettings"), QStringLiteral("keep-alive")},
            {QStringLiteral("logout"), QString(), QStringLiteral("close")},
        };
        for (int i = 0; i < hits.size(); ++i) {
            QCOMPARE(keysOf(hits.at(i).items).size(), 16);
            QCOMPARE(valueOf(hits.at(i).items, QStringLiteral("en")), expected.at(i).at(0));
            QCOMPARE(valueOf(hits.at(i).items, QStringLiteral("ep.screen_name")), expected.at(i).at(1));
            QCOMPARE(QString::fromLatin1(hits.at(i).header("Connection")), expected.at(i).at(2));
        }
    }

    // A hit is sent only on a 2xx answer; otherwise it stays at the head of the queue and
    // goes again at the next timeout.
    void testStatusBounds_data()
    {
        QTest::addColumn<int>("status"); // 0: the connection drops without an answer
        QTest::addColumn<bool>("sent");
        QTest::newRow("200") << 200 << true;
        QTest::newRow("299") << 299 << true;
        QTest::newRow("300") << 300 << false;
        QTest::newRow("404") << 404 << false;
        QTest::newRow("500") << 500 << false;
        QTest::newRow("no answer") << 0 << false;
    }

    void testStatusBounds()
    {
        QFETCH(int, status);
        QFETCH(bool, sent);
        TestUtils::LogCapture log(QStringLiteral("vantory.gui.ga4.ganalytics_worker"), true);
        if (status) {
            QVERIFY(_server->setCollectStatus(status));
        } else {
            // Every attempt: Qt sends again after a connection closed without an answer.
            TestUtils::TestServer::Fault dropped;
            dropped.method = "POST";
            dropped.path = QStringLiteral("/g/collect");
            dropped.count = -1;
            dropped.drop = true;
            QVERIFY(_server->injectFault(dropped));
        }
        startReports(true);
        DataCollectionWrapper().accountRemoved();
        QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("Message sent")) + log.count(QStringLiteral("Error posting message")) == 1, TestUtils::scaledMs(15000));
        QCOMPARE(log.count(QStringLiteral("Message sent")), sent ? 1 : 0);
        QCOMPARE(analytics()->queueLength(), sent ? 0 : 1);
        if (sent) {
            return;
        }

        // The endpoint recovers: the kept hit goes at the next timeout, once.
        QVERIFY(_server->setCollectStatus(0));
        QVERIFY(_server->resetFaults());
        analytics()->setSendInterval(10);
        QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("Message sent")), 1, TestUtils::scaledMs(15000));
        QCOMPARE(analytics()->queueLength(), 0);
        const auto hits = _server->collectHits();
        QCOMPARE(valueOf(hits.last().items, QStringLiteral("en")), QStringLiteral("logout"));
    }

    // Hits older than four hours are dropped unsent when their turn comes; a hit exactly four
    // hours old still goes.
    void testExpiry_data()
    {
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<bool>("sent");
        QTest::newRow("exactly four hours") << qint64(14400000) << true;
        QTest::newRow("one millisecond more") << qint64(14400001) << false;
        QTest::newRow("a day") << qint64(86400000) << false;
    }

    void testExpiry()
    {
        QFETCH(qint64, ageMs);
        QFETCH(bool, sent);
        startReports(true);
        DataCollectionWrapper reports;
        reports.login();
        reports.opened(DataCollectionWrapper::GeneralSettings);
        _now = _now.addMSecs(ageMs);
        reports.accountRemoved();
        QTRY_COMPARE_WITH_TIMEOUT(analytics()->queueLength(), 0, TestUtils::scaledMs(15000));

        QStringList events;
        const auto hits = _server->collectHits();
        for (const auto &hit : hits) {
            events.append(valueOf(hit.items, QStringLiteral("en")));
        }
        const QStringList expected = sent ? QStringList{QStringLiteral("login"), QStringLiteral("screen_view"),
                                                QStringLiteral("logout")}
                                          : QStringList{QStringLiteral("logout")};
        QCOMPARE(events, expected);
    }

    // Without an endpoint or a measurement id (as in a build that names neither, whose
    // settings are checked first) nothing leaves, whatever the consent; without an account
    // the hits wait.
    void testNothingLeavesWithoutEndpoint_data()
    {
        QTest::addColumn<bool>("withHost");
        QTest::addColumn<bool>("withId");
        QTest::addColumn<QString>("message");
        QTest::newRow("no collect host") << false << true << QStringLiteral("collect host was not set!");
        QTest::newRow("no measurement id") << true << false << QStringLiteral("google analytics measurement id was not set!");
    }

    void testNothingLeavesWithoutEndpoint()
    {
        QFETCH(bool, withHost);
        QFETCH(bool, withId);
        QFETCH(QString, message);
        QCOMPARE(GAnalytics::builtInCollectHost(), QString());
        QCOMPARE(GAnalytics::builtInMeasurementId(), QString());
        TestUtils::LogCapture log(QStringLiteral("vantory.gui.ga4.ganalytics_worker"));

        startReports(true);
        if (!withHost) {
            analytics()->setCollectHost(GAnalytics::builtInCollectHost());
        }
        if (!withId) {
            // What the start of reports installs.
            DataCollectionWrapper().setupAnalytics();
        }
        const int mark = _server->requestMark();
        DataCollectionWrapper reports;
        reports.login();
        reports.accountRemoved();
        QCOMPARE(log.count(message), 1);
        QCOMPARE(analytics()->queueLength(), 1);
        reports.accountRemoved();
        QCOMPARE(log.count(message), 2);
        QCOMPARE(analytics()->queueLength(), 1);
        QCOMPARE(_server->requestCount(QByteArray(), QStringLiteral("/"), mark, TestUtils::TestServer::PathMatch::Prefix), 0);
        QVERIFY(_server->collectHits().isEmpty());
    }

    void testNoAccountKeepsHits()
    {
        TestUtils::LogCapture log(QStringLiteral("vantory.gui.ga4.ganalytics_worker"));
        startReports(true);
        DataCollectionWrapper reports;
        reports.setAccount(AccountPtr());
        reports.login();
        reports.accountRemoved();
        QCOMPARE(log.count(QStringLiteral("account is not set!")), 1);
        QCOMPARE(analytics()->queueLength(), 2);

        reports.setAccount(_account);
        reports.accountRemoved();
        QTRY_COMPARE_WITH_TIMEOUT(analytics()->queueLength(), 0, TestUtils::scaledMs(15000));
        QCOMPARE(_server->collectHits().size(), 3);
    }
};

QTEST_MAIN(TestUsageReports)
#include "test_usagereports.moc"
