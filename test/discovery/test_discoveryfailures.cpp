// Listing failures of one folder (which end the run, which only skip the folder, and that
// discovery always comes to an end), server names that are no single path segment, the
// local discovery tracker, and the phase's run-wide bookkeeping.

#include "rootskip.h"
#include "synctestcase.h"
#include "discoveryrun.h"
#include "webdav/davnamespaces.h"
#include "discovery/discoverysinglelocaldirectoryjob.h"
#include "discoverysteps.h"
#include "discovery/localdiscoverytracker.h"
#include "vfs.h"
#include "vio/tundro_file_stat.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <memory>

using namespace TWC;
using TestUtils::SyncFixture;

namespace {
const QStringList baseTree{ QStringLiteral("A/a1.txt=one"), QStringLiteral("A/D/d1.txt=dee"),
    QStringLiteral("C/c1.txt=sea"), QStringLiteral("top.txt=top") };

// A removal that a rename takes back, as the item stands by then.
struct CancelRow
{
    TundroEnums::SyncInstructions instruction = TundroEnums::TUNDRO_INSTRUCTION_REMOVE;
    ItemType type = ItemTypeFile;
    bool restoration = false;
    TundroEnums::SyncInstructions after = TundroEnums::TUNDRO_INSTRUCTION_NONE; // its instruction afterwards
    bool fatal = false; // the run must end
};
}

// Registers the row type with the meta-type system so QTest::addColumn<CancelRow> and QFETCH can
// carry it through QVariant.
Q_DECLARE_METATYPE(CancelRow)

class TestDiscoveryFailures : public TestUtils::SyncTestCase
{
    Q_OBJECT

