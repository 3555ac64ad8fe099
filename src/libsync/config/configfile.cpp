#include "config/configfile.h"

#include "asserts.h"
#include "creds/keychainchunk.h"
#include "excludedfiles.h"
#include "config/theme.h"
#include "config/updatechannel.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QSaveFile>
#include <QSet>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QVersionNumber>
#include <QWidget>

#include <algorithm>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

namespace TWC {

Q_LOGGING_CATEGORY(lcConfigFile, "vantory.sync.configfile", QtInfoMsg)

using namespace std::chrono_literals;

namespace {

    // Process-wide state; the configuration directory and the migration phase are set
    // during start-up on the main thread.
    QString confDir;
    QString discoveredLegacyConfigPathValue;
    ConfigFile::MigrationPhase migrationPhaseValue = ConfigFile::NotStarted;
    QString systemConfigFileFormatValue = QStringLiteral("/etc/%1/%1.conf");

    const QString unbrandedAppName = QStringLiteral("Vantory");

    const QString remotePollIntervalC = QStringLiteral("remotePollInterval");
    const QString forceSyncIntervalC = QStringLiteral("forceSyncInterval");
    const QString fullLocalDiscoveryIntervalC = QStringLiteral("fullLocalDiscoveryInterval");
    const QString notificationRefreshIntervalC = QStringLiteral("notificationRefreshInterval");
    const QString updateCheckIntervalC = QStringLiteral("updateCheckInterval");
    const QString skipUpdateCheckC = QStringLiteral("skipUpdateCheck");
    const QString updateSegmentC = QStringLiteral("updateSegment");
    const QString desktopEnterpriseChannelC = QStringLiteral("desktopEnterpriseChannel");
    const QString serverHasValidSubscriptionC = QStringLiteral("serverHasValidSubscription");
    const QString clientPreviousVersionC = QStringLiteral("clientPreviousVersion");
    const QString geometryC = QStringLiteral("geometry");
    const QString proxyTypeC = QStringLiteral("Proxy/type");
    const QString proxyHostC = QStringLiteral("Proxy/host");
    const QString proxyPortC = QStringLiteral("Proxy/port");
    const QString proxyNeedsAuthC = QStringLiteral("Proxy/needsAuth");
    const QString proxyUserC = QStringLiteral("Proxy/user");
    const QString proxyPassC = QStringLiteral("Proxy/pass");
    const QString excludeFileNameC = QStringLiteral("sync-exclude.lst");
    const QString legacyExcludeFileNameC = QStringLiteral("exclude.lst");

    constexpr auto minimumRemotePollInterval = 5000ms;
    constexpr auto defaultRemotePollInterval = 30000ms;
    constexpr auto defaultForceSyncInterval = 7200000ms;
    constexpr auto defaultFullLocalDiscoveryInterval = 3600000ms;
    constexpr auto minimumNotificationRefreshInterval = 60000ms;
    constexpr auto defaultUpdateCheckInterval = 36000000ms;
    constexpr auto minimumUpdateCheckInterval = 300000ms;
    constexpr auto defaultTargetChunkUploadDuration = 60000ms;
    // QTimer holds its interval in an int of milliseconds.
    constexpr std::chrono::milliseconds maximumTimerInterval(std::numeric_limits<int>::max());
    constexpr int defaultDeleteFilesThreshold = 100;
    constexpr int defaultTimeoutSeconds = 300;
    constexpr qint64 defaultChunkSize = 104857600;
    constexpr qint64 defaultMaxChunkSize = 20971520;
    constexpr qint64 defaultMinChunkSize = 5242880;
    constexpr int defaultLogExpireHours = 24;

    // Only the leading dot-separated numbers take part: "33.0.7stable (build 42945)" is 33.0.7.
    QVersionNumber versionNumber(const QString &text)
    {
        return QVersionNumber::fromString(text);
    }

    QVersionNumber runningVersion()
    {
        return versionNumber(Theme::instance()->version());
    }

    QStringList channelNames(const QList<UpdateChannel> &channels)
    {
        QStringList names;
        for (const auto &channel : channels) {
            names.append(channel.toString());
        }
        return names;
    }

    // A section header line, from its "[" to the end of the line. Qt reads one that is not
    // closed as an error; one with an odd number of quotes makes it read nothing after it.
    // Control characters and bytes that are not UTF-8 it takes in, but writes them back
    // escaped or as U+FFFD: the section would come back under another name.
    bool isMalformedHeader(QByteArrayView line)
    {
        if (!line.contains(']') || line.count('"') % 2 != 0) {
            return true;
        }
        const bool control = std::any_of(line.begin(), line.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7f;
        });
        if (control) {
            return true;
        }
        return !line.isValidUtf8();
    }

    // Whether Qt misreads the file. Qt reports a section header without "]" and a line without
    // "=" (QSettings::FormatError), but only to the first QSettings that parses the file: later
    // ones share the parsed contents and say NoError. Other damage it reads without complaint:
    // an unterminated quote or a backslash at the end of a line joins the following lines into
    // one value, so the groups after it (the accounts among them) vanish from what it read.
    // Qt's own writer leaves none of these, so a file holding one was changed by someone else.
    bool isMalformedIni(const QByteArray &data)
    {
        const auto isLineEnd = [](char c) { return c == '\n' || c == '\r'; };
        qsizetype i = 0;
        const qsizetype size = data.size();
        while (i < size) {
            while (i < size && (data.at(i) == ' ' || data.at(i) == '\t' || isLineEnd(data.at(i)))) {
                ++i;
            }
            if (i == size) {
                break;
            }
            if (data.at(i) == ';') {
                while (i < size && !isLineEnd(data.at(i))) {
                    ++i;
                }
                continue;
            }
            if (data.at(i) == '[') {
                const qsizetype start = i;
                while (i < size && !isLineEnd(data.at(i))) {
                    ++i;
                }
                if (isMalformedHeader(QByteArrayView(data).sliced(start, i - start))) {
                    return true;
                }
                continue;
            }
            bool inQuotes = false;
            bool sawEquals = false;
            for (; i < size; ++i) {
                const char c = data.at(i);
                if (isLineEnd(c)) {
                    if (inQuotes) {
                        return true;
                    }
                    break;
                }
                if (c == '=') {
                    sawEquals = true;
                } else if (c == '\\') {
                    if (i + 1 < size && isLineEnd(data.at(i + 1))) {
                        return true;
                    }
                    ++i;
                } else if (c == '"') {
                    inQuotes = !inQuotes;
                } else if (c == ';' && !inQuotes) {
                    // The rest of the line is a comment.
                    while (i < size && !isLineEnd(data.at(i))) {
                        ++i;
                    }
                    break;
                }
            }
            if (inQuotes || !sawEquals) {
                return true;
            }
        }
        return false;
    }

