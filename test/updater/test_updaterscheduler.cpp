// The scheduling of update checks: the first check after 3000 ms and the interval from the
// settings file (a change taken at the next tick), ticks that skip (switched off, a check out,
// a newer version known), and the restart request when the installed program's "--version"
// line changes. The program's first argument is a small script whose output the test changes.

#include "logcapture.h"
#include "tempfolder.h"
#include "testserver.h"
#include "waiting.h"

#include "config/configfile.h"
#include "config/theme.h"
#include "folders/folderman.h"
#include "updater/passiveupdatenotifier.h"
#include "updater/updaterscheduler.h"
#include "updater/updatertestseam.h"

#include <QApplication>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>

using namespace TWC;

namespace {

// Where the stand-in program reads the line it prints for "--version".
QString versionFile()
{
    return QDir::temp().filePath(QStringLiteral("twc-version-line.txt"));
}

void setVersionLine(const QByteArray &line)
{
    QFile file(versionFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(line);
}

void setSetting(const QString &key, const QVariant &value)
{
    QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
    settings.setValue(key, value);
}

const QString newerAnswer = QStringLiteral("<tallowinclient><version>34.0.0.0</version><versionstring>34</versionstring>"
                                           "<web>https://example.org/get</web></tallowinclient>");

} // namespace

class TestUpdaterScheduler : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;
    std::unique_ptr<TestUtils::TestServer> _server;
    const UpdaterTestSeam::Restore _restoreUpdater;

