// The propagator: how it turns the sorted items into a tree, keeps the number of requests in
// flight within its limits, checks the free space and ends a run on abort.

#include "childprocess.h"
#include "propagationrun.h"
#include "propagation/propagaterootdirectory.h"
#include "scriptedjob.h"
#include "sqldatabase.h"
#include "sqlquery.h"
#include "synctestcase.h"
#include "utility.h"
#include "waiting.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;
using TestUtils::PropagationRun;

namespace {

// Collects the destination of every completed item and sorts the list, so a comparison does not
// depend on the order in which jobs happened to finish.
QStringList completedPaths(const PropagationRun &run)
{
    QStringList paths;
    for (const auto &completed : run.completed()) {
        paths.append(completed.item->destination());
    }
    paths.sort();
    return paths;
}

// Renders each item as "file INSTRUCTION Direction", the same shape as the expected strings in
// testTreeAdjustments: the enum key has its "TUNDRO_INSTRUCTION_" prefix cut off, so an item "A"
// with TUNDRO_INSTRUCTION_NEW and direction Up becomes "A NEW Up".
QStringList instructionLines(const SyncFileItemVector &items)
{
    QStringList lines;
    for (const auto &item : items) {
        lines.append(item->_file + QLatin1Char(' ')
            + QString::fromLatin1(QMetaEnum::fromType<TundroEnums::SyncInstructions>().valueToKey(item->_instruction))
                  .mid(QStringLiteral("TUNDRO_INSTRUCTION_").size())
            + QLatin1Char(' ')
            + QString::fromLatin1(QMetaEnum::fromType<SyncFileItem::Direction>().valueToKey(item->_direction)));
    }
    return lines;
}

// One row of testTransferLimits: parallel goes into the run options, downloadLimit into the
// propagator, quick into every ScriptedJob, and transferMaximum is the value
// maximumActiveTransferJob() must report once the run has started.
struct LimitRow
{
    int parallel = 6;
    int downloadLimit = 0;
    bool quick = false;
    int transferMaximum = 0;
    // the most requests in flight at once
    int inFlight = 0;
};

} // namespace

// Lets QTest::addColumn and QFETCH carry the whole struct as one column value.
Q_DECLARE_METATYPE(LimitRow)

class TestPropagator : public TestUtils::SyncTestCase
{
    Q_OBJECT

private slots:
    // With the default of 6 parallel jobs, large transfers stop at 3 in flight while quick
    // requests fill all 6; a download limit cuts transfers to 1 and quick requests to 2; a
    // parallel value of zero or below still runs one job at a time.
    void testTransferLimits_data()
    {
        QTest::addColumn<LimitRow>("row");

        QTest::newRow("default, large transfers") << LimitRow{.transferMaximum = 3, .inFlight = 3};
        QTest::newRow("default, quick requests") << LimitRow{.quick = true, .transferMaximum = 3, .inFlight = 6};
        QTest::newRow("bandwidth limit") << LimitRow{.downloadLimit = 50000, .transferMaximum = 1, .inFlight = 1};
        QTest::newRow("bandwidth limit, quick requests")
            << LimitRow{.downloadLimit = 50000, .quick = true, .transferMaximum = 1, .inFlight = 2};
        QTest::newRow("ten, large transfers") << LimitRow{.parallel = 10, .transferMaximum = 3, .inFlight = 3};
        QTest::newRow("three") << LimitRow{.parallel = 3, .quick = true, .transferMaximum = 2, .inFlight = 3};
        QTest::newRow("one") << LimitRow{.parallel = 1, .quick = true, .transferMaximum = 1, .inFlight = 1};
        QTest::newRow("zero runs one") << LimitRow{.parallel = 0, .quick = true, .transferMaximum = 1, .inFlight = 1};
        QTest::newRow("negative runs one")
            << LimitRow{.parallel = -4, .quick = true, .transferMaximum = 1, .inFlight = 1};
    }

