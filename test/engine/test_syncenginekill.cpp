// A run killed (SIGKILL) at many points of its work, then run again: both sides must end
// equal to what an uninterrupted run gives, with nothing lost or doubled, and the journal
// must open and agree with both sides. The killed run is another process (this binary again,
// see SyncChild); the test server kills it when the chosen request arrives, so each row hits
// the same point every time.

#include "childprocess.h"
#include "enginerun.h"
#include "syncchild.h"
#include "syncfixture.h"
#include "waiting.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QTest>

using TestUtils::EngineRun;
using TestUtils::SyncFixture;
using TestUtils::SyncTree;

namespace {

const QString conflictTag = QStringLiteral(" (conflicted copy ");

// Leftovers of interrupted transfers: "." + name + ".~" + hex digits.
QStringList temporaryFiles(const QString &root)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const auto name = QFileInfo(it.next()).fileName();
        if (name.startsWith(QLatin1Char('.')) && name.contains(QLatin1String(".~"))) {
            found.append(QDir(root).relativeFilePath(it.filePath()));
        }
    }
    return found;
}

bool hasPartialDownload(const QString &root)
{
    const auto files = temporaryFiles(root);
    for (const auto &file : files) {
        if (QFileInfo(root + QLatin1Char('/') + file).size() > 0) {
            return true;
        }
    }
    return false;
}

// Where the server kills the syncing child: at a request of that method and path.
struct KillRow
{
    QByteArray method {}; // "*": any
    QString path {}; // below the user's files; "": any
    int count = 0; // the count-th request of that method and path
    bool serve = false; // the server still carries the request out
    int bodyBytes = -1; // -1, or: killed this far into a download
};

} // namespace

Q_DECLARE_METATYPE(KillRow)

class TestSyncEngineKill : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> _fixture;
    QByteArray _down1 = SyncTree::patternData('a', 300 * 1024);
    QByteArray _down2 = SyncTree::patternData('k', 200 * 1024);
    QByteArray _up1 = SyncTree::patternData('A', 250 * 1024);
    QByteArray _up2 = SyncTree::patternData('K', 150 * 1024);

    // Work in both directions: new, changed, deleted files and folders on each side, a rename
    // on each side, a folder renamed here with one file deleted inside, and one file changed
    // on both sides. `expected` gets what an uninterrupted run leaves on both sides; the
    // conflict copy of "conf.txt" (local only) comes on top.
    bool prepare(SyncFixture &f, QStringList *expected)
    {
        const bool ok = f.setSynced({"A/a1.txt=a1", "A/a2.txt=a2", "A/B/b1.txt=b1", "C/c1.txt=c1", "C/c2.txt=c2",
                            "D/d1.txt=d1", "D/d2.txt=d2", "E/e.txt=e", "F/f1.txt=f1", "F/f2.txt=f2",
                            "r.txt=renamed here", "s.txt=renamed there", "conf.txt=base", "x.txt=x", "y.txt=y"})
            && f.changeServer({"A/a1.txt=changed there@1700000500", "-C", "-y.txt", "conf.txt=server side@1700000500",
                "s.txt -> moved.txt", "E/new there.txt=n@1700000500", "S/small.txt=small@1700000500"})
            && f.serverWrite(QStringLiteral("S/down1.bin"), _down1, 1700000500)
            && f.serverWrite(QStringLiteral("S/down2.bin"), _down2, 1700000500)
            && f.changeLocal({"A/a2.txt=changed here@1700000600", "r.txt -> r renamed.txt",
                "conf.txt=local side@1700000600", "x.txt=x changed here@1700000600", "L/M/l1.txt=new here@1700000600",
                "F -> G", "-G/f2.txt"})
            && f.localWrite(QStringLiteral("L/up1.bin"), _up1, 1700000600)
            && f.localWrite(QStringLiteral("up2.bin"), _up2, 1700000600)
            // Last, so that no new entry takes over the folder's inode (which would read as a
            // move of the folder).
            && f.changeLocal({"-D"});
        if (!ok) {
            return false;
        }
        *expected = QStringList{"A/a1.txt=changed there", "A/a2.txt=changed here", "A/B/b1.txt=b1", "E/e.txt=e", "E/new there.txt=n",
            "L/M/l1.txt=new here", SyncTree::contentLine(QStringLiteral("L/up1.bin"), _up1),
            SyncTree::contentLine(QStringLiteral("up2.bin"), _up2), "S/small.txt=small",
            SyncTree::contentLine(QStringLiteral("S/down1.bin"), _down1),
            SyncTree::contentLine(QStringLiteral("S/down2.bin"), _down2), "r renamed.txt=renamed here", "moved.txt=renamed there",
            "conf.txt=server side", "x.txt=x changed here", "G/f1.txt=f1"};
        return true;
    }

    // Both sides as an uninterrupted run leaves them, the journal in agreement, no
    // temporary file anywhere.
    void checkEnd(SyncFixture &f, const QStringList &expected, const QStringList &mayReturn = {})
    {
        QStringList local = f.localTree();
        QStringList server = f.serverTree();
        // Entries that may come back come back on both sides alike.
        for (const auto &entry : mayReturn) {
            const auto inLocal = local.filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(entry) + QLatin1Char('@')));
            const auto inServer = server.filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(entry) + QLatin1Char('@')));
            QCOMPARE(inLocal, inServer);
            for (const auto &line : inLocal) {
                local.removeAll(line);
                server.removeAll(line);
            }
        }
        const auto copies = local.filter(conflictTag);
        QCOMPARE(copies.size(), 1);
        QVERIFY2(copies.first().startsWith(QLatin1String("conf (conflicted copy "))
                && copies.first().contains(QLatin1String("=local side@")),
            qPrintable(copies.first()));
        local.removeAll(copies.first());
        QCOMPARE(SyncTree::diff(local, expected), QString());
        QCOMPARE(SyncTree::diff(server, expected), QString());
        QCOMPARE(f.checkJournal(), QString());
        QCOMPARE(temporaryFiles(f.localPath()), QStringList());
    }

