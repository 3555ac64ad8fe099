#pragma once

#include "accounts/accountstate.h"
#include "engine/syncengine.h"
#include "engine/syncresult.h"
#include "folders/folderdefinition.h"
#include "item/syncoptions.h"
#include "webdav/requestetagjob.h"
#include "engine/localdiscoveryenums.h"
#include "pinstate.h"
#include "syncjournaldb.h"

#include <QElapsedTimer>
#include <QMap>
#include <QMetaObject>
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
class Capabilities;
class ConfigFile;
class FolderWatcher;
class LocalDiscoveryTracker;
class ProgressInfo;
class RequestEtagJob;
class SyncRunFileLog;
class Vfs;

// One synchronised folder: a local directory paired with a server path, its journal, its engine
// and the outcome of its last run. The registry creates, schedules and deletes folders.
class Folder : public QObject
{
    Q_OBJECT

public:
    using Map = QMap<QString, Folder *>;
    using Clock = std::function<std::chrono::milliseconds()>;

    enum class ChangeReason {
        Other = 0,
        UnLock = 1,
    };
    Q_ENUM(ChangeReason)

    Folder(const FolderDefinition &definition, AccountState *accountState, std::unique_ptr<Vfs> vfs, QObject *parent = nullptr);
    ~Folder() override;

    [[nodiscard]] QString alias() const;
    // The canonical local path, with a trailing "/".
    [[nodiscard]] QString path() const;
    [[nodiscard]] QString cleanPath() const;
    [[nodiscard]] QString shortGuiLocalPath() const;
    [[nodiscard]] QString remotePath() const;
    [[nodiscard]] QString remotePathTrailingSlash() const;
    [[nodiscard]] QString shortGuiRemotePathOrAppName() const;
    [[nodiscard]] QUrl remoteUrl() const;
    [[nodiscard]] QString filePath(const QString &fileName) const;
    [[nodiscard]] QString relativePathOfLocalFile(const QString &localPath) const;
    [[nodiscard]] AccountState *accountState() const;
    [[nodiscard]] const FolderDefinition &definition() const { return _definition; }

    [[nodiscard]] bool syncPaused() const { return _definition.paused; }
    void setSyncPaused(bool paused);
    [[nodiscard]] bool canSync() const;
    [[nodiscard]] SyncResult syncResult() const { return _syncResult; }
    void setSyncResultStatus(SyncResult::Status status);
    void prepareToSync();
    [[nodiscard]] bool isSyncRunning() const;
    virtual bool isBusy() const { return isSyncRunning(); }
    [[nodiscard]] bool ignoreHiddenFiles() const { return _definition.ignoreHiddenFiles; }
    void setIgnoreHiddenFiles(bool ignore);
    [[nodiscard]] bool virtualFilesEnabled() const;
    [[nodiscard]] bool supportsSelectiveSync() const;
    [[nodiscard]] bool vfsSwitchPending() const { return _vfsSwitchPending; }
    void setVfsSwitchPending(bool pending) { _vfsSwitchPending = pending; }
    void setVirtualFilesEnabled(bool enabled);
    void setRootPinState(PinState state);
    void switchToVirtualFiles();
    void saveIfSwitchedToVirtualFiles();

    [[nodiscard]] SyncEngine &syncEngine() { return *_engine; }
    [[nodiscard]] SyncJournalDb &journalDb() { return _journal; }
    // The virtual-file plug-in of the folder (the "off" plug-in without virtual files).
    [[nodiscard]] Vfs *vfs() const { return _vfs.data(); }
    [[nodiscard]] RequestEtagJob *etagJob() const;
    [[nodiscard]] qint64 msecSinceLastSync() const;
    [[nodiscard]] qint64 msecLastSyncDuration() const { return _lastSyncDuration; }
    [[nodiscard]] int consecutiveFailingSyncs() const { return _consecutiveFailingSyncs; }
    [[nodiscard]] int consecutiveFollowUpSyncs() const { return _consecutiveFollowUpSyncs; }
    [[nodiscard]] QByteArray lastEtag() const { return _lastEtag; }
    [[nodiscard]] qint64 rootFileId() const { return _rootFileId; }
    [[nodiscard]] bool hasFileIds(const QList<qint64> &fileIds);
    [[nodiscard]] FolderWatcher *folderWatcher() const { return _folderWatcher; }

    [[nodiscard]] bool isFileExcludedAbsolute(const QString &fullPath) const;
    [[nodiscard]] bool isFileExcludedRelative(const QString &relativePath) const;
    [[nodiscard]] bool pathIsIgnored(const QString &path) const;

