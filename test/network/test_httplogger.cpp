#include "network/httplogger.h"
#include "logcapture.h"
#include "testserver.h"
#include "utility.h"
#include "waiting.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace TWC;
using TestUtils::TestServer;

namespace {

const QString category = QStringLiteral("sync.httplogger");

// A loopback port that refuses every connection and that nobody else can take while this
// lives: a TCP socket bound to it that never listens. (A port closed after a look-up could be
// taken by a concurrent test server.)
class RefusingPort
{
public:
    RefusingPort()
        : _fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (_fd >= 0 && ::bind(_fd, reinterpret_cast<sockaddr *>(&address), length) == 0
            && ::getsockname(_fd, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
            _port = ntohs(address.sin_port);
        }
    }
    ~RefusingPort()
    {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;

    quint16 port() const { return _port; }

private:
    int _fd = -1;
    quint16 _port = 0;
};

struct Exchange
{
    QString request;
    QString reply;
};

struct MaskRow
{
    QString target {};
    QByteArray body {};
    QStringList shown {};
    QStringList secrets {};
};

} // namespace

Q_DECLARE_METATYPE(MaskRow)

class TestHttpLogger : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> _server;
    QNetworkAccessManager _nam;

    // Sends one request with the logger attached and returns its two log lines.
    Exchange send(QNetworkAccessManager::Operation op, QNetworkRequest request, const QByteArray &body = {},
        const QByteArray &customVerb = {})
    {
        TestUtils::LogCapture log(category);
        QBuffer buffer;
        buffer.setData(body);
        QNetworkReply *reply = nullptr;
        switch (op) {
        case QNetworkAccessManager::GetOperation:
            reply = _nam.get(request);
            break;
        case QNetworkAccessManager::PutOperation:
            reply = _nam.put(request, &buffer);
            break;
        case QNetworkAccessManager::PostOperation:
            reply = _nam.post(request, &buffer);
            break;
        default:
            request.setAttribute(QNetworkRequest::CustomVerbAttribute, customVerb);
            reply = _nam.sendCustomRequest(request, customVerb, &buffer);
            break;
        }
        HttpLogger::logRequest(reply, op, body.isEmpty() ? nullptr : &buffer);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!reply->isFinished()) {
            finished.wait(TestUtils::scaledMs(10000));
        }
        reply->deleteLater();
        const QStringList messages = log.messages();
        Exchange result;
        for (QString m : messages) {
            // The log stream writes the text in double quotes.
            if (m.startsWith(QLatin1Char('"')) && m.endsWith(QLatin1Char('"'))) {
                m = m.mid(1).chopped(1);
            }
            if (m.contains(QLatin1String(": Request: "))) {
                result.request = m;
            } else if (m.contains(QLatin1String(": Response: "))) {
                result.reply = m;
            }
        }
        return result;
    }

    QNetworkRequest davRequest(const QString &name) const
    {
        QNetworkRequest request(_server->davUrl().resolved(QUrl(name)));
        request.setRawHeader("Authorization", _server->authorizationHeader());
        return request;
    }

