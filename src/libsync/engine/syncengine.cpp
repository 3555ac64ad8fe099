#include "syncengine.h"

#include "discoveryphase.h"
#include "excludedfiles.h"
#include "syncjournaldb.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcEngine, "vantory.sync.engine", QtInfoMsg)

bool SyncEngine::s_anySyncRunning = false;
qint64 SyncEngine::minimumFileAgeForUpload = 2000;

// The run itself lands with the propagator; until then the engine only holds its state.

bool SyncEngine::SingleItemDiscoveryOptions::isValid() const
{
    return !filePath.isEmpty() && !directoryPath.isEmpty()
        && ((directoryItem && !directoryItem->isEmpty()) || directoryPath == QLatin1String("/"));
}

SyncEngine::SyncEngine(AccountPtr account, const QString &localPath, const SyncOptions &options,
    const QString &remotePath, SyncJournalDb *journal)
    : _account(std::move(account))
    , _localPath(localPath)
    , _remotePath(remotePath)
    , _journal(journal)
    , _excludedFiles(std::make_unique<ExcludedFiles>(localPath))
    , _syncOptions(options)
{
}

SyncEngine::~SyncEngine() = default;

AccountPtr SyncEngine::account() const { return _account; }
bool SyncEngine::shouldDiscoverLocally(const QString &) const { return true; }
bool SyncEngine::wasFileTouched(const QString &) const { return false; }
void SyncEngine::wipeVirtualFiles(const QString &, SyncJournalDb &, Vfs &) { }
void SyncEngine::switchToVirtualFiles(const QString &, SyncJournalDb &, Vfs &) { }
QHash<qint64, SyncEngine::ScheduledSyncBucket> SyncEngine::groupNeededScheduledSyncRuns(qint64) const { return {}; }
QSharedPointer<SyncEngine::ScheduledSyncTimer> SyncEngine::nearbyScheduledSyncTimer(qint64, qint64) const { return {}; }
bool SyncEngine::checkErrorBlacklisting(SyncFileItem &) { return false; }
void SyncEngine::setSingleItemDiscoveryOptions(const SingleItemDiscoveryOptions &o) { _singleItemDiscoveryOptions = o; }
void SyncEngine::startSync() { }
void SyncEngine::abort() { }
void SyncEngine::setNetworkLimits(int upload, int download) { _uploadLimit = upload; _downloadLimit = download; }
void SyncEngine::setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle style, std::set<QString> paths)
{
    _localDiscoveryStyle = style;
    _localDiscoveryPaths = std::move(paths);
}
void SyncEngine::addAcceptedInvalidFileName(const QString &filePath) { _acceptedInvalidFileNames.append(filePath); }
void SyncEngine::setLocalDiscoveryEnforceWindowsFileNameCompatibility(bool value) { _enforceWindowsFileNameCompatibility = value; }
void SyncEngine::slotFolderDiscovered(bool, const QString &) { }
void SyncEngine::slotRootEtagReceived(const QByteArray &, const QDateTime &) { }
void SyncEngine::slotRootFileIdReceived(qint64) { }
void SyncEngine::slotItemDiscovered(const SyncFileItemPtr &) { }
void SyncEngine::slotNewItem(const SyncFileItemPtr &) { }
void SyncEngine::slotItemCompleted(const SyncFileItemPtr &, ErrorCategory) { }
void SyncEngine::slotDiscoveryFinished() { }
void SyncEngine::slotPropagationFinished(SyncFileItem::Status) { }
void SyncEngine::slotProgress(const SyncFileItem &, qint64) { }
void SyncEngine::slotCleanPollsJobAborted(const QString &, ErrorCategory) { }
void SyncEngine::detectFileLock(const SyncFileItemPtr &) { }
void SyncEngine::slotAddTouchedFile(const QString &) { }
void SyncEngine::slotClearTouchedFiles() { }
void SyncEngine::slotSummaryError(const QString &) { }
void SyncEngine::slotInsufficientLocalStorage() { }
void SyncEngine::slotInsufficientRemoteStorage() { }
void SyncEngine::slotScheduleFilesDelayedSync() { }
void SyncEngine::slotUnscheduleFilesDelayedSync() { }
void SyncEngine::slotCleanupScheduledSyncTimers() { }
void SyncEngine::remnantReadOnlyFolderDiscovered(const SyncFileItemPtr &) { }

} // namespace TWC
