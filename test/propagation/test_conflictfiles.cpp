// Conflict and case-clash copies, the local case-clash check, the metadata update every item
// ends with, and the two jobs that need no file operation.

#include "account/account.h"
#include "filesystem/filesystem.h"
#include "propagationrun.h"
#include "propagation/propagatorcompositejob.h"
#include "syncjournaldb.h"
#include "synctestcase.h"
#include "utility.h"
#include "vfs.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;
using namespace TestUtils;

namespace {

// A placeholder plug-in whose answers a test chooses.
class ScriptedVfs : public VfsOff
{
public:
    // The result both overrides hand back. A test sets it to an error string or to Locked before
    // the call; otherwise it stays Ok.
    Result<ConvertToPlaceholderResult, QString> answer = ConvertToPlaceholderResult::Ok;

    // Ignores every argument and returns the scripted answer, so the caller sees the plug-in
    // outcome the test chose and no placeholder on disk is touched.
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &, const SyncFileItem &,
        const QString &, UpdateMetadataTypes) override
    {
        return answer;
    }
    // Returns the same scripted answer, so either plug-in entry point reached by the propagator
    // yields the result the test set.
    Result<ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(const QString &, const SyncFileItem &) override
    {
        return answer;
    }
};

// Formats seconds since the epoch in the local time zone as "yyyy-MM-dd hhmmss", the form the
// expected conflict and case-clash names carry; the expected names hold only if the propagator
// stamps the same local time.
QString stamp(qint64 mtime)
{
    return QDateTime::fromSecsSinceEpoch(mtime).toString(QStringLiteral("yyyy-MM-dd hhmmss"));
}

// One createConflict row: whether the server capability for conflict uploads is on, whether a
// composite job is handed in, the expected name with %1 for the stamp, and whether one upload is
// expected to be queued.
struct ConflictRow
{
    bool uploadConflictFiles = false;
    bool withComposite = false;
    QString name {};
    bool uploaded = false;
};

} // namespace

// Registers the row type with the meta-type system, which QTest::addColumn and QFETCH need to
// carry it inside a QVariant.
Q_DECLARE_METATYPE(ConflictRow)

class TestConflictFiles : public SyncTestCase
{
    Q_OBJECT

    bool setUploadConflictFiles(bool enabled)
    {
        // Sets the capability on the test server and then refreshes the account's server info. The
        // && skips the refresh when setting fails, and the false result fails the caller's
        // QVERIFY.
        return _fixture->server().setCapabilities(QJsonObject{ { QStringLiteral("uploadConflictFiles"), enabled } })
            && _fixture->refreshServerInfo();
    }

private slots:
    // Runs after every test function and every data row, so a capability switched on by one row
    // does not leak into the next.
    void cleanup() { _fixture->server().resetCapabilities(); }

    // The local file gives way under a conflict name; its content stays, the conflict is
    // recorded against the synced version, and with conflict uploads on the copy is queued.
    void createConflict_data()
    {
        QTest::addColumn<ConflictRow>("row");

        // Capability off: the name carries no user name, and nothing is queued even though a
        // composite is present.
        QTest::newRow("plain") << ConflictRow{.withComposite = true, .name = "docs/report (conflicted copy %1).txt"};
        // With uploads on, the display name "Ann (x)" set below appears in the name as "Ann _x_",
        // and the composite receives one upload job.
        QTest::newRow("uploaded, user name") << ConflictRow{.uploadConflictFiles = true, .withComposite = true,
            .name = "docs/report (conflicted copy Ann _x_ %1).txt", .uploaded = true};
        // Capability on but no composite: the name still carries the user, yet no newItem is
        // emitted and nothing is queued anywhere.
        QTest::newRow("upload on, no composite")
            << ConflictRow{.uploadConflictFiles = true, .name = "docs/report (conflicted copy Ann _x_ %1).txt"};
    }

