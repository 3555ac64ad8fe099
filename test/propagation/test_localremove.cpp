// Local removal of what the server removed: files, folders with content, the desktop trash,
// read-only folders and the user's changes that must survive a removal.

#include "propagation/propagatelocalremove.h"
#include "propagationrun.h"
#include "remotechecks.h"
#include "rootskip.h"
#include "synctestcase.h"
#include "utility.h"
#include "vfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;
using namespace TestUtils;

namespace {

// The plain virtual-file object under another mode's name: the trash decision reads the mode.
class ModeVfs : public VfsOff
{
public:
    // Keeps only the mode; everything else is inherited from VfsOff.
    explicit ModeVfs(Vfs::Mode mode)
        : _mode(mode)
    {
    }
    // Reports the stored mode instead of Off, which is all the trash decision looks at.
    Mode mode() const override { return _mode; }

private:
    Mode _mode;
};

// The tests both inspect this folder and block it by putting a file at this path.
QString trashFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
}

// What the desktop trash holds, as name=content lines (folders as name/).
QStringList trashContent()
{
    // The trashed entries live in the files subfolder. They are listed like a sync tree, e.g.
    // "a.txt=1@1700000000" with content and mtime.
    return SyncTree::fromFolder(trashFolder() + QStringLiteral("/files")).lines();
}

// "path INSTRUCTION direction kind" of every item that asks for a file operation.
QStringList itemLines(const SyncFileItemVector &items)
{
    // Key names come from the enum's meta data. mid(19) drops the 19-character
    // "TUNDRO_INSTRUCTION_" prefix, so TUNDRO_INSTRUCTION_NEW becomes "NEW".
    const auto instructions = QMetaEnum::fromType<TundroEnums::SyncInstructions>();
    QStringList lines;
    for (const auto &item : items) {
        // NONE and UPDATE_METADATA items are left out, so the lists name only items that touch a
        // file.
        if (item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_NONE
            || item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_UPDATE_METADATA) {
            continue;
        }
        lines.append(item->_file + QLatin1Char(' ')
            + QString::fromLatin1(instructions.valueToKey(item->_instruction)).mid(19) + QLatin1Char(' ')
            + (item->_direction == SyncFileItem::Up ? QStringLiteral("Up") : QStringLiteral("Down"))
            + (item->isDirectory() ? QStringLiteral(" Directory") : QStringLiteral(" File")));
    }
    return lines;
}

// Expected message each time a removal is stopped so that local data is kept.
const QString temporaryError = QStringLiteral("Temporary error when removing local item removed from server.");

// One case for removals(): the same fields as the creation rows, with items written as full item
// lines since removals carry no server etag.
struct RemovalRow
{
    QStringList synced {};
    QStringList serverChanges {};
    QStringList localChanges {};
    QStringList items {};
    QStringList completed {};
    QStringList expected {};
};

// One case for changedFileIsKept(): items go to the run, failed is the only path that reports an
// error, forgotten are paths whose journal records must be gone, and nextRun is what a fresh
// discovery must then produce.
struct KeptRow
{
    QStringList items {};
    QString failed {};
    QStringList forgotten {};
    QStringList nextRun {};
};

} // namespace

Q_DECLARE_METATYPE(RemovalRow)
Q_DECLARE_METATYPE(KeptRow)

class TestLocalRemove : public SyncTestCase
{
    Q_OBJECT

private slots:
    // Runs after each test function. It removes a real trash folder as well as the blocker file
    // some tests put in its place, since either may be left behind.
    void cleanup()
    {
        QDir(trashFolder()).removeRecursively();
        QFile::remove(trashFolder());
    }

