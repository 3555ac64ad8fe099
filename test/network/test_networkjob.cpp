// The network job base against the loopback test server: the headers every request carries,
// redirects, re-sends after a closed connection, time-outs and credential failures.

#include "servertestcase.h"

#include "account/checkserverjob.h"
#include "childprocess.h"
#include "creds/dummycredentials.h"
#include "webdav/entityexistsjob.h"
#include "ocs/jsonapijob.h"
#include "logcapture.h"
#include "testfiles.h"
#include "webdav/lscoljob.h"
#include "webdav/mkcoljob.h"
#include "webdav/propfindjob.h"
#include "webdav/proppatchjob.h"
#include "webdav/requestetagjob.h"
#include "network/simplenetworkjob.h"
#include "utility.h"

#include <QBuffer>
#include <QHstsPolicy>
#include <QHttpMultiPart>
#include <QNetworkCookieJar>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace TWC;
using namespace NetworkFixture;
using TestUtils::TestServer;

namespace {

// What a job saw when it finished; outlives the job.
struct Outcome
{
    int finishedCalls = 0;
    int status = -1;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QString errorText;
    QString errorTextFromBody;
    QByteArray responseTimestamp;
    int networkErrors = 0;
    QList<int> redirectCounts;
};

// Finishes with whatever reply it got and records it.
class PlainJob : public AbstractNetworkJob
{
public:
    PlainJob(const AccountPtr &account, const QString &path = QString())
        : AbstractNetworkJob(account, path)
        , outcome(std::make_shared<Outcome>())
    {
        connect(this, &AbstractNetworkJob::networkError, this, [o = outcome] { ++o->networkErrors; });
        connect(this, &AbstractNetworkJob::redirected, this,
            [o = outcome](QNetworkReply *, const QUrl &, int count) { o->redirectCounts << count; });
    }

    using AbstractNetworkJob::sendRequest;

    std::shared_ptr<Outcome> outcome;

protected:
    bool finished() override
    {
        ++outcome->finishedCalls;
        outcome->status = httpStatus();
        outcome->error = reply()->error();
        outcome->errorText = errorString();
        outcome->errorTextFromBody = errorStringParsingBody(&outcome->body);
        outcome->responseTimestamp = responseTimestamp();
        return true;
    }
};

// Stands for an HTTP/2 connection that asks for a request to be sent once more: the reply
// reads the body as a sent request would and then ends with the network library's re-send
// error, on a reply that says HTTP/2 was used. (The test server speaks HTTP/1.1 only.)
class ResendErrorReply : public QNetworkReply
{
public:
    ResendErrorReply(QNetworkAccessManager::Operation op, const QNetworkRequest &request, QIODevice *body, QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(op);
        setAttribute(QNetworkRequest::Http2WasUsedAttribute, true);
        QNetworkReply::open(QIODevice::ReadOnly);
        if (body) {
            if (!body->isOpen()) {
                body->open(QIODevice::ReadOnly);
            }
            body->readAll();
        }
        QMetaObject::invokeMethod(
            this,
            [this] {
                setError(QNetworkReply::ContentReSendError, QStringLiteral("The request must be sent again"));
                setFinished(true);
                emit errorOccurred(QNetworkReply::ContentReSendError);
                emit finished();
            },
            Qt::QueuedConnection);
    }

    void abort() override { }

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

// Answers the first `resendErrors` requests with a re-send error; the others go to the server.
class ResendingAccessManager : public PasswordAccessManager
{
public:
    int resendErrors = 0;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        if (resendErrors <= 0) {
            return PasswordAccessManager::createRequest(op, request, data);
        }
        --resendErrors;
        auto reply = new ResendErrorReply(op, request, data, this);
        // As the account's access manager does for every reply with a body.
        if (data) {
            reply->setProperty(AccessManager::outgoingDevicePropertyC, QVariant::fromValue<QObject *>(data));
        }
        return reply;
    }
};

class ResendingCredentials : public PasswordCredentials
{
public:
    using PasswordCredentials::PasswordCredentials;

    QNetworkAccessManager *createQNAM() const override
    {
        auto manager = new ResendingAccessManager;
        manager->authorization = "Basic " + (user() + QLatin1Char(':') + password()).toUtf8().toBase64();
        return manager;
    }
};

QHttpMultiPart *multipartOf(const QByteArray &content, QObject *parent)
{
    auto multipart = new QHttpMultiPart(QHttpMultiPart::RelatedType, parent);
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
    part.setBody(content);
    multipart->append(part);
    return multipart;
}

QByteArray fileBody(int size)
{
    QByteArray data;
    for (int i = 0; data.size() < size; ++i) {
        data += QByteArray::number(i) + ',';
    }
    return data.left(size);
}

const QRegularExpression requestIdPattern(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));

} // namespace

class TestNetworkJob : public ServerTestCase
{
    Q_OBJECT

    QUrl serverUrl(const QString &path) const { return Utility::concatUrlPath(_server->url(), path); }

    // An account of the server's first user whose first `resendErrors` requests the HTTP/2
    // layer asks to send again.
    AccountPtr resendingAccount(int resendErrors) const
    {
        auto account = Account::create();
        account->setUrl(_server->url());
        account->setDavUser(_server->user());
        account->setCredentials(new ResendingCredentials(_server->user(), _server->password()));
        static_cast<ResendingAccessManager *>(account->networkAccessManager())->resendErrors = resendErrors;
        return account;
    }

