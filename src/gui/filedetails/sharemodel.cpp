/*
 * Lists the shares of one local item for QML and keeps them in step with the server. Once both the
 * account and the local path are set (after QML finishes building the component), updateData
 * clears everything and bumps a load generation. It then finds the sync folder and server path,
 * reads the journal record for resharing and encryption, sends a PROPFIND for permissions and the
 * private link, and creates a ShareManager that fetches the item's shares and what was shared with
 * the user. Rows are added through slotAddShare, indexed by share id in `_shareIdIndexHash`.
 * handleLinkShare adds or removes client-made placeholder rows. Each share's signals are turned
 * into dataChanged for just the roles they affect.
 */
#include "filedetails/sharemodel.h"

#include "accounts/accountstate.h"
#include "config/theme.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "utility.h"
#include "vfs.h"
#include "webdav/davnamespaces.h"
#include "webdav/propfindjob.h"

#include <QNetworkReply>
#include <QTimeZone>

namespace TWC {

// Routine steps at debug level stay out of a user's log unless asked for.
Q_LOGGING_CATEGORY(lcShareModel, "com.doduvozired.sharemodel", QtInfoMsg)

namespace {
    // Fixed ids for rows made on the client, so they can be looked up and removed through the id
    // hash like server shares.
    const auto placeholderLinkShareId = QStringLiteral("__placeholderLinkShareId__");
    const auto internalLinkShareId = QStringLiteral("__internalLinkShareId__");
    const auto secureFileDropPlaceholderLinkShareId = QStringLiteral("__secureFileDropPlaceholderLinkShareId__");

    // A share counts as "upload and editing" only when all four of these bits are set.
    constexpr auto editingPermissions = SharePermissionRead | SharePermissionUpdate | SharePermissionCreate | SharePermissionDelete;

    // The start of the date in UTC as milliseconds since the epoch, so the view gets a timestamp
    // that does not depend on the local zone.
    qint64 utcMidnightMsecs(const QDate &date)
    {
        return date.startOfDay(QTimeZone::utc()).toMSecsSinceEpoch();
    }
}

// Null once the account state has been destroyed, because the field is a QPointer.
AccountState *ShareModel::accountState() const
{
    return _accountState.data();
}

ShareModel::ShareModel(QObject *parent)
    : QAbstractListModel(parent)
{
    registerShareMetaTypes();
}

// ---- state ----------------------------------------------------------------------------------

bool ShareModel::hasValidCapabilities() const
{
    // Every capabilities read below goes through this guard first, since the account or its
    // capabilities may be missing.
    return _accountState && _accountState->account() && _accountState->account()->capabilities().isValid();
}

bool ShareModel::isEncryptedSharedItem() const
{
    return _sharedItemType == SharedItemTypeEncryptedFile || _sharedItemType == SharedItemTypeEncryptedFolder
        || _sharedItemType == SharedItemTypeEncryptedTopLevelFolder;
}

// Only the top of an encrypted folder can offer a secure file drop, and only when the account
// supports it.
bool ShareModel::supportsSecureFileDrop() const
{
    return _sharedItemType == SharedItemTypeEncryptedTopLevelFolder && _accountState && _accountState->account()
        && _accountState->account()->secureFileDropSupported();
}

bool ShareModel::accountConnected() const
{
    return _accountState && _accountState->isConnected();
}

bool ShareModel::sharingEnabled() const
{
    return hasValidCapabilities() && _accountState->account()->capabilities().shareAPI();
}

bool ShareModel::publicLinkSharesEnabled() const
{
    // The theme and the server must both allow public links.
    return Theme::instance()->linkSharing() && hasValidCapabilities() && _accountState->account()->capabilities().sharePublicLink();
}

bool ShareModel::userGroupSharingEnabled() const
{
    // Depends on the theme alone; no server capability is checked.
    return Theme::instance()->userGroupSharing();
}

bool ShareModel::serverAllowsResharing() const
{
    return hasValidCapabilities() && _accountState->account()->capabilities().shareResharing();
}

QVariantList ShareModel::sharees() const
{
    QVariantList list;
    for (const auto &sharee : _sharees) {
        list.append(QVariant::fromValue(sharee));
    }
    return list;
}

// ---- rows -----------------------------------------------------------------------------------

int ShareModel::rowCount(const QModelIndex &parent) const
{
    // Reports no rows without an account or a path, even if `_shares` still holds entries.
    if (parent.isValid() || !_accountState || _localPath.isEmpty()) {
        return 0;
    }
    return static_cast<int>(_shares.size());
}

QHash<int, QByteArray> ShareModel::roleNames() const
{
    auto roles = QAbstractListModel::roleNames();
    roles[ShareRole] = "share";
    roles[ShareTypeRole] = "shareType";
    roles[ShareIdRole] = "shareId";
    roles[IconUrlRole] = "iconUrl";
    roles[AvatarUrlRole] = "avatarUrl";
    roles[LinkRole] = "link";
    roles[LinkShareNameRole] = "linkShareName";
    roles[LinkShareLabelRole] = "linkShareLabel";
    roles[NoteEnabledRole] = "noteEnabled";
    roles[NoteRole] = "note";
    roles[ExpireDateEnabledRole] = "expireDateEnabled";
    roles[ExpireDateEnforcedRole] = "expireDateEnforced";
    roles[ExpireDateRole] = "expireDate";
    roles[EnforcedMaximumExpireDateRole] = "enforcedMaximumExpireDate";
    roles[PasswordProtectEnabledRole] = "passwordProtectEnabled";
    roles[PasswordRole] = "password";
    roles[PasswordEnforcedRole] = "passwordEnforced";
    roles[EditingAllowedRole] = "editingAllowed";
    roles[CurrentPermissionModeRole] = "currentPermissionMode";
    roles[SharedItemTypeRole] = "sharedItemType";
    roles[IsSharePermissionsChangeInProgress] = "isSharePermissionChangeInProgress";
    roles[HideDownloadEnabledRole] = "hideDownload";
    roles[IsHideDownloadEnabledChangeInProgress] = "isHideDownloadInProgress";
    roles[ResharingAllowedRole] = "resharingAllowed";
    return roles;
}

QVariant ShareModel::data(const QModelIndex &index, int role) const
{
    // Besides index validity, the row is checked against `_shares`, since the list may have
    // changed under a stale index.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || index.row() >= _shares.size()) {
        return {};
    }
    const auto share = _shares.at(index.row());
    if (!share) {
        return {};
    }
    const auto linkShare = share.objectCast<LinkShare>();
    const auto userGroupShare = share.objectCast<UserGroupShare>();
    const auto permissions = share->getPermissions();

