// What the test server's request log tells: counts of requests since a mark, and the headers
// of the requests whose exact form matters (leaving a share, office lock files).

#include "testserver.h"

#include <QTest>

using TestUtils::TestServer;

class TestServerRecording : public QObject
{
    Q_OBJECT

private slots:
    // `_server` is a default-constructed member, so the server already exists when the first test
    // starts.
    void initTestCase() { QVERIFY2(_server.isRunning(), qPrintable(_server.errorString())); }
    // Each test begins with a reset server.
    void init() { QVERIFY(_server.reset()); }

    // Only what arrived after the mark counts, by method and by exact path or prefix; a mark
    // stays valid when the log is emptied in between.
    void countsSinceMark()
    {
        const QString user = _server.user();
        // The space, "#" and "%" in the name check that recorded paths are matched as written, not
        // percent-encoded.
        QVERIFY(_server.putFile(user, QStringLiteral("a b#%.txt"), "one"));
        QVERIFY(_server.makeDir(user, QStringLiteral("dir")));
        const QString filePath = _server.davUrl().path() + QStringLiteral("a b#%.txt");
        // Mark 0 counts from the start of the log, so the PUT made by putFile is seen once.
        QCOMPARE(_server.requestCount("PUT", filePath, 0), 1);

        const int mark = _server.requestMark();
        // The log already holds putFile's and makeDir's requests, so the mark is past zero.
        QVERIFY(mark > 0);
        QCOMPARE(_server.requestCount("PUT", filePath, mark), 0);

        QCOMPARE(_server.davRequest("GET", user, QStringLiteral("a b#%.txt")).status, 200);
        QCOMPARE(_server.davRequest("GET", user, QStringLiteral("a b#%.txt")).status, 200);
        QCOMPARE(_server.davRequest("PROPFIND", user, QStringLiteral("dir"), {}, {{"Depth", "0"}}).status, 207);
        QCOMPARE(_server.requestCount("GET", filePath, mark), 2);
        // An exact match on the DAV root finds no GET. A prefix match finds both file GETs, and an
        // empty method also counts the PROPFIND, which gives 3.
        QCOMPARE(_server.requestCount("GET", _server.davUrl().path(), mark), 0);
        QCOMPARE(_server.requestCount("GET", _server.davUrl().path(), mark, TestServer::PathMatch::Prefix), 2);
        QCOMPARE(_server.requestCount({}, _server.davUrl().path(), mark, TestServer::PathMatch::Prefix), 3);
        // A request from before the mark is still counted from mark 0.
        QCOMPARE(_server.requestCount("PUT", filePath, 0), 1);

        const int second = _server.requestMark();
        // Exactly the two GETs and the PROPFIND were logged since `mark`; the requestCount queries
        // themselves add nothing.
        QCOMPARE(second, mark + 3);
        // The numbering runs on after clearing, so the GET that follows is still past `second` and
        // counts once. A fresh mark counts nothing.
        QVERIFY(_server.clearRecordedRequests());
        QCOMPARE(_server.davRequest("GET", user, QStringLiteral("a b#%.txt")).status, 200);
        QCOMPARE(_server.requestCount("GET", filePath, second), 1);
        QCOMPARE(_server.requestCount("GET", filePath, _server.requestMark()), 0);
    }

    // DELETE keeps its "e2e-token" header; LOCK and UNLOCK keep "X-User-Lock" and "If-Match".
    void headersOfShareAndLockRequests()
    {
        const QString user = _server.user();
        QVERIFY(_server.putFile(user, QStringLiteral("doc.odt"), "x"));
        QVERIFY(_server.putFile(user, QStringLiteral("shared"), "y"));
        const QByteArray etag = QByteArrayLiteral("\"journal-etag\"");
        const int mark = _server.requestMark();

        // The replies are not checked: only the form in which the requests were logged matters.
        _server.davRequest("LOCK", user, QStringLiteral("doc.odt"), {}, {{"X-User-Lock", "1"}, {"If-Match", etag}});
        _server.davRequest("UNLOCK", user, QStringLiteral("doc.odt"), {}, {{"X-User-Lock", "1"}});
        _server.davRequest("DELETE", user, QStringLiteral("shared"), {}, {{"e2e-token", "token-1"}});

        const QString base = _server.davUrl().path();
        QCOMPARE(_server.requestCount("LOCK", base + QStringLiteral("doc.odt"), mark), 1);
        QCOMPARE(_server.requestCount("UNLOCK", base + QStringLiteral("doc.odt"), mark), 1);
        QCOMPARE(_server.requestCount("DELETE", base + QStringLiteral("shared"), mark), 1);

        const auto lock = _server.recordedRequestsTo("LOCK", base + QStringLiteral("doc.odt"));
        QCOMPARE(lock.size(), 1);
        // Header lookup ignores case: the request sent "X-User-Lock" and is read back as
        // "x-user-lock".
        QCOMPARE(lock.first().header("x-user-lock"), QByteArray("1"));
        QCOMPARE(lock.first().header("if-match"), etag);
        const auto unlock = _server.recordedRequestsTo("UNLOCK", base + QStringLiteral("doc.odt"));
        QCOMPARE(unlock.size(), 1);
        QCOMPARE(unlock.first().header("X-User-Lock"), QByteArray("1"));
        const auto deletion = _server.recordedRequestsTo("DELETE", base + QStringLiteral("shared"));
        QCOMPARE(deletion.size(), 1);
        QCOMPARE(deletion.first().header("e2e-token"), QByteArray("token-1"));
    }

    // A form POST's fields join its query in the entry's parameters (Qt sends the query of a
    // POST without a body as the form); other requests keep their query there.
    void parametersOfFormPosts_data()
    {
        // Each row gives the request, and `parameters` is the logged entry's expected parameter
        // string.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("parameters");
        const QByteArray form = "application/x-www-form-urlencoded";
        // Percent-encoding in the body stays as sent.
        QTest::newRow("form only") << QByteArray("POST") << QByteArray() << form << QByteArray("path=/a%2Fb") << QByteArray("path=/a%2Fb");
        QTest::newRow("query and form") << QByteArray("POST") << QByteArray("format=json") << form << QByteArray("path=/x") << QByteArray("format=json&path=/x");
        // A JSON body is not parsed into parameters, so only the query remains.
        QTest::newRow("other body") << QByteArray("POST") << QByteArray("a=1") << QByteArray("application/json") << QByteArray("{}") << QByteArray("a=1");
        QTest::newRow("GET") << QByteArray("GET") << QByteArray("a=1") << QByteArray() << QByteArray() << QByteArray("a=1");
    }

    void parametersOfFormPosts()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, parameters);
        const QByteArray path = "/ocs/v2.php/apps/files/api/v1/nothing";
        TestServer::Headers headers;
        if (!contentType.isEmpty()) {
            headers.append({ "Content-Type", contentType });
        }
        // The "?" is added only for a non-empty query, so a form-only row has a bare path.
        _server.request(method, query.isEmpty() ? path : path + '?' + query, body, headers);
        const auto recorded = _server.recordedRequestsTo(method, QString::fromLatin1(path));
        QCOMPARE(recorded.size(), 1);
        QCOMPARE(recorded.first().query, query);
        // The query comes first, then the form fields, joined by "&". For example, "format=json"
        // and "path=/x" give "format=json&path=/x".
        QCOMPARE(recorded.first().parameters, parameters);
    }

private:
    TestServer _server;
};

QTEST_GUILESS_MAIN(TestServerRecording)
#include "test_serverrecording.moc"
