/*
 * Serves one account's tray activity rows to views: data() turns each Activity in _finalList into
 * the role values QML reads, and computes icons, thumbnails, action buttons and local or displayed
 * paths on each read rather than storing them. Entries arrive through addEntriesToActivityList,
 * which appends rows and keeps the side lists of conflicts and notification ids in step. They
 * leave through removeActivityFromActivityList, which clears the same bookkeeping. Changes in the
 * account's connection run a clock of how long it has been disconnected. slotRemoveAccount empties
 * everything in one model reset, and canFetchMore lets paging go on only while the account is
 * connected, the tray is open and no fetch is running or finished.
 */
#include "activities/activitylistmodel.h"

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "folders/folderman.h"
#include "theme/ostrivatheme.h"

#include "common/utility.h"
#include "network/urlorigin.h"

#include <QDir>
#include <QFileInfo>

namespace TWC {

namespace {

    // True only for a path strictly below the folder. The appended slash stops a sibling with the
    // same prefix from matching: folder /home/u/Sync gives /home/u/Sync/, which
    // /home/u/SyncOld/a.txt does not start with. The folder path itself does not match either.
    bool liesInside(const QString &path, const QString &folderPath)
    {
        const QString folder = QDir::cleanPath(folderPath) + QLatin1Char('/');
        return QDir::cleanPath(path).startsWith(folder);
    }

} // namespace

void ActivityListModel::setTrayOpenCheck(TrayOpenCheck check)
{
    // Read by canFetchMore, where an empty check counts as a closed tray.
    _trayOpenCheck = std::move(check);
}

ActivityListModel::ActivityListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

ActivityListModel::ActivityListModel(AccountState *accountState, QObject *parent)
    : QAbstractListModel(parent)
    , _accountState(accountState)
{
    if (_accountState) {
        // Forwards the account's state changes as this model's own accountStateChanged signal.
        connect(_accountState, &AccountState::stateChanged, this, &ActivityListModel::accountStateChanged);
        // Followed from the start as well: otherwise the disconnection clock of network errors
        // would never run for the tray object's models, which get their state here.
        connect(_accountState, &AccountState::stateChanged, this, &ActivityListModel::accountStateHasChanged);
        // Starting as disconnected makes the first stateChanged that finds the account connected
        // count as a change, which invalidates the clock.
        _accountWasConnected = false;
    }
}

ActivityListModel::~ActivityListModel() = default;

void ActivityListModel::setAccountState(AccountState *state)
{
    // Setting the same state again emits nothing and makes no second connection.
    if (_accountState == state) {
        return;
    }
    _accountState = state;
    // Emitted before the new account's stateChanged is connected to the disconnection clock.
    emit accountStateChanged();
    if (_accountState) {
        connect(_accountState, &AccountState::stateChanged, this, &ActivityListModel::accountStateHasChanged);
        // Reset as in the constructor, so the next connected state is seen as a transition.
        _accountWasConnected = false;
    }
}

void ActivityListModel::setCurrentItem(int currentItem)
{
    _currentItem = currentItem;
}

void ActivityListModel::setAndRefreshCurrentlyFetching(bool value)
{
    // An unchanged value returns here, so the placeholder is not inserted or removed a second
    // time.
    if (_currentlyFetching == value) {
        return;
    }
    // The flag first: a fetch that ends on an emptied list must remove the placeholder, not
    // put up a new one that nothing takes away.
    _currentlyFetching = value;
    insertOrRemoveDummyFetchingActivity();
}

void ActivityListModel::setDoneFetching(bool value)
{
    _doneFetching = value;
}

void ActivityListModel::setHideOldActivities(bool value)
{
    _hideOldActivities = value;
}

void ActivityListModel::setDisplayActions(bool value)
{
    _displayActions = value;
}

int ActivityListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: only the invisible root has children, so any valid parent has zero rows.
    return parent.isValid() ? 0 : static_cast<int>(_finalList.size());
}

bool ActivityListModel::isValidRow(int row) const
{
    return row >= 0 && row < _finalList.size();
}

QString ActivityListModel::accountDisplayName() const
{
    // Empty when no account state or account is set. isOwnRow and the connected role compare row
    // account names against this text.
    return _accountState && _accountState->account() ? _accountState->account()->displayName() : QString();
}

