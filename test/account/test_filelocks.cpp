#include "networkfixture.h"
#include "account.h"
#include "logcapture.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "tempfolder.h"
#include "testserver.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace TWC;

using LockStatus = SyncFileItemEnums::LockStatus;
using LockOwnerType = SyncFileItemEnums::LockOwnerType;

namespace {

const QString filePath = QStringLiteral("/A/f.txt");

QByteArray lockAnswer(const QString &displayName, int ownerType, const QString &editor)
{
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

} // namespace

class TestFileLocks : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestUtils::TestServer> _server;
    TestUtils::TempFolder _dir;
    std::unique_ptr<SyncJournalDb> _journal;

    QString davPath() const { return QStringLiteral("/remote.php/dav/files/") + _server->user() + filePath; }

    void lock(const AccountPtr &account, LockStatus status)
    {
        account->setLockFileState(filePath, QStringLiteral("/"), _dir.path(), QStringLiteral("etag-1"), _journal.get(),
            status, LockOwnerType::UserLock);
    }

    int recorded(const QByteArray &method) { return _server->recordedRequests(method, davPath()).size(); }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _server = std::make_unique<TestUtils::TestServer>();
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
        _journal = _dir.makeJournal();
    }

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
        slowLock.delayMs = 400;
        slowLock.status = 200;
        slowLock.count = -1;
        QVERIFY(_server->injectFault(slowLock));
        TestUtils::TestServer::Fault unlock = slowLock;
        unlock.method = "UNLOCK";
        unlock.delayMs = 0;
        QVERIFY(_server->injectFault(unlock));

        QSignalSpy success(account.data(), &Account::lockFileSuccess);
        QSignalSpy failure(account.data(), &Account::lockFileError);
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.account"));

        lock(account, LockStatus::LockedItem);
        lock(account, LockStatus::LockedItem);
        QCOMPARE(log.count(QStringLiteral("Already running a job with lockStatus:")), 1);
        // The opposite request may run meanwhile.
        lock(account, LockStatus::UnlockedItem);
        QTRY_COMPARE(success.size(), 2);
        QCOMPARE(failure.size(), 0);
        QCOMPARE(recorded("LOCK"), 1);
        QCOMPARE(recorded("UNLOCK"), 1);

        const auto request = _server->recordedRequests("LOCK", davPath()).first();
        QCOMPARE(request.header("X-User-Lock"), QByteArray("1"));
        QCOMPARE(request.header("If-Match"), QByteArray("\"etag-1\""));
        QVERIFY(!_server->recordedRequests("UNLOCK", davPath()).first().hasHeader("If-Match"));

        // Finished requests leave no trace: the same lock may be asked for again.
        lock(account, LockStatus::LockedItem);
        QTRY_COMPARE(success.size(), 3);
        QCOMPARE(recorded("LOCK"), 2);
        QCOMPARE(log.count(QStringLiteral("Already running a job with lockStatus:")), 1);
    }

    void testFailureMessages_data()
    {
        QTest::addColumn<LockStatus>("requested");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");

        QTest::newRow("locked by a user") << LockStatus::LockedItem << 423 << lockAnswer("Bob", 0, QString())
                                          << "File A/f.txt is already locked by Bob.";
        QTest::newRow("unlock of a file locked by an app")
            << LockStatus::UnlockedItem << 423 << lockAnswer("Bob", 1, QStringLiteral("Office"))
            << "File A/f.txt is already locked by Office.";
        QTest::newRow("lock failed") << LockStatus::LockedItem << 412 << QByteArray()
                                     << "Lock operation on A/f.txt failed with error ";
        QTest::newRow("unlock failed") << LockStatus::UnlockedItem << 500 << QByteArray()
                                       << "Unlock operation on A/f.txt failed with error ";
    }

    void testFailureMessages()
    {
        QFETCH(LockStatus, requested);
        QFETCH(int, status);
        QFETCH(QString, message);

        auto account = NetworkFixture::makeAccount(*_server);
        TestUtils::TestServer::Fault fault;
        fault.method = requested == LockStatus::LockedItem ? "LOCK" : "UNLOCK";
        fault.path = davPath();
        fault.status = status;
        fault.count = 2;
        QFETCH(QByteArray, body);
        fault.body = body;
        fault.headers = { { "Content-Type", "application/xml; charset=utf-8" } };
        QVERIFY(_server->injectFault(fault));

        QSignalSpy failure(account.data(), &Account::lockFileError);
        lock(account, requested);
        QTRY_COMPARE(failure.size(), 1);
        const QString text = failure.first().first().toString();
        QVERIFY2(message.endsWith(QLatin1Char(' ')) ? text.startsWith(message) && text.size() > message.size()
                                                    : text == message,
            qPrintable(text));

        // A failed request is no longer in progress.
        lock(account, requested);
        QTRY_COMPARE(failure.size(), 2);
    }

    void testWhoMayUnlock_data()
    {
        QTest::addColumn<QString>("davUser");
        QTest::addColumn<bool>("hasRow");
        QTest::addColumn<LockOwnerType>("ownerType");
        QTest::addColumn<QString>("ownerId");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("unlockable");

        QTest::newRow("own user lock") << "alice" << true << LockOwnerType::UserLock << "alice" << "" << true;
        QTest::newRow("user lock of another") << "alice" << true << LockOwnerType::UserLock << "bob" << "" << false;
        QTest::newRow("app lock") << "alice" << true << LockOwnerType::AppLock << "alice" << "" << false;
        QTest::newRow("token lock with token") << "alice" << true << LockOwnerType::TokenLock << "bob" << "t0k" << true;
        QTest::newRow("token lock without token") << "alice" << true << LockOwnerType::TokenLock << "alice" << ""
                                                  << false;
        QTest::newRow("no row") << "alice" << false << LockOwnerType::UserLock << "" << "" << false;
        QTest::newRow("no row, no user") << "" << false << LockOwnerType::UserLock << "" << "" << true;
    }

    void testWhoMayUnlock()
    {
        QFETCH(QString, davUser);
        QFETCH(bool, hasRow);
        QFETCH(LockOwnerType, ownerType);
        QFETCH(QString, ownerId);
        QFETCH(QString, token);

        const QByteArray path = "who/file.txt";
        QVERIFY(_journal->deleteFileRecord(QString::fromUtf8(path), false));
        if (hasRow) {
            SyncJournalFileRecord record;
            record._path = path;
            record._type = ItemTypeFile;
            record._etag = "e";
            record._fileId = "00000001ocid";
            record._inode = 7;
            record._modtime = 1700000000;
            record._lockstate._locked = true;
            record._lockstate._lockOwnerType = static_cast<qint64>(ownerType);
            record._lockstate._lockOwnerId = ownerId;
            record._lockstate._lockToken = token;
            QVERIFY(_journal->setFileRecord(record));
        }

        auto account = Account::create();
        account->setDavUser(davUser);
        QTEST(account->fileCanBeUnlocked(_journal.get(), QString::fromUtf8(path)), "unlockable");
        QCOMPARE(account->fileLockStatus(_journal.get(), QString::fromUtf8(path)),
            hasRow ? LockStatus::LockedItem : LockStatus::UnlockedItem);
    }

    void testUnreadableJournal()
    {
        SyncJournalDb broken(_dir.filePath(QStringLiteral("missing/dir/.sync_x.db")));
        auto account = Account::create();
        QVERIFY(!account->fileCanBeUnlocked(&broken, QStringLiteral("a.txt")));
        QCOMPARE(account->fileLockStatus(&broken, QStringLiteral("a.txt")), LockStatus::UnlockedItem);
    }
};

QTEST_GUILESS_MAIN(TestFileLocks)
#include "test_filelocks.moc"
