// The settings values with their range checks: general keys, intervals, update channel, geometry.

#include "config/configfile.h"
#include "config/configfile_p.h"

#include "asserts.h"
#include "config/theme.h"
#include "config/updatechannel.h"
#include "utility.h"

#include <QHeaderView>
#include <QWidget>

#include <algorithm>
#include <limits>

namespace TWC {

using namespace std::chrono_literals;
using namespace ConfigFilePrivate;

namespace {

    // Key names used only in this file; the interval keys are read from a connection group, while
    // skipUpdateCheck is also looked up at the top level of the file.
    const QString remotePollIntervalC = QStringLiteral("remotePollInterval");
    const QString forceSyncIntervalC = QStringLiteral("forceSyncInterval");
    const QString fullLocalDiscoveryIntervalC = QStringLiteral("fullLocalDiscoveryInterval");
    const QString notificationRefreshIntervalC = QStringLiteral("notificationRefreshInterval");
    const QString updateCheckIntervalC = QStringLiteral("updateCheckInterval");
    const QString skipUpdateCheckC = QStringLiteral("skipUpdateCheck");
    const QString updateSegmentC = QStringLiteral("updateSegment");
    const QString desktopEnterpriseChannelC = QStringLiteral("desktopEnterpriseChannel");
    const QString serverHasValidSubscriptionC = QStringLiteral("serverHasValidSubscription");
    const QString geometryC = QStringLiteral("geometry");

    // The readers below treat these floors differently: a remote poll interval under its minimum
    // falls back to the default, while notification and update-check intervals under theirs are
    // raised to the minimum itself.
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
    // The three chunk sizes are byte counts: 104857600 is 100 MiB, 20971520 is 20 MiB and 5242880
    // is 5 MiB.
    constexpr int defaultDeleteFilesThreshold = 100;
    constexpr int defaultTimeoutSeconds = 300;
    constexpr qint64 defaultChunkSize = 104857600;
    constexpr qint64 defaultMaxChunkSize = 20971520;
    constexpr qint64 defaultMinChunkSize = 5242880;
    constexpr int defaultLogExpireHours = 24;

    // Keeps the order of the given list and returns each channel's text form, because the
    // update-channel methods compare and store channels as text.
    QStringList channelNames(const QList<UpdateChannel> &channels)
    {
        QStringList names;
        for (const auto &channel : channels) {
            names.append(channel.toString());
        }
        return names;
    }

