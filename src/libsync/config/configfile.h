/*
 * Declares ConfigFile, whose accessors are grouped by area: file location, generic access,
 * versions and migration, exclude lists, general keys, per-connection intervals, update channels,
 * proxy, bandwidth limits and window geometry. Typed getters and setters such as the proxy and
 * bandwidth ones are thin wrappers that call getValue and setValue with a key constant and a
 * default. The public key-name constants let other code address the same entries directly. The
 * static setters setConfDir, setSystemConfigFileFormat and setDiscoveredLegacyConfigPath change
 * process-wide state rather than anything held by one instance. A free copy_dir_recursive helper
 * sits beside the class.
 */
#pragma once

#include "twcsynclib.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <memory>
#include <utility>

class QHeaderView;
class QWidget;

namespace TWC {

class ExcludedFiles;

// The single access point to the user's settings file. Holds no data: every accessor
// opens the file, reads or writes one entry and closes it again. Getters fall back from
// the user file to the system-wide file to a built-in default.
class TWC_SYNC_EXPORT ConfigFile
{
public:
    ConfigFile();

    // Selects which exclude list excludeFile returns; the numbers are fixed explicitly so each
    // name keeps its value.
    enum Scope {
        UserScope = 0,
        SystemScope = 1,
        LegacyScope = 2,
    };

    // Steps of a migration, numbered explicitly in the order the names run from NotStarted to
    // Done, read with migrationPhase and written with setMigrationPhase.
    enum MigrationPhase {
        NotStarted = 0,
        SettingsMigration = 1,
        AccountsSetup = 2,
        FoldersSetup = 3,
        Done = 4,
    };

    // Location
    static bool setConfDir(const QString &value);
    // configPath names the directory and configFile the settings file itself; the proxy setter
    // opens configFile() for writing.
    QString configPath() const;
    QString configFile() const;
    bool exists();
    QString defaultConnectionGroupName() const;

    // The system-wide file; tests point it elsewhere.
    static QString systemConfigFileFormat();
    static void setSystemConfigFileFormat(const QString &format);

    // Generic access
    QVariant getValue(const QString &param, const QString &group = QString(), const QVariant &defaultValue = QVariant()) const;
    // Takes no group, so an entry in a section is written by putting the section into the key
    // itself.
    void setValue(const QString &key, const QVariant &value);
    QVariant getPolicySetting(const QString &policy, const QVariant &defaultValue = QVariant()) const;
    // These four take the group first and the key second, the reverse of getValue's order.
    void storeData(const QString &group, const QString &key, const QVariant &value);
    QVariant retrieveData(const QString &group, const QString &key) const;
    void removeData(const QString &group, const QString &key);
    bool dataExists(const QString &group, const QString &key) const;
    // The caller owns the returned settings object through the unique_ptr; being static, it needs
    // no ConfigFile instance.
    static std::unique_ptr<QSettings> settingsWithGroup(const QString &group, QObject *parent = nullptr);

    // Backup and versions
    QString backup(const QString &fileName) const;
    QString clientVersionString() const;
    void setClientVersionString(const QString &version);
    QString clientPreviousVersionString() const;
    void setClientPreviousVersionString(const QString &version);
    bool isUpgrade() const;
    bool isDowngrade() const;
    bool hasVersionChanged() const;
    bool shouldTryToMigrate() const;

    // Migration state
    MigrationPhase migrationPhase() const;
    void setMigrationPhase(MigrationPhase phase);
    bool isMigrationInProgress() const;
    bool isUnbrandedToBrandedMigrationInProgress() const;
    bool shouldTryUnbrandedToBrandedMigration() const;
    // Static, so the path is shared by every caller in the process rather than held by one
    // instance.
    static QString discoveredLegacyConfigPath();
    static void setDiscoveredLegacyConfigPath(const QString &discoveredLegacyConfigPath);

