// Paths for new sync folders, starting a folder from scratch, and the tray's overall status.

#include "folders/folderman.h"

#include "accounts/accountstate.h"
#include "creds/abstractcredentials.h"
#include "engine/progressinfo.h"
#include "engine/syncengine.h"
#include "socketapi/socketapi.h"

#include "filesystembase.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace TWC {

// Only declares lcFolderMan so this file logs under the same category; the program links only if
// Q_LOGGING_CATEGORY defines it once.
Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

int numberOfSyncJournals(const QString &path)
{
    // Counts direct entries matching either journal name pattern, with no recursion. QDir::Hidden
    // is needed because both names start with a dot. The list is unsorted because only its size is
    // used. A path that does not exist lists nothing and gives 0.
    return static_cast<int>(QDir(path).entryList({ QStringLiteral(".sync_*.db"), QStringLiteral("._sync_*.db") },
                                          QDir::Hidden | QDir::Files, QDir::Unsorted)
            .size());
}

Result<void, QString> FolderMan::checkSingleAccountPath(const QString &path) const
{
    // Zero or one journal passes. Two or more fail with the explanation built below.
    if (numberOfSyncJournals(path) < 2) {
        return {};
    }
    // Each line is translated separately, and three of them carry the path.
    const QStringList lines {
        tr("The folder %1 is linked to multiple accounts.").arg(path),
        tr("This setup can cause data loss and it is no longer supported."),
        tr("To resolve this issue: please remove %1 from one of the accounts and create a new sync folder.").arg(path),
        tr("For advanced users: this issue might be related to multiple sync database files found in one folder. Please "
           "check %1 for outdated and unused .sync_*.db files and remove them.")
            .arg(path),
    };
    // The joined text, one line per sentence, becomes the failure value.
    return lines.join(QLatin1Char('\n'));
}

namespace {
    // Returns an empty string when a new sync folder may go at path, otherwise the message to
    // show. The checks run in order: empty path, existing journals, existence, type, write
    // permission.
    QString pathValidityMessage(const QString &path)
    {
        if (path.isEmpty()) {
            return FolderMan::tr("Please choose a different location. The selected folder isn't valid.");
        }
        const QString native = QDir::toNativeSeparators(path);
        // Any journal at all rejects the path here, unlike checkSingleAccountPath, which allows
        // one.
        if (numberOfSyncJournals(path) != 0) {
            return FolderMan::tr("Please choose a different location. %1 is already being used as a sync folder.").arg(native);
        }
        const QFileInfo info(path);
        // A path not yet created is judged by its nearest existing ancestor, so the checks above
        // and below apply to that ancestor. For example, /home/u/new/sub with neither of the last
        // two present is checked as /home/u, and the message then names /home/u.
        if (!info.exists()) {
            const QString parent = info.dir().path();
            // dir().path() equals the path itself only when no shorter parent is left. In that
            // case the recursion stops and reports the path as missing.
            if (parent != path) {
                return pathValidityMessage(parent);
            }
            return FolderMan::tr("Please choose a different location. The path %1 doesn't exist.").arg(native);
        }
        if (!info.isDir()) {
            return FolderMan::tr("Please choose a different location. The path %1 isn't a folder.").arg(native);
        }
        // Reached only for an existing directory, possibly an ancestor, so that ancestor must be
        // writable for the folder to be created under it.
        if (!FileSystem::isWritable(path)) {
            return FolderMan::tr("Please choose a different location. You don't have enough permissions to write to %1.",
                "folder location")
                .arg(native);
        }
        return {};
    }

    // Canonicalises the longest existing prefix, resolving symlinks, and appends the missing tail
    // unchanged. Paths not yet created can then be compared with existing folders: /link/a/b, with
    // /link pointing to /real and a absent, becomes /real/a/b.
    QString resolvedPath(const QString &path)
    {
        const QFileInfo info(path);
        if (info.exists()) {
            return info.canonicalFilePath();
        }
        const QString parent = info.dir().path();
        // There is no parent left to try, so the path is returned as given.
        if (parent == path) {
            return path;
        }
        return resolvedPath(parent) + QLatin1Char('/') + info.fileName();
    }
} // namespace