    void createConflict()
    {
        QFETCH(ConflictRow, row);

        // The stamp in the conflict name comes from this local modification time of the user's
        // edit, not from any server time.
        constexpr qint64 localTime = 1709288100;
        QVERIFY(setUploadConflictFiles(row.uploadConflictFiles));
        _fixture->account()->setDavDisplayName(QStringLiteral("Ann (x)"));
        // Journal and both trees start in sync with "base"; then only the local copy changes to
        // "mine", which gives the down-sync its conflict.
        QVERIFY2(_fixture->setSynced({ "docs/report.txt=base" })
                && _fixture->localWrite(QStringLiteral("docs/report.txt"), "mine", localTime),
            qPrintable(_fixture->errorString()));
        // Read before the run, because the conflict record must point at this synced version's
        // etag, file id and modification time.
        const auto base = _fixture->journalRecord(QStringLiteral("docs/report.txt"));

        PropagationRun run(*_fixture);
        run.propagator().setSyncOptions(run.options);
        QSignalSpy newItems(&run.propagator(), &TallowinPropagator::newItem);
        PropagatorCompositeJob composite(&run.propagator());
        // PropagationRun::item builds the item from its text: path, SYNC instruction, Down
        // direction, File type and size 6.
        auto item = PropagationRun::item(QStringLiteral("docs/report.txt SYNC Down File size=6"));
        item->_previousModtime = base._modtime;
        // 4 is the byte length of both "base" and "mine"; the queued upload below must report size
        // 4 for "mine".
        item->_previousSize = 4;

        QString error;
        // The composite goes in only when the row asks for it; with nullptr the conflict copy is
        // made on disk but no upload job can be queued.
        QVERIFY2(run.propagator().createConflict(item, row.withComposite ? &composite : nullptr, &error), qPrintable(error));
        const QString conflictName = row.name.arg(stamp(localTime));
        // Only the copy is left under docs/, holding "mine" with its local mtime, so the original
        // name is free for the download.
        QCOMPARE(_fixture->localTree(),
            SyncTree::parse({ "docs/", conflictName + "=mine@" + QString::number(localTime) }).lines());

        const auto record = _fixture->journal().conflictRecord(conflictName.toUtf8());
        QVERIFY(record.isValid());
        QCOMPARE(record._initialBasePath, QByteArray("docs/report.txt"));
        QCOMPARE(record._baseEtag, base._etag);
        QCOMPARE(record._baseFileId, base._fileId);
        QCOMPARE(record._baseModtime, base._modtime);
        // Every successful row sets _anotherSyncNeeded.
        QVERIFY(run.propagator()._anotherSyncNeeded);

        // The newItem signal and the composite's queue go together: both count one when an upload
        // is expected, and both count zero otherwise.
        QCOMPARE(newItems.size(), row.uploaded ? 1 : 0);
        QCOMPARE(composite._tasksToDo.size(), row.uploaded ? 1 : 0);
        if (row.uploaded) {
            // The queued job is a NEW Up item for the conflict name, carrying the local mtime and
            // the size of "mine".
            const auto upload = composite._tasksToDo.constFirst();
            QCOMPARE(upload->_file, conflictName);
            QCOMPARE(upload->_direction, SyncFileItem::Up);
            QCOMPARE(upload->_instruction, TundroEnums::TUNDRO_INSTRUCTION_NEW);
            QCOMPARE(upload->_modtime, localTime);
            QCOMPARE(upload->_size, qint64(4));
        }
    }

    // Nothing is renamed when the conflict copy cannot be made; the user's file stays.
    void createConflictFails_data()
    {
        QTest::addColumn<bool>("nameTaken");
        QTest::addColumn<QString>("error");
        // A file already exists under the exact conflict name. The empty expected error means the
        // test only checks that some message is given.
        QTest::newRow("conflict name taken") << true << QString();
        // The local file gets mtime 0 below; the expected message ends with the full local path
        // filled into %1.
        QTest::newRow("no modification time") << false << "Impossible to get modification time for file in conflict %1";
    }

