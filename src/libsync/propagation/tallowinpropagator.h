#pragma once

#include "transfers/bandwidthmanager.h"
#include "item/errorcategory.h"
#include "propagation/propagatorjob.h"
#include "result.h"
#include "filesystem/rootedpath.h"
#include "item/syncfileitem.h"
#include "item/syncoptions.h"
#include "twcsynclib.h"
#include "vfs.h"

#include <QHash>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QTimer>

#include <deque>
#include <memory>
#include <vector>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPropagator)
TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcDirectory)
TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcRootDirectory)
TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcCleanupPolls)

class Account;
class FolderMetadata;
using AccountPtr = QSharedPointer<Account>;
class SyncJournalDb;
class PropagateItemJob;
class PropagateDirectory;
class PropagateRootDirectory;
class PropagatorCompositeJob;
class HandleCloser;

// Free space that downloads leave on the local disk (TALLOWIN_FREE_SPACE_BYTES).
TWC_SYNC_EXPORT qint64 freeSpaceLimit();
// Below this a download is refused outright (TALLOWIN_CRITICAL_FREE_SPACE_BYTES).
TWC_SYNC_EXPORT qint64 criticalFreeSpaceLimit();

// Carries out one sync run's decisions. The engine creates one per run, sets the options,
// hands it the sorted item list and releases it after `finished`, which comes exactly once.
// Every job reaches the run's state and services through PropagatorJob::propagator().
class TWC_SYNC_EXPORT TallowinPropagator : public QObject
{
    Q_OBJECT
public:
    enum DiskSpaceResult {
        DiskSpaceOk = 0,
        DiskSpaceBelowLimit = 1,
        DiskSpaceCritical = 2,
    };

    TallowinPropagator(AccountPtr account, const QString &localDir, const QString &remoteDir,
        SyncJournalDb *journal, QSet<QString> &bulkUploadBlackList);
    ~TallowinPropagator() override;

    SyncJournalDb *const _journal;
    bool _finishedEmitted = false;
    int _downloadLimit = 0;
    int _uploadLimit = 0;
    BandwidthManager _bandwidthManager;
    bool _abortRequested = false;
    // Item jobs with a request in flight; the scheduler counts them against the limits.
    QList<PropagateItemJob *> _activeJobList;
    bool _anotherSyncNeeded = false;
    QHash<QString, qint64> _folderQuota;
    qint64 _chunkSize = 10 * 1000 * 1000;
    // Folders renamed in this run, old relative path to new one.
    QMap<QString, QString> _folderRenames;

    void setSyncOptions(const SyncOptions &syncOptions);
    [[nodiscard]] const SyncOptions &syncOptions() const { return _syncOptions; }
    [[nodiscard]] AccountPtr account() const { return _account; }
    [[nodiscard]] QString localPath() const { return _localDir; }
    [[nodiscard]] QString remotePath() const { return _remoteDir; }
    [[nodiscard]] QString fullLocalPath(const QString &tmpFileName) const;
    // An entry of the local folder, reached without following links from the folder's
    // descriptor, which the propagator holds for its run.
    [[nodiscard]] RootedPath localEntry(const QString &relativePath,
        RootedPath::Parents parents = RootedPath::Parents::Existing) const;
    [[nodiscard]] QString fullRemotePath(const QString &tmpFileName) const;
    [[nodiscard]] QString fulllRemotePathToPathInSyncJournalDb(const QString &fullRemotePath) const;
    void reportProgress(const SyncFileItem &item, qint64 bytes);

    // The metadata of an encrypted folder as a download of this run fetched it. A run never
    // changes the entry of a file it downloads (the file is not uploaded, renamed or removed
    // by the same run, and new metadata keeps the entries' own keys), so one fetch per folder
    // serves every download in it; the tag check stays the last word on each file.
    [[nodiscard]] QSharedPointer<FolderMetadata> downloadFolderMetadata(const QString &remoteFolderPath) const;
    // True when the caller is to fetch the folder's metadata itself: none is known and no other
    // download is fetching it. Otherwise it waits for downloadFolderMetadataFetched.
    bool claimDownloadFolderMetadataFetch(const QString &remoteFolderPath);
    // Ends a claimed fetch: with the metadata, or with none when it failed or was given up
    // (a waiting download then fetches on its own).
    void endDownloadFolderMetadataFetch(const QString &remoteFolderPath, const QSharedPointer<FolderMetadata> &metadata);

    void start(SyncFileItemVector &&items);
    void abort();

    // For a local operation whose journal changes are written: commits them in groups, at
    // the latest a second later and at the end of the run.
    void localOperationRecorded();
    // Commits what local operations left uncommitted.
    void commitJournal();
    // Closes descriptors of removed folders off this thread; made on first use.
    HandleCloser &handleCloser();

    // A job for the item, or null when its instruction asks for none.
    PropagatorJob *createJob(const SyncFileItemPtr &item);
    std::unique_ptr<PropagateItemJob> createUploadJob(SyncFileItemPtr item, bool deleteExisting);

    void scheduleNextJob();
    // Deletes a finished job once control is back in the event loop, as deleteLater() would,
    // with one posted event for all the jobs that finish in one turn.
    void disposeJob(PropagatorJob *job);
    // During a scheduling pass, takes a group that ran out of work and ends it when the pass
    // is over, outside the walk that found it. False outside a pass.
    bool finalizeAfterPass(PropagatorCompositeJob *group);
    // Whether the requests in flight leave room to start one more job.
    [[nodiscard]] bool roomForAnotherJob() const;
    [[nodiscard]] int maximumActiveTransferJob() const;
    [[nodiscard]] int hardMaximumActiveJob() const;
    [[nodiscard]] static constexpr qint64 smallFileSize() { return 100 * 1024; }

