/*
 * Exercises the folder watcher against real temporary folders and direct calls. It checks the
 * per-folder watch list as a tree grows and shrinks, suppression of repeated change batches,
 * filtering of journal-like names, batching of lock-file changes into lock and unlock signals, the
 * notification and permission self-tests, and the reaction to failed watch requests and an
 * overflowing kernel event queue. Most cases observe the watcher only through QSignalSpy
 * recordings of its signals and its watchedFolders list. QTRY macros are used wherever inotify
 * events have to pass through the event loop before anything can be seen.
 */
#include "filesystem/filesystem.h"
#include "folders/folderwatcher.h"
#include "logcapture.h"
#include "testfiles.h"
#include "waiting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

using namespace TWC;
using namespace std::chrono_literals;

namespace {

// Flattens a spy on pathChanged into the paths it carried, in emission order; duplicates stay, so
// callers use contains or turn the list into a set.
QStringList reportedPaths(const QSignalSpy &spy)
{
    QStringList paths;
    for (const auto &arguments : spy) {
        paths.append(arguments.at(0).toString());
    }
    return paths;
}

// Reads the set argument of the index-th recorded emission of a lock signal; index must be below
// spy.size(), since QList::at does not check it.
QSet<QString> filesOf(const QSignalSpy &spy, qsizetype index)
{
    return spy.at(index).at(0).value<QSet<QString>>();
}

// Joins each relative path onto root with a slash, keeping order; an empty entry stands for root
// itself, so { {}, "A" } under /tmp/x gives /tmp/x and /tmp/x/A. Expected folder lists are spelled
// out in byte order of the full paths (space before slash before digits), since watchedFolders is
// compared as a list.
QStringList pathsBelow(const QString &root, const QStringList &relativePaths)
{
    QStringList paths;
    for (const auto &relative : relativePaths) {
        paths.append(relative.isEmpty() ? root : root + QLatin1Char('/') + relative);
    }
    return paths;
}

// Same as pathsBelow but as a set, for signals whose order or repetition does not matter.
QSet<QString> setBelow(const QString &root, const QStringList &relativePaths)
{
    const QStringList paths = pathsBelow(root, relativePaths);
    return QSet<QString>(paths.cbegin(), paths.cend());
}

// One row of duplicateBatches: two batches handed to changeDetected in turn, the duplicate window
// set for the run, and whether the second batch must come out of pathChanged.
struct BatchCase
{
    QStringList first;
    QStringList second;
    std::chrono::milliseconds window;
    bool secondReported;
};

// One row of lockFileBatches; all names are relative to the watched root.
struct LockCase
{
    QString lockFile;
    // Empty when the document the lock file names does not exist.
    QString document;
    bool reportUnlocks;
    // The lock file goes again before the batch is due.
    bool lockFileRemoved;
    // Documents expected in filesLockImposed besides marker.odt, which the test appends in every
    // row.
    QStringList locked;
    // Documents expected in filesLockReleased; empty means the signal must not fire at all.
    QStringList released;
};

} // namespace

// Registering both structs lets QTest::addColumn and QFETCH carry them as row data.
Q_DECLARE_METATYPE(BatchCase)
Q_DECLARE_METATYPE(LockCase)

