// Locking and unlocking a file against the loopback server: the request headers, what lands in
// the journal, the read-only mark for somebody else's lock, and the answers 412 and 423.

#include "synctestcase.h"
#include "tempfolder.h"
#include "waiting.h"

#include "webdav/davnamespaces.h"
#include "webdav/lockfilejob.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace TWC;
using namespace TestUtils;
using LockStatus = SyncFileItemEnums::LockStatus;
using LockOwnerType = SyncFileItemEnums::LockOwnerType;

namespace {
// The file every test works on; run hands it to the job with a leading '/'.
const QString file = QStringLiteral("A/l.txt");

// What run saw of the job's two signals: finished is set by either, ok only by
// finishedWithoutError, and code, errorString and owner only by finishedWithError.
struct Outcome
{
    bool finished = false;
    bool ok = false;
    // Stays -1 unless finishedWithError arrived.
    int code = -1;
    QString errorString;
    QString owner;
};

// Wraps the given properties in a d:prop root that declares "d" as "DAV:" and "vy" as
// DavNamespaces::vy(), the body injected as the server's LOCK answer in answerBodies.
QByteArray lockAnswer(const QByteArray &props)
{
    return "<?xml version=\"1.0\"?><d:prop xmlns:d=\"DAV:\" xmlns:vy=\"" + DavNamespaces::vy() + "\">" + props
        + "</d:prop>";
}
}

namespace {

struct LockHeaderRow
{
    // LOCK when true, UNLOCK when false.
    bool lock = false;
    // Stored as int and cast back to LockOwnerType when the job is made.
    int ownerType = 0;
    // Whether the capabilities announce "api-feature-lock-type"; without it no lock-type header is
    // expected.
    bool announceTypes = false;
    // null: not sent
    QByteArray typeHeader {};
};

// One injected LOCK answer and what must follow from it: the job's result and what the journal
// holds afterwards.
struct AnswerBodyRow
{
    // The status the injected answer carries; on failure the job must report it as its code.
    int status = 0;
    QByteArray props {};
    bool ok = false;
    // the journal took the answer
    bool recorded = false;
    // The journal's lock flag expected after the answer.
    bool locked = false;
    // The journal ETag expected after the answer, without quotes or "W/"; empty means the
    // journal's ETag stays as it was.
    QByteArray etag {};
};

} // namespace

// A lock request whose folder goes while it runs, and what is reported all the same.
struct JournalGoneRow
{
    // The state the job is asked for: lock by default, unlock in one row.
    LockStatus requested = LockStatus::LockedItem;
    // the journal lasts until the answer is handled: the control case
    bool keepJournal = false;
    // the file is locked before, by this client or by somebody else
    bool lockedBefore = false;
    // The server holds another user's lock before the job runs, so the job must fail with 423.
    bool lockedByOther = false;
    // The job gets "stale" instead of the server's ETag, so the server answers 412.
    bool staleEtag = false;
    bool ok = false;
    int code = -1;
    // Expected as the third argument of finishedWithError.
    QString owner {};
};

// Lets each row struct go through QTest::addColumn and QFETCH as a single cell.
Q_DECLARE_METATYPE(LockHeaderRow)
Q_DECLARE_METATYPE(JournalGoneRow)
Q_DECLARE_METATYPE(AnswerBodyRow)

class TestLockFileJob : public SyncTestCase
{
    Q_OBJECT

    Outcome run(LockStatus state, LockOwnerType type = LockOwnerType::UserLock, const QString &path = file,
        QByteArray etag = {})
    {
        // A null ETag, the default, means the journal's; a caller passes any non-null value,
        // "stale" for one, to make the server's ETag check fail.
        if (etag.isNull()) {
            etag = _fixture->journalRecord(path)._etag;
        }
        // The job gets the file with a leading '/' beside the fixture's remote and local folders.
        auto job = new LockFileJob(_fixture->account(), &_fixture->journal(), QLatin1Char('/') + path,
            _fixture->remotePath(), _fixture->localPath(), QString::fromUtf8(etag), state, type);
        // Both lambdas write into this local by reference; run waits until the job is gone before
        // returning it.
        Outcome outcome;
        connect(job, &LockFileJob::finishedWithoutError, this, [&outcome] {
            outcome.finished = true;
            outcome.ok = true;
        });
        connect(job, &LockFileJob::finishedWithError, this,
            [&outcome](int code, const QString &errorString, const QString &owner) {
                outcome.finished = true;
                outcome.code = code;
                outcome.errorString = errorString;
                outcome.owner = owner;
            });
        // Becomes null once the job is deleted; the wait below polls it.
        const QPointer<LockFileJob> guard(job);
        job->start();
        // The job goes once its one signal has gone out.
        [&] { TWC_TRY_VERIFY(!guard); }();
        // finished stays false where neither signal arrived, which callers that check it catch.
        return outcome;
    }

