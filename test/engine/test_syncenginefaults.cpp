// Whole sync runs that meet trouble on the way: files locked on the server, read-only shares,
// connections that break mid-transfer, a full server, and local files that change or vanish
// while a run is going. The user's content must survive every one of them, and the runs after
// the trouble is over must end with both sides equal.

#include "enginerun.h"
#include "progressinfo.h"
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

// Takes the conflict copies out of a tree's lines; their contents, sorted.
QStringList takeConflictCopies(QStringList &lines)
{
    QStringList contents;
    for (auto it = lines.begin(); it != lines.end();) {
        if (it->contains(QStringLiteral(" (conflicted copy "))) {
            contents.append(it->section(QLatin1Char('='), 1).section(QLatin1Char('@'), 0, 0));
            it = lines.erase(it);
        } else {
            ++it;
        }
    }
    contents.sort();
    return contents;
}

// Adds the file-locking extension to the server's capabilities and hands them to the account.
bool offerLocking(TestUtils::SyncFixture &f)
{
    return f.mergeServerCapabilities({{QStringLiteral("files"), QJsonObject{{QStringLiteral("locking"), QStringLiteral("1.0")}}}});
}

} // namespace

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
        // The server offers the locking extension: its listings name the lock to the client.
        QTest::addColumn<bool>("serverLocking");
        QTest::addColumn<QStringList>("localChanges");
        QTest::addColumn<QByteArray>("refusedMethod");
        QTest::addColumn<QString>("item"); // the item that ends FileLocked
        QTest::addColumn<bool>("retried"); // the next run, lock still held, tries again
        QTest::addColumn<QStringList>("localWhileLocked");
        QTest::addColumn<QStringList>("expected"); // without conflict copies
        QTest::addColumn<QStringList>("conflictCopies");

        const QStringList base{"L/a.txt=base", "L/other.txt=o"};
        QTest::newRow("edited") << false << QStringList{"L/a.txt=mine@1700000500"} << QByteArray("PUT")
                                << QStringLiteral("L/a.txt") << true << QStringList{"L/a.txt=mine", "L/other.txt=o"}
                                << base << QStringList{"mine"};
        // Knowing the lock, the client makes the file read-only; an editor then saves anew.
        QTest::newRow("saved anew, the server offers locking")
            << true << QStringList{"-L/a.txt", "L/a.txt=mine@1700000500"} << QByteArray("PUT") << QStringLiteral("L/a.txt")
            << true << QStringList{"L/a.txt=mine", "L/other.txt=o"} << base << QStringList{"mine"};
        // With locking the listing names the lock, but only its owner learns the token that
        // would let a DELETE past it.
        for (const bool locking : {false, true}) {
            QTest::addRow("deleted%s", locking ? ", the server offers locking" : "")
                << locking << QStringList{"-L/a.txt"} << QByteArray("DELETE") << QStringLiteral("L/a.txt") << true
                << QStringList{"L/other.txt=o"} << base << QStringList();
        }
        for (const bool locking : {false, true}) {
            QTest::addRow("renamed%s", locking ? ", the server offers locking" : "")
                << locking << QStringList{"L/a.txt -> L/b.txt"} << QByteArray("MOVE") << QStringLiteral("L/b.txt")
                << false << base << base << QStringList();
        }
    }

    void lockedOnServer()
    {
        QFETCH(bool, serverLocking);
        QFETCH(QStringList, localChanges);
        QFETCH(QByteArray, refusedMethod);
        QFETCH(QString, item);
        QFETCH(bool, retried);
        QFETCH(QStringList, localWhileLocked);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, conflictCopies);

        auto &f = *_fixture;
        if (serverLocking) {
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
        QVERIFY2(f.changeLocal(localChanges), qPrintable(f.errorString()));
        QVERIFY(f.server().clearRecordedRequests());

        for (int run = 1; run <= (retried ? 2 : 1); ++run) {
            const auto result = engine.run();
            QVERIFY(result.finished);
            const auto locked = result.completedItem(item);
            QVERIFY2(locked, qPrintable(result.changes().join(QLatin1Char('\n'))));
            QCOMPARE(statusName(locked->_status), statusName(SyncFileItem::FileLocked));
            QCOMPARE(locked->_httpErrorCode, 423);
            QVERIFY2(locked->_errorString.contains(QStringLiteral("locked")), qPrintable(locked->_errorString));
            QVERIFY(!f.journal().errorBlacklistEntry(locked->_file).isValid());
            QCOMPARE(result.followUp, SyncEngine::FollowUpNow);
            QCOMPARE(SyncTree::diff(f.localTree(), localWhileLocked), QString());
            QCOMPARE(SyncTree::diff(f.serverTree(), QStringList{"L/a.txt=base", "L/other.txt=o"}), QString());
            QCOMPARE(f.server().recordedRequests(refusedMethod, davFiles).size(), run);
        }

        QVERIFY(f.server().clearLock(f.user(), QStringLiteral("L/a.txt")));
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(SyncTree::diff(f.serverTree(), expected), QString());
        QStringList local = f.localTree();
        QCOMPARE(takeConflictCopies(local), conflictCopies);
        QCOMPARE(SyncTree::diff(local, expected), QString());
    }

    // Shares that do not let the user write, delete or add: the run undoes what the server
    // refuses by bringing back the server's version, and the user's own content stays on disk.
    void readOnlyShare_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("letters");
        QTest::addColumn<bool>("recursive");
        QTest::addColumn<QStringList>("localChanges");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("expectedServer");
        // Without conflict copies; those are listed by content below.
        QTest::addColumn<QStringList>("expectedLocal");
        QTest::addColumn<QStringList>("conflictCopies");

        const QStringList base{"RO/a.txt=base", "RO/S/b.txt=b", "c.txt=c"};
        QTest::newRow("file without W edited")
            << QStringLiteral("RO/a.txt") << QStringLiteral("GDNV") << false << QStringList{"RO/a.txt=mine@1700000500"}
            << QStringLiteral("RO/a.txt") << QStringLiteral("Restoration")
            << QStringLiteral("Not allowed to upload this file because it is read-only on the server, restoring")
            << base << base << QStringList{"mine"};
        QTest::newRow("file without D deleted")
            << QStringLiteral("RO/a.txt") << QStringLiteral("GWNV") << false << QStringList{"-RO/a.txt"}
            << QStringLiteral("RO/a.txt") << QStringLiteral("Restoration") << QStringLiteral("Not allowed to remove, restoring")
            << base << base << QStringList();
        QTest::newRow("folder without D deleted")
            << QStringLiteral("RO") << QStringLiteral("GWNVCK") << true << QStringList{"-RO"}
            << QStringLiteral("RO/S/b.txt") << QStringLiteral("Restoration")
            << QStringLiteral("Not allowed to remove, restoring") << base << base << QStringList();
        QTest::newRow("new file in a folder without C")
            << QStringLiteral("RO") << QStringLiteral("GWDNVK") << false << QStringList{"RO/new.txt=mine@1700000500"}
            << QStringLiteral("RO/new.txt") << QStringLiteral("FileIgnored")
            << QStringLiteral("Not allowed because you don't have permission to add files in that folder") << base
            << base + QStringList{"RO/new.txt=mine"} << QStringList();
    }

    void readOnlyShare()
    {
        QFETCH(QString, path);
        QFETCH(QString, letters);
        QFETCH(bool, recursive);
        QFETCH(QStringList, localChanges);
        QFETCH(QString, item);
        QFETCH(QString, status);
        QFETCH(QString, message);
        QFETCH(QStringList, expectedServer);
        QFETCH(QStringList, expectedLocal);
        QFETCH(QStringList, conflictCopies);

        auto &f = *_fixture;
        QVERIFY2(f.setSynced({"RO/a.txt=base", "RO/S/b.txt=b", "c.txt=c"}) && f.serverSetPermissions(path, letters, recursive)
                && f.recordSynced() && f.changeLocal(localChanges),
            qPrintable(f.errorString()));
        QVERIFY(f.server().clearRecordedRequests());

        EngineRun engine(f);
        const auto first = engine.run();
        QVERIFY(first.finished);
        const auto reported = first.completedItem(item);
        QVERIFY2(reported, qPrintable(first.changes().join(QLatin1Char('\n'))));
        QCOMPARE(statusName(reported->_status), status);
        QCOMPARE(reported->_errorString, message);
        // Nothing the server refuses is even tried.
        for (const QByteArray method : {"PUT", "DELETE", "MOVE", "MKCOL"}) {
            QCOMPARE(f.server().recordedRequests(method, davFiles).size(), 0);
        }

        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(SyncTree::diff(f.serverTree(), expectedServer), QString());
        QStringList local = f.localTree();
        const QStringList copies = takeConflictCopies(local);
        QCOMPARE(SyncTree::diff(local, expectedLocal), QString());
        QCOMPARE(copies, conflictCopies);
        if (copies.isEmpty() && expectedLocal == expectedServer) {
            QCOMPARE(f.checkJournal(), QString());
        }
    }

    // A transfer that breaks off, or a server that is briefly unavailable, leaves the content
    // each side had before; the runs after the trouble bring both sides together.
    void interruptedTransfer_data()
    {
        QTest::addColumn<QStringList>("serverChanges");
        QTest::addColumn<QStringList>("localChanges");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("serverChangesAfter"); // between the failed run and the next
        QTest::addColumn<QStringList>("expected");

        const QStringList fromServer{"c.txt=changed on the server, long enough to be cut@1700000500"};
        const QStringList fromHere{"c.txt=changed here, long enough to be cut off@1700000500"};
        const QStringList none;
        const QStringList serverWins{"A/a.txt=a", "c.txt=changed on the server, long enough to be cut"};
        const QStringList localWins{"A/a.txt=a", "c.txt=changed here, long enough to be cut off"};

        QTest::newRow("download cut short")
            << fromServer << none << QByteArray("GET") << int(CutAnswer) << 0 << none << serverWins;
        QTest::newRow("download dropped") << fromServer << none << QByteArray("GET") << int(Drop) << 0 << none << serverWins;
        QTest::newRow("503 on a download")
            << fromServer << none << QByteArray("GET") << int(Status) << 503 << none << serverWins;
        // The partial download waits for a resume that never comes.
        QTest::newRow("download cut short, then deleted on the server")
            << fromServer << none << QByteArray("GET") << int(CutAnswer) << 0 << QStringList{"-c.txt"}
            << QStringList{"A/a.txt=a"};
        QTest::newRow("upload cut off in transit")
            << none << fromHere << QByteArray("PUT") << int(CutUpload) << 0 << none << localWins;
        QTest::newRow("upload dropped") << none << fromHere << QByteArray("PUT") << int(Drop) << 0 << none << localWins;
        QTest::newRow("503 on an upload")
            << none << fromHere << QByteArray("PUT") << int(Status) << 503 << none << localWins;
    }

    void interruptedTransfer()
    {
        QFETCH(QStringList, serverChanges);
        QFETCH(QStringList, localChanges);
        QFETCH(QByteArray, method);
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(QStringList, serverChangesAfter);
        QFETCH(QStringList, expected);

        auto &f = *_fixture;
        QVERIFY2(f.setSynced({"A/a.txt=a", "c.txt=c"}) && f.changeServer(serverChanges) && f.changeLocal(localChanges),
            qPrintable(f.errorString()));
        TestUtils::TestServer::Fault fault;
        fault.method = method;
        fault.path = davFiles + QStringLiteral("c.txt");
        fault.match = TestUtils::TestServer::Fault::Match::Exact;
        fault.count = -1; // Qt sends once more after a dropped connection
        switch (Kind(kind)) {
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
            fault.status = status;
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
        const bool download = method == "GET";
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
        QVERIFY2(f.changeServer(serverChangesAfter), qPrintable(f.errorString()));
        // The failed item waits in the error blacklist; let its wait be over.
        QVERIFY(f.journal().deleteStaleErrorBlacklistEntries({}));
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(f.checkSynced(expected), QString());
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
        QCOMPARE(takeConflictCopies(local), conflictCopies);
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
        QTest::addColumn<QStringList>("serverChanges");
        QTest::addColumn<QStringList>("localChanges");
        QTest::addColumn<QString>("vanishing");
        QTest::addColumn<QString>("item");
        // Of the item in the run it vanished in. An upload that finds no file to open ends
        // softly: the next run sees it gone.
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("expected");

        const QStringList none;
        QTest::newRow("new file") << none << QStringList{"n.txt=new@1700000500"} << QStringLiteral("n.txt")
                                  << QStringLiteral("n.txt") << QStringLiteral("SoftError")
                                  << QStringList{"c.txt=c", "k.txt=k"};
        QTest::newRow("edited file") << none << QStringList{"c.txt=edited@1700000500"} << QStringLiteral("c.txt")
                                     << QStringLiteral("c.txt") << QStringLiteral("SoftError") << QStringList{"k.txt=k"};
        QTest::newRow("file changed on the server")
            << QStringList{"c.txt=server@1700000500"} << none << QStringLiteral("c.txt") << QStringLiteral("c.txt")
            << QStringLiteral("Success") << QStringList{"c.txt=server", "k.txt=k"};
        QTest::newRow("new folder") << none << QStringList{"N/x.txt=x@1700000500"} << QStringLiteral("N")
                                    << QStringLiteral("N/x.txt") << QStringLiteral("SoftError")
                                    << QStringList{"c.txt=c", "k.txt=k"};
        // The move on the server needs nothing local; the deletion follows in the next run.
        QTest::newRow("file renamed locally") << none << QStringList{"c.txt -> d.txt"} << QStringLiteral("d.txt")
                                              << QStringLiteral("d.txt") << QStringLiteral("Success")
                                              << QStringList{"k.txt=k"};
    }

    void vanishesBeforePropagation()
    {
        QFETCH(QStringList, serverChanges);
        QFETCH(QStringList, localChanges);
        QFETCH(QString, vanishing);
        QFETCH(QString, item);
        QFETCH(QString, status);
        QFETCH(QStringList, expected);

        auto &f = *_fixture;
        QVERIFY2(f.setSynced({"c.txt=c", "k.txt=k"}) && f.changeServer(serverChanges) && f.changeLocal(localChanges),
            qPrintable(f.errorString()));
        EngineRun engine(f);
        bool removed = false;
        QObject::connect(&engine.engine(), &SyncEngine::aboutToPropagate, &engine.engine(),
            [&](const SyncFileItemVector &) {
                if (!removed) {
                    removed = true;
                    QVERIFY(f.localRemove(vanishing));
                }
            });
        const auto first = engine.run();
        QVERIFY(first.finished);
        QVERIFY(removed);
        const auto reported = first.completedItem(item);
        QVERIFY2(reported, qPrintable(first.changes().join(QLatin1Char('\n'))));
        QCOMPARE(statusName(reported->_status), status);
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(f.checkSynced(expected), QString());
    }

private:
    enum Kind { Drop, CutAnswer, CutUpload, Status };
};

QTEST_GUILESS_MAIN(TestSyncEngineFaults)
#include "test_syncenginefaults.moc"