bool ActivityListModel::isOwnRow(const Activity &activity) const
{
    // Display names are not unique: a row of the model's own account name is answered even when
    // another account shares that name; a row naming another configured account is not.
    if (_accountState && _accountState->account() && activity.accName == accountDisplayName()) {
        return true;
    }
    // Otherwise the row is answered only when its account name is not that of any configured
    // account.
    return !AccountManager::instance()->account(activity.accName);
}

QHash<int, QByteArray> ActivityListModel::roleNames() const
{
    // Starts from the base Qt role names and adds the QML names. AccountRole and
    // AccountConnectedRole get no name here, so delegates cannot read them by name, while data()
    // still answers them by number.
    auto roles = QAbstractListModel::roleNames();
    roles[IconRole] = "icon";
    roles[ObjectTypeRole] = "objectType";
    roles[ObjectIdRole] = "objectId";
    roles[ObjectNameRole] = "objectName";
    roles[ActionsLinksRole] = "links";
    roles[ActionsLinksContextMenuRole] = "linksContextMenu";
    roles[ActionsLinksForActionButtonsRole] = "linksForActionButtons";
    roles[ActionTextRole] = "subject";
    roles[ActionTextColorRole] = "activityTextTitleColor";
    roles[ActionRole] = "type";
    roles[MessageRole] = "message";
    roles[DisplayPathRole] = "displayPath";
    roles[PathRole] = "path";
    roles[OpenablePathRole] = "openablePath";
    roles[DisplayLocationRole] = "displayLocation";
    roles[LinkRole] = "link";
    roles[PointInTimeRole] = "dateTime";
    roles[DisplayActions] = "displayActions";
    roles[ShowFileDetailsRole] = "showFileDetails";
    roles[ShareableRole] = "isShareable";
    roles[DismissableRole] = "isDismissable";
    roles[IsCurrentUserFileActivityRole] = "isCurrentUserFileActivity";
    roles[ThumbnailRole] = "thumbnail";
    roles[TalkNotificationConversationTokenRole] = "conversationToken";
    roles[TalkNotificationMessageIdRole] = "messageId";
    roles[TalkNotificationMessageSentRole] = "messageSent";
    roles[TalkNotificationUserAvatarRole] = "userAvatar";
    roles[ActivityIndexRole] = "activityIndex";
    roles[ActivityRole] = "activity";
    roles[ActivityIntegrationRole] = "serverHasIntegration";
    return roles;
}

