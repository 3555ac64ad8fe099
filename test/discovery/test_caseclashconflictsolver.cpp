// The case-clash solver against the test server: who may rename, and a rename that never
// takes a name that is not known to be free, never overwrites, and cleans up after itself;
// once the folder has gone, a rename under way touches neither its journal nor its files. The
// solver says while its move is out, so that its owner keeps it until the answer is handled.

#include "discovery/caseclashconflictsolver.h"
#include "syncfixture.h"
#include "waiting.h"

#include <QSignalSpy>
#include <QTest>

using namespace TWC;
using TestUtils::SyncFixture;

class TestCaseClashConflictSolver : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> _f;
    const QString _copy = QStringLiteral("Dir/case (case clash from 2024-01-01 120000).txt");

    std::unique_ptr<CaseClashConflictSolver> makeSolver()
    {
        return std::make_unique<CaseClashConflictSolver>(_f->localPath(QStringLiteral("Dir/case.txt")),
            _f->localPath(_copy), _f->remotePath(), _f->localPath(), _f->account(), &_f->journal());
    }

    // What the solver reports, in order: "moving" and "idle" as its move starts and ends,
    // "done" and "failed".
    void recordReports(CaseClashConflictSolver &solver, QStringList &reports)
    {
        connect(&solver, &CaseClashConflictSolver::movingChanged, this,
            [&] { reports << QString::fromLatin1(solver.isMoving() ? "moving" : "idle"); });
        connect(&solver, &CaseClashConflictSolver::done, this, [&] { reports << QStringLiteral("done"); });
        connect(&solver, &CaseClashConflictSolver::failed, this, [&] { reports << QStringLiteral("failed"); });
    }

    bool waitForCheck(CaseClashConflictSolver &solver)
    {
        QSignalSpy spy(&solver, &CaseClashConflictSolver::allowedToRenameChanged);
        solver.checkIfAllowedToRename();
        return spy.wait(SyncFixture::defaultTimeoutMs);
    }

