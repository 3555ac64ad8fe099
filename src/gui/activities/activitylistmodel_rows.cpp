// How rows come into the activity model (server pages, rows handed in by the tray object) and
// what a row's actions do.

#include "activities/activitylistmodel.h"

#include "accounts/accountapp.h"
#include "accounts/accountstate.h"
#include "dialogs/caseclashfilenamedialog.h"
#include "dialogs/conflictdialog.h"
#include "dialogs/invalidfilenamedialog.h"
#include "folders/folderman.h"
#include "widgets/guiutility.h"

#include "common/utility.h"
#include "ocs/jsonapijob.h"

#include <QDesktopServices>
#include <QDir>
#include <QJsonObject>
#include <QUrlQuery>

namespace TWC {

namespace {

    // Shown, raised and focused, as the tray's own dialogs are.
    void raiseDialog(QWidget *dialog)
    {
        // showNormal also restores a minimised dialog. raise then puts it above other windows, and
        // activateWindow gives it keyboard focus.
        dialog->showNormal();
        dialog->raise();
        dialog->activateWindow();
    }

    // Three minutes, or 180000 ms. A network error is listed only once the disconnection has
    // lasted longer than this.
    constexpr qint64 networkErrorDelayMs = 3 * 60 * 1000;

    // The folder a row's dialog works in: the row's folder, while it and (for the dialogs that
    // ask the server) the account still exist; otherwise null, and the row opens nothing.
    Folder *dialogFolder(const Activity &activity, bool needsAccount, const AccountState *accountState, const char *what)
    {
        // FolderMan may not exist yet, and a row's folder may have been removed since the row was
        // made. Both cases fall through to the warning and return null.
        Folder *folder = FolderMan::instance() ? FolderMan::instance()->folder(activity.folder) : nullptr;
        if (!folder || (needsAccount && !accountState)) {
            qCWarning(lcActivity) << "No folder" << activity.folder << "for the" << what << "of" << activity.file;
            return nullptr;
        }
        return folder;
    }

} // namespace

void ActivityListModel::setDisconnectedClock(DisconnectedClock clock)
{
    _disconnectedClock = std::move(clock);
}

void ActivityListModel::setClock(Clock clock)
{
    _clock = std::move(clock);
}

// Only PointInTimeRole is re-read, so views recompute relative times without the model being
// reset. An empty model emits nothing, since index(rows - 1) would be index(-1).
void ActivityListModel::refreshRelativeTimes()
{
    if (const int rows = rowCount(); rows > 0) {
        emit dataChanged(index(0), index(rows - 1), { PointInTimeRole });
    }
}

// This requires a connected account whose capabilities include activities. fetchMore and
// slotRefreshActivity both gate their requests on it.
bool ActivityListModel::accountSupportsActivities() const
{
    return _accountState && _accountState->isConnected() && _accountState->account()
        && _accountState->account()->capabilities().hasActivities();
}

void ActivityListModel::fetchMore(const QModelIndex &parent)
{
    // Views may ask without asking canFetchMore first; a closed tray or a finished paging
    // then fetches nothing.
    if (canFetchMore(parent) && accountSupportsActivities()) {
        startFetchJob();
    }
}

// The _currentlyFetching guard keeps at most one page request open. "since" is the id of the last
// ingested entry (0 for the first page), so each answer continues after the previous one. limit
// caps the page at activitiesPerRequest entries.
void ActivityListModel::startFetchJob()
{
    if (!_accountState || !_accountState->isConnected() || _currentlyFetching) {
        return;
    }
    auto *job = new JsonApiJob(_accountState->account(), QStringLiteral("ocs/v2.php/apps/activity/api/v2/activity"), this);
    connect(job, &JsonApiJob::jsonReceived, this, &ActivityListModel::activitiesReceived);
    QUrlQuery params;
    params.addQueryItem(QStringLiteral("previews"), QStringLiteral("true"));
    params.addQueryItem(QStringLiteral("since"), QString::number(_currentItem));
    params.addQueryItem(QStringLiteral("limit"), QString::number(activitiesPerRequest));
    job->addQueryParams(params);
    setAndRefreshCurrentlyFetching(true);
    qCInfo(lcActivity) << "Start fetching activities for " << accountDisplayName();
    job->start();
}

void ActivityListModel::activitiesReceived(const QJsonDocument &json, int statusCode)
{
    // The entries sit in ocs.data. A missing or malformed key yields an empty array, which ends
    // paging just as a real empty page does.
    const QJsonArray activities = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
    if (!_accountState) {
        return;
    }
    if (activities.isEmpty()) {
        _doneFetching = true;
    }
    setAndRefreshCurrentlyFetching(false);
    ingestActivities(activities);
    emit activityJobStatusCode(statusCode);
}

void ActivityListModel::ingestActivities(const QJsonArray &activities)
{
    // Entries older than maxActivitiesDays before now count as old, but only when
    // _hideOldActivities is set.
    const QDateTime oldest = QDateTime::currentDateTime().addDays(-maxActivitiesDays);
    ActivityList page;
    for (const auto &value : activities) {
        const Activity activity = Activity::fromActivityJson(value.toObject(), _accountState->account());
        // Ids already ingested are skipped, so overlapping pages or a refresh never list the same
        // entry twice.
        if (_ingestedActivityIds.contains(activity.id)) {
            continue;
        }
        page.append(activity);
        _ingestedActivityIds.insert(activity.id);
        // The last new entry's id becomes the "since" value of the next request.
        _currentItem = activity.id;
        // The entry that reaches maxActivities distinct ids, or the first old one, is still kept.
        // The rest of the page is dropped and paging ends.
        if (_ingestedActivityIds.size() >= maxActivities || (_hideOldActivities && activity.dateTime < oldest)) {
            _activityLimitReached = true;
            _doneFetching = true;
            break;
        }
    }
    if (!page.isEmpty()) {
        // The page's rows go to the view first, and then the "more activities" row after them, so
        // that row follows the last fetched entry.
        addEntriesToActivityList(page);
        appendMoreActivitiesAvailableEntry();
        _activityList.append(page);
    }
}

void ActivityListModel::appendMoreActivitiesAvailableEntry()
{
    // There is nothing to add before the limit is hit or while the list is empty. If the last row
    // already is this entry, it is not added again on later pages.
    if (!_activityLimitReached || _finalList.isEmpty()
        || _finalList.constLast().objectType == QLatin1String("activity_fetch_more_activities")) {
        return;
    }
    Activity more;
    more.type = Activity::DummyMoreActivitiesAvailableType;
    more.id = -1;
    more.accName = accountDisplayName();
    more.objectType = QStringLiteral("activity_fetch_more_activities");
    more.subject = tr("For more activities please open the Activity app.");
    more.dateTime = QDateTime::currentDateTime();
    // Its link opens the account's Activity app when the account has one. Otherwise the link stays
    // empty.
    if (const AccountApp *app = _accountState ? _accountState->findApp(QStringLiteral("activity")) : nullptr) {
        more.link = app->url();
    }
    addEntriesToActivityList({ more });
}

void ActivityListModel::insertOrRemoveDummyFetchingActivity()
{
    // The placeholder, with id -2, appears only while a request runs and nothing is listed yet.
    // When the first row is the placeholder and the first branch does not apply, it is taken out.
    if (_currentlyFetching && _finalList.isEmpty()) {
        _dummyFetchingActivity = Activity();
        _dummyFetchingActivity.type = Activity::DummyFetchingActivityType;
        _dummyFetchingActivity.id = -2;
        _dummyFetchingActivity.accName = accountDisplayName();
        _dummyFetchingActivity.objectType = QStringLiteral("dummy_fetching_activity");
        _dummyFetchingActivity.subject = tr("Fetching activities …");
        _dummyFetchingActivity.dateTime = QDateTime::currentDateTime();
        _dummyFetchingActivity.icon = QStringLiteral("image://svgimage-custom-color/change-bordered.svg/");
        addEntriesToActivityList({ _dummyFetchingActivity });
    } else if (!_finalList.isEmpty() && _finalList.constFirst().objectType == QLatin1String("dummy_fetching_activity")) {
        removeActivityFromActivityList(_dummyFetchingActivity);
    }
}

void ActivityListModel::slotRefreshActivity()
{
    // Paging restarts from id 0 with the limit cleared. _ingestedActivityIds is kept, so entries
    // already listed are skipped when they come again.
    _doneFetching = false;
    _currentItem = 0;
    _activityLimitReached = false;
    if (accountSupportsActivities()) {
        startFetchJob();
    } else {
        // Without an account that supports activities, paging is marked finished at once.
        _doneFetching = true;
    }
}

void ActivityListModel::slotRefreshActivityInitial()
{
    // This refreshes only when nothing has been loaded and no request is running, so repeated
    // opening does not restart paging.
    if (_activityList.isEmpty() && !_currentlyFetching) {
        slotRefreshActivity();
    }
}

void ActivityListModel::addNotificationToActivityList(const Activity &activity)
{
    qCDebug(lcActivity) << "Notification successfully added to the notification list: " << activity.subject;
    addEntriesToActivityList({ activity });
    // interactiveActivityReceived fires once per link with a POST, REPLY or WEB verb. A
    // notification with two such links emits it twice.
    for (const auto &link : activity.links) {
        if (link.verb == "POST" || link.verb == "REPLY" || link.verb == "WEB") {
            emit interactiveActivityReceived();
        }
    }
}

void ActivityListModel::addSyncFileItemToActivityList(const Activity &activity)
{
    qCDebug(lcActivity) << "Successfully added to the activity list: " << activity.subject;
    addEntriesToActivityList({ activity });
}

void ActivityListModel::addErrorToActivityList(const Activity &activity, ErrorType type)
{
    // Network errors are held back during short outages. With no valid disconnection timer the
    // duration is -1, so the error is dropped. After 120000 ms it is dropped too; after 200000 ms
    // it is listed. An injected clock, when set, replaces the timer's own elapsed time.
    if (type == ErrorType::NetworkError) {
        const auto &clock = _disconnectedClock;
        const qint64 disconnectedFor = !_disconnectedTimer.isValid() ? -1
            : clock                                                  ? clock(_disconnectedTimer)
                                                                     : _disconnectedTimer.elapsed();
        if (disconnectedFor <= networkErrorDelayMs) {
            return;
        }
    }
    qCWarning(lcActivity) << "Error successfully added to the notification list: " << type << activity.message
                          << activity.subject << activity.syncResultStatus << activity.syncFileItemStatus;
    Activity entry = activity;
    if (type == ErrorType::NetworkError) {
        // The server's detail is replaced by one generic retry message.
        entry.subject = tr("Network error occurred: client will retry syncing.");
    }
    addEntriesToActivityList({ entry });
    // The newest error comes first in _syncErrorList.
    _syncErrorList.prepend(entry);
}

void ActivityListModel::removeOutdatedNotifications(const ActivityList &receivedNotifications)
{
    ActivityList outdated;
    // Outdated rows are collected first and removed afterwards, so _finalList is not changed while
    // it is being iterated. Matching uses Activity's equality with the rows just received.
    for (const auto &activity : std::as_const(_finalList)) {
        if (activity.type == Activity::NotificationType && !receivedNotifications.contains(activity)) {
            qCDebug(lcActivity) << "marking notification activity for removal"
                                << " activity.type=" << activity.type << " activity.id=" << activity.id
                                << " activity.objectType=" << activity.objectType << " activity.accName=" << activity.accName;
            outdated.append(activity);
        }
    }
    for (const auto &activity : std::as_const(outdated)) {
        removeActivityFromActivityList(activity);
    }
}

void ActivityListModel::slotTriggerDefaultAction(int activityIndex)
{
    if (!isValidRow(activityIndex)) {
        qCWarning(lcActivity) << "Couldn't trigger default action at index" << activityIndex << "/ final list size:" << _finalList.size();
        return;
    }
    const QModelIndex modelIndex = index(activityIndex);
    const QString path = data(modelIndex, PathRole).toString();
    const Activity activity = _finalList.at(activityIndex);

    // Rows for a conflict, a case clash or an invalid name open their dialog and stop there; they
    // never open a path or a link.
    switch (activity.syncFileItemStatus) {
    case SyncFileItem::Conflict:
        openConflictDialog(activity);
        return;
    case SyncFileItem::FileNameClash:
        triggerCaseClashAction(activity);
        return;
    case SyncFileItem::FileNameInvalid:
    case SyncFileItem::FileNameInvalidOnServer:
        openInvalidFilenameDialog(activity);
        return;
    default:
        break;
    }
    // A settings notification still goes on to open its path or link after showing the settings
    // dialog.
    if (activity.type == Activity::OpenSettingsNotificationType) {
        emit showSettingsDialog();
    }
    // A row with a local path opens it in the desktop's default handler. Otherwise its link goes
    // to the browser.
    if (!path.isEmpty()) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    } else {
        Utility::openBrowser(QUrl(data(modelIndex, LinkRole).toString()));
    }
}

