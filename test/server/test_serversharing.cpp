// Sharing state on the loopback test server: permission letters, share types and mount roots
// as listed, and the letters enforced on WebDAV changes.

#include "webdav/davnamespaces.h"
#include "serverprobe.h"
#include "synctree.h"
#include "testfiles.h"
#include "testserver.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace ServerProbe;
using TestUtils::TestServer;

namespace {

// By default a row acts on the file dir/f.txt: the letters are set there and the request goes
// there.
struct PermissionRow
{
    // entry whose letters are set
    QString target = QStringLiteral("dir/f.txt");
    // These are the letters set on `target`.
    QString letters {};
    QByteArray verb {};
    // This is the request path, which can differ from `target`.
    QString path = QStringLiteral("dir/f.txt");
    // An empty destination sends no Destination header.
    QString destination {};
    // This is the expected HTTP status.
    int status = 0;
};

} // namespace

// QTest::addColumn<PermissionRow> and QFETCH need the type registered.
Q_DECLARE_METATYPE(PermissionRow)

class TestServerSharing : public QObject, public ServerProbe::Client
{
    Q_OBJECT

private slots:
    void initTestCase() { startServer(); }
    void init() { resetServer(); }
    // Dropping the server after the last test stops it before the process ends.
    void cleanupTestCase() { _server.reset(); }

    // What discovery reads from a listing, set per entry through the control calls.
    void testSharingProperties_data()
    {
        QTest::addColumn<QString>("setup");
        // A value of "-" means the property must be reported missing, not merely empty.
        QTest::addColumn<QStringList>("checks"); // "path|property|value", value "-" for absent

        const QString shareTypes = tw("share-types");
        const QString perms = tw("permissions");
        const QString mountRoot = vy("is-mount-root");
        const QString attributes = vy("share-attributes");
        auto check = [](const QString &path, const QString &property, const QString &value) {
            return path + QLatin1Char('|') + property + QLatin1Char('|') + value;
        };
        // Without setup, folders list RGDNVCK and files RGDNVW. The root carries a
        // data-fingerprint that is present but empty.
        QTest::newRow("defaults") << QString()
                                  << QStringList{check("dir", perms, "RGDNVCK"), check("dir/f.txt", perms, "RGDNVW"),
                                         check("dir", mountRoot, "false"), check("dir/f.txt", attributes, "[]"),
                                         check("dir/f.txt", shareTypes, ""), check("", tw("data-fingerprint"), "")};
        QTest::newRow("letters of one entry") << "file G"
                                              << QStringList{check("dir/f.txt", perms, "G"), check("dir", perms, "RGDNVCK")};
        QTest::newRow("letters of a folder only") << "folder G"
                                                  << QStringList{check("dir", perms, "G"), check("dir/f.txt", perms, "RGDNVW")};
        // Files drop the folder letters, folders the file letter.
        QTest::newRow("letters for everything below")
            << "folder GWDNVCK recursive"
            << QStringList{check("dir", perms, "GDNVCK"), check("dir/sub", perms, "GDNVCK"), check("dir/f.txt", perms, "GWDNV"),
                   check("dir/sub/g.txt", perms, "GWDNV"), check("other", perms, "RGDNVCK")};
        // Setting null on the folder after the recursive letters brings back the defaults for both
        // the folder and the file below.
        QTest::newRow("letters restored") << "folder GWDNVCK recursive, then null"
                                          << QStringList{check("dir", perms, "RGDNVCK"), check("dir/f.txt", perms, "RGDNVW")};
        // An external mount adds M to every entry below the mount, but only the mounted folder is
        // a mount root. Entries beside it keep their defaults.
        QTest::newRow("external storage")
            << "mount external"
            << QStringList{check("dir", perms, "RGDNVCKM"), check("dir", mountRoot, "true"), check("dir/f.txt", perms, "RGDNVWM"),
                   check("dir/sub", mountRoot, "false"), check("dir/f.txt", attributes, "[]"), check("other", perms, "RGDNVCK")};
        // The share is mounted with GDNV. Entries below gain S and M, to SGDNVM, at every depth,
        // and each carries the share attribute. Entries outside the share carry none.
        QTest::newRow("received read-only share without download")
            << "mount share"
            << QStringList{check("dir", perms, "SGDNVM"), check("dir", mountRoot, "true"), check("dir/sub/g.txt", perms, "SGDNVM"),
                   check("dir/sub/g.txt", attributes, R"([{"key":"download","scope":"permissions","value":false}])"),
                   check("other", attributes, "[]")};
        // Share types are listed in the order given, one element per type. Permissions stay at the
        // defaults.
        QTest::newRow("outgoing shares") << "share 0 3"
                                         << QStringList{check("dir/f.txt", shareTypes, "<share-type>0</share-type><share-type>3</share-type>"),
                                                check("dir", shareTypes, ""), check("dir/f.txt", perms, "RGDNVW")};
        // Only the user's root carries the fingerprint.
        QTest::newRow("data fingerprint") << "fingerprint"
                                          << QStringList{check("", tw("data-fingerprint"), "restored-1"),
                                                 check("dir", tw("data-fingerprint"), "-")};
    }

