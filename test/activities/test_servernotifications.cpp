// Server notifications against the test server: the fetch with its ETag, what each kind of
// notification becomes, and where a notification's action may go.

#include "activities/notificationconfirmjob.h"
#include "activities/servernotificationhandler.h"

#include "accountfixture.h"
#include "waiting.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;

namespace {

// Every notification has app "tests", subject "Subject <id>" and a datetime equal to
// notificationTime. Keys in `extra` are inserted last, so they replace any default of the same
// name.
QJsonObject notification(qint64 id, const QString &objectType, const QJsonValue &objectId, const QJsonObject &extra = {})
{
    QJsonObject n { { QStringLiteral("notification_id"), id }, { QStringLiteral("app"), QStringLiteral("tests") },
        { QStringLiteral("object_type"), objectType }, { QStringLiteral("object_id"), objectId },
        { QStringLiteral("subject"), QStringLiteral("Subject %1").arg(id) },
        { QStringLiteral("datetime"), QStringLiteral("2026-12-15T10:00:00+00:00") } };
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        n.insert(it.key(), it.value());
    }
    return n;
}

// The same instant as the datetime string in notification(). fetch sets the handler's clock
// relative to it.
const QDateTime notificationTime = QDateTime(QDate(2026, 12, 15), QTime(10, 0), Qt::UTC);

// One row of kinds: the element the server sends, and what the parsed activity must hold. The
// lists are per link in link order. Empty defaults mean no links, no talk data and no link are
// expected.
struct Kind
{
    QJsonObject element;
    QStringList labels {};
    QList<QByteArray> verbs {};
    QList<bool> primary {};
    QString token {};
    QString messageId {};
    QString avatarSuffix {}; // of the avatar URL, after the account URL
    QString link {}; // after the account URL
};

} // namespace

Q_DECLARE_METATYPE(Kind)

class TestServerNotifications : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestUtils::TestServer> _server;
    std::unique_ptr<AccountFixture::NoKeychain> _noKeychain;
    // The account and its state are made once in initTestCase and shared by every test. init
    // resets the server and the stored ETag between tests.
    AccountPtr _account;
    AccountStatePtr _stateRef;
    // `_stateRef` holds the state; this raw pointer is used to feed connection results and read
    // the notifications ETag.
    AccountFixture::CountingState *_state = nullptr;

    // One fetch; false when nothing was sent.
    struct Fetch
    {
        bool sent = false;
        ActivityList notifications;
        ActivityList calls;
        // Number of jobFinished emissions, and below it the number of newNotificationList
        // emissions. A 304 answer shows finished 1 with lists 0.
        int finished = 0;
        int lists = 0;
    };
    // The handler's clock stands `ageSeconds` after the notifications' time.
    Fetch fetch(int ageSeconds = 30)
    {
        Fetch result;
        // The handler is not deleted here. fetch waits for its destroyed signal even when nothing
        // was sent, so one handler ends before the next fetch starts.
        auto *handler = new ServerNotificationHandler(_state);
        // A fixed clock: the default age of 30 gives 10:00:30 on the notifications' day.
        handler->setClock([ageSeconds] { return notificationTime.addSecs(ageSeconds); });
        QSignalSpy lists(handler, &ServerNotificationHandler::newNotificationList);
        QSignalSpy calls(handler, &ServerNotificationHandler::newIncomingCallsList);
        QSignalSpy finished(handler, &ServerNotificationHandler::jobFinished);
        QSignalSpy destroyed(handler, &QObject::destroyed);
        result.sent = handler->startFetchNotifications();
        if (result.sent) {
            // The wait's result is not checked. The counts below show whether jobFinished arrived.
            finished.wait(TestUtils::scaledMs(30000));
        }
        destroyed.wait(TestUtils::scaledMs(30000));
        result.finished = int(finished.size());
        result.lists = int(lists.size());
        // Both lists are taken from the first emission. The calls spy is read whenever
        // newNotificationList was emitted.
        if (!lists.isEmpty()) {
            result.notifications = lists.first().first().value<ActivityList>();
            result.calls = calls.first().first().value<ActivityList>();
        }
        return result;
    }

