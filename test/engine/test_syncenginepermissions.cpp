// New local entries in a server folder that does not accept them are the user's own: they
// stay on disk, run after run, and are reported as ignored with the reason.

#include "enginerun.h"
#include "synctestcase.h"

#include <QFileInfo>
#include <QTest>

using namespace TWC;
using TestUtils::EngineRun;

class TestSyncEnginePermissions : public TestUtils::SyncTestCase
{
    Q_OBJECT

private slots:
    void newEntriesInReadOnlyFolderStay()
    {
        auto &f = *_fixture;
        QVERIFY2(f.setSynced({QStringLiteral("RO/old.txt=1")}), qPrintable(f.errorString()));
        // May read, write, delete, rename and move, but not add files (C) or folders (K).
        QVERIFY2(f.serverSetPermissions(QStringLiteral("RO"), QStringLiteral("GWDNV")) && f.recordSynced(),
            qPrintable(f.errorString()));
        QVERIFY2(f.changeLocal({QStringLiteral("RO/new.txt=mine"), QStringLiteral("RO/sub/inner.txt=also mine")}),
            qPrintable(f.errorString()));

        const QMap<QString, QString> expectedErrors{
            {QStringLiteral("RO/new.txt"),
                QStringLiteral("Not allowed because you don't have permission to add files in that folder")},
            {QStringLiteral("RO/sub"),
                QStringLiteral("Not allowed because you don't have permission to add subfolders to that folder")},
        };
        EngineRun engine(f);
        // What the run hands to propagation, before any job reports on the items.
        QMap<QString, SyncFileItem::Status> statusBeforePropagation;
        QObject::connect(&engine.engine(), &SyncEngine::aboutToPropagate, &engine.engine(),
            [&](const SyncFileItemVector &items) {
                for (const auto &item : items) {
                    statusBeforePropagation.insert(item->_file, item->_status);
                }
            });
        for (int run = 1; run <= 2; ++run) {
            statusBeforePropagation.clear();
            const auto result = engine.run();
            QVERIFY(result.finished);
            for (auto it = expectedErrors.cbegin(); it != expectedErrors.cend(); ++it) {
                const auto item = std::find_if(result.discovered.cbegin(), result.discovered.cend(),
                    [&](const SyncFileItemPtr &i) { return i->_file == it.key(); });
                QVERIFY2(item != result.discovered.cend(), qPrintable(it.key()));
                QCOMPARE((*item)->_instruction, TundroEnums::TUNDRO_INSTRUCTION_IGNORE);
                QCOMPARE(statusBeforePropagation.value(it.key()), SyncFileItem::FileIgnored);
                QCOMPARE((*item)->_errorString, it.value());
            }
            QVERIFY(QFileInfo::exists(f.localPath(QStringLiteral("RO/new.txt"))));
            QVERIFY(QFileInfo::exists(f.localPath(QStringLiteral("RO/sub/inner.txt"))));
        }
        QCOMPARE(f.serverTree().filter(QStringLiteral("new.txt")), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestSyncEnginePermissions)
#include "test_syncenginepermissions.moc"
