// The folder registry with real folders: aliases, the queue, account connection, removal,
// the root ETag poll and leaving a share.

#include "folderfixture.h"
#include "waiting.h"

#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "logcapture.h"
#include "services/pushnotifications.h"
#include "threadpoolhold.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;
using namespace std::chrono_literals;

class TestFolderMan : public QObject
{
    Q_OBJECT

    std::unique_ptr<AccountFixture::NoKeychain> _noKeychain;
    std::unique_ptr<FolderFixture::Fixture> _f;

    static void removedOrWipedRows()
    {
        QTest::addColumn<bool>("wipe");
        QTest::newRow("removed") << false;
        QTest::newRow("wiped") << true;
    }

    // Folder "a", which syncs only when the test starts it, with `file` on the server.
    Folder *folderStartedByHand(const QString &file, const QByteArray &content)
    {
        _f->folderMan->setSyncEnabled(false);
        if (!_f->server->putFile(_f->server->user(), file, content)) {
            return nullptr;
        }
        return _f->addFolder(QStringLiteral("a"));
    }

    // As the user removes the folder, or as a remote wipe of its account takes it.
    void takeAway(Folder *folder, bool wipe)
    {
        if (wipe) {
            _f->folderMan->slotWipeFolderForAccount(_f->state);
        } else {
            _f->folderMan->removeFolder(folder);
        }
    }

private slots:
    void initTestCase() { _noKeychain = std::make_unique<AccountFixture::NoKeychain>(); }

    void init()
    {
        _f = std::make_unique<FolderFixture::Fixture>();
        QVERIFY(_f->isValid());
        _f->connect();
        QVERIFY(_f->state->isConnected());
    }

    void cleanup() { _f.reset(); }

    void testUniqueAliases()
    {
        const QString root = QStringLiteral("/");
        auto *one = _f->addFolder(QStringLiteral("1"), root, QStringLiteral("one"));
        auto *two = _f->addFolder(QStringLiteral("1"), root, QStringLiteral("two"));
        auto *docs = _f->addFolder(QStringLiteral("Docs"), root, QStringLiteral("Docs"));
        auto *docs2 = _f->addFolder(QStringLiteral("Docs"), root, QStringLiteral("Other"));
        QVERIFY(one && two && docs && docs2);
        QCOMPARE(two->alias(), QStringLiteral("2"));
        QCOMPARE(docs2->alias(), QStringLiteral("3"));
        QCOMPARE(_f->folderMan->folderForPath(docs->cleanPath()), docs);
        QCOMPARE(_f->folderMan->folderForPath(docs->cleanPath() + QStringLiteral("/a/../b")), docs);
        QCOMPARE(_f->folderMan->folderForPath(docs->cleanPath() + QStringLiteral("2/x")), nullptr);
    }

    // Neither an empty local path nor one that resolves to nothing may become a folder's root.
    void testEmptyLocalPathIsASetUpError()
    {
        FolderDefinition definition;
        definition.alias = QStringLiteral("empty");
        definition.targetPath = QStringLiteral("/");
        Folder folder(definition, _f->state, std::make_unique<VfsOff>(), nullptr);
        QCOMPARE(folder.syncResult().status(), SyncResult::SetupError);
        QVERIFY(!folder.canSync());
        QVERIFY(folder.path().isEmpty());
        QVERIFY(folder.path() != QStringLiteral("/"));
    }

    void testQueueOrderAndFrontOfQueue()
    {
        auto *fm = _f->folderMan.get();
        fm->setSyncEnabled(false);
        auto *a = _f->addFolder(QStringLiteral("a"));
        auto *b = _f->addFolder(QStringLiteral("b"));
        auto *c = _f->addFolder(QStringLiteral("c"));
        fm->scheduleFolder(a);
        fm->scheduleFolder(b);
        fm->scheduleFolder(a);
        fm->scheduleFolder(c);
        QCOMPARE(fm->scheduleQueue(), (QList<Folder *> { a, b, c }));
        QCOMPARE(a->syncResult().status(), SyncResult::NotYetStarted);
        fm->scheduleFolderNext(c);
        QCOMPARE(fm->scheduleQueue(), (QList<Folder *> { c, a, b }));
        QVERIFY(fm->isStartTimerActive());

        // A paused folder is not queued.
        b->setSyncPaused(true);
        fm->scheduleFolder(b);
        QCOMPARE(fm->scheduleQueue().count(b), 1);
        QVERIFY(!b->canSync());

        // The start timer takes no folder while syncing is disabled.
        TWC_TRY_VERIFY(!fm->isStartTimerActive());
        QCOMPARE(fm->currentSyncFolder(), nullptr);
        QCOMPARE(fm->scheduleQueue().size(), 3);
    }