    // Sets the "files" capabilities, "locking" always and "api-feature-lock-type" only when
    // announced, then refreshes the account's server info; true only if both succeed, and the
    // refresh is skipped when setting fails.
    bool announceLockTypes(bool announce)
    {
        QJsonObject files { { QStringLiteral("locking"), QStringLiteral("1.0") } };
        if (announce) {
            files.insert(QStringLiteral("api-feature-lock-type"), QStringLiteral("1.0"));
        }
        return _fixture->server().setCapabilities(QJsonObject { { QStringLiteral("files"), files } })
            && _fixture->refreshServerInfo();
    }

    // The path under which the server records requests for path of the fixture's user.
    QString davPath(const QString &path) const
    {
        return QStringLiteral("/remote.php/dav/files/") + _fixture->user() + QLatin1Char('/') + path;
    }

private slots:
    void requestHeaders_data()
    {
        QTest::addColumn<LockHeaderRow>("row");

        // Announced types add X-User-Lock-Type: "0" for a user lock, "2" for a token lock.
        QTest::newRow("user lock, types announced") << LockHeaderRow{.lock = true,
            .ownerType = int(LockOwnerType::UserLock), .announceTypes = true, .typeHeader = "0"};
        QTest::newRow("user lock, no types") << LockHeaderRow{.lock = true, .ownerType = int(LockOwnerType::UserLock)};
        QTest::newRow("token lock") << LockHeaderRow{.lock = true, .ownerType = int(LockOwnerType::TokenLock),
            .announceTypes = true, .typeHeader = "2"};
        // An app lock sends no type header even with types announced.
        QTest::newRow("app lock")
            << LockHeaderRow{.lock = true, .ownerType = int(LockOwnerType::AppLock), .announceTypes = true};
        // Unlock requests carry the same type header as lock requests.
        QTest::newRow("unlock, types announced")
            << LockHeaderRow{.ownerType = int(LockOwnerType::UserLock), .announceTypes = true, .typeHeader = "0"};
        QTest::newRow("unlock, no types") << LockHeaderRow{.ownerType = int(LockOwnerType::UserLock)};
    }

    void requestHeaders()
    {
        QFETCH(LockHeaderRow, row);
        const auto &lock = row.lock;
        const auto &ownerType = row.ownerType;
        const auto &announceTypes = row.announceTypes;
        const auto &typeHeader = row.typeHeader;

        QVERIFY2(_fixture->setSynced({ QStringLiteral("A/l.txt=x") }), qPrintable(_fixture->errorString()));
        QVERIFY(announceLockTypes(announceTypes));
        // Cleared after setSynced and the capability refresh, so only the job's request is
        // counted.
        QVERIFY(_fixture->server().clearRecordedRequests());
        const QByteArray etag = _fixture->journalRecord(file)._etag;
        QVERIFY(!etag.isEmpty());

        // The outcome is not checked here; the row is about the request sent.
        run(lock ? LockStatus::LockedItem : LockStatus::UnlockedItem, static_cast<LockOwnerType>(ownerType));
        const QByteArray verb = lock ? "LOCK" : "UNLOCK";
        const auto requests = _fixture->server().recordedRequestsTo(verb, davPath(file));
        QCOMPARE(requests.size(), 1);
        const auto &request = requests.first();
        // Every lock and unlock request carries "X-User-Lock: 1".
        QCOMPARE(request.header("X-User-Lock"), QByteArray("1"));
        // Presence follows whether the row's header is null, so a null header requires it to be
        // absent, and the value check covers the rest.
        QCOMPARE(request.hasHeader("X-User-Lock-Type"), !typeHeader.isNull());
        QCOMPARE(request.header("X-User-Lock-Type"), typeHeader);
        // Only LOCK sends If-Match; its value is the journal's ETag in double quotes, so abc is
        // sent as "abc" with the quotes.
        QCOMPARE(request.hasHeader("If-Match"), lock);
        if (lock) {
            QCOMPARE(request.header("If-Match"), '"' + etag + '"');
        }
    }

