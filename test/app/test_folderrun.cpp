// The folder's run: options, the choice of local discovery, the final status, follow-ups, a
// folder restored from the settings syncing once its account connects, a refused login on a
// program without a screen, the question before all files are deleted, office locks, a kept
// case-clash name, a failed placeholder download, virtual files switched on and off and the
// upgrade of a folder that still names its placeholders the old way.

#include "folderfixture.h"
#include "waiting.h"

#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "creds/httpcredentialsgui.h"
#include "dialogs/vfsdownloaderrordialog.h"
#include "item/syncoptions.h"
#include "logcapture.h"
#include "vfs.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;
using FolderFixture::filesBelow;
using namespace std::chrono_literals;

namespace {
// Tests a folder's sync cycle, from Folder's pure static choices up to whole runs against the
// fixture's test server. The first group feeds input structs to the static helpers for sync
// options, local discovery, final status and follow-ups through data tables. The other tests each
// build a fresh fixture, register folders, let runs go through the folder manager, and afterwards
// compare the local tree, the server tree and the journal records. After every test, cleanup shuts
// the account manager down so that accounts from one test do not supply folders to the next. The
// free helpers find the mass-deletion message box, read saved virtual-file modes from the settings
// and wait for a folder's runs to settle.
struct OptionsRow
{
    // Configuration, server limits and protocol passed to makeSyncOptions; the fields below are
    // the values the test expects back.
    Folder::OptionInputs in;
    int parallel = 0;
    qint64 minChunk = 0;
    qint64 maxChunk = 0;
    qint64 initialChunk = 0;
    // Expected limit in bytes; the rows use -1 when the inputs leave the limit unset.
    qint64 bigFolderLimit = 0;
};

struct DiscoveryRow
{
    Folder::DiscoveryInputs in;
    // The choice chooseLocalDiscovery is expected to return for these inputs.
    Folder::DiscoveryChoice choice;
};

struct StatusRow
{
    // The four flags are passed to finishedStatus in this order; status is the expected result.
    bool errors = false;
    bool silenced = false;
    bool unsynced = false;
    bool paused = false;
    SyncResult::Status status;
};

// The folder's open question before a run deletes all its files, if one is shown.
QMessageBox *massDeletionBox()
{
    const auto windows = QApplication::topLevelWidgets();
    for (auto *window : windows) {
        auto *box = qobject_cast<QMessageBox *>(window);
        // The box is matched by its exact visible title, so any change to that wording means
        // callers find nothing and get null.
        if (box && box->isVisible() && box->windowTitle() == QLatin1String("Remove all files?")) {
            return box;
        }
    }
    return nullptr;
}

// The modes saved for the folder `alias`, whichever group of the account holds it.
QStringList savedModes(const QString &alias)
{
    // Folder keys take the form "<account group>/<folders group>/<alias>/virtualFilesMode";
    // matching on the ending accepts any account and either folders group.
    const auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    QStringList modes;
    for (const auto &key : settings->allKeys()) {
        // The slash before the alias stops "docs" from matching a key for an alias such as
        // "mydocs".
        if (key.endsWith(QLatin1Char('/') + alias + QStringLiteral("/virtualFilesMode"))) {
            modes.append(settings->value(key).toString());
        }
    }
    return modes;
}

// After a run: true when the folder's runs, follow-ups included, came to rest with success.
// What a run writes makes the watcher ask for another one, which may already be going when
// the delayed end of the first is announced.
bool settled(FolderFixture::Fixture &f, Folder *folder, const QSignalSpy &finished)
{
    // Both conditions must hold, so a folder that comes to rest after a failed last run counts as
    // not settled.
    return f.waitUntilRested(folder, finished) && folder->syncResult().status() == SyncResult::Success;
}

QAbstractButton *buttonNamed(QMessageBox *box, const QString &text)
{
    const auto buttons = box->buttons();
    // Returns the first button whose text matches exactly, or null when no button matches.
    const auto found = std::find_if(buttons.cbegin(), buttons.cend(), [&text](QAbstractButton *b) { return b->text() == text; });
    return found != buttons.cend() ? *found : nullptr;
}
} // namespace
Q_DECLARE_METATYPE(OptionsRow)
Q_DECLARE_METATYPE(DiscoveryRow)
Q_DECLARE_METATYPE(StatusRow)

class TestFolderRun : public QObject
{
    Q_OBJECT

    std::unique_ptr<AccountFixture::NoKeychain> _noKeychain;

private slots:
    void initTestCase()
    {
        // Cleared so that chunk and parallel settings from the environment where the tests run
        // cannot affect the options or runs these tests check.
        qunsetenv("TALLOWIN_CHUNK_SIZE");
        qunsetenv("TALLOWIN_MIN_CHUNK_SIZE");
        qunsetenv("TALLOWIN_MAX_CHUNK_SIZE");
        qunsetenv("TALLOWIN_MAX_PARALLEL");
        _noKeychain = std::make_unique<AccountFixture::NoKeychain>();
    }

    // Accounts a test registered go with it, so the next one sets up only its own folders.
    void cleanup() { AccountManager::instance()->shutdown(); }

