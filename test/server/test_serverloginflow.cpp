// The loopback test server's browser login flow, app passwords, webroot and required client
// certificates.

#include "clientcertificates.h"
#include "serverprobe.h"
#include "testserver.h"
#include "waiting.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTest>
#include <QUrlQuery>

#include <functional>

using namespace ServerProbe;
using TestUtils::TestServer;

namespace {
// One row of testShapedAnswers. request picks whether the flow start (Token) or the poll is
// shaped, and answer picks how. member names the JSON member that Missing drops. status is the
// expected code. bodyCheck is called unconditionally for Token rows, so each of them sets one;
// Poll rows may leave it empty.
struct ShapeCase
{
    TestServer::LoginFlowRequest request = TestServer::LoginFlowRequest::Token;
    TestServer::LoginFlowAnswer answer = TestServer::LoginFlowAnswer::Empty;
    QString member {};
    int status = 200;
    std::function<bool(const QByteArray &body)> bodyCheck {};
};

// A body that is not JSON, or not a JSON object, gives an empty object, so later lookups yield
// empty strings instead of failing.
QJsonObject json(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

// HTTP Basic credentials: basic("alice", "x") gives "Basic " followed by the Base64 of "alice:x".
QByteArray basic(const QString &user, const QString &password)
{
    return "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
}
}
// Lets QTest carry ShapeCase as a column type.
Q_DECLARE_METATYPE(ShapeCase)

class TestServerLoginFlow : public QObject, public ServerProbe::Client
{
    Q_OBJECT

    QUrl url(const QString &path) const
    {
        // Server address with only its path replaced.
        QUrl u = _server->url();
        u.setPath(path);
        return u;
    }

    // Opens a login flow under the given webroot with an empty POST; the answer's JSON holds the
    // login link and the poll endpoint and token.
    Reply startFlow(const QString &webroot = {}) { return send("POST", url(webroot + QStringLiteral("/index.php/login/v2")), {}, {}, QString()); }

    // Polls the way a client does: posts the flow's poll token, form-encoded, to the endpoint the
    // flow start named. Percent-encoding keeps characters such as + or & in the token from
    // breaking the form.
    Reply poll(const QJsonObject &flow)
    {
        const auto poll = flow.value(QStringLiteral("poll")).toObject();
        return send("POST", QUrl(poll.value(QStringLiteral("endpoint")).toString()),
            "token=" + QUrl::toPercentEncoding(poll.value(QStringLiteral("token")).toString()),
            {{"Content-Type", "application/x-www-form-urlencoded"}}, QString());
    }

    // Depth-0 PROPFIND on alice's files root with the given credentials: 207 means accepted, 401
    // refused.
    int davStatus(const QByteArray &authorization, const QString &webroot = {})
    {
        return send("PROPFIND", url(webroot + QStringLiteral("/remote.php/dav/files/alice/")), {},
            {{"Depth", "0"}, {"Authorization", authorization}}, QString()).status;
    }

private slots:
    void initTestCase() { startServer(); }
    void init() { resetServer(); }
    // Drops the shared server once all tests have run.
    void cleanupTestCase() { _server.reset(); }

