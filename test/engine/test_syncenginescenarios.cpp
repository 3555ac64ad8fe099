// Whole sync runs over changes on either side, each run again until a run has nothing left
// to do: both trees and the journal must then agree with the expected tree.

#include "enginerun.h"
#include "logcapture.h"
#include "synctestcase.h"
#include "utility.h"

#include <QScopeGuard>
#include <QTest>

using namespace TWC;
using TestUtils::EngineRun;

namespace {
// One whole run: the tree both sides start from, the changes on each side, and the tree
// both sides and the journal must end with.
struct ScenarioRow
{
    QStringList synced {};
    QStringList serverChanges {};
    QStringList localChanges {};
    QStringList expected {};
    // Requests that must not be sent (a rename is no new transfer): "GET", "PUT".
    QStringList forbiddenMethods {};
};

// One request the server fails on the way.
struct FaultRow
{
    QByteArray method {};
    QString path {};
    int status = -1; // 0: drop at once, -1: answer normally, -2: drop mid-body
    int cutAfter = -1; // the answer's body cut off after so many bytes
};
}

Q_DECLARE_METATYPE(ScenarioRow)
Q_DECLARE_METATYPE(FaultRow)

class TestSyncEngineScenarios : public TestUtils::SyncTestCase
{
    Q_OBJECT

private slots:
    void scenario_data()
    {
        QTest::addColumn<ScenarioRow>("row");

        const QStringList base{"A/a.txt=a", "A/B/b.txt=b", "c.txt=c"};
        const QStringList noTransfer{"PUT", "GET"};

        // Without content transfers.
        QTest::newRow("folder made on the server")
            << ScenarioRow{.synced = base, .serverChanges = {"N/", "N/M/"}, .expected = base + QStringList{"N/", "N/M/"}};
        QTest::newRow("folder made locally")
            << ScenarioRow{.synced = base, .localChanges = {"N/", "N/M/"}, .expected = base + QStringList{"N/", "N/M/"}};
        QTest::newRow("file deleted on the server")
            << ScenarioRow{.synced = base, .serverChanges = {"-c.txt"}, .expected = {"A/a.txt=a", "A/B/b.txt=b"}};
        QTest::newRow("file deleted locally")
            << ScenarioRow{.synced = base, .localChanges = {"-c.txt"}, .expected = {"A/a.txt=a", "A/B/b.txt=b"}};
        QTest::newRow("nested folder deleted on the server")
            << ScenarioRow{.synced = base, .serverChanges = {"-A"}, .expected = {"c.txt=c"}};
        QTest::newRow("nested folder deleted locally")
            << ScenarioRow{.synced = base, .localChanges = {"-A"}, .expected = {"c.txt=c"}};
        QTest::newRow("file renamed locally") << ScenarioRow{.synced = base,
            .localChanges = {"c.txt -> d.txt"},
            .expected = {"A/a.txt=a", "A/B/b.txt=b", "d.txt=c"},
            .forbiddenMethods = noTransfer};
        QTest::newRow("file renamed on the server") << ScenarioRow{.synced = base,
            .serverChanges = {"c.txt -> d.txt"},
            .expected = {"A/a.txt=a", "A/B/b.txt=b", "d.txt=c"},
            .forbiddenMethods = noTransfer};
        QTest::newRow("folder moved locally") << ScenarioRow{.synced = base,
            .localChanges = {"A -> Z/A"},
            .expected = {"Z/A/a.txt=a", "Z/A/B/b.txt=b", "c.txt=c"},
            .forbiddenMethods = noTransfer};
        QTest::newRow("folder moved on the server") << ScenarioRow{.synced = base,
            .serverChanges = {"A/B -> B"},
            .expected = {"A/a.txt=a", "B/b.txt=b", "c.txt=c"},
            .forbiddenMethods = noTransfer};
        QTest::newRow("odd names renamed locally") << ScenarioRow{
            .synced = {"with space.txt=1", "grüße ☃.txt=2", "hash#.txt=3", "per%25cent.txt=4", "a+b.txt=5"},
            .localChanges = {"with space.txt -> with more space.txt", "grüße ☃.txt -> ☃ grüße.txt",
                "hash#.txt -> #hash.txt", "per%25cent.txt -> %25.txt", "a+b.txt -> a+b+c.txt"},
            .expected = {"with more space.txt=1", "☃ grüße.txt=2", "#hash.txt=3", "%25.txt=4", "a+b+c.txt=5"},
            .forbiddenMethods = noTransfer};
        QTest::newRow("case-only rename locally") << ScenarioRow{.synced = base,
            .localChanges = {"c.txt -> C.txt"},
            .expected = {"A/a.txt=a", "A/B/b.txt=b", "C.txt=c"},
            .forbiddenMethods = noTransfer};

        // With content transfers.
        QTest::newRow("new files on both sides") << ScenarioRow{.synced = base,
            .serverChanges = {"A/s.txt=server", "S/e.txt="},
            .localChanges = {"A/l.txt=local@1700000500", "L/e.txt=@1700000500"},
            .expected = base + QStringList{"A/s.txt=server", "S/e.txt=", "A/l.txt=local", "L/e.txt="}};
        QTest::newRow("file changed on the server") << ScenarioRow{.synced = base,
            .serverChanges = {"A/a.txt=server@1700000500"},
            .expected = {"A/a.txt=server", "A/B/b.txt=b", "c.txt=c"}};
        QTest::newRow("file changed locally") << ScenarioRow{.synced = base,
            .localChanges = {"A/a.txt=local@1700000500"},
            .expected = {"A/a.txt=local", "A/B/b.txt=b", "c.txt=c"}};
        QTest::newRow("changed on the server, deleted locally") << ScenarioRow{.synced = base,
            .serverChanges = {"c.txt=server@1700000500"},
            .localChanges = {"-c.txt"},
            .expected = {"A/a.txt=a", "A/B/b.txt=b", "c.txt=server"}};
        QTest::newRow("changed locally, deleted on the server") << ScenarioRow{.synced = base,
            .serverChanges = {"-c.txt"},
            .localChanges = {"c.txt=local@1700000500"},
            .expected = {"A/a.txt=a", "A/B/b.txt=b", "c.txt=local"}};
        QTest::newRow("folder deleted on the server, file added inside locally") << ScenarioRow{.synced = base,
            .serverChanges = {"-A"},
            .localChanges = {"A/B/new.txt=new@1700000500"},
            .expected = {"A/B/new.txt=new", "c.txt=c"}};
        QTest::newRow("folder deleted locally, file added inside on the server") << ScenarioRow{.synced = base,
            .serverChanges = {"A/B/new.txt=new"},
            .localChanges = {"-A"},
            .expected = {"A/B/new.txt=new", "c.txt=c"}};
        QTest::newRow("folder deleted on the server, entries added at two depths locally") << ScenarioRow{.synced = base,
            .serverChanges = {"-A"},
            .localChanges = {"A/x.txt=x@1700000500", "A/B/C/y.txt=y@1700000500"},
            .expected = {"A/x.txt=x", "A/B/C/y.txt=y", "c.txt=c"}};
        QTest::newRow("folder deleted locally, entries added at two depths on the server") << ScenarioRow{.synced = base,
            .serverChanges = {"A/x.txt=x", "A/B/C/y.txt=y"},
            .localChanges = {"-A"},
            .expected = {"A/x.txt=x", "A/B/C/y.txt=y", "c.txt=c"}};
        QTest::newRow("folder deleted on the server, replaced by a file locally") << ScenarioRow{.synced = base,
            .serverChanges = {"-A"},
            .localChanges = {"-A", "A=local@1700000500"},
            .expected = {"A=local", "c.txt=c"}};
        QTest::newRow("file became a folder locally") << ScenarioRow{.synced = base,
            .localChanges = {"-c.txt", "c.txt/inner.txt=i@1700000500"},
            .expected = {"A/a.txt=a", "A/B/b.txt=b", "c.txt/inner.txt=i"}};
        QTest::newRow("names with odd characters, new locally") << ScenarioRow{
            .localChanges = {"with space.txt=1@1700000500", "grüße ☃.txt=2@1700000500", "hash#.txt=3@1700000500",
                "per%cent.txt=4@1700000500", "a+b.txt=5@1700000500"},
            .expected = {"with space.txt=1", "grüße ☃.txt=2", "hash#.txt=3", "per%cent.txt=4", "a+b.txt=5"}};
    }

