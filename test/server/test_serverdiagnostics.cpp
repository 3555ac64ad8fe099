// The loopback test server's diagnostics service: served only while announced, and the
// reports it keeps for tests.

#include "testserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>

using TestUtils::TestServer;

class TestServerDiagnostics : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> _server;

    TestServer::HttpResult put(const QByteArray &target, const QByteArray &body, const QByteArray &verb = "PUT")
    {
        return _server->request(verb, target, body,
            { { "Authorization", _server->authorizationHeader() }, { "OCS-APIREQUEST", "true" },
                { "Content-Type", "application/json" } });
    }

private slots:
    void initTestCase()
    {
        _server = std::make_unique<TestServer>();
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
    }

    void init() { QVERIFY(_server->reset()); }
    void cleanupTestCase() { _server.reset(); }

    void answers_data()
    {
        QTest::addColumn<bool>("announced");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("report") << true << QByteArray("PUT") << QByteArray(R"({"problems":{}})") << 200;
        QTest::newRow("not announced") << false << QByteArray("PUT") << QByteArray(R"({"problems":{}})") << 404;
        QTest::newRow("other verb") << true << QByteArray("GET") << QByteArray() << 405;
        QTest::newRow("not JSON") << true << QByteArray("PUT") << QByteArray("problems=1") << 400;
        QTest::newRow("not an object") << true << QByteArray("PUT") << QByteArray("[1]") << 400;
    }

    void answers()
    {
        QFETCH(bool, announced);
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QVERIFY(_server->setDiagnosticsAnnounced(announced));
        QCOMPARE(_server->capabilities().value(QStringLiteral("security_guard")).toObject().value(QStringLiteral("diagnostics")).toBool(),
            announced);
        const auto reply = put("/ocs/v2.php/apps/security_guard/diagnostics?format=json", body, verb);
        QVERIFY(reply.ok);
        QCOMPARE(reply.status, status);
        const auto reports = _server->diagnosticsReports();
        QCOMPARE(reports.size(), status == 200 ? 1 : 0);
        if (status == 200) {
            const auto entry = reports.first().toObject();
            QCOMPARE(entry.value(QStringLiteral("user")).toString(), _server->user());
            QCOMPARE(entry.value(QStringLiteral("report")).toObject(), QJsonDocument::fromJson(body).object());
            QCOMPARE(QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("ocs")).toObject().value(
                         QStringLiteral("meta")).toObject().value(QStringLiteral("statuscode")).toInt(),
                200);
        }
    }

    void resetForgetsReportsAndAnnouncement()
    {
        QVERIFY(_server->setDiagnosticsAnnounced(true));
        QCOMPARE(put("/ocs/v2.php/apps/security_guard/diagnostics?format=json", "{}").status, 200);
        QCOMPARE(_server->diagnosticsReports().size(), 1);
        QVERIFY(_server->reset());
        QVERIFY(_server->diagnosticsReports().isEmpty());
        QVERIFY(!_server->capabilities().contains(QStringLiteral("security_guard")));
    }
};

QTEST_GUILESS_MAIN(TestServerDiagnostics)
#include "test_serverdiagnostics.moc"
