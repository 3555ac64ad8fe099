/*
 * Tests ConfigFile, which reads and writes the client's INI settings file through QSettings, with
 * a system-wide INI file as fallback. initTestCase points the configuration folder and the system
 * file pattern into one temporary tree, and init deletes the user file and that system tree before
 * each test. getters() maps each key name to a lambda around the matching typed getter, so the
 * data-driven tests can address getters by the key they store. writeUser, readUser and writeSystem
 * work through their own QSettings, so the tests check what is on disk. Some tests rerun
 * themselves in a child process to start from fresh process-wide state.
 */
#include "childprocess.h"
#include "waiting.h"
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

// The group that connection-scoped keys live in; testLocation checks that it equals
// defaultConnectionGroupName(), and the rows marked with conn write to it.
const QString connectionGroup = QStringLiteral("Ostriva Fenwyke Next");

// Built anew on each call. A key missing from the map gives an empty std::function, and calling
// that throws std::bad_function_call, so every key used by a data row or by the round-trip list
// must appear here.
QHash<QString, Getter> getters()
{
    // Durations are reduced to a qint64 count of milliseconds, so they compare equal to the qint64
    // values written in the rows.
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


// Takes the path from a fresh ConfigFile each time, so it follows the latest setConfDir.
QString userFile()
{
    return ConfigFile().configFile();
}

// The scoped QSettings writes to disk when it is destroyed at the end of the function, so the
// value is in the file before the next ConfigFile reads it.
void writeUser(const QString &key, const QVariant &value, const QString &group = QString())
{
    QSettings s(userFile(), QSettings::IniFormat);
    if (!group.isEmpty()) {
        s.beginGroup(group);
    }
    s.setValue(key, value);
}

// With an empty group the key is read at the top level, which the INI format keeps under
// [General].
QVariant readUser(const QString &key, const QString &group = QString())
{
    QSettings s(userFile(), QSettings::IniFormat);
    if (!group.isEmpty()) {
        s.beginGroup(group);
    }
    return s.value(key);
}

// A setting, what is stored for it (nothing: invalid), what its getter reads and the warning logged.
struct DefaultRow
{
    QString key {};
    // Empty means the top level; rows for connection-scoped keys set connectionGroup here.
    QString group {};
    QVariant stored {};
    QVariant expected {};
    // Empty means the row expects no log line at all in the category captured by
    // testDefaultsAndBounds.
    QString warning {};
};

// What a client version and the previous one ask for.
struct VersionRow
{
    QString clientVersion {};
    QString previousVersion {};
    // All flags default to false, so each row names only the checks that should answer true.
    bool upgrade = false;
    bool downgrade = false;
    bool changed = false;
    bool migrate = false;
};

} // namespace

// Registers both row types with the meta-type system, so QTest::addColumn and QFETCH can carry
// them.
Q_DECLARE_METATYPE(DefaultRow)
Q_DECLARE_METATYPE(VersionRow)

class TestConfigFile : public QObject
{
    Q_OBJECT

    QTemporaryDir _root;
    // The conf folder inside _root set by initTestCase; every test that moves the folder sets this
    // one again.
    QString _confDir;
    // The system file of the default application name, where writeSystem writes unless another
    // appName is given.
    QString _systemFile;