class TestFolderWatcher : public QObject
{
    Q_OBJECT

private slots:
    // The maps hold one watch per folder of the tree, hidden folders included, and follow
    // folders made, moved in, deleted and moved away; a link to a folder is never watched.
    void watchesFollowTheTree()
    {
        // The watched root, plus a folder outside it where trees are built before being moved in,
        // and where a link points.
        QTemporaryDir rootDir;
        QTemporaryDir outsideDir;
        const QString root = rootDir.path();
        const QString outside = outsideDir.path();
        // Made before watchRoot, so the initial scan, not an event, must find the hidden
        // subfolder.
        TestUtils::makeDir(root, QStringLiteral("existing/.sub"));

        FolderWatcher watcher;
        QSignalSpy changed(&watcher, &FolderWatcher::pathChanged);
        // A folder's path ends with a slash.
        watcher.watchRoot(root + QLatin1Char('/'));
        // The trailing slash given to watchRoot does not show in the list: the root appears as
        // root itself.
        QCOMPARE(watcher.watchedFolders(), pathsBelow(root, { {}, QStringLiteral("existing"), QStringLiteral("existing/.sub") }));

        // Folders below a new folder exist before its event is read: the scan finds them.
        TestUtils::makeDir(outside, QStringLiteral("target/deep"));
        // The link points at an outside folder that has a subfolder; the expected list below
        // contains neither the link nor target/deep, while the link itself is reported as a
        // changed path.
        QVERIFY(QFile::link(outside + QStringLiteral("/target"), root + QStringLiteral("/link")));
        // A/B/C is made in one call, so B and C can exist before the watcher has a watch on A.
        TestUtils::makeDir(root, QStringLiteral("A/B/C"));
        TestUtils::makeDir(root, QStringLiteral("A/.hidden"));
        TestUtils::makeDir(root, QStringLiteral("A2"));
        TestUtils::makeDir(root, QStringLiteral("A b"));
        const QStringList created { {}, QStringLiteral("A"), QStringLiteral("A b"), QStringLiteral("A/.hidden"),
            QStringLiteral("A/B"), QStringLiteral("A/B/C"), QStringLiteral("A2"), QStringLiteral("existing"),
            QStringLiteral("existing/.sub") };
        QTRY_COMPARE(watcher.watchedFolders(), pathsBelow(root, created));
        QVERIFY(reportedPaths(changed).contains(root + QStringLiteral("/link")));

        // A tree moved in is reported without its hidden entries, and a link in it is not
        // entered (this one points back at its own folder).
        TestUtils::makeDir(outside, QStringLiteral("M/N/.h"));
        // With M/loop pointing at ".", the link resolves to M itself; following it while scanning
        // would recurse without end.
        TestUtils::writeFile(outside, QStringLiteral("M/N/n.txt"), "n");
        TestUtils::writeFile(outside, QStringLiteral("M/.secret"), "s");
        QVERIFY(QFile::link(QStringLiteral("."), outside + QStringLiteral("/M/loop")));
        // One rename brings the whole tree in as a single event for M; everything below it must
        // come from a scan.
        QVERIFY(QDir().rename(outside + QStringLiteral("/M"), root + QStringLiteral("/M")));
        const QStringList movedIn { {}, QStringLiteral("A"), QStringLiteral("A b"), QStringLiteral("A/.hidden"),
            QStringLiteral("A/B"), QStringLiteral("A/B/C"), QStringLiteral("A2"), QStringLiteral("M"), QStringLiteral("M/N"),
            QStringLiteral("M/N/.h"), QStringLiteral("existing"), QStringLiteral("existing/.sub") };
        // The hidden folder M/N/.h still gets a watch, even though it is not reported as changed.
        QTRY_COMPARE(watcher.watchedFolders(), pathsBelow(root, movedIn));
        const QStringList reported = reportedPaths(changed);
        // Reported are the visible folder and file entries of the moved tree and the link itself.
        for (const auto &path : { QStringLiteral("M"), QStringLiteral("M/N"), QStringLiteral("M/N/n.txt"), QStringLiteral("M/loop") }) {
            QVERIFY2(reported.contains(root + QLatin1Char('/') + path), qPrintable(path));
        }
        // Hidden entries are not reported, and no reported path runs through the link.
        for (const auto &path : reported) {
            QVERIFY2(!path.endsWith(QLatin1String("/M/.secret")) && !path.endsWith(QLatin1String("/M/N/.h")), qPrintable(path));
            QVERIFY2(!path.contains(QLatin1String("/loop/")), qPrintable(path));
        }

        // Deleting A removes its whole tree's watches, not those of A2 or "A b".
        QVERIFY(QDir(root + QStringLiteral("/A")).removeRecursively());
        const QStringList afterDelete { {}, QStringLiteral("A b"), QStringLiteral("A2"), QStringLiteral("M"),
            QStringLiteral("M/N"), QStringLiteral("M/N/.h"), QStringLiteral("existing"), QStringLiteral("existing/.sub") };
        QTRY_COMPARE(watcher.watchedFolders(), pathsBelow(root, afterDelete));

        // A folder moved away takes its watches along; what happens in it afterwards, before its
        // watch is gone, is no change of this tree.
        changed.clear();
        QVERIFY(QDir().rename(root + QStringLiteral("/M"), outside + QStringLiteral("/M")));
        // Made inside the moved-away tree; its event may still arrive through M's old watch.
        TestUtils::makeDir(outside, QStringLiteral("M/late"));
        // The marker is written last, so once it is reported the watcher has had its chance to
        // handle the earlier events.
        TestUtils::writeFile(root, QStringLiteral("marker"), "m");
        QTRY_VERIFY(reportedPaths(changed).contains(root + QStringLiteral("/marker")));
        for (const auto &path : reportedPaths(changed)) {
            // Every reported path lies below the root; nothing from M's new place.
            QVERIFY2(path.startsWith(root + QLatin1Char('/')), qPrintable(path));
        }
        QCOMPARE(watcher.watchedFolders(),
            pathsBelow(root, { {}, QStringLiteral("A b"), QStringLiteral("A2"), QStringLiteral("existing"), QStringLiteral("existing/.sub") }));
        // Five: the root, "A b", A2, existing and existing/.sub.
        QCOMPARE(watcher.watchedFolderCount(), 5);
    }

