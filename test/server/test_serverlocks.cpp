// File locks, the trash bin and injected WebDAV errors of the loopback test server: the
// client's lock handling, deletions and error paths are only as good as the peer that refuses
// a locked change and keeps what it was asked to delete.

#include "webdav/davnamespaces.h"
#include "synctree.h"
#include "testfiles.h"
#include "testserver.h"

#include <QDateTime>
#include <QDir>
#include <QTest>

#include <memory>

using TestUtils::TestServer;

namespace {

// The only file the lock tests lock; init() recreates it on every run, and the folder rows below
// rely on its lying under "dir" next to the unlocked dir/other.txt.
const QString lockedFile = QStringLiteral("dir/my file.txt");

// A request against the locked file or near it, and the status the server answers.
struct LockRow
{
    // Holder of the lock. The rows named "own" use "alice": her user lock lets the DELETE through
    // with 204, but her application lock (ownerType 1) still answers 423.
    QString owner {};
    int ownerType = 0; // 0: a user's lock, 1: an application's
    // Only a value above zero is used. testLockRefusesChanges then backdates lock.time by ten
    // timeouts: timeout 1 gives a lock taken 10 s ago that lasted 1 s. Otherwise the lock keeps
    // its own time and timeout.
    int timeout = -1; // positive: the lock has run out
    QByteArray verb {};
    QString path {};
    // Sent only when non-empty, as an absolute Destination URL built by url().
    QString destination {};
    // "": no If; "untagged", "request" (tagged with the request URL), "file" (tagged with
    // the locked file), "other" (tagged with another resource), "wrong" (another token)
    QString ifKind {};
    // Expected answer. A 423 must also carry the Sabre Locked exception and leave the folder tree
    // untouched; any other status must change the tree.
    int status = 0;
};

} // namespace

// QTest can only hold a struct in a column once it is a registered metatype; QFETCH needs it too.
Q_DECLARE_METATYPE(LockRow)

class TestServerLocks : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> _server;

    // Absolute encoded URL of a path, built the way every request in this file addresses it (empty
    // first argument). It serves both If tags and Destination, so both name exactly the resource
    // the server resolves.
    QByteArray url(const QString &path) const { return _server->url().toEncoded() + _server->davTarget({}, path); }

    // Snapshot of the user folder on disk, one line per entry; comparing two snapshots shows
    // whether a request changed anything.
    QStringList tree() const { return TestUtils::SyncTree::fromFolder(_server->userDir()).lines(); }