void ActivityListModel::openConflictDialog(const Activity &activity)
{
    Folder *folder = dialogFolder(activity, false, _accountState, "conflict");
    if (!folder) {
        return;
    }
    // The journal maps the conflict copy's name to the file it conflicts with. That base file is
    // shown as the remote version, and the row's own file as the local one.
    const QString baseFile = QString::fromUtf8(folder->journalDb().conflictFileBaseName(activity.file.toUtf8()));
    const QDir directory(folder->path());
    const QString localVersion = directory.filePath(activity.file);
    const QString remoteVersion = directory.filePath(baseFile);
    if (_conflictDialog) {
        _conflictDialog->close();
    }
    _conflictDialog = new ConflictDialog;
    _conflictDialog->setAttribute(Qt::WA_DeleteOnClose);
    _conflictDialog->setBaseFilename(QFileInfo(remoteVersion).fileName());
    _conflictDialog->setLocalVersionFilename(localVersion);
    _conflictDialog->setRemoteVersionFilename(remoteVersion);
    // Accepting the dialog schedules a sync of the folder so the chosen resolution is picked up.
    connect(_conflictDialog, &ConflictDialog::accepted, folder, &Folder::scheduleThisFolderSoon);
    _conflictDialog->open();
    raiseDialog(_conflictDialog);
}