    // Exclude lists and clean-up
    QString excludeFile(Scope scope) const;
    static QString excludeFileFromSystem();
    // Registers the one exclude list that applies, creating the user's list first by copying
    // the system or legacy list where needed.
    static void setupDefaultExcludeFilePaths(ExcludedFiles &excludedFiles);
    // The list that setupDefaultExcludeFilePaths registers (after any copying).
    static QString defaultExcludeFileToRegister();
    void cleanUpdaterConfiguration();
    void cleanupGlobalNetworkConfiguration();
    void removeFileProviderDomainMapping();

    // Keys of the general section
    bool optionalServerNotifications() const;
    void setOptionalServerNotifications(bool show);
    bool showChatNotifications() const;
    void setShowChatNotifications(bool show);
    bool showCallNotifications() const;
    void setShowCallNotifications(bool show);
    bool showQuotaWarningNotifications() const;
    void setShowQuotaWarningNotifications(bool show);
    bool showInExplorerNavigationPane() const;
    void setShowInExplorerNavigationPane(bool show);
    int timeout() const;
    qint64 chunkSize() const;
    qint64 maxChunkSize() const;
    qint64 minChunkSize() const;
    std::chrono::milliseconds targetChunkUploadDuration() const;
    bool promptDeleteFiles() const;
    void setPromptDeleteFiles(bool promptDeleteFiles);
    int deleteFilesThreshold() const;
    void setDeleteFilesThreshold(int thresholdFileCount);
    bool monoIcons() const;
    void setMonoIcons(bool useMonoIcons);
    bool automaticLogDir() const;
    void setAutomaticLogDir(bool enabled);
    QString logDir() const;
    void setLogDir(const QString &dir);
    bool logDebug() const;
    void setLogDebug(bool enabled);
    int logExpire() const;
    void setLogExpire(int hours);
    bool logFlush() const;
    void setLogFlush(bool enabled);
    bool showExperimentalOptions() const;
    bool launchOnSystemStartup() const;
    void setLaunchOnSystemStartup(bool autostart);
    bool serverHasValidSubscription() const;
    void setServerHasValidSubscription(bool valid);
    QString desktopEnterpriseChannel() const;
    void setDesktopEnterpriseChannel(const QString &channel);
    int updateSegment() const;
    QString language() const;
    void setLanguage(const QString &language);
    uint lastSelectedAccount() const;
    void setLastSelectedAccount(uint accountIndex);
    QString overrideServerUrl() const;
    void setOverrideServerUrl(const QString &url);
    QString overrideLocalDir() const;
    void setOverrideLocalDir(const QString &localDir);
    bool isVfsEnabled() const;
    void setVfsEnabled(bool enabled);
    bool fileProviderDomainsAppSandboxMigrationCompleted() const;
    void setFileProviderDomainsAppSandboxMigrationCompleted(bool completed);
    bool showConfigBackupWarning() const;
    bool sendData() const;
    void setSendData(bool send);
    bool moveToTrash() const;
    void setMoveToTrash(bool enabled);
    bool forceLoginV2() const;
    void setForceLoginV2(bool enabled);
    bool showMainDialogAsNormalWindow() const;
    bool confirmExternalStorage() const;
    void setConfirmExternalStorage(bool enabled);
    bool useNewBigFolderSizeLimit() const;
    // first is whether the limit is on, second the size in megabytes, matching the two arguments
    // of setNewBigFolderSizeLimit.
    std::pair<bool, qint64> newBigFolderSizeLimit() const;
    void setNewBigFolderSizeLimit(bool isChecked, qint64 mbytes);
    bool notifyExistingFoldersOverLimit() const;
    void setNotifyExistingFoldersOverLimit(bool notify);
    bool stopSyncingExistingFoldersOverLimit() const;
    void setStopSyncingExistingFoldersOverLimit(bool stopSyncing);
    // The getters default to no connection, but both setters require one, so every write names the
    // connection it applies to.
    bool skipUpdateCheck(const QString &connection = QString()) const;
    void setSkipUpdateCheck(bool skip, const QString &connection);
    bool autoUpdateCheck(const QString &connection = QString()) const;
    void setAutoUpdateCheck(bool autoCheck, const QString &connection);
    QString certificatePath() const;
    void setCertificatePath(const QString &cPath);

