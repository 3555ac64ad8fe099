// The tray account object and the server's notifications: polling with its guard, push,
// desktop notifications and their rules, chat messages, calls, notification actions, notices
// handed in by the client, and chat replies, against the test server.

#include "activities/activitylistmodel.h"
#include "activities/servernotificationhandler.h"
#include "tray/systray.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include "logcapture.h"
#include "usertestcase.h"
#include "waiting.h"

#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "encryption/clientsideencryption.h"
#include "folders/folderman.h"
#include "network/abstractnetworkjob.h"
#include "services/pushnotifications.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;

namespace {

const QString notificationsPath = QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications");
const QString activitiesPath = QStringLiteral("/ocs/v2.php/apps/activity/api/v2/activity");
const QDateTime notificationTime = QDateTime(QDate(2026, 12, 15), QTime(10, 0), Qt::UTC);

QJsonObject notification(qint64 id, const QString &objectType = QStringLiteral("plain"), const QJsonValue &objectId = 1,
    bool withAction = true)
{
    QJsonObject n { { QStringLiteral("notification_id"), id }, { QStringLiteral("app"), QStringLiteral("tests") },
        { QStringLiteral("object_type"), objectType }, { QStringLiteral("object_id"), objectId },
        { QStringLiteral("subject"), QStringLiteral("Subject %1").arg(id) },
        { QStringLiteral("message"), QStringLiteral("Message %1").arg(id) },
        { QStringLiteral("datetime"), notificationTime.toString(Qt::ISODate) } };
    if (withAction) {
        n.insert(QStringLiteral("actions"), QJsonArray { QJsonObject {
            { QStringLiteral("label"), QStringLiteral("Accept") },
            { QStringLiteral("link"), QStringLiteral("/ocs/v2.php/apps/testactions/accept%1").arg(id) },
            { QStringLiteral("type"), QStringLiteral("POST") }, { QStringLiteral("primary"), true } } });
    }
    return n;
}

struct Switches
{
    bool optional = true;
    bool allowed = true;
    bool chat = true;
    int desktop = 1; // desktop notifications expected
    int talk = 0; // chat messages expected
};

} // namespace

Q_DECLARE_METATYPE(Switches)

class TestUserNotifications : public TrayTest::UserTestCase
{
    Q_OBJECT

private:
    qint64 _elapsed = 0; // what the guard and forgetting clocks read

    int requests(const QString &path) { return int(_server->recordedRequestsTo("GET", path).size()); }

    // Refreshes at once, as soon as no fetch runs any more, and waits for the request.
    bool refreshNow()
    {
        // A fetch that still runs refuses the refresh; the loop waits for its end.
        const int before = requests(notificationsPath);
        QDeadlineTimer deadline(TestUtils::scaledMs(30000));
        while (!deadline.hasExpired()) {
            _user->slotRefreshImmediately();
            if (requests(notificationsPath) > before) {
                return true;
            }
            QTest::qWait(20);
        }
        return false;
    }

    ActivityList notificationRows() const
    {
        return rowsOfType({ Activity::NotificationType, Activity::OpenSettingsNotificationType });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(startFixture());
        Systray::instance()->setIsOpen(true);
    }

    void init()
    {
        QVERIFY(_server->reset());
        QVERIFY(_server->setNotificationsEtag(false));
        ConfigFile config;
        config.setOptionalServerNotifications(true);
        config.setShowChatNotifications(true);
        config.setShowCallNotifications(true);
        _elapsed = 0;
        QVERIFY(connectUser());
        _user->setElapsedClock([this](const QElapsedTimer &) { return _elapsed; });
        // The one-minute poll would fetch in the middle of a slow run; tests fetch when they mean to.
        _user->setNotificationRefreshInterval(std::chrono::hours(24));
    }

    void cleanup() { removeAll(); }