    // A batch equal as a set to the previous one within the window is dropped; a 0 ms window lets
    // it through; a different set, or a mere subset of the last one, is reported.
    void duplicateBatches_data()
    {
        QTest::addColumn<BatchCase>("row");
        const QString a = QStringLiteral("a.txt");
        const QString b = QStringLiteral("b.txt");
        QTest::newRow("identical within the window") << BatchCase { .first = { a }, .second = { a }, .window = 1000ms, .secondReported = false };
        QTest::newRow("identical after the window") << BatchCase { .first = { a }, .second = { a }, .window = 0ms, .secondReported = true };
        QTest::newRow("same set in another order") << BatchCase { .first = { a, b }, .second = { b, a }, .window = 1000ms, .secondReported = false };
        QTest::newRow("another path") << BatchCase { .first = { a }, .second = { b }, .window = 1000ms, .secondReported = true };
        QTest::newRow("part of the last set") << BatchCase { .first = { a, b }, .second = { a }, .window = 1000ms, .secondReported = true };
    }

    void duplicateBatches()
    {
        QFETCH(BatchCase, row);
        QTemporaryDir root;
        FolderWatcher watcher;
        // The default window is 1000 ms; the rows' 1000 ms matches it and 0 ms turns suppression
        // off.
        QCOMPARE(watcher.intervals().duplicateWindow, 1000ms);
        // Fields not named take the intervals type's own initial values, not the watcher's current
        // ones.
        watcher.setIntervals({ .duplicateWindow = row.window });
        QSignalSpy changed(&watcher, &FolderWatcher::pathChanged);

        // changeDetected is called directly with no root watched, so no real file-system events
        // mix in; the first batch is always reported in full, one pathChanged per path.
        watcher.changeDetected(pathsBelow(root.path(), row.first));
        QCOMPARE(changed.size(), row.first.size());
        watcher.changeDetected(pathsBelow(root.path(), row.second));
        // Emissions after the first batch's count belong to the second batch.
        const QStringList second = reportedPaths(changed).mid(row.first.size());
        // Compared as sets: the row with { b, a } after { a, b } shows that order within a batch
        // does not matter.
        QCOMPARE(QSet<QString>(second.cbegin(), second.cend()),
            row.secondReported ? setBelow(root.path(), row.second) : QSet<QString>());
    }

    void ignoresJournalNames()
    {
        QTemporaryDir root;
        FolderWatcher watcher;
        watcher.watchRoot(root.path());
        QSignalSpy changed(&watcher, &FolderWatcher::pathChanged);

        // Of all the names written here, only sync_notes.txt is expected back.
        for (const auto &name : { ".sync_0123456789ab.db", ".sync_0123456789ab.db-wal", "._sync_0123456789ab.db",
                 ".tundro_journal.db", ".tundro_journal.db-shm", "sync_notes.txt" }) {
            TestUtils::writeFile(root.path(), QString::fromLatin1(name), "j");
        }
        // Written last as a marker: once after.txt is reported, the events of the earlier files
        // have been handled.
        TestUtils::writeFile(root.path(), QStringLiteral("after.txt"), "a");
        QTRY_VERIFY(reportedPaths(changed).contains(root.filePath(QStringLiteral("after.txt"))));
        const QStringList reported = reportedPaths(changed);
        // Exact set equality fails if any of the other five names got through.
        QCOMPARE(QSet<QString>(reported.cbegin(), reported.cend()),
            setBelow(root.path(), { QStringLiteral("sync_notes.txt"), QStringLiteral("after.txt") }));
    }

