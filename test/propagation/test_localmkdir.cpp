// Local folder creation for folders new on the server: nesting, files in the way, type
// changes, conflicts, read-only parents and the server's permissions.

#include "propagationrun.h"
#include "remotechecks.h"
#include "rootskip.h"
#include "synctestcase.h"
#include "utility.h"

#include <QDateTime>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

using namespace TWC;
using namespace TestUtils;

namespace {

// One case for creations(): synced is what setSynced starts from, serverChanges and localChanges
// are applied on top, items are "path INSTRUCTION" pairs that serverItem expands into full item
// lines, completed is the expected completion lines and expected the tree checked afterwards.
struct CreationRow
{
    QStringList synced {};
    QStringList serverChanges {};
    QStringList localChanges {};
    // "path INSTRUCTION", made from the server's entry
    QStringList items {};
    QStringList completed {};
    QStringList expected {};
};

// One case for fileInTheWay(): synced means A was a synced file before the server replaced it;
// changedLocally means A is rewritten locally as "mine" at localTime; instruction is the one given
// to the item; status is the expected completion word.
struct InTheWayRow
{
    bool synced = false;
    bool changedLocally = false;
    QString instruction {};
    QString status {};
};

} // namespace

// Registered so QTest columns and QFETCH can carry the row structs as single values.
Q_DECLARE_METATYPE(CreationRow)
Q_DECLARE_METATYPE(InTheWayRow)

class TestLocalMkdir : public SyncTestCase
{
    Q_OBJECT

    // The item line of a server entry, as discovery would make it.
    QString serverItem(const QString &path, const QString &instruction)
    {
        // The fixture's server entry supplies the etag, file id and permission letters, so the
        // path must already exist on the server (after changeServer). serverItem("A", "NEW") gives
        // "A NEW Down Directory etag=... fileid=... perm=...", and the direction and kind are
        // always Down Directory.
        const auto entry = _fixture->serverEntry(path);
        return QStringLiteral("%1 %2 Down Directory etag=%3 fileid=%4 perm=%5")
            .arg(path, instruction, QString::fromUtf8(entry.etag), QString::fromUtf8(entry.fileId), entry.permissionLetters);
    }

    // fromSecsSinceEpoch works in local time, so the date and time in the name follow the test
    // machine's zone. The expected names are built here with the same format so that they can be
    // compared with the names the run produces.
    static QString conflictName(const QString &path, qint64 mtime)
    {
        return path + QStringLiteral(" (conflicted copy ")
            + QDateTime::fromSecsSinceEpoch(mtime).toString(QStringLiteral("yyyy-MM-dd hhmmss")) + QLatin1Char(')');
    }

private slots:
    void creations_data()
    {
        // A single column holds the whole row, so a case only fills in the fields it needs and the
        // rest stay empty.
        QTest::addColumn<CreationRow>("row");

        QTest::newRow("new folder")
            << CreationRow{.serverChanges = {"A/"}, .items = {"A NEW"}, .completed = {"A Success"}, .expected = {"A/"}};
        // x=1 keeps a synced file next to the new tree. Both items and completed list the parents
        // before the children.
        QTest::newRow("nested new folders") << CreationRow{.synced = {"x=1"}, .serverChanges = {"A/B/C/"},
            .items = {"A NEW", "A/B NEW", "A/B/C NEW"}, .completed = {"A Success", "A/B Success", "A/B/C Success"},
            .expected = {"x=1", "A/B/C/"}};
        // A local folder is already where the server's folder goes. The creation still reports
        // Success and a single A/ remains.
        QTest::newRow("folder exists already") << CreationRow{.serverChanges = {"A/"}, .localChanges = {"A/"},
            .items = {"A NEW"}, .completed = {"A Success"}, .expected = {"A/"}};
        // "-A" then "A/" replaces the synced file with a folder on the server, hence TYPE_CHANGE
        // rather than NEW. b=2 shows that the rest of the tree stays as it was.
        QTest::newRow("synced file becomes a folder") << CreationRow{.synced = {"A=1", "b=2"},
            .serverChanges = {"-A", "A/"}, .items = {"A TYPE_CHANGE"}, .completed = {"A Success"},
            .expected = {"A/", "b=2"}};
    }