    void scenario()
    {
        QFETCH(ScenarioRow, row);

        auto &f = *_fixture;
        QVERIFY2(f.setSynced(row.synced) && f.changeServer(row.serverChanges) && f.changeLocal(row.localChanges),
            qPrintable(f.errorString()));
        QVERIFY(f.server().clearRecordedRequests());

        EngineRun engine(f);
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(f.checkSynced(row.expected), QString());
        for (const auto &method : std::as_const(row.forbiddenMethods)) {
            QCOMPARE(f.server().recordedRequests(method.toLatin1(), QStringLiteral("/remote.php/dav/files/")).size(), 0);
        }
    }

    // A run that fails on the way leaves both sides and the journal so that the next runs end
    // with both sides equal and nothing lost.
    void recoversFromFaults_data()
    {
        QTest::addColumn<FaultRow>("row");

        QTest::newRow("503 on a listing") << FaultRow{.method = "PROPFIND", .path = QStringLiteral("A/"), .status = 503};
        QTest::newRow("download dropped") << FaultRow{.method = "GET", .path = QStringLiteral("A/s.txt"), .status = 0};
        QTest::newRow("download cut short")
            << FaultRow{.method = "GET", .path = QStringLiteral("A/s.txt"), .status = -1, .cutAfter = 3};
        QTest::newRow("upload cut off in transit") << FaultRow{.method = "PUT", .path = QStringLiteral("A/l.txt"), .status = -2};
        QTest::newRow("503 on an upload") << FaultRow{.method = "PUT", .path = QStringLiteral("A/l.txt"), .status = 503};
    }

