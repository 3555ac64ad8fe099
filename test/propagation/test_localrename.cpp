// Local renames and moves made on the server: files, folders with content, later items
// inside a renamed folder, names that are taken, read-only folders and case clashes.

#include "propagation/propagatelocalrename.h"
#include "propagationrun.h"
#include "remotechecks.h"
#include "rootskip.h"
#include "syncjournaldb.h"
#include "synctestcase.h"
#include "utility.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

using namespace TWC;
using namespace TestUtils;

namespace {

// One table row of renames(). The entries in synced are set up as already synced, and
// serverChanges are then applied on the server. Each move becomes an item line through
// renameItem(), completed lists the expected "path Status" lines, and expected describes both
// trees after the run. The moves use the journal's paths from before the run, so they can differ
// from serverChanges. For example, "B/1 -> B/one" on the server becomes "A/1 -> B/one" because the
// journal still holds A/1.
struct RenameRow
{
    QStringList synced {};
    QStringList serverChanges {};
    QStringList moves {};
    QStringList completed {};
    QStringList expected {};
};

} // namespace

// QTest::addColumn<RenameRow> and QFETCH need the type registered with the meta-type system.
Q_DECLARE_METATYPE(RenameRow)

class TestLocalRename : public SyncTestCase
{
    Q_OBJECT

    // "from -> to", made from the server's entry at its new place as discovery would.
    QString renameItem(const QString &move)
    {
        // section(sep, 0, 0) keeps the text before the first " -> ", and section(sep, 1) keeps
        // everything after it, so "A/1 -> B/one" gives from "A/1" and to "B/one".
        const QString from = move.section(QStringLiteral(" -> "), 0, 0);
        const QString to = move.section(QStringLiteral(" -> "), 1);
        // Etag, file id and permissions come from the server's entry at the new place, while size
        // and mtime come from the journal record at the old place. The journal must therefore
        // still hold from when this is called.
        const auto entry = _fixture->serverEntry(to);
        const auto record = _fixture->journalRecord(from);
        // The six-string arg() fills %1 to %6, and each following arg() fills the lowest remaining
        // marker, so size goes to %7 and mtime to %8.
        return QStringLiteral("%1 -> %2 RENAME Down %3 etag=%4 fileid=%5 perm=%6 size=%7 mtime=%8")
            .arg(from, to, entry.isDirectory ? QStringLiteral("Directory") : QStringLiteral("File"),
                QString::fromUtf8(entry.etag), QString::fromUtf8(entry.fileId), entry.permissionLetters)
            .arg(record._fileSize)
            .arg(record._modtime);
    }

private slots:
    void renames_data()
    {
        QTest::addColumn<RenameRow>("row");

        QTest::newRow("file") << RenameRow{.synced = {"A/x.txt=1"}, .serverChanges = {"A/x.txt -> A/y.txt"},
            .moves = {"A/x.txt -> A/y.txt"}, .completed = {"A/y.txt Success"}, .expected = {"A/y.txt=1"}};
        // A stays as an empty folder because only its file left.
        QTest::newRow("file into another folder") << RenameRow{.synced = {"A/x.txt=1", "B/"},
            .serverChanges = {"A/x.txt -> B/x.txt"}, .moves = {"A/x.txt -> B/x.txt"}, .completed = {"B/x.txt Success"},
            .expected = {"A/", "B/x.txt=1"}};
        QTest::newRow("folder with content") << RenameRow{.synced = {"A/1=1", "A/sub/2=2", "A/sub/empty/"},
            .serverChanges = {"A -> B"}, .moves = {"A -> B"}, .completed = {"B Success"},
            .expected = {"B/1=1", "B/sub/2=2", "B/sub/empty/"}};
        // The second server change already sees the folder as B, but the item still starts from
        // the journal's A/1.
        QTest::newRow("file moved inside a renamed folder") << RenameRow{.synced = {"A/1=1", "A/2=2"},
            .serverChanges = {"A -> B", "B/1 -> B/one"}, .moves = {"A -> B", "A/1 -> B/one"},
            .completed = {"B Success", "B/one Success"}, .expected = {"B/one=1", "B/2=2"}};
        // A/S leaves the renamed folder, so B remains empty and C/S keeps the file.
        QTest::newRow("folder into a renamed folder") << RenameRow{.synced = {"A/S/1=1", "C/"},
            .serverChanges = {"A -> B", "B/S -> C/S"}, .moves = {"A -> B", "A/S -> C/S"},
            .completed = {"B Success", "C/S Success"}, .expected = {"B/", "C/S/1=1"}};
    }