    void setSaveBackwardsCompatible(bool save) { _saveBackwardsCompatible = save; }
    void setSaveInFoldersWithPlaceholders() { _saveInFoldersWithPlaceholders = true; }
    void saveToSettings() const;
    void removeFromSettings() const;
    virtual void wipeForRemoval();

    // The run.
    [[nodiscard]] SyncOptions buildSyncOptions() const;
    void applyNetworkLimits();
    void acceptInvalidFileName(const QString &relativePath);
    // The user keeps the name the server uses: the local case-clash copy and its record go.
    void acceptCaseClashConflictFileName(const QString &relativePath);

    // The settings and capabilities that decide a run's options.
    struct OptionInputs
    {
        std::pair<bool, qint64> newBigFolderSizeLimitMb { false, 0 };
        bool confirmExternalStorage = false;
        bool moveToTrash = false;
        int serverMaxConcurrentUploads = 0;
        bool http2 = false;
        qint64 serverMaxChunkSize = 0;
        qint64 configMinChunkSize = 0;
        qint64 configMaxChunkSize = 0;
        qint64 configChunkSize = 0;
    };
    static SyncOptions makeSyncOptions(const OptionInputs &in);

    struct DiscoveryInputs
    {
        bool singleItemValid = false;
        bool singleItemParentIsRoot = false;
        bool hasWatcher = false;
        bool watcherReliable = false;
        // Unset until the first full local discovery.
        std::optional<qint64> msecSinceFullDiscovery {};
        qint64 fullDiscoveryInterval = 0;
    };
    enum class DiscoveryChoice { SingleItem, FromDatabase, Full };
    static DiscoveryChoice chooseLocalDiscovery(const DiscoveryInputs &in);
    static SyncResult::Status finishedStatus(bool hasErrors, bool errorsSilenced, bool hasUnsyncedFiles, bool paused);
    static void resetFullLocalDiscoveryInterval();
    // The follow-up counter after a run and whether the folder runs again soon.
    static std::pair<int, bool> nextFollowUp(int consecutiveFollowUps, SyncEngine::FollowUpRequest request);

    // Change handling.
    void registerFolderWatcher();
    void scheduleThisFolderSoon();
    void setScheduleDelay(std::chrono::milliseconds delay) { _scheduleSelfTimer.setInterval(delay); }
    void appendToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType list);
    void removeFromSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType list);
    void whitelistPath(const QString &path);
    void blacklistPath(const QString &path);
    // Once the account's encryption is set up, the encrypted folders that discovery took out
    // of the sync because it was not go back in: off the black list (what the user put there
    // stays), listed on the server again, and the folder scheduled. After a running sync.
    void letEncryptedFoldersBackIn();
    // Writes `blackList` (without `foldersBack`) and schedules those folders for discovery.
    void takeEncryptedFoldersOffBlackList(const QStringList &blackList, const QStringList &foldersBack);
    void migrateBlackListPath(const QString &legacyPath);

    // Time since the last run and the like are measured with this clock; tests replace it. The
    // last run then counts as done at the new clock's now, as for a folder just made.
    void setClock(Clock clock);

signals:
    void syncStateChange();
    void syncStarted();
    void syncFinished(const TWC::SyncResult &result);
    void progressInfo(const TWC::ProgressInfo &progress);
    void newBigFolderDiscovered(const QString &path);
    // An already synced folder grew over the size limit (`path` as the engine reported it);
    // the tray offers to keep or stop syncing it. `syncingStopped`: it is on the black list.
    void existingFolderNowBigNotice(TWC::Folder *folder, const QString &path, bool syncingStopped);
    void syncPausedChanged(TWC::Folder *folder, bool paused);
    void canSyncChanged();
    void watchedFileChangedExternally(const QString &path);

public slots:
    void slotTerminateSync();
    void slotAboutToRemoveAllFiles(TWC::SyncFileItem::Direction direction, std::function<void(bool)> callback);
    void startSync(const QStringList &pathList = QStringList());
    int slotDiscardDownloadProgress();
    int downloadInfoCount();
    void slotWipeErrorBlacklist();
    int errorBlackListEntryCount();
    void slotWatchedPathChanged(const QString &path, TWC::Folder::ChangeReason reason);
    void slotFilesLockReleased(const QSet<QString> &files);
    void slotFilesLockImposed(const QSet<QString> &files);
    void slotLockedFilesFound(const QSet<QString> &files);
    void implicitlyHydrateFile(const QString &relativepath);
    void schedulePathForLocalDiscovery(const QString &relativePath);
    void slotDevaZuruFullLocalDiscovery();
    void setSilenceErrorsUntilDevaZuru(bool silence);
    void removeLocalE2eFiles();

