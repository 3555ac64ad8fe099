// The arithmetic of scheduling: the pause before the next run, the back-off after failures
// and what the time scheduler decides.

#include "folders/folderman.h"

#include <QTest>

#include <optional>

using namespace TWC;
using namespace std::chrono_literals;

// One row of the start-delay table: the inputs of FolderMan::startDelay and the pause in
// milliseconds it must return.
struct DelayRow
{
    // Empty means there was no previous run; the row that leaves it out expects the 100 ms floor.
    std::optional<qint64> lastDuration {};
    // Milliseconds since that run ended, taken off the pause: the 400 ms row expects 1000 less 50,
    // which is 950.
    qint64 sinceLast = 0;
    bool immediate = false;
    qint64 delay = 0;
};
// Registers the row type with Qt's meta-type system, which addColumn and QFETCH need for a custom
// type.
Q_DECLARE_METATYPE(DelayRow)

struct TimeRow
{
    FolderMan::TimeInputs in {};
    FolderMan::TimeDecision decision {};
};
Q_DECLARE_METATYPE(TimeRow)

struct EtagRow
{
    FolderMan::EtagInputs in {};
    FolderMan::EtagDecision decision {};
};
Q_DECLARE_METATYPE(EtagRow)

class TestFolderScheduling : public QObject
{
    Q_OBJECT

private slots:
    // The expected pauses fit fifty times the square root of the last run's duration, held between
    // 100 and 60000 ms, then less sinceLast and at least 1: 1000 ms gives about 1581, 10000 gives
    // 5000, a day gives 60000, and 60000 less 59000 leaves 1000.
    void testStartDelay_data()
    {
        QTest::addColumn<DelayRow>("row");
        QTest::newRow("no last run: the floor") << DelayRow { .delay = 100 };
        // A 1 ms run gives only 50, which is lifted to the 100 floor.
        QTest::newRow("a short run keeps the floor") << DelayRow { .lastDuration = 1, .delay = 100 };
        QTest::newRow("one second run: square-root pause") << DelayRow { .lastDuration = 1000, .delay = 1581 };
        QTest::newRow("400 ms run ended 50 ms ago") << DelayRow { .lastDuration = 400, .sinceLast = 50, .delay = 950 };
        QTest::newRow("ten second run") << DelayRow { .lastDuration = 10000, .delay = 5000 };
        QTest::newRow("a day long run hits the cap") << DelayRow { .lastDuration = 86400000, .delay = 60000 };
        QTest::newRow("the time since the run counts against the cap")
            << DelayRow { .lastDuration = 86400000, .sinceLast = 59000, .delay = 1000 };
        // 1581 less 300000 is negative, so the pause is held at 1.
        QTest::newRow("ended long ago: one millisecond") << DelayRow { .lastDuration = 1000, .sinceLast = 300000, .delay = 1 };
        // With immediate set the pause is 0 whatever the last run was.
        QTest::newRow("immediate wins") << DelayRow { .lastDuration = 1000, .immediate = true, .delay = 0 };
    }
    void testStartDelay()
    {
        QFETCH(DelayRow, row);
        QCOMPARE(FolderMan::startDelay(row.lastDuration, row.sinceLast, row.immediate), row.delay);
    }

    void testFailureDelay_data()
    {
        // The table is in whole seconds; the test body converts it to milliseconds.
        QTest::addColumn<int>("failures");
        QTest::addColumn<qint64>("seconds");
        // Back-off steps: up to two failures no wait, three or four 10 s, five or six 30 s, seven
        // or more 60 s, with 100 checking that the top stays at a minute.
        const QList<std::pair<int, qint64>> rows = { { 0, 0 }, { 2, 0 }, { 3, 10 }, { 4, 10 }, { 5, 30 }, { 6, 30 }, { 7, 60 }, { 100, 60 } };
        for (const auto &[failures, seconds] : rows) {
            // addRow formats names such as "3 failures".
            QTest::addRow("%d failures", failures) << failures << seconds;
        }
    }
    void testFailureDelay()
    {
        QFETCH(int, failures);
        QFETCH(qint64, seconds);
        // 30 seconds becomes 30000 ms here, so it can be compared with the milliseconds duration
        // failureDelay returns.
        QCOMPARE(FolderMan::failureDelay(failures), std::chrono::milliseconds(seconds * 1000));
    }

