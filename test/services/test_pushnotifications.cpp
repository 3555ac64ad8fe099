// The push client against the test server's web socket: the login, the notices it turns into
// signals, its retries, its keep-alive and where it refuses to send the account's password.

#include "services/pushnotifications.h"

#include "logcapture.h"
#include "processsockets.h"
#include "servertestcase.h"
#include "waiting.h"

#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>
#include <QWebSocket>

#include <algorithm>

using namespace TWC;
using TestUtils::TestServer;

namespace {

// The client's logging category. Tests capture it to check its warnings. The login test also turns
// on its debug level, so a leaked password would appear in a captured line.
const QString pushCategory = QStringLiteral("vantory.sync.pushnotifications");

// What one text frame of the server leads to.
struct DispatchCase
{
    // These are the extra filesChanged, activitiesChanged and notificationsChanged signals caused
    // by the frame. The test measures each one as a difference from the counts already reached by
    // the first refresh.
    int files = 0;
    int activities = 0;
    int notifications = 0;
    // Holds one inner list per fileIdsChanged signal, in arrival order. An empty outer list means
    // no such signal came, which differs from a signal that carries an empty list.
    QList<QList<qint64>> fileIds = {};
    // True only when the frame should log the warning about an unparsable file id list.
    bool parseWarning = false;
};

// Counts the client's signals in the order they came.
struct PushSignals
{
    // Each signal appends its name to order, so a test can check both how often and in what
    // sequence signals came. Signals that carry an account also record which account they named.
    explicit PushSignals(PushNotifications *push)
    {
        QObject::connect(push, &PushNotifications::ready, &context, [this] { order.append(QStringLiteral("ready")); });
        QObject::connect(push, &PushNotifications::filesChanged, &context, [this](Account *account) {
            order.append(QStringLiteral("files"));
            accounts.append(account);
        });
        QObject::connect(push, &PushNotifications::notificationsChanged, &context, [this](Account *account) {
            order.append(QStringLiteral("notifications"));
            accounts.append(account);
        });
        QObject::connect(push, &PushNotifications::activitiesChanged, &context, [this](Account *account) {
            order.append(QStringLiteral("activities"));
            accounts.append(account);
        });
        // The ids are stored as a whole list, so comparisons see the exact order and any
        // duplicates.
        QObject::connect(push, &PushNotifications::fileIdsChanged, &context,
            [this](Account *account, const QList<qint64> &ids) {
                order.append(QStringLiteral("fileIds"));
                accounts.append(account);
                fileIds.append(ids);
            });
        // authenticationFailed and connectionLost carry no account, so only their names are
        // recorded.
        QObject::connect(push, &PushNotifications::authenticationFailed, &context,
            [this] { order.append(QStringLiteral("authenticationFailed")); });
        QObject::connect(push, &PushNotifications::connectionLost, &context,
            [this] { order.append(QStringLiteral("connectionLost")); });
    }

    // Counts by name in the shared sequence. After the first refresh the sequence is ready, files,
    // notifications, activities, so count("activities") is 1 and count("ready") is 1.
    int count(const QString &name) const { return order.count(name); }