    switch (role) {
    case Qt::DisplayRole:
        // Rows whose sharee name is shared with another row get the verbose form, which adds the
        // id.
        return displayStringForShare(share, _duplicateDisplayNameShareIndices.contains(static_cast<unsigned>(index.row())));
    case ShareRole:
        return QVariant::fromValue(share);
    case ShareTypeRole:
        return static_cast<int>(share->getShareType());
    case ShareIdRole:
        return share->getId();
    case IconUrlRole:
        return shareTypeIconUrl(share);
    case AvatarUrlRole:
        return shareeAvatarUrl(share->getShareWith());
    case LinkRole:
        if (linkShare) {
            return linkShare->getLink();
        }
        if (share->getShareType() == Share::TypeInternalLink) {
            return _privateLinkUrl;
        }
        return {};
    case LinkShareNameRole:
        return linkShare ? QVariant(linkShare->getName()) : QVariant();
    case LinkShareLabelRole:
        return linkShare ? QVariant(linkShare->getLabel()) : QVariant();
    case NoteEnabledRole:
        return linkShare ? !linkShare->getNote().isEmpty() : userGroupShare ? !userGroupShare->getNote().isEmpty() : false;
    case NoteRole:
        return linkShare ? QVariant(linkShare->getNote()) : userGroupShare ? QVariant(userGroupShare->getNote()) : QVariant();
    case ExpireDateEnabledRole:
        return linkShare ? linkShare->getExpireDate().isValid() : userGroupShare ? userGroupShare->getExpireDate().isValid() : false;
    case ExpireDateEnforcedRole:
        return isExpireDateEnforcedForShare(share);
    case ExpireDateRole:
        if (linkShare) {
            return utcMidnightMsecs(linkShare->getExpireDate());
        }
        if (userGroupShare) {
            return utcMidnightMsecs(userGroupShare->getExpireDate());
        }
        return {};
    case EnforcedMaximumExpireDateRole:
        return maximumExpireDateMsecsForShare(share);
    case PasswordProtectEnabledRole:
        return share->isPasswordSet();
    case PasswordRole:
        // A password is returned only while it is remembered from a recent set in this session and
        // the share still reports one; otherwise the field stays empty.
        if (share->isPasswordSet() && _shareIdRecentlySetPasswords.contains(share->getId())) {
            return _shareIdRecentlySetPasswords.value(share->getId());
        }
        return {};
    case PasswordEnforcedRole:
        if (!hasValidCapabilities()) {
            return false;
        }
        if (share->getShareType() == Share::TypeEmail) {
            return _accountState->account()->capabilities().shareEmailPasswordEnforced();
        }
        if (share->getShareType() == Share::TypeLink) {
            return _accountState->account()->capabilities().sharePublicLinkEnforcePassword();
        }
        return false;
    case EditingAllowedRole:
        return permissions.testFlag(SharePermissionUpdate);
    case CurrentPermissionModeRole:
        // File drop needs exactly the create bit and nothing else: create alone gives file drop,
        // create plus read falls through. With all four editing bits the result is upload and
        // editing; anything else is view-only.
        if (static_cast<int>(permissions) == SharePermissionCreate) {
            return ModeFileDropOnly;
        }
        if ((permissions & editingPermissions) == editingPermissions) {
            return ModeUploadAndEditing;
        }
        return ModeViewOnly;
    case SharedItemTypeRole:
        return _sharedItemType;
    case IsSharePermissionsChangeInProgress:
        // One flag for the whole model, not per row.
        return _sharePermissionChangeInProgress;
    case HideDownloadEnabledRole:
        return linkShare ? linkShare->getHideDownload() : false;
    case IsHideDownloadEnabledChangeInProgress:
        return _hideDownloadEnabledChangeInProgress;
    case ResharingAllowedRole:
        return permissions.testFlag(SharePermissionShare);
    default:
        return {};
    }
}