    void renames()
    {
        QFETCH(RenameRow, row);

        // The && stops at the first failing step, so errorString() reports that step.
        QVERIFY2(_fixture->setSynced(row.synced) && _fixture->changeServer(row.serverChanges), qPrintable(_fixture->errorString()));
        QStringList lines;
        // Every item line is built before the run starts, from the journal as it stood after
        // setSynced.
        for (const auto &move : std::as_const(row.moves)) {
            lines.append(renameItem(move));
        }
        // The files keep what the journal knew of them, their checksum above all.
        QVERIFY(_fixture->journalAlter(QStringLiteral("A/1"), [](SyncJournalFileRecord &r) { r._checksumHeader = "SHA1:abc"; })
            || !row.synced.contains(QStringLiteral("A/1=1")));

        PropagationRun run(*_fixture);
        QString error;
        // error is filled by the line parser, and errorString() by the run, so the message joins
        // both.
        QVERIFY2(run.run(PropagationRun::items(lines, &error)), qPrintable(run.errorString() + error));
        QCOMPARE(run.completedLines(), row.completed);
        QCOMPARE(run.finishedStatus(), SyncFileItem::Success);
        // An empty string means the trees match the expected lines.
        QCOMPARE(checkSyncedButFolderEtags(*_fixture, row.expected), QString());
        if (row.synced.contains(QStringLiteral("A/1=1"))) {
            // This picks the expected path holding the former A/1 content. For "file moved inside
            // a renamed folder", {"B/one=1", "B/2=2"} filters to "B/one=1", and cutting at '='
            // leaves "B/one".
            const QString moved = row.expected.filter(QStringLiteral("=1")).constFirst().section(QLatin1Char('='), 0, 0);
            // The moved record must still carry the checksum set on A/1 before the run.
            QCOMPARE(_fixture->journalRecord(moved)._checksumHeader, QByteArray("SHA1:abc"));
        }
    }

    void folderRenameMovesSelectiveSync()
    {
        QVERIFY2(_fixture->setSynced({ "A/sub/1=1", "A/other/" }) && _fixture->changeServer({ "A -> B" }),
            qPrintable(_fixture->errorString()));
        // "AB/" shares the letter A but not the prefix "A/", so the rename must leave it alone.
        QVERIFY(_fixture->journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList,
            { QStringLiteral("A/sub/"), QStringLiteral("AB/") }));