    bool isMalformed(const QSettings &settings)
    {
        if (settings.status() == QSettings::FormatError) {
            return true;
        }
        QFile file(settings.fileName());
        return file.open(QIODevice::ReadOnly) && isMalformedIni(file.readAll());
    }

    // The settings name the user's servers, accounts and folders: the file and every copy of
    // it are for the owner alone, whatever the umask allows.
    constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

    bool copyOwnerOnly(const QString &sourceName, const QString &targetName, QString *error)
    {
        QFile source(sourceName);
        if (!source.open(QIODevice::ReadOnly)) {
            *error = source.errorString();
            return false;
        }
        QSaveFile copy(targetName);
        // Set on the temporary file before anything is in it; the rename keeps it.
        if (!copy.open(QIODevice::WriteOnly) || !copy.setPermissions(ownerOnly)
            || copy.write(source.readAll()) != source.size() || !copy.commit()) {
            *error = copy.errorString();
            return false;
        }
        return true;
    }

    // Qt keeps the mode of a settings file that exists when it writes it anew, and gives a new
    // one the umask's mode; so the file is made here first.
    void createOwnerOnlyIfMissing(const QString &fileName)
    {
        if (QFileInfo::exists(fileName)) {
            return;
        }
        QDir().mkpath(QFileInfo(fileName).absolutePath());
        const int fd = ::open(QFile::encodeName(fileName).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
        }
    }

    // The first write of a process keeps the file as it was beside it, so that whatever goes
    // wrong later in the run, the settings the user had are still there.
    void keepCopyBeforeFirstWrite(const QString &fileName)
    {
        static QSet<QString> copied;
        if (copied.contains(fileName)) {
            return;
        }
        copied.insert(fileName);
        if (!QFileInfo::exists(fileName)) {
            return;
        }
        QString error;
        if (!copyOwnerOnly(fileName, fileName + QStringLiteral(".bak"), &error)) {
            qCWarning(lcConfigFile) << "Could not keep a copy of the settings file" << fileName << error;
        }
    }

    // A settings object for changing the user file, or null when the file must not be
    // written because Qt did not read all of it.
    std::unique_ptr<QSettings> openForWriting(const QString &fileName)
    {
        auto settings = std::make_unique<QSettings>(fileName, QSettings::IniFormat);
        if (isMalformed(*settings)) {
            qCWarning(lcConfigFile) << "The settings file" << fileName << "is malformed; not writing to it";
            return nullptr;
        }
        keepCopyBeforeFirstWrite(fileName);
        createOwnerOnlyIfMissing(fileName);
        return settings;
    }

    // Numbers that leave their sensible range fall back to the default, with a warning.
    template <typename T>
    T boundedSetting(const QVariant &stored, T defaultValue, T minimum, T maximum, const char *key)
    {
        if (!stored.isValid()) {
            return defaultValue;
        }
        bool ok = false;
        const qlonglong value = stored.toLongLong(&ok);
        if (ok && value >= minimum && value <= maximum) {
            return static_cast<T>(value);
        }
        qCWarning(lcConfigFile) << "Setting" << key << "is out of range:" << stored.toString() << "- using" << defaultValue;
        return defaultValue;
    }

    // For the numbers that are read as they stand (a text that is no number reads as 0):
    // values outside the range their users can take fall back to the default, with a warning.
    qint64 numberInRange(const QVariant &stored, qint64 defaultValue, qint64 minimum, qint64 maximum, const char *key)
    {
        const qint64 value = stored.toLongLong();
        if (value >= minimum && value <= maximum) {
            return value;
        }
        qCWarning(lcConfigFile) << "Setting" << key << "is out of range:" << value << "- using" << defaultValue;
        return defaultValue;
    }

} // namespace

const QString ConfigFile::clientVersionC = QStringLiteral("clientVersion");
const QString ConfigFile::isVfsEnabledC = QStringLiteral("isVfsEnabled");
const QString ConfigFile::launchOnSystemStartupC = QStringLiteral("launchOnSystemStartup");
const QString ConfigFile::monoIconsC = QStringLiteral("monoIcons");
const QString ConfigFile::optionalServerNotificationsC = QStringLiteral("optionalServerNotifications");
const QString ConfigFile::showCallNotificationsC = QStringLiteral("showCallNotifications");
const QString ConfigFile::showQuotaWarningNotificationsC = QStringLiteral("showQuotaWarningNotifications");
const QString ConfigFile::showChatNotificationsC = QStringLiteral("showChatNotifications");
const QString ConfigFile::showInExplorerNavigationPaneC = QStringLiteral("showInExplorerNavigationPane");
const QString ConfigFile::confirmExternalStorageC = QStringLiteral("confirmExternalStorage");
const QString ConfigFile::useNewBigFolderSizeLimitC = QStringLiteral("useNewBigFolderSizeLimit");
const QString ConfigFile::newBigFolderSizeLimitC = QStringLiteral("newBigFolderSizeLimit");
const QString ConfigFile::notifyExistingFoldersOverLimitC = QStringLiteral("notifyExistingFoldersOverLimit");
const QString ConfigFile::stopSyncingExistingFoldersOverLimitC = QStringLiteral("stopSyncingExistingFoldersOverLimit");
const QString ConfigFile::moveToTrashC = QStringLiteral("moveToTrash");
const QString ConfigFile::updateChannelC = QStringLiteral("updateChannel");
const QString ConfigFile::autoUpdateCheckC = QStringLiteral("autoUpdateCheck");
const QString ConfigFile::useUploadLimitC = QStringLiteral("BWLimit/useUploadLimit");
const QString ConfigFile::useDownloadLimitC = QStringLiteral("BWLimit/useDownloadLimit");
const QString ConfigFile::uploadLimitC = QStringLiteral("BWLimit/uploadLimit");
const QString ConfigFile::downloadLimitC = QStringLiteral("BWLimit/downloadLimit");
const QString ConfigFile::promptDeleteC = QStringLiteral("promptDeleteAllFiles");

