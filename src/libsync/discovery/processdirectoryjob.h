#pragma once

#include "discovery/discoveryphase.h"
#include "discovery/entrymerge.h"
#include "webdav/folderquota.h"
#include "webdav/httperror.h"
#include "discovery/localinfo.h"
#include "pinstate.h"
#include "webdav/remoteinfo.h"
#include "syncjournalfilerecord.h"
#include "twcsynclib.h"

#include <QPointer>

#include <deque>
#include <map>

namespace TWC {

class DiscoverySingleDirectoryJob;

// Discovers one directory: lists it on the server and on disk, merges both listings with
// the journal rows per name and decides each name. Child directories get child jobs (QObject
// children, released with deferred deletion when done); the directory's own item is
// reported only after everything below it.
class TWC_SYNC_EXPORT ProcessDirectoryJob : public QObject
{
    Q_OBJECT

public:
    enum QueryMode {
        NormalQuery = 0,
        ParentDontExist = 1,
        ParentNotChanged = 2,
        InBlackList = 3,
    };
    Q_ENUM(QueryMode)

    // The four paths of one entry, relative to the synchronised folder.
    struct PathTuple
    {
        QString _originalPath;
        QString _targetPath;
        QString _serverPath;
        QString _localPath;

        static QString pathAppend(const QString &base, const QString &name)
        {
            return base.isEmpty() ? name : base + QLatin1Char('/') + name;
        }

        [[nodiscard]] PathTuple addName(const QString &name) const
        {
            PathTuple result;
            result._originalPath = pathAppend(_originalPath, name);
            auto buildString = [&](const QString &other) {
                // Paths that never diverged share one string down the tree.
                return other == _originalPath ? result._originalPath : pathAppend(other, name);
            };
            result._targetPath = buildString(_targetPath);
            result._serverPath = buildString(_serverPath);
            result._localPath = buildString(_localPath);
            return result;
        }
    };

    using Entries = DirectoryEntries;

    struct MovePermissionResult
    {
        bool sourceOk;
        bool targetOk;
        bool targetNewOk;
    };

    explicit ProcessDirectoryJob(DiscoveryPhase *phase, PinState basePinState, qint64 lastSyncTime, QObject *parent);
    explicit ProcessDirectoryJob(const PathTuple &path, const SyncFileItemPtr &dirItem, QueryMode localQueryMode,
        QueryMode serverQueryMode, qint64 lastSyncTime, ProcessDirectoryJob *parent);
    explicit ProcessDirectoryJob(DiscoveryPhase *phase, PinState basePinState, const PathTuple &path,
        const SyncFileItemPtr &dirItem, const SyncFileItemPtr &parentDirItem, QueryMode localQueryMode,
        qint64 lastSyncTime, QObject *parent);

    void start();
    int processSubJobs(int nbJobs);

    void setInsideEncryptedTree(bool isInsideEncryptedTree) { _isInsideEncryptedTree = isInsideEncryptedTree; }
    [[nodiscard]] bool isInsideEncryptedTree() const { return _isInsideEncryptedTree; }

    SyncFileItemPtr _dirItem;
    SyncFileItemPtr _dirParentItem;

signals:
    void finished();
    void etag(const QByteArray &etag, const QDateTime &time);
    void updatedRootFolderQuota(const qint64 &bytesUsed, const qint64 &bytesAvailable);
    void rootFileIdReceived(qint64 fileId);

public slots:
    void setFolderQuota(const TWC::FolderQuota &folderQuota);

private:
    void connectSubJob(ProcessDirectoryJob *job);
    void subJobFinished(ProcessDirectoryJob *job);
    void process();
    bool handleExcluded(const QString &path, const Entries &entries, const std::map<QString, Entries> &allEntries,
        bool isHidden, bool isBlacklisted);
    bool canRemoveCaseClashConflictedCopy(const QString &path, const std::map<QString, Entries> &allEntries);
    void checkAndUpdateSelectiveSyncListsForE2eeFolders(const QString &path);
    bool maybeRenameForWindowsCompatibility(const QString &absoluteFileName, TUNDRO_EXCLUDE_TYPE excludeReason);

