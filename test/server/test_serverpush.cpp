// The push service's notices of file changes: every change a WebDAV client makes to a user's
// files reaches that user's logged-in push connections once, as "notify_file", or, for a
// connection that opted in, as "notify_file_id" with the ids of the changed entries and of the
// folders above them. Reads, dead properties and refused changes announce nothing; other users
// hear nothing.

#include "testserver.h"
#include "waiting.h"

#include <QCryptographicHash>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QWebSocket>

#include <functional>
#include <memory>

using TestUtils::TestServer;

namespace {

// One logged-in connection of the push service, as a client sees it.
class PushClient
{
public:
    // Every text frame the server sends lands in `frames` in arrival order. The socket is the
    // connection's context, so the lambda is dropped together with the socket.
    PushClient()
    {
        QObject::connect(&_socket, &QWebSocket::textMessageReceived, &_socket,
            [this](const QString &text) { frames.append(text); });
    }

    // Logs in and, with `optIn`, asks for file ids; true once the server took both.
    bool login(TestServer &server, const QString &user, bool optIn)
    {
        // The push endpoint is the server's own address with the scheme switched to "ws" and the
        // path set to "/push/ws". Host and port stay as the server gave them.
        QUrl url = server.url();
        url.setScheme(QStringLiteral("ws"));
        url.setPath(QStringLiteral("/push/ws"));
        _socket.open(url);
        // Each wait is capped at a scaled 10 s. A false result lets the caller's QVERIFY fail
        // instead of leaving the test hanging.
        if (!QTest::qWaitFor([this] { return _socket.state() == QAbstractSocket::ConnectedState; }, TestUtils::scaledMs(10000))) {
            return false;
        }
        // Login is two plain text frames, the user name and then that user's password. The
        // server's "authenticated" frame confirms it.
        _socket.sendTextMessage(user);
        _socket.sendTextMessage(server.password(user));
        if (!QTest::qWaitFor([this] { return frames.contains(QStringLiteral("authenticated")); }, TestUtils::scaledMs(10000))) {
            return false;
        }
        // This drops "authenticated" and anything before it, so that afterwards `frames` holds
        // only notices.
        frames.clear();
        if (!optIn) {
            return true;
        }
        _socket.sendTextMessage(QStringLiteral("listen notify_file_id"));
        // The opt-in counts for the notices after the server read it.
        const auto count = server.pushConnections().size();
        // The wait passes once the server has exactly as many connections as before and the newest
        // one has recorded the listen frame. No other client connects in between, so the newest
        // connection is this one. A notice sent before then could still come without ids.
        return QTest::qWaitFor(
            [&] {
                const auto connections = server.pushConnections();
                return connections.size() == count && connections.constLast().frames.contains(QStringLiteral("listen notify_file_id"));
            },
            TestUtils::scaledMs(10000));
    }

    // These are the frames received since login cleared them, compared whole by the test.
    QStringList frames;

private:
    QWebSocket _socket;
};

// This is one data row: a change plus the id lists expected for it. An empty `notices` means the
// change must announce nothing.
struct ChangeRow
{
    // Makes the change as alice; false when a request of it failed.
    std::function<bool(TestServer &)> change;
    // Per notice, the entries whose ids it names, in order: a path ("" the root) as it is after
    // the change, or as it was before when it is gone or prefixed with "was:".
    QList<QStringList> notices {};
};

// Builds a multipart body with one part per file. Each part carries the file path, a fixed mtime,
// the content length and the MD5 of the content in hex, then the content itself. A closing
// boundary ends the body. For content "x", the part says "Content-Length: 1".
QByteArray bulkBody(const QList<QPair<QString, QByteArray>> &files, const QByteArray &boundary)
{
    QByteArray body;
    for (const auto &[path, content] : files) {
        body += "--" + boundary + "\r\nContent-Type: application/octet-stream\r\n";
        body += "X-File-Path: " + path.toUtf8() + "\r\nX-File-Mtime: 1700000100\r\n";
        body += "Content-Length: " + QByteArray::number(content.size()) + "\r\n";
        body += "X-File-MD5: " + QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex() + "\r\n\r\n";
        body += content + "\r\n";
    }
    return body + "--" + boundary + "--\r\n";
}

} // namespace