    // The time-out timer of the job that sent the reply.
    static QPointer<QTimer> timerOf(QNetworkReply *reply)
    {
        return qobject_cast<QTimer *>(reply->property("timer").value<QObject *>());
    }

    // Runs a plain job to completion: a GET when no body is given.
    PlainJob *run(PlainJob *job, const QByteArray &verb, const QUrl &url, QIODevice *body = nullptr,
        QNetworkRequest request = QNetworkRequest())
    {
        job->sendRequest(verb, url, request, body);
        job->start();
        return job;
    }

    Outcome wait(PlainJob *job, const std::function<void(PlainJob *)> &onRedirect = {})
    {
        const auto outcome = job->outcome;
        if (onRedirect) {
            QObject::connect(job, &AbstractNetworkJob::redirected, job, [job, onRedirect] { onRedirect(job); });
        }
        if (!waitForDeletion(job)) {
            qWarning() << "the job did not finish";
        }
        return *outcome;
    }

private slots:
    // ---- headers ---------------------------------------------------------------------

    void testHeadersOfEveryKindOfRequest()
    {
        QVERIFY(_server->makeDir({}, QStringLiteral("dir")));
        QVERIFY(_server->putFile({}, QStringLiteral("dir/f.txt"), "f"));
        QVERIFY(_server->clearRecordedRequests());

        const auto waitFor = [](QObject *job) { QVERIFY(waitForDeletion(job)); };

        auto lscol = new LsColJob(_account, QStringLiteral("dir"));
        lscol->setProperties({ "getetag" });
        lscol->start();
        waitFor(lscol);
        auto etag = new RequestEtagJob(_account, QStringLiteral("dir"));
        etag->start();
        waitFor(etag);
        auto propfind = new PropfindJob(_account, QStringLiteral("dir/f.txt"));
        propfind->setProperties({ "getetag" });
        propfind->start();
        waitFor(propfind);
        auto mkcol = new MkColJob(_account, QStringLiteral("new"));
        mkcol->start();
        waitFor(mkcol);
        auto proppatch = new ProppatchJob(_account, QStringLiteral("dir/f.txt"));
        proppatch->setProperties({ { "urn:x:note", "n" } });
        proppatch->start();
        waitFor(proppatch);
        auto json = new JsonApiJob(_account, QStringLiteral("/ocs/v1.php/cloud/user"));
        json->start();
        waitFor(json);
        auto exists = new EntityExistsJob(_account, QStringLiteral("/status.php"));
        exists->start();
        waitFor(exists);
        auto put = new SimpleNetworkJob(_account);
        auto buffer = new QBuffer;
        buffer->setData("payload");
        buffer->open(QIODevice::ReadOnly);
        put->startRequest("PUT", Utility::concatUrlPath(_account->davUrl(), QStringLiteral("dir/g.txt")), {}, buffer);
        waitFor(put);

        const auto requests = _server->recordedRequests();
        QCOMPARE(requests.size(), 8);
        QSet<QByteArray> ids;
        for (const auto &request : requests) {
            const QString where = QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path;
            QVERIFY2(request.header("User-Agent") == Utility::userAgentString(), qPrintable(where));
            QVERIFY2(request.header("Accept") == "*/*", qPrintable(where));
            const auto id = request.header("X-Request-ID");
            QVERIFY2(requestIdPattern.match(QString::fromLatin1(id)).hasMatch(), id.constData());
            ids.insert(id);
            QVERIFY2(request.header("Authorization") == _server->authorizationHeader(), qPrintable(where));
            if (request.method == "PROPFIND") {
                QCOMPARE(request.header("Content-Type"), QByteArray("text/xml; charset=utf-8"));
            } else {
                QVERIFY2(!request.header("Content-Type").contains("text/xml"), qPrintable(where));
            }
        }
        QCOMPARE(ids.size(), requests.size());
        QCOMPARE(requests[0].header("Depth"), QByteArray("1"));
        QCOMPARE(requests[1].header("Depth"), QByteArray("0"));
        QCOMPARE(requests[2].header("Depth"), QByteArray("0"));
        QCOMPARE(requests[3].method, QByteArray("MKCOL"));
        QCOMPARE(requests[3].header("Content-Length"), QByteArray("0"));
        QCOMPARE(requests[4].method, QByteArray("PROPPATCH"));
        QCOMPARE(requests[5].header("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(requests[5].query, QByteArray("format=json"));
        QCOMPARE(requests[6].method, QByteArray("HEAD"));
        QCOMPARE(requests[7].body, QByteArray("payload"));
    }

    void testCallerHeadersAndAttributes()
    {
        QVERIFY(_server->clearRecordedRequests());
        QNetworkRequest request;
        request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray("Custom/1.0"));
        request.setRawHeader("Accept", "text/html");
        auto job = run(new PlainJob(_account), "GET", serverUrl(QStringLiteral("/status.php")), nullptr, request);
        QCOMPARE(job->reply()->request().attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
            int(QNetworkRequest::ManualRedirectPolicy));
        QCOMPARE(wait(job).status, 200);

        const auto recorded = _server->recordedRequests().value(0);
        QCOMPARE(recorded.header("User-Agent"), QByteArray("Custom/1.0"));
        QCOMPARE(recorded.header("Accept"), QByteArray("*/*"));

        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        job = run(new PlainJob(_account), "GET", serverUrl(QStringLiteral("/status.php")), nullptr, request);
        QCOMPARE(job->reply()->request().attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
            int(QNetworkRequest::NoLessSafeRedirectPolicy));
        wait(job);
    }

    void testHttp2Switch()
    {
        // Read once per process, at the first https request: each setting runs in a child.
        const bool child = TestUtils::inChildProcess();
        if (!child) {
            QVERIFY(TestUtils::runTestFunctionInChild(QStringLiteral("testHttp2Switch"), { { "TALLOWIN_HTTP2_ENABLED", "1" } }));
            QVERIFY(TestUtils::runTestFunctionInChild(QStringLiteral("testHttp2Switch"), { { "TALLOWIN_HTTP2_ENABLED", "2" } }));
            QVERIFY(TestUtils::runTestFunctionInChild(QStringLiteral("testHttp2Switch"), {}, { QStringLiteral("TALLOWIN_HTTP2_ENABLED") }));
            return;
        }
        const bool expected = qEnvironmentVariable("TALLOWIN_HTTP2_ENABLED") == QLatin1String("1");
        AccessManager manager;
        std::unique_ptr<QNetworkReply> https(manager.get(QNetworkRequest(QUrl(QStringLiteral("https://127.0.0.1:1/x")))));
        QCOMPARE(https->request().attribute(QNetworkRequest::Http2AllowedAttribute).toBool(), expected);
        https->abort();
        // Changing the variable later has no effect.
        qputenv("TALLOWIN_HTTP2_ENABLED", expected ? "0" : "1");
        std::unique_ptr<QNetworkReply> again(manager.get(QNetworkRequest(QUrl(QStringLiteral("https://127.0.0.1:1/y")))));
        QCOMPARE(again->request().attribute(QNetworkRequest::Http2AllowedAttribute).toBool(), expected);
        again->abort();
        // Other schemes keep what the caller left.
        std::unique_ptr<QNetworkReply> http(manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:1/x")))));
        QVERIFY(!http->request().attribute(QNetworkRequest::Http2AllowedAttribute).isValid());
        http->abort();
    }

    void testChallengeWithoutUser()
    {
        // Credentials that add nothing: the server's challenge is answered with a random user.
        auto account = Account::create();
        account->setUrl(_server->url());
        account->setDavUser(_server->user());
        account->setCredentials(new DummyCredentials);
        QVERIFY(_server->clearRecordedRequests());

        TestUtils::LogCapture capture(QStringLiteral("vantory.sync.accessmanager"));
        auto job = run(new PlainJob(account), "PROPFIND", account->davUrl());
        const auto outcome = wait(job);
        QCOMPARE(outcome.status, 401);
        QVERIFY(capture.contains(QStringLiteral("Server requested authentication and we didn't provide a user")));

        const auto requests = _server->recordedRequests();
        QCOMPARE(requests.size(), 2);
        QVERIFY(!requests[0].hasHeader("Authorization"));
        const auto answered = QByteArray::fromBase64(requests[1].header("Authorization").mid(6));
        QVERIFY2(QRegularExpression(QStringLiteral("^\\{[0-9a-f-]{36}\\}:$")).match(QString::fromLatin1(answered)).hasMatch(),
            answered.constData());
    }

    // ---- redirects -------------------------------------------------------------------

    void testRedirectChainStopsAtItsLimit()
    {
        for (int i = 0; i < 12; ++i) {
            QVERIFY(_server->injectRedirect("GET", QStringLiteral("/r%1").arg(i), 302, "/r" + QByteArray::number(i + 1)));
        }
        TestUtils::LogCapture capture(QStringLiteral("vantory.sync.networkjob"));
        const auto outcome = wait(run(new PlainJob(_account), "GET", serverUrl(QStringLiteral("/r0"))));
        QCOMPARE(outcome.finishedCalls, 1);
        QCOMPARE(outcome.status, 302);
        QCOMPARE(outcome.redirectCounts, QList<int>({ 0, 1, 2, 3, 4, 5, 6, 7, 8 }));
        QCOMPARE(capture.count(QStringLiteral("Redirect loop detected!")), 1);

        const auto requests = _server->recordedRequests("GET", QStringLiteral("/r"));
        QCOMPARE(requests.size(), 10);
        QCOMPARE(requests.last().path, QStringLiteral("/r9"));
        QVERIFY(requests[0].header("X-Request-ID") != requests[1].header("X-Request-ID"));
    }

    void testRedirectToItselfIsALoop()
    {
        QVERIFY(_server->injectRedirect("GET", QStringLiteral("/self"), 301, "/self", -1));
        TestUtils::LogCapture capture(QStringLiteral("vantory.sync.networkjob"));
        const auto outcome = wait(run(new PlainJob(_account), "GET", serverUrl(QStringLiteral("/self"))));
        QCOMPARE(outcome.status, 301);
        QVERIFY(outcome.redirectCounts.isEmpty());
        QVERIFY(capture.contains(QStringLiteral("Redirect loop detected!")));
        QCOMPARE(_server->recordedRequests("GET", QStringLiteral("/self")).size(), 1);
    }

    void testReceiverCanStopFollowing()
    {
        QVERIFY(_server->injectRedirect("GET", QStringLiteral("/moved"), 301, "/status.php"));
        const auto outcome = wait(run(new PlainJob(_account), "GET", serverUrl(QStringLiteral("/moved"))),
            [](PlainJob *job) { job->setFollowRedirects(false); });
        QCOMPARE(outcome.redirectCounts, QList<int>({ 0 }));
        QCOMPARE(outcome.status, 301);
        QVERIFY(_server->recordedRequests("GET", QStringLiteral("/status.php")).isEmpty());
    }

    // The network library would open a local file, a named pipe or an inline document
    // because a server said so: only web addresses are followed.
    void testRedirectsOnlyToWebAddresses_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("a local file") << QStringLiteral("file");
        QTest::newRow("an inline document") << QStringLiteral("data");
        QTest::newRow("another protocol") << QStringLiteral("ftp");
    }

    void testRedirectsOnlyToWebAddresses()
    {
        QFETCH(QString, scheme);
        QTemporaryDir dir;
        const QString secretPath = TestUtils::writeFile(dir.path(), QStringLiteral("secret.txt"), "local secret");
        const QByteArray location = scheme == QLatin1String("file") ? QUrl::fromLocalFile(secretPath).toEncoded()
            : scheme == QLatin1String("data")                      ? QByteArray("data:text/plain,local%20secret")
                                                                   : "ftp://127.0.0.1:" + QByteArray::number(_server->port()) + "/status.php";
        QVERIFY(_server->injectRedirect("GET", QStringLiteral("/elsewhere"), 302, location));

        TestUtils::LogCapture capture(QStringLiteral("vantory.sync.networkjob"));
        const auto outcome = wait(run(new PlainJob(_account), "GET", serverUrl(QStringLiteral("/elsewhere"))));
        QCOMPARE(outcome.finishedCalls, 1);
        QCOMPARE(outcome.status, 302);
        QVERIFY(outcome.redirectCounts.isEmpty());
        QVERIFY(!outcome.body.contains("local secret"));
        QCOMPARE(outcome.errorText,
            QStringLiteral("The server redirected the request to a location that is no web address (\"%1\"); it was not followed.").arg(scheme));
        QVERIFY(capture.contains(QStringLiteral("Not following a redirect to a location that is no web address")));
    }

    void testHttpsToHttpIsRefused()
    {
        TestServer tls({ QStringLiteral("alice") }, TestServer::Scheme::Https);
        QVERIFY2(tls.isRunning(), qPrintable(tls.errorString()));
        auto account = makeAccount(tls);
        QByteArray plain = "http://127.0.0.1:" + QByteArray::number(_server->port()) + "/status.php";
        QVERIFY(tls.injectRedirect("GET", QStringLiteral("/down"), 302, plain));

        TestUtils::LogCapture capture(QStringLiteral("vantory.sync.networkjob"));
        const auto outcome = wait(run(new PlainJob(account), "GET", Utility::concatUrlPath(tls.url(), QStringLiteral("/down"))));
        QCOMPARE(outcome.status, 302);
        QVERIFY(capture.contains(QStringLiteral("HTTPS->HTTP downgrade detected!")));
        QVERIFY(_server->recordedRequests("GET", QStringLiteral("/status.php")).isEmpty());
    }

    void testCredentialsStayWithTheAccountsOrigin()
    {
        QNetworkCookie cookie("session", "secret");
        cookie.setDomain(QStringLiteral("127.0.0.1"));
        cookie.setPath(QStringLiteral("/"));
        _account->networkAccessManager()->cookieJar()->insertCookie(cookie);

        const QByteArray port = QByteArray::number(_server->port());
        QVERIFY(_server->injectRedirect("GET", QStringLiteral("/near"), 307, "/status.php"));
        QVERIFY(_server->injectRedirect("GET", QStringLiteral("/far"), 307, "http://localhost:" + port + "/index.php/204"));
        TestServer other;
        QVERIFY(other.isRunning());
        QVERIFY(_server->injectRedirect("GET", QStringLiteral("/port"), 302,
            "http://127.0.0.1:" + QByteArray::number(other.port()) + "/status.php"));

        TestUtils::LogCapture capture(QStringLiteral("vantory.sync.networkjob"));
        QCOMPARE(wait(run(new PlainJob(_account), "GET", serverUrl(QStringLiteral("/near")))).status, 200);
        QCOMPARE(wait(run(new PlainJob(_account), "GET", serverUrl(QStringLiteral("/far")))).status, 204);
        QCOMPARE(wait(run(new PlainJob(_account), "GET", serverUrl(QStringLiteral("/port")))).status, 200);
        QCOMPARE(capture.count(QStringLiteral("redirect target mismatches origin, removing credentials")), 2);

        const auto near = _server->recordedRequests("GET", QStringLiteral("/status.php")).value(0);
        QCOMPARE(near.header("Authorization"), _server->authorizationHeader());
        QVERIFY(near.header("Cookie").contains("session=secret"));

        const auto far = _server->recordedRequests("GET", QStringLiteral("/index.php/204")).value(0);
        QCOMPARE(far.header("Host"), "localhost:" + port);
        QVERIFY(!far.hasHeader("Authorization"));
        QVERIFY(!far.hasHeader("Cookie"));

        const auto otherPort = other.recordedRequests().value(0);
        QCOMPARE(otherPort.path, QStringLiteral("/status.php"));
        QVERIFY(!otherPort.hasHeader("Authorization"));
        QVERIFY(!otherPort.hasHeader("Cookie"));
    }

    void testBodiesToAnotherOriginCarryNoCredentials()
    {
        // Cookies name hosts, not ports: the jar would hand this one to the other server too.
        QNetworkCookie cookie("session", "secret");
        cookie.setDomain(QStringLiteral("127.0.0.1"));
        cookie.setPath(QStringLiteral("/"));
        _account->networkAccessManager()->cookieJar()->insertCookie(cookie);
        TestServer other;
        QVERIFY(other.isRunning());
        QVERIFY(_server->injectStatus("POST", QStringLiteral("/sink"), 204, 2));
        QVERIFY(other.injectStatus("POST", QStringLiteral("/sink"), 204, 2));

        const QByteArray content = fileBody(3000);
        QNetworkRequest request;
        // Also authorization that the caller put on the request stays with the account.
        request.setRawHeader("Authorization", "Basic Y2FsbGVy");
        for (auto server : { _server.get(), &other }) {
            const QUrl url = Utility::concatUrlPath(server->url(), QStringLiteral("/sink"));
            auto job = new PlainJob(_account);
            job->sendRequest("POST", url, request, content);
            job->start();
            QCOMPARE(wait(job).status, 204);
            job = new PlainJob(_account);
            job->sendRequest("POST", url, request, multipartOf(content, job));
            job->start();
            QCOMPARE(wait(job).status, 204);
        }

        const auto own = _server->recordedRequests("POST", QStringLiteral("/sink"));
        QCOMPARE(own.size(), 2);
        for (const auto &sent : own) {
            QCOMPARE(sent.header("Authorization"), _server->authorizationHeader());
            QVERIFY(sent.header("Cookie").contains("session=secret"));
        }
        QCOMPARE(own[0].body, content);

        const auto foreign = other.recordedRequests("POST", QStringLiteral("/sink"));
        QCOMPARE(foreign.size(), 2);
        for (const auto &sent : foreign) {
            QVERIFY(!sent.hasHeader("Authorization"));
            QVERIFY(!sent.hasHeader("Cookie"));
        }
        // The bodies went along all the same.
        QCOMPARE(foreign[0].body, content);
        QVERIFY(foreign[1].body.contains(content));
    }

    void testRedirectCarriesTheBodyAgain()
    {
        // A device body.
        const QByteArray content = fileBody(100000);
        QVERIFY(_server->injectRedirect("PUT", QStringLiteral("/remote.php/dav/files/alice/old.bin"), 307,
            "/remote.php/dav/files/alice/new.bin"));
        auto buffer = new QBuffer;
        buffer->setData(content);
        buffer->open(QIODevice::ReadOnly);
        auto outcome = wait(run(new PlainJob(_account), "PUT", Utility::concatUrlPath(_account->davUrl(), QStringLiteral("old.bin")), buffer));
        QCOMPARE(outcome.status, 201);
        QCOMPARE(TestUtils::readFile(_server->userDir() + QStringLiteral("/new.bin")), content);

        // A byte-array body.
        QVERIFY(_server->injectRedirect("PUT", QStringLiteral("/remote.php/dav/files/alice/old2.bin"), 308,
            "/remote.php/dav/files/alice/new2.bin"));
        auto job = new PlainJob(_account);
        job->sendRequest("PUT", Utility::concatUrlPath(_account->davUrl(), QStringLiteral("old2.bin")), QNetworkRequest(), content);
        job->start();
        QCOMPARE(wait(job).status, 201);
        QCOMPARE(TestUtils::readFile(_server->userDir() + QStringLiteral("/new2.bin")), content);

        // A multipart body.
        QVERIFY(_server->injectRedirect("PUT", QStringLiteral("/remote.php/dav/files/alice/old3.bin"), 307,
            "/remote.php/dav/files/alice/new3.bin"));
        job = new PlainJob(_account);
        job->sendRequest("PUT", Utility::concatUrlPath(_account->davUrl(), QStringLiteral("old3.bin")), QNetworkRequest(),
            multipartOf(content, job));
        job->start();
        QCOMPARE(wait(job).status, 201);
        const auto sent = _server->recordedRequests("PUT", QStringLiteral("/remote.php/dav/files/alice/old3.bin")).value(0);
        const auto stored = TestUtils::readFile(_server->userDir() + QStringLiteral("/new3.bin"));
        QCOMPARE(stored.size(), sent.bodyLength);
        QVERIFY(stored.contains(content));
    }

    // ---- re-sending after a closed connection ------------------------------------------

    void testRetryAfterClosedConnection()
    {
        // Two drops make one RemoteHostClosedError (the network library tries once more).
        QVERIFY(_server->injectDrop("GET", QStringLiteral("/status.php"), 2));
        TestUtils::LogCapture capture(QStringLiteral("vantory.sync.networkjob"));
        auto outcome = wait(run(new PlainJob(_account), "GET", serverUrl(QStringLiteral("/status.php"))));
        QCOMPARE(outcome.status, 200);
        QCOMPARE(outcome.networkErrors, 0);
        QVERIFY(capture.contains(QStringLiteral("Will retry sending the request once")));
        const auto requests = _server->recordedRequests("GET", QStringLiteral("/status.php"));
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests[2].status, 200);
        QVERIFY(requests[2].header("X-Request-ID") != requests[0].header("X-Request-ID"));

        // An upload is sent again whole.
        const QByteArray content = fileBody(50000);
        QVERIFY(_server->injectDrop("PUT", QStringLiteral("/remote.php/dav/files/alice/up.bin"), 2));
        auto buffer = new QBuffer;
        buffer->setData(content);
        buffer->open(QIODevice::ReadOnly);
        outcome = wait(run(new PlainJob(_account), "PUT", Utility::concatUrlPath(_account->davUrl(), QStringLiteral("up.bin")), buffer));
        QCOMPARE(outcome.status, 201);
        QCOMPARE(TestUtils::readFile(_server->userDir() + QStringLiteral("/up.bin")), content);
    }