    void testFlowApprovedInTheBrowser()
    {
        // From here on, every URL the flow hands out must carry the /cloud prefix.
        QVERIFY(_server->setWebroot(QStringLiteral("/cloud")));
        const QString base = _server->url().toString() + QStringLiteral("/cloud");
        const auto started = startFlow(QStringLiteral("/cloud"));
        QCOMPARE(started.status, 200);
        const auto flow = json(started.body);
        QCOMPARE(flow.value(QStringLiteral("poll")).toObject().value(QStringLiteral("endpoint")).toString(),
            base + QStringLiteral("/index.php/login/v2/poll"));
        const QUrl link(flow.value(QStringLiteral("login")).toString());
        QVERIFY(link.toString().startsWith(base + QStringLiteral("/index.php/login/v2/flow/")));
        // Until the browser login succeeds, a poll answers 404.
        QCOMPARE(poll(flow).status, 404);

        QUrl prefilled = link;
        // The user query only prefills the form; the recorded request shows it reached the server
        // intact.
        prefilled.setQuery(QStringLiteral("user=alice"));
        const auto form = send("GET", prefilled, {}, {}, QString());
        QCOMPARE(form.status, 200);
        QVERIFY(form.body.contains("name=\"user\" value=\"alice\""));
        QCOMPARE(_server->recordedRequestsTo("GET", link.path()).value(0).query, QByteArray("user=alice"));

        const QList<QPair<QByteArray, QByteArray>> formType {{"Content-Type", "application/x-www-form-urlencoded"}};
        // A wrong password is refused with 403 and leaves the flow waiting, so the poll still
        // gives 404.
        QCOMPARE(send("POST", link, "user=alice&password=wrong", formType, QString()).status, 403);
        QCOMPARE(poll(flow).status, 404);
        const QByteArray login = "user=alice&password=" + QUrl::toPercentEncoding(_server->password(QStringLiteral("alice")));
        QCOMPARE(send("POST", link, login, formType, QString()).status, 200);

        // The login goes out once, then the flow is gone.
        const auto answer = poll(flow);
        QCOMPARE(answer.status, 200);
        QCOMPARE(json(answer.body).value(QStringLiteral("server")).toString(), base);
        QCOMPARE(json(answer.body).value(QStringLiteral("loginName")).toString(), QStringLiteral("alice"));
        const auto appPassword = json(answer.body).value(QStringLiteral("appPassword")).toString();
        // An app password of at least 32 characters.
        QVERIFY(appPassword.size() >= 32);
        QCOMPARE(poll(flow).status, 404);
        QCOMPARE(send("GET", link, {}, {}, QString()).status, 404);
        QCOMPARE(_server->loginFlows().value(0).delivered, true);

        // The app password logs in, below the webroot too, until its holder revokes it; the
        // user's own password revokes nothing.
        QCOMPARE(davStatus(basic(QStringLiteral("alice"), appPassword), QStringLiteral("/cloud")), 207);
        const auto listing = send("PROPFIND", url(QStringLiteral("/cloud/remote.php/dav/files/alice/")), {}, {{"Depth", "0"}});
        // The listing's hrefs carry the webroot too.
        QVERIFY(listing.body.contains("<d:href>/cloud/remote.php/dav/files/alice/</d:href>"));
        const QList<QPair<QByteArray, QByteArray>> ocs {{"OCS-APIREQUEST", "true"}};
        // Sent without the app password's credentials, the call still answers 200.
        QCOMPARE(send("DELETE", url(QStringLiteral("/ocs/v2.php/core/apppassword")), {}, ocs).status, 200);
        QCOMPARE(davStatus(basic(QStringLiteral("alice"), appPassword)), 207);
        // Authenticated with the app password itself, the same call revokes it.
        QCOMPARE(send("DELETE", url(QStringLiteral("/ocs/v2.php/core/apppassword")), {},
                     {{"OCS-APIREQUEST", "true"}, {"Authorization", basic(QStringLiteral("alice"), appPassword)}}, QString()).status, 200);
        QCOMPARE(davStatus(basic(QStringLiteral("alice"), appPassword)), 401);
        QCOMPARE(davStatus(_server->authorizationHeader(QStringLiteral("alice"))), 207);
        // A revoked app password stays listed, marked revoked.
        QCOMPARE(_server->appPasswords().value(0).revoked, true);
    }

