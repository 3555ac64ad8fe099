// The account's sync activities in the tray: completed items, run errors (with their expiry),
// the conflict summary at the end of a run, and the quota warning.

#include "tray/user.h"

#include "activities/activitylistmodel.h"

#include "common/filesystembase.h"
#include "common/utility.h"
#include "config/configfile.h"
#include "engine/progressinfo.h"
#include "engine/syncengine.h"
#include "folders/folderman.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <utility>

namespace TWC {

namespace {

    // Lifetime of an error added by slotAddErrorToGui: 600000 ms, ten minutes after it was raised.
    constexpr qint64 errorLifetimeMs = 600000;
    // Interval of the expiry check, one minute. An error can therefore stay shown up to about a
    // minute past its lifetime.
    constexpr int errorExpiryCheckMs = 60000;

    // Maps a sync instruction to the activity's file action. Every instruction other than remove,
    // new and rename, including SYNC, becomes "file_changed".
    QString fileActionForInstruction(int instruction)
    {
        switch (instruction) {
        case TundroEnums::TUNDRO_INSTRUCTION_REMOVE:
            return QStringLiteral("file_deleted");
        case TundroEnums::TUNDRO_INSTRUCTION_NEW:
            return QStringLiteral("file_created");
        case TundroEnums::TUNDRO_INSTRUCTION_RENAME:
            return QStringLiteral("file_renamed");
        default:
            return QStringLiteral("file_changed");
        }
    }

    // Wording for changes the user made locally, chosen by file action. Any action not listed
    // falls back to "You changed".
    QString ownChangeText(const QString &fileAction, const QString &fileName)
    {
        if (fileAction == QLatin1String("file_renamed")) {
            return User::tr("You renamed %1").arg(fileName);
        }
        if (fileAction == QLatin1String("file_deleted")) {
            return User::tr("You deleted %1").arg(fileName);
        }
        if (fileAction == QLatin1String("file_created")) {
            return User::tr("You created %1").arg(fileName);
        }
        return User::tr("You changed %1").arg(fileName);
    }

    // Only NetworkError is filed as a network error. Every other category, including
    // InsufficientRemoteStorage, counts as a sync error.
    ActivityListModel::ErrorType errorTypeOf(ErrorCategory category)
    {
        return category == ErrorCategory::NetworkError ? ActivityListModel::ErrorType::NetworkError
                                                       : ActivityListModel::ErrorType::SyncError;
    }

