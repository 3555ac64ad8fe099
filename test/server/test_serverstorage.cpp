// The loopback test server's file tree: ETags that change up the tree, file ids that survive
// a move, folder sizes, and paths that must not leave a user's folder.

#include "serverprobe.h"
#include "testfiles.h"
#include "testserver.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTest>

using namespace ServerProbe;
using TestUtils::TestServer;

class TestServerStorage : public QObject, public ServerProbe::Client
{
    Q_OBJECT

    // Path -> (ETag, file id) as the server lists them.
    QMap<QString, QPair<QString, QString>> etagsAndIds(const QStringList &paths)
    {
        // Results are keyed by the path exactly as given, with the empty string standing for the
        // user's root, so the tests can index a before and an after snapshot with the same strings
        // and compare them pair by pair.
        QMap<QString, QPair<QString, QString>> out;
        for (const auto &p : paths) {
            const auto e = entry(p);
            // The first half of each pair is the getetag property and the second the id property.
            // The tests treat the first as change detection and the second as identity, and check
            // them separately.
            out.insert(p, {e.props.value(d("getetag")), e.props.value(tw("id"))});
        }
        return out;
    }

private slots:
    // One server serves every test function in this class; resetServer runs before each one, and
    // each function then writes the files it needs itself.
    void initTestCase() { startServer(); }
    void init() { resetServer(); }
    void cleanupTestCase() { _server.reset(); }

    void testEtagsFollowChanges()
    {
        // Two separate branches, a/b/c.txt and x/y.txt, let the test check that a change below one
        // branch reaches its ancestors and never the other branch.
        QVERIFY(_server->makeDir({}, QStringLiteral("a")));
        QVERIFY(_server->makeDir({}, QStringLiteral("a/b")));
        QVERIFY(_server->makeDir({}, QStringLiteral("x")));
        QVERIFY(_server->putFile({}, QStringLiteral("a/b/c.txt"), "one"));
        QVERIFY(_server->putFile({}, QStringLiteral("x/y.txt"), "why"));

        // QString() is the root folder, so the root's ETag is tracked along with the four entries
        // below it.
        const QStringList paths = {QString(), QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("a/b/c.txt"),
            QStringLiteral("x"), QStringLiteral("x/y.txt")};
        // The lambda captures paths by reference and lists all six entries again on each call, so
        // every snapshot reflects the server at that moment.
        const auto snapshot = [&] { return etagsAndIds(paths); };
        const auto before = snapshot();

        // A new content changes the file's ETag and that of every folder above it, nothing else.
        QVERIFY(_server->putFile({}, QStringLiteral("a/b/c.txt"), "two"));
        const auto afterPut = snapshot();
        // One PUT on a/b/c.txt must change four ETags: the file's own, plus those of a/b, a and
        // the root above it.
        for (const auto &p : {QString(), QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("a/b/c.txt")}) {
            QVERIFY2(afterPut[p].first != before[p].first, qPrintable(p));
        }
        // The x branch shares only the root with the changed file, so neither x nor x/y.txt may
        // get a new ETag.
        for (const auto &p : {QStringLiteral("x"), QStringLiteral("x/y.txt")}) {
            QCOMPARE(afterPut[p].first, before[p].first);
        }
        // Replacing a file keeps its id.
        for (const auto &p : paths) {
            // The id stays the same for all six paths, folders included, even though the file's
            // content was replaced.
            QCOMPARE(afterPut[p].second, before[p].second);
        }

        // Changes made straight in the data folder are noticed as well.
        TestUtils::writeFile(_server->userDir(), QStringLiteral("x/new.txt"), "new");
        // x/new.txt was written to the data folder without going through WebDAV. The next listing
        // must still pick it up: x and the root get new ETags, while x/y.txt and the whole a
        // branch keep theirs.
        const auto afterExternal = snapshot();
        QVERIFY(afterExternal[QString()].first != afterPut[QString()].first);
        QVERIFY(afterExternal[QStringLiteral("x")].first != afterPut[QStringLiteral("x")].first);
        QCOMPARE(afterExternal[QStringLiteral("x/y.txt")].first, afterPut[QStringLiteral("x/y.txt")].first);
        QCOMPARE(afterExternal[QStringLiteral("a")].first, afterPut[QStringLiteral("a")].first);

        // Deleting c.txt on disk leaves a/b empty. The server is never told about this through a
        // request.
        QVERIFY(QFile::remove(_server->userDir() + QStringLiteral("/a/b/c.txt")));
        // A Depth 1 listing of a returns a itself and its single child a/b, which is why the size
        // is 2 and entry 0 is a.
        const auto afterRemove = propfind(QStringLiteral("a"), "1");
        QCOMPARE(afterRemove.size(), 2);
        // The removal happened two levels below a, yet a's ETag must differ from the one taken
        // after the external write.
        QVERIFY(afterRemove[0].props.value(d("getetag")) != afterExternal[QStringLiteral("a")].first);
    }