QString ShareModel::displayStringForShare(const SharePtr &share, bool verbose) const
{
    // A secure file drop link is a link share with the create bit on an item that supports drops.
    // A label is appended, for example "Share link (Team)".
    if (const auto linkShare = share.objectCast<LinkShare>()) {
        const auto base = supportsSecureFileDrop() && linkShare->getPermissions().testFlag(SharePermissionCreate) ? tr("Secure file drop link")
                                                                                                                   : tr("Share link");
        if (!linkShare->getLabel().isEmpty()) {
            return QStringLiteral("%1 (%2)").arg(base, linkShare->getLabel());
        }
        return base;
    }
    switch (share->getShareType()) {
    case Share::TypePlaceholderLink:
        return tr("Link share");
    case Share::TypeInternalLink:
        return tr("Internal link");
    case Share::TypeSecureFileDropPlaceholderLink:
        return tr("Secure file drop");
    default:
        break;
    }
    // Verbose output adds the raw id to tell apart sharees with the same name, for example "Name
    // (id1)".
    if (const auto sharee = share->getShareWith()) {
        if (verbose) {
            return QStringLiteral("%1 (%2)").arg(sharee->format(), sharee->shareWith());
        }
        return sharee->format();
    }
    qCWarning(lcShareModel) << "Unable to provide good display string for share";
    return QStringLiteral("Share");
}

QString ShareModel::shareTypeIconUrl(const SharePtr &share) const
{
    QString name;
    switch (share->getShareType()) {
    case Share::TypeUser:
        name = QStringLiteral("user.svg");
        break;
    case Share::TypeGroup:
        name = QStringLiteral("wizard-groupware.svg");
        break;
    case Share::TypeLink:
    case Share::TypePlaceholderLink:
    case Share::TypeInternalLink:
    case Share::TypeSecureFileDropPlaceholderLink:
        name = QStringLiteral("public.svg");
        break;
    case Share::TypeEmail:
        name = QStringLiteral("email.svg");
        break;
    case Share::TypeRoom:
        name = QStringLiteral("wizard-talk.svg");
        break;
    default:
        return {};
    }
    // The prefix sends the request to the custom-colour SVG image provider.
    return QStringLiteral("image://svgimage-custom-color/") + name;
}

QString ShareModel::shareeAvatarUrl(const ShareePtr &sharee) const
{
    // Only user sharees have avatars; groups, emails and the other types get an empty URL.
    if (!sharee || sharee->type() != Sharee::User || !_accountState || !_accountState->account()) {
        return {};
    }
    // The id is one path segment: a "/" or "?" in it must not change which avatar is asked for.
    const auto id = QString::fromLatin1(QUrl::toPercentEncoding(sharee->shareWith()));
    QUrl url = _accountState->account()->url();
    // The path keeps its encoding and gets a trailing slash, so "/sub" becomes
    // "/sub/remote.php/dav/avatars/<id>/64.png".
    auto path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    url.setPath(path + QStringLiteral("remote.php/dav/avatars/%1/%2.png").arg(id, QStringLiteral("64")), QUrl::TolerantMode);
    // Any query on the account URL is dropped so it cannot reach the avatar request.
    url.setQuery(QString());
    return QStringLiteral("image://tray-image-provider/") + url.toString();
}

// Email shares follow the public link rule; users, groups, teams and rooms follow the internal
// rule; other types are never enforced.
bool ShareModel::isExpireDateEnforcedForShare(const SharePtr &share) const
{
    if (!hasValidCapabilities()) {
        return false;
    }
    const auto &capabilities = _accountState->account()->capabilities();
    switch (share->getShareType()) {
    case Share::TypeLink:
    case Share::TypeEmail:
        return capabilities.sharePublicLinkEnforceExpireDate();
    case Share::TypeRemote:
        return capabilities.shareRemoteEnforceExpireDate();
    case Share::TypeUser:
    case Share::TypeGroup:
    case Share::TypeTeam:
    case Share::TypeRoom:
        return capabilities.shareInternalEnforceExpireDate();
    default:
        return false;
    }
}

// Returns 0 when no limit applies; otherwise the day that lies the configured number of days after
// today, at UTC midnight. For example, 7 days gives today plus 7.
qint64 ShareModel::maximumExpireDateMsecsForShare(const SharePtr &share) const
{
    if (!isExpireDateEnforcedForShare(share)) {
        return 0;
    }
    const auto &capabilities = _accountState->account()->capabilities();
    int days = 0;
    switch (share->getShareType()) {
    case Share::TypeLink:
    case Share::TypeEmail:
        days = capabilities.sharePublicLinkExpireDateDays();
        break;
    case Share::TypeRemote:
        days = capabilities.shareRemoteExpireDateDays();
        break;
    default:
        days = capabilities.shareInternalExpireDateDays();
        break;
    }
    return utcMidnightMsecs(today().addDays(days));
}

// ---- loading --------------------------------------------------------------------------------

void ShareModel::setAccountState(AccountState *accountState)
{
    // Setting the same account again does nothing, which avoids a needless reload.
    if (accountState == _accountState) {
        return;
    }
    if (_accountState) {
        // Drops every connection from the old account so its state changes no longer reach this
        // model.
        disconnect(_accountState, nullptr, this, nullptr);
    }
    _accountState = accountState;
    if (accountState) {
        // A removed account takes its rows along: the shares still name it.
        connect(accountState, &QObject::destroyed, this, &ShareModel::updateData);
        connect(accountState, &AccountState::stateChanged, this, &ShareModel::accountConnectedChanged);
        connect(accountState, &AccountState::stateChanged, this, &ShareModel::sharingEnabledChanged);
        connect(accountState, &AccountState::stateChanged, this, &ShareModel::publicLinkSharesEnabledChanged);
        connect(accountState, &AccountState::stateChanged, this, &ShareModel::userGroupSharingEnabledChanged);
    }
    // All derived properties depend on the account, so each of them is announced.
    emit accountStateChanged();
    emit accountConnectedChanged();
    emit sharingEnabledChanged();
    emit publicLinkSharesEnabledChanged();
    emit userGroupSharingEnabledChanged();
    emit serverAllowsResharingChanged();
    loadAfterWrite();
}