    TWUpdater *updater() { return qobject_cast<TWUpdater *>(Updater::instance()); }
    int checks() { return _server->recordedRequestsTo("GET", QStringLiteral("/client/")).size(); }
    static void tick(UpdaterScheduler &scheduler) { QVERIFY(QMetaObject::invokeMethod(&scheduler, "slotTimerFired")); }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(TestUtils::TempFolder::useConfigurationIn(_home.path()));
        _server = std::make_unique<TestUtils::TestServer>(QStringList{QStringLiteral("alice")}, TestUtils::TestServer::Scheme::Https);
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
        auto config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificate(_server->certificate());
        QSslConfiguration::setDefaultConfiguration(config);
        UpdaterTestSeam::setServerAddress(_server->url());
    }

    void init()
    {
        QVERIFY(_server->reset());
        QFile::remove(ConfigFile().configFile());
        setVersionLine("ostriva 33.0.7\nmore\n");
        UpdaterTestSeam::setInstance(nullptr);
        QVERIFY(updater());
    }

    void cleanupTestCase() { UpdaterTestSeam::setInstance(nullptr); }

    // The first check 3000 ms after the scheduler is made, then one per configured interval.
    void testFirstCheckAndInterval()
    {
        {
            UpdaterScheduler scheduler;
            QCOMPARE(scheduler.findChild<QTimer *>(QStringLiteral("firstCheckTimer"))->interval(), 3000);
            QCOMPARE(scheduler.findChild<QTimer *>(QStringLiteral("updateCheckTimer"))->interval(), 36000000);
        }
        QCOMPARE(checks(), 0);
        UpdaterScheduler fast(nullptr, 1000);
        TWC_TRY_COMPARE(checks(), 1);
        TWC_TRY_COMPARE(updater()->downloadState(), TWUpdater::NoUpdate);
    }

    // A build without an update server has no updater: no timer runs, and the missing updater
    // is logged once, however often it is looked up.
    void testNoUpdaterNothingTimed()
    {
        UpdaterTestSeam::setServerAddress(QUrl());
        UpdaterTestSeam::setInstance(nullptr);
        TestUtils::LogCapture log(QStringLiteral("vantory.gui.updater"));
        {
            UpdaterScheduler scheduler;
            const auto timers = scheduler.findChildren<QTimer *>();
            QVERIFY(std::none_of(timers.cbegin(), timers.cend(), [](const QTimer *timer) { return timer->isActive(); }));
            for (int i = 0; i < 3; ++i) {
                QVERIFY(!Updater::instance());
            }
        }
        QCOMPARE(log.count(QStringLiteral("Not a valid updater URL")), 1);
        QCOMPARE(log.lines().size(), 1);
        UpdaterTestSeam::setServerAddress(_server->url());
    }

    // A changed interval in the settings file is taken at the next tick, with its log line.
    void testIntervalChangeAtNextTick()
    {
        UpdaterScheduler scheduler;
        auto *timer = scheduler.findChild<QTimer *>(QStringLiteral("updateCheckTimer"));
        setSetting(Theme::instance()->appName() + QStringLiteral("/updateCheckInterval"), 600000);
        QCOMPARE(timer->interval(), 36000000);
        TestUtils::LogCapture log(QStringLiteral("vantory.gui.updater"));
        tick(scheduler);
        QCOMPARE(timer->interval(), 600000);
        QVERIFY(log.contains(QStringLiteral("Setting new update check interval")));
        QVERIFY(timer->isActive());
    }

    // Checks switched off: each tick only logs.
    void testSwitchedOff_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("value");
        QTest::newRow("autoUpdateCheck false") << QStringLiteral("autoUpdateCheck") << false;
        QTest::newRow("skipUpdateCheck") << QStringLiteral("skipUpdateCheck") << true;
    }
    void testSwitchedOff()
    {
        QFETCH(QString, key);
        QFETCH(bool, value);
        setSetting(key, value);
        UpdaterScheduler scheduler;
        TestUtils::LogCapture log(QStringLiteral("vantory.gui.updater"));
        tick(scheduler);
        QVERIFY(log.contains(QStringLiteral("Skipping update check because of config file")));
        QCOMPARE(updater()->downloadState(), TWUpdater::NotChecked);
        QCOMPARE(checks(), 0);
    }

    // A tick while a check is out sends nothing more.
    void testNoSecondRequestWhileChecking()
    {
        QVERIFY(_server->setUpdateServerAnswer({{QStringLiteral("delayMs"), 1500}}));
        UpdaterScheduler scheduler;
        tick(scheduler);
        QCOMPARE(updater()->downloadState(), TWUpdater::Checking);
        tick(scheduler);
        TWC_TRY_COMPARE(updater()->downloadState(), TWUpdater::NoUpdate);
        QCOMPARE(checks(), 1);
    }

    // Once a newer version is known, ticks ask no more; the page's check asks and announces
    // again, and the scheduler passes each announcement on.
    void testNoTimerCheckAfterNewVersion()
    {
        QVERIFY(_server->setUpdateServerAnswer({{QStringLiteral("body"), newerAnswer}}));
        UpdaterScheduler scheduler;
        QSignalSpy announced(&scheduler, &UpdaterScheduler::updaterAnnouncement);
        tick(scheduler);
        TWC_TRY_COMPARE(updater()->downloadState(), TWUpdater::NewVersionAvailable);
        QCOMPARE(announced.size(), 1);
        QCOMPARE(announced.first().at(0).toString(), QStringLiteral("Update Check"));

        TestUtils::LogCapture log(QStringLiteral("vantory.gui.updater"));
        tick(scheduler);
        QVERIFY(log.contains(QStringLiteral("Update is only available through system, skip check.")));
        QCOMPARE(checks(), 1);

        updater()->checkForUpdate();
        TWC_TRY_COMPARE(announced.size(), 2);
        QCOMPARE(checks(), 2);
    }

    // The installed program's "--version" line changed: the tick asks for a restart, which
    // reaches the folder registry, and every later tick again.
    void testRestartWhenProgramReplaced()
    {
        FolderMan folderMan;
        UpdaterScheduler scheduler;
        connect(&scheduler, &UpdaterScheduler::requestRestart, &folderMan, &FolderMan::slotScheduleAppRestart);
        QSignalSpy restart(&scheduler, &UpdaterScheduler::requestRestart);
        tick(scheduler);
        QCOMPARE(restart.size(), 0);
        TWC_TRY_COMPARE(updater()->downloadState(), TWUpdater::NoUpdate);

        setVersionLine("ostriva 33.0.8\n");
        TestUtils::LogCapture log;
        tick(scheduler);
        QCOMPARE(restart.size(), 1);
        QVERIFY(log.contains(QStringLiteral("Application restart requested!")));
        TWC_TRY_COMPARE(updater()->downloadState(), TWUpdater::NoUpdate);
        tick(scheduler);
        QCOMPARE(restart.size(), 2);
    }

    // The line taken at start was empty: no restart is ever asked for.
    void testNoRestartAfterEmptyFirstLine()
    {
        setVersionLine("");
        UpdaterTestSeam::setInstance(nullptr);
        QVERIFY(updater());
        setVersionLine("ostriva 33.0.8\n");
        UpdaterScheduler scheduler;
        QSignalSpy restart(&scheduler, &UpdaterScheduler::requestRestart);
        tick(scheduler);
        TWC_TRY_COMPARE(updater()->downloadState(), TWUpdater::NoUpdate);
        tick(scheduler);
        QCOMPARE(restart.size(), 0);
    }
};

// The program's first argument becomes a script that prints the version line the test sets.
int main(int argc, char *argv[])
{
    const auto script = QDir::temp().filePath(QStringLiteral("twc-installed-program.sh"));
    {
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return 2;
        }
        file.write("#!/bin/sh\n[ \"$1\" = \"--version\" ] || exit 3\nexec /bin/cat '" + QFile::encodeName(versionFile()) + "'\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QByteArray scriptPath = QFile::encodeName(script);
    std::vector<char *> arguments(argv, argv + argc);
    arguments[0] = scriptPath.data();
    QApplication app(argc, arguments.data());
    TestUpdaterScheduler test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_updaterscheduler.moc"
