// The user data of an account: which answers announce the quota, and how a request that
// yields no user data ends the connection check it serves.

#include "accountfixture.h"
#include "accounts/connectionvalidator.h"
#include "accounts/userinfo.h"
#include "waiting.h"

#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;
using namespace AccountFixture;
using namespace std::chrono_literals;
using TestUtils::TestServer;

class TestUserInfo : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> _server;
    std::unique_ptr<NoKeychain> _noKeychain;

private slots:
    void initTestCase()
    {
        startServer(_server, _noKeychain);
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
    }

    void init() { QVERIFY2(_server->reset(), qPrintable(_server->errorString())); }

    void cleanup() { UserInfo::setTimings({}); }

    void cleanupTestCase() { _server.reset(); }

    // Only a changed quota is announced; the first answer always is, and so is the first
    // answer after a failure, which forgot the quota.
    void testQuotaAnnouncements()
    {
        const auto account = makeAccount(*_server);
        const AccountStatePtr state(new CountingState(account));
        UserInfo info(state.data(), true, false);
        info.setActive(true);

        QSignalSpy quota(&info, &UserInfo::quotaUpdated);
        QSignalSpy fetched(&info, &UserInfo::fetchedLastInfo);
        QSignalSpy failed(&info, &UserInfo::fetchFailed);
        const auto ask = [&] {
            const auto answers = fetched.size() + failed.size();
            info.slotFetchInfo();
            return QTest::qWaitFor([&] { return fetched.size() + failed.size() > answers; }, TestUtils::scaledMs(20000));
        };
        // setActive() asked at once.
        QVERIFY(QTest::qWaitFor([&] { return fetched.size() == 1; }, TestUtils::scaledMs(20000)));
        QCOMPARE(quota.size(), 1);
        QCOMPARE(quota.last(), (QList<QVariant> { qint64(-3), qint64(0) }));

        QVERIFY(ask());
        QCOMPARE(fetched.size(), 2);
        QCOMPARE(quota.size(), 1);

        QVERIFY(_server->injectStatus("GET", QStringLiteral("/ocs/v1.php/cloud/user"), 500));
        QVERIFY(ask());
        QCOMPARE(failed.size(), 1);
        QCOMPARE(fetched.size(), 2);
        QCOMPARE(quota.size(), 1);

        QVERIFY(ask());
        QCOMPARE(quota.size(), 2);
        QCOMPARE(quota.last(), (QList<QVariant> { qint64(-3), qint64(0) }));

        QVERIFY(_server->putFile(_server->user(), QStringLiteral("a.txt"), QByteArray(1000, 'x')));
        QVERIFY(ask());
        QCOMPARE(quota.size(), 3);
        QCOMPARE(quota.last(), (QList<QVariant> { qint64(-3), qint64(1000) }));
        QCOMPARE(account->davDisplayName(), QStringLiteral("Alice"));
    }

    // Every check ends with one result, also when the user data names somebody else or never
    // comes; the user is asked for new credentials once.
    void testUserDataEndsTheCheck_data()
    {
        QTest::addColumn<QString>("answeredId");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<ConnectionValidator::Status>("expected");

        QTest::newRow("another user") << QStringLiteral("mallory") << 0 << ConnectionValidator::CredentialsWrong;
        QTest::newRow("the user in other letter case") << QStringLiteral("ALICE") << 0 << ConnectionValidator::Connected;
        QTest::newRow("never arrives") << QString() << 3000 << ConnectionValidator::Timeout;
    }

    void testUserDataEndsTheCheck()
    {
        QFETCH(QString, answeredId);
        QFETCH(int, delayMs);
        QFETCH(ConnectionValidator::Status, expected);

        if (!answeredId.isEmpty()) {
            QVERIFY(_server->setAnsweredUserId(_server->user(), answeredId));
        }
        if (delayMs) {
            QVERIFY(_server->injectDelay("GET", QStringLiteral("/ocs/v1.php/cloud/user"), delayMs, -1));
            UserInfo::setTimings({ .requestTimeout = 400ms });
        }
        const auto account = makeAccount(*_server);
        const AccountStatePtr state(new CountingState(account));

        QList<ConnectionValidator::Status> results;
        auto validator = new ConnectionValidator(state);
        connect(validator, &ConnectionValidator::connectionResult, this,
            [&results](ConnectionValidator::Status status) { results.append(status); });
        const QPointer<ConnectionValidator> watch(validator);
        validator->checkServerAndAuth();
        QVERIFY(QTest::qWaitFor([&watch] { return watch.isNull(); }, TestUtils::scaledMs(30000)));

        QCOMPARE(results, QList<ConnectionValidator::Status> { expected });
        const bool wrongUser = expected == ConnectionValidator::CredentialsWrong;
        QCOMPARE(silentCredentials(account)->askCount, wrongUser ? 1 : 0);
        QCOMPARE(state->state(), wrongUser ? AccountState::AskingCredentials : AccountState::Disconnected);
        // The account keeps its own user; an answer that differs in letter case only gives the
        // server's spelling.
        QCOMPARE(account->davUser(), wrongUser || delayMs ? _server->user() : answeredId);
    }
};

QTEST_GUILESS_MAIN(TestUserInfo)
#include "test_userinfo.moc"