private slots:
    void initTestCase()
    {
        _server = std::make_unique<TestServer>();
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
    }

    void init()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("sync.httplogger.info=true"));
        _server->resetFaults();
    }

    void cleanup()
    {
        QLoggingCategory::setFilterRules(QString());
    }

    // Tags from headers (parseEtag) and from listings (normalizeEtag) are compared with each
    // other, so both must give the same form for every input.
    void testEtagTable_data()
    {
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("quoted") << QByteArray("\"abc\"") << QByteArray("abc");
        QTest::newRow("plain") << QByteArray("abc") << QByteArray("abc");
        QTest::newRow("weak") << QByteArray("W/\"abc\"") << QByteArray("abc");
        QTest::newRow("weak unquoted") << QByteArray("W/abc") << QByteArray("abc");
        QTest::newRow("gzip inside quotes") << QByteArray("\"abc-gzip\"") << QByteArray("abc");
        QTest::newRow("weak gzip inside quotes") << QByteArray("W/\"abc-gzip\"") << QByteArray("abc");
        QTest::newRow("gzip after quotes") << QByteArray("\"abc\"-gzip") << QByteArray("abc");
        QTest::newRow("unquoted gzip") << QByteArray("abc-gzip") << QByteArray("abc");
        QTest::newRow("gzip in the middle is part of the tag") << QByteArray("\"ab-gzipc\"") << QByteArray("ab-gzipc");
        QTest::newRow("lone quote") << QByteArray("\"") << QByteArray("\"");
        QTest::newRow("two quotes") << QByteArray("\"\"") << QByteArray("");
        QTest::newRow("weak empty tag") << QByteArray("W/\"\"") << QByteArray("");
        QTest::newRow("empty") << QByteArray("") << QByteArray("");
        QTest::newRow("blanks around a weak tag") << QByteArray(" W/\"a b\"\t\n") << QByteArray("a b");
        QTest::newRow("inner quotes stay") << QByteArray("\"a\"b\"") << QByteArray("a\"b");
        QTest::newRow("lower-case w is no weak prefix") << QByteArray("w/\"abc\"") << QByteArray("w/\"abc\"");
    }

    void testEtagTable()
    {
        QFETCH(QByteArray, etag);
        QTEST(parseEtag(etag.constData()), "expected");
        QTEST(Utility::normalizeEtag(etag), "expected");
    }

    void testParseEtagNull()
    {
        QVERIFY(parseEtag(nullptr).isNull());
        QVERIFY(!parseEtag("").isNull());
    }

    void testRequestVerb()
    {
        QNetworkRequest request;
        QCOMPARE(HttpLogger::requestVerb(QNetworkAccessManager::HeadOperation, request), QByteArray("HEAD"));
        QCOMPARE(HttpLogger::requestVerb(QNetworkAccessManager::GetOperation, request), QByteArray("GET"));
        QCOMPARE(HttpLogger::requestVerb(QNetworkAccessManager::PutOperation, request), QByteArray("PUT"));
        QCOMPARE(HttpLogger::requestVerb(QNetworkAccessManager::PostOperation, request), QByteArray("POST"));
        QCOMPARE(HttpLogger::requestVerb(QNetworkAccessManager::DeleteOperation, request), QByteArray("DELETE"));
        request.setAttribute(QNetworkRequest::CustomVerbAttribute, QByteArray("PROPFIND"));
        QCOMPARE(HttpLogger::requestVerb(QNetworkAccessManager::CustomOperation, request), QByteArray("PROPFIND"));
    }

    void testRequestAndReplyLines()
    {
        QNetworkRequest request = davRequest(QStringLiteral("logged.txt"));
        request.setRawHeader("X-Request-ID", "req-1");
        request.setRawHeader("Cookie", "oc_sessionPassphrase=abc");
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain"));
        const auto exchange = send(QNetworkAccessManager::PutOperation, request, "0123456789");

        const QString url = request.url().toString();
        QCOMPARE(exchange.request,
            QStringLiteral("req-1: Request: PUT %1 Header: { Authorization: Basic [redacted], X-Request-ID: req-1, "
                           "Cookie: [redacted], Content-Type: text/plain, Content-Length: 10, } Data: [0123456789]")
                .arg(url));
        QVERIFY2(exchange.reply.startsWith(QStringLiteral("req-1: Response: PUT 201 %1 Header: { ").arg(url)),
            qPrintable(exchange.reply));
        QVERIFY(exchange.reply.endsWith(QLatin1String("} Data: []")));
        QVERIFY(!exchange.request.contains(QString::fromLatin1(_server->authorizationHeader().mid(6))));

        // Peeking left the body for the request: the server got all of it.
        const auto recorded = _server->recordedRequests("PUT", QStringLiteral("/remote.php/dav/files/alice/logged.txt"));
        QVERIFY(!recorded.isEmpty());
        QCOMPARE(recorded.last().bodyLength, 10);
    }

    void testReplyBodyAndCookiesMasked()
    {
        TestServer::Fault fault;
        fault.method = "GET";
        fault.path = QStringLiteral("/ocs/v2.php/cloud/user");
        fault.status = 200;
        fault.body = R"({"ocs":{"data":{"id":"alice"}}})";
        fault.headers = { { "Content-Type", "application/json; charset=utf-8" }, { "set-cookie", "session=very-secret" } };
        QVERIFY(_server->injectFault(fault));
        QNetworkRequest request(_server->url().resolved(QUrl(QStringLiteral("/ocs/v2.php/cloud/user"))));
        request.setRawHeader("authorization", "Bearer token-value");
        request.setRawHeader("Proxy-Authorization", "Basic cHJveHk6cHc=");
        const auto exchange = send(QNetworkAccessManager::GetOperation, request);

        // No request id: the line starts with the separator.
        QVERIFY2(exchange.request.startsWith(QLatin1String(": Request: GET ")), qPrintable(exchange.request));
        QVERIFY(exchange.request.contains(QLatin1String("authorization: Bearer [redacted], ")));
        QVERIFY(exchange.request.contains(QLatin1String("Proxy-Authorization: Basic [redacted], ")));
        QVERIFY(!exchange.request.contains(QLatin1String("token-value")));
        QVERIFY(exchange.request.endsWith(QLatin1String("Data: []")));

        QVERIFY2(exchange.reply.contains(QLatin1String("Response: GET 200 ")), qPrintable(exchange.reply));
        QVERIFY(exchange.reply.contains(QLatin1String("set-cookie: [redacted], ")));
        QVERIFY(!exchange.reply.contains(QLatin1String("very-secret")));
        // Escaped by the log stream: the body's quotes appear as \".
        QVERIFY(exchange.reply.endsWith(QLatin1String("Data: [{\\\"ocs\\\":{\\\"data\\\":{\\\"id\\\":\\\"alice\\\"}}}]")));
    }

    // Lock tokens (of a file lock or of an encrypted folder's lock) are secrets as well.
    void testLockTokensMasked()
    {
        QNetworkRequest request(_server->url().resolved(QUrl(QStringLiteral("/remote.php/dav/files/alice/f.txt"))));
        request.setRawHeader("If", "<http://h/f.txt> (<opaquelocktoken:lock-secret>) (<OPAQUELOCKTOKEN:other-secret> [\"etag\"])");
        request.setRawHeader("e2e-token", "folder-secret");
        const auto exchange = send(QNetworkAccessManager::CustomOperation, request, {}, "DELETE");

        QVERIFY2(exchange.request.contains(QLatin1String(
                     "If: <http://h/f.txt> (<opaquelocktoken:[redacted]>) (<OPAQUELOCKTOKEN:[redacted]> [\\\"etag\\\"]), ")),
            qPrintable(exchange.request));
        QVERIFY(exchange.request.contains(QLatin1String("e2e-token: [redacted], ")));
        QVERIFY(!exchange.request.contains(QLatin1String("secret")));
    }

    // Headers named like secrets, in either direction, whatever the spelling of their names.
    void testSecretHeadersMasked()
    {
        TestServer::Fault fault;
        fault.method = "GET";
        fault.path = QStringLiteral("/sink");
        fault.status = 200;
        fault.headers = { { "X-Session-Token", "reply-secret-1" }, { "x-api-key", "reply-secret-2" } };
        QVERIFY(_server->injectFault(fault));
        QNetworkRequest request(_server->url().resolved(QUrl(QStringLiteral("/sink"))));
        request.setRawHeader("X-Api-Key", "request-secret-1");
        request.setRawHeader("X-Auth-Token", "request-secret-2");
        request.setRawHeader("X-Client-SECRET", "request-secret-3");
        request.setRawHeader("X-Password", "request-secret-4");
        request.setRawHeader("Lock-Token", "<opaquelocktoken:request-secret-5>");
        request.setRawHeader("X-Request-ID", "req-2");
        const auto exchange = send(QNetworkAccessManager::GetOperation, request);

        for (const auto &shown : { "X-Api-Key: [redacted], ", "X-Auth-Token: [redacted], ", "X-Client-SECRET: [redacted], ",
                 "X-Password: [redacted], ", "Lock-Token: [redacted], ", "X-Request-ID: req-2, " }) {
            QVERIFY2(exchange.request.contains(QLatin1String(shown)), qPrintable(exchange.request));
        }
        QVERIFY2(exchange.reply.contains(QLatin1String("Response: GET 200 ")), qPrintable(exchange.reply));
        QVERIFY2(exchange.reply.contains(QLatin1String("X-Session-Token: [redacted], "), Qt::CaseInsensitive)
                && exchange.reply.contains(QLatin1String("x-api-key: [redacted], "), Qt::CaseInsensitive),
            qPrintable(exchange.reply));
        for (const auto &line : { exchange.request, exchange.reply }) {
            QVERIFY2(!line.contains(QLatin1String("secret-")), qPrintable(line));
        }
    }

    void testBodyForms_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("data");
        QTest::newRow("binary") << QByteArray("application/octet-stream") << QByteArray(10, '\1')
                                << "Data: [10 bytes of application/octet-stream data]";
        QTest::newRow("json with parameters") << QByteArray("application/json; charset=utf-8") << QByteArray("{}")
                                              << "Data: [{}]";
        QTest::newRow("json with more letters") << QByteArray("application/jsonx") << QByteArray("{}")
                                                << "Data: [2 bytes of application/jsonx data]";
        QTest::newRow("form") << QByteArray("application/x-www-form-urlencoded") << QByteArray("a=1") << "Data: [a=1]";
        QTest::newRow("large text") << QByteArray("text/plain") << QByteArray(1048577, 'x')
                                    << QStringLiteral("Data: [") + QString(1048576, QLatin1Char('x')) + QStringLiteral("...(1bytes elided)]");
    }

    void testBodyForms()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, data);
        QVERIFY(_server->injectStatus("POST", QStringLiteral("/sink"), 204));
        QNetworkRequest request(_server->url().resolved(QUrl(QStringLiteral("/sink"))));
        request.setRawHeader("Content-Type", contentType);
        const auto exchange = send(QNetworkAccessManager::PostOperation, request, body);
        QVERIFY2(exchange.request.endsWith(data), qPrintable(exchange.request.right(200)));
        QVERIFY(exchange.reply.contains(QLatin1String("Response: POST 204 ")));
    }

    void testSecretsInUrlsAndFormsMasked_data()
    {
        QTest::addColumn<MaskRow>("row");

        QTest::newRow("password in the user info") << MaskRow{.target = "http://bob:hunter2@127.0.0.1:%1/sink",
            .shown = {QStringLiteral("http://bob:[redacted]@127.0.0.1:")}, .secrets = {QStringLiteral("hunter2")}};
        QTest::newRow("query items named like secrets") << MaskRow{
            .target = "http://127.0.0.1:%1/sink?access_token=tok1&Password=pw2&client_secret=s3&apikey=k4&page=2",
            .shown = {QStringLiteral("/sink?access_token=[redacted]&Password=[redacted]&client_secret=[redacted]&apikey=[redacted]&page=2")},
            .secrets = {QStringLiteral("tok1"), QStringLiteral("pw2"), QStringLiteral("s3"), QStringLiteral("k4")}};
        QTest::newRow("form fields named like secrets") << MaskRow{.target = "http://127.0.0.1:%1/sink",
            .body = "user=bob&password=hunter2&remember=1&app%5Ftoken=t5&flag",
            .shown = {QStringLiteral("Data: [user=bob&password=[redacted]&remember=1&app%5Ftoken=[redacted]&flag]")},
            .secrets = {QStringLiteral("hunter2"), QStringLiteral("t5")}};
    }

    void testSecretsInUrlsAndFormsMasked()
    {
        QFETCH(MaskRow, row);
        const auto &target = row.target;
        const auto &body = row.body;
        const auto &shown = row.shown;
        const auto &secrets = row.secrets;

        QVERIFY(_server->injectStatus("POST", QStringLiteral("/sink"), 204));
        QNetworkRequest request(QUrl(target.arg(_server->port())));
        request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
        const auto exchange = send(QNetworkAccessManager::PostOperation, request, body);
        QVERIFY2(exchange.reply.contains(QLatin1String("Response: POST 204 ")), qPrintable(exchange.reply));
        for (const auto &text : shown) {
            QVERIFY2(exchange.request.contains(text), qPrintable(exchange.request));
        }
        for (const auto &line : { exchange.request, exchange.reply }) {
            for (const auto &secret : secrets) {
                QVERIFY2(!line.contains(secret), qPrintable(line));
            }
        }
        // Only the log is masked: the server got the request as it was sent.
        const auto recorded = _server->recordedRequests("POST", QStringLiteral("/sink"));
        QVERIFY(!recorded.isEmpty());
        QCOMPARE(recorded.last().body, body);
    }

    void testSecretBodiesNeverLogged_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("login flow") << "/index.php/login/v2";
        QTest::newRow("login flow poll") << "/index.php/login/v2/poll";
        QTest::newRow("app password") << "/ocs/v2.php/core/getapppassword";
        QTest::newRow("private key") << "/ocs/v2.php/apps/end_to_end_encryption/api/v2/private-key";
        QTest::newRow("public key") << "/ocs/v2.php/apps/end_to_end_encryption/api/v1/public-key";
    }

    void testSecretBodiesNeverLogged()
    {
        QFETCH(QString, path);
        TestServer::Fault fault;
        fault.method = "POST";
        fault.path = path;
        fault.match = TestServer::Fault::Match::Exact;
        fault.status = 200;
        fault.body = R"({"token":"answer-secret","appPassword":"answer-secret"})";
        fault.headers = { { "Content-Type", "application/json" } };
        QVERIFY(_server->injectFault(fault));
        QNetworkRequest request(_server->url().resolved(QUrl(path)));
        request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
        const auto exchange = send(QNetworkAccessManager::PostOperation, request, "token=request-secret");
        QVERIFY(exchange.request.endsWith(QLatin1String("Data: [20 bytes withheld]")));
        QVERIFY2(!exchange.reply.isEmpty() && !exchange.reply.contains(QLatin1String("answer-secret")), qPrintable(exchange.reply));
        QVERIFY(exchange.reply.contains(QLatin1String("bytes withheld]")));
        QVERIFY(!exchange.request.contains(QLatin1String("request-secret")));
    }

    void testReplyWithoutStatus()
    {
        // A port nobody listens on: the reply ends with a connection error and no status.
        const RefusingPort refusing;
        const quint16 port = refusing.port();
        QVERIFY(port != 0);
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/nothing").arg(port)));
        const auto exchange = send(QNetworkAccessManager::GetOperation, request);
        QVERIFY2(exchange.reply.contains(QStringLiteral("Response: GET 0 http://127.0.0.1:%1/nothing").arg(port)),
            qPrintable(exchange.reply));
    }

    void testSilentWhenDisabled()
    {
        QLoggingCategory::setFilterRules(QString());
        const auto exchange = send(QNetworkAccessManager::CustomOperation, davRequest(QString()), {}, "PROPFIND");
        QVERIFY(exchange.request.isEmpty());
        QVERIFY(exchange.reply.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestHttpLogger)
#include "test_httplogger.moc"