    // The lock is recorded with the ETag in the form discovery compares, so the next run does
    // not take the lock's new ETag for a change of the content.
    void lockAndUnlockOwnFile()
    {
        QVERIFY2(_fixture->setSynced({ QStringLiteral("A/l.txt=x") }), qPrintable(_fixture->errorString()));
        // The ETag before the lock, to show that locking gives the file a new one.
        const QByteArray before = _fixture->journalRecord(file)._etag;

        auto outcome = run(LockStatus::LockedItem);
        QVERIFY(outcome.ok);
        auto record = _fixture->journalRecord(file);
        QVERIFY(record._lockstate._locked);
        QCOMPARE(record._lockstate._lockOwnerId, _fixture->user());
        QCOMPARE(record._lockstate._lockOwnerDisplayName, QStringLiteral("Alice"));
        QCOMPARE(record._lockstate._lockOwnerType, qint64(LockOwnerType::UserLock));
        QVERIFY(record._lockstate._lockTime > 0);
        QVERIFY(record._lockstate._lockTimeout > 0);
        QVERIFY(!record._lockstate._lockToken.isEmpty());
        const auto server = _fixture->serverEntry(file);
        // Locking changes the server's ETag, and the journal must hold the new value.
        QVERIFY(server.etag != before);
        QCOMPARE(record._etag, server.etag);
        // One's own lock leaves the local file writable.
        QVERIFY(QFileInfo(_fixture->localPath(file)).isWritable());

        // Locking again what one holds already is no error.
        QVERIFY(run(LockStatus::LockedItem).ok);

        // Unlocking clears the owner and token and takes the server's new ETag again.
        outcome = run(LockStatus::UnlockedItem);
        QVERIFY(outcome.ok);
        record = _fixture->journalRecord(file);
        QVERIFY(!record._lockstate._locked);
        QVERIFY(record._lockstate._lockOwnerId.isEmpty());
        QVERIFY(record._lockstate._lockToken.isEmpty());
        QCOMPARE(record._etag, _fixture->serverEntry(file).etag);

        // The server answers 412 and "not locked": what was asked for holds already.
        outcome = run(LockStatus::UnlockedItem);
        QVERIFY(outcome.ok);
        QVERIFY(!_fixture->journalRecord(file)._lockstate._locked);
    }

    // Rows with another user's lock: owner type, whether unlock is asked for, and the owner name
    // the error must carry.
    void lockedBySomebodyElse_data()
    {
        QTest::addColumn<int>("ownerType");
        QTest::addColumn<bool>("unlock");
        QTest::addColumn<QString>("owner");

        QTest::newRow("user lock") << int(LockOwnerType::UserLock) << false << QStringLiteral("Bob Builder");
        QTest::newRow("app lock") << int(LockOwnerType::AppLock) << false << QStringLiteral("Office");
        // Asking to unlock somebody else's lock fails the same way as asking to lock.
        QTest::newRow("user lock, unlock asked") << int(LockOwnerType::UserLock) << true << QStringLiteral("Bob Builder");
    }

    void lockedBySomebodyElse()
    {
        QFETCH(int, ownerType);
        QFETCH(bool, unlock);
        QFETCH(QString, owner);

        QVERIFY2(_fixture->setSynced({ QStringLiteral("A/l.txt=x") }), qPrintable(_fixture->errorString()));
        // The lock is put on the server directly, for another owner; setLock returns a non-empty
        // token on success.
        TestServer::Lock lock;
        lock.owner = QStringLiteral("bob");
        lock.displayName = QStringLiteral("Bob Builder");
        lock.ownerType = ownerType;
        // The editor is set, so the app lock row shows the owner reported as the editor and the
        // user lock rows as the display name.
        lock.editor = QStringLiteral("Office");
        QVERIFY(!_fixture->server().setLock({}, file, lock).isEmpty());

        const auto outcome = run(unlock ? LockStatus::UnlockedItem : LockStatus::LockedItem);
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.ok);
        // 423 comes with an empty error string; the owner argument carries the name to show.
        QCOMPARE(outcome.code, 423);
        QVERIFY(outcome.errorString.isEmpty());
        QCOMPARE(outcome.owner, owner);

