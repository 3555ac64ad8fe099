// Removals carried to the server: the DELETE each item sends (with its lock token and
// trash-bin wish), the status every server answer becomes, and the journal afterwards.

#include "propagation/propagateremotedelete.h"
#include "propagation/tallowinpropagator.h"
#include "propagationrun.h"
#include "remotechecks.h"
#include "synctestcase.h"
#include "utility.h"

#include <QTest>

using namespace TWC;
using TestUtils::PropagationRun;
using TestUtils::TestServer;

namespace {

struct DeleteRow
{
    QString item {};
    bool permanent = false;
    // before the run
    QStringList serverChanges {};
    // both sides afterwards
    QStringList expected {};
    QStringList trashed {};
};

struct DeleteFailRow
{
    // 0: the connection drops
    int status = 0;
    QString itemStatus = QStringLiteral("NormalError");
    ErrorCategory category = ErrorCategory::GenericError;
    // a part of the error text
    QString text {};
};

} // namespace

Q_DECLARE_METATYPE(DeleteRow)
Q_DECLARE_METATYPE(DeleteFailRow)

class TestPropagateRemoteDelete : public TestUtils::SyncTestCase
{
    Q_OBJECT

    QList<TestServer::RecordedRequest> deletes() { return _fixture->server().recordedRequests("DELETE", QStringLiteral("/")); }

private slots:
    // The user removed the entry locally; the run removes it on the server and forgets it.
    void testDelete_data()
    {
        QTest::addColumn<DeleteRow>("row");

        const QStringList untouched{QStringLiteral("A/"), QStringLiteral("A/B/"), QStringLiteral("A/B/y.txt=y"),
            QStringLiteral("A/x.txt=x"), QStringLiteral("C/"), QStringLiteral("C/c.txt=c")};
        QTest::newRow("file")
            << DeleteRow{.item = "a.txt REMOVE Up File", .expected = untouched, .trashed = {QStringLiteral("a.txt")}};
        QTest::newRow("file, permanently")
            << DeleteRow{.item = "a.txt REMOVE Up File", .permanent = true, .expected = untouched};
        QTest::newRow("folder with content") << DeleteRow{.item = "A REMOVE Up Directory",
            .expected = {QStringLiteral("C/"), QStringLiteral("C/c.txt=c"), QStringLiteral("a.txt=a")},
            .trashed = {QStringLiteral("A")}};
        QTest::newRow("file in a folder") << DeleteRow{.item = "C/c.txt REMOVE Up File",
            .expected = {QStringLiteral("A/"), QStringLiteral("A/B/"), QStringLiteral("A/B/y.txt=y"),
                QStringLiteral("A/x.txt=x"), QStringLiteral("C/"), QStringLiteral("a.txt=a")},
            .trashed = {QStringLiteral("C/c.txt")}};
        // 404: somebody removed it on the server meanwhile; nothing is left to do.
        QTest::newRow("gone on the server already") << DeleteRow{.item = "a.txt REMOVE Up File",
            .serverChanges = {QStringLiteral("-a.txt")}, .expected = untouched};
    }