ConfigFile::ConfigFile()
{
    QCoreApplication::setApplicationName(Theme::instance()->appNameGUI());
    QSettings::setDefaultFormat(QSettings::IniFormat);
}

// Location

bool ConfigFile::setConfDir(const QString &value)
{
    if (value.isEmpty()) {
        return false;
    }
    QString dirPath = value;
    QFileInfo info(dirPath);
    if (!info.exists()) {
        QDir().mkpath(dirPath);
        info.setFile(dirPath);
    }
    if (info.exists() && info.isDir()) {
        dirPath = info.absoluteFilePath();
        qCInfo(lcConfigFile) << "Using custom config dir " << dirPath;
        confDir = dirPath;
        return true;
    }
    return false;
}

QString ConfigFile::configPath() const
{
    if (confDir.isEmpty()) {
        confDir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    }
    return Utility::trailingSlashPath(confDir);
}

QString ConfigFile::configFile() const
{
    return configPath() + Theme::instance()->configFileName();
}

bool ConfigFile::exists()
{
    return QFile::exists(configFile());
}

QString ConfigFile::defaultConnectionGroupName() const
{
    return Theme::instance()->appName();
}

QString ConfigFile::systemConfigFileFormat()
{
    return systemConfigFileFormatValue;
}

void ConfigFile::setSystemConfigFileFormat(const QString &format)
{
    systemConfigFileFormatValue = format;
}

QString ConfigFile::systemConfigFilePath() const
{
    const QString appName = isUnbrandedToBrandedMigrationInProgress() ? unbrandedAppName : Theme::instance()->appNameGUI();
    return systemConfigFileFormatValue.arg(appName);
}

// Generic access

QVariant ConfigFile::getValue(const QString &param, const QString &group, const QVariant &defaultValue) const
{
    QVariant systemValue;
    {
        QSettings systemSettings(systemConfigFilePath(), QSettings::NativeFormat);
        if (!group.isEmpty()) {
            systemSettings.beginGroup(group);
        }
        systemValue = systemSettings.value(param, defaultValue);
    }

    QSettings settings(configFile(), QSettings::IniFormat);
    if (!group.isEmpty()) {
        settings.beginGroup(group);
    }
    return settings.value(param, systemValue);
}

void ConfigFile::setValue(const QString &key, const QVariant &value)
{
    if (const auto settings = openForWriting(configFile())) {
        settings->setValue(key, value);
    }
}

QVariant ConfigFile::getPolicySetting(const QString &policy, const QVariant &defaultValue) const
{
    // No machine-wide policy store on this platform.
    Q_UNUSED(policy);
    return defaultValue;
}

void ConfigFile::storeData(const QString &group, const QString &key, const QVariant &value)
{
    const QString groupName = group.isEmpty() ? defaultConnectionGroupName() : group;
    const auto settings = openForWriting(configFile());
    if (!settings) {
        return;
    }
    settings->beginGroup(groupName);
    settings->setValue(key, value);
    settings->sync();
}

QVariant ConfigFile::retrieveData(const QString &group, const QString &key) const
{
    const QString groupName = group.isEmpty() ? defaultConnectionGroupName() : group;
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(groupName);
    return settings.value(key);
}

void ConfigFile::removeData(const QString &group, const QString &key)
{
    const QString groupName = group.isEmpty() ? defaultConnectionGroupName() : group;
    const auto settings = openForWriting(configFile());
    if (!settings) {
        return;
    }
    settings->beginGroup(groupName);
    settings->remove(key);
}

bool ConfigFile::dataExists(const QString &group, const QString &key) const
{
    const QString groupName = group.isEmpty() ? defaultConnectionGroupName() : group;
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(groupName);
    return settings.contains(key);
}

std::unique_ptr<QSettings> ConfigFile::settingsWithGroup(const QString &group, QObject *parent)
{
    // Fixed by the first call: the configuration directory must be set before.
    static QString fileName;
    if (fileName.isEmpty()) {
        fileName = ConfigFile().configFile();
    }
    auto settings = std::make_unique<QSettings>(fileName, QSettings::IniFormat, parent);
    // The caller may write through it: keep the file as it was first, and say when what it
    // writes would replace settings Qt could not read.
    if (isMalformed(*settings)) {
        qCWarning(lcConfigFile) << "The settings file" << fileName << "is malformed";
    } else {
        keepCopyBeforeFirstWrite(fileName);
        createOwnerOnlyIfMissing(fileName);
    }
    settings->beginGroup(group);
    return settings;
}

QVariant ConfigFile::userValue(const QString &key, const QVariant &defaultValue, const QString &group) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    if (!group.isEmpty()) {
        settings.beginGroup(group);
    }
    return settings.value(key, defaultValue);
}

void ConfigFile::setUserValue(const QString &key, const QVariant &value, const QString &group)
{
    const auto settings = openForWriting(configFile());
    if (!settings) {
        return;
    }
    if (!group.isEmpty()) {
        settings->beginGroup(group);
    }
    settings->setValue(key, value);
    settings->sync();
}

// Backup and versions

