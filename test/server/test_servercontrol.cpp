// The loopback test server as the tests drive it: TLS, the control endpoint and its listing,
// a reset to a fresh server, and its end with the test that started it.

#include "webdav/davnamespaces.h"
#include "serverprobe.h"
#include "testfiles.h"
#include "testserver.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace ServerProbe;
using TestUtils::TestServer;

class TestServerControl : public QObject, public ServerProbe::Client
{
    Q_OBJECT

private slots:
    void initTestCase() { startServer(); }
    void init() { resetServer(); }
    void cleanupTestCase() { _server.reset(); }

    void testTls()
    {
        // This second server uses HTTPS with its own certificate and is destroyed at the end of
        // the test.
        TestServer tls({QStringLiteral("alice")}, TestServer::Scheme::Https);
        QVERIFY2(tls.isRunning(), qPrintable(tls.errorString()));
        QCOMPARE(tls.url().scheme(), QStringLiteral("https"));
        QVERIFY(!tls.certificate().isNull());

        QNetworkRequest request(tls.url().resolved(QUrl(QStringLiteral("/status.php"))));
        QNetworkAccessManager nam;
        // Each fetch quits its loop when the reply finishes or after 20 s, whichever comes first.
        // The loop is skipped if the reply has already finished.
        auto fetch = [&nam](const QNetworkRequest &req) {
            // A connection is cached with the TLS settings it was opened with.
            nam.clearConnectionCache();
            std::unique_ptr<QNetworkReply> reply(nam.get(req));
            QEventLoop loop;
            connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
            QTimer::singleShot(20000, &loop, &QEventLoop::quit);
            if (!reply->isFinished()) {
                loop.exec();
            }
            return reply->error();
        };
        // Not trusted by default.
        QCOMPARE(fetch(request), QNetworkReply::SslHandshakeFailedError);
        auto config = request.sslConfiguration();
        config.setCaCertificates({tls.certificate()});
        request.setSslConfiguration(config);
        QCOMPARE(fetch(request), QNetworkReply::NoError);

        // The control calls go over TLS as well.
        QCOMPARE(tls.recordedRequests("GET", QStringLiteral("/status.php")).size(), 1);
        QVERIFY(tls.reset());
    }

    void testNamespacesMatchClient()
    {
        // The server's namespace URIs must equal the client's constants byte for byte.
        const auto namespaces = _server->info().value(QStringLiteral("namespaces")).toObject();
        QCOMPARE(namespaces.value(QStringLiteral("tw")).toString().toUtf8(), TWC::DavNamespaces::tw());
        QCOMPARE(namespaces.value(QStringLiteral("vy")).toString().toUtf8(), TWC::DavNamespaces::vy());
        QCOMPARE(namespaces.value(QStringLiteral("dav")).toString().toUtf8(), TWC::DavNamespaces::dav());
        QCOMPARE(namespaces.value(QStringLiteral("ocs")).toString().toUtf8(), TWC::DavNamespaces::ocs());
    }

    void testControlNeedsToken()
    {
        // Requests without a token and with a wrong token both get 403. The token is also accepted
        // as a "token" query parameter.
        auto reply = _server->request("GET", "/control/info");
        QCOMPARE(reply.status, 403);
        reply = _server->request("GET", "/control/info", {}, {{"X-Control-Token", "wrong"}});
        QCOMPARE(reply.status, 403);
        reply = _server->request("GET", "/control/info?token=" + _server->controlToken());
        QCOMPARE(reply.status, 200);
    }

