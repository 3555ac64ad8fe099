// A run that ends while its local listing still reads a large folder on the thread pool:
// aborted (as for a folder being removed) or its engine deleted (as when the program quits).
// The listing reads every entry through the virtual-file object, which in the modes that keep
// pin states reads the journal; both go with the folder right after its run. So once the run
// has ended, the listing must never reach them again, and the end must not wait for the whole
// listing. A probe counts the listing's calls and tells when the first one came; it can also
// hold the first entry, to show whom the end of a run waits for.

#include "enginerun.h"
#include "networkfixture.h"
#include "synctestcase.h"
#include "threadpoolhold.h"
#include "waiting.h"

#include "excludedfiles.h"
#include "vfs.h"
#include "vio/tundro_file_stat.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <memory>

using namespace TWC;
using TestUtils::EngineRun;

namespace {

// How long a held entry waits for the test at most. Whoever ends the run may wait for that
// entry on the main thread, where nothing can let it go: it then goes on by itself. Scaled: the
// entry must still be held when the test ends the run, or an end that does not wait for it
// would find it done all the same.
constexpr int heldEntryMs = TestUtils::scaledMs(3000);

// Lives apart from the object it watches, so that it can still be read once that is gone.
struct ListingProbe
{
    std::atomic<int> calls { 0 };
    QSemaphore firstCall;
    std::atomic<bool> vfsGone { false };
    // Set before the listing starts: its first entry waits for `go` (heldEntryMs at most).
    bool holdFirstEntry = false;
    QSemaphore go;
    std::atomic<bool> firstEntryDone { false };
    // Set before the journal is closed: a listing that reads on after that is recorded, and
    // does not read.
    std::atomic<bool> journalClosed { false };
    std::atomic<bool> readAfterJournalClosed { false };
};

// A virtual-file object as a local listing reaches it, entry by entry: like the modes that keep
// pin states, it reads the entry's pin state from the journal.
class ProbeVfs : public VfsOff
{
public:
    explicit ProbeVfs(std::shared_ptr<ListingProbe> probe)
        : _probe(std::move(probe))
    {
    }

    ~ProbeVfs() override { _probe->vfsGone = true; }

    bool statTypeVirtualFile(tundro_file_stat_s *stat, void *) override
    {
        const bool first = _probe->calls.fetch_add(1) == 0;
        if (first) {
            _probe->firstCall.release();
            if (_probe->holdFirstEntry) {
                (void)_probe->go.tryAcquire(1, heldEntryMs);
            }
        }
        if (_probe->journalClosed) {
            _probe->readAfterJournalClosed = true;
        } else {
            (void)pinStateInDb(QString::fromUtf8(stat->path));
        }
        if (first) {
            _probe->firstEntryDone = true;
        }
        return false;
    }

private:
    std::shared_ptr<ListingProbe> _probe;
};

// Entries in the folder's root that the run leaves out: listed one by one all the same.
constexpr int bigFolderEntries = 20000;

bool writeIgnoredFiles(const QString &root)
{
    for (int i = 0; i < bigFolderEntries; ++i) {
        QFile file(root + QStringLiteral("n%1.skip").arg(i, 5, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly)) {
            return false;
        }
    }
    return true;
}

bool removeIgnoredFiles(const QString &root)
{
    for (int i = 0; i < bigFolderEntries; ++i) {
        if (!QFile::remove(root + QStringLiteral("n%1.skip").arg(i, 5, 10, QLatin1Char('0')))) {
            return false;
        }
    }
    return true;
}

} // namespace

class TestSyncEngineListingEnd : public TestUtils::SyncTestCase
{
    Q_OBJECT

    struct ProbedEngine
    {
        std::shared_ptr<ListingProbe> probe;
        QSharedPointer<Vfs> vfs;
        std::unique_ptr<SyncEngine> engine;
    };