    // A server started again on the same data folder is the same server: entries keep their
    // ids and ETags, what changed while it was down gets new ones (its folders too), and a
    // state file that cannot be read only means a fresh instance.
    void testIdsAndEtagsSurviveARestart()
    {
        // The setup gives one file to leave alone, one to edit and one to delete while the server
        // is down. Each should end up with a different outcome.
        QVERIFY(_server->makeDir({}, QStringLiteral("a")));
        QVERIFY(_server->putFile({}, QStringLiteral("a/kept.txt"), "kept"));
        QVERIFY(_server->putFile({}, QStringLiteral("a/edited.txt"), "one"));
        QVERIFY(_server->makeDir({}, QStringLiteral("x")));
        QVERIFY(_server->putFile({}, QStringLiteral("x/gone.txt"), "gone"));
        // x/gone.txt is left out of paths because it no longer exists after the second restart and
        // would have nothing to list.
        const QStringList paths = {QString(), QStringLiteral("a"), QStringLiteral("a/kept.txt"),
            QStringLiteral("a/edited.txt"), QStringLiteral("x")};
        const auto snapshot = [&] { return etagsAndIds(paths); };
        const auto before = snapshot();

        // A restart with nothing changed must reproduce the whole map, ETags and ids alike, for
        // all five paths.
        QVERIFY2(_server->restart(), qPrintable(_server->errorString()));
        QCOMPARE(snapshot(), before);

        // Changed while the server was down.
        bool removed = false;
        // The callback runs while the server is down, according to the comment above. The edit and
        // the removal therefore happen with no server watching.
        QVERIFY2(_server->restart([&] {
            TestUtils::writeFile(_server->userDir(), QStringLiteral("a/edited.txt"), "two");
            // The result is kept in removed and checked after restart returns, so a failed removal
            // fails this test function rather than only ending the lambda.
            removed = QFile::remove(_server->userDir() + QStringLiteral("/x/gone.txt"));
        }),
            qPrintable(_server->errorString()));
        QVERIFY(removed);
        const auto after = snapshot();
        // Ids survive for every path, including a/edited.txt, whose content changed.
        for (const auto &p : paths) {
            QCOMPARE(after[p].second, before[p].second);
        }
        // a/kept.txt was not touched, so its ETag must stay the same across the restart.
        QCOMPARE(after[QStringLiteral("a/kept.txt")].first, before[QStringLiteral("a/kept.txt")].first);
        // Four entries need new ETags: the edited file, its folder a, the folder x that lost a
        // child, and the root above both.
        for (const auto &p : {QString(), QStringLiteral("a"), QStringLiteral("a/edited.txt"), QStringLiteral("x")}) {
            QVERIFY2(after[p].first != before[p].first, qPrintable(p));
        }

        // A damaged state file: a fresh instance (new ids), no failed start.
        const QString statePath = _server->dataDir() + QStringLiteral("/.twc-server/storage.json");
        // The state file is truncated and then given an unfinished JSON object. The result cannot
        // be parsed, and damaged records whether both steps succeeded.
        bool damaged = false;
        QVERIFY2(_server->restart([&] {
            QFile state(statePath);
            damaged = state.open(QIODevice::WriteOnly | QIODevice::Truncate)
                && state.write("{\"version\": 1, \"instance\": ") > 0;
        }),
            qPrintable(_server->errorString()));
        QVERIFY(damaged);
        // A different id for a/kept.txt shows that the server started as a fresh instance instead
        // of reusing the damaged state, and that the restart itself did not fail.
        QVERIFY(entry(QStringLiteral("a/kept.txt")).props.value(tw("id")) != after[QStringLiteral("a/kept.txt")].second);
        // The new instance wrote its own state, whole.
        QVERIFY2(_server->restart(), qPrintable(_server->errorString()));
        // This restart reads back the state written by the fresh instance. The check here is only
        // that the file exists after it.
        QVERIFY(QFile::exists(statePath));
    }