    void creations()
    {
        QFETCH(CreationRow, row);

        // The steps are chained with &&, so the first failing step stops the rest, and the
        // fixture's errorString says which one failed.
        QVERIFY2(_fixture->setSynced(row.synced) && _fixture->changeServer(row.serverChanges)
                && _fixture->changeLocal(row.localChanges),
            qPrintable(_fixture->errorString()));
        QStringList lines;
        for (const auto &item : std::as_const(row.items)) {
            // Word 0 is the path and the remainder is the instruction: "A/B NEW" gives
            // serverItem("A/B", "NEW").
            lines.append(serverItem(item.section(QLatin1Char(' '), 0, 0), item.section(QLatin1Char(' '), 1)));
        }

        PropagationRun run(*_fixture);
        QString error;
        // items() parses the lines and reports a parse problem through error. That problem is
        // appended to the run's own message, so either cause shows in the failure.
        QVERIFY2(run.run(PropagationRun::items(lines, &error)), qPrintable(run.errorString() + error));
        QCOMPARE(run.completedLines(), row.completed);
        // An empty string means the tree matched, apart from folder etags, which are checked next.
        QCOMPARE(checkSyncedButFolderEtags(*_fixture, row.expected), QString());
        // A finished new folder carries the server's ETag; a replaced file's folder is listed
        // again by the next discovery.
        for (const auto &item : std::as_const(row.items)) {
            const QString path = item.section(QLatin1Char(' '), 0, 0);
            // A NEW folder must hold the server's etag. Any other instruction expects "_invalid_":
            // in "synced file becomes a folder", A is TYPE_CHANGE, so its record holds
            // "_invalid_".
            const QByteArray etag = item.endsWith(QLatin1String("NEW")) ? _fixture->serverEntry(path).etag : "_invalid_";
            QCOMPARE(_fixture->journalRecord(path)._etag, etag);
        }
    }

    // A file where the server now has a folder: an unchanged synced file gives way, anything
    // else is kept under a conflict name next to the new folder.
    void fileInTheWay_data()
    {
        QTest::addColumn<InTheWayRow>("row");

        QTest::newRow("type change, changed locally")
            << InTheWayRow{.synced = true, .changedLocally = true, .instruction = "TYPE_CHANGE", .status = "Conflict"};
        QTest::newRow("conflict with a new local file")
            << InTheWayRow{.changedLocally = true, .instruction = "CONFLICT", .status = "Conflict"};
        QTest::newRow("conflict with a synced file")
            << InTheWayRow{.synced = true, .instruction = "CONFLICT", .status = "Conflict"};
    }

    void fileInTheWay()
    {
        QFETCH(InTheWayRow, row);

        // The local rewrite and the expected conflict name both use this mtime, so they agree.
        constexpr qint64 localTime = 1700000500;
        if (row.synced) {
            QVERIFY2(_fixture->setSynced({ "A=1" }) && _fixture->changeServer({ "-A" }), qPrintable(_fixture->errorString()));
        }
        QVERIFY2(_fixture->changeServer({ "A/" }), qPrintable(_fixture->errorString()));
        if (row.changedLocally) {
            QVERIFY2(_fixture->localWrite(QStringLiteral("A"), "mine", localTime), qPrintable(_fixture->errorString()));
        }
        // The conflict copy keeps the file's own content and mtime: "mine" at localTime if it was
        // rewritten locally, otherwise the synced "1" at the fixture's default mtime.
        const qint64 fileTime = row.changedLocally ? localTime : SyncFixture::defaultMtime;
        const QString content = row.changedLocally ? QStringLiteral("mine") : QStringLiteral("1");

        PropagationRun run(*_fixture);
        QVERIFY2(run.run(PropagationRun::items({ serverItem(QStringLiteral("A"), row.instruction) })),
            qPrintable(run.errorString()));
        QCOMPARE(run.completedLines(), QStringList{ "A " + row.status });
        // Afterwards the server's folder is A and the old file sits beside it under its conflict
        // name, e.g. "A (conflicted copy ...)=mine@1700000500".
        QCOMPARE(_fixture->localTree(),
            SyncTree::parse({ "A/", conflictName(QStringLiteral("A"), fileTime) + "=" + content + "@" + QString::number(fileTime) })
                .lines());
        QVERIFY(_fixture->journalRecord(QStringLiteral("A")).isDirectory());
        // The journal keeps a conflict record keyed by the UTF-8 conflict name.
        QVERIFY(_fixture->journal().conflictRecord(conflictName(QStringLiteral("A"), fileTime).toUtf8()).isValid());
        // Each of these rows must leave the propagator asking for another sync.
        QVERIFY(run.propagator()._anotherSyncNeeded);
    }

    void unknownFileInTheWay()
    {
        // A local file with no journal record blocks a NEW folder. Unlike the CONFLICT rows,
        // nothing is renamed away.
        QVERIFY2(_fixture->changeServer({ "A/" }) && _fixture->localWrite(QStringLiteral("A"), "mine"),
            qPrintable(_fixture->errorString()));

        PropagationRun run(*_fixture);
        QVERIFY2(run.run(PropagationRun::items({ serverItem(QStringLiteral("A"), QStringLiteral("NEW")) })),
            qPrintable(run.errorString()));
        // With true, each line carries the error message after the status. The creation fails with
        // NormalError, the file stays a file and no record is written.
        QCOMPARE(run.completedLines(true),
            QStringList{ "A NormalError: Could not create folder " + _fixture->localPath(QStringLiteral("A")) });
        QVERIFY(QFileInfo(_fixture->localPath(QStringLiteral("A"))).isFile());
        QVERIFY(!_fixture->journalRecord(QStringLiteral("A")).isValid());
    }