    void prepare(const QStringList &steps)
    {
        // Every test starts from the synced tree above; the steps then apply in order, and a
        // failing step reports its own text together with the fixture's error string.
        QVERIFY2(_fixture->setSynced(baseTree), qPrintable(_fixture->errorString()));
        for (const auto &step : steps) {
            QVERIFY2(DiscoveryTest::applyStep(*_fixture, step), qPrintable(step + QStringLiteral(": ") + _fixture->errorString()));
        }
    }

private slots:
    // Qt Test runs this after each test function: testUnreadableLocalRootIsFatal strips every
    // permission from the local root, and the unreadable-folder row of testListingFailures does so
    // for C.
    void cleanup()
    {
        // Give the local folder back to the fixture's reset.
        QFile::setPermissions(_fixture->localPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(_fixture->localPath(QStringLiteral("C")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Each row breaks one listing and states either the single item emitted for the broken folder
    // or, through fatalCategory, how the run must end.
    void testListingFailures_data()
    {
        QTest::addColumn<QStringList>("steps");
        // Empty: the run finishes; otherwise the category of the fatal error.
        QTest::addColumn<int>("fatalCategory");
        QTest::addColumn<QStringList>("expected");

        // The new server file gives A a server-side change, so A must be listed and the injected
        // fault hits that listing; the 404 only turns A into an ignored item and the run finishes.
        QTest::newRow("404 on a subfolder skips it") << QStringList{ "sput A/new.txt=n", "fault PROPFIND A 404" } << -1
                                                     << QStringList{ "A IGNORE Down Directory" };
        QTest::newRow("403 on a subfolder skips it") << QStringList{ "sput A/new.txt=n", "fault PROPFIND A 403" } << -1
                                                     << QStringList{ "A IGNORE Down Directory" };
        QTest::newRow("500 on a subfolder skips it") << QStringList{ "sput A/new.txt=n", "fault PROPFIND A 500" } << -1
                                                     << QStringList{ "A IGNORE Down Directory" };
        // Unlike 403, 404 and 500, an authentication failure on a subfolder ends the whole run
        // with a network error; expected stays empty because a fatal row compares no lines.
        QTest::newRow("401 on a subfolder ends the run") << QStringList{ "sput A/new.txt=n", "fault PROPFIND A 401" }
                                                         << int(ErrorCategory::NetworkError) << QStringList{};
        QTest::newRow("dropped connection ends the run") << QStringList{ "sput A/new.txt=n", "fault PROPFIND A 0" }
                                                         << int(ErrorCategory::NetworkError) << QStringList{};
        // On the root even a 404 is fatal, whereas the same status on A only skips A.
        QTest::newRow("404 on the root ends the run") << QStringList{ "fault PROPFIND / 404" }
                                                      << int(ErrorCategory::NetworkError) << QStringList{};
        // The local side alone is broken here: C gains a new file and then loses all its
        // permissions, so the skipped item has direction None rather than Down.
        QTest::newRow("unreadable local folder is skipped") << QStringList{ "lw C/new.txt=n", "lchmod C 0" } << -1
                                                            << QStringList{ "C IGNORE None Directory" };
    }

    void testListingFailures()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, fatalCategory);
        QFETCH(QStringList, expected);
        // Rows that change local permissions are skipped when run as root, because root reads the
        // folder regardless of its mode bits.
        if (DiscoveryTest::changeLocalPermissions(steps)) {
            TWC_SKIP_IF_ROOT();
        }
        prepare(steps);
        const auto result = DiscoveryTest::run(*_fixture);
        // Checked for every row first: a failed listing must still let discovery reach an end,
        // either finished or fatal.
        QVERIFY2(!result.timedOut, "discovery came to no end");
        if (fatalCategory < 0) {
            QVERIFY2(result.finished, qPrintable(result.fatalError));
            expected.sort();
            QCOMPARE(result.lines().join(QStringLiteral(" // ")), expected.join(QStringLiteral(" // ")));
            // Takes the path as the text before the first space of the first expected line, for
            // example "A IGNORE Down Directory" gives "A"; every non-fatal row lists exactly one
            // such line.
            const auto skipped = result.item(expected.first().section(QLatin1Char(' '), 0, 0));
            QVERIFY(!skipped->_errorString.isEmpty());
            // The run goes on elsewhere: the rest of the tree is still listed. A skipped folder's
            // local listing may still be running when discovery ends; once it has ended, no
            // listing stays counted as running.
            QThreadPool::globalInstance()->waitForDone();
            // QTRY_COMPARE polls while processing events, so finish notifications that are still
            // queued are delivered before the count has to reach zero.
            QTRY_COMPARE(result.phase->activeJobCount, 0);
        } else {
            // Fatal rows must carry a message, must not be marked finished, and must report the
            // category stored in the row as an int.
            QVERIFY(!result.fatalError.isEmpty());
            QVERIFY(!result.finished);
            QCOMPARE(result.fatalCategory, fatalCategory);
        }
    }

    // Unlike the unreadable subfolder C, which is only skipped, an unreadable local root ends the
    // run with a generic error whose text names the denied permission.
    void testUnreadableLocalRootIsFatal()
    {
        TWC_SKIP_IF_ROOT();
        prepare({});
        QVERIFY(QFile::setPermissions(_fixture->localPath(), QFileDevice::Permissions()));
        const auto result = DiscoveryTest::run(*_fixture);
        QVERIFY(!result.timedOut);
        QCOMPARE(result.fatalCategory, int(ErrorCategory::GenericError));
        QVERIFY2(result.fatalError.contains(QStringLiteral("permission denied")), qPrintable(result.fatalError));
    }

    void testLocalFolderReplacedByFile()
    {
        // The directory job waits for exactly one end of the local listing: a folder that is a
        // file by the time it is opened must still end it, with an error for that entry.
        prepare({});
        // The job is pointed at top.txt, a regular file, with no virtual-file object; auto-delete
        // is turned off so the test can call run() directly on its own thread and delete the job
        // afterwards.
        auto *job = new DiscoverySingleLocalDirectoryJob(_fixture->localPath(QStringLiteral("top.txt")), nullptr, false);
        job->setAutoDelete(false);
        QSignalSpy nonFatal(job, &DiscoverySingleLocalDirectoryJob::finishedNonFatalError);
        QSignalSpy fatal(job, &DiscoverySingleLocalDirectoryJob::finishedFatalError);
        QSignalSpy finished(job, &DiscoverySingleLocalDirectoryJob::finished);
        job->run();
        // run() executes synchronously here, so the spies are complete when it returns: exactly
        // one of the three end signals, and it is the non-fatal one.
        QCOMPARE(nonFatal.count() + fatal.count() + finished.count(), 1);
        QCOMPARE(nonFatal.count(), 1);
        delete job;
    }

    // A local listing of a run that ended before the listing got a thread reads nothing and
    // reports nothing: the run's virtual-file object and journal may be gone by then. Of an
    // open run, it reads every entry and reports once, and ending the run afterwards returns
    // at once.
    void testLocalListingOfAnEndedRun_data()
    {
        QTest::addColumn<bool>("ended");
        QTest::newRow("run going") << false;
        QTest::newRow("run ended") << true;
    }

    void testLocalListingOfAnEndedRun()
    {
        QFETCH(bool, ended);
        prepare({});
        // Counts each virtual-file check the listing makes, as a measure of how many entries it
        // read; it answers false to every check, and the counter is atomic.
        class CountingVfs : public VfsOff
        {
        public:
            bool statTypeVirtualFile(tundro_file_stat_s *, void *) override
            {
                ++calls;
                return false;
            }
            std::atomic<int> calls { 0 };
        };
        CountingVfs vfs;
        // The gate is shared by the test and the job; closing it before the job exists stands for
        // a run that ended before its listing got a thread.
        auto gate = std::make_shared<LocalListingGate>();
        if (ended) {
            gate->close();
        }
        auto *job = new DiscoverySingleLocalDirectoryJob(_fixture->localPath(), &vfs, false, nullptr, gate);
        job->setAutoDelete(false);
        QSignalSpy nonFatal(job, &DiscoverySingleLocalDirectoryJob::finishedNonFatalError);
        QSignalSpy fatal(job, &DiscoverySingleLocalDirectoryJob::finishedFatalError);
        QSignalSpy finished(job, &DiscoverySingleLocalDirectoryJob::finished);
        job->run();
        delete job;
        // Closes the gate after the listing is done (a second close in the ended row); per the
        // comment above this must return at once, otherwise the test hangs here.
        gate->close();
        QCOMPARE(nonFatal.count() + fatal.count(), 0);
        QCOMPARE(finished.count(), ended ? 0 : 1);
        // The root holds A, C, top.txt and the journal's files.
        if (ended) {
            QCOMPARE(vfs.calls.load(), 0);
        } else {
            // The bound of three counts only the tree's entries A, C and top.txt, so the journal's
            // files need not be counted exactly.
            QVERIFY(vfs.calls.load() >= 3);
        }
    }

    void testServerNamesThatAreNoSegment()
    {
        prepare({});
        const QByteArray root = _fixture->server().davUrl().path().toUtf8();
        // Builds one multistatus entry whose href is the DAV root path plus the given relative
        // href, with a fixed etag, date, length, id and permissions; collection adds the
        // collection resource type.
        auto response = [&root](const QByteArray &href, bool collection) {
            return "<d:response><d:href>" + root + href + "</d:href><d:propstat><d:prop><d:resourcetype>"
                + (collection ? QByteArray("<d:collection/>") : QByteArray()) + "</d:resourcetype>"
                + "<d:getetag>\"e1\"</d:getetag><d:getlastmodified>Wed, 02 Jan 2019 10:00:00 GMT</d:getlastmodified>"
                + "<d:getcontentlength>3</d:getcontentlength><tw:id>00000099x</tw:id><tw:permissions>GWDNV</tw:permissions>"
                + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
        };
        // Beside C itself, the listing holds a name with an encoded slash, an entry two levels
        // below C, and one ordinary file; only the last is a single path segment.
        const QByteArray body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:tw=\""
            + DavNamespaces::tw() + "\">" + response("C/", true) + response("C/sneaky%2Fescape.txt", false)
            + response("C/deep/inside.txt", false) + response("C/fine.txt", false) + "</d:multistatus>";
        TestUtils::TestServer::Fault fault;
        fault.method = "PROPFIND";
        fault.path = _fixture->server().davUrl().path() + QStringLiteral("C");
        fault.status = 207;
        fault.body = body;
        fault.headers = { { "Content-Type", "application/xml; charset=utf-8" } };
        fault.count = -1;
        QVERIFY(_fixture->server().injectFault(fault));
        // Changes a file in C on the server so that discovery lists C and receives the injected
        // body instead of relying on the journal.
        QVERIFY(_fixture->serverWrite(QStringLiteral("C/c1.txt"), "changed"));

        const auto result = DiscoveryTest::run(*_fixture);
        QVERIFY2(result.finished, qPrintable(result.fatalError));
        const auto lines = result.lines();
        QVERIFY2(lines.contains(QStringLiteral("C/fine.txt NEW Down File")), qPrintable(lines.join(QStringLiteral(" // "))));
        int refused = 0;
        // Any entry turned into an error item must have the normal error status; every other item
        // must stem from neither the escaped name nor the deep entry.
        for (const auto &item : result.items) {
            if (item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_ERROR) {
                ++refused;
                QCOMPARE(item->_status, SyncFileItem::NormalError);
            } else {
                QVERIFY2(!item->_file.contains(QStringLiteral("escape")) && !item->_file.contains(QStringLiteral("inside")),
                    qPrintable(item->_file));
            }
        }
        // The listing parser may already drop such entries; either way none is joined.
        QVERIFY(refused <= 2);
    }

    void testPartialLocalDiscoveryReadsOnlyTouchedPaths()
    {
        prepare({ "lw A/a1.txt=changed here", "lw C/c1.txt=changed there" });
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("A/a1.txt"));
        tracker.startSyncPartialDiscovery();
        const QSet<QString> paths{ QStringLiteral("A/a1.txt") };
        QStringList asked;
        // Partial discovery is driven through the predicate: the empty path (the root) is always
        // listed, and so is a touched path or any folder above one, for example "A" because
        // "A/a1.txt" starts with "A/", while "C" is refused.
        const auto result = DiscoveryTest::run(*_fixture, [&](DiscoveryPhase &phase) {
            phase.shouldDiscoverLocally = [&](const QString &path) {
                asked.append(path);
                if (path.isEmpty()) {
                    return true;
                }
                for (const auto &p : paths) {
                    if (p == path || p.startsWith(path + QLatin1Char('/'))) {
                        return true;
                    }
                }
                return false;
            };
        });
        QVERIFY(result.finished);
        // Only the touched file is emitted; the local change to C/c1.txt goes unseen because C is
        // not read.
        QCOMPARE(result.lines(), QStringList{ "A/a1.txt SYNC Up File" });
        // The predicate is still consulted for C: it is the predicate's answer, not a missing
        // call, that keeps C unread.
        QVERIFY(asked.contains(QStringLiteral("C")));
    }

    void testTracker()
    {
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("a"));
        // A duplicate touch collapses, so the set holds a, b and old: three entries.
        tracker.addTouchedPath(QStringLiteral("a"));
        tracker.addTouchedPath(QStringLiteral("b"));
        tracker.addTouchedPath(QStringLiteral("old"));
        QCOMPARE(tracker.localDiscoveryPaths().size(), 3u);

        // Starting a partial run takes the touched paths into the run, leaving the set empty; a
        // path touched during the run ("during") waits for the next one.
        tracker.startSyncPartialDiscovery();
        QVERIFY(tracker.localDiscoveryPaths().empty());
        tracker.addTouchedPath(QStringLiteral("during"));

        auto done = SyncFileItemPtr::create();
        done->_file = QStringLiteral("a");
        done->_status = SyncFileItem::Success;
        // Completions of a, of the renamed old and of b with instruction NONE all drop those
        // paths, while err, never touched before, is taken in because it completed with no status
        // for a SYNC instruction.
        tracker.slotItemCompleted(done);
        auto renamed = SyncFileItemPtr::create();
        renamed->_file = QStringLiteral("old");
        renamed->_renameTarget = QStringLiteral("new");
        renamed->_status = SyncFileItem::Success;
        tracker.slotItemCompleted(renamed);
        auto nothing = SyncFileItemPtr::create();
        nothing->_file = QStringLiteral("b");
        nothing->_instruction = TundroEnums::TUNDRO_INSTRUCTION_NONE;
        tracker.slotItemCompleted(nothing);
        auto failed = SyncFileItemPtr::create();
        failed->_file = QStringLiteral("err");
        failed->_status = SyncFileItem::NoStatus;
        failed->_instruction = TundroEnums::TUNDRO_INSTRUCTION_SYNC;
        tracker.slotItemCompleted(failed);

        // A failed run keeps what it did not finish; here everything it started with finished.
        tracker.slotSyncFinished(false);
        QCOMPARE(tracker.localDiscoveryPaths(), (std::set<QString>{ "during", "err" }));

        // A further failed partial run keeps during and err, a successful one clears them, and
        // starting a full discovery drops any touched path.
        tracker.startSyncPartialDiscovery();
        tracker.slotSyncFinished(false);
        QCOMPARE(tracker.localDiscoveryPaths(), (std::set<QString>{ "during", "err" }));
        tracker.startSyncPartialDiscovery();
        tracker.slotSyncFinished(true);
        QVERIFY(tracker.localDiscoveryPaths().empty());

        tracker.addTouchedPath(QStringLiteral("x"));
        tracker.startSyncFullDiscovery();
        QVERIFY(tracker.localDiscoveryPaths().empty());
    }