void ShareModel::setLocalPath(const QString &localPath)
{
    if (localPath == _localPath) {
        return;
    }
    _localPath = localPath;
    emit localPathChanged();
    loadAfterWrite();
}

// QML calls this before it sets the properties and componentComplete after it, so the load runs
// once with all of them instead of once per setter.
void ShareModel::classBegin()
{
    _building = true;
}

void ShareModel::componentComplete()
{
    _building = false;
    loadAfterWrite();
}

// Does nothing while QML is still building the component; componentComplete calls it again
// afterwards.
void ShareModel::loadAfterWrite()
{
    if (_building) {
        return;
    }
    // A view names the account before its item: without a path, and with no earlier load
    // that got as far as the item's server path, there is nothing to load and nothing to clear.
    if (_localPath.isEmpty() && _sharePath.isEmpty()) {
        return;
    }
    updateData();
}

// Everything is cleared inside one reset bracket, so views drop all rows at once and see no
// half-cleared state.
void ShareModel::resetData()
{
    beginResetModel();
    _folder = nullptr;
    _sharePath.clear();
    _maxSharingPermissions = {};
    _privateLinkUrl.clear();
    // Dropping the manager also stops replies to its pending requests from arriving here.
    _manager.reset();
    _shares.clear();
    _shareIdIndexHash.clear();
    _fetchOngoing = false;
    _hasInitialShareFetchCompleted = false;
    _sharees.clear();
    _displayShareOwner = false;
    _shareOwnerDisplayName.clear();
    _shareOwnerAvatar.clear();
    _sharedWithMeExpires = false;
    _sharedWithMeRemainingTimeString.clear();
    emit sharePermissionsChanged();
    emit fetchOngoingChanged();
    emit hasInitialShareFetchCompletedChanged();
    emit shareesChanged();
    emit displayShareOwnerChanged();
    emit shareOwnerDisplayNameChanged();
    emit shareOwnerAvatarChanged();
    emit sharedWithMeExpiresChanged();
    emit sharedWithMeRemainingTimeStringChanged();
    endResetModel();
}

// Needs a non-null account state and uses the current `_sharePath`, so it must run after the path
// is known. The row is owned by the account itself, has full permissions and no password.
SharePtr ShareModel::makeClientShare(const QString &id, Share::ShareType type) const
{
    const auto account = _accountState->account();
    return SharePtr::create(account, id, account->id(), account->id(), account->davDisplayName(), _sharePath, type, false,
        static_cast<Share::Permissions>(31));
}

