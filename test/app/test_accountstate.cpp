// An account's connection state: what each check result makes of it, the hold-back after an
// outage, when a recent ETag request stands in for a check, the navigation apps, and a
// password the server refuses after the account was connected.

#include "accounts/accountapp.h"
#include "accountfixture.h"
#include "accounts/accountmanager.h"
#include "creds/httpcredentials.h"
#include "creds/keychainchunk.h"
#include "network/simplenetworkjob.h"
#include "logcapture.h"
#include "waiting.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;
using namespace AccountFixture;
using namespace std::chrono_literals;
using TestUtils::TestServer;

namespace {

using Status = ConnectionValidator::Status;

struct ResultRow
{
    QList<Status> results {}; // handed to the state in this order
    AccountState::State state = AccountState::Disconnected;
    int retryCount = 0;
    std::chrono::milliseconds checkInterval = 62000ms;
    int checksStarted = 0; // checks the state started right away
};

bool waitFor(const std::function<bool()> &condition, int timeoutMs = TestUtils::scaledMs(20000))
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// Password credentials as the program keeps them (user in the settings, secrets in the
// keychain), whose question to the user is answered only when the test says so.
class KeyringCredentials : public HttpCredentials
{
public:
    void askFromUser() override { ++askCount; }
    void answerUser() { emit asked(); }

    int askCount = 0;
};

QByteArray readEntry(const QString &key)
{
    auto job = new KeychainChunk::ReadJob(key);
    job->setAutoDelete(false);
    job->exec();
    const QByteArray value = job->error() == QKeychain::NoError ? job->binaryData() : QByteArray();
    delete job;
    return value;
}

} // namespace

Q_DECLARE_METATYPE(ResultRow)

class TestAccountState : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> _server;
    std::unique_ptr<NoKeychain> _noKeychain;

    AccountStatePtr connectedState(const AccountPtr &account)
    {
        AccountStatePtr state(new AccountState(account));
        if (!waitFor([&state] { return state->isConnected(); })) {
            qWarning() << "the account did not connect" << state->state() << state->connectionErrors();
        }
        return state;
    }

