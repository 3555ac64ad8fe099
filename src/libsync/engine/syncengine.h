#pragma once

#include "item/errorcategory.h"
#include "engine/localdiscoveryenums.h"
#include "item/syncfileitem.h"
#include "syncfilestatus.h"
#include "item/syncoptions.h"
#include "twcsynclib.h"
#include "utility.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcEngine)

class Account;
using AccountPtr = QSharedPointer<Account>;
class DiscoveryPhase;
class ExcludedFiles;
class LocalListingGate;
class ProgressInfo;
class SyncFileStatusTracker;
class SyncJournalDb;
class TallowinPropagator;
class Vfs;

// Synchronises one local folder with one server folder, one run at a time and one run in the
// whole process. The folder object owns it, connects to its signals and starts each run with a
// queued startSync(); every run that got past the first checks ends with exactly one finished().
// It shares the journal and the account with the folder and never deletes the journal.
class TWC_SYNC_EXPORT SyncEngine : public QObject
{
    Q_OBJECT
public:
    enum FollowUpRequest {
        NoFollowUp = 0,
        FollowUpNow = 1,
        FollowUpLater = 2,
    };
    Q_ENUM(FollowUpRequest)

    // Restricts the next run to one file of one directory.
    struct TWC_SYNC_EXPORT SingleItemDiscoveryOptions
    {
        QString directoryPath;
        QString filePath;
        SyncFileItemPtr directoryItem;

        [[nodiscard]] bool isValid() const;
    };

    // A single-shot timer that starts a run for the files it holds.
    class TWC_SYNC_EXPORT ScheduledSyncTimer : public QTimer
    {
    public:
        QSet<QString> files;
    };

    struct ScheduledSyncBucket
    {
        qint64 delaySecs = 0;
        QStringList files;
    };

    SyncEngine(AccountPtr account, const QString &localPath, const SyncOptions &options, const QString &remotePath,
        SyncJournalDb *journal);
    ~SyncEngine() override;

    static bool s_anySyncRunning;
    // The default age in ms below which a local file counts as still being written; the run
    // takes its own value from its options, the folder's follow-up timer reads this one.
    static constexpr qint64 minimumFileAgeForUpload = 2000;

    [[nodiscard]] AccountPtr account() const;
    [[nodiscard]] QString localPath() const { return _localPath; }
    [[nodiscard]] SyncJournalDb *journal() const { return _journal; }
    [[nodiscard]] ExcludedFiles &excludedFiles() { return *_excludedFiles; }
    [[nodiscard]] bool ignoreHiddenFiles() const { return _ignoreHiddenFiles; }
    [[nodiscard]] const SingleItemDiscoveryOptions &singleItemDiscoveryOptions() const
    {
        return _singleItemDiscoveryOptions;
    }
    [[nodiscard]] bool shouldDiscoverLocally(const QString &path) const;
    [[nodiscard]] bool isSyncRunning() const { return _runInProgress; }
    [[nodiscard]] FollowUpRequest followUp() const { return _followUp; }
    [[nodiscard]] LocalDiscoveryEnums::LocalDiscoveryStyle lastLocalDiscoveryStyle() const
    {
        return _usedLocalDiscoveryStyle;
    }
    [[nodiscard]] SyncFileStatusTracker &syncFileStatusTracker() { return *_statusTracker; }
    [[nodiscard]] const SyncOptions &syncOptions() const { return _syncOptions; }
    [[nodiscard]] const ProgressInfo &progressInfo() const { return *_progressInfo; }
    void setFilesystemPermissionsReliable(bool reliable) { _filesystemPermissionsReliable = reliable; }

    // Whether the engine itself wrote this (clean, absolute) path within the last 3 s.
    [[nodiscard]] bool wasFileTouched(const QString &fn) const;