void ActivityListModel::openInvalidFilenameDialog(const Activity &activity)
{
    if (_invalidFilenameDialog) {
        _invalidFilenameDialog->close();
    }
    Folder *folder = dialogFolder(activity, true, _accountState, "invalid name");
    if (!folder) {
        return;
    }
    // A name the server rejects is handled as a new local file in ServerInvalid mode. Any other
    // invalid name uses the default location and SystemInvalid mode.
    const bool onServer = activity.syncFileItemStatus == SyncFileItem::FileNameInvalidOnServer;
    _invalidFilenameDialog = new InvalidFilenameDialog(_accountState->account(), folder, folder->filePath(activity.file),
        onServer ? InvalidFilenameDialog::FileLocation::NewLocalFile : InvalidFilenameDialog::FileLocation::Default,
        onServer ? InvalidFilenameDialog::InvalidMode::ServerInvalid : InvalidFilenameDialog::InvalidMode::SystemInvalid);
    // Kept after closing, each dialog would keep its account alive for good.
    _invalidFilenameDialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(_invalidFilenameDialog, &InvalidFilenameDialog::accepted, folder, &Folder::scheduleThisFolderSoon);
    // The lambda's context is the folder, so the connection goes away with the folder. The name is
    // recorded as accepted before the sync is scheduled.
    connect(_invalidFilenameDialog, &InvalidFilenameDialog::acceptedInvalidName, folder, [folder](const QString &filePath) {
        folder->acceptInvalidFileName(filePath);
        folder->scheduleThisFolderSoon();
    });
    _invalidFilenameDialog->open();
    raiseDialog(_invalidFilenameDialog);
}