    // One fetch of activities and notifications per 15 s; the immediate refresh ignores it.
    void pollGuard()
    {
        QVERIFY(_server->clearRecordedRequests());
        // The new account may have refreshed on connecting (the guard's clock runs) and may still
        // be fetching either list, which refuses a second fetch of it: past the guard, refresh
        // until both fetches went out.
        _elapsed = 15000;
        TWC_TRY_VERIFY((_user->slotRefresh(), requests(notificationsPath) >= 1 && requests(activitiesPath) >= 1));
        const int activities = requests(activitiesPath);
        _elapsed = 14999;
        TestUtils::LogCapture log(QStringLiteral("vantory.gui.activity"), true);
        _user->slotRefresh();
        QVERIFY(log.contains(QStringLiteral("Do not check as last check is only secs ago")));
        // Refused before the fetch is even tried.
        QVERIFY(!log.contains(QStringLiteral("Notification fetch is already running")));
        QVERIFY(refreshNow());
        _elapsed = 15000;
        const int before = requests(notificationsPath);
        TWC_TRY_VERIFY(
            (_user->slotRefresh(), requests(notificationsPath) > before && requests(activitiesPath) > activities));
    }

    // With push usable the poll timer stops and pushes fetch; another account's pushes and
    // a push switched off bring polling back.
    void push()
    {
        QVERIFY(_server->announcePush());
        QSignalSpy ready(_state->account().data(), &Account::pushNotificationsReady);
        _user->setNotificationRefreshInterval(std::chrono::minutes(1));
        auto *pollTimer = [&]() -> QTimer * {
            for (auto *timer : _user->findChildren<QTimer *>()) {
                if (timer->interval() == 60000) {
                    return timer;
                }
            }
            return nullptr;
        }();
        _state->account()->setCapabilities(_server->capabilities().toVariantMap());
        QVERIFY(ready.wait(TestUtils::scaledMs(30000)));
        TWC_TRY_VERIFY(pollTimer == nullptr || !pollTimer->isActive());
        QVERIFY(_server->clearRecordedRequests());
        QVERIFY(_server->setNotifications(_server->user(), { notification(1) }));
        QSignalSpy gui(Logger::instance(), &Logger::guiLog);
        QVERIFY(_server->pushText(_server->user(), QStringLiteral("notify_notification")) > 0);
        TWC_TRY_VERIFY(!gui.isEmpty());
        QCOMPARE(gui.first().at(0).toString(), QStringLiteral("Subject 1"));
        // With push, a poll refreshes activities only: the fifteen-second guard of the
        // notification fetch is never reached.
        {
            TestUtils::LogCapture log(QStringLiteral("vantory.gui.activity"), true);
            _user->slotRefresh();
            _user->slotRefresh();
            QVERIFY(!log.contains(QStringLiteral("Do not check as last check is only secs ago")));
        }
        const int activities = requests(activitiesPath);
        QVERIFY(_server->pushText(_server->user(), QStringLiteral("notify_activity")) > 0);
        TWC_TRY_VERIFY(requests(activitiesPath) > activities);
        // Pushes for another account change nothing here.
        {
            TestUtils::LogCapture log(QStringLiteral("vantory.gui.activity"), true);
            auto other = Account::create();
            other->setId(QStringLiteral("77"));
            // Twice: a fetch that started would refuse the second one.
            emit _state->account()->pushNotifications()->notificationsChanged(other.data());
            emit _state->account()->pushNotifications()->notificationsChanged(other.data());
            QVERIFY(!log.contains(QStringLiteral("Notification fetch is already running")));
            emit _state->account()->pushNotifications()->notificationsChanged(_state->account().data());
            emit _state->account()->pushNotifications()->notificationsChanged(_state->account().data());
            QVERIFY(log.contains(QStringLiteral("Notification fetch is already running")));
        }
    }