    void testAccountDisconnectDeschedules()
    {
        auto *fm = _f->folderMan.get();
        fm->setSyncEnabled(false);
        auto other = AccountFixture::makeAccount(*_f->server);
        other->setId(QStringLiteral("2"));
        AccountStatePtr otherState(new AccountFixture::CountingState(other));
        static_cast<AccountFixture::CountingState *>(otherState.data())->feed(ConnectionValidator::Connected);

        auto *mine = _f->addFolder(QStringLiteral("mine"));
        FolderDefinition definition;
        definition.alias = QStringLiteral("theirs");
        QDir().mkpath(_f->home() + QStringLiteral("/theirs"));
        definition.localPath = FolderDefinition::prepareLocalPath(_f->home() + QStringLiteral("/theirs"));
        definition.targetPath = QStringLiteral("/");
        auto *theirs = fm->addFolder(otherState.data(), definition);
        QVERIFY(theirs);
        connect(_f->state, &AccountState::stateChanged, fm, &FolderMan::slotAccountStateChanged);

        fm->scheduleFolder(mine);
        fm->scheduleFolder(theirs);
        _f->disconnect();
        QCOMPARE(fm->scheduleQueue(), (QList<Folder *> { theirs }));
        QVERIFY(!mine->canSync());

        _f->connect();
        QCOMPARE(fm->scheduleQueue(), (QList<Folder *> { theirs, mine }));
        fm->removeFolder(theirs);
    }

    // An account that goes takes its folders out of the registry and the settings; a remote
    // wipe also takes their local data, and an account without folders counts as wiped.
    void testAccountRemovalAndWipe()
    {
        auto *fm = _f->folderMan.get();
        fm->setSyncEnabled(false);
        auto other = AccountFixture::makeAccount(*_f->server);
        other->setId(QStringLiteral("2"));
        AccountStatePtr otherState(new AccountFixture::CountingState(other));
        auto *gone = _f->addFolder(QStringLiteral("gone"));
        auto *wiped = _f->addFolder(QStringLiteral("wiped"));
        QVERIFY(gone && wiped);
        FolderDefinition definition;
        definition.alias = QStringLiteral("kept");
        QVERIFY(QDir().mkpath(_f->home() + QStringLiteral("/kept")));
        definition.localPath = FolderDefinition::prepareLocalPath(_f->home() + QStringLiteral("/kept"));
        definition.targetPath = QStringLiteral("/");
        QVERIFY(fm->addFolder(otherState.data(), definition));
        fm->scheduleFolder(gone);
        const QString wipedPath = wiped->path();
        QVERIFY(QFile(wipedPath + QStringLiteral("data.txt")).open(QIODevice::WriteOnly));

        QSignalSpy wipeDone(fm, &FolderMan::wipeDone);
        fm->slotWipeFolderForAccount(otherState.data());
        QCOMPARE(wipeDone.size(), 1);
        QCOMPARE(wipeDone.at(0).at(1).toBool(), true);
        QVERIFY(!QDir(_f->home() + QStringLiteral("/kept")).exists());
        QCOMPARE(fm->map().keys(), (QStringList { QStringLiteral("gone"), QStringLiteral("wiped") }));

        fm->slotWipeFolderForAccount(otherState.data());
        QCOMPARE(wipeDone.size(), 2);
        QCOMPARE(wipeDone.at(1).at(1).toBool(), true);

        emit AccountManager::instance()->accountSyncConnectionRemoved(_f->state);
        QVERIFY(fm->map().isEmpty());
        QVERIFY(fm->scheduleQueue().isEmpty());
        // Removing is not wiping: the local data stays.
        QVERIFY(QFile::exists(wipedPath + QStringLiteral("data.txt")));
        const auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
        QVERIFY(!settings->contains(QStringLiteral("1/Folders/gone/localPath")));
        QVERIFY(!settings->contains(QStringLiteral("2/Folders/kept/localPath")));
    }

    // A removed folder whose run still goes lives until the run has ended, and a delayed
    // enqueue of it that comes due meanwhile queues nothing.
    void testRemoveRunningFolderWithPendingDelayedEnqueue()
    {
        auto *fm = _f->folderMan.get();
        QVERIFY(_f->server->makeDir(_f->server->user(), QStringLiteral("A")));
        QVERIFY(_f->server->makeDir(_f->server->user(), QStringLiteral("B")));
        auto *a = _f->addFolder(QStringLiteral("a"), QStringLiteral("/A"));
        auto *b = _f->addFolder(QStringLiteral("b"), QStringLiteral("/B"));
        QVERIFY(_f->server->injectDelay("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/A"), 3000, -1));

        QSignalSpy started(a, &Folder::syncStarted);
        fm->scheduleFolderForImmediateSync(a);
        QVERIFY(started.wait(TestUtils::userWaitMs));
        QCOMPARE(fm->currentSyncFolder(), a);

        // Every request waits now, the first few milliseconds for the folder being removed.
        fm->setFailureDelayFunction([](int) { return 1ms; });
        fm->scheduleFolder(a);
        QPointer<Folder> guard(a);
        fm->removeFolder(a);
        QVERIFY(!fm->map().contains(QStringLiteral("a")));
        QVERIFY(guard);