QVariant ActivityListModel::data(const QModelIndex &index, int role) const
{
    // Invalid or nested indexes log a warning and give an empty value instead of reading past the
    // list.
    if (index.parent().isValid() || !isValidRow(index.row())) {
        qCWarning(lcActivity) << "No row" << index.row() << "in the activity list of" << _finalList.size() << "rows";
        return {};
    }
    // A copy of the row, so every role is computed from the activity as it stands at this read.
    const Activity a = _finalList.at(index.row());
    // Rows of another configured account give an empty value for every role.
    if (!isOwnRow(a)) {
        return {};
    }

    switch (role) {
    case IconRole:
        return iconOf(a);
    case AccountRole:
        return a.accName;
    case ObjectTypeRole:
        return a.objectType;
    case ObjectIdRole:
        return a.objectId;
    case ObjectNameRole:
        return a.objectName;
    case ActionsLinksRole: {
        QVariantList links;
        for (const auto &link : a.links) {
            links.append(QVariant::fromValue(link));
        }
        return links;
    }
    case ActionsLinksContextMenuRole:
        return linksContextMenu(a);
    case ActionsLinksForActionButtonsRole:
        return linksForActionButtons(a);
    case ActionTextRole:
        // Prefers the display subject and falls back to the raw subject when it is empty.
        return a.subjectDisplay.isEmpty() ? a.subject : a.subjectDisplay;
    case ActionTextColorRole:
        // Rows with id -1 are drawn grey, and further down they get no relative time.
        return a.id == -1 ? QStringLiteral("#808080") : QStringLiteral("#222");
    case ActionRole:
        switch (a.type) {
        case Activity::OpenSettingsNotificationType:
        case Activity::NotificationType:
            return QStringLiteral("Notification");
        case Activity::SyncResultType:
            return QStringLiteral("Sync");
        case Activity::SyncFileItemType:
            return QStringLiteral("File");
        case Activity::DummyFetchingActivityType:
        case Activity::ActivityType:
        case Activity::DummyMoreActivitiesAvailableType:
            return QStringLiteral("Activity");
        }
        // Reached only for a type value outside the enum.
        return {};
    case MessageRole:
        return a.message;
    case DisplayPathRole:
        return displayPath(a);
    case PathRole:
    case OpenablePathRole:
        return localPath(a);
    case DisplayLocationRole: {
        // Takes the parent directory of the displayed path: Docs/a.txt gives Docs, which is passed
        // through Utility::escape. A bare name gives "." and a root-level path gives "/", and both
        // show as no location.
        const QString parent = QFileInfo(displayPath(a)).path();
        return parent == QLatin1String(".") || parent == QLatin1String("/") ? QString() : Utility::escape(parent);
    }
    case LinkRole:
        return a.link.isEmpty() ? QString() : a.link.toString();
    case PointInTimeRole:
        // Measured against the clock the owner set. Without one, a null QDateTime is passed to
        // timeAgoInWords.
        return a.id == -1 ? QString() : Utility::timeAgoInWords(a.dateTime.toLocalTime(), _clock ? _clock() : QDateTime());
    case AccountConnectedRole:
        // True only for rows that bear this model's account name while that account is connected.
        return _accountState && _accountState->account() && a.accName == accountDisplayName() && _accountState->isConnected();
    case DisplayActions:
        return _displayActions;
    case ShowFileDetailsRole:
        // Offered only when actions are shown, the row is about a file that was neither deleted
        // nor ignored, and localPath finds a local file for it.
        return _displayActions && a.objectType == QLatin1String("files") && a.fileAction != QLatin1String("file_deleted")
            && a.syncFileItemStatus != SyncFileItem::FileIgnored && !localPath(a).isEmpty();
    case ShareableRole:
        return {};
    case DismissableRole:
        // A row needs at least one action to be dismissed. Conflict rows and rows with file-name
        // problems are never dismissable here.
        return !a.links.isEmpty() && a.syncFileItemStatus != SyncFileItem::Conflict
            && a.syncFileItemStatus != SyncFileItem::FileNameInvalid
            && a.syncFileItemStatus != SyncFileItem::FileNameInvalidOnServer
            && a.syncFileItemStatus != SyncFileItem::FileNameClash;
    case IsCurrentUserFileActivityRole:
        return a.isCurrentUserFileActivity;
    case ThumbnailRole:
        return thumbnailOf(a);
    case TalkNotificationConversationTokenRole:
        return a.talkNotificationData.conversationToken;
    case TalkNotificationMessageIdRole:
        return a.talkNotificationData.messageId;
    case TalkNotificationMessageSentRole:
        return a.talkNotificationData.messageSent;
    case TalkNotificationUserAvatarRole:
        return a.talkNotificationData.userAvatar;
    case ActivityIndexRole:
        // The row in this model, not its position in the sorting proxy that orders rows for QML.
        return index.row();
    case ActivityRole:
        return QVariant::fromValue(a);
    case ActivityIntegrationRole:
        return _accountState && _accountState->account() && _accountState->account()->serverHasIntegration();
    default:
        return {};
    }
}

