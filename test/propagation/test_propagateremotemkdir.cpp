// New folders carried to the server: the MKCOL (after the DELETE of a file that became a
// folder), the record written from the server's answer, and what each failure becomes.

#include "propagation/propagateremotemkdir.h"
#include "propagationrun.h"
#include "synctestcase.h"

#include <QTest>

using namespace TWC;
using TestUtils::PropagationRun;
using TestUtils::TestServer;

namespace {

struct MkcolFailRow
{
    // 0: the connection drops
    int status = 0;
    QString itemStatus = QStringLiteral("NormalError");
    ErrorCategory category = ErrorCategory::GenericError;
    // a part of the error text
    QString text {};
};

} // namespace

Q_DECLARE_METATYPE(MkcolFailRow)

class TestPropagateRemoteMkdir : public TestUtils::SyncTestCase
{
    Q_OBJECT

    QList<TestServer::RecordedRequest> requests(const QByteArray &method)
    {
        // Collects the requests the test server recorded for one HTTP method, so that a test can
        // count the MKCOLs or DELETEs its run sent.
        return _fixture->server().recordedRequests(method, QStringLiteral("/"));
    }

    // The record of a created folder: the server's file id and permissions, and no ETag, so
    // that the next run lists the folder.
    QString checkFolderRecord(const QString &path, bool withFileId = true)
    {
        // Returns an empty string when every check passes and otherwise the first mismatch, so
        // callers compare against QString() and QCOMPARE shows the reason.
        const auto record = _fixture->journalRecord(path);
        const auto server = _fixture->serverEntry(path);
        // A missing record, or one that is not a folder, fails here before any field is compared.
        if (!record.isValid() || !record.isDirectory()) {
            return QStringLiteral("no folder record for ") + path;
        }
        // Callers pass withFileId = false when the server's answer carried no file id to copy, as
        // in the 405 case below.
        if (withFileId && record._fileId != server.fileId) {
            return QStringLiteral("file id %1, server %2").arg(QString::fromUtf8(record._fileId), QString::fromUtf8(server.fileId));
        }
        if (!record._etag.isEmpty()) {
            return QStringLiteral("etag ") + QString::fromUtf8(record._etag);
        }
        // The record's permissions are printed in their database form, so a mismatch reads as
        // text.
        if (!(record._remotePerm == server.permissions)) {
            return QStringLiteral("permissions ") + QString::fromUtf8(record._remotePerm.toDbValue());
        }
        return {};
    }

private slots:
    // Each row gives local changes in the fixture's notation, where a trailing slash marks a
    // folder, and the folder paths that must come out created.
    void testMkdir_data()
    {
        QTest::addColumn<QStringList>("localChanges");
        QTest::addColumn<QStringList>("created");

        QTest::newRow("folder") << QStringList{QStringLiteral("N/")} << QStringList{QStringLiteral("N")};
        // One new path two levels deep needs one MKCOL per level, so both N and N/M must be
        // reported.
        QTest::newRow("nested folders") << QStringList{QStringLiteral("N/M/")}
                                        << QStringList{QStringLiteral("N"), QStringLiteral("N/M")};
        QTest::newRow("in a synced folder, with a blank") << QStringList{QStringLiteral("D/new folder/")}
                                                          << QStringList{QStringLiteral("D/new folder")};
    }

