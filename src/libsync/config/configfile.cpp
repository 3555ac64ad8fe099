#include "config/configfile.h"
#include "config/configfile_p.h"

#include "excludedfiles.h"
#include "config/theme.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QVersionNumber>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace TWC {

Q_LOGGING_CATEGORY(lcConfigFile, "vantory.sync.configfile", QtInfoMsg)

using namespace ConfigFilePrivate;

namespace {

    // Process-wide state; the configuration directory and the migration phase are set
    // during start-up on the main thread.
    QString confDir;
    QString discoveredLegacyConfigPathValue;
    ConfigFile::MigrationPhase migrationPhaseValue = ConfigFile::NotStarted;
    QString systemConfigFileFormatValue = QStringLiteral("/etc/%1/%1.conf");

    const QString unbrandedAppName = QStringLiteral("Vantory");

    const QString clientPreviousVersionC = QStringLiteral("clientPreviousVersion");
    const QString excludeFileNameC = QStringLiteral("sync-exclude.lst");
    const QString legacyExcludeFileNameC = QStringLiteral("exclude.lst");

    // Only the leading dot-separated numbers take part: "33.0.7stable (build 42945)" is 33.0.7.
    QVersionNumber versionNumber(const QString &text)
    {
        return QVersionNumber::fromString(text);
    }

    QVersionNumber runningVersion()
    {
        return versionNumber(Theme::instance()->version());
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

} // namespace

namespace ConfigFilePrivate {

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

} // namespace ConfigFilePrivate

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