    // Builds the primary "Resolve conflict" action from entry.link, so the entry's link must be
    // set before this is called.
    ActivityLink conflictAction(const Activity &entry)
    {
        ActivityLink action;
        action.label = User::tr("Resolve conflict");
        action.link = entry.link.toString();
        action.verb = "FIX_CONFLICT_LOCALLY";
        action.primary = true;
        return action;
    }

} // namespace

void User::setNowClock(NowClock clock)
{
    // Substituting the real clock keeps nowClock()() from calling an empty std::function, which
    // would throw std::bad_function_call.
    _nowClock = clock ? std::move(clock) : NowClock([] { return QDateTime::currentMSecsSinceEpoch(); });
}

bool User::isConflictToSkip(const SyncFileItem &item)
{
    // A Conflict status on a path that is not itself a conflict file is skipped. Only the conflict
    // copy gets an entry.
    return item._status == SyncFileItem::Conflict && !Utility::isConflictFile(item._file);
}

void User::slotItemCompleted(const QString &folder, const SyncFileItemPtr &item)
{
    const Folder *own = ownFolder(folder);
    // Drops items of other accounts' folders, null items and skipped conflicts before logging, so
    // only this account's items reach the log.
    if (!own || !item || isConflictToSkip(*item)) {
        return;
    }
    qCWarning(lcActivity) << "Item " << item->_file << " retrieved resulted in " << item->_errorString;
    processCompletedSyncItem(own, item);
}

void User::processCompletedSyncItem(const Folder *folder, const SyncFileItemPtr &item)
{
    // Downloads carrying the plain SYNC instruction get no activity. Downloads with other
    // instructions, and all uploads, go on.
    if (item->_direction == SyncFileItem::Down && item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_SYNC) {
        qCInfo(lcActivity) << "Skipping activities about changes coming from server.";
        return;
    }
    Activity entry;
    entry.type = Activity::SyncFileItemType;
    entry.objectType = QStringLiteral("files");
    entry.syncFileItemStatus = item->_status;
    entry.dateTime = QDateTime::currentDateTime();
    // The original path is the message for now. A successful item overwrites it below with
    // readable text.
    entry.message = item->_originalFile;
    entry.link = account()->url();
    entry.accName = account()->displayName();
    entry.file = item->_file;
    entry.folder = folder->alias();
    entry.fileAction = fileActionForInstruction(item->_instruction);
    // Takes the last path segment: "docs/a/report.txt" becomes "report.txt".
    const QString fileName = item->_file.section(QLatin1Char('/'), -1);

    // NoStatus is treated like Success, so such items also become ordinary sync activities instead
    // of errors.
    if (item->_status == SyncFileItem::NoStatus || item->_status == SyncFileItem::Success) {
        qCInfo(lcActivity) << "Item " << item->_file << " retrieved successfully.";
        // Uploads get "You created/renamed/…" wording. Any other direction gets "Synced <name>".
        entry.message = item->_direction == SyncFileItem::Up ? ownChangeText(entry.fileAction, fileName)
                                                              : tr("Synced %1").arg(fileName);
        // A preview is added only for non-deleted items with a path whose local file is found and
        // is not a virtual file. Otherwise the entry is added without one.
        if (entry.fileAction != QLatin1String("file_deleted") && !item->_file.isEmpty()) {
            const QStringList localFiles = FolderMan::instance()->localFilesForServerPath(
                folder->remotePathTrailingSlash() + item->_file, account());
            if (!localFiles.isEmpty()) {
                const auto record = item->toSyncJournalFileRecordWithInode(localFiles.first());
                if (!record.isVirtualFile()) {
                    PreviewData preview;
                    preview.mimeType = _mimeDatabase.mimeTypeForFile(localFiles.first()).name();
                    preview.filename = fileName;
                    preview.isMimeTypeIcon = true;
                    // The preview icon is a server URL: the theming folder icon for directories,
                    // otherwise the file-type icon for the local file's MIME type.
                    preview.source = account()->url().toString()
                        + (item->isDirectory() ? QStringLiteral("/index.php/apps/theming/img/core/filetypes/folder.svg")
                                               : Activity::relativeServerFileTypeIconPath(preview.mimeType));
                    entry.previews.append(preview);
                }
            }
        }
        _activityModel->addSyncFileItemToActivityList(entry);
        return;
    }

    qCInfo(lcActivity) << "Item " << item->_file << " retrieved resulted in error " << item->_errorString;
    entry.subject = item->_errorString;
    // The id is derived from the error text plus the original path, so the same error on the same
    // path always yields the same id.
    entry.id = ownEntryId(entry.subject + entry.message);
    switch (item->_status) {
    // Ignored files return before reaching the model, so they produce no entry at all.
    case SyncFileItem::FileIgnored:
        return;
    // Only invalid names get the rename action and a desktop notification keyed by the entry id.
    case SyncFileItem::FileNameInvalid:
    case SyncFileItem::FileNameInvalidOnServer: {
        ActivityLink action;
        action.label = tr("Rename file");
        action.link = entry.link.toString();
        action.verb = "RENAME_LOCAL_FILE";
        action.primary = true;
        entry.links = { action };
        showDesktopNotification(item->_file, entry.subject, entry.id);
        break;
    }
    // Conflicts and name clashes get the resolve action. Every other error status is added without
    // actions.
    case SyncFileItem::Conflict:
    case SyncFileItem::FileNameClash:
        entry.links = { conflictAction(entry) };
        break;
    default:
        break;
    }
    _activityModel->addErrorToActivityList(entry, ActivityListModel::ErrorType::SyncError);
}

void User::slotAddError(const QString &folderAlias, const QString &message, ErrorCategory category)
{
    const Folder *folder = ownFolder(folderAlias);
    if (!folder) {
        return;
    }
    qCWarning(lcActivity) << "Item " << folder->shortGuiLocalPath() << " retrieved resulted in " << message;
    Activity entry;
    entry.type = Activity::SyncResultType;
    entry.syncResultStatus = SyncResult::Error;
    // Round-tripping through Qt's text date drops the milliseconds, leaving a time of whole
    // seconds.
    entry.dateTime = QDateTime::fromString(QDateTime::currentDateTime().toString(), Qt::TextDate);
    entry.subject = message;
    entry.message = folder->shortGuiLocalPath();
    entry.link = QUrl(folder->shortGuiLocalPath());
    entry.accName = account()->displayName();
    entry.folder = folderAlias;
    // Rows are told apart by type, id and account: with one id for every run error, clearing
    // one folder's error took the first equal row, which could be another folder's.
    entry.id = ownEntryId(entry.subject + entry.message + folderAlias);
    // Only a lack of remote storage offers "Retry all uploads", linked to the folder's local path.
    if (category == ErrorCategory::InsufficientRemoteStorage) {
        ActivityLink action;
        action.label = tr("Retry all uploads");
        action.link = folder->path();
        action.primary = true;
        entry.links.append(action);
    }
    _activityModel->addErrorToActivityList(entry, errorTypeOf(category));
}

void User::slotAddErrorToGui(const QString &folderAlias, SyncFileItem::Status status, const QString &errorMessage,
    const QString &subject, ErrorCategory category)
{
    const Folder *folder = ownFolder(folderAlias);
    if (!folder) {
        return;
    }
    qCWarning(lcActivity) << "Item " << folder->shortGuiLocalPath() << " retrieved resulted in " << errorMessage;
    Activity entry;
    entry.type = Activity::SyncFileItemType;
    entry.syncFileItemStatus = status;
    entry.dateTime = QDateTime::fromString(QDateTime::currentDateTime().toString(), Qt::TextDate);
    // Example: raised when nowClock()() returns 1,000,000, the error expires at 1,600,000.
    entry.expireAtMsecs = nowClock()() + errorLifetimeMs;
    // An empty subject falls back to the folder's short local path.
    entry.subject = subject.isEmpty() ? folder->shortGuiLocalPath() : subject;
    entry.message = errorMessage;
    entry.link = QUrl(folder->shortGuiLocalPath());
    entry.accName = account()->displayName();
    entry.folder = folderAlias;
    // Unlike slotAddError, the folder alias is not part of this id. Identical subject and message
    // from two folders give the same id.
    entry.id = ownEntryId(entry.subject + entry.message);
    if (status == SyncFileItem::Conflict || status == SyncFileItem::FileNameClash) {
        entry.links = { conflictAction(entry) };
    }
    _activityModel->addErrorToActivityList(entry, errorTypeOf(category));
    showDesktopNotification(entry);
    // The timer starts only when idle, so a burst of errors does not keep pushing the next check
    // back.
    if (!_errorExpiryTimer.isActive()) {
        _errorExpiryTimer.start(errorExpiryCheckMs);
    }
}

void User::slotCheckExpiredActivities()
{
    const qint64 now = nowClock()();
    // Iterates over a copy of the list, so removing entries from the model does not disturb the
    // loop.
    const ActivityList errors = _activityModel->syncErrorList();
    for (const auto &entry : errors) {
        // Entries with no positive expiry time are never removed here. An entry with expireAtMsecs
        // 1,600,000 goes at the first check where now is 1,600,000 or later.
        if (entry.expireAtMsecs > 0 && entry.expireAtMsecs <= now) {
            _activityModel->removeActivityFromActivityList(entry);
        }
    }
    if (_activityModel->syncErrorList().isEmpty()) {
        _errorExpiryTimer.stop();
    }
}

void User::slotProgressInfo(const QString &folder, const ProgressInfo &progress)
{
    // At the start of reconciling, errors that this run will find again are cleared, so they are
    // not shown twice.
    if (progress.status() == ProgressInfo::Reconciling) {
        auto *own = FolderMan::instance() ? FolderMan::instance()->folder(folder) : nullptr;
        if (!own) {
            return;
        }
        const SyncEngine &engine = own->syncEngine();
        const auto style = engine.lastLocalDiscoveryStyle();
        const ActivityList errors = _activityModel->syncErrorList();
        for (const auto &entry : errors) {
            // Only this folder's entries whose expiry time is exactly -1 are considered. Expiring
            // errors are left to the expiry check.
            if (entry.expireAtMsecs != -1 || entry.folder != folder) {
                continue;
            }
            // With a filesystem-only discovery the whole local tree is scanned again, so every
            // such entry is removed.
            if (style == LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly) {
                _activityModel->removeActivityFromActivityList(entry);
                continue;
            }
            // The file no longer exists locally, so its error cannot recur and the entry is
            // removed.
            if (!FileSystem::fileExists(own->path() + entry.file)) {
                _activityModel->removeActivityFromActivityList(entry);
                continue;
            }
            // Takes the entry's parent directory: "a/b.txt" gives "a", while a top-level "b.txt"
            // gives "." and is cleared to "".
            QString directory = QFileInfo(entry.file).path();
            if (directory == QLatin1String(".")) {
                directory.clear();
            }
            // The entry is removed when the engine will discover its directory locally in this
            // run.
            if (engine.shouldDiscoverLocally(QString::fromUtf8(directory.toUtf8()))) {
                _activityModel->removeActivityFromActivityList(entry);
            }
        }
    }
    // At the end of a run the folder's conflict file paths are collected from the sync errors and
    // announced, even when the list is empty.
    if (progress.status() == ProgressInfo::Done) {
        QStringList conflicts;
        for (const auto &entry : _activityModel->syncErrorList()) {
            if (entry.folder == folder && entry.syncFileItemStatus == SyncFileItem::Conflict) {
                conflicts.append(entry.file);
            }
        }
        emit ProgressDispatcher::instance()->folderConflicts(folder, conflicts);
    }
}

void User::slotQuotaChanged(const int64_t &usedBytes, const int64_t &availableBytes)
{
    // Negative available bytes clear the warning and reset the last percent.
    if (availableBytes < 0) {
        _lastQuotaPercent = 0;
        _activityModel->removeActivityFromActivityList(_quotaWarning);
        return;
    }
    const int64_t total = usedBytes + availableBytes;
    // With no total or with warnings switched off, the method returns without touching
    // _lastQuotaPercent.
    if (total <= 0 || !ConfigFile().showQuotaWarningNotifications()) {
        return;
    }
    // The percent is rounded and capped at 100. Example: 850 used of 1000 total gives 85.
    const int percent = int(std::min<double>(100.0, std::round(double(usedBytes) / double(total) * 100.0)));
    qCInfo(lcActivity) << tr("Quota is updated; %1 percent of the total space is used.").arg(percent);
    int crossed = 0;
    // The highest threshold passed since the last report wins. Going from 70 to 96 crosses all
    // three but posts one warning for 95, while 85 to 92 posts 90.
    for (const int threshold : { 80, 90, 95 }) {
        if (_lastQuotaPercent < threshold && percent >= threshold) {
            crossed = threshold;
        }
    }
    if (crossed > 0) {
        // The previous warning row is removed before the member is reused, so the model never
        // holds two.
        _activityModel->removeActivityFromActivityList(_quotaWarning);
        _quotaWarning.type = Activity::OpenSettingsNotificationType;
        _quotaWarning.dateTime = QDateTime::fromString(QDateTime::currentDateTime().toString(), Qt::TextDate);
        _quotaWarning.subject = tr("Quota Warning - %1 percent or more storage in use").arg(crossed);
        _quotaWarning.accName = account()->displayName();
        // The id is a hash of the current milliseconds, so each new warning gets a new id.
        _quotaWarning.id = qint64(qHash(nowClock()()));
        showDesktopNotification(_quotaWarning);
        _activityModel->addNotificationToActivityList(_quotaWarning);
    }
    // Stored even when nothing was crossed. A drop below a threshold followed by a rise past it
    // warns again.
    _lastQuotaPercent = percent;
}

} // namespace TWC