        PropagationRun run(*_fixture);
        QVERIFY2(run.run(PropagationRun::items({ renameItem(QStringLiteral("A -> B")) })), qPrintable(run.errorString()));
        QCOMPARE(run.completedLines(), QStringList{ "B Success" });
        bool ok = false;
        auto list = _fixture->journal().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        QVERIFY(ok);
        // Sorting makes the comparison independent of the order the journal returns.
        list.sort();
        QCOMPARE(list, (QStringList{ "AB/", "B/sub/" }));
    }

    // Discovery reports a record with the same path and target when only the record moves.
    void sameNameMovesNothing()
    {
        QVERIFY2(_fixture->setSynced({ "a.txt=1" }), qPrintable(_fixture->errorString()));
        PropagationRun run(*_fixture);
        // From and to are equal here, so entry and record both come from a.txt.
        QVERIFY2(run.run(PropagationRun::items({ renameItem(QStringLiteral("a.txt -> a.txt")) })),
            qPrintable(run.errorString()));
        QCOMPARE(run.completedLines(), QStringList{ "a.txt Success" });
        QCOMPARE(_fixture->checkSynced({ "a.txt=1" }), QString());
    }

    // A rename never replaces what stands at the target: both files stay.
    void targetTaken()
    {
        QVERIFY2(_fixture->setSynced({ "x.txt=1" }) && _fixture->changeServer({ "x.txt -> y.txt" })
                && _fixture->localWrite(QStringLiteral("y.txt"), "mine", 1700000500),
            qPrintable(_fixture->errorString()));
        PropagationRun run(*_fixture);
        QVERIFY2(run.run(PropagationRun::items({ renameItem(QStringLiteral("x.txt -> y.txt")) })),
            qPrintable(run.errorString()));
        // The clash is reported as an error with a message rather than settled by overwriting.
        QCOMPARE(run.completedItem(QStringLiteral("y.txt")).status, SyncFileItem::NormalError);
        QVERIFY(!run.completedItem(QStringLiteral("y.txt")).errorString.isEmpty());
        // Both files stay as they were, and y.txt keeps the local content and mtime it was written
        // with.
        QCOMPARE(_fixture->localTree(), SyncTree::parse({ "x.txt=1@1700000000", "y.txt=mine@1700000500" }).lines());
        // x.txt keeps its record, so a later run still knows the file.
        QVERIFY(_fixture->journalRecord(QStringLiteral("x.txt")).isValid());
    }

    void insideReadOnlyFolder_data()
    {
        QTest::addColumn<QString>("move");
        QTest::addColumn<bool>("targetTaken");
        QTest::newRow("renamed") << "R/x.txt -> R/y.txt" << false;
        // Same move, but the target already exists locally, so the rename must fail.
        QTest::newRow("rename fails") << "R/x.txt -> R/y.txt" << true;
        // The source leaves R, so only the read-only folder's entry list loses a name.
        QTest::newRow("moved out") << "R/x.txt -> y.txt" << false;
    }

    void insideReadOnlyFolder()
    {
        TWC_SKIP_IF_ROOT();
        QFETCH(QString, move);
        QFETCH(bool, targetTaken);
        const QString to = move.section(QStringLiteral(" -> "), 1);
        QVERIFY2(_fixture->setSynced({ "R/x.txt=1" }) && _fixture->changeServer({ move }), qPrintable(_fixture->errorString()));
        // This must happen before R loses its write bit, because in the "rename fails" row the
        // target lies inside R.
        if (targetTaken) {
            QVERIFY2(_fixture->localWrite(to, "mine"), qPrintable(_fixture->errorString()));
        }
        // Owner read and execute only: entries in R can be listed and opened, but not created,
        // removed or renamed.
        QVERIFY2(_fixture->localChmod(QStringLiteral("R"), QFileDevice::ReadOwner | QFileDevice::ExeOwner),
            qPrintable(_fixture->errorString()));
        // The guard gives R its write bit back when the function returns, also when a failed check
        // returns early.
        const auto restore = qScopeGuard([this] {
            _fixture->localChmod(QStringLiteral("R"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        });

        PropagationRun run(*_fixture);
        QVERIFY2(run.run(PropagationRun::items({ renameItem(move) })), qPrintable(run.errorString()));
        QCOMPARE(run.completedItem(to).status, targetTaken ? SyncFileItem::NormalError : SyncFileItem::Success);
        // The source remains only when the rename failed, and that holds for both the in-folder
        // and the out-of-folder move.
        QCOMPARE(QFileInfo::exists(_fixture->localPath(QStringLiteral("R/x.txt"))), targetTaken);
        // Whatever the run did to R, it must end without write permission.
        QVERIFY(!QFileInfo(_fixture->localPath(QStringLiteral("R"))).isWritable());
    }

    void caseClash_data()
    {
        QTest::addColumn<QString>("move");
        QTest::addColumn<QString>("status");
        // The local b.txt written below differs from B.txt only in case.
        QTest::newRow("file onto a name taken in other case") << "a.txt -> B.txt" << "FileNameClash";
        // The local folder g made below clashes with G.
        QTest::newRow("folder onto a name taken in other case") << "F -> G" << "FileNameClash";
        // A name that differs from its own old name only in case is no clash.
        QTest::newRow("only the case changes") << "D.txt -> d.txt" << "Success";
    }

    void caseClash()
    {
        QFETCH(QString, move);
        QFETCH(QString, status);
        // b.txt and g are created after the sync, so the journal knows nothing of them.
        QVERIFY2(_fixture->setSynced({ "a.txt=1", "F/", "D.txt=3" }) && _fixture->changeServer({ move })
                && _fixture->localWrite(QStringLiteral("b.txt"), "other") && _fixture->localMkdir(QStringLiteral("g")),
            qPrintable(_fixture->errorString()));
        const bool wasCasePreserving = Utility::fsCasePreserving_override;
        // Forcing case-preserving behaviour makes the clash checks run on any file system. The
        // guard puts the previous value back so later tests see it unchanged.
        Utility::fsCasePreserving_override = true;
        const auto restore = qScopeGuard([wasCasePreserving] { Utility::fsCasePreserving_override = wasCasePreserving; });

        PropagationRun run(*_fixture);
        const QString to = move.section(QStringLiteral(" -> "), 1);
        QVERIFY2(run.run(PropagationRun::items({ renameItem(move) })), qPrintable(run.errorString()));
        // Comparing by status name lets the data rows hold plain strings.
        QCOMPARE(PropagationRun::statusName(run.completedItem(to).status), status);
        if (move.startsWith(QLatin1String("a.txt"))) {
            // The file is kept under a case-clash name, recorded for the user to solve.
            const auto names = QDir(_fixture->localPath()).entryList({ QStringLiteral("a (case clash from *).txt") });
            // Exactly one file may match the clash pattern.
            QCOMPARE(names.size(), 1);
            // The case-conflict record is looked up by the clash copy's name.
            QVERIFY(_fixture->journal().caseConflictRecordByPath(names.constFirst()).isValid());
            QVERIFY(!QFileInfo::exists(_fixture->localPath(QStringLiteral("a.txt"))));
        }
    }

    void localFileId()
    {
        // A full id gives its leading part, "00000123" from this sixteen-byte id.
        QCOMPARE(localFileIdFromFullId("00000123ocabcdef"), QByteArray("00000123"));
        // A two-byte id comes back unchanged.
        QCOMPARE(localFileIdFromFullId("12"), QByteArray("12"));
    }
};

// The test runs with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestLocalRename)
#include "test_localrename.moc"