// QTest::addColumn<ChangeRow> and QFETCH store rows in a QVariant, so the type must be registered.
Q_DECLARE_METATYPE(ChangeRow)

class TestServerPush : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> _server;

    // Path -> numeric file id of everything the user has, the root as "".
    QHash<QString, qint64> ids(const QString &user = {})
    {
        // Lists the whole tree from the root at depth "infinity". An entry without a fileid
        // property maps to 0, because QVariant::toLongLong gives 0 for an invalid value.
        QHash<QString, qint64> result;
        for (const auto &entry : _server->listEntries(user, {}, "infinity")) {
            result.insert(entry.path, entry.properties.value(QStringLiteral("{http://tallowin.org/ns}fileid")).toLongLong());
        }
        return result;
    }

    // Builds the expected text of an id notice, for example ids 12 and 3 give "notify_file_id
    // [12,3]". The order of `ids` is kept.
    static QString idNotice(const QList<qint64> &ids)
    {
        QJsonArray array;
        for (const auto id : ids) {
            array.append(id);
        }
        return QStringLiteral("notify_file_id ") + QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
    }

    // Any 2xx status counts as success, so PUT's 201 and 204 both pass.
    bool davOk(const QByteArray &verb, const QString &path, const QByteArray &body = {}, const TestServer::Headers &headers = {})
    {
        const auto answer = _server->davRequest(verb, {}, path, body, headers);
        return answer.status >= 200 && answer.status < 300;
    }

    // Destination is the server URL followed by the DAV target path. Overwrite is "T" or "F", so a
    // row can force a refusal onto an existing entry.
    TestServer::Headers destination(const QString &path, bool overwrite)
    {
        return {{"Destination", _server->url().toEncoded() + _server->davTarget({}, path)}, {"Overwrite", overwrite ? "T" : "F"}};
    }