    void testSecondClosedConnectionIsReported()
    {
        QVERIFY(_server->injectDrop("GET", QStringLiteral("/status.php"), -1));
        TestUtils::LogCapture capture(QStringLiteral("vantory.sync.networkjob"));
        const auto outcome = wait(run(new PlainJob(_account), "GET", serverUrl(QStringLiteral("/status.php"))));
        QVERIFY(_server->resetFaults());
        QCOMPARE(outcome.error, QNetworkReply::RemoteHostClosedError);
        QCOMPARE(outcome.networkErrors, 1);
        QCOMPARE(outcome.finishedCalls, 1);
        QCOMPARE(capture.count(QStringLiteral("Will retry sending the request once")), 1);
        // The network library may try once more on its own before each failure.
        QVERIFY(_server->recordedRequests("GET", QStringLiteral("/status.php")).size() >= 2);
    }

    void testReplyOutlivesAReplacedAccessManager()
    {
        // New credentials bring a new access manager; a request already under way must still
        // finish rather than vanish with the old manager.
        QVERIFY(_server->injectDelay("GET", QStringLiteral("/status.php"), 500));
        auto job = run(new PlainJob(_account), "GET", serverUrl(QStringLiteral("/status.php")));
        QPointer<QNetworkAccessManager> oldManager = _account->networkAccessManager();
        _account->resetNetworkAccessManager();
        QVERIFY(_account->networkAccessManager() != oldManager.data());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const auto outcome = wait(job);
        QCOMPARE(outcome.status, 200);
        QCOMPARE(outcome.finishedCalls, 1);
        // Once the job is gone, so is the manager it kept.
        QTRY_VERIFY(oldManager.isNull());
    }

