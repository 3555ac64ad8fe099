// The status of every path as a file manager sees it, fed by the engine's signals: syncing
// counts up the tree, errors warn their folders, ignored items and excluded paths, touched
// paths, shared flags, and an aborted run that leaves nothing syncing.

#include "synctestcase.h"

#include "enginerun.h"

#include "excludedfiles.h"
#include "engine/syncengine.h"
#include "engine/syncfilestatustracker.h"
#include "item/syncoptions.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;
using namespace TestUtils;

using Lines = QStringList;
using namespace TundroEnums;

namespace {
// Maps a status to the word the expected lists use: the tag gives the word and a shared status
// appends "+shared", so a syncing shared item reads "sync+shared" and a plain settled one reads
// "ok".
QString describe(const SyncFileStatus &status)
{
    QString word;
    switch (status.tag()) {
    case SyncFileStatus::TagNone:
        word = QStringLiteral("none");
        break;
    case SyncFileStatus::TagSyncing:
        word = QStringLiteral("sync");
        break;
    case SyncFileStatus::TagWarning:
        word = QStringLiteral("warning");
        break;
    case SyncFileStatus::TagUpToDate:
        word = QStringLiteral("ok");
        break;
    case SyncFileStatus::TagError:
        word = QStringLiteral("error");
        break;
    case SyncFileStatus::TagExcluded:
        word = QStringLiteral("excluded");
        break;
    }
    return status.shared() ? word + QStringLiteral("+shared") : word;
}

// One line per item: "<path> <instruction> [<status>]"; a trailing "/" makes a folder.
SyncFileItemPtr parseItem(const QString &line)
{
    // Splitting skips empty parts, so runs of spaces are harmless. Because parts.value() yields an
    // empty string past the end, "a/x error" has no third field and ends with NoStatus.
    const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    auto item = SyncFileItemPtr::create();
    QString path = parts.value(0);
    // Only the trailing slash decides the type, and it is then chopped so _file never ends in "/".
    // For example, "A/B/" becomes the directory "A/B".
    item->_type = path.endsWith(QLatin1Char('/')) ? ItemTypeDirectory : ItemTypeFile;
    if (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    item->_file = path;
    item->_originalFile = path;
    // Every parsed item runs down, whatever its instruction.
    item->_direction = SyncFileItem::Down;
    const QString instruction = parts.value(1);
    // Built once on first use. An instruction word missing from the table falls back to
    // TUNDRO_INSTRUCTION_NONE at the lookup below.
    static const QHash<QString, SyncInstructions> instructions {
        { QStringLiteral("new"), TUNDRO_INSTRUCTION_NEW },
        { QStringLiteral("sync"), TUNDRO_INSTRUCTION_SYNC },
        { QStringLiteral("remove"), TUNDRO_INSTRUCTION_REMOVE },
        { QStringLiteral("ignore"), TUNDRO_INSTRUCTION_IGNORE },
        { QStringLiteral("error"), TUNDRO_INSTRUCTION_ERROR },
        { QStringLiteral("none"), TUNDRO_INSTRUCTION_NONE },
        { QStringLiteral("metadata"), TUNDRO_INSTRUCTION_UPDATE_METADATA },
    };
    item->_instruction = instructions.value(instruction, TUNDRO_INSTRUCTION_NONE);
    static const QHash<QString, SyncFileItem::Status> statuses {
        { QStringLiteral("Success"), SyncFileItem::Success },
        { QStringLiteral("NormalError"), SyncFileItem::NormalError },
        { QStringLiteral("FatalError"), SyncFileItem::FatalError },
        { QStringLiteral("SoftError"), SyncFileItem::SoftError },
        { QStringLiteral("BlacklistedError"), SyncFileItem::BlacklistedError },
        { QStringLiteral("FileNameInvalid"), SyncFileItem::FileNameInvalid },
        { QStringLiteral("Conflict"), SyncFileItem::Conflict },
        { QStringLiteral("FileLocked"), SyncFileItem::FileLocked },
    };
    // A missing or unknown third field leaves NoStatus, which complete() later replaces with its
    // own status argument. A parsed status is kept as it is.
    item->_status = statuses.value(parts.value(2), SyncFileItem::NoStatus);
    // "shared" is looked for anywhere in the line, so "P/f sync Success shared" both sets Success
    // and takes the permissions below.
    if (parts.contains(QStringLiteral("shared"))) {
        // Items built with these permissions come out of the tracker flagged shared, as sharedFlag
        // checks with "sync+shared".
        item->_remotePerm = RemotePermissions::fromDbValue("WDNVCKS");
    }
    return item;
}

// A whole run: the synced tree, the changes on each side, and what the tracker reports.
struct WholeRunRow
{
    // Rows write files as "path=content", folders with a trailing "/" and removals as "-path".
    // Empty lists are skipped by the fixture calls in wholeRun.
    Lines synced {};
    Lines server {};
    Lines local {};
    Lines permissions {}; // "path=letters", set after the changes
    Lines syncing {}; // paths emitted as syncing during the run
    Lines settled {}; // "path=status" after the run
};
}

// Registering the row type lets addColumn and QFETCH carry a whole WholeRunRow as one column.
Q_DECLARE_METATYPE(WholeRunRow)

class TestSyncFileStatusTracker : public SyncTestCase
{
    Q_OBJECT

