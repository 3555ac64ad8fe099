// Whole sync runs that meet trouble on the way: files locked on the server, read-only shares,
// connections that break mid-transfer, a full server, and local files that change or vanish
// while a run is going. The user's content must survive every one of them, and the runs after
// the trouble is over must end with both sides equal.

#include "enginerun.h"
#include "engine/progressinfo.h"
#include "synctestcase.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTest>

using namespace TWC;
using TestUtils::EngineRun;
using TestUtils::SyncTree;

namespace {

const QString davFiles = QStringLiteral("/remote.php/dav/files/alice/");

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString statusName(SyncFileItem::Status status)
{
    return QString::fromLatin1(QMetaEnum::fromType<SyncFileItem::Status>().valueToKey(status));
}


// Adds the file-locking extension to the server's capabilities and hands them to the account.
bool offerLocking(TestUtils::SyncFixture &f)
{
    return f.mergeServerCapabilities({{QStringLiteral("files"), QJsonObject{{QStringLiteral("locking"), QStringLiteral("1.0")}}}});
}

// A local change to a file somebody else holds a lock on.
struct LockedRow
{
    // The server offers the locking extension: its listings name the lock to the client.
    bool serverLocking = false;
    QStringList localChanges {};
    QByteArray refusedMethod {};
    QString item {}; // the item that ends FileLocked
    bool retried = false; // the next run, lock still held, tries again
    QStringList localWhileLocked {};
    QStringList expected {}; // without conflict copies
    QStringList conflictCopies {};
};

// A local change to a share without the permission it needs; `letters` are the
// permissions set on `path`.
struct ReadOnlyShareRow
{
    QString path {};
    QString letters {};
    bool recursive = false;
    QStringList localChanges {};
    QString item {};
    QString status {};
    QString message {};
    QStringList expectedServer {};
    // Without conflict copies; those are listed by content in conflictCopies.
    QStringList expectedLocal {};
    QStringList conflictCopies {};
};

// A transfer the server breaks off in the way `kind` names.
struct InterruptedRow
{
    QStringList serverChanges {};
    QStringList localChanges {};
    QByteArray method {};
    int kind = 0;
    int status = 0;
    QStringList serverChangesAfter {}; // between the failed run and the next
    QStringList expected {};
};

// A local entry that goes between discovery and its job.
struct VanishingRow
{
    QStringList serverChanges {};
    QStringList localChanges {};
    QString vanishing {};
    QString item {};
    // Of the item in the run it vanished in. An upload that finds no file to open ends
    // softly: the next run sees it gone.
    QString status {};
    QStringList expected {};
};

} // namespace

Q_DECLARE_METATYPE(LockedRow)
Q_DECLARE_METATYPE(ReadOnlyShareRow)
Q_DECLARE_METATYPE(InterruptedRow)
Q_DECLARE_METATYPE(VanishingRow)

class TestSyncEngineFaults : public TestUtils::SyncTestCase
{
    Q_OBJECT

private slots:
    // Somebody else holds a lock on the file: the server refuses the change with 423. The
    // user's content stays on disk, the item says why and is tried again by the next run
    // without a blacklist wait; once the lock is gone the runs end with both sides equal.
    // Taking and releasing the lock gives the file new ETags, so the server's version counts
    // as changed then: an edit made meanwhile survives as a conflict copy, a deleted file
    // comes back. A refused move is undone locally.
    void lockedOnServer_data()
    {
        QTest::addColumn<LockedRow>("row");

        const QStringList base{"L/a.txt=base", "L/other.txt=o"};
        QTest::newRow("edited") << LockedRow{
            .localChanges = {"L/a.txt=mine@1700000500"},
            .refusedMethod = QByteArray("PUT"),
            .item = QStringLiteral("L/a.txt"),
            .retried = true,
            .localWhileLocked = {"L/a.txt=mine", "L/other.txt=o"},
            .expected = base,
            .conflictCopies = {"mine"}};
        // Knowing the lock, the client makes the file read-only; an editor then saves anew.
        QTest::newRow("saved anew, the server offers locking") << LockedRow{
            .serverLocking = true,
            .localChanges = {"-L/a.txt", "L/a.txt=mine@1700000500"},
            .refusedMethod = QByteArray("PUT"),
            .item = QStringLiteral("L/a.txt"),
            .retried = true,
            .localWhileLocked = {"L/a.txt=mine", "L/other.txt=o"},
            .expected = base,
            .conflictCopies = {"mine"}};
        // With locking the listing names the lock, but only its owner learns the token that
        // would let a DELETE past it.
        for (const bool locking : {false, true}) {
            QTest::addRow("deleted%s", locking ? ", the server offers locking" : "") << LockedRow{
                .serverLocking = locking,
                .localChanges = {"-L/a.txt"},
                .refusedMethod = QByteArray("DELETE"),
                .item = QStringLiteral("L/a.txt"),
                .retried = true,
                .localWhileLocked = {"L/other.txt=o"},
                .expected = base};
        }
        for (const bool locking : {false, true}) {
            QTest::addRow("renamed%s", locking ? ", the server offers locking" : "") << LockedRow{
                .serverLocking = locking,
                .localChanges = {"L/a.txt -> L/b.txt"},
                .refusedMethod = QByteArray("MOVE"),
                .item = QStringLiteral("L/b.txt"),
                .localWhileLocked = base,
                .expected = base};
        }
    }