    void recoversFromFaults()
    {
        QFETCH(FaultRow, row);

        auto &f = *_fixture;
        QVERIFY2(f.setSynced({"A/a.txt=a", "c.txt=c"}) && f.changeServer({"A/s.txt=from the server"})
                && f.changeLocal({"A/l.txt=from here@1700000500"}),
            qPrintable(f.errorString()));
        TestUtils::TestServer::Fault fault;
        fault.method = row.method;
        fault.path = QStringLiteral("/remote.php/dav/files/alice/") + row.path;
        fault.drop = row.status == 0;
        fault.status = row.status > 0 ? row.status : 0;
        fault.cutAfter = row.cutAfter;
        if (row.status == -2) {
            fault.dropAfterBytes = 2;
        }
        QVERIFY(f.server().injectFault(fault) != 0);

        EngineRun engine(f);
        const auto first = engine.run();
        QVERIFY(first.finished);
        // The failed item waits in the error blacklist; let its wait be over.
        QVERIFY(f.journal().deleteStaleErrorBlacklistEntries({}));
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(f.checkSynced({"A/a.txt=a", "A/s.txt=from the server", "A/l.txt=from here", "c.txt=c"}), QString());
    }

    void replacedByFolderInOneRun_data()
    {
        QTest::addColumn<QStringList>("localChanges");
        QTest::addColumn<QStringList>("expected");

        const QStringList rest{"A/a.txt=a", "c.txt=c"};
        QTest::newRow("one file inside") << QStringList{"-c.txt", "c.txt/inner.txt=i@1700000500"}
                                         << rest + QStringList{"c.txt/inner.txt=i"};
        QTest::newRow("folders inside") << QStringList{"-c.txt", "c.txt/x.txt=x@1700000500", "c.txt/D/E/y.txt=y@1700000500", "c.txt/F/"}
                                        << rest + QStringList{"c.txt/x.txt=x", "c.txt/D/E/y.txt=y", "c.txt/F/"};
        QTest::newRow("in a subfolder") << QStringList{"-A/a.txt", "A/a.txt/inner.txt=i@1700000500"}
                                        << QStringList{"A/a.txt/inner.txt=i", "c.txt=c"};
    }

    // A local file replaced by a folder: the folder and everything in it go up in one run.
    void replacedByFolderInOneRun()
    {
        QFETCH(QStringList, localChanges);
        QFETCH(QStringList, expected);
        auto &f = *_fixture;
        QVERIFY2(f.setSynced({"A/a.txt=a", "c.txt=c"}) && f.changeLocal(localChanges), qPrintable(f.errorString()));
        EngineRun engine(f);
        const auto result = engine.run();
        QVERIFY(result.finished && result.success);
        QCOMPARE(f.checkTrees(expected), QString());
        // The folders above hold the ETags of before the uploads until a run lists them.
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(f.checkSynced(expected), QString());
    }

