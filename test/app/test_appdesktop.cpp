#include "desktopsession.h"
#include "programrun.h"
#include "savedaccount.h"
#include "statusnotifierhost.h"
#include "testserver.h"
#include "waiting.h"

#include <QTest>

using namespace TWC;
using AppTest::ProgramFolders;

// The whole program on a desktop: an X screen, a panel that hosts tray icons and a notification
// service, on a session bus of its own.
class TestAppDesktop : public QObject
{
    Q_OBJECT

private slots:
    // One account: the program registers its tray icon (offline until the first status), the
    // account connects, the icon and tool tip show the status, and "--quit" ends the program.
    void trayFollowsTheAccount()
    {
        if (!TestUtils::runOnDesktop("trayFollowsTheAccount", { .notifications = true, .statusNotifier = true, .keyring = true })) {
            return;
        }
        TestUtils::TestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        ProgramFolders folders;
        QVERIFY(AppTest::saveServerAccount(folders, server));

        // The program shares this desktop: its screen, its bus and the keyring on it.
        QProcess primary;
        primary.setProcessEnvironment(folders.desktopEnvironment());
        primary.start(AppTest::programPath(), AppTest::folderArguments(folders));

        TestUtils::StatusNotifierHost host;
        QVERIFY2(host.waitForItem(TestUtils::scaledMs(60000)), folders.allLogs().right(4000).constData());
        // Before the first status the icon is the offline one, without a tool tip.
        const QImage first = host.icon();
        if (host.toolTip().isEmpty()) {
            QVERIFY(TestUtils::StatusNotifierHost::showsIcon(first, QStringLiteral(":/client/theme/wyn/wyn-state-offline.svg")));
        }
        QTRY_VERIFY2_WITH_TIMEOUT(folders.allLogs().contains("is now \"Connected\""), folders.allLogs().right(6000).constData(), TestUtils::scaledMs(60000));
        // Connected, and no folder yet: nothing syncs.
        TWC_TRY_COMPARE(host.toolTip(), QStringLiteral("Account synchronization is disabled"));
        QVERIFY(TestUtils::StatusNotifierHost::showsIcon(host.icon(), QStringLiteral(":/client/theme/wyn/wyn-syncstate-paused.svg")));

        const QString quit = AppTest::quitProgram(primary, folders);
        QVERIFY2(quit.isEmpty(), qPrintable(quit));
        const QByteArray output = primary.readAllStandardError() + folders.allLogs();
        // No QML warning and no missing resource on the way.
        QVERIFY2(!output.contains("qrc:/qml/"), output.right(6000).constData());
        QVERIFY2(!output.contains("Cannot open file"), output.right(6000).constData());
    }
};

QTEST_MAIN(TestAppDesktop)
#include "test_appdesktop.moc"
