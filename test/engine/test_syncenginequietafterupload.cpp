// A run after uploads, with nothing changed since, has nothing to do: no item with an
// instruction and not one journal write. What the record of an uploaded file needs comes
// from the upload's answer, and what an answer never carries is no change.

#include "enginerun.h"
#include "logcapture.h"
#include "synctestcase.h"

#include <QSet>
#include <QTest>

using namespace TWC;
using TestUtils::EngineRun;
using TestUtils::SyncTree;

class TestSyncEngineQuietAfterUpload : public TestUtils::SyncTestCase
{
    Q_OBJECT

private slots:
    void quietAfterUpload_data()
    {
        QTest::addColumn<QStringList>("synced");
        QTest::addColumn<QStringList>("localChanges");
        QTest::addColumn<qint64>("chunkSize"); // the run's initial chunk size

        const QStringList base{"A/a.txt=a", "c.txt=c"};
        const qint64 whole = 100 * 1024 * 1024;
        QTest::newRow("new file") << base << QStringList{"n.txt=new@1700000500"} << whole;
        QTest::newRow("edited file") << base << QStringList{"c.txt=edited@1700000500"} << whole;
        QTest::newRow("new file in a folder") << base << QStringList{"A/n.txt=new@1700000500"} << whole;
        QTest::newRow("new file in a new folder") << base << QStringList{"N/M/n.txt=new@1700000500"} << whole;
        QTest::newRow("edited file in a folder") << base << QStringList{"A/a.txt=edited@1700000500"} << whole;
        QTest::newRow("new file in chunks") << base << QStringList{"A/big.bin=" + QString(70000, QLatin1Char('b')) + "@1700000500"}
                                            << 16384ll;
        QTest::newRow("edited file in chunks")
            << base << QStringList{"A/a.txt=" + QString(70000, QLatin1Char('e')) + "@1700000500"} << 16384ll;
    }

    void quietAfterUpload()
    {
        QFETCH(QStringList, synced);
        QFETCH(QStringList, localChanges);
        QFETCH(qint64, chunkSize);
        auto &f = *_fixture;
        QVERIFY2(f.setSynced(synced) && f.changeLocal(localChanges), qPrintable(f.errorString()));

        EngineRun engine(f);
        auto options = engine.engine().syncOptions();
        options.initialChunkSize = chunkSize;
        engine.engine().setSyncOptions(options);
        const auto first = engine.run();
        QVERIFY(first.finished);
        QVERIFY2(first.success, qPrintable(first.errors.join(QLatin1Char('\n'))));
        QVERIFY2(!first.changes().isEmpty(), "the first run uploads");

        TestUtils::LogCapture log(QStringLiteral("vantory.sync.database"));
        const auto second = engine.run();
        QVERIFY(second.finished && second.success);
        QCOMPARE(second.changes().join(QLatin1Char('\n')), QString());
        // The only records written are those of the folders above an upload: their ETags
        // changed with it, and only a listing tells the new ones.
        QSet<QString> foldersAbove;
        for (const auto &change : std::as_const(localChanges)) {
            auto path = change.section(QLatin1Char('='), 0, 0);
            while (path.contains(QLatin1Char('/'))) {
                path = path.section(QLatin1Char('/'), 0, -2);
                foldersAbove.insert(path);
            }
        }
        QStringList writes;
        for (const auto &line : log.matching(QStringLiteral("Updating file record for path:"))) {
            const auto path = line.message.section(QLatin1Char('"'), 1, 1);
            if (!foldersAbove.contains(path)) {
                writes.append(line.message.left(120));
            }
        }
        QCOMPARE(writes.join(QLatin1Char('\n')), QString());
        QCOMPARE(f.checkSynced(f.localTree()), QString());
    }

    // Permissions that do restrict something are a change all the same: the run after the
    // upload records them, and the one after that is quiet.
    void restrictionIsRecorded()
    {
        auto &f = *_fixture;
        QVERIFY2(f.setSynced({"R/"}) && f.serverSetPermissions(QStringLiteral("R"), QStringLiteral("GWNVCK"), true)
                && f.recordSynced() && f.changeLocal({"R/n.txt=new@1700000500"}),
            qPrintable(f.errorString()));
        EngineRun engine(f);
        const auto first = engine.run();
        QVERIFY(first.finished && first.success);
        QCOMPARE(first.changes(), QStringList{"R/n.txt NEW Success"});

        const auto second = engine.run();
        QVERIFY(second.finished && second.success);
        QCOMPARE(second.changes(), QStringList{"R/n.txt UPDATE_METADATA NoStatus"});
        const auto record = f.journalRecord(QStringLiteral("R/n.txt"));
        QVERIFY(!record._remotePerm.isNull());
        QVERIFY(!record._remotePerm.hasPermission(RemotePermissions::Deletable));
        QCOMPARE(engine.runUntilQuiet(1), QString());
        QCOMPARE(f.checkSynced(f.localTree()), QString());
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineQuietAfterUpload)
#include "test_syncenginequietafterupload.moc"
