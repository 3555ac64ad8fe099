#pragma once

#include "account/account.h"
#include "folders/folder.h"
#include "result.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace TWC {

class AccountState;
class LockWatcher;
class ProgressInfo;
class RequestEtagJob;
class SocketApi;
class Vfs;

// The number of sync journals directly in a local folder.
int numberOfSyncJournals(const QString &path);

// The registry of synchronised folders, one per process, owned by the Application. It owns the
// folders, decides when each runs (one at a time), polls the server for changes and restores
// the folders from the settings at start-up.
class FolderMan : public QObject
{
    Q_OBJECT

public:
    enum PathValidityResult {
        Valid,
        InvalidLocation,
        ContainsSyncFolder,
        InsideSyncFolder,
        AlreadySyncedForAccount,
    };
    Q_ENUM(PathValidityResult)

    enum class ExistingPathPolicy {
        NewPathOnly = 0,
        ExistingPathAllowed = 1,
    };

    explicit FolderMan(QObject *parent = nullptr);
    ~FolderMan() override;
    FolderMan(const FolderMan &) = delete;
    FolderMan &operator=(const FolderMan &) = delete;

    static FolderMan *instance();

    // The number of folders set up.
    int setupFolders();
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);

    [[nodiscard]] const Folder::Map &map() const;
    [[nodiscard]] Folder *folder(const QString &alias) const;
    [[nodiscard]] Folder *folderForPath(const QString &path) const;
    // Fails with the user's explanation when a local folder holds the journals of more than one
    // account: that setup can lose data and is not supported.
    [[nodiscard]] Result<void, QString> checkSingleAccountPath(const QString &path) const;
    [[nodiscard]] QStringList localFilesForServerPath(const QString &serverPath, const AccountPtr &account = {}) const;
    [[nodiscard]] Folder *currentSyncFolder() const { return _currentSyncFolder; }
    [[nodiscard]] SocketApi *socketApi() const;
    [[nodiscard]] LockWatcher *lockWatcher() const { return _lockWatcher.get(); }
    [[nodiscard]] bool ignoreHiddenFiles() const;
    void setIgnoreHiddenFiles(bool ignore);

    // Null when the folder cannot be made; the caller schedules it.
    Folder *addFolder(TWC::AccountState *accountState, const FolderDefinition &folderDefinition);
    void removeFolder(Folder *folder);
    int unloadAndDeleteAllFolders();
    static bool ensureJournalGone(const QString &journalDbFile);

    void whitelistFolderPath(const QString &path);
    void blacklistFolderPath(const QString &path);
    void applyNetworkLimitsToRunningSyncs(const AccountPtr &account);
    void applyNetworkLimitsToAllRunningSyncs();
    void refreshAccountProxies();
    void leaveShare(const QString &localFile);
    void restartApplication();

    // Scheduling.
    void scheduleFolder(Folder *folder);
    void scheduleFolderForImmediateSync(Folder *folder);
    void scheduleFolderNext(Folder *folder);
    void scheduleAllFolders();
    void setSyncEnabled(bool enabled);
    [[nodiscard]] bool isSyncEnabled() const { return _syncEnabled; }
    [[nodiscard]] QList<Folder *> scheduleQueue() const { return _scheduledFolders; }
    [[nodiscard]] bool isAnySyncRunning() const;
    [[nodiscard]] bool isStartTimerActive() const { return _startScheduledSyncTimer.isActive(); }
    [[nodiscard]] int startTimerInterval() const { return _startScheduledSyncTimer.interval(); }

    // Remote change detection.
    static bool pushNotificationsFilesReady(const AccountPtr &account);
    void runEtagJobsIfPossible(const QList<Folder *> &folders);
    void runEtagJobIfPossible(Folder *folder);
    [[nodiscard]] RequestEtagJob *currentEtagJob() const { return _currEtagJob.data(); }
    // Whether the folder waits for its poll time to ask for its ETag.
    [[nodiscard]] bool isWaitingForPollTime(const Folder *folder) const;

    // The arithmetic of scheduling, apart from the registry's state.
    // The wait before the next run; lastDuration is unset without a last run.
    static qint64 startDelay(std::optional<qint64> lastSyncDuration, qint64 msecSinceLastSync, bool immediate);
    static std::chrono::milliseconds failureDelay(int consecutiveFailingSyncs);
    enum class TimeDecision { Skip, Overdue, Retry };
    struct TimeInputs
    {
        bool canSync = true;
        bool hasEtagJob = false;
        qint64 msecSinceLastSync = 0;
        qint64 forceSyncInterval = 0;
        int consecutiveFailingSyncs = 0;
        int anotherSyncNeeded = 0;
    };
    static TimeDecision timeSchedulerDecision(const TimeInputs &in);
    // Whether a folder may ask for its server root's ETag now; the first reason not to wins.
    enum class EtagStep { Run, SyncRunning, Scheduled, Disabled, Busy, PollTimeNotReached };
    struct EtagInputs
    {
        bool syncRunning = false;
        bool scheduled = false;
        bool disabled = false;
        bool busy = false;
        bool pushReady = false;
        qint64 msecSinceLastSync = 0;
        qint64 pollTime = 0;
    };
    struct EtagDecision
    {
        EtagStep step = EtagStep::Run;
        // With PollTimeNotReached: how long until the poll time is reached.
        qint64 waitMsec = 0;
    };
    static EtagDecision etagDecision(const EtagInputs &in);

    // Seams: the real intervals are too long to wait for in tests.
    void setTimeSchedulerInterval(std::chrono::milliseconds interval);
    void setEtagPollInterval(std::chrono::milliseconds interval);
    void setFailureDelayFunction(std::function<std::chrono::milliseconds(int)> delay);
    void setRestartHandler(std::function<void()> restart) { _restartHandler = std::move(restart); }

    // New-folder paths and the tray.
    // The message is empty exactly when the path is valid.
    [[nodiscard]] QPair<PathValidityResult, QString> checkPathValidityForNewFolder(const QString &path, const QUrl &serverUrl = QUrl()) const;
    [[nodiscard]] QString findFreePathForNewSyncFolder(const QString &basePath, const QUrl &serverUrl, ExistingPathPolicy policy) const;
    bool startFromScratch(const QString &localFolder);
    static void trayOverallStatus(const QList<Folder *> &folders, SyncResult::Status *status, bool *unresolvedConflicts,
        const ProgressInfo **progress);
    static QString trayTooltipStatusString(SyncResult::Status syncStatus, bool hasUnresolvedConflicts, bool paused,
        const ProgressInfo *progress);