void ActivityListModel::triggerCaseClashAction(Activity activity)
{
    qCInfo(lcActivity) << "case clash conflict" << activity.file << activity.syncFileItemStatus;
    if (_caseClashFilenameDialog) {
        _caseClashFilenameDialog->close();
    }
    Folder *folder = dialogFolder(activity, true, _accountState, "case clash");
    if (!folder) {
        return;
    }
    // The journal's case-conflict record for the row's file gives the path of the clashing copy.
    // The dialog receives both paths under the folder's root.
    const auto record = folder->journalDb().caseConflictRecordByBasePath(activity.file);
    const QDir directory(folder->path());
    _caseClashFilenameDialog = new CaseClashFilenameDialog(_accountState->account(), folder, directory.filePath(activity.file),
        directory.filePath(QString::fromUtf8(record._path)));
    _caseClashFilenameDialog->setAttribute(Qt::WA_DeleteOnClose);
    // The copy to give up is the one the journal recorded under its generated name; the row
    // knows only the name the server uses.
    const QString copy = QString::fromUtf8(record._path);
    connect(_caseClashFilenameDialog, &CaseClashFilenameDialog::successfulRename, folder,
        [folder, activity, copy](const QString &filePath) {
            qCInfo(lcActivity) << "successfulRename" << filePath << activity.message;
            folder->acceptCaseClashConflictFileName(copy);
            folder->scheduleThisFolderSoon();
        });
    _caseClashFilenameDialog->open();
    raiseDialog(_caseClashFilenameDialog);
}