    // Lock-file changes are collected and go out as one batch per kind after the delay; a
    // marker document locked last shows when the batch is out.
    void lockFileBatches_data()
    {
        QTest::addColumn<LockCase>("row");
        const QString odtLock = QStringLiteral(".~lock.report.odt#");
        const QString odt = QStringLiteral("report.odt");
        // The document exists and its lock stays: the document is imposed and nothing is released.
        QTest::newRow("office suite lock") << LockCase { .lockFile = odtLock, .document = odt, .reportUnlocks = false,
            .lockFileRemoved = false, .locked = { odt }, .released = {} };
        QTest::newRow("word processor lock") << LockCase { .lockFile = QStringLiteral("~$report.docx"),
            .document = QStringLiteral("report.docx"), .reportUnlocks = false, .lockFileRemoved = false,
            .locked = { QStringLiteral("report.docx") }, .released = {} };
        // With unlocks off, removing the lock again does not take the document out of the imposed
        // batch.
        QTest::newRow("gone again, unlocks not reported") << LockCase { .lockFile = odtLock, .document = odt,
            .reportUnlocks = false, .lockFileRemoved = true, .locked = { odt }, .released = {} };
        // With unlocks on, a lock created and removed within the delay ends as a release of its
        // document, and the document is not imposed.
        QTest::newRow("gone again, unlocks reported") << LockCase { .lockFile = odtLock, .document = odt,
            .reportUnlocks = true, .lockFileRemoved = true, .locked = {}, .released = { odt } };
        // A lock file with no document beside it adds nothing to either batch.
        QTest::newRow("no such document") << LockCase { .lockFile = QStringLiteral("~$missing.docx"), .document = {},
            .reportUnlocks = true, .lockFileRemoved = false, .locked = {}, .released = {} };
    }

    void lockFileBatches()
    {
        QFETCH(LockCase, row);
        QTemporaryDir rootDir;
        const QString root = rootDir.path();
        FolderWatcher watcher;
        // The default lock delay is 500 ms; 20 ms keeps the run short.
        QCOMPARE(watcher.lockChangeDelay(), 500ms);
        // The removal of a lock file repeats its path: keep that batch.
        watcher.setIntervals({ .duplicateWindow = 0ms, .lockChangeDelay = 20ms });
        watcher.setReportUnlocks(row.reportUnlocks);
        QSignalSpy changed(&watcher, &FolderWatcher::pathChanged);
        QSignalSpy released(&watcher, &FolderWatcher::filesLockReleased);
        QSignalSpy imposed(&watcher, &FolderWatcher::filesLockImposed);
        QSignalSpy found(&watcher, &FolderWatcher::lockedFilesFound);

        // The document is written before its lock file, so it exists when the lock is examined.
        if (!row.document.isEmpty()) {
            TestUtils::writeFile(root, row.document, "document");
        }
        const QString lockFile = TestUtils::writeFile(root, row.lockFile, "lock");
        // The lock file's path is handed in directly; no root is watched in this test.
        watcher.changeDetected(lockFile);
        if (row.lockFileRemoved) {
            QVERIFY(QFile::remove(lockFile));
            // The same path again, now gone, stands for the removal; the 0 ms window keeps it from
            // being dropped as a repeat.
            watcher.changeDetected(lockFile);
        }
        TestUtils::writeFile(root, QStringLiteral("marker.odt"), "marker");
        // The marker document and its lock are added in every row, so filesLockImposed always
        // fires and wait() has something to wait for even when the row's own sets are empty.
        watcher.changeDetected(TestUtils::writeFile(root, QStringLiteral(".~lock.marker.odt#"), "lock"));
        // Right after the calls nothing is imposed yet, because the batch waits for the delay,
        // while pathChanged already carries the lock file.
        QCOMPARE(imposed.size(), 0);
        QVERIFY(reportedPaths(changed).contains(lockFile));

        // Runs the event loop until the batch comes out after the 20 ms delay, failing after
        // QSignalSpy's default 5 s.
        QVERIFY(imposed.wait());
        QCOMPARE(filesOf(imposed, 0), setBelow(root, row.locked + QStringList { QStringLiteral("marker.odt") }));
        // lockedFilesFound fires once, with the same set as filesLockImposed.
        QCOMPARE(found.size(), 1);
        QCOMPARE(filesOf(found, 0), filesOf(imposed, 0));
        // No second wait: any release batch must already be out when the imposed batch is.
        QCOMPARE(released.size(), row.released.isEmpty() ? 0 : 1);
        if (!row.released.isEmpty()) {
            QCOMPARE(filesOf(released, 0), setBelow(root, row.released));
        }
    }