    // Ends the bindings when the counts go, even while the client lives on.
    QObject context;
    // Signal names in the order they were emitted.
    QStringList order;
    // The account named by each account-carrying signal. ready, authenticationFailed and
    // connectionLost add nothing here, so after the first refresh this holds 3 entries while order
    // holds 4.
    QList<Account *> accounts;
    QList<QList<qint64>> fileIds;
};

// Announces push on the server and hands the capabilities to the account, which sets the
// client up and connects it at once.
PushNotifications *startPush(TestServer &server, const AccountPtr &account, const QString &url = {})
{
    // If the announcement fails there is no client to test. Callers QVERIFY the null result.
    if (!server.announcePush(true, url)) {
        return nullptr;
    }
    // The announced push endpoint arrives with these capabilities. The account builds its client
    // from them.
    account->setCapabilities(server.capabilities().toVariantMap());
    return account->pushNotifications();
}

// Whether the kernel has Nagle's algorithm off on the socket's connection.
bool hasNoDelay(const QWebSocket *webSocket)
{
    // Lists the process's TCP sockets to the server's port. Other connections to that same port
    // may exist, so the match must also require the web socket's own local port.
    const auto sockets = TestUtils::processTcpSocketsTo(webSocket->peerPort());
    return std::any_of(sockets.cbegin(), sockets.cend(), [webSocket](const TestUtils::ProcessSocket &socket) {
        return socket.localPort == webSocket->localPort() && socket.noDelay;
    });
}

QString pushUrl(const QString &scheme, const QString &host, quint16 port)
{
    return QStringLiteral("%1://%2:%3/push/ws").arg(scheme, host).arg(port);
}

} // namespace

// Lets QTest::addColumn and QFETCH carry DispatchCase as a column value.
Q_DECLARE_METATYPE(DispatchCase)

class TestPushNotifications : public NetworkFixture::ServerTestCase
{
    Q_OBJECT

private:
    // A client that logged in on the server's first connection, with its first refresh done.
    PushNotifications *readyPush(std::unique_ptr<PushSignals> &signalCounts)
    {
        // A null client fails every caller's QVERIFY(push), rather than letting the test go on
        // with nothing.
        auto push = startPush(*_server, _account);
        if (!push) {
            return nullptr;
        }
        // The counters must exist before the event loop runs again. Otherwise the ready and
        // refresh signals of the login would go unseen.
        signalCounts = std::make_unique<PushSignals>(push);
        // Waits for activities rather than ready. The first refresh emits files, notifications and
        // activities after ready, with activities last, so this waits for the whole refresh. On
        // timeout it returns null.
        if (!QTest::qWaitFor([&] { return signalCounts->count(QStringLiteral("activities")) == 1; }, TestUtils::userWaitMs)) {
            return nullptr;
        }
        return push;
    }

private slots:
    void testLoginAndFirstRefresh()
    {
        TestUtils::LogCapture log;
        // Turns on the category's debug output, so the success message below and any line naming
        // the password reach the capture.
        QLoggingCategory::setFilterRules(pushCategory + QStringLiteral(".debug=true"));
        // The account relays the client's readiness. One login must give exactly one relay.
        QSignalSpy accountReady(_account.data(), &Account::pushNotificationsReady);

        std::unique_ptr<PushSignals> got;
        auto push = readyPush(got);
        QVERIFY(push);
        QVERIFY(push->isReady());
        QCOMPARE(got->order,
            QStringList({QStringLiteral("ready"), QStringLiteral("files"), QStringLiteral("notifications"),
                QStringLiteral("activities")}));
        // Three account-carrying signals came from the first refresh, and all of them name the
        // test's own account.
        QCOMPARE(got->accounts, QList<Account *>(3, _account.data()));
        QCOMPARE(accountReady.size(), 1);

        // The user name came first (the server took the second frame as its password), then the
        // subscription to file ids.
        TWC_TRY_COMPARE(_server->pushConnections().value(0).frames, QStringList{QStringLiteral("listen notify_file_id")});
        // Read after the subscription frame arrived, so the record already holds the login's user
        // and its authenticated flag.
        const auto connections = _server->pushConnections();
        QCOMPARE(connections.size(), 1);
        QCOMPARE(connections.first().user, _server->user());
        QVERIFY(connections.first().authenticated);

        // Every captured line, debug ones included, must be free of the server's password.
        for (const auto &line : log.lines()) {
            QVERIFY2(!line.message.contains(_server->password()), qPrintable(line.message));
        }
        // Proves that debug lines were really captured, so the password check above was not
        // passing on an empty log.
        QVERIFY(log.contains(QStringLiteral("Authenticated successful on websocket")));
    }