    // The application name fills the system file pattern, so testMigrationPhase can write a second
    // system file under a different name.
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
        // %1 occurs twice and arg replaces both, giving etc/<app>/<app>.conf under the temporary
        // root.
        ConfigFile::setSystemConfigFileFormat(_root.filePath(QStringLiteral("etc/%1/%1.conf")));
        _systemFile = ConfigFile::systemConfigFileFormat().arg(QStringLiteral("Ostriva Fenwyke Next"));
    }

    void init()
    {
        QFile::remove(userFile());
        // Removing the whole etc folder also drops system files written under other application
        // names.
        QDir(_root.filePath(QStringLiteral("etc"))).removeRecursively();
    }

    void testLocation()
    {
        ConfigFile cfg;
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Ostriva Fenwyke Next"));
        QCOMPARE(cfg.configPath(), _confDir + QLatin1Char('/'));
        QCOMPARE(cfg.configFile(), _confDir + QStringLiteral("/ostriva-fenwyke-next.cfg"));
        QCOMPARE(cfg.defaultConnectionGroupName(), connectionGroup);
        // Constructing a ConfigFile does not create the file; the first setter does.
        QVERIFY(!cfg.exists());
        cfg.setLanguage(QStringLiteral("de"));
        QVERIFY(cfg.exists());

        // An empty path and the path of a plain file are both refused, and the earlier folder
        // stays in effect, as the next comparison shows.
        QVERIFY(!ConfigFile::setConfDir(QString()));
        QVERIFY(!ConfigFile::setConfDir(TestUtils::writeFile(_root.path(), QStringLiteral("plainfile"), "x")));
        QCOMPARE(cfg.configPath(), _confDir + QLatin1Char('/'));

        // A relative path that does not exist is created; one trailing slash only.
        const QString previousCwd = QDir::currentPath();
        // The relative path resolves against the working directory at the time of the call; the
        // comparison made after restoring that directory shows it was kept as an absolute path.
        QDir::setCurrent(_root.path());
        QVERIFY(ConfigFile::setConfDir(QStringLiteral("rel/deeper")));
        QDir::setCurrent(previousCwd);
        QCOMPARE(cfg.configPath(), _root.filePath(QStringLiteral("rel/deeper/")));
        QVERIFY(ConfigFile::setConfDir(_confDir + QLatin1Char('/')));
        QCOMPARE(cfg.configPath(), _confDir + QLatin1Char('/'));
    }

    void testDefaultsAndBounds_data()
    {
        QTest::addColumn<DefaultRow>("row");

        QTest::newRow("optionalServerNotifications")
            << DefaultRow{.key = "optionalServerNotifications", .expected = true};
        QTest::newRow("showChatNotifications") << DefaultRow{.key = "showChatNotifications", .expected = true};
        QTest::newRow("showCallNotifications") << DefaultRow{.key = "showCallNotifications", .expected = true};
        QTest::newRow("showQuotaWarningNotifications")
            << DefaultRow{.key = "showQuotaWarningNotifications", .expected = true};
        QTest::newRow("showInExplorerNavigationPane")
            << DefaultRow{.key = "showInExplorerNavigationPane", .expected = false};
        QTest::newRow("timeout") << DefaultRow{.key = "timeout", .expected = 300};
        // Numbers outside their sensible range fall back to the default, with a warning.
        QTest::newRow("timeout not a number") << DefaultRow{.key = "timeout", .stored = "abc", .expected = 300,
            .warning = "Setting timeout is out of range"};
        QTest::newRow("timeout 0")
            << DefaultRow{.key = "timeout", .stored = 0, .expected = 300, .warning = "Setting timeout is out of range"};
        QTest::newRow("timeout negative") << DefaultRow{.key = "timeout", .stored = -5, .expected = 300,
            .warning = "Setting timeout is out of range"};
        // 4294967297 is 2^32 + 1; cut to 32 bits it would become 1, a valid timeout, so the getter
        // must treat it as out of range rather than truncate it.
        QTest::newRow("timeout beyond int") << DefaultRow{.key = "timeout", .stored = "4294967297", .expected = 300,
            .warning = "Setting timeout is out of range"};
        // 1 is kept, so the lowest accepted timeout is 1, while the 0 row above falls back.
        QTest::newRow("timeout 1") << DefaultRow{.key = "timeout", .stored = 1, .expected = 1};
        QTest::newRow("chunkSize 0") << DefaultRow{.key = "chunkSize", .stored = 0, .expected = qint64(104857600),
            .warning = "Setting chunkSize is out of range"};
        // Twenty digits exceed the largest qint64, about 9.2e18, so the text cannot be read as a
        // number and the default of 100 MiB is taken.
        QTest::newRow("chunkSize beyond 64 bits") << DefaultRow{.key = "chunkSize", .stored = "99999999999999999999",
            .expected = qint64(104857600), .warning = "Setting chunkSize is out of range"};
        QTest::newRow("chunkSize 1") << DefaultRow{.key = "chunkSize", .stored = 1, .expected = qint64(1)};
        QTest::newRow("maxChunkSize negative") << DefaultRow{.key = "maxChunkSize", .stored = -1,
            .expected = qint64(20971520), .warning = "Setting maxChunkSize is out of range"};
        // The maximum 1000 is in range on its own; what fails is the check against minChunkSize,
        // whose default of 5 MiB is above it, so that warning is the one logged.
        QTest::newRow("maxChunkSize below minimum") << DefaultRow{.key = "maxChunkSize", .stored = 1000,
            .expected = qint64(20971520), .warning = "minChunkSize 5242880 is above maxChunkSize 1000"};
        // Equal minimum and maximum are allowed: only a minimum strictly above the maximum is
        // refused.
        QTest::newRow("maxChunkSize equal to minimum")
            << DefaultRow{.key = "maxChunkSize", .stored = 5242880, .expected = qint64(5242880)};
        QTest::newRow("minChunkSize 0") << DefaultRow{.key = "minChunkSize", .stored = 0, .expected = qint64(5242880),
            .warning = "Setting minChunkSize is out of range"};
        // 20971521 is one above the default maximum of 20 MiB.
        QTest::newRow("minChunkSize above maximum") << DefaultRow{.key = "minChunkSize", .stored = 20971521,
            .expected = qint64(5242880), .warning = "minChunkSize 20971521 is above maxChunkSize 20971520"};
        QTest::newRow("logExpire negative") << DefaultRow{.key = "logExpire", .stored = -1, .expected = 24,
            .warning = "Setting logExpire is out of range"};
        // Unlike timeout, logExpire accepts 0.
        QTest::newRow("logExpire 0") << DefaultRow{.key = "logExpire", .stored = 0, .expected = 0};
        QTest::newRow("Proxy/port 0") << DefaultRow{.key = "Proxy/port", .stored = 0, .expected = 0};
        QTest::newRow("Proxy/port 65535") << DefaultRow{.key = "Proxy/port", .stored = 65535, .expected = 65535};
        // Ports run from 0 to 65535; 65536 and negative ports fall back to 0, the same value as an
        // unset port.
        QTest::newRow("Proxy/port 65536") << DefaultRow{.key = "Proxy/port", .stored = 65536, .expected = 0,
            .warning = "Setting Proxy/port is out of range"};
        QTest::newRow("Proxy/port negative") << DefaultRow{.key = "Proxy/port", .stored = -80, .expected = 0,
            .warning = "Setting Proxy/port is out of range"};
        // Values their users cannot take: a negative threshold asks about every deletion, a
        // chunk duration beyond 32 bits overflows the chunk-size arithmetic.
        QTest::newRow("deleteFilesThreshold negative") << DefaultRow{.key = "deleteFilesThreshold", .stored = -1,
            .expected = 100, .warning = "Setting deleteFilesThreshold is out of range"};
        // 2147483648 is one past the largest 32-bit int.
        QTest::newRow("deleteFilesThreshold beyond int") << DefaultRow{.key = "deleteFilesThreshold",
            .stored = "2147483648", .expected = 100, .warning = "Setting deleteFilesThreshold is out of range"};
        QTest::newRow("deleteFilesThreshold 0")
            << DefaultRow{.key = "deleteFilesThreshold", .stored = 0, .expected = 0};
        QTest::newRow("targetChunkUploadDuration negative") << DefaultRow{.key = "targetChunkUploadDuration",
            .stored = -1, .expected = qint64(60000), .warning = "Setting targetChunkUploadDuration is out of range"};
        QTest::newRow("targetChunkUploadDuration beyond 32 bits") << DefaultRow{.key = "targetChunkUploadDuration",
            .stored = "4294967296", .expected = qint64(60000),
            .warning = "Setting targetChunkUploadDuration is out of range"};
        QTest::newRow("targetChunkUploadDuration 0")
            << DefaultRow{.key = "targetChunkUploadDuration", .stored = 0, .expected = qint64(0)};
        // 4294967295, the largest unsigned 32-bit value, is still kept as it is.
        QTest::newRow("targetChunkUploadDuration 32 bits")
            << DefaultRow{.key = "targetChunkUploadDuration", .stored = "4294967295", .expected = qint64(4294967295)};
        QTest::newRow("chunkSize") << DefaultRow{.key = "chunkSize", .expected = qint64(104857600)};
        QTest::newRow("maxChunkSize") << DefaultRow{.key = "maxChunkSize", .expected = qint64(20971520)};
        QTest::newRow("minChunkSize") << DefaultRow{.key = "minChunkSize", .expected = qint64(5242880)};
        QTest::newRow("targetChunkUploadDuration")
            << DefaultRow{.key = "targetChunkUploadDuration", .expected = qint64(60000)};
        QTest::newRow("promptDeleteAllFiles") << DefaultRow{.key = "promptDeleteAllFiles", .expected = false};
        QTest::newRow("deleteFilesThreshold") << DefaultRow{.key = "deleteFilesThreshold", .expected = 100};
        QTest::newRow("monoIcons") << DefaultRow{.key = "monoIcons", .expected = false};
        QTest::newRow("logToTemporaryLogDir") << DefaultRow{.key = "logToTemporaryLogDir", .expected = false};
        // The default log folder is logs inside the configuration folder, computed when the rows
        // are built, after initTestCase has set that folder.
        QTest::newRow("logDir")
            << DefaultRow{.key = "logDir", .expected = ConfigFile().configPath() + QStringLiteral("logs")};
        QTest::newRow("logDebug") << DefaultRow{.key = "logDebug", .expected = false};
        QTest::newRow("logExpire") << DefaultRow{.key = "logExpire", .expected = 24};
        QTest::newRow("logFlush") << DefaultRow{.key = "logFlush", .expected = false};
        QTest::newRow("showExperimentalOptions") << DefaultRow{.key = "showExperimentalOptions", .expected = false};
        QTest::newRow("clientVersion") << DefaultRow{.key = "clientVersion", .expected = QString()};
        QTest::newRow("clientPreviousVersion") << DefaultRow{.key = "clientPreviousVersion", .expected = QString()};
        QTest::newRow("launchOnSystemStartup") << DefaultRow{.key = "launchOnSystemStartup", .expected = true};
        QTest::newRow("serverHasValidSubscription")
            << DefaultRow{.key = "serverHasValidSubscription", .expected = false};
        QTest::newRow("desktopEnterpriseChannel")
            << DefaultRow{.key = "desktopEnterpriseChannel", .expected = QStringLiteral("stable")};
        QTest::newRow("language") << DefaultRow{.key = "language", .expected = QString()};
        QTest::newRow("lastSelectedAccount") << DefaultRow{.key = "lastSelectedAccount", .expected = 0u};
        QTest::newRow("overrideServerUrl") << DefaultRow{.key = "overrideServerUrl", .expected = QString()};
        QTest::newRow("overrideLocalDir") << DefaultRow{.key = "overrideLocalDir", .expected = QString()};
        QTest::newRow("isVfsEnabled") << DefaultRow{.key = "isVfsEnabled", .expected = false};
        QTest::newRow("fileProviderDomainsAppSandboxMigrationCompleted")
            << DefaultRow{.key = "fileProviderDomainsAppSandboxMigrationCompleted", .expected = false};
        QTest::newRow("showConfigBackupWarning") << DefaultRow{.key = "showConfigBackupWarning", .expected = false};
        QTest::newRow("sendData") << DefaultRow{.key = "sendData", .expected = false};
        QTest::newRow("moveToTrash") << DefaultRow{.key = "moveToTrash", .expected = false};
        QTest::newRow("forceLoginV2") << DefaultRow{.key = "forceLoginV2", .expected = false};
        QTest::newRow("showMainDialogAsNormalWindow")
            << DefaultRow{.key = "showMainDialogAsNormalWindow", .expected = false};
        QTest::newRow("confirmExternalStorage") << DefaultRow{.key = "confirmExternalStorage", .expected = false};
        QTest::newRow("useNewBigFolderSizeLimit") << DefaultRow{.key = "useNewBigFolderSizeLimit", .expected = false};
        QTest::newRow("notifyExistingFoldersOverLimit")
            << DefaultRow{.key = "notifyExistingFoldersOverLimit", .expected = false};
        QTest::newRow("stopSyncingExistingFoldersOverLimit")
            << DefaultRow{.key = "stopSyncingExistingFoldersOverLimit", .expected = false};
        QTest::newRow("skipUpdateCheck") << DefaultRow{.key = "skipUpdateCheck", .expected = false};
        QTest::newRow("autoUpdateCheck") << DefaultRow{.key = "autoUpdateCheck", .expected = true};
        QTest::newRow("http_certificatePath") << DefaultRow{.key = "http_certificatePath", .expected = QString()};
        // Stored in the connection group and found there: certificatePath reads that group, while
        // testGenericDataAccess shows that setCertificatePath writes the top level.
        QTest::newRow("http_certificatePath from the connection group") << DefaultRow{.key = "http_certificatePath",
            .group = connectionGroup, .stored = "/x.p12", .expected = "/x.p12"};
        QTest::newRow("Proxy/type") << DefaultRow{.key = "Proxy/type", .expected = 0};
        // A proxy type that is not a number reads as 0 without any warning, unlike the bounded
        // numbers above.
        QTest::newRow("Proxy/type not a number") << DefaultRow{.key = "Proxy/type", .stored = "http", .expected = 0};
        QTest::newRow("Proxy/host") << DefaultRow{.key = "Proxy/host", .expected = QString()};
        QTest::newRow("Proxy/port") << DefaultRow{.key = "Proxy/port", .expected = 0};
        QTest::newRow("Proxy/needsAuth") << DefaultRow{.key = "Proxy/needsAuth", .expected = false};
        QTest::newRow("Proxy/user") << DefaultRow{.key = "Proxy/user", .expected = QString()};
        QTest::newRow("BWLimit/useUploadLimit") << DefaultRow{.key = "BWLimit/useUploadLimit", .expected = 0};
        QTest::newRow("BWLimit/useDownloadLimit") << DefaultRow{.key = "BWLimit/useDownloadLimit", .expected = 0};
        QTest::newRow("BWLimit/uploadLimit") << DefaultRow{.key = "BWLimit/uploadLimit", .expected = 10};
        QTest::newRow("BWLimit/downloadLimit") << DefaultRow{.key = "BWLimit/downloadLimit", .expected = 80};

        const QString conn = connectionGroup;
        QTest::newRow("remotePollInterval")
            << DefaultRow{.key = "remotePollInterval", .group = conn, .expected = qint64(30000)};
        // 4999 ms is one below the 5-second floor; the warning names the value used instead.
        QTest::newRow("remotePollInterval 4999") << DefaultRow{.key = "remotePollInterval", .group = conn,
            .stored = 4999, .expected = qint64(30000),
            .warning = "Remote Interval is less than 5 seconds, reverting to 30000"};
        QTest::newRow("remotePollInterval 5000")
            << DefaultRow{.key = "remotePollInterval", .group = conn, .stored = 5000, .expected = qint64(5000)};
        // Text that is not a number reads as 0, which is below the floor, so it gets the same
        // warning as 4999.
        QTest::newRow("remotePollInterval not a number") << DefaultRow{.key = "remotePollInterval", .group = conn,
            .stored = "often", .expected = qint64(30000), .warning = "Remote Interval is less than 5 seconds"};
        // A timer takes an int of milliseconds.
        QTest::newRow("remotePollInterval beyond a timer") << DefaultRow{.key = "remotePollInterval", .group = conn,
            .stored = "2147483648", .expected = qint64(30000), .warning = "Setting remotePollInterval is out of range"};
        // The largest int is kept, while one more is refused with the range warning.
        QTest::newRow("remotePollInterval longest timer") << DefaultRow{.key = "remotePollInterval", .group = conn,
            .stored = "2147483647", .expected = qint64(2147483647)};
        QTest::newRow("forceSyncInterval")
            << DefaultRow{.key = "forceSyncInterval", .group = conn, .expected = qint64(7200000)};
        // A force-sync interval below the poll interval is raised to the poll interval, 30000 ms
        // by default, and not reset to its own default of two hours.
        QTest::newRow("forceSyncInterval below poll") << DefaultRow{.key = "forceSyncInterval", .group = conn,
            .stored = 1000, .expected = qint64(30000),
            .warning = "Force sync interval is less than the remote poll interval, reverting to 30000"};
        QTest::newRow("fullLocalDiscoveryInterval")
            << DefaultRow{.key = "fullLocalDiscoveryInterval", .group = conn, .expected = qint64(3600000)};
        // Text that is not a number reads as 0 and is kept without a warning: for this interval
        // only negative values are refused.
        QTest::newRow("fullLocalDiscoveryInterval not a number")
            << DefaultRow{.key = "fullLocalDiscoveryInterval", .group = conn, .stored = "x", .expected = qint64(0)};
        QTest::newRow("fullLocalDiscoveryInterval without bound")
            << DefaultRow{.key = "fullLocalDiscoveryInterval", .group = conn, .stored = 5, .expected = qint64(5)};
        QTest::newRow("fullLocalDiscoveryInterval negative") << DefaultRow{.key = "fullLocalDiscoveryInterval",
            .group = conn, .stored = -1, .expected = qint64(3600000),
            .warning = "Setting fullLocalDiscoveryInterval is out of range"};
        QTest::newRow("notificationRefreshInterval")
            << DefaultRow{.key = "notificationRefreshInterval", .group = conn, .expected = qint64(60000)};
        // 0 is raised to one minute, which is also the default of 60000 ms.
        QTest::newRow("notificationRefreshInterval 0") << DefaultRow{.key = "notificationRefreshInterval",
            .group = conn, .stored = 0, .expected = qint64(60000),
            .warning = "Notification refresh interval smaller than one minute, setting to one minute"};
        QTest::newRow("updateCheckInterval")
            << DefaultRow{.key = "updateCheckInterval", .group = conn, .expected = qint64(36000000)};
        // The floor is five minutes, 300000 ms: 299999 is raised to it, and the floor itself is
        // kept.
        QTest::newRow("updateCheckInterval 299999") << DefaultRow{.key = "updateCheckInterval", .group = conn,
            .stored = 299999, .expected = qint64(300000),
            .warning = "Update check interval less than five minutes, resetting to 5 minutes"};
        QTest::newRow("updateCheckInterval 300000")
            << DefaultRow{.key = "updateCheckInterval", .group = conn, .stored = 300000, .expected = qint64(300000)};
    }

    void testDefaultsAndBounds()
    {
        QFETCH(DefaultRow, row);

        // Rows without a stored value leave the key absent, so it is the getter's default that
        // gets checked.
        if (row.stored.isValid()) {
            writeUser(row.key, row.stored, row.group);
        }
        // The capture starts after the write, so only messages from the getter call below are
        // counted.
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.configfile"));
        // A fresh ConfigFile per row, built after the write; row.key must be in getters(), or the
        // empty std::function throws.
        const QVariant actual = getters().value(row.key)(ConfigFile());
        QCOMPARE(actual, row.expected);
        // A row without a warning requires a silent getter: not one line in the category.
        if (row.warning.isEmpty()) {
            QCOMPARE(log.lines().size(), 0);
        } else {
            // Exactly one matching line is expected, and at warning level.
            QCOMPARE(log.count(row.warning), 1);
            QCOMPARE(log.matching(row.warning).first().type, QtWarningMsg);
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
        // -1 is stored and read back unchanged, so this setter keeps negative values.
        cfg.setUseDownloadLimit(-1);
        cfg.setUploadLimit(11);
        cfg.setDownloadLimit(81);
        // 6000 ms is above the 5-second floor, so the setter stores it.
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
        // Each getter must return the value just set, and the key must be present in the file;
        // among these keys only remotePollInterval is written to the connection group.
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
        // 5000 ms, the floor itself, is stored.
        QCOMPARE(readUser(QStringLiteral("remotePollInterval"), connectionGroup).toLongLong(), 5000);
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.configfile"));
        cfg.setRemotePollInterval(4999ms);
        // The message is matched with its doubled spaces, exactly as logged.
        QCOMPARE(log.count(QStringLiteral("Remote Poll interval of  4999  is below five seconds.")), 1);
        // The refused value leaves the earlier 5000 in place.
        QCOMPARE(readUser(QStringLiteral("remotePollInterval"), connectionGroup).toLongLong(), 5000);
        // A named connection has its own group.
        cfg.setRemotePollInterval(9000ms, QStringLiteral("acc"));
        QCOMPARE(cfg.remotePollInterval(QStringLiteral("acc")), 9000ms);
        // The unnamed connection still reads its own group, which holds 5000 ms.
        QCOMPARE(cfg.remotePollInterval(), 5000ms);
    }

    void testSystemFileFallback()
    {
        ConfigFile cfg;
        // With neither file holding k, the default argument comes back.
        QCOMPARE(cfg.getValue(QStringLiteral("k"), QString(), 7).toInt(), 7);
        writeSystem(QStringLiteral("k"), 8);
        // The system file fills in a key that the user file lacks.
        QCOMPARE(cfg.getValue(QStringLiteral("k"), QString(), 7).toInt(), 8);
        writeUser(QStringLiteral("k"), 7); // equal to the default, and still wins
        QCOMPARE(cfg.getValue(QStringLiteral("k"), QString(), 1).toInt(), 7);

        // Groups are read only where asked.
        writeSystem(QStringLiteral("g"), 1, QStringLiteral("grp"));
        QCOMPARE(cfg.getValue(QStringLiteral("g"), QStringLiteral("grp")).toInt(), 1);
        // Without a group, only the top level is searched, and the value under grp is not found.
        QVERIFY(!cfg.getValue(QStringLiteral("g")).isValid());

        // The typed getters of the "user, system" keys follow it; the "user" keys do not.
        writeSystem(QStringLiteral("moveToTrash"), true);
        writeSystem(QStringLiteral("monoIcons"), true);
        QVERIFY(cfg.moveToTrash());
        QVERIFY(!cfg.monoIcons());
        writeSystem(QStringLiteral("Proxy/host"), QStringLiteral("proxy.example"));
        // Proxy settings also fall back to the system file.
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("proxy.example"));

        // Writes never touch the system file.
        cfg.setMoveToTrash(false);
        QVERIFY(!cfg.moveToTrash());
        // Read through its own QSettings, the system file still holds true after the setter wrote
        // false.
        QCOMPARE(QSettings(_systemFile, QSettings::IniFormat).value(QStringLiteral("moveToTrash")).toBool(), true);
    }

    void testBranchedUpdateCheckAndBigFolderKeys()
    {
        ConfigFile cfg;
        writeUser(QStringLiteral("skipUpdateCheck"), true);
        writeUser(QStringLiteral("skipUpdateCheck"), false, connectionGroup);
        // The top-level true wins over the false in the connection group.
        QVERIFY(cfg.skipUpdateCheck());
        QFile::remove(userFile());
        writeUser(QStringLiteral("skipUpdateCheck"), true, connectionGroup);
        // With the user file removed, only the connection group holds the key, and its true is
        // used.
        QVERIFY(cfg.skipUpdateCheck());
        writeSystem(QStringLiteral("skipUpdateCheck"), false); // a top-level key in either file wins
        QVERIFY(!cfg.skipUpdateCheck());

        // An empty connection name writes to the default connection group, not to the top level.
        cfg.setAutoUpdateCheck(false, QString());
        QCOMPARE(readUser(QStringLiteral("autoUpdateCheck"), connectionGroup).toBool(), false);
        QVERIFY(!cfg.autoUpdateCheck());
        writeUser(QStringLiteral("autoUpdateCheck"), true);
        // A top-level user value then takes precedence over the connection group's false.
        QVERIFY(cfg.autoUpdateCheck());

        // Defaults: the limit is off and is 500.
        QCOMPARE(cfg.newBigFolderSizeLimit(), std::make_pair(false, qint64(500)));
        writeUser(QStringLiteral("newBigFolderSizeLimit"), -5);
        writeUser(QStringLiteral("useNewBigFolderSizeLimit"), true);
        // A negative size reads as 0, and the pair still reports the limit as off although the
        // enabled key is true.
        QCOMPARE(cfg.newBigFolderSizeLimit(), std::make_pair(false, qint64(0)));
        cfg.setNewBigFolderSizeLimit(true, 300);
        // The setter writes both parts, so they read back together.
        QCOMPARE(cfg.newBigFolderSizeLimit(), std::make_pair(true, qint64(300)));

        QFile::remove(userFile());
        writeUser(QStringLiteral("notifyExistingFoldersOverLimit"), true);
        // With notifyExistingFoldersOverLimit true, stopSyncingExistingFoldersOverLimit reads true
        // though its own key is absent, unlike its default of false.
        QVERIFY(cfg.stopSyncingExistingFoldersOverLimit());
    }

    void testUpdateSegment()
    {
        ConfigFile cfg;
        writeUser(QStringLiteral("updateSegment"), 99);
        // 99 is kept, although newly drawn segments fall in 0 to 98.
        QCOMPARE(cfg.updateSegment(), 99);
        // Each out-of-range value is replaced by a new segment, and that segment is written back,
        // as the readUser comparison shows.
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
        // A header in valid UTF-8 is read and written back under the same name, so the file stays
        // writable.
        QTest::newRow("UTF-8 group header")
            << QByteArray("[General]\nlogDir=/x\n[Caf\xc3\xa9]\nk=1\n") + accounts << true;
        // A quote inside a comment line is not a fault.
        QTest::newRow("sound") << "[General]\nlogDir=/x\n; a comment with a \" quote\n" + accounts << true;
    }

    // A getter that stores a value (updateSegment) and every setter must not write back what
    // Qt misread: that would drop every account after the fault.
    void testMalformedFileIsNotWritten()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, writable);
        // init removes only the file, so the folder may not exist yet.
        QDir().mkpath(_confDir);
        // Written raw, not through QSettings, so Qt first meets this content when ConfigFile reads
        // it.
        TestUtils::writeFile(_confDir, QFileInfo(userFile()).fileName(), content);

        ConfigFile cfg;
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.configfile"));
        const int segment = cfg.updateSegment();
        // updateSegment must still answer within range even when it cannot store its value.
        QVERIFY(segment >= 0 && segment <= 98);
        cfg.setLanguage(QStringLiteral("de"));
        // Four paths that write are tried: the segment store, a setter, storeData and the network
        // cleanup.
        cfg.storeData(QString(), QStringLiteral("k"), 1);
        cfg.cleanupGlobalNetworkConfiguration();

        if (writable) {
            QCOMPARE(readUser(QStringLiteral("updateSegment")).toInt(), segment);
            QCOMPARE(readUser(QStringLiteral("language")).toString(), QStringLiteral("de"));
            QCOMPARE(readUser(QStringLiteral("0/user"), QStringLiteral("Accounts")).toString(), QStringLiteral("bob"));
            QVERIFY(!log.contains(QStringLiteral("is malformed")));
        } else {
            // The file must be unchanged, byte for byte.
            QCOMPARE(TestUtils::readFile(userFile()), content);
            // The refusal is logged.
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
        // The exact bytes Qt wrote, to be compared with the copy.
        const QByteArray original = TestUtils::readFile(file);

        ConfigFile cfg;
        cfg.setLanguage(QStringLiteral("de"));
        QCOMPARE(readUser(QStringLiteral("language")).toString(), QStringLiteral("de"));
        // The copy sits beside the file, named with .bak appended, and holds the file as it was
        // before the language write.
        QCOMPARE(TestUtils::readFile(file + QStringLiteral(".bak")), original);

        cfg.setLanguage(QStringLiteral("fr"));
        QCOMPARE(readUser(QStringLiteral("language")).toString(), QStringLiteral("fr"));
        // A second write in the same process leaves the first copy as it was.
        QCOMPARE(TestUtils::readFile(file + QStringLiteral(".bak")), original);
        // Restores the shared folder for later tests; the temporary folder is deleted when the
        // scope ends.
        QVERIFY(ConfigFile::setConfDir(_confDir));
    }

    void testUpdateChannelsBranded()
    {
        ConfigFile cfg;
        // Only stable is offered, with or without a subscription.
        QCOMPARE(cfg.validUpdateChannels(), QStringList { QStringLiteral("stable") });
        cfg.setServerHasValidSubscription(true);
        QCOMPARE(cfg.validUpdateChannels(), QStringList { QStringLiteral("stable") });
        {
            TestUtils::LogCapture log(QStringLiteral("vantory.sync.configfile"));
            cfg.setUpdateChannel(QStringLiteral("beta"));
            // The message quotes the refused channel and the accepted list in Qt's debug format.
            QCOMPARE(log.count(QStringLiteral("Received invalid update channel: \"beta\" can only accept QList(\"stable\") . Ignoring.")), 1);
        }
        // The refused channel is not written.
        QVERIFY(!readUser(QStringLiteral("updateChannel")).isValid());
        cfg.setUpdateChannel(QStringLiteral("stable"));
        QCOMPARE(readUser(QStringLiteral("updateChannel")).toString(), QStringLiteral("stable"));
        writeUser(QStringLiteral("updateChannel"), QStringLiteral("daily"));
        // A stored daily is outside the valid list, so stable is reported.
        QCOMPARE(cfg.currentUpdateChannel(), QStringLiteral("stable"));
        {
            TestUtils::LogCapture log(QStringLiteral("vantory.sync.configfile"));
            QCOMPARE(cfg.defaultUpdateChannel(), QStringLiteral("stable"));
            // Asking for the default logs it exactly once.
            QCOMPARE(log.count(QStringLiteral("Default update channel is \"stable\"")), 1);
        }
    }

    void testBackup()
    {
        ConfigFile cfg;
        cfg.setLanguage(QStringLiteral("de"));
        // The plain backup name is the file name, .backup_, an 8-digit date and a 6-digit time.
        const QRegularExpression plain(QStringLiteral("ostriva-fenwyke-next\\.cfg\\.backup_\\d{8}_\\d{6}$"));
        const QString first = cfg.backup(QStringLiteral("ostriva-fenwyke-next.cfg"));
        QVERIFY2(plain.match(first).hasMatch(), qPrintable(first));
        // Backups are made in the configuration folder.
        QVERIFY(first.startsWith(cfg.configPath()));
        QCOMPARE(TestUtils::readFile(first), TestUtils::readFile(userFile()));

        cfg.setClientVersionString(QStringLiteral("33.0.7stable (build 42945)"));
        const QString versioned = cfg.backup(QStringLiteral("ostriva-fenwyke-next.cfg"));
        // Once a client version is stored, it follows the timestamp in the name, spaces and
        // parentheses kept.
        QVERIFY2(versioned.endsWith(QLatin1String("_33.0.7stable (build 42945)")), qPrintable(versioned));
        QVERIFY(QFile::exists(versioned));

        TestUtils::LogCapture log(QStringLiteral("vantory.sync.configfile"));
        // A missing source still yields a path, but no file is made, and one warning is logged.
        const QString missing = cfg.backup(QStringLiteral("missing.cfg"));
        QVERIFY(missing.contains(QLatin1String("missing.cfg.backup_")));
        QVERIFY(!QFile::exists(missing));
        QCOMPARE(log.count(QStringLiteral("Failed to create a backup of the config file")), 1);
        // The backups are removed, so later tests do not find them in the folder.
        for (const auto &f : QDir(_confDir).entryList({ QStringLiteral("*.backup_*") })) {
            QFile::remove(QDir(_confDir).filePath(f));
        }
    }

    // The settings name the user's servers, accounts and folders: the file made here and
    // every copy of it are for the owner alone, whatever the umask lets others read.
    void testFilesOwnerOnly()
    {
        // Under a umask of 022, a new file made without care would get 0644; the checks below
        // expect 0600 from ConfigFile all the same.
        const Umask umask(022);
        // The guard restores the shared folder on every exit, including the early return of a
        // failed QVERIFY.
        const auto restore = qScopeGuard([this] { ConfigFile::setConfDir(_confDir); });
        QTemporaryDir fresh;
        QVERIFY(ConfigFile::setConfDir(fresh.path()));
        ConfigFile cfg;
        cfg.setLanguage(QStringLiteral("de"));
        QCOMPARE(readUser(QStringLiteral("language")).toString(), QStringLiteral("de"));
        QCOMPARE(modeOf(userFile()), 0600);
        // A copy made with backup() is 0600 as well.
        QCOMPARE(modeOf(cfg.backup(QFileInfo(userFile()).fileName())), 0600);

        // A file that another program made with the umask's mode: the copy kept before the
        // first write is the owner's alone all the same.
        QTemporaryDir other;
        QVERIFY(ConfigFile::setConfDir(other.path()));
        writeUser(QStringLiteral("language"), QStringLiteral("fr"));
        // writeUser makes the file through a plain QSettings, so it takes the umask's 0644.
        QCOMPARE(modeOf(userFile()), 0644);
        cfg.setLanguage(QStringLiteral("de"));
        // The .bak copy made before ConfigFile's first write to this file is 0600, although its
        // source is 0644.
        QCOMPARE(modeOf(userFile() + QStringLiteral(".bak")), 0600);
    }

    void testVersionChecks_data()
    {
        QTest::addColumn<VersionRow>("row");

        QTest::newRow("fresh") << VersionRow{.clientVersion = "", .previousVersion = "", .upgrade = true,
            .changed = true, .migrate = true};
        QTest::newRow("same number other build")
            << VersionRow{.clientVersion = "33.0.7rc1 (build 1)", .previousVersion = "33.0.7beta (build 9)"};
        // With both stored strings equal, an upgrade is still expected, so these checks do not
        // compare the two stored strings with each other.
        QTest::newRow("older previous") << VersionRow{.clientVersion = "32.1.0", .previousVersion = "32.1.0",
            .upgrade = true, .changed = true, .migrate = true};
        QTest::newRow("newer previous") << VersionRow{.clientVersion = "34.0.0", .previousVersion = "34.0.0",
            .downgrade = true, .changed = true, .migrate = true};
        QTest::newRow("prefix is lower") << VersionRow{.clientVersion = "33.0", .previousVersion = "33.0",
            .upgrade = true, .changed = true, .migrate = true};
        // Strings that are not numbers give the same answers as the fresh row.
        QTest::newRow("not numeric") << VersionRow{.clientVersion = "stable", .previousVersion = "x", .upgrade = true,
            .changed = true, .migrate = true};
        // The stored strings differ, yet neither upgrade nor downgrade is set; only
        // hasVersionChanged answers true.
        QTest::newRow("changed but previous equal")
            << VersionRow{.clientVersion = "33.0.6", .previousVersion = "33.0.7", .changed = true};
    }

    void testVersionChecks()
    {
        QFETCH(VersionRow, row);
        ConfigFile cfg;
        cfg.setClientVersionString(row.clientVersion);
        cfg.setClientPreviousVersionString(row.previousVersion);
        QCOMPARE(cfg.isUpgrade(), row.upgrade);
        QCOMPARE(cfg.isDowngrade(), row.downgrade);
        QCOMPARE(cfg.hasVersionChanged(), row.changed);
        QCOMPARE(cfg.shouldTryToMigrate(), row.migrate);
    }

    void testMigrationPhase()
    {
        // The phase is process-wide and only rises: checked in a fresh process.
        if (!TestUtils::inChildProcess()) {
            // Reruns this same function in a child; the parent only checks the child's result and
            // returns.
            QVERIFY(TestUtils::runTestFunctionInChild(QStringLiteral("testMigrationPhase"), {}));
            return;
        }
        ConfigFile cfg;
        QCOMPARE(cfg.migrationPhase(), ConfigFile::NotStarted);
        QVERIFY(!cfg.isMigrationInProgress());
        QVERIFY(!cfg.shouldTryUnbrandedToBrandedMigration());

        writeSystem(QStringLiteral("k"), QStringLiteral("branded"));
        // A second system file under a different application name, holding the value read during
        // the migration.
        writeSystem(QStringLiteral("k"), QStringLiteral("unbranded"), QString(), QStringLiteral("Vantory"));
        QCOMPARE(cfg.getValue(QStringLiteral("k")).toString(), QStringLiteral("branded"));

        cfg.setMigrationPhase(ConfigFile::FoldersSetup);
        // Setting AccountsSetup after FoldersSetup is ignored, so FoldersSetup stays the current
        // phase.
        cfg.setMigrationPhase(ConfigFile::AccountsSetup);
        QCOMPARE(cfg.migrationPhase(), ConfigFile::FoldersSetup);
        QVERIFY(cfg.isMigrationInProgress());
        QVERIFY(cfg.isUnbrandedToBrandedMigrationInProgress());
        // While the migration runs, the unbranded system file is read.
        QCOMPARE(cfg.getValue(QStringLiteral("k")).toString(), QStringLiteral("unbranded"));
        QVERIFY(!cfg.shouldTryUnbrandedToBrandedMigration()); // no legacy path
        // Any existing folder can serve as the discovered legacy path; it is set for the whole
        // process, one reason this test runs in a child.
        ConfigFile::setDiscoveredLegacyConfigPath(_root.path());
        QVERIFY(cfg.shouldTryUnbrandedToBrandedMigration());

        // Done ends the migration, and reads return to the first system file.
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
        // The first call opens the current user file with the group already begun and with no
        // QObject parent.
        QCOMPARE(first->fileName(), userFile());
        QCOMPARE(first->group(), QStringLiteral("Accounts"));
        QVERIFY(!first->parent());
        QTemporaryDir other;
        QVERIFY(ConfigFile::setConfDir(other.path()));
        auto second = ConfigFile::settingsWithGroup(QStringLiteral("Folders"));
        // After the folder moves, a later call still returns the first file, kept for the whole
        // process; hence the child process.
        QCOMPARE(second->fileName(), first->fileName());
    }

    void testGenericDataAccess()
    {
        ConfigFile cfg;
        cfg.storeData(QString(), QStringLiteral("a"), 1);
        // An empty connection name stores under the default connection group.
        QCOMPARE(readUser(QStringLiteral("a"), connectionGroup).toInt(), 1);
        QVERIFY(cfg.dataExists(QString(), QStringLiteral("a")));
        QCOMPARE(cfg.retrieveData(QString(), QStringLiteral("a")).toInt(), 1);
        cfg.storeData(QStringLiteral("other"), QStringLiteral("a"), 2);
        // A named connection keeps its own value apart from the default one.
        QCOMPARE(cfg.retrieveData(QStringLiteral("other"), QStringLiteral("a")).toInt(), 2);
        cfg.removeData(QString(), QStringLiteral("a"));
        QVERIFY(!cfg.dataExists(QString(), QStringLiteral("a")));
        QVERIFY(!cfg.retrieveData(QString(), QStringLiteral("a")).isValid());
        // Removing from the default group leaves the named connection's value in place.
        QVERIFY(cfg.dataExists(QStringLiteral("other"), QStringLiteral("a")));
        // With no policy set, the given default comes back.
        QCOMPARE(cfg.getPolicySetting(QStringLiteral("x"), 5).toInt(), 5);

        // The certificate path is written at the top level but read from the connection group.
        cfg.setCertificatePath(QStringLiteral("/c.p12"));
        QCOMPARE(readUser(QStringLiteral("http_certificatePath")).toString(), QStringLiteral("/c.p12"));
        QVERIFY(cfg.certificatePath().isEmpty());
    }

    void testCleanUps()
    {
        ConfigFile cfg;
        // Four updater keys are meant to go; one unrelated key in Updater and the same key name in
        // another group are meant to stay.
        writeUser(QStringLiteral("autoUpdateAttempted"), true, QStringLiteral("Updater"));
        writeUser(QStringLiteral("updateTargetVersion"), QStringLiteral("1"), QStringLiteral("Updater"));
        writeUser(QStringLiteral("updateTargetVersionString"), QStringLiteral("1"), QStringLiteral("Updater"));
        writeUser(QStringLiteral("updateAvailable"), true, QStringLiteral("Updater"));
        writeUser(QStringLiteral("unrelated"), 1, QStringLiteral("Updater"));
        writeUser(QStringLiteral("autoUpdateAttempted"), true, QStringLiteral("Other"));
        // The four BWLimit values written through setters are removed by the network cleanup,
        // while BWLimit/keep stays.
        cfg.setUseUploadLimit(1);
        cfg.setUseDownloadLimit(1);
        cfg.setUploadLimit(1);
        cfg.setDownloadLimit(1);
        writeUser(QStringLiteral("BWLimit/keep"), 1);
        // Both file provider entries are removed by removeFileProviderDomainMapping.
        writeUser(QStringLiteral("FileProviderDomainUuids/x"), 1);
        writeUser(QStringLiteral("FileProviderAccountIds"), 1);

        cfg.cleanUpdaterConfiguration();
        cfg.cleanupGlobalNetworkConfiguration();
        cfg.removeFileProviderDomainMapping();

        QSettings s(userFile(), QSettings::IniFormat);
        // The sorted key list shows exactly what survives all three cleanups.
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
        // The existing file is not overwritten.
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
        // With neither list present, the user scope names the sync-exclude.lst path.
        QCOMPARE(cfg.excludeFile(ConfigFile::UserScope), user);
        TestUtils::writeFile(_confDir, QStringLiteral("exclude.lst"), "*.old\n");
        // With only the file of the older name present, that file is returned instead.
        QCOMPARE(cfg.excludeFile(ConfigFile::UserScope), legacyName);
        TestUtils::writeFile(_confDir, QStringLiteral("sync-exclude.lst"), "*.new\n");
        // Once both exist, sync-exclude.lst is returned again.
        QCOMPARE(cfg.excludeFile(ConfigFile::UserScope), user);

        // An unset legacy configuration means no legacy list at all.
        QVERIFY(ConfigFile::discoveredLegacyConfigPath().isEmpty());
        QCOMPARE(cfg.excludeFile(ConfigFile::LegacyScope), QString());

        // The system list path is expected under /etc, in a folder named after the application.
        QCOMPARE(ConfigFile::excludeFileFromSystem(), QStringLiteral("/etc/Ostriva Fenwyke Next/sync-exclude.lst"));
        QFile::remove(user);
        QFile::remove(legacyName);
    }

    // A user list that cannot be read gives way to the legacy one.
    void testUnreadableExcludeFile()
    {
        // Skipped as root, whom file permissions do not stop from reading.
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
        // Write-only for the owner: the file exists but cannot be read, so the list with the older
        // name is chosen.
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
            // With neither list present, the system path is returned although that file is absent,
            // and both info lines are logged once.
            QCOMPARE(ConfigFile::defaultExcludeFileToRegister(), ConfigFile::excludeFileFromSystem());
            QCOMPARE(log.count(QStringLiteral("User defined ignore list does not exist:")), 1);
            QCOMPARE(log.count(QStringLiteral("Adding system ignore list to tundro:")), 1);
        }
        // A list in the working directory is not taken for a legacy list.
        QTemporaryDir cwd;
        TestUtils::writeFile(cwd.path(), QStringLiteral("sync-exclude.lst"), "*.cwd\n");
        const QString previous = QDir::currentPath();
        // The working directory is changed only for this call and restored right after it.
        QDir::setCurrent(cwd.path());
        ConfigFile::defaultExcludeFileToRegister();
        QDir::setCurrent(previous);
        // Nothing from the working directory's list was copied to the user list.
        QVERIFY(!QFile::exists(user));

        TestUtils::writeFile(_confDir, QStringLiteral("sync-exclude.lst"), "*.mine\n");
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.configfile"));
        // Once the user list exists, it is the one registered, its content left as it was.
        QCOMPARE(ConfigFile::defaultExcludeFileToRegister(), user);
        QCOMPARE(log.count(QStringLiteral("Adding user defined ignore list to tundro:")), 1);
        QCOMPARE(TestUtils::readFile(user), QByteArray("*.mine\n"));

        // Registered with a folder's rules, the user's list is what they load.
        ExcludedFiles excludes(_root.path() + QLatin1Char('/'));
        ConfigFile::setupDefaultExcludeFilePaths(excludes);
        // reloadExcludeFiles reads the registered files, and the user's pattern is among the
        // active ones.
        QVERIFY(excludes.reloadExcludeFiles());
        QVERIFY(excludes.activeExcludePatterns().contains(QStringLiteral("*.mine")));
        QFile::remove(user);
    }

    // The system list next to an installed program: the binary runs from a copy in
    // <tmp>/prefix/bin, so "<tmp>/etc/<app>/sync-exclude.lst" is two levels above it.
    void testSystemListBesideProgram()
    {
        // In the child, running from the copied binary, every path comes from environment
        // variables that the parent set.
        if (TestUtils::inChildProcess()) {
            ConfigFile cfg;
            // Each child run gets its own conf folder, so the user list starts out absent.
            QVERIFY(ConfigFile::setConfDir(qEnvironmentVariable("TWC_TEST_CONF")));
            const QString expectedSystem = qEnvironmentVariable("TWC_TEST_SYSTEM_LIST");
            QCOMPARE(ConfigFile::excludeFileFromSystem(), expectedSystem);
            const QString user = cfg.excludeFile(ConfigFile::UserScope);
            {
                TestUtils::LogCapture log(QStringLiteral("vantory.sync.configfile"));
                // With a system list found and no user list, the system list is registered and
                // copied over the user list, and that copy is logged.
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
        // Copying the test binary makes the program's own location a folder that the test
        // controls, with the list placed relative to it.
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), exe));
        const QString systemList =
            TestUtils::writeFile(tree.path(), QStringLiteral("etc/Ostriva Fenwyke Next/sync-exclude.lst"), "*.system\n");
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        // Marks the process as a child, so the function takes its first branch.
        env.insert(QStringLiteral("TWC_TEST_CHILD_PROCESS"), QStringLiteral("1"));
        env.insert(QStringLiteral("TWC_TEST_CONF"), tree.filePath(QStringLiteral("conf")));
        env.insert(QStringLiteral("TWC_TEST_SYSTEM_LIST"), systemList);
        p.setProcessEnvironment(env);
        // Merged output goes into the failure message below.
        p.setProcessChannelMode(QProcess::MergedChannels);
        // QtTest runs only the test function named on the command line.
        p.start(exe, { QStringLiteral("testSystemListBesideProgram") });
        QVERIFY(p.waitForFinished(TestUtils::scaledMs(60000)));
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, p.readAll().constData());

        // Beside the program itself the list wins over the one two levels up.
        TestUtils::writeFile(bin, QStringLiteral("sync-exclude.lst"), "*.system\n");
        // A fresh conf folder, so the second child also starts without a user list.
        env.insert(QStringLiteral("TWC_TEST_CONF"), tree.filePath(QStringLiteral("conf2")));
        env.insert(QStringLiteral("TWC_TEST_SYSTEM_LIST"), bin + QStringLiteral("/sync-exclude.lst"));
        p.setProcessEnvironment(env);
        p.start(exe, { QStringLiteral("testSystemListBesideProgram") });
        QVERIFY(p.waitForFinished(TestUtils::scaledMs(60000)));
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, p.readAll().constData());
    }

    void testProxyTypeWithoutCredentials()
    {
        ConfigFile cfg;
        writeUser(QStringLiteral("Proxy/host"), QStringLiteral("old.example"));
        cfg.setProxyType(2, QStringLiteral("new.example"), 8080, true, QStringLiteral("u"), QString());
        QCOMPARE(cfg.proxyType(), 2);
        // With an empty password, only the type is written: the old host stays, and no port is
        // stored.
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("old.example"));
        QVERIFY(!readUser(QStringLiteral("Proxy/port")).isValid());
        // The keychain key is a fixed string, the same for every account.
        QCOMPARE(ConfigFile::keychainProxyPasswordKey(), QStringLiteral("proxy-password"));
    }

    void testGeometry()
    {
        ConfigFile cfg;
        QWidget w;
        // Geometry is stored in a group named after the widget's objectName.
        w.setObjectName(QStringLiteral("SettingsDialog"));
        w.setGeometry(10, 20, 300, 200);
        cfg.saveGeometry(&w);
        QVERIFY(!readUser(QStringLiteral("geometry"), QStringLiteral("SettingsDialog")).toByteArray().isEmpty());
        QWidget restored;
        restored.setObjectName(QStringLiteral("SettingsDialog"));
        cfg.restoreGeometry(&restored);
        // Only the size is compared; the position of a window never shown is not checked.
        QCOMPARE(restored.size(), QSize(300, 200));

        // A capture without a category, so that the assertion message is caught as well.
        TestUtils::LogCapture log;
        QWidget unnamed;
        cfg.saveGeometry(&unnamed);
        // The test expects the assertion text in the log exactly once, and the run goes on past
        // it.
        QCOMPARE(log.count(QStringLiteral("ASSERT: \"!w->objectName().isNull()\"")), 1);
        // Null widgets are passed to both header helpers, which must return without crashing.
        cfg.saveGeometryHeader(nullptr);
        cfg.restoreGeometryHeader(nullptr);
    }
};

// QTEST_MAIN makes a QApplication here, which the QWidget objects in testGeometry need.
QTEST_MAIN(TestConfigFile)
#include "test_configfile.moc"