QString ConfigFile::backup(const QString &fileName) const
{
    const QString source = configPath() + fileName;
    const QString version = clientVersionString();
    const QString suffix = version.isEmpty() ? QString() : QStringLiteral("_") + version;
    const QString backupFile = QStringLiteral("%1.backup_%2%3")
                                   .arg(source, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")), suffix);
    QString error;
    if (!copyOwnerOnly(source, backupFile, &error)) {
        qCWarning(lcConfigFile) << "Failed to create a backup of the config file" << source << error;
    }
    return backupFile;
}

QString ConfigFile::clientVersionString() const
{
    return userValue(clientVersionC, QString()).toString();
}

void ConfigFile::setClientVersionString(const QString &version)
{
    setUserValue(clientVersionC, version);
}

QString ConfigFile::clientPreviousVersionString() const
{
    return userValue(clientPreviousVersionC, QString()).toString();
}

void ConfigFile::setClientPreviousVersionString(const QString &version)
{
    setUserValue(clientPreviousVersionC, version);
}

bool ConfigFile::isUpgrade() const
{
    return runningVersion() > versionNumber(clientPreviousVersionString());
}

bool ConfigFile::isDowngrade() const
{
    return versionNumber(clientPreviousVersionString()) > runningVersion();
}

bool ConfigFile::hasVersionChanged() const
{
    return versionNumber(clientVersionString()) != runningVersion();
}

bool ConfigFile::shouldTryToMigrate() const
{
    return hasVersionChanged() && (isUpgrade() || isDowngrade());
}

// Migration state

ConfigFile::MigrationPhase ConfigFile::migrationPhase() const
{
    return migrationPhaseValue;
}

void ConfigFile::setMigrationPhase(MigrationPhase phase)
{
    if (phase > migrationPhaseValue) {
        migrationPhaseValue = phase;
    }
}

bool ConfigFile::isMigrationInProgress() const
{
    return migrationPhaseValue != NotStarted && migrationPhaseValue != Done;
}

bool ConfigFile::isUnbrandedToBrandedMigrationInProgress() const
{
    return isMigrationInProgress() && Theme::instance()->appName() != unbrandedAppName;
}

bool ConfigFile::shouldTryUnbrandedToBrandedMigration() const
{
    return migrationPhaseValue == FoldersSetup && Theme::instance()->appName() != unbrandedAppName
        && !discoveredLegacyConfigPathValue.isEmpty();
}

QString ConfigFile::discoveredLegacyConfigPath()
{
    return discoveredLegacyConfigPathValue;
}

void ConfigFile::setDiscoveredLegacyConfigPath(const QString &discoveredLegacyConfigPath)
{
    if (discoveredLegacyConfigPathValue == discoveredLegacyConfigPath) {
        return;
    }
    discoveredLegacyConfigPathValue = discoveredLegacyConfigPath;
}

// Exclude lists and clean-up

QString ConfigFile::excludeFile(Scope scope) const
{
    if (scope == SystemScope) {
        return excludeFileFromSystem();
    }
    const QString dir = scope == UserScope ? configPath() : discoveredLegacyConfigPath();
    // Without a legacy configuration there is no legacy list; an empty folder must not
    // stand for the working directory of the process.
    if (dir.isEmpty()) {
        return QString();
    }
    QFileInfo candidate(QDir(dir).filePath(excludeFileNameC));
    if (!candidate.isReadable()) {
        candidate.setFile(QDir(dir).filePath(legacyExcludeFileNameC));
    }
    if (!candidate.isReadable()) {
        candidate.setFile(QDir(dir).filePath(excludeFileNameC));
    }
    return candidate.absoluteFilePath();
}

QString ConfigFile::excludeFileFromSystem()
{
    const QString appName = Theme::instance()->appName();
    const QFileInfo first(QStringLiteral("/etc/") + appName + QLatin1Char('/') + excludeFileNameC);
    if (first.exists()) {
        return first.absoluteFilePath();
    }
    const QString appDir = QCoreApplication::applicationDirPath();
    const QFileInfo second(QDir(appDir).filePath(excludeFileNameC));
    if (second.exists()) {
        return second.absoluteFilePath();
    }
    QDir prefix(appDir);
    if (prefix.cdUp() && prefix.cdUp() && !prefix.isRoot() && prefix.cd(QStringLiteral("etc")) && prefix.cd(appName)) {
        const QFileInfo third(prefix.filePath(excludeFileNameC));
        if (third.exists()) {
            return third.absoluteFilePath();
        }
    }
    return first.absoluteFilePath();
}

QString ConfigFile::defaultExcludeFileToRegister()
{
    ConfigFile cfg;
    const QString systemList = cfg.excludeFile(SystemScope);
    const QString userList = cfg.excludeFile(UserScope);
    const QString legacyList = cfg.excludeFile(LegacyScope);

    if (Theme::instance()->isBranded() && QFile::exists(systemList) && QFile::copy(systemList, userList)) {
        qCInfo(lcConfigFile) << "Overwriting user list" << userList << "with system list" << systemList;
        return systemList;
    }

    if (!QFile::exists(userList)) {
        qCInfo(lcConfigFile) << "User defined ignore list does not exist:" << userList;
        if (!legacyList.isEmpty() && QFile::exists(legacyList) && QFile::copy(legacyList, userList)) {
            qCInfo(lcConfigFile) << "Migrating legacy list" << legacyList << "to user list" << userList;
        } else if (QFile::copy(systemList, userList)) {
            qCInfo(lcConfigFile) << "Migrating system list" << systemList << "to user list" << userList;
        }
    }

    if (QFile::exists(userList)) {
        qCInfo(lcConfigFile) << "Adding user defined ignore list to tundro:" << userList;
        return userList;
    }
    qCInfo(lcConfigFile) << "Adding system ignore list to tundro:" << systemList;
    return systemList;
}

void ConfigFile::setupDefaultExcludeFilePaths(ExcludedFiles &excludedFiles)
{
    excludedFiles.addExcludeFilePath(defaultExcludeFileToRegister());
}

void ConfigFile::cleanUpdaterConfiguration()
{
    const auto settings = openForWriting(configFile());
    if (!settings) {
        return;
    }
    settings->beginGroup(QStringLiteral("Updater"));
    settings->remove(QStringLiteral("autoUpdateAttempted"));
    settings->remove(QStringLiteral("updateTargetVersion"));
    settings->remove(QStringLiteral("updateTargetVersionString"));
    settings->remove(QStringLiteral("updateAvailable"));
    settings->sync();
}

void ConfigFile::cleanupGlobalNetworkConfiguration()
{
    const auto settings = openForWriting(configFile());
    if (!settings) {
        return;
    }
    settings->remove(useUploadLimitC);
    settings->remove(useDownloadLimitC);
    settings->remove(uploadLimitC);
    settings->remove(downloadLimitC);
    settings->sync();
}

void ConfigFile::removeFileProviderDomainMapping()
{
    const auto settings = openForWriting(configFile());
    if (!settings) {
        return;
    }
    settings->remove(QStringLiteral("FileProviderDomainUuids"));
    settings->remove(QStringLiteral("FileProviderAccountIds"));
    settings->sync();
}

// Keys of the general section

bool ConfigFile::optionalServerNotifications() const
{
    return userValue(optionalServerNotificationsC, true).toBool();
}

void ConfigFile::setOptionalServerNotifications(bool show)
{
    setUserValue(optionalServerNotificationsC, show);
}

bool ConfigFile::showChatNotifications() const
{
    return userValue(showChatNotificationsC, true).toBool();
}

void ConfigFile::setShowChatNotifications(bool show)
{
    setUserValue(showChatNotificationsC, show);
}

bool ConfigFile::showCallNotifications() const
{
    return userValue(showCallNotificationsC, true).toBool();
}

void ConfigFile::setShowCallNotifications(bool show)
{
    setUserValue(showCallNotificationsC, show);
}

bool ConfigFile::showQuotaWarningNotifications() const
{
    return userValue(showQuotaWarningNotificationsC, true).toBool();
}

void ConfigFile::setShowQuotaWarningNotifications(bool show)
{
    setUserValue(showQuotaWarningNotificationsC, show);
}

bool ConfigFile::showInExplorerNavigationPane() const
{
    return userValue(showInExplorerNavigationPaneC, false).toBool();
}

void ConfigFile::setShowInExplorerNavigationPane(bool show)
{
    setUserValue(showInExplorerNavigationPaneC, show);
}

int ConfigFile::timeout() const
{
    // A time-out of zero or below would fail every request at once.
    return boundedSetting(userValue(QStringLiteral("timeout"), QVariant()), defaultTimeoutSeconds, 1,
        std::numeric_limits<int>::max(), "timeout");
}

qint64 ConfigFile::chunkSize() const
{
    return boundedSetting(userValue(QStringLiteral("chunkSize"), QVariant()), defaultChunkSize, qint64(1),
        std::numeric_limits<qint64>::max(), "chunkSize");
}

std::pair<qint64, qint64> ConfigFile::chunkSizeBounds() const
{
    const auto minimum = boundedSetting(userValue(QStringLiteral("minChunkSize"), QVariant()), defaultMinChunkSize,
        qint64(1), std::numeric_limits<qint64>::max(), "minChunkSize");
    const auto maximum = boundedSetting(userValue(QStringLiteral("maxChunkSize"), QVariant()), defaultMaxChunkSize,
        qint64(1), std::numeric_limits<qint64>::max(), "maxChunkSize");
    if (minimum > maximum) {
        // Which of the two is wrong cannot be told; the defaults at least agree.
        qCWarning(lcConfigFile) << "minChunkSize" << minimum << "is above maxChunkSize" << maximum
                                << "- using" << defaultMinChunkSize << "and" << defaultMaxChunkSize;
        return { defaultMinChunkSize, defaultMaxChunkSize };
    }
    return { minimum, maximum };
}

qint64 ConfigFile::maxChunkSize() const
{
    return chunkSizeBounds().second;
}

qint64 ConfigFile::minChunkSize() const
{
    return chunkSizeBounds().first;
}

std::chrono::milliseconds ConfigFile::targetChunkUploadDuration() const
{
    // The range of its environment override; far larger values overflow the chunk-size
    // arithmetic of uploads.
    return std::chrono::milliseconds(numberInRange(
        userValue(QStringLiteral("targetChunkUploadDuration"), qint64(defaultTargetChunkUploadDuration.count())),
        defaultTargetChunkUploadDuration.count(), 0, std::numeric_limits<quint32>::max(), "targetChunkUploadDuration"));
}

bool ConfigFile::promptDeleteFiles() const
{
    return userValue(promptDeleteC, false).toBool();
}

void ConfigFile::setPromptDeleteFiles(bool promptDeleteFiles)
{
    setUserValue(promptDeleteC, promptDeleteFiles);
}

int ConfigFile::deleteFilesThreshold() const
{
    // Below 0 every deletion would count as too many.
    return int(numberInRange(userValue(QStringLiteral("deleteFilesThreshold"), defaultDeleteFilesThreshold),
        defaultDeleteFilesThreshold, 0, std::numeric_limits<int>::max(), "deleteFilesThreshold"));
}

void ConfigFile::setDeleteFilesThreshold(int thresholdFileCount)
{
    setUserValue(QStringLiteral("deleteFilesThreshold"), thresholdFileCount);
}

bool ConfigFile::monoIcons() const
{
    return userValue(monoIconsC, false).toBool();
}

void ConfigFile::setMonoIcons(bool useMonoIcons)
{
    setUserValue(monoIconsC, useMonoIcons);
}

bool ConfigFile::automaticLogDir() const
{
    return userValue(QStringLiteral("logToTemporaryLogDir"), false).toBool();
}

void ConfigFile::setAutomaticLogDir(bool enabled)
{
    setUserValue(QStringLiteral("logToTemporaryLogDir"), enabled);
}

QString ConfigFile::logDir() const
{
    return userValue(QStringLiteral("logDir"), QString(configPath() + QStringLiteral("logs"))).toString();
}

void ConfigFile::setLogDir(const QString &dir)
{
    setUserValue(QStringLiteral("logDir"), dir);
}

bool ConfigFile::logDebug() const
{
    return userValue(QStringLiteral("logDebug"), false).toBool();
}

void ConfigFile::setLogDebug(bool enabled)
{
    setUserValue(QStringLiteral("logDebug"), enabled);
}

int ConfigFile::logExpire() const
{
    return boundedSetting(userValue(QStringLiteral("logExpire"), QVariant()), defaultLogExpireHours, 0,
        std::numeric_limits<int>::max(), "logExpire");
}

void ConfigFile::setLogExpire(int hours)
{
    setUserValue(QStringLiteral("logExpire"), hours);
}

bool ConfigFile::logFlush() const
{
    return userValue(QStringLiteral("logFlush"), false).toBool();
}

void ConfigFile::setLogFlush(bool enabled)
{
    setUserValue(QStringLiteral("logFlush"), enabled);
}

bool ConfigFile::showExperimentalOptions() const
{
    return userValue(QStringLiteral("showExperimentalOptions"), false).toBool();
}

bool ConfigFile::launchOnSystemStartup() const
{
    return userValue(launchOnSystemStartupC, true).toBool();
}

void ConfigFile::setLaunchOnSystemStartup(bool autostart)
{
    setUserValue(launchOnSystemStartupC, autostart);
}

bool ConfigFile::serverHasValidSubscription() const
{
    return userValue(serverHasValidSubscriptionC, false).toBool();
}

void ConfigFile::setServerHasValidSubscription(bool valid)
{
    setUserValue(serverHasValidSubscriptionC, valid);
}

QString ConfigFile::desktopEnterpriseChannel() const
{
    return userValue(desktopEnterpriseChannelC, UpdateChannel::defaultUpdateChannel().toString()).toString();
}

void ConfigFile::setDesktopEnterpriseChannel(const QString &channel)
{
    setUserValue(desktopEnterpriseChannelC, UpdateChannel::fromString(channel).toString());
}

int ConfigFile::updateSegment() const
{
    int segment = userValue(updateSegmentC, -1).toInt();
    if (segment < 0 || segment > 99) {
        segment = Utility::rand() % 99;
        if (const auto settings = openForWriting(configFile())) {
            settings->setValue(updateSegmentC, segment);
        }
    }
    return segment;
}

QString ConfigFile::language() const
{
    return userValue(QStringLiteral("language"), QString()).toString();
}

void ConfigFile::setLanguage(const QString &language)
{
    setUserValue(QStringLiteral("language"), language);
}

uint ConfigFile::lastSelectedAccount() const
{
    return userValue(QStringLiteral("lastSelectedAccount"), 0).toUInt();
}

void ConfigFile::setLastSelectedAccount(uint accountIndex)
{
    setUserValue(QStringLiteral("lastSelectedAccount"), accountIndex);
}

QString ConfigFile::overrideServerUrl() const
{
    return userValue(QStringLiteral("overrideServerUrl"), QString()).toString();
}

void ConfigFile::setOverrideServerUrl(const QString &url)
{
    setUserValue(QStringLiteral("overrideServerUrl"), url);
}

QString ConfigFile::overrideLocalDir() const
{
    return userValue(QStringLiteral("overrideLocalDir"), QString()).toString();
}

void ConfigFile::setOverrideLocalDir(const QString &localDir)
{
    setUserValue(QStringLiteral("overrideLocalDir"), localDir);
}

bool ConfigFile::isVfsEnabled() const
{
    return userValue(isVfsEnabledC, false).toBool();
}

void ConfigFile::setVfsEnabled(bool enabled)
{
    setUserValue(isVfsEnabledC, enabled);
}

bool ConfigFile::fileProviderDomainsAppSandboxMigrationCompleted() const
{
    return userValue(QStringLiteral("fileProviderDomainsAppSandboxMigrationCompleted"), false).toBool();
}

void ConfigFile::setFileProviderDomainsAppSandboxMigrationCompleted(bool completed)
{
    setUserValue(QStringLiteral("fileProviderDomainsAppSandboxMigrationCompleted"), completed);
}

bool ConfigFile::showConfigBackupWarning() const
{
    return getValue(QStringLiteral("showConfigBackupWarning"), QString(), false).toBool();
}

bool ConfigFile::sendData() const
{
    return getValue(QStringLiteral("sendData"), QString(), false).toBool();
}

void ConfigFile::setSendData(bool send)
{
    setUserValue(QStringLiteral("sendData"), send);
}

bool ConfigFile::moveToTrash() const
{
    return getValue(moveToTrashC, QString(), false).toBool();
}

void ConfigFile::setMoveToTrash(bool enabled)
{
    setUserValue(moveToTrashC, enabled);
}

bool ConfigFile::forceLoginV2() const
{
    return getValue(QStringLiteral("forceLoginV2"), QString(), false).toBool();
}

void ConfigFile::setForceLoginV2(bool enabled)
{
    setUserValue(QStringLiteral("forceLoginV2"), enabled);
}

bool ConfigFile::showMainDialogAsNormalWindow() const
{
    return getValue(QStringLiteral("showMainDialogAsNormalWindow"), QString(), false).toBool();
}

bool ConfigFile::confirmExternalStorage() const
{
    return getPolicySetting(confirmExternalStorageC, getValue(confirmExternalStorageC, QString(), false)).toBool();
}

void ConfigFile::setConfirmExternalStorage(bool enabled)
{
    setUserValue(confirmExternalStorageC, enabled);
}

bool ConfigFile::useNewBigFolderSizeLimit() const
{
    return getPolicySetting(useNewBigFolderSizeLimitC, getValue(useNewBigFolderSizeLimitC, QString(), false)).toBool();
}

std::pair<bool, qint64> ConfigFile::newBigFolderSizeLimit() const
{
    const auto defaultValue = Theme::instance()->newBigFolderSizeLimit();
    const qint64 value =
        getPolicySetting(newBigFolderSizeLimitC, getValue(newBigFolderSizeLimitC, QString(), defaultValue)).toLongLong();
    const bool enabled = value >= 0 && useNewBigFolderSizeLimit();
    return { enabled, std::max<qint64>(0, value) };
}

void ConfigFile::setNewBigFolderSizeLimit(bool isChecked, qint64 mbytes)
{
    setUserValue(newBigFolderSizeLimitC, mbytes);
    setUserValue(useNewBigFolderSizeLimitC, isChecked);
}

bool ConfigFile::notifyExistingFoldersOverLimit() const
{
    return getPolicySetting(notifyExistingFoldersOverLimitC, getValue(notifyExistingFoldersOverLimitC, QString(), false))
        .toBool();
}

void ConfigFile::setNotifyExistingFoldersOverLimit(bool notify)
{
    setUserValue(notifyExistingFoldersOverLimitC, notify);
}

bool ConfigFile::stopSyncingExistingFoldersOverLimit() const
{
    const bool notify = notifyExistingFoldersOverLimit();
    return getPolicySetting(stopSyncingExistingFoldersOverLimitC, getValue(stopSyncingExistingFoldersOverLimitC, QString(), notify))
        .toBool();
}

void ConfigFile::setStopSyncingExistingFoldersOverLimit(bool stopSyncing)
{
    setUserValue(stopSyncingExistingFoldersOverLimitC, stopSyncing);
}

bool ConfigFile::updateCheckSwitch(const QString &key, const QString &connection, bool defaultValue) const
{
    // A top-level key in either file wins over the connection group, which wins over the default.
    const QVariant groupValue = getValue(key, connectionGroup(connection), defaultValue);
    const QVariant topValue = getValue(key, QString(), groupValue);
    return getPolicySetting(key, topValue).toBool();
}

bool ConfigFile::skipUpdateCheck(const QString &connection) const
{
    return updateCheckSwitch(skipUpdateCheckC, connection, false);
}

void ConfigFile::setSkipUpdateCheck(bool skip, const QString &connection)
{
    setUserValue(skipUpdateCheckC, skip, connectionGroup(connection));
}

bool ConfigFile::autoUpdateCheck(const QString &connection) const
{
    return updateCheckSwitch(autoUpdateCheckC, connection, true);
}

void ConfigFile::setAutoUpdateCheck(bool autoCheck, const QString &connection)
{
    setUserValue(autoUpdateCheckC, autoCheck, connectionGroup(connection));
}

QString ConfigFile::certificatePath() const
{
    return retrieveData(QString(), QStringLiteral("http_certificatePath")).toString();
}

void ConfigFile::setCertificatePath(const QString &cPath)
{
    setUserValue(QStringLiteral("http_certificatePath"), cPath);
}

// Intervals of the connection group

QString ConfigFile::connectionGroup(const QString &connection) const
{
    return connection.isEmpty() ? defaultConnectionGroupName() : connection;
}

qint64 ConfigFile::connectionInterval(const QString &key, const QString &connection, qint64 defaultValue) const
{
    return userValue(key, defaultValue, connectionGroup(connection)).toLongLong();
}

std::chrono::milliseconds ConfigFile::remotePollInterval(const QString &connection) const
{
    auto interval = std::chrono::milliseconds(
        connectionInterval(remotePollIntervalC, connection, defaultRemotePollInterval.count()));
    if (interval < minimumRemotePollInterval) {
        qCWarning(lcConfigFile) << "Remote Interval is less than 5 seconds, reverting to" << defaultRemotePollInterval.count();
        interval = defaultRemotePollInterval;
    } else if (interval > maximumTimerInterval) {
        // The poll timer would take a longer interval as a negative one.
        qCWarning(lcConfigFile) << "Setting remotePollInterval is out of range:" << interval.count() << "- using"
                                << defaultRemotePollInterval.count();
        interval = defaultRemotePollInterval;
    }
    return interval;
}

void ConfigFile::setRemotePollInterval(std::chrono::milliseconds interval, const QString &connection)
{
    if (interval < minimumRemotePollInterval) {
        qCWarning(lcConfigFile) << "Remote Poll interval of " << interval.count() << " is below five seconds.";
        return;
    }
    setUserValue(remotePollIntervalC, qint64(interval.count()), connectionGroup(connection));
}

std::chrono::milliseconds ConfigFile::forceSyncInterval(const QString &connection) const
{
    const auto pollInterval = remotePollInterval(connection);
    const auto interval =
        std::chrono::milliseconds(connectionInterval(forceSyncIntervalC, connection, defaultForceSyncInterval.count()));
    if (interval < pollInterval) {
        qCWarning(lcConfigFile) << "Force sync interval is less than the remote poll interval, reverting to"
                                << pollInterval.count();
        return pollInterval;
    }
    return interval;
}

std::chrono::milliseconds ConfigFile::fullLocalDiscoveryInterval() const
{
    // The environment override alone may switch the periodic full discovery off with a
    // negative value; a negative setting is taken for a mistake.
    return std::chrono::milliseconds(numberInRange(
        userValue(fullLocalDiscoveryIntervalC, qint64(defaultFullLocalDiscoveryInterval.count()), connectionGroup(QString())),
        defaultFullLocalDiscoveryInterval.count(), 0, std::numeric_limits<qint64>::max(), "fullLocalDiscoveryInterval"));
}

std::chrono::milliseconds ConfigFile::notificationRefreshInterval(const QString &connection) const
{
    const auto interval = std::chrono::milliseconds(
        connectionInterval(notificationRefreshIntervalC, connection, minimumNotificationRefreshInterval.count()));
    if (interval < minimumNotificationRefreshInterval) {
        qCWarning(lcConfigFile) << "Notification refresh interval smaller than one minute, setting to one minute";
        return minimumNotificationRefreshInterval;
    }
    return interval;
}

std::chrono::milliseconds ConfigFile::updateCheckInterval(const QString &connection) const
{
    const auto interval =
        std::chrono::milliseconds(connectionInterval(updateCheckIntervalC, connection, defaultUpdateCheckInterval.count()));
    if (interval < minimumUpdateCheckInterval) {
        qCWarning(lcConfigFile) << "Update check interval less than five minutes, resetting to 5 minutes";
        return minimumUpdateCheckInterval;
    }
    return interval;
}

// Update channels

QStringList ConfigFile::validUpdateChannels() const
{
    if (Theme::instance()->isBranded()) {
        return { UpdateChannel::defaultUpdateChannel().toString() };
    }
    if (serverHasValidSubscription()) {
        return channelNames(UpdateChannel::enterpriseUpdateChannelsList());
    }
    return channelNames(UpdateChannel::defaultUpdateChannelList());
}

QString ConfigFile::defaultUpdateChannel() const
{
    const bool branded = Theme::instance()->isBranded();
    const QStringList valid = validUpdateChannels();
    if (serverHasValidSubscription() && !branded) {
        const QString channel = desktopEnterpriseChannel();
        if (valid.contains(channel)) {
            qCInfo(lcConfigFile) << "Default update channel is" << channel
                                 << "because that is the desktop enterprise channel returned by the server.";
            return channel;
        }
    }
    if (!branded) {
        const QString suffix = Theme::instance()->versionSuffix();
        if (valid.contains(suffix)) {
            qCInfo(lcConfigFile) << "Default update channel is" << suffix << "because of the version suffix of the current client.";
            return suffix;
        }
    }
    const QString channel = UpdateChannel::defaultUpdateChannel().toString();
    qCInfo(lcConfigFile) << "Default update channel is" << channel;
    return channel;
}

QString ConfigFile::currentUpdateChannel() const
{
    if (Theme::instance()->isBranded()) {
        return UpdateChannel::defaultUpdateChannel().toString();
    }
    auto channel = UpdateChannel::fromString(userValue(updateChannelC, defaultUpdateChannel()).toString());
    if (serverHasValidSubscription()) {
        channel = UpdateChannel::mostStable(channel, UpdateChannel::fromString(desktopEnterpriseChannel()));
    }
    return channel.toString();
}

void ConfigFile::setUpdateChannel(const QString &channel)
{
    const QStringList valid = validUpdateChannels();
    if (!valid.contains(channel)) {
        qCWarning(lcConfigFile) << "Received invalid update channel:" << channel << "can only accept" << valid << ". Ignoring.";
        return;
    }
    setUserValue(updateChannelC, channel);
}

// Proxy

void ConfigFile::setProxyType(int proxyType, const QString &host, int port, bool needsAuth, const QString &user, const QString &pass)
{
    const auto writable = openForWriting(configFile());
    if (!writable) {
        return;
    }
    QSettings &settings = *writable;
    settings.setValue(proxyTypeC, proxyType);

    // 3 is an HTTP proxy, 1 SOCKS 5; the others have no address or credentials.
    if (proxyType == 3 || proxyType == 1) {
        settings.setValue(proxyHostC, host);
        settings.setValue(proxyPortC, port);
        settings.setValue(proxyNeedsAuthC, needsAuth);
        settings.setValue(proxyUserC, user);

        if (pass.isEmpty()) {
            settings.remove(proxyPassC);
            settings.sync();
            auto *job = new KeychainChunk::DeleteJob(keychainProxyPasswordKey());
            job->exec();
        } else {
            settings.sync();
            auto *job = new KeychainChunk::WriteJob(keychainProxyPasswordKey(), pass.toUtf8());
            if (job->exec()) {
                settings.remove(proxyPassC);
            }
        }
    }
    settings.sync();
}

int ConfigFile::proxyType() const
{
    if (Theme::instance()->forceSystemNetworkProxy()) {
        return 0;
    }
    return getValue(proxyTypeC, QString(), 0).toInt();
}

QString ConfigFile::proxyHostName() const
{
    return getValue(proxyHostC, QString(), QString()).toString();
}

int ConfigFile::proxyPort() const
{
    const QVariant stored = getValue(proxyPortC);
    bool ok = false;
    if (stored.toLongLong(&ok) == 0 && ok) {
        // No port given.
        return 0;
    }
    return boundedSetting(stored, 0, 1, 65535, "Proxy/port");
}

bool ConfigFile::proxyNeedsAuth() const
{
    return getValue(proxyNeedsAuthC, QString(), false).toBool();
}

QString ConfigFile::proxyUser() const
{
    return getValue(proxyUserC, QString(), QString()).toString();
}

QString ConfigFile::proxyPassword() const
{
    QByteArray legacyBytes = QByteArray::fromBase64(getValue(proxyPassC).toByteArray());
    const QString legacyPassword = QString::fromUtf8(legacyBytes);
    legacyBytes.fill(0);
    legacyBytes.clear();

    if (!legacyPassword.isEmpty()) {
        // Older versions kept it in the settings file; it belongs in the keychain.
        auto *job = new KeychainChunk::WriteJob(keychainProxyPasswordKey(), legacyPassword.toUtf8());
        if (job->exec()) {
            if (const auto settings = openForWriting(configFile())) {
                settings->remove(proxyPassC);
                settings->sync();
                qCInfo(lcConfigFile) << "Migrated proxy password to keychain";
            }
        }
        return legacyPassword;
    }

    auto *job = new KeychainChunk::ReadJob(keychainProxyPasswordKey());
    if (job->exec()) {
        return job->textData();
    }
    return QString();
}

QString ConfigFile::keychainProxyPasswordKey()
{
    return QStringLiteral("proxy-password");
}

// Legacy global bandwidth limits

int ConfigFile::useUploadLimit() const
{
    return getValue(useUploadLimitC, QString(), 0).toInt();
}

void ConfigFile::setUseUploadLimit(int value)
{
    setValue(useUploadLimitC, value);
}

int ConfigFile::useDownloadLimit() const
{
    return getValue(useDownloadLimitC, QString(), 0).toInt();
}

void ConfigFile::setUseDownloadLimit(int value)
{
    setValue(useDownloadLimitC, value);
}

int ConfigFile::uploadLimit() const
{
    return getValue(uploadLimitC, QString(), 10).toInt();
}

void ConfigFile::setUploadLimit(int kbytes)
{
    setValue(uploadLimitC, kbytes);
}

int ConfigFile::downloadLimit() const
{
    return getValue(downloadLimitC, QString(), 80).toInt();
}

void ConfigFile::setDownloadLimit(int kbytes)
{
    setValue(downloadLimitC, kbytes);
}

// Window geometry

void ConfigFile::saveGeometry(QWidget *w)
{
    TWC_ASSERT(!w->objectName().isNull());
    const auto settings = openForWriting(configFile());
    if (!settings) {
        return;
    }
    settings->beginGroup(w->objectName());
    settings->setValue(geometryC, w->saveGeometry());
    settings->sync();
}

void ConfigFile::restoreGeometry(QWidget *w)
{
    w->restoreGeometry(getValue(geometryC, w->objectName()).toByteArray());
}

void ConfigFile::saveGeometryHeader(QHeaderView *header)
{
    if (!header) {
        return;
    }
    TWC_ASSERT(!header->objectName().isEmpty());
    const auto settings = openForWriting(configFile());
    if (!settings) {
        return;
    }
    settings->beginGroup(header->objectName());
    settings->setValue(geometryC, header->saveState());
    settings->sync();
}

void ConfigFile::restoreGeometryHeader(QHeaderView *header)
{
    if (!header) {
        return;
    }
    TWC_ASSERT(!header->objectName().isNull());
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(header->objectName());
    header->restoreState(settings.value(geometryC).toByteArray());
}

// Directory copy

bool copy_dir_recursive(QString fromDir, QString toDir)
{
    QDir dir;
    dir.setPath(fromDir);
    fromDir += QDir::separator();
    toDir += QDir::separator();

    const auto files = dir.entryList(QDir::Files);
    for (const auto &copyFile : files) {
        const QString from = fromDir + copyFile;
        const QString to = toDir + copyFile;
        if (!QFile::copy(from, to)) {
            return false;
        }
    }

    const auto dirs = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const auto &copyDir : dirs) {
        const QString from = fromDir + copyDir;
        const QString to = toDir + copyDir;
        if (!dir.mkpath(to)) {
            return false;
        }
        if (!copy_dir_recursive(from, to)) {
            return false;
        }
    }
    return true;
}

} // namespace TWC
