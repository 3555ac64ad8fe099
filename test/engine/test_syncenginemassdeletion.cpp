// The question before many deletions: when it is asked, which way it points, and what the
// answers do, a late answer too.

#include "config/configfile.h"
#include "enginerun.h"
#include "synctestcase.h"

#include <QTest>

using namespace TWC;
using TestUtils::EngineRun;

namespace {
// Builds entries for the fixture's tree, one per file, with its index as content: for folder "D"
// and count 3 it gives "D/f0.txt=0", "D/f1.txt=1" and "D/f2.txt=2", because the second arg() fills
// both %2 markers.
QStringList numberedFiles(const QString &folder, int count)
{
    QStringList result;
    for (int i = 0; i < count; ++i) {
        result.append(QStringLiteral("%1/f%2.txt=%2").arg(folder).arg(i));
    }
    return result;
}

// Deletions under the given setting and threshold, and whether the run asks first (and about
// which `direction`, a SyncFileItem::Direction).
struct MassDeletionRow
{
    // prompt and threshold go into ConfigFile before the run; asked and direction are what the row
    // expects the run to do.
    bool prompt = false;
    int threshold = 0;
    QStringList synced {};
    QStringList serverChanges {};
    QStringList localChanges {};
    bool asked = false;
    // Kept as an int so rows can be written with int(SyncFileItem::...) and compared after an
    // int() cast of the emitted direction.
    int direction = 0;
};
}

// Needed so QTest::addColumn<MassDeletionRow> and QFETCH can carry a whole row through QVariant.
Q_DECLARE_METATYPE(MassDeletionRow)

class TestSyncEngineMassDeletion : public TestUtils::SyncTestCase
{
    Q_OBJECT

    struct Question
    {
        // Counts how often aboutToRemoveAllFiles was emitted, so a row can tell "not asked" (0)
        // from "asked once" (1).
        int asked = 0;
        SyncFileItem::Direction direction = SyncFileItem::None;
        // The callback that came with the last question; each later question replaces it.
        std::function<void(bool)> answer;
    };

    // The handler is connected directly, so by the time the queued handlers that each test adds
    // afterwards run, asked, direction and answer already hold this question.
    static void listen(EngineRun &engine, Question &question)
    {
        QObject::connect(&engine.engine(), &SyncEngine::aboutToRemoveAllFiles, &engine.engine(),
            [&question](SyncFileItem::Direction direction, const std::function<void(bool)> &answer) {
                ++question.asked;
                question.direction = direction;
                question.answer = answer;
            });
    }

private slots:
    // Runs after every test function and every data row, so a prompt or threshold set by one row
    // does not reach the next.
    void cleanup()
    {
        ConfigFile config;
        config.setPromptDeleteFiles(false);
        config.setDeleteFilesThreshold(100);
    }