    void testSharingProperties()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, checks);
        // The fixture files are written straight into the user's directory, without WebDAV
        // requests.
        TestUtils::writeFile(_server->userDir(), QStringLiteral("dir/f.txt"), "f");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("dir/sub/g.txt"), "g");
        TestUtils::makeDir(_server->userDir(), QStringLiteral("other"));
        const QString dir = QStringLiteral("dir");
        // The setup string picks one control call. A row like "defaults" matches none and leaves
        // the defaults in place.
        if (setup == QLatin1String("file G")) {
            QVERIFY(_server->setPermissions({}, QStringLiteral("dir/f.txt"), QStringLiteral("G")));
        } else if (setup == QLatin1String("folder G")) {
            QVERIFY(_server->setPermissions({}, dir, QStringLiteral("G")));
        } else if (setup.startsWith(QLatin1String("folder GWDNVCK recursive"))) {
            QVERIFY(_server->setPermissions({}, dir, QStringLiteral("GWDNVCK"), true));
            if (setup.endsWith(QLatin1String("null"))) {
                QVERIFY(_server->setPermissions({}, dir, QString()));
            }
        } else if (setup == QLatin1String("mount external")) {
            QVERIFY(_server->setMount({}, dir, TestServer::MountKind::External));
        } else if (setup == QLatin1String("mount share")) {
            const QJsonArray noDownload{QJsonObject{{QStringLiteral("scope"), QStringLiteral("permissions")},
                {QStringLiteral("key"), QStringLiteral("download")}, {QStringLiteral("value"), false}}};
            QVERIFY(_server->setMount({}, dir, TestServer::MountKind::ReceivedShare, QStringLiteral("GDNV"), noDownload));
        } else if (setup == QLatin1String("share 0 3")) {
            QVERIFY(_server->setShareTypes({}, QStringLiteral("dir/f.txt"), {0, 3}));
        } else if (setup == QLatin1String("fingerprint")) {
            QVERIFY(_server->setDataFingerprint(QStringLiteral("restored-1")));
        }
        auto props = listingProperties();
        // The fingerprint is added to the requested properties so that the root check can read it.
        props.append(TWC::DavNamespaces::tw() + ":data-fingerprint");
        for (const auto &c : std::as_const(checks)) {
            const auto parts = c.split(QLatin1Char('|'));
            // A Depth-0 PROPFIND returns exactly the checked entry, with each property either
            // present in `props` or listed as missing.
            const auto entries = propfind(parts[0], "0", nullptr, propfindBody(props));
            QCOMPARE(entries.size(), 1);
            if (parts[2] == QLatin1String("-")) {
                QVERIFY2(entries[0].missing.contains(parts[1]), qPrintable(c));
            } else {
                QVERIFY2(entries[0].props.contains(parts[1]), qPrintable(c));
                QCOMPARE(entries[0].props.value(parts[1]), parts[2]);
            }
        }
    }

    void testSharingCallsRenewEtags()
    {
        TestUtils::writeFile(_server->userDir(), QStringLiteral("a/b/f.txt"), "f");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("a/g.txt"), "g");
        // Index 0 is the root, then a, a/b, a/b/f.txt and a/g.txt. The checks below index into
        // this order.
        const QStringList paths{QString(), QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("a/b/f.txt"), QStringLiteral("a/g.txt")};
        auto etags = [&] {
            QStringList out;
            for (const auto &p : paths) {
                out.append(entry(p).props.value(d("getetag")));
            }
            return out;
        };
        auto before = etags();
        QVERIFY(_server->setPermissions({}, QStringLiteral("a/b"), QStringLiteral("G"), true));
        auto after = etags();
        // The entry and the folders above it; not what lies below or beside it.
        QVERIFY(after[0] != before[0] && after[1] != before[1] && after[2] != before[2]);
        QCOMPARE(after[3], before[3]);
        QCOMPARE(after[4], before[4]);

        before = after;
        QVERIFY(_server->setShareTypes({}, QStringLiteral("a/g.txt"), {0}));
        after = etags();
        // Marking a/g.txt as shared renews its own etag and those of a and the root, but not a/b
        // beside it.
        QVERIFY(after[0] != before[0] && after[1] != before[1] && after[4] != before[4]);
        QCOMPARE(after[2], before[2]);

        before = after;
        QVERIFY(_server->setMount({}, QStringLiteral("a"), TestServer::MountKind::External));
        after = etags();
        // Mounting a renews a and the root.
        QVERIFY(after[0] != before[0] && after[1] != before[1]);

        before = after;
        QVERIFY(_server->setDataFingerprint(QStringLiteral("x")));
        // The fingerprint is the root's, so the root etag changes.
        QVERIFY(etags()[0] != before[0]);

        // Refused calls.
        QVERIFY(!_server->setPermissions({}, QStringLiteral("a"), QStringLiteral("GX")));
        QVERIFY(!_server->setPermissions({}, QStringLiteral("missing"), QStringLiteral("G")));
        QVERIFY(!_server->setMount({}, QStringLiteral("a/g.txt"), TestServer::MountKind::External));
        QVERIFY(!_server->setMount({}, QString(), TestServer::MountKind::External));
        QVERIFY(!_server->setMount({}, QStringLiteral("a"), TestServer::MountKind::External, {}, QJsonArray{1}));
        QVERIFY(!_server->setPermissions(QStringLiteral("nobody"), QStringLiteral("a"), QStringLiteral("G")));
    }

    // A real server refuses what the letters do not allow; the client's handling of 403 is
    // only tested where the server refuses.
    void testPermissionsEnforced_data()
    {
        QTest::addColumn<PermissionRow>("row");

        // Overwriting dir/f.txt needs W. An overwrite succeeds with 204, while a new file gets
        // 201.
        QTest::newRow("no W: no new content") << PermissionRow{.letters = "GDNV", .verb = "PUT", .status = 403};
        QTest::newRow("W: new content") << PermissionRow{.letters = "GW", .verb = "PUT", .status = 204};
        // Creating inside dir needs C on dir itself; the new file has no letters yet.
        QTest::newRow("no C: no new file")
            << PermissionRow{.target = "dir", .letters = "GK", .verb = "PUT", .path = "dir/new.txt", .status = 403};
        QTest::newRow("C: new file")
            << PermissionRow{.target = "dir", .letters = "C", .verb = "PUT", .path = "dir/new.txt", .status = 201};
        QTest::newRow("no K: no new folder")
            << PermissionRow{.target = "dir", .letters = "GC", .verb = "MKCOL", .path = "dir/new", .status = 403};
        QTest::newRow("K: new folder")
            << PermissionRow{.target = "dir", .letters = "K", .verb = "MKCOL", .path = "dir/new", .status = 201};
        QTest::newRow("no D: no removal") << PermissionRow{.letters = "GWNV", .verb = "DELETE", .status = 403};
        QTest::newRow("D: removal") << PermissionRow{.letters = "D", .verb = "DELETE", .status = 204};
        // Renaming within the same folder needs N, while moving to another folder needs V.
        QTest::newRow("no N: no rename")
            << PermissionRow{.letters = "GWDV", .verb = "MOVE", .destination = "dir/g.txt", .status = 403};
        QTest::newRow("N: rename")
            << PermissionRow{.letters = "N", .verb = "MOVE", .destination = "dir/g.txt", .status = 201};
        QTest::newRow("no V: no move")
            << PermissionRow{.letters = "GWDN", .verb = "MOVE", .destination = "other/f.txt", .status = 403};
        QTest::newRow("V: move")
            << PermissionRow{.letters = "V", .verb = "MOVE", .destination = "other/f.txt", .status = 201};
        // The moved file keeps its default letters, yet the move is refused for lack of C on the
        // folder it goes into.
        QTest::newRow("no C at the target") << PermissionRow{.target = "other", .letters = "GK", .verb = "MOVE",
            .destination = "other/f.txt", .status = 403};
        // The same holds for moving a folder: K is needed on the target folder.
        QTest::newRow("no K at the target") << PermissionRow{.target = "other", .letters = "GC", .verb = "MOVE",
            .path = "dir/sub", .destination = "other/sub", .status = 403};
        // The move replaces other/old.txt, whose letters lack D, so it is refused.
        QTest::newRow("no D on a replaced entry") << PermissionRow{.target = "other/old.txt", .letters = "GW",
            .verb = "MOVE", .destination = "other/old.txt", .status = 403};
        // Letters given to a received share bind every entry below the mounted folder.
        QTest::newRow("read-only share: no new content")
            << PermissionRow{.target = "share", .letters = "G", .verb = "PUT", .status = 403};
        QTest::newRow("read-only share: no new file")
            << PermissionRow{.target = "share", .letters = "G", .verb = "PUT", .path = "dir/sub/n.txt", .status = 403};
        QTest::newRow("read-only share: no removal")
            << PermissionRow{.target = "share", .letters = "G", .verb = "DELETE", .path = "dir/sub", .status = 403};
        QTest::newRow("editable share: new file") << PermissionRow{.target = "share", .letters = "GWCK", .verb = "PUT",
            .path = "dir/sub/n.txt", .status = 201};
        // Writing tw:permissions as a plain property on the entry binds just like the control
        // call.
        QTest::newRow("property override binds")
            << PermissionRow{.target = "override", .letters = "G", .verb = "PUT", .status = 403};
    }

    void testPermissionsEnforced()
    {
        QFETCH(PermissionRow, row);
        TestUtils::writeFile(_server->userDir(), QStringLiteral("dir/f.txt"), "old");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("dir/sub/s.txt"), "s");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("other/old.txt"), "o");
        // "share" and "override" are not paths but select how the letters are applied; any other
        // target gets them through setPermissions.
        if (row.target == QLatin1String("share")) {
            QVERIFY(_server->setMount({}, QStringLiteral("dir"), TestServer::MountKind::ReceivedShare, row.letters));
        } else if (row.target == QLatin1String("override")) {
            QVERIFY(_server->setProperties({}, QStringLiteral("dir/f.txt"), {{QStringLiteral("tw:permissions"), row.letters}}));
        } else {
            QVERIFY(_server->setPermissions({}, row.target, row.letters));
        }
        // The tree on disk is the proof: a refusal must leave it unchanged, and a success must
        // alter it.
        auto tree = [this] {
            return TestUtils::SyncTree::fromFolder(_server->userDir()).lines();
        };
        const auto before = tree();
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!row.destination.isEmpty()) {
            headers.append({"Destination", davUrl(row.destination).toEncoded()});
        }
        // Only PUT sends a body. The Destination header is an absolute URL built by davUrl.
        const auto reply = send(row.verb, davUrl(row.path), row.verb == "PUT" ? QByteArray("new content") : QByteArray(), headers);
        QCOMPARE(reply.status, row.status);
        if (row.status == 403) {
            // A refusal must come with the server's Forbidden exception in the body, not just a
            // 403 status.
            QVERIFY2(reply.body.contains("Sabre\\DAV\\Exception\\Forbidden"), reply.body.constData());
            QCOMPARE(tree(), before);
        } else {
            QVERIFY(tree() != before);
        }
    }

    // The owner's moves (the sync fixture's server side) are not the client's to be refused.
    void testMoveAsOwner()
    {
        TestUtils::writeFile(_server->userDir(), QStringLiteral("dir/f.txt"), "f");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("other/f.txt"), "replaced");
        // dir is a read-only share with G only, so the client could not move out of it.
        QVERIFY(_server->setMount({}, QStringLiteral("dir"), TestServer::MountKind::ReceivedShare, QStringLiteral("G")));
        const auto id = entry(QStringLiteral("dir/f.txt")).props.value(tw("id"));
        const auto etag = entry(QStringLiteral("dir/f.txt")).props.value(d("getetag"));
        // The owner's move succeeds anyway. It replaces other/f.txt and keeps the file's id and
        // etag.
        QVERIFY2(_server->moveAsOwner({}, QStringLiteral("dir/f.txt"), QStringLiteral("other/f.txt")), qPrintable(_server->errorString()));
        QCOMPARE(entry(QStringLiteral("other/f.txt")).props.value(tw("id")), id);
        QCOMPARE(entry(QStringLiteral("other/f.txt")).props.value(d("getetag")), etag);
        QCOMPARE(TestUtils::readFile(_server->userDir() + QStringLiteral("/other/f.txt")), QByteArray("f"));
        // Refused: a source that is already gone, and a target outside the user's tree.
        QVERIFY(!_server->moveAsOwner({}, QStringLiteral("dir/f.txt"), QStringLiteral("x.txt")));
        QVERIFY(!_server->moveAsOwner({}, QStringLiteral("other/f.txt"), QStringLiteral("../x.txt")));
    }
};

QTEST_GUILESS_MAIN(TestServerSharing)
#include "test_serversharing.moc"
