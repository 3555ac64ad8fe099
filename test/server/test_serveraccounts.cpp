// The loopback test server's account behaviour: a password changed or revoked, a login taken
// for somebody else, the terms of service, the navigation apps and the maintenance switch.

#include "serverprobe.h"
#include "testserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>

using namespace ServerProbe;
using TestUtils::TestServer;

namespace {
// A body that is not JSON, or that lacks "ocs" or "data", gives an empty object here rather than
// an error. Lookups on it then give undefined values, which fail the comparisons below.
QJsonObject ocsData(const Reply &reply)
{
    return QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
}
}

// send, davUrl, startServer, resetServer and _server are not declared in this class and come from
// ServerProbe::Client.
class TestServerAccounts : public QObject, public ServerProbe::Client
{
    Q_OBJECT

    QUrl ocsUrl(const QString &path, const QString &query = QStringLiteral("format=json")) const
    {
        // Both the path and the query of the server's base URL are replaced. The default query
        // asks for JSON, which is what ocsData parses.
        QUrl url = _server->url();
        url.setPath(path);
        url.setQuery(query);
        return url;
    }

    Reply userAnswer(const QByteArray &authorization)
    {
        // The empty last argument keeps send from adding a login of its own; the same form is
        // answered 401 at the terms and navigation endpoints. So the header passed in is the only
        // credential the request carries.
        return send("GET", ocsUrl(QStringLiteral("/ocs/v1.php/cloud/user")), {},
            {{"OCS-APIREQUEST", "true"}, {"Authorization", authorization}}, QString());
    }

private slots:
    // One server serves every test in this class. init resets it before each test, so password,
    // terms and status changes do not carry over.
    void initTestCase() { startServer(); }
    void init() { resetServer(); }
    void cleanupTestCase() { _server.reset(); }

    void testPasswordChangedAndRevoked()
    {
        // The header is captured before the change so the test can show both that it stops working
        // and that a reset gives it back unchanged.
        const QByteArray before = _server->authorizationHeader(QStringLiteral("alice"));
        QVERIFY(_server->setPassword(QStringLiteral("alice"), QStringLiteral("fresh secret")));
        QCOMPARE(_server->password(QStringLiteral("alice")), QStringLiteral("fresh secret"));
        // The old credentials must be refused on both the OCS user endpoint and WebDAV.
        QCOMPARE(userAnswer(before).status, 401);
        QCOMPARE(send("PROPFIND", davUrl(QString()), {}, {{"Depth", "0"}, {"Authorization", before}}, QString()).status, 401);
        QCOMPARE(userAnswer(_server->authorizationHeader(QStringLiteral("alice"))).status, 200);
        // Another user is not touched.
        QCOMPARE(userAnswer(_server->authorizationHeader(QStringLiteral("bob"))).status, 200);

        QVERIFY(_server->revokePassword(QStringLiteral("alice")));
        QCOMPARE(userAnswer(_server->authorizationHeader(QStringLiteral("alice"))).status, 401);
        // Without an explicit header, send's own login for alice is refused as well, so the revoke
        // reaches its default credentials too.
        QCOMPARE(send("PROPFIND", davUrl(QString()), {}, {{"Depth", "0"}}).status, 401);

        // A reset gives the password of the start back, on both sides.
        QVERIFY(_server->reset());
        QCOMPARE(_server->authorizationHeader(QStringLiteral("alice")), before);
        QCOMPARE(userAnswer(before).status, 200);
    }

    void testAnsweredUserId()
    {
        // The user endpoint now reports "mallory" for alice's login, while WebDAV still accepts
        // her as herself.
        QVERIFY(_server->setAnsweredUserId(QStringLiteral("alice"), QStringLiteral("mallory")));
        auto reply = userAnswer(_server->authorizationHeader(QStringLiteral("alice")));
        QCOMPARE(reply.status, 200);
        QCOMPARE(ocsData(reply).value(QStringLiteral("id")).toString(), QStringLiteral("mallory"));
        // The login itself stays the user's.
        QCOMPARE(send("PROPFIND", davUrl(QString()), {}, {{"Depth", "0"}}).status, 207);

        // An empty id removes the override, and the endpoint reports the login's own name again.
        QVERIFY(_server->setAnsweredUserId(QStringLiteral("alice"), QString()));
        reply = userAnswer(_server->authorizationHeader(QStringLiteral("alice")));
        QCOMPARE(ocsData(reply).value(QStringLiteral("id")).toString(), QStringLiteral("alice"));
    }