private slots:
    void initTestCase()
    {
        if (TestUtils::inChildProcess()) {
            return;
        }
        _fixture = std::make_unique<SyncFixture>();
        QVERIFY2(_fixture->isValid(), qPrintable(_fixture->errorString()));
    }

    void init()
    {
        if (_fixture) {
            QVERIFY2(_fixture->reset(), qPrintable(_fixture->errorString()));
        }
    }

    void cleanupTestCase() { _fixture.reset(); }

    // The run that gets killed; started by killedAndRunAgain.
    void childSync()
    {
        if (!TestUtils::inChildProcess()) {
            QSKIP("runs in a child of killedAndRunAgain");
        }
        QCOMPARE(TestUtils::SyncChild::runInChild(), 0);
    }

    // Sanity of the scenario itself: one uninterrupted run leaves what every row expects.
    void uninterrupted()
    {
        auto &f = *_fixture;
        QStringList expected;
        QVERIFY2(prepare(f, &expected), qPrintable(f.errorString()));
        EngineRun engine(f);
        QCOMPARE(engine.runUntilQuiet(), QString());
        checkEnd(f, expected);
    }

    void killedAndRunAgain_data()
    {
        QTest::addColumn<KillRow>("row");

        QTest::newRow("first request") << KillRow{.method = "*", .count = 1, .serve = true};
        QTest::newRow("listing inside discovery, unanswered") << KillRow{.method = "PROPFIND", .count = 3};
        QTest::newRow("last listings of discovery") << KillRow{.method = "PROPFIND", .count = 6, .serve = true};
        QTest::newRow("folder made, unrecorded") << KillRow{.method = "MKCOL", .count = 1, .serve = true};
        QTest::newRow("folder move done, unrecorded")
            << KillRow{.method = "MOVE", .path = QStringLiteral("F"), .count = 1, .serve = true};
        QTest::newRow("folder move not done") << KillRow{.method = "MOVE", .path = QStringLiteral("F"), .count = 1};
        QTest::newRow("file move done, unrecorded")
            << KillRow{.method = "MOVE", .path = QStringLiteral("r.txt"), .count = 1, .serve = true};
        QTest::newRow("delete done, unrecorded") << KillRow{.method = "DELETE", .count = 1, .serve = true};
        QTest::newRow("second delete not done") << KillRow{.method = "DELETE", .count = 2};
        QTest::newRow("first upload stored, unrecorded") << KillRow{.method = "PUT", .count = 1, .serve = true};
        QTest::newRow("third upload not stored") << KillRow{.method = "PUT", .count = 3};
        QTest::newRow("download asked for") << KillRow{.method = "GET", .count = 1};
        QTest::newRow("download part-way") << KillRow{
            .method = "GET",
            .path = QStringLiteral("S/down1.bin"),
            .count = 1,
            .serve = true,
            .bodyBytes = 64 * 1024};
        QTest::newRow("other download part-way") << KillRow{
            .method = "GET",
            .path = QStringLiteral("S/down2.bin"),
            .count = 1,
            .serve = true,
            .bodyBytes = 100 * 1024};
        QTest::newRow("request 15") << KillRow{.method = "*", .count = 15, .serve = true};
        QTest::newRow("request 22") << KillRow{.method = "*", .count = 22, .serve = true};
    }

    void killedAndRunAgain()
    {
        QFETCH(KillRow, row);

        auto &f = *_fixture;
        QStringList expected;
        QVERIFY2(prepare(f, &expected), qPrintable(f.errorString()));
        auto &server = f.server();

        TestUtils::SyncChild child(f);
        QVERIFY2(child.start(QStringLiteral("childSync")), qPrintable(child.errorString()));
        TestUtils::TestServer::KillSwitch kill;
        kill.pid = child.pid();
        kill.method = row.method;
        kill.path = row.path.isEmpty() ? QStringLiteral("/remote.php/dav/")
                                       : QStringLiteral("/remote.php/dav/files/alice/") + row.path;
        kill.count = row.count;
        kill.serve = row.serve;
        kill.bodyBytes = row.bodyBytes;
        QVERIFY2(server.armKillSwitch(kill), qPrintable(server.errorString()));
        child.go();
        if (row.bodyBytes >= 0) {
            // Killed once part of the answer is in the temporary file. The child's log is long
            // enough to hit QtTest's warning limit, so a miss says here what it saw.
            const bool partial = QTest::qWaitFor(
                [&] { return server.killSwitchState().held && hasPartialDownload(f.localPath()); }, TestUtils::scaledMs(30000));
            if (!partial) {
                const auto state = server.killSwitchState();
                QFAIL(qPrintable(QStringLiteral("No partial download held: held %1, matching requests %2, child running %3, "
                                                "temporary files [%4]; the child's last output:\n%5")
                                     .arg(state.held)
                                     .arg(state.seen)
                                     .arg(child.pid() != 0)
                                     .arg(temporaryFiles(f.localPath()).join(QStringLiteral(", ")),
                                         QString::fromUtf8(child.output().right(6000)))));
            }
            QVERIFY(server.fireKillSwitch());
        }
        QVERIFY(child.waitForEnd());
        QVERIFY2(child.killed(), child.output().right(4000).constData());
        // The server is through with the chosen request before the test looks.
        TWC_TRY_VERIFY(server.killSwitchState().killed);

        // As a restarted client: the journal must open after the kill.
        QVERIFY(f.journal().open());
        // The server moved the renamed folder but the run died before it heard so: the next
        // run cannot tell that move from two new folders, and the file deleted inside comes
        // back. A deletion undone, no loss; once the move is recorded it must not happen.
        QStringList mayReturn;
        if (SyncTree::parse(f.serverTree()).contains(QStringLiteral("G")) && !f.journalRecord(QStringLiteral("G")).isValid()) {
            mayReturn.append(QStringLiteral("G/f2.txt=f2"));
        }
        EngineRun engine(f);
        QCOMPARE(engine.runUntilQuiet(), QString());
        checkEnd(f, expected, mayReturn);
    }

    // The server stored a new file's upload but the client was killed before it heard so. The
    // next run finds the file on both sides as uploaded: it is synced, and a later edit is an
    // ordinary upload, never a conflict with the client's own upload.
    void killedUploadThenEdited()
    {
        auto &f = *_fixture;
        QVERIFY2(f.setSynced({"a.txt=a"}) && f.changeLocal({"new.txt=first@1700000600", "other.txt=o@1700000600"}),
            qPrintable(f.errorString()));
        auto &server = f.server();
        TestUtils::SyncChild child(f);
        QVERIFY2(child.start(QStringLiteral("childSync")), qPrintable(child.errorString()));
        TestUtils::TestServer::KillSwitch kill;
        kill.pid = child.pid();
        kill.method = "PUT";
        kill.path = QStringLiteral("/remote.php/dav/files/alice/new.txt");
        QVERIFY2(server.armKillSwitch(kill), qPrintable(server.errorString()));
        child.go();
        QVERIFY(child.waitForEnd());
        QVERIFY2(child.killed(), child.output().right(4000).constData());
        TWC_TRY_VERIFY(server.killSwitchState().killed);
        QVERIFY(f.journal().open());

        // One run, then the edit: a second run would already take the unrecorded file for
        // new on both sides, with the same content it ends without a conflict copy.
        EngineRun engine(f);
        const auto again = engine.run();
        QVERIFY(again.finished && again.success);
        QCOMPARE(f.checkTrees({"a.txt=a", "new.txt=first", "other.txt=o"}), QString());
        QVERIFY(f.journalRecord(QStringLiteral("new.txt")).isValid());

        QVERIFY2(f.localWrite(QStringLiteral("new.txt"), "edited after the kill", 1700000700), qPrintable(f.errorString()));
        const auto edit = engine.run();
        QVERIFY(edit.finished && edit.success);
        QCOMPARE(edit.changes().filter(QStringLiteral("new.txt")), QStringList{QStringLiteral("new.txt SYNC Success")});
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(f.checkSynced({"a.txt=a", "new.txt=edited after the kill", "other.txt=o"}), QString());
    }

    // The server kills only the registered process, once.
    void killSwitchChecksItsProcess()
    {
        auto &server = _fixture->server();
        TestUtils::TestServer::KillSwitch kill;
        kill.pid = 1;
        QVERIFY(!server.armKillSwitch(kill));
        kill.pid = QCoreApplication::applicationPid();
        QVERIFY(!server.armKillSwitch(kill)); // the server's parent
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineKill)
#include "test_syncenginekill.moc"