void ActivityListModel::slotTriggerAction(int activityIndex, int actionIndex)
{
    if (!isValidRow(activityIndex)) {
        qCWarning(lcActivity) << "Couldn't trigger action on activity at index" << activityIndex << "/ final list size:" << _finalList.size();
        return;
    }
    const Activity activity = _finalList.at(activityIndex);
    // The action index must name one of the row's links; anything outside 0 to size-1 is logged
    // and ignored.
    if (actionIndex < 0 || actionIndex >= activity.links.size()) {
        qCWarning(lcActivity) << "Couldn't trigger action at index" << actionIndex << "/ actions list size:" << activity.links.size();
        return;
    }
    const ActivityLink action = activity.links.at(actionIndex);
    // A local fix applies only to a sync row with one of the four statuses that the default action
    // turns into a dialog.
    const bool resolvable = activity.type == Activity::SyncFileItemType
        && (activity.syncFileItemStatus == SyncFileItem::Conflict || activity.syncFileItemStatus == SyncFileItem::FileNameClash
            || activity.syncFileItemStatus == SyncFileItem::FileNameInvalid
            || activity.syncFileItemStatus == SyncFileItem::FileNameInvalidOnServer);
    if (action.verb == "WEB") {
        Utility::openBrowser(QUrl(action.link));
    } else if ((action.verb == "FIX_CONFLICT_LOCALLY" || action.verb == "RENAME_LOCAL_FILE") && resolvable) {
        slotTriggerDefaultAction(activityIndex);
    } else if (action.verb == "WHITELIST_FOLDER" && !activity.file.isEmpty()) {
        FolderMan::instance()->whitelistFolderPath(activity.file);
        removeActivityFromActivityList(activity);
    } else if (action.verb == "BLACKLIST_FOLDER" && !activity.file.isEmpty()) {
        FolderMan::instance()->blacklistFolderPath(activity.file);
        removeActivityFromActivityList(activity);
    } else {
        // Every other verb, including POST, REPLY and DELETE, goes to the account's tray object
        // together with the row index.
        emit sendNotificationRequest(activity.accName, action.link, action.verb, activityIndex);
    }
}

void ActivityListModel::slotTriggerDismiss(int activityIndex)
{
    if (!isValidRow(activityIndex) || !_accountState || !_accountState->account()) {
        qCWarning(lcActivity) << "Couldn't trigger action on activity at index" << activityIndex << "/ final list size:" << _finalList.size();
        return;
    }
    const Activity &activity = _finalList.at(activityIndex);
    // The dismissal targets the notification by the row's id, so id 42 becomes
    // .../notifications/v2/notifications/42 on the account's server, sent with DELETE.
    const QUrl link = Utility::concatUrlPath(_accountState->account()->url(),
        QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications/") + QString::number(activity.id), QUrlQuery());
    emit sendNotificationRequest(activity.accName, link.toString(), "DELETE", activityIndex);
}

void ActivityListModel::setReplyMessageSent(int activityIndex, const QString &message)
{
    if (!isValidRow(activityIndex)) {
        qCWarning(lcActivity) << "Couldn't trigger action on activity at index" << activityIndex << "/ final list size:" << _finalList.size();
        return;
    }
    // Only this row's sent-message role is refreshed, so a reply shows without touching the other
    // rows.
    _finalList[activityIndex].talkNotificationData.messageSent = message;
    emit dataChanged(index(activityIndex), index(activityIndex), { TalkNotificationMessageSentRole });
}

} // namespace TWC
