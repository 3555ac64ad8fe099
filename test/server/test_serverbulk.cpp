// The loopback test server's bulk upload: a multipart POST to /remote.php/dav/bulk stores each
// part's file on its own and answers one JSON object per file, as a Vantory server does. The
// endpoint exists only while the capabilities announce it; each part's conditions and
// checksums speak of its own file; tests fail or leave out single files and read the files of
// every request through the control endpoint.

#include "synctree.h"
#include "testserver.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>

using TestUtils::TestServer;

namespace {

// The same path is used for the posts and for looking up the recorded POST.
const QByteArray bulkPath = "/remote.php/dav/bulk";

// A Part is one part of the multipart body that post builds.
struct Part
{
    QString path; // X-File-Path
    QByteArray content;
    // The placeholder is resolved in post just before sending, so it carries the file's ETag at
    // that moment.
    TestServer::Headers headers {}; // "{etag:a.txt}" in a value stands for that file's ETag
    // The row that sets this to false expects its file to be answered as failed.
    bool md5 = true; // send X-File-MD5 of the content
};

// The stored and failed lists are sorted before comparison, so their order in a row does not
// matter.
struct BulkRow
{
    QList<Part> parts {};
    QJsonObject control {}; // PUT /control/bulkupload before the request
    QStringList stored {}; // X-File-Path of the files answered as stored
    QStringList failed {}; // ... answered as failed; the others are not in the answer
    QStringList tree {}; // the user's files afterwards
};

} // namespace

// Registering the type lets a whole BulkRow be a single QTest data column.
Q_DECLARE_METATYPE(BulkRow)

class TestServerBulk : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> _server;

    // The depth-0 listing's getetag is quoted. chopped(1) drops the last character and mid(1) the
    // first, so "\"abc\"" becomes abc. A path that is not listed gives an empty array.
    QByteArray etagOf(const QString &path)
    {
        const auto entries = _server->listEntries({}, path, "0");
        return entries.isEmpty() ? QByteArray()
                                 : entries.first().properties.value(QStringLiteral("{DAV:}getetag")).toUtf8().chopped(1).mid(1);
    }

    // The control token header is always sent. With the default empty object the body is "{}",
    // which is what a GET sends here.
    TestServer::HttpResult control(const QByteArray &verb, const QJsonObject &body = {})
    {
        return _server->request(verb, "/control/bulkupload", QJsonDocument(body).toJson(QJsonDocument::Compact),
            { { "X-Control-Token", _server->controlToken() }, { "Content-Type", "application/json" } });
    }

    TestServer::HttpResult post(const QList<Part> &parts)
    {
        // The boundary is fixed, and every part content in the rows is a short string that does
        // not contain it.
        const QByteArray boundary = "boundary_.oOo._4711";
        QByteArray body;
        for (const auto &part : parts) {
            body += "--" + boundary + "\r\n";
            body += "Content-Type: application/octet-stream\r\n";
            body += "X-File-Path: " + part.path.toUtf8() + "\r\n";
            // Every part carries the same mtime. That is why each expected tree line ends in
            // @1700000100, and why every stored file's X-TW-MTime must read "accepted".
            body += "X-File-Mtime: 1700000100\r\n";
            // Content-Length counts only the part's content bytes. The malformed test sends a
            // length that does not match.
            body += "Content-Length: " + QByteArray::number(part.content.size()) + "\r\n";
            if (part.md5) {
                body += "X-File-MD5: " + QCryptographicHash::hash(part.content, QCryptographicHash::Md5).toHex() + "\r\n";
            }
            for (const auto &[name, value] : part.headers) {
                auto resolved = value;
                // The placeholder "{etag:a.txt}" resolves in three steps. mid(6) leaves "a.txt}",
                // chopped(1) leaves "a.txt", and the ETag found for it is wrapped in quotes again.
                if (resolved.startsWith("{etag:")) {
                    resolved = '"' + etagOf(QString::fromUtf8(resolved.mid(6).chopped(1))) + '"';
                }
                body += name + ": " + resolved + "\r\n";
            }
            // The empty line ends the part's headers. The CRLF after the content comes before the
            // next boundary line.
            body += "\r\n" + part.content + "\r\n";
        }
        // The closing delimiter is the boundary with a trailing "--".
        body += "--" + boundary + "--\r\n";
        // The request is always sent with the server's default authorization header.
        return _server->request("POST", bulkPath, body,
            { { "Authorization", _server->authorizationHeader() },
                { "Content-Type", "multipart/related; boundary=" + boundary } });
    }

    // The tree is read from the user's folder on disk, not over WebDAV, so it shows what was
    // really written.
    QStringList tree() const { return TestUtils::SyncTree::fromFolder(_server->userDir()).lines(); }