    std::unique_ptr<SyncEngine> _engine;
    // Declared after _engine, so by default it is destroyed first. cleanup() keeps the same order,
    // since the tracker is built on the engine.
    std::unique_ptr<SyncFileStatusTracker> _tracker;
    // Holds every fileStatusChanged since the last clear, in emission order with duplicates kept,
    // so tests can tell one emission from two.
    QList<QPair<QString, QString>> _emitted; // relative path, status

    // Dereferences without a check, so it is only valid after track().
    SyncFileStatusTracker &tracker() { return *_tracker; }

    // Strips the root by length and assumes systemPath starts with it. A path shorter than the
    // root maps to an empty string, the same as the sync folder itself.
    QString relative(const QString &systemPath) const
    {
        const QString root = _fixture->localPath();
        return systemPath.size() < root.size() ? QString() : systemPath.mid(root.size());
    }

    // Asks the tracker with a path relative to the sync folder and returns the describe() word.
    QString statusOf(const QString &path) { return describe(tracker().fileStatus(path)); }

    // What was emitted for one path since the last take(), in order.
    QStringList emittedFor(const QString &path) const
    {
        // Filters _emitted by exact path equality, so "a" does not pick up emissions for "a/x" or
        // "a-b".
        QStringList result;
        for (const auto &[emittedPath, status] : _emitted) {
            if (emittedPath == path) {
                result << status;
            }
        }
        return result;
    }

    // Stands in for the engine announcing a propagation. An empty list is a run with no items,
    // which the tests use to drop touched paths and rebuild problems. The returned pointers are
    // the same ones later passed to complete().
    SyncFileItemVector announce(const QStringList &lines)
    {
        SyncFileItemVector items;
        for (const auto &line : lines) {
            items << parseItem(line);
        }
        emit _engine->aboutToPropagate(items);
        return items;
    }

    void complete(const SyncFileItemPtr &item, SyncFileItem::Status status = SyncFileItem::Success)
    {
        // Only an item that has no status yet takes the argument, so a status parsed from the
        // line, such as NormalError, survives.
        if (item->_status == SyncFileItem::NoStatus) {
            item->_status = status;
        }
        // The category is always NoError, so any problem the tracker shows comes from the item's
        // status or instruction.
        emit _engine->itemCompleted(item, ErrorCategory::NoError);
    }