    void testTransferLimits()
    {
        QFETCH(LimitRow, row);

        // The options and the download limit are set before start(), and the transfer maximum is
        // read straight after it.
        PropagationRun run(*_fixture);
        run.options.parallelNetworkJobs = row.parallel;
        run.propagator()._downloadLimit = row.downloadLimit;
        run.start({});
        QCOMPARE(run.propagator().maximumActiveTransferJob(), row.transferMaximum);
        // A static counter, so it is reset here, after start(), to keep values from earlier rows
        // or earlier jobs out of this row's check.
        ScriptedJob::mostActiveAtStart = 0;

        constexpr int jobCount = 8;
        for (int i = 0; i < jobCount; ++i) {
            auto *job = new ScriptedJob(&run.propagator(), QStringLiteral("f%1").arg(i));
            job->network = true;
            job->quick = row.quick;
            run.propagator().rootJob()->appendJob(job);
        }

        // Release one request at a time once the limit is reached; every job must get its turn.
        for (int finished = 0; finished < jobCount; ++finished) {
            // The active count must reach the limit unless fewer jobs remain: with inFlight 3 and
            // 6 jobs finished, only min(3, 8 - 6) = 2 can still be running.
            const int expected = std::min(row.inFlight, jobCount - finished);
            QTRY_COMPARE_WITH_TIMEOUT(run.propagator()._activeJobList.size(), expected, TestUtils::scaledMs(10000));
            // Finishing the first active job frees one slot, and the next pass must fill it before
            // the next iteration's count is reached.
            static_cast<ScriptedJob *>(run.propagator()._activeJobList.first())->finish(SyncFileItem::Success);
        }
        QVERIFY(run.waitFinished());
        QCOMPARE(run.finishedStatus(), SyncFileItem::Success);
        QCOMPARE(run.completed().size(), jobCount);
        // No job ever started while the limit was full.
        QCOMPARE(ScriptedJob::mostActiveAtStart, row.inFlight - 1);
    }

    void testSlowServerKeepsLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("inFlight");