    // The rules of desktop notifications, end to end.
    void display()
    {
        QSignalSpy gui(Logger::instance(), &Logger::guiLog);
        QVERIFY(_server->setNotifications(_server->user(), { notification(1) }));
        QVERIFY(refreshNow());
        TWC_TRY_COMPARE(gui.size(), 1);
        QCOMPARE(gui.last().at(0).toString(), QStringLiteral("Subject 1"));
        QCOMPARE(gui.last().at(1).toString(), QString());
        QCOMPARE(notificationRows().size(), 1);
        // The same one again, with a new one: only the new one is announced.
        QVERIFY(_server->setNotifications(_server->user(), { notification(2, QStringLiteral("plain"), 2, false), notification(1) }));
        QVERIFY(refreshNow());
        TWC_TRY_COMPARE(gui.size(), 2);
        QCOMPARE(gui.size(), 2);
        QCOMPARE(gui.last().at(0).toString(), QStringLiteral("Subject 2"));
        // Without actions of its own it still carries the dismissal, so it is listed; a single
        // entry without any link is announced only.
        TWC_TRY_COMPARE(notificationRows().size(), 2);
        Activity bare;
        bare.type = Activity::NotificationType;
        bare.id = 50;
        bare.objectType = QStringLiteral("plain");
        bare.subject = QStringLiteral("bare");
        bare.accName = _state->account()->displayName();
        _user->slotBuildNotificationDisplay({ bare });
        QCOMPARE(gui.last().at(0).toString(), QStringLiteral("bare"));
        QCOMPARE(rowOf(50), -1);
        // After an hour without desktop notifications, announced again.
        _elapsed = 3600001;
        QVERIFY(_server->setNotifications(_server->user(), { notification(1) }));
        QVERIFY(refreshNow());
        const auto titles = [&gui] {
            QStringList all;
            for (const auto &call : std::as_const(gui)) {
                all << call.at(0).toString();
            }
            return all;
        };
        // A fetch still on its way with the earlier list may announce first (as a summary).
        TWC_TRY_VERIFY2(titles().mid(3).contains(QStringLiteral("Subject 1")),
            qPrintable(titles().join(QLatin1String(" | "))));
        // Three new ones: one summary and three rows.
        _elapsed = 0;
        QVERIFY(_server->setNotifications(_server->user(), { notification(1), notification(3), notification(4), notification(5) }));
        QVERIFY(refreshNow());
        TWC_TRY_COMPARE(gui.last().at(0).toString(), User::tr("%n notification(s)", nullptr, 3));
        QCOMPARE(notificationRows().size(), 4);
        QVERIFY(rowOf(3) >= 0 && rowOf(4) >= 0 && rowOf(5) >= 0);
    }

    void switches_data()
    {
        QTest::addColumn<Switches>("s");
        QTest::addColumn<bool>("chatEntry");
        QTest::newRow("all on") << Switches {} << false;
        QTest::newRow("optional off") << Switches { .optional = false, .desktop = 0 } << false;
        QTest::newRow("account forbids") << Switches { .allowed = false, .desktop = 0 } << false;
        QTest::newRow("chat message") << Switches { .desktop = 0, .talk = 1 } << true;
        QTest::newRow("chat off") << Switches { .chat = false, .desktop = 0, .talk = 0 } << true;
    }

    void switches()
    {
        QFETCH(Switches, s);
        QFETCH(bool, chatEntry);
        ConfigFile().setOptionalServerNotifications(s.optional);
        ConfigFile().setShowChatNotifications(s.chat);
        _state->setDesktopNotificationsAllowed(s.allowed);
        int balloons = 0;
        Systray::setBalloonHook([&balloons](const QString &, const QString &, QSystemTrayIcon::MessageIcon, int) { ++balloons; });
        QSignalSpy gui(Logger::instance(), &Logger::guiLog);
        Activity entry;
        entry.type = Activity::NotificationType;
        entry.id = 7;
        entry.subject = QStringLiteral("Subject 7");
        entry.accName = _state->account()->displayName();
        entry.objectType = chatEntry ? QStringLiteral("chat") : QStringLiteral("plain");
        if (chatEntry) {
            entry.talkNotificationData.conversationToken = QStringLiteral("room1");
            entry.talkNotificationData.messageId = QStringLiteral("77");
        }
        _user->slotBuildNotificationDisplay({ entry });
        Systray::setBalloonHook({});
        QCOMPARE(int(gui.size()), s.desktop);
        QCOMPARE(balloons, s.talk);
        QCOMPARE(rowOf(7) >= 0, s.talk > 0);
    }

    void calls_data()
    {
        QTest::addColumn<bool>("dnd");
        QTest::addColumn<bool>("callSetting");
        QTest::addColumn<bool>("shouldNotify");
        QTest::addColumn<int>("dialogs");
        QTest::newRow("rings") << false << true << true << 1;
        QTest::newRow("do not disturb") << true << true << true << 0;
        QTest::newRow("calls off") << false << false << true << 0;
        QTest::newRow("should not notify") << false << true << false << 0;
    }