    void lockedOnServer()
    {
        QFETCH(LockedRow, row);

        auto &f = *_fixture;
        if (row.serverLocking) {
            QVERIFY2(offerLocking(f), qPrintable(f.errorString() + f.server().errorString()));
        }
        QVERIFY2(f.setSynced({"L/a.txt=base", "L/other.txt=o"}), qPrintable(f.errorString()));
        TestUtils::TestServer::Lock lock;
        lock.owner = QStringLiteral("bob");
        lock.timeout = 3600;
        QVERIFY(!f.server().setLock(f.user(), QStringLiteral("L/a.txt"), lock).isEmpty());
        EngineRun engine(f);
        // The client learns of the lock's new ETag before the user acts.
        QCOMPARE(engine.runUntilQuiet(), QString());
        QVERIFY2(f.changeLocal(row.localChanges), qPrintable(f.errorString()));
        QVERIFY(f.server().clearRecordedRequests());

        for (int run = 1; run <= (row.retried ? 2 : 1); ++run) {
            const auto result = engine.run();
            QVERIFY(result.finished);
            const auto locked = result.completedItem(row.item);
            QVERIFY2(locked, qPrintable(result.changes().join(QLatin1Char('\n'))));
            QCOMPARE(statusName(locked->_status), statusName(SyncFileItem::FileLocked));
            QCOMPARE(locked->_httpErrorCode, 423);
            QVERIFY2(locked->_errorString.contains(QStringLiteral("locked")), qPrintable(locked->_errorString));
            QVERIFY(!f.journal().errorBlacklistEntry(locked->_file).isValid());
            QCOMPARE(result.followUp, SyncEngine::FollowUpNow);
            QCOMPARE(SyncTree::diff(f.localTree(), row.localWhileLocked), QString());
            QCOMPARE(SyncTree::diff(f.serverTree(), QStringList{"L/a.txt=base", "L/other.txt=o"}), QString());
            QCOMPARE(f.server().recordedRequests(row.refusedMethod, davFiles).size(), run);
        }

        QVERIFY(f.server().clearLock(f.user(), QStringLiteral("L/a.txt")));
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(SyncTree::diff(f.serverTree(), row.expected), QString());
        QStringList local = f.localTree();
        QCOMPARE(SyncTree::takeConflictCopies(local), row.conflictCopies);
        QCOMPARE(SyncTree::diff(local, row.expected), QString());
    }