QPair<FolderMan::PathValidityResult, QString> FolderMan::checkPathValidityForNewFolder(const QString &path, const QUrl &serverUrl) const
{
    // Every filesystem problem maps to InvalidLocation, and these checks run before any comparison
    // with existing folders.
    if (const QString message = pathValidityMessage(path); !message.isEmpty()) {
        qCDebug(lcFolderMan) << path << message;
        return { InvalidLocation, message };
    }
    // On case-preserving filesystems, paths that differ only in case name the same folder.
    const auto cs = Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // The trailing slash makes the prefix tests match whole components, so /a/b/ does not count as
    // a prefix of /a/bc/.
    const QString userDir = QDir::cleanPath(resolvedPath(path)) + QLatin1Char('/');
    const QString native = QDir::toNativeSeparators(path);
    // The first folder in map order that conflicts decides the result.
    for (auto *folder : _folderMap) {
        const QString folderDir = QDir::cleanPath(resolvedPath(folder->path())) + QLatin1Char('/');
        // Different directories are rejected only when one contains the other, in either
        // direction.
        if (QString::compare(folderDir, userDir, cs) != 0) {
            if (folderDir.startsWith(userDir, cs)) {
                return { ContainsSyncFolder, tr("Please choose a different location. %1 is already being used as a sync folder.").arg(native) };
            }
            if (userDir.startsWith(folderDir, cs)) {
                return { InsideSyncFolder,
                    tr("Please choose a different location. %1 is already contained in a folder used as a sync folder.").arg(native) };
            }
        } else if (serverUrl.isValid()) {
            // The same directory is rejected only when serverUrl is valid and equals this folder's
            // account URL with the account's user name set. Without a valid serverUrl, an
            // identical path falls through to Valid.
            const AccountPtr account = folder->accountState()->account();
            QUrl folderUrl = account->url();
            if (const auto *credentials = account->credentials()) {
                // The user name is set in decoded form, so serverUrl must carry the same user name
                // for the URLs to compare equal.
                folderUrl.setUserName(credentials->user(), QUrl::DecodedMode);
            }
            if (folderUrl == serverUrl) {
                return { AlreadySyncedForAccount,
                    tr("Please choose a different location. %1 is already being used as a sync folder for %2.", "folder location, server url")
                        .arg(native, serverUrl.toString()) };
            }
        }
    }
    // The message is empty exactly for Valid, as the header states.
    return { Valid, {} };
}

QString FolderMan::findFreePathForNewSyncFolder(const QString &basePath, const QUrl &serverUrl, ExistingPathPolicy policy) const
{
    // The canonical path of basePath's parent. It is empty when that parent does not exist, which
    // skips the shortcut below.
    const QString parent = QFileInfo(QFileInfo(basePath).dir().path()).canonicalFilePath();
    // When folderForPath finds a sync folder for the parent, basePath is returned at once without
    // any validity check.
    if (!parent.isEmpty() && folderForPath(parent)) {
        return basePath;
    }
    // Tries basePath, then basePath2 up to basePath100 with no separator, for example ~/Sync, then
    // ~/Sync2, then ~/Sync3.
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString candidate = attempt == 1 ? basePath : basePath + QString::number(attempt);
        // A candidate must be valid. Unless the policy is ExistingPathAllowed, it must also not
        // exist yet.
        const bool good = checkPathValidityForNewFolder(candidate, serverUrl).second.isEmpty()
            && (policy == ExistingPathPolicy::ExistingPathAllowed || !FileSystem::fileExists(candidate));
        if (good) {
            return candidate;
        }
    }
    // When all 100 candidates fail, basePath is returned even though it failed too.
    return basePath;
}

QString FolderMan::freeBackupPath(const QString &path) const
{
    QString p = path;
    // Stripping the trailing slash attaches the suffix to the name: /d/Sync/ becomes /d/Sync
    // (backup), not /d/Sync/ (backup).
    if (p.endsWith(QLatin1Char('/'))) {
        p.chop(1);
    }
    // A path that is empty after stripping, such as "/", gets no backup name.
    if (p.isEmpty()) {
        return {};
    }
    QString candidate = p + QStringLiteral(" (backup)");
    // Tries " (backup)", then " (backup 2)", " (backup 3)" and so on, returning the first name
    // that does not exist. There is no upper bound.
    for (int n = 2; FileSystem::fileExists(candidate); ++n) {
        candidate = p + QStringLiteral(" (backup %1)").arg(n);
    }
    return candidate;
}