    // Lock files come from notifications and from the sync engine, which reports those it
    // downloaded.
    void lockFilesFromNotificationsAndEngine()
    {
        QTemporaryDir rootDir;
        QTemporaryDir elsewhere;
        const QString root = rootDir.path();
        FolderWatcher watcher;
        // Only the lock delay is shortened; the duplicate window keeps its default.
        watcher.setIntervals({ .lockChangeDelay = 20ms });
        watcher.watchRoot(root);
        QSignalSpy changed(&watcher, &FolderWatcher::pathChanged);
        QSignalSpy imposed(&watcher, &FolderWatcher::filesLockImposed);

        const QString document = TestUtils::writeFile(root, QStringLiteral("report.docx"), "document");
        // Written on disk inside the watched root, so this lock reaches the watcher through a
        // notification rather than a direct call.
        TestUtils::writeFile(root, QStringLiteral("~$report.docx"), "lock");
        QVERIFY(imposed.wait());
        QCOMPARE(filesOf(imposed, 0), QSet<QString> { document });

        // This document lies outside the watched root: only slotLockFileDetectedExternally tells
        // the watcher about its lock.
        const QString plan = TestUtils::writeFile(elsewhere.path(), QStringLiteral("plan.odt"), "document");
        const QString planLock = TestUtils::writeFile(elsewhere.path(), QStringLiteral(".~lock.plan.odt#"), "lock");
        watcher.slotLockFileDetectedExternally(planLock);
        // The external report goes out through pathChanged at once, ahead of the lock batch.
        QVERIFY(reportedPaths(changed).contains(planLock));
        QVERIFY(imposed.wait());
        // Index 1: the second lock comes out in a batch of its own, since the first batch was out
        // before it was reported.
        QCOMPARE(filesOf(imposed, 1), QSet<QString> { plan });
    }

    // The test file is missing, exists already, or lies outside the watched tree, where no event
    // can reach the watcher.
    void notificationTest_data()
    {
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<bool>("insideWatchedTree");
        QTest::addColumn<bool>("passes");
        QTest::newRow("file created") << false << true << true;
        QTest::newRow("existing file gets a later time") << true << true << true;
        QTest::newRow("no notification arrives") << false << false << false;
    }