    // Discovery skips every folder whose ETag it knows: any change below a folder must give it
    // a new one, and a change elsewhere must not.
    void testEtagsUpTheTree_data()
    {
        // change is one space-separated command: a verb followed by one path, or two paths for
        // MOVE. changed lists the tracked paths whose ETag must differ afterwards, in the same
        // order as paths in testEtagsUpTheTree.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("changed"); // of: "", a, a/b, a/b/f.txt, x, x/y.txt

        // deep holds the three folders above a/b/f.txt. Every change inside a/b must reach all of
        // them.
        const QStringList deep{QString(), QStringLiteral("a"), QStringLiteral("a/b")};
        QTest::newRow("PUT") << "PUT a/b/f.txt" << (deep + QStringList{QStringLiteral("a/b/f.txt")});
        // a/b/n.txt is not a tracked path, so only its ancestors can show up as changed.
        QTest::newRow("PUT new") << "PUT a/b/n.txt" << deep;
        QTest::newRow("MKCOL") << "MKCOL a/b/n" << deep;
        QTest::newRow("DELETE") << "DELETE a/b/f.txt" << deep;
        // The moved entry keeps its ETag; both places' folders change.
        QTest::newRow("MOVE") << "MOVE a/b/f.txt x/f.txt" << (deep + QStringList{QStringLiteral("x")});
        // The write, remove and touch rows change the data folder directly instead of going
        // through WebDAV. They must give the same results as the matching WebDAV rows.
        QTest::newRow("data folder write") << "write a/b/f.txt" << (deep + QStringList{QStringLiteral("a/b/f.txt")});
        QTest::newRow("data folder new") << "write a/b/n.txt" << deep;
        QTest::newRow("data folder remove") << "remove a/b/f.txt" << deep;
        // Touching changes only the modification time, not the content. That alone must still
        // count as a change to the file and its ancestors.
        QTest::newRow("data folder time") << "touch a/b/f.txt" << (deep + QStringList{QStringLiteral("a/b/f.txt")});
        // Setting a property override must leave every ETag unchanged, so the expected list is
        // empty.
        QTest::newRow("property override") << "override a/b/f.txt" << QStringList();
    }