    void testSyncOptions_data()
    {
        QTest::addColumn<OptionsRow>("row");
        // Decimal megabytes: 5 * mb is 5,000,000 bytes.
        const qint64 mb = 1000 * 1000;
        const Folder::OptionInputs base { .configMinChunkSize = 5 * mb, .configMaxChunkSize = 5000 * mb, .configChunkSize = 10 * mb };
        // Copies base and applies one change, so each row differs from the default in only the
        // fields it names.
        auto with = [base](auto change) {
            auto in = base;
            change(in);
            return in;
        };
        // Without a server limit, HTTP/1.1 gives 6 parallel jobs and HTTP/2 (next row) gives 20.
        QTest::newRow("HTTP/1.1 without a server limit")
            << OptionsRow { base, 6, 5 * mb, 5000 * mb, 10 * mb, -1 };
        QTest::newRow("HTTP/2 without a server limit")
            << OptionsRow { with([](auto &in) { in.http2 = true; }), 20, 5 * mb, 5000 * mb, 10 * mb, -1 };
        QTest::newRow("the server's parallel limit wins")
            << OptionsRow { with([](auto &in) { in.http2 = true; in.serverMaxConcurrentUploads = 3; }), 3, 5 * mb, 5000 * mb, 10 * mb, -1 };
        // The server's 50 MB becomes the maximum and also the initial size, even though the
        // configured 10 MB is smaller.
        QTest::newRow("the server's chunk size is the maximum and the start")
            << OptionsRow { with([=](auto &in) { in.serverMaxChunkSize = 50 * mb; }), 6, 5 * mb, 50 * mb, 50 * mb, -1 };
        // The configured 9000 MB is clamped to the 5000 MB maximum.
        QTest::newRow("the configured chunk size is bounded")
            << OptionsRow { with([=](auto &in) { in.configChunkSize = 9000 * mb; }), 6, 5 * mb, 5000 * mb, 5000 * mb, -1 };
        // When the minimum of 20 MB exceeds the maximum of 10 MB, minimum, maximum and initial
        // size all become 20 MB, and the configured 1 byte is raised to that value.
        QTest::newRow("the minimum wins when the bounds cross")
            << OptionsRow { with([=](auto &in) { in.configMinChunkSize = 20 * mb; in.configMaxChunkSize = 10 * mb; in.configChunkSize = 1; }),
                   6, 20 * mb, 20 * mb, 20 * mb, -1 };
        // The limit is given in megabytes and returned in bytes: 500 becomes 500,000,000.
        QTest::newRow("big folder limit in megabytes")
            << OptionsRow { with([](auto &in) { in.newBigFolderSizeLimitMb = { true, 500 }; }), 6, 5 * mb, 5000 * mb, 10 * mb, 500 * mb };
    }
    void testSyncOptions()
    {
        QFETCH(OptionsRow, row);
        const auto options = Folder::makeSyncOptions(row.in);
        QCOMPARE(options.parallelNetworkJobs, row.parallel);
        QCOMPARE(options.minChunkSize(), row.minChunk);
        QCOMPARE(options.maxChunkSize(), row.maxChunk);
        QCOMPARE(options.initialChunkSize, row.initialChunk);
        QCOMPARE(options.newBigFolderSizeLimit, row.bigFolderLimit);
    }

    void testDiscoveryChoice_data()
    {
        QTest::addColumn<DiscoveryRow>("row");
        using C = Folder::DiscoveryChoice;
        // msecSinceFullDiscovery is left at its default here, and the choice is Full even though
        // the watcher is reliable.
        QTest::newRow("first run reads everything") << DiscoveryRow { { .hasWatcher = true, .watcherReliable = true, .fullDiscoveryInterval = 3600000 }, C::Full };
        QTest::newRow("reliable watcher, full one recent")
            << DiscoveryRow { { .hasWatcher = true, .watcherReliable = true, .msecSinceFullDiscovery = 1000, .fullDiscoveryInterval = 3600000 }, C::FromDatabase };
        // 3600001 ms exceeds the 3600000 ms interval by one, which is enough to make a full
        // discovery due.
        QTest::newRow("full one due") << DiscoveryRow { { .hasWatcher = true, .watcherReliable = true, .msecSinceFullDiscovery = 3600001, .fullDiscoveryInterval = 3600000 }, C::Full };
        // A negative interval means a full discovery is never due, no matter how long ago the last
        // one was.
        QTest::newRow("negative interval: never due")
            << DiscoveryRow { { .hasWatcher = true, .watcherReliable = true, .msecSinceFullDiscovery = 999999999, .fullDiscoveryInterval = -1 }, C::FromDatabase };
        QTest::newRow("unreliable watcher") << DiscoveryRow { { .hasWatcher = true, .msecSinceFullDiscovery = 1000, .fullDiscoveryInterval = 3600000 }, C::Full };
        QTest::newRow("no watcher") << DiscoveryRow { { .msecSinceFullDiscovery = 1000, .fullDiscoveryInterval = 3600000 }, C::Full };
        QTest::newRow("single item") << DiscoveryRow { { .singleItemValid = true, .fullDiscoveryInterval = 3600000 }, C::SingleItem };
        // A single item whose parent is the root gives a full run, even without any interval set.
        QTest::newRow("single item in the root is a full run") << DiscoveryRow { { .singleItemValid = true, .singleItemParentIsRoot = true }, C::Full };
    }
    void testDiscoveryChoice()
    {
        QFETCH(DiscoveryRow, row);
        QCOMPARE(Folder::chooseLocalDiscovery(row.in), row.choice);
    }