QString ActivityListModel::iconOf(const Activity &a) const
{
    // Checks run in this order: a talk notification with an avatar; then sync results, which get
    // the success icon whatever their status; then sync file items, by status and otherwise by
    // file action; then the row's own icon through the tray image provider, or a bundled default
    // when it has none.
    const OstrivaTheme theme;
    if (a.type == Activity::NotificationType && !a.talkNotificationData.userAvatar.isEmpty()) {
        return QStringLiteral("image://svgimage-custom-color/talk-bordered.svg");
    }
    if (a.type == Activity::SyncResultType) {
        return theme.syncSuccessIcon(QStringLiteral("qml"));
    }
    if (a.type == Activity::SyncFileItemType) {
        switch (a.syncFileItemStatus) {
        case SyncFileItem::NormalError:
        case SyncFileItem::FatalError:
        case SyncFileItem::DetailError:
        case SyncFileItem::BlacklistedError:
            return theme.syncErrorIcon(QStringLiteral("qml"));
        case SyncFileItem::SoftError:
        case SyncFileItem::Conflict:
        case SyncFileItem::Restoration:
        case SyncFileItem::FileLocked:
        case SyncFileItem::FileNameInvalid:
        case SyncFileItem::FileNameInvalidOnServer:
        case SyncFileItem::FileNameClash:
            return theme.syncWarningIcon(QStringLiteral("qml"));
        case SyncFileItem::FileIgnored:
            return theme.infoIcon();
        default:
            break;
        }
        // Sync file items without a problem status pick their icon by action: file_created gives a
        // plus, file_deleted a delete icon, and anything else the refresh icon, all in the theme's
        // dark icon colour.
        const QString file = a.fileAction == QLatin1String("file_created") ? QStringLiteral("wyn-darkPlus.svg")
            : a.fileAction == QLatin1String("file_deleted")                ? QStringLiteral("wyn-activityDelete.svg")
                                                                           : QStringLiteral("wyn-refresh.svg");
        return theme.coloredIcon(file, theme.iconDarkColor());
    }
    if (a.icon.isEmpty()) {
        return QStringLiteral("qrc:///client/theme/colored/activity.svg");
    }
    return QStringLiteral("image://tray-image-provider/") + a.icon;
}

QVariant ActivityListModel::thumbnailOf(const Activity &a) const
{
    // Talk notifications with an avatar show that avatar. This check covers settings notifications
    // too, which the avatar check in iconOf does not.
    if ((a.type == Activity::NotificationType || a.type == Activity::OpenSettingsNotificationType)
        && !a.talkNotificationData.userAvatar.isEmpty()) {
        return QVariantMap {{QStringLiteral("source"), a.talkNotificationData.userAvatar},
            {QStringLiteral("isMimeTypeIcon"), false}, {QStringLiteral("isUserAvatar"), true}};
    }
    if (a.previews.isEmpty()) {
        return {};
    }
    // Only the first preview is shown, and its source is served by the tray image provider.
    const PreviewData &preview = a.previews.constFirst();
    return QVariantMap {{QStringLiteral("source"), QString(QStringLiteral("image://tray-image-provider/") + preview.source)},
        {QStringLiteral("link"), preview.link}, {QStringLiteral("mimeType"), preview.mimeType},
        {QStringLiteral("fileId"), QVariant(preview.fileId)}, {QStringLiteral("view"), preview.view},
        {QStringLiteral("isMimeTypeIcon"), preview.isMimeTypeIcon}, {QStringLiteral("filename"), preview.filename},
        {QStringLiteral("isUserAvatar"), false}};
}

QVariantList ActivityListModel::linksForActionButtons(const Activity &a) const
{
    QVariantList result;
    // Only the first maxActionButtons links are looked at, and a skipped link still uses up one of
    // those slots. For example, links DELETE, REPLY, WEB, POST on a files row give buttons for
    // REPLY and WEB, and POST is left to linksContextMenu.
    for (int i = 0; i < a.links.size() && i < static_cast<int>(maxActionButtons()); ++i) {
        ActivityLink link = a.links.at(i);
        // DELETE shows as a button only on remote shares, and WEB never shows on chat rows.
        if ((link.verb == "DELETE" && a.objectType != QLatin1String("remote_share"))
            || (link.verb == "WEB" && a.objectType == QLatin1String("chat"))) {
            continue;
        }
        if (link.verb == "REPLY") {
            // Reply actions get the client's reply icon, the same one when hovered. link is a
            // copy, so the stored activity keeps its own fields.
            link.imageSource = QStringLiteral("image://svgimage-custom-color/reply.svg/");
            link.imageSourceHovered = link.imageSource;
        }
        result.append(QVariant::fromValue(link));
    }
    return result;
}