    void calls()
    {
        QFETCH(bool, dnd);
        QFETCH(bool, callSetting);
        QFETCH(bool, shouldNotify);
        QFETCH(int, dialogs);
        ConfigFile().setShowCallNotifications(callSetting);
        if (dnd) {
            QVERIFY(!_server->setUserStatusApp({ { QStringLiteral("enabled"), true }, { QStringLiteral("user"), _server->user() },
                { QStringLiteral("status"), QJsonObject { { QStringLiteral("status"), QStringLiteral("dnd") } } } }).isEmpty());
            _state->account()->setCapabilities(_server->capabilities().toVariantMap());
            QSignalSpy status(_user, &User::statusChanged);
            _user->slotRefreshUserStatus();
            TWC_TRY_COMPARE(_user->status(), UserStatus::OnlineStatus::DoNotDisturb);
        }
        Activity call;
        call.type = Activity::NotificationType;
        call.id = 9;
        call.objectType = QStringLiteral("call");
        call.subject = QStringLiteral("Call");
        call.shouldNotify = shouldNotify;
        TestUtils::LogCapture log(QStringLiteral("vantory.gui.systray"), true);
        _user->slotBuildIncomingCallDialogs({ call });
        QCOMPARE(log.count(QStringLiteral("Starting a new call dialog for notification with id:")), dialogs);
    }

    void actions_data()
    {
        QTest::addColumn<int>("ocsStatus");
        QTest::addColumn<bool>("removed");
        for (int code : { 100, 200, 202 }) {
            QTest::addRow("%d", code) << code << true;
        }
        QTest::newRow("400") << 400 << false;
        QTest::newRow("997") << 997 << false;
    }

    // The row goes on success, also when rows came before it meanwhile.
    void actions()
    {
        QFETCH(int, ocsStatus);
        QFETCH(bool, removed);
        QVERIFY(_server->setTestActionAnswer(ocsStatus));
        QSignalSpy gui(Logger::instance(), &Logger::guiLog);
        QVERIFY(_server->setNotifications(_server->user(), { notification(1) }));
        QVERIFY(refreshNow());
        TWC_TRY_VERIFY(!gui.isEmpty());
        const int row = rowOf(1);
        QVERIFY(row >= 0);
        QVERIFY(_server->injectDelay("POST", QStringLiteral("/ocs/v2.php/apps/testactions/accept1"), 300));
        const int before = int(_server->testActionCalls().size());
        emit _user->activityModel()->sendNotificationRequest(QStringLiteral("whatever"),
            _server->url().toString() + QStringLiteral("/ocs/v2.php/apps/testactions/accept1"), "POST", row);
        // A row that arrives while the answer is on its way.
        Activity other;
        other.type = Activity::OpenSettingsNotificationType;
        other.id = 99;
        other.accName = _state->account()->displayName();
        other.subject = QStringLiteral("newer");
        other.dateTime = QDateTime::currentDateTimeUtc();
        _user->activityModel()->addNotificationToActivityList(other);
        TWC_TRY_COMPARE(int(_server->testActionCalls().size()), before + 1);
        // The counter is back to 0 once the answer is handled: the next fetch runs.
        QVERIFY(refreshNow());
        QCOMPARE(rowOf(1) >= 0, !removed);
        QVERIFY(rowOf(99) >= 0);
    }