    void testFinishedStatus_data()
    {
        QTest::addColumn<StatusRow>("row");
        QTest::newRow("clean") << StatusRow { .status = SyncResult::Success };
        QTest::newRow("errors") << StatusRow { .errors = true, .status = SyncResult::Error };
        // Silenced errors do not count, so the result is Success.
        QTest::newRow("errors silenced") << StatusRow { .errors = true, .silenced = true, .status = SyncResult::Success };
        QTest::newRow("files left out") << StatusRow { .unsynced = true, .status = SyncResult::Problem };
        // Errors outrank unsynced files, so the result is Error and not Problem.
        QTest::newRow("errors beat unsynced files") << StatusRow { .errors = true, .unsynced = true, .status = SyncResult::Error };
        QTest::newRow("paused meanwhile") << StatusRow { .paused = true, .status = SyncResult::Paused };
    }
    void testFinishedStatus()
    {
        QFETCH(StatusRow, row);
        QCOMPARE(Folder::finishedStatus(row.errors, row.silenced, row.unsynced, row.paused), row.status);
    }

    void testAtMostThreeImmediateFollowUps()
    {
        // The counter goes in and comes back out of each call; only the first three immediate
        // follow-ups are granted, and the fourth is refused.
        int counter = 0;
        QList<bool> scheduled;
        for (int i = 0; i < 4; ++i) {
            const auto [next, again] = Folder::nextFollowUp(counter, SyncEngine::FollowUpNow);
            counter = next;
            scheduled.append(again);
        }
        QCOMPARE(scheduled, (QList<bool> { true, true, true, false }));
        // NoFollowUp resets the counter to 0.
        QCOMPARE(Folder::nextFollowUp(counter, SyncEngine::NoFollowUp), std::make_pair(0, false));
        // FollowUpLater also resets the counter and schedules nothing now, even from 2.
        QCOMPARE(Folder::nextFollowUp(2, SyncEngine::FollowUpLater), std::make_pair(0, false));
    }

    // The program's main job, without the program: a folder of the settings file is set up,
    // and once its account connects both sides end equal.
    void testRestoredFolderSyncsWhenAccountConnects()
    {
        FolderFixture::Fixture f;
        QVERIFY(f.isValid());
        const QString local = f.home() + QStringLiteral("/restored");
        QVERIFY(QDir().mkpath(local + QStringLiteral("/sub dir")));
        QFile up(local + QStringLiteral("/sub dir/from disk #1.txt"));
        QVERIFY(up.open(QIODevice::WriteOnly));
        up.write("local content");
        up.close();
        QVERIFY(f.server->makeDir(f.server->user(), QStringLiteral("Docs")));
        QVERIFY(f.server->putFile(f.server->user(), QStringLiteral("Docs/from server ü.txt"), "server content"));
        {
            // The scope ends the settings object's life before setupFolders reads the same folder
            // definitions.
            auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
            settings->setValue(QStringLiteral("1/Folders/restored/localPath"), local);
            settings->setValue(QStringLiteral("1/Folders/restored/targetPath"), QStringLiteral("/"));
        }
        auto *state = AccountManager::instance()->addAccount(f.account);
        // Without this connection the folder manager would not learn when the account connects,
        // which it needs before it can run the folder.
        QObject::connect(state, &AccountState::stateChanged, f.folderMan.get(), &FolderMan::slotAccountStateChanged);
        // setupFolders returns how many folders it set up from the settings.
        QCOMPARE(f.folderMan->setupFolders(), 1);
        auto *folder = f.folderMan->folder(QStringLiteral("restored"));
        QVERIFY(folder);

        // A file younger than the upload age waits for a follow-up run.
        QSignalSpy finished(folder, &Folder::syncFinished);
        QTRY_VERIFY_WITH_TIMEOUT(state->isConnected(), TestUtils::scaledMs(20000));
        // Checks the last result rather than the first, because the first run can end before the
        // young local file has been uploaded.
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty()
                && finished.last().at(0).value<SyncResult>().status() == SyncResult::Success && !folder->isSyncRunning(),
            TestUtils::scaledMs(60000));

        const auto localFiles = filesBelow(local);
        const auto serverFiles = filesBelow(f.server->userDir());
        // The two trees must match, and each side must hold the other side's file with its content
        // unchanged, including the space, '#' and non-ASCII characters in the names.
        QCOMPARE(localFiles, serverFiles);
        QCOMPARE(localFiles.value(QStringLiteral("Docs/from server ü.txt")), QByteArray("server content"));
        QCOMPARE(serverFiles.value(QStringLiteral("sub dir/from disk #1.txt")), QByteArray("local content"));
        SyncJournalFileRecord rec;
        QVERIFY(folder->journalDb().getFileRecord(QStringLiteral("sub dir/from disk #1.txt"), &rec) && rec.isValid());