QVariantList ActivityListModel::linksContextMenu(const Activity &a) const
{
    QVariantList result;
    // When every link fits in the button slots, there are no menu entries.
    if (a.links.size() <= static_cast<int>(maxActionButtons())) {
        return result;
    }
    // Each entry keeps its index in a.links, so 5 links give entries for indexes 3 and 4.
    for (int i = static_cast<int>(maxActionButtons()); i < a.links.size(); ++i) {
        result.append(QVariantMap {{QStringLiteral("actionIndex"), i}, {QStringLiteral("label"), a.links.at(i).label}});
    }
    return result;
}

QString ActivityListModel::localPath(const Activity &a) const
{
    // For renames, the new name is the one to open.
    const QString relative = a.fileAction == QLatin1String("file_renamed") ? a.renamedFile : a.file;
    // A path that is empty, rejected by UrlOrigin::isConfinedPath, or met with no folder manager
    // gives no local path.
    if (relative.isEmpty() || !UrlOrigin::isConfinedPath(relative) || !FolderMan::instance()) {
        return {};
    }
    Folder *folder = FolderMan::instance()->folder(a.folder);
    // With a known folder, the row's path is relative to that folder's server path: /Photos/ plus
    // trip/a.jpg gives /Photos/trip/a.jpg. Without a folder, the path is taken as a server path
    // itself.
    const QString serverPath = folder ? folder->remotePathTrailingSlash() + relative : relative;
    const AccountPtr account = _accountState ? _accountState->account() : AccountPtr();
    // A null account pointer is passed when the model has no account state.
    const QStringList candidates = FolderMan::instance()->localFilesForServerPath(serverPath, account);
    if (candidates.isEmpty()) {
        return {};
    }
    // Only the first local match is considered.
    const QString candidate = candidates.constFirst();
    // A row without a folder of its own is accepted only if its match lies below some configured
    // sync folder.
    if (!folder) {
        const auto &folders = FolderMan::instance()->map();
        const bool inside = std::any_of(folders.cbegin(), folders.cend(), [&candidate](const Folder *f) {
            return liesInside(candidate, f->path());
        });
        return inside ? candidate : QString();
    }
    // The journal knows the file by its path in the folder: the server path less the
    // folder's own server path, which is more than its first character below the root.
    SyncJournalFileRecord record;
    const QString inFolder = Utility::noLeadingSlashPath(relative);
    // A failed lookup is only logged. The record then stays invalid, and the file is not treated
    // as encrypted.
    if (!folder->journalDb().getFileRecord(inFolder, &record)) {
        qCWarning(lcActivity) << "could not get file from local DB" << inFolder;
    }
    // Encrypted files are not offered for opening.
    if (record.isValid() && (record.isE2eEncrypted() || !record._e2eMangledName.isEmpty())) {
        return {};
    }
    // The match must lie below this folder's local path.
    return liesInside(candidate, folder->path()) ? candidate : QString();
}

QString ActivityListModel::displayPath(const Activity &a) const
{
    // Unlike localPath, this uses file even for renames.
    if (a.file.isEmpty() || !UrlOrigin::isConfinedPath(a.file) || !FolderMan::instance()) {
        return {};
    }
    Folder *folder = FolderMan::instance()->folder(a.folder);
    const QString serverPath = folder ? folder->remotePathTrailingSlash() + a.file : a.file;
    const AccountPtr account = _accountState ? _accountState->account() : AccountPtr();
    // A path is shown only if the folder manager maps it to some local file.
    if (FolderMan::instance()->localFilesForServerPath(serverPath, account).isEmpty()) {
        return {};
    }
    // One leading slash or backslash is cut off, so /Docs/a.txt shows as Docs/a.txt.
    return serverPath.startsWith(QLatin1Char('/')) || serverPath.startsWith(QLatin1Char('\\')) ? serverPath.mid(1) : serverPath;
}