private slots:
    void initTestCase()
    {
        // Two users are needed: alice makes the changes, and bob is the user who must hear none of
        // them.
        _server = std::make_unique<TestServer>(QStringList{QStringLiteral("alice"), QStringLiteral("bob")});
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
    }

    // Each row starts from the same tree: root, D/a.txt and E/c.txt. Ids differ between rows,
    // which is why the expected ids are looked up after each change.
    void init()
    {
        QVERIFY(_server->reset());
        QVERIFY(_server->makeDir({}, QStringLiteral("D")));
        QVERIFY(_server->putFile({}, QStringLiteral("D/a.txt"), "a"));
        QVERIFY(_server->makeDir({}, QStringLiteral("E")));
        QVERIFY(_server->putFile({}, QStringLiteral("E/c.txt"), "c"));
    }

    void testChangesAreAnnounced_data()
    {
        QTest::addColumn<ChangeRow>("row");
        // inD is the chain of folders above an entry in D, innermost first, with "" standing for
        // the root. `under` puts the entry itself in front.
        const QStringList inD{QStringLiteral("D"), QString()};
        const auto under = [](const QString &path, const QStringList &above) { return QStringList{path} + above; };

        QTest::newRow("new file") << ChangeRow{
            [this](TestServer &) { return davOk("PUT", QStringLiteral("D/n.txt"), "n"); }, {under(QStringLiteral("D/n.txt"), inD)}};
        QTest::newRow("changed file") << ChangeRow{
            [this](TestServer &) { return davOk("PUT", QStringLiteral("D/a.txt"), "changed"); }, {under(QStringLiteral("D/a.txt"), inD)}};
        QTest::newRow("new folder") << ChangeRow{
            [this](TestServer &) { return davOk("MKCOL", QStringLiteral("D/S")); }, {under(QStringLiteral("D/S"), inD)}};
        QTest::newRow("deleted file") << ChangeRow{
            [this](TestServer &) { return davOk("DELETE", QStringLiteral("D/a.txt")); }, {under(QStringLiteral("D/a.txt"), inD)}};
        // Only D and the root are named, not the a.txt inside D.
        QTest::newRow("deleted folder") << ChangeRow{
            [this](TestServer &) { return davOk("DELETE", QStringLiteral("D")); }, {{QStringLiteral("D"), QString()}}};
        // A move names the entry and the folders above both its places.
        QTest::newRow("moved file") << ChangeRow{
            [this](TestServer &) {
                return davOk("MOVE", QStringLiteral("D/a.txt"), {}, destination(QStringLiteral("E/b.txt"), false));
            },
            {{QStringLiteral("E/b.txt"), QStringLiteral("E"), QString(), QStringLiteral("D")}}};
        // The notice names the moved entry, its new folders and its old folder. The replaced file
        // comes last with its old id, because after the move "E/c.txt" resolves to the moved file.
        QTest::newRow("moved over a file") << ChangeRow{
            [this](TestServer &) {
                return davOk("MOVE", QStringLiteral("D/a.txt"), {}, destination(QStringLiteral("E/c.txt"), true));
            },
            {{QStringLiteral("E/c.txt"), QStringLiteral("E"), QString(), QStringLiteral("D"), QStringLiteral("was:E/c.txt")}}};
        // The chunks go to the upload folder, outside the user's files: only the assembly counts.
        QTest::newRow("chunked upload") << ChangeRow{
            [](TestServer &server) {
                // The chunks go to a folder under alice's uploads. A MOVE of its ".file" onto
                // D/big.bin assembles them. Every step must answer 201, or the row fails before
                // any notice is checked.
                const QByteArray folder = "/remote.php/dav/uploads/alice/4711";
                const TestServer::Headers auth{{"Authorization", server.authorizationHeader()}};
                TestServer::Headers move = auth;
                move.append({"Destination", server.url().toEncoded() + server.davTarget({}, QStringLiteral("D/big.bin"))});
                return server.request("MKCOL", folder, {}, auth).status == 201
                    && server.request("PUT", folder + "/00001", "first", auth).status == 201
                    && server.request("PUT", folder + "/00002", "second", auth).status == 201
                    && server.request("MOVE", folder + "/.file", {}, move).status == 201;
            },
            {under(QStringLiteral("D/big.bin"), inD)}};
        // The control call turns announcing on for bulk uploads first. Two files in two folders
        // then give two notices, in the order of the body.
        QTest::newRow("bulk upload") << ChangeRow{
            [](TestServer &server) {
                const TestServer::Headers control{{"X-Control-Token", server.controlToken()}, {"Content-Type", "application/json"}};
                const QByteArray boundary = "push-boundary";
                return server.request("PUT", "/control/bulkupload", R"({"announce": true})", control).status == 200
                    && server
                           .request("POST", "/remote.php/dav/bulk",
                               bulkBody({{QStringLiteral("/D/x.txt"), "x"}, {QStringLiteral("/E/y.txt"), "y"}}, boundary),
                               {{"Authorization", server.authorizationHeader()},
                                   {"Content-Type", "multipart/related; boundary=" + boundary}})
                           .status
                    == 200;
            },
            {under(QStringLiteral("D/x.txt"), inD), {QStringLiteral("E/y.txt"), QStringLiteral("E"), QString()}}};
        // All three requests must succeed, yet the only notice expected is the one for last.txt.
        QTest::newRow("reads and a dead property") << ChangeRow{
            [this](TestServer &) {
                const QByteArray proppatch = R"(<?xml version="1.0"?><d:propertyupdate xmlns:d="DAV:" xmlns:x="urn:x">)"
                                             R"(<d:set><d:prop><x:colour>blue</x:colour></d:prop></d:set></d:propertyupdate>)";
                return davOk("PROPPATCH", QStringLiteral("D/a.txt"), proppatch) && davOk("GET", QStringLiteral("D/a.txt"))
                    && davOk("PROPFIND", QStringLiteral("D"), {}, {{"Depth", "1"}});
            },
            {}};
        // Each request must get exactly its refusal. MOVE without overwrite onto the existing
        // E/c.txt gets 412, MKCOL on the existing D gets 405, and DELETE of a missing file gets
        // 404.
        QTest::newRow("refused changes") << ChangeRow{
            [this](TestServer &server) {
                return server.davRequest("MOVE", {}, QStringLiteral("D/a.txt"), {}, destination(QStringLiteral("E/c.txt"), false))
                           .status
                    == 412
                    && server.davRequest("MKCOL", {}, QStringLiteral("D")).status == 405
                    && server.davRequest("DELETE", {}, QStringLiteral("D/none.txt")).status == 404;
            },
            {}};
    }

    void testChangesAreAnnounced()
    {
        QFETCH(ChangeRow, row);
        // Alice has one connection with ids and one without; bob opts in on the third. This way
        // one change checks both notice forms and the absence of leaks.
        PushClient withIds;
        PushClient plain;
        PushClient otherUser;
        QVERIFY(withIds.login(*_server, QStringLiteral("alice"), true));
        QVERIFY(plain.login(*_server, QStringLiteral("alice"), false));
        QVERIFY(otherUser.login(*_server, QStringLiteral("bob"), true));

        // The ids taken before the change resolve deleted and replaced entries, which are gone
        // from `after`.
        const auto before = ids();
        QVERIFY(row.change(*_server));
        // A last change of each user's: whatever the row's change announces comes before it.
        QVERIFY(_server->putFile({}, QStringLiteral("last.txt"), "last"));
        QVERIFY(_server->putFile(QStringLiteral("bob"), QStringLiteral("last.txt"), "last"));
        const auto after = ids();

        QStringList expected;
        for (const auto &notice : row.notices) {
            QList<qint64> noticeIds;
            for (const auto &path : notice) {
                // A "was:" path always takes the old id. Any other path takes the id after the
                // change if the entry still exists, otherwise the old one, which covers deletions.
                const bool was = path.startsWith(QLatin1String("was:"));
                const QString name = was ? path.mid(4) : path;
                // A misspelled path in a row fails here with its name, rather than silently
                // expecting id 0.
                QVERIFY2(was ? before.contains(name) : after.contains(name) || before.contains(name), qPrintable(path));
                noticeIds.append(!was && after.contains(name) ? after.value(name) : before.value(name));
            }
            expected.append(idNotice(noticeIds));
        }
        // Each of alice's connections ends with the notice for last.txt and the root.
        expected.append(idNotice({after.value(QStringLiteral("last.txt")), after.value(QString())}));

        // The size is awaited first, then the list is compared exactly, so order and content both
        // count.
        TWC_TRY_COMPARE(withIds.frames.size(), expected.size());
        QCOMPARE(withIds.frames, expected);
        TWC_TRY_COMPARE(plain.frames.size(), expected.size());
        // The connection without the opt-in gets one bare "notify_file" for each notice the other
        // one got.
        QCOMPARE(plain.frames, QStringList(expected.size(), QStringLiteral("notify_file")));
        const auto bobs = ids(QStringLiteral("bob"));
        // Bob's connection must end up holding only his own last.txt notice, whatever alice
        // changed.
        TWC_TRY_COMPARE(otherUser.frames.size(), 1);
        QCOMPARE(otherUser.frames, QStringList{idNotice({bobs.value(QStringLiteral("last.txt")), bobs.value(QString())})});
    }
};

QTEST_GUILESS_MAIN(TestServerPush)
#include "test_serverpush.moc"