void ShareModel::updateData()
{
    resetData();
    // Callbacks from the PROPFIND check this number, so a reply from an earlier load is ignored.
    ++_loadGeneration;

    // Returns with the model already empty, so a cleared path or a lost account leaves no old
    // rows.
    if (_localPath.isEmpty() || !_accountState || !_accountState->account()) {
        qCWarning(lcShareModel) << "Not updating share model data. Local path is:" << _localPath << "Is account state null:" << !_accountState;
        return;
    }
    if (!sharingEnabled()) {
        qCWarning(lcShareModel) << "Server does not support sharing";
        return;
    }
    _folder = FolderMan::instance()->folderForPath(_localPath);
    if (!_folder) {
        qCWarning(lcShareModel) << "Could not update share model data for" << _localPath << "no responsible folder found";
        resetData();
        return;
    }
    qCDebug(lcShareModel) << "Updating share model data now.";

    // Assumes the local path lies inside the folder. For example, a folder at "/h/Sync" and a
    // local path "/h/Sync/a/b.txt" give "a/b.txt", and the share path becomes the folder's remote
    // path with its slash plus "a/b.txt".
    const auto relativePath = _localPath.mid(_folder->cleanPath().size() + 1);
    _sharePath = _folder->remotePathTrailingSlash() + relativePath;

    SyncJournalFileRecord record;
    bool resharingAllowed = true;
    // Resharing is refused only when the record exists, holds remote permissions and lacks the
    // resharable bit; an unknown file stays shareable.
    if (_folder->journalDb().getFileRecord(relativePath, &record) && record.isValid() && !record._remotePerm.isNull()
        && !record._remotePerm.hasPermission(RemotePermissions::Resharable)) {
        qCInfo(lcSharing) << "File record says resharing not allowed";
        resharingAllowed = false;
    }

    // A placeholder file in suffix mode carries the suffix only locally, so it is cut off to name
    // the file the server knows.
    if (record.isVirtualFile() && _folder->vfs() && _folder->vfs()->mode() == Vfs::WithSuffix) {
        const auto suffix = _folder->vfs()->fileSuffix();
        if (!suffix.isEmpty() && _sharePath.endsWith(suffix)) {
            _sharePath.chop(suffix.size());
        }
    }

    const auto account = _accountState->account();
    // The server's default permissions stand in until the PROPFIND reply brings the real ones.
    _maxSharingPermissions = resharingAllowed ? static_cast<SharePermissions>(account->capabilities().shareDefaultPermissions()) : SharePermissions {};
    emit sharePermissionsChanged();

    if (!record.isDirectory()) {
        _sharedItemType = record.isE2eEncrypted() ? SharedItemTypeEncryptedFile : SharedItemTypeFile;
    } else if (record.isE2eEncrypted()) {
        // An encrypted folder without a mangled name counts as the top of the encrypted tree.
        _sharedItemType = record.e2eMangledName().isEmpty() ? SharedItemTypeEncryptedTopLevelFolder : SharedItemTypeEncryptedFolder;
    } else {
        _sharedItemType = SharedItemTypeFolder;
    }

    // Sharing is disabled for encrypted items other than the top folder, and for a top folder that
    // has not reached encryption format 2.0.
    const bool disabled = record.isE2eEncrypted()
        && (_sharedItemType != SharedItemTypeEncryptedTopLevelFolder
            || record._e2eEncryptionStatus < EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0);
    if (disabled != _isShareDisabledEncryptedFolder) {
        _isShareDisabledEncryptedFolder = disabled;
        emit isShareDisabledEncryptedFolderChanged();
    }

    _placeholderLinkShare = makeClientShare(placeholderLinkShareId, Share::TypePlaceholderLink);
    _internalLinkShare = makeClientShare(internalLinkShareId, Share::TypeInternalLink);
    _secureFileDropPlaceholderLinkShare = makeClientShare(secureFileDropPlaceholderLinkShareId, Share::TypeSecureFileDropPlaceholderLink);

    auto job = new PropfindJob(account, _sharePath);
    job->setProperties({ DavNamespaces::ocs() + ":share-permissions", DavNamespaces::tw() + ":fileid", DavNamespaces::tw() + ":privatelink",
        DavNamespaces::tw() + ":owner-id", DavNamespaces::tw() + ":owner-display-name" });
    // Timeout in milliseconds.
    job->setTimeout(10000);
    const auto generation = _loadGeneration;
    connect(job, &PropfindJob::result, this, [this, generation](const QVariantMap &result) {
        if (generation == _loadGeneration) {
            slotPropfindReceived(result);
        }
    });
    connect(job, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this, [this, generation](QNetworkReply *reply) {
        if (generation != _loadGeneration) {
            return;
        }
        qCWarning(lcShareModel) << "Propfind for" << _sharePath << "failed";
        _fetchOngoing = false;
        emit fetchOngoingChanged();
        // A missing reply is reported as code 0 with an empty message.
        emit serverError(reply ? reply->error() : 0, reply ? reply->errorString() : QString());
    });

    _fetchOngoing = true;
    emit fetchOngoingChanged();
    job->start();
    // Started right away using the journal-based permissions; if they forbid sharing it returns
    // early, and the PROPFIND reply may start it again.
    initShareManager();
}

void ShareModel::slotPropfindReceived(const QVariantMap &result)
{
    _fetchOngoing = false;
    emit fetchOngoingChanged();

    const auto permissions = result.value(QStringLiteral("share-permissions")).toString();
    if (!permissions.isEmpty()) {
        // Remembered before the update so the manager starts only when the permissions go from
        // forbidden to allowed.
        const bool couldShare = canShare();
        _maxSharingPermissions = static_cast<SharePermissions>(permissions.toInt());
        emit sharePermissionsChanged();
        qCInfo(lcShareModel) << "Received sharing permissions for" << _sharePath << _maxSharingPermissions;
        if (!couldShare && canShare()) {
            qCInfo(lcShareModel) << "Received updated sharing data that says we have permission to share now."
                                 << "Trying to init share manager again.";
            initShareManager();
        }
    }

    // Without a private link, the numeric file id gives an older-style link; with neither, no
    // internal-link row appears.
    _fileRemoteId = result.value(QStringLiteral("fileid")).toByteArray();
    const auto privateLink = result.value(QStringLiteral("privatelink")).toString();
    if (!privateLink.isEmpty()) {
        qCInfo(lcShareModel) << "Received private link url for" << _sharePath << privateLink;
        _privateLinkUrl = privateLink;
    } else if (!_fileRemoteId.isEmpty() && _accountState && _accountState->account()) {
        qCInfo(lcShareModel) << "Received numeric file id for" << _sharePath << _fileRemoteId;
        _privateLinkUrl = _accountState->account()->deprecatedPrivateLinkUrl(_fileRemoteId).toString(QUrl::FullyEncoded);
    }
    setupInternalLinkShare();
}

void ShareModel::setupInternalLinkShare()
{
    // Encrypted items never get an internal-link row; the row is appended after any shares already
    // listed.
    if (!_accountState || !_accountState->account() || _localPath.isEmpty() || _privateLinkUrl.isEmpty() || isEncryptedSharedItem()) {
        return;
    }
    const int row = static_cast<int>(_shares.size());
    beginInsertRows({}, row, row);
    _shares.append(_internalLinkShare);
    endInsertRows();
    emit internalLinkReady();
}

