// What the engine tells the folder's file watcher after a run: which local paths it wrote
// itself (so that its own writes do not start another run), and which office lock files
// belong to a document it has just uploaded as new (so that the lock can follow the editor).

#include "enginerun.h"
#include "synctestcase.h"
#include "waiting.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QTest>

using namespace TWC;
using TestUtils::EngineRun;

namespace {

struct LockFileRow
{
    bool serverLocking = true;
    QStringList synced = {};
    QStringList localChanges = {};
    QStringList lockFiles = {}; // written beside the changes
    QStringList detected = {}; // lock files announced, sorted
};

} // namespace

Q_DECLARE_METATYPE(LockFileRow)

class TestSyncEngineWatcherHints : public TestUtils::SyncTestCase
{
    Q_OBJECT

private slots:
    // Every local path a run wrote counts as the engine's own for 3 s, whichever job wrote
    // it; a file that only went up, and a file the run left alone, were the user's.
    void touchedPaths()
    {
        auto &f = *_fixture;
        QVERIFY2(f.setSynced({"b.txt=b", "c.txt=c", "d.txt=d", "k.txt=k", "u.txt=u"})
                && f.changeServer({"N/new.txt=new", "b.txt=server", "-c.txt", "d.txt -> e.txt"})
                && f.changeLocal({"u.txt=mine@1700000500"}),
            qPrintable(f.errorString()));
        EngineRun engine(f);
        QElapsedTimer sinceStart;
        sinceStart.start();
        const auto result = engine.run();
        QVERIFY(result.finished && result.success);
        QCOMPARE(result.changes(),
            QStringList({"N NEW Success", "N/new.txt NEW Success", "b.txt SYNC Success", "c.txt REMOVE Success",
                "d.txt -> e.txt RENAME Success", "u.txt SYNC Success"}));
        QCOMPARE(f.checkSynced({"N/new.txt=new", "b.txt=server", "e.txt=d", "k.txt=k", "u.txt=mine"}), QString());

        const auto touched = [&](const QString &path) { return engine.engine().wasFileTouched(f.localPath(path)); };
        for (const auto *path : {"N", "N/new.txt", "b.txt", "c.txt", "e.txt"}) {
            QVERIFY2(touched(QString::fromUtf8(path)), path);
        }
        for (const auto *path : {"k.txt", "u.txt", "other.txt"}) {
            QVERIFY2(!touched(QString::fromUtf8(path)), path);
        }

        // The record ends with the window, not before.
        QTRY_VERIFY_WITH_TIMEOUT(!touched(QStringLiteral("b.txt")), TestUtils::scaledMs(10000));
        QVERIFY2(sinceStart.elapsed() > 3000, qPrintable(QString::number(sinceStart.elapsed())));
        QVERIFY(!touched(QStringLiteral("N/new.txt")));

        // A later run records its own writes.
        QVERIFY2(f.changeServer({"k.txt=server"}), qPrintable(f.errorString()));
        QCOMPARE(engine.run().changes(), QStringList{"k.txt SYNC Success"});
        QVERIFY(touched(QStringLiteral("k.txt")));
        QVERIFY(!touched(QStringLiteral("b.txt")));
    }

    // A lock file beside a document the run has just uploaded as new is announced, once per
    // lock file, when the server offers locking; nothing else is.
    void officeLockFiles_data()
    {
        QTest::addColumn<LockFileRow>("row");

        QTest::newRow("LibreOffice document") << LockFileRow{
            .localChanges = {"D/report.odt=r@1700000500"},
            .lockFiles = {"D/.~lock.report.odt#"},
            .detected = {"D/.~lock.report.odt#"},
        };
        QTest::newRow("Microsoft Office document") << LockFileRow{
            .localChanges = {"memo.docx=m@1700000500"},
            .lockFiles = {"~$memo.docx"},
            .detected = {"~$memo.docx"},
        };
        QTest::newRow("two lock files") << LockFileRow{
            .localChanges = {"memo.docx=m@1700000500"},
            .lockFiles = {"~$memo.docx", ".~lock.memo.docx#"},
            .detected = {".~lock.memo.docx#", "~$memo.docx"},
        };
        QTest::newRow("server without locking") << LockFileRow{
            .serverLocking = false,
            .localChanges = {"memo.docx=m@1700000500"},
            .lockFiles = {"~$memo.docx"},
        };
        QTest::newRow("not an office document") << LockFileRow{
            .localChanges = {"notes.txt=n@1700000500"},
            .lockFiles = {".~lock.notes.txt#"},
        };
        QTest::newRow("lock of another document") << LockFileRow{
            .synced = {"other.odt=o"},
            .localChanges = {"report.odt=r@1700000500"},
            .lockFiles = {".~lock.other.odt#"},
        };
        QTest::newRow("edited document") << LockFileRow{
            .synced = {"report.odt=r"},
            .localChanges = {"report.odt=edited@1700000500"},
            .lockFiles = {".~lock.report.odt#"},
        };
    }

    void officeLockFiles()
    {
        QFETCH(LockFileRow, row);

        auto &f = *_fixture;
        if (row.serverLocking) {
            QVERIFY2(f.mergeServerCapabilities(
                         {{QStringLiteral("files"), QJsonObject{{QStringLiteral("locking"), QStringLiteral("1.0")}}}}),
                qPrintable(f.errorString()));
        }
        QVERIFY2(f.setSynced(row.synced) && f.changeLocal(row.localChanges), qPrintable(f.errorString()));
        for (const auto &lockFile : std::as_const(row.lockFiles)) {
            QVERIFY2(f.localWrite(lockFile, "lock", 1700000500), qPrintable(f.errorString()));
        }
        EngineRun engine(f);
        QStringList detected;
        QObject::connect(&engine.engine(), &SyncEngine::lockFileDetected, &engine.engine(),
            [&](const QString &lockFile) {
                QVERIFY2(lockFile.startsWith(f.localPath()), qPrintable(lockFile));
                detected.append(lockFile.mid(f.localPath().size()));
            });
        const auto result = engine.run();
        QVERIFY(result.finished && result.success);
        detected.sort();
        QCOMPARE(detected, row.detected);

        // The lock files are ordinary files to the run here (no exclude list).
        QStringList expected = row.synced;
        for (const auto &line : std::as_const(row.localChanges)) {
            const QString path = line.section(QLatin1Char('='), 0, 0);
            expected.removeIf([&](const QString &e) { return e.section(QLatin1Char('='), 0, 0) == path; });
            expected.append(line.section(QLatin1Char('@'), 0, 0));
        }
        for (const auto &lockFile : std::as_const(row.lockFiles)) {
            expected.append(lockFile + QStringLiteral("=lock"));
        }
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(f.checkSynced(expected), QString());
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineWatcherHints)
#include "test_syncenginewatcherhints.moc"