        fm->setFailureDelayFunction([](int) { return 50ms; });
        QSignalSpy queueChanged(fm, &FolderMan::scheduleQueueChanged);
        fm->scheduleFolder(b);
        TWC_TRY_VERIFY(fm->scheduleQueue().contains(b));
        QVERIFY(guard);
        QCOMPARE(fm->scheduleQueue(), (QList<Folder *> { b }));

        TWC_TRY_VERIFY(!guard);
        QVERIFY(fm->currentSyncFolder() != a);
    }

    // A folder that goes while its local listing still waits for a thread of the pool: removed
    // from the registry, or unloaded as the program quits. Its listing may start only once the
    // folder, its run and its virtual-file object are gone, and must then read nothing of
    // theirs. Removing is not wiping: both sides stay as they were.
    void testFolderGoesBeforeItsLocalListingRuns_data()
    {
        QTest::addColumn<bool>("quit");
        QTest::newRow("removed") << false;
        QTest::newRow("program quits") << true;
    }

    void testFolderGoesBeforeItsLocalListingRuns()
    {
        QFETCH(bool, quit);
        auto *fm = _f->folderMan.get();
        const QString user = _f->server->user();
        auto *folder = folderStartedByHand(QStringLiteral("s.txt"), "on the server");
        QVERIFY(folder);
        const QString local = folder->path();
        QVERIFY(QDir().mkpath(local + QStringLiteral("A")));
        for (const auto *name : { "a.txt", "A/b.txt" }) {
            QFile file(local + QLatin1String(name));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("here") == 4);
        }
        const auto localBefore = FolderFixture::filesBelow(local);
        const auto serverEntries = [&] {
            QStringList paths;
            for (const auto &entry : _f->server->listEntries(user, QString(), "infinity")) {
                paths.append(entry.path);
            }
            paths.sort();
            return paths;
        };
        const QStringList serverBefore = serverEntries();
        const QString journal = folder->journalDb().databaseFilePath();
        QPointer<Folder> guard(folder);
        {
            TestUtils::ThreadPoolHold hold;
            // Started as an account or an opened lock starts it, not by the scheduler.
            QSignalSpy rootEtag(&folder->syncEngine(), &SyncEngine::rootEtag);
            folder->startSync();
            // The server's side is listed now; the local side waits for a thread.
            QVERIFY(rootEtag.wait(TestUtils::userWaitMs));
            QVERIFY(folder->isSyncRunning());
            if (quit) {
                fm->unloadAndDeleteAllFolders();
            } else {
                fm->removeFolder(folder);
            }
            TWC_TRY_VERIFY(!guard);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            hold.releaseAndWait();
        }
        QCoreApplication::processEvents();

        QVERIFY(fm->map().isEmpty());
        QCOMPARE(FolderFixture::filesBelow(local), localBefore);
        QCOMPARE(serverEntries(), serverBefore);
        // A removed folder's journal is gone and stays gone; a quitting program keeps it.
        QCOMPARE(QFile::exists(journal), quit);
    }

    // A folder taken away right after its run was started, before its engine started (the
    // start waits for the event loop): the engine must not start any more, or it would run a
    // whole sync of a folder that is gone, on a journal made anew. The folder goes once the
    // run has ended.
    void testFolderGoesBeforeItsEngineStarts_data() { removedOrWipedRows(); }

    void testFolderGoesBeforeItsEngineStarts()
    {
        QFETCH(bool, wipe);
        auto *fm = _f->folderMan.get();
        const QString user = _f->server->user();
        auto *folder = folderStartedByHand(QStringLiteral("s.txt"), "on the server");
        QVERIFY(folder);
        const QString local = folder->path();
        {
            // Old enough to be uploaded at once.
            QFile file(local + QStringLiteral("a.txt"));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("here") == 4 && file.flush());
            QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(1700000000), QFileDevice::FileModificationTime));
        }
        const auto localBefore = FolderFixture::filesBelow(local);
        const QString journal = folder->journalDb().databaseFilePath();
        QVERIFY(_f->server->clearRecordedRequests());
        QPointer<Folder> guard(folder);
        QSignalSpy runEnded(folder, &Folder::syncFinished);

        folder->startSync();
        QVERIFY(folder->isSyncRunning());
        takeAway(folder, wipe);
        QVERIFY(!fm->map().contains(QStringLiteral("a")));
        TWC_TRY_VERIFY(!guard);
        QCOMPARE(runEnded.size(), 1);

        // Nothing was uploaded, and the journal was not made again.
        QVERIFY(_f->server->recordedRequests("PUT", QStringLiteral("/")).isEmpty());
        QVERIFY(!QFile::exists(journal));
        const QMap<QString, QByteArray> localAfter = wipe ? QMap<QString, QByteArray>() : localBefore;
        QCOMPARE(FolderFixture::filesBelow(local), localAfter);
    }

    // The end of a run is told a moment after it; a scheduling in between (the folder watcher
    // saw the run's own temporary files) must not change what the end says.
    void testRunEndKeepsItsResultWhenScheduledMeanwhile()
    {
        auto *fm = _f->folderMan.get();
        auto *folder = folderStartedByHand(QStringLiteral("s.txt"), "on the server");
        QVERIFY(folder);
        bool scheduled = false;
        connect(folder, &Folder::syncStateChange, this, [&] {
            if (!scheduled && !folder->isSyncRunning() && folder->syncResult().status() == SyncResult::Success) {
                scheduled = true;
                fm->scheduleFolder(folder);
            }
        }, Qt::QueuedConnection);
        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->startSync();
        QVERIFY(finished.wait(TestUtils::userWaitMs));
        QVERIFY(scheduled);
        QCOMPARE(finished.first().at(0).value<SyncResult>().status(), SyncResult::Success);
        QVERIFY(QFile::exists(folder->path() + QStringLiteral("s.txt")));
    }

    // A folder taken away while its run transfers a file: the run ends after that, and what it
    // records on its way out (a blacklist entry for the aborted download) must not make the
    // deleted journal anew in a folder that is no longer synchronised, nor in a wiped one.
    void testFolderGoesWhileItsRunTransfers_data() { removedOrWipedRows(); }

    void testFolderGoesWhileItsRunTransfers()
    {
        QFETCH(bool, wipe);
        const QString user = _f->server->user();
        auto *folder = folderStartedByHand(QStringLiteral("big.bin"), QByteArray(64 * 1024, 'x'));
        QVERIFY(folder);
        const QString local = folder->path();
        const QString journal = folder->journalDb().databaseFilePath();
        const QString download = QStringLiteral("/remote.php/dav/files/%1/big.bin").arg(user);
        const int hold = _f->server->injectHold("GET", download);
        QVERIFY(hold > 0);
        const int mark = _f->server->requestMark();
        QPointer<Folder> guard(folder);

        folder->startSync();
        TWC_TRY_VERIFY(_f->server->requestCount("GET", download, mark) == 1);
        takeAway(folder, wipe);
        QVERIFY(_f->server->releaseFault(hold));
        TWC_TRY_VERIFY(!guard);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();

        for (const auto *suffix : { "", "-wal", "-shm", "-journal" }) {
            QVERIFY2(!QFile::exists(journal + QLatin1String(suffix)), qPrintable(journal + QLatin1String(suffix)));
        }
        // The server keeps its file either way; a wipe leaves nothing of the folder here.
        QCOMPARE(_f->server->listEntries(user, QStringLiteral("big.bin"), "0").size(), 1);
        QCOMPARE(QDir(local).exists(), !wipe);
    }

    // Starting from scratch on a folder whose run is under way: the run is ended before the
    // journal is closed, and the journal stays closed until the run has ended, so that nothing
    // the run writes on its way out opens it again, neither in the folder moved aside nor in
    // the new empty one.
    void testStartFromScratchWhileItsRunGoes_data()
    {
        QTest::addColumn<bool>("transfers");
        QTest::newRow("its local listing waits") << false;
        QTest::newRow("it transfers a file") << true;
    }

    void testStartFromScratchWhileItsRunGoes()
    {
        QFETCH(bool, transfers);
        const QString user = _f->server->user();
        auto *folder = folderStartedByHand(QStringLiteral("big.bin"), QByteArray(64 * 1024, 'x'));
        QVERIFY(folder);
        const QString local = folder->path();
        {
            QFile file(local + QStringLiteral("mine.txt"));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("mine") == 4);
        }
        const QString journalName = QFileInfo(folder->journalDb().databaseFilePath()).fileName();
        const QString aside = local.chopped(1) + QStringLiteral(" (backup)/");
        QSignalSpy finished(folder, &Folder::syncFinished);

        if (transfers) {
            const QString download = QStringLiteral("/remote.php/dav/files/%1/big.bin").arg(user);
            const int hold = _f->server->injectHold("GET", download);
            QVERIFY(hold > 0);
            const int mark = _f->server->requestMark();
            folder->startSync();
            TWC_TRY_VERIFY(_f->server->requestCount("GET", download, mark) == 1);
            QVERIFY(_f->folderMan->startFromScratch(local));
            QVERIFY(!folder->journalDb().isOpen());
            QVERIFY(_f->server->releaseFault(hold));
        } else {
            TestUtils::ThreadPoolHold hold;
            QSignalSpy rootEtag(&folder->syncEngine(), &SyncEngine::rootEtag);
            folder->startSync();
            // The server's side is listed now; the local side waits for a thread.
            QVERIFY(rootEtag.wait(TestUtils::userWaitMs));
            QVERIFY(folder->isSyncRunning());
            QVERIFY(_f->folderMan->startFromScratch(local));
            QVERIFY(!folder->journalDb().isOpen());
            hold.releaseAndWait();
        }
        QVERIFY(finished.size() == 1 || finished.wait(TestUtils::userWaitMs));
        QCoreApplication::processEvents();

        // The journal went aside with the folder, closed: no open connection's files beside it.
        QVERIFY(QFile::exists(aside + journalName));
        for (const auto *suffix : { "-wal", "-shm", "-journal" }) {
            QVERIFY2(!QFile::exists(aside + journalName + QLatin1String(suffix)), suffix);
        }
        QCOMPARE(FolderFixture::filesBelow(aside), (QMap<QString, QByteArray> { { QStringLiteral("mine.txt"), "mine" } }));
        // The run wrote nothing into the new folder either: it starts from scratch.
        QCOMPARE(QDir(local).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System), QStringList());
        QVERIFY(!folder->journalDb().isOpen());

        // The folder's next run makes its journal there and brings the server's file, held
        // back by nothing the ended run recorded.
        finished.clear();
        folder->prepareToSync();
        folder->startSync();
        QVERIFY(finished.wait(TestUtils::userWaitMs));
        QCOMPARE(finished.constFirst().constFirst().value<SyncResult>().status(), SyncResult::Success);
        QCOMPARE(FolderFixture::filesBelow(local), (QMap<QString, QByteArray> { { QStringLiteral("big.bin"), QByteArray(64 * 1024, 'x') } }));
        QVERIFY(QFile::exists(local + journalName));
    }

    // A run the engine starts itself, when the wait for a file runs out, is no run of the
    // folder's: the folder ignores its end. Starting from scratch while such a run transfers
    // keeps the journal closed until that run has ended, and no longer: the folder's next run
    // makes its journal in the new folder and syncs.
    void testStartFromScratchWhileTheEnginesOwnRunGoes()
    {
        const QString user = _f->server->user();
        // A file another user keeps locked for an hour: every run that lists it has the engine
        // look at it again once the lock has run out.
        _f->account->setCapabilities({ { QStringLiteral("files"), QVariantMap { { QStringLiteral("locking"), QStringLiteral("1.0") } } } });
        auto *folder = folderStartedByHand(QStringLiteral("locked.txt"), "theirs");
        QVERIFY(folder);
        TestUtils::TestServer::Lock lock;
        lock.owner = QStringLiteral("bob");
        lock.timeout = 3600;
        QVERIFY(!_f->server->setLock(user, QStringLiteral("locked.txt"), lock).isEmpty());
        const QString local = folder->path();
        const QString journalName = QFileInfo(folder->journalDb().databaseFilePath()).fileName();
        const QString aside = local.chopped(1) + QStringLiteral(" (backup)/");
        auto &engine = folder->syncEngine();

        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->startSync();
        QVERIFY(finished.wait(TestUtils::userWaitMs));
        QCOMPARE(finished.constFirst().constFirst().value<SyncResult>().status(), SyncResult::Success);
        QCOMPARE(engine.scheduledSyncTimers().size(), 1);
        // The check of the root's ETag after a run that brought something enables syncing: once
        // it is done, the folder is kept from a run of its own again.
        TWC_TRY_VERIFY(!folder->etagJob());
        _f->folderMan->setSyncEnabled(false);
        QVERIFY(!folder->isSyncRunning());

        // The engine's own run finds a new file on the server and waits in its download.
        QVERIFY(_f->server->putFile(user, QStringLiteral("later.bin"), QByteArray(64 * 1024, 'y')));
        const QString download = QStringLiteral("/remote.php/dav/files/%1/later.bin").arg(user);
        const int hold = _f->server->injectHold("GET", download);
        QVERIFY(hold > 0);
        const int mark = _f->server->requestMark();
        QSignalSpy engineFinished(&engine, &SyncEngine::finished);
        finished.clear();
        {
            TestUtils::LogCapture log(QStringLiteral("vantory.gui.folder"));
            // The timer fires now rather than in an hour.
            engine.scheduledSyncTimers().constFirst()->start(0);
            TWC_TRY_VERIFY(_f->server->requestCount("GET", download, mark) == 1);
            QVERIFY(engine.isSyncRunning());
            QVERIFY(_f->folderMan->startFromScratch(local));
            QVERIFY(!folder->journalDb().isOpen());
            QVERIFY(_f->server->releaseFault(hold));
            QVERIFY(engineFinished.size() == 1 || engineFinished.wait(TestUtils::userWaitMs));
            TWC_TRY_VERIFY(log.contains(QStringLiteral("Ignoring the end of a run that is not going")));
        }
        QCOMPARE(finished.size(), 0);
        QVERIFY(!folder->isSyncRunning());

        // The ended run left the journal aside, closed, and wrote nothing into the new folder.
        QVERIFY(QFile::exists(aside + journalName));
        for (const auto *suffix : { "-wal", "-shm", "-journal" }) {
            QVERIFY2(!QFile::exists(aside + journalName + QLatin1String(suffix)), suffix);
        }
        QCOMPARE(FolderFixture::filesBelow(aside), (QMap<QString, QByteArray> { { QStringLiteral("locked.txt"), "theirs" } }));
        QCOMPARE(QDir(local).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System), QStringList());

        // The folder's next run opens the journal in the new folder and brings both files.
        folder->prepareToSync();
        folder->startSync();
        QVERIFY(finished.wait(TestUtils::userWaitMs));
        const auto result = finished.constFirst().constFirst().value<SyncResult>();
        QVERIFY2(result.status() == SyncResult::Success, qPrintable(result.errorStrings().join(QLatin1Char('\n'))));
        const QMap<QString, QByteArray> both { { QStringLiteral("later.bin"), QByteArray(64 * 1024, 'y') },
            { QStringLiteral("locked.txt"), "theirs" } };
        QCOMPARE(FolderFixture::filesBelow(local), both);
        QCOMPARE(FolderFixture::filesBelow(_f->server->userDir()), both);
        QVERIFY(QFile::exists(local + journalName));
        for (const auto &name : both.keys()) {
            SyncJournalFileRecord record;
            QVERIFY2(folder->journalDb().getFileRecord(name, &record) && record.isValid(), qPrintable(name));
            QCOMPARE(record._fileSize, both.value(name).size());
        }
    }

    void testEtagChainInAliasOrder()
    {
        auto *fm = _f->folderMan.get();
        QVERIFY(_f->server->makeDir(_f->server->user(), QStringLiteral("A")));
        QVERIFY(_f->server->makeDir(_f->server->user(), QStringLiteral("B")));
        auto *b = _f->addFolder(QStringLiteral("b"), QStringLiteral("/B"));
        auto *a = _f->addFolder(QStringLiteral("a"), QStringLiteral("/A"));
        fm->setSyncEnabled(false);
        QVERIFY(_f->server->injectDelay("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/A"), 300));
        QVERIFY(_f->server->clearRecordedRequests());

        // A new ETag enables syncing again: a folder's run may start, and even end, before the
        // other folder's ETag request is answered.
        QSignalSpy finishedA(a, &Folder::syncFinished);
        QSignalSpy finishedB(b, &Folder::syncFinished);
        _f->now += 3600s;
        fm->runEtagJobsIfPossible({ b, a });
        TWC_TRY_VERIFY(a->etagJob() && b->etagJob());
        TWC_TRY_VERIFY(fm->currentEtagJob());
        // Alias order decides, not the order of the requests; the second waits.
        QCOMPARE(fm->currentEtagJob(), a->etagJob());

        QSignalSpy queued(fm, &FolderMan::scheduleQueueChanged);
        QSignalSpy stateChanges(fm, &FolderMan::folderSyncStateChange);
        TWC_TRY_VERIFY(!a->etagJob() && !b->etagJob());
        // The ETag requests (depth 0), not those of a run that has begun listing its folder.
        QList<TestUtils::TestServer::RecordedRequest> requests;
        for (const auto &request : _f->server->recordedRequests("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/"))) {
            if (request.header("Depth") == "0") {
                requests.append(request);
            }
        }
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).path, QStringLiteral("/remote.php/dav/files/alice/A"));
        QCOMPARE(requests.at(1).path, QStringLiteral("/remote.php/dav/files/alice/B"));
        // Both ETags are new to their folders: both are queued, in the order of the answers.
        QList<Folder *> scheduled;
        for (const auto &args : std::as_const(stateChanges)) {
            auto *folder = args.at(0).value<Folder *>();
            if (folder && !scheduled.contains(folder)) {
                scheduled.append(folder);
            }
        }
        QCOMPARE(scheduled, (QList<Folder *> { a, b }));

        // The runs learn the roots' ETags; polling an unchanged root then schedules nothing,
        // a changed one schedules again.
        fm->setSyncEnabled(true);
        TWC_TRY_VERIFY(finishedA.size() == 1 && finishedB.size() == 1);
        TWC_TRY_VERIFY(!fm->isAnySyncRunning());
        fm->setSyncEnabled(false);

        const auto poll = [&] {
            _f->now += 3600s;
            fm->runEtagJobIfPossible(a);
            TWC_TRY_VERIFY(a->etagJob());
            QPointer<RequestEtagJob> job(a->etagJob());
            TWC_TRY_VERIFY(!job);
        };
        queued.clear();
        poll();
        QCOMPARE(queued.size(), 0);
        QVERIFY(fm->scheduleQueue().isEmpty());

        QVERIFY(_f->server->putFile(_f->server->user(), QStringLiteral("A/new.txt"), "new"));
        poll();
        TWC_TRY_VERIFY(!queued.isEmpty());
    }

    void testEtagSkips_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::newRow("queued") << QStringLiteral("queued");
        QTest::newRow("paused") << QStringLiteral("paused");
        QTest::newRow("poll time not reached") << QStringLiteral("recent");
        QTest::newRow("request pending") << QStringLiteral("pending");
    }
    void testEtagSkips()
    {
        QFETCH(QString, reason);
        auto *fm = _f->folderMan.get();
        fm->setSyncEnabled(false);
        auto *folder = _f->addFolder(QStringLiteral("f"));
        if (reason != QLatin1String("recent")) {
            _f->now += 3600s;
        }
        if (reason == QLatin1String("queued")) {
            fm->scheduleFolder(folder);
        } else if (reason == QLatin1String("paused")) {
            folder->setSyncPaused(true);
        } else if (reason == QLatin1String("pending")) {
            fm->runEtagJobIfPossible(folder);
            TWC_TRY_VERIFY(folder->etagJob());
        }
        QVERIFY(_f->server->clearRecordedRequests());
        fm->runEtagJobIfPossible(folder);
        TWC_TRY_VERIFY(!fm->currentEtagJob() && !folder->etagJob());
        const auto requests = _f->server->recordedRequests("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/"));
        QCOMPARE(requests.size(), reason == QLatin1String("pending") ? 1 : 0);
    }

    // A poll that comes a moment before a folder's poll time asks for its ETag once that time
    // is reached, not at the next tick a whole interval later; a run that starts meanwhile
    // makes the wait moot.
    void testEtagRequestWhenPollTimeReached_data()
    {
        QTest::addColumn<bool>("runStarts");
        QTest::addColumn<bool>("clockSetLate");
        QTest::newRow("poll time reached") << false << false;
        QTest::newRow("a run starts first") << true << false;
        QTest::newRow("clock set an hour after the folder was made") << false << true;
    }
    void testEtagRequestWhenPollTimeReached()
    {
        QFETCH(bool, runStarts);
        QFETCH(bool, clockSetLate);
        auto *fm = _f->folderMan.get();
        fm->setSyncEnabled(false);
        auto *folder = _f->addFolder(QStringLiteral("f"));
        if (clockSetLate) {
            // As on a loaded machine, where time passes between making a folder and giving it
            // its clock: the folder's times count from the clock it is given.
            _f->now += 1h;
            folder->setClock([this] { return _f->now; });
        }
        QVERIFY(_f->server->clearRecordedRequests());
        const auto rootRequests = [&] {
            return _f->server->recordedRequests("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/")).size();
        };

        _f->now += ConfigFile().remotePollInterval() - 300ms;
        fm->runEtagJobIfPossible(folder);
        QCoreApplication::processEvents();
        QVERIFY(!folder->etagJob());
        QVERIFY(fm->isWaitingForPollTime(folder));
        _f->now += 300ms;

        if (runStarts) {
            QSignalSpy started(folder, &Folder::syncStarted);
            QSignalSpy finished(folder, &Folder::syncFinished);
            fm->setSyncEnabled(true);
            fm->scheduleFolderForImmediateSync(folder);
            TWC_TRY_COMPARE(started.size(), 1);
            QVERIFY(!fm->isWaitingForPollTime(folder));
            TWC_TRY_COMPARE(finished.size(), 1);
            return;
        }
        TWC_TRY_COMPARE(rootRequests(), 1);
        TWC_TRY_VERIFY(!folder->etagJob() && !fm->currentEtagJob());
        QVERIFY(!fm->isWaitingForPollTime(folder));
        QCOMPARE(rootRequests(), 1);
    }

    // Once the account's file push is ready its folders are scheduled by the server's notices
    // and left out of the root ETag poll.
    void testFilesPushReplacesThePoll()
    {
        auto *fm = _f->folderMan.get();
        fm->setSyncEnabled(false);
        auto *folder = _f->addFolder(QStringLiteral("f"), QStringLiteral("/A"));

        QSignalSpy ready(_f->account.data(), &Account::pushNotificationsReady);
        QVERIFY(_f->server->announcePush());
        _f->account->setCapabilities(_f->server->capabilities().toVariantMap());
        QVERIFY(ready.wait(TestUtils::userWaitMs));
        QVERIFY(FolderMan::pushNotificationsFilesReady(_f->account));
        // The refresh that follows every login already schedules the folder.
        QCOMPARE(fm->scheduleQueue(), (QList<Folder *> { folder }));

        QSignalSpy finished(folder, &Folder::syncFinished);
        fm->setSyncEnabled(true);
        TWC_TRY_COMPARE(finished.size(), 1);
        TWC_TRY_VERIFY(!fm->isAnySyncRunning());
        QVERIFY(fm->scheduleQueue().isEmpty());

        // The folder's own check after its run comes first; the registry's poll is what is left out.
        TWC_TRY_VERIFY(!folder->etagJob() && !fm->currentEtagJob());
        {
            TestUtils::LogCapture log(QStringLiteral("vantory.gui.folder.manager"));
            _f->now += 3600s;
            QVERIFY(QMetaObject::invokeMethod(fm, "slotEtagPollTimerTimeout"));
            QVERIFY(!folder->etagJob());
            QVERIFY(!fm->isWaitingForPollTime(folder));
            QVERIFY(log.contains(QStringLiteral("Number of folders that don't use push notifications: 0")));
        }

        QCOMPARE(_f->server->pushText(_f->server->user(), QStringLiteral("notify_file")), 1);
        TWC_TRY_COMPARE(finished.size(), 2);

        // Setting the folders up again does not bind the notices twice: one notice, one run.
        emit fm->folderListChanged(fm->map());
        TWC_TRY_VERIFY(!fm->isAnySyncRunning());
        fm->setSyncEnabled(false);
        TestUtils::LogCapture log(QStringLiteral("vantory.gui.folder.manager"));
        QCOMPARE(_f->server->pushText(_f->server->user(), QStringLiteral("notify_file")), 1);
        TWC_TRY_COMPARE(fm->scheduleQueue(), (QList<Folder *> { folder }));
        QCOMPARE(log.count(QStringLiteral("reason=notify_file")), 1);
    }

    // A file that another client writes on the server reaches the registry as the server's
    // notice with the file ids: the folder whose server folder holds the file is scheduled, the
    // folder of another server folder is left alone.
    void testServerChangeSchedulesTheFolderItTouches()
    {
        auto *fm = _f->folderMan.get();
        fm->setSyncEnabled(false);
        auto *touched = _f->addFolder(QStringLiteral("touched"), QStringLiteral("/A"));
        auto *other = _f->addFolder(QStringLiteral("other"), QStringLiteral("/B"));
        QSignalSpy ready(_f->account.data(), &Account::pushNotificationsReady);
        QVERIFY(_f->server->announcePush());
        _f->account->setCapabilities(_f->server->capabilities().toVariantMap());
        QVERIFY(ready.wait(TestUtils::userWaitMs));

        // A first run of each, so that each knows the id of its server folder.
        QSignalSpy touchedRuns(touched, &Folder::syncFinished);
        QSignalSpy otherRuns(other, &Folder::syncFinished);
        fm->setSyncEnabled(true);
        TWC_TRY_VERIFY(!touchedRuns.isEmpty() && !otherRuns.isEmpty());
        TWC_TRY_VERIFY(!fm->isAnySyncRunning() && fm->scheduleQueue().isEmpty());
        fm->setSyncEnabled(false);

        TestUtils::LogCapture log(QStringLiteral("vantory.gui.folder.manager"), true);
        QVERIFY(_f->server->putFile(_f->server->user(), QStringLiteral("A/new.txt"), "new"));
        // The notices go out from a server thread of their own: wait for the folder's, not
        // for the first log line.
        TWC_TRY_VERIFY(fm->scheduleQueue().contains(touched));
        QVERIFY(log.contains(QStringLiteral(R"(no matching file ids, ignoring folder="other")")));
        QVERIFY(!fm->scheduleQueue().contains(other));
        QCOMPARE(log.count(QStringLiteral(R"(scheduling sync folder="touched")")), 1);
        QVERIFY(log.contains(QStringLiteral("reason=notify_file_id")));
    }

    // The DELETE names the item under the folder's server folder, never the item of the same
    // relative path under the server root.
    void testLeaveShareOfFolderInServerSubfolder()
    {
        auto *fm = _f->folderMan.get();
        fm->setSyncEnabled(false);
        QVERIFY(_f->server->makeDir(_f->server->user(), QStringLiteral("Sub")));
        QVERIFY(_f->server->makeDir(_f->server->user(), QStringLiteral("Sub/Shared")));
        QVERIFY(_f->server->makeDir(_f->server->user(), QStringLiteral("Shared")));
        auto *folder = _f->addFolder(QStringLiteral("s"), QStringLiteral("/Sub"));
        QVERIFY(QDir().mkpath(folder->path() + QStringLiteral("Shared")));
        QVERIFY(_f->server->clearRecordedRequests());

        fm->leaveShare(folder->path() + QStringLiteral("Shared/"));
        // The folder may be queued for another reason first (the watcher sees the new local
        // folder): wait for the DELETE itself.
        TWC_TRY_COMPARE(_f->server->recordedRequests("DELETE", QStringLiteral("/")).size(), 1);
        const auto deletes = _f->server->recordedRequests("DELETE", QStringLiteral("/"));
        QCOMPARE(deletes.at(0).path, QStringLiteral("/remote.php/dav/files/alice/Sub/Shared"));
        TWC_TRY_COMPARE(fm->scheduleQueue(), (QList<Folder *> { folder }));
    }
};

QTEST_MAIN(TestFolderMan)
#include "test_folderman.moc"