    void createConflictFails()
    {
        QFETCH(bool, nameTaken);
        QFETCH(QString, error);
        const QString path = QStringLiteral("a.txt");
        // The second row writes modification time 0, which createConflict refuses.
        QVERIFY2(_fixture->localWrite(path, "mine", nameTaken ? 1700000500 : 0), qPrintable(_fixture->errorString()));
        if (nameTaken) {
            // Named from the same stamp as a.txt's mtime 1700000500, so it takes the exact name
            // createConflict would pick.
            QVERIFY2(_fixture->localWrite("a (conflicted copy " + stamp(1700000500) + ").txt", "earlier", 1700000400),
                qPrintable(_fixture->errorString()));
        }
        // Snapshot compared at the end to show that a failed conflict renames nothing.
        const auto before = _fixture->localTree();

        PropagationRun run(*_fixture);
        run.propagator().setSyncOptions(run.options);
        QString message;
        QVERIFY(!run.propagator().createConflict(PropagationRun::item(path + " SYNC Down File"), nullptr, &message));
        QVERIFY(!message.isEmpty());
        if (!error.isEmpty()) {
            QCOMPARE(message, error.arg(_fixture->localPath(path)));
        }
        // After a failure the tree is unchanged, no conflict record exists and no further sync is
        // requested.
        QCOMPARE(_fixture->localTree(), before);
        QVERIFY(_fixture->journal().conflictRecordPaths().isEmpty());
        QVERIFY(!run.propagator()._anotherSyncNeeded);
    }