    void testEtagsUpTheTree()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, changed);
        // Both setup files go straight into the data folder, so the server learns about them only
        // by scanning it.
        TestUtils::writeFile(_server->userDir(), QStringLiteral("a/b/f.txt"), "f");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("x/y.txt"), "y");
        const QStringList paths{QString(), QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("a/b/f.txt"),
            QStringLiteral("x"), QStringLiteral("x/y.txt")};
        // If moved is set, the a/b/f.txt slot reads the entry at its new place. The MOVE row can
        // then compare the moved file's ETag with the one it had before the move.
        auto etags = [&](const QString &moved = {}) {
            QMap<QString, QString> out;
            for (const auto &p : paths) {
                out.insert(p, entry(p == QLatin1String("a/b/f.txt") && !moved.isEmpty() ? moved : p).props.value(d("getetag")));
            }
            return out;
        };
        const auto before = etags();
        // words[0] is the verb and words[1], plus words[2] for MOVE, are paths. None of the row
        // paths contain a space, so splitting on spaces cannot break a path.
        const auto words = change.split(QLatin1Char(' '));
        const auto verb = words[0];
        QString moved;
        if (verb == QLatin1String("PUT")) {
            QVERIFY(_server->putFile({}, words[1], "changed"));
        } else if (verb == QLatin1String("MKCOL")) {
            QVERIFY(_server->makeDir({}, words[1]));
        } else if (verb == QLatin1String("DELETE")) {
            // Deleting an existing file is expected to answer 204 No Content.
            QCOMPARE(send("DELETE", davUrl(words[1])).status, 204);
        } else if (verb == QLatin1String("MOVE")) {
            // The Destination is a full, encoded URL. The answer is 201 because nothing exists yet
            // at x/f.txt.
            QCOMPARE(send("MOVE", davUrl(words[1]), {}, {{"Destination", davUrl(words[2]).toEncoded()}}).status, 201);
            moved = words[2];
        } else if (verb == QLatin1String("write")) {
            TestUtils::writeFile(_server->userDir(), words[1], "changed");
        } else if (verb == QLatin1String("remove")) {
            QVERIFY(QFile::remove(_server->userDir() + QLatin1Char('/') + words[1]));
        } else if (verb == QLatin1String("touch")) {
            QFile f(_server->userDir() + QLatin1Char('/') + words[1]);
            // The file is opened before setFileTime because QFileDevice::setFileTime only works on
            // an open file.
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::fromSecsSinceEpoch(1500000000), QFileDevice::FileModificationTime));
        } else if (verb == QLatin1String("override")) {
            // The override goes through the test server's own call, not a WebDAV request.
            QVERIFY(_server->setProperties({}, words[1], {{QStringLiteral("tw:permissions"), QStringLiteral("G")}}));
        }
        const auto after = etags(moved);
        QStringList actual;
        // actual is built in the same order as paths, so QCOMPARE needs each row's changed list in
        // that order too: "", a, a/b, a/b/f.txt, x.
        for (const auto &p : paths) {
            // A removed entry has no ETag to compare.
            if (!after.value(p).isEmpty() && after.value(p) != before.value(p)) {
                actual.append(p);
            }
        }
        QCOMPARE(actual, changed);
    }

    void testFileIdsSurviveMove()
    {
        // The file ids checked below belong to entries that were first written on disk, not
        // uploaded.
        TestUtils::writeFile(_server->userDir(), QStringLiteral("f.txt"), "content");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("dir/inner.txt"), "inner");
        const auto fileId = entry(QStringLiteral("f.txt")).props.value(tw("id"));
        const auto innerId = entry(QStringLiteral("dir/inner.txt")).props.value(tw("id"));
        // The ETag of dir/inner.txt is saved so the test can later check that moving its parent
        // folder leaves it unchanged.
        const auto innerEtag = entry(QStringLiteral("dir/inner.txt")).props.value(d("getetag"));
        QVERIFY(!fileId.isEmpty());

        // The destination name contains a space, which toEncoded sends percent-encoded.
        auto reply = send("MOVE", davUrl(QStringLiteral("f.txt")), {},
            {{"Destination", davUrl(QStringLiteral("dir/renamed file.txt")).toEncoded()}});
        QCOMPARE(reply.status, 201);
        // The MOVE reply carries the moved entry's id in the TW-FileId header, compared here as
        // Latin-1 bytes.
        QCOMPARE(reply.header("TW-FileId"), fileId.toLatin1());
        QCOMPARE(entry(QStringLiteral("dir/renamed file.txt")).props.value(tw("id")), fileId);
        // After the move the old path no longer exists, so a Depth 0 PROPFIND on it answers 404.
        QCOMPARE(send("PROPFIND", davUrl(QStringLiteral("f.txt")), {}, {{"Depth", "0"}}).status, 404);
        QVERIFY(QFile::exists(_server->userDir() + QStringLiteral("/dir/renamed file.txt")));

        // A folder moves with everything below it; a Destination may be a bare path.
        reply = send("MOVE", davUrl(QStringLiteral("dir")), {}, {{"Destination", _server->davTarget({}, QStringLiteral("moved"))}});
        // 201 because nothing existed at moved before.
        QCOMPARE(reply.status, 201);
        // Both the id and the ETag of moved/inner.txt must come through the folder move unchanged.
        QCOMPARE(entry(QStringLiteral("moved/inner.txt")).props.value(tw("id")), innerId);
        QCOMPARE(entry(QStringLiteral("moved/inner.txt")).props.value(d("getetag")), innerEtag);
        // The file moved into dir earlier travels with the folder and keeps the id it has had
        // since f.txt.
        QCOMPARE(entry(QStringLiteral("moved/renamed file.txt")).props.value(tw("id")), fileId);
    }

    void testPathEscapesRefused_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("destination");

        // Every row's target starts with this user's WebDAV prefix, and each row tries to reach a
        // path outside that user's folder.
        const QByteArray base = "/remote.php/dav/files/alice/";
        QTest::newRow("dot dot") << QByteArray("GET") << base + "../bob/secret.txt" << QByteArray();
        // %2e is an encoded dot, so this row is the dot dot row hidden behind percent-encoding.
        QTest::newRow("encoded dot dot") << QByteArray("GET") << base + "%2e%2e/bob/secret.txt" << QByteArray();
        QTest::newRow("dot dot inside") << QByteArray("PUT") << base + "dir/../../bob/new.txt" << QByteArray();
        // Here %2f hides the slashes, so the dot segments only appear after the path is decoded.
        QTest::newRow("encoded slash") << QByteArray("PUT") << base + "dir%2f..%2f..%2fbob%2fnew.txt" << QByteArray();
        QTest::newRow("NUL") << QByteArray("PUT") << base + "a%00b.txt" << QByteArray();
        QTest::newRow("not UTF-8") << QByteArray("PUT") << base + "a%ff.txt" << QByteArray();
        // MKCOL on .. would create the parent of the user folder itself.
        QTest::newRow("MKCOL dot dot") << QByteArray("MKCOL") << base + ".." << QByteArray();
        QTest::newRow("MOVE to dot dot") << QByteArray("MOVE") << base + "mine.txt" << base + "../bob/stolen.txt";
        // The destination is a valid path, but it lies under a different user's prefix than the
        // authenticated one.
        QTest::newRow("MOVE to other user") << QByteArray("MOVE") << base + "mine.txt" << QByteArray("/remote.php/dav/files/bob/stolen.txt");
        QTest::newRow("MOVE to another server") << QByteArray("MOVE") << base + "mine.txt" << QByteArray("http://example.org" + base + "x.txt");
    }

    void testPathEscapesRefused()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, destination);

        // The other user's folder gets one file to protect, and the requesting user gets a MOVE
        // source and a folder named dir for the dot dot inside row.
        TestUtils::writeFile(_server->userDir(QStringLiteral("bob")), QStringLiteral("secret.txt"), "secret");
        TestUtils::writeFile(_server->userDir(QStringLiteral("alice")), QStringLiteral("mine.txt"), "mine");
        TestUtils::makeDir(_server->userDir(QStringLiteral("alice")), QStringLiteral("dir"));
        // Requests are authorized as the user whose prefix base holds, so every target or
        // destination outside it must be refused.
        TestServer::Headers headers{{"Authorization", _server->authorizationHeader(QStringLiteral("alice"))}};
        if (!destination.isEmpty()) {
            headers.append({"Destination", destination});
        }
        // Raw request targets: QUrl would resolve the dot segments before they reach the server.
        const auto reply = _server->request(verb, target, verb == "PUT" ? QByteArray("x") : QByteArray(), headers);
        // ok confirms a response arrived at all, before its status is checked.
        QVERIFY(reply.ok);
        // Any of these three statuses counts as a refusal.
        QVERIFY2(reply.status == 400 || reply.status == 403 || reply.status == 502, qPrintable(QString::number(reply.status)));
        QVERIFY(!reply.body.contains("secret"));
        // The other user's folder must still hold exactly secret.txt: nothing written, moved in or
        // created there.
        const QStringList bobFiles = QDir(_server->userDir(QStringLiteral("bob"))).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(bobFiles, QStringList{QStringLiteral("secret.txt")});
        // The MOVE source is still in place, so a refused move removed nothing either.
        QVERIFY(QFile::exists(_server->userDir(QStringLiteral("alice")) + QStringLiteral("/mine.txt")));
        // No files may appear at the top of the data folder. This catches a write that climbed
        // above every user folder.
        QCOMPARE(QDir(_server->dataDir()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
    }

    void testSymbolicLinksAreNotFollowed()
    {
        TestUtils::writeFile(_server->userDir(QStringLiteral("bob")), QStringLiteral("secret.txt"), "secret");
        // One link points to another user's whole folder and one to a single file in it. Both are
        // placed in the default user's folder.
        QVERIFY(QFile::link(_server->userDir(QStringLiteral("bob")), _server->userDir() + QStringLiteral("/bobs")));
        QVERIFY(QFile::link(_server->userDir(QStringLiteral("bob")) + QStringLiteral("/secret.txt"), _server->userDir() + QStringLiteral("/s.txt")));
        TestUtils::writeFile(_server->userDir(), QStringLiteral("plain.txt"), "plain");

        const auto listing = propfind(QString(), "1");
        // A Depth 1 listing of the root returns only the root and plain.txt, so neither link is
        // listed.
        QCOMPARE(listing.size(), 2);
        QCOMPARE(listing[1].href, QStringLiteral("/remote.php/dav/files/alice/plain.txt"));
        QCOMPARE(send("GET", davUrl(QStringLiteral("bobs/secret.txt"))).status, 404);
        QCOMPARE(send("GET", davUrl(QStringLiteral("s.txt"))).status, 404);
        // A PUT through the folder link is answered 409, and the next line checks that no file was
        // created in the linked folder.
        QCOMPARE(send("PUT", davUrl(QStringLiteral("bobs/new.txt")), "x").status, 409);
        QVERIFY(!QFile::exists(_server->userDir(QStringLiteral("bob")) + QStringLiteral("/new.txt")));
    }

    void testFolderSizes()
    {
        // Sizes 10, 5 and 3 give a/b 10, a 10 + 5 = 15 and the root 18. The empty folder gives 0.
        TestUtils::writeFile(_server->userDir(), QStringLiteral("a/b/c.txt"), QByteArray(10, 'c'));
        TestUtils::writeFile(_server->userDir(), QStringLiteral("a/d.txt"), QByteArray(5, 'd'));
        TestUtils::writeFile(_server->userDir(), QStringLiteral("e.txt"), QByteArray(3, 'e'));
        TestUtils::makeDir(_server->userDir(), QStringLiteral("empty"));
        // Listing keys are the hrefs with the user prefix removed, so folders keep their trailing
        // slash, such as "a/". a/b is not a child of the root, so it is fetched on its own and
        // stored under "a/b/" to match that form.
        auto sizes = [this] {
            QMap<QString, QString> out;
            for (const auto &e : propfind(QString(), "1")) {
                out.insert(e.href.mid(QStringLiteral("/remote.php/dav/files/alice/").size()), e.props.value(tw("size")));
            }
            out.insert(QStringLiteral("a/b/"), entry(QStringLiteral("a/b")).props.value(tw("size")));
            return out;
        };
        auto s = sizes();
        QCOMPARE(s.value(QString()), QStringLiteral("18"));
        QCOMPARE(s.value(QStringLiteral("a/")), QStringLiteral("15"));
        QCOMPARE(s.value(QStringLiteral("a/b/")), QStringLiteral("10"));
        QCOMPARE(s.value(QStringLiteral("empty/")), QStringLiteral("0"));
        QCOMPARE(s.value(QStringLiteral("e.txt")), QStringLiteral("3"));

        // A change through WebDAV and one in the data folder, both deep below.
        QVERIFY(_server->putFile({}, QStringLiteral("a/b/c.txt"), QByteArray(30, 'c')));
        TestUtils::writeFile(_server->userDir(), QStringLiteral("a/b/new.txt"), QByteArray(100, 'n'));
        s = sizes();
        QCOMPARE(s.value(QString()), QStringLiteral("138"));
        QCOMPARE(s.value(QStringLiteral("a/")), QStringLiteral("135"));
        QCOMPARE(s.value(QStringLiteral("a/b/")), QStringLiteral("130"));
    }
};

QTEST_GUILESS_MAIN(TestServerStorage)
#include "test_serverstorage.moc"
