// How a sync run begins and how it ends early: the checks before discovery, a second start
// while a run is going, and aborting.

#include "childprocess.h"
#include "e2ekeys.h"
#include "enginerun.h"
#include "encryption/clientsideencryption.h"
#include "encryption/encryptionhelper.h"
#include "encryption/lockencryptfolderapijob.h"
#include "engine/progressinfo.h"
#include "synctestcase.h"
#include "syncjournaldb.h"
#include "waiting.h"

#include <QDir>
#include <QHash>
#include <QTest>

using namespace TWC;
using TestUtils::EngineRun;

namespace {

struct VanishingFolders
{
    QStringList vanishing; // local folders removed as discovery reaches them; "": the sync folder
    QStringList expected; // both sides after the runs that follow
};

} // namespace

Q_DECLARE_METATYPE(VanishingFolders)

class TestSyncEngineStart : public TestUtils::SyncTestCase
{
    Q_OBJECT

private slots:
    // Every way set-up can fail ends the run with one finished(false) after its error, frees
    // the process-wide flag and leaves the engine ready for the next run.
    void setupFailures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("followUp");

        QTest::newRow("local folder missing")
            << "missing folder" << "Unable to find local sync folder." << int(SyncEngine::FollowUpLater);
        QTest::newRow("encrypted folder left locked")
            << "locked encrypted folder"
            << "An end-to-end encrypted folder left locked by an earlier sync could not be unlocked."
            << int(SyncEngine::NoFollowUp);
        QTest::newRow("server listing refused") << "listing" << QString() << int(SyncEngine::NoFollowUp);
    }

    void setupFailures()
    {
        QFETCH(QString, failure);
        QFETCH(QString, error);
        QFETCH(int, followUp);

        auto &f = *_fixture;
        QVERIFY2(f.setSynced({QStringLiteral("A/a.txt=1")}), qPrintable(f.errorString()));
        const QString parked = f.localPath().chopped(1) + QStringLiteral("-parked");
        const auto restore = [&] {
            QDir().rename(parked, f.localPath().chopped(1));
            f.journal().deleteE2EeLockedFolder("folder-id");
            f.server().resetFaults();
        };
        const auto restoreOnFailure = qScopeGuard(restore);
        if (failure == QLatin1String("missing folder")) {
            QVERIFY(QDir().rename(f.localPath().chopped(1), parked));
        } else if (failure == QLatin1String("locked encrypted folder")) {
            f.journal().setE2EeLockedFolder("folder-id", "encrypted-token");
        } else {
            QVERIFY(f.server().injectStatus("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/"), 503, -1));
        }

        EngineRun engine(f);
        const auto result = engine.run();
        QVERIFY(result.finished);
        QCOMPARE(result.finishedCount, 1);
        QVERIFY(!result.success);
        QCOMPARE(result.startedCount, 0);
        QCOMPARE(result.errors.size(), 1);
        if (!error.isEmpty()) {
            QCOMPARE(result.errors.first(), error);
        }
        QCOMPARE(int(result.followUp), followUp);
        QVERIFY(!SyncEngine::s_anySyncRunning);
        QVERIFY(!engine.engine().isSyncRunning());
        // The end of every run, a failed one too, is the next run's last-sync time (the journal
        // lies in the folder, so not when the folder is missing).
        if (failure != QLatin1String("missing folder")) {
            QVERIFY(f.journal().keyValueStoreGetInt(QStringLiteral("last_sync"), 0) > 0);
        }

        restore();
        const auto next = engine.run();
        QVERIFY(next.finished && next.success);
        QCOMPARE(next.errors, QStringList());
    }

    // Free space is read once per process, so the check runs in a child with a limit no disk
    // can meet.
    void tooLittleFreeSpace()
    {
        if (!TestUtils::inChildProcess()) {
            QVERIFY(TestUtils::runTestFunctionInChild(QStringLiteral("tooLittleFreeSpace"),
                {{QStringLiteral("TALLOWIN_FREE_SPACE_BYTES"), QStringLiteral("9000000000000000000")},
                    {QStringLiteral("TALLOWIN_CRITICAL_FREE_SPACE_BYTES"), QStringLiteral("9000000000000000000")}}));
            return;
        }
        EngineRun engine(*_fixture);
        const auto result = engine.run();
        QVERIFY(result.finished && !result.success);
        QCOMPARE(result.errors.size(), 1);
        QVERIFY2(result.errors.first().startsWith(QStringLiteral("Only ")), qPrintable(result.errors.first()));
        QCOMPARE(result.followUp, SyncEngine::FollowUpLater);
        QVERIFY(!SyncEngine::s_anySyncRunning);
    }

    // A second start while the engine runs changes nothing: the first run goes on to its own
    // end, and what the second start would clean up before a run is left alone.
    void secondStartWhileRunning()
    {
        auto &f = *_fixture;
        QVERIFY2(f.setSynced({QStringLiteral("A/a.txt=1"), QStringLiteral("b.txt=2")}), qPrintable(f.errorString()));
        EngineRun engine(f);
        bool restarted = false;
        QObject::connect(&engine.engine(), &SyncEngine::itemDiscovered, &engine.engine(), [&] {
            if (restarted) {
                return;
            }
            restarted = true;
            // A lock left by "an earlier run" that the second start would try to undo.
            f.journal().setE2EeLockedFolder("folder-id", "encrypted-token");
            engine.engine().startSync();
        });
        const auto result = engine.run();
        QVERIFY(restarted);
        QVERIFY(result.finished);
        QCOMPARE(result.finishedCount, 1);
        QCOMPARE(result.errors, QStringList());
        QVERIFY(result.success);
        QCOMPARE(f.journal().e2EeLockedFolders().size(), 1);
        f.journal().deleteE2EeLockedFolder("folder-id");
    }

    // A run starts by lifting (with roll-back) the folder locks an earlier run left in the
    // journal, without waiting for the answers; a lock that a running task of this process
    // holds is no leftover and stays.
    void leftoverEncryptedLocksAreLifted()
    {
        auto &f = *_fixture;
        QVERIFY2(f.setSynced({QStringLiteral("a.txt=1")}), qPrintable(f.errorString()));
        TestUtils::setUpEncryption(f.account(), 0);
        auto *e2e = f.account()->e2e();
        QHash<QString, QByteArray> ids;
        QHash<QString, QByteArray> tokens;
        for (const auto &folder : {QStringLiteral("left"), QStringLiteral("held")}) {
            QVERIFY(f.server().makeDir({}, folder));
            QVERIFY(f.server().setE2eFolder(folder, {{QStringLiteral("encrypted"), true}}));
            tokens.insert(folder, f.server().lockE2eFolder(folder));
            ids.insert(folder, f.server().e2eFolder(folder).fileId);
            // The lock stays; the folders sync as plain ones, which keeps discovery out of it.
            QVERIFY(f.server().setE2eFolder(folder, {{QStringLiteral("encrypted"), false}}));
            const auto stored = EncryptionHelper::encryptStringAsymmetric(e2e->getCertificateInformation(), e2e->paddingMode(), *e2e,
                tokens.value(folder));
            QVERIFY(stored);
            f.journal().setE2EeLockedFolder(ids.value(folder), *stored);
        }
        LockEncryptFolderApiJob::setLockHeldByRunningJob(f.account().data(), ids.value(QStringLiteral("held")), true);
        const auto release = qScopeGuard([&] {
            LockEncryptFolderApiJob::setLockHeldByRunningJob(f.account().data(), ids.value(QStringLiteral("held")), false);
            for (const auto &id : std::as_const(ids)) {
                f.journal().deleteE2EeLockedFolder(id);
            }
        });

        EngineRun engine(f);
        const auto result = engine.run();
        QVERIFY(result.finished && result.success);
        QVERIFY(QTest::qWaitFor([&] { return !f.server().e2eFolder(QStringLiteral("left")).locked; }, TestUtils::userWaitMs));
        QVERIFY(f.journal().e2EeLockedFolder(ids.value(QStringLiteral("left"))).isEmpty());
        const auto lift = f.server().recordedRequests("DELETE", QStringLiteral("/ocs/")).value(0);
        QCOMPARE(lift.header("e2e-token"), tokens.value(QStringLiteral("left")));
        QCOMPARE(QString::fromLatin1(lift.query), QStringLiteral("abort=true"));
        QCOMPARE(f.server().recordedRequests("DELETE", QStringLiteral("/ocs/")).size(), 1);
        QCOMPARE(f.server().e2eFolder(QStringLiteral("held")).lockToken, tokens.value(QStringLiteral("held")));
        QVERIFY(!f.journal().e2EeLockedFolder(ids.value(QStringLiteral("held"))).isEmpty());
    }

    // One run in the whole process: another engine's start does nothing and says nothing.
    void otherEngineRunning()
    {
        auto &f = *_fixture;
        QVERIFY2(f.setSynced({QStringLiteral("a.txt=1")}), qPrintable(f.errorString()));
        EngineRun first(f);
        EngineRun second(f);
        int secondSignals = 0;
        QObject::connect(&second.engine(), &SyncEngine::finished, &second.engine(), [&] { ++secondSignals; });
        QObject::connect(&second.engine(), &SyncEngine::syncError, &second.engine(), [&] { ++secondSignals; });
        QObject::connect(&first.engine(), &SyncEngine::itemDiscovered, &first.engine(),
            [&] { second.engine().startSync(); });
        const auto result = first.run();
        QVERIFY(result.finished && result.success);
        QCOMPARE(secondSignals, 0);
        QVERIFY(!second.engine().isSyncRunning());
    }

    void abortDuringDiscovery()
    {
        auto &f = *_fixture;
        QVERIFY2(f.setSynced({QStringLiteral("A/a.txt=1"), QStringLiteral("B/b.txt=2")}), qPrintable(f.errorString()));
        // Holds the listing of A so that discovery is still going when the abort comes.
        QVERIFY(f.server().injectDelay("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/A/"), 3000));
        EngineRun engine(f);
        const auto connection = QObject::connect(&engine.engine(), &SyncEngine::itemDiscovered, &engine.engine(),
            [&] { engine.engine().abort(); });
        const auto result = engine.run();
        QObject::disconnect(connection);
        QVERIFY(result.finished);
        QCOMPARE(result.finishedCount, 1);
        QVERIFY(!result.success);
        QCOMPARE(result.startedCount, 0);
        QVERIFY(!SyncEngine::s_anySyncRunning);

        // The aborted discovery's late answers reach nothing: the next run is a whole one.
        QVERIFY(f.server().resetFaults());
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(f.checkSynced({QStringLiteral("A/a.txt=1"), QStringLiteral("B/b.txt=2")}), QString());
    }

    // A folder vanishes after its parent's listing named it and before its own listing runs,
    // while its server listing is still on the wire. Its local listing fails the run; the
    // server listing that this cuts short, and the listings of other folders that fail too,
    // must not end the run a second time nor hide the real reason. The runs after it take
    // the user's deletion to the server.
    void fatalDiscoveryErrors_data()
    {
        QTest::addColumn<VanishingFolders>("row");

        QTest::newRow("a folder") << VanishingFolders{
            .vanishing = {"A"},
            .expected = {"B/b.txt=b", "B/k.txt=k", "c.txt=c"},
        };
        QTest::newRow("two folders") << VanishingFolders{
            .vanishing = {"A", "B"},
            .expected = {"c.txt=c"},
        };
        // The whole sync folder is moved away as discovery begins, and back after the run.
        QTest::newRow("the sync folder") << VanishingFolders{
            .vanishing = {""},
            .expected = {"A/a.txt=a", "A/k.txt=k", "B/b.txt=b", "B/k.txt=k", "c.txt=c"},
        };
    }

    void fatalDiscoveryErrors()
    {
        QFETCH(VanishingFolders, row);

        auto &f = *_fixture;
        QVERIFY2(f.setSynced({"A/a.txt=a", "A/k.txt=k", "B/b.txt=b", "B/k.txt=k", "c.txt=c"}), qPrintable(f.errorString()));
        const QString root = f.localPath().chopped(1);
        const QString parked = root + QStringLiteral("-parked");
        const auto restore = qScopeGuard([&] { QDir().rename(parked, root); });
        QStringList reasons;
        for (const auto &folder : std::as_const(row.vanishing)) {
            // The folder is listed on the server (the root always is), and that listing is
            // held long enough for the local one to fail first.
            if (!folder.isEmpty()) {
                f.journal().schedulePathForRemoteDiscovery(folder);
            }
            QVERIFY(f.server().injectListingFault(f.user(), folder, TestUtils::TestServer::ListingFault::Delay, 1, 20000));
            reasons.append(QStringLiteral("Directory not found: ") + (folder.isEmpty() ? root : f.localPath(folder)));
        }

        EngineRun engine(f);
        bool vanished = false;
        const auto vanish = [&] {
            vanished = true;
            for (const auto &folder : std::as_const(row.vanishing)) {
                QVERIFY(folder.isEmpty() ? QDir().rename(root, parked) : f.localRemove(folder));
            }
        };
        if (row.vanishing.contains(QString())) {
            QObject::connect(&engine.engine(), &SyncEngine::transmissionProgress, &engine.engine(),
                [&](const ProgressInfo &progress) {
                    if (!vanished && progress._status == ProgressInfo::Discovering) {
                        vanish();
                    }
                });
        } else {
            // The root's own entries are decided before any sub-folder's listing starts.
            QObject::connect(&engine.engine(), &SyncEngine::itemDiscovered, &engine.engine(),
                [&](const SyncFileItemPtr &item) {
                    if (!vanished && item->_file == QLatin1String("c.txt")) {
                        vanish();
                    }
                });
        }
        const auto result = engine.run();
        QVERIFY(vanished);
        QVERIFY(result.finished);
        QCOMPARE(result.finishedCount, 1);
        QVERIFY(!result.success);
        QCOMPARE(result.startedCount, 0);
        QCOMPARE(result.errors.size(), 1);
        QVERIFY2(reasons.contains(result.errors.first()), qPrintable(result.errors.first()));
        QVERIFY(!SyncEngine::s_anySyncRunning);
        QVERIFY(!engine.engine().isSyncRunning());

        QVERIFY(f.server().resetFaults());
        if (row.vanishing.contains(QString())) {
            QVERIFY(QDir().rename(parked, root));
        }
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(f.checkSynced(row.expected), QString());
    }

    void abortWhenIdle()
    {
        EngineRun engine(*_fixture);
        int signalsSeen = 0;
        QObject::connect(&engine.engine(), &SyncEngine::finished, &engine.engine(), [&] { ++signalsSeen; });
        engine.engine().abort();
        QCoreApplication::processEvents();
        QCOMPARE(signalsSeen, 0);
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineStart)
#include "test_syncenginestart.moc"