    // An engine on the fixture's folder whose listing reports to a probe; with holdFirstEntry,
    // the listing's first entry waits for the probe's `go`.
    ProbedEngine probedEngine(bool holdFirstEntry)
    {
        auto &f = *_fixture;
        ProbedEngine result;
        result.probe = std::make_shared<ListingProbe>();
        result.probe->holdFirstEntry = holdFirstEntry;
        result.vfs.reset(new ProbeVfs(result.probe));
        f.startVfs(*result.vfs);
        SyncOptions options;
        options.vfs = result.vfs;
        result.engine = std::make_unique<SyncEngine>(f.account(), f.localPath(), options, f.remotePath(), &f.journal());
        return result;
    }

private slots:
    void testRunEndsWhileTheLocalListingRuns_data()
    {
        QTest::addColumn<bool>("deleteEngine");
        QTest::newRow("run aborted, as for a removed folder") << false;
        QTest::newRow("engine deleted, as the program quits") << true;
    }

    void testRunEndsWhileTheLocalListingRuns()
    {
        QFETCH(bool, deleteEngine);
        auto &f = *_fixture;
        const QStringList synced { QStringLiteral("A/a.txt=a"), QStringLiteral("b.txt=b") };
        QVERIFY2(f.setSynced(synced), qPrintable(f.errorString()));
        QVERIFY2(f.changeLocal({ QStringLiteral("A/new.txt=new here@1700000600") }), qPrintable(f.errorString()));
        QVERIFY(writeIgnoredFiles(f.localPath()));

        auto probed = probedEngine(false);
        auto &probe = probed.probe;
        auto &vfs = probed.vfs;
        auto &engine = probed.engine;
        engine->excludedFiles().addManualExclude(QStringLiteral("*.skip"));
        QVERIFY(engine->excludedFiles().reloadExcludeFiles());
        QSignalSpy finished(engine.get(), &SyncEngine::finished);

        // The run starts its listings at once; the first entry says the local one reads.
        engine->startSync();
        QVERIFY(engine->isSyncRunning());
        QVERIFY(probe->firstCall.tryAcquire(1, TestUtils::scaledMs(30000)));
        if (deleteEngine) {
            engine.reset();
        } else {
            engine->abort();
            QCOMPARE(finished.size(), 1);
            QCOMPARE(finished.first().first().toBool(), false);
        }
        const int callsAtTheEnd = probe->calls.load();

        // What the folder does next: the engine and the virtual-file object go with it, the
        // run's own objects at the next turn of the event loop.
        engine.reset();
        vfs.reset();
        QTRY_VERIFY_WITH_TIMEOUT(probe->vfsGone, TestUtils::scaledMs(10000));
        QThreadPool::globalInstance()->waitForDone();

        QCOMPARE(probe->calls.load(), callsAtTheEnd);
        // The end waited for one entry at most, not for the whole listing.
        QVERIFY2(callsAtTheEnd < bigFolderEntries, qPrintable(QString::number(callsAtTheEnd)));

        // Nothing was carried out; the next run does it all.
        QVERIFY(removeIgnoredFiles(f.localPath()));
        QCOMPARE(TestUtils::SyncTree::diff(f.serverTree(), synced), QString());
        QVERIFY(!f.journalRecord(QStringLiteral("A/new.txt")).isValid());
        EngineRun next(f);
        const auto result = next.run();
        QVERIFY(result.finished && result.success);
        QCOMPARE(result.changes(), QStringList { QStringLiteral("A/new.txt NEW Success") });
        QCOMPARE(next.runUntilQuiet(), QString());
        QCOMPARE(f.checkSynced(synced + QStringList { QStringLiteral("A/new.txt=new here") }), QString());
    }

