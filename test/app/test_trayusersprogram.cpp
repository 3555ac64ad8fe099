#include "keyring.h"
#include "programrun.h"
#include "savedaccount.h"
#include "testserver.h"
#include "waiting.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QTest>

using namespace TWC;
using AppTest::ProgramFolders;

namespace {

const QString notificationsPath = QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications");

QJsonObject notification(qint64 id, const QString &subject)
{
    return { { QStringLiteral("notification_id"), id }, { QStringLiteral("app"), QStringLiteral("tests") },
        { QStringLiteral("object_type"), QStringLiteral("plain") }, { QStringLiteral("object_id"), 1 },
        { QStringLiteral("subject"), subject }, { QStringLiteral("message"), QStringLiteral("m") },
        { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate) } };
}

bool fetchedNotifications(TestUtils::TestServer &server, const QString &user)
{
    const auto requests = server.recordedRequestsTo("GET", notificationsPath);
    return std::any_of(requests.cbegin(), requests.cend(), [&user](const auto &r) { return r.user == user && r.status == 200; });
}

bool pushOpen(TestUtils::TestServer &server, const QString &user)
{
    const auto connections = server.pushConnections();
    return std::any_of(connections.cbegin(), connections.cend(),
        [&user](const auto &c) { return c.user == user && c.authenticated && c.open; });
}

} // namespace

// The tray's account objects in the whole program, headless, with two accounts of the test
// server: the server's push reaches the desktop-notification path (in the log when there is
// no desktop), and an account the server has wiped goes while the other one goes on.
class TestTrayUsersProgram : public QObject
{
    Q_OBJECT

private slots:
    void twoAccounts()
    {
        if (!TestUtils::runInKeyring("twoAccounts")) {
            return;
        }
        TestUtils::TestServer server({ QStringLiteral("alice"), QStringLiteral("bob") });
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QVERIFY(server.announcePush());
        ProgramFolders folders;
        QVERIFY(AppTest::saveServerAccount(folders, server, QStringLiteral("alice")));
        QVERIFY(AppTest::saveServerAccount(folders, server, QStringLiteral("bob")));
        // Saving made the accounts here as well: they go (settings and keychain stay), so that
        // every connection the server sees is the program's.
        AccountManager::instance()->shutdown();

        QProcess primary;
        AppTest::startProgram(primary, folders, AppTest::folderArguments(folders));
        const auto logTail = [&folders] { return folders.allLogs().right(6000); };
        const auto shown = [&folders](const QByteArray &title) {
            return folders.allLogs().contains("Going to show notification with title: ' \"" + title + "\" '");
        };
        // Each account's tray object fetches its notifications once connected, and listens to
        // the push socket.
        for (const QString &user : { QStringLiteral("alice"), QStringLiteral("bob") }) {
            QTRY_VERIFY2_WITH_TIMEOUT(fetchedNotifications(server, user) && pushOpen(server, user), logTail().constData(), TestUtils::scaledMs(60000));
        }

        // A notification announced by push: fetched and shown on the desktop (here: logged).
        QVERIFY(server.setNotifications(QStringLiteral("bob"), { notification(1, QStringLiteral("Report for bob")) }));
        QVERIFY(server.pushText(QStringLiteral("bob"), QStringLiteral("notify_notification")) > 0);
        TWC_TRY_VERIFY2(shown("Report for bob"), logTail().constData());

        // The server wipes bob's device: his next request is refused, the wipe is carried out
        // and confirmed, and his account goes. A push makes him send one; a request still
        // under way may be refused first, and his socket may then be closed already; a socket
        // being set up again at that moment is retried only later, so the program's periodic
        // check (a minute) is the latest request that meets the wipe.
        QVERIFY(!server.orderWipe(QStringLiteral("bob")).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT((server.pushText(QStringLiteral("bob"), QStringLiteral("notify_notification")), server.confirmedWipes().size()),
            1, TestUtils::scaledMs(90000));
        // Alice's object goes on as before (announced again while her socket may reconnect).
        QVERIFY(server.setNotifications(QStringLiteral("alice"), { notification(2, QStringLiteral("Report for alice")) }));
        TWC_TRY_VERIFY2((server.pushText(QStringLiteral("alice"), QStringLiteral("notify_notification")), shown("Report for alice")),
            logTail().constData());

        const QString quit = AppTest::quitProgram(primary, folders);
        QVERIFY2(quit.isEmpty(), qPrintable(quit));
        QSettings settings(folders.settingsFile(), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Accounts"));
        QStringList users;
        for (const auto &group : settings.childGroups()) {
            users.append(settings.value(group + QStringLiteral("/webflow_user")).toString());
        }
        QCOMPARE(users, QStringList { QStringLiteral("alice") });
    }
};

QTEST_MAIN(TestTrayUsersProgram)
#include "test_trayusersprogram.moc"