    void testMkdir()
    {
        QFETCH(QStringList, localChanges);
        QFETCH(QStringList, created);
        // D is synced first, so that D exists on both sides for the third row.
        QVERIFY2(_fixture->setSynced({QStringLiteral("D/d.txt=d")}), qPrintable(_fixture->errorString()));
        QVERIFY(_fixture->changeLocal(localChanges));
        // Clearing before the run means the counts below only see this run's requests.
        QVERIFY(_fixture->server().clearRecordedRequests());

        PropagationRun run(*_fixture);
        QVERIFY2(run.discoverAndRun(), qPrintable(run.errorString()));
        QStringList expectedLines;
        for (const auto &path : created) {
            // The expected lines take the form "path Success", one for each created folder.
            expectedLines.append(path + QStringLiteral(" Success"));
            QCOMPARE(checkFolderRecord(path), QString());
            // Success carries no error text: the item would show as failed.
            QCOMPARE(run.completedItem(path).errorString, QString());
            QCOMPARE(run.completedItem(path).item->_errorString, QString());
        }
        // The whole list is compared, so an extra line, for example for the already synced D,
        // would fail the test.
        QCOMPARE(run.completedLines(true), expectedLines);
        // After the run the local tree must match the server's.
        QCOMPARE(_fixture->checkTrees(_fixture->localTree()), QString());

        const auto mkcols = requests("MKCOL");
        // The nested row expects two MKCOLs; the others expect one.
        QCOMPARE(mkcols.size(), created.size());
        for (const auto &mkcol : mkcols) {
            // Each MKCOL is sent without a body and with an explicit Content-Length of 0.
            QCOMPARE(mkcol.header("Content-Length"), QByteArray("0"));
        }
        // Nothing was replaced, so no DELETE may be sent.
        QCOMPARE(requests("DELETE").size(), 0);
    }

    // A folder that exists on the server already counts as created; its share state is read.
    void testFolderExistsAlready()
    {
        QVERIFY(_fixture->serverMkdir(QStringLiteral("N")));
        // Gives N a share entry on the server, so that the record's shared flags can be checked
        // below.
        QVERIFY(_fixture->server().setShareTypes({}, QStringLiteral("N"), {0}));
        QVERIFY(_fixture->localMkdir(QStringLiteral("N")));

        PropagationRun run(*_fixture);
        // The item is handed to the run directly, so the MKCOL is sent even though N is already on
        // the server.
        QVERIFY(run.run(PropagationRun::items({QStringLiteral("N NEW Up Directory")})));
        QCOMPARE(run.completedLines(true), QStringList{QStringLiteral("N Success")});
        // A 405 answer carries no file id.
        QCOMPARE(checkFolderRecord(QStringLiteral("N"), false), QString());
        const auto record = _fixture->journalRecord(QStringLiteral("N"));
        QVERIFY(record._sharedByMe);
        QVERIFY(record._isShared);
        QCOMPARE(requests("MKCOL").size(), 1);
        // The server refuses with 405 because N exists, and the item still ends as Success.
        QCOMPARE(requests("MKCOL").first().status, 405);
    }

    // A file that became a folder locally: the server's file goes first, then the folder is
    // made in its place.
    void testFileBecameFolder()
    {
        QVERIFY2(_fixture->setSynced({QStringLiteral("T=file")}), qPrintable(_fixture->errorString()));
        // T is removed locally and then made again as a folder, which turns a synced file into a
        // folder.
        QVERIFY(_fixture->changeLocal({QStringLiteral("-T"), QStringLiteral("T/")}));
        QVERIFY(_fixture->server().clearRecordedRequests());

        PropagationRun run(*_fixture);
        QVERIFY2(run.discoverAndRun(), qPrintable(run.errorString()));
        QCOMPARE(run.completedLines(true), QStringList{QStringLiteral("T Success")});
        QCOMPARE(_fixture->checkTrees({QStringLiteral("T/")}), QString());
        QCOMPARE(checkFolderRecord(QStringLiteral("T")), QString());

        // All recorded requests are walked in order, and PROPFINDs are left out, so only the
        // changing requests remain.
        const auto changes = _fixture->server().recordedRequests();
        QStringList verbs;
        for (const auto &request : changes) {
            if (request.method != "PROPFIND") {
                verbs.append(QString::fromLatin1(request.method));
            }
        }
        // The DELETE must come before the MKCOL; in the other order the MKCOL would meet the file.
        QCOMPARE(verbs, (QStringList{QStringLiteral("DELETE"), QStringLiteral("MKCOL")}));
    }