    // Bring the journal and the placeholders in line when a folder leaves or enters a
    // virtual-file mode.
    static void wipeVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs);
    static void switchToVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs);

    // Delayed single-file runs, grouped by `threshold` seconds.
    [[nodiscard]] QHash<qint64, ScheduledSyncBucket> groupNeededScheduledSyncRuns(qint64 threshold) const;
    [[nodiscard]] QSharedPointer<ScheduledSyncTimer> nearbyScheduledSyncTimer(qint64 secs, qint64 threshold) const;
    [[nodiscard]] const QList<QSharedPointer<ScheduledSyncTimer>> &scheduledSyncTimers() const
    {
        return _delayedSyncTimers;
    }

    // True when the item is blacklisted now (it is then turned into an ignored item).
    bool checkErrorBlacklisting(SyncFileItem &item);

signals:
    void rootEtag(const QByteArray &etag, const QDateTime &time);
    void rootFileIdReceived(qint64 fileId);
    // Receivers may change the list; the propagator gets what they leave.
    void aboutToPropagate(TWC::SyncFileItemVector &items);
    void itemCompleted(const TWC::SyncFileItemPtr &item, TWC::ErrorCategory category);
    void transmissionProgress(const TWC::ProgressInfo &progress);
    void itemDiscovered(const TWC::SyncFileItemPtr &item);
    void syncError(const QString &message, TWC::ErrorCategory category = TWC::ErrorCategory::NoError);
    void addErrorToGui(TWC::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
        TWC::ErrorCategory category);
    void finished(bool success);
    void started();
    // The mass-deletion question: call `f` once, with true to cancel the run.
    void aboutToRemoveAllFiles(TWC::SyncFileItem::Direction direction, std::function<void(bool)> f);
    void newBigFolder(const QString &folder, bool isExternal);
    void existingFolderNowBig(const QString &folder);
    void seenLockedFile(const QString &fileName);
    void lockFileDetected(const QString &lockFile);

public slots:
    void setSingleItemDiscoveryOptions(const TWC::SyncEngine::SingleItemDiscoveryOptions &singleItemDiscoveryOptions);
    void startSync();
    void abort();
    void setNetworkLimits(int upload, int download);
    void setSyncOptions(const TWC::SyncOptions &options) { _syncOptions = options; }
    void setIgnoreHiddenFiles(bool ignore) { _ignoreHiddenFiles = ignore; }
    void setLocalDiscoveryOptions(TWC::LocalDiscoveryEnums::LocalDiscoveryStyle style,
        std::set<QString> paths = {});
    void addAcceptedInvalidFileName(const QString &filePath);
    void setLocalDiscoveryEnforceWindowsFileNameCompatibility(bool value);

private slots:
    void slotFolderDiscovered(bool local, const QString &folder);
    void slotRootEtagReceived(const QByteArray &etag, const QDateTime &time);
    void slotRootFileIdReceived(qint64 fileId);
    void slotItemDiscovered(const TWC::SyncFileItemPtr &item);
    void slotNewItem(const TWC::SyncFileItemPtr &item);
    void slotItemCompleted(const TWC::SyncFileItemPtr &item, TWC::ErrorCategory category);
    void slotDiscoveryFinished();
    void slotPropagationFinished(TWC::SyncFileItem::Status status);
    void slotProgress(const TWC::SyncFileItem &item, qint64 current);
    void slotCleanPollsJobAborted(const QString &error, TWC::ErrorCategory category);
    void detectFileLock(const TWC::SyncFileItemPtr &item);
    void slotAddTouchedFile(const QString &fn);
    void slotClearTouchedFiles();
    void slotSummaryError(const QString &message);
    void slotInsufficientLocalStorage();
    void slotInsufficientRemoteStorage();
    void slotScheduleFilesDelayedSync();
    void slotUnscheduleFilesDelayedSync();
    void slotCleanupScheduledSyncTimers();
    void remnantReadOnlyFolderDiscovered(const TWC::SyncFileItemPtr &item);

