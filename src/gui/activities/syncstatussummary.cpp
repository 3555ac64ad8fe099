/*
 * Keeps a status line, a detail line, an icon, a progress fraction and a file count for the tray's
 * current account, each set through a setter that emits only on change. load picks the current
 * user's account, hooks the progress signals of that account's folders and derives the first
 * state. After that, FolderMan's folder-list and sync-state signals and the account's connected
 * signal drive the updates. Folder states pass through a set of aliases with errors, so one folder
 * finishing cleanly does not hide another folder's problem. While a sync runs, progress updates
 * overwrite the texts with file counts and sizes.
 */
#include "activities/syncstatussummary.h"

#include "tray/user.h"
#include "tray/usermodel.h"

#include "common/utility.h"
#include "config/theme.h"
#include "engine/progressinfo.h"
#include "folders/folderman.h"
#include "theme/ostrivatheme.h"

#include <cmath>

namespace TWC {

namespace {

    // Calls the given theme member with the fixed argument "qml" on a fresh theme object and wraps
    // the result in a URL.
    QUrl themeIcon(QString (BaseTheme::*getter)(const QString &) const)
    {
        const OstrivaTheme theme;
        return QUrl((theme.*getter)(QStringLiteral("qml")));
    }

} // namespace

SyncStatusSummary::SyncStatusSummary(QObject *parent)
    : QObject(parent)
    , _syncIcon(Theme::instance()->syncStatusOk())
    , _syncStatusString(tr("All synced!"))
{
    // Connected only once here; if FolderMan does not exist yet, no folder-list or sync-state
    // updates arrive through these signals.
    if (auto *folderMan = FolderMan::instance()) {
        connect(folderMan, &FolderMan::folderListChanged, this, &SyncStatusSummary::onFolderListChanged);
        connect(folderMan, &FolderMan::folderSyncStateChange, this, &SyncStatusSummary::onFolderSyncStateChanged);
    }
}

bool SyncStatusSummary::reloadNeeded(AccountState *accountState) const
{
    // Compares pointers only, so the same account needs no reconnection.
    return _accountState.data() != accountState;
}

void SyncStatusSummary::load()
{
    // With no current user nothing changes and the previous account stays in place.
    const User *currentUser = UserModel::instance()->currentUser();
    if (!currentUser) {
        return;
    }
    setAccountState(currentUser->accountState());
    // Cleared before the folders are replayed, so errors from the previous account cannot hold the
    // display on an error.
    _foldersWithErrors.clear();
    if (auto *folderMan = FolderMan::instance()) {
        connectToFoldersProgress(folderMan->map());
    }
    initSyncState();
}

void SyncStatusSummary::setAccountState(AccountStatePtr accountState)
{
    // Returning early for the same account keeps the connected signal from being hooked twice.
    if (!reloadNeeded(accountState.data())) {
        return;
    }
    if (_accountState) {
        disconnect(_accountState.data(), &AccountState::isConnectedChanged, this, &SyncStatusSummary::onIsConnectedChanged);
    }
    _accountState = std::move(accountState);
    if (_accountState) {
        connect(_accountState.data(), &AccountState::isConnectedChanged, this, &SyncStatusSummary::onIsConnectedChanged);
    }
}

void SyncStatusSummary::initSyncState()
{
    bool anyFolder = false;
    if (auto *folderMan = FolderMan::instance()) {
        for (const auto *folder : folderMan->map()) {
            // Each folder of this account is replayed in map order. A later folder's display
            // replaces an earlier one, except that Success and SyncPrepare leave it alone while
            // any folder is in the error set.
            if (folder && _accountState && folder->accountState() == _accountState.data()) {
                anyFolder = true;
                onFolderSyncStateChanged(folder);
            }
        }
    }
    // With no folder for the account, the generic state shows either offline or that no sync is
    // set up.
    if (!anyFolder) {
        setSyncStateToConnectedState();
    }
}

void SyncStatusSummary::onFolderListChanged(const Folder::Map &map)
{
    connectToFoldersProgress(map);
}

void SyncStatusSummary::connectToFoldersProgress(const Folder::Map &map)
{
    for (auto *folder : map) {
        if (!folder) {
            continue;
        }
        if (_accountState && folder->accountState() == _accountState.data()) {
            // UniqueConnection lets this run on every folder-list change without stacking
            // duplicate slots; folders of another account are disconnected.
            connect(folder, &Folder::progressInfo, this, &SyncStatusSummary::onFolderProgressInfo, Qt::UniqueConnection);
        } else {
            disconnect(folder, &Folder::progressInfo, this, &SyncStatusSummary::onFolderProgressInfo);
        }
    }
}

void SyncStatusSummary::onFolderSyncStateChanged(const Folder *folder)
{
    // FolderMan reports folders of every account; only this account's folders pass.
    if (!folder || !_accountState || folder->accountState() != _accountState.data()) {
        return;
    }
    setSyncStateForFolder(folder);
}

void SyncStatusSummary::setSyncStateForFolder(const Folder *folder)
{
    // Offline takes precedence over any folder state; the detail line names the terms of service
    // only in that account state.
    if (!_accountState->isConnected()) {
        setSyncing(false);
        setTotalFiles(0);
        setSyncStatusString(tr("Offline"));
        setSyncStatusDetailString(_accountState->state() == AccountState::NeedToSignTermsOfService
                ? tr("You need to accept the terms of service")
                : QString());
        setSyncIcon(themeIcon(&BaseTheme::syncOfflineIcon));
        return;
    }
    const auto status = trayEffectiveSyncStatus(folder->syncResult());
    switch (status) {
    case SyncResult::Problem:
    case SyncResult::Error:
    case SyncResult::SetupError:
        // The alias is the key. Problem, Error and SetupError add it and Success removes it;
        // running, paused and other states leave the set as it is.
        _foldersWithErrors.insert(folder->alias());
        break;
    case SyncResult::Success:
        _foldersWithErrors.erase(folder->alias());
        break;
    default:
        break;
    }
    // Every folder-state update clears the reapproval flag.
    setNeedsSandboxReapproval(false);
    displayStatus(status);
}

void SyncStatusSummary::displayStatus(SyncResult::Status status)
{
    if (_accountState && !_accountState->isConnected()) {
        setSyncing(false);
        setTotalFiles(0);
        setSyncStatusString(tr("Offline"));
        setSyncStatusDetailString(QString());
        setSyncIcon(themeIcon(&BaseTheme::syncOfflineIcon));
        return;
    }
    switch (status) {
    case SyncResult::Undefined:
    case SyncResult::Problem:
        setSyncing(false);
        setTotalFiles(0);
        setSyncStatusString(tr("Some files could not be synced!"));
        setSyncStatusDetailString(tr("See below for warnings"));
        setSyncIcon(themeIcon(&BaseTheme::syncWarningIcon));
        break;
    case SyncResult::NotYetStarted:
    case SyncResult::SyncRunning:
        setSyncing(true);
        // The text follows the file count from the latest progress update: zero reads as checking,
        // and any files read as syncing.
        setSyncStatusString(_totalFiles > 0 ? tr("Syncing changes") : tr("Checking folder changes"));
        setSyncStatusDetailString(QString());
        setSyncIcon(themeIcon(&BaseTheme::syncingIcon));
        break;
    case SyncResult::SyncAbortRequested:
    case SyncResult::Paused:
        setSyncing(false);
        setTotalFiles(0);
        setSyncStatusString(tr("Sync paused"));
        setSyncStatusDetailString(QString());
        setSyncIcon(themeIcon(&BaseTheme::syncPausedIcon));
        break;
    case SyncResult::Error:
    case SyncResult::SetupError:
        setSyncing(false);
        setTotalFiles(0);
        setSyncStatusString(tr("Some files couldn't be synced!"));
        setSyncStatusDetailString(tr("See below for errors"));
        setSyncIcon(themeIcon(&BaseTheme::syncErrorIcon));
        break;
    case SyncResult::SyncPrepare:
    case SyncResult::Success:
        // A folder that still has a problem keeps the account's display on it.
        if (_foldersWithErrors.empty()) {
            setSyncing(false);
            setTotalFiles(0);
            setSyncStatusString(tr("All synced!"));
            setSyncStatusDetailString(QString());
            setSyncIcon(themeIcon(&BaseTheme::syncSuccessIcon));
        }
        break;
    }
}

void SyncStatusSummary::onFolderProgressInfo(const ProgressInfo &progress)
{
    const qint64 completedSize = progress.completedSize();
    const qint64 currentFile = progress.currentFile();
    const qint64 completedFiles = progress.completedFiles();
    // Taking the max keeps the totals at least as large as the completed values, so the ratio
    // below cannot pass 1 from stale totals.
    const qint64 totalSize = std::max(completedSize, progress.totalSize());
    const qint64 totalFileCount = std::max(currentFile, progress.totalFiles());

    setTotalFiles(totalFileCount);
    double overallPercent = 0;
    if (totalFileCount > 0) {
        // Bytes and files are summed into one ratio, so bytes dominate. Example: 300 of 1000 bytes
        // and 2 of 4 files give 302/1004 ≈ 0.301, which rounds to 30 and is stored as 0.30.
        overallPercent = std::round(double(completedSize + completedFiles) / double(totalSize + totalFileCount) * 100.0);
        overallPercent = std::clamp(overallPercent, 0.0, 100.0);
    }
    // With no files known the progress is 0.
    setSyncProgress(overallPercent / 100.0);

    if (totalSize > 0) {
        const QString completed = Utility::octetsToString(completedSize);
        const QString total = Utility::octetsToString(totalSize);
        // The time left is shown only when the estimate is trusted; otherwise only the sizes are
        // shown.
        if (progress.trustEta()) {
            setSyncStatusDetailString(tr("%1 of %2 · %3 left")
                                          .arg(completed, total,
                                              Utility::durationToDescriptiveString1(progress.totalProgress().eta)));
        } else {
            setSyncStatusDetailString(tr("%1 of %2").arg(completed, total));
        }
    }
    if (totalFileCount > 0) {
        // Example: the third of ten files reads "Syncing file 3 of 10".
        setSyncStatusString(tr("Syncing file %1 of %2").arg(currentFile).arg(totalFileCount));
    }
}

void SyncStatusSummary::onIsConnectedChanged()
{
    // Any change in the connection drops to the generic state; per-folder status returns with the
    // next sync-state signal.
    setSyncStateToConnectedState();
}

void SyncStatusSummary::setSyncStateToConnectedState()
{
    setSyncing(false);
    setTotalFiles(0);
    setSyncStatusDetailString(QString());
    if (!_accountState || !_accountState->isConnected()) {
        setSyncStatusString(tr("Offline"));
        setSyncIcon(themeIcon(&BaseTheme::syncOfflineIcon));
        return;
    }
    bool anyFolder = false;
    if (auto *folderMan = FolderMan::instance()) {
        for (const auto *folder : folderMan->map()) {
            // Only whether such a folder exists matters, not its state.
            anyFolder = anyFolder || (folder && folder->accountState() == _accountState.data());
        }
    }
    if (anyFolder) {
        setSyncStatusString(tr("All synced!"));
        setSyncIcon(Theme::instance()->syncStatusOk());
    } else {
        setSyncStatusString(tr("No synchronisation configured"));
        setSyncIcon(Theme::instance()->pause());
    }
}

void SyncStatusSummary::setSyncProgress(double value)
{
    // A NaN value never counts as unchanged, so setting NaN always emits.
    if (_progress == value && !std::isnan(value) && !std::isnan(_progress)) {
        return;
    }
    _progress = value;
    emit syncProgressChanged();
}

void SyncStatusSummary::setSyncing(bool value)
{
    // Each setter emits only on a real change, so the repeated identical calls from displayStatus
    // trigger no view updates.
    if (_isSyncing != value) {
        _isSyncing = value;
        emit syncingChanged();
    }
}

void SyncStatusSummary::setTotalFiles(qint64 value)
{
    if (_totalFiles != value) {
        _totalFiles = value;
        emit totalFilesChanged();
    }
}

void SyncStatusSummary::setSyncIcon(const QUrl &value)
{
    if (_syncIcon != value) {
        _syncIcon = value;
        emit syncIconChanged();
    }
}

void SyncStatusSummary::setSyncStatusString(const QString &value)
{
    if (_syncStatusString != value) {
        _syncStatusString = value;
        emit syncStatusStringChanged();
    }
}

void SyncStatusSummary::setSyncStatusDetailString(const QString &value)
{
    if (_syncStatusDetailString != value) {
        _syncStatusDetailString = value;
        emit syncStatusDetailStringChanged();
    }
}

void SyncStatusSummary::setNeedsSandboxReapproval(bool value)
{
    if (_needsSandboxReapproval != value) {
        _needsSandboxReapproval = value;
        emit needsSandboxReapprovalChanged();
    }
}

} // namespace TWC

#include "moc_syncstatussummary.cpp"