    void testTermsOfService()
    {
        const auto termsUrl = ocsUrl(QStringLiteral("/ocs/v2.php/apps/terms_of_service/terms"));
        auto terms = send("GET", termsUrl, {}, {{"OCS-APIREQUEST", "true"}});
        QCOMPARE(terms.status, 200);
        QVERIFY2(terms.body.contains("\"statuscode\":200"), terms.body.constData());
        QCOMPARE(ocsData(terms).value(QStringLiteral("hasSigned")), QJsonValue(true));
        // The terms endpoint still needs a login: without one it answers 401.
        QCOMPARE(send("GET", termsUrl, {}, {}, QString()).status, 401);

        // With alice's terms unsigned, the endpoint reports hasSigned false. WebDAV refuses her
        // with 403 and a TermsNotSignedException body, while bob's WebDAV and alice's OCS user
        // endpoint keep answering.
        QVERIFY(_server->setTermsSigned(QStringLiteral("alice"), false));
        terms = send("GET", termsUrl, {}, {{"OCS-APIREQUEST", "true"}});
        QCOMPARE(ocsData(terms).value(QStringLiteral("hasSigned")), QJsonValue(false));
        const auto refused = send("PROPFIND", davUrl(QString()), {}, {{"Depth", "0"}});
        QCOMPARE(refused.status, 403);
        QVERIFY2(refused.body.contains("<s:exception>TWA\\TermsOfService\\TermsNotSignedException</s:exception>"),
            refused.body.constData());
        // Only that user, and only WebDAV.
        QCOMPARE(send("PROPFIND", davUrl(QString(), QStringLiteral("bob")), {}, {{"Depth", "0"}}, QStringLiteral("bob")).status, 207);
        QCOMPARE(userAnswer(_server->authorizationHeader(QStringLiteral("alice"))).status, 200);

        QVERIFY(_server->setTermsSigned(QStringLiteral("alice"), true));
        QCOMPARE(send("PROPFIND", davUrl(QString()), {}, {{"Depth", "0"}}).status, 207);
        // The terms are left unsigned on purpose, so the following reset is what must bring the
        // 207 back.
        QVERIFY(_server->setTermsSigned(QStringLiteral("alice"), false));
        QVERIFY(_server->reset());
        QCOMPARE(send("PROPFIND", davUrl(QString()), {}, {{"Depth", "0"}}).status, 207);
    }