    // For the numbers that are read as they stand (a text that is no number reads as 0):
    // values outside the range their users can take fall back to the default, with a warning.
    qint64 numberInRange(const QVariant &stored, qint64 defaultValue, qint64 minimum, qint64 maximum, const char *key)
    {
        // Unlike boundedSetting, no conversion flag is checked, so a stored text such as "abc"
        // reads as 0; for deleteFilesThreshold, with minimum 0, that 0 is accepted instead of the
        // default 100.
        const qint64 value = stored.toLongLong();
        if (value >= minimum && value <= maximum) {
            return value;
        }
        // The warning shows the converted number, not the stored text, so "abc" is logged as 0.
        qCWarning(lcConfigFile) << "Setting" << key << "is out of range:" << value << "- using" << defaultValue;
        return defaultValue;
    }

} // namespace

// Keys with a "BWLimit/" prefix land in a BWLimit group of the settings file, because QSettings
// treats the slash as a group separator.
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

// Keys of the general section

bool ConfigFile::optionalServerNotifications() const
{
    // Passes true as the fallback, so the notifications stay on until false has been stored.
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

// Passing an invalid QVariant as the fallback makes a missing key return 300 with no warning; a
// stored "0" or "-1" is logged and also gives 300.
int ConfigFile::timeout() const
{
    // A time-out of zero or below would fail every request at once.
    return boundedSetting(userValue(QStringLiteral("timeout"), QVariant()), defaultTimeoutSeconds, 1,
        std::numeric_limits<int>::max(), "timeout");
}

// A stored "0" or a negative size is logged and replaced by the 100 MiB default; any positive
// qint64 is accepted.
qint64 ConfigFile::chunkSize() const
{
    return boundedSetting(userValue(QStringLiteral("chunkSize"), QVariant()), defaultChunkSize, qint64(1),
        std::numeric_limits<qint64>::max(), "chunkSize");
}

// Each bound is first checked on its own, then the two are checked against each other.
std::pair<qint64, qint64> ConfigFile::chunkSizeBounds() const
{
    const auto minimum = boundedSetting(userValue(QStringLiteral("minChunkSize"), QVariant()), defaultMinChunkSize,
        qint64(1), std::numeric_limits<qint64>::max(), "minChunkSize");
    const auto maximum = boundedSetting(userValue(QStringLiteral("maxChunkSize"), QVariant()), defaultMaxChunkSize,
        qint64(1), std::numeric_limits<qint64>::max(), "maxChunkSize");
    // For example, minChunkSize 30000000 with maxChunkSize 10000000 passes each single check but
    // fails here, so both defaults come back, even if one of the stored values was meant.
    if (minimum > maximum) {
        // Which of the two is wrong cannot be told; the defaults at least agree.
        qCWarning(lcConfigFile) << "minChunkSize" << minimum << "is above maxChunkSize" << maximum
                                << "- using" << defaultMinChunkSize << "and" << defaultMaxChunkSize;
        return { defaultMinChunkSize, defaultMaxChunkSize };
    }
    return { minimum, maximum };
}

// Each call rereads both keys, so the value matches what minChunkSize would return at the same
// moment.
qint64 ConfigFile::maxChunkSize() const
{
    return chunkSizeBounds().second;
}

// Returns the lower bound of the same checked pair, so it never exceeds maxChunkSize.
qint64 ConfigFile::minChunkSize() const
{
    return chunkSizeBounds().first;
}

// The default is passed to userValue as well, so a missing key reads as 60000 and passes the range
// check; 0 is accepted, and values above the quint32 maximum fall back to 60000.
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

// A missing key gives 100; a negative stored value is logged and also gives 100.
int ConfigFile::deleteFilesThreshold() const
{
    // Below 0 every deletion would count as too many.
    return int(numberInRange(userValue(QStringLiteral("deleteFilesThreshold"), defaultDeleteFilesThreshold),
        defaultDeleteFilesThreshold, 0, std::numeric_limits<int>::max(), "deleteFilesThreshold"));
}

// Stores the value unchecked; a negative value is only replaced by the default when it is read
// back.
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
    // The default folder name is appended directly to configPath(), so it lies inside the config
    // directory only if that path ends in a separator.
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

// Hours; 0 is accepted, while a negative or non-numeric value is logged and replaced by 24.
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
    // When nothing is stored, this returns the text of the default update channel.
    return userValue(desktopEnterpriseChannelC, UpdateChannel::defaultUpdateChannel().toString()).toString();
}

void ConfigFile::setDesktopEnterpriseChannel(const QString &channel)
{
    // The text goes through UpdateChannel::fromString and back, so whatever is stored is the text
    // of a parsed channel.
    setUserValue(desktopEnterpriseChannelC, UpdateChannel::fromString(channel).toString());
}

// Reads -1 when the key is missing, which forces a new segment to be drawn.
int ConfigFile::updateSegment() const
{
    int segment = userValue(updateSegmentC, -1).toInt();
    // Any value outside 0 to 99 is replaced by a random one, which is written back so that later
    // calls return the same segment.
    if (segment < 0 || segment > 99) {
        segment = Utility::rand() % 99;
        // If the file cannot be written, the drawn segment is returned but not kept, so the next
        // call draws again.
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
    // Falls back to 0, the first account, when nothing is stored.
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
    // Read through getValue with no group and no setter in this file, so it changes only when the
    // file is edited outside these methods.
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
    // The stored value, false when missing, is handed to getPolicySetting as its fallback.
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

// The theme supplies the default limit before any stored or policy value is applied.
std::pair<bool, qint64> ConfigFile::newBigFolderSizeLimit() const
{
    const auto defaultValue = Theme::instance()->newBigFolderSizeLimit();
    const qint64 value =
        getPolicySetting(newBigFolderSizeLimitC, getValue(newBigFolderSizeLimitC, QString(), defaultValue)).toLongLong();
    // A negative limit turns the feature off and is reported as 0: stored -1 gives {false, 0},
    // while 500 with the switch on gives {true, 500}.
    const bool enabled = value >= 0 && useNewBigFolderSizeLimit();
    return { enabled, std::max<qint64>(0, value) };
}

void ConfigFile::setNewBigFolderSizeLimit(bool isChecked, qint64 mbytes)
{
    // The size is stored even when the box is unchecked, so turning the limit back on later finds
    // the earlier number.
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
    // When no value is stored, stopping follows the notify switch.
    const bool notify = notifyExistingFoldersOverLimit();
    return getPolicySetting(stopSyncingExistingFoldersOverLimitC, getValue(stopSyncingExistingFoldersOverLimitC, QString(), notify))
        .toBool();
}

void ConfigFile::setStopSyncingExistingFoldersOverLimit(bool stopSyncing)
{
    setUserValue(stopSyncingExistingFoldersOverLimitC, stopSyncing);
}

// For example, a connection group holding false and no top-level key gives false, and a top-level
// true then overrides it; the result is passed to getPolicySetting last.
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
    // Writes only into the connection group, so a top-level key of the same name still wins when
    // this switch is read.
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
    // An empty connection name selects the default group, so callers can pass QString() for the
    // common case.
    return connection.isEmpty() ? defaultConnectionGroupName() : connection;
}

qint64 ConfigFile::connectionInterval(const QString &key, const QString &connection, qint64 defaultValue) const
{
    // Converts without a flag, so a non-numeric entry becomes 0, which the callers' minimum checks
    // then catch.
    return userValue(key, defaultValue, connectionGroup(connection)).toLongLong();
}

std::chrono::milliseconds ConfigFile::remotePollInterval(const QString &connection) const
{
    auto interval = std::chrono::milliseconds(
        connectionInterval(remotePollIntervalC, connection, defaultRemotePollInterval.count()));
    // For example, 1000 ms is below the 5000 ms floor, so 30000 ms is used.
    if (interval < minimumRemotePollInterval) {
        qCWarning(lcConfigFile) << "Remote Interval is less than 5 seconds, reverting to" << defaultRemotePollInterval.count();
        interval = defaultRemotePollInterval;
    } else if (interval > maximumTimerInterval) {
        // The poll timer would take a longer interval as a negative one.
        qCWarning(lcConfigFile) << "Setting remotePollInterval is out of range:" << interval.count() << "- using"
                                << defaultRemotePollInterval.count();
        // A value above the int maximum gets the same default as one that is too small.
        interval = defaultRemotePollInterval;
    }
    return interval;
}

void ConfigFile::setRemotePollInterval(std::chrono::milliseconds interval, const QString &connection)
{
    // Values under 5000 ms are dropped with only a warning; there is no upper check here, so a
    // value above the int maximum is stored and later replaced by the default when read.
    if (interval < minimumRemotePollInterval) {
        qCWarning(lcConfigFile) << "Remote Poll interval of " << interval.count() << " is below five seconds.";
        return;
    }
    setUserValue(remotePollIntervalC, qint64(interval.count()), connectionGroup(connection));
}

std::chrono::milliseconds ConfigFile::forceSyncInterval(const QString &connection) const
{
    // The force-sync interval never drops below the poll interval: with a poll interval of 60000
    // ms and a stored 30000 ms, 60000 ms is returned.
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
    // The missing-key default equals the floor, so an unset value gives exactly one minute.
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
    // Unlike the poll interval, a small value is raised to the floor and not to the default: 1000
    // ms gives 300000 ms.
    if (interval < minimumUpdateCheckInterval) {
        qCWarning(lcConfigFile) << "Update check interval less than five minutes, resetting to 5 minutes";
        return minimumUpdateCheckInterval;
    }
    return interval;
}

// Update channels

QStringList ConfigFile::validUpdateChannels() const
{
    // Branded builds offer only the default channel; a server with a valid subscription switches
    // the list to the enterprise channels.
    if (Theme::instance()->isBranded()) {
        return { UpdateChannel::defaultUpdateChannel().toString() };
    }
    if (serverHasValidSubscription()) {
        return channelNames(UpdateChannel::enterpriseUpdateChannelsList());
    }
    return channelNames(UpdateChannel::defaultUpdateChannelList());
}

// Checks, in order, the server's enterprise channel, the client's version suffix and finally the
// default; each candidate is used only if it appears in the valid list.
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
    // The stored channel, or defaultUpdateChannel when nothing is stored, is parsed; with a
    // subscription, it is then limited to whichever of it and the enterprise channel is the more
    // stable.
    auto channel = UpdateChannel::fromString(userValue(updateChannelC, defaultUpdateChannel()).toString());
    if (serverHasValidSubscription()) {
        channel = UpdateChannel::mostStable(channel, UpdateChannel::fromString(desktopEnterpriseChannel()));
    }
    return channel.toString();
}

void ConfigFile::setUpdateChannel(const QString &channel)
{
    // The valid list depends on branding and the subscription flag at the time of the call, so a
    // channel accepted earlier may be refused later.
    const QStringList valid = validUpdateChannels();
    if (!valid.contains(channel)) {
        qCWarning(lcConfigFile) << "Received invalid update channel:" << channel << "can only accept" << valid << ". Ignoring.";
        return;
    }
    setUserValue(updateChannelC, channel);
}

// Window geometry

void ConfigFile::saveGeometry(QWidget *w)
{
    // The widget's object name is used as the settings group, so two widgets with the same name
    // share one saved geometry.
    TWC_ASSERT(!w->objectName().isNull());
    // When the file cannot be written, nothing is saved and no error is reported.
    const auto settings = openForWriting(configFile());
    if (!settings) {
        return;
    }
    settings->beginGroup(w->objectName());
    settings->setValue(geometryC, w->saveGeometry());
    // Syncs explicitly so the geometry reaches disk before the settings object is destroyed.
    settings->sync();
}

void ConfigFile::restoreGeometry(QWidget *w)
{
    // A missing entry yields an empty byte array, which is handed to restoreGeometry unchanged.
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
    // Reads the file directly with QSettings instead of going through getValue, so only this file
    // is consulted for header state.
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(header->objectName());
    header->restoreState(settings.value(geometryC).toByteArray());
}

} // namespace TWC