    void whenAsked_data()
    {
        QTest::addColumn<MassDeletionRow>("row");

        const QStringList three{QStringLiteral("a.txt=1"), QStringLiteral("b.txt=2"), QStringLiteral("c.txt=3")};
        // Everything is deleted, yet with the setting off no question comes.
        QTest::newRow("setting off, everything deleted locally")
            << MassDeletionRow{.threshold = 100, .synced = three, .localChanges = {"-a.txt", "-b.txt", "-c.txt"}};
        QTest::newRow("everything deleted locally") << MassDeletionRow{
            .prompt = true,
            .threshold = 100,
            .synced = three,
            .localChanges = {"-a.txt", "-b.txt", "-c.txt"},
            .asked = true,
            .direction = int(SyncFileItem::Up)};
        QTest::newRow("everything deleted on the server") << MassDeletionRow{
            .prompt = true,
            .threshold = 100,
            .synced = three,
            .serverChanges = {"-a.txt", "-b.txt", "-c.txt"},
            .asked = true,
            .direction = int(SyncFileItem::Down)};
        // Deleting the only file counts as deleting everything, even far below the threshold.
        QTest::newRow("a single file, nothing else left") << MassDeletionRow{
            .prompt = true,
            .threshold = 100,
            .synced = {"a.txt=1"},
            .localChanges = {"-a.txt"},
            .asked = true,
            .direction = int(SyncFileItem::Up)};
        QTest::newRow("one of three deleted")
            << MassDeletionRow{.prompt = true, .threshold = 100, .synced = three, .localChanges = {"-a.txt"}};
        // Three deletions with a threshold of 3 are not asked about; keep.txt stays, so not
        // everything goes.
        QTest::newRow("as many deleted as the threshold") << MassDeletionRow{
            .prompt = true,
            .threshold = 3,
            .synced = three + QStringList{"keep.txt=k"},
            .serverChanges = {"-a.txt", "-b.txt", "-c.txt"}};
        // The same three deletions with a threshold of 2 are asked about.
        QTest::newRow("one more than the threshold") << MassDeletionRow{
            .prompt = true,
            .threshold = 2,
            .synced = three + QStringList{"keep.txt=k"},
            .serverChanges = {"-a.txt", "-b.txt", "-c.txt"},
            .asked = true,
            .direction = int(SyncFileItem::Down)};
        // Removing the one folder D, which holds three files, still goes over a threshold of 2.
        QTest::newRow("one more than the threshold, in a folder") << MassDeletionRow{
            .prompt = true,
            .threshold = 2,
            .synced = numberedFiles(QStringLiteral("D"), 3) + QStringList{"keep.txt=k"},
            .serverChanges = {"-D"},
            .asked = true,
            .direction = int(SyncFileItem::Down)};
        // One deletion on each side removes everything, and the question then points down.
        QTest::newRow("as many removals on each side point down") << MassDeletionRow{
            .prompt = true,
            .threshold = 100,
            .synced = {"a.txt=1", "b.txt=2"},
            .serverChanges = {"-a.txt"},
            .localChanges = {"-b.txt"},
            .asked = true,
            .direction = int(SyncFileItem::Down)};
    }

    void whenAsked()
    {
        QFETCH(MassDeletionRow, row);

        ConfigFile config;
        config.setPromptDeleteFiles(row.prompt);
        config.setDeleteFilesThreshold(row.threshold);
        auto &f = *_fixture;
        // && stops at the first step that fails, so errorString() describes that step.
        QVERIFY2(f.setSynced(row.synced) && f.changeServer(row.serverChanges) && f.changeLocal(row.localChanges),
            qPrintable(f.errorString()));

        EngineRun engine(f);
        Question question;
        listen(engine, question);
        // The run waits for the answer; cancelling it ends the run without touching anything.
        QObject::connect(&engine.engine(), &SyncEngine::aboutToRemoveAllFiles, &engine.engine(),
            [&question] { question.answer(true); }, Qt::QueuedConnection);
        // Snapshots taken before the run, so a cancelled run can be shown to have changed neither
        // side.
        const QStringList serverBefore = f.serverTree();
        const QStringList localBefore = f.localTree();
        const auto result = engine.run();
        QVERIFY(result.finished);
        QCOMPARE(question.asked, row.asked ? 1 : 0);
        if (row.asked) {
            QCOMPARE(int(question.direction), row.direction);
            QVERIFY(!result.success);
            // A cancelled run starts nothing and reports no error, only success false.
            QCOMPARE(result.startedCount, 0);
            QCOMPARE(result.errors, QStringList());
            QCOMPARE(f.serverTree(), serverBefore);
            QCOMPARE(f.localTree(), localBefore);
        } else {
            // Without a question the run goes on and startedCount comes to 1.
            QCOMPARE(result.startedCount, 1);
        }
    }

