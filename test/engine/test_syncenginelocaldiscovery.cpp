// Which local paths a run reads from disk when the folder asks for a partial local discovery.

#include "enginerun.h"
#include "synctestcase.h"

#include <QTest>

using namespace TWC;
using TestUtils::EngineRun;
using Style = LocalDiscoveryEnums::LocalDiscoveryStyle;

class TestSyncEngineLocalDiscovery : public TestUtils::SyncTestCase
{
    Q_OBJECT

private slots:
    void shouldDiscoverLocally_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("discovered");
        QTest::addColumn<QStringList>("notDiscovered");

        QTest::newRow("one file in a folder")
            << QStringList{"A/X"} << QStringList{"", "A", "A/X", "A/X/Y"} << QStringList{"A/Y", "B", "A/XY"};
        // "foo-old" lies below "foo" ('-' sorts before '/'), "food" does not.
        QTest::newRow("contained paths are merged")
            << QStringList{"A/", "A/B", "foo", "foo-old", "food"} << QStringList{"A/B", "A/C", "foo/x", "food", "foo-old"}
            << QStringList{"B", "fo", "foox"};
    }

    void shouldDiscoverLocally()
    {
        QFETCH(QStringList, paths);
        QFETCH(QStringList, discovered);
        QFETCH(QStringList, notDiscovered);

        EngineRun run(*_fixture);
        auto &engine = run.engine();
        QVERIFY(engine.shouldDiscoverLocally(QStringLiteral("anything")));
        engine.setLocalDiscoveryOptions(Style::DatabaseAndFilesystem, std::set<QString>(paths.cbegin(), paths.cend()));
        for (const auto &path : std::as_const(discovered)) {
            QVERIFY2(engine.shouldDiscoverLocally(path), qPrintable(path));
        }
        for (const auto &path : std::as_const(notDiscovered)) {
            QVERIFY2(!engine.shouldDiscoverLocally(path), qPrintable(path));
        }
    }

    // The options hold for one run: a local change outside the listed paths waits for a run
    // that reads the whole tree, which is the next one.
    void optionsLastOneRun()
    {
        auto &f = *_fixture;
        QVERIFY2(f.setSynced({QStringLiteral("A/a.txt=a"), QStringLiteral("B/b.txt=b")}), qPrintable(f.errorString()));
        QVERIFY2(f.changeLocal({QStringLiteral("B/new/")}), qPrintable(f.errorString()));
        EngineRun run(f);
        run.engine().setLocalDiscoveryOptions(Style::DatabaseAndFilesystem, {QStringLiteral("A/a.txt")});
        const auto partial = run.run();
        QVERIFY(partial.finished && partial.success);
        QCOMPARE(partial.changes(), QStringList());
        QCOMPARE(run.engine().lastLocalDiscoveryStyle(), Style::DatabaseAndFilesystem);

        const auto full = run.run();
        QVERIFY(full.finished && full.success);
        QCOMPARE(full.changes(), QStringList{QStringLiteral("B/new NEW Success")});
        QCOMPARE(run.engine().lastLocalDiscoveryStyle(), Style::FilesystemOnly);
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineLocalDiscovery)
#include "test_syncenginelocaldiscovery.moc"
