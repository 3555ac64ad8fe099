// The job model: how a composite schedules, blocks, collects errors and aborts, and how
// directory and root jobs order a folder, its content and the deletions.

#include "logcapture.h"
#include "propagationrun.h"
#include "propagation/propagaterootdirectory.h"
#include "propagation/propagatorcompositejob.h"
#include "scriptedjob.h"
#include "synctestcase.h"
#include "waiting.h"

#include <QSignalSpy>
#include <QTest>

using namespace TWC;
using TestUtils::PropagationRun;

namespace {

// An empty set, passed as the last argument of every propagator these tests build.
QSet<QString> noBlackList;

// One row of testRootReportsMainPhaseError: the statuses are enum key names turned into values by
// name, and deletionRuns says whether the deletion job must show up as completed.
struct MainPhaseRow
{
    QString mainStatus {};
    QString deletionStatus {};
    QString result {};
    bool deletionRuns = false;
};

// One row of testEncryptedItemsRunAlone: started calls start({}) on the propagator before the
// upload job is created.
struct RunAloneRow
{
    QString path {};
    bool itemEncrypted = false;
    // the upload runs alone, no other job beside it
    bool waits = false;
    bool started = false;
};

} // namespace

Q_DECLARE_METATYPE(MainPhaseRow)
Q_DECLARE_METATYPE(RunAloneRow)

class TestPropagatorJobs : public TestUtils::SyncTestCase
{
    Q_OBJECT

    std::unique_ptr<TallowinPropagator> makePropagator()
    {
        // Built on the fixture's account, paths and journal but not started, so a composite can be
        // driven pass by pass by hand.
        return std::make_unique<TallowinPropagator>(_fixture->account(), _fixture->localPath(),
            _fixture->remotePath(), &_fixture->journal(), noBlackList);
    }