    // An account removed while a listing of its folder still waits for a thread: the folder's
    // engine and run go at once, the account with the last object that holds it. The listing
    // runs and is deleted on a worker thread, where an account must never end: it is an object
    // of the main thread, with children there.
    void testAccountGoesWhileItsListingWaitsForAThread()
    {
        auto &f = *_fixture;
        // An account of this folder alone, so that the test decides when it is removed.
        auto account = NetworkFixture::makeAccount(f.server());
        std::atomic<QThread *> endedIn { nullptr };
        QObject::connect(account.data(), &QObject::destroyed, [&endedIn] { endedIn = QThread::currentThread(); });

        TestUtils::ThreadPoolHold hold;
        {
            SyncOptions options;
            options.vfs = QSharedPointer<Vfs>(new VfsOff);
            SyncEngine engine(account, f.localPath(), options, f.remotePath(), &f.journal());
            engine.startSync();
            QVERIFY(engine.isSyncRunning());
        }
        account.reset();
        // The run's own objects go at the next turns of the event loop; its listing still
        // waits for a thread then, and must not be what keeps the account.
        QTRY_VERIFY2_WITH_TIMEOUT(endedIn.load() != nullptr, "the account outlived its run, held by a waiting listing",
            TestUtils::scaledMs(10000));
        QVERIFY2(endedIn.load() == QCoreApplication::instance()->thread(), "the account ended on a worker thread");
        hold.releaseAndWait();
    }

    // A run that failed on its own stops its listings without waiting (it may end under the
    // journal's lock that a listing waits for), and its phase goes at a later turn of the event
    // loop. When the end of the run brings up a question, that turn waits for the question; a
    // next run may start meanwhile, and the folder may be taken away: its run is aborted and
    // its journal closed. The earlier run's listing, still inside an entry, must be waited for
    // too before the journal may close.
    void testEarlierRunsListingEndsBeforeTheJournalCloses()
    {
        auto &f = *_fixture;
        QVERIFY2(f.setSynced({ QStringLiteral("A/a.txt=a"), QStringLiteral("b.txt=b") }), qPrintable(f.errorString()));
        auto probed = probedEngine(true);
        auto &probe = probed.probe;
        auto &vfs = probed.vfs;
        auto &engine = probed.engine;
        // The first run's server listing fails once its local listing is inside an entry.
        TestUtils::TestServer::Fault failure;
        failure.method = "PROPFIND";
        failure.path = QStringLiteral("/remote.php/dav/files/alice");
        failure.depth = "1";
        failure.status = 500;
        failure.hold = true;
        const int failureId = f.server().injectFault(failure);
        QVERIFY(failureId != 0);

        bool secondRunStarted = false;
        bool entryDoneWhenAbortReturned = false;
        int runsEnded = 0;
        const auto onFinished = QObject::connect(engine.get(), &SyncEngine::finished, engine.get(), [&] {
            if (++runsEnded > 1) {
                return;
            }
            // The question the end of the first run brought up.
            QEventLoop question;
            QTimer::singleShot(0, &question, [&] {
                engine->startSync();
                secondRunStarted = engine->isSyncRunning();
                // The folder is taken away: its run is terminated, then its journal closed.
                engine->abort();
                entryDoneWhenAbortReturned = probe->firstEntryDone;
                probe->journalClosed = true;
                f.journal().close();
                probe->go.release();
                question.quit();
            });
            question.exec();
        });
        // A failed check leaves the engine to go after the values the handler reads.
        const auto disconnect = qScopeGuard([&onFinished] { QObject::disconnect(onFinished); });

        QSignalSpy finished(engine.get(), &SyncEngine::finished);
        engine->startSync();
        QVERIFY(engine->isSyncRunning());
        QVERIFY(probe->firstCall.tryAcquire(1, TestUtils::scaledMs(30000)));
        QVERIFY(f.server().releaseFault(failureId));
        TWC_TRY_COMPARE(runsEnded, 2);
        QThreadPool::globalInstance()->waitForDone();

        QVERIFY(secondRunStarted);
        QVERIFY2(entryDoneWhenAbortReturned, "abort() returned while the first run's listing still read an entry");
        QVERIFY2(!probe->readAfterJournalClosed, "the first run's listing read on after the journal was closed");
        QCOMPARE(finished.size(), 2);
        QCOMPARE(finished.at(0).first().toBool(), false);
        QCOMPARE(finished.at(1).first().toBool(), false);
        engine.reset();
        vfs.reset();
        QTRY_VERIFY_WITH_TIMEOUT(probe->vfsGone, TestUtils::scaledMs(10000));
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineListingEnd)
#include "test_syncenginelistingend.moc"