    void notificationTest()
    {
        QFETCH(bool, fileExists);
        QFETCH(bool, insideWatchedTree);
        QFETCH(bool, passes);
        QTemporaryDir root;
        QTemporaryDir elsewhere;
        const QString testFile = (insideWatchedTree ? root.path() : elsewhere.path()) + QStringLiteral("/.doduvoziredsync.log");
        // Stays zero unless the file is made beforehand.
        time_t modTime = 0;
        if (fileExists) {
            // An empty file made ahead, to see that the test moves an existing file's modification
            // time forward.
            TestUtils::writeFile(QFileInfo(testFile).path(), QFileInfo(testFile).fileName(), {});
            modTime = FileSystem::getModTime(testFile);
        }

        FolderWatcher watcher;
        QCOMPARE(watcher.intervals().notificationTestTimeout, 5000ms);
        if (!passes) {
            // Only the failing row shortens the 5000 ms time-out; passing rows keep the full wait.
            watcher.setIntervals({ .notificationTestTimeout = 10ms });
        }
        QSignalSpy unreliable(&watcher, &FolderWatcher::becameUnreliable);
        watcher.watchRoot(root.path() + QLatin1Char('/'));
        // Creates or touches the file right away; the test then stays pending until its event
        // comes in.
        watcher.startNotificationTest(testFile);
        QVERIFY(watcher.notificationTestPending());
        QVERIFY(QFileInfo::exists(testFile));
        if (fileExists) {
            // An existing file's time goes forward by exactly one second, so the touch counts as a
            // change even within the second the file was made.
            QCOMPARE(FileSystem::getModTime(testFile), modTime + 1);
        }

        if (passes) {
            // Had it not arrived, the time-out would have ended the test with a report.
            QTRY_VERIFY_WITH_TIMEOUT(!watcher.notificationTestPending(), TestUtils::scaledMs(10000));
            QCOMPARE(unreliable.size(), 0);
        } else {
            QVERIFY(unreliable.wait());
            QCOMPARE(unreliable.at(0).at(0).toString(), QStringLiteral("The watcher did not receive a test notification."));
            QVERIFY(!watcher.notificationTestPending());
            // A failed notification test emits becameUnreliable with its message but leaves
            // isReliable true.
            QVERIFY(watcher.isReliable());
        }
    }

    void notificationTestWaitsForTheBackEnd()
    {
        QTemporaryDir root;
        const QString testFile = root.filePath(QStringLiteral(".doduvoziredsync.log"));
        FolderWatcher watcher;
        QCOMPARE(watcher.intervals().readinessRetry, 1000ms);
        // A 1 ms retry keeps the wait for the back end from stretching the test.
        watcher.setIntervals({ .readinessRetry = 1ms });
        QSignalSpy unreliable(&watcher, &FolderWatcher::becameUnreliable);

        watcher.startNotificationTest(testFile);
        // Nothing is watched yet, so the test holds off writing the file.
        QVERIFY(!QFileInfo::exists(testFile));
        // Once a root is watched, a later retry writes the file and the pending test can complete.
        watcher.watchRoot(root.path());
        QTRY_VERIFY(QFileInfo::exists(testFile));
        QTRY_VERIFY_WITH_TIMEOUT(!watcher.notificationTestPending(), TestUtils::scaledMs(10000));
        QCOMPARE(unreliable.size(), 0);
    }

    void permissionTest_data()
    {
        QTest::addColumn<bool>("readOnlyLeftover");
        QTest::addColumn<bool>("folderWritable");
        QTest::addColumn<QString>("logged");
        QTest::newRow("new file") << false << true << QStringLiteral("works as expected");
        QTest::newRow("read-only file left over") << true << true << QStringLiteral("works as expected");
        // With the folder read-only the file cannot be made; the failure is logged, yet
        // permissions still count as reliable.
        QTest::newRow("file cannot be made") << false << false << QStringLiteral("Failed to create test file: ");
    }

    void permissionTest()
    {
        TWC_SKIP_IF_ROOT();
        QFETCH(bool, readOnlyLeftover);
        QFETCH(bool, folderWritable);
        QFETCH(QString, logged);
        QTemporaryDir root;
        const QString testFile = root.filePath(QStringLiteral(".doduvoziredpermissions.log"));
        if (readOnlyLeftover) {
            TestUtils::writeFile(root.path(), QFileInfo(testFile).fileName(), "old");
            // A read-only leftover must not stop the test from writing and then removing the file.
            FileSystem::setFileReadOnly(testFile, true);
            QVERIFY(!FileSystem::isWritable(testFile));
        }
        if (!folderWritable) {
            // A read-only folder stops the file from being created in it.
            FileSystem::setFileReadOnly(root.path(), true);
        }

        // Collects the messages of that logging category for the checks below.
        TestUtils::LogCapture log(QStringLiteral("vantory.gui.folderwatcher"));
        FolderWatcher watcher;
        watcher.performSetPermissionsTest(testFile);
        // Undone right after the test, so QTemporaryDir can delete the folder.
        FileSystem::setFileReadOnly(root.path(), false);

        QVERIFY(watcher.permissionsReliable());
        QVERIFY2(log.contains(logged), qPrintable(log.messages().join(QLatin1Char('\n'))));
        // The test file is gone afterwards in every row, including the read-only leftover.
        QVERIFY(!QFileInfo::exists(testFile));
    }

