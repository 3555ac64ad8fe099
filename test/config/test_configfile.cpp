#include "childprocess.h"
#include "config/configfile.h"
#include "excludedfiles.h"
#include "logcapture.h"
#include "testfiles.h"
#include "config/theme.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QScopeGuard>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <functional>

#include <sys/stat.h>

using namespace TWC;
using TestUtils::Umask;
using TestUtils::modeOf;
using namespace std::chrono_literals;

namespace {

using Getter = std::function<QVariant(const ConfigFile &)>;

const QString connectionGroup = QStringLiteral("Ostriva Fenwyke Next");

QHash<QString, Getter> getters()
{
    auto ms = [](std::chrono::milliseconds v) { return QVariant(qint64(v.count())); };
    return {
        { "optionalServerNotifications", [](const ConfigFile &c) { return QVariant(c.optionalServerNotifications()); } },
        { "showChatNotifications", [](const ConfigFile &c) { return QVariant(c.showChatNotifications()); } },
        { "showCallNotifications", [](const ConfigFile &c) { return QVariant(c.showCallNotifications()); } },
        { "showQuotaWarningNotifications", [](const ConfigFile &c) { return QVariant(c.showQuotaWarningNotifications()); } },
        { "showInExplorerNavigationPane", [](const ConfigFile &c) { return QVariant(c.showInExplorerNavigationPane()); } },
        { "timeout", [](const ConfigFile &c) { return QVariant(c.timeout()); } },
        { "chunkSize", [](const ConfigFile &c) { return QVariant(c.chunkSize()); } },
        { "maxChunkSize", [](const ConfigFile &c) { return QVariant(c.maxChunkSize()); } },
        { "minChunkSize", [](const ConfigFile &c) { return QVariant(c.minChunkSize()); } },
        { "targetChunkUploadDuration", [ms](const ConfigFile &c) { return ms(c.targetChunkUploadDuration()); } },
        { "promptDeleteAllFiles", [](const ConfigFile &c) { return QVariant(c.promptDeleteFiles()); } },
        { "deleteFilesThreshold", [](const ConfigFile &c) { return QVariant(c.deleteFilesThreshold()); } },
        { "monoIcons", [](const ConfigFile &c) { return QVariant(c.monoIcons()); } },
        { "logToTemporaryLogDir", [](const ConfigFile &c) { return QVariant(c.automaticLogDir()); } },
        { "logDir", [](const ConfigFile &c) { return QVariant(c.logDir()); } },
        { "logDebug", [](const ConfigFile &c) { return QVariant(c.logDebug()); } },
        { "logExpire", [](const ConfigFile &c) { return QVariant(c.logExpire()); } },
        { "logFlush", [](const ConfigFile &c) { return QVariant(c.logFlush()); } },
        { "showExperimentalOptions", [](const ConfigFile &c) { return QVariant(c.showExperimentalOptions()); } },
        { "clientVersion", [](const ConfigFile &c) { return QVariant(c.clientVersionString()); } },
        { "clientPreviousVersion", [](const ConfigFile &c) { return QVariant(c.clientPreviousVersionString()); } },
        { "launchOnSystemStartup", [](const ConfigFile &c) { return QVariant(c.launchOnSystemStartup()); } },
        { "serverHasValidSubscription", [](const ConfigFile &c) { return QVariant(c.serverHasValidSubscription()); } },
        { "desktopEnterpriseChannel", [](const ConfigFile &c) { return QVariant(c.desktopEnterpriseChannel()); } },
        { "language", [](const ConfigFile &c) { return QVariant(c.language()); } },
        { "lastSelectedAccount", [](const ConfigFile &c) { return QVariant(c.lastSelectedAccount()); } },
        { "overrideServerUrl", [](const ConfigFile &c) { return QVariant(c.overrideServerUrl()); } },
        { "overrideLocalDir", [](const ConfigFile &c) { return QVariant(c.overrideLocalDir()); } },
        { "isVfsEnabled", [](const ConfigFile &c) { return QVariant(c.isVfsEnabled()); } },
        { "fileProviderDomainsAppSandboxMigrationCompleted",
            [](const ConfigFile &c) { return QVariant(c.fileProviderDomainsAppSandboxMigrationCompleted()); } },
        { "showConfigBackupWarning", [](const ConfigFile &c) { return QVariant(c.showConfigBackupWarning()); } },
        { "sendData", [](const ConfigFile &c) { return QVariant(c.sendData()); } },
        { "moveToTrash", [](const ConfigFile &c) { return QVariant(c.moveToTrash()); } },
        { "forceLoginV2", [](const ConfigFile &c) { return QVariant(c.forceLoginV2()); } },
        { "showMainDialogAsNormalWindow", [](const ConfigFile &c) { return QVariant(c.showMainDialogAsNormalWindow()); } },
        { "confirmExternalStorage", [](const ConfigFile &c) { return QVariant(c.confirmExternalStorage()); } },
        { "useNewBigFolderSizeLimit", [](const ConfigFile &c) { return QVariant(c.useNewBigFolderSizeLimit()); } },
        { "notifyExistingFoldersOverLimit", [](const ConfigFile &c) { return QVariant(c.notifyExistingFoldersOverLimit()); } },
        { "stopSyncingExistingFoldersOverLimit",
            [](const ConfigFile &c) { return QVariant(c.stopSyncingExistingFoldersOverLimit()); } },
        { "skipUpdateCheck", [](const ConfigFile &c) { return QVariant(c.skipUpdateCheck()); } },
        { "autoUpdateCheck", [](const ConfigFile &c) { return QVariant(c.autoUpdateCheck()); } },
        { "http_certificatePath", [](const ConfigFile &c) { return QVariant(c.certificatePath()); } },
        { "remotePollInterval", [ms](const ConfigFile &c) { return ms(c.remotePollInterval()); } },
        { "forceSyncInterval", [ms](const ConfigFile &c) { return ms(c.forceSyncInterval()); } },
        { "fullLocalDiscoveryInterval", [ms](const ConfigFile &c) { return ms(c.fullLocalDiscoveryInterval()); } },
        { "notificationRefreshInterval", [ms](const ConfigFile &c) { return ms(c.notificationRefreshInterval()); } },
        { "updateCheckInterval", [ms](const ConfigFile &c) { return ms(c.updateCheckInterval()); } },
        { "Proxy/type", [](const ConfigFile &c) { return QVariant(c.proxyType()); } },
        { "Proxy/host", [](const ConfigFile &c) { return QVariant(c.proxyHostName()); } },
        { "Proxy/port", [](const ConfigFile &c) { return QVariant(c.proxyPort()); } },
        { "Proxy/needsAuth", [](const ConfigFile &c) { return QVariant(c.proxyNeedsAuth()); } },
        { "Proxy/user", [](const ConfigFile &c) { return QVariant(c.proxyUser()); } },
        { "BWLimit/useUploadLimit", [](const ConfigFile &c) { return QVariant(c.useUploadLimit()); } },
        { "BWLimit/useDownloadLimit", [](const ConfigFile &c) { return QVariant(c.useDownloadLimit()); } },
        { "BWLimit/uploadLimit", [](const ConfigFile &c) { return QVariant(c.uploadLimit()); } },
        { "BWLimit/downloadLimit", [](const ConfigFile &c) { return QVariant(c.downloadLimit()); } },
    };
}


QString userFile()
{
    return ConfigFile().configFile();
}

void writeUser(const QString &key, const QVariant &value, const QString &group = QString())
{
    QSettings s(userFile(), QSettings::IniFormat);
    if (!group.isEmpty()) {
        s.beginGroup(group);
    }
    s.setValue(key, value);
}

QVariant readUser(const QString &key, const QString &group = QString())
{
    QSettings s(userFile(), QSettings::IniFormat);
    if (!group.isEmpty()) {
        s.beginGroup(group);
    }
    return s.value(key);
}

} // namespace