private slots:
    void initTestCase()
    {
        _f = std::make_unique<SyncFixture>();
        QVERIFY2(_f->isValid(), qPrintable(_f->errorString()));
    }

    void init()
    {
        QVERIFY2(_f->reset(), qPrintable(_f->errorString()));
        QVERIFY2(_f->setSynced({ QStringLiteral("Dir/Case.txt=upper") }), qPrintable(_f->errorString()));
        QVERIFY(_f->serverWrite(QStringLiteral("Dir/case.txt"), "lower"));
        QVERIFY(_f->localWrite(_copy, "lower"));
        ConflictRecord record;
        record._path = _f->localPath(QStringLiteral("Dir/case.txt")).toUtf8();
        record._initialBasePath = "Dir/case.txt";
        record._baseFileId = "id";
        _f->journal().setCaseConflictRecord(record);
    }

    void cleanupTestCase() { _f.reset(); }

    void testPermissionCheck_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("error");
        QTest::newRow("rename and move allowed") << QString() << true << QString();
        QTest::newRow("no move letter") << "perm GWDN" << false << "You don't have the permission to rename this file";
        QTest::newRow("no rename letter") << "perm GWDV" << false << "You don't have the permission to rename this file";
        QTest::newRow("file not found") << "fault 404" << true << QString();
        QTest::newRow("lookup failed") << "fault 500" << false << "Failed to fetch permissions with error 500";
    }

    void testPermissionCheck()
    {
        QFETCH(QString, step);
        QFETCH(bool, allowed);
        QFETCH(QString, error);
        if (step.startsWith(QLatin1String("perm"))) {
            QVERIFY(_f->serverSetPermissions(QStringLiteral("Dir/case.txt"), step.section(QLatin1Char(' '), 1)));
        } else if (step.startsWith(QLatin1String("fault"))) {
            QVERIFY(_f->server().injectStatus("PROPFIND", _f->server().davUrl().path() + QStringLiteral("Dir/case.txt"),
                step.section(QLatin1Char(' '), 1).toInt()));
        }
        auto solver = makeSolver();
        QVERIFY(waitForCheck(*solver));
        QCOMPARE(solver->allowedToRename(), allowed);
        if (error.isEmpty()) {
            QVERIFY2(solver->errorString().isEmpty(), qPrintable(solver->errorString()));
        } else {
            QVERIFY2(solver->errorString().startsWith(error), qPrintable(solver->errorString()));
        }
    }

    void testRenameToFreeName()
    {
        QStringList reports;
        auto solver = makeSolver();
        recordReports(*solver, reports);
        QSignalSpy done(solver.get(), &CaseClashConflictSolver::done);
        QVERIFY(_f->server().clearRecordedRequests());
        solver->solveConflict(QStringLiteral("Dir/case renamed.txt"));
        QVERIFY(done.wait(SyncFixture::defaultTimeoutMs));
        // Idle only once the answer has been handled.
        QCOMPARE(reports, (QStringList { QStringLiteral("moving"), QStringLiteral("done"), QStringLiteral("idle") }));
        QCOMPARE(_f->serverEntry(QStringLiteral("Dir/case renamed.txt")).path, QStringLiteral("Dir/case renamed.txt"));
        QVERIFY(_f->serverEntry(QStringLiteral("Dir/case.txt")).path.isEmpty());
        QVERIFY(!QFile::exists(_f->localPath(_copy)));
        QVERIFY(!_f->journal().caseConflictRecordByPath(_f->localPath(QStringLiteral("Dir/case.txt"))).isValid());
        const auto moves = _f->server().recordedRequests("MOVE", _f->server().davUrl().path());
        QCOMPARE(moves.size(), 1);
        QCOMPARE(moves.first().header("Overwrite"), QByteArray("F"));
    }

    void testExistingNameRefused()
    {
        auto solver = makeSolver();
        QSignalSpy errors(solver.get(), &CaseClashConflictSolver::errorStringChanged);
        QVERIFY(_f->server().clearRecordedRequests());
        solver->solveConflict(QStringLiteral("Dir/Case.txt"));
        QVERIFY(errors.wait(SyncFixture::defaultTimeoutMs));
        QVERIFY(!solver->allowedToRename());
        QVERIFY(solver->errorString().contains(QStringLiteral("already exists on the server")));
        QVERIFY(_f->server().recordedRequests("MOVE", QStringLiteral("/")).isEmpty());
        QVERIFY(QFile::exists(_f->localPath(_copy)));
    }

    void testUnknownNameNotTaken_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("server error") << 500;
        QTest::newRow("forbidden") << 403;
        QTest::newRow("unauthorised") << 401;
    }

    void testUnknownNameNotTaken()
    {
        // Only a "not found" makes the name free: any other failure of the check refuses the
        // rename, and nothing is moved.
        QFETCH(int, status);
        QVERIFY(_f->server().injectStatus("PROPFIND",
            _f->server().davUrl().path() + QStringLiteral("Dir/other.txt"), status, -1));
        QVERIFY(_f->server().clearRecordedRequests());
        auto solver = makeSolver();
        QSignalSpy errors(solver.get(), &CaseClashConflictSolver::errorStringChanged);
        QSignalSpy done(solver.get(), &CaseClashConflictSolver::done);
        solver->solveConflict(QStringLiteral("Dir/other.txt"));
        QVERIFY(errors.wait(SyncFixture::defaultTimeoutMs));
        QVERIFY(!solver->allowedToRename());
        QVERIFY2(solver->errorString().contains(QString::number(status)), qPrintable(solver->errorString()));
        QCOMPARE(done.count(), 0);
        QVERIFY(_f->server().recordedRequests("MOVE", QStringLiteral("/")).isEmpty());
        QVERIFY(QFile::exists(_f->localPath(_copy)));
        QVERIFY(_f->journal().caseConflictRecordByPath(_f->localPath(QStringLiteral("Dir/case.txt"))).isValid());
    }

    void testNameCheck_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error"); // empty: the name may be taken
        QTest::newRow("leading") << "Dir/ lead.txt" << "Filename contains leading spaces.";
        QTest::newRow("trailing") << "Dir/trail.txt " << "Filename contains trailing spaces.";
        QTest::newRow("both") << "Dir/ both.txt " << "Filename contains leading and trailing spaces.";
        QTest::newRow("only a space") << "Dir/ " << "Filename contains leading and trailing spaces.";
        QTest::newRow("inner space") << "Dir/in between.txt" << QString();
        // Only the file's own name counts, not the folders above it.
        QTest::newRow("space in the folder") << "Dir /x.txt" << QString();
    }

    void testNameCheck()
    {
        // The check looks at the last name the user tried; that attempt is refused here
        // (the server cannot say whether the name is free), so nothing moves.
        QFETCH(QString, name);
        QFETCH(QString, error);
        QVERIFY(_f->server().injectStatus("PROPFIND", _f->server().davUrl().path() + name, 500, -1));
        auto solver = makeSolver();
        QSignalSpy errors(solver.get(), &CaseClashConflictSolver::errorStringChanged);
        solver->solveConflict(name);
        QVERIFY(errors.wait(SyncFixture::defaultTimeoutMs));
        QVERIFY(!solver->allowedToRename());

        QVERIFY(waitForCheck(*solver));
        QCOMPARE(solver->allowedToRename(), error.isEmpty());
        if (!error.isEmpty()) {
            QCOMPARE(solver->errorString(), error);
        }
        QVERIFY(_f->server().recordedRequests("MOVE", QStringLiteral("/")).isEmpty());
    }

    // The folder goes while the solver works: its journal is destroyed with it, or the solver
    // is told that the folder left (its journal then lives on for a while, closed). What the
    // server was already asked to do is done; the journal's record and the local copy stay,
    // and the solver reports why nothing more happens.
    void testFolderGone_data()
    {
        QTest::addColumn<bool>("journalDestroyed"); // else abandoned
        QTest::addColumn<QByteArray>("heldMethod"); // the request out when the folder goes; empty: none yet
        QTest::addColumn<QString>("heldPath");
        QTest::addColumn<bool>("serverRenamed");
        QTest::newRow("journal destroyed during the move") << true << QByteArray("MOVE") << "Dir/case.txt" << true;
        QTest::newRow("journal destroyed while the new name is checked")
            << true << QByteArray("PROPFIND") << "Dir/case renamed.txt" << false;
        QTest::newRow("abandoned during the move") << false << QByteArray("MOVE") << "Dir/case.txt" << true;
        QTest::newRow("abandoned before the rename") << false << QByteArray() << QString() << false;
    }

    void testFolderGone()
    {
        QFETCH(bool, journalDestroyed);
        QFETCH(QByteArray, heldMethod);
        QFETCH(QString, heldPath);
        QFETCH(bool, serverRenamed);
        auto &server = _f->server();
        // The folder's journal: a second handle on the fixture's file, which outlives it.
        auto journal = std::make_unique<SyncJournalDb>(_f->journal().databaseFilePath());
        QStringList reports;
        CaseClashConflictSolver solver(_f->localPath(QStringLiteral("Dir/case.txt")), _f->localPath(_copy), _f->remotePath(),
            _f->localPath(), _f->account(), journal.get());
        recordReports(solver, reports);
        QSignalSpy failed(&solver, &CaseClashConflictSolver::failed);
        const QString newName = QStringLiteral("Dir/case renamed.txt");
        const QString davRoot = server.davUrl().path();

        int held = 0;
        if (!heldMethod.isEmpty()) {
            const int mark = server.requestMark();
            held = server.injectHold(heldMethod, davRoot + heldPath);
            QVERIFY(held > 0);
            solver.solveConflict(newName);
            TWC_TRY_COMPARE(server.requestCount(heldMethod, davRoot + heldPath, mark), 1);
        }
        if (journalDestroyed) {
            journal.reset();
        } else {
            solver.abandon();
        }
        if (held) {
            QVERIFY(server.releaseFault(held));
            QVERIFY(failed.wait(SyncFixture::defaultTimeoutMs));
        } else {
            solver.solveConflict(newName);
            QCOMPARE(failed.count(), 1);
        }

        // A move that was out still ends the solver's moving, after its answer.
        const QStringList expected = heldMethod == "MOVE"
            ? QStringList { QStringLiteral("moving"), QStringLiteral("failed"), QStringLiteral("idle") }
            : QStringList { QStringLiteral("failed") };
        QCOMPARE(reports, expected);
        QCOMPARE(solver.errorString(), QStringLiteral("The folder of this file is no longer synced."));
        QCOMPARE(_f->serverEntry(newName).path.isEmpty(), !serverRenamed);
        QCOMPARE(_f->serverEntry(QStringLiteral("Dir/case.txt")).path.isEmpty(), serverRenamed);
        QVERIFY(QFile::exists(_f->localPath(_copy)));
        QVERIFY(_f->journal().caseConflictRecordByPath(_f->localPath(QStringLiteral("Dir/case.txt"))).isValid());
    }

    void testVanishedSourceFails()
    {
        QVERIFY(_f->serverRemove(QStringLiteral("Dir/case.txt")));
        auto solver = makeSolver();
        QSignalSpy failed(solver.get(), &CaseClashConflictSolver::failed);
        solver->solveConflict(QStringLiteral("Dir/new.txt"));
        QVERIFY(failed.wait(SyncFixture::defaultTimeoutMs));
        QVERIFY(solver->errorString().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCaseClashConflictSolver)
#include "test_caseclashconflictsolver.moc"