    // When the file cannot be deleted, no folder can take its place: the item fails and the
    // server keeps its file. (Creating the folder anyway meets the file and reads as "exists
    // already".)
    void testFileBecameFolderDeleteRefused_data()
    {
        QTest::addColumn<int>("status"); // 0: a lock by another user
        QTest::addColumn<QString>("itemStatus");

        QTest::newRow("403") << 403 << "NormalError";
        QTest::newRow("locked by another user") << 0 << "FileLocked";
        QTest::newRow("507") << 507 << "NormalError";
        // A 200 answer to the DELETE is not taken as a deletion and still fails the item.
        QTest::newRow("200 is no deletion") << 200 << "NormalError";
    }

    void testFileBecameFolderDeleteRefused()
    {
        QFETCH(int, status);
        QFETCH(QString, itemStatus);
        QVERIFY2(_fixture->setSynced({QStringLiteral("T=file")}), qPrintable(_fixture->errorString()));
        QVERIFY(_fixture->changeLocal({QStringLiteral("-T"), QStringLiteral("T/")}));
        // The injection calls are given the DAV target of T in decoded form.
        const auto target = QUrl::fromPercentEncoding(_fixture->server().davTarget({}, QStringLiteral("T")));
        if (status == 0) {
            TestServer::Lock lock;
            lock.owner = QStringLiteral("bob");
            // The lock is held by another owner; a non-empty return shows that it was set.
            QVERIFY(!_fixture->server().setLock({}, QStringLiteral("T"), lock).isEmpty());
        } else if (status == 200) {
            QVERIFY(_fixture->server().injectStatus("DELETE", target, 200));
        } else {
            QVERIFY(_fixture->server().injectError("DELETE", target, status));
        }
        QVERIFY(_fixture->server().clearRecordedRequests());

        // Discovery would hold back a locked file; the job meets the lock all the same when
        // another user takes it during the run.
        PropagationRun run(*_fixture);
        // The TYPE_CHANGE item is given directly, so discovery cannot hold back the locked file.
        QVERIFY(run.run(PropagationRun::items({QStringLiteral("T TYPE_CHANGE Up Directory")})));
        const auto completed = run.completedItem(QStringLiteral("T"));
        QCOMPARE(PropagationRun::statusName(completed.status), itemStatus);
        QVERIFY(!completed.errorString.isEmpty());
        QCOMPARE(requests("MKCOL").size(), 0);
        // The server still holds T as a file with its content, and no folder was made.
        QCOMPARE(TestUtils::SyncTree::diff(_fixture->serverTree(), QStringList{QStringLiteral("T=file")}), QString());
        QVERIFY(!_fixture->journalRecord(QStringLiteral("T")).isDirectory());
    }

    void testMkcolFails_data()
    {
        QTest::addColumn<MkcolFailRow>("row");

        // Rows that set only a status keep the defaults, NormalError and GenericError.
        QTest::newRow("403") << MkcolFailRow{.status = 403};
        QTest::newRow("409") << MkcolFailRow{.status = 409};
        QTest::newRow("412") << MkcolFailRow{.status = 412, .itemStatus = "SoftError"};
        QTest::newRow("423") << MkcolFailRow{.status = 423, .itemStatus = "FileLocked"};
        QTest::newRow("503") << MkcolFailRow{.status = 503};
        QTest::newRow("507") << MkcolFailRow{.status = 507};
        // With status 0 the row drops the connection instead of answering, and only this row
        // expects NetworkError.
        QTest::newRow("dropped connection") << MkcolFailRow{.category = ErrorCategory::NetworkError};
        QTest::newRow("200 is no creation") << MkcolFailRow{.status = 200,
            .text = "Wrong HTTP code returned by server. Expected 201, but received \"200 OK\"."};
    }

