// The preconditions of the loopback test server's writes, as a WebDAV server honours them:
// "If-None-Match: *" and "If-Match" on PUT (also on old-protocol chunks, about the file they
// make), "Overwrite: F" on MOVE, and the MOVE that assembles an upload folder, whose own
// resource is the folder's file while "Overwrite" and a tagged "If" speak of the destination.
// A tag in "If" must be a URI; the answers of writes carry what a real server sends.

#include "synctree.h"
#include "testfiles.h"
#include "testserver.h"

#include <QDateTime>
#include <QFile>
#include <QTest>

#include <memory>

using TestUtils::TestServer;

namespace {

using Headers = TestServer::Headers;

// A Write is one row of the table: a request to send and the outcome it must produce. The outcome
// is its HTTP status plus the lines that the user's files must show afterwards.
struct Write
{
    // The HTTP method, as written in the request line: "PUT" or "MOVE".
    QByteArray verb;
    QString path; // below the user's files, or "uploads:<name>" below the test's upload folder
    QString destination {}; // MOVE: below the user's files
    Headers headers {}; // "{etag:a.txt}" in a value stands for that file's current ETag
    // The HTTP status that the answer must have.
    int status = 0;
    QStringList tree {}; // the user's files afterwards
};

} // namespace

// QTest::addColumn<Write> and QFETCH need Write to be registered as a Qt metatype.
Q_DECLARE_METATYPE(Write)

class TestServerPreconditions : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> _server;

    // This is an absolute encoded URL in the user's DAV tree. The Destination header and the
    // tagged "If" lists need it in that form.
    QByteArray url(const QString &path) const { return _server->url().toEncoded() + _server->davTarget({}, path); }

    // The ETag without its quotes, as read from a Depth 0 listing. For a path that has no entry it
    // is empty.
    QByteArray etagOf(const QString &path)
    {
        const auto entries = _server->listEntries({}, path, "0");
        // The listed value is quoted.
        return entries.isEmpty() ? QByteArray()
                                 : entries.first().properties.value(QStringLiteral("{DAV:}getetag")).toUtf8().chopped(1).mid(1);
    }

    // Each line reads "path=content@mtime", in the format the rows of writes_data spell out.
    QStringList tree() const { return TestUtils::SyncTree::fromFolder(_server->userDir()).lines(); }