void ShareModel::initShareManager()
{
    if (!_accountState || !_accountState->account()) {
        return;
    }
    if (!canShare()) {
        qCWarning(lcSharing) << "The file cannot be shared because it does not have sharing permission.";
        return;
    }
    // One manager per load; resetData clears it, so the next load creates a new one.
    if (_manager) {
        return;
    }
    // Deleted with deleteLater so a manager that is still emitting is not destroyed in the middle
    // of a signal.
    _manager.reset(new ShareManager(_accountState->account(), this), &QObject::deleteLater);
    connect(_manager.data(), &ShareManager::sharesFetched, this, &ShareModel::slotSharesFetched);
    connect(_manager.data(), &ShareManager::sharedWithMeFetched, this, &ShareModel::slotSharedWithMeFetched);
    // A newly created user or group share is not inserted directly; the whole list is fetched
    // again.
    connect(_manager.data(), &ShareManager::shareCreated, this, [this] {
        _manager->fetchShares(_sharePath);
    });
    connect(_manager.data(), &ShareManager::linkShareCreated, this, [this](const QSharedPointer<LinkShare> &share) { slotAddShare(share); });
    connect(_manager.data(), &ShareManager::linkShareRequiresPassword, this, &ShareModel::requestPasswordForLinkShare);
    connect(_manager.data(), &ShareManager::serverError, this, [this](int code, const QString &message) {
        // An error also ends the initial wait, so the view stops showing its loading state.
        if (!_hasInitialShareFetchCompleted) {
            _hasInitialShareFetchCompleted = true;
            emit hasInitialShareFetchCompletedChanged();
        }
        qCWarning(lcShareModel) << "Error from server from ShareManager class and initShareManager" << code << message;
        emit serverError(code, message);
    });
    _manager->fetchShares(_sharePath);
    _manager->fetchSharedWithMe(_sharePath);
}

void ShareModel::slotSharesFetched(const QList<SharePtr> &shares)
{
    if (!_hasInitialShareFetchCompleted) {
        _hasInitialShareFetchCompleted = true;
        emit hasInitialShareFetchCompletedChanged();
    }
    qCInfo(lcSharing) << "Fetched" << shares.size() << "shares";

    for (const auto &share : shares) {
        // Only shares of files that the current user owns are listed here; shares received from
        // others are handled by the shared-with-me reply.
        if (!share || !share->account() || share->uidFileOwner() != share->account()->davUser()) {
            continue;
        }
        slotAddShare(share);
    }

    // Rows grouped by the name they show, in one pass: comparing every pair of rows would
    // freeze the view on an item with thousands of shares.
    _duplicateDisplayNameShareIndices.clear();
    // For example, rows 0 and 3 that both show "Team" end up in one set {0,3}, and both row keys
    // point to that same set.
    QHash<QString, QList<unsigned>> rowsByName;
    for (unsigned row = 0; row < static_cast<unsigned>(_shares.size()); ++row) {
        if (const auto sharee = _shares.at(row)->getShareWith()) {
            rowsByName[sharee->format()].append(row);
        }
    }
    for (const auto &rows : std::as_const(rowsByName)) {
        if (rows.size() < 2) {
            continue;
        }
        const auto set = QSharedPointer<QSet<unsigned>>::create();
        for (const auto row : rows) {
            markDuplicate(row, set);
        }
    }
    handleLinkShare();
}

// Every row of a group stores the same set, so removing one row updates what all the others see.
void ShareModel::markDuplicate(unsigned row, const QSharedPointer<QSet<unsigned>> &rows)
{
    rows->insert(row);
    _duplicateDisplayNameShareIndices.insert(row, rows);
    const auto changed = index(static_cast<int>(row));
    emit dataChanged(changed, changed, { Qt::DisplayRole });
}

// Each share owned by someone else overwrites the owner fields, so the last such share in the
// reply decides what is shown.
void ShareModel::slotSharedWithMeFetched(const QList<SharePtr> &shares)
{
    qCInfo(lcSharing) << "Fetched" << shares.size() << "shares that have been shared_with_me";
    for (const auto &share : shares) {
        if (!share || !share->account() || share->getUidOwner() == share->account()->davUser()) {
            continue;
        }
        _displayShareOwner = true;
        emit displayShareOwnerChanged();
        _shareOwnerDisplayName = share->getOwnerDisplayName();
        emit shareOwnerDisplayNameChanged();
        _shareOwnerAvatar = QStringLiteral("image://avatars/user-id=%1/local-account:%2").arg(share->getUidOwner(), share->account()->id());
        emit shareOwnerAvatarChanged();

        const auto userShare = share.objectCast<UserGroupShare>();
        // Expiry is shown only for a user share made directly to this user.
        if (share->getShareType() == Share::TypeUser && userShare && share->getShareWith()
            && share->getShareWith()->shareWith() == share->account()->davUser()) {
            const auto expireDate = userShare->getExpireDate();
            // An invalid expiry date gives daysTo 0. For example, 5 gives "5 days", 1 gives "1
            // day", and 0 or less gives "Today".
            const auto days = today().daysTo(expireDate);
            _sharedWithMeExpires = expireDate.isValid();
            emit sharedWithMeExpiresChanged();
            if (days >= 2) {
                _sharedWithMeRemainingTimeString = tr("%1 days").arg(days);
            } else if (days == 1) {
                _sharedWithMeRemainingTimeString = tr("1 day");
            } else {
                _sharedWithMeRemainingTimeString = tr("Today");
            }
            emit sharedWithMeRemainingTimeStringChanged();
        }
    }
}