private slots:
    void initTestCase()
    {
        _server = std::make_unique<TestServer>();
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
    }

    void init()
    {
        // Each test starts from a reset server holding a.txt with content "a" and an empty folder
        // D. This is the `before` tree in the rows.
        QVERIFY(_server->reset());
        QVERIFY(_server->putFile({}, QStringLiteral("a.txt"), "a"));
        QVERIFY(_server->makeDir({}, QStringLiteral("D")));
    }

    // Without the capability there is no endpoint; announcing it through the control
    // endpoint puts it into the capabilities the client reads.
    void announcement()
    {
        const QList<Part> one{ { QStringLiteral("/n.txt"), "n" } };
        // Before announcing, the endpoint answers 404 and the capabilities' dav object has no
        // bulkupload key.
        QCOMPARE(post(one).status, 404);
        QVERIFY(!_server->capabilities().value(QStringLiteral("dav")).toObject().contains(QStringLiteral("bulkupload")));

        QCOMPARE(control("PUT", { { "announce", true } }).status, 200);
        QCOMPARE(_server->capabilities().value(QStringLiteral("dav")).toObject().value(QStringLiteral("bulkupload")).toString(),
            QStringLiteral("1.0"));
        QCOMPARE(post(one).status, 200);

        // Switching the announcement off brings the 404 back, so the switch works both ways.
        QCOMPARE(control("PUT", { { "announce", false } }).status, 200);
        QCOMPARE(post(one).status, 404);
    }

    void requests_data()
    {
        QTest::addColumn<BulkRow>("row");
        const QStringList before{ "D/", "a.txt=a" };
        // `with` appends a row's new lines to the seeded tree.
        const auto with = [&before](const QStringList &lines) { return QStringList(before) << lines; };

        // D/m.txt has empty content, so its tree line has nothing between '=' and '@'.
        QTest::newRow("new files, one in a folder") << BulkRow{
            .parts = { { QStringLiteral("/n.txt"), "new" }, { QStringLiteral("/D/m.txt"), "" } },
            .stored = { QStringLiteral("/n.txt"), QStringLiteral("/D/m.txt") },
            .tree = with({ "n.txt=new@1700000100", "D/m.txt=@1700000100" }) };
        // The refusal is per file: n.txt is still stored while the existing a.txt is answered as
        // failed and keeps its content.
        QTest::newRow("one refused among several: If-None-Match on a file that is there") << BulkRow{
            .parts = { { QStringLiteral("/n.txt"), "new" },
                { QStringLiteral("/a.txt"), "mine", { { "If-None-Match", "*" } } } },
            .stored = { QStringLiteral("/n.txt") },
            .failed = { QStringLiteral("/a.txt") },
            .tree = with({ "n.txt=new@1700000100" }) };
        QTest::newRow("If-Match with the file's ETag") << BulkRow{
            .parts = { { QStringLiteral("/a.txt"), "mine", { { "If-Match", "{etag:a.txt}" } } } },
            .stored = { QStringLiteral("/a.txt") },
            .tree = { "D/", "a.txt=mine@1700000100" } };
        QTest::newRow("If-Match with another ETag") << BulkRow{
            .parts = { { QStringLiteral("/a.txt"), "mine", { { "If-Match", "\"other\"" } } } },
            .failed = { QStringLiteral("/a.txt") },
            .tree = before };
        // The wrong SHA1 fails only n.txt. o.txt carries its correct SHA1 and is stored.
        QTest::newRow("a checksum that does not match") << BulkRow{
            .parts = { { QStringLiteral("/n.txt"), "new", { { "TW-Checksum", "SHA1:0000" } } },
                { QStringLiteral("/o.txt"), "o", { { "TW-Checksum", "SHA1:" + QCryptographicHash::hash("o", QCryptographicHash::Sha1).toHex() } } } },
            .stored = { QStringLiteral("/o.txt") },
            .failed = { QStringLiteral("/n.txt") },
            .tree = with({ "o.txt=o@1700000100" }) };
        QTest::newRow("no MD5 for a server before 32") << BulkRow{
            .parts = { { .path = QStringLiteral("/n.txt"), .content = "new", .md5 = false } },
            .failed = { QStringLiteral("/n.txt") },
            .tree = before };
        // A missing parent and a path that climbs above the root with ".." both fail, and nothing
        // is written.
        QTest::newRow("a parent folder that is not there, a name that climbs out") << BulkRow{
            .parts = { { QStringLiteral("/X/n.txt"), "new" }, { QStringLiteral("/D/../../n.txt"), "new" } },
            .failed = { QStringLiteral("/X/n.txt"), QStringLiteral("/D/../../n.txt") },
            .tree = before };
        // "fail" makes n.txt answer as failed with the given message. "omit" leaves o.txt out of
        // the answer, yet the tree shows o.txt was still stored.
        QTest::newRow("failed and left out by the test") << BulkRow{
            .parts = { { QStringLiteral("/n.txt"), "new" }, { QStringLiteral("/o.txt"), "o" }, { QStringLiteral("/p.txt"), "p" } },
            .control = { { "fail", QJsonObject{ { "/n.txt", "Injected" } } }, { "omit", QJsonArray{ "/o.txt" } } },
            .stored = { QStringLiteral("/p.txt") },
            .failed = { QStringLiteral("/n.txt") },
            .tree = with({ "o.txt=o@1700000100", "p.txt=p@1700000100" }) };
    }

    void requests()
    {
        QFETCH(BulkRow, row);
        // Every row announces the endpoint in the same control call, next to its own settings.
        QJsonObject control = row.control;
        control.insert(QStringLiteral("announce"), true);
        QCOMPARE(this->control("PUT", control).status, 200);

        const auto result = post(row.parts);
        // The request as a whole answers 200 even when single files fail.
        QCOMPARE(result.status, 200);
        const auto answer = QJsonDocument::fromJson(result.body).object();
        QStringList stored;
        QStringList failed;
        for (auto it = answer.constBegin(); it != answer.constEnd(); ++it) {
            const auto file = it.value().toObject();
            // Every answered entry needs a boolean "error". A failed entry must also carry a
            // non-empty message.
            QVERIFY2(file.value(QStringLiteral("error")).isBool(), qPrintable(it.key()));
            if (file.value(QStringLiteral("error")).toBool()) {
                QVERIFY(!file.value(QStringLiteral("message")).toString().isEmpty());
                failed << it.key();
                continue;
            }
            stored << it.key();
            // What the answer says is what a listing says.
            const auto listed = _server->listEntries({}, it.key().mid(1), "0");
            QCOMPARE(listed.size(), 1);
            const auto &properties = listed.first().properties;
            // The answer's etag is unquoted, while the listing's getetag is quoted, hence the
            // added quotes.
            QCOMPARE('"' + file.value(QStringLiteral("etag")).toString() + '"', properties.value(QStringLiteral("{DAV:}getetag")));
            QCOMPARE(file.value(QStringLiteral("fileid")).toString(), properties.value(QStringLiteral("{http://tallowin.org/ns}id")));
            QCOMPARE(file.value(QStringLiteral("permissions")).toString(),
                properties.value(QStringLiteral("{http://tallowin.org/ns}permissions")));
            QCOMPARE(file.value(QStringLiteral("X-TW-MTime")).toString(), QStringLiteral("accepted"));
        }
        // QJsonObject iterates keys in sorted order, not part order, so both sides are sorted
        // before comparing.
        stored.sort();
        failed.sort();
        row.stored.sort();
        row.failed.sort();
        QCOMPARE(stored, row.stored);
        QCOMPARE(failed, row.failed);
        // An empty diff means the folder on disk matches the expected lines exactly.
        QCOMPARE(TestUtils::SyncTree::diff(tree(), row.tree), QString());

        // Each request is recorded with the files it carried, in part order.
        const auto recorded = QJsonDocument::fromJson(this->control("GET").body).object();
        QStringList paths;
        for (const auto &part : std::as_const(row.parts)) {
            paths << part.path;
        }
        const auto requests = recorded.value(QStringLiteral("requests")).toArray();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().toArray().toVariantList(), QVariant(paths).toList());
        // The server's general request record must also hold exactly one POST to the bulk path.
        QCOMPARE(_server->recordedRequestsTo("POST", QString::fromLatin1(bulkPath)).size(), 1);
    }

    // A body that is not what the endpoint takes fails as a whole, and stores nothing.
    void malformed()
    {
        QCOMPARE(control("PUT", { { "announce", true } }).status, 200);
        // A body that is not multipart is refused with 400.
        const auto notMultipart = _server->request("POST", bulkPath, "x",
            { { "Authorization", _server->authorizationHeader() }, { "Content-Type", "application/octet-stream" } });
        QCOMPARE(notMultipart.status, 400);
        // The part declares Content-Length 10 but carries only "abc", so the whole request is
        // refused with 400.
        const auto cut = _server->request("POST", bulkPath,
            "--b\r\nX-File-Path: /n.txt\r\nContent-Length: 10\r\n\r\nabc\r\n--b--\r\n",
            { { "Authorization", _server->authorizationHeader() }, { "Content-Type", "multipart/related; boundary=b" } });
        QCOMPARE(cut.status, 400);
        // Neither broken request changed the seeded tree.
        QCOMPARE(TestUtils::SyncTree::diff(tree(), { "D/", "a.txt=a" }), QString());
    }
};

QTEST_GUILESS_MAIN(TestServerBulk)
#include "test_serverbulk.moc"