    void folderReplacesFileChangedOnServer_data()
    {
        QTest::addColumn<FaultRow>("row");

        QTest::newRow("uninterrupted") << FaultRow{};
        QTest::newRow("keeping the server's file dropped") << FaultRow{.method = "GET", .path = QStringLiteral("vf"), .status = 0};
        QTest::newRow("deleting the server's file dropped") << FaultRow{.method = "DELETE", .path = QStringLiteral("vf"), .status = 0};
        QTest::newRow("server's file changed again before the delete")
            << FaultRow{.method = "DELETE", .path = QStringLiteral("vf"), .status = 412};
        QTest::newRow("making the folder dropped") << FaultRow{.method = "MKCOL", .path = QStringLiteral("vf"), .status = 0};
        QTest::newRow("upload inside the folder dropped")
            << FaultRow{.method = "PUT", .path = QStringLiteral("vf/inner.txt"), .status = 0};
    }

    // A local file replaced by a folder while the server edited the file: the folder wins and
    // goes up with its content, the server's edit is kept as a local conflict copy beside it,
    // as for the reverse case. A run that fails on the way ends the same way on the next one.
    void folderReplacesFileChangedOnServer()
    {
        QFETCH(FaultRow, row);

        auto &f = *_fixture;
        QVERIFY2(f.setSynced({"vf=base", "c.txt=c"}) && f.changeServer({"vf=server edit@1700000500"})
                && f.changeLocal({"-vf", "vf/inner.txt=i@1700000600", "vf/D/d.txt=d@1700000600"}),
            qPrintable(f.errorString()));
        if (!row.method.isEmpty()) {
            TestUtils::TestServer::Fault fault;
            fault.method = row.method;
            fault.path = QStringLiteral("/remote.php/dav/files/alice/") + row.path;
            fault.match = TestUtils::TestServer::Fault::Match::Exact;
            fault.drop = row.status == 0;
            fault.status = row.status > 0 ? row.status : 0;
            QVERIFY(f.server().injectFault(fault) != 0);
        }

        EngineRun engine(f);
        QVERIFY(engine.run().finished);
        QVERIFY(f.journal().deleteStaleErrorBlacklistEntries({}));
        QCOMPARE(engine.runUntilQuiet(), QString());

        const QStringList expected{"vf/inner.txt=i", "vf/D/d.txt=d", "c.txt=c"};
        QStringList local = f.localTree();
        const QStringList copies = TestUtils::SyncTree::takeConflictCopies(local);
        QCOMPARE(copies, QStringList{QStringLiteral("server edit")});
        QCOMPARE(TestUtils::SyncTree::diff(local, expected), QString());
        QCOMPARE(TestUtils::SyncTree::diff(f.serverTree(), expected), QString());
        QCOMPARE(f.checkJournal(), QString());
        const auto conflicts = f.journal().conflictRecordPaths();
        QCOMPARE(conflicts.size(), 1);
        QCOMPARE(f.journal().conflictRecord(conflicts.first())._initialBasePath, QByteArray("vf"));
    }

    // The server stopped and started again on the same data is the same server: its entries
    // keep their ids and ETags, so a run transfers nothing, and local changes made while it
    // was down reach it as such (a rename as a move, not a new upload).
    void serverRestartedBetweenRuns()
    {
        auto &f = *_fixture;
        const QStringList base{"A/a.txt=a", "A/B/b.txt=b", "c.txt=c", "d.txt=d"};
        QVERIFY2(f.setSynced(base), qPrintable(f.errorString()));
        EngineRun engine(f);
        QCOMPARE(engine.runUntilQuiet(), QString());

        QVERIFY2(f.server().restart(), qPrintable(f.server().errorString()));
        auto result = engine.run();
        QVERIFY(result.finished && result.success);
        QCOMPARE(result.changes(), QStringList());
        const auto davFiles = QStringLiteral("/remote.php/dav/files/alice/");
        for (const QByteArray method : {"GET", "PUT", "MOVE", "DELETE", "MKCOL"}) {
            QCOMPARE(f.server().requestCount(method, davFiles, 0, TestUtils::TestServer::PathMatch::Prefix), 0);
        }
        QCOMPARE(f.checkSynced(base), QString());

        bool changed = false;
        QVERIFY2(f.server().restart([&] { changed = f.changeLocal({"c.txt=edited@1700000500", "-d.txt", "A/a.txt -> A/z.txt"}); }),
            qPrintable(f.server().errorString()));
        QVERIFY2(changed, qPrintable(f.errorString()));
        QCOMPARE(engine.runUntilQuiet(), QString());
        const QStringList expected{"A/z.txt=a", "A/B/b.txt=b", "c.txt=edited"};
        QCOMPARE(f.checkSynced(expected), QString());
        QCOMPARE(f.server().requestCount("GET", davFiles, 0, TestUtils::TestServer::PathMatch::Prefix), 0);
        QCOMPARE(f.server().requestCount("PUT", davFiles, 0, TestUtils::TestServer::PathMatch::Prefix), 1);
        QCOMPARE(f.server().requestCount("DELETE", davFiles, 0, TestUtils::TestServer::PathMatch::Prefix), 1);
        QCOMPARE(f.server().requestCount("MOVE", davFiles, 0, TestUtils::TestServer::PathMatch::Prefix), 1);
    }