    void processFile(PathTuple path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
        const SyncJournalFileRecord &dbEntry);
    void processFileAnalyzeRemoteInfo(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    void postProcessServerNew(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    void processFileAnalyzeLocalInfo(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer);
    void processFileConflict(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    void processFileFinalize(const SyncFileItemPtr &item, PathTuple path, bool recurse, QueryMode recurseQueryLocal,
        QueryMode recurseQueryServer);
    // What processFile saw of one entry, for its "Processing" line.
    struct ProcessingInputs
    {
        const QString &originalPath;
        const LocalInfo &localEntry;
        const RemoteInfo &serverEntry;
        const SyncJournalFileRecord &dbEntry;
        const char *hasLocal;
        const char *hasServer;
    };
    [[nodiscard]] static QString processingText(const ProcessingInputs &inputs);
    // Sets the item's "Processing" line when something reads it: its log lines, or the delete
    // jobs. An item whose entry needs nothing goes without, which spares a line per entry of
    // a large unchanged tree.
    void takeProcessingText(const SyncFileItemPtr &item, bool needed);
    void processBlacklisted(const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry);

    // Server-side rename detection by file id.
    void searchServerRename(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    // Local rename detection by inode.
    void searchLocalRename(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer);
    void completeLocalAnalysis(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer);
    void keepOrWipeUntrackedPlaceholder(const SyncFileItemPtr &item, const PathTuple &path,
        const LocalInfo &localEntry);
    static bool recomputeLocalChecksum(const QByteArray &header, const QString &path, const SyncFileItemPtr &item);

    bool checkPermissions(const SyncFileItemPtr &item);
    MovePermissionResult checkMovePermissions(RemotePermissions srcPerm, const QString &srcPath, bool isDirectory);
    [[nodiscard]] bool isAnyParentBeingRestored(const QString &file) const;
    [[nodiscard]] bool isRename(const QString &originalPath) const;
    [[nodiscard]] QStringList queryEditorsKeepingFileBusy(const SyncFileItemPtr &item, const PathTuple &path) const;
    // A new entry below a folder the other side removed: the folder is made again, not the entry lost.
    void checkNewDeleteConflict(const SyncFileItemPtr &item) const;
    [[nodiscard]] qint64 folderBytesAvailable(const SyncFileItemPtr &item, FolderQuota::ServerEntry serverEntry) const;

    DiscoverySingleDirectoryJob *startAsyncServerQuery();
    void startAsyncLocalQuery();
    void serverListingFinished(const HttpResult<QList<RemoteInfo>> &serverJobResult,
        DiscoverySingleDirectoryJob *serverJob);

    void dbError();
    [[nodiscard]] bool isVfsWithSuffix() const;
    void addVirtualFileSuffix(QString &str) const;
    [[nodiscard]] bool hasVirtualFileSuffix(const QString &str) const;
    void chopVirtualFileSuffix(QString &str) const;
    void computePinState(PinState parentState);
    // The state that holds for a file of this directory: its own, else the directory's.
    [[nodiscard]] PinState filePinState(const QString &path) const;
    // With the suffix: a state chosen for a new server file under the name it will not have
    // here moves to the one it will have, or the journal would drop it with the unknown name.
    void movePinStateToLocalName(const QString &serverPath, bool placeholder) const;
    void setupDbPinStateActions(SyncJournalFileRecord &record);
    void postScheduleMoreJobs();
    // Marks the job as finished and cuts a running server listing short without hearing
    // from it: an aborted listing reports its own failure at once, which would end the run
    // a second time and with a text that hides the real reason.
    void stopListings();
    void emitFinished();

    qint64 _lastSyncTime = 0;
    QueryMode _serverQueryMode;
    QueryMode _localQueryMode;
    QList<RemoteInfo> _serverListing;
    QList<LocalInfo> _localListing;
    bool _serverQueryDone = false;
    bool _localQueryDone = false;
    RemotePermissions _dirRemotePermissions;
    QPointer<DiscoverySingleDirectoryJob> _serverListingJob;
    int _pendingAsyncJobCount = 0;
    std::deque<ProcessDirectoryJob *> _queuedSubJobs;
    QList<ProcessDirectoryJob *> _runningSubJobs;
    DiscoveryPhase *_phase;
    PathTuple _dirPaths;
    bool _hasModifiedChild = false;
    bool _hasIgnoredChild = false;
    PinState _dirPinState = PinState::Unspecified;
    bool _isInsideEncryptedTree = false;
    FolderQuota _folderQuota;
    // Server names of this directory refused as no single path segment.
    QStringList _refusedServerNames;
    // The entry processFile works on, while its inputs are still alive; cleared once its item
    // has its "Processing" line or was finalised without one.
    const SyncFileItem *_processingItem = nullptr;
    const ProcessingInputs *_processingInputs = nullptr;

    friend class DiscoveryPhase;
    friend class RenameDetector;
};

} // namespace TWC