    void removals_data()
    {
        QTest::addColumn<RemovalRow>("row");

        QTest::newRow("file") << RemovalRow{.synced = {"a.txt=1", "b.txt=2"}, .serverChanges = {"-a.txt"},
            .items = {"a.txt REMOVE Down File"}, .completed = {"a.txt Success"}, .expected = {"b.txt=2"}};
        // A file that is already gone locally still completes as Success.
        QTest::newRow("file already gone") << RemovalRow{.synced = {"a.txt=1", "b.txt=2"}, .serverChanges = {"-a.txt"},
            .localChanges = {"-a.txt"}, .items = {"a.txt REMOVE Down File"}, .completed = {"a.txt Success"},
            .expected = {"b.txt=2"}};
        // Every descendant is an item, yet only A reports a completion line. The whole subtree,
        // including the empty deeper/, is gone afterwards.
        QTest::newRow("folder with content") << RemovalRow{
            .synced = {"A/a.txt=1", "A/sub/b.txt=2", "A/sub/deeper/", "c.txt=3"}, .serverChanges = {"-A"},
            .items = {"A REMOVE Down Directory", "A/a.txt REMOVE Down File", "A/sub REMOVE Down Directory",
                "A/sub/b.txt REMOVE Down File", "A/sub/deeper REMOVE Down Directory"},
            .completed = {"A Success"}, .expected = {"c.txt=3"}};
        // Only B goes. Its parent A stays with keep.txt.
        QTest::newRow("folder inside a kept folder") << RemovalRow{.synced = {"A/keep.txt=1", "A/B/b.txt=2"},
            .serverChanges = {"-A/B"}, .items = {"A/B REMOVE Down Directory", "A/B/b.txt REMOVE Down File"},
            .completed = {"A/B Success"}, .expected = {"A/keep.txt=1"}};
        // No expected tree: with A gone nothing is left.
        QTest::newRow("folder already gone") << RemovalRow{.synced = {"A/a.txt=1"}, .serverChanges = {"-A"},
            .localChanges = {"-A"}, .items = {"A REMOVE Down Directory", "A/a.txt REMOVE Down File"},
            .completed = {"A Success"}};
        QTest::newRow("empty folder") << RemovalRow{.synced = {"E/", "x=1"}, .serverChanges = {"-E"},
            .items = {"E REMOVE Down Directory"}, .completed = {"E Success"}, .expected = {"x=1"}};
    }

    void removals()
    {
        QFETCH(RemovalRow, row);

        QVERIFY2(_fixture->setSynced(row.synced) && _fixture->changeServer(row.serverChanges)
                && _fixture->changeLocal(row.localChanges),
            qPrintable(_fixture->errorString()));

        PropagationRun run(*_fixture);
        QVERIFY2(run.run(PropagationRun::items(row.items)), qPrintable(run.errorString()));
        QCOMPARE(run.completedLines(), row.completed);
        QCOMPARE(run.finishedStatus(), SyncFileItem::Success);
        QCOMPARE(checkSyncedButFolderEtags(*_fixture, row.expected), QString());
        // Without moveToTrash, removals delete and nothing may reach the trash.
        QCOMPARE(trashContent(), QStringList());
    }

    // With the setting on, what the server removed goes to the desktop trash whatever the
    // placeholder mode: the user can still get it back.
    void moveToTrash_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QStringList>("trash");