private slots:
    void initTestCase()
    {
        AccountFixture::startServer(_server, _noKeychain);
        QVERIFY(_server->isRunning());
        _account = AccountFixture::makeAccount(*_server);
        _state = new AccountFixture::CountingState(_account);
        _stateRef = AccountStatePtr(_state);
        // Connected is fed once here. nothingSent feeds Timeout and then restores Connected.
        _state->feed(ConnectionValidator::Connected);
        QVERIFY(_state->isConnected());
    }

    void init()
    {
        // Clearing the stored ETag means each test's first fetch is sent without If-None-Match.
        QVERIFY(_server->reset());
        _state->setNotificationsEtagResponseHeader({});
        // Capabilities are read again because nothingSent changes whether the server announces
        // notifications.
        _account->setCapabilities(_server->capabilities().toVariantMap());
    }

    void etagAndNotModified()
    {
        // A plain notification with id 2 and a call with id 1. Both appear in the notification
        // list, in the server's order, and the call also appears in the calls list.
        QVERIFY(_server->setNotifications({}, { notification(2, QStringLiteral("plain"), 20), notification(1, QStringLiteral("call"), QStringLiteral("tok")) }));
        const Fetch first = fetch();
        QVERIFY(first.sent);
        QCOMPARE(first.finished, 1);
        QCOMPARE(first.notifications.size(), 2);
        QCOMPARE(first.notifications.at(0).id, 2);
        QCOMPARE(first.notifications.at(1).id, 1);
        QCOMPARE(first.notifications.at(0).type, Activity::NotificationType);
        QCOMPARE(first.calls.size(), 1);
        // The first answer's ETag is stored on the account state.
        const QByteArray etag = _state->notificationsEtagResponseHeader();
        QVERIFY(!etag.isEmpty());

        // The second fetch sends that ETag. The 304 answer still ends the job but emits no list
        // and leaves the stored ETag unchanged.
        const Fetch second = fetch();
        QCOMPARE(second.finished, 1);
        QCOMPARE(second.lists, 0);
        QCOMPARE(_state->notificationsEtagResponseHeader(), etag);
        const auto requests = _server->recordedRequestsTo("GET", QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications"));
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.last().header("If-None-Match"), etag);
        QCOMPARE(requests.last().status, 304);
    }

    // The server side of a dismissal: the notification goes, a second DELETE finds nothing.
    void dismissOnServer()
    {
        QVERIFY(_server->setNotifications({}, { notification(3, QStringLiteral("plain"), 1), notification(4, QStringLiteral("plain"), 2) }));
        const QByteArray target = "/ocs/v2.php/apps/notifications/api/v2/notifications/3?format=json";
        // These headers carry the account's credentials and the OCS request header, as the client
        // would send them.
        const TestUtils::TestServer::Headers headers { { "Authorization", _server->authorizationHeader() }, { "OCS-APIREQUEST", "true" } };
        QCOMPARE(_server->request("DELETE", target, {}, headers).status, 200);
        // Notification 3 is already gone, so the repeat DELETE gets 404.
        QCOMPARE(_server->request("DELETE", target, {}, headers).status, 404);
        const Fetch result = fetch();
        QCOMPARE(result.notifications.size(), 1);
        QCOMPARE(result.notifications.first().id, 4);
    }

    // A server that sends no ETag still shows its notifications, every time.
    void noEtagIsStillShown()
    {
        // Without an ETag nothing can match, so each of the two fetches emits the full list and
        // the stored header stays empty.
        QVERIFY(_server->setNotificationsEtag(false));
        QVERIFY(_server->setNotifications({}, { notification(5, QStringLiteral("plain"), 1) }));
        for (int round = 0; round < 2; ++round) {
            const Fetch result = fetch();
            QCOMPARE(result.lists, 1);
            QCOMPARE(result.notifications.size(), 1);
            QCOMPARE(result.notifications.first().id, 5);
        }
        QVERIFY(_state->notificationsEtagResponseHeader().isEmpty());
    }

    void nothingSent_data()
    {
        QTest::addColumn<bool>("announced");
        QTest::addColumn<bool>("connected");
        // Either the capabilities do not announce notifications, or the account state is
        // disconnected. Both rows expect no request.
        QTest::newRow("capability off") << false << true;
        QTest::newRow("disconnected") << true << false;
    }

    void nothingSent()
    {
        QFETCH(bool, announced);
        QFETCH(bool, connected);
        QVERIFY(_server->setNotificationsAnnounced(announced));
        _account->setCapabilities(_server->capabilities().toVariantMap());
        if (!connected) {
            // A timeout result leaves the state disconnected for this fetch.
            _state->feed(ConnectionValidator::Timeout);
        }
        const Fetch result = fetch();
        // Connected is restored before the checks, so a failing check cannot leave later tests
        // with a disconnected state.
        _state->feed(ConnectionValidator::Connected);
        QVERIFY(!result.sent);
        QCOMPARE(result.finished, 0);
        // No GET was recorded for the notifications app path.
        QCOMPARE(_server->recordedRequests("GET", QStringLiteral("/ocs/v2.php/apps/notifications")).size(), 0);
    }

    void kinds_data()
    {
        QTest::addColumn<Kind>("kind");
        // A rich "user" parameter with id "bo". The call row expects the avatar URL to be built
        // from this id.
        const QJsonObject user { { QStringLiteral("user"),
            QJsonObject { { QStringLiteral("type"), QStringLiteral("user") }, { QStringLiteral("id"), QStringLiteral("bo") },
                { QStringLiteral("name"), QStringLiteral("Bo") } } } };
        // The object id "room1/77" is split into token room1 and message id 77. The client-made
        // Reply comes before the server's Accept.
        QTest::newRow("chat with message id") << Kind { .element = notification(1, QStringLiteral("chat"), QStringLiteral("room1/77")),
            .labels = { QStringLiteral("Reply"), QStringLiteral("Accept") }, .verbs = { "REPLY", "POST" }, .primary = { true, true },
            .token = QStringLiteral("room1"), .messageId = QStringLiteral("77") };
        QTest::newRow("chat, bare token") << Kind { .element = notification(2, QStringLiteral("chat"), QStringLiteral("room2")),
            .labels = { QStringLiteral("Reply") }, .verbs = { "REPLY" }, .primary = { true }, .token = QStringLiteral("room2") };
        // For a call, the server's Accept comes first and is primary, and the client-made Reply is
        // not primary.
        QTest::newRow("call with user") << Kind { .element = notification(3, QStringLiteral("call"), QStringLiteral("room3"),
                                                      { { QStringLiteral("subjectRichParameters"), user } }),
            .labels = { QStringLiteral("Accept"), QStringLiteral("Reply") }, .verbs = { "POST", "REPLY" }, .primary = { true, false },
            .token = QStringLiteral("room3"), .avatarSuffix = QStringLiteral("/index.php/avatar/bo/128") };
        QTest::newRow("room") << Kind { .element = notification(4, QStringLiteral("room"), QStringLiteral("room4/9")),
            .labels = { QStringLiteral("Reply") }, .verbs = { "REPLY" }, .primary = { true }, .token = QStringLiteral("room4") };
        // All expectations left empty: no links, no talk data and no link.
        QTest::newRow("remote share without actions") << Kind { .element = notification(5, QStringLiteral("remote_share"), 5) };
        // A plain notification gets a primary DELETE Dismiss link. Its bare-path link must be
        // resolved against the account URL.
        QTest::newRow("plain, bare-path link") << Kind { .element = notification(6, QStringLiteral("plain"), 6,
                                                              { { QStringLiteral("link"), QStringLiteral("/apps/files/") } }),
            .labels = { QStringLiteral("Dismiss") }, .verbs = { "DELETE" }, .primary = { true }, .link = QStringLiteral("/apps/files/") };
    }

    void kinds()
    {
        QFETCH(Kind, kind);
        // The element is copied so that the POST action can be added for rows that expect one.
        QJsonObject element = kind.element;
        // Rows that expect a POST action get one from the server.
        if (kind.verbs.contains("POST")) {
            element.insert(QStringLiteral("actions"),
                QJsonArray { QJsonObject { { QStringLiteral("label"), QStringLiteral("Accept") },
                    { QStringLiteral("link"), QStringLiteral("/ocs/v2.php/apps/testactions/accept") },
                    { QStringLiteral("type"), QStringLiteral("POST") }, { QStringLiteral("primary"), true } } });
        }
        QVERIFY(_server->setNotifications({}, { element }));
        const Fetch result = fetch();
        QCOMPARE(result.notifications.size(), 1);
        const Activity a = result.notifications.first();
        QStringList labels;
        QList<QByteArray> verbs;
        QList<bool> primary;
        // Collects the three properties of each link in link order, for comparison with the row's
        // lists.
        for (const auto &link : a.links) {
            labels.append(link.label);
            verbs.append(link.verb);
            primary.append(link.primary);
        }
        QCOMPARE(labels, kind.labels);
        QCOMPARE(verbs, kind.verbs);
        QCOMPARE(primary, kind.primary);
        QCOMPARE(a.talkNotificationData.conversationToken, kind.token);
        QCOMPARE(a.talkNotificationData.messageId, kind.messageId);
        const QString base = _account->url().toString();
        // An empty suffix expects an empty avatar. Otherwise the expected avatar is the account
        // URL followed by the suffix, for example base + /index.php/avatar/bo/128.
        QCOMPARE(a.talkNotificationData.userAvatar, kind.avatarSuffix.isEmpty() ? QString() : base + kind.avatarSuffix);
        QCOMPARE(a.link.toString(), kind.link.isEmpty() ? QString() : base + kind.link);
    }

    void callFreshness_data()
    {
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<bool>("rings");
        // 119 seconds still rings and 120 does not, which puts the edge at 120 seconds. A
        // notification dated after the clock also rings.
        QTest::newRow("119 s") << 119 << true;
        QTest::newRow("120 s") << 120 << false;
        QTest::newRow("in the future") << -30 << true;
    }

    void callFreshness()
    {
        QFETCH(int, ageSeconds);
        QFETCH(bool, rings);
        QVERIFY(_server->setNotifications({}, { notification(9, QStringLiteral("call"), QStringLiteral("tok")) }));
        const Fetch result = fetch(ageSeconds);
        QCOMPARE(result.notifications.size(), 1);
        // The notification list always holds the call; the calls list holds it only while it
        // rings.
        QCOMPARE(result.calls.size(), rings ? 1 : 0);
        if (rings) {
            // The ringing copy has no client-made reply link.
            QVERIFY(result.calls.first().links.isEmpty());
        }
    }

    void confirmJob_data()
    {
        QTest::addColumn<bool>("json");
        QTest::addColumn<int>("expectedCode");
        // The XML answer yields status code 100, while the JSON answer yields 0.
        QTest::newRow("xml status 100") << false << 100;
        QTest::newRow("json") << true << 0;
    }

    void confirmJob()
    {
        QFETCH(bool, json);
        QFETCH(int, expectedCode);
        // The server's test action answers with status 100, in JSON or in XML.
        QVERIFY(_server->setTestActionAnswer(100, json));
        auto *job = new NotificationConfirmJob(_account);
        QUrl link = _account->url();
        link.setPath(QStringLiteral("/ocs/v2.php/apps/testactions/accept"));
        job->setLinkAndVerb(link, "POST");
        QSignalSpy finished(job, &NotificationConfirmJob::jobFinished);
        job->start();
        QVERIFY(finished.wait(TestUtils::scaledMs(30000)));
        // The second argument of jobFinished is the status code.
        QCOMPARE(finished.first().at(1).toInt(), expectedCode);
        const auto calls = _server->testActionCalls();
        QCOMPARE(calls.size(), 1);
        // The server saw exactly one call to the test action, made with POST.
        QCOMPARE(calls.first().toObject().value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
        const auto request = _server->recordedRequests("POST", QStringLiteral("/ocs/v2.php/apps/testactions/accept")).first();
        // Checks that the OCS request header was sent with the value true.
        QCOMPARE(request.header("Ocs-APIREQUEST"), QByteArray("true"));
    }

    // Links that may not carry the account's credentials reach no server and still end.
    void confirmJobRefusesOtherOrigins_data()
    {
        QTest::addColumn<QString>("link");
        // A host containing a space cannot form a valid URL.
        QTest::newRow("invalid") << QStringLiteral("http://a b/");
        // The second server differs from the account's only in its port.
        QTest::newRow("second server") << QStringLiteral("second");
    }

    void confirmJobRefusesOtherOrigins()
    {
        QFETCH(QString, link);
        // A second server on the same host, alive only in this test.
        TestUtils::TestServer second;
        QVERIFY(second.isRunning());
        QUrl url(link);
        if (link == QLatin1String("second")) {
            url = second.url();
            url.setPath(QStringLiteral("/ocs/v2.php/apps/testactions/accept"));
        }
        auto *job = new NotificationConfirmJob(_account);
        job->setLinkAndVerb(url, "POST");
        QSignalSpy finished(job, &NotificationConfirmJob::jobFinished);
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        QVERIFY(finished.wait(TestUtils::scaledMs(30000)));
        // A refused link ends the job with an empty first argument and code 0.
        QCOMPARE(finished.first().at(0).toString(), QString());
        QCOMPARE(finished.first().at(1).toInt(), 0);
        // Either the wait sees destroyed, or it was already emitted before the wait began.
        QVERIFY(destroyed.wait(TestUtils::scaledMs(30000)) || destroyed.size() == 1);
        // Neither the second server nor the account's server received the action.
        QCOMPARE(second.recordedRequests().size(), 0);
        QCOMPARE(_server->recordedRequests("POST", QStringLiteral("/ocs/v2.php/apps/testactions")).size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestServerNotifications)
#include "test_servernotifications.moc"
