/*
 * Exercises the account's file lock and unlock requests against a local test server and the rules
 * it uses for who may unlock a file. Requests go through Account::setLockFileState, and injected
 * faults fix the server's status, body and delay for one method on the file's DAV path. Spies on
 * lockFileSuccess and lockFileError, the server's recorded requests and a log capture show what
 * the account sent, reported and refused. One journal is created in initTestCase and shared by the
 * tests, while init clears faults and recorded requests before each test so that counts start from
 * zero.
 */
#include "networkfixture.h"
#include "account/account.h"
#include "logcapture.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "tempfolder.h"
#include "testserver.h"
#include "waiting.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace TWC;

using LockStatus = SyncFileItemEnums::LockStatus;
using LockOwnerType = SyncFileItemEnums::LockOwnerType;

namespace {

// The one file every lock test targets, with a leading slash; filePath.mid(1) gives the
// journal-relative "A/f.txt" that the expected messages and records use.
const QString filePath = QStringLiteral("/A/f.txt");

// Builds the XML body of a lock answer. In testFailureMessages a 423 answer with owner type 0
// yields a message naming the display name, and one with owner type 1 names the editor instead.
QByteArray lockAnswer(const QString &displayName, int ownerType, const QString &editor)
{
    // The three-argument arg() fills %1, %2 and %3 in order of their numbers, so displayName lands
    // in the display-name element even though %2 appears first in the text.
    return QStringLiteral("<?xml version=\"1.0\"?>\n"
                          "<d:prop xmlns:d=\"DAV:\" xmlns:vy=\"http://vantory.org/ns\">"
                          "<vy:lock>1</vy:lock>"
                          "<vy:lock-owner-type>%2</vy:lock-owner-type>"
                          "<vy:lock-owner>someone</vy:lock-owner>"
                          "<vy:lock-owner-displayname>%1</vy:lock-owner-displayname>"
                          "<vy:lock-owner-editor>%3</vy:lock-owner-editor>"
                          "<vy:lock-time>1700000000</vy:lock-time>"
                          "</d:prop>")
        .arg(displayName, QString::number(ownerType), editor)
        .toUtf8();
}

// A lock or unlock the server refuses, and the message the account reports.
struct LockFailureRow
{
    // Picks the request that is sent, and with it whether the LOCK or the UNLOCK method gets the
    // fault.
    LockStatus requested {};
    int status = 0;
    // Empty for the rows whose message does not depend on the answer's content.
    QByteArray body {};
    // testFailureMessages then requires the reported text to start with this prefix and to be
    // longer than it.
    QString message {}; // ending in a space: the start of the message
};

// The journal's lock record of a file (if `hasRow`), and whether the account's user may
// unlock it.
struct UnlockRow
{
    // Set on the account; the last row leaves it empty.
    QString davUser {};
    // When false, no record is written and fileLockStatus is expected to report UnlockedItem.
    bool hasRow = false;
    // Stored in the record as a qint64.
    LockOwnerType ownerType {};
    QString ownerId {};
    // Set only in the token-lock row that is expected to be unlockable.
    QString token {};
    // Expected result of fileCanBeUnlocked.
    bool unlockable = false;
};

// A lock whose folder goes (and its journal with it) before the server's answer arrives.
struct JournalGoneRow
{
    int status = 0;
    QByteArray body {};
    // When false, the journal is destroyed right after the request is sent; when true, the test
    // also checks that the record took the lock state from the answer.
    bool keepJournal = false;
    QString error {}; // empty: success is reported
};

} // namespace

// Lets the row structs serve as QTest data columns and be read back with QFETCH.
Q_DECLARE_METATYPE(LockFailureRow)
Q_DECLARE_METATYPE(JournalGoneRow)
Q_DECLARE_METATYPE(UnlockRow)