void ActivityListModel::addEntriesToActivityList(const ActivityList &activityList)
{
    ActivityList kept;
    for (const auto &activity : activityList) {
        // Notifications whose id already has a row are skipped, so the same notification handed in
        // again adds no second row.
        if (activity.type == Activity::NotificationType && _notificationRowIds.contains(activity.id)) {
            continue;
        }
        kept.append(activity);
    }
    // With nothing to add, no insert signals are sent, since they would name an empty range.
    if (kept.isEmpty()) {
        return;
    }
    // Rows are only ever appended: with 10 rows and 3 kept entries, the new rows are 10 to 12.
    const int first = static_cast<int>(_finalList.size());
    beginInsertRows({}, first, first + static_cast<int>(kept.size()) - 1);
    for (const auto &activity : std::as_const(kept)) {
        _finalList.append(activity);
        // Conflicts and notification ids are tracked alongside the rows, for hasSyncConflicts,
        // allConflicts and the duplicate check above.
        if (activity.syncFileItemStatus == SyncFileItem::Conflict) {
            _conflictList.append(activity);
        }
        if (activity.type == Activity::NotificationType) {
            _notificationRowIds.insert(activity.id);
        }
    }
    endInsertRows();

    const bool hasConflicts = !_conflictList.isEmpty();
    // Notified only when the model changes between having conflicts and having none.
    if (hasConflicts != _hasSyncConflicts) {
        _hasSyncConflicts = hasConflicts;
        emit hasSyncConflictsChanged();
    }
}

void ActivityListModel::removeActivityFromActivityList(int row)
{
    if (!isValidRow(row)) {
        qCWarning(lcActivity) << "Couldn't remove the activity at row" << row << "/ final list size:" << _finalList.size();
        return;
    }
    // Passed as a copy: the overload removes the row before it reads the activity's status and
    // type, and a reference into _finalList would not survive removeAt.
    removeActivityFromActivityList(Activity(_finalList.at(row)));
}

void ActivityListModel::removeActivityFromActivityList(const Activity &activity)
{
    // Found by operator==, so the first row with the same type, id and account is removed, even if
    // its other fields differ.
    const auto row = _finalList.indexOf(activity);
    if (row != -1) {
        beginRemoveRows({}, static_cast<int>(row), static_cast<int>(row));
        _finalList.removeAt(row);
        endRemoveRows();
    }
    // The side lists are cleaned even when no row matched.
    if (activity.syncFileItemStatus == SyncFileItem::Conflict) {
        _conflictList.removeOne(activity);
    }
    if (activity.type == Activity::NotificationType) {
        _notificationRowIds.remove(activity.id);
    }
    if (activity.type == Activity::SyncResultType || activity.type == Activity::SyncFileItemType) {
        // Sync results and sync file items are also removed from the sync error list.
        _syncErrorList.removeOne(activity);
    }
}

void ActivityListModel::accountStateHasChanged()
{
    if (!_accountState) {
        return;
    }
    const bool connected = _accountState->isConnected();
    // Only transitions count, so repeated disconnected states keep the clock running from the
    // first one instead of restarting it.
    if (connected == _accountWasConnected) {
        return;
    }
    // The clock runs while the account is disconnected and is invalidated on reconnection, so its
    // elapsed time tells how long ago the account was last seen connected.
    if (connected) {
        _disconnectedTimer.invalidate();
    } else {
        _disconnectedTimer.start();
    }
    _accountWasConnected = connected;
}

void ActivityListModel::slotRemoveAccount()
{
    // Emptied as one reset: views drop every row at once instead of row by row.
    beginResetModel();
    _finalList.clear();
    _conflictList.clear();
    _activityList.clear();
    _ingestedActivityIds.clear();
    _notificationRowIds.clear();
    endResetModel();
    // Goes through the setter, so the placeholder logic runs if a fetch was in progress. Otherwise
    // the call does nothing.
    setAndRefreshCurrentlyFetching(false);
    // Paging state returns to its start, so canFetchMore allows the first page again.
    _doneFetching = false;
    _currentItem = 0;
    _activityLimitReached = false;
}

bool ActivityListModel::canFetchMore(const QModelIndex &parent) const
{
    // The parent is ignored because the list is flat. Paging needs a connected account and an open
    // tray, where an unset check counts as closed, and it needs the fetching to be neither
    // finished nor running.
    Q_UNUSED(parent)
    return _accountState && _accountState->isConnected() && _trayOpenCheck && _trayOpenCheck() && !_doneFetching && !_currentlyFetching;
}

} // namespace TWC

#include "moc_activitylistmodel.cpp"