    void testNavigationApps()
    {
        const auto url = ocsUrl(QStringLiteral("/ocs/v2.php/core/navigation/apps"), QStringLiteral("absolute=true&format=json"));
        const auto first = send("GET", url, {}, {{"OCS-APIREQUEST", "true"}});
        QCOMPARE(first.status, 200);
        QVERIFY2(first.body.contains("\"statuscode\":200"), first.body.constData());
        // The ETag must be quoted and non-empty. The size check rules out a bare pair of quotes.
        const QByteArray etag = first.header("ETag");
        QVERIFY(etag.startsWith('"') && etag.endsWith('"') && etag.size() > 2);
        const auto apps = QJsonDocument::fromJson(first.body).object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
        QVERIFY(apps.size() >= 2);
        for (const auto &app : apps) {
            const auto object = app.toObject();
            QVERIFY(!object.value(QStringLiteral("id")).toString().isEmpty());
            QVERIFY(!object.value(QStringLiteral("name")).toString().isEmpty());
            // With absolute=true, every href and icon must be a full URL under the server's base
            // URL followed by a slash.
            QVERIFY2(object.value(QStringLiteral("href")).toString().startsWith(_server->url().toString() + QLatin1Char('/')),
                qPrintable(object.value(QStringLiteral("href")).toString()));
            QVERIFY(object.value(QStringLiteral("icon")).toString().startsWith(_server->url().toString() + QLatin1Char('/')));
        }

        // The chat app under the id the client looks it up by.
        const auto chat = std::find_if(apps.begin(), apps.end(), [](const QJsonValue &app) {
            return app.toObject().value(QStringLiteral("id")).toString() == QLatin1String("kalvet");
        });
        QVERIFY(chat != apps.end());
        QCOMPARE(chat->toObject().value(QStringLiteral("href")).toString(),
            _server->url().toString() + QStringLiteral("/index.php/apps/kalvet/"));
        QCOMPARE(chat->toObject().value(QStringLiteral("icon")).toString(),
            _server->url().toString() + QStringLiteral("/apps/kalvet/img/app.svg"));

        // A matching If-None-Match gives 304 with an empty body and the same ETag. The weak form
        // "W/" plus the ETag matches too, while a different tag gives the full 200 answer.
        const auto same = send("GET", url, {}, {{"OCS-APIREQUEST", "true"}, {"If-None-Match", etag}});
        QCOMPARE(same.status, 304);
        QVERIFY(same.body.isEmpty());
        QCOMPARE(same.header("ETag"), etag);
        QCOMPARE(send("GET", url, {}, {{"OCS-APIREQUEST", "true"}, {"If-None-Match", "W/" + etag}}).status, 304);
        QCOMPARE(send("GET", url, {}, {{"OCS-APIREQUEST", "true"}, {"If-None-Match", "\"other\""}}).status, 200);

        // Without "absolute" the links stay relative to the server.
        const auto relative = send("GET", ocsUrl(QStringLiteral("/ocs/v2.php/core/navigation/apps")), {}, {{"OCS-APIREQUEST", "true"}});
        // The array is taken to have at least one entry. Without absolute=true, the first app's
        // href starts with '/', a path relative to the server.
        const auto firstApp = QJsonDocument::fromJson(relative.body).object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray().first().toObject();
        QVERIFY(firstApp.value(QStringLiteral("href")).toString().startsWith(QLatin1Char('/')));
        QCOMPARE(send("GET", url, {}, {}, QString()).status, 401);
    }

    void testMaintenanceValues_data()
    {
        // Each row pairs a maintenance value of a different JSON type with the WebDAV status it
        // must cause.
        QTest::addColumn<QJsonValue>("maintenance");
        QTest::addColumn<int>("davStatus");

        // Worked cases: true, text "true", text "TRUE" and the number 1 each switch maintenance
        // on, so PROPFIND answers 503. false, text "false" and text "0" leave it off, so PROPFIND
        // answers 207.
        QTest::newRow("true") << QJsonValue(true) << 503;
        QTest::newRow("false") << QJsonValue(false) << 207;
        QTest::newRow("text true") << QJsonValue(QStringLiteral("true")) << 503;
        QTest::newRow("text TRUE") << QJsonValue(QStringLiteral("TRUE")) << 503;
        QTest::newRow("text false") << QJsonValue(QStringLiteral("false")) << 207;
        QTest::newRow("text 0") << QJsonValue(QStringLiteral("0")) << 207;
        QTest::newRow("empty text") << QJsonValue(QString()) << 207;
        QTest::newRow("number 1") << QJsonValue(1) << 503;
    }

    void testMaintenanceValues()
    {
        QFETCH(QJsonValue, maintenance);
        QFETCH(int, davStatus);

        // status.php answers 200 without a login and echoes the value exactly as it was set. Only
        // WebDAV reads it as on or off.
        QVERIFY(_server->setStatus({{QStringLiteral("maintenance"), maintenance}}));
        const auto status = send("GET", _server->url().resolved(QUrl(QStringLiteral("/status.php"))), {}, {}, QString());
        QCOMPARE(status.status, 200);
        QCOMPARE(QJsonDocument::fromJson(status.body).object().value(QStringLiteral("maintenance")), maintenance);
        QCOMPARE(send("PROPFIND", davUrl(QString()), {}, {{"Depth", "0"}}).status, davStatus);
    }
};

QTEST_GUILESS_MAIN(TestServerAccounts)
#include "test_serveraccounts.moc"