    // People read the log when something went wrong: a run whose requests all succeed (201
    // for folders, uploads and moves among them) logs no request as failed.
    void successfulRunLogsNoError()
    {
        auto &f = *_fixture;
        QVERIFY2(f.setSynced({"A/a.txt=a", "c.txt=c"}) && f.changeServer({"S/s.txt=server"})
                && f.changeLocal({"N/M/n.txt=new@1700000500", "c.txt -> d.txt", "A/a.txt=edited@1700000500"}),
            qPrintable(f.errorString()));
        EngineRun engine(f);
        TestUtils::LogCapture log;
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(f.checkSynced({"A/a.txt=edited", "N/M/n.txt=new", "S/s.txt=server", "d.txt=c"}), QString());
        QVERIFY(f.server().requestCount("MKCOL", QStringLiteral("/remote.php/dav/files/alice/N")) == 1);
        for (const auto &line : log.lines()) {
            const bool quiet = line.type == QtDebugMsg || line.type == QtInfoMsg;
            QVERIFY2(quiet || !line.category.startsWith(QLatin1String("vantory.sync.networkjob")),
                qPrintable(line.category + ": " + line.message));
            QVERIFY2(!line.message.contains(QStringLiteral("Network request error"))
                    && !line.message.contains(QStringLiteral("error string")),
                qPrintable(line.message));
        }
    }

    void changeInsideDeletedFolder_data()
    {
        QTest::addColumn<QStringList>("serverChanges");
        QTest::addColumn<QStringList>("localChanges");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("deleted locally, changed on the server")
            << QStringList{"A/a.txt=server@1700000500"} << QStringList{"-A"}
            << QStringList{"A/a.txt=server", "c.txt=c"};
        QTest::newRow("deleted on the server, changed locally")
            << QStringList{"-A"} << QStringList{"A/a.txt=local@1700000500"}
            << QStringList{"A/a.txt=local", "c.txt=c"};
        QTest::newRow("deleted locally, changed on the server two levels down")
            << QStringList{"A/B/b.txt=server@1700000500"} << QStringList{"-A"}
            << QStringList{"A/B/b.txt=server", "c.txt=c"};
        QTest::newRow("deleted on the server, changed locally two levels down")
            << QStringList{"-A"} << QStringList{"A/B/b.txt=local@1700000500"}
            << QStringList{"A/B/b.txt=local", "c.txt=c"};
        QTest::newRow("subfolder deleted locally, changed on the server")
            << QStringList{"A/B/b.txt=server@1700000500"} << QStringList{"-A/B"}
            << QStringList{"A/a.txt=a", "A/k.txt=k", "A/B/b.txt=server", "c.txt=c"};
    }

    // A file changed on one side inside a folder the other side deleted: the folder is made
    // again where it was deleted and the change reaches both sides in the same run; the
    // unchanged entries of the folder stay deleted.
    void changeInsideDeletedFolder()
    {
        QFETCH(QStringList, serverChanges);
        QFETCH(QStringList, localChanges);
        QFETCH(QStringList, expected);
        auto &f = *_fixture;
        QVERIFY2(f.setSynced({"A/a.txt=a", "A/k.txt=k", "A/B/b.txt=b", "A/B/l.txt=l", "c.txt=c"})
                && f.changeServer(serverChanges) && f.changeLocal(localChanges),
            qPrintable(f.errorString()));
        EngineRun engine(f);
        const auto result = engine.run();
        QVERIFY(result.finished);
        QVERIFY2(result.success, qPrintable(result.errors.join(QStringLiteral("; "))));
        QCOMPARE(f.checkTrees(expected), QString());
        // The folders hold the ETags of before this run's changes until a run lists them,
        // which changes nothing else.
        QCOMPARE(engine.runUntilQuiet(1), QString());
        QCOMPARE(f.checkSynced(expected), QString());
    }