class TestFileLocks : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestUtils::TestServer> _server;
    // Its path is passed as the local folder of each lock request, and it holds the shared
    // journal.
    TestUtils::TempFolder _dir;
    std::unique_ptr<SyncJournalDb> _journal;

    // For a user "alice" this gives "/remote.php/dav/files/alice/A/f.txt"; faults and recorded
    // requests match only if this equals the path the account requests.
    QString davPath() const { return QStringLiteral("/remote.php/dav/files/") + _server->user() + filePath; }

    // Sends a user lock or unlock of filePath with the remote root "/", the etag "etag-1" and the
    // shared journal; the etag is what the LOCK request must carry in If-Match.
    void lock(const AccountPtr &account, LockStatus status)
    {
        account->setLockFileState(filePath, QStringLiteral("/"), _dir.path(), QStringLiteral("etag-1"), _journal.get(),
            status, LockOwnerType::UserLock);
    }

    // The server's next two answers to `method` on the file.
    bool answerTwice(const QByteArray &method, int status, const QByteArray &body)
    {
        TestUtils::TestServer::Fault fault;
        fault.method = method;
        fault.path = davPath();
        fault.status = status;
        // Two answers cover the two identical requests that testFailureMessages and
        // testJournalGoneBeforeAnswer each send.
        fault.count = 2;
        fault.body = body;
        fault.headers = { { "Content-Type", "application/xml; charset=utf-8" } };
        // A non-zero result is taken as the fault having been accepted.
        return _server->injectFault(fault) != 0;
    }

    // Counts only requests on the file's DAV path that were recorded since init last cleared them.
    int recorded(const QByteArray &method) { return _server->recordedRequests(method, davPath()).size(); }