private slots:
    void initTestCase()
    {
        _server = std::make_unique<TestServer>();
        // One server serves the whole class; the message carries errorString() so a failed start
        // says why.
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
    }

    void init()
    {
        // Each test starts from reset() plus the same three files: the locked one, an unlocked
        // sibling in its folder, and a target file that moves can land beside or on.
        QVERIFY(_server->reset());
        TestUtils::writeFile(_server->userDir(), lockedFile, "locked");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("dir/other.txt"), "other");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("target/old.txt"), "old");
    }

    void testLockRefusesChanges_data()
    {
        QTest::addColumn<LockRow>("row");

        const QString f = lockedFile;
        // With no If header, any change to the locked file is refused.
        QTest::newRow("delete, no token") << LockRow{.owner = "bob", .verb = "DELETE", .path = f, .status = 423};
        QTest::newRow("delete, untagged token")
            << LockRow{.owner = "bob", .verb = "DELETE", .path = f, .ifKind = "untagged", .status = 204};
        QTest::newRow("delete, token tagged with the resource")
            << LockRow{.owner = "bob", .verb = "DELETE", .path = f, .ifKind = "request", .status = 204};
        // A token tagged with another resource counts only for that resource, so the locked file
        // stays guarded.
        QTest::newRow("delete, token tagged with another resource")
            << LockRow{.owner = "bob", .verb = "DELETE", .path = f, .ifKind = "other", .status = 423};
        QTest::newRow("delete, wrong token")
            << LockRow{.owner = "bob", .verb = "DELETE", .path = f, .ifKind = "wrong", .status = 423};
        QTest::newRow("delete, own user lock") << LockRow{.owner = "alice", .verb = "DELETE", .path = f, .status = 204};
        QTest::newRow("delete, own application lock")
            << LockRow{.owner = "alice", .ownerType = 1, .verb = "DELETE", .path = f, .status = 423};
        // The lock has run out, so the delete passes without a token.
        QTest::newRow("delete, expired lock")
            << LockRow{.owner = "bob", .timeout = 1, .verb = "DELETE", .path = f, .status = 204};
        // Deleting a folder would take the locked file with it, so the folder is guarded too; the
        // next row shows the file-tagged token unlocking it.
        QTest::newRow("delete folder above a lock")
            << LockRow{.owner = "bob", .verb = "DELETE", .path = "dir", .status = 423};
        QTest::newRow("delete folder, token tagged with the file")
            << LockRow{.owner = "bob", .verb = "DELETE", .path = "dir", .ifKind = "file", .status = 204};
        QTest::newRow("put, no token") << LockRow{.owner = "bob", .verb = "PUT", .path = f, .status = 423};
        QTest::newRow("put, token")
            << LockRow{.owner = "bob", .verb = "PUT", .path = f, .ifKind = "request", .status = 204};
        QTest::newRow("move, no token")
            << LockRow{.owner = "bob", .verb = "MOVE", .path = f, .destination = "target/new.txt", .status = 423};
        QTest::newRow("move, token") << LockRow{
            .owner = "bob",
            .verb = "MOVE",
            .path = f,
            .destination = "target/new.txt",
            .ifKind = "untagged",
            .status = 201};
        QTest::newRow("move folder above a lock")
            << LockRow{.owner = "bob", .verb = "MOVE", .path = "dir", .destination = "target/dir", .status = 423};
        // The lock guards the file as a destination as well: moving something over it is refused.
        QTest::newRow("move onto a locked file")
            << LockRow{.owner = "bob", .verb = "MOVE", .path = "target/old.txt", .destination = f, .status = 423};
        // Control row: the lock does not spread to a sibling in the same folder.
        QTest::newRow("unlocked sibling")
            << LockRow{.owner = "bob", .verb = "DELETE", .path = "dir/other.txt", .status = 204};
    }

    void testLockRefusesChanges()
    {
        QFETCH(LockRow, row);

        TestServer::Lock lock;
        lock.owner = row.owner;
        lock.ownerType = row.ownerType;
        if (row.timeout > 0) {
            // Taken long enough ago to have run out.
            lock.time = QDateTime::currentSecsSinceEpoch() - 10 * row.timeout;
            lock.timeout = row.timeout;
        }
        // setLock() hands back the token; an empty one means the lock was not set, and
        // errorString() says why.
        const auto token = _server->setLock({}, lockedFile, lock);
        QVERIFY2(!token.isEmpty(), qPrintable(_server->errorString()));

        TestServer::Headers headers;
        // One untagged list holding the real token; the tagged kinds prefix it with a resource URL
        // in angle brackets.
        const QByteArray list = "(<opaquelocktoken:" + token + ">)";
        if (row.ifKind == QLatin1String("untagged")) {
            headers.append({"If", list});
        } else if (row.ifKind == QLatin1String("request")) {
            headers.append({"If", '<' + url(row.path) + "> " + list});
        } else if (row.ifKind == QLatin1String("file")) {
            headers.append({"If", '<' + url(lockedFile) + "> " + list});
        } else if (row.ifKind == QLatin1String("other")) {
            headers.append({"If", '<' + url(QStringLiteral("dir/other.txt")) + "> " + list});
        } else if (row.ifKind == QLatin1String("wrong")) {
            // Differs from the real token only by a prefix, so only a whole-token comparison can
            // reject it.
            headers.append({"If", "(<opaquelocktoken:not-" + token + ">)"});
        }
        if (!row.destination.isEmpty()) {
            headers.append({"Destination", url(row.destination)});
        }

        const auto before = tree();
        // Only PUT sends a body ("new"); the other verbs send none.
        const auto reply = _server->davRequest(row.verb, {}, row.path, row.verb == "PUT" ? QByteArray("new") : QByteArray(), headers);
        QCOMPARE(reply.status, row.status);
        if (row.status == 423) {
            QVERIFY2(reply.body.contains("Sabre\\DAV\\Exception\\Locked"), reply.body.constData());
            QCOMPARE(tree(), before);
        } else {
            QVERIFY(tree() != before);
        }
    }

    // The lock shows in the listing, follows the entry through a move and ends on request;
    // each change gives the folders above a new ETag, so that a client's discovery sees it.
    void testLockListedAndMovedWithEntry()
    {
        // Properties of the entry itself (depth "0"). An empty listing yields an empty map, so the
        // later value() lookups give an empty string rather than fail.
        const auto listed = [this](const QString &path) {
            const auto entries = _server->listEntries({}, path, "0");
            return entries.isEmpty() ? QMap<QString, QString>() : entries.first().properties;
        };
        // ETag of the user root. value(0) falls back to a default entry if the listing is empty.
        const auto rootEtag = [this] { return _server->listEntries({}, QString(), "0").value(0).properties.value(QStringLiteral("{DAV:}getetag")); };
        const auto etagBefore = rootEtag();

        TestServer::Lock lock;
        lock.owner = QStringLiteral("bob");
        lock.displayName = QStringLiteral("Bob B");
        lock.ownerType = 1;
        lock.editor = QStringLiteral("office");
        // Fixed values, so that the expected XML below can spell them out literally.
        lock.time = 1700000000;
        lock.timeout = 0;
        lock.token = "tok-1";
        // A caller-chosen token comes back unchanged from setLock().
        QCOMPARE(_server->setLock({}, lockedFile, lock), QByteArray("tok-1"));
        QVERIFY(rootEtag() != etagBefore);

        // listEntries() reads what a PROPFIND of all properties lists; the lock properties are
        // named ones, so ask the server directly.
        const QByteArray body = "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\" xmlns:vy=\""
            + TWC::DavNamespaces::vy()
            + "\"><d:prop><vy:lock/><vy:lock-owner/><vy:lock-owner-displayname/><vy:lock-owner-type/>"
              "<vy:lock-owner-editor/><vy:lock-time/><vy:lock-timeout/><vy:lock-token/></d:prop></d:propfind>";
        // Captures body by reference: every PROPFIND asks for the same named lock properties at
        // depth 0.
        auto propfind = [&](const QString &path) {
            return _server->davRequest("PROPFIND", {}, path, body, {{"Depth", "0"}}).body;
        };
        const auto locked = propfind(lockedFile);
        // Every listed property must appear with exactly the value set above.
        for (const QByteArray &expected : {QByteArray("<vy:lock>1</vy:lock>"), QByteArray("<vy:lock-owner>bob</vy:lock-owner>"),
                 QByteArray("<vy:lock-owner-displayname>Bob B</vy:lock-owner-displayname>"),
                 QByteArray("<vy:lock-owner-type>1</vy:lock-owner-type>"),
                 QByteArray("<vy:lock-owner-editor>office</vy:lock-owner-editor>"),
                 QByteArray("<vy:lock-time>1700000000</vy:lock-time>"), QByteArray("<vy:lock-timeout>0</vy:lock-timeout>")}) {
            QVERIFY2(locked.contains(expected), locked.constData());
        }
        // The token would let anybody past bob's lock: only bob is shown it.
        QVERIFY2(!locked.contains("tok-1"), locked.constData());
        // An unlocked entry still answers the property, with 0.
        QVERIFY(propfind(QStringLiteral("dir/other.txt")).contains("<vy:lock>0</vy:lock>"));

        // fileid in the tw namespace; the same id after the move proves the entry moved rather
        // than being recreated.
        const auto fileId = listed(lockedFile).value(QStringLiteral("{%1}fileid").arg(QString::fromLatin1(TWC::DavNamespaces::tw())));
        // moveAsOwner() must succeed even though the file is locked.
        QVERIFY(_server->moveAsOwner({}, lockedFile, QStringLiteral("target/moved.txt")));
        QCOMPARE(listed(QStringLiteral("target/moved.txt")).value(QStringLiteral("{%1}fileid").arg(QString::fromLatin1(TWC::DavNamespaces::tw()))), fileId);
        QVERIFY(propfind(QStringLiteral("target/moved.txt")).contains("<vy:lock-owner>bob</vy:lock-owner>"));
        // The lock travelled with the file: a plain DELETE at the new path is still refused.
        QCOMPARE(_server->davRequest("DELETE", {}, QStringLiteral("target/moved.txt")).status, 423);

        // Cleared at the new path, where the lock now lives.
        QVERIFY(_server->clearLock({}, QStringLiteral("target/moved.txt")));
        QVERIFY(propfind(QStringLiteral("target/moved.txt")).contains("<vy:lock>0</vy:lock>"));
        QCOMPARE(_server->davRequest("DELETE", {}, QStringLiteral("target/moved.txt")).status, 204);
    }

    void testDeleteKeepsInTrashUnlessPermanent()
    {
        // No header: the folder goes to the trash.
        QCOMPARE(_server->davRequest("DELETE", {}, QStringLiteral("dir")).status, 204);
        // "true" deletes for good, so target/old.txt must not appear among the trashed paths.
        QCOMPARE(_server->davRequest("DELETE", {}, QStringLiteral("target/old.txt"), {}, {{"X-VY-Skip-Trashbin", "true"}}).status,
            204);
        // "false" behaves like no header: the now-empty target folder goes to the trash.
        QCOMPARE(_server->davRequest("DELETE", {}, QStringLiteral("target"), {}, {{"X-VY-Skip-Trashbin", "false"}}).status, 204);
        QCOMPARE(tree(), QStringList());
        // Exactly the two trashed deletions, in this order; the skipped file is absent.
        QCOMPARE(_server->trashedPaths(), (QStringList{QStringLiteral("dir"), QStringLiteral("target")}));
        // The trash keeps the content.
        QVERIFY(QDir(_server->dataDir() + QStringLiteral("/.twc-server/trash/alice")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() == 2);
        QVERIFY(_server->reset());
        // reset() also empties the trash listing.
        QCOMPARE(_server->trashedPaths(), QStringList());
    }

    void testInjectedErrorIsTheAreasAnswer_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("exception");

        // Each row pairs a verb with the status to inject and the Sabre exception class the body
        // must name.
        QTest::newRow("403") << QByteArray("DELETE") << 403 << QByteArray("Forbidden");
        QTest::newRow("412") << QByteArray("MOVE") << 412 << QByteArray("PreconditionFailed");
        QTest::newRow("423") << QByteArray("DELETE") << 423 << QByteArray("Locked");
        QTest::newRow("507") << QByteArray("MKCOL") << 507 << QByteArray("InsufficientStorage");
    }

    void testInjectedErrorIsTheAreasAnswer()
    {
        QFETCH(QByteArray, verb);
        QFETCH(int, status);
        QFETCH(QByteArray, exception);
        // The error is keyed on the verb and the full DAV target of "dir", not on the short user
        // path.
        QVERIFY(_server->injectError(verb, QString::fromUtf8(_server->davTarget({}, QStringLiteral("dir"))), status));
        const auto before = tree();
        // The same Destination goes with every verb, so one request shape also serves the MOVE
        // row.
        const auto reply = _server->davRequest(verb, {}, QStringLiteral("dir"), {},
            {{"Destination", url(QStringLiteral("target/dir"))}});
        QCOMPARE(reply.status, status);
        QVERIFY2(reply.body.contains("Sabre\\DAV\\Exception\\" + exception), reply.body.constData());
        QVERIFY(reply.header("Content-Type").startsWith("application/xml"));
        // The injected answer stands in for the real operation: nothing on disk changes.
        QCOMPARE(tree(), before);
        // Used up: the next request is served.
        QVERIFY(_server->davRequest(verb, {}, QStringLiteral("dir"), {}, {{"Destination", url(QStringLiteral("target/dir"))}}).status
            != status);
    }
};

QTEST_GUILESS_MAIN(TestServerLocks)
#include "test_serverlocks.moc"