    // A tracker on an engine of the fixture's folder; the test emits the engine's signals.
    void track()
    {
        // A real engine that is never started. Every signal the tracker sees here is emitted by
        // hand from the test.
        _engine = std::make_unique<SyncEngine>(_fixture->account(), _fixture->localPath(), SyncOptions(),
            _fixture->remotePath(), &_fixture->journal());
        // The tracker is built on the engine and listens to its signals, so the engine must
        // outlive it.
        _tracker = std::make_unique<SyncFileStatusTracker>(_engine.get());
        // Cleared before connecting, so nothing from an earlier tracker in this test function
        // remains.
        _emitted.clear();
        connect(_tracker.get(), &SyncFileStatusTracker::fileStatusChanged, this,
            [this](const QString &systemPath, const SyncFileStatus &status) {
                _emitted.append({ relative(systemPath), describe(status) });
            });
    }

private slots:
    // Whole runs of the engine: every changed path shows as syncing while the run has it and
    // settles with the status the tracker answers afterwards; shared flags come from the
    // server's permissions.
    void wholeRun_data()
    {
        // Each row is run through a real engine against the fixture. In the "syncing" lists, ""
        // stands for the sync folder itself.
        QTest::addColumn<WholeRunRow>("row");

        QTest::newRow("folder new on the server") << WholeRunRow{
            .synced = { "A/x=1" },
            .server = { "N/" },
            .syncing = { "N", "" },
            .settled = { "N=ok", "A=ok", "A/x=ok", "=ok" }};
        QTest::newRow("folder new locally") << WholeRunRow{
            .synced = { "A/x=1" },
            .local = { "A/L/" },
            .syncing = { "A/L", "A", "" },
            .settled = { "A/L=ok", "A=ok", "=ok" }};
        // The removed file settles as "none" because it no longer exists, while its sibling and
        // folder stay "ok". The root is not listed as syncing, and the check never requires it to
        // be absent.
        QTest::newRow("file removed on the server") << WholeRunRow{
            .synced = { "A/x=1", "A/y=2" },
            .server = { "-A/x" },
            .syncing = { "A/x", "A" },
            .settled = { "A/x=none", "A/y=ok", "A=ok" }};
        QTest::newRow("folder removed locally") << WholeRunRow{
            .synced = { "D/", "E/" },
            .local = { "-D" },
            .syncing = { "D", "" },
            .settled = { "D=none", "E=ok", "=ok" }};
        QTest::newRow("shared folder new on the server") << WholeRunRow{
            .server = { "S/" },
            .permissions = { "S=SRGDNVCK" },
            .syncing = { "S" },
            .settled = { "S=ok+shared", "=ok" }};
        // No path is expected to sync. The new file settles as excluded, while the existing file
        // and its folder stay "ok".
        QTest::newRow("new file where adding is not allowed") << WholeRunRow{
            .synced = { "RO/old.txt=1" },
            .local = { "RO/new.txt=mine" },
            .permissions = { "RO=GWDNV" },
            .settled = { "RO/new.txt=excluded", "RO/old.txt=ok", "RO=ok", "=ok" }};
    }

    void wholeRun()
    {
        QFETCH(WholeRunRow, row);

        auto &f = *_fixture;
        // The && chain stops at the first failing setup step, and errorString() says which one
        // failed.
        QVERIFY2(f.setSynced(row.synced) && f.changeServer(row.server) && f.changeLocal(row.local),
            qPrintable(f.errorString()));
        for (const auto &line : row.permissions) {
            // section(…, 1) takes everything after the first "=", so "S=SRGDNVCK" gives the path
            // "S" and the letters "SRGDNVCK".
            QVERIFY2(f.serverSetPermissions(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1)),
                qPrintable(f.errorString()));
        }
        // The journal takes the new permissions of what was synchronised before.
        QVERIFY2(row.synced.isEmpty() || row.permissions.isEmpty() || f.recordSynced(), qPrintable(f.errorString()));

        // Unlike track(), the engine here really runs, and the tracker checked is the one it owns.
        EngineRun engine(f);
        auto &runTracker = engine.engine().syncFileStatusTracker();
        QList<QPair<QString, QString>> emitted;
        // Connected before run() so emissions from the start of the run are captured. The lambda
        // captures the local list by reference, and both it and the engine live until the function
        // returns.
        connect(&runTracker, &SyncFileStatusTracker::fileStatusChanged, this,
            [&](const QString &systemPath, const SyncFileStatus &status) {
                emitted.append({ relative(systemPath), describe(status) });
            });
        // A run that fails to finish or reports errors stops the row before any status is read.
        const auto result = engine.run();
        QVERIFY(result.finished);
        QVERIFY2(result.success, qPrintable(result.errors.join(QLatin1Char('\n'))));