    // The composite's own passes, without the propagator's timer: true while one started.
    static QStringList startedInPasses(PropagatorCompositeJob &composite, const QStringList &log)
    {
        // Repeats passes until one starts nothing; the log returned then holds the name of each
        // job started so far, for jobs given a pointer to it.
        while (composite.scheduleSelfOrChild()) {
        }
        return log;
    }

private slots:
    void testEmptyCompositeFinishesOnNextPass()
    {
        auto propagator = makePropagator();
        PropagatorCompositeJob composite(propagator.get());
        QSignalSpy finished(&composite, &PropagatorJob::finished);

        // An empty composite starts nothing and reports finished only once the event loop runs.
        QVERIFY(!composite.scheduleSelfOrChild());
        // Not from inside the pass that asked: the caller must be able to return first.
        QCOMPARE(finished.size(), 0);
        QVERIFY(finished.wait());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::Success);
    }

    void testBlockingJobHoldsLaterSiblings_data()
    {
        QTest::addColumn<QString>("kinds"); // one letter per job: F fully parallel, W waits
        QTest::addColumn<QStringList>("startedFirst");

        // "WFF" starts only j0, which holds both later siblings back; in "FWF" the first two start
        // and j2 waits; "FFF" starts all three in the first passes.
        QTest::newRow("blocking job first") << "WFF" << QStringList{ "j0" };
        QTest::newRow("parallel job in front of it") << "FWF" << QStringList{ "j0", "j1" };
        QTest::newRow("no blocking job") << "FFF" << QStringList{ "j0", "j1", "j2" };
    }

    void testBlockingJobHoldsLaterSiblings()
    {
        QFETCH(QString, kinds);
        QFETCH(QStringList, startedFirst);
        auto propagator = makePropagator();
        PropagatorCompositeJob composite(propagator.get());
        QStringList log;
        QList<ScriptedJob *> jobs;
        for (int i = 0; i < kinds.size(); ++i) {
            auto *job = new ScriptedJob(propagator.get(), QStringLiteral("j%1").arg(i), &log);
            job->setParallelism(kinds.at(i) == QLatin1Char('W') ? PropagatorJob::WaitForFinished
                                                                 : PropagatorJob::FullParallelism);
            composite.appendJob(job);
            jobs.append(job);
        }
        QCOMPARE(startedInPasses(composite, log), startedFirst);
        // A single blocking child makes the whole composite report WaitForFinished.
        QCOMPARE(composite.parallelism(),
            kinds.contains(QLatin1Char('W')) ? PropagatorJob::WaitForFinished : PropagatorJob::FullParallelism);

        // Once the blocking job is done, the rest follows.
        for (auto *job : std::as_const(jobs)) {
            // Only the jobs that started are finished; the held ones start in the next passes,
            // keeping the order j0, j1, j2.
            if (job->_state == PropagatorJob::Running) {
                job->finish(SyncFileItem::Success);
            }
        }
        startedInPasses(composite, log);
        QCOMPARE(log, (QStringList{ "j0", "j1", "j2" }));
    }

    void testLastErrorWins_data()
    {
        QTest::addColumn<QStringList>("statuses"); // in the order the children finish
        QTest::addColumn<QString>("result");

        // The last error to arrive decides the result, and a later Success does not clear it;
        // Conflict, FileIgnored, FileLocked, the two name problems and Restoration count as
        // Success, yet a Conflict after a BlacklistedError leaves that error in place.
        QTest::newRow("normal then soft") << QStringList{ "NormalError", "SoftError" } << "SoftError";
        QTest::newRow("soft then normal") << QStringList{ "SoftError", "NormalError" } << "NormalError";
        QTest::newRow("error then success") << QStringList{ "DetailError", "Success" } << "DetailError";
        QTest::newRow("blacklisted then conflict") << QStringList{ "BlacklistedError", "Conflict" } << "BlacklistedError";
        QTest::newRow("conflict alone") << QStringList{ "Conflict" } << "Success";
        QTest::newRow("ignored alone") << QStringList{ "FileIgnored" } << "Success";
        QTest::newRow("locked and name problems")
            << QStringList{ "FileLocked", "FileNameInvalid", "FileNameClash", "Restoration" } << "Success";
        QTest::newRow("fatal then success") << QStringList{ "FatalError", "Success" } << "FatalError";
    }

    void testLastErrorWins()
    {
        QFETCH(QStringList, statuses);
        QFETCH(QString, result);
        auto propagator = makePropagator();
        PropagatorCompositeJob composite(propagator.get());
        QSignalSpy finished(&composite, &PropagatorJob::finished);
        QList<ScriptedJob *> jobs;
        for (int i = 0; i < statuses.size(); ++i) {
            jobs.append(new ScriptedJob(propagator.get(), QStringLiteral("j%1").arg(i)));
            composite.appendJob(jobs.last());
        }
        startedInPasses(composite, {});
        for (int i = 0; i < statuses.size(); ++i) {
            SyncFileItem::Status status;
            // keyToValue returns -1 for a name that is not a key, so the name is checked before
            // the cast.
            QVERIFY(QMetaEnum::fromType<SyncFileItem::Status>().keyToValue(qPrintable(statuses.at(i))) >= 0);
            status = static_cast<SyncFileItem::Status>(
                QMetaEnum::fromType<SyncFileItem::Status>().keyToValue(qPrintable(statuses.at(i))));
            jobs.at(i)->finish(status);
        }
        // The composite reports exactly once, after the last child has finished.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(PropagationRun::statusName(finished.first().first().value<SyncFileItem::Status>()), result);
    }

    void testUselessTasksAreDroppedInOnePass()
    {
        auto propagator = makePropagator();
        PropagatorCompositeJob composite(propagator.get());
        QSignalSpy completed(propagator.get(), &TallowinPropagator::itemCompleted);
        // A NONE task and an UPDATE_METADATA file task have nothing to do; the IGNORE task is
        // reported as completed.
        composite.appendTask(PropagationRun::item(QStringLiteral("a.txt NONE None File")));
        composite.appendTask(PropagationRun::item(QStringLiteral("b.txt UPDATE_METADATA None File")));
        composite.appendTask(PropagationRun::item(QStringLiteral("c.txt IGNORE None File")));

        TestUtils::LogCapture log(QStringLiteral("vantory.sync.propagator.directory"));
        // One pass clears all three tasks: both useless ones are logged and dropped, and the third
        // is reported, leaving no task behind.
        QVERIFY(composite.scheduleSelfOrChild());
        QCOMPARE(log.count(QStringLiteral("Useless task found for file")), 2);
        QVERIFY(log.contains(QStringLiteral("a.txt")));
        QVERIFY(log.contains(QStringLiteral("b.txt")));
        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed.first().first().value<SyncFileItemPtr>()->_file, QStringLiteral("c.txt"));
        QVERIFY(composite._tasksToDo.isEmpty());
    }

    void testAsynchronousAbortAnswersAfterLastChild()
    {
        auto propagator = makePropagator();
        PropagatorCompositeJob composite(propagator.get());
        QList<ScriptedJob *> jobs;
        for (int i = 0; i < 3; ++i) {
            jobs.append(new ScriptedJob(propagator.get(), QStringLiteral("j%1").arg(i)));
            jobs.last()->answerAbortAtOnce = false;
            composite.appendJob(jobs.last());
        }
        // A job not started yet is left alone by the abort.
        auto *waiting = new ScriptedJob(propagator.get(), QStringLiteral("later"));
        QVERIFY(composite.scheduleSelfOrChild());
        QVERIFY(composite.scheduleSelfOrChild());
        QVERIFY(composite.scheduleSelfOrChild());
        composite.appendJob(waiting);

        QSignalSpy aborted(&composite, &PropagatorJob::abortFinished);
        // Only the three running jobs get an abort, and the composite answers once the last of
        // them has answered.
        composite.abort(PropagatorJob::Asynchronous);
        for (auto *job : std::as_const(jobs)) {
            QCOMPARE(job->asyncAborts, 1);
            QCOMPARE(aborted.size(), 0);
            emit job->abortFinished();
        }
        QCOMPARE(aborted.size(), 1);
        QCOMPARE(waiting->asyncAborts + waiting->syncAborts, 0);

        // Without running children the answer comes at once.
        PropagatorCompositeJob idle(propagator.get());
        QSignalSpy idleAborted(&idle, &PropagatorJob::abortFinished);
        // With no running child, abortFinished is emitted within the abort() call itself.
        idle.abort(PropagatorJob::Asynchronous);
        QCOMPARE(idleAborted.size(), 1);
    }

    void testEncryptedItemsRunAlone_data()
    {
        QTest::addColumn<RunAloneRow>("row");

        QTest::newRow("plain item") << RunAloneRow{.path = "P/x.txt"};
        QTest::newRow("inside an encrypted folder") << RunAloneRow{.path = "E/x.txt", .waits = true};
        QTest::newRow("deep inside it") << RunAloneRow{.path = "E/sub/x.txt", .waits = true};
        QTest::newRow("encrypted item") << RunAloneRow{.path = "P/y.txt", .itemEncrypted = true, .waits = true};
        // A started run skips the parents' records only when it knows no encrypted folder.
        QTest::newRow("plain item, started") << RunAloneRow{.path = "P/x.txt", .started = true};
        QTest::newRow("inside an encrypted folder, started")
            << RunAloneRow{.path = "E/x.txt", .waits = true, .started = true};
        QTest::newRow("deep inside it, started") << RunAloneRow{.path = "E/sub/x.txt", .waits = true, .started = true};
    }

    void testEncryptedItemsRunAlone()
    {
        QFETCH(RunAloneRow, row);
        // A journal record marks folder "E" as encrypted, which the rows test against at one and
        // two levels down.
        SyncJournalFileRecord folder;
        folder._path = "E";
        folder._type = ItemTypeDirectory;
        folder._fileId = "1";
        folder._etag = "e";
        folder._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(_fixture->journal().setFileRecord(folder));

        auto propagator = makePropagator();
        if (row.started) {
            propagator->start({});
        }
        auto item = ScriptedJob::makeItem(row.path);
        if (row.itemEncrypted) {
            item->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        }
        const auto job = propagator->createUploadJob(item, false);
        // Items under "E", at any depth, and items that are themselves encrypted get an upload job
        // that runs alone; "P/x.txt" does not, whether or not the propagator was started.
        QCOMPARE(job->parallelism() == PropagatorJob::WaitForFinished, row.waits);
    }

    void testFailedFolderKeepsItsContentBack()
    {
        PropagationRun run(*_fixture);
        // Folder "A" fails, so neither its file nor its subfolder with its content is attempted,
        // while "z.txt" beside it still runs.
        QVERIFY(run.run(PropagationRun::items({ "A ERROR None Directory", "A/x.txt IGNORE None File",
            "A/B UPDATE_METADATA None Directory", "A/B/y.txt IGNORE None File", "z.txt IGNORE None File" })));
        // Nothing inside the folder is attempted or reported.
        QCOMPARE(run.completed().size(), 2);
        QCOMPARE(run.completedItem(QStringLiteral("A")).status, SyncFileItem::NormalError);
        QVERIFY(run.completedItem(QStringLiteral("z.txt")).item);
        QCOMPARE(run.finishedStatus(), SyncFileItem::NormalError);
        QCOMPARE(run.finishedCount(), 1);
    }

    void testFolderRecordIsWrittenAfterItsContent()
    {
        // "A" is made synced and then loses its journal record, so the record seen after the run
        // must come from this run.
        QVERIFY2(_fixture->setSynced({ "A/" }), qPrintable(_fixture->errorString()));
        const auto server = _fixture->serverEntry(QStringLiteral("A"));
        QVERIFY(_fixture->journalRemove(QStringLiteral("A")));

        PropagationRun run(*_fixture);
        run.start(PropagationRun::items({ QStringLiteral("A UPDATE_METADATA None Directory etag=%1 fileid=%2")
                                              .arg(QString::fromUtf8(server.etag), QString::fromUtf8(server.fileId)) }));
        auto *folder = qobject_cast<PropagateDirectory *>(run.propagator().rootJob()->_subJobs._jobsToDo.value(0));
        QVERIFY(folder);
        // The folder job has no first job, and the child appended below is its only content.
        QVERIFY(!folder->_firstJob);
        auto *child = new ScriptedJob(&run.propagator(), QStringLiteral("A/x.txt"));
        folder->appendJob(child);
        QTRY_COMPARE_WITH_TIMEOUT(child->_state, PropagatorJob::Running, TestUtils::scaledMs(10000));
        // While the child runs, the folder's record is still missing.
        QVERIFY(!_fixture->journalRecord(QStringLiteral("A")).isValid());

        child->finish(SyncFileItem::Success);
        QVERIFY(run.waitFinished());
        QCOMPARE(run.finishedStatus(), SyncFileItem::Success);
        const auto record = _fixture->journalRecord(QStringLiteral("A"));
        QVERIFY(record.isValid());
        // After the run, the record carries the etag and file id from the server entry passed in
        // with the item.
        QCOMPARE(record._etag, server.etag);
        QCOMPARE(record._fileId, server.fileId);
        QVERIFY(record.isDirectory());
    }

    void testDeletionsRunLast()
    {
        PropagationRun run(*_fixture);
        QStringList log;
        // "A/old.txt" and "C/D" lie inside removed folders, so only "A" and "C" get deletion jobs.
        run.start(PropagationRun::items({ "A REMOVE Down Directory", "A/old.txt REMOVE Down File",
            "B UPDATE_METADATA None Directory", "C REMOVE Down Directory", "C/D REMOVE Down Directory" }));
        auto *root = run.propagator().rootJob();
        // The folders to remove wait in the deletion phase, the innermost first.
        QCOMPARE(root->_dirDeletionJobs._jobsToDo.size(), 2);
        QCOMPARE(qobject_cast<PropagateDirectory *>(root->_dirDeletionJobs._jobsToDo.at(0))->_item->_file,
            QStringLiteral("C"));
        // Content of a removed folder gets no job of its own; it counts for the folder.
        QCOMPARE(qobject_cast<PropagateDirectory *>(root->_dirDeletionJobs._jobsToDo.at(1))->_item->_affectedItems, 2u);

        auto *main = new ScriptedJob(&run.propagator(), QStringLiteral("main"), &log);
        root->appendJob(main);
        QTRY_COMPARE_WITH_TIMEOUT(main->_state, PropagatorJob::Running, TestUtils::scaledMs(10000));
        // The deletion phase has not started while a main-phase job is still running.
        QCOMPARE(root->_dirDeletionJobs._state, PropagatorJob::NotYetStarted);
        // A SoftError in the main phase still lets the deletions run; the report order is main,
        // then "C", then "A".
        main->finish(SyncFileItem::SoftError);
        QVERIFY(run.waitFinished());
        QCOMPARE(run.completed().first().item->_file, QStringLiteral("main"));
        QCOMPARE(run.completed().size(), 3);
        QCOMPARE(run.completed().at(1).item->_file, QStringLiteral("C"));
        QCOMPARE(run.completed().at(2).item->_file, QStringLiteral("A"));
    }

    void testRootReportsMainPhaseError_data()
    {
        QTest::addColumn<MainPhaseRow>("row");

        // A main-phase SoftError survives successful deletions; a Conflict counts as Success; a
        // failing deletion's DetailError replaces the main NormalError; after a FatalError the
        // deletions never run.
        QTest::newRow("soft error, deletions fine") << MainPhaseRow{.mainStatus = "SoftError",
            .deletionStatus = "Success", .result = "SoftError", .deletionRuns = true};
        QTest::newRow("conflict, deletions fine") << MainPhaseRow{.mainStatus = "Conflict", .deletionStatus = "Success",
            .result = "Success", .deletionRuns = true};
        QTest::newRow("normal error, deletion fails") << MainPhaseRow{.mainStatus = "NormalError",
            .deletionStatus = "DetailError", .result = "DetailError", .deletionRuns = true};
        QTest::newRow("fatal error stops the deletions")
            << MainPhaseRow{.mainStatus = "FatalError", .deletionStatus = "Success", .result = "FatalError"};
    }

    void testRootReportsMainPhaseError()
    {
        QFETCH(MainPhaseRow, row);
        const auto status = [](const QString &name) {
            return static_cast<SyncFileItem::Status>(
                QMetaEnum::fromType<SyncFileItem::Status>().keyToValue(qPrintable(name)));
        };

        PropagationRun run(*_fixture);
        run.start({});
        auto *root = run.propagator().rootJob();
        auto *main = new ScriptedJob(&run.propagator(), QStringLiteral("main"));
        // Both jobs finish with their row's status as soon as they start.
        main->finishAtOnce = status(row.mainStatus);
        auto *deletion = new ScriptedJob(&run.propagator(), QStringLiteral("deletion"));
        deletion->finishAtOnce = status(row.deletionStatus);
        root->appendJob(main);
        root->appendDirDeletionJob(deletion);

        QVERIFY(run.waitFinished());
        QCOMPARE(PropagationRun::statusName(run.finishedStatus()), row.result);
        QCOMPARE(bool(run.completedItem(QStringLiteral("deletion")).item), row.deletionRuns);
    }

    void testRootAbortAnswersOnceBothPhasesDid()
    {
        auto propagator = makePropagator();
        PropagateRootDirectory root(propagator.get());
        auto *deletion = new ScriptedJob(propagator.get(), QStringLiteral("deletion"));
        deletion->answerAbortAtOnce = false;
        root.appendDirDeletionJob(deletion);
        // The deletion job is started by a pass of the deletion composite alone, so only that
        // phase has a running child.
        QVERIFY(root._dirDeletionJobs.scheduleSelfOrChild());

        QSignalSpy aborted(&root, &PropagatorJob::abortFinished);
        root.abort(PropagatorJob::Asynchronous);
        // The root does not answer while the deletion phase still waits for its running job.
        QCOMPARE(aborted.size(), 0);
        emit deletion->abortFinished();
        QCOMPARE(aborted.size(), 1);
        // A second answer from the same job does not make the root answer again.
        emit deletion->abortFinished();
        QCOMPARE(aborted.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestPropagatorJobs)
#include "test_propagatorjobs.moc"