        // Each mode gets a file row and a folder row, named from the mode, e.g. "suffix folder".
        const QList<QPair<Vfs::Mode, QByteArray>> modes{ { Vfs::Off, "off" }, { Vfs::WithSuffix, "suffix" },
            { Vfs::XAttr, "xattr" } };
        for (const auto &[mode, name] : modes) {
            // The trash must hold the removed entry with its synced content and mtime. A folder
            // arrives together with its content.
            QTest::newRow(name + " file") << int(mode) << QStringLiteral("a.txt REMOVE Down File")
                                          << QStringList{ "a.txt=1@1700000000" };
            QTest::newRow(name + " folder") << int(mode) << QStringLiteral("A REMOVE Down Directory")
                                            << QStringList{ "A/", "A/b.txt=2@1700000000" };
        }
    }

    void moveToTrash()
    {
        QFETCH(int, mode);
        QFETCH(QString, item);
        QFETCH(QStringList, trash);

        // Only the item's own path is removed on the server, so c.txt and the entry not named in
        // the row stay on both sides.
        QVERIFY2(_fixture->setSynced({ "a.txt=1", "A/b.txt=2", "c.txt=3" })
                && _fixture->changeServer({ "-" + item.section(QLatin1Char(' '), 0, 0) }),
            qPrintable(_fixture->errorString()));

        PropagationRun run(*_fixture);
        run.options.moveToTrash = true;
        // Replaces the run's virtual-file object so that only the mode the trash decision reads
        // changes between rows.
        run.options.vfs.reset(new ModeVfs(static_cast<Vfs::Mode>(mode)));
        QVERIFY2(run.run(PropagationRun::items({ item })), qPrintable(run.errorString()));
        QCOMPARE(run.finishedStatus(), SyncFileItem::Success);
        QCOMPARE(trashContent(), trash);
        // Empty strings mean the journal and both sides still agree after the move to trash.
        QCOMPARE(_fixture->checkJournal(), QString());
        QCOMPARE(_fixture->checkSidesEqual(), QString());
    }

    // A trash that refuses the entry must not turn the wish to keep it into a deletion.
    void trashRefused_data()
    {
        QTest::addColumn<QString>("item");
        QTest::newRow("file") << QStringLiteral("a.txt REMOVE Down File");
        QTest::newRow("folder") << QStringLiteral("A REMOVE Down Directory");
    }

    void trashRefused()
    {
        QFETCH(QString, item);
        const QString path = item.section(QLatin1Char(' '), 0, 0);
        QVERIFY2(_fixture->setSynced({ "a.txt=1", "A/b.txt=2" }) && _fixture->changeServer({ "-" + path }),
            qPrintable(_fixture->errorString()));
        // A file where the trash folder should be: no trash can be made.
        QDir().mkpath(QFileInfo(trashFolder()).path());
        QFile blocker(trashFolder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        PropagationRun run(*_fixture);
        run.options.moveToTrash = true;
        QVERIFY2(run.run(PropagationRun::items({ item })), qPrintable(run.errorString()));
        // The refusal is reported as a temporary error. The item stays on disk with its journal
        // record, and the local tree is unchanged.
        QCOMPARE(run.completedLines(true), QStringList{ path + " NormalError: " + temporaryError });
        QVERIFY(QFileInfo::exists(_fixture->localPath(path)));
        QVERIFY(_fixture->journalRecord(path).isValid());
        QCOMPARE(_fixture->localTree(), SyncTree::parse({ "a.txt=1@1700000000", "A/", "A/b.txt=2@1700000000" }).lines());
    }

    // A new local file inside a folder the server removed goes to the trash, not away.
    void newLocalFileInRemovedFolder_data()
    {
        QTest::addColumn<bool>("trashWorks");
        QTest::newRow("trash") << true;
        QTest::newRow("trash refuses") << false;
    }

    void newLocalFileInRemovedFolder()
    {
        QFETCH(bool, trashWorks);
        QVERIFY2(_fixture->setSynced({ "A/a.txt=1", "A/sub/b.txt=2" }) && _fixture->changeServer({ "-A" })
                && _fixture->changeLocal({ "A/sub/new.txt=mine@1700000500" }),
            qPrintable(_fixture->errorString()));
        if (!trashWorks) {
            QDir().mkpath(QFileInfo(trashFolder()).path());
            // The blocker is not closed explicitly. It closes when the QFile leaves this scope,
            // before the run.
            QFile blocker(trashFolder());
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }

        auto items = PropagationRun::items({ "A REMOVE Down Directory", "A/a.txt REMOVE Down File",
            "A/sub REMOVE Down Directory", "A/sub/b.txt REMOVE Down File", "A/sub/new.txt REMOVE Down File" });
        // Only new.txt, the last item, is marked for the client trash bin, so only that file is
        // kept. The synced files are simply deleted.
        items.last()->_synchronizationOptions = SyncFileItem::SynchronizationOptions::MoveToClientTrashBin;

        PropagationRun run(*_fixture);
        QVERIFY2(run.run(items), qPrintable(run.errorString()));
        if (trashWorks) {
            QCOMPARE(run.completedLines(), QStringList{ "A Success" });
            // new.txt reaches the trash by its name alone, without its A/sub folders, and nothing
            // is left locally.
            QCOMPARE(trashContent(), QStringList{ "new.txt=mine@1700000500" });
            QCOMPARE(_fixture->checkSynced({}), QString());
        } else {
            // If the trash refuses, the error is reported on A. Only new.txt and the folders above
            // it survive; everything synced is deleted.
            QCOMPARE(run.completedLines(true), QStringList{ "A NormalError: " + temporaryError });
            QCOMPARE(_fixture->localTree(), SyncTree::parse({ "A/sub/new.txt=mine@1700000500" }).lines());
            // What is gone is gone from the journal as well; the folders that stay keep theirs.
            QVERIFY(!_fixture->journalRecord(QStringLiteral("A/a.txt")).isValid());
            QVERIFY(!_fixture->journalRecord(QStringLiteral("A/sub/b.txt")).isValid());
            QVERIFY(_fixture->journalRecord(QStringLiteral("A")).isValid());
        }
    }

    // A file changed locally after its last sync is the user's work: a removal on the server
    // does not delete it. The journal forgets it and the folders above it, so that the next
    // run uploads them instead of trying the removal again.
    void changedFileIsKept_data()
    {
        QTest::addColumn<KeptRow>("row");

        QTest::newRow("file") << KeptRow{.items = {"A/sub/b.txt REMOVE Down File"},
            .failed = QStringLiteral("A/sub/b.txt"), .forgotten = {"A/sub/b.txt"},
            .nextRun = {"A/sub/b.txt NEW Up File"}};
        QTest::newRow("inside a removed folder") << KeptRow{
            .items = {"A REMOVE Down Directory", "A/a.txt REMOVE Down File", "A/sub REMOVE Down Directory",
                "A/sub/b.txt REMOVE Down File"},
            .failed = QStringLiteral("A"), .forgotten = {"A", "A/sub", "A/sub/b.txt", "A/a.txt"},
            .nextRun = {"A NEW Up Directory", "A/sub NEW Up Directory", "A/sub/b.txt NEW Up File"}};
    }

    void changedFileIsKept()
    {
        QFETCH(KeptRow, row);

        // The server removes the first item's path, either the file itself or the whole folder A,
        // while b.txt was rewritten locally.
        QVERIFY2(_fixture->setSynced({ "A/a.txt=1", "A/sub/b.txt=2" })
                && _fixture->changeServer({ "-" + row.items.first().section(QLatin1Char(' '), 0, 0) })
                && _fixture->changeLocal({ "A/sub/b.txt=changed@1700000500" }),
            qPrintable(_fixture->errorString()));

        PropagationRun run(*_fixture);
        QVERIFY2(run.run(PropagationRun::items(row.items)), qPrintable(run.errorString()));
        // The failure is reported once, on the top removed item: b.txt itself or A.
        QCOMPARE(run.completedLines(true), QStringList{ row.failed + " NormalError: " + temporaryError });
        QVERIFY(run.propagator()._anotherSyncNeeded);
        // The changed content and mtime are still on disk.
        QVERIFY(_fixture->localTree().contains(QStringLiteral("A/sub/b.txt=changed@1700000500")));
        for (const auto &path : row.forgotten) {
            QVERIFY2(!_fixture->journalRecord(path).isValid(), qPrintable(path));
        }

        SyncFileItemVector next;
        QString error;
        // A fresh discovery after the run. Because the records are gone, the kept paths come back
        // as NEW uploads. A/a.txt is not among them, so it was removed locally even though b.txt
        // stayed.
        QVERIFY2(PropagationRun::discover(*_fixture, &next, &error), qPrintable(error));
        QCOMPARE(itemLines(next), row.nextRun);
    }

    // A file put in a removed folder's place after discovery is the user's and stays.
    void folderReplacedByFileIsKept()
    {
        // After discovery planned the removal of folder A, the folder was replaced locally by a
        // file of the same name.
        QVERIFY2(_fixture->setSynced({ "A/a.txt=1", "A/sub/b.txt=2", "c.txt=3" }) && _fixture->changeServer({ "-A" })
                && _fixture->changeLocal({ "-A", "A=mine@1700000500" }),
            qPrintable(_fixture->errorString()));

        PropagationRun run(*_fixture);
        QVERIFY2(run.run(PropagationRun::items({ "A REMOVE Down Directory", "A/a.txt REMOVE Down File",
                     "A/sub REMOVE Down Directory", "A/sub/b.txt REMOVE Down File" })),
            qPrintable(run.errorString()));
        // The removal stops with the temporary error instead of deleting the user's file.
        QCOMPARE(run.completedLines(true), QStringList{ "A NormalError: " + temporaryError });
        QVERIFY(_fixture->localTree().contains(QStringLiteral("A=mine@1700000500")));
        for (const auto &path : { "A", "A/a.txt", "A/sub", "A/sub/b.txt" }) {
            QVERIFY2(!_fixture->journalRecord(QString::fromLatin1(path)).isValid(), path);
        }

        SyncFileItemVector next;
        QString error;
        QVERIFY2(PropagationRun::discover(*_fixture, &next, &error), qPrintable(error));
        // With all four records forgotten, discovery sees only the local file A and plans its
        // upload.
        QCOMPARE(itemLines(next), QStringList{ "A NEW Up File" });
    }

    void insideReadOnlyFolder_data()
    {
        QTest::addColumn<QString>("item");
        QTest::newRow("file") << QStringLiteral("R/a.txt REMOVE Down File");
        QTest::newRow("folder") << QStringLiteral("R/S REMOVE Down Directory");
    }

    void insideReadOnlyFolder()
    {
        // Root can write into a folder whatever its mode bits, so the read-only checks would mean
        // nothing there.
        TWC_SKIP_IF_ROOT();
        QFETCH(QString, item);
        const QString path = item.section(QLatin1Char(' '), 0, 0);
        // keep.txt keeps R from being emptied, and R loses its owner write bit before the removal.
        QVERIFY2(_fixture->setSynced({ "R/a.txt=1", "R/S/b.txt=2", "R/keep.txt=3" })
                && _fixture->changeServer({ "-" + path })
                && _fixture->localChmod(QStringLiteral("R"), QFileDevice::ReadOwner | QFileDevice::ExeOwner),
            qPrintable(_fixture->errorString()));
        // Puts the write bit back so that cleanup can remove R even after an early return.
        const auto restore = qScopeGuard([this] {
            _fixture->localChmod(QStringLiteral("R"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        });

        PropagationRun run(*_fixture);
        QVERIFY2(run.run(PropagationRun::items({ item })), qPrintable(run.errorString()));
        // The removal succeeds inside the read-only R, and R is read-only again afterwards.
        QCOMPARE(run.completedLines(), QStringList{ path + " Success" });
        QVERIFY(!QFileInfo::exists(_fixture->localPath(path)));
        QVERIFY(!QFileInfo(_fixture->localPath(QStringLiteral("R"))).isWritable());
        QVERIFY(!_fixture->journalRecord(path).isValid());
    }

    void localCaseClash()
    {
        // a.txt was removed on the server while a local A.txt with other content appeared; with
        // case preserving forced on, the two names clash.
        QVERIFY2(_fixture->setSynced({ "a.txt=1" }) && _fixture->changeServer({ "-a.txt" })
                && _fixture->changeLocal({ "A.txt=other" }),
            qPrintable(_fixture->errorString()));
        const bool wasCasePreserving = Utility::fsCasePreserving_override;
        Utility::fsCasePreserving_override = true;
        const auto restore = qScopeGuard([wasCasePreserving] { Utility::fsCasePreserving_override = wasCasePreserving; });

        PropagationRun run(*_fixture);
        QVERIFY2(run.run(PropagationRun::items({ "a.txt REMOVE Down File" })), qPrintable(run.errorString()));
        // The removal is refused with FileNameClash, and both a.txt and its record stay.
        QCOMPARE(run.completedLines(true),
            QStringList{ "a.txt FileNameClash: Could not remove " + _fixture->localPath(QStringLiteral("a.txt"))
                + " because of a local file name clash" });
        QVERIFY(QFileInfo::exists(_fixture->localPath(QStringLiteral("a.txt"))));
        QVERIFY(_fixture->journalRecord(QStringLiteral("a.txt")).isValid());
    }

    void pathInsideDeletedDir_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("deletedDir");
        QTest::addColumn<bool>("inside");
        // Only a strict descendant counts: there must be a "/" after the folder's name. The folder
        // itself, an empty folder and a different letter case are all outside.
        QTest::newRow("below") << "a/b/c" << "a/b" << true;
        QTest::newRow("same prefix, other name") << "a/bc" << "a/b" << false;
        QTest::newRow("the folder itself") << "a/b" << "a/b" << false;
        QTest::newRow("no folder") << "a/b" << "" << false;
        QTest::newRow("letter case differs") << "A/b/c" << "a/b" << false;
    }

    void pathInsideDeletedDir()
    {
        QFETCH(QString, path);
        QFETCH(QString, deletedDir);
        QFETCH(bool, inside);
        QCOMPARE(isPathInsideDeletedDir(path, deletedDir), inside);
    }
};

QTEST_GUILESS_MAIN(TestLocalRemove)
#include "test_localremove.moc"