    void testApprovalAndRevocationThroughControl()
    {
        const auto first = json(startFlow().body);
        const auto second = json(startFlow().body);
        // Flow id: the last path segment of the login link.
        const auto firstId = QUrl(first.value(QStringLiteral("login")).toString()).path().section(QLatin1Char('/'), -1);
        // The latest waiting flow, or the one named.
        QVERIFY(!_server->approveLoginFlow(QStringLiteral("bob")).isEmpty());
        QCOMPARE(_server->approveLoginFlow(QStringLiteral("alice"), firstId), firstId);
        // An unknown id approves nothing and gives an empty id back.
        QVERIFY(_server->approveLoginFlow(QStringLiteral("alice"), QStringLiteral("no-such-flow")).isEmpty());
        const auto alice = json(poll(first).body);
        const auto bob = json(poll(second).body);
        QCOMPARE(alice.value(QStringLiteral("loginName")).toString(), QStringLiteral("alice"));
        QCOMPARE(bob.value(QStringLiteral("loginName")).toString(), QStringLiteral("bob"));

        // Returns how many passwords were revoked: alice holds one.
        QCOMPARE(_server->revokeAppPasswords(QStringLiteral("alice")), 1);
        QCOMPARE(davStatus(basic(QStringLiteral("alice"), alice.value(QStringLiteral("appPassword")).toString())), 401);
        const auto bobLogin = basic(QStringLiteral("bob"), bob.value(QStringLiteral("appPassword")).toString());
        QCOMPARE(send("PROPFIND", davUrl(QString(), QStringLiteral("bob")), {}, {{"Depth", "0"}, {"Authorization", bobLogin}}, QString()).status, 207);
        // An app password is its user's alone.
        QCOMPARE(davStatus(basic(QStringLiteral("alice"), bob.value(QStringLiteral("appPassword")).toString())), 401);
        // Both passwords remain listed, one of them revoked.
        QCOMPARE(_server->appPasswords().size(), 2);
    }

    void testShapedAnswers_data()
    {
        using Request = TestServer::LoginFlowRequest;
        using Answer = TestServer::LoginFlowAnswer;
        QTest::addColumn<ShapeCase>("shape");
        // Builds a check: with an empty object name it looks at the top level, otherwise it
        // descends into that sub-object. An empty object fails, so an unparsable body never passes
        // as "member absent"; member("poll", "endpoint", false) passes {"poll":{"token":"t"}}.
        const auto member = [](const char *object, const char *name, bool present) {
            return [=](const QByteArray &body) {
                auto o = json(body);
                if (*object) {
                    o = o.value(QLatin1String(object)).toObject();
                }
                return !o.isEmpty() && o.contains(QLatin1String(name)) == present;
            };
        };

        QTest::newRow("token, http endpoint") << ShapeCase { .request = Request::Token, .answer = Answer::HttpAddress,
            .bodyCheck = [](const QByteArray &body) {
                return json(body).value(QStringLiteral("poll")).toObject().value(QStringLiteral("endpoint")).toString().startsWith(QStringLiteral("http://"));
            } };
        QTest::newRow("token, other host") << ShapeCase { .request = Request::Token, .answer = Answer::OtherHost,
            .bodyCheck = [](const QByteArray &body) {
                return QUrl(json(body).value(QStringLiteral("login")).toString()).host() == QStringLiteral("elsewhere.invalid");
            } };
        QTest::newRow("token without endpoint") << ShapeCase { .request = Request::Token, .answer = Answer::Missing,
            .member = QStringLiteral("endpoint"), .bodyCheck = member("poll", "endpoint", false) };
        QTest::newRow("token without login") << ShapeCase { .request = Request::Token, .answer = Answer::Missing,
            .member = QStringLiteral("login"), .bodyCheck = member("", "login", false) };
        // Only the status is checked here; there is no bodyCheck.
        QTest::newRow("poll, 503") << ShapeCase { .request = Request::Poll, .answer = Answer::Unavailable, .status = 503 };
        QTest::newRow("poll, error") << ShapeCase { .request = Request::Poll, .answer = Answer::Error, .status = 400,
            .bodyCheck = member("", "error", true) };
        QTest::newRow("poll, not JSON") << ShapeCase { .request = Request::Poll, .answer = Answer::NotJson,
            .bodyCheck = [](const QByteArray &body) { return !body.isEmpty() && QJsonDocument::fromJson(body).isNull(); } };
        QTest::newRow("poll, {}") << ShapeCase { .request = Request::Poll, .answer = Answer::Empty,
            .bodyCheck = [](const QByteArray &body) { return body == "{}"; } };
        QTest::newRow("poll without appPassword") << ShapeCase { .request = Request::Poll, .answer = Answer::Missing,
            .member = QStringLiteral("appPassword"), .bodyCheck = member("", "appPassword", false) };
        // An http server address still comes with the app password.
        QTest::newRow("poll, http server") << ShapeCase { .request = Request::Poll, .answer = Answer::HttpAddress,
            .bodyCheck = member("", "appPassword", true) };
    }

