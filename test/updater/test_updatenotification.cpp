// A newer version as the user meets it: the scheduler's first check against the TLS test
// server finds it, and the GUI hub shows exactly one desktop notification "Update Check",
// recorded by the notification service on the private session bus of a desktop child.

#include "desktopsession.h"
#include "tempfolder.h"
#include "testserver.h"
#include "waiting.h"

#include "tray/tallowingui.h"
#include "updater/twupdater.h"
#include "updater/updaterscheduler.h"
#include "updater/updatertestseam.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

class TestUpdateNotification : public QObject
{
    Q_OBJECT

private slots:
    void testNewerVersionNotifiesOnce()
    {
        if (!TestUtils::runOnDesktop("testNewerVersionNotifiesOnce", {.notifications = true})) {
            return;
        }
        const UpdaterTestSeam::Restore restoreUpdater;
        QStandardPaths::setTestModeEnabled(true);
        QTemporaryDir home;
        QVERIFY(TestUtils::TempFolder::useConfigurationIn(home.path()));
        TestUtils::TestServer server({QStringLiteral("alice")}, TestUtils::TestServer::Scheme::Https);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        auto config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificate(server.certificate());
        QSslConfiguration::setDefaultConfiguration(config);
        QVERIFY(server.setUpdateServerAnswer({{QStringLiteral("body"),
            QStringLiteral("<tallowinclient><version>33.0.8.0</version><versionstring>Client 33.0.8</versionstring>"
                           "<web>https://example.org/get</web></tallowinclient>")}}));
        UpdaterTestSeam::setServerAddress(server.url());
        auto *updater = qobject_cast<TWUpdater *>(Updater::instance());
        QVERIFY(updater);
        QSignalSpy announced(updater, &TWUpdater::newUpdateAvailable);

        // Wired as the application wires them; the first check comes after 3 ms here.
        tallowinGui hub(nullptr);
        UpdaterScheduler scheduler(nullptr, 1000);
        connect(&scheduler, &UpdaterScheduler::updaterAnnouncement, &hub, &tallowinGui::slotShowTrayUpdateMessage);

        TWC_TRY_COMPARE(updater->downloadState(), TWUpdater::NewVersionAvailable);
        QCOMPARE(announced.size(), 1);
        QCOMPARE(server.recordedRequestsTo("GET", QStringLiteral("/client/")).size(), 1);

        // A notification of our own after it: once that one is recorded, every update
        // notification sent before it is too.
        hub.slotShowTrayMessage(QStringLiteral("Marker"), QStringLiteral("last"));
        TWC_TRY_COMPARE(TestUtils::receivedNotifications().size(), 2);
        const auto notices = TestUtils::receivedNotifications();
        QCOMPARE(notices.at(0).value(QStringLiteral("summary")).toString(), QStringLiteral("Update Check"));
        QCOMPARE(notices.at(0).value(QStringLiteral("body")).toString(),
            QStringLiteral("New Client 33.0.8 is available. Please open https://example.org/get to download the update."));
        QCOMPARE(notices.at(1).value(QStringLiteral("summary")).toString(), QStringLiteral("Marker"));
    }
};

QTEST_MAIN(TestUpdateNotification)
#include "test_updatenotification.moc"