    void createCaseClashConflict_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("renameTarget");
        QTest::addColumn<QString>("basePath");
        // Plain item: the case-clash record's base path is the item's own path.
        QTest::newRow("file") << "Photo.JPG SYNC Down File" << "" << "Photo.JPG";
        // Renamed item: the base path comes from _renameTarget, not from _file.
        QTest::newRow("renamed file") << "Photo.JPG RENAME Down File" << "Pics/Photo.JPG" << "Pics/Photo.JPG";
    }

    void createCaseClashConflict()
    {
        QFETCH(QString, item);
        QFETCH(QString, renameTarget);
        QFETCH(QString, basePath);
        constexpr qint64 localTime = 1709288100;
        // ".download" holds the downloaded content that createCaseClashConflict moves aside;
        // Photo.JPG is the local file already in the way.
        QVERIFY2(_fixture->localWrite(QStringLiteral("Photo.JPG"), "local", localTime)
                && _fixture->localWrite(QStringLiteral(".download"), "downloaded", 1700000000),
            qPrintable(_fixture->errorString()));

        PropagationRun run(*_fixture);
        run.propagator().setSyncOptions(run.options);
        auto clashing = PropagationRun::item(item);
        clashing->_renameTarget = renameTarget;
        // Returns an optional error message; it is empty on success.
        const auto error = run.propagator().createCaseClashConflict(clashing, _fixture->localPath(QStringLiteral(".download")));
        QVERIFY2(!error, qPrintable(error ? *error : QString()));

        // The stamp comes from the local Photo.JPG's mtime, while the content and mtime 1700000000
        // come from ".download".
        const QString conflictName = "Photo (case clash from " + stamp(localTime) + ").JPG";
        // ".download" is gone and Photo.JPG is untouched, so the downloaded data now lives only
        // under the case-clash name.
        QCOMPARE(_fixture->localTree(),
            SyncTree::parse({ "Photo.JPG=local@" + QString::number(localTime), conflictName + "=downloaded@1700000000" })
                .lines());
        // The record is found under the new name and keeps the path the user knew.
        const auto record = _fixture->journal().caseConflictRecordByPath(conflictName);
        QVERIFY(record.isValid());
        QCOMPARE(record._initialBasePath, basePath.toUtf8());
        QVERIFY(run.propagator()._anotherSyncNeeded);
    }

    void caseClashConflictOfAFolder()
    {
        QVERIFY2(_fixture->localMkdir(QStringLiteral("F")), qPrintable(_fixture->errorString()));
        PropagationRun run(*_fixture);
        run.propagator().setSyncOptions(run.options);
        // A folder yields the modification-time error, whose message ends in a space with no path
        // after it, and the folder stays where it is.
        const auto error = run.propagator().createCaseClashConflict(
            PropagationRun::item(QStringLiteral("F NEW Down Directory")), _fixture->localPath(QStringLiteral("F")));
        QVERIFY(error);
        QCOMPARE(*error, QStringLiteral("Impossible to get modification time for file in conflict "));
        QVERIFY(QFileInfo(_fixture->localPath(QStringLiteral("F"))).isDir());
    }

    // Only other entries whose names differ in letter case clash; characters that are
    // wildcards for a name filter are plain characters here.
    void localFileNameClash_data()
    {
        QTest::addColumn<QStringList>("local");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("clash");
        // Only a different-case sibling is a clash: an exact-case match alone ("alone") is not,
        // and a missing file is not either.
        QTest::newRow("other case") << QStringList{ "A.txt=1" } << "a.txt" << true;
        QTest::newRow("both cases") << QStringList{ "A.txt=1", "a.txt=2" } << "a.txt" << true;
        QTest::newRow("alone") << QStringList{ "a.txt=1" } << "a.txt" << false;
        QTest::newRow("missing") << QStringList{ "b.txt=1" } << "a.txt" << false;
        // The comparison covers the last path segment inside its folder: "D/x" clashes with an
        // existing "D/X".
        QTest::newRow("in a folder") << QStringList{ "D/X=1" } << "D/x" << true;
        // As a name filter "?" would match "b" and make "ab.txt" a clash; the expected false shows
        // the name is compared literally.
        QTest::newRow("question mark") << QStringList{ "a?.txt=1", "ab.txt=2" } << "a?.txt" << false;
        QTest::newRow("star") << QStringList{ "*.txt=1", "b.txt=2" } << "*.txt" << false;
        QTest::newRow("brackets") << QStringList{ "[ab].txt=1", "a.txt=2" } << "[ab].txt" << false;
    }

    void localFileNameClash()
    {
        QFETCH(QStringList, local);
        QFETCH(QString, path);
        QFETCH(bool, clash);
        QVERIFY2(_fixture->changeLocal(local), qPrintable(_fixture->errorString()));
        PropagationRun run(*_fixture);

        // Without the override every row answers false, which is what a case-sensitive file system
        // gets.
        QVERIFY(!run.propagator().localFileNameClash(path)); // a case-sensitive file system: never
        const bool wasCasePreserving = Utility::fsCasePreserving_override;
        Utility::fsCasePreserving_override = true;
        // The guard restores the global override even when a QCOMPARE below fails and returns
        // early.
        const auto restore = qScopeGuard([wasCasePreserving] { Utility::fsCasePreserving_override = wasCasePreserving; });
        QCOMPARE(run.propagator().localFileNameClash(path), clash);
    }

    // The journal is written first; a placeholder that cannot be updated does not undo it.
    void updateMetadata_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("locked");
        QTest::newRow("ok") << false << false;
        QTest::newRow("placeholder in use") << false << true;
        // Assigning a QString below turns the Result into an error, which is how a failing plug-in
        // is modelled.
        QTest::newRow("placeholder fails") << true << false;
    }

    void updateMetadata()
    {
        QFETCH(bool, fails);
        QFETCH(bool, locked);
        QVERIFY2(_fixture->localWrite(QStringLiteral("a.txt"), "data", 1700000100), qPrintable(_fixture->errorString()));
        ScriptedVfs vfs;
        if (fails) {
            vfs.answer = QStringLiteral("plug-in failed");
        } else if (locked) {
            // Locked is set as a success value of the Result, not as an error.
            vfs.answer = Vfs::ConvertToPlaceholderResult::Locked;
        }
        const auto item = PropagationRun::item(QStringLiteral("a.txt NEW Down File size=4 mtime=1700000100 etag=e1 fileid=f1"));

        // A static call: it needs only the item, the local root, the plug-in and the journal, with
        // no propagator.
        const auto result = TallowinPropagator::staticUpdateMetadata(*item, _fixture->localPath(), &vfs,
            &_fixture->journal(), Vfs::AllMetadata);
        // A plug-in failure gives back its message as the error; Ok and Locked both come back as
        // values.
        QCOMPARE(bool(result), !fails);
        if (fails) {
            QCOMPARE(result.error(), QStringLiteral("plug-in failed"));
        } else {
            QCOMPARE(*result, locked ? Vfs::ConvertToPlaceholderResult::Locked : Vfs::ConvertToPlaceholderResult::Ok);
        }
        // The journal holds the new record in all three rows, plug-in failure included, because it
        // is written before the plug-in answers.
        const auto record = _fixture->journalRecord(QStringLiteral("a.txt"));
        QCOMPARE(record._etag, QByteArray("e1"));
        QCOMPARE(record._fileId, QByteArray("f1"));
        QCOMPARE(record._type, ItemTypeFile);
        // A non-zero inode shows the record was filled from the local file, not only from the
        // item's text.
        QVERIFY(record._inode != 0);
    }

    void ignoreJob_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("completed");
        // Completed lines read "path Status: error"; an IGNORE item is reported as FileIgnored
        // with the item's error string.
        QTest::newRow("ignored") << "a.txt IGNORE Up File" << "a.txt FileIgnored: why";
        // An ERROR instruction from discovery is reported as NormalError.
        QTest::newRow("discovery error") << "a.txt ERROR Up File" << "a.txt NormalError: why";
        // A status already set by discovery is kept rather than replaced by FileIgnored.
        QTest::newRow("status from discovery") << "a.txt IGNORE Up File status=FileNameInvalid"
                                               << "a.txt FileNameInvalid: why";
    }

    void ignoreJob()
    {
        QFETCH(QString, item);
        QFETCH(QString, completed);
        auto items = PropagationRun::items({ item });
        items.first()->_errorString = QStringLiteral("why");
        PropagationRun run(*_fixture);
        QVERIFY2(run.run(items), qPrintable(run.errorString()));
        QCOMPARE(run.completedLines(true), QStringList{ completed });
        // The category is NoError in every row, the ERROR row included.
        QCOMPARE(run.completedItem(QStringLiteral("a.txt")).category, ErrorCategory::NoError);
    }

    // A name clash is reported under the path the user knows, not the one renamed aside.
    void ignoredCaseClashNamesTheOriginalPath()
    {
        ConflictRecord record;
        // The record maps the renamed-aside clash name to the path the user originally had.
        record._path = "Photo (case clash from 2024-03-01 101500).JPG";
        record._initialBasePath = "Pics/photo.jpg";
        _fixture->journal().setCaseConflictRecord(record);

        auto items = PropagationRun::items({ QStringLiteral("clash IGNORE Down File status=FileNameClash") });
        // The item carries the clash name as _file, so the propagator must look up the record to
        // report the original path.
        items.first()->_file = QString::fromUtf8(record._path);
        PropagationRun run(*_fixture);
        QVERIFY2(run.run(items), qPrintable(run.errorString()));
        QCOMPARE(run.completed().size(), 1);
        QCOMPARE(run.completed().constFirst().item->_file, QStringLiteral("Pics/photo.jpg"));
        QCOMPARE(run.completed().constFirst().status, SyncFileItem::FileNameClash);
    }

    void vfsMetadataJob_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("marked") << false;
        QTest::newRow("plug-in fails") << true;
    }

    void vfsMetadataJob()
    {
        QFETCH(bool, fails);
        // Shared pointer because run.options.vfs holds the plug-in as one.
        auto vfs = QSharedPointer<ScriptedVfs>::create();
        if (fails) {
            vfs->answer = QStringLiteral("plug-in failed");
        }
        QVERIFY2(_fixture->setSynced({ "a.txt=1" }), qPrintable(_fixture->errorString()));
        PropagationRun run(*_fixture);
        run.options.vfs = vfs;
        QSignalSpy touched(&run.propagator(), &TallowinPropagator::touchedFile);
        // Both rows complete as Success, even the one whose plug-in answers with an error.
        QVERIFY2(run.run(PropagationRun::items({ "a.txt UPDATE_VFS_METADATA Down File" })), qPrintable(run.errorString()));
        QCOMPARE(run.completedLines(true), QStringList{ "a.txt Success" });
        // touchedFile is emitted with the absolute local path of the file.
        QVERIFY(touched.contains(QVariantList{ _fixture->localPath(QStringLiteral("a.txt")) }));
    }
};

// Builds main() without a GUI application, which these tests do not need.
QTEST_GUILESS_MAIN(TestConflictFiles)
#include "test_conflictfiles.moc"