    void testConnectionWithoutNagle()
    {
        std::unique_ptr<PushSignals> got;
        auto push = readyPush(got);
        QVERIFY(push);
        // The client's socket is looked up as one of its child objects.
        const auto webSocket = push->findChild<QWebSocket *>();
        QVERIFY(webSocket);
        // Checked through the kernel's view of the live connection rather than through a socket
        // option read back from Qt.
        QVERIFY(hasNoDelay(webSocket));
    }

    void testFrameDispatch_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<DispatchCase>("expected");

        // Each row pairs one text frame sent to a ready client with the signals it should add.
        QTest::newRow("files") << QStringLiteral("notify_file") << DispatchCase{.files = 1};
        QTest::newRow("activity") << QStringLiteral("notify_activity") << DispatchCase{.activities = 1};
        QTest::newRow("notification") << QStringLiteral("notify_notification") << DispatchCase{.notifications = 1};
        QTest::newRow("file ids in order, duplicates kept")
            << QStringLiteral("notify_file_id [12,7,12]") << DispatchCase{.fileIds = {{12, 7, 12}}};
        // 8589934592 is 2^33, so it survives only if ids are read as 64-bit. 1.5 becomes 0 and the
        // string "3" is dropped, which leaves [8589934592, 0, 4].
        QTest::newRow("file ids beyond 32 bits, a fraction as 0, strings skipped")
            << QStringLiteral("notify_file_id [8589934592, 1.5, \"3\", 4]")
            << DispatchCase{.fileIds = {{8589934592LL, 0, 4}}};
        // An empty array emits no fileIdsChanged at all. The expected outer list is therefore
        // empty, not a list holding one empty list.
        QTest::newRow("empty array") << QStringLiteral("notify_file_id []") << DispatchCase{};
        QTest::newRow("object") << QStringLiteral("notify_file_id {}") << DispatchCase{};
        // When no element is a number, nothing is emitted and nothing is logged, as for an empty
        // array.
        QTest::newRow("strings only") << QStringLiteral("notify_file_id [\"12\",\"7\"]") << DispatchCase{};
        // Only malformed JSON logs the parse warning. The valid but useless rows above stay
        // silent.
        QTest::newRow("not JSON") << QStringLiteral("notify_file_id [12,") << DispatchCase{.parseWarning = true};
        // These near misses emit nothing. Matching needs the exact prefix with its blank, the
        // exact case and no trailing text.
        QTest::newRow("prefix without blank") << QStringLiteral("notify_file_id[12]") << DispatchCase{};
        QTest::newRow("other case") << QStringLiteral("Notify_File") << DispatchCase{};
        QTest::newRow("trailing blank") << QStringLiteral("notify_file ") << DispatchCase{};
        QTest::newRow("unknown word") << QStringLiteral("notify_something") << DispatchCase{};
        // A second "authenticated" on a ready connection is a fresh login: one more refresh.
        QTest::newRow("authenticated again") << QStringLiteral("authenticated")
                                             << DispatchCase{.files = 1, .activities = 1, .notifications = 1};
    }

    void testFrameDispatch()
    {
        QFETCH(QString, frame);
        QFETCH(DispatchCase, expected);

        std::unique_ptr<PushSignals> got;
        auto push = readyPush(got);
        QVERIFY(push);
        // Capturing starts after the first refresh, so messages from the login do not count toward
        // parseWarning.
        TestUtils::LogCapture log(pushCategory);
        // Baselines from the first refresh. Expected values are compared as differences from
        // these.
        const int files = got->count(QStringLiteral("files"));
        const int activities = got->count(QStringLiteral("activities"));
        const int notifications = got->count(QStringLiteral("notifications"));

        // Compared to 1: the frame went to the user's single push connection.
        QCOMPARE(_server->pushText(_server->user(), frame), 1);
        // Frames arrive in order: once the marker's signal is in, the frame under test is done.
        QCOMPARE(_server->pushText(_server->user(), QStringLiteral("notify_file_id [424242]")), 1);
        // Waiting on the marker also covers rows that are expected to emit nothing, where no
        // signal could be waited for.
        TWC_TRY_VERIFY(!got->fileIds.isEmpty() && got->fileIds.last() == QList<qint64>{424242});
        // The marker's ids are dropped, so fileIds now holds only what the frame under test
        // produced.
        got->fileIds.removeLast();

        QCOMPARE(got->count(QStringLiteral("files")) - files, expected.files);
        QCOMPARE(got->count(QStringLiteral("activities")) - activities, expected.activities);
        QCOMPARE(got->count(QStringLiteral("notifications")) - notifications, expected.notifications);
        QCOMPARE(got->fileIds, expected.fileIds);
        QCOMPARE(log.contains(QStringLiteral("could not parse received list of file IDs")), expected.parseWarning);
        // No row may leave the client unready or report a lost connection.
        QVERIFY(push->isReady());
        QCOMPARE(got->count(QStringLiteral("connectionLost")), 0);
    }

    void testRejectedLogins_data()
    {
        QTest::addColumn<int>("rejections");
        QTest::addColumn<bool>("givesUp");

        // Two rejections stay within the client's limit, so the third login attempt is accepted.
        QTest::newRow("two, then accepted") << 2 << false;
        // The third rejection makes the client give up.
        QTest::newRow("three") << 3 << true;
    }

    void testRejectedLogins()
    {
        QFETCH(int, rejections);
        QFETCH(bool, givesUp);

        TestServer::PushBehaviour behaviour;
        // Set before startPush, so the very first login is already answered by the configured
        // behaviour.
        behaviour.rejectLogins = rejections;
        QVERIFY(_server->setPushBehaviour(behaviour));
        auto push = startPush(*_server, _account);
        QVERIFY(push);
        // Shortens the wait before each reconnection, so all three attempts fit within the test's
        // timeouts.
        push->setReconnectTimerInterval(5);
        PushSignals got(push);

        const QString outcome = givesUp ? QStringLiteral("authenticationFailed") : QStringLiteral("ready");
        TWC_TRY_COMPARE(got.count(outcome), 1);
        // Each rejection but the third one led to one new connection.
        TWC_TRY_COMPARE(_server->pushConnections().size(), 3);
        // Exactly one of the two outcomes happens. Rejected logins are never reported as lost
        // connections.
        QCOMPARE(got.count(QStringLiteral("ready")), givesUp ? 0 : 1);
        QCOMPARE(got.count(QStringLiteral("authenticationFailed")), givesUp ? 1 : 0);
        QCOMPARE(got.count(QStringLiteral("connectionLost")), 0);
        QCOMPARE(push->isReady(), !givesUp);
        // The last connection is the accepted one in the first row and a rejected one in the
        // second.
        QCOMPARE(_server->pushConnections().constLast().authenticated, !givesUp);

        if (!givesUp) {
            // The accepted login cleared the count: three more rejections are needed to give up.
            behaviour.rejectLogins = 3;
            QVERIFY(_server->setPushBehaviour(behaviour));
            // Sends the rejection text on the ready connection. The client treats it like a
            // rejected login and connects again.
            QCOMPARE(_server->pushText(_server->user(), QStringLiteral("err: Invalid credentials")), 1);
            // The pushed error counts as the first rejection, and connections 4 and 5 bring the
            // second and third. That makes 3 + 2 = 5 connections, then one authenticationFailed.
            TWC_TRY_COMPARE(_server->pushConnections().size(), 5);
            TWC_TRY_COMPARE(got.count(QStringLiteral("authenticationFailed")), 1);
            // Checked again after the failure: giving up opened no sixth connection.
            QCOMPARE(_server->pushConnections().size(), 5);
        }
    }

    void testSilentServerIsReplaced()
    {
        std::unique_ptr<PushSignals> got;
        auto push = readyPush(got);
        QVERIFY(push);
        TestServer::PushBehaviour behaviour;
        // The server stops answering pings, so only the client's keep-alive can notice that the
        // connection went silent.
        behaviour.answerPings = false;
        QVERIFY(_server->setPushBehaviour(behaviour));
        // Set before setup, so the new login's ping timer uses this short interval.
        push->setPingInterval(100);

        // The ping timer was already running with its long interval: a fresh login starts it anew.
        push->setup();
        // The second ready comes from the login started by setup. The third comes from the
        // replacement of the silent connection.
        TWC_TRY_COMPARE(got->count(QStringLiteral("ready")), 2);
        QTRY_VERIFY_WITH_TIMEOUT(got->count(QStringLiteral("ready")) >= 3, TestUtils::scaledMs(10000));
        // The silent connection got its ping, then the client closed it and logged in anew.
        TWC_TRY_COMPARE(_server->pushConnections().value(1).closeCode, 1000);
        const auto connections = _server->pushConnections();
        QVERIFY(connections.size() >= 3);
        // Connection 1 went silent: connection 0 was closed by setup before pings were turned off
        // for it to matter.
        QVERIFY(connections.at(1).pings >= 1);
        QVERIFY(connections.at(2).authenticated);
        // Replacing a silent connection is not reported as a loss.
        QCOMPARE(got->count(QStringLiteral("connectionLost")), 0);
    }

    void testAnsweredPingsKeepTheConnection()
    {
        std::unique_ptr<PushSignals> got;
        auto push = readyPush(got);
        QVERIFY(push);
        // The server keeps answering pings in this test.
        push->setPingInterval(50);
        // A fresh login restarts the ping timer, so the short interval takes effect.
        push->setup();
        TWC_TRY_COMPARE(got->count(QStringLiteral("ready")), 2);

        // Four answered pings on the second connection show that the keep-alive fired several
        // times without a replacement.
        QTRY_VERIFY_WITH_TIMEOUT(_server->pushConnections().value(1).pings >= 4, TestUtils::scaledMs(10000));
        // No third connection was made: answered pings never lead to a reconnection.
        QCOMPARE(_server->pushConnections().size(), 2);
        QCOMPARE(got->count(QStringLiteral("ready")), 2);
        QVERIFY(push->isReady());
    }

    void testSetupWhileReadyLogsInAgain()
    {
        std::unique_ptr<PushSignals> got;
        auto push = readyPush(got);
        QVERIFY(push);

        push->setup();
        // Readiness drops at once when setup is called, before the new connection logs in.
        QVERIFY(!push->isReady());
        TWC_TRY_COMPARE(got->count(QStringLiteral("ready")), 2);
        QVERIFY(push->isReady());
        // The replaced connection is ended with the normal WebSocket close code 1000.
        TWC_TRY_COMPARE(_server->pushConnections().value(0).closeCode, 1000);
        const auto connections = _server->pushConnections();
        QCOMPARE(connections.size(), 2);
        QVERIFY(connections.at(1).authenticated);
        // A deliberate replacement is not reported as a lost connection.
        QCOMPARE(got->count(QStringLiteral("connectionLost")), 0);
    }

    void testServerEndsTheConnection_data()
    {
        // "after" is the stage at which the server ends the connection, "how" is a clean close or
        // a dropped socket, and "lost" is whether the client reports connectionLost.
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("lost");

        // Before the login is answered, any end is a lost connection; once ready, a dropped
        // socket is one, while a clean close is left to the keep-alive.
        QTest::newRow("close after handshake") << QStringLiteral("handshake") << QStringLiteral("close") << true;
        QTest::newRow("drop after handshake") << QStringLiteral("handshake") << QStringLiteral("drop") << true;
        QTest::newRow("drop after login") << QStringLiteral("login") << QStringLiteral("drop") << true;
        QTest::newRow("close after login") << QStringLiteral("login") << QStringLiteral("close") << false;
    }

    void testServerEndsTheConnection()
    {
        QFETCH(QString, after);
        QFETCH(QString, how);
        QFETCH(bool, lost);

        TestServer::PushBehaviour behaviour;
        // The server ends its side at the chosen stage, in the chosen way.
        behaviour.closeAfter = after;
        behaviour.closeHow = how;
        QVERIFY(_server->setPushBehaviour(behaviour));
        // Counts how often the account hears that push is off. The last check expects one per
        // loss.
        QSignalSpy disabled(_account.data(), &Account::pushNotificationsDisabled);
        auto push = startPush(*_server, _account);
        QVERIFY(push);
        PushSignals got(push);
        // A separate spy on losses, read both before and after the fresh connection.
        QSignalSpy lostSpy(push, &PushNotifications::connectionLost);

        // Only the login rows see a ready before the server ends the connection.
        if (after == QLatin1String("login")) {
            TWC_TRY_COMPARE(got.count(QStringLiteral("ready")), 1);
        }
        if (lost) {
            TWC_TRY_COMPARE(lostSpy.size(), 1);
            QVERIFY(!push->isReady());
        } else {
            // A clean close after login emits no signal, so the test waits until the server
            // records the connection as no longer open.
            TWC_TRY_VERIFY(!_server->pushConnections().isEmpty() && !_server->pushConnections().constFirst().open);
        }
        // Anything late would have come by the time a fresh connection is ready.
        push->setup();
        // The fresh connection adds one ready. Login rows already had one, so they expect 2;
        // handshake rows expect 1.
        TWC_TRY_COMPARE(got.count(QStringLiteral("ready")), after == QLatin1String("login") ? 2 : 1);
        // Still at most one loss: the fresh login added none.
        QCOMPARE(lostSpy.size(), lost ? 1 : 0);
        QCOMPARE(got.count(QStringLiteral("authenticationFailed")), 0);
        // The account hears of every loss as push being off.
        QCOMPARE(disabled.size(), lost ? 1 : 0);
    }

    // The socket may report an operation that has not finished yet while it goes on working:
    // that report changes nothing, whereas any other error ends the connection with one loss.
    void testSocketErrors_data()
    {
        // whileConnecting picks a client whose socket has not yet connected, instead of a ready
        // one. lost is whether the error should end the connection.
        QTest::addColumn<QAbstractSocket::SocketError>("error");
        QTest::addColumn<bool>("whileConnecting");
        QTest::addColumn<bool>("lost");

        // The error is raised before the login, while the socket is still connecting.
        QTest::newRow("unfinished operation while connecting")
            << QAbstractSocket::UnfinishedSocketOperationError << true << false;
        QTest::newRow("unfinished operation while ready") << QAbstractSocket::UnfinishedSocketOperationError << false << false;
        QTest::newRow("network error while ready") << QAbstractSocket::NetworkError << false << true;
    }

    void testSocketErrors()
    {
        QFETCH(QAbstractSocket::SocketError, error);
        QFETCH(bool, whileConnecting);
        QFETCH(bool, lost);

        std::unique_ptr<PushSignals> got;
        PushNotifications *push = nullptr;
        if (whileConnecting) {
            push = startPush(*_server, _account);
            QVERIFY(push);
            got = std::make_unique<PushSignals>(push);
        } else {
            push = readyPush(got);
            QVERIFY(push);
        }
        auto *socket = push->findChild<QWebSocket *>();
        QVERIFY(socket);
        // Confirms that the row's state holds: the socket is connected exactly when the client was
        // already ready.
        QCOMPARE(socket->state() == QAbstractSocket::ConnectedState, !whileConnecting);

        // Emitted by hand, so the client reacts as it would to a report while the connection
        // itself is untouched.
        emit socket->error(error);

        if (lost) {
            // Checked without waiting: the loss is reported within the emit itself.
            QCOMPARE(got->count(QStringLiteral("connectionLost")), 1);
            QVERIFY(!push->isReady());
            // The client closed normally; nothing else followed once the server saw the end.
            TWC_TRY_COMPARE(_server->pushConnections().value(0).closeCode, 1000);
            TWC_TRY_VERIFY(!_server->pushConnections().value(0).open);
            // Still one after the close completes: the close did not report a second loss.
            QCOMPARE(got->count(QStringLiteral("connectionLost")), 1);
            // No reconnection followed the loss.
            QCOMPARE(_server->pushConnections().size(), 1);
            return;
        }
        // The same connection logs in (or stays logged in) and still carries the notices.
        TWC_TRY_COMPARE(got->count(QStringLiteral("ready")), 1);
        // The subscription frame shows that the login went through on connection 0.
        TWC_TRY_VERIFY(_server->pushConnections().value(0).frames.contains(QStringLiteral("listen notify_file_id")));
        // A file id notice proves the same connection still carries notices after the ignored
        // error.
        QCOMPARE(_server->pushText(_server->user(), QStringLiteral("notify_file_id [77]")), 1);
        TWC_TRY_COMPARE(got->fileIds, QList<QList<qint64>>{{77}});
        QVERIFY(push->isReady());
        QCOMPARE(got->count(QStringLiteral("connectionLost")), 0);
        const auto connections = _server->pushConnections();
        QCOMPARE(connections.size(), 1);
        QVERIFY(connections.first().open);
        // The server recorded no close code, since the connection was never closed.
        QCOMPARE(connections.first().closeCode, -1);
    }

    void testRefusedWebSocketUrls_data()
    {
        QTest::addColumn<QString>("kind");

        // Each row changes one part of the URL against the account's server (port, host or
        // scheme), or gives no usable URL.
        QTest::newRow("another port") << QStringLiteral("port");
        QTest::newRow("another host") << QStringLiteral("host");
        QTest::newRow("wss for an http account") << QStringLiteral("wss");
        QTest::newRow("ws for an https account") << QStringLiteral("ws");
        QTest::newRow("no url") << QStringLiteral("none");
    }

    void testRefusedWebSocketUrls()
    {
        QFETCH(QString, kind);

        // A listener that would take the login if the client went there.
        TestServer other;
        // The decoy must be running, or an empty connection list below would prove nothing.
        QVERIFY2(other.isRunning(), qPrintable(other.errorString()));
        std::unique_ptr<TestServer> tlsServer;
        TestServer *server = _server.get();
        AccountPtr account = _account;
        QString url;
        if (kind == QLatin1String("port")) {
            // Points at the decoy's port, so a client that skipped the port check would connect
            // there.
            url = pushUrl(QStringLiteral("ws"), QStringLiteral("127.0.0.1"), other.port());
        } else if (kind == QLatin1String("host")) {
            url = pushUrl(QStringLiteral("ws"), QStringLiteral("localhost"), _server->port());
        } else if (kind == QLatin1String("wss")) {
            url = pushUrl(QStringLiteral("wss"), QStringLiteral("127.0.0.1"), _server->port());
        } else if (kind == QLatin1String("ws")) {
            // An HTTPS server with its own account, so a plain ws URL is a step down from the
            // account's scheme.
            tlsServer = std::make_unique<TestServer>(QStringList{QStringLiteral("alice")}, TestServer::Scheme::Https);
            QVERIFY2(tlsServer->isRunning(), qPrintable(tlsServer->errorString()));
            server = tlsServer.get();
            account = NetworkFixture::makeAccount(*server);
            url = pushUrl(QStringLiteral("ws"), QStringLiteral("127.0.0.1"), server->port());
        } else {
            // A single blank stands in for the URL in the row without a usable one.
            url = QStringLiteral(" ");
        }

        // Capture starts before the client is made, so its refusal message is caught.
        TestUtils::LogCapture log(pushCategory);
        QVERIFY(server->announcePush(true, url));
        QSignalSpy disabled(account.data(), &Account::pushNotificationsDisabled);
        // The client is created here. By the time this returns it has already refused, as the
        // checks made without waiting show.
        account->setCapabilities(server->capabilities().toVariantMap());
        auto push = account->pushNotifications();
        QVERIFY(push);

        QCOMPARE(disabled.size(), 1);
        QVERIFY(log.contains(QStringLiteral("Refusing to open the websocket")));
        QVERIFY(!log.contains(QStringLiteral("Open connection to websocket")));
        QVERIFY(!push->isReady());
        // No listener saw a push connection: not the decoy, not the row's server, and not the
        // fixture's server.
        QVERIFY(other.pushConnections().isEmpty());
        QVERIFY(server->pushConnections().isEmpty());
        QVERIFY(_server->pushConnections().isEmpty());
    }

    void testTlsErrorsFailTheLogin()
    {
        TestServer tlsServer({QStringLiteral("alice")}, TestServer::Scheme::Https);
        QVERIFY2(tlsServer.isRunning(), qPrintable(tlsServer.errorString()));
        auto account = NetworkFixture::makeAccount(tlsServer);
        QSignalSpy disabled(account.data(), &Account::pushNotificationsDisabled);

        // The account trusts the server's certificate for its own requests; the socket keeps to
        // the process defaults, which do not.
        auto push = startPush(tlsServer, account);
        QVERIFY(push);
        // Confirms that the announced endpoint is wss. The failure below therefore comes from the
        // TLS check and not from a refused URL.
        QVERIFY(tlsServer.capabilities().value(QStringLiteral("notify_push")).toObject().value(QStringLiteral("endpoints"))
                    .toObject().value(QStringLiteral("websocket")).toString().startsWith(QLatin1String("wss://")));
        QSignalSpy failed(push, &PushNotifications::authenticationFailed);
        QSignalSpy lost(push, &PushNotifications::connectionLost);
        // A failed TLS handshake ends as authenticationFailed.
        QVERIFY(failed.wait(TestUtils::userWaitMs));
        QCOMPARE(disabled.size(), 1);
        QVERIFY(!push->isReady());
        // The handshake never completed, so the server recorded no push connection.
        QVERIFY(tlsServer.pushConnections().isEmpty());

        // Trusted by the process, the same server takes the login (the socket takes the defaults
        // when it is made, so a new account's client).
        auto defaults = QSslConfiguration::defaultConfiguration();
        // Kept so the process defaults can be restored right after the trusting client is made,
        // leaving later tests unaffected.
        const auto saved = defaults;
        // Adds the server's own certificate as a trusted authority.
        defaults.addCaCertificate(tlsServer.certificate());
        QSslConfiguration::setDefaultConfiguration(defaults);
        // A new account is needed, because the first account's client already made its socket with
        // the old defaults.
        auto trustingAccount = NetworkFixture::makeAccount(tlsServer);
        auto trustingPush = startPush(tlsServer, trustingAccount);
        QSslConfiguration::setDefaultConfiguration(saved);
        QVERIFY(trustingPush);
        QSignalSpy ready(trustingPush, &PushNotifications::ready);
        QVERIFY(ready.wait(TestUtils::userWaitMs));
        // The first client still has its single failure, and neither client reported a loss.
        QCOMPARE(failed.size(), 1);
        QCOMPARE(lost.size(), 0);
        TWC_TRY_VERIFY(tlsServer.pushConnections().value(0).authenticated);
        // The TLS connection also has Nagle's algorithm turned off.
        QVERIFY(hasNoDelay(trustingPush->findChild<QWebSocket *>()));
    }

    void testDestructorClosesNormally()
    {
        std::unique_ptr<PushSignals> got;
        QVERIFY(readyPush(got));
        // The counters go before the client, so none of their bindings remain.
        got.reset();

        // The client goes with its account.
        _account.clear();
        // The destroyed client closed with the normal code 1000.
        TWC_TRY_COMPARE(_server->pushConnections().value(0).closeCode, 1000);
    }
};

// Uses a QCoreApplication, which supplies the event loop the sockets and timers need.
QTEST_GUILESS_MAIN(TestPushNotifications)
#include "test_pushnotifications.moc"
