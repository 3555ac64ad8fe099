// Runs restricted to one file, as the program asks for when the user opens a file to edit
// it locally: only that file is synchronised, the other changes wait for the next whole run
// and are all found by it.

#include "enginerun.h"
#include "synctestcase.h"

#include <QTest>

using namespace TWC;
using TestUtils::EngineRun;

namespace {

struct SingleItemRow
{
    QStringList synced;
    QStringList serverChanges = {};
    QStringList localChanges = {};
    QString directory; // below the folder root, "/" for the root
    QString file;
    QStringList singleRun; // what the restricted run changed (EngineRun::Result::changes())
    QStringList nextRun; // what the whole run after it changed
    QStringList expected; // both sides at the end
};

// The folder's item as the program builds it from the server's listing before it asks for
// the run: new when the journal does not know the folder, else a metadata update whose
// direction follows the times when both ETag and time changed.
SyncFileItemPtr parentItem(TestUtils::SyncFixture &f, const QString &directory)
{
    const auto entry = f.serverEntry(directory);
    auto item = SyncFileItem::fromProperties(directory, entry.properties, RemotePermissions::IgnoreMountRoot);
    const auto record = f.journalRecord(directory);
    if (!record.isValid()) {
        item->_direction = SyncFileItem::Down;
        item->_instruction = TundroEnums::TUNDRO_INSTRUCTION_NEW;
    } else if (record._etag != item->_etag && record._modtime != item->_modtime) {
        item->_direction = record._modtime < item->_modtime ? SyncFileItem::Down : SyncFileItem::Up;
        item->_instruction = TundroEnums::TUNDRO_INSTRUCTION_UPDATE_METADATA;
    } else {
        item->_direction = SyncFileItem::Down;
        item->_instruction = TundroEnums::TUNDRO_INSTRUCTION_UPDATE_METADATA;
    }
    return item;
}

} // namespace

Q_DECLARE_METATYPE(SingleItemRow)

class TestSyncEngineSingleItem : public TestUtils::SyncTestCase
{
    Q_OBJECT

private slots:
    void oneFile_data()
    {
        QTest::addColumn<SingleItemRow>("row");

        QTest::newRow("a file in the root") << SingleItemRow{
            .synced = {"a.txt=a", "b.txt=b", "A/c.txt=c"},
            .serverChanges = {"A/c.txt=server"},
            .localChanges = {"a.txt=mine@1700000500", "b.txt=mine too@1700000500"},
            .directory = "/",
            .file = "a.txt",
            .singleRun = {"a.txt SYNC Success"},
            .nextRun = {"A/c.txt SYNC Success", "b.txt SYNC Success"},
            .expected = {"a.txt=mine", "b.txt=mine too", "A/c.txt=server"},
        };
        QTest::newRow("a file in a synchronised folder") << SingleItemRow{
            .synced = {"A/c.txt=c", "A/d.txt=d", "e.txt=e"},
            .serverChanges = {"A/c.txt=server", "A/d.txt=server too", "e.txt=server as well"},
            .directory = "A",
            .file = "A/c.txt",
            .singleRun = {"A/c.txt SYNC Success"},
            .nextRun = {"A/d.txt SYNC Success", "e.txt SYNC Success"},
            .expected = {"A/c.txt=server", "A/d.txt=server too", "e.txt=server as well"},
        };
        QTest::newRow("a local edit in a synchronised folder") << SingleItemRow{
            .synced = {"A/c.txt=c", "A/d.txt=d"},
            .serverChanges = {"A/d.txt=server"},
            .localChanges = {"A/c.txt=mine@1700000500"},
            .directory = "A",
            .file = "A/c.txt",
            .singleRun = {"A/c.txt SYNC Success"},
            .nextRun = {"A/d.txt SYNC Success"},
            .expected = {"A/c.txt=mine", "A/d.txt=server"},
        };
        QTest::newRow("a file in a folder new on the server") << SingleItemRow{
            .synced = {"e.txt=e"},
            .serverChanges = {"N/n.txt=n", "N/m.txt=m"},
            .directory = "N",
            .file = "N/n.txt",
            .singleRun = {"N NEW Success", "N/n.txt NEW Success"},
            .nextRun = {"N/m.txt NEW Success"},
            .expected = {"e.txt=e", "N/n.txt=n", "N/m.txt=m"},
        };
    }

    void oneFile()
    {
        QFETCH(SingleItemRow, row);

        auto &f = *_fixture;
        QVERIFY2(f.setSynced(row.synced) && f.changeServer(row.serverChanges) && f.changeLocal(row.localChanges),
            qPrintable(f.errorString()));
        EngineRun engine(f);
        const SyncEngine::SingleItemDiscoveryOptions options{
            .directoryPath = row.directory,
            .filePath = row.file,
            .directoryItem = row.directory == QLatin1String("/") ? SyncFileItemPtr() : parentItem(f, row.directory),
        };
        QVERIFY(options.isValid());
        engine.engine().setSingleItemDiscoveryOptions(options);

        const auto single = engine.run();
        QVERIFY(single.finished && single.success);
        QCOMPARE(single.changes(), row.singleRun);
        // The restriction is for one run.
        QVERIFY(!engine.engine().singleItemDiscoveryOptions().isValid());

        const auto next = engine.run();
        QVERIFY(next.finished && next.success);
        QCOMPARE(next.changes(), row.nextRun);
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(f.checkSynced(row.expected), QString());
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineSingleItem)
#include "test_syncenginesingleitem.moc"
