// Runs delayed for single files: an upload the server folder has no room for waits for a
// later run, and the wait is dropped once the file no longer needs it.

#include "enginerun.h"
#include "synctestcase.h"

#include <QJsonObject>
#include <QTest>

using namespace TWC;
using TestUtils::EngineRun;

class TestSyncEngineDelayed : public TestUtils::SyncTestCase
{
    Q_OBJECT

    static QSet<QString> scheduledFiles(EngineRun &engine)
    {
        QSet<QString> files;
        for (const auto &timer : engine.engine().scheduledSyncTimers()) {
            if (timer && timer->isActive()) {
                files.unite(timer->files);
            }
        }
        return files;
    }

private slots:
    void droppedWhenNoLongerNeeded_data()
    {
        QTest::addColumn<QStringList>("localChanges");
        QTest::addColumn<int>("quotaAfter"); // -1: leave the small quota

        QTest::newRow("file deleted locally") << QStringList{"-Q/big.bin"} << -1;
        QTest::newRow("file moved away") << QStringList{"Q/big.bin -> elsewhere.bin"} << -1;
        QTest::newRow("room on the server again") << QStringList() << 1000000;
    }

    void droppedWhenNoLongerNeeded()
    {
        QFETCH(QStringList, localChanges);
        QFETCH(int, quotaAfter);

        auto &f = *_fixture;
        QVERIFY2(f.setSynced({QStringLiteral("Q/")}), qPrintable(f.errorString()));
        // Discovery takes a folder's room from its journal record.
        const auto setQuota = [&](int bytes) {
            return f.serverSetProperties(QStringLiteral("Q"),
                       QJsonObject{{QStringLiteral("d:quota-available-bytes"), QString::number(bytes)}})
                && f.recordSynced({QStringLiteral("Q")});
        };
        QVERIFY2(setQuota(5) && f.changeLocal({QStringLiteral("Q/big.bin=more than five bytes")}),
            qPrintable(f.errorString()));

        EngineRun engine(f);
        QVERIFY(engine.run().finished);
        QCOMPARE(scheduledFiles(engine), QSet<QString>{QStringLiteral("Q/big.bin")});
        const auto timers = engine.engine().scheduledSyncTimers();
        QCOMPARE(timers.size(), 1);
        QCOMPARE(timers.first()->interval(), 60000);

        QVERIFY2(f.changeLocal(localChanges), qPrintable(f.errorString()));
        if (quotaAfter >= 0) {
            QVERIFY2(setQuota(quotaAfter), qPrintable(f.errorString()));
        }
        QVERIFY(engine.run().finished);
        QCOMPARE(scheduledFiles(engine), QSet<QString>());
        QCOMPARE(engine.engine().scheduledSyncTimers().size(), 0);

        // A new need of the same file is scheduled again, not taken as covered by the old wait.
        if (quotaAfter >= 0) {
            QVERIFY2(setQuota(5), qPrintable(f.errorString()));
        }
        QVERIFY2(f.changeLocal({QStringLiteral("Q/big.bin=again more than five bytes")}), qPrintable(f.errorString()));
        QVERIFY(engine.run().finished);
        QCOMPARE(scheduledFiles(engine), QSet<QString>{QStringLiteral("Q/big.bin")});
    }

    // Needs that come in the same run and lie close together share one timer.
    void nearbyNeedsShareATimer()
    {
        auto &f = *_fixture;
        QVERIFY2(f.setSynced({QStringLiteral("Q/"), QStringLiteral("R/")}), qPrintable(f.errorString()));
        for (const auto &folder : {QStringLiteral("Q"), QStringLiteral("R")}) {
            QVERIFY2(f.serverSetProperties(folder, QJsonObject{{QStringLiteral("d:quota-available-bytes"), QStringLiteral("5")}})
                    && f.recordSynced({folder}),
                qPrintable(f.errorString()));
        }
        QVERIFY2(f.changeLocal({QStringLiteral("Q/a.bin=more than five"), QStringLiteral("R/b.bin=more than five")}),
            qPrintable(f.errorString()));
        EngineRun engine(f);
        QVERIFY(engine.run().finished);
        QCOMPARE(engine.engine().scheduledSyncTimers().size(), 1);
        QCOMPARE(scheduledFiles(engine), (QSet<QString>{QStringLiteral("Q/a.bin"), QStringLiteral("R/b.bin")}));
        // The next run needs them again: the running timer covers them, no second one.
        QVERIFY(engine.run().finished);
        QCOMPARE(engine.engine().scheduledSyncTimers().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineDelayed)
#include "test_syncenginedelayed.moc"