    void insideReadOnlyFolder()
    {
        // Root can write into a folder whatever its mode bits, so the read-only checks would mean
        // nothing there.
        TWC_SKIP_IF_ROOT();
        // R keeps read and execute for its owner but loses write before N is created inside it.
        QVERIFY2(_fixture->setSynced({ "R/a=1" }) && _fixture->changeServer({ "R/N/" })
                && _fixture->localChmod(QStringLiteral("R"), QFileDevice::ReadOwner | QFileDevice::ExeOwner),
            qPrintable(_fixture->errorString()));
        // The guard gives R its write bit back even when a QVERIFY returns early, so the fixture
        // can remove the tree afterwards.
        const auto restore = qScopeGuard([this] {
            _fixture->localChmod(QStringLiteral("R"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        });

        PropagationRun run(*_fixture);
        QVERIFY2(run.run(PropagationRun::items({ serverItem(QStringLiteral("R/N"), QStringLiteral("NEW")) })),
            qPrintable(run.errorString()));
        // N is created although R was read-only, and R is read-only again once the run ends.
        QCOMPARE(run.completedLines(), QStringList{ "R/N Success" });
        QVERIFY(QFileInfo(_fixture->localPath(QStringLiteral("R/N"))).isDir());
        QVERIFY(!QFileInfo(_fixture->localPath(QStringLiteral("R"))).isWritable());
        QCOMPARE(checkSyncedButFolderEtags(*_fixture, { "R/a=1", "R/N/" }), QString());
    }

    // A folder the server lets nobody change is read-only on disk too.
    void serverPermissions_data()
    {
        QTest::addColumn<QString>("letters");
        QTest::addColumn<bool>("writable");
        // Only the bare "G" set must leave the folder without the owner write bit. The other two
        // sets keep it writable.
        QTest::newRow("read only") << "G" << false;
        QTest::newRow("may add files") << "GC" << true;
        QTest::newRow("all") << "RGDNVCK" << true;
    }

    void serverPermissions()
    {
        QFETCH(QString, letters);
        QFETCH(bool, writable);
        QVERIFY2(_fixture->changeServer({ "A/" }) && _fixture->serverSetPermissions(QStringLiteral("A"), letters),
            qPrintable(_fixture->errorString()));
        // Restores the owner write bit so that a read-only A does not stop the fixture's cleanup.
        const auto restore = qScopeGuard([this] {
            _fixture->localChmod(QStringLiteral("A"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        });

        PropagationRun run(*_fixture);
        QVERIFY2(run.run(PropagationRun::items({ serverItem(QStringLiteral("A"), QStringLiteral("NEW")) })),
            qPrintable(run.errorString()));
        QCOMPARE(run.completedLines(), QStringList{ "A Success" });
        // The mode the client gave the folder, which root sees too.
        const auto mode = QFileInfo(_fixture->localPath(QStringLiteral("A"))).permissions();
        QCOMPARE(mode.testFlag(QFileDevice::WriteOwner), writable);
    }

    // The folder's record asks the next discovery to list it until everything inside arrived.
    void recordOfUnfinishedFolderIsInvalid()
    {
        // The server's A contains b.txt, but the item for b.txt is ERROR, so the folder's content
        // does not all arrive.
        QVERIFY2(_fixture->changeServer({ "A/b.txt=1" }), qPrintable(_fixture->errorString()));
        PropagationRun run(*_fixture);
        QVERIFY2(run.run(PropagationRun::items({ serverItem(QStringLiteral("A"), QStringLiteral("NEW")),
                     QStringLiteral("A/b.txt ERROR Down File") })),
            qPrintable(run.errorString()));
        QCOMPARE(run.completedLines(), (QStringList{ "A Success", "A/b.txt NormalError" }));
        // Because a child failed, A's record holds "_invalid_" rather than the server etag, which
        // sends the next discovery back into A.
        QCOMPARE(_fixture->journalRecord(QStringLiteral("A"))._etag, QByteArray("_invalid_"));
    }

    void localCaseClash()
    {
        // The server has a/ while the local side has A/, which differ only in letter case.
        QVERIFY2(_fixture->changeServer({ "a/" }) && _fixture->localMkdir(QStringLiteral("A")),
            qPrintable(_fixture->errorString()));
        // The override forces the case-preserving path whatever the real filesystem is. The old
        // value is saved and put back by the guard, so later tests see the original.
        const bool wasCasePreserving = Utility::fsCasePreserving_override;
        Utility::fsCasePreserving_override = true;
        const auto restore = qScopeGuard([wasCasePreserving] { Utility::fsCasePreserving_override = wasCasePreserving; });

        PropagationRun run(*_fixture);
        QVERIFY2(run.run(PropagationRun::items({ serverItem(QStringLiteral("a"), QStringLiteral("NEW")) })),
            qPrintable(run.errorString()));
        // The creation is refused with FileNameClash and a/ is not made next to A/.
        QCOMPARE(run.completedLines(true),
            QStringList{ "a FileNameClash: Folder " + _fixture->localPath(QStringLiteral("a"))
                + " cannot be created because of a local file or folder name clash!" });
        QVERIFY(!QFileInfo::exists(_fixture->localPath(QStringLiteral("a"))));
    }
};

QTEST_GUILESS_MAIN(TestLocalMkdir)
#include "test_localmkdir.moc"