// Leaves an empty directory at localFolder. An existing empty directory is kept as it is. Anything
// else at that path is renamed to a free backup name, then a fresh directory is made. Returns
// false for an empty path or when the rename or mkdir fails.
bool FolderMan::startFromScratch(const QString &localFolder)
{
    if (localFolder.isEmpty()) {
        return false;
    }
    const QFileInfo info(localFolder);
    QDir parentDir(localFolder);
    parentDir.cdUp();
    const QString folderName = QDir(localFolder).dirName();
    if (info.exists()) {
        // Hidden entries count: a folder holding only those is not empty and is moved aside.
        if (info.isDir() && QDir(localFolder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            qCDebug(lcFolderMan) << "startFromScratch: Directory is empty!";
            return true;
        }
        // A sync folder covering the path is unregistered from the socket API and stopped before
        // its contents are moved.
        if (auto *folder = folderForPath(localFolder)) {
            if (localFolder.startsWith(folder->path())) {
                _socketApi->slotUnregisterPath(folder->alias());
            }
            // The run ends first: the end of an aborted listing writes to the journal, and a
            // journal closed before it would open itself again in the folder moved aside.
            folder->slotTerminateSync();
            if (folder->isSyncRunning()) {
                // An aborted transfer ends later still: what the run writes on its way out
                // belongs to the content moved aside, not to a journal made anew in the empty
                // folder. The next run opens the journal again.
                folder->journalDb().closeAndKeepClosed();
                // Each connection below reopens the journal exactly once, because
                // SingleShotConnection disconnects it after the first emission.
                const auto allowReopening = [folder] { folder->journalDb().allowReopening(); };
                auto *engine = &folder->syncEngine();
                if (engine->isSyncRunning()) {
                    // The engine's own end, not the folder's: a run the engine started itself
                    // (a delayed-sync timer) is no run of the folder's, whose end the folder
                    // does not report. Queued, as the folder hears it: after the engine let go
                    // of the run's propagator and after the folder's handling of that end.
                    connect(engine, &SyncEngine::finished, folder, allowReopening,
                        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
                } else {
                    // The engine has ended or never started; the folder's run ends on its own.
                    connect(folder, &Folder::syncFinished, folder, allowReopening, Qt::SingleShotConnection);
                }
            } else {
                // No run is in progress, so closing the journal now is enough before the rename.
                folder->journalDb().close();
            }
        }
        // The backup is placed next to the original, in the same parent directory.
        const QString newName = freeBackupPath(parentDir.absoluteFilePath(folderName));
        QString error;
        // A failed rename returns false before the mkdir, leaving the original contents in place.
        if (!FileSystem::rename(localFolder, newName, &error)) {
            qCWarning(lcFolderMan) << "startFromScratch: Could not rename" << localFolder << "to" << newName << "error:" << error;
            return false;
        }
    }
    // mkdir is not recursive, so the parent must exist. This step is also the only one taken when
    // localFolder did not exist at all.
    if (!QDir().mkdir(info.absoluteFilePath())) {
        qCWarning(lcFolderMan) << "startFromScratch: Could not mkdir" << localFolder;
        return false;
    }
    return true;
}

// One folder reports its own status and progress. Several folders are merged by precedence. Status
// starts as Undefined and conflicts as false.
void FolderMan::trayOverallStatus(const QList<Folder *> &folders, SyncResult::Status *status, bool *unresolvedConflicts,
    const ProgressInfo **progress)
{
    *status = SyncResult::Undefined;
    *unresolvedConflicts = false;
    // With a single folder, Undefined is shown as Error and Problem as Success.
    if (folders.size() == 1) {
        auto *folder = folders.first();
        // A null single folder leaves Undefined and no conflicts, and leaves *progress untouched.
        if (!folder) {
            return;
        }
        const auto result = folder->syncResult();
        if (folder->syncPaused()) {
            *status = SyncResult::Paused;
        } else {
            switch (result.status()) {
            case SyncResult::Undefined:
                *status = SyncResult::Error;
                break;
            case SyncResult::Problem:
                *status = SyncResult::Success;
                break;
            default:
                *status = result.status();
            }
        }
        *unresolvedConflicts = result.hasOpenConflicts();
        // progress may be null when the caller does not need it. It is set only in this
        // single-folder branch, never in the merged case.
        if (progress) {
            *progress = &folder->syncEngine().progressInfo();
        }
        return;
    }
    // Precedence is Error, then Paused, then Running, then Success. Undefined and NotYetStarted
    // add nothing, so a list of only those, or only nulls, stays Undefined.
    bool errorSeen = false;
    bool pausedSeen = false;
    bool runningSeen = false;
    bool goodSeen = false;
    for (auto *folder : folders) {
        // The loop stops after the iteration that found an error, so conflicts of later folders
        // are not counted. For example, Success, Error, then Success with conflicts gives Error
        // with unresolvedConflicts false.
        if (errorSeen) {
            break;
        }
        if (!folder) {
            continue;
        }
        const auto result = folder->syncResult();
        if (folder->syncPaused()) {
            pausedSeen = true;
        } else {
            switch (result.status()) {
            case SyncResult::Undefined:
            case SyncResult::NotYetStarted:
                break;
            case SyncResult::SyncPrepare:
            case SyncResult::SyncRunning:
                runningSeen = true;
                break;
            // An abort request counts as paused for the tray.
            case SyncResult::SyncAbortRequested:
            case SyncResult::Paused:
                pausedSeen = true;
                break;
            case SyncResult::Success:
            case SyncResult::Problem:
                goodSeen = true;
                break;
            case SyncResult::Error:
            case SyncResult::SetupError:
                errorSeen = true;
                break;
            }
        }
        if (result.hasOpenConflicts()) {
            *unresolvedConflicts = true;
        }
    }
    if (errorSeen) {
        *status = SyncResult::Error;
    } else if (pausedSeen) {
        *status = SyncResult::Paused;
    } else if (runningSeen) {
        *status = SyncResult::SyncRunning;
    } else if (goodSeen) {
        *status = SyncResult::Success;
    }
}

QString FolderMan::trayTooltipStatusString(SyncResult::Status syncStatus, bool hasUnresolvedConflicts, bool paused,
    const ProgressInfo *progress)
{
    QString text;
    switch (syncStatus) {
    case SyncResult::Undefined:
        text = tr("Undefined state.");
        break;
    case SyncResult::NotYetStarted:
        text = tr("Waiting to start syncing.");
        break;
    case SyncResult::SyncPrepare:
        text = tr("Preparing for sync.");
        break;
    case SyncResult::SyncRunning:
        // Detailed progress appears only while propagating. Every other running phase gets the
        // generic text.
        if (progress && progress->status() == ProgressInfo::Propagating) {
            const auto estimates = progress->totalProgress();
            const QString left = Utility::durationToDescriptiveString1(estimates.eta);
            // Bytes are shown when the total size is known, file counts otherwise.
            if (progress->totalSize() != 0) {
                const QString size = Utility::octetsToString(progress->totalSize());
                // An untrusted ETA shows no time at all. A trusted ETA of zero shows "A few
                // seconds left".
                if (!progress->trustEta()) {
                    text = tr("Syncing %1").arg(size);
                } else if (estimates.eta != 0) {
                    text = tr("Syncing %1 (%2 left)").arg(size, left);
                } else {
                    text = tr("Syncing %1 (A few seconds left)").arg(size);
                }
            } else {
                const qint64 current = progress->currentFile();
                // The total is raised to at least the current file, so the text never reads "5 of
                // 3".
                const qint64 total = std::max(progress->totalFiles(), current);
                if (!progress->trustEta()) {
                    text = tr("Syncing %1 of %2").arg(current).arg(total);
                } else if (estimates.eta != 0) {
                    text = tr("Syncing %1 of %2 (%3 left)").arg(current).arg(total).arg(left);
                } else {
                    text = tr("Syncing %1 of %2 (A few seconds left)").arg(current).arg(total);
                }
            }
        } else {
            text = tr("Sync is running.");
        }
        break;
    case SyncResult::SyncAbortRequested:
        text = tr("Sync request was cancelled.");
        break;
    case SyncResult::Success:
    case SyncResult::Problem:
        text = hasUnresolvedConflicts ? tr("Sync finished with unresolved conflicts.") : tr("Last sync was successful.");
        break;
    // Error leaves the text empty. Combined with paused, the result is just " (Sync is paused)".
    case SyncResult::Error:
        break;
    case SyncResult::SetupError:
        text = tr("Setup error.");
        break;
    case SyncResult::Paused:
        text = tr("Sync is paused.");
        break;
    }
    // The paused suffix is added to any status text, for example "Last sync was successful. (Sync
    // is paused)".
    if (paused) {
        text = tr("%1 (Sync is paused)").arg(text);
    }
    return text;
}

} // namespace TWC