    // Shares that do not let the user write, delete or add: the run undoes what the server
    // refuses by bringing back the server's version, and the user's own content stays on disk.
    void readOnlyShare_data()
    {
        QTest::addColumn<ReadOnlyShareRow>("row");

        const QStringList base{"RO/a.txt=base", "RO/S/b.txt=b", "c.txt=c"};
        QTest::newRow("file without W edited") << ReadOnlyShareRow{
            .path = QStringLiteral("RO/a.txt"),
            .letters = QStringLiteral("GDNV"),
            .localChanges = {"RO/a.txt=mine@1700000500"},
            .item = QStringLiteral("RO/a.txt"),
            .status = QStringLiteral("Restoration"),
            .message = QStringLiteral("Not allowed to upload this file because it is read-only on the server, restoring"),
            .expectedServer = base,
            .expectedLocal = base,
            .conflictCopies = {"mine"}};
        QTest::newRow("file without D deleted") << ReadOnlyShareRow{
            .path = QStringLiteral("RO/a.txt"),
            .letters = QStringLiteral("GWNV"),
            .localChanges = {"-RO/a.txt"},
            .item = QStringLiteral("RO/a.txt"),
            .status = QStringLiteral("Restoration"),
            .message = QStringLiteral("Not allowed to remove, restoring"),
            .expectedServer = base,
            .expectedLocal = base};
        QTest::newRow("folder without D deleted") << ReadOnlyShareRow{
            .path = QStringLiteral("RO"),
            .letters = QStringLiteral("GWNVCK"),
            .recursive = true,
            .localChanges = {"-RO"},
            .item = QStringLiteral("RO/S/b.txt"),
            .status = QStringLiteral("Restoration"),
            .message = QStringLiteral("Not allowed to remove, restoring"),
            .expectedServer = base,
            .expectedLocal = base};
        QTest::newRow("new file in a folder without C") << ReadOnlyShareRow{
            .path = QStringLiteral("RO"),
            .letters = QStringLiteral("GWDNVK"),
            .localChanges = {"RO/new.txt=mine@1700000500"},
            .item = QStringLiteral("RO/new.txt"),
            .status = QStringLiteral("FileIgnored"),
            .message = QStringLiteral("Not allowed because you don't have permission to add files in that folder"),
            .expectedServer = base,
            .expectedLocal = base + QStringList{"RO/new.txt=mine"}};
    }

    void readOnlyShare()
    {
        QFETCH(ReadOnlyShareRow, row);

        auto &f = *_fixture;
        QVERIFY2(f.setSynced({"RO/a.txt=base", "RO/S/b.txt=b", "c.txt=c"})
                && f.serverSetPermissions(row.path, row.letters, row.recursive) && f.recordSynced() && f.changeLocal(row.localChanges),
            qPrintable(f.errorString()));
        QVERIFY(f.server().clearRecordedRequests());

        EngineRun engine(f);
        const auto first = engine.run();
        QVERIFY(first.finished);
        const auto reported = first.completedItem(row.item);
        QVERIFY2(reported, qPrintable(first.changes().join(QLatin1Char('\n'))));
        QCOMPARE(statusName(reported->_status), row.status);
        QCOMPARE(reported->_errorString, row.message);
        // Nothing the server refuses is even tried.
        for (const QByteArray method : {"PUT", "DELETE", "MOVE", "MKCOL"}) {
            QCOMPARE(f.server().recordedRequests(method, davFiles).size(), 0);
        }

        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(SyncTree::diff(f.serverTree(), row.expectedServer), QString());
        QStringList local = f.localTree();
        const QStringList copies = SyncTree::takeConflictCopies(local);
        QCOMPARE(SyncTree::diff(local, row.expectedLocal), QString());
        QCOMPARE(copies, row.conflictCopies);
        if (copies.isEmpty() && row.expectedLocal == row.expectedServer) {
            QCOMPARE(f.checkJournal(), QString());
        }
    }