private slots:
    void slotSyncStarted();
    void slotSyncFinished(bool success);
    void disconnectFolderWatcher();
    void slotSyncError(const QString &message, TWC::ErrorCategory category);
    void slotAddErrorToGui(TWC::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
        TWC::ErrorCategory category);
    void slotTransmissionProgress(const TWC::ProgressInfo &progress);
    void slotItemCompleted(const TWC::SyncFileItemPtr &item, TWC::ErrorCategory category);
    void slotRunEtagJob();
    void etagRetrieved(const QByteArray &etag, const QDateTime &time);
    void etagRetrievedFromSyncEngine(const QByteArray &etag, const QDateTime &time);
    void rootFileIdReceivedFromSyncEngine(qint64 fileId);
    void slotEmitFinishedDelayed();
    void slotNewBigFolderDiscovered(const QString &path, bool isExternal);
    void slotExistingFolderNowBig(const QString &path);
    void slotLogPropagationStart();
    void slotScheduleThisFolder();
    void slotFolderConflicts(const QString &folder, const QStringList &conflictPaths);
    void warnOnNewExcludedItem(const TWC::SyncJournalFileRecord &record, const QString &relativePath);
    void slotWatcherUnreliable(const QString &message);
    void slotHydrationStarts();
    void slotHydrationDone();
    void slotHydrationFailed(int errorCode, int statusCode, const QString &errorString, const QString &fileName);
    void slotCapabilitiesChanged();

private:
    bool checkLocalPath();
    void startVfs();
    void showSyncResultPopup();
    void correctPlaceholderFiles();
    void startEngine();
    void startEngineForAccount();
    void connectLockSignals();
    // Puts a big folder on the list the user decides on, announced once; false when the journal
    // cannot read the list.
    bool addUndecidedBigFolder(const QString &entry);
    // Asks the server to lock or unlock one file; the next run follows a success.
    void requestLockState(const SyncJournalFileRecord &rec, SyncFileItemEnums::LockStatus status,
        SyncFileItemEnums::LockOwnerType ownerType, QMetaObject::Connection &successConnection, QMetaObject::Connection &errorConnection);
    [[nodiscard]] std::chrono::milliseconds now() const { return _clock(); }
    [[nodiscard]] std::unique_ptr<QSettings> accountSettings() const;

    AccountStatePtr _accountState;
    FolderDefinition _definition;
    QString _canonicalLocalPath;
    SyncResult _syncResult;
    // The result of the run that ended, as it ended: told once the finish delay has passed.
    SyncResult _finishedSyncResult;
    SyncJournalDb _journal;
    std::unique_ptr<SyncEngine> _engine;
    QPointer<RequestEtagJob> _requestEtagJob;
    QByteArray _lastEtag;
    Clock _clock;
    std::chrono::milliseconds _lastSyncDone {};
    std::chrono::milliseconds _lastSyncStart {};
    std::optional<std::chrono::milliseconds> _lastFullLocalDiscovery;
    qint64 _lastSyncDuration = 0;
    int _consecutiveFailingSyncs = 0;
    int _consecutiveFollowUpSyncs = 0;
    std::unique_ptr<SyncRunFileLog> _fileLog;
    QTimer _scheduleSelfTimer;
    QTimer _finishedDelayTimer;
    bool _saveBackwardsCompatible = false;
    bool _saveInFoldersWithPlaceholders = false;
    bool _vfsSwitchPending = false;
    // Encrypted folders wait for the running sync to end before they go back in.
    bool _encryptedFoldersBackAfterSync = false;
    bool _hasSwitchedToVfs = false;
    bool _silenceErrorsUntilNextSync = false;
    // From the start of a run until its end has been handled.
    bool _runActive = false;
    // From the start of a run until its engine is started (the start waits for the event
    // loop); a termination in between clears it, and the engine then does not start.
    bool _engineStartPending = false;
    FolderWatcher *_folderWatcher = nullptr;
    std::unique_ptr<LocalDiscoveryTracker> _localDiscoveryTracker;
    QSharedPointer<Vfs> _vfs;
    QMetaObject::Connection _lockSuccess;
    QMetaObject::Connection _lockError;
    QMetaObject::Connection _unlockSuccess;
    QMetaObject::Connection _unlockError;
    qint64 _rootFileId = 0;
};

} // namespace TWC