signals:
    void folderSyncStateChange(TWC::Folder *folder);
    // A folder's Folder::existingFolderNowBigNotice, passed on.
    void existingFolderNowBigNotice(TWC::Folder *folder, const QString &path, bool syncingStopped);
    void scheduleQueueChanged();
    void folderListChanged(const TWC::Folder::Map &folders);
    void wipeDone(TWC::AccountState *account, bool success);

public slots:
    void slotAccountStateChanged();
    void slotScheduleAppRestart();
    void slotSyncOnceFileUnlocks(const QString &path);
    void slotScheduleETagJob(const QString &alias, TWC::RequestEtagJob *job);
    void slotWipeFolderForAccount(TWC::AccountState *accountState);
    void forceSyncForFolder(TWC::Folder *folder);
    void removeE2eFiles(const TWC::AccountPtr &account) const;
    void slotServerVersionChanged(const TWC::AccountPtr &account);

private slots:
    void slotFolderSyncPaused(TWC::Folder *folder, bool paused);
    void slotFolderCanSyncChanged();
    void slotFolderSyncStarted();
    void slotFolderSyncFinished(const TWC::SyncResult &result);
    void slotRunOneEtagJob();
    void slotEtagJobDestroyed(QObject *object);
    void slotStartScheduledFolderSync();
    void slotEtagPollTimerTimeout();
    void slotAccountRemoved(TWC::AccountState *accountState);
    void slotRemoveFoldersForAccount(TWC::AccountState *accountState);
    void slotForwardFolderSyncStateChange();
    void slotWatchedFileUnlocked(const QString &path);
    void slotScheduleFolderByTime();
    void slotSetupPushNotifications(const TWC::Folder::Map &folders);
    void slotProcessFilesPushNotification(TWC::Account *account);
    void slotProcessFileIdsPushNotification(TWC::Account *account, const QList<qint64> &fileIds);
    void slotConnectToPushNotifications(const TWC::AccountPtr &account);
    void slotLeaveShare(const QString &localFile, const QByteArray &folderToken = QByteArray());

private:
    Folder *addFolderInternal(FolderDefinition folderDefinition, AccountState *accountState, std::unique_ptr<Vfs> vfs);
    void unloadFolder(Folder *folder);
    // The first step of taking a folder away: a run of it that goes (however it was started:
    // by the scheduler, an account, a lock, a file edited locally) is terminated. True when
    // the folder must wait for that run's end; hand it to releaseFolder().
    bool terminateForRemoval(Folder *folder);
    void releaseFolder(Folder *folder, bool wasRunning);
    void registerFolderWithSocketApi(Folder *folder);
    void startScheduledSyncSoon();
    void enqueue(Folder *folder);
    bool removeFromQueue(Folder *folder);
    void runEtagJobWhenPollTimeReached(Folder *folder, qint64 waitMsec);
    void stopWaitingForPollTime(Folder *folder);
    void addPathToSelectiveSyncList(const QString &path, bool white);
    // Sets up the folders `aliases` of the group `settings` is in.
    void setupFoldersHelper(QSettings &settings, const QStringList &aliases, AccountState *accountState,
        const QStringList &ignoreKeys, bool backwardsCompatible, bool foldersWithPlaceholders);
    int setupFoldersMigration();
    void setupLegacyFolder(const QString &fileNamePath, AccountState *accountState);
    QString freeBackupPath(const QString &path) const;

    QSet<Folder *> _disabledFolders;
    Folder::Map _folderMap;
    QString _folderConfigPath;
    Folder *_currentSyncFolder = nullptr;
    QPointer<Folder> _lastSyncFolder;
    bool _syncEnabled = true;
    QSet<QString> _additionalBlockedFolderAliases;
    QTimer _etagPollTimer;
    QPointer<RequestEtagJob> _currEtagJob;
    std::unique_ptr<LockWatcher> _lockWatcher;
    QTimer _timeScheduler;
    QList<Folder *> _scheduledFolders;
    QTimer _startScheduledSyncTimer;
    bool _nextSyncShouldStartImmediately = false;
    std::unique_ptr<SocketApi> _socketApi;
    bool _appRestartRequired = false;
    std::function<std::chrono::milliseconds(int)> _failureDelay;
    std::function<void()> _restartHandler;

    static FolderMan *_instance;
};

} // namespace TWC
