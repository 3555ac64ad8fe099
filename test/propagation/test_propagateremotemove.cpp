// Local renames and moves carried to the server: one MOVE per moved entry (none for the
// entries below a moved folder), the journal records under the new paths, and the local
// rename undone when the server refuses.

#include "propagation/propagateremotemove.h"
#include "propagationrun.h"
#include "remotechecks.h"
#include "synctestcase.h"

#include "testfiles.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QTest>

using namespace TWC;
using TestUtils::PropagationRun;
using TestUtils::TestServer;

namespace {

struct MoveRefusedRow
{
    // 0: the connection drops
    int status = 0;
    QString itemStatus {};
    QString from = QStringLiteral("a.txt");
    QString to = QStringLiteral("D/b.txt");
};

} // namespace

Q_DECLARE_METATYPE(MoveRefusedRow)

class TestPropagateRemoteMove : public TestUtils::SyncTestCase
{
    Q_OBJECT

    QList<TestServer::RecordedRequest> moves() { return _fixture->server().recordedRequests("MOVE", QStringLiteral("/")); }

    QStringList synced() const
    {
        return {QStringLiteral("a.txt=a"), QStringLiteral("D/d.txt=d"), QStringLiteral("A/x.txt=x"), QStringLiteral("A/S/y.txt=y")};
    }

private slots:
    void testMove_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QByteArray>("destination"); // the end of the Destination header