private:
    // Ends a run that failed during set-up: the error, then finalize(false).
    void failRun(const QString &message, ErrorCategory category);
    bool unlockLeftoverEncryptedFolders();
    void processCaseClashConflictsBeforeDiscovery();
    bool updateMetadataOfDownloadedItem(const SyncFileItemPtr &item);
    [[nodiscard]] bool shouldRestartSync() const;
    bool handleMassDeletion();
    void cancelSyncOrContinue(bool cancel);
    void handleRemnantReadOnlyFolders();
    void finishSync();
    void restoreOldFiles(SyncFileItemVector &items);
    void deleteStaleDownloadInfos(const SyncFileItemVector &items);
    void deleteStaleUploadInfos(const SyncFileItemVector &items);
    void deleteStaleErrorBlacklistEntries(const SyncFileItemVector &items);
    void conflictRecordMaintenance();
    void caseClashConflictRecordMaintenance();
    void finalize(bool success);
    void scheduledSyncTimerFired(const QSharedPointer<ScheduledSyncTimer> &timer);
    void unscheduleFile(const QString &file);
    void dropGoneScheduledFiles();

    SyncFileItemVector _runItems;
    AccountPtr _account;
    bool _itemsAdded = false;
    bool _runInProgress = false;
    // The account's count of operations that failed for want of the hardware token's PIN,
    // at the start of the run.
    quint64 _missingPinFailuresAtStart = 0;
    QString _localPath;
    QString _remotePath;
    QByteArray _rootEtag;
    bool _rootFileIdSeen = false;
    qint64 _rootFileId = 0;
    SyncJournalDb *_journal;
    std::unique_ptr<DiscoveryPhase> _discovery;
    // The local listings of every run's discovery that may still read: they read the journal
    // and the virtual-file object this engine was given, so they end before the engine does. Not
    // only the last run's: a run's phase (whose deletion waits for its listings) may outlive
    // the start of the next run when its deferred deletion waits for a nested event loop.
    std::vector<std::weak_ptr<LocalListingGate>> _localListings;
    QSharedPointer<TallowinPropagator> _propagator;
    QSet<QString> _bulkUploadBlackList;
    QSet<QString> _conflictFilesSeen;
    std::unique_ptr<ProgressInfo> _progressInfo;
    std::unique_ptr<ExcludedFiles> _excludedFiles;
    std::unique_ptr<SyncFileStatusTracker> _statusTracker;
    Utility::StopWatch _runStopWatch;
    bool _hasUnchangedItems = false;
    bool _hasRemovals = false;
    bool _ignoreHiddenFiles = false;
    int _uploadLimit = 0;
    int _downloadLimit = 0;
    SyncOptions _syncOptions;
    FollowUpRequest _followUp = NoFollowUp;
    bool _restartRequested = false;
    std::multimap<QElapsedTimer, QString> _touchedPaths;
    QElapsedTimer _lastProgressUpdate;
    QTimer _clearTouchedTimer;
    QSet<QString> _reportedErrors;
    LocalDiscoveryEnums::LocalDiscoveryStyle _usedLocalDiscoveryStyle = LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly;
    LocalDiscoveryEnums::LocalDiscoveryStyle _localDiscoveryStyle = LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly;
    std::set<QString> _localDiscoveryPaths;
    QStringList _acceptedInvalidFileNames;
    bool _enforceWindowsFileNameCompatibility = false;
    QList<QSharedPointer<ScheduledSyncTimer>> _delayedSyncTimers;
    QHash<QString, QSharedPointer<ScheduledSyncTimer>> _delayedSyncTimerByFile;
    SingleItemDiscoveryOptions _singleItemDiscoveryOptions;
    SyncFileItemVector _remnantReadOnlyFolders;
    bool _filesystemPermissionsReliable = true;
    // The guard of the open mass-deletion question; an answer whose guard is gone is late.
    QPointer<QObject> _massDeletionGuard;
    // A delayed-sync timer fired while a run was going: run again when it ends.
    bool _delayedSyncPending = false;
};

} // namespace TWC

Q_DECLARE_METATYPE(TWC::SyncEngine::SingleItemDiscoveryOptions)