private slots:
    void initTestCase()
    {
        _server = std::make_unique<TestServer>();
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
    }

    // Both seed files get the modification time 1700000000, so their lines match the "@1700000000"
    // in the expected trees. Opening in Append mode leaves the content as it is, and it gives
    // setFileTime the open file it needs.
    void init()
    {
        QVERIFY(_server->reset());
        TestUtils::writeFile(_server->userDir(), QStringLiteral("a.txt"), "a");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("D/b.txt"), "b");
        for (const auto name : {"/a.txt", "/D/b.txt"}) {
            QFile f(_server->userDir() + QLatin1String(name));
            QVERIFY(f.open(QIODevice::Append)
                && f.setFileTime(QDateTime::fromSecsSinceEpoch(1700000000), QFileDevice::FileModificationTime));
        }
    }

    void writes_data()
    {
        QTest::addColumn<Write>("write");
        // Rows whose write must be refused expect this tree unchanged. with() adds the line of a
        // newly written file.
        const QStringList before{"a.txt=a@1700000000", "D/b.txt=b@1700000000"};
        const auto with = [&before](const QString &line) { return QStringList(before) << line; };
        // An old-protocol chunk is named after the file it makes, followed by this suffix and the
        // chunk index. So "a.txt" plus the suffix plus "0" is about a.txt.
        const QByteArray chunkName = "-chunking-4242-2-";

        QTest::newRow("PUT of a new file, name free")
            << Write{.verb = "PUT", .path = "n.txt", .headers = {{"If-None-Match", "*"}}, .status = 201,
                   .tree = with("n.txt=data")};
        QTest::newRow("PUT of a new file, name taken")
            << Write{.verb = "PUT", .path = "a.txt", .headers = {{"If-None-Match", "*"}}, .status = 412, .tree = before};
        QTest::newRow("PUT with the current ETag")
            << Write{.verb = "PUT", .path = "a.txt", .headers = {{"If-Match", "\"{etag:a.txt}\""}}, .status = 204,
                   .tree = {"a.txt=data", "D/b.txt=b@1700000000"}};
        QTest::newRow("PUT with an old ETag")
            << Write{.verb = "PUT", .path = "a.txt", .headers = {{"If-Match", "\"0123\""}}, .status = 412, .tree = before};
        // If-Match on a file that does not exist fails: there is no current ETag to match.
        QTest::newRow("PUT with an ETag of a file that went away")
            << Write{.verb = "PUT", .path = "gone.txt", .headers = {{"If-Match", "\"0123\""}}, .status = 412, .tree = before};
        QTest::newRow("old-protocol chunk of a new file, name taken")
            << Write{.verb = "PUT", .path = "a.txt" + chunkName + "0", .headers = {{"TW-Chunked", "1"}, {"If-None-Match", "*"}},
                   .status = 412, .tree = before};
        QTest::newRow("old-protocol chunk with an old ETag")
            << Write{.verb = "PUT", .path = "a.txt" + chunkName + "0", .headers = {{"TW-Chunked", "1"}, {"If-Match", "\"0123\""}},
                   .status = 412, .tree = before};
        QTest::newRow("MOVE onto a file, Overwrite F")
            << Write{.verb = "MOVE", .path = "D/b.txt", .destination = "a.txt", .headers = {{"Overwrite", "F"}}, .status = 412,
                   .tree = before};
        QTest::newRow("MOVE onto a folder, Overwrite F")
            << Write{.verb = "MOVE", .path = "a.txt", .destination = "D", .headers = {{"Overwrite", "F"}}, .status = 412,
                   .tree = before};
        // A MOVE keeps the content and the modification time of the source.
        QTest::newRow("MOVE to a free name, Overwrite F")
            << Write{.verb = "MOVE", .path = "a.txt", .destination = "c.txt", .headers = {{"Overwrite", "F"}}, .status = 201,
                   .tree = {"c.txt=a@1700000000", "D/b.txt=b@1700000000"}};
        QTest::newRow("assembly onto a taken name, Overwrite F")
            << Write{.verb = "MOVE", .path = "uploads:.file", .destination = "a.txt", .headers = {{"Overwrite", "F"}},
                   .status = 412, .tree = before};
        QTest::newRow("assembly to a free name, Overwrite F")
            << Write{.verb = "MOVE", .path = "uploads:.file", .destination = "n.txt", .headers = {{"Overwrite", "F"}},
                   .status = 201, .tree = with("n.txt=data")};
        // The assembly MOVE reads If-None-Match as being about the folder's own ".file", which
        // exists. So it gives 412 even though "n.txt" is free.
        QTest::newRow("assembly with If-None-Match, about the folder's file")
            << Write{.verb = "MOVE", .path = "uploads:.file", .destination = "n.txt", .headers = {{"If-None-Match", "*"}},
                   .status = 412, .tree = before};
        QTest::newRow("assembly with the destination's current ETag")
            << Write{.verb = "MOVE", .path = "uploads:.file", .destination = "a.txt",
                   .headers = {{"If", "<{url:a.txt}> ([\"{etag:a.txt}\"])"}}, .status = 204,
                   .tree = {"a.txt=data", "D/b.txt=b@1700000000"}};
        QTest::newRow("assembly with an old ETag of the destination")
            << Write{.verb = "MOVE", .path = "uploads:.file", .destination = "a.txt",
                   .headers = {{"If", "<{url:a.txt}> ([\"0123\"])"}}, .status = 412, .tree = before};
        // The "raw" marker makes an absolute URL with " x" added at the end. The space makes the
        // tag in "If" no URI, which must give 400.
        QTest::newRow("If tag that is no URI")
            << Write{.verb = "PUT", .path = "D/b.txt", .headers = {{"If", "<{raw:D/b.txt}> ([\"0123\"])"}}, .status = 400,
                   .tree = before};
    }

    void writes()
    {
        QFETCH(Write, write);
        auto headers = write.headers;
        // This swaps each marker for the current ETag, the encoded URL or the deliberately broken
        // URL. It happens before sending, so the tags match the files as init left them.
        for (auto &header : headers) {
            auto &value = header.second;
            for (const auto &name : {QStringLiteral("a.txt"), QStringLiteral("D/b.txt")}) {
                value.replace("{etag:" + name.toUtf8() + "}", etagOf(name));
                value.replace("{url:" + name.toUtf8() + "}", url(name));
                value.replace("{raw:" + name.toUtf8() + "}", _server->url().toEncoded() + "/remote.php/dav/files/alice/" + name.toUtf8() + " x");
            }
        }
        QByteArray target = _server->davTarget({}, write.path);
        // An assembly row first makes upload folder 77 and writes one chunk "00001" holding
        // "data". The target becomes the folder plus the part of the path after "uploads:", which
        // is 8 characters long.
        if (write.path.startsWith(QLatin1String("uploads:"))) {
            const QByteArray folder = "/remote.php/dav/uploads/alice/77";
            const Headers auth{{"Authorization", _server->authorizationHeader()}};
            QCOMPARE(_server->request("MKCOL", folder, {}, auth).status, 201);
            QCOMPARE(_server->request("PUT", folder + "/00001", "data", auth).status, 201);
            target = folder + '/' + write.path.mid(8).toUtf8();
        }
        if (!write.destination.isEmpty()) {
            headers.append({"Destination", url(write.destination)});
        }
        headers.append({"Authorization", _server->authorizationHeader()});
        // Only PUT sends a body. The expected trees give the written content as "data", both for a
        // PUT and for an assembled upload.
        const auto answer = _server->request(write.verb, target, write.verb == "PUT" ? QByteArray("data") : QByteArray(), headers);
        QCOMPARE(answer.status, write.status);

        // What is left, the times of new content aside.
        QStringList left = tree();
        // Lines that are not in the expected tree lose their "@time" part. The times of new
        // content vary from run to run, so new files are expected without one, while untouched and
        // moved files keep their exact times.
        for (auto &line : left) {
            if (!write.tree.contains(line)) {
                line = line.section(QLatin1Char('@'), 0, 0);
            }
        }
        QCOMPARE(TestUtils::SyncTree::diff(left, write.tree), QString());
        // A successful write must answer with the entry's quoted ETag and its file id, exactly as
        // a Depth 0 listing of the written or moved-to path shows them.
        if (answer.status == 201 || answer.status == 204) {
            // Every write answers with the entry's ETag and id, as its listing has them.
            const auto path = write.destination.isEmpty() ? write.path : write.destination;
            const auto listed = _server->listEntries({}, path, "0");
            QCOMPARE(listed.size(), 1);
            QCOMPARE(answer.header("ETag"), listed.first().properties.value(QStringLiteral("{DAV:}getetag")).toUtf8());
            QVERIFY(!answer.header("TW-FileId").isEmpty());
            QCOMPARE(answer.header("TW-FileId"), listed.first().properties.value(QStringLiteral("{http://tallowin.org/ns}id")).toUtf8());
        }
    }
};

QTEST_GUILESS_MAIN(TestServerPreconditions)
#include "test_serverpreconditions.moc"