void ShareModel::slotAddShare(const SharePtr &share)
{
    if (!share) {
        return;
    }
    const auto id = share->getId();
    QModelIndex shareIndex;
    // A known id replaces its row in place and keeps the sharee list unchanged; only a new row
    // adds its sharee.
    if (_shareIdIndexHash.contains(id)) {
        shareIndex = _shareIdIndexHash.value(id);
        _shares.replace(shareIndex.row(), share);
        emit dataChanged(shareIndex, shareIndex);
    } else {
        const int row = static_cast<int>(_shares.size());
        beginInsertRows({}, row, row);
        _shares.append(share);
        endInsertRows();
        shareIndex = index(row);
        slotAddSharee(share->getShareWith());
    }
    // A persistent index follows its row when rows above it are removed, so the hash stays
    // correct.
    _shareIdIndexHash.insert(id, QPersistentModelIndex(shareIndex));
    connectShare(share);
    handleLinkShare();
    emit sharesChanged();
}

// The lambdas capture the share id, not a row, and look the row up again when they run, so they
// stay correct after rows move.
void ShareModel::connectShare(const SharePtr &share)
{
    const auto id = share->getId();
    const auto raw = share.data();
    connect(raw, &Share::serverError, this, [this](int code, const QString &message) {
        qCWarning(lcShareModel) << "Error from server from Share class" << code << message;
        emit serverError(code, message);
    });
    connect(raw, &Share::passwordSetError, this, [this, id](int code, const QString &message) {
        // A failed set forgets the remembered password, and the password roles are refreshed so
        // the view drops it.
        _shareIdRecentlySetPasswords.remove(id);
        slotSharePasswordSet(id);
        emit passwordSetError(id, code, message);
    });
    connect(raw, &Share::shareDeleted, this, [this, id] { slotRemoveShareWithId(id); });
    connect(raw, &Share::permissionsSet, this, [this, id] { slotSharePermissionsSet(id); });
    connect(raw, &Share::passwordSet, this, [this, id] { slotSharePasswordSet(id); });
    if (const auto linkShare = qobject_cast<LinkShare *>(raw)) {
        connect(linkShare, &LinkShare::noteSet, this, [this, id] { slotShareNoteSet(id); });
        connect(linkShare, &LinkShare::nameSet, this, [this, id] { slotShareNameSet(id); });
        connect(linkShare, &LinkShare::labelSet, this, [this, id] { slotShareLabelSet(id); });
        connect(linkShare, &LinkShare::expireDateSet, this, [this, id] { slotShareExpireDateSet(id); });
        connect(linkShare, &Share::hideDownloadSet, this, [this, id] { slotHideDownloadSet(id); });
    } else if (const auto userGroupShare = qobject_cast<UserGroupShare *>(raw)) {
        connect(userGroupShare, &UserGroupShare::noteSet, this, [this, id] { slotShareNoteSet(id); });
        connect(userGroupShare, &UserGroupShare::expireDateSet, this, [this, id] { slotShareExpireDateSet(id); });
    }
}