    // Intervals of the connection group
    std::chrono::milliseconds remotePollInterval(const QString &connection = QString()) const;
    void setRemotePollInterval(std::chrono::milliseconds interval, const QString &connection = QString());
    std::chrono::milliseconds forceSyncInterval(const QString &connection = QString()) const;
    std::chrono::milliseconds fullLocalDiscoveryInterval() const;
    std::chrono::milliseconds notificationRefreshInterval(const QString &connection = QString()) const;
    std::chrono::milliseconds updateCheckInterval(const QString &connection = QString()) const;

    // Update channels
    QStringList validUpdateChannels() const;
    QString defaultUpdateChannel() const;
    QString currentUpdateChannel() const;
    void setUpdateChannel(const QString &channel);

    // Proxy
    void setProxyType(int proxyType, const QString &host = QString(), int port = 0, bool needsAuth = false,
        const QString &user = QString(), const QString &pass = QString());
    // Forced to 0 when the theme demands the system proxy, whatever the file says.
    int proxyType() const;
    QString proxyHostName() const;
    int proxyPort() const;
    bool proxyNeedsAuth() const;
    QString proxyUser() const;
    QString proxyPassword() const;
    // Static key under which the proxy password is kept in the keychain; proxyPassword moves a
    // password still found in the settings file to this key.
    static QString keychainProxyPasswordKey();

    // Legacy global bandwidth limits
    int useUploadLimit() const;
    void setUseUploadLimit(int value);
    int useDownloadLimit() const;
    void setUseDownloadLimit(int value);
    int uploadLimit() const;
    void setUploadLimit(int kbytes);
    int downloadLimit() const;
    void setDownloadLimit(int kbytes);

    // Window geometry
    void saveGeometry(QWidget *w);
    void restoreGeometry(QWidget *w);
    void saveGeometryHeader(QHeaderView *header);
    void restoreGeometryHeader(QHeaderView *header);

    // Key names used by the getters and setters, public so other code can address the same
    // entries; the bandwidth accessors pass useUploadLimitC and the like straight to getValue and
    // setValue.
    static const QString clientVersionC;
    static const QString isVfsEnabledC;
    static const QString launchOnSystemStartupC;
    static const QString monoIconsC;
    static const QString optionalServerNotificationsC;
    static const QString showCallNotificationsC;
    static const QString showQuotaWarningNotificationsC;
    static const QString showChatNotificationsC;
    static const QString showInExplorerNavigationPaneC;
    static const QString confirmExternalStorageC;
    static const QString useNewBigFolderSizeLimitC;
    static const QString newBigFolderSizeLimitC;
    static const QString notifyExistingFoldersOverLimitC;
    static const QString stopSyncingExistingFoldersOverLimitC;
    static const QString moveToTrashC;
    static const QString updateChannelC;
    static const QString autoUpdateCheckC;
    static const QString useUploadLimitC;
    static const QString useDownloadLimitC;
    static const QString uploadLimitC;
    static const QString downloadLimitC;
    static const QString promptDeleteC;

private:
    // Parameter order here is key, default, group, unlike getValue's key, group, default; a
    // swapped call can still compile when the default is itself a string.
    QVariant userValue(const QString &key, const QVariant &defaultValue, const QString &group = QString()) const;
    void setUserValue(const QString &key, const QVariant &value, const QString &group = QString());
    // Takes the connection and a raw qint64 default, while the public interval getters deal in
    // milliseconds.
    qint64 connectionInterval(const QString &key, const QString &connection, qint64 defaultValue) const;
    // Minimum and maximum chunk size, each within its range and the minimum not above the
    // maximum.
    std::pair<qint64, qint64> chunkSizeBounds() const;
    QString connectionGroup(const QString &connection) const;
    // Its key, connection and bool default match the arguments the two update-check getters take.
    bool updateCheckSwitch(const QString &key, const QString &connection, bool defaultValue) const;
    QString systemConfigFilePath() const;
};

// A free function rather than a member, so it can be used without a ConfigFile; both paths are
// taken by value.
TWC_SYNC_EXPORT bool copy_dir_recursive(QString fromDir, QString toDir);

} // namespace TWC