        // Does the same as emittedFor(), but over this run's own list.
        const auto emissions = [&](const QString &path) {
            QStringList list;
            for (const auto &[emittedPath, status] : std::as_const(emitted)) {
                if (emittedPath == path) {
                    list << status;
                }
            }
            return list;
        };
        // Only requires that at least one emission starts with "sync", so "sync+shared" counts,
        // and earlier or later emissions are not constrained.
        for (const auto &path : row.syncing) {
            const auto list = emissions(path);
            QVERIFY2(std::any_of(list.cbegin(), list.cend(), [](const QString &s) { return s.startsWith(QLatin1String("sync")); }),
                qPrintable(path + QStringLiteral(": ") + list.join(QLatin1Char(' '))));
        }
        for (const auto &line : row.settled) {
            const auto path = line.section(QLatin1Char('='), 0, 0);
            // Asks the tracker after the run, which answers even for paths that are gone, such as
            // "A/x=none".
            const auto status = describe(runTracker.fileStatus(path));
            QCOMPARE(path + QLatin1Char('=') + status, line);
            // What a file manager saw last of an entry still there agrees with what it would
            // ask now.
            const auto list = emissions(path);
            // Removed paths like "A/x" or "D" are not on disk, so only the query answer is
            // compared for them.
            if (!list.isEmpty() && QFileInfo::exists(f.localPath(path))) {
                QCOMPARE(path + QLatin1Char('=') + list.last(), line);
            }
        }
        // Any text returned becomes the failure message, so the row passes only when
        // runUntilQuiet() returns an empty string.
        QCOMPARE(engine.runUntilQuiet(), QString());
    }

    // Tracker before engine, because the tracker was built on the engine.
    void cleanup()
    {
        _tracker.reset();
        _engine.reset();
    }

    // Checks answers with no run at all, coming from the journal set up by setSynced and from the
    // exclude rules.
    void settledStatus()
    {
        QVERIFY2(_fixture->setSynced({ QStringLiteral("A/a.txt=1"), QStringLiteral("A/b.skip=2") }),
            qPrintable(_fixture->errorString()));
        track();
        // The pattern takes effect only after reloadExcludeFiles(). "A/b.skip" then reads
        // "excluded" even though it was synced.
        _engine->excludedFiles().addManualExclude(QStringLiteral("*.skip"));
        QVERIFY(_engine->excludedFiles().reloadExcludeFiles());
        QCOMPARE(statusOf(QString()), QStringLiteral("ok"));
        QCOMPARE(statusOf(QStringLiteral("A")), QStringLiteral("ok"));
        QCOMPARE(statusOf(QStringLiteral("A/a.txt")), QStringLiteral("ok"));
        // A path neither in the journal nor excluded answers "none".
        QCOMPARE(statusOf(QStringLiteral("A/unknown.txt")), QStringLiteral("none"));
        QCOMPARE(statusOf(QStringLiteral("A/b.skip")), QStringLiteral("excluded"));

        // A touched file shows as syncing until the next propagation picks it up or not.
        tracker().slotPathTouched(_fixture->localPath(QStringLiteral("A/a.txt")));
        // Touching emits "sync" at once, before any propagation.
        QCOMPARE(emittedFor(QStringLiteral("A/a.txt")), QStringList { QStringLiteral("sync") });
        QCOMPARE(statusOf(QStringLiteral("A/a.txt")), QStringLiteral("sync"));
        // An empty propagation forgets the touched path and emits its settled status, "ok".
        announce({});
        QCOMPARE(emittedFor(QStringLiteral("A/a.txt")), QStringList({ QStringLiteral("sync"), QStringLiteral("ok") }));
        QCOMPARE(statusOf(QStringLiteral("A/a.txt")), QStringLiteral("ok"));
    }

