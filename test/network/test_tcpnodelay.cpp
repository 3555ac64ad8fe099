// Nagle's algorithm off on the connections an account's access manager opens, read back from
// the kernel: plain, over TLS, after a name lookup and through a proxy, while a socket the test
// opened itself to the same endpoint keeps its own setting.

#include "authproxy.h"
#include "networkfixture.h"
#include "processsockets.h"
#include "waiting.h"

#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace TWC;
using TestUtils::TestServer;

namespace {

// The same user and password start the proxy and go into the proxy settings of the account's
// access manager, so the proxy lets the account's connections through.
const QString proxyUser = QStringLiteral("proxy-user");
const QString proxyPassword = QStringLiteral("proxy-secret-51c2");

} // namespace

class TestTcpNoDelay : public QObject
{
    Q_OBJECT

private slots:
    // Five rows: plain and TLS, each by address and by host name, and the proxy only over plain
    // HTTP.
    void testAccountConnections_data()
    {
        QTest::addColumn<TestServer::Scheme>("scheme");
        QTest::addColumn<bool>("byName");
        QTest::addColumn<bool>("throughProxy");
        QTest::newRow("http") << TestServer::Scheme::Http << false << false;
        QTest::newRow("https") << TestServer::Scheme::Https << false << false;
        QTest::newRow("http, host name") << TestServer::Scheme::Http << true << false;
        QTest::newRow("https, host name") << TestServer::Scheme::Https << true << false;
        QTest::newRow("http, through a proxy") << TestServer::Scheme::Http << false << true;
    }

    void testAccountConnections()
    {
        QFETCH(TestServer::Scheme, scheme);
        QFETCH(bool, byName);
        QFETCH(bool, throughProxy);

        TestServer server({ QStringLiteral("alice") }, scheme);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        auto account = NetworkFixture::makeAccount(server);
        QUrl url = server.davUrl().resolved(QUrl(QStringLiteral("held.bin")));
        // Both the account URL and the request URL are switched to the host name, so the request
        // still lies at the account's address while its connection must go through a name lookup.
        if (byName) {
            // The certificate names "localhost" too.
            QUrl accountUrl = server.url();
            accountUrl.setHost(QStringLiteral("localhost"));
            account->setUrl(accountUrl);
            url.setHost(QStringLiteral("localhost"));
        }
        // The port the account's sockets end at in this process: the server's, or the proxy's when
        // one sits between, because then the account connects only to the proxy.
        quint16 endpointPort = server.port();
        std::unique_ptr<TestUtils::AuthProxy> proxy;
        if (throughProxy) {
            proxy = std::make_unique<TestUtils::AuthProxy>(server.port(), proxyUser, proxyPassword);
            QVERIFY2(proxy->isRunning(), qPrintable(proxy->errorString()));
            auto settings = proxy->proxy();
            settings.setUser(proxyUser);
            settings.setPassword(proxyPassword);
            account->networkAccessManager()->setProxy(settings);
            endpointPort = proxy->port();
        }

        // A socket the test opens itself to the same endpoint, with no option set on it; its
        // setting is read back below to show that the option comes from the account's connections
        // and not from the endpoint or the process.
        QTcpSocket own;
        own.connectToHost(QHostAddress(QHostAddress::LocalHost), endpointPort);
        QVERIFY(own.waitForConnected());

        // The answer is held back, so that the connection is still open when it is read (the
        // proxy closes each connection after its answer).
        TestServer::Fault hold;
        hold.method = "PUT";
        hold.path = QStringLiteral("/remote.php/dav/files/alice/held.bin");
        hold.delayMs = 120000;
        QVERIFY(server.injectFault(hold));
        // The 64 KiB PUT goes to the held path, so its reply stays pending and its connection open
        // while the sockets are listed.
        QNetworkReply *reply = account->sendRawRequest("PUT", url, QNetworkRequest(), QByteArray(64 * 1024, 'x'));

        // Lists the process's TCP sockets to the endpoint afresh on each call and drops the test's
        // own by descriptor, leaving only the account's connections.
        const auto accountSockets = [&own, endpointPort] {
            auto sockets = TestUtils::processTcpSocketsTo(endpointPort);
            sockets.removeIf([&own](const TestUtils::ProcessSocket &s) { return s.descriptor == own.socketDescriptor(); });
            return sockets;
        };
        // An empty list counts as false, so the check cannot pass before the account has opened
        // any connection.
        const auto allNoDelay = [](const QList<TestUtils::ProcessSocket> &sockets) {
            return !sockets.isEmpty()
                && std::all_of(sockets.cbegin(), sockets.cend(), [](const TestUtils::ProcessSocket &s) { return s.noDelay; });
        };
        TWC_TRY_VERIFY(allNoDelay(accountSockets()));
        // The reply still running shows the held answer kept the connection open while its option
        // was read.
        QVERIFY(reply->isRunning());

        // A fresh, unfiltered listing, in which the test's own socket must appear with Nagle's
        // algorithm still on.
        const auto mine = TestUtils::processTcpSocketsTo(endpointPort);
        const auto ownSocket = std::find_if(mine.cbegin(), mine.cend(),
            [&own](const TestUtils::ProcessSocket &s) { return s.descriptor == own.socketDescriptor(); });
        QVERIFY(ownSocket != mine.cend());
        QVERIFY(!ownSocket->noDelay);
        // Aborted before it is deleted, since the held answer would otherwise keep the request
        // waiting.
        reply->abort();
        delete reply;
    }
};

QTEST_GUILESS_MAIN(TestTcpNoDelay)
#include "test_tcpnodelay.moc"