void ShareModel::slotRemoveShareWithId(const QString &shareId)
{
    // Unknown ids, including placeholders that are not listed, are ignored.
    if (_shares.isEmpty() || shareId.isEmpty() || !_shareIdIndexHash.contains(shareId)) {
        return;
    }
    _shareIdRecentlySetPasswords.remove(shareId);
    const auto shareIndex = _shareIdIndexHash.take(shareId);
    if (!checkIndex(shareIndex, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        qCWarning(lcShareModel) << "Won't remove share with id:" << shareId << ", invalid share index: " << shareIndex;
        return;
    }
    // The share is read before the row is removed, while its index is still valid.
    const auto share = shareIndex.data(ShareRole).value<SharePtr>();
    slotRemoveSharee(share ? share->getShareWith() : ShareePtr());
    const int row = shareIndex.row();
    beginRemoveRows({}, row, row);
    _shares.removeAt(row);
    endRemoveRows();

    // For example, with a duplicate set {1,4} and row 1 removed, the set shrinks to {4}. Row 4
    // loses its duplicate mark and, after the shift, becomes row 3, which is refreshed to its
    // short name. The rest of the entries are renumbered below.
    const auto removed = static_cast<unsigned>(row);
    int lone = -1;
    if (const auto rows = _duplicateDisplayNameShareIndices.value(removed)) {
        rows->remove(removed);
        if (rows->size() == 1) {
            const auto other = *rows->cbegin();
            _duplicateDisplayNameShareIndices.remove(other);
            lone = static_cast<int>(other > removed ? other - 1 : other);
        }
    }
    _duplicateDisplayNameShareIndices.remove(removed);
    // The rows below moved up by one: their entries follow them.
    QHash<unsigned, QSharedPointer<QSet<unsigned>>> renumbered;
    // Maps each old set to its renumbered copy, so rows that shared a set still share one
    // afterwards.
    QHash<QSet<unsigned> *, QSharedPointer<QSet<unsigned>>> movedSets;
    const auto moved = [removed](unsigned r) { return r > removed ? r - 1 : r; };
    for (auto it = _duplicateDisplayNameShareIndices.cbegin(); it != _duplicateDisplayNameShareIndices.cend(); ++it) {
        auto &set = movedSets[it.value().data()];
        if (!set) {
            set = QSharedPointer<QSet<unsigned>>::create();
            for (const auto r : std::as_const(*it.value())) {
                set->insert(moved(r));
            }
        }
        renumbered.insert(moved(it.key()), set);
    }
    _duplicateDisplayNameShareIndices = renumbered;
    if (lone >= 0) {
        const auto changed = index(lone);
        emit dataChanged(changed, changed, { Qt::DisplayRole });
    }

    handleLinkShare();
    emit sharesChanged();
}

void ShareModel::slotAddSharee(const ShareePtr &sharee)
{
    if (!sharee) {
        return;
    }
    _sharees.append(sharee);
    emit shareesChanged();
}

void ShareModel::slotRemoveSharee(const ShareePtr &sharee)
{
    _sharees.removeAll(sharee);
    emit shareesChanged();
}

// Plain items get the public-link placeholder; encrypted items get the secure file drop
// placeholder only when drops are supported; other encrypted items get neither.
void ShareModel::handleLinkShare()
{
    if (!isEncryptedSharedItem()) {
        handlePlaceholderLinkShare();
    } else if (supportsSecureFileDrop()) {
        handleSecureFileDropLinkShare();
    }
}

// Both output flags are filled even when it returns false, and the scan stops as soon as both
// types have been seen.
bool ShareModel::listsBothTypes(int first, int second, bool *firstListed, bool *secondListed) const
{
    *firstListed = false;
    *secondListed = false;
    for (const auto &share : std::as_const(_shares)) {
        *firstListed |= share->getShareType() == first;
        *secondListed |= share->getShareType() == second;
        if (*firstListed && *secondListed) {
            return true;
        }
    }
    return false;
}

// With both a real link and the placeholder listed, the placeholder goes. With neither, it is
// added when public links are allowed. With exactly one, nothing changes.
void ShareModel::handlePlaceholderLinkShare()
{
    bool linkSeen = false;
    bool placeholderSeen = false;
    if (listsBothTypes(Share::TypeLink, Share::TypePlaceholderLink, &linkSeen, &placeholderSeen)) {
        slotRemoveShareWithId(placeholderLinkShareId);
    } else if (!linkSeen && !placeholderSeen && publicLinkSharesEnabled()) {
        slotAddShare(_placeholderLinkShare);
    }
    emit sharesChanged();
}

void ShareModel::handleSecureFileDropLinkShare()
{
    bool linkSeen = false;
    bool placeholderSeen = false;
    if (listsBothTypes(Share::TypeLink, Share::TypeSecureFileDropPlaceholderLink, &linkSeen, &placeholderSeen)) {
        slotRemoveShareWithId(secureFileDropPlaceholderLinkShareId);
    } else if (!linkSeen && !placeholderSeen) {
        slotAddShare(_secureFileDropPlaceholderLinkShare);
    }
}

// Returns an invalid index for an empty or unknown id, so callers can check isValid() alone.
QModelIndex ShareModel::indexOfShare(const QString &shareId) const
{
    if (shareId.isEmpty() || !_shareIdIndexHash.contains(shareId)) {
        return {};
    }
    return _shareIdIndexHash.value(shareId);
}

void ShareModel::announceShareChanged(const QString &shareId, const QList<int> &roles)
{
    const auto shareIndex = indexOfShare(shareId);
    if (!shareIndex.isValid()) {
        return;
    }
    emit dataChanged(shareIndex, shareIndex, roles);
}

void ShareModel::slotSharePermissionsSet(const QString &shareId)
{
    // Shares that are no longer listed are skipped, which leaves the in-progress flag unchanged.
    if (!indexOfShare(shareId).isValid()) {
        return;
    }
    announceShareChanged(shareId, { EditingAllowedRole, CurrentPermissionModeRole });
    setSharePermissionChangeInProgress(shareId, false);
}

void ShareModel::slotSharePasswordSet(const QString &shareId)
{
    announceShareChanged(shareId, { PasswordProtectEnabledRole, PasswordRole });
}

void ShareModel::slotShareNoteSet(const QString &shareId)
{
    announceShareChanged(shareId, { NoteEnabledRole, NoteRole });
}

void ShareModel::slotShareNameSet(const QString &shareId)
{
    announceShareChanged(shareId, { LinkShareNameRole });
}

void ShareModel::slotShareLabelSet(const QString &shareId)
{
    announceShareChanged(shareId, { Qt::DisplayRole, LinkShareLabelRole });
}

void ShareModel::slotShareExpireDateSet(const QString &shareId)
{
    announceShareChanged(shareId, { ExpireDateEnabledRole, ExpireDateRole });
}

void ShareModel::slotHideDownloadSet(const QString &shareId)
{
    if (!indexOfShare(shareId).isValid()) {
        return;
    }
    announceShareChanged(shareId, { HideDownloadEnabledRole });
    setHideDownloadEnabledChangeInProgress(shareId, false);
}

// The flag is shared by all rows, but only the given share's row is refreshed.
void ShareModel::setSharePermissionChangeInProgress(const QString &shareId, bool isInProgress)
{
    if (_sharePermissionChangeInProgress == isInProgress) {
        return;
    }
    _sharePermissionChangeInProgress = isInProgress;
    announceShareChanged(shareId, { IsSharePermissionsChangeInProgress });
}

void ShareModel::setHideDownloadEnabledChangeInProgress(const QString &shareId, bool isInProgress)
{
    if (_hideDownloadEnabledChangeInProgress == isInProgress) {
        return;
    }
    _hideDownloadEnabledChangeInProgress = isInProgress;
    announceShareChanged(shareId, { IsHideDownloadEnabledChangeInProgress });
}

} // namespace TWC

#include "moc_sharemodel.cpp"