    // Which item results leave a problem on the path and what its folders show.
    void problems_data()
    {
        // Each row is a single parseItem() line that is announced and then completed.
        QTest::addColumn<QString>("item");
        QTest::addColumn<QStringList>("expected"); // "<path>=<status>" after completion

        // "a-b=ok" checks that the warning on "a" does not spill onto a sibling whose name merely
        // starts with "a".
        QTest::newRow("error warns folders") << QStringLiteral("a/x sync NormalError")
                                             << QStringList { "a/x=error", "a=warning", "=warning", "a-b=ok" };
        QTest::newRow("fatal error") << QStringLiteral("a/x new FatalError")
                                     << QStringList { "a/x=error", "a=warning", "=warning" };
        QTest::newRow("blacklisted") << QStringLiteral("a/x new BlacklistedError")
                                     << QStringList { "a/x=error", "a=warning" };
        // No status is parsed, so complete() sets Success, yet the error instruction alone still
        // marks an error.
        QTest::newRow("error instruction") << QStringLiteral("a/x error")
                                           << QStringList { "a/x=error", "a=warning", "=warning" };
        // A soft error and an invalid name leave no problem: the item and its folders read "ok".
        QTest::newRow("soft error leaves nothing") << QStringLiteral("a/x sync SoftError")
                                                   << QStringList { "a/x=ok", "a=ok", "=ok" };
        QTest::newRow("invalid name leaves nothing") << QStringLiteral("a/x new FileNameInvalid")
                                                     << QStringList { "a/x=ok", "a=ok", "=ok" };
        // Ignored, conflicting and locked items read "excluded" on themselves only, and their
        // folders stay "ok".
        QTest::newRow("ignored stays with itself") << QStringLiteral("a/x ignore")
                                                   << QStringList { "a/x=excluded", "a=ok", "=ok" };
        QTest::newRow("conflict") << QStringLiteral("a/x sync Conflict") << QStringList { "a/x=excluded", "a=ok" };
        QTest::newRow("locked") << QStringLiteral("a/x sync FileLocked") << QStringList { "a/x=excluded", "a=ok" };
    }

    void problems()
    {
        QFETCH(QString, item);
        QFETCH(QStringList, expected);

        // "a-b/y" exists only so the first row can check the sibling prefix case.
        QVERIFY2(_fixture->setSynced({ QStringLiteral("a/x=1"), QStringLiteral("a-b/y=2") }),
            qPrintable(_fixture->errorString()));
        track();
        const auto items = announce({ item });
        complete(items.first());
        for (const auto &line : expected) {
            const auto path = line.section(QLatin1Char('='), 0, 0);
            QCOMPARE(path + QLatin1Char('=') + statusOf(path), line);
        }

        // The next run without the item clears its problem and refreshes its folders.
        _emitted.clear();
        // The next propagation without the item rebuilds the problems from scratch, so the error
        // and the warnings go away.
        announce({});
        QCOMPARE(statusOf(QStringLiteral("a/x")), QStringLiteral("ok"));
        QCOMPARE(statusOf(QStringLiteral("a")), QStringLiteral("ok"));
        QCOMPARE(statusOf(QString()), QStringLiteral("ok"));
        // Only rows whose item ended as "error" also check that "a" and "a/x" each re-emitted "ok"
        // exactly once.
        if (expected.first().endsWith(QLatin1String("=error"))) {
            QCOMPARE(emittedFor(QStringLiteral("a")), QStringList { QStringLiteral("ok") });
            QCOMPARE(emittedFor(QStringLiteral("a/x")), QStringList { QStringLiteral("ok") });
        }
    }