    // A network error reported twice lowers the counter once and to 0; links elsewhere are
    // refused before anything is counted; only the four verbs go out.
    void actionFailuresAndRefusals()
    {
        QVERIFY(_server->setNotifications(_server->user(), { notification(1) }));
        QSignalSpy gui(Logger::instance(), &Logger::guiLog);
        QVERIFY(refreshNow());
        TWC_TRY_VERIFY(!gui.isEmpty());
        const int row = rowOf(1);
        const QString link = _server->url().toString() + QStringLiteral("/ocs/v2.php/apps/testactions/accept1");
        QVERIFY(_server->injectStatus("POST", QStringLiteral("/ocs/v2.php/apps/testactions/accept1"), 500));
        const int posts = int(_server->recordedRequests("POST", QStringLiteral("/ocs/v2.php/apps/testactions")).size());
        emit _user->activityModel()->sendNotificationRequest(QString(), link, "POST", row);
        TWC_TRY_COMPARE(int(_server->recordedRequests("POST", QStringLiteral("/ocs/v2.php/apps/testactions")).size()), posts + 1);
        QVERIFY(refreshNow());
        QVERIFY(rowOf(1) >= 0);

        TestUtils::TestServer second;
        QVERIFY(second.isRunning());
        for (const QString &bad : { second.url().toString() + QStringLiteral("/ocs/v2.php/apps/testactions/accept1"),
                 QStringLiteral("http://[invalid"), QStringLiteral("ftp://127.0.0.1/x") }) {
            emit _user->activityModel()->sendNotificationRequest(QString(), bad, "POST", row);
        }
        for (const QByteArray &verb : { QByteArray("PATCH"), QByteArray("get") }) {
            emit _user->activityModel()->sendNotificationRequest(QString(), link, verb, row);
        }
        // Nothing counted: the next fetch is not refused.
        QVERIFY(refreshNow());
        QCOMPARE(second.recordedRequests("POST", QStringLiteral("/ocs")).size(), 0);
        QCOMPARE(int(_server->recordedRequests("POST", QStringLiteral("/ocs/v2.php/apps/testactions")).size()), posts + 1);
        QVERIFY(rowOf(1) >= 0);

        // The verbs that go out, a relative link taking the account's address.
        for (const QByteArray &verb : { QByteArray("GET"), QByteArray("DELETE"), QByteArray("PUT") }) {
            const int sent = int(_server->recordedRequests(verb, QStringLiteral("/ocs/v2.php/apps/testactions")).size());
            QVERIFY(_server->setTestActionAnswer(400));
            emit _user->activityModel()->sendNotificationRequest(QString(), QStringLiteral("/ocs/v2.php/apps/testactions/v"), verb, row);
            TWC_TRY_COMPARE(int(_server->recordedRequests(verb, QStringLiteral("/ocs/v2.php/apps/testactions")).size()), sent + 1);
        }
    }

    void actionWithoutAnswer_data()
    {
        QTest::addColumn<bool>("dropped");
        QTest::newRow("no answer until the time-out") << false;
        QTest::newRow("connection closed without answer") << true;
    }

    // An action the server never answers holds the notification fetches back only until the
    // job ends (its time-out, or the closed connection); the row stays.
    void actionWithoutAnswer()
    {
        QFETCH(bool, dropped);
        QVERIFY(_server->setNotifications(_server->user(), { notification(1) }));
        QSignalSpy gui(Logger::instance(), &Logger::guiLog);
        QVERIFY(refreshNow());
        TWC_TRY_VERIFY(!gui.isEmpty() && rowOf(1) >= 0);
        const QString path = QStringLiteral("/ocs/v2.php/apps/testactions/accept1");
        if (dropped) {
            // Every time: Qt sends a request again after a closed connection.
            QVERIFY(_server->injectDrop("POST", path, -1));
        } else {
            // Longer than a refresh waits: only the time-out lets the next fetch run.
            QVERIFY(_server->injectDelay("POST", path, 40000));
        }
        // The time-out is taken when the job is made: one second for this one.
        AbstractNetworkJob::httpTimeout = 1;
        emit _user->activityModel()->sendNotificationRequest(QString(), _server->url().toString() + path, "POST", rowOf(1));
        AbstractNetworkJob::httpTimeout = 0;
        {
            TestUtils::LogCapture log(QStringLiteral("vantory.gui.activity"));
            _user->slotRefreshImmediately();
            QVERIFY(log.contains(QStringLiteral("Notification request counter not zero.")));
        }
        QVERIFY(refreshNow());
        QVERIFY(rowOf(1) >= 0);
    }

    // The account name that comes with a row's action picks nothing (display names need not
    // be unique): the action goes to the row's own account.
    void actionsGoToOwnAccount()
    {
        TestUtils::TestServer second;
        QVERIFY(second.isRunning());
        auto otherState = addAccount(second, QStringLiteral("2"));
        TWC_TRY_VERIFY(otherState->isConnected());
        User *other = UserModel::instance()->findUserForAccount(otherState.data());
        QVERIFY(other);
        QVERIFY(second.setTestActionAnswer(200));
        emit other->activityModel()->sendNotificationRequest(_state->account()->displayName(),
            QStringLiteral("/ocs/v2.php/apps/testactions/mine"), "POST", 0);
        TWC_TRY_COMPARE(second.testActionCalls().size(), 1);
        QCOMPARE(_server->testActionCalls().size(), 0);
    }