    // ---- re-sending on the HTTP/2 layer's request ---------------------------------------

    void testHttp2ResendCarriesTheBodyAgain_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("device") << "device";
        QTest::newRow("byte array") << "bytes";
        QTest::newRow("multipart") << "multipart";
    }

    void testHttp2ResendCarriesTheBodyAgain()
    {
        QFETCH(QString, kind);
        auto account = resendingAccount(2);
        const QByteArray content = fileBody(40000);
        const QUrl url = Utility::concatUrlPath(account->davUrl(), QStringLiteral("resent.bin"));

        TestUtils::LogCapture capture(QStringLiteral("vantory.sync.networkjob"));
        auto job = new PlainJob(account);
        if (kind == QLatin1String("device")) {
            auto buffer = new QBuffer;
            buffer->setData(content);
            buffer->open(QIODevice::ReadOnly);
            job->sendRequest("PUT", url, QNetworkRequest(), buffer);
        } else if (kind == QLatin1String("bytes")) {
            job->sendRequest("PUT", url, QNetworkRequest(), content);
        } else {
            job->sendRequest("PUT", url, QNetworkRequest(), multipartOf(content, job));
        }
        job->start();
        const auto outcome = wait(job);
        QCOMPARE(outcome.status, 201);
        QCOMPARE(outcome.finishedCalls, 1);
        QCOMPARE(outcome.networkErrors, 0);
        QCOMPARE(capture.count(QStringLiteral("HTTP2 resending")), 2);

        // The third sending reached the server, with the whole body.
        const auto requests = _server->recordedRequests("PUT", QStringLiteral("/remote.php/dav/files/alice/resent.bin"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].header("Authorization"), _server->authorizationHeader());
        const auto stored = TestUtils::readFile(_server->userDir() + QStringLiteral("/resent.bin"));
        if (kind == QLatin1String("multipart")) {
            QCOMPARE(stored.size(), requests[0].bodyLength);
            QVERIFY(stored.contains(content));
        } else {
            QCOMPARE(stored, content);
        }
    }

    void testHttp2ResendsAreLimited()
    {
        auto account = resendingAccount(10);
        TestUtils::LogCapture capture(QStringLiteral("vantory.sync.networkjob"));
        auto job = new PlainJob(account);
        job->sendRequest("PUT", Utility::concatUrlPath(account->davUrl(), QStringLiteral("never.bin")), QNetworkRequest(),
            QByteArray("body"));
        job->start();
        const auto outcome = wait(job);
        QCOMPARE(outcome.error, QNetworkReply::ContentReSendError);
        QCOMPARE(outcome.finishedCalls, 1);
        QCOMPARE(outcome.networkErrors, 1);
        QCOMPARE(capture.count(QStringLiteral("HTTP2 resending")), 3);
        QCOMPARE(capture.count(QStringLiteral("Not resending HTTP2 request, number of resends exhausted")), 1);
        QVERIFY(_server->recordedRequests().isEmpty());
    }

    // ---- time-outs -------------------------------------------------------------------

    void testTimeoutValues()
    {
        const int saved = AbstractNetworkJob::httpTimeout;
        AbstractNetworkJob::httpTimeout = 0;
        PlainJob byDefault(_account);
        AbstractNetworkJob::httpTimeout = 20;
        PlainJob twenty(_account);
        AbstractNetworkJob::httpTimeout = 5;
        QCOMPARE(byDefault.timeoutMsec(), 300000);
        QCOMPARE(twenty.timeoutMsec(), 20000);
        AbstractNetworkJob::httpTimeout = saved;
    }

    void testTimeoutEndsTheJob()
    {
        QVERIFY(_server->injectDelay("GET", QStringLiteral("/status.php"), 3000));
        auto job = run(new PlainJob(_account), "GET", serverUrl(QStringLiteral("/status.php")));
        job->setTimeout(300);
        const auto outcome = wait(job);
        // Cancelled, not answered: the time-out ended the reply before the server did.
        QCOMPARE(outcome.error, QNetworkReply::OperationCanceledError);
        QCOMPARE(outcome.networkErrors, 1);
        QCOMPARE(outcome.errorText,
            QStringLiteral("The server took too long to respond. Check your connection and try syncing again. If it still doesn’t work, reach out to your server administrator."));
    }

    void testTimeoutWithoutReplyDeletesTheJob()
    {
        const int saved = AbstractNetworkJob::httpTimeout;
        AbstractNetworkJob::httpTimeout = 1;
        auto job = new PlainJob(_account);
        AbstractNetworkJob::httpTimeout = saved;
        const auto outcome = job->outcome;
        // The timer is not running until started; resetting starts it.
        job->resetTimeout();
        QVERIFY(waitForDeletion(job, 5000));
        QCOMPARE(outcome->finishedCalls, 0);

        // With time-outs switched off an expiring timer leaves the job and its reply alone.
        QVERIFY(_server->injectDelay("GET", QStringLiteral("/status.php"), 10000));
        auto kept = run(new PlainJob(_account), "GET", serverUrl(QStringLiteral("/status.php")));
        const auto timer = timerOf(kept->reply());
        QVERIFY(timer);
        QSignalSpy expired(timer.data(), &QTimer::timeout);
        AbstractNetworkJob::enableTimeout = false;
        kept->setTimeout(20);
        const bool fired = expired.wait(10000);
        AbstractNetworkJob::enableTimeout = true;
        QVERIFY(fired);
        QVERIFY(!kept->timedOut());
        QVERIFY(kept->reply()->isRunning());
        QCOMPARE(kept->outcome->finishedCalls, 0);
        delete kept;
    }

    void testActivityDoesNotStartAnIdleJob()
    {
        // Transfers of the account report activity to every job of the account; a job that
        // was created but not started yet must not begin to count then, or it would end and
        // delete itself before it ever sent its request.
        const int saved = AbstractNetworkJob::httpTimeout;
        AbstractNetworkJob::httpTimeout = 1;
        auto idle = new PlainJob(_account);
        auto later = new PlainJob(_account);
        AbstractNetworkJob::httpTimeout = saved;
        const QPointer<PlainJob> idleGuard(idle);

        emit _account->propagatorNetworkActivity();
        // A moment well after the idle job's time-out would have run out.
        later->setTimeout(3000);
        QVERIFY(waitForDeletion(later));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(idleGuard);
        QVERIFY(!idle->timedOut());
        QCOMPARE(idle->outcome->finishedCalls, 0);

        // Once started, the job counts from its start.
        idle->start();
        QVERIFY(waitForDeletion(idle));
    }

    void testTimeoutPauser()
    {
        QVERIFY(_server->injectDelay("GET", QStringLiteral("/status.php"), 10000));
        auto job = run(new PlainJob(_account), "GET", serverUrl(QStringLiteral("/status.php")));
        job->setTimeout(200);
        const auto timer = timerOf(job->reply());
        QVERIFY(timer);
        {
            NetworkJobTimeoutPauser pauser(job->reply());
            QVERIFY(!timer->isActive());
            // Activity while the user is asked (a transfer of the account) must not resume
            // the count either.
            emit _account->propagatorNetworkActivity();
            QVERIFY(!timer->isActive());
        }
        // Restarted with its full interval when the pauser goes: the time-out, not the
        // server's late answer, ends the reply.
        QVERIFY(timer->isActive());
        const auto outcome = wait(job);
        QCOMPARE(outcome.error, QNetworkReply::OperationCanceledError);

        // A reply without a job's timer, and a timer that is gone, are left alone.
        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> loose(manager.get(QNetworkRequest(serverUrl(QStringLiteral("/index.php/204")))));
        { NetworkJobTimeoutPauser pauser(loose.get()); }
        auto shortLived = run(new PlainJob(_account), "GET", serverUrl(QStringLiteral("/index.php/204")));
        auto pauser = std::make_unique<NetworkJobTimeoutPauser>(shortLived->reply());
        QVERIFY(waitForDeletion(shortLived));
        pauser.reset();
        loose->abort();
    }

    // ---- credentials -----------------------------------------------------------------

    void testRefusedCredentialsReachTheAccount()
    {
        auto account = makeAccount(*_server, _server->user(), QStringLiteral("wrong"));
        QSignalSpy invalid(account.data(), &Account::invalidCredentials);
        TestUtils::LogCapture capture(QStringLiteral("vantory.sync.networkjob"));
        auto outcome = wait(run(new PlainJob(account), "PROPFIND", account->davUrl()));
        QCOMPARE(outcome.error, QNetworkReply::AuthenticationRequiredError);
        QCOMPARE(outcome.networkErrors, 1);
        QCOMPARE(invalid.count(), 1);
        QVERIFY(capture.contains(QStringLiteral("AuthenticationRequiredError")));

        // A job that ignores credential failures reports the error and nothing else.
        capture.clear();
        auto job = new PlainJob(account);
        job->setIgnoreCredentialFailure(true);
        outcome = wait(run(job, "PROPFIND", account->davUrl()));
        QCOMPARE(outcome.networkErrors, 1);
        QCOMPARE(invalid.count(), 1);
        QVERIFY(!capture.contains(QStringLiteral("AuthenticationRequiredError")));
    }

    void testCredentialsMayRetryTheJob()
    {
        QVERIFY(_server->injectStatus("GET", QStringLiteral("/status.php"), 401));
        auto credentials = static_cast<PasswordCredentials *>(_account->credentials());
        int retries = 0;
        credentials->retryHook = [&retries](AbstractNetworkJob *job) {
            if (retries++ > 0) {
                return false;
            }
            job->retry();
            return true;
        };
        QSignalSpy invalid(_account.data(), &Account::invalidCredentials);
        const auto outcome = wait(run(new PlainJob(_account), "GET", serverUrl(QStringLiteral("/status.php"))));
        QCOMPARE(outcome.status, 200);
        QCOMPARE(outcome.networkErrors, 0);
        QCOMPARE(retries, 1);
        QCOMPARE(invalid.count(), 0);
        QCOMPARE(_server->recordedRequests("GET", QStringLiteral("/status.php")).size(), 2);
    }

    // ---- answers ---------------------------------------------------------------------

    void testServerErrorTexts()
    {
        TestServer::Fault fault;
        fault.method = "GET";
        fault.path = QStringLiteral("/status.php");
        fault.status = 403;
        fault.headers = { { "TW-ErrorString", QStringLiteral("Zugriff verweigert – bitte anmelden").toUtf8() } };
        QVERIFY(_server->injectFault(fault));
        auto outcome = wait(run(new PlainJob(_account), "GET", serverUrl(QStringLiteral("/status.php"))));
        QCOMPARE(outcome.errorText, QStringLiteral("Zugriff verweigert – bitte anmelden"));

        // The server's WebDAV error body names the reason.
        outcome = wait(run(new PlainJob(_account), "PROPFIND", Utility::concatUrlPath(_account->davUrl(), QStringLiteral("missing"))));
        QCOMPARE(outcome.status, 404);
        QCOMPARE(outcome.errorTextFromBody, QStringLiteral("File with name missing could not be located"));
        QVERIFY(outcome.body.contains("Sabre\\DAV\\Exception\\NotFound"));
    }

    void testStrictTransportSecurityText()
    {
        TestServer tls({ QStringLiteral("alice") }, TestServer::Scheme::Https);
        QVERIFY2(tls.isRunning(), qPrintable(tls.errorString()));
        // This account does not trust the server's certificate.
        auto account = Account::create();
        account->setUrl(tls.url());
        account->setCredentials(new DummyCredentials);
        auto job = run(new PlainJob(account), "GET", Utility::concatUrlPath(tls.url(), QStringLiteral("/status.php")));
        auto outcome = wait(job);
        QCOMPARE(outcome.error, QNetworkReply::SslHandshakeFailedError);
        QVERIFY(!outcome.errorText.contains(QStringLiteral("strict transport security")));

        // Policies name hosts, not addresses. The access manager keeps them in a store below
        // $HOME, where a policy for "localhost" would send later runs' plain requests to https:
        // an expired policy removes it again, however this test ends, and the policy itself
        // lasts minutes only, for a run killed before that.
        const auto removePolicy = qScopeGuard([manager = account->sharedNetworkAccessManager()] {
            manager->addStrictTransportSecurityHosts(
                { QHstsPolicy(QDateTime::currentDateTimeUtc().addDays(-1), {}, QStringLiteral("localhost")) });
        });
        account->networkAccessManager()->addStrictTransportSecurityHosts(
            { QHstsPolicy(QDateTime::currentDateTimeUtc().addSecs(300), {}, QStringLiteral("localhost")) });
        QUrl byName = Utility::concatUrlPath(tls.url(), QStringLiteral("/status.php"));
        byName.setHost(QStringLiteral("localhost"));
        outcome = wait(run(new PlainJob(account), "GET", byName));
        QCOMPARE(outcome.error, QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(outcome.errorText,
            QStringLiteral("The server enforces strict transport security and does not accept untrusted certificates."));
    }

    void testResponseTimestamp()
    {
        const auto stamp = wait(run(new PlainJob(_account), "GET", serverUrl(QStringLiteral("/status.php")))).responseTimestamp;
        QVERIFY2(stamp.endsWith(" GMT"), stamp.constData());
        const auto date = QDateTime::fromString(QString::fromLatin1(stamp).replace(QLatin1String("GMT"), QLatin1String("+0000")), Qt::RFC2822Date);
        QVERIFY2(date.isValid(), stamp.constData());
        QVERIFY(qAbs(date.secsTo(QDateTime::currentDateTimeUtc())) < 60);
    }
};

QTEST_GUILESS_MAIN(TestNetworkJob)
#include "test_networkjob.moc"