    // A transfer that breaks off, or a server that is briefly unavailable, leaves the content
    // each side had before; the runs after the trouble bring both sides together.
    void interruptedTransfer_data()
    {
        QTest::addColumn<InterruptedRow>("row");

        const QStringList fromServer{"c.txt=changed on the server, long enough to be cut@1700000500"};
        const QStringList fromHere{"c.txt=changed here, long enough to be cut off@1700000500"};
        const QStringList serverWins{"A/a.txt=a", "c.txt=changed on the server, long enough to be cut"};
        const QStringList localWins{"A/a.txt=a", "c.txt=changed here, long enough to be cut off"};

        QTest::newRow("download cut short") << InterruptedRow{
            .serverChanges = fromServer,
            .method = QByteArray("GET"),
            .kind = int(CutAnswer),
            .expected = serverWins};
        QTest::newRow("download dropped") << InterruptedRow{
            .serverChanges = fromServer,
            .method = QByteArray("GET"),
            .kind = int(Drop),
            .expected = serverWins};
        QTest::newRow("503 on a download") << InterruptedRow{
            .serverChanges = fromServer,
            .method = QByteArray("GET"),
            .kind = int(Status),
            .status = 503,
            .expected = serverWins};
        // The partial download waits for a resume that never comes.
        QTest::newRow("download cut short, then deleted on the server") << InterruptedRow{
            .serverChanges = fromServer,
            .method = QByteArray("GET"),
            .kind = int(CutAnswer),
            .serverChangesAfter = {"-c.txt"},
            .expected = {"A/a.txt=a"}};
        QTest::newRow("upload cut off in transit") << InterruptedRow{
            .localChanges = fromHere,
            .method = QByteArray("PUT"),
            .kind = int(CutUpload),
            .expected = localWins};
        QTest::newRow("upload dropped") << InterruptedRow{
            .localChanges = fromHere,
            .method = QByteArray("PUT"),
            .kind = int(Drop),
            .expected = localWins};
        QTest::newRow("503 on an upload") << InterruptedRow{
            .localChanges = fromHere,
            .method = QByteArray("PUT"),
            .kind = int(Status),
            .status = 503,
            .expected = localWins};
    }

    void interruptedTransfer()
    {
        QFETCH(InterruptedRow, row);

        auto &f = *_fixture;
        QVERIFY2(f.setSynced({"A/a.txt=a", "c.txt=c"}) && f.changeServer(row.serverChanges)
                && f.changeLocal(row.localChanges),
            qPrintable(f.errorString()));
        TestUtils::TestServer::Fault fault;
        fault.method = row.method;
        fault.path = davFiles + QStringLiteral("c.txt");
        fault.match = TestUtils::TestServer::Fault::Match::Exact;
        fault.count = -1; // Qt sends once more after a dropped connection
        switch (Kind(row.kind)) {
        case Drop:
            fault.drop = true;
            break;
        case CutAnswer:
            fault.cutAfter = 5;
            break;
        case CutUpload:
            fault.dropAfterBytes = 5;
            break;
        case Status:
            fault.status = row.status;
            fault.error = true;
            break;
        }
        QVERIFY(f.server().injectFault(fault) != 0);

        EngineRun engine(f);
        const auto first = engine.run();
        QVERIFY(first.finished);
        const auto failed = first.completedItem(QStringLiteral("c.txt"));
        QVERIFY(failed);
        QVERIFY2(failed->_status != SyncFileItem::Success, qPrintable(statusName(failed->_status)));
        // Each side still has what it had: nothing half-written replaced it.
        const bool download = row.method == "GET";
        QCOMPARE(readAll(f.localPath(QStringLiteral("c.txt"))),
            download ? QByteArray("c") : QByteArray("changed here, long enough to be cut off"));
        QCOMPARE(readAll(f.serverPath(QStringLiteral("c.txt"))),
            download ? QByteArray("changed on the server, long enough to be cut") : QByteArray("c"));

        // Time passes before the next run: what the failed run left behind is no longer fresh.
        const auto leftovers = QDir(f.localPath()).entryList({QStringLiteral("*.~*")}, QDir::Files | QDir::Hidden);
        for (const auto &name : leftovers) {
            QVERIFY2(f.localTouch(name, TestUtils::SyncFixture::defaultMtime), qPrintable(f.errorString()));
        }
        QVERIFY(f.server().resetFaults());
        QVERIFY2(f.changeServer(row.serverChangesAfter), qPrintable(f.errorString()));
        // The failed item waits in the error blacklist; let its wait be over.
        QVERIFY(f.journal().deleteStaleErrorBlacklistEntries({}));
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(f.checkSynced(row.expected), QString());
        // The client's own partial downloads never go up.
        for (const auto &request : f.server().recordedRequests("PUT", davFiles)) {
            QVERIFY2(!request.path.contains(QStringLiteral(".~")), qPrintable(request.path));
        }
    }

