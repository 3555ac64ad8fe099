// The call-state checker against the test server's chat calls: the paths and participant keys
// of both API versions, what ends the notification and what does not, failing and slow
// requests, the token as one path segment, and an account that goes away while it checks.

#include "accountfixture.h"
#include "logcapture.h"
#include "servertestcase.h"
#include "waiting.h"

#include "accounts/accountstate.h"
#include "userstatus/callstatechecker.h"
#include "tray/qmlmodule.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;
using namespace std::chrono_literals;
using TestUtils::LogCapture;

namespace {

const QString callPrefix = QStringLiteral("/ocs/v2.php/apps/kalvet/api/");
const QString token = QStringLiteral("k3xq9wpa");

struct AnswerCase
{
    QString serverVersion;
    QString apiVersion; // the path's "v1" or "v4"
    std::optional<QStringList> participants; // "self": the account's own user
    bool stops;
};

} // namespace

Q_DECLARE_METATYPE(AnswerCase)

class TestCallStateChecker : public NetworkFixture::ServerTestCase
{
    Q_OBJECT

    AccountStatePtr _state;

    // A state of the fixture's account that counts as connected without checking.
    AccountStatePtr connectedState(const AccountPtr &account)
    {
        AccountStatePtr state(new AccountFixture::CountingState(account));
        state->setState(AccountState::Connected);
        return state;
    }

    static int checks(const LogCapture &log) { return log.count(QStringLiteral("Checking state of call with token:")); }

    // Each checker of a test polls often; each test starts with a connected state of the
    // fixture's fresh account.
    static constexpr std::chrono::milliseconds shortPoll { 20 };
    void prepare()
    {
        _state = connectedState(_account);
    }

private slots:
    void answers_data()
    {
        QTest::addColumn<AnswerCase>("row");
        const QStringList self { QStringLiteral("self") };
        QTest::newRow("21: own user id") << AnswerCase { .serverVersion = QStringLiteral("21.0.3"),
            .apiVersion = QStringLiteral("v1"), .participants = QStringList { QStringLiteral("bob") } + self, .stops = true };
        QTest::newRow("22: own actor id") << AnswerCase { .serverVersion = QStringLiteral("22.0.0"),
            .apiVersion = QStringLiteral("v4"), .participants = self, .stops = true };
        QTest::newRow("22: nobody left") << AnswerCase { .serverVersion = QStringLiteral("28.0.1"),
            .apiVersion = QStringLiteral("v4"), .participants = QStringList {}, .stops = true };
        QTest::newRow("22: only others") << AnswerCase { .serverVersion = QStringLiteral("22.1.0"),
            .apiVersion = QStringLiteral("v4"), .participants = QStringList { QStringLiteral("bob"), QStringLiteral("carol") },
            .stops = false };
        QTest::newRow("unknown call goes on") << AnswerCase { .serverVersion = QStringLiteral("22.0.0"),
            .apiVersion = QStringLiteral("v4"), .participants = std::nullopt, .stops = false };
    }