private slots:
    void initTestCase()
    {
        // Test mode keeps standard locations apart from the user's real ones.
        QStandardPaths::setTestModeEnabled(true);
        _server = std::make_unique<TestUtils::TestServer>();
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
        _journal = _dir.makeJournal();
    }

    // Runs before every test function and data row, so a fault such as the unlimited one in
    // testDuplicateRequestsAreRefused cannot leak into the next test.
    void init()
    {
        QVERIFY(_server->resetFaults());
        QVERIFY(_server->clearRecordedRequests());
    }

    void testDuplicateRequestsAreRefused()
    {
        auto account = NetworkFixture::makeAccount(*_server);
        TestUtils::TestServer::Fault slowLock;
        slowLock.method = "LOCK";
        slowLock.path = davPath();
        // The 400 ms delay keeps the first LOCK waiting for its answer while the second identical
        // call is made.
        slowLock.delayMs = 400;
        slowLock.status = 200;
        // Used here so the fault answers every LOCK the test sends, including the third one.
        slowLock.count = -1;
        QVERIFY(_server->injectFault(slowLock));
        // A copy of the fault without the delay, so the UNLOCK answers at once.
        TestUtils::TestServer::Fault unlock = slowLock;
        unlock.method = "UNLOCK";
        unlock.delayMs = 0;
        QVERIFY(_server->injectFault(unlock));

        QSignalSpy success(account.data(), &Account::lockFileSuccess);
        QSignalSpy failure(account.data(), &Account::lockFileError);
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.account"));

        lock(account, LockStatus::LockedItem);
        // The second identical lock is refused while the first is still pending: it is logged
        // once, sends no request and emits neither signal.
        lock(account, LockStatus::LockedItem);
        QCOMPARE(log.count(QStringLiteral("Already running a job with lockStatus:")), 1);
        // The opposite request may run meanwhile.
        lock(account, LockStatus::UnlockedItem);
        // Two successes: the one LOCK and the UNLOCK, which was allowed because its status differs
        // from the pending request's.
        TWC_TRY_COMPARE(success.size(), 2);
        QCOMPARE(failure.size(), 0);
        QCOMPARE(recorded("LOCK"), 1);
        QCOMPARE(recorded("UNLOCK"), 1);

        const auto request = _server->recordedRequests("LOCK", davPath()).first();
        // A lock is sent as a user lock and is conditional on the etag in quotes; the unlock
        // carries no If-Match.
        QCOMPARE(request.header("X-User-Lock"), QByteArray("1"));
        QCOMPARE(request.header("If-Match"), QByteArray("\"etag-1\""));
        QVERIFY(!_server->recordedRequests("UNLOCK", davPath()).first().hasHeader("If-Match"));

        // Finished requests leave no trace: the same lock may be asked for again.
        lock(account, LockStatus::LockedItem);
        // Once the earlier requests have finished, the same lock reaches the server again and no
        // new refusal is logged.
        TWC_TRY_COMPARE(success.size(), 3);
        QCOMPARE(recorded("LOCK"), 2);
        QCOMPARE(log.count(QStringLiteral("Already running a job with lockStatus:")), 1);
    }

    void testFailureMessages_data()
    {
        QTest::addColumn<LockFailureRow>("row");

        // A 423 answer that carries a lock body yields a message that names the holder; other
        // statuses give a generic prefix followed by the error.
        QTest::newRow("locked by a user") << LockFailureRow{
            .requested = LockStatus::LockedItem,
            .status = 423,
            .body = lockAnswer("Bob", 0, QString()),
            .message = "File A/f.txt is already locked by Bob."};
        QTest::newRow("unlock of a file locked by an app") << LockFailureRow{
            .requested = LockStatus::UnlockedItem,
            .status = 423,
            .body = lockAnswer("Bob", 1, QStringLiteral("Office")),
            .message = "File A/f.txt is already locked by Office."};
        QTest::newRow("lock failed") << LockFailureRow{
            .requested = LockStatus::LockedItem,
            .status = 412,
            .message = "Lock operation on A/f.txt failed with error "};
        QTest::newRow("unlock failed") << LockFailureRow{
            .requested = LockStatus::UnlockedItem,
            .status = 500,
            .message = "Unlock operation on A/f.txt failed with error "};
    }

    void testFailureMessages()
    {
        // One row per run; the spy and the account are fresh each time.
        QFETCH(LockFailureRow, row);

        auto account = NetworkFixture::makeAccount(*_server);
        QVERIFY(answerTwice(row.requested == LockStatus::LockedItem ? "LOCK" : "UNLOCK", row.status, row.body));

        QSignalSpy failure(account.data(), &Account::lockFileError);
        lock(account, row.requested);
        TWC_TRY_COMPARE(failure.size(), 1);
        // The first argument of the first lockFileError emission is the message.
        const QString text = failure.first().first().toString();
        // A prefix row needs some error text after the prefix, and an exact row must match in
        // full; the actual text is printed on failure.
        QVERIFY2(row.message.endsWith(QLatin1Char(' '))
                ? text.startsWith(row.message) && text.size() > row.message.size()
                : text == row.message,
            qPrintable(text));

        // A failed request is no longer in progress.
        lock(account, row.requested);
        // The repeated request reaches the server and fails again, which shows the failed one was
        // no longer tracked as running.
        TWC_TRY_COMPARE(failure.size(), 2);
    }

    void testJournalGoneBeforeAnswer_data()
    {
        QTest::addColumn<JournalGoneRow>("row");

        const QByteArray answer = lockAnswer("Bob", 0, QString());
        // Only this row keeps the journal, so only this row checks the record the account wrote.
        QTest::newRow("locked, journal kept") << JournalGoneRow{.status = 200, .body = answer, .keepJournal = true};
        QTest::newRow("locked") << JournalGoneRow{.status = 200, .body = answer};
        QTest::newRow("locked by another")
            << JournalGoneRow{.status = 423, .body = answer, .error = "File A/f.txt is already locked by Bob."};
    }

    // A folder removed while a lock request runs takes its journal along. The account still
    // hears the answer, reports it and takes further requests for the path.
    void testJournalGoneBeforeAnswer()
    {
        QFETCH(JournalGoneRow, row);

        auto account = NetworkFixture::makeAccount(*_server);
        QVERIFY(answerTwice("LOCK", row.status, row.body));

        // A separate folder and journal, so destroying them leaves the shared _journal intact.
        TestUtils::TempFolder dir;
        auto journal = dir.makeJournal();
        // A record for "A/f.txt" so that, when the journal is kept, the account has an entry to
        // update with the lock state.
        SyncJournalFileRecord record;
        record._path = filePath.mid(1).toUtf8();
        record._type = ItemTypeFile;
        record._etag = "etag-1";
        record._fileId = "00000002ocid";
        record._inode = 8;
        record._modtime = 1700000000;
        QVERIFY(journal->setFileRecord(record));
        journal->commit(QStringLiteral("test"));

        QSignalSpy success(account.data(), &Account::lockFileSuccess);
        QSignalSpy failure(account.data(), &Account::lockFileError);
        account->setLockFileState(filePath, QStringLiteral("/"), dir.path(), QStringLiteral("etag-1"), journal.get(),
            LockStatus::LockedItem, LockOwnerType::UserLock);
        if (!row.keepJournal) {
            // The answer can only be handled once TWC_TRY_COMPARE runs the event loop, so the
            // journal is gone before the account sees it.
            journal.reset();
        }
        // Exactly one signal for the request, whether success or error.
        TWC_TRY_COMPARE(success.size() + failure.size(), 1);
        QCOMPARE(success.size(), row.error.isEmpty() ? 1 : 0);
        if (!row.error.isEmpty()) {
            QCOMPARE(failure.first().first().toString(), row.error);
        }
        if (journal) {
            QVERIFY(journal->getFileRecord(filePath.mid(1), &record));
            // The kept record now holds the lock taken from the 200 answer's body, including Bob
            // as the display name.
            QVERIFY(record._lockstate._locked);
            QCOMPARE(record._lockstate._lockOwnerDisplayName, QStringLiteral("Bob"));
        }

        // The request is over for the account: the same lock may be asked for again.
        account->setLockFileState(filePath, QStringLiteral("/"), dir.path(), QStringLiteral("etag-1"), journal.get(),
            LockStatus::LockedItem, LockOwnerType::UserLock);
        // The repeated call may pass a null journal; it must still produce a second signal and a
        // second LOCK request.
        TWC_TRY_COMPARE(success.size() + failure.size(), 2);
        QCOMPARE(recorded("LOCK"), 2);
    }

    void testWhoMayUnlock_data()
    {
        QTest::addColumn<UnlockRow>("row");

        // Own user lock: unlockable. Another user's lock or an app lock: not. A token lock only
        // with a token. No record: not, unless the account has no DAV user.
        QTest::newRow("own user lock") << UnlockRow{
            .davUser = "alice",
            .hasRow = true,
            .ownerType = LockOwnerType::UserLock,
            .ownerId = "alice",
            .unlockable = true};
        QTest::newRow("user lock of another")
            << UnlockRow{.davUser = "alice", .hasRow = true, .ownerType = LockOwnerType::UserLock, .ownerId = "bob"};
        QTest::newRow("app lock")
            << UnlockRow{.davUser = "alice", .hasRow = true, .ownerType = LockOwnerType::AppLock, .ownerId = "alice"};
        QTest::newRow("token lock with token") << UnlockRow{
            .davUser = "alice",
            .hasRow = true,
            .ownerType = LockOwnerType::TokenLock,
            .ownerId = "bob",
            .token = "t0k",
            .unlockable = true};
        QTest::newRow("token lock without token")
            << UnlockRow{.davUser = "alice", .hasRow = true, .ownerType = LockOwnerType::TokenLock, .ownerId = "alice"};
        QTest::newRow("no row") << UnlockRow{.davUser = "alice", .ownerType = LockOwnerType::UserLock};
        QTest::newRow("no row, no user") << UnlockRow{.ownerType = LockOwnerType::UserLock, .unlockable = true};
    }

    void testWhoMayUnlock()
    {
        QFETCH(UnlockRow, row);

        const QByteArray path = "who/file.txt";
        // Removes the previous row's record first, so rows without a record really have none.
        QVERIFY(_journal->deleteFileRecord(QString::fromUtf8(path), false));
        if (row.hasRow) {
            SyncJournalFileRecord record;
            record._path = path;
            record._type = ItemTypeFile;
            record._etag = "e";
            record._fileId = "00000001ocid";
            record._inode = 7;
            record._modtime = 1700000000;
            record._lockstate._locked = true;
            // The enum is stored as the record's integer owner type.
            record._lockstate._lockOwnerType = static_cast<qint64>(row.ownerType);
            record._lockstate._lockOwnerId = row.ownerId;
            record._lockstate._lockToken = row.token;
            QVERIFY(_journal->setFileRecord(record));
        }

        // A bare account with only its DAV user set; these two checks need no server.
        auto account = Account::create();
        account->setDavUser(row.davUser);
        QCOMPARE(account->fileCanBeUnlocked(_journal.get(), QString::fromUtf8(path)), row.unlockable);
        // LockedItem exactly when a locked record was written.
        QCOMPARE(account->fileLockStatus(_journal.get(), QString::fromUtf8(path)),
            row.hasRow ? LockStatus::LockedItem : LockStatus::UnlockedItem);
    }

    void testUnreadableJournal()
    {
        // The journal's path lies in folders that do not exist, so the lookups are expected to
        // answer "not unlockable" and "unlocked".
        SyncJournalDb broken(_dir.filePath(QStringLiteral("missing/dir/.sync_x.db")));
        auto account = Account::create();
        QVERIFY(!account->fileCanBeUnlocked(&broken, QStringLiteral("a.txt")));
        QCOMPARE(account->fileLockStatus(&broken, QStringLiteral("a.txt")), LockStatus::UnlockedItem);
    }
};

// Supplies a main() with a QCoreApplication; the .moc include is needed because the Q_OBJECT class
// is defined in this source file.
QTEST_GUILESS_MAIN(TestFileLocks)
#include "test_filelocks.moc"