        // Folders are unloaded before their account is deleted.
        f.folderMan->unloadAndDeleteAllFolders();
        AccountManager::instance()->deleteAccount(state);
    }

    // One refused request (a server restarting, say) on a program without a screen, where
    // nobody can log in again: the account tries the stored password again at its next
    // periodic check, spaced as after any failed attempt, and the folder syncs again.
    void testRefusedLoginTriedAgainWithoutAScreen_data()
    {
        QTest::addColumn<bool>("refusedCheck"); // the connection check is refused, else the folder's listing
        QTest::newRow("connection check") << true;
        QTest::newRow("folder listing") << false;
    }
    void testRefusedLoginTriedAgainWithoutAScreen()
    {
        QFETCH(bool, refusedCheck);
        FolderFixture::Fixture f;
        QVERIFY(f.isValid());
        const QString user = f.server->user();
        // Credentials of the GUI type with the server password; the two extra arguments are left
        // empty.
        f.account->setCredentials(new HttpCredentialsGui(user, f.server->password(), {}, {}));
        auto *state = AccountManager::instance()->addAccount(f.account);
        auto now = 1000000ms;
        // The account reads time through this lambda, so the test moves time forward by changing
        // now instead of waiting.
        state->setSteadyClock([&now] { return now; });
        QObject::connect(state, &AccountState::stateChanged, f.folderMan.get(), &FolderMan::slotAccountStateChanged);
        QVERIFY(f.server->makeDir(user, QStringLiteral("Docs")));
        QVERIFY(f.server->putFile(user, QStringLiteral("Docs/first.txt"), "one"));
        auto *folder = f.addFolder(QStringLiteral("docs"), QStringLiteral("/Docs"), QString(), state);
        QVERIFY(folder);
        QTRY_VERIFY_WITH_TIMEOUT(state->isConnected(), TestUtils::scaledMs(20000));
        TWC_TRY_VERIFY(QFile::exists(folder->path() + QStringLiteral("first.txt")) && !folder->isSyncRunning());

        TestUtils::LogCapture log;
        TestUtils::TestServer::Fault refusal;
        refusal.method = "PROPFIND";
        refusal.status = 401;
        if (refusedCheck) {
            // Exact match refuses only the PROPFIND on the user's root, which the connection check
            // sends. The other case refuses the folder's listing instead.
            refusal.path = QStringLiteral("/remote.php/dav/files/alice/");
            refusal.match = TestUtils::TestServer::Fault::Match::Exact;
            QVERIFY(f.server->injectFault(refusal));
            // Starts a connection check at once, and that check receives the refusal.
            state->freshConnectionAttempt();
        } else {
            refusal.path = QStringLiteral("/remote.php/dav/files/alice/Docs");
            QVERIFY(f.server->injectFault(refusal));
            f.folderMan->scheduleFolder(folder);
        }
        // Either refusal must bring the account to AskingCredentials, and the folder's run must
        // end.
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::AskingCredentials, TestUtils::scaledMs(20000));
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isSyncRunning(), TestUtils::scaledMs(20000));
        if (refusedCheck) {
            QVERIFY(log.contains(QStringLiteral("The user must log in again")));
            // One refused check counts as one retry.
            QCOMPARE(state->retryCount(), 1);
        }
        // A file that only a later successful run can bring down.
        QVERIFY(f.server->putFile(user, QStringLiteral("Docs/second.txt"), "two"));

        // Not before the spacing of the checks has passed.
        const int mark = f.server->requestMark();
        QVERIFY(QMetaObject::invokeMethod(state, "slotCheckConnection"));
        QCoreApplication::processEvents();
        QCOMPARE(state->state(), AccountState::AskingCredentials);
        QCOMPARE(f.server->requestCount("", QStringLiteral("/"), mark, TestUtils::TestServer::PathMatch::Prefix), 0);

        // Advancing the clock by one check interval is what lets the next check retry the stored
        // password.
        now += state->checkInterval();
        QVERIFY(QMetaObject::invokeMethod(state, "slotCheckConnection"));
        QTRY_VERIFY_WITH_TIMEOUT(state->isConnected(), TestUtils::scaledMs(20000));
        TWC_TRY_VERIFY(QFile::exists(folder->path() + QStringLiteral("second.txt")) && !folder->isSyncRunning());
        // The folder matches the server again, and both files have journal records.
        QCOMPARE(filesBelow(folder->path()), filesBelow(f.server->userDir() + QStringLiteral("/Docs")));
        for (const auto *name : { "first.txt", "second.txt" }) {
            SyncJournalFileRecord rec;
            QVERIFY(folder->journalDb().getFileRecord(QString::fromLatin1(name), &rec) && rec.isValid());
        }

        f.folderMan->unloadAndDeleteAllFolders();
        AccountManager::instance()->deleteAccount(state);
    }

    // The question before a run deletes all files of a folder, for deletions on either side:
    // "keep" forgets the file table at once, so the next run brings the files back to the side
    // that lost them; "delete" lets them go on both sides, for good.
    void testMassDeletionQuestion_data()
    {
        QTest::addColumn<bool>("onServer"); // where the files were deleted; else locally
        QTest::addColumn<bool>("keep");
        QTest::newRow("deleted on the server, keep") << true << true;
        QTest::newRow("deleted on the server, delete") << true << false;
        QTest::newRow("deleted locally, keep") << false << true;
        QTest::newRow("deleted locally, delete") << false << false;
    }
    void testMassDeletionQuestion()
    {
        QFETCH(bool, onServer);
        QFETCH(bool, keep);
        FolderFixture::Fixture f;
        QVERIFY(f.isValid());
        // Turns on the question, which otherwise would not be asked.
        ConfigFile().setPromptDeleteFiles(true);
        f.connect();
        const QString user = f.server->user();
        auto *folder = f.addFolder(QStringLiteral("mass"), QStringLiteral("/Mass"));
        QVERIFY(folder);
        const QString serverDir = f.server->userDir() + QStringLiteral("/Mass");
        const QStringList names { QStringLiteral("a.txt"), QStringLiteral("sub/b.txt"), QStringLiteral("sub/c.txt") };
        QVERIFY(f.server->makeDir(user, QStringLiteral("Mass/sub")));
        for (const auto &name : names) {
            // Each file's content is its own name, so both the trees and their contents can be
            // compared.
            QVERIFY(f.server->putFile(user, QStringLiteral("Mass/") + name, name.toUtf8()));
        }
        QSignalSpy finished(folder, &Folder::syncFinished);
        f.folderMan->scheduleFolder(folder);
        TWC_TRY_VERIFY(!finished.isEmpty() && !folder->isSyncRunning());
        const auto original = filesBelow(serverDir);
        QCOMPARE(original.size(), names.size());
        QCOMPARE(filesBelow(folder->path()), original);

        // Deleting "a.txt" and "sub" removes all three files on one side.
        for (const auto *top : { "a.txt", "sub" }) {
            if (onServer) {
                QCOMPARE(f.server->davRequest("DELETE", user, QStringLiteral("Mass/") + QLatin1String(top)).status, 204);
            } else {
                const QString local = folder->path() + QLatin1String(top);
                QVERIFY(QFileInfo(local).isDir() ? QDir(local).removeRecursively() : QFile::remove(local));
            }
        }
        finished.clear();
        f.folderMan->scheduleFolder(folder);
        QMessageBox *box = nullptr;
        TWC_TRY_VERIFY((box = massDeletionBox()) != nullptr);
        // The folder stays paused while the question is open.
        QVERIFY(folder->syncPaused());
        // The label of the button that keeps the files depends on the side that lost them.
        const QString keepText = onServer ? QStringLiteral("Restore Files to Server") : QStringLiteral("Restore Files from Server");
        auto *button = buttonNamed(box, keep ? keepText : QStringLiteral("Proceed with Deletion"));
        QVERIFY(button);
        button->click();
        // Answering the question lifts the pause.
        QVERIFY(!folder->syncPaused());
        // After "keep" the records are already gone when the button returns, before any new run.
        if (keep) {
            for (const auto &name : names) {
                SyncJournalFileRecord rec;
                QVERIFY(folder->journalDb().getFileRecord(name, &rec));
                QVERIFY(!rec.isValid());
            }
        }

        // After "keep" the answer scheduled the run that restores; "delete" went on in the same run.
        const auto expected = keep ? original : QMap<QString, QByteArray> {};
        // Waits for both trees to reach the expected state: all files restored after "keep", or
        // empty on both sides after "delete".
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() && !folder->isSyncRunning() && filesBelow(folder->path()) == expected
                && filesBelow(serverDir) == expected,
            TestUtils::scaledMs(60000));
        // A further run changes nothing and asks nothing.
        finished.clear();
        f.folderMan->scheduleFolder(folder);
        TWC_TRY_VERIFY(!finished.isEmpty() && !folder->isSyncRunning());
        QVERIFY(!massDeletionBox());
        QCOMPARE(filesBelow(folder->path()), expected);
        QCOMPARE(filesBelow(serverDir), expected);
        // The folder "sub" is included, and its record must exist exactly when the files were
        // kept.
        for (const auto &name : names + QStringList { QStringLiteral("sub") }) {
            SyncJournalFileRecord rec;
            QVERIFY(folder->journalDb().getFileRecord(name, &rec));
            QCOMPARE(rec.isValid(), keep);
        }
    }

    // Only one engine of the process runs at a time and a refused one says nothing: the run
    // of the refused folder still ends, once, as failed, so the scheduler never waits for it.
    void testRefusedEngineStillEndsTheRun()
    {
        FolderFixture::Fixture f;
        QVERIFY(f.isValid());
        f.connect();
        f.folderMan->setSyncEnabled(false);
        auto *a = f.addFolder(QStringLiteral("a"), QStringLiteral("/A"));
        auto *b = f.addFolder(QStringLiteral("b"), QStringLiteral("/B"));
        QVERIFY(a && b);
        // A 2000 ms delay keeps A's engine busy while B tries to start.
        QVERIFY(f.server->injectDelay("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/A"), 2000));
        QSignalSpy finishedA(a, &Folder::syncFinished);
        QSignalSpy finishedB(b, &Folder::syncFinished);
        a->startSync();
        QTRY_VERIFY_WITH_TIMEOUT(a->syncEngine().isSyncRunning(), 5000);
        b->startSync();
        // B's refused run must still emit syncFinished with Error, and the folder must no longer
        // count as running.
        QVERIFY(finishedB.wait(5000));
        QCOMPARE(finishedB.last().at(0).value<SyncResult>().status(), SyncResult::Error);
        QVERIFY(!b->isSyncRunning());
        // The refusal counts as one failing run.
        QCOMPARE(b->consecutiveFailingSyncs(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(finishedA.size(), 1, TestUtils::scaledMs(20000));
        // B finished exactly once, even after A ended.
        QCOMPARE(finishedB.size(), 1);
    }

    // The account asks every folder of its own to sync at once (after its keys were set up),
    // but only one engine of the process runs at a time: the folder whose engine is refused
    // must neither count as running for ever, which would stop every later run, nor lose
    // its run.
    void testAccountAskingAllFoldersToSync()
    {
        FolderFixture::Fixture f;
        QVERIFY(f.isValid());
        f.connect();
        // Syncing stays off until after the request, so the request arrives while nothing is
        // running.
        f.folderMan->setSyncEnabled(false);
        auto *a = f.addFolder(QStringLiteral("a"), QStringLiteral("/A"));
        auto *b = f.addFolder(QStringLiteral("b"), QStringLiteral("/B"));
        QVERIFY(a && b);
        QVERIFY(f.server->putFile(f.server->user(), QStringLiteral("A/for a.txt"), "a"));
        QVERIFY(f.server->putFile(f.server->user(), QStringLiteral("B/for b.txt"), "b"));
        // The 1000 ms delay makes A hold the engine while B is asked to sync too.
        QVERIFY(f.server->injectDelay("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/A"), 1000));

        emit f.account->wantsFoldersSynced();
        f.folderMan->setSyncEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(a->path() + QStringLiteral("for a.txt")), TestUtils::scaledMs(20000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(b->path() + QStringLiteral("for b.txt")), TestUtils::scaledMs(20000));
        // Both folders must be idle and the manager must report no run at all, which would fail if
        // B were stuck as running.
        QTRY_VERIFY_WITH_TIMEOUT(!a->isSyncRunning() && !b->isSyncRunning() && !f.folderMan->isAnySyncRunning(), TestUtils::scaledMs(20000));
    }

    // A lock file of an office program locks its document on the server, conditional on the
    // ETag the journal knows; its going unlocks only a lock the user took as a token lock.
    void testOfficeLockFiles()
    {
        FolderFixture::Fixture f;
        QVERIFY(f.isValid());
        f.connect();
        f.folderMan->setSyncEnabled(false);
        // Capabilities that let the account take file locks and choose their type.
        f.account->setCapabilities({ { QStringLiteral("files"),
            QVariantMap { { QStringLiteral("locking"), QStringLiteral("1.0") }, { QStringLiteral("api-feature-lock-type"), true } } } });
        auto *folder = f.addFolder(QStringLiteral("office"));
        QVERIFY(folder);
        // Writes a journal record whose file id is its path, and reports whether the write
        // succeeded.
        const auto record = [&](const QString &name, const QByteArray &etag, bool locked, const QString &owner, int type) {
            SyncJournalFileRecord rec;
            rec._path = name.toUtf8();
            rec._etag = etag;
            rec._type = ItemTypeFile;
            rec._fileId = name.toUtf8();
            rec._lockstate._locked = locked;
            rec._lockstate._lockOwnerId = owner;
            rec._lockstate._lockOwnerType = type;
            return folder->journalDb().setFileRecord(rec).isValid();
        };
        // The five records differ in etag, lock flag, owner and owner type, so each release case
        // below depends on exactly one of them.
        QVERIFY(record(QStringLiteral("report.odt"), "etag-1", false, {}, 0));
        QVERIFY(record(QStringLiteral("already.odt"), "etag-2", true, f.server->user(), 2));
        QVERIFY(record(QStringLiteral("mine.odt"), "etag-3", true, f.server->user(), 2));
        QVERIFY(record(QStringLiteral("theirs.odt"), "etag-4", true, QStringLiteral("bob"), 2));
        QVERIFY(record(QStringLiteral("userlock.odt"), "etag-5", true, f.server->user(), 0));
        // Earlier requests are cleared so the counts below see only the locking.
        QVERIFY(f.server->clearRecordedRequests());

        QSignalSpy success(f.account.data(), &Account::lockFileSuccess);
        QSignalSpy error(f.account.data(), &Account::lockFileError);
        // Of the three lock files reported, only report.odt leads to a LOCK. already.odt is
        // already locked and new.odt has no record.
        folder->slotLockedFilesFound({ folder->path() + QStringLiteral("report.odt"), folder->path() + QStringLiteral("already.odt"),
            folder->path() + QStringLiteral("new.odt") });
        QTRY_COMPARE_WITH_TIMEOUT(success.size() + error.size(), 1, TestUtils::scaledMs(10000));
        const auto locks = f.server->recordedRequests("LOCK", QStringLiteral("/"));
        QCOMPARE(locks.size(), 1);
        QCOMPARE(locks.at(0).path, QStringLiteral("/remote.php/dav/files/alice/report.odt"));
        // The ETag is sent quoted, as HTTP requires for If-Match.
        QCOMPARE(locks.at(0).header("If-Match"), QByteArray("\"etag-1\""));

        // Of the four released paths, only mine.odt leads to an UNLOCK. Owner, owner type or the
        // lack of a record keeps the others from doing so.
        folder->slotFilesLockReleased({ folder->path() + QStringLiteral("mine.odt"), folder->path() + QStringLiteral("theirs.odt"),
            folder->path() + QStringLiteral("userlock.odt"), folder->path() + QStringLiteral("new.odt") });
        QTRY_COMPARE_WITH_TIMEOUT(success.size() + error.size(), 2, TestUtils::scaledMs(10000));
        const auto unlocks = f.server->recordedRequests("UNLOCK", QStringLiteral("/"));
        QCOMPARE(unlocks.size(), 1);
        QCOMPARE(unlocks.at(0).path, QStringLiteral("/remote.php/dav/files/alice/mine.odt"));
        // Releasing sent no further LOCK requests.
        QVERIFY(f.server->recordedRequests("LOCK", QStringLiteral("/")).size() == 1);
    }

    // Keeping the server's name: the case-clash copy and its record go. A path the journal
    // knows no clash for is the user's own file and stays.
    void testAcceptCaseClashConflictFileName()
    {
        FolderFixture::Fixture f;
        QVERIFY(f.isValid());
        f.folderMan->setSyncEnabled(false);
        auto *folder = f.addFolder(QStringLiteral("clash"));
        QVERIFY(folder);
        const QString copy = QStringLiteral("sub/Notes (case clash from 2026-01-01 101010).txt");
        QVERIFY(QDir().mkpath(folder->path() + QStringLiteral("sub")));
        // Each QFile closes when its loop iteration ends, so both files are on disk before the
        // record is written.
        for (const QString &name : {copy, QStringLiteral("sub/notes.txt")}) {
            QFile file(folder->path() + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("content");
        }
        ConflictRecord record;
        record._path = copy.toUtf8();
        record._initialBasePath = "sub/Notes.txt";
        folder->journalDb().setCaseConflictRecord(record);
        QVERIFY(folder->journalDb().caseConflictRecordByPath(copy).isValid());

        // A path that has no case-clash record is left untouched.
        folder->acceptCaseClashConflictFileName(QStringLiteral("sub/notes.txt"));
        QVERIFY(QFile::exists(folder->path() + QStringLiteral("sub/notes.txt")));

        // Accepting the copy deletes its file and its record, and leaves no clash paths in the
        // journal.
        folder->acceptCaseClashConflictFileName(copy);
        QVERIFY(!QFile::exists(folder->path() + copy));
        QVERIFY(!folder->journalDb().caseConflictRecordByPath(copy).isValid());
        QVERIFY(folder->journalDb().caseClashConflictRecordPaths().isEmpty());
        QCOMPARE(filesBelow(folder->path()).keys(), QStringList{QStringLiteral("sub/notes.txt")});
    }

    // A placeholder that could not be downloaded: the folder shows the error and the user sees
    // why in a dialog of its own, which goes away when closed.
    // Switched on as the folder's menu does it, files already here stay whole and new ones
    // arrive as placeholders; switched off, every placeholder becomes the file again.
    void testVirtualFilesSwitchedOnAndOff()
    {
        FolderFixture::Fixture f;
        QVERIFY(f.isValid());
        f.connect();
        const QString user = f.server->user();
        QVERIFY(f.server->makeDir(user, QStringLiteral("Docs")));
        QVERIFY(f.server->putFile(user, QStringLiteral("Docs/old.txt"), "old"));
        auto *folder = f.addFolder(QStringLiteral("docs"), QStringLiteral("/Docs"));
        QVERIFY(folder);
        QSignalSpy finished(folder, &Folder::syncFinished);
        // Clears the spy before scheduling so settled waits for this run and not for an earlier
        // one.
        const auto runOnce = [&] {
            finished.clear();
            f.folderMan->scheduleFolder(folder);
            return settled(f, folder, finished);
        };
        const auto recordOf = [&](const QString &name) {
            SyncJournalFileRecord rec;
            folder->journalDb().getFileRecord(name, &rec);
            return rec;
        };
        QVERIFY(runOnce());
        const QString serverDir = f.server->userDir() + QStringLiteral("/Docs");

        // Enabling virtual files sets the best available mode and saves it in the settings. The
        // root pin is set to Unspecified, as the folder's menu does.
        folder->setVirtualFilesEnabled(true);
        folder->setRootPinState(PinState::Unspecified);
        QCOMPARE(folder->definition().virtualFilesMode, bestAvailableVfsMode());
        QVERIFY(folder->virtualFilesEnabled());
        QCOMPARE(savedModes(QStringLiteral("docs")), QStringList { Vfs::modeToString(bestAvailableVfsMode()) });
        const QString suffix = folder->buildSyncOptions().vfs->fileSuffix();
        // A non-empty suffix is what lets the names below tell placeholders from whole files.
        QVERIFY(!suffix.isEmpty());
        QVERIFY(f.server->putFile(user, QStringLiteral("Docs/new.txt"), "new content"));
        QVERIFY(runOnce());
        // old.txt, already present, stays whole, while new.txt arrives only as a placeholder
        // carrying the suffix.
        QCOMPARE(filesBelow(folder->path()).keys(), (QStringList { QStringLiteral("new.txt") + suffix, QStringLiteral("old.txt") }));
        QCOMPARE(filesBelow(folder->path()).value(QStringLiteral("old.txt")), "old");
        QVERIFY(!recordOf(QStringLiteral("old.txt")).isVirtualFile());
        QVERIFY(recordOf(QStringLiteral("new.txt") + suffix).isVirtualFile());
        // The server still holds exactly two files, so no placeholder was uploaded.
        QCOMPARE(filesBelow(serverDir).size(), 2);

        folder->setVirtualFilesEnabled(false);
        // AlwaysLocal on the root makes the next run replace each placeholder with the full file.
        folder->setRootPinState(PinState::AlwaysLocal);
        QCOMPARE(folder->definition().virtualFilesMode, Vfs::Off);
        QCOMPARE(savedModes(QStringLiteral("docs")), QStringList { Vfs::modeToString(Vfs::Off) });
        QVERIFY(runOnce());
        QCOMPARE(filesBelow(folder->path()), filesBelow(serverDir));
        // The record moved to the name without the suffix and no longer marks a virtual file.
        QVERIFY(recordOf(QStringLiteral("new.txt")).isValid() && !recordOf(QStringLiteral("new.txt")).isVirtualFile());
        QVERIFY(!recordOf(QStringLiteral("new.txt") + suffix).isValid());
    }

    // A folder saved when placeholders were a yes-or-no setting, by a version without pin
    // states: its placeholders stay placeholders and new files arrive as placeholders too.
    void testOldPlaceholderSettingUpgraded()
    {
        FolderFixture::Fixture f;
        QVERIFY(f.isValid());
        // A new account, whose id names the settings group written below.
        auto *state = AccountManager::instance()->addAccount(AccountFixture::makeAccount(*f.server));
        connect(state, &AccountState::stateChanged, f.folderMan.get(), &FolderMan::slotAccountStateChanged);
        const QString group = state->account()->id();
        const QString local = f.home() + QStringLiteral("/old");
        QVERIFY(QDir().mkpath(local));
        const QString user = f.server->user();
        QVERIFY(f.server->putFile(user, QStringLiteral("old.txt"), "old content"));
        const auto runOnce = [&](Folder *folder) {
            QSignalSpy finished(folder, &Folder::syncFinished);
            f.folderMan->scheduleFolder(folder);
            return settled(f, folder, finished);
        };

        // What the older version left: a placeholder, and no pin state anywhere.
        {
            auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
            settings->remove(group); // what earlier tests left under the same account id
            // The group a folder with placeholders was saved under, with the suffix mode.
            settings->setValue(group + QStringLiteral("/FoldersWithPlaceholders/old/localPath"), local);
            settings->setValue(group + QStringLiteral("/FoldersWithPlaceholders/old/targetPath"), QStringLiteral("/"));
            settings->setValue(group + QStringLiteral("/FoldersWithPlaceholders/old/virtualFilesMode"), Vfs::modeToString(Vfs::WithSuffix));
        }
        QCOMPARE(f.folderMan->setupFolders(), 1);
        auto *folder = f.folderMan->folder(QStringLiteral("old"));
        QVERIFY(folder);
        // OnlineOnly makes the first run bring old.txt down as a placeholder.
        folder->setRootPinState(PinState::OnlineOnly);
        state->checkConnectivity();
        TWC_TRY_VERIFY(state->isConnected());
        QVERIFY(runOnce(folder));
        const QString suffix = folder->buildSyncOptions().vfs->fileSuffix();
        QCOMPARE(filesBelow(local).keys(), QStringList { QStringLiteral("old.txt") + suffix });
        // Pins the root to Inherited so that no explicit pin state remains, as the older version
        // left it.
        folder->journalDb().internalPinStates().setForPath(QByteArray(), PinState::Inherited);
        f.folderMan->unloadAndDeleteAllFolders();
        {
            auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
            // Moves the definition into the Folders group with the yes-or-no placeholder flag.
            settings->remove(group + QStringLiteral("/FoldersWithPlaceholders"));
            settings->setValue(group + QStringLiteral("/Folders/old/localPath"), local);
            settings->setValue(group + QStringLiteral("/Folders/old/targetPath"), QStringLiteral("/"));
            settings->setValue(group + QStringLiteral("/Folders/old/usePlaceholders"), true);
        }

        QCOMPARE(f.folderMan->setupFolders(), 1); // not once more from the group it moved to
        folder = f.folderMan->folder(QStringLiteral("old"));
        QVERIFY(folder);
        // The flag is read as the suffix mode, the upgrade marker is cleared again, and the mode
        // is saved to the settings.
        QCOMPARE(folder->definition().virtualFilesMode, Vfs::WithSuffix);
        QVERIFY(!folder->definition().upgradeFromLegacyPlaceholders);
        QCOMPARE(savedModes(QStringLiteral("old")), QStringList { Vfs::modeToString(Vfs::WithSuffix) });
        QVERIFY(f.server->putFile(user, QStringLiteral("new.txt"), "new content"));
        QVERIFY(runOnce(folder));
        // The old placeholder stays a placeholder and the new file also arrives as one, although
        // no pin state was set.
        QCOMPARE(filesBelow(local).keys(), (QStringList { QStringLiteral("new.txt") + suffix, QStringLiteral("old.txt") + suffix }));
        for (const auto *name : { "new.txt", "old.txt" }) {
            SyncJournalFileRecord rec;
            QVERIFY(folder->journalDb().getFileRecord(QLatin1String(name) + suffix, &rec) && rec.isVirtualFile());
        }
        // The server still holds only its two files.
        QCOMPARE(filesBelow(f.server->userDir()).size(), 2);
    }

    void testHydrationFailureIsShown()
    {
        FolderFixture::Fixture f;
        QVERIFY(f.isValid());
        f.folderMan->setSyncEnabled(false);
        auto *folder = f.addFolder(QStringLiteral("placeholders"));
        QVERIFY(folder);

        // As the virtual-file object reports it.
        QVERIFY(QMetaObject::invokeMethod(folder, "slotHydrationFailed", Q_ARG(int, 2), Q_ARG(int, 503),
            Q_ARG(QString, QStringLiteral("Service unavailable")), Q_ARG(QString, QStringLiteral("report.odt"))));
        // The text embeds the code, the status and the server message, each in double quotes.
        const QString message = QStringLiteral("Virtual file download failed with code \"2\", status \"503\" and error message \"Service unavailable\"");
        QCOMPARE(folder->syncResult().status(), SyncResult::Error);
        // The failure sets the folder's result to Error, carrying this one message.
        QCOMPARE(folder->syncResult().errorStrings(), QStringList{message});

        // Held through QPointer, so the pointer turns null once the dialog is deleted.
        QPointer<VfsDownloadErrorDialog> dialog;
        for (auto *window : QApplication::topLevelWidgets()) {
            if (auto *shown = qobject_cast<VfsDownloadErrorDialog *>(window)) {
                dialog = shown;
            }
        }
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        // The file name appears only in the description, and the full message appears in the
        // details label.
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("descriptionLabel"))->text(), QStringLiteral("Error downloading report.odt"));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("moreDetailsLabel"))->text(), message);
        dialog->close();
        // Closing must lead to the dialog's deletion, which the guarded pointer shows by becoming
        // null.
        QTRY_VERIFY(dialog.isNull());
    }
};

QTEST_MAIN(TestFolderRun)
#include "test_folderrun.moc"