    // A file dated after 2106 (beyond the unsigned 32 bits of a time that the download side
    // takes) stays local with an error instead of going up and failing every later run; dated
    // within range, it goes up.
    void fileDatedAfter2106()
    {
        auto &f = *_fixture;
        QVERIFY2(f.setSynced({"c.txt=c"}) && f.localWrite(QStringLiteral("late.txt"), "late", 4354819200),
            qPrintable(f.errorString()));
        EngineRun engine(f);
        const auto first = engine.run();
        QVERIFY(first.finished);
        QCOMPARE(first.changes(), QStringList{QStringLiteral("late.txt ERROR NormalError")});
        QCOMPARE(first.completedItem(QStringLiteral("late.txt"))->_errorString,
            QStringLiteral("Cannot sync due to invalid modification time"));
        QCOMPARE(TestUtils::SyncTree::diff(f.serverTree(), {"c.txt=c"}), QString());

        QVERIFY2(f.localTouch(QStringLiteral("late.txt"), 1700000900), qPrintable(f.errorString()));
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(f.checkSynced({"c.txt=c", "late.txt=late"}), QString());
    }

    void caseClashCopyGoesOnceSolved_data()
    {
        QTest::addColumn<QStringList>("server"); // what the server holds once the clash is solved
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("the clashing name deleted on the server") << QStringList{"Doc.txt=upper"} << QStringList{"Doc.txt=upper"};
        QTest::newRow("the other name deleted on the server") << QStringList{"doc.txt=lower@1700000500"}
                                                              << QStringList{"doc.txt=lower"};
    }

    // On a case-preserving file system two server names that differ only in letter case
    // cannot both be local: the second download is put aside as a case-clash copy, recorded
    // in the journal. Once the server holds only one of the names, the copy goes and both
    // sides end equal.
    void caseClashCopyGoesOnceSolved()
    {
        QFETCH(QStringList, server);
        QFETCH(QStringList, expected);
        const bool wasCasePreserving = Utility::fsCasePreserving_override;
        Utility::fsCasePreserving_override = true;
        const auto restore = qScopeGuard([wasCasePreserving] { Utility::fsCasePreserving_override = wasCasePreserving; });

        auto &f = *_fixture;
        const QString copy = QStringLiteral("doc (case clash from 2024-01-01 120000).txt");
        QVERIFY2(f.setSynced(server.filter(QStringLiteral("Doc.txt"))) && f.changeServer(server.filter(QStringLiteral("doc.txt")))
                && f.localWrite(copy, "lower", 1700000500),
            qPrintable(f.errorString()));
        ConflictRecord record;
        record._path = copy.toUtf8();
        record._initialBasePath = "doc.txt";
        f.journal().setCaseConflictRecord(record);

        EngineRun engine(f);
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(f.checkSynced(expected), QString());
        QVERIFY(f.journal().caseClashConflictRecordPaths().isEmpty());
    }

    // Both sides changed the same file: the server's content takes the name, the local one
    // survives in a conflict copy.
    void bothChanged()
    {
        auto &f = *_fixture;
        QVERIFY2(f.setSynced({"a.txt=base"}) && f.changeServer({"a.txt=server side@1700000500"})
                && f.changeLocal({"a.txt=local side@1700000600"}),
            qPrintable(f.errorString()));
        EngineRun engine(f);
        QCOMPARE(engine.runUntilQuiet(), QString());
        // Conflict copies stay local unless the server asks for them.
        QCOMPARE(f.serverTree().filter(QStringLiteral("a.txt=server side@")).size(), 1);
        const QStringList local = f.localTree();
        QCOMPARE(local.filter(QStringLiteral("a.txt=server side@")).size(), 1);
        const auto copies = local.filter(QStringLiteral(" (conflicted copy "));
        QCOMPARE(copies.size(), 1);
        QVERIFY2(copies.first().contains(QStringLiteral("=local side@")), qPrintable(copies.first()));
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineScenarios)
#include "test_syncenginescenarios.moc"