    void testMkcolFails()
    {
        QFETCH(MkcolFailRow, row);
        QVERIFY(_fixture->localMkdir(QStringLiteral("N")));
        const auto target = QUrl::fromPercentEncoding(_fixture->server().davTarget({}, QStringLiteral("N")));
        if (row.status == 0) {
            // The MKCOL for N is answered by a dropped connection.
            QVERIFY(_fixture->server().injectDrop("MKCOL", target, -1));
        } else if (row.status == 200) {
            QVERIFY(_fixture->server().injectStatus("MKCOL", target, 200));
        } else {
            QVERIFY(_fixture->server().injectError("MKCOL", target, row.status));
        }

        PropagationRun run(*_fixture);
        QVERIFY(run.run(PropagationRun::items({QStringLiteral("N NEW Up Directory")})));
        const auto completed = run.completedItem(QStringLiteral("N"));
        QCOMPARE(PropagationRun::statusName(completed.status), row.itemStatus);
        QCOMPARE(completed.category, row.category);
        QVERIFY(!completed.errorString.isEmpty());
        // Rows without text hold an empty string, which every string contains, so for them only a
        // non-empty error is required.
        QVERIFY2(completed.errorString.contains(row.text), qPrintable(completed.errorString));
        // Nothing may have been created on the server after any of these failures.
        QCOMPARE(TestUtils::SyncTree::diff(_fixture->serverTree(), QStringList()), QString());
        // A failed folder gets no journal record, so the next run sees it as new again.
        QVERIFY(!_fixture->journalRecord(QStringLiteral("N")).isValid());
        // The failed job must no longer be in the propagator's list of active jobs.
        QVERIFY(run.propagator()._activeJobList.isEmpty());
    }

    // A folder inside an end-to-end encrypted folder needs an encrypted name; it is not sent
    // under its plain one.
    void testInEncryptedFolder()
    {
        QVERIFY2(_fixture->setSynced({QStringLiteral("E/")}), qPrintable(_fixture->errorString()));
        // Marks E as encrypted in the journal only, which is enough for the job to treat E/N as a
        // folder that needs an encrypted name.
        QVERIFY(_fixture->journalAlter(QStringLiteral("E"), [](SyncJournalFileRecord &rec) {
            rec._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        }));
        QVERIFY(_fixture->localMkdir(QStringLiteral("E/N")));
        QVERIFY(_fixture->server().clearRecordedRequests());

        PropagationRun run(*_fixture);
        QVERIFY(run.run(PropagationRun::items({QStringLiteral("E/N NEW Up Directory")})));
        const auto completed = run.completedItem(QStringLiteral("E/N"));
        // The item ends as FatalError, and its message names the encrypted folder.
        QCOMPARE(PropagationRun::statusName(completed.status), QStringLiteral("FatalError"));
        QVERIFY2(completed.errorString.startsWith(QStringLiteral("Failed to create encrypted folder.")),
            qPrintable(completed.errorString));
        QCOMPARE(requests("MKCOL").size(), 0);
    }

    // Once an abort is requested, a job that starts sends nothing and reports nothing.
    void testAbortedBeforeStart()
    {
        QVERIFY(_fixture->localMkdir(QStringLiteral("N")));
        PropagationRun run(*_fixture);
        auto item = PropagationRun::item(QStringLiteral("N NEW Up Directory"));
        // The job is built by hand rather than by the run, so start() can be called with the abort
        // flag already set.
        auto job = new PropagateRemoteMkdir(&run.propagator(), item);
        QSignalSpy finished(job, &PropagatorJob::finished);
        // The abort flag is set before start(), which is the order this test checks.
        run.propagator()._abortRequested = true;
        job->start();
        QVERIFY(run.propagator()._activeJobList.isEmpty());
        // The finished signal is never emitted, and the item's status stays untouched.
        QCOMPARE(finished.count(), 0);
        QCOMPARE(item->_status, SyncFileItem::NoStatus);
        // The test deletes the job itself once the checks are done.
        delete job;
        QCOMPARE(requests("MKCOL").size(), 0);
    }
};

// Builds main() with a QCoreApplication, which these tests need without any GUI.
QTEST_GUILESS_MAIN(TestPropagateRemoteMkdir)
#include "test_propagateremotemkdir.moc"