    void testShapedAnswers()
    {
        QFETCH(ShapeCase, shape);
        // The shape has to be in place before the flow starts.
        QVERIFY(_server->shapeLoginFlow(shape.request, shape.answer, shape.member));
        const auto started = startFlow();
        // Token rows judge only the flow start answer and end there.
        if (shape.request == TestServer::LoginFlowRequest::Token) {
            QCOMPARE(started.status, shape.status);
            QVERIFY(shape.bodyCheck(started.body));
            return;
        }
        const auto flow = json(started.body);
        // Approved first, so the shaped poll has a login it could give out.
        QVERIFY(!_server->approveLoginFlow(QStringLiteral("alice")).isEmpty());
        const auto answer = poll(flow);
        QCOMPARE(answer.status, shape.status);
        if (shape.bodyCheck) {
            QVERIFY(shape.bodyCheck(answer.body));
        }
        // A shaped answer gives no app password away; the login waits for the next poll.
        if (shape.answer != TestServer::LoginFlowAnswer::HttpAddress) {
            QVERIFY(_server->appPasswords().isEmpty());
            QCOMPARE(poll(flow).status, 200);
        }
        QCOMPARE(_server->appPasswords().size(), 1);
    }

    void testRequiredClientCertificate()
    {
        const auto &client = TestUtils::clientCertificate();
        QVERIFY(!client.authority.isNull());
        // A separate HTTPS server of its own that requires client certificates issued by the given
        // authority.
        TestServer server({QStringLiteral("alice")}, TestServer::Scheme::Https, {}, client.authority,
            TestServer::ClientCertificates::Required);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QUrl status = server.url();
        status.setPath(QStringLiteral("/status.php"));
        // Trusts only this server's certificate; the client certificate and EC key are added only
        // on request. Returns the HTTP status, 0 when there was no HTTP answer, after waiting at
        // most the scaled 30 s.
        const auto get = [&](bool withCertificate) {
            QNetworkRequest request(status);
            auto config = QSslConfiguration::defaultConfiguration();
            config.setCaCertificates({server.certificate()});
            if (withCertificate) {
                config.setLocalCertificate(QSslCertificate(client.certificatePem));
                config.setPrivateKey(QSslKey(client.ecKeyPem, QSsl::Ec));
            }
            request.setSslConfiguration(config);
            QNetworkAccessManager nam;
            QNetworkReply *reply = nam.get(request);
            QSignalSpy finished(reply, &QNetworkReply::finished);
            finished.wait(TestUtils::scaledMs(30000));
            // deleteLater() frees the reply only once an event loop runs, so reading its attribute
            // on the next line is still valid.
            reply->deleteLater();
            return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        };

        // Without a certificate no HTTP answer arrives, and the server records no request.
        QCOMPARE(get(false), 0);
        QVERIFY(server.recordedRequests().isEmpty());
        QCOMPARE(get(true), 200);
        // The recorded request names the client certificate it came with.
        QCOMPARE(server.recordedRequests().value(0).clientCertificate, QStringLiteral("twc-client"));
    }
};

QTEST_MAIN(TestServerLoginFlow)
#include "test_serverloginflow.moc"