    // A full server (507) refuses the upload: the file stays, the run says why once, the next
    // runs do not send it again while the item waits, and after the user asks for all uploads
    // again (space was made) it goes up.
    void insufficientStorage()
    {
        auto &f = *_fixture;
        QVERIFY2(f.setSynced({"A/a.txt=a"}) && f.changeLocal({"A/big.txt=too much for the server@1700000500"}),
            qPrintable(f.errorString()));
        QVERIFY(f.server().injectError("PUT", davFiles + QStringLiteral("A/big.txt"), 507, -1) != 0);
        const QString summary = QStringLiteral("There is insufficient space available on the server for some uploads.");

        EngineRun engine(f);
        const auto first = engine.run();
        QVERIFY(first.finished);
        const auto refused = first.completedItem(QStringLiteral("A/big.txt"));
        QVERIFY(refused);
        QCOMPARE(statusName(refused->_status), statusName(SyncFileItem::DetailError));
        QCOMPARE(refused->_httpErrorCode, 507);
        QVERIFY2(refused->_errorString.startsWith(QStringLiteral("Upload of ")), qPrintable(refused->_errorString));
        QVERIFY2(refused->_errorString.endsWith(QStringLiteral(" exceeds the quota for the folder")),
            qPrintable(refused->_errorString));
        QCOMPARE(first.errors.count(summary), 1);
        QCOMPARE(first.errorCategories.at(first.errors.indexOf(summary)), ErrorCategory::InsufficientRemoteStorage);
        QCOMPARE(f.journal().errorBlacklistEntry(QStringLiteral("A/big.txt"))._errorCategory,
            SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage);
        QCOMPARE(readAll(f.localPath(QStringLiteral("A/big.txt"))), QByteArray("too much for the server"));
        QCOMPARE(f.server().recordedRequests("PUT", davFiles).size(), 1);

        const auto second = engine.run();
        QVERIFY(second.finished);
        const auto waiting = second.completedItem(QStringLiteral("A/big.txt"));
        QVERIFY(waiting);
        QCOMPARE(statusName(waiting->_status), statusName(SyncFileItem::BlacklistedError));
        QCOMPARE(second.errors.count(summary), 1);
        QCOMPARE(f.server().recordedRequests("PUT", davFiles).size(), 1);
        QVERIFY(QFile::exists(f.localPath(QStringLiteral("A/big.txt"))));

        QVERIFY(f.server().resetFaults());
        f.journal().wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage);
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(f.checkSynced({"A/a.txt=a", "A/big.txt=too much for the server"}), QString());
    }

    // The user writes to the file while its transfer is on the wire (the server reads or
    // sends the body slowly). An upload must be followed by the new content, whatever the
    // server got; a download must not overwrite the edit (it survives as a conflict copy).
    // No blacklist wait may hold the changed file back.
    void changedDuringTransfer_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<int>("newSize");
        QTest::addColumn<QStringList>("conflictCopies");

        QTest::newRow("upload, file shrinks") << true << 300 * 1024 << QStringList();
        QTest::newRow("upload, same size") << true << 512 * 1024 << QStringList();
        QTest::newRow("upload, file grows") << true << 700 * 1024 << QStringList();
        QTest::newRow("download") << false << 300 * 1024 << QStringList{SyncTree::contentText(QByteArray(300 * 1024, 'b'))};
    }

    void changedDuringTransfer()
    {
        QFETCH(bool, upload);
        QFETCH(int, newSize);
        QFETCH(QStringList, conflictCopies);

        auto &f = *_fixture;
        const QByteArray first(512 * 1024, 'a');
        const QByteArray edited(newSize, 'b');
        const QString big = QStringLiteral("big.bin");
        QVERIFY2(f.setSynced({"c.txt=c", "big.bin=old"}), qPrintable(f.errorString()));
        QVERIFY2(upload ? f.localWrite(big, first, 1700000500) : f.serverWrite(big, first, 1700000500),
            qPrintable(f.errorString()));
        TestUtils::TestServer::Fault slow;
        slow.method = upload ? "PUT" : "GET";
        slow.path = davFiles + big;
        if (upload) {
            slow.bodyBytesPerSecond = 256 * 1024;
        } else {
            slow.bytesPerSecond = 256 * 1024;
        }
        QVERIFY(f.server().injectFault(slow) != 0);

        EngineRun engine(f);
        bool changed = false;
        QObject::connect(&engine.engine(), &SyncEngine::transmissionProgress, &engine.engine(),
            [&](const ProgressInfo &progress) {
                const auto it = progress._runningItems.constFind(big);
                if (!changed && it != progress._runningItems.cend() && it->progress.completed() > 0) {
                    changed = true;
                    QVERIFY(f.localWrite(big, edited, 1700000600));
                }
            });
        const auto firstRun = engine.run();
        QVERIFY(firstRun.finished);
        QVERIFY(changed);
        QCOMPARE(f.server().recordedRequests(upload ? "PUT" : "GET", davFiles).size(), 1);

        QCOMPARE(engine.runUntilQuiet(), QString());
        const QByteArray atTheName = upload ? edited : first;
        QCOMPARE(readAll(f.serverPath(big)), atTheName);
        QStringList local = f.localTree();
        QCOMPARE(SyncTree::takeConflictCopies(local), conflictCopies);
        QCOMPARE(readAll(f.localPath(big)), atTheName);
        // Nothing else on either side: no partial download left behind or sent up.
        const QStringList expected{QStringLiteral("big.bin=") + SyncTree::contentText(atTheName), QStringLiteral("c.txt=c")};
        QCOMPARE(SyncTree::diff(local, expected), QString());
        QCOMPARE(SyncTree::diff(f.serverTree(), expected), QString());
        if (conflictCopies.isEmpty()) {
            QCOMPARE(f.checkJournal(), QString());
        }
    }

    // A local entry disappears after discovery listed it and before its job runs. A job that
    // could not do its work must not report success; the next runs take the user's deletion
    // to the server or bring the server's version back.
    void vanishesBeforePropagation_data()
    {
        QTest::addColumn<VanishingRow>("row");

        QTest::newRow("new file") << VanishingRow{
            .localChanges = {"n.txt=new@1700000500"},
            .vanishing = QStringLiteral("n.txt"),
            .item = QStringLiteral("n.txt"),
            .status = QStringLiteral("SoftError"),
            .expected = {"c.txt=c", "k.txt=k"}};
        QTest::newRow("edited file") << VanishingRow{
            .localChanges = {"c.txt=edited@1700000500"},
            .vanishing = QStringLiteral("c.txt"),
            .item = QStringLiteral("c.txt"),
            .status = QStringLiteral("SoftError"),
            .expected = {"k.txt=k"}};
        QTest::newRow("file changed on the server") << VanishingRow{
            .serverChanges = {"c.txt=server@1700000500"},
            .vanishing = QStringLiteral("c.txt"),
            .item = QStringLiteral("c.txt"),
            .status = QStringLiteral("Success"),
            .expected = {"c.txt=server", "k.txt=k"}};
        QTest::newRow("new folder") << VanishingRow{
            .localChanges = {"N/x.txt=x@1700000500"},
            .vanishing = QStringLiteral("N"),
            .item = QStringLiteral("N/x.txt"),
            .status = QStringLiteral("SoftError"),
            .expected = {"c.txt=c", "k.txt=k"}};
        // The move on the server needs nothing local; the deletion follows in the next run.
        QTest::newRow("file renamed locally") << VanishingRow{
            .localChanges = {"c.txt -> d.txt"},
            .vanishing = QStringLiteral("d.txt"),
            .item = QStringLiteral("d.txt"),
            .status = QStringLiteral("Success"),
            .expected = {"k.txt=k"}};
    }

    void vanishesBeforePropagation()
    {
        QFETCH(VanishingRow, row);

        auto &f = *_fixture;
        QVERIFY2(f.setSynced({"c.txt=c", "k.txt=k"}) && f.changeServer(row.serverChanges)
                && f.changeLocal(row.localChanges),
            qPrintable(f.errorString()));
        EngineRun engine(f);
        bool removed = false;
        QObject::connect(&engine.engine(), &SyncEngine::aboutToPropagate, &engine.engine(),
            [&](const SyncFileItemVector &) {
                if (!removed) {
                    removed = true;
                    QVERIFY(f.localRemove(row.vanishing));
                }
            });
        const auto first = engine.run();
        QVERIFY(first.finished);
        QVERIFY(removed);
        const auto reported = first.completedItem(row.item);
        QVERIFY2(reported, qPrintable(first.changes().join(QLatin1Char('\n'))));
        QCOMPARE(statusName(reported->_status), row.status);
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(f.checkSynced(row.expected), QString());
    }

private:
    enum Kind { Drop, CutAnswer, CutUpload, Status };
};

QTEST_GUILESS_MAIN(TestSyncEngineFaults)
#include "test_syncenginefaults.moc"