    // The sync fixture reads the server through the control endpoint; what it reads must be
    // what a PROPFIND lists.
    void testControlListing()
    {
        // The files are written straight to disk, and the folder name contains a space, so the
        // listing must handle encoding.
        TestUtils::writeFile(_server->userDir(), QStringLiteral("a b/f.txt"), "f");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("a b/sub/g.txt"), "g");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("z.txt"), "z");
        // Share types, an external mount and a data fingerprint are set so that extra properties
        // are compared as well.
        QVERIFY(_server->setShareTypes({}, QStringLiteral("a b/f.txt"), {3}));
        QVERIFY(_server->setMount({}, QStringLiteral("a b/sub"), TestServer::MountKind::External));
        QVERIFY(_server->setDataFingerprint(QStringLiteral("fp")));

        const QByteArray allprop(R"(<?xml version="1.0"?><d:propfind xmlns:d="DAV:"><d:allprop/></d:propfind>)");
        // The root and "a b" are each listed at depth 1, both by PROPFIND and through the control
        // endpoint.
        for (const auto &folder : {QString(), QStringLiteral("a b")}) {
            const auto dav = propfind(folder, "1", nullptr, allprop);
            const auto listed = _server->listEntries({}, folder, "1");
            QCOMPARE(listed.size(), dav.size());
            QMap<QString, QMap<QString, QString>> byPath;
            for (const auto &e : dav) {
                // The href is percent-decoded, stripped of the user's DAV prefix and of a folder's
                // trailing slash. For example "/remote.php/dav/files/alice/a%20b/" becomes "a b",
                // and the root becomes an empty path.
                auto path = QUrl::fromPercentEncoding(e.href.toUtf8()).mid(QStringLiteral("/remote.php/dav/files/alice/").size());
                if (path.endsWith(QLatin1Char('/'))) {
                    path.chop(1);
                }
                byPath.insert(path, e.props);
            }
            for (const auto &l : listed) {
                QVERIFY2(byPath.contains(l.path), qPrintable(l.path));
                QCOMPARE(l.properties, byPath.value(l.path));
                // isDirectory must agree with whether resourcetype contains a collection.
                QCOMPARE(l.isDirectory, l.properties.value(d("resourcetype")).contains(QLatin1String("collection")));
            }
        }
        QStringList all;
        // At depth infinity the root comes first as an empty path, and each folder comes before
        // its contents.
        for (const auto &l : _server->listEntries({}, QString(), "infinity")) {
            all.append(l.path);
        }
        QCOMPARE(all, QStringList({QString(), QStringLiteral("a b"), QStringLiteral("a b/f.txt"), QStringLiteral("a b/sub"),
                          QStringLiteral("a b/sub/g.txt"), QStringLiteral("z.txt")}));
        QCOMPARE(_server->listEntries({}, QStringLiteral("a b/f.txt"), "0").size(), 1);
        // A path that does not exist gives an empty listing.
        QVERIFY(_server->listEntries({}, QStringLiteral("missing"), "0").isEmpty());
        // None of the control calls above show up among the recorded requests under /control.
        QVERIFY(_server->recordedRequests("", QStringLiteral("/control")).isEmpty());
    }

    void testResetGivesAFreshServer()
    {
        // The inner folder is made read-only for its owner, so the reset must still clear it.
        TestUtils::writeFile(_server->userDir(), QStringLiteral("ro/inner/f.txt"), "f");
        QVERIFY(QFile::setPermissions(_server->userDir() + QStringLiteral("/ro/inner"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        TestUtils::writeFile(_server->userDir(QStringLiteral("bob")), QStringLiteral("b.txt"), "b");
        const auto rootId = entry(QString()).props.value(tw("id"));
        QVERIFY(_server->setProperties({}, QString(), {{QStringLiteral("tw:permissions"), QStringLiteral("G")}}));
        QVERIFY(_server->setStatus({{QStringLiteral("maintenance"), true}}));
        QVERIFY(_server->setCapabilities({{QStringLiteral("x"), 1}}));
        // The injection must report more than zero. It is one of the changes the reset must undo.
        QVERIFY(_server->injectStatus("*", QStringLiteral("/"), 500, -1) > 0);

        // After the reset, the recorded requests and both users' folders are empty, including
        // hidden entries. The root gets default permissions and a new id, maintenance is off, and
        // the capabilities drop "x" but keep "core".
        QVERIFY(_server->reset());
        QVERIFY(_server->recordedRequests().isEmpty());
        QCOMPARE(QDir(_server->userDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QCOMPARE(QDir(_server->userDir(QStringLiteral("bob"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        const auto root = propfind(QString(), "1");
        QCOMPARE(root.size(), 1);
        QCOMPARE(root[0].props.value(tw("permissions")), QStringLiteral("RGDNVCK"));
        QVERIFY(root[0].props.value(tw("id")) != rootId);
        const auto status = QJsonDocument::fromJson(send("GET", _server->url().resolved(QUrl(QStringLiteral("/status.php")))).body).object();
        QCOMPARE(status.value(QStringLiteral("maintenance")).toBool(), false);
        const auto capabilitiesReply = send("GET", _server->url().resolved(QUrl(QStringLiteral("/ocs/v2.php/cloud/capabilities?format=json"))));
        const auto capabilities = QJsonDocument::fromJson(capabilitiesReply.body)["ocs"]["data"]["capabilities"].toObject();
        QVERIFY(!capabilities.contains(QStringLiteral("x")));
        QVERIFY(capabilities.contains(QStringLiteral("core")));
    }

    void testServerEndsWithItsOwner()
    {
        // The port is kept outside the block so it can be tried after `second` is destroyed at the
        // closing brace.
        quint16 port = 0;
        {
            TestServer second;
            QVERIFY2(second.isRunning(), qPrintable(second.errorString()));
            port = second.port();
            QVERIFY(port != _server->port());
            QCOMPARE(second.request("GET", "/status.php").status, 200);
        }
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        // A refused or timed-out connection within 2 s shows the destroyed server no longer
        // listens on its port.
        QVERIFY(!socket.waitForConnected(2000));
    }
};

QTEST_GUILESS_MAIN(TestServerControl)
#include "test_servercontrol.moc"