    [[nodiscard]] DiskSpaceResult diskSpaceCheck() const;
    // False when neither the journal nor this run knows an encrypted folder: then no item is
    // inside one, and its jobs need not look for one among its parents' records.
    [[nodiscard]] bool mayHaveEncryptedFolders() const { return _mayHaveEncryptedFolders; }

    [[nodiscard]] bool isDelayedUploadItem(const SyncFileItemPtr &item) const;
    void pushDelayedUploadTask(SyncFileItemPtr item);
    void resetDelayedUploadTasks();
    [[nodiscard]] const std::deque<SyncFileItemPtr> &delayedTasks() const { return _delayedTasks; }
    void clearDelayedTasks() { _delayedTasks.clear(); }
    void setScheduleDelayedTasks(bool active) { _scheduleDelayedTasks = active; }
    void addToBulkUploadBlackList(const QString &file);
    void removeFromBulkUploadBlackList(const QString &file);
    [[nodiscard]] bool isInBulkUploadBlackList(const QString &file) const;

    // Renames the local file aside under a conflict name and records the conflict; with
    // conflict uploads on and a composite given, queues the copy's upload there.
    bool createConflict(const SyncFileItemPtr &item, PropagatorCompositeJob *composite, QString *error);
    Optional<QString> createCaseClashConflict(const SyncFileItemPtr &item, const QString &temporaryDownloadedFile);
    [[nodiscard]] bool localFileNameClash(const QString &relFile);
    [[nodiscard]] bool hasCaseClashAccessibilityProblem(const QString &relfile);
    [[nodiscard]] QString adjustRenamedPath(const QString &original) const;
    Result<Vfs::ConvertToPlaceholderResult, QString> updateMetadata(const SyncFileItem &item,
        Vfs::UpdateMetadataTypes updateType = Vfs::AllMetadata);
    static Result<Vfs::ConvertToPlaceholderResult, QString> staticUpdateMetadata(const SyncFileItem &item,
        const QString &localDir, Vfs *vfs, SyncJournalDb *const journal, Vfs::UpdateMetadataTypes updateType);

    [[nodiscard]] PropagateRootDirectory *rootJob() const { return _rootJob.get(); }

    // Repairs a new local folder that discovery placed inside a folder being removed locally.
    static void adjustDeletedFoldersWithNewChildren(SyncFileItemVector &items);

signals:
    void newItem(const TWC::SyncFileItemPtr &item);
    void itemCompleted(const TWC::SyncFileItemPtr &item, TWC::ErrorCategory category);
    void progress(const TWC::SyncFileItem &item, qint64 bytes);
    void finished(TWC::SyncFileItem::Status status);
    void seenLockedFile(const QString &fileName);
    void touchedFile(const QString &fileName);
    void insufficientLocalStorage();
    void insufficientRemoteStorage();
    void downloadFolderMetadataFetched(const QString &remoteFolderPath);

private slots:
    void abortTimeout();
    void emitFinished(TWC::SyncFileItem::Status status);
    void scheduleNextJobImpl();
    void deleteFinishedJobs();

private:
    using DirectoryStack = QList<QPair<QString, PropagateDirectory *>>;

    void startDirectoryPropagation(const SyncFileItemPtr &item, DirectoryStack &directories,
        QList<PropagatorJob *> &directoriesToRemove, QString &removedDirectory);
    void startFilePropagation(const SyncFileItemPtr &item, DirectoryStack &directories,
        QList<PropagatorJob *> &directoriesToRemove, QString &removedDirectory, QString &maybeConflictDirectory);
    void addBulkPropagateDownloadItem(const SyncFileItemPtr &item, DirectoryStack &directories);
    void processE2eeMetadataMigration(const SyncFileItemPtr &item, DirectoryStack &directories);

    AccountPtr _account;
    std::unique_ptr<PropagateRootDirectory> _rootJob;
    SyncOptions _syncOptions;
    bool _jobScheduled = false;
    bool _inSchedulingPass = false;
    QList<QPointer<PropagatorCompositeJob>> _groupsToFinalize;
    std::vector<PropagatorJob *> _finishedJobs;
    std::unique_ptr<HandleCloser> _handleCloser;
    // Runs the next scheduling pass at the next event-loop turn.
    QTimer _scheduleTimer;
    // Once an abort was asked for, nothing new starts in this run, not even after `finished`
    // cleared _abortRequested.
    bool _schedulingStopped = false;
    const QString _localDir;
    // Opened on first use by localEntry().
    mutable RootedPath::Handle _localRoot;
    const QString _remoteDir;
    std::deque<SyncFileItemPtr> _delayedTasks;
    int _uncommittedOperations = 0;
    QTimer _journalCommitTimer;
    bool _scheduleDelayedTasks = false;
    bool _mayHaveEncryptedFolders = true;
    QHash<QString, QSharedPointer<FolderMetadata>> _downloadFolderMetadata;
    QSet<QString> _downloadFolderMetadataFetches;
    QSet<QString> &_bulkUploadBlackList;
};

} // namespace TWC