        const auto record = _fixture->journalRecord(file);
        // Though the request failed, the journal records the other owner's lock.
        QVERIFY(record._lockstate._locked);
        QCOMPARE(record._lockstate._lockOwnerId, QStringLiteral("bob"));
        QCOMPARE(record._lockstate._lockOwnerType, qint64(ownerType));
        // Somebody else's token never reaches this client.
        QVERIFY(record._lockstate._lockToken.isEmpty());
        // The mode the client gave the file, which root sees too.
        QVERIFY(!(QFileInfo(_fixture->localPath(file)).permissions() & QFileDevice::WriteOwner));
    }

    void staleEtagIsRefused()
    {
        QVERIFY2(_fixture->setSynced({ QStringLiteral("A/l.txt=x") }), qPrintable(_fixture->errorString()));
        const QByteArray serverEtag = _fixture->serverEntry(file).etag;
        // "stale" goes out as If-Match, which the server compares with its own ETag.
        const auto outcome = run(LockStatus::LockedItem, LockOwnerType::UserLock, file, "stale");
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.code, 412);
        QVERIFY(!outcome.errorString.isEmpty());
        // A 412 carries an error string but no owner.
        QVERIFY(outcome.owner.isEmpty());
        QVERIFY(!_fixture->journalRecord(file)._lockstate._locked);
        // A lock would have given the file a new ETag.
        QCOMPARE(_fixture->serverEntry(file).etag, serverEtag);
    }

    void otherFailuresWriteNothing()
    {
        QVERIFY2(_fixture->setSynced({ QStringLiteral("A/l.txt=x") }), qPrintable(_fixture->errorString()));
        const auto before = _fixture->journalRecord(file);
        // The server answers this client's LOCK of the file with 403 for this test.
        QVERIFY(_fixture->server().injectError("LOCK", davPath(file), 403));
        const auto outcome = run(LockStatus::LockedItem);
        QCOMPARE(outcome.code, 403);
        QVERIFY(!outcome.errorString.isEmpty());
        const auto after = _fixture->journalRecord(file);
        QCOMPARE(after._etag, before._etag);
        // The journal keeps its ETag and records no lock after a 403.
        QVERIFY(!after._lockstate._locked);

        // A file the server does not have.
        QCOMPARE(run(LockStatus::LockedItem, LockOwnerType::UserLock, QStringLiteral("A/none.txt"), "e").code, 404);
    }

    // Answers as other servers might send them: what is recorded and what is left alone.
    void answerBodies_data()
    {
        QTest::addColumn<AnswerBodyRow>("row");

        // Owner id, display name and lock time 1700000000 reused by several rows; recorded rows
        // are checked against that owner id and time.
        const QByteArray complete = "<vy:lock-owner>carol</vy:lock-owner><vy:lock-owner-displayname>Carol"
                                    "</vy:lock-owner-displayname><vy:lock-time>1700000000</vy:lock-time>";
        // The quoted ETag is stored without its quotes: "e-1" in quotes becomes e-1.
        QTest::newRow("complete lock, quoted ETag") << AnswerBodyRow{.status = 200,
            .props = "<vy:lock>1</vy:lock>" + complete + "<d:getetag>\"e-1\"</d:getetag>", .ok = true, .recorded = true,
            .locked = true, .etag = "e-1"};
        // A weak ETag loses its "W/" and quotes: e-2.
        QTest::newRow("weak ETag") << AnswerBodyRow{.status = 200,
            .props = "<vy:lock>1</vy:lock>" + complete + "<d:getetag>W/\"e-2\"</d:getetag>", .ok = true,
            .recorded = true, .locked = true, .etag = "e-2"};
        // With an empty owner the job still succeeds but records nothing, and the journal keeps
        // its ETag although the answer carried "e-3".
        QTest::newRow("no owner") << AnswerBodyRow{.status = 200,
            .props = "<vy:lock>1</vy:lock><vy:lock-owner></vy:lock-owner>"
                "<vy:lock-owner-displayname>C</vy:lock-owner-displayname>" "<vy:lock-time>1700000000</vy:lock-time>"
                "<d:getetag>\"e-3\"</d:getetag>",
            .ok = true};
        // Without a lock time the answer is likewise not recorded.
        QTest::newRow("no lock time") << AnswerBodyRow{.status = 200,
            .props = "<vy:lock>1</vy:lock><vy:lock-owner>carol</vy:lock-owner>"
                "<vy:lock-owner-displayname>C</vy:lock-owner-displayname>",
            .ok = true};
        // A 423 for an app lock with no editor element: the job fails with 423 and nothing is
        // recorded.
        QTest::newRow("app lock without editor") << AnswerBodyRow{.status = 423,
            .props = "<vy:lock>1</vy:lock><vy:lock-owner-type>1</vy:lock-owner-type>" + complete};
        // An empty lock element is recorded as unlocked, and the ETag e-4 is taken.
        QTest::newRow("empty lock element") << AnswerBodyRow{.status = 200,
            .props = "<vy:lock></vy:lock><d:getetag>\"e-4\"</d:getetag>", .ok = true, .recorded = true, .etag = "e-4"};
        // A lock value that is no number is recorded as unlocked; with no getetag the ETag stays
        // as it was.
        QTest::newRow("lock not a number")
            << AnswerBodyRow{.status = 200, .props = "<vy:lock>yes</vy:lock>" + complete, .ok = true, .recorded = true};
        // The job fails with 412, yet the lock in the body is recorded.
        QTest::newRow("412, still locked") << AnswerBodyRow{.status = 412, .props = "<vy:lock>1</vy:lock>" + complete,
            .recorded = true, .locked = true};
        // A nested element in the lock token breaks the XML; what was read before it is still
        // recorded as a lock, and the job succeeds.
        QTest::newRow("broken XML keeps what came before") << AnswerBodyRow{.status = 200,
            .props = "<vy:lock>1</vy:lock>" + complete + "<vy:lock-token><b>t</b></vy:lock-token>", .ok = true,
            .recorded = true, .locked = true};
    }

    void answerBodies()
    {
        QFETCH(AnswerBodyRow, row);
        const auto &status = row.status;
        const auto &props = row.props;
        const auto &ok = row.ok;
        const auto &recorded = row.recorded;
        const auto &locked = row.locked;
        const auto &etag = row.etag;

        QVERIFY2(_fixture->setSynced({ QStringLiteral("A/l.txt=x") }), qPrintable(_fixture->errorString()));
        const auto before = _fixture->journalRecord(file);
        // Replaces the server's answer to a LOCK on exactly this path with the row's status and
        // body, sent as XML.
        TestServer::Fault fault;
        fault.method = "LOCK";
        fault.path = davPath(file);
        fault.match = TestServer::Fault::Match::Exact;
        fault.status = status;
        fault.body = lockAnswer(props);
        fault.headers = { { "Content-Type", "application/xml; charset=utf-8" } };
        QVERIFY(_fixture->server().injectFault(fault));

        const auto outcome = run(LockStatus::LockedItem);
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.ok, ok);
        // The code is only given on failure.
        if (!ok) {
            QCOMPARE(outcome.code, status);
        }
        const auto after = _fixture->journalRecord(file);
        QCOMPARE(after._lockstate._locked, locked);
        // Unrecorded rows leave the owner id as before; recorded and locked rows hold the owner id
        // and time from the body.
        if (!recorded) {
            QCOMPARE(after._lockstate._lockOwnerId, before._lockstate._lockOwnerId);
        } else if (locked) {
            QCOMPARE(after._lockstate._lockOwnerId, QStringLiteral("carol"));
            QCOMPARE(after._lockstate._lockTime, 1700000000);
        }
        // An empty expected ETag means the journal's ETag is unchanged.
        QCOMPARE(after._etag, etag.isEmpty() ? before._etag : etag);
    }

    void journalGoneBeforeAnswer_data()
    {
        QTest::addColumn<JournalGoneRow>("row");

        // The control row: the journal lasts, so the lock is recorded there.
        QTest::newRow("lock, journal kept") << JournalGoneRow{.keepJournal = true, .ok = true};
        QTest::newRow("lock") << JournalGoneRow{.ok = true};
        // The file is locked first through the fixture's journal, so the server has a lock to
        // remove.
        QTest::newRow("unlock") << JournalGoneRow{.requested = LockStatus::UnlockedItem, .lockedBefore = true, .ok = true};
        QTest::newRow("locked by somebody else")
            << JournalGoneRow{.lockedByOther = true, .code = 423, .owner = QStringLiteral("Bob Builder")};
        QTest::newRow("stale ETag") << JournalGoneRow{.staleEtag = true, .code = 412};
    }

    // The folder, and with it its journal, may go while a lock or unlock runs (say the user
    // removes the folder right after an office lock file vanished). The answer then still
    // reaches the caller, with the lock's owner where there is one, and nothing is recorded.
    void journalGoneBeforeAnswer()
    {
        QFETCH(JournalGoneRow, row);

        QVERIFY2(_fixture->setSynced({ QStringLiteral("A/l.txt=x") }), qPrintable(_fixture->errorString()));
        if (row.lockedBefore) {
            QVERIFY(run(LockStatus::LockedItem).ok);
        }
        // Another user's lock is put on the server directly, so the job's LOCK gets 423.
        if (row.lockedByOther) {
            TestServer::Lock lock;
            lock.owner = QStringLiteral("bob");
            lock.displayName = QStringLiteral("Bob Builder");
            QVERIFY(!_fixture->server().setLock({}, file, lock).isEmpty());
        }

        // The folder's own journal, holding the file's record as a finished run left it.
        TempFolder dir;
        QVERIFY(dir.isValid());
        // A second journal, separate from the fixture's, so destroying it leaves the fixture's
        // journal in place.
        auto journal = dir.makeJournal();
        const auto before = _fixture->journalRecord(file);
        QVERIFY(before.isValid());
        // The file's record is copied in and committed, so the job finds the record it expects.
        QVERIFY(journal->setFileRecord(before));
        journal->commit(QStringLiteral("test"));

        // The server's current ETag, or "stale" to make the server answer 412.
        const QByteArray etag = row.staleEtag ? QByteArray("stale") : _fixture->serverEntry(file).etag;
        // The job receives only a raw pointer; ownership stays in this function, so the reset
        // below destroys the journal the job was given.
        auto job = new LockFileJob(_fixture->account(), journal.get(), QLatin1Char('/') + file, _fixture->remotePath(),
            _fixture->localPath(), QString::fromUtf8(etag), row.requested, LockOwnerType::UserLock);
        // A spy on each signal, so the test can check that exactly one of them fired.
        QSignalSpy succeeded(job, &LockFileJob::finishedWithoutError);
        QSignalSpy failed(job, &LockFileJob::finishedWithError);
        const QPointer<LockFileJob> guard(job);
        job->start();
        if (!row.keepJournal) {
            // As the folder goes: before the answer can have been read.
            journal.reset();
        }
        // Waits until the job has deleted itself after its signal.
        TWC_TRY_VERIFY(!guard);

        QCOMPARE(succeeded.size(), row.ok ? 1 : 0);
        QCOMPARE(failed.size(), row.ok ? 0 : 1);
        if (!row.ok) {
            // finishedWithError's arguments are code, error string and owner, so index 0 is the
            // code and index 2 the owner.
            QCOMPARE(failed.first().at(0).toInt(), row.code);
            QCOMPARE(failed.first().at(2).toString(), row.owner);
        }
        // In the control row the kept journal holds the lock, owned by this client's user, and the
        // server's new ETag.
        if (row.keepJournal) {
            SyncJournalFileRecord record;
            QVERIFY(journal->getFileRecord(file, &record));
            QVERIFY(record._lockstate._locked);
            QCOMPARE(record._lockstate._lockOwnerId, _fixture->user());
            QCOMPARE(record._etag, _fixture->serverEntry(file).etag);
        } else {
            // A file of a folder no longer synchronised is left as it is.
            QVERIFY(QFileInfo(_fixture->localPath(file)).permissions() & QFileDevice::WriteOwner);
        }
    }

    // A file of an end-to-end encrypted folder is known to the server by its mangled name.
    void encryptedFileUsesMangledName()
    {
        // Both the plain name and the mangled name exist on the server, so a LOCK to either would
        // succeed.
        QVERIFY2(_fixture->setSynced({ QStringLiteral("A/l.txt=x"), QStringLiteral("A/0f1e2d=y") }),
            qPrintable(_fixture->errorString()));
        // Marks the file's record as encrypted under the mangled name.
        QVERIFY(_fixture->journalAlter(file, [](SyncJournalFileRecord &record) {
            record._e2eMangledName = "A/0f1e2d";
            record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted;
        }));
        QVERIFY(_fixture->server().clearRecordedRequests());
        const QString mangled = QStringLiteral("A/0f1e2d");
        // The ETag passed is the mangled entry's, as that is the server file being locked.
        QVERIFY(run(LockStatus::LockedItem, LockOwnerType::UserLock, file, _fixture->serverEntry(mangled).etag).ok);
        // Exactly one LOCK went to the mangled path and none to the plain one.
        QCOMPARE(_fixture->server().recordedRequestsTo("LOCK", davPath(mangled)).size(), 1);
        QVERIFY(_fixture->server().recordedRequestsTo("LOCK", davPath(file)).isEmpty());
        // The lock and the new ETag are recorded under the mangled path.
        QCOMPARE(_fixture->journalRecord(mangled)._etag, _fixture->serverEntry(mangled).etag);
        QVERIFY(_fixture->journalRecord(mangled)._lockstate._locked);
    }
};

// Builds a main that runs the test object under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestLockFileJob)
#include "test_lockfilejob.moc"