    void certificateMigrationAndFolderNotices()
    {
        auto account = _state->account();
        QSignalSpy gui(Logger::instance(), &Logger::guiLog);
        emit account->userCertificateNeedsMigrationChanged();
        QCOMPARE(notificationRows().size(), account->e2e() && account->e2e()->userCertificateNeedsMigration() ? 1 : 0);

        auto *folder = addFolder();
        QVERIFY(folder);
        Activity notice;
        notice.type = Activity::NotificationType;
        notice.id = -42;
        notice.accName = account->displayName();
        notice.subject = QStringLiteral("Folder grew");
        _user->slotAddNotification(folder, notice);
        _user->slotAddNotification(folder, notice);
        QCOMPARE(rowOf(-42) >= 0, true);
        QCOMPARE(notificationRows().size(), 1);
        QCOMPARE(gui.size(), 0);
        // The server's list comes and replaces the server's rows: the folder's notice is none
        // of them and stays until it is answered.
        QVERIFY(_server->setNotifications(_server->user(), { notification(1) }));
        QVERIFY(refreshNow());
        TWC_TRY_VERIFY(rowOf(1) >= 0);
        QVERIFY(rowOf(-42) >= 0);
        QVERIFY(_server->setNotifications(_server->user(), {}));
        QVERIFY(refreshNow());
        TWC_TRY_VERIFY(rowOf(1) < 0);
        QVERIFY(rowOf(-42) >= 0);
    }

    void chatReply_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("replyTo");
        QTest::newRow("reserved characters") << QStringLiteral("1+1 = 2 & more #tag") << QStringLiteral("77");
        QTest::newRow("line break and umlaut") << QStringLiteral("  first\nsecond ü ") << QString();
    }

    void chatReply()
    {
        QFETCH(QString, text);
        QFETCH(QString, replyTo);
        QVERIFY(_server->setNotifications(_server->user(), { notification(7, QStringLiteral("chat"), QStringLiteral("room1/77")) }));
        QSignalSpy gui(Logger::instance(), &Logger::guiLog);
        Systray::setBalloonHook([](const QString &, const QString &, QSystemTrayIcon::MessageIcon, int) {});
        QVERIFY(refreshNow());
        TWC_TRY_VERIFY(rowOf(7) >= 0);
        Systray::setBalloonHook({});
        const int row = rowOf(7);
        auto *model = _user->activityModel();
        emit _user->sendReplyMessage(row, QStringLiteral("room1"), text, replyTo);
        // A fetch may move or renew the row meanwhile: the sent text stays with the notification.
        TWC_TRY_COMPARE(model->data(model->index(rowOf(7)), ActivityListModel::TalkNotificationMessageSentRole).toString(),
            text.trimmed());
        const auto messages = _server->chatReplies();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().toObject().value(QStringLiteral("message")).toString(), text);
        QCOMPARE(messages.first().toObject().value(QStringLiteral("replyTo")).toString(), replyTo);
        QVERIFY(!messages.first().toObject().value(QStringLiteral("replyTo")).isNull());
        QCOMPARE(messages.first().toObject().value(QStringLiteral("token")).toString(), QStringLiteral("room1"));

        // A refusal: logged, the sent text stays empty.
        QVERIFY(_server->setChatReplyStatus(403));
        TestUtils::LogCapture log(QStringLiteral("vantory.gui.talkreply"));
        const int again = rowOf(7);
        model->setReplyMessageSent(again, QString());
        emit _user->sendReplyMessage(again, QStringLiteral("room1"), QStringLiteral("again"), replyTo);
        TWC_TRY_VERIFY(log.contains(QStringLiteral("Status code")));
        QCOMPARE(model->data(model->index(rowOf(7)), ActivityListModel::TalkNotificationMessageSentRole).toString(), QString());
    }
};

QTEST_MAIN(TestUserNotifications)
#include "test_usernotifications.moc"