        QTest::newRow("rename a file") << "a.txt" << "b.txt" << QByteArray("/b.txt");
        QTest::newRow("file into a subfolder") << "a.txt" << "D/a.txt" << QByteArray("/D/a.txt");
        QTest::newRow("name with a blank") << "D/d.txt" << "D/new name.txt" << QByteArray("/D/new%20name.txt");
        QTest::newRow("folder with content") << "A" << "B" << QByteArray("/B");
        QTest::newRow("folder into a subfolder") << "A" << "D/A" << QByteArray("/D/A");
    }

    void testMove()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QByteArray, destination);
        QVERIFY2(_fixture->setSynced(synced()), qPrintable(_fixture->errorString()));
        // The record's checksum outlives the move (the server lists a checksum of its own).
        const QString file = from == QLatin1String("A") ? QStringLiteral("A/x.txt") : from;
        const QByteArray checksum = "SHA1:" + QCryptographicHash::hash(TestUtils::readFile(_fixture->localPath(file)),
            QCryptographicHash::Sha1).toHex();
        QVERIFY(_fixture->journalAlter(file, [&](SyncJournalFileRecord &rec) { rec._checksumHeader = checksum; }));
        const auto idBefore = _fixture->serverEntry(from).fileId;
        QVERIFY(_fixture->changeLocal({from + QStringLiteral(" -> ") + to}));
        QVERIFY(_fixture->server().clearRecordedRequests());

        PropagationRun run(*_fixture);
        QVERIFY2(run.discoverAndRun(), qPrintable(run.errorString()));
        for (const auto &completed : run.completed()) {
            QCOMPARE(PropagationRun::statusName(completed.status), QStringLiteral("Success"));
        }

        const auto expected = _fixture->localTree();
        QCOMPARE(checkSyncedButFolderEtags(*_fixture, expected), QString());
        QCOMPARE(_fixture->serverEntry(to).fileId, idBefore);
        const QString movedFile = QString(file).replace(0, from.size(), to);
        QCOMPARE(_fixture->journalRecord(movedFile)._checksumHeader, checksum);
        QVERIFY(!_fixture->journalRecord(from).isValid());

        // The entries below a moved folder went with it: one request.
        const auto requests = moves();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().rawPath, _fixture->server().davTarget({}, from));
        QVERIFY2(requests.first().header("Destination").endsWith(destination), requests.first().header("Destination").constData());
        QVERIFY(requests.first().header("Destination").startsWith("/remote.php/dav/files/"));
        // Discovery saw the destination free: nothing that appeared there since is replaced.
        QCOMPARE(requests.first().header("Overwrite"), QByteArray("F"));
    }

    // The server kept the old name: the local side gets it back, with its record, so that
    // both sides stay equal and the next run tries again.
    void testMoveRefused_data()
    {
        QTest::addColumn<MoveRefusedRow>("row");

        QTest::newRow("403") << MoveRefusedRow{.status = 403, .itemStatus = "NormalError"};
        QTest::newRow("404") << MoveRefusedRow{.status = 404, .itemStatus = "NormalError"};
        // The destination's folder went away since discovery: the next run sorts it out.
        QTest::newRow("409") << MoveRefusedRow{.status = 409, .itemStatus = "SoftError"};
        QTest::newRow("412") << MoveRefusedRow{.status = 412, .itemStatus = "SoftError"};
        QTest::newRow("423") << MoveRefusedRow{.status = 423, .itemStatus = "FileLocked"};
        QTest::newRow("503") << MoveRefusedRow{.status = 503, .itemStatus = "NormalError"};
        QTest::newRow("507") << MoveRefusedRow{.status = 507, .itemStatus = "NormalError"};
        QTest::newRow("dropped connection") << MoveRefusedRow{.itemStatus = "NormalError"};
        QTest::newRow("folder with content, 403")
            << MoveRefusedRow{.status = 403, .itemStatus = "NormalError", .from = "A", .to = "D/B"};
        QTest::newRow("folder with content, 412")
            << MoveRefusedRow{.status = 412, .itemStatus = "SoftError", .from = "A", .to = "D/B"};
    }

    void testMoveRefused()
    {
        QFETCH(MoveRefusedRow, row);
        QVERIFY2(_fixture->setSynced(synced()), qPrintable(_fixture->errorString()));
        QVERIFY(_fixture->changeLocal({row.from + QStringLiteral(" -> ") + row.to}));
        const auto source = QUrl::fromPercentEncoding(_fixture->server().davTarget({}, row.from));
        if (row.status == 0) {
            QVERIFY(_fixture->server().injectDrop("MOVE", source, -1));
        } else {
            QVERIFY(_fixture->server().injectError("MOVE", source, row.status));
        }

        PropagationRun run(*_fixture);
        QVERIFY2(run.discoverAndRun(), qPrintable(run.errorString()));
        const auto completed = run.completedItem(row.to);
        QCOMPARE(PropagationRun::statusName(completed.status), row.itemStatus);
        QCOMPARE(completed.category, ErrorCategory::GenericError);
        QVERIFY(!completed.errorString.isEmpty());
        QCOMPARE(checkSyncedButFolderEtags(*_fixture, synced() << QStringLiteral("A/") << QStringLiteral("A/S/") << QStringLiteral("D/")), QString());
        QVERIFY(!_fixture->journalRecord(row.to).isValid());
        // One request (a dropped connection is sent again by the network layer).
        QCOMPARE(moves().size() == 1, row.status != 0);
    }

    // An entry below a folder moved earlier in the run sends nothing; inside an encrypted
    // folder its encrypted name is rebuilt under the parent's encrypted name.
    void testEncryptedNameFollowsMovedParent()
    {
        QVERIFY2(_fixture->setSynced({QStringLiteral("A/x.txt=x")}), qPrintable(_fixture->errorString()));
        QVERIFY(_fixture->journalAlter(QStringLiteral("A"), [](SyncJournalFileRecord &rec) { rec._e2eMangledName = "MANGLED"; }));
        QVERIFY(_fixture->changeLocal({QStringLiteral("A -> B")}) && _fixture->changeServer({QStringLiteral("A -> B")}));
        QVERIFY(_fixture->server().clearRecordedRequests());

        PropagationRun run(*_fixture);
        run.propagator()._folderRenames.insert(QStringLiteral("A"), QStringLiteral("B"));
        auto item = PropagationRun::item(QStringLiteral("A/x.txt -> B/x.txt RENAME Up File"));
        item->_encryptedFileName = QStringLiteral("OLDPARENT/enc123");
        QVERIFY(run.run({item}));
        QCOMPARE(run.completedLines(true), QStringList{QStringLiteral("B/x.txt Success")});
        QVERIFY(moves().isEmpty());
        QCOMPARE(_fixture->journalRecord(QStringLiteral("B/x.txt"))._e2eMangledName, QByteArray("MANGLED/enc123"));
        QVERIFY(!_fixture->journalRecord(QStringLiteral("A/x.txt")).isValid());
    }

    // The server never sees the placeholder suffix. A plain file whose target is only there
    // with the suffix is renamed to its target first.
    void testSuffixPlaceholders_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("localBefore"); // the name the moved file has locally
        QTest::addColumn<QString>("localAfter");

        QTest::newRow("placeholder") << "a.txt.vsfx -> b.txt.vsfx RENAME Up VirtualFile" << "b.txt.vsfx" << "b.txt.vsfx";
        QTest::newRow("plain file under a placeholder name") << "a.txt -> b.txt RENAME Up File" << "b.txt.vsfx" << "b.txt";
        QTest::newRow("plain file") << "a.txt -> b.txt RENAME Up File" << "b.txt" << "b.txt";
    }

    void testSuffixPlaceholders()
    {
        QFETCH(QString, item);
        QFETCH(QString, localBefore);
        QFETCH(QString, localAfter);
        QVERIFY(_fixture->serverWrite(QStringLiteral("a.txt"), "a"));
        QVERIFY(_fixture->localWrite(localBefore, "a"));
        QVERIFY(_fixture->server().clearRecordedRequests());

        PropagationRun run(*_fixture);
        run.options.vfs = QSharedPointer<Vfs>(new RecordingVfs(Vfs::WithSuffix, QStringLiteral(".vsfx")));
        QVERIFY(run.run(PropagationRun::items({item})));
        QCOMPARE(run.completed().size(), 1);
        QCOMPARE(PropagationRun::statusName(run.completed().first().status), QStringLiteral("Success"));

        const auto requests = moves();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().rawPath, _fixture->server().davTarget({}, QStringLiteral("a.txt")));
        QCOMPARE(requests.first().header("Destination"), _fixture->server().davTarget({}, QStringLiteral("b.txt")));
        QVERIFY(!_fixture->serverEntry(QStringLiteral("b.txt")).fileId.isEmpty());
        QVERIFY(QFileInfo::exists(_fixture->localPath(localAfter)));
        QCOMPARE(QFileInfo::exists(_fixture->localPath(localBefore)), localBefore == localAfter);
    }

    // The pin state moves with the entry; the old path falls back to inheriting.
    void testPinStateFollows()
    {
        QVERIFY2(_fixture->setSynced(synced()), qPrintable(_fixture->errorString()));
        QVERIFY(_fixture->changeLocal({QStringLiteral("a.txt -> b.txt")}));
        auto vfs = new RecordingVfs;
        vfs->pinStates[QStringLiteral("a.txt")] = PinState::OnlineOnly;

        PropagationRun run(*_fixture);
        run.options.vfs = QSharedPointer<Vfs>(vfs);
        QVERIFY2(run.discoverAndRun(), qPrintable(run.errorString()));
        QCOMPARE(run.completedLines(true), QStringList{QStringLiteral("b.txt Success")});
        QCOMPARE(vfs->pinStates.value(QStringLiteral("b.txt")), PinState::OnlineOnly);
        QCOMPARE(vfs->pinStates.value(QStringLiteral("a.txt")), PinState::Inherited);
    }

    // Any success but 201 is not the move the client asked for; the local rename stays for
    // the next run to sort out.
    void testMoveWrongSuccess()
    {
        QVERIFY2(_fixture->setSynced(synced()), qPrintable(_fixture->errorString()));
        QVERIFY(_fixture->changeLocal({QStringLiteral("a.txt -> b.txt")}));
        QVERIFY(_fixture->server().injectStatus("MOVE", QStringLiteral("/"), 204));

        PropagationRun run(*_fixture);
        QVERIFY2(run.discoverAndRun(), qPrintable(run.errorString()));
        QCOMPARE(run.completedLines(true),
            QStringList{QStringLiteral(
                "b.txt NormalError: Wrong HTTP code returned by server. Expected 201, but received \"204 No Content\".")});
        QVERIFY(QFileInfo::exists(_fixture->localPath(QStringLiteral("b.txt"))));
        QVERIFY(!_fixture->serverEntry(QStringLiteral("a.txt")).fileId.isEmpty());
        QVERIFY(_fixture->journalRecord(QStringLiteral("a.txt")).isValid());
        QVERIFY(!_fixture->journalRecord(QStringLiteral("b.txt")).isValid());
    }

    // A folder moved in this run takes its selective-sync exclusions along; names that only
    // start alike stay.
    void testSelectiveSyncFollowsMovedFolder()
    {
        auto &journal = _fixture->journal();
        QVERIFY(journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList,
            {QStringLiteral("a/sub/"), QStringLiteral("ab/"), QStringLiteral("a/"), QStringLiteral("x/a/")}));
        QVERIFY(journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, {QStringLiteral("a/w/")}));
        QVERIFY(PropagateRemoteMove::adjustSelectiveSync(&journal, QStringLiteral("a"), QStringLiteral("b/c")));
        bool ok = false;
        QCOMPARE(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            (QStringList{QStringLiteral("b/c/sub/"), QStringLiteral("ab/"), QStringLiteral("b/c/"), QStringLiteral("x/a/")}));
        QVERIFY(ok);
        QCOMPARE(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok), QStringList{QStringLiteral("a/w/")});
    }

    // Once an abort is requested, a job that starts sends nothing and reports nothing.
    void testAbortedBeforeStart()
    {
        QVERIFY2(_fixture->setSynced(synced()), qPrintable(_fixture->errorString()));
        QVERIFY(_fixture->changeLocal({QStringLiteral("a.txt -> b.txt")}));
        PropagationRun run(*_fixture);
        auto item = PropagationRun::item(QStringLiteral("a.txt -> b.txt RENAME Up File"));
        auto job = new PropagateRemoteMove(&run.propagator(), item);
        QSignalSpy finished(job, &PropagatorJob::finished);
        run.propagator()._abortRequested = true;
        job->start();
        QVERIFY(run.propagator()._activeJobList.isEmpty());
        QCOMPARE(finished.count(), 0);
        QCOMPARE(item->_status, SyncFileItem::NoStatus);
        delete job;
        QVERIFY(moves().isEmpty());
        QVERIFY(_fixture->journalRecord(QStringLiteral("a.txt")).isValid());
    }
};

QTEST_GUILESS_MAIN(TestPropagateRemoteMove)
#include "test_propagateremotemove.moc"