    void testAdjustRenamedPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("direction");
        QTest::addColumn<QString>("expected");
        // With A renamed to B on the server, a downward path below A moves with it: "A/x/y"
        // becomes "B/x/y".
        QTest::newRow("below renamed parent") << "A/x/y" << int(SyncFileItem::Down) << "B/x/y";
        QTest::newRow("other direction") << "A/x/y" << int(SyncFileItem::Up) << "A/x/y";
        QTest::newRow("the renamed entry itself") << "A" << int(SyncFileItem::Down) << "A";
        // Both renames cover this path; the deeper source "A/x/z" wins, giving "C/z" plus "/w".
        QTest::newRow("deepest parent wins") << "A/x/z/w" << int(SyncFileItem::Down) << "C/z/w";
        // A leading slash keeps the path from matching the source "A", so it stays unchanged.
        QTest::newRow("leading slash is no separator") << "/A" << int(SyncFileItem::Down) << "/A";
    }

    void testAdjustRenamedPath()
    {
        QFETCH(QString, path);
        QFETCH(int, direction);
        QFETCH(QString, expected);
        DiscoveryPhase phase;
        phase.serverRenames = { { "A", "B" }, { "A/x/z", "C/z" } };
        QCOMPARE(phase.adjustRenamedPath(path, static_cast<SyncFileItem::Direction>(direction)), expected);
    }

    void testPhaseBookkeeping()
    {
        DiscoveryPhase phase;
        // With no removed items the lookup reports false and an empty etag.
        QCOMPARE(phase.findAndCancelDeletedJob(QStringLiteral("nowhere")), qMakePair(false, QByteArray()));
        QVERIFY(!phase.isInSelectiveSyncBlackList(QStringLiteral("x")));
        // A single "/" entry blacklists every path.
        phase.setSelectiveSyncBlackList({ QStringLiteral("/") });
        QVERIFY(phase.isInSelectiveSyncBlackList(QStringLiteral("any/path")));
        // Entries are stored sorted, and since each ends in a slash, "a/" matches "a/deep" but not
        // "ab".
        phase.setSelectiveSyncBlackList({ QStringLiteral("b/"), QStringLiteral("a/") });
        QCOMPARE(phase.selectiveSyncBlackList, (QStringList{ "a/", "b/" }));
        QVERIFY(phase.isInSelectiveSyncBlackList(QStringLiteral("a/deep")));
        QVERIFY(!phase.isInSelectiveSyncBlackList(QStringLiteral("ab")));

        auto removed = SyncFileItemPtr::create();
        removed->_instruction = TundroEnums::TUNDRO_INSTRUCTION_REMOVE;
        removed->_etag = "e";
        phase.removedItems.insert(QStringLiteral("gone"), removed);
        // Parent lookup works by whole segments: "gone" covers "gone/child" but not "gonex/child".
        QVERIFY(phase.recursiveCheckForDeletedParents(QStringLiteral("gone/child")));
        QVERIFY(!phase.recursiveCheckForDeletedParents(QStringLiteral("gonex/child")));
        // Cancelling returns true with the removed item's etag, resets its instruction to NONE and
        // removes it from removedItems.
        QCOMPARE(phase.findAndCancelDeletedJob(QStringLiteral("gone")), qMakePair(true, QByteArray("e")));
        QCOMPARE(removed->_instruction, TundroEnums::TUNDRO_INSTRUCTION_NONE);
        QVERIFY(phase.removedItems.isEmpty());
    }

    void testCancelRemoval_data()
    {
        QTest::addColumn<CancelRow>("row");
        using namespace TundroEnums;
        // Rows without after expect the instruction to end as NONE, including the fatal ones.
        QTest::newRow("removal") << CancelRow{ .instruction = TUNDRO_INSTRUCTION_REMOVE };
        QTest::newRow("ignored") << CancelRow{ .instruction = TUNDRO_INSTRUCTION_IGNORE };
        // A virtual file that was ignored stays ignored, whereas an ignored ordinary file is reset
        // to NONE.
        QTest::newRow("ignored placeholder stays ignored")
            << CancelRow{ .instruction = TUNDRO_INSTRUCTION_IGNORE, .type = ItemTypeVirtualFile, .after = TUNDRO_INSTRUCTION_IGNORE };
        QTest::newRow("new placeholder") << CancelRow{ .instruction = TUNDRO_INSTRUCTION_NEW, .type = ItemTypeVirtualFile };
        QTest::newRow("restoration") << CancelRow{ .instruction = TUNDRO_INSTRUCTION_NEW, .restoration = true };
        // No removal any more (say, a download): taking it back would drop what it does.
        QTest::newRow("download") << CancelRow{ .instruction = TUNDRO_INSTRUCTION_SYNC, .fatal = true };
        // A NEW ordinary file that is no restoration is no removal to withdraw, so it ends the
        // run, as a SYNC does.
        QTest::newRow("new file") << CancelRow{ .instruction = TUNDRO_INSTRUCTION_NEW, .fatal = true };
    }

    // A rename takes back the removal of its source; one that is no removal (any more) ends
    // the run with a fatal error, and the entry is still not propagated.
    void testCancelRemoval()
    {
        QFETCH(CancelRow, row);
        DiscoveryPhase phase;
        QSignalSpy fatal(&phase, &DiscoveryPhase::fatalError);
        QSignalSpy gui(&phase, &DiscoveryPhase::addErrorToGui);
        auto item = SyncFileItemPtr::create();
        item->_instruction = row.instruction;
        item->_type = row.type;
        item->_isRestoration = row.restoration;
        item->_etag = "e";
        phase.removedItems.insert(QStringLiteral("src/moved.txt"), item);

        // The lookup returns true with the etag in every row, the fatal ones included.
        QCOMPARE(phase.findAndCancelDeletedJob(QStringLiteral("src/moved.txt")), qMakePair(true, QByteArray("e")));
        QCOMPARE(item->_instruction, row.after);
        QVERIFY(phase.removedItems.isEmpty());
        QCOMPARE(fatal.size(), row.fatal ? 1 : 0);
        QCOMPARE(gui.size(), row.fatal ? 1 : 0);
        if (row.fatal) {
            // The fatal signal carries the path in its message and a generic category; the GUI
            // signal carries a fatal status, a message without the path, the path itself and the
            // same category.
            QCOMPARE(fatal.at(0).at(0).toString(), QStringLiteral("Error while canceling deletion of src/moved.txt"));
            QCOMPARE(fatal.at(0).at(1).value<ErrorCategory>(), ErrorCategory::GenericError);
            QCOMPARE(gui.at(0).at(0).value<SyncFileItem::Status>(), SyncFileItem::FatalError);
            QCOMPARE(gui.at(0).at(1).toString(), QStringLiteral("Error while canceling deletion of a file"));
            QCOMPARE(gui.at(0).at(2).toString(), QStringLiteral("src/moved.txt"));
            QCOMPARE(gui.at(0).at(3).value<ErrorCategory>(), ErrorCategory::GenericError);
        }
    }
};

// Runs the tests under a QCoreApplication without a GUI; the moc include is needed because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestDiscoveryFailures)
#include "test_discoveryfailures.moc"