class TestConfigFile : public QObject
{
    Q_OBJECT

    QTemporaryDir _root;
    QString _confDir;
    QString _systemFile;

    void writeSystem(const QString &key, const QVariant &value, const QString &group = QString(),
        const QString &appName = QStringLiteral("Ostriva Fenwyke Next"))
    {
        QSettings s(ConfigFile::systemConfigFileFormat().arg(appName), QSettings::IniFormat);
        if (!group.isEmpty()) {
            s.beginGroup(group);
        }
        s.setValue(key, value);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_root.isValid());
        _confDir = _root.filePath(QStringLiteral("conf"));
        QVERIFY(ConfigFile::setConfDir(_confDir));
        ConfigFile::setSystemConfigFileFormat(_root.filePath(QStringLiteral("etc/%1/%1.conf")));
        _systemFile = ConfigFile::systemConfigFileFormat().arg(QStringLiteral("Ostriva Fenwyke Next"));
    }

    void init()
    {
        QFile::remove(userFile());
        QDir(_root.filePath(QStringLiteral("etc"))).removeRecursively();
    }

    void testLocation()
    {
        ConfigFile cfg;
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Ostriva Fenwyke Next"));
        QCOMPARE(cfg.configPath(), _confDir + QLatin1Char('/'));
        QCOMPARE(cfg.configFile(), _confDir + QStringLiteral("/ostriva-fenwyke-next.cfg"));
        QCOMPARE(cfg.defaultConnectionGroupName(), connectionGroup);
        QVERIFY(!cfg.exists());
        cfg.setLanguage(QStringLiteral("de"));
        QVERIFY(cfg.exists());

        QVERIFY(!ConfigFile::setConfDir(QString()));
        QVERIFY(!ConfigFile::setConfDir(TestUtils::writeFile(_root.path(), QStringLiteral("plainfile"), "x")));
        QCOMPARE(cfg.configPath(), _confDir + QLatin1Char('/'));

        // A relative path that does not exist is created; one trailing slash only.
        const QString previousCwd = QDir::currentPath();
        QDir::setCurrent(_root.path());
        QVERIFY(ConfigFile::setConfDir(QStringLiteral("rel/deeper")));
        QDir::setCurrent(previousCwd);
        QCOMPARE(cfg.configPath(), _root.filePath(QStringLiteral("rel/deeper/")));
        QVERIFY(ConfigFile::setConfDir(_confDir + QLatin1Char('/')));
        QCOMPARE(cfg.configPath(), _confDir + QLatin1Char('/'));
    }

    void testDefaultsAndBounds_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("expected");
        QTest::addColumn<QString>("warning");

        const QVariant none;
        const QString top;
        auto row = [&](const char *name, const QString &key, const QString &group, const QVariant &stored,
                       const QVariant &expected, const QString &warning = QString()) {
            QTest::newRow(name) << key << group << stored << expected << warning;
        };
        row("optionalServerNotifications", "optionalServerNotifications", top, none, true);
        row("showChatNotifications", "showChatNotifications", top, none, true);
        row("showCallNotifications", "showCallNotifications", top, none, true);
        row("showQuotaWarningNotifications", "showQuotaWarningNotifications", top, none, true);
        row("showInExplorerNavigationPane", "showInExplorerNavigationPane", top, none, false);
        row("timeout", "timeout", top, none, 300);
        // Numbers outside their sensible range fall back to the default, with a warning.
        row("timeout not a number", "timeout", top, "abc", 300, "Setting timeout is out of range");
        row("timeout 0", "timeout", top, 0, 300, "Setting timeout is out of range");
        row("timeout negative", "timeout", top, -5, 300, "Setting timeout is out of range");
        row("timeout beyond int", "timeout", top, "4294967297", 300, "Setting timeout is out of range");
        row("timeout 1", "timeout", top, 1, 1);
        row("chunkSize 0", "chunkSize", top, 0, qint64(104857600), "Setting chunkSize is out of range");
        row("chunkSize beyond 64 bits", "chunkSize", top, "99999999999999999999", qint64(104857600),
            "Setting chunkSize is out of range");
        row("chunkSize 1", "chunkSize", top, 1, qint64(1));
        row("maxChunkSize negative", "maxChunkSize", top, -1, qint64(20971520), "Setting maxChunkSize is out of range");
        row("maxChunkSize below minimum", "maxChunkSize", top, 1000, qint64(20971520),
            "minChunkSize 5242880 is above maxChunkSize 1000");
        row("maxChunkSize equal to minimum", "maxChunkSize", top, 5242880, qint64(5242880));
        row("minChunkSize 0", "minChunkSize", top, 0, qint64(5242880), "Setting minChunkSize is out of range");
        row("minChunkSize above maximum", "minChunkSize", top, 20971521, qint64(5242880),
            "minChunkSize 20971521 is above maxChunkSize 20971520");
        row("logExpire negative", "logExpire", top, -1, 24, "Setting logExpire is out of range");
        row("logExpire 0", "logExpire", top, 0, 0);
        row("Proxy/port 0", "Proxy/port", top, 0, 0);
        row("Proxy/port 65535", "Proxy/port", top, 65535, 65535);
        row("Proxy/port 65536", "Proxy/port", top, 65536, 0, "Setting Proxy/port is out of range");
        row("Proxy/port negative", "Proxy/port", top, -80, 0, "Setting Proxy/port is out of range");
        // Values their users cannot take: a negative threshold asks about every deletion, a
        // chunk duration beyond 32 bits overflows the chunk-size arithmetic.
        row("deleteFilesThreshold negative", "deleteFilesThreshold", top, -1, 100,
            "Setting deleteFilesThreshold is out of range");
        row("deleteFilesThreshold beyond int", "deleteFilesThreshold", top, "2147483648", 100,
            "Setting deleteFilesThreshold is out of range");
        row("deleteFilesThreshold 0", "deleteFilesThreshold", top, 0, 0);
        row("targetChunkUploadDuration negative", "targetChunkUploadDuration", top, -1, qint64(60000),
            "Setting targetChunkUploadDuration is out of range");
        row("targetChunkUploadDuration beyond 32 bits", "targetChunkUploadDuration", top, "4294967296", qint64(60000),
            "Setting targetChunkUploadDuration is out of range");
        row("targetChunkUploadDuration 0", "targetChunkUploadDuration", top, 0, qint64(0));
        row("targetChunkUploadDuration 32 bits", "targetChunkUploadDuration", top, "4294967295", qint64(4294967295));
        row("chunkSize", "chunkSize", top, none, qint64(104857600));
        row("maxChunkSize", "maxChunkSize", top, none, qint64(20971520));
        row("minChunkSize", "minChunkSize", top, none, qint64(5242880));
        row("targetChunkUploadDuration", "targetChunkUploadDuration", top, none, qint64(60000));
        row("promptDeleteAllFiles", "promptDeleteAllFiles", top, none, false);
        row("deleteFilesThreshold", "deleteFilesThreshold", top, none, 100);
        row("monoIcons", "monoIcons", top, none, false);
        row("logToTemporaryLogDir", "logToTemporaryLogDir", top, none, false);
        row("logDir", "logDir", top, none, ConfigFile().configPath() + QStringLiteral("logs"));
        row("logDebug", "logDebug", top, none, false);
        row("logExpire", "logExpire", top, none, 24);
        row("logFlush", "logFlush", top, none, false);
        row("showExperimentalOptions", "showExperimentalOptions", top, none, false);
        row("clientVersion", "clientVersion", top, none, QString());
        row("clientPreviousVersion", "clientPreviousVersion", top, none, QString());
        row("launchOnSystemStartup", "launchOnSystemStartup", top, none, true);
        row("serverHasValidSubscription", "serverHasValidSubscription", top, none, false);
        row("desktopEnterpriseChannel", "desktopEnterpriseChannel", top, none, QStringLiteral("stable"));
        row("language", "language", top, none, QString());
        row("lastSelectedAccount", "lastSelectedAccount", top, none, 0u);
        row("overrideServerUrl", "overrideServerUrl", top, none, QString());
        row("overrideLocalDir", "overrideLocalDir", top, none, QString());
        row("isVfsEnabled", "isVfsEnabled", top, none, false);
        row("fileProviderDomainsAppSandboxMigrationCompleted", "fileProviderDomainsAppSandboxMigrationCompleted", top, none, false);
        row("showConfigBackupWarning", "showConfigBackupWarning", top, none, false);
        row("sendData", "sendData", top, none, false);
        row("moveToTrash", "moveToTrash", top, none, false);
        row("forceLoginV2", "forceLoginV2", top, none, false);
        row("showMainDialogAsNormalWindow", "showMainDialogAsNormalWindow", top, none, false);
        row("confirmExternalStorage", "confirmExternalStorage", top, none, false);
        row("useNewBigFolderSizeLimit", "useNewBigFolderSizeLimit", top, none, false);
        row("notifyExistingFoldersOverLimit", "notifyExistingFoldersOverLimit", top, none, false);
        row("stopSyncingExistingFoldersOverLimit", "stopSyncingExistingFoldersOverLimit", top, none, false);
        row("skipUpdateCheck", "skipUpdateCheck", top, none, false);
        row("autoUpdateCheck", "autoUpdateCheck", top, none, true);
        row("http_certificatePath", "http_certificatePath", top, none, QString());
        row("http_certificatePath from the connection group", "http_certificatePath", connectionGroup, "/x.p12", "/x.p12");
        row("Proxy/type", "Proxy/type", top, none, 0);
        row("Proxy/type not a number", "Proxy/type", top, "http", 0);
        row("Proxy/host", "Proxy/host", top, none, QString());
        row("Proxy/port", "Proxy/port", top, none, 0);
        row("Proxy/needsAuth", "Proxy/needsAuth", top, none, false);
        row("Proxy/user", "Proxy/user", top, none, QString());
        row("BWLimit/useUploadLimit", "BWLimit/useUploadLimit", top, none, 0);
        row("BWLimit/useDownloadLimit", "BWLimit/useDownloadLimit", top, none, 0);
        row("BWLimit/uploadLimit", "BWLimit/uploadLimit", top, none, 10);
        row("BWLimit/downloadLimit", "BWLimit/downloadLimit", top, none, 80);

        const QString conn = connectionGroup;
        row("remotePollInterval", "remotePollInterval", conn, none, qint64(30000));
        row("remotePollInterval 4999", "remotePollInterval", conn, 4999, qint64(30000),
            "Remote Interval is less than 5 seconds, reverting to 30000");
        row("remotePollInterval 5000", "remotePollInterval", conn, 5000, qint64(5000));
        row("remotePollInterval not a number", "remotePollInterval", conn, "often", qint64(30000),
            "Remote Interval is less than 5 seconds");
        // A timer takes an int of milliseconds.
        row("remotePollInterval beyond a timer", "remotePollInterval", conn, "2147483648", qint64(30000),
            "Setting remotePollInterval is out of range");
        row("remotePollInterval longest timer", "remotePollInterval", conn, "2147483647", qint64(2147483647));
        row("forceSyncInterval", "forceSyncInterval", conn, none, qint64(7200000));
        row("forceSyncInterval below poll", "forceSyncInterval", conn, 1000, qint64(30000),
            "Force sync interval is less than the remote poll interval, reverting to 30000");
        row("fullLocalDiscoveryInterval", "fullLocalDiscoveryInterval", conn, none, qint64(3600000));
        row("fullLocalDiscoveryInterval not a number", "fullLocalDiscoveryInterval", conn, "x", qint64(0));
        row("fullLocalDiscoveryInterval without bound", "fullLocalDiscoveryInterval", conn, 5, qint64(5));
        row("fullLocalDiscoveryInterval negative", "fullLocalDiscoveryInterval", conn, -1, qint64(3600000),
            "Setting fullLocalDiscoveryInterval is out of range");
        row("notificationRefreshInterval", "notificationRefreshInterval", conn, none, qint64(60000));
        row("notificationRefreshInterval 0", "notificationRefreshInterval", conn, 0, qint64(60000),
            "Notification refresh interval smaller than one minute, setting to one minute");
        row("updateCheckInterval", "updateCheckInterval", conn, none, qint64(36000000));
        row("updateCheckInterval 299999", "updateCheckInterval", conn, 299999, qint64(300000),
            "Update check interval less than five minutes, resetting to 5 minutes");
        row("updateCheckInterval 300000", "updateCheckInterval", conn, 300000, qint64(300000));
    }

    void testDefaultsAndBounds()
    {
        QFETCH(QString, key);
        QFETCH(QString, group);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, expected);
        QFETCH(QString, warning);

        if (stored.isValid()) {
            writeUser(key, stored, group);
        }
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.configfile"));
        const QVariant actual = getters().value(key)(ConfigFile());
        QCOMPARE(actual, expected);
        if (warning.isEmpty()) {
            QCOMPARE(log.lines().size(), 0);
        } else {
            QCOMPARE(log.count(warning), 1);
            QCOMPARE(log.matching(warning).first().type, QtWarningMsg);
        }
    }

    // Each setter must write the key its getter reads.
    void testSettersRoundTrip()
    {
        ConfigFile cfg;
        cfg.setOptionalServerNotifications(false);
        cfg.setShowChatNotifications(false);
        cfg.setShowCallNotifications(false);
        cfg.setShowQuotaWarningNotifications(false);
        cfg.setShowInExplorerNavigationPane(true);
        cfg.setPromptDeleteFiles(true);
        cfg.setDeleteFilesThreshold(7);
        cfg.setMonoIcons(true);
        cfg.setAutomaticLogDir(true);
        cfg.setLogDir(QStringLiteral("/var/log/x"));
        cfg.setLogDebug(true);
        cfg.setLogExpire(3);
        cfg.setLogFlush(true);
        cfg.setClientVersionString(QStringLiteral("1.2.3"));
        cfg.setClientPreviousVersionString(QStringLiteral("1.2.2"));
        cfg.setLaunchOnSystemStartup(false);
        cfg.setServerHasValidSubscription(true);
        cfg.setDesktopEnterpriseChannel(QStringLiteral("enterprise"));
        cfg.setLanguage(QStringLiteral("fr"));
        cfg.setLastSelectedAccount(4);
        cfg.setOverrideServerUrl(QStringLiteral("https://o.example"));
        cfg.setOverrideLocalDir(QStringLiteral("/home/x"));
        cfg.setVfsEnabled(true);
        cfg.setFileProviderDomainsAppSandboxMigrationCompleted(true);
        cfg.setSendData(true);
        cfg.setMoveToTrash(true);
        cfg.setForceLoginV2(true);
        cfg.setConfirmExternalStorage(true);
        cfg.setNotifyExistingFoldersOverLimit(true);
        cfg.setStopSyncingExistingFoldersOverLimit(false);
        cfg.setUseUploadLimit(1);
        cfg.setUseDownloadLimit(-1);
        cfg.setUploadLimit(11);
        cfg.setDownloadLimit(81);
        cfg.setRemotePollInterval(6000ms);

        const auto g = getters();
        const QList<QPair<QString, QVariant>> expected {
            { "optionalServerNotifications", false }, { "showChatNotifications", false }, { "showCallNotifications", false },
            { "showQuotaWarningNotifications", false }, { "showInExplorerNavigationPane", true }, { "promptDeleteAllFiles", true },
            { "deleteFilesThreshold", 7 }, { "monoIcons", true }, { "logToTemporaryLogDir", true }, { "logDir", "/var/log/x" },
            { "logDebug", true }, { "logExpire", 3 }, { "logFlush", true }, { "clientVersion", "1.2.3" },
            { "clientPreviousVersion", "1.2.2" }, { "launchOnSystemStartup", false }, { "serverHasValidSubscription", true },
            { "desktopEnterpriseChannel", "enterprise" }, { "language", "fr" }, { "lastSelectedAccount", 4u },
            { "overrideServerUrl", "https://o.example" }, { "overrideLocalDir", "/home/x" }, { "isVfsEnabled", true },
            { "fileProviderDomainsAppSandboxMigrationCompleted", true }, { "sendData", true }, { "moveToTrash", true },
            { "forceLoginV2", true }, { "confirmExternalStorage", true }, { "notifyExistingFoldersOverLimit", true },
            { "stopSyncingExistingFoldersOverLimit", false }, { "BWLimit/useUploadLimit", 1 }, { "BWLimit/useDownloadLimit", -1 },
            { "BWLimit/uploadLimit", 11 }, { "BWLimit/downloadLimit", 81 }, { "remotePollInterval", qint64(6000) },
        };
        for (const auto &[key, value] : expected) {
            QVERIFY2(g.value(key)(cfg) == value, qPrintable(key));
            const QString group = key == QLatin1String("remotePollInterval") ? connectionGroup : QString();
            QVERIFY2(readUser(key, group).isValid(), qPrintable(key));
        }
        QCOMPARE(readUser(QStringLiteral("desktopEnterpriseChannel")).toString(), QStringLiteral("enterprise"));
        // An unknown channel name is stored in its normalised form.
        cfg.setDesktopEnterpriseChannel(QStringLiteral("Nightly"));
        QCOMPARE(readUser(QStringLiteral("desktopEnterpriseChannel")).toString(), QStringLiteral("invalid"));
    }

    void testRemotePollIntervalSetterRefusesSmallValues()
    {
        ConfigFile cfg;
        cfg.setRemotePollInterval(5000ms);
        QCOMPARE(readUser(QStringLiteral("remotePollInterval"), connectionGroup).toLongLong(), 5000);
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.configfile"));
        cfg.setRemotePollInterval(4999ms);
        QCOMPARE(log.count(QStringLiteral("Remote Poll interval of  4999  is below five seconds.")), 1);
        QCOMPARE(readUser(QStringLiteral("remotePollInterval"), connectionGroup).toLongLong(), 5000);
        // A named connection has its own group.
        cfg.setRemotePollInterval(9000ms, QStringLiteral("acc"));
        QCOMPARE(cfg.remotePollInterval(QStringLiteral("acc")), 9000ms);
        QCOMPARE(cfg.remotePollInterval(), 5000ms);
    }

    void testSystemFileFallback()
    {
        ConfigFile cfg;
        QCOMPARE(cfg.getValue(QStringLiteral("k"), QString(), 7).toInt(), 7);
        writeSystem(QStringLiteral("k"), 8);
        QCOMPARE(cfg.getValue(QStringLiteral("k"), QString(), 7).toInt(), 8);
        writeUser(QStringLiteral("k"), 7); // equal to the default, and still wins
        QCOMPARE(cfg.getValue(QStringLiteral("k"), QString(), 1).toInt(), 7);

        // Groups are read only where asked.
        writeSystem(QStringLiteral("g"), 1, QStringLiteral("grp"));
        QCOMPARE(cfg.getValue(QStringLiteral("g"), QStringLiteral("grp")).toInt(), 1);
        QVERIFY(!cfg.getValue(QStringLiteral("g")).isValid());

        // The typed getters of the "user, system" keys follow it; the "user" keys do not.
        writeSystem(QStringLiteral("moveToTrash"), true);
        writeSystem(QStringLiteral("monoIcons"), true);
        QVERIFY(cfg.moveToTrash());
        QVERIFY(!cfg.monoIcons());
        writeSystem(QStringLiteral("Proxy/host"), QStringLiteral("proxy.example"));
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("proxy.example"));

        // Writes never touch the system file.
        cfg.setMoveToTrash(false);
        QVERIFY(!cfg.moveToTrash());
        QCOMPARE(QSettings(_systemFile, QSettings::IniFormat).value(QStringLiteral("moveToTrash")).toBool(), true);
    }

    void testBranchedUpdateCheckAndBigFolderKeys()
    {
        ConfigFile cfg;
        writeUser(QStringLiteral("skipUpdateCheck"), true);
        writeUser(QStringLiteral("skipUpdateCheck"), false, connectionGroup);
        QVERIFY(cfg.skipUpdateCheck());
        QFile::remove(userFile());
        writeUser(QStringLiteral("skipUpdateCheck"), true, connectionGroup);
        QVERIFY(cfg.skipUpdateCheck());
        writeSystem(QStringLiteral("skipUpdateCheck"), false); // a top-level key in either file wins
        QVERIFY(!cfg.skipUpdateCheck());

        cfg.setAutoUpdateCheck(false, QString());
        QCOMPARE(readUser(QStringLiteral("autoUpdateCheck"), connectionGroup).toBool(), false);
        QVERIFY(!cfg.autoUpdateCheck());
        writeUser(QStringLiteral("autoUpdateCheck"), true);
        QVERIFY(cfg.autoUpdateCheck());

        QCOMPARE(cfg.newBigFolderSizeLimit(), std::make_pair(false, qint64(500)));
        writeUser(QStringLiteral("newBigFolderSizeLimit"), -5);
        writeUser(QStringLiteral("useNewBigFolderSizeLimit"), true);
        QCOMPARE(cfg.newBigFolderSizeLimit(), std::make_pair(false, qint64(0)));
        cfg.setNewBigFolderSizeLimit(true, 300);
        QCOMPARE(cfg.newBigFolderSizeLimit(), std::make_pair(true, qint64(300)));

        QFile::remove(userFile());
        writeUser(QStringLiteral("notifyExistingFoldersOverLimit"), true);
        QVERIFY(cfg.stopSyncingExistingFoldersOverLimit());
    }

    void testUpdateSegment()
    {
        ConfigFile cfg;
        writeUser(QStringLiteral("updateSegment"), 99);
        QCOMPARE(cfg.updateSegment(), 99);
        for (const int stored : { 100, -1 }) {
            writeUser(QStringLiteral("updateSegment"), stored);
            const int segment = cfg.updateSegment();
            QVERIFY(segment >= 0 && segment <= 98);
            QCOMPARE(readUser(QStringLiteral("updateSegment")).toInt(), segment);
        }
    }

    void testMalformedFileIsNotWritten_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("writable");

        const QByteArray accounts = "[Accounts]\n0\\url=https://cloud.example\n0\\user=bob\n";
        // Qt reads these without an error and joins the lines after the fault into one value:
        // the accounts vanish from what it read.
        QTest::newRow("unterminated quote") << "[General]\nlogDir=\"/home/bob/logs\ntimeout=5\n" + accounts << false;
        QTest::newRow("backslash at a line end") << "[General]\nlogDir=/home/bob\\\ntimeout=5\n" + accounts << false;
        // Qt reports these, but only to the first QSettings that reads the file.
        QTest::newRow("unclosed group header") << QByteArray("[General]\nlogDir=/x\n[Accounts\n0\\url=https://cloud.example\n")
                                               << false;
        QTest::newRow("line without =") << "[General]\nlogDir=/x\nstray words\n" + accounts << false;
        // Qt reads these headers, but writes the group back under another name (its control
        // characters escaped, its bytes that are not UTF-8 as U+FFFD), or, after an odd quote,
        // reads nothing more.
        QTest::newRow("control character in a group header")
            << QByteArray("[General]\nlogDir=/x\n[Acc\x01ounts]\n0\\url=https://cloud.example\n") + accounts << false;
        QTest::newRow("tab in a group header")
            << QByteArray("[General]\nlogDir=/x\n[Acc\tounts]\n0\\url=https://cloud.example\n") + accounts << false;
        QTest::newRow("group header not UTF-8")
            << QByteArray("[General]\nlogDir=/x\n[Caf\xe9]\n0\\url=https://cloud.example\n") + accounts << false;
        QTest::newRow("odd quote in a group header")
            << QByteArray("[General]\nlogDir=/x\n[Acc\"ounts]\nk=1\n") + accounts << false;
        QTest::newRow("UTF-8 group header")
            << QByteArray("[General]\nlogDir=/x\n[Caf\xc3\xa9]\nk=1\n") + accounts << true;
        QTest::newRow("sound") << "[General]\nlogDir=/x\n; a comment with a \" quote\n" + accounts << true;
    }

    // A getter that stores a value (updateSegment) and every setter must not write back what
    // Qt misread: that would drop every account after the fault.
    void testMalformedFileIsNotWritten()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, writable);
        QDir().mkpath(_confDir);
        TestUtils::writeFile(_confDir, QFileInfo(userFile()).fileName(), content);

        ConfigFile cfg;
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.configfile"));
        const int segment = cfg.updateSegment();
        QVERIFY(segment >= 0 && segment <= 98);
        cfg.setLanguage(QStringLiteral("de"));
        cfg.storeData(QString(), QStringLiteral("k"), 1);
        cfg.cleanupGlobalNetworkConfiguration();

        if (writable) {
            QCOMPARE(readUser(QStringLiteral("updateSegment")).toInt(), segment);
            QCOMPARE(readUser(QStringLiteral("language")).toString(), QStringLiteral("de"));
            QCOMPARE(readUser(QStringLiteral("0/user"), QStringLiteral("Accounts")).toString(), QStringLiteral("bob"));
            QVERIFY(!log.contains(QStringLiteral("is malformed")));
        } else {
            QCOMPARE(TestUtils::readFile(userFile()), content);
            QVERIFY(log.contains(QStringLiteral("is malformed; not writing to it")));
        }
    }

    // Whatever a run does to the settings, the file as it was before its first write stays
    // beside it; later writes of the same run leave that copy alone.
    void testCopyKeptBeforeFirstWrite()
    {
        // The copy is made once per file and process: a folder of its own gives a fresh file.
        QTemporaryDir dir;
        QVERIFY(ConfigFile::setConfDir(dir.path()));
        const QString file = userFile();
        {
            // Written by Qt itself, with every kind of quoting and escaping it uses.
            QSettings s(file, QSettings::IniFormat);
            s.setValue(QStringLiteral("quoted"), QStringLiteral("a \"quoted\"; value, x=y"));
            s.setValue(QStringLiteral("dir"), QStringLiteral("C:\\dir\\"));
            s.setValue(QStringLiteral("multi"), QStringLiteral("line1\nline2\r\n\ttab"));
            s.setValue(QStringLiteral("list"), QStringList { QStringLiteral("a;b"), QStringLiteral("c\"d") });
            s.setValue(QStringLiteral("Accounts/0/user"), QStringLiteral("bob"));
        }
        const QByteArray original = TestUtils::readFile(file);

        ConfigFile cfg;
        cfg.setLanguage(QStringLiteral("de"));
        QCOMPARE(readUser(QStringLiteral("language")).toString(), QStringLiteral("de"));
        QCOMPARE(TestUtils::readFile(file + QStringLiteral(".bak")), original);

        cfg.setLanguage(QStringLiteral("fr"));
        QCOMPARE(readUser(QStringLiteral("language")).toString(), QStringLiteral("fr"));
        QCOMPARE(TestUtils::readFile(file + QStringLiteral(".bak")), original);
        QVERIFY(ConfigFile::setConfDir(_confDir));
    }

    void testUpdateChannelsBranded()
    {
        ConfigFile cfg;
        QCOMPARE(cfg.validUpdateChannels(), QStringList { QStringLiteral("stable") });
        cfg.setServerHasValidSubscription(true);
        QCOMPARE(cfg.validUpdateChannels(), QStringList { QStringLiteral("stable") });
        {
            TestUtils::LogCapture log(QStringLiteral("vantory.sync.configfile"));
            cfg.setUpdateChannel(QStringLiteral("beta"));
            QCOMPARE(log.count(QStringLiteral("Received invalid update channel: \"beta\" can only accept QList(\"stable\") . Ignoring.")), 1);
        }
        QVERIFY(!readUser(QStringLiteral("updateChannel")).isValid());
        cfg.setUpdateChannel(QStringLiteral("stable"));
        QCOMPARE(readUser(QStringLiteral("updateChannel")).toString(), QStringLiteral("stable"));
        writeUser(QStringLiteral("updateChannel"), QStringLiteral("daily"));
        QCOMPARE(cfg.currentUpdateChannel(), QStringLiteral("stable"));
        {
            TestUtils::LogCapture log(QStringLiteral("vantory.sync.configfile"));
            QCOMPARE(cfg.defaultUpdateChannel(), QStringLiteral("stable"));
            QCOMPARE(log.count(QStringLiteral("Default update channel is \"stable\"")), 1);
        }
    }

    void testBackup()
    {
        ConfigFile cfg;
        cfg.setLanguage(QStringLiteral("de"));
        const QRegularExpression plain(QStringLiteral("ostriva-fenwyke-next\\.cfg\\.backup_\\d{8}_\\d{6}$"));
        const QString first = cfg.backup(QStringLiteral("ostriva-fenwyke-next.cfg"));
        QVERIFY2(plain.match(first).hasMatch(), qPrintable(first));
        QVERIFY(first.startsWith(cfg.configPath()));
        QCOMPARE(TestUtils::readFile(first), TestUtils::readFile(userFile()));

        cfg.setClientVersionString(QStringLiteral("33.0.7stable (build 42945)"));
        const QString versioned = cfg.backup(QStringLiteral("ostriva-fenwyke-next.cfg"));
        QVERIFY2(versioned.endsWith(QLatin1String("_33.0.7stable (build 42945)")), qPrintable(versioned));
        QVERIFY(QFile::exists(versioned));

        TestUtils::LogCapture log(QStringLiteral("vantory.sync.configfile"));
        const QString missing = cfg.backup(QStringLiteral("missing.cfg"));
        QVERIFY(missing.contains(QLatin1String("missing.cfg.backup_")));
        QVERIFY(!QFile::exists(missing));
        QCOMPARE(log.count(QStringLiteral("Failed to create a backup of the config file")), 1);
        for (const auto &f : QDir(_confDir).entryList({ QStringLiteral("*.backup_*") })) {
            QFile::remove(QDir(_confDir).filePath(f));
        }
    }

    // The settings name the user's servers, accounts and folders: the file made here and
    // every copy of it are for the owner alone, whatever the umask lets others read.
    void testFilesOwnerOnly()
    {
        const Umask umask(022);
        const auto restore = qScopeGuard([this] { ConfigFile::setConfDir(_confDir); });
        QTemporaryDir fresh;
        QVERIFY(ConfigFile::setConfDir(fresh.path()));
        ConfigFile cfg;
        cfg.setLanguage(QStringLiteral("de"));
        QCOMPARE(readUser(QStringLiteral("language")).toString(), QStringLiteral("de"));
        QCOMPARE(modeOf(userFile()), 0600);
        QCOMPARE(modeOf(cfg.backup(QFileInfo(userFile()).fileName())), 0600);

        // A file that another program made with the umask's mode: the copy kept before the
        // first write is the owner's alone all the same.
        QTemporaryDir other;
        QVERIFY(ConfigFile::setConfDir(other.path()));
        writeUser(QStringLiteral("language"), QStringLiteral("fr"));
        QCOMPARE(modeOf(userFile()), 0644);
        cfg.setLanguage(QStringLiteral("de"));
        QCOMPARE(modeOf(userFile() + QStringLiteral(".bak")), 0600);
    }

    void testVersionChecks_data()
    {
        QTest::addColumn<QString>("clientVersion");
        QTest::addColumn<QString>("previousVersion");
        QTest::addColumn<bool>("upgrade");
        QTest::addColumn<bool>("downgrade");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("migrate");

        QTest::newRow("fresh") << "" << "" << true << false << true << true;
        QTest::newRow("same number other build") << "33.0.7rc1 (build 1)" << "33.0.7beta (build 9)" << false << false << false << false;
        QTest::newRow("older previous") << "32.1.0" << "32.1.0" << true << false << true << true;
        QTest::newRow("newer previous") << "34.0.0" << "34.0.0" << false << true << true << true;
        QTest::newRow("prefix is lower") << "33.0" << "33.0" << true << false << true << true;
        QTest::newRow("not numeric") << "stable" << "x" << true << false << true << true;
        QTest::newRow("changed but previous equal") << "33.0.6" << "33.0.7" << false << false << true << false;
    }

    void testVersionChecks()
    {
        QFETCH(QString, clientVersion);
        QFETCH(QString, previousVersion);
        ConfigFile cfg;
        cfg.setClientVersionString(clientVersion);
        cfg.setClientPreviousVersionString(previousVersion);
        QTEST(cfg.isUpgrade(), "upgrade");
        QTEST(cfg.isDowngrade(), "downgrade");
        QTEST(cfg.hasVersionChanged(), "changed");
        QTEST(cfg.shouldTryToMigrate(), "migrate");
    }

    void testMigrationPhase()
    {
        // The phase is process-wide and only rises: checked in a fresh process.
        if (!TestUtils::inChildProcess()) {
            QVERIFY(TestUtils::runTestFunctionInChild(QStringLiteral("testMigrationPhase"), {}));
            return;
        }
        ConfigFile cfg;
        QCOMPARE(cfg.migrationPhase(), ConfigFile::NotStarted);
        QVERIFY(!cfg.isMigrationInProgress());
        QVERIFY(!cfg.shouldTryUnbrandedToBrandedMigration());

        writeSystem(QStringLiteral("k"), QStringLiteral("branded"));
        writeSystem(QStringLiteral("k"), QStringLiteral("unbranded"), QString(), QStringLiteral("Vantory"));
        QCOMPARE(cfg.getValue(QStringLiteral("k")).toString(), QStringLiteral("branded"));

        cfg.setMigrationPhase(ConfigFile::FoldersSetup);
        cfg.setMigrationPhase(ConfigFile::AccountsSetup);
        QCOMPARE(cfg.migrationPhase(), ConfigFile::FoldersSetup);
        QVERIFY(cfg.isMigrationInProgress());
        QVERIFY(cfg.isUnbrandedToBrandedMigrationInProgress());
        // While the migration runs, the unbranded system file is read.
        QCOMPARE(cfg.getValue(QStringLiteral("k")).toString(), QStringLiteral("unbranded"));
        QVERIFY(!cfg.shouldTryUnbrandedToBrandedMigration()); // no legacy path
        ConfigFile::setDiscoveredLegacyConfigPath(_root.path());
        QVERIFY(cfg.shouldTryUnbrandedToBrandedMigration());

        cfg.setMigrationPhase(ConfigFile::Done);
        QVERIFY(!cfg.isMigrationInProgress());
        QCOMPARE(cfg.getValue(QStringLiteral("k")).toString(), QStringLiteral("branded"));
    }

    void testSettingsWithGroupKeepsFirstFile()
    {
        if (!TestUtils::inChildProcess()) {
            QVERIFY(TestUtils::runTestFunctionInChild(QStringLiteral("testSettingsWithGroupKeepsFirstFile"), {}));
            return;
        }
        auto first = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
        QCOMPARE(first->fileName(), userFile());
        QCOMPARE(first->group(), QStringLiteral("Accounts"));
        QVERIFY(!first->parent());
        QTemporaryDir other;
        QVERIFY(ConfigFile::setConfDir(other.path()));
        auto second = ConfigFile::settingsWithGroup(QStringLiteral("Folders"));
        QCOMPARE(second->fileName(), first->fileName());
    }

    void testGenericDataAccess()
    {
        ConfigFile cfg;
        cfg.storeData(QString(), QStringLiteral("a"), 1);
        QCOMPARE(readUser(QStringLiteral("a"), connectionGroup).toInt(), 1);
        QVERIFY(cfg.dataExists(QString(), QStringLiteral("a")));
        QCOMPARE(cfg.retrieveData(QString(), QStringLiteral("a")).toInt(), 1);
        cfg.storeData(QStringLiteral("other"), QStringLiteral("a"), 2);
        QCOMPARE(cfg.retrieveData(QStringLiteral("other"), QStringLiteral("a")).toInt(), 2);
        cfg.removeData(QString(), QStringLiteral("a"));
        QVERIFY(!cfg.dataExists(QString(), QStringLiteral("a")));
        QVERIFY(!cfg.retrieveData(QString(), QStringLiteral("a")).isValid());
        QVERIFY(cfg.dataExists(QStringLiteral("other"), QStringLiteral("a")));
        QCOMPARE(cfg.getPolicySetting(QStringLiteral("x"), 5).toInt(), 5);

        // The certificate path is written at the top level but read from the connection group.
        cfg.setCertificatePath(QStringLiteral("/c.p12"));
        QCOMPARE(readUser(QStringLiteral("http_certificatePath")).toString(), QStringLiteral("/c.p12"));
        QVERIFY(cfg.certificatePath().isEmpty());
    }

    void testCleanUps()
    {
        ConfigFile cfg;
        writeUser(QStringLiteral("autoUpdateAttempted"), true, QStringLiteral("Updater"));
        writeUser(QStringLiteral("updateTargetVersion"), QStringLiteral("1"), QStringLiteral("Updater"));
        writeUser(QStringLiteral("updateTargetVersionString"), QStringLiteral("1"), QStringLiteral("Updater"));
        writeUser(QStringLiteral("updateAvailable"), true, QStringLiteral("Updater"));
        writeUser(QStringLiteral("unrelated"), 1, QStringLiteral("Updater"));
        writeUser(QStringLiteral("autoUpdateAttempted"), true, QStringLiteral("Other"));
        cfg.setUseUploadLimit(1);
        cfg.setUseDownloadLimit(1);
        cfg.setUploadLimit(1);
        cfg.setDownloadLimit(1);
        writeUser(QStringLiteral("BWLimit/keep"), 1);
        writeUser(QStringLiteral("FileProviderDomainUuids/x"), 1);
        writeUser(QStringLiteral("FileProviderAccountIds"), 1);

        cfg.cleanUpdaterConfiguration();
        cfg.cleanupGlobalNetworkConfiguration();
        cfg.removeFileProviderDomainMapping();

        QSettings s(userFile(), QSettings::IniFormat);
        QStringList keys = s.allKeys();
        keys.sort();
        QCOMPARE(keys, QStringList({ QStringLiteral("BWLimit/keep"), QStringLiteral("Other/autoUpdateAttempted"),
                           QStringLiteral("Updater/unrelated") }));
    }

    void testCopyDirRecursive()
    {
        QTemporaryDir dir;
        TestUtils::writeFile(dir.path(), QStringLiteral("src/a.txt"), "a");
        TestUtils::writeFile(dir.path(), QStringLiteral("src/sub/b.txt"), "b");
        TestUtils::makeDir(dir.path(), QStringLiteral("dst"));
        QVERIFY(copy_dir_recursive(dir.filePath(QStringLiteral("src")), dir.filePath(QStringLiteral("dst"))));
        QCOMPARE(TestUtils::readFile(dir.filePath(QStringLiteral("dst/sub/b.txt"))), QByteArray("b"));

        // A file of the same name in the target stops the copy before the subfolders.
        TestUtils::writeFile(dir.path(), QStringLiteral("dst2/a.txt"), "old");
        QVERIFY(!copy_dir_recursive(dir.filePath(QStringLiteral("src")), dir.filePath(QStringLiteral("dst2"))));
        QCOMPARE(TestUtils::readFile(dir.filePath(QStringLiteral("dst2/a.txt"))), QByteArray("old"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("dst2/sub"))));
    }

    void testExcludeFileLocations()
    {
        ConfigFile cfg;
        const QString user = cfg.configPath() + QStringLiteral("sync-exclude.lst");
        const QString legacyName = cfg.configPath() + QStringLiteral("exclude.lst");
        QFile::remove(user);
        QFile::remove(legacyName);
        QCOMPARE(cfg.excludeFile(ConfigFile::UserScope), user);
        TestUtils::writeFile(_confDir, QStringLiteral("exclude.lst"), "*.old\n");
        QCOMPARE(cfg.excludeFile(ConfigFile::UserScope), legacyName);
        TestUtils::writeFile(_confDir, QStringLiteral("sync-exclude.lst"), "*.new\n");
        QCOMPARE(cfg.excludeFile(ConfigFile::UserScope), user);

        // An unset legacy configuration means no legacy list at all.
        QVERIFY(ConfigFile::discoveredLegacyConfigPath().isEmpty());
        QCOMPARE(cfg.excludeFile(ConfigFile::LegacyScope), QString());

        QCOMPARE(ConfigFile::excludeFileFromSystem(), QStringLiteral("/etc/Ostriva Fenwyke Next/sync-exclude.lst"));
        QFile::remove(user);
        QFile::remove(legacyName);
    }

    // A user list that cannot be read gives way to the legacy one.
    void testUnreadableExcludeFile()
    {
        TWC_SKIP_IF_ROOT();
        ConfigFile cfg;
        const QString user = cfg.configPath() + QStringLiteral("sync-exclude.lst");
        const QString legacyName = cfg.configPath() + QStringLiteral("exclude.lst");
        TestUtils::writeFile(_confDir, QStringLiteral("sync-exclude.lst"), "*.new\n");
        TestUtils::writeFile(_confDir, QStringLiteral("exclude.lst"), "*.old\n");
        const auto cleanup = qScopeGuard([&] {
            QFile::remove(user);
            QFile::remove(legacyName);
        });
        QCOMPARE(cfg.excludeFile(ConfigFile::UserScope), user);
        QVERIFY(QFile::setPermissions(user, QFileDevice::WriteOwner));
        QCOMPARE(cfg.excludeFile(ConfigFile::UserScope), legacyName);
    }

    void testDefaultExcludeListRegistration()
    {
        ConfigFile cfg;
        const QString user = cfg.configPath() + QStringLiteral("sync-exclude.lst");
        QFile::remove(user);
        {
            // No user list, no system list: the missing system list is registered.
            TestUtils::LogCapture log(QStringLiteral("vantory.sync.configfile"));
            QCOMPARE(ConfigFile::defaultExcludeFileToRegister(), ConfigFile::excludeFileFromSystem());
            QCOMPARE(log.count(QStringLiteral("User defined ignore list does not exist:")), 1);
            QCOMPARE(log.count(QStringLiteral("Adding system ignore list to tundro:")), 1);
        }
        // A list in the working directory is not taken for a legacy list.
        QTemporaryDir cwd;
        TestUtils::writeFile(cwd.path(), QStringLiteral("sync-exclude.lst"), "*.cwd\n");
        const QString previous = QDir::currentPath();
        QDir::setCurrent(cwd.path());
        ConfigFile::defaultExcludeFileToRegister();
        QDir::setCurrent(previous);
        QVERIFY(!QFile::exists(user));

        TestUtils::writeFile(_confDir, QStringLiteral("sync-exclude.lst"), "*.mine\n");
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.configfile"));
        QCOMPARE(ConfigFile::defaultExcludeFileToRegister(), user);
        QCOMPARE(log.count(QStringLiteral("Adding user defined ignore list to tundro:")), 1);
        QCOMPARE(TestUtils::readFile(user), QByteArray("*.mine\n"));

        // Registered with a folder's rules, the user's list is what they load.
        ExcludedFiles excludes(_root.path() + QLatin1Char('/'));
        ConfigFile::setupDefaultExcludeFilePaths(excludes);
        QVERIFY(excludes.reloadExcludeFiles());
        QVERIFY(excludes.activeExcludePatterns().contains(QStringLiteral("*.mine")));
        QFile::remove(user);
    }

    // The system list next to an installed program: the binary runs from a copy in
    // <tmp>/prefix/bin, so "<tmp>/etc/<app>/sync-exclude.lst" is two levels above it.
    void testSystemListBesideProgram()
    {
        if (TestUtils::inChildProcess()) {
            ConfigFile cfg;
            QVERIFY(ConfigFile::setConfDir(qEnvironmentVariable("TWC_TEST_CONF")));
            const QString expectedSystem = qEnvironmentVariable("TWC_TEST_SYSTEM_LIST");
            QCOMPARE(ConfigFile::excludeFileFromSystem(), expectedSystem);
            const QString user = cfg.excludeFile(ConfigFile::UserScope);
            {
                TestUtils::LogCapture log(QStringLiteral("vantory.sync.configfile"));
                QCOMPARE(ConfigFile::defaultExcludeFileToRegister(), expectedSystem);
                QCOMPARE(log.count(QStringLiteral("Overwriting user list")), 1);
            }
            QCOMPARE(TestUtils::readFile(user), QByteArray("*.system\n"));
            // The copy is the user's own from now on.
            QCOMPARE(ConfigFile::defaultExcludeFileToRegister(), user);
            return;
        }
        QTemporaryDir tree;
        const QString bin = TestUtils::makeDir(tree.path(), QStringLiteral("prefix/bin"));
        const QString exe = bin + QStringLiteral("/config_test_configfile");
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), exe));
        const QString systemList =
            TestUtils::writeFile(tree.path(), QStringLiteral("etc/Ostriva Fenwyke Next/sync-exclude.lst"), "*.system\n");
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TWC_TEST_CHILD_PROCESS"), QStringLiteral("1"));
        env.insert(QStringLiteral("TWC_TEST_CONF"), tree.filePath(QStringLiteral("conf")));
        env.insert(QStringLiteral("TWC_TEST_SYSTEM_LIST"), systemList);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(exe, { QStringLiteral("testSystemListBesideProgram") });
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, p.readAll().constData());

        // Beside the program itself the list wins over the one two levels up.
        TestUtils::writeFile(bin, QStringLiteral("sync-exclude.lst"), "*.system\n");
        env.insert(QStringLiteral("TWC_TEST_CONF"), tree.filePath(QStringLiteral("conf2")));
        env.insert(QStringLiteral("TWC_TEST_SYSTEM_LIST"), bin + QStringLiteral("/sync-exclude.lst"));
        p.setProcessEnvironment(env);
        p.start(exe, { QStringLiteral("testSystemListBesideProgram") });
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, p.readAll().constData());
    }

    void testProxyTypeWithoutCredentials()
    {
        ConfigFile cfg;
        writeUser(QStringLiteral("Proxy/host"), QStringLiteral("old.example"));
        cfg.setProxyType(2, QStringLiteral("new.example"), 8080, true, QStringLiteral("u"), QString());
        QCOMPARE(cfg.proxyType(), 2);
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("old.example"));
        QVERIFY(!readUser(QStringLiteral("Proxy/port")).isValid());
        QCOMPARE(ConfigFile::keychainProxyPasswordKey(), QStringLiteral("proxy-password"));
    }

    void testGeometry()
    {
        ConfigFile cfg;
        QWidget w;
        w.setObjectName(QStringLiteral("SettingsDialog"));
        w.setGeometry(10, 20, 300, 200);
        cfg.saveGeometry(&w);
        QVERIFY(!readUser(QStringLiteral("geometry"), QStringLiteral("SettingsDialog")).toByteArray().isEmpty());
        QWidget restored;
        restored.setObjectName(QStringLiteral("SettingsDialog"));
        cfg.restoreGeometry(&restored);
        QCOMPARE(restored.size(), QSize(300, 200));

        TestUtils::LogCapture log;
        QWidget unnamed;
        cfg.saveGeometry(&unnamed);
        QCOMPARE(log.count(QStringLiteral("ASSERT: \"!w->objectName().isNull()\"")), 1);
        cfg.saveGeometryHeader(nullptr);
        cfg.restoreGeometryHeader(nullptr);
    }
};

QTEST_MAIN(TestConfigFile)
#include "test_configfile.moc"