private slots:
    void initTestCase()
    {
        startServer(_server, _noKeychain);
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
    }

    void init() { QVERIFY2(_server->reset(), qPrintable(_server->errorString())); }

    void cleanupTestCase() { _server.reset(); }

    void testValidatorResults_data()
    {
        QTest::addColumn<ResultRow>("row");

        QTest::newRow("connected") << ResultRow { .results = { Status::Connected }, .state = AccountState::Connected };
        QTest::newRow("time-out") << ResultRow { .results = { Status::Timeout }, .state = AccountState::NetworkError, .retryCount = 1 };
        QTest::newRow("two time-outs") << ResultRow {
            .results = { Status::Timeout, Status::Timeout }, .state = AccountState::NetworkError, .retryCount = 2, .checkInterval = 124000ms
        };
        QTest::newRow("nine time-outs") << ResultRow {
            .results = QList<Status>(9, Status::Timeout), .state = AccountState::NetworkError, .retryCount = 9, .checkInterval = 496000ms
        };
        QTest::newRow("time-outs, then connected") << ResultRow {
            .results = { Status::Timeout, Status::StatusNotFound, Status::Connected }, .state = AccountState::Connected
        };
        QTest::newRow("no status") << ResultRow { .results = { Status::StatusNotFound }, .state = AccountState::NetworkError, .retryCount = 1 };
        QTest::newRow("not configured") << ResultRow { .results = { Status::NotConfigured }, .state = AccountState::Disconnected, .retryCount = 1 };
        QTest::newRow("undefined") << ResultRow { .results = { Status::Undefined }, .state = AccountState::Disconnected, .retryCount = 1 };
        QTest::newRow("server version") << ResultRow { .results = { Status::ServerVersionMismatch }, .state = AccountState::ConfigurationError };
        QTest::newRow("credentials wrong") << ResultRow { .results = { Status::CredentialsWrong }, .state = AccountState::AskingCredentials, .retryCount = 1 };
        QTest::newRow("credentials not ready") << ResultRow { .results = { Status::CredentialsNotReady }, .state = AccountState::AskingCredentials, .retryCount = 1 };
        QTest::newRow("tls failure") << ResultRow { .results = { Status::SslError }, .state = AccountState::SignedOut };
        QTest::newRow("redirect") << ResultRow { .results = { Status::StatusRedirect }, .state = AccountState::RedirectDetected, .checksStarted = 1 };
        QTest::newRow("service unavailable") << ResultRow {
            .results = { Status::ServiceUnavailable }, .state = AccountState::ServiceUnavailable, .checksStarted = 1
        };
        QTest::newRow("maintenance") << ResultRow { .results = { Status::MaintenanceMode }, .state = AccountState::MaintenanceMode };
        QTest::newRow("maintenance, then connected (held back)") << ResultRow {
            .results = { Status::MaintenanceMode, Status::Connected }, .state = AccountState::MaintenanceMode
        };
        QTest::newRow("terms of service") << ResultRow { .results = { Status::NeedToSignTermsOfService }, .state = AccountState::NeedToSignTermsOfService };
        QTest::newRow("signed out ignores results") << ResultRow {
            .results = { Status::SslError, Status::Connected, Status::Timeout }, .state = AccountState::SignedOut
        };
    }

    void testValidatorResults()
    {
        QFETCH(ResultRow, row);

        const auto account = makeAccount(*_server);
        AccountStatePtr holder(new CountingState(account));
        auto state = static_cast<CountingState *>(holder.data());
        for (const auto status : std::as_const(row.results)) {
            state->feed(status);
        }

        QCOMPARE(state->state(), row.state);
        QCOMPARE(state->retryCount(), row.retryCount);
        QCOMPARE(state->checkInterval(), row.checkInterval);
        QCOMPARE(state->checks, row.checksStarted);
        const bool asked = row.state == AccountState::AskingCredentials;
        QCOMPARE(silentCredentials(account)->askCount, asked ? 1 : 0);
    }

    // Failed checks space the periodic ones out; an availability probe that the server
    // answers again brings the next check forward at once.
    void testBackOffAndAvailabilityProbe()
    {
        AccountStatePtr holder(new CountingState(makeAccount(*_server)));
        auto state = static_cast<CountingState *>(holder.data());
        auto now = 1000000ms;
        state->setSteadyClock([&now] { return now; });
        // The check right after construction.
        QVERIFY(waitFor([state] { return state->checks == 1; }));
        const auto periodicCheck = [state] {
            const int before = state->checks;
            QMetaObject::invokeMethod(state, "slotCheckConnection");
            return state->checks > before;
        };

        state->feed(Status::Timeout);
        state->feed(Status::Timeout);
        QCOMPARE(state->checkInterval(), 124000ms);
        now += 123999ms;
        QVERIFY(!periodicCheck());
        now += 1ms;
        QVERIFY(periodicCheck());

        state->feed(Status::Timeout);
        QVERIFY(!periodicCheck());
        QVERIFY(QMetaObject::invokeMethod(state, "slotCheckServerAvailibility"));
        QVERIFY(waitFor([state] { return state->checks == 3; }));
        QCOMPARE(state->retryCount(), 0);
        QCOMPARE(_server->recordedRequestsTo("GET", QStringLiteral("/index.php/204")).size(), 1);
    }

    // After an outage the first good check is held back for the state's delay, and the
    // account counts as connected only after the check that follows it.
    void testReconnectHeldBackAfterMaintenance()
    {
        QVERIFY(_server->setStatus({ { QStringLiteral("maintenance"), true } }));
        AccountStatePtr state(new AccountState(makeAccount(*_server)));
        state->setMaintenanceToConnectedDelay(300ms);
        QVERIFY(waitFor([&state] { return state->state() == AccountState::MaintenanceMode; }));

        QVERIFY(_server->setStatus({ { QStringLiteral("maintenance"), false } }));
        QElapsedTimer sinceBack;
        sinceBack.start();
        state->checkConnectivity();
        QVERIFY(waitFor([&state] { return state->lastConnectionValidatorStatus() == Status::Connected; }));
        QCOMPARE(state->state(), AccountState::MaintenanceMode);
        QCOMPARE(state->connectionStatus(), Status::MaintenanceMode);

        QVERIFY(waitFor([&state] { return state->isConnected(); }));
        QVERIFY(sinceBack.elapsed() >= 300);
        QCOMPARE(state->connectionStatus(), Status::Connected);
        // Two checks: the held-back one and the one after the delay.
        QCOMPARE(_server->recordedRequestsTo("GET", QStringLiteral("/status.php")).size(), 3);
    }

    // A connected account whose last ETag request succeeded within the poll interval (30 s
    // by default) needs no check; one second later it does.
    void testRecentEtagRequestStandsInForACheck_data()
    {
        QTest::addColumn<int>("secondsAgo");
        QTest::addColumn<bool>("checks");

        QTest::newRow("30 s") << 30 << false;
        QTest::newRow("31 s") << 31 << true;
    }

    void testRecentEtagRequestStandsInForACheck()
    {
        QFETCH(int, secondsAgo);
        QFETCH(bool, checks);

        const auto state = connectedState(makeAccount(*_server));
        QVERIFY(state->isConnected());
        const auto now = QDateTime::currentDateTimeUtc().addDays(3);
        state->setUtcClock([now] { return now; });
        state->tagLastSuccessfulEtagRequest(now.addSecs(-secondsAgo));
        QVERIFY(waitFor([this] { return !_server->recordedRequests("GET", QStringLiteral("/ocs/v2.php/core/navigation/apps")).isEmpty(); }));
        QVERIFY(_server->clearRecordedRequests());

        TestUtils::LogCapture log(QStringLiteral("vantory.gui.account.state"));
        state->checkConnectivity();
        QCOMPARE(log.contains(QStringLiteral("No connection check needed!")), !checks);
        if (checks) {
            QVERIFY(waitFor([this] { return !_server->recordedRequests("PROPFIND", QStringLiteral("/")).isEmpty(); }));
        }
    }

    // The list is fetched once when the account connects; a later connect asks with its ETag,
    // and the server's 304 keeps the list.
    void testNavigationAppsOncePerConnect()
    {
        const auto account = makeAccount(*_server);
        AccountStatePtr state(new AccountState(account));
        QSignalSpy fetchedApps(state.data(), &AccountState::hasFetchedNavigationApps);
        QVERIFY(waitFor([&] { return state->isConnected() && fetchedApps.size() == 1; }));

        const auto apps = state->appList();
        QCOMPARE(apps.size(), 3);
        const auto files = state->findApp(QStringLiteral("files"));
        QVERIFY(files);
        QCOMPARE(files->name(), QStringLiteral("Files"));
        QCOMPARE(files->url(), _server->url().resolved(QUrl(QStringLiteral("/index.php/apps/files/"))));
        QVERIFY(!state->findApp(QString()));
        const QByteArray etag = state->navigationAppsEtagResponseHeader();
        QVERIFY(!etag.isEmpty());

        TestUtils::LogCapture log(QStringLiteral("vantory.gui.account.state"));
        state->freshConnectionAttempt();
        QVERIFY(waitFor([&] { return log.contains(QStringLiteral("No new navigation apps.")); }));
        QVERIFY(state->isConnected());

        const auto requests = _server->recordedRequestsTo("GET", QStringLiteral("/ocs/v2.php/core/navigation/apps"));
        QCOMPARE(requests.size(), 2);
        QVERIFY(requests.at(0).header("If-None-Match").isEmpty());
        QCOMPARE(requests.at(1).header("If-None-Match"), etag);
        QCOMPARE(requests.at(1).status, 304);
        QCOMPARE(state->appList(), apps);
        QCOMPARE(fetchedApps.size(), 1);
    }

    // A refusal while a check is under way: that check went out with the refused credentials,
    // so its result must not make the account connected again while the wipe check decides
    // (a wiped account would come back to life and log in with them once more).
    void testRefusalOutrunsTheCheckUnderWay()
    {
        const auto account = makeAccount(*_server);
        const AccountStatePtr state = connectedState(account);
        QVERIFY(state->isConnected());

        TestUtils::LogCapture propfinds(QStringLiteral("vantory.sync.networkjob.propfind"));
        state->checkConnectivity();
        emit account->invalidCredentials();
        QCOMPARE(state->state(), AccountState::AskingCredentials);
        // The check's only request is answered and its result handed on right then.
        QVERIFY(waitFor([&] { return propfinds.contains(QStringLiteral("FINISHED WITH STATUS")); }));
        QCoreApplication::processEvents();
        QCOMPARE(state->state(), AccountState::AskingCredentials);
    }

    // A sync that finds the terms unsigned asks the state's own checker; the account then
    // waits for the signature, which the next short check finds.
    void testTermsOfService()
    {
        const auto account = makeAccount(*_server);
        const auto state = connectedState(account);
        QVERIFY(state->isConnected());
        QList<AccountState::State> changes;
        connect(state.data(), &AccountState::termsOfServiceChanged, this,
            [&changes](const AccountPtr &, AccountState::State change) { changes.append(change); });

        QVERIFY(_server->setTermsSigned(_server->user(), false));
        emit account->termsOfServiceNeedToBeChecked();
        QVERIFY(waitFor([&state] { return state->needsToSignTermsOfService(); }));
        QCOMPARE(changes, QList<AccountState::State> { AccountState::NeedToSignTermsOfService });

        // Still unsigned: the short check meets the refusal of WebDAV.
        QVERIFY(_server->clearRecordedRequests());
        QSignalSpy checked(state.data(), &AccountState::stateChanged);
        state->checkConnectivity();
        QVERIFY(waitFor([&checked] { return !checked.isEmpty(); }));
        QCOMPARE(state->state(), AccountState::NeedToSignTermsOfService);
        const auto requests = _server->recordedRequests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QByteArray("PROPFIND"));
        QCOMPARE(requests.first().status, 403);

        QVERIFY(_server->setTermsSigned(_server->user(), true));
        state->checkConnectivity();
        QVERIFY(waitFor([&state] { return state->isConnected(); }));
        QCOMPARE(changes, (QList<AccountState::State> { AccountState::NeedToSignTermsOfService, AccountState::Connected }));
    }

    // A password the server refuses once the account was connected: the account waits for
    // new credentials and sends nothing with the refused ones, while the stored secrets stay
    // in the keychain for the next check.
    void testRefusedPasswordKeepsSecrets()
    {
        if (!TestUtils::runInKeyring("testRefusedPasswordKeepsSecrets")) {
            return;
        }
        const QString user = _server->user();
        const QString password = _server->password();
        auto account = Account::create();
        account->setUrl(_server->url());
        account->setId(QStringLiteral("1"));
        account->setDavUser(user);
        const QString url = _server->url().toString();
        const QString passwordKey = AbstractCredentials::keychainKey(url, user, account->id());
        const QString appPasswordKey = AbstractCredentials::keychainKey(url, user + QStringLiteral("_app-password"), account->id());
        {
            auto write = new KeychainChunk::WriteJob(passwordKey, password.toUtf8());
            QVERIFY(write->exec());
            write = new KeychainChunk::WriteJob(appPasswordKey, password.toUtf8());
            QVERIFY(write->exec());
        }
        auto credentials = new KeyringCredentials;
        account->setCredentials(credentials);
        account->setCredentialSetting(QStringLiteral("user"), user);

        const AccountStatePtr state(AccountManager::instance()->addAccount(account));
        QVERIFY(waitFor([&state] { return state->isConnected(); }));

        QVERIFY(_server->revokePassword(user));
        QSignalSpy appPasswordRead(account.data(), &Account::appPasswordRetrieved);
        state->checkConnectivity();
        QVERIFY(waitFor([&] { return state->state() == AccountState::AskingCredentials && appPasswordRead.size() == 1; }));
        QCOMPARE(credentials->askCount, 1);
        // The app password goes to the server's wipe check: let that arrive before counting.
        QVERIFY(waitFor([&] { return !_server->recordedRequestsTo("POST", QStringLiteral("/index.php/core/wipe/check")).isEmpty(); }));

        // Nothing is sent while the account waits: not the periodic check (its spacing long
        // over), not the probe.
        state->setSteadyClock([] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                + std::chrono::hours(1);
        });
        QVERIFY(_server->clearRecordedRequests());
        QVERIFY(QMetaObject::invokeMethod(state.data(), "slotCheckConnection"));
        QVERIFY(QMetaObject::invokeMethod(state.data(), "slotCheckServerAvailibility"));
        state->queueConnectionCheck();
        state->checkConnectivity();
        QCoreApplication::processEvents();
        auto sentinel = account->sendRequest("GET", _server->url().resolved(QUrl(QStringLiteral("/status.php"))));
        QSignalSpy sentinelDone(sentinel, &SimpleNetworkJob::finishedSignal);
        QVERIFY(sentinelDone.wait(TestUtils::scaledMs(20000)));
        const auto sent = _server->recordedRequests();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().path, QStringLiteral("/status.php"));

        QCOMPARE(state->state(), AccountState::AskingCredentials);
        QCOMPARE(readEntry(passwordKey), password.toUtf8());
        QCOMPARE(readEntry(appPasswordKey), password.toUtf8());

        // The next check, once the user answered, logs in with the kept password again.
        QVERIFY(_server->setPassword(user, password));
        credentials->answerUser();
        QVERIFY(waitFor([&state] { return state->isConnected(); }));
        QCOMPARE(credentials->askCount, 1);

        AccountManager::instance()->shutdown();
    }
};

QTEST_GUILESS_MAIN(TestAccountState)
#include "test_accountstate.moc"