        // Each GET is held back by the server, so requests overlap and the highest in-flight count
        // reaches the limit: 1,000,000-byte items stay at 3 at once, while 10-byte items reach 6.
        QTest::newRow("large files") << qint64(1000000) << 3;
        QTest::newRow("small files") << qint64(10) << 6;
    }

    void testSlowServerKeepsLimit()
    {
        QFETCH(qint64, size);
        QFETCH(int, inFlight);
        constexpr int fileCount = 12;
        for (int i = 0; i < fileCount; ++i) {
            QVERIFY(_fixture->serverWrite(QStringLiteral("f%1.txt").arg(i), "data"));
        }
        // Without the delay, requests could end before the next one starts, and the highest
        // in-flight count would not show the limit.
        QVERIFY(_fixture->server().injectDelay("GET", QStringLiteral("/remote.php/dav/files/"), 800, -1));

        PropagationRun run(*_fixture);
        run.start({});
        // Both counters are static on RequestJob, so they are cleared after start() and before the
        // first job is appended.
        RequestJob::inFlight = RequestJob::maxInFlight = 0;
        for (int i = 0; i < fileCount; ++i) {
            auto item = ScriptedJob::makeItem(QStringLiteral("f%1.txt").arg(i));
            item->_size = size;
            run.propagator().rootJob()->appendJob(new RequestJob(&run.propagator(), item));
        }
        QVERIFY(run.waitFinished());
        QCOMPARE(run.finishedStatus(), SyncFileItem::Success);
        QCOMPARE(run.completed().size(), fileCount);
        QCOMPARE(RequestJob::maxInFlight, inFlight);
        // Every file is fetched exactly once: no request is dropped or repeated while the limit
        // holds jobs back.
        QCOMPARE(_fixture->server().recordedRequests("GET", QStringLiteral("/remote.php/dav/files/")).size(), fileCount);
    }

    // Only "a/b/c.txt" matches the anchored pattern; "a/d.txt" and "e.txt" are left out of the
    // tree, and the two folders survive only as the path to the matching file.
    void testPathFilter()
    {
        PropagationRun run(*_fixture);
        run.options.setPathPattern(QStringLiteral("^a/b/c\\.txt$"));
        run.start(PropagationRun::items({ "a UPDATE_METADATA None Directory", "a/b UPDATE_METADATA None Directory",
            "a/b/c.txt IGNORE None File", "a/d.txt IGNORE None File", "e.txt IGNORE None File" }));
        // The folders above the matching file stay, with the file inside them.
        const auto &top = run.propagator().rootJob()->_subJobs;
        // The root holds a single directory job for "a" and no task, since "e.txt" was filtered
        // out.
        QCOMPARE(top._jobsToDo.size(), 1);
        QVERIFY(top._tasksToDo.isEmpty());
        auto *a = qobject_cast<PropagateDirectory *>(top._jobsToDo.first());
        QCOMPARE(a->_item->_file, QStringLiteral("a"));
        QCOMPARE(a->_subJobs._jobsToDo.size(), 1);
        QVERIFY(a->_subJobs._tasksToDo.isEmpty());
        auto *b = qobject_cast<PropagateDirectory *>(a->_subJobs._jobsToDo.first());
        QCOMPARE(b->_item->_file, QStringLiteral("a/b"));
        // "b" carries the file as its one task.
        QCOMPARE(b->_subJobs._tasksToDo.size(), 1);
        QVERIFY(run.waitFinished());
        // Only the file is reported as completed; the folders around it add no entry.
        QCOMPARE(completedPaths(run), QStringList{ "a/b/c.txt" });
    }

    void testTreeAdjustments_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QStringList>("instructions"); // after start(), in item order
        QTest::addColumn<bool>("anotherSyncNeeded");

        // A new local folder inside a remotely removed one turns its removed parents into uploads
        // ("A" and "A/B" become NEW Up), while the sibling "A/C" is still removed.
        QTest::newRow("new folder inside a removed one is uploaded with it")
            << QStringList{ "A REMOVE Down Directory", "A/B REMOVE Down Directory", "A/B/N NEW Up Directory",
                   "A/C REMOVE Down Directory" }
            << QStringList{ "A NEW Up", "A/B NEW Up", "A/B/N NEW Up", "A/C REMOVE Down" } << false;
        // The expected order follows the sorted items, where "D/S" comes before "D/x.txt".
        QTest::newRow("local folder replacing a remote file takes its content along")
            << QStringList{ "D TYPE_CHANGE Up Directory", "D/x.txt NEW Up File", "D/S NEW Up Directory", "E.txt NEW Up File" }
            << QStringList{ "D TYPE_CHANGE Up", "D/S NEW Up", "D/x.txt NEW Up", "E.txt NEW Up" } << false;
        // While "F" is a conflict, its local content is set to NONE and waits; the unrelated
        // "G.txt" is uploaded as usual.
        QTest::newRow("content of a conflicting local folder waits")
            << QStringList{ "F CONFLICT Down File", "F/x.txt NEW Up File", "G.txt NEW Up File" }
            << QStringList{ "F CONFLICT Down", "F/x.txt NONE Up", "G.txt NEW Up" } << false;
        // The parent's UPDATE_METADATA is turned into NONE when something below it is removed.
        QTest::newRow("folder above a removal keeps its old record")
            << QStringList{ "P UPDATE_METADATA None Directory", "P/R REMOVE Down Directory" }
            << QStringList{ "P NONE None", "P/R REMOVE Down" } << false;
    }

    void testTreeAdjustments()
    {
        QFETCH(QStringList, items);
        QFETCH(QStringList, instructions);
        QFETCH(bool, anotherSyncNeeded);
        auto list = PropagationRun::items(items);
        // The sorted list is what start() receives, and kept holds the same order, which is the
        // order of the expected instruction strings.
        std::sort(list.begin(), list.end());
        const auto kept = list;

        PropagationRun run(*_fixture);
        run.start(list);
        // kept is read after start(), so the lines show the instructions as start() left them.
        QCOMPARE(instructionLines(kept), instructions);
        QCOMPARE(run.propagator()._anotherSyncNeeded, anotherSyncNeeded);
        QVERIFY(run.waitFinished());
    }

    void testAbortInTheMiddle()
    {
        PropagationRun run(*_fixture);
        run.start({});
        QList<ScriptedJob *> jobs;
        // Six network jobs, of which the default limits let 3 run at once; they answer an abort
        // only when told to.
        for (int i = 0; i < 6; ++i) {
            auto *job = new ScriptedJob(&run.propagator(), QStringLiteral("f%1").arg(i));
            job->network = true;
            job->answerAbortAtOnce = false;
            run.propagator().rootJob()->appendJob(job);
            jobs.append(job);
        }
        QTRY_COMPARE_WITH_TIMEOUT(run.propagator()._activeJobList.size(), 3, TestUtils::scaledMs(10000));

        run.propagator().abort();
        // Calling abort() twice must not send the running jobs a second abort.
        run.propagator().abort(); // a second request changes nothing
        QVERIFY(run.propagator()._abortRequested);
        // Waiting on the third job is enough: the abort reaches each running job in turn.
        QTRY_COMPARE_WITH_TIMEOUT(jobs.at(2)->asyncAborts, 1, TestUtils::scaledMs(10000));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(jobs.at(i)->asyncAborts, 1);
            // The run does not finish while any running job still owes its abort answer.
            QCOMPARE(run.finishedCount(), 0);
            emit jobs.at(i)->abortFinished();
        }
        // The run ends when the last running job answered.
        QCOMPARE(run.finishedCount(), 1);
        QCOMPARE(run.finishedStatus(), SyncFileItem::NormalError);

        // A job that ends late must not let the next one in, though the run is over.
        jobs.at(0)->finish(SyncFileItem::NormalError);
        QCOMPARE(run.completedItem(QStringLiteral("f0")).status, SyncFileItem::NormalError);
        // The time-out aborts the stopped tree once more; by then every pass has run.
        QTRY_COMPARE_WITH_TIMEOUT(jobs.at(1)->syncAborts, 1, TestUtils::scaledMs(20000));
        for (int i = 3; i < 6; ++i) {
            QCOMPARE(jobs.at(i)->_state, PropagatorJob::NotYetStarted);
        }
        QCOMPARE(run.finishedCount(), 1);
    }

    // An abort before start() ends the run at once with NormalError; a later start() builds no
    // root job, reports no item and sends no second finished.
    void testAbortBeforeStart()
    {
        PropagationRun run(*_fixture);
        run.propagator().abort();
        QCOMPARE(run.finishedCount(), 1);
        QCOMPARE(run.finishedStatus(), SyncFileItem::NormalError);

        run.start(PropagationRun::items({ "x.txt IGNORE None File" }));
        QVERIFY(!run.propagator().rootJob());
        QCOMPARE(run.finishedCount(), 1);
        QVERIFY(run.completed().isEmpty());
    }

    // A job that never answers its asynchronous abort must not keep the run open: after the
    // time-out it gets one synchronous abort and the run ends with NormalError.
    void testAbortWithoutAnswerEndsAfterTimeout()
    {
        PropagationRun run(*_fixture);
        run.start({});
        auto *job = new ScriptedJob(&run.propagator(), QStringLiteral("stuck"));
        job->network = true;
        job->answerAbortAtOnce = false;
        run.propagator().rootJob()->appendJob(job);
        QTRY_COMPARE_WITH_TIMEOUT(job->_state, PropagatorJob::Running, TestUtils::scaledMs(10000));

        run.propagator().abort();
        QVERIFY(run.waitFinished(TestUtils::scaledMs(20000)));
        QCOMPARE(run.finishedStatus(), SyncFileItem::NormalError);
        QCOMPARE(job->syncAborts, 1);
    }

    // A FatalError from one item requests an abort of the whole run: the running sibling gets an
    // asynchronous abort, the job held behind the fatal one never starts, and the run reports
    // NormalError while the item keeps FatalError.
    void testFatalItemEndsRun()
    {
        PropagationRun run(*_fixture);
        run.start({});
        auto *fatal = new ScriptedJob(&run.propagator(), QStringLiteral("fatal"));
        // Holds "later" back until it ended.
        fatal->setParallelism(PropagatorJob::WaitForFinished);
        auto *other = new ScriptedJob(&run.propagator(), QStringLiteral("other"));
        other->network = true;
        auto *later = new ScriptedJob(&run.propagator(), QStringLiteral("later"));
        run.propagator().rootJob()->appendJob(other);
        run.propagator().rootJob()->appendJob(fatal);
        run.propagator().rootJob()->appendJob(later);
        QTRY_COMPARE_WITH_TIMEOUT(fatal->_state, PropagatorJob::Running, TestUtils::scaledMs(10000));

        fatal->finish(SyncFileItem::FatalError, QStringLiteral("server gone"));
        QVERIFY(run.propagator()._abortRequested);
        QVERIFY(run.waitFinished());
        QCOMPARE(run.finishedStatus(), SyncFileItem::NormalError);
        QCOMPARE(other->asyncAborts, 1);
        QCOMPARE(later->_state, PropagatorJob::NotYetStarted);
        QCOMPARE(run.completedItem(QStringLiteral("fatal")).status, SyncFileItem::FatalError);
    }

    // Each row runs childDiskSpaceCheck in its own child process, with the limits set through the
    // environment and the expected result passed as a number.
    void testFreeSpaceLimits()
    {
        const qint64 free = Utility::freeDiskSpace(_fixture->localPath());
        QVERIFY(free > 0);
        // committed is the byte count the running download reports; expected is a
        // TallowinPropagator disk space value, stored as int so it can travel through the
        // environment.
        struct Row
        {
            const char *name;
            QMap<QString, QString> environment;
            qint64 committed;
            int expected;
        };
        // The limits are relative to the disk's real free space: with 100 bytes free, half is 50
        // and twice is 200, so a limit of 200 is missed and one of 50 is met; with 100 bytes
        // committed, only 0 would be left, below 50.
        const QString half = QString::number(free / 2);
        const QString twice = QString::number(free * 2);
        const QList<Row> rows{
            { "plenty", { { "TALLOWIN_FREE_SPACE_BYTES", half }, { "TALLOWIN_CRITICAL_FREE_SPACE_BYTES", "0" } }, 0,
                TallowinPropagator::DiskSpaceOk },
            { "below the limit", { { "TALLOWIN_FREE_SPACE_BYTES", twice }, { "TALLOWIN_CRITICAL_FREE_SPACE_BYTES", "0" } },
                0, TallowinPropagator::DiskSpaceBelowLimit },
            { "below once downloads are written", { { "TALLOWIN_FREE_SPACE_BYTES", half }, { "TALLOWIN_CRITICAL_FREE_SPACE_BYTES", "0" } },
                free, TallowinPropagator::DiskSpaceBelowLimit },
            { "critical", { { "TALLOWIN_FREE_SPACE_BYTES", twice }, { "TALLOWIN_CRITICAL_FREE_SPACE_BYTES", twice } }, 0,
                TallowinPropagator::DiskSpaceCritical },
            // The critical limit never exceeds the free-space limit.
            { "critical above the limit", { { "TALLOWIN_FREE_SPACE_BYTES", half }, { "TALLOWIN_CRITICAL_FREE_SPACE_BYTES", twice } },
                0, TallowinPropagator::DiskSpaceOk },
        };
        for (const auto &row : rows) {
            // The row's own variables are copied before the committed bytes and the expected value
            // are added.
            auto environment = row.environment;
            environment.insert(QStringLiteral("TWC_TEST_COMMITTED"), QString::number(row.committed));
            environment.insert(QStringLiteral("TWC_TEST_EXPECTED"), QString::number(row.expected));
            QVERIFY2(TestUtils::runTestFunctionInChild(QStringLiteral("childDiskSpaceCheck"), environment), row.name);
        }
    }

    // Runs only as a child of testFreeSpaceLimits; in a direct run it is skipped, since the limits
    // come from that parent's environment.
    void childDiskSpaceCheck()
    {
        if (!TestUtils::inChildProcess()) {
            QSKIP("runs in a child of testFreeSpaceLimits");
        }
        // The row "critical above the limit" relies on this rule: a critical limit set above the
        // free-space limit is held at or below it.
        QVERIFY(criticalFreeSpaceLimit() <= freeSpaceLimit());
        PropagationRun run(*_fixture);
        run.start({});
        auto *download = new ScriptedJob(&run.propagator(), QStringLiteral("download"));
        download->committed = qEnvironmentVariable("TWC_TEST_COMMITTED").toLongLong();
        run.propagator().rootJob()->appendJob(download);
        // The check is made while the download is running, so the bytes it committed are in place
        // when diskSpaceCheck() runs.
        QTRY_COMPARE_WITH_TIMEOUT(download->_state, PropagatorJob::Running, TestUtils::scaledMs(10000));
        QCOMPARE(int(run.propagator().diskSpaceCheck()), qEnvironmentVariableIntValue("TWC_TEST_EXPECTED"));
        download->finish(SyncFileItem::Success);
        QVERIFY(run.waitFinished());
    }

    // Runs itself again in a child process, with both limit variables named in the third argument,
    // so the child sees the default limits.
    void testFreeSpaceDefaults()
    {
        if (!TestUtils::inChildProcess()) {
            QVERIFY(TestUtils::runTestFunctionInChild(QStringLiteral("testFreeSpaceDefaults"), {},
                { QStringLiteral("TALLOWIN_FREE_SPACE_BYTES"), QStringLiteral("TALLOWIN_CRITICAL_FREE_SPACE_BYTES") }));
            return;
        }
        // The defaults: 1,000,000,000 bytes for the free-space limit and 512,000,000 bytes for the
        // critical limit.
        QCOMPARE(freeSpaceLimit(), qint64(1000000000));
        QCOMPARE(criticalFreeSpaceLimit(), qint64(512000000));
    }
    // Local operations commit their journal changes in groups. A second reader of the
    // journal never finds a record of a folder that is not on disk yet, and finds every
    // record once the run has ended. The journal lets a second reader in only when it is not
    // held exclusively, which is read once per process.
    void testJournalFollowsLocalOperations()
    {
        if (!TestUtils::inChildProcess()) {
            // The locking mode is set in the child's environment, since it is read only once per
            // process.
            QVERIFY(TestUtils::runTestFunctionInChild(QStringLiteral("testJournalFollowsLocalOperations"),
                { { QStringLiteral("TALLOWIN_SQLITE_LOCKING_MODE"), QStringLiteral("NORMAL") } }));
            return;
        }
        QVERIFY(_fixture->journal().open());
        // As the engine leaves it after discovery: writes go into a transaction.
        _fixture->journal().commitIfNeededAndStartNewTransaction(QStringLiteral("Post discovery"));
        // A separate read-only connection, standing for the second reader.
        SqlDatabase reader;
        QVERIFY(reader.openReadOnly(_fixture->journalPath()));
        // Returns every path in the metadata table, sorted; a failed query yields "<unreadable>",
        // which no folder on disk matches and so fails both checks at the end.
        const auto recordedPaths = [&reader] {
            QStringList paths;
            SqlQuery query("SELECT path FROM metadata", reader);
            if (!query.exec()) {
                paths.append(QStringLiteral("<unreadable>"));
                return paths;
            }
            while (query.next().rowAvailable) {
                paths.append(query.stringValue(0));
            }
            paths.sort();
            return paths;
        };

        constexpr int folderCount = 40;
        QStringList lines;
        QStringList expected;
        for (int i = 0; i < folderCount; ++i) {
            // Two-digit zero-padded names, D00 to D39, so the sorted list from the journal matches
            // expected in the same order.
            const QString name = QStringLiteral("D%1").arg(i, 2, 10, QLatin1Char('0'));
            lines.append(name + QStringLiteral(" NEW Down Directory"));
            expected.append(name);
        }
        PropagationRun run(*_fixture);
        QStringList ahead;
        // After each completed item, any recorded path that is not yet a folder on disk is
        // collected; the test needs this list to stay empty.
        QObject::connect(&run.propagator(), &TallowinPropagator::itemCompleted, &run.propagator(), [&] {
            for (const auto &path : recordedPaths()) {
                if (!QFileInfo(_fixture->localPath(path)).isDir()) {
                    ahead.append(path);
                }
            }
        });
        QStringList atEnd;
        // Read when finished is emitted, so every record must be committed by then, not only after
        // run() returns.
        QObject::connect(&run.propagator(), &TallowinPropagator::finished, &run.propagator(),
            [&] { atEnd = recordedPaths(); });

        QVERIFY(run.run(PropagationRun::items(lines)));
        QCOMPARE(run.finishedStatus(), SyncFileItem::Success);
        QCOMPARE(ahead, QStringList());
        QCOMPARE(atEnd, expected);
    }
};

QTEST_GUILESS_MAIN(TestPropagator)
#include "test_propagator.moc"