    // A folder says "syncing" once when its first item starts and once when its last ends.
    void syncCountsUpTheTree()
    {
        // Items are the folder "A/B", two files in it and a metadata-only "A/B/3". Three counted
        // items sit under "A/B", yet "A/B", "A" and the root each emit "sync" only once.
        QVERIFY2(_fixture->setSynced({ QStringLiteral("A/B/1=1"), QStringLiteral("A/B/2=2") }),
            qPrintable(_fixture->errorString()));
        track();
        const auto items = announce({ QStringLiteral("A/B/ sync"), QStringLiteral("A/B/1 sync"),
            QStringLiteral("A/B/2 sync"), QStringLiteral("A/B/3 metadata") });
        QCOMPARE(emittedFor(QStringLiteral("A/B")), QStringList { QStringLiteral("sync") });
        QCOMPARE(emittedFor(QStringLiteral("A")), QStringList { QStringLiteral("sync") });
        QCOMPARE(emittedFor(QString()), QStringList { QStringLiteral("sync") });
        // A metadata-only item is not counted as syncing and emits "ok" at once.
        QCOMPARE(emittedFor(QStringLiteral("A/B/3")), QStringList { QStringLiteral("ok") });
        QCOMPARE(statusOf(QStringLiteral("A/B/1")), QStringLiteral("sync"));

        complete(items[1]);
        // Completing the folder's own item while "A/B/2" is still pending leaves "A/B" syncing
        // with no new emission.
        complete(items[0]);
        QCOMPARE(statusOf(QStringLiteral("A/B")), QStringLiteral("sync"));
        QCOMPARE(emittedFor(QStringLiteral("A/B")), QStringList { QStringLiteral("sync") });
        // The last pending item brings the count to zero, so "A/B", "A" and the root each emit
        // "ok" once.
        complete(items[2]);
        QCOMPARE(emittedFor(QStringLiteral("A/B")), QStringList({ QStringLiteral("sync"), QStringLiteral("ok") }));
        QCOMPARE(emittedFor(QStringLiteral("A")), QStringList({ QStringLiteral("sync"), QStringLiteral("ok") }));
        QCOMPARE(emittedFor(QString()), QStringList({ QStringLiteral("sync"), QStringLiteral("ok") }));
        QCOMPARE(emittedFor(QStringLiteral("A/B/1")), QStringList({ QStringLiteral("sync"), QStringLiteral("ok") }));
        QCOMPARE(statusOf(QStringLiteral("A/B/2")), QStringLiteral("ok"));
    }

    // Shared flags come from two places: the journal record for query answers and folders, and the
    // item's own permissions during a run.
    void sharedFlag()
    {
        QVERIFY2(_fixture->setSynced({ QStringLiteral("S/f=1"), QStringLiteral("P/f=2") }),
            qPrintable(_fixture->errorString()));
        track();
        // The record is altered after track(), and the query below still sees it, so the shared
        // flag is read from the journal when asked.
        QVERIFY(_fixture->journalAlter(QStringLiteral("S"), [](SyncJournalFileRecord &record) {
            record._remotePerm = RemotePermissions::fromDbValue("DNVCKS");
        }));
        QCOMPARE(statusOf(QStringLiteral("S")), QStringLiteral("ok+shared"));
        QCOMPARE(statusOf(QStringLiteral("P")), QStringLiteral("ok"));

        // The fourth field "shared" gives the item permissions that make its emissions carry
        // "+shared".
        const auto items = announce({ QStringLiteral("P/f sync Success shared") });
        QCOMPARE(emittedFor(QStringLiteral("P/f")), QStringList { QStringLiteral("sync+shared") });
        complete(items.first());
        QCOMPARE(emittedFor(QStringLiteral("P/f")), QStringList({ QStringLiteral("sync+shared"), QStringLiteral("ok+shared") }));
        // The parent's flag comes from the journal, which says not shared.
        QCOMPARE(emittedFor(QStringLiteral("P")), QStringList({ QStringLiteral("sync"), QStringLiteral("ok") }));
    }

