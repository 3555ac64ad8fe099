#pragma once

#include "item/errorcategory.h"
#include "excludedfiles.h"
#include "remotepermissions.h"
// Discovery produces the engine's items and reads its options: the one place where a lower
// layer includes the engine's folder, because the item is what the two share.
#include "item/syncfileitem.h"
#include "item/syncoptions.h"
#include "pinstate.h"
#include "result.h"
#include "twcsynclib.h"

#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QSharedPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)

class Account;
using AccountPtr = QSharedPointer<Account>;
class LocalListingGate;
class ProcessDirectoryJob;
class SyncJournalDb;

// The deepest renamed parent of `path` in `renamedItems` moves it along; the path's own
// entry is never looked up.
TWC_SYNC_EXPORT QString adjustRenamedPath(const QMap<QString, QString> &renamedItems, const QString &path);

// The state all directory jobs of one discovery run share. The engine creates one per run,
// fills the public fields, starts the root job through it and keeps it until the run ends;
// `finished` comes exactly once, after the last queued job. The engine stops it before it
// lets it go: the journal and the virtual-file object it reads are not its own.
class TWC_SYNC_EXPORT DiscoveryPhase : public QObject
{
    Q_OBJECT
public:
    DiscoveryPhase();
    ~DiscoveryPhase() override;

    QPointer<ProcessDirectoryJob> rootJob;
    QMap<QString, SyncFileItemPtr> removedItems;
    QStringList directoriesBeingRestored;
    QMap<QString, ProcessDirectoryJob *> removedDirectoryJobs;
    QMap<QString, QString> serverRenames;
    QMap<QString, QString> localRenames;
    QMap<QString, bool> removalBlockedPaths;
    int activeJobCount = 0;
    QStringList selectiveSyncBlackList;
    QStringList selectiveSyncWhiteList;
    QSet<QString> permanentDeletionRequests;
    QString localPath;
    QString remotePath;
    SyncJournalDb *journal = nullptr;
    AccountPtr account;
    SyncOptions syncOptions;
    ExcludedFiles *excludedFiles = nullptr;
    QRegularExpression invalidFilenamePattern;
    QStringList blacklistedFileNames;
    QStringList acceptedInvalidFileNames;
    bool enforceServerNameRules = false;
    bool ignoreHiddenFiles = false;
    std::function<bool(const QString &)> shouldDiscoverLocally;
    QByteArray dataFingerprint;
    bool anotherSyncNeeded = false;
    QHash<QString, int64_t> filesNeedingScheduledSync;
    QStringList filesToUnschedule;
    QStringList _listExclusiveFiles;
    QStringList forbiddenFilenames;
    QStringList forbiddenFilenameBasenames;
    QStringList forbiddenFilenameExtensions;
    QStringList forbiddenFilenameCharacters;
    bool hasUploadErrorItems = false;
    bool hasDownloadRemovedItems = false;
    bool noCaseClashRecords = false;
    bool filesystemPermissionsReliable = false;
    QSet<QString> topLevelEncryptedFolders;

    void startJob(ProcessDirectoryJob *job);
    // Ends the run's discovery for good, on the main thread: no answer, report or queued step
    // of it acts any more and nothing more is emitted; its local listings stop at their next
    // entry (wait for that through localListings() before the journal or the virtual-file
    // object may go; the destructor waits too). Does not wait itself, so it may come from
    // inside a job's own call, even one made under the journal's lock; the jobs stay until the
    // phase goes.
    void stop();
    [[nodiscard]] bool isStopped() const { return _stopped; }
    // Handed to every local listing of the run; watched by the engine beyond the phase.
    [[nodiscard]] const std::shared_ptr<LocalListingGate> &localListings() const { return _localListings; }
    void setSelectiveSyncBlackList(const QList<QString> &list);
    void setSelectiveSyncWhiteList(const QList<QString> &list);
    [[nodiscard]] bool isInSelectiveSyncBlackList(const QString &path) const;
    [[nodiscard]] bool activeFolderSizeLimit() const;
    [[nodiscard]] bool notifyExistingFolderOverLimit() const;
    void checkSelectiveSyncNewFolder(const QString &path, RemotePermissions remotePerm,
        const std::function<void(bool)> &callback);
    void checkSelectiveSyncExistingFolder(const QString &path);
    void checkFolderSizeLimit(const QString &path, const std::function<void(bool)> &completionCallback);
    [[nodiscard]] QString adjustRenamedPath(const QString &path, SyncFileItem::Direction direction) const;
    QPair<bool, QByteArray> findAndCancelDeletedJob(const QString &originalPath);
    void enqueueDirectoryToDelete(const QString &path, ProcessDirectoryJob *job);
    [[nodiscard]] bool recursiveCheckForDeletedParents(const QString &path) const;
    [[nodiscard]] bool isRenamed(const QString &p) const { return serverRenames.contains(p) || localRenames.contains(p); }
    void markPermanentDeletionRequests();
    // The state the user chose for exactly `path`, none when it inherits its folder's. Read
    // once per run, so that asking for every new file costs no query.
    [[nodiscard]] Optional<PinState> explicitPinState(const QString &path);

public slots:
    void scheduleMoreJobs();

signals:
    void fatalError(const QString &errorString, TWC::ErrorCategory errorCategory);
    void itemDiscovered(const TWC::SyncFileItemPtr &item);
    void finished();
    void newBigFolder(const QString &folder, bool isExternal);
    void existingFolderNowBig(const QString &folder);
    void silentlyExcluded(const QString &folderPath);
    void addErrorToGui(TWC::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
        TWC::ErrorCategory category);
    void remnantReadOnlyFolderDiscovered(const TWC::SyncFileItemPtr &item);

private slots:
    void slotItemDiscovered(const TWC::SyncFileItemPtr &item);

private:
    void jobFinished(ProcessDirectoryJob *job);

    std::optional<QHash<QByteArray, PinState>> _explicitPinStates;
    std::shared_ptr<LocalListingGate> _localListings;
    bool _stopped = false;
};

} // namespace TWC