    void testTimeScheduler_data()
    {
        QTest::addColumn<TimeRow>("row");
        using D = FolderMan::TimeDecision;
        // Force-sync interval of 7200000 ms, two hours; msecSinceLastSync one past it makes a
        // folder overdue.
        const qint64 force = 7200000;
        // Rows name only the fields they change; the overdue row leaves canSync out and still
        // expects Overdue, so its default must allow syncing.
        QTest::newRow("fresh folder waits") << TimeRow { { .msecSinceLastSync = 1000, .forceSyncInterval = force }, D::Skip };
        QTest::newRow("overdue") << TimeRow { { .msecSinceLastSync = force + 1, .forceSyncInterval = force }, D::Overdue };
        QTest::newRow("paused or offline never") << TimeRow { { .canSync = false, .msecSinceLastSync = force + 1, .forceSyncInterval = force }, D::Skip };
        QTest::newRow("pending ETag request never")
            << TimeRow { { .hasEtagJob = true, .msecSinceLastSync = force + 1, .forceSyncInterval = force }, D::Skip };
        // With one failure the retry threshold lies between 9000 and 10001 ms; with two failures
        // it lies between 30000 and 60001 ms.
        QTest::newRow("one failure, 10 s later")
            << TimeRow { { .msecSinceLastSync = 10001, .forceSyncInterval = force, .consecutiveFailingSyncs = 1 }, D::Retry };
        QTest::newRow("one failure, too early")
            << TimeRow { { .msecSinceLastSync = 9000, .forceSyncInterval = force, .consecutiveFailingSyncs = 1 }, D::Skip };
        QTest::newRow("two failures wait a minute")
            << TimeRow { { .msecSinceLastSync = 30000, .forceSyncInterval = force, .consecutiveFailingSyncs = 2 }, D::Skip };
        QTest::newRow("two failures after a minute")
            << TimeRow { { .msecSinceLastSync = 60001, .forceSyncInterval = force, .consecutiveFailingSyncs = 2 }, D::Retry };
        // From three failures on, the scheduler skips even after ten minutes, leaving these to the
        // back-off that failureDelay starts at three failures.
        QTest::newRow("three failures are left to the back-off")
            << TimeRow { { .msecSinceLastSync = 600000, .forceSyncInterval = force, .consecutiveFailingSyncs = 3 }, D::Skip };
        // A delayed follow-up (anotherSyncNeeded 2) is retried after 60001 ms despite three
        // failures, and after 10001 ms without any; value 1 is skipped at the same 10001 ms.
        QTest::newRow("a delayed follow-up after failures")
            << TimeRow { { .msecSinceLastSync = 60001, .forceSyncInterval = force, .consecutiveFailingSyncs = 3, .anotherSyncNeeded = 2 }, D::Retry };
        QTest::newRow("a delayed follow-up without failures")
            << TimeRow { { .msecSinceLastSync = 10001, .forceSyncInterval = force, .anotherSyncNeeded = 2 }, D::Retry };
        QTest::newRow("an immediate follow-up is not the scheduler's")
            << TimeRow { { .msecSinceLastSync = 10001, .forceSyncInterval = force, .anotherSyncNeeded = 1 }, D::Skip };
    }
    void testTimeScheduler()
    {
        QFETCH(TimeRow, row);
        QCOMPARE(FolderMan::timeSchedulerDecision(row.in), row.decision);
    }

    // A folder not yet due is told how long until it is, so its request goes out then and
    // not at the poll timer's next tick.
    void testEtagDecision_data()
    {
        QTest::addColumn<EtagRow>("row");
        using S = FolderMan::EtagStep;
        // Poll interval of 5000 ms; the expected waitMsec is the rest of it, for example 5000 less
        // 4980 leaves 20.
        const qint64 poll = 5000;
        // Exactly at the interval already counts as due.
        QTest::newRow("due") << EtagRow { { .msecSinceLastSync = poll, .pollTime = poll }, { S::Run } };
        QTest::newRow("long due") << EtagRow { { .msecSinceLastSync = 10 * poll, .pollTime = poll }, { S::Run } };
        QTest::newRow("a moment early waits for the rest")
            << EtagRow { { .msecSinceLastSync = poll - 20, .pollTime = poll }, { S::PollTimeNotReached, 20 } };
        QTest::newRow("just ended waits a whole interval")
            << EtagRow { { .msecSinceLastSync = 0, .pollTime = poll }, { S::PollTimeNotReached, poll } };
        QTest::newRow("push ready needs no poll time") << EtagRow { { .pushReady = true, .msecSinceLastSync = 0, .pollTime = poll }, { S::Run } };
        // This and the next rows fix the precedence: running before scheduled before disabled
        // before busy, and each of these before the poll-time check.
        QTest::newRow("running beats everything")
            << EtagRow { { .syncRunning = true, .scheduled = true, .disabled = true, .busy = true, .pollTime = poll }, { S::SyncRunning } };
        QTest::newRow("queued before paused")
            << EtagRow { { .scheduled = true, .disabled = true, .busy = true, .msecSinceLastSync = poll, .pollTime = poll }, { S::Scheduled } };
        QTest::newRow("paused, even when due")
            << EtagRow { { .disabled = true, .busy = true, .msecSinceLastSync = poll, .pollTime = poll }, { S::Disabled } };
        // Busy with msecSinceLastSync 0 gives Busy and not PollTimeNotReached, so the busy check
        // comes before the poll time.
        QTest::newRow("busy is no wait for the poll time")
            << EtagRow { { .busy = true, .msecSinceLastSync = 0, .pollTime = poll }, { S::Busy } };
    }
    void testEtagDecision()
    {
        QFETCH(EtagRow, row);
        const auto decision = FolderMan::etagDecision(row.in);
        // Fields are compared one by one so a failure names the step or the wait that differs;
        // rows that give only a step leave waitMsec at its default, which the result must match
        // too.
        QCOMPARE(decision.step, row.decision.step);
        QCOMPARE(decision.waitMsec, row.decision.waitMsec);
    }
};

// Runs the tests with a core application object, without a GUI application.
QTEST_GUILESS_MAIN(TestFolderScheduling)
#include "test_folderscheduling.moc"
