// The proxy in front of the test server, with and without a login to ask for.

#include "authproxy.h"
#include "testserver.h"
#include "waiting.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using TestUtils::AuthProxy;
using TestUtils::TestServer;

class TestAuthProxy : public QObject
{
    Q_OBJECT

private slots:
    // Each row runs testLogin once, so the same request is tried against a proxy that asks for a
    // login and against one that does not.
    void testLogin_data()
    {
        QTest::addColumn<bool>("asksLogin");
        QTest::newRow("with a login") << true;
        QTest::newRow("without a login") << false;
    }

    void testLogin()
    {
        QFETCH(bool, asksLogin);
        TestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        // With a name and password the proxy asks for a login. The network manager below is given
        // no credentials and no handler for the challenge, so in that row the request cannot log
        // in.
        auto proxy = asksLogin ? std::make_unique<AuthProxy>(server.port(), QStringLiteral("carol"), QStringLiteral("pw"))
                               : std::make_unique<AuthProxy>(server.port());
        QVERIFY2(proxy->isRunning(), qPrintable(proxy->errorString()));

        QNetworkAccessManager nam;
        nam.setProxy(proxy->proxy());
        QUrl url = server.url();
        url.setPath(QStringLiteral("/status.php"));
        std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(url)));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        // The reply is owned by the unique_ptr, so it is deleted when the test returns, including
        // when a check fails. The wait fails the test if the reply has not finished within the
        // scaled timeout.
        QVERIFY(finished.wait(TestUtils::scaledMs(30000)));

        QCOMPARE(reply->error(), asksLogin ? QNetworkReply::ProxyAuthenticationRequiredError : QNetworkReply::NoError);
        const auto events = proxy->events();
        QVERIFY(!events.isEmpty());
        // The proxy's decision is read from its last recorded event. It is refused with 407 when a
        // login is asked for, and passed on with 200 otherwise.
        QCOMPARE(events.last().accepted, !asksLogin);
        QCOMPARE(events.last().status, asksLogin ? 407 : 200);
        // A refused request never reaches the server, so the server records none in that row and
        // exactly one in the other.
        QCOMPARE(server.recordedRequests().size(), asksLogin ? 0 : 1);
    }
};

QTEST_MAIN(TestAuthProxy)
#include "test_authproxy.moc"
