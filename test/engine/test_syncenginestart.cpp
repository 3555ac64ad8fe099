// How a sync run begins and how it ends early: the checks before discovery, a second start
// while a run is going, and aborting.

#include "childprocess.h"
#include "enginerun.h"
#include "synctestcase.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QTest>

using namespace TWC;
using TestUtils::EngineRun;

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