    // The version picks the path and the key; the own id or an empty call ends the
    // notification once, other users or a refused request let it go on.
    void answers()
    {
        prepare();
        QFETCH(AnswerCase, row);
        _account->setServerVersion(row.serverVersion);
        if (row.participants) {
            QStringList ids = *row.participants;
            ids.replaceInStrings(QStringLiteral("self"), _account->davUser());
            QVERIFY(_server->setCallParticipants(token, ids));
        }
        LogCapture log(QStringLiteral("vantory.gui.callstatechecker"));
        CallStateChecker checker;
        checker.setIntervals(shortPoll, 60s);
        QSignalSpy stops(&checker, &CallStateChecker::stopNotifying);
        checker.setAccountState(_state.data());
        checker.setToken(token);
        QVERIFY(checker.checking());
        if (row.stops) {
            QVERIFY(stops.wait(TestUtils::userWaitMs));
            QVERIFY(!checker.checking());
            QCOMPARE(checks(log), 1);
        } else {
            // Three answers read and the checker still at it.
            QTRY_VERIFY_WITH_TIMEOUT(checks(log) >= 4, TestUtils::scaledMs(20000));
            QVERIFY(checker.checking());
            QCOMPARE(stops.count(), 0);
        }
        const auto requests = _server->recordedRequests("GET", callPrefix);
        QVERIFY(!requests.isEmpty());
        QCOMPARE(requests.constFirst().path, callPrefix + row.apiVersion + QStringLiteral("/call/") + token);
        QCOMPARE(requests.constFirst().header("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(stops.count(), row.stops ? 1 : 0);
    }

    // A token with "/", "?" and a blank reaches the server as one encoded segment.
    void tokenIsOneSegment()
    {
        prepare();
        const QString odd = QStringLiteral("ab/cd?e f%");
        QVERIFY(_server->setCallParticipants(odd, QStringList {}));
        CallStateChecker checker;
        checker.setIntervals(shortPoll, 60s);
        QSignalSpy stops(&checker, &CallStateChecker::stopNotifying);
        checker.setAccountState(_state.data());
        checker.setToken(odd);
        QVERIFY(stops.wait(TestUtils::userWaitMs));
        const auto requests = _server->recordedRequests("GET", callPrefix);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.constFirst().rawPath, QByteArray("/ocs/v2.php/apps/kalvet/api/v1/call/ab%2Fcd%3Fe%20f%25"));
    }

    // Nothing answers: every tick fails, then the time-out ends checking before it signals.
    void unreachableServerTimesOut()
    {
        prepare();
        auto account = AccountFixture::makeAccount(*_server, {});
        account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:1")));
        auto state = connectedState(account);
        LogCapture log(QStringLiteral("vantory.gui.callstatechecker"));
        CallStateChecker checker;
        checker.setIntervals(shortPoll, 1500ms);
        QList<bool> checkingAtStop;
        connect(&checker, &CallStateChecker::stopNotifying, this, [&] { checkingAtStop.append(checker.checking()); });
        checker.setAccountState(state.data());
        checker.setToken(token);
        QTRY_COMPARE_WITH_TIMEOUT(checkingAtStop.size(), 1, TestUtils::scaledMs(20000));
        QCOMPARE(checkingAtStop, QList<bool> { false });
        QVERIFY(log.count(QStringLiteral("Failed to retrieve call state data. Server returned status code:")) >= 1);
        QVERIFY(log.contains(QStringLiteral("Notification timer elapsed, stopping call checking of call with token:")));
    }

    // While one answer is slow, the ticks in between send nothing.
    void slowRequestSuppressesTicks()
    {
        prepare();
        QVERIFY(_server->setCallParticipants(token, QStringList { QStringLiteral("bob") }));
        QVERIFY(_server->injectDelay("GET", callPrefix + QStringLiteral("v1/call/") + token, 1500));
        LogCapture log(QStringLiteral("vantory.gui.callstatechecker"));
        CallStateChecker checker;
        checker.setIntervals(shortPoll, 60s);
        QSignalSpy stops(&checker, &CallStateChecker::stopNotifying);
        checker.setAccountState(_state.data());
        checker.setToken(token);
        QTRY_COMPARE_WITH_TIMEOUT(checks(log), 1, TestUtils::scaledMs(10000));
        // The slow request reads the call only after its delay: by then it is empty.
        QVERIFY(_server->setCallParticipants(token, QStringList {}));
        QVERIFY(stops.wait(TestUtils::scaledMs(20000)));
        QCOMPARE(checks(log), 1);
        QCOMPARE(_server->recordedRequests("GET", callPrefix).size(), 1);
    }

    // Setting the token or the account switches checking off and on again, whatever it was.
    void propertiesRestartChecking()
    {
        prepare();
        QVERIFY(_server->setCallParticipants(QStringLiteral("second"), QStringList {}));
        CallStateChecker checker;
        checker.setIntervals(shortPoll, 60s);
        QSignalSpy checking(&checker, &CallStateChecker::checkingChanged);
        QSignalSpy tokens(&checker, &CallStateChecker::tokenChanged);
        QSignalSpy stops(&checker, &CallStateChecker::stopNotifying);
        checker.setToken(token);
        QCOMPARE(tokens.count(), 1);
        QCOMPARE(checking.count(), 2);
        QVERIFY(checker.checking());
        checker.setChecking(false);
        checker.setAccountState(_state.data());
        QVERIFY(checker.checking());
        checker.setToken(QStringLiteral("second"));
        QCOMPARE(checking.count(), 7);
        QVERIFY(stops.wait(TestUtils::userWaitMs));
        const auto requests = _server->recordedRequests("GET", callPrefix);
        QCOMPARE(requests.size(), 1);
        QVERIFY(requests.constFirst().path.endsWith(QStringLiteral("/second")));
    }

    void nothingToAsk_data()
    {
        QTest::addColumn<int>("setup"); // 0: no account, 1: not connected, 2: no token
        QTest::addColumn<QString>("line");
        QTest::newRow("no account") << 0 << QStringLiteral("Could not connect, can't check call state.");
        QTest::newRow("not connected") << 1 << QStringLiteral("Could not connect, can't check call state.");
        QTest::newRow("no token") << 2 << QStringLiteral("No call token set, can't check without it.");
    }

    // Each tick logs why it asks nothing, and nothing reaches the server.
    void nothingToAsk()
    {
        prepare();
        QFETCH(int, setup);
        QFETCH(QString, line);
        LogCapture log(QStringLiteral("vantory.gui.callstatechecker"));
        CallStateChecker checker;
        checker.setIntervals(shortPoll, 60s);
        if (setup == 1) {
            _state->setState(AccountState::Disconnected);
        }
        if (setup != 0) {
            checker.setAccountState(_state.data());
        }
        if (setup != 2) {
            checker.setToken(token);
        }
        QTRY_VERIFY_WITH_TIMEOUT(log.count(line) >= 3, TestUtils::scaledMs(10000));
        QCOMPARE(checks(log), 0);
        QCOMPARE(_server->recordedRequests("GET", callPrefix).size(), 0);
    }

    // The account goes while its notification still checks: the ticks find no account.
    void accountRemovedWhileChecking()
    {
        prepare();
        QVERIFY(_server->setCallParticipants(token, QStringList { QStringLiteral("bob") }));
        LogCapture log(QStringLiteral("vantory.gui.callstatechecker"));
        CallStateChecker checker;
        checker.setIntervals(shortPoll, 60s);
        checker.setAccountState(_state.data());
        checker.setToken(token);
        QTRY_VERIFY_WITH_TIMEOUT(checks(log) >= 1, TestUtils::scaledMs(10000));
        _state.reset();
        QVERIFY(!checker.accountState());
        const int before = checks(log);
        QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("Could not connect, can't check call state.")) >= 3, TestUtils::scaledMs(10000));
        QVERIFY(checks(log) <= before + 1);
    }

    // The notification window's way: the three properties bound in QML and the signal handled.
    void fromQml()
    {
        prepare();
        QmlModule::registerTypes();
        QVERIFY(_server->setCallParticipants(token, QStringList {}));
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport com.brennik.doduvozired.desktopclient\n"
                          "CallStateChecker { property int stops: 0; onStopNotifying: stops++ }",
            QUrl(QStringLiteral("checker.qml")));
        std::unique_ptr<QObject> object(component.createWithInitialProperties(
            { { QStringLiteral("accountState"), QVariant::fromValue(_state.data()) },
                { QStringLiteral("token"), token } }));
        QVERIFY2(object, qPrintable(component.errorString()));
        auto *checker = qobject_cast<CallStateChecker *>(object.get());
        QVERIFY(checker);
        checker->setIntervals(shortPoll, 60s);
        QVERIFY(object->setProperty("checking", true));
        QTRY_COMPARE_WITH_TIMEOUT(object->property("stops").toInt(), 1, TestUtils::scaledMs(10000));
        QCOMPARE(object->property("checking").toBool(), false);
    }
};

QTEST_MAIN(TestCallStateChecker)
#include "test_callstatechecker.moc"