    void testDelete()
    {
        QFETCH(DeleteRow, row);
        QVERIFY2(_fixture->setSynced({QStringLiteral("a.txt=a"), QStringLiteral("A/x.txt=x"), QStringLiteral("A/B/y.txt=y"),
                     QStringLiteral("C/c.txt=c")}),
            qPrintable(_fixture->errorString()));
        auto items = PropagationRun::items({row.item});
        const auto path = items.first()->_file;
        QVERIFY(_fixture->changeLocal({QLatin1Char('-') + path}) && _fixture->changeServer(row.serverChanges));
        if (row.permanent) {
            items.first()->_synchronizationOptions = SyncFileItem::SynchronizationOptions::WantsPermanentDeletion;
        }
        QVERIFY(_fixture->server().clearRecordedRequests());

        PropagationRun run(*_fixture);
        QVERIFY(run.run(items));
        QCOMPARE(run.completedLines(true), QStringList{path + QStringLiteral(" Success")});
        QCOMPARE(checkSyncedButFolderEtags(*_fixture, row.expected), QString());
        // checkSynced() also finds records of entries that are gone (for a folder: below it).
        QCOMPARE(_fixture->server().trashedPaths(), row.trashed);

        const auto requests = deletes();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().rawPath, _fixture->server().davTarget({}, path));
        QCOMPARE(requests.first().status, row.serverChanges.isEmpty() ? 204 : 404);
        QCOMPARE(requests.first().header("X-VY-Skip-Trashbin"), row.permanent ? QByteArray("true") : QByteArray());
        QVERIFY(!requests.first().hasHeader("If"));
    }

    // A failed DELETE keeps the server entry and the record, so that the next run tries again.
    void testDeleteFails_data()
    {
        QTest::addColumn<DeleteFailRow>("row");

        QTest::newRow("403") << DeleteFailRow{.status = 403};
        QTest::newRow("409") << DeleteFailRow{.status = 409};
        QTest::newRow("412") << DeleteFailRow{.status = 412, .itemStatus = "SoftError"};
        QTest::newRow("423") << DeleteFailRow{.status = 423, .itemStatus = "FileLocked"};
        QTest::newRow("503") << DeleteFailRow{.status = 503};
        QTest::newRow("507") << DeleteFailRow{.status = 507};
        QTest::newRow("dropped connection") << DeleteFailRow{.category = ErrorCategory::NetworkError};
        QTest::newRow("200 is no deletion") << DeleteFailRow{.status = 200,
            .text = "Wrong HTTP code returned by server. Expected 204, but received \"200 OK\"."};
    }

    void testDeleteFails()
    {
        QFETCH(DeleteFailRow, row);
        QVERIFY2(_fixture->setSynced({QStringLiteral("A/x.txt=x")}), qPrintable(_fixture->errorString()));
        QVERIFY(_fixture->changeLocal({QStringLiteral("-A")}));
        const auto target = QUrl::fromPercentEncoding(_fixture->server().davTarget({}, QStringLiteral("A")));
        if (row.status == 0) {
            // Qt sends once more after a connection closed without an answer.
            QVERIFY(_fixture->server().injectDrop("DELETE", target, -1));
        } else if (row.status == 200) {
            QVERIFY(_fixture->server().injectStatus("DELETE", target, 200));
        } else {
            QVERIFY(_fixture->server().injectError("DELETE", target, row.status));
        }

        PropagationRun run(*_fixture);
        QVERIFY(run.run(PropagationRun::items({QStringLiteral("A REMOVE Up Directory")})));
        const auto completed = run.completedItem(QStringLiteral("A"));
        QCOMPARE(PropagationRun::statusName(completed.status), row.itemStatus);
        QCOMPARE(completed.category, row.category);
        QVERIFY(!completed.errorString.isEmpty());
        QVERIFY2(completed.errorString.contains(row.text), qPrintable(completed.errorString));
        QCOMPARE(run.propagator()._anotherSyncNeeded, row.status == 423);

        QCOMPARE(TestUtils::SyncTree::diff(_fixture->serverTree(), (QStringList{QStringLiteral("A/"), QStringLiteral("A/x.txt=x")})), QString());
        QVERIFY(_fixture->journalRecord(QStringLiteral("A")).isValid());
        QVERIFY(_fixture->journalRecord(QStringLiteral("A/x.txt")).isValid());
        QVERIFY(run.propagator()._activeJobList.isEmpty());
    }

    // A file somebody locked is deleted with the lock's token in an If header that names the
    // very resource of the request, written as in the request line; the server refuses the
    // token for any other resource.
    void testLockedFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("knowsLock"); // the item carries the lock token
        QTest::addColumn<QString>("itemStatus");

        QTest::newRow("plain name") << "D/locked.txt" << true << "Success";
        QTest::newRow("name that needs encoding") << "D/a #1 ü.txt" << true << "Success";
        QTest::newRow("without the token") << "D/locked.txt" << false << "FileLocked";
    }

    void testLockedFile()
    {
        QFETCH(QString, path);
        QFETCH(bool, knowsLock);
        QFETCH(QString, itemStatus);
        QVERIFY2(_fixture->setSynced({path + QStringLiteral("=l")}), qPrintable(_fixture->errorString()));
        QVERIFY(_fixture->changeLocal({QLatin1Char('-') + path}));
        TestServer::Lock lock;
        lock.owner = QStringLiteral("bob");
        const auto token = _fixture->server().setLock({}, path, lock);
        QVERIFY(!token.isEmpty());

        // Item lines are split at blanks: name the path afterwards.
        auto item = PropagationRun::item(QStringLiteral("placeholder REMOVE Up File"));
        QVERIFY(item);
        item->_file = item->_originalFile = path;
        if (knowsLock) {
            item->_locked = SyncFileItemEnums::LockStatus::LockedItem;
            item->_lockToken = QString::fromUtf8(token);
        }
        PropagationRun run(*_fixture);
        QVERIFY(run.run({item}));
        QCOMPARE(PropagationRun::statusName(run.completedItem(path).status), itemStatus);

        const auto requests = deletes();
        QCOMPARE(requests.size(), 1);
        if (knowsLock) {
            const auto requestUrl = _fixture->server().url().toEncoded() + requests.first().rawPath;
            QCOMPARE(requests.first().header("If"), "<" + requestUrl + "> (<opaquelocktoken:" + token + ">)");
            QCOMPARE(checkSyncedButFolderEtags(*_fixture, {QStringLiteral("D/")}), QString());
        } else {
            QVERIFY(!requests.first().hasHeader("If"));
            QVERIFY(_fixture->journalRecord(path).isValid());
        }
    }

    // A sync folder below the server's root: the If header names the full server path, the
    // one the DELETE goes to, not the path inside the sync folder.
    void testLockedFileBelowRemoteFolder()
    {
        QVERIFY(_fixture->serverWrite(QStringLiteral("sub/D/locked.txt"), "l"));
        TestServer::Lock lock;
        lock.owner = QStringLiteral("bob");
        const auto token = _fixture->server().setLock({}, QStringLiteral("sub/D/locked.txt"), lock);
        QVERIFY(!token.isEmpty());
        SyncJournalFileRecord record;
        record._path = "D/locked.txt";
        record._type = ItemTypeFile;
        QVERIFY(_fixture->journal().setFileRecord(record));

        QSet<QString> bulkUploadBlackList;
        TallowinPropagator propagator(_fixture->account(), _fixture->localPath(), QStringLiteral("/sub/"),
            &_fixture->journal(), bulkUploadBlackList);
        auto item = PropagationRun::item(QStringLiteral("D/locked.txt REMOVE Up File"));
        item->_locked = SyncFileItemEnums::LockStatus::LockedItem;
        item->_lockToken = QString::fromUtf8(token);
        auto job = new PropagateRemoteDelete(&propagator, item);
        QVERIFY(TestUtils::SyncFixture::runUntil(job, &PropagatorJob::finished, [job] { job->start(); }));
        QCOMPARE(PropagationRun::statusName(item->_status), QStringLiteral("Success"));

        const auto requests = deletes();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().path, QUrl::fromPercentEncoding(_fixture->server().davTarget({}, QStringLiteral("sub/D/locked.txt"))));
        QCOMPARE(requests.first().header("If"),
            "<" + _fixture->server().url().toEncoded() + requests.first().rawPath + "> (<opaquelocktoken:" + token + ">)");
        QVERIFY(!_fixture->journalRecord(QStringLiteral("D/locked.txt")).isValid());
        QVERIFY(_fixture->serverEntry(QStringLiteral("sub/D/locked.txt")).fileId.isEmpty());
    }

    // The local name of a placeholder carries the suffix; the server's does not.
    void testSuffixPlaceholder()
    {
        QVERIFY(_fixture->serverWrite(QStringLiteral("a.txt"), "a"));
        QVERIFY(_fixture->server().clearRecordedRequests());
        PropagationRun run(*_fixture);
        run.options.vfs = QSharedPointer<Vfs>(new RecordingVfs(Vfs::WithSuffix, QStringLiteral(".vsfx")));
        QVERIFY(run.run(PropagationRun::items({QStringLiteral("a.txt.vsfx REMOVE Up VirtualFile")})));
        QCOMPARE(run.completedLines(true), QStringList{QStringLiteral("a.txt.vsfx Success")});
        const auto requests = deletes();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().rawPath, _fixture->server().davTarget({}, QStringLiteral("a.txt")));
        QCOMPARE(requests.first().status, 204);
    }

    // Entries of end-to-end encrypted folders need the encrypted-folder jobs; a plain DELETE
    // would leave the folder's metadata naming a file that is gone.
    void testEncryptedItemIsNotDeletedPlainly()
    {
        QVERIFY2(_fixture->setSynced({QStringLiteral("E/f.txt=f")}), qPrintable(_fixture->errorString()));
        auto item = PropagationRun::item(QStringLiteral("E/f.txt REMOVE Up File"));
        item->_encryptedFileName = QStringLiteral("E/0123abcd");
        PropagationRun run(*_fixture);
        QVERIFY(run.run({item}));
        const auto completed = run.completedItem(QStringLiteral("E/f.txt"));
        QCOMPARE(PropagationRun::statusName(completed.status), QStringLiteral("NormalError"));
        QVERIFY(completed.errorString.contains(QStringLiteral("end-to-end encrypted")));
        QVERIFY(deletes().isEmpty());
        QVERIFY(_fixture->journalRecord(QStringLiteral("E/f.txt")).isValid());
    }

    // Once an abort is requested, a job that starts sends nothing and reports nothing.
    void testAbortedBeforeStart()
    {
        QVERIFY2(_fixture->setSynced({QStringLiteral("a.txt=a")}), qPrintable(_fixture->errorString()));
        PropagationRun run(*_fixture);
        auto item = PropagationRun::item(QStringLiteral("a.txt REMOVE Up File"));
        auto job = new PropagateRemoteDelete(&run.propagator(), item);
        QSignalSpy finished(job, &PropagatorJob::finished);
        run.propagator()._abortRequested = true;
        job->start();
        // The request would be under way (and the job listed) by now.
        QVERIFY(run.propagator()._activeJobList.isEmpty());
        QCOMPARE(finished.count(), 0);
        QCOMPARE(item->_status, SyncFileItem::NoStatus);
        delete job;
        QVERIFY(deletes().isEmpty());
        QVERIFY(_fixture->journalRecord(QStringLiteral("a.txt")).isValid());
    }
};

QTEST_GUILESS_MAIN(TestPropagateRemoteDelete)
#include "test_propagateremotedelete.moc"