    // The kernel's watches run out while the tree is scanned and again for a new folder: the
    // watcher becomes unreliable once. Other failures of a single watch are not reported.
    void watchExhaustion_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("becomesUnreliable");
        QTest::newRow("no watches left") << ENOSPC << true;
        QTest::newRow("no kernel memory") << ENOMEM << true;
        // A folder that cannot be accessed is that folder's own problem and leaves reliability
        // untouched.
        QTest::newRow("folder not accessible") << EACCES << false;
    }

    void watchExhaustion()
    {
        QFETCH(int, error);
        QFETCH(bool, becomesUnreliable);
        QTemporaryDir root;
        // Four folders plus the root: five watch requests at the initial scan.
        for (const auto &name : { "A", "B", "C", "D" }) {
            TestUtils::makeDir(root.path(), QString::fromLatin1(name));
        }

        FolderWatcher watcher;
        int granted = 0;
        // Stands in for adding a watch: the first two requests reach the kernel, and every later
        // one fails with the row's errno.
        watcher.setAddWatchFunction([&granted, error](int fd, const QByteArray &path, std::uint32_t mask) {
            if (granted == 2) {
                errno = error;
                return -1;
            }
            ++granted;
            return ::inotify_add_watch(fd, path.constData(), mask);
        });
        QSignalSpy unreliable(&watcher, &FolderWatcher::becameUnreliable);
        QSignalSpy changed(&watcher, &FolderWatcher::pathChanged);
        watcher.watchRoot(root.path());
        // Two of the five scan requests were granted; the other three failed.
        QCOMPARE(watcher.watchedFolderCount(), 2);

        // The new folder's own watch request fails as well, yet its creation is reported, which
        // shows the root is among the two watched.
        const QString late = TestUtils::makeDir(root.path(), QStringLiteral("late"));
        QTRY_VERIFY(reportedPaths(changed).contains(late));
        QCOMPARE(watcher.watchedFolderCount(), 2);
        QCOMPARE(watcher.isReliable(), !becomesUnreliable);
        // Exactly one becameUnreliable, although both the scan and the new folder ran into the
        // limit.
        QCOMPARE(unreliable.size(), becomesUnreliable ? 1 : 0);
        if (becomesUnreliable) {
            QCOMPARE(unreliable.at(0).at(0).toString(),
                QStringLiteral("This problem usually happens when the inotify watches are exhausted. Check the FAQ for details."));
        }
    }

    // More events than the kernel queues arrive while the event loop is busy: the changes
    // the kernel dropped are reported as lost, and a folder made meanwhile gets its watch.
    void queueOverflowLosesChanges()
    {
        // The kernel's limit on events queued per inotify instance.
        QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
        QVERIFY(limitFile.open(QIODevice::ReadOnly));
        const int limit = limitFile.readAll().trimmed().toInt();
        QVERIFY(limit > 0);
        // Every file is reported: keep the log readable.
        QLoggingCategory::setFilterRules(QStringLiteral("vantory.gui.folderwatcher.info=false"));
        // Restores the filter rules however the test is left.
        const auto restoreLogging = qScopeGuard([] { QLoggingCategory::setFilterRules({}); });

        QTemporaryDir root;
        FolderWatcher watcher;
        watcher.watchRoot(root.path());
        QSignalSpy lost(&watcher, &FolderWatcher::lostChanges);

        // limit + 1 files are created with no event loop run in between, so the queue fills past
        // its limit and the kernel drops the events after that.
        for (int i = 0; i <= limit; ++i) {
            const QByteArray path = QFile::encodeName(root.filePath(QStringLiteral("f%1").arg(i)));
            const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        // Made after the overflow, so its creation event is likely lost; the watcher must still
        // end up watching it.
        const QString late = TestUtils::makeDir(root.path(), QStringLiteral("late"));
        // No events have been read yet: they are only processed when the event loop runs.
        QCOMPARE(lost.size(), 0);

        // One lostChanges once the overflow is read, allowing a long scaled wait for slow
        // machines.
        QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, TestUtils::scaledMs(20000));
        QVERIFY(watcher.watchedFolders().contains(late));
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestFolderWatcher)
#include "test_folderwatcher.moc"