    // An aborted run never completes its items: the end of the run settles them.
    void abortedRunSettles()
    {
        QVERIFY2(_fixture->setSynced({ QStringLiteral("A/1=1"), QStringLiteral("A/2=2") }),
            qPrintable(_fixture->errorString()));
        track();
        const auto items = announce({ QStringLiteral("A/1 sync"), QStringLiteral("A/2 sync") });
        complete(items[0]);
        QCOMPARE(statusOf(QStringLiteral("A/2")), QStringLiteral("sync"));
        _emitted.clear();
        // finished(false) settles every item still counted, emitting "ok" for "A/2" and its
        // folder.
        emit _engine->finished(false);
        QCOMPARE(emittedFor(QStringLiteral("A/2")), QStringList { QStringLiteral("ok") });
        QCOMPARE(emittedFor(QStringLiteral("A")), QStringList { QStringLiteral("ok") });
        QCOMPARE(statusOf(QStringLiteral("A/2")), QStringLiteral("ok"));
        QCOMPARE(statusOf(QStringLiteral("A")), QStringLiteral("ok"));
        QCOMPARE(statusOf(QString()), QStringLiteral("ok"));
        // The run's start and end re-announce the sync folder.
        _emitted.clear();
        // started() alone re-emits the sync folder's status.
        emit _engine->started();
        QCOMPARE(emittedFor(QString()), QStringList { QStringLiteral("ok") });
    }

    // An item the run announced only while propagating (a conflict copy, say) was never
    // counted: it settles at once and leaves its folder's count alone.
    void uncountedItemSettles()
    {
        // The conflict copy is completed without ever being announced.
        QVERIFY2(_fixture->setSynced({ QStringLiteral("A/1=1") }), qPrintable(_fixture->errorString()));
        track();
        const auto items = announce({ QStringLiteral("A/1 sync") });
        complete(parseItem(QStringLiteral("A/1.conflict new")));
        // It is emitted as "ok" once, yet the query answers "none", since the journal does not
        // know it.
        QCOMPARE(emittedFor(QStringLiteral("A/1.conflict")), QStringList { QStringLiteral("ok") });
        QCOMPARE(statusOf(QStringLiteral("A/1.conflict")), QStringLiteral("none"));
        // "A" stays syncing because the uncounted completion did not lower the count held for
        // "A/1".
        QCOMPARE(statusOf(QStringLiteral("A")), QStringLiteral("sync"));
        complete(items[0]);
        QCOMPARE(statusOf(QStringLiteral("A")), QStringLiteral("ok"));
        // "A" went to syncing and back exactly once over both completions.
        QCOMPARE(emittedFor(QStringLiteral("A")), QStringList({ QStringLiteral("sync"), QStringLiteral("ok") }));
    }

    // Silent exclusion is a separate list from the exclude patterns, changed only through the two
    // slots called here.
    void silentlyExcluded()
    {
        QVERIFY2(_fixture->setSynced({ QStringLiteral("D/f=1") }), qPrintable(_fixture->errorString()));
        track();
        // Adding a path emits "excluded" for it, and the query agrees.
        tracker().slotAddSilentlyExcluded(QStringLiteral("D"));
        QCOMPARE(emittedFor(QStringLiteral("D")), QStringList { QStringLiteral("excluded") });
        QCOMPARE(statusOf(QStringLiteral("D")), QStringLiteral("excluded"));
        // Excluded paths do not reach their parents.
        QCOMPARE(statusOf(QString()), QStringLiteral("ok"));

        // Removing emits "ok" once, while the query still answers "excluded" until a propagation
        // runs.
        tracker().slotCheckAndRemoveSilentlyExcluded(QStringLiteral("D"));
        QCOMPARE(emittedFor(QStringLiteral("D")), QStringList({ QStringLiteral("excluded"), QStringLiteral("ok") }));
        // Only once: the path is no longer silently excluded.
        tracker().slotCheckAndRemoveSilentlyExcluded(QStringLiteral("D"));
        // A second removal finds nothing to remove and emits nothing, so the count stays at two.
        QCOMPARE(emittedFor(QStringLiteral("D")).size(), 2);
        // The problem entry stays until the next propagation rebuilds the problems.
        QCOMPARE(statusOf(QStringLiteral("D")), QStringLiteral("excluded"));
        // The empty propagation rebuilds the problems and drops the excluded entry.
        announce({});
        QCOMPARE(statusOf(QStringLiteral("D")), QStringLiteral("ok"));
    }
};

QTEST_GUILESS_MAIN(TestSyncFileStatusTracker)
#include "test_syncfilestatustracker.moc"