    // Only the first answer counts, and an answer that comes after its run ended (aborted
    // while the question was open) neither continues nor ends anything, not even the next
    // run that waits for an answer of its own.
    void lateAnswers()
    {
        ConfigFile().setPromptDeleteFiles(true);
        auto &f = *_fixture;
        QVERIFY2(f.setSynced({"a.txt=1", "b.txt=2"}) && f.changeLocal({"-a.txt", "-b.txt"}),
            qPrintable(f.errorString()));

        const QStringList serverBefore = f.serverTree();
        EngineRun engine(f);
        Question question;
        listen(engine, question);
        // Queued, so the abort runs after the question was emitted and the run ends with the
        // question still open.
        QObject::connect(&engine.engine(), &SyncEngine::aboutToRemoveAllFiles, &engine.engine(),
            [&engine] { engine.engine().abort(); }, Qt::QueuedConnection);
        const auto aborted = engine.run();
        QVERIFY(aborted.finished && !aborted.success);
        QCOMPARE(question.asked, 1);
        // A copy that outlives the run, to be answered late.
        const auto staleAnswer = question.answer;

        int startedLater = 0;
        int finishedLater = 0;
        QObject::connect(&engine.engine(), &SyncEngine::started, &engine.engine(), [&] { ++startedLater; });
        QObject::connect(&engine.engine(), &SyncEngine::finished, &engine.engine(), [&] { ++finishedLater; });
        staleAnswer(false);
        // Lets any reaction the late answer might post take place before the counters are read.
        QCoreApplication::processEvents();
        QCOMPARE(startedLater, 0);
        QCOMPARE(finishedLater, 0);
        QVERIFY(!engine.engine().isSyncRunning());

        // The next run asks again; the stale answer does not speak for it, its own does.
        QObject::disconnect(&engine.engine(), &SyncEngine::aboutToRemoveAllFiles, &engine.engine(), nullptr);
        listen(engine, question);
        QObject::connect(&engine.engine(), &SyncEngine::aboutToRemoveAllFiles, &engine.engine(),
            [&] {
                // The stale answer comes while the second run waits for its own: it must neither
                // start it nor end it.
                staleAnswer(false);
                QCOMPARE(startedLater, 0);
                QVERIFY(engine.engine().isSyncRunning());
                // true cancels this run; the false that follows must not undo that.
                question.answer(true);
                question.answer(false); // a second answer changes nothing
            },
            Qt::QueuedConnection);
        const auto second = engine.run();
        QVERIFY(second.finished);
        // A single finished although two answers came.
        QCOMPARE(second.finishedCount, 1);
        QVERIFY(!second.success);
        QCOMPARE(question.asked, 2);
        QCOMPARE(startedLater, 0);
        // The local deletions never reached the server.
        QCOMPARE(f.serverTree(), serverBefore);
    }

    // An answer after the engine is gone does nothing.
    void answerAfterEngineDeleted()
    {
        ConfigFile().setPromptDeleteFiles(true);
        auto &f = *_fixture;
        QVERIFY2(f.setSynced({"a.txt=1"}) && f.changeLocal({"-a.txt"}), qPrintable(f.errorString()));
        // Declared outside the block so the callback outlives the EngineRun and its engine.
        std::function<void(bool)> answer;
        {
            EngineRun engine(f);
            QObject::connect(&engine.engine(), &SyncEngine::aboutToRemoveAllFiles, &engine.engine(),
                [&](SyncFileItem::Direction, const std::function<void(bool)> &f) {
                    answer = f;
                    // Aborted from inside the direct handler, so the run ends without an answer.
                    engine.engine().abort();
                });
            QVERIFY(engine.run().finished);
        }
        // The question did come and its callback was kept.
        QVERIFY(answer);
        // Both answers reach a callback whose engine is gone; the test only checks that the calls
        // return.
        answer(false);
        answer(true);
    }
};

// Builds main() around a QCoreApplication, as these tests need an event loop but no GUI.
QTEST_GUILESS_MAIN(TestSyncEngineMassDeletion)
#include "test_syncenginemassdeletion.moc"
