/*
 * Presents one account to the tray's QML. Each getter reads the account state or account on
 * demand, and signals from the account, its state, the progress dispatcher and the folder manager
 * are forwarded as property change signals. Two values are cached: the sync status icon with its
 * ok flag, recomputed over this account's folders whenever a folder, the folder list or the
 * connection changes, and the team folder list, fetched from the server when capabilities change.
 * The activity and search models are created as children and share the account state.
 */
#include "tray/user.h"

#include "activities/activitylistmodel.h"
#include "tray/systray.h"
#include "search/unifiedsearchresultslistmodel.h"
#include "tray/userappsmodel.h"

#include "accounts/accountapp.h"
#include "accounts/accountmanager.h"
#include "common/utility.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "config/theme.h"
#include "engine/progressinfo.h"
#include "engine/syncengine.h"
#include "encryption/clientsideencryption.h"
#include "folders/folderman.h"
#include "network/avatarjob.h"
#include "network/simplenetworkjob.h"
#include "widgets/guiutility.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QUrlQuery>

#include <utility>

namespace TWC {

namespace {

    // Looked up among the account's apps by chatApp().
    const QString chatAppId = QStringLiteral("kalvet");

} // namespace

// Folds a folder's result into the states the tray shows. Undefined and SyncPrepare count as
// running. Success and Problem are decided only by open conflicts, so a Problem result without
// conflicts shows as Success and a Success result with conflicts shows as Problem.
SyncResult::Status trayEffectiveSyncStatus(const SyncResult &result)
{
    switch (result.status()) {
    case SyncResult::Undefined:
    case SyncResult::SyncPrepare:
        return SyncResult::SyncRunning;
    case SyncResult::Success:
    case SyncResult::Problem:
        return result.hasOpenConflicts() ? SyncResult::Problem : SyncResult::Success;
    default:
        return result.status();
    }
}

// Problem counts as an error here, as do Error and SetupError.
bool trayIsSyncError(SyncResult::Status status)
{
    return status == SyncResult::Problem || status == SyncResult::Error || status == SyncResult::SetupError;
}

// The hash is cut to 32 bits, read as signed and then negated in 64 bits. A hash that reads as 5
// gives -5 and one that reads as -5 gives 5, so the result lies between -(2^31 - 1) and 2^31 and
// is not always negative.
qint64 User::ownEntryId(const QString &key)
{
    return -qint64(static_cast<qint32>(qHash(key)));
}

// Every connection is made before the final refreshSyncStatus, so the first icon is computed with
// the folders already present. The account state must not be null, because state and acc are
// dereferenced without checks.
User::User(AccountStatePtr account, const bool &isCurrent, QObject *parent)
    : QObject(parent)
    , _accountState(std::move(account))
    , _isCurrent(isCurrent)
    , _activityModel(new ActivityListModel(_accountState.data(), this))
    , _searchModel(new UnifiedSearchResultsListModel(_accountState.data(), this))
{
    auto *dispatcher = ProgressDispatcher::instance();
    connect(dispatcher, &ProgressDispatcher::progressInfo, this, &User::slotProgressInfo);
    connect(dispatcher, &ProgressDispatcher::itemCompleted, this,
        [this](const QString &folder, const SyncFileItemPtr &item, ErrorCategory) { slotItemCompleted(folder, item); });
    connect(dispatcher, &ProgressDispatcher::syncError, this, &User::slotAddError);
    connect(dispatcher, &ProgressDispatcher::addErrorToGui, this, &User::slotAddErrorToGui);

    connect(&_pollTimer, &QTimer::timeout, this, &User::slotRefresh);
    connect(&_errorExpiryTimer, &QTimer::timeout, this, &User::slotCheckExpiredActivities);

    AccountState *state = _accountState.data();
    // Two receivers are connected to stateChanged: this one refreshes only when the state is now
    // connected, while the next one forwards every change.
    connect(state, &AccountState::stateChanged, this, [this] {
        if (isConnected()) {
            slotRefreshImmediately();
        }
    });
    connect(state, &AccountState::stateChanged, this, &User::accountStateChanged);
    connect(state, &AccountState::hasFetchedNavigationApps, this, &User::slotRebuildNavigationAppList);

    Account *acc = state->account().data();
    connect(acc, &Account::accountChangedDisplayName, this, &User::nameChanged);
    connect(acc, &Account::rootFolderQuotaChanged, this, &User::slotQuotaChanged);
    // The folder manager may not exist yet. In that case hasLocalFolderChanged is never forwarded
    // for this object's lifetime.
    if (auto *folderMan = FolderMan::instance()) {
        connect(folderMan, &FolderMan::folderListChanged, this, &User::hasLocalFolderChanged);
    }
    connect(acc, &Account::accountChangedAvatar, this, &User::avatarChanged);
    connect(acc, &Account::userStatusChanged, this, &User::statusChanged);
    connect(state, &AccountState::desktopNotificationsAllowedChanged, this, &User::desktopNotificationsAllowedChanged);

    connect(acc, &Account::capabilitiesChanged, this, &User::headerColorChanged);
    connect(acc, &Account::capabilitiesChanged, this, &User::headerTextColorChanged);
    connect(acc, &Account::capabilitiesChanged, this, &User::accentColorChanged);
    connect(acc, &Account::capabilitiesChanged, this, &User::assistantStateChanged);
    connect(acc, &Account::capabilitiesChanged, this, &User::slotAccountCapabilitiesChangedRefreshGroupFolders);
    // Seeded before the lambda is connected, so that serverHasUserStatusChanged fires only on a
    // real change of the capability and not on every capabilities update.
    _serverHasUserStatus = serverHasUserStatus();
    connect(acc, &Account::capabilitiesChanged, this, [this] {
        const bool offered = serverHasUserStatus();
        if (offered != _serverHasUserStatus) {
            _serverHasUserStatus = offered;
            emit serverHasUserStatusChanged();
        }
    });

    connect(_activityModel, &ActivityListModel::sendNotificationRequest, this, &User::slotSendNotificationRequest);
    // The tray is asked for when needed: it makes the user list, which makes these objects.
    connect(_activityModel, &ActivityListModel::showSettingsDialog, this, [] { emit Systray::instance()->openSettings(); });
    _activityModel->setTrayOpenCheck([] { return Systray::instance()->isOpen(); });
    connect(this, &User::sendReplyMessage, this, &User::slotSendReplyMessage);

    connect(acc, &Account::userCertificateNeedsMigrationChanged, this, &User::slotCertificateMigrationChanged);

    // Repeats every two seconds once started; the constructor only configures it.
    _assistantPollTimer.setInterval(2000);
    _assistantPollTimer.setSingleShot(false);
    connect(&_assistantPollTimer, &QTimer::timeout, this, &User::slotAssistantPoll);

    if (auto *folderMan = FolderMan::instance()) {
        connect(folderMan, &FolderMan::folderSyncStateChange, this, [this](Folder *folder) {
            // A null folder also refreshes, because it cannot be attributed to an account. Folders
            // of other accounts are ignored.
            if (!folder || folder->accountState() == _accountState.data()) {
                refreshSyncStatus();
            }
        });
        connect(folderMan, &FolderMan::folderListChanged, this, &User::refreshSyncStatus);
    }
    connect(state, &AccountState::isConnectedChanged, this, &User::refreshSyncStatus);

    refreshSyncStatus();
}

User::~User() = default;

AccountPtr User::account() const
{
    // An empty AccountStatePtr yields an empty AccountPtr, and most getters below depend on this
    // to return defaults.
    return _accountState ? _accountState->account() : AccountPtr();
}

AccountStatePtr User::accountState() const
{
    return _accountState;
}

bool User::isPublicShareLink() const
{
    return account() && account()->isPublicShareLink();
}

QString User::server(bool shortened) const
{
    QUrl url = account() ? account()->url() : QUrl();
    // A public share link drops the user name from the URL shown.
    if (isPublicShareLink()) {
        url.setUserName(QString());
    }
    QString text = url.toString();
    if (shortened) {
        // QString::remove drops every occurrence and not just the leading scheme.
        text.remove(QStringLiteral("https://"));
        text.remove(QStringLiteral("http://"));
    }
    return text;
}

QImage User::avatarImage() const
{
    if (!account()) {
        return {};
    }
    // Returns a null image when there is no account; avatarUrl relies on that null image.
    return AvatarJob::makeCircularAvatar(account()->avatar());
}

AccountApp *User::chatApp() const
{
    return _accountState ? _accountState->findApp(chatAppId) : nullptr;
}

QList<AccountApp *> User::appList() const
{
    return _accountState ? _accountState->appList() : QList<AccountApp *>();
}

bool User::serverHasActivities() const
{
    return account() && account()->capabilities().hasActivities();
}

// Returns the first folder of this account in the folder manager's map iteration order. It is the
// folder used by openLocalFolder, forceSyncNow, hasLocalFolder and the local folder entry.
Folder *User::firstFolder() const
{
    if (auto *folderMan = FolderMan::instance()) {
        for (auto *folder : folderMan->map()) {
            if (folder && folder->accountState() == _accountState.data()) {
                return folder;
            }
        }
    }
    return nullptr;
}

Folder *User::ownFolder(const QString &alias) const
{
    auto *folderMan = FolderMan::instance();
    auto *folder = folderMan ? folderMan->folder(alias) : nullptr;
    // Resolves the alias globally, then rejects a folder that belongs to another account.
    return folder && folder->accountState() == _accountState.data() ? folder : nullptr;
}

void User::openLocalFolder()
{
    if (const auto *folder = firstFolder()) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder->path()));
    }
}

void User::openFolderLocallyOrInBrowser(const QString &fullRemotePath)
{
    auto *folder = firstFolder();
    if (!folder) {
        return;
    }
    // Turns the server path into a path relative to the sync folder by cutting the folder's remote
    // path with its trailing slash, by length. For example, "/Docs/Work" under "/Docs" cuts
    // "/Docs/" (6 characters) and leaves "Work". A root remote path "/" keeps the full path, and
    // the check below strips its leading slash.
    QString relativePath = fullRemotePath;
    if (folder->remotePath() != QLatin1String("/")) {
        relativePath = fullRemotePath.mid(folder->remotePathTrailingSlash().size());
    }
    if (relativePath.startsWith(QLatin1Char('/'))) {
        relativePath.remove(0, 1);
    }
    SyncJournalFileRecord record;
    // Opens the folder locally only if the sync journal has a valid record for it. Otherwise it
    // falls back to the server's files view with the full remote path as dir.
    if (folder->journalDb().getFileRecord(relativePath, &record) && record.isValid()) {
        qCInfo(lcActivity) << "Opening locally a folder" << relativePath;
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder->path() + record.path()));
        return;
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("dir"), fullRemotePath);
    QUrl url = Utility::concatUrlPath(account()->url(), QStringLiteral("/index.php/apps/files/"), query);
    // Any URL scheme not starting with "http" is replaced by https before the browser is opened.
    if (!url.scheme().startsWith(QLatin1String("http"))) {
        url.setScheme(QStringLiteral("https"));
    }
    qCInfo(lcActivity) << "Opening in browser a folder" << fullRemotePath;
    Utility::openBrowser(url);
}

void User::login() const
{
    // Does nothing without an account state; the certificate reset comes before signIn so that the
    // sign-in starts with no rejected certificates.
    if (!_accountState) {
        return;
    }
    _accountState->account()->resetRejectedCertificates();
    _accountState->signIn();
}

void User::logout() const
{
    if (_accountState) {
        _accountState->signOut();
    }
}

// Deletes first and saves afterwards, so the saved list already lacks the account.
void User::removeAccount() const
{
    auto *manager = AccountManager::instance();
    manager->deleteAccount(_accountState.data());
    manager->save(true);
}

QString User::name() const
{
    // A public share link shows a fixed translated name instead of the account's.
    if (isPublicShareLink()) {
        return tr("Public Share Link");
    }
    return account() ? account()->prettyName() : QString();
}

QColor User::headerColor() const
{
    return account() ? account()->headerColor() : QColor();
}

QColor User::headerTextColor() const
{
    return account() ? account()->headerTextColor() : QColor();
}

QColor User::accentColor() const
{
    return account() ? account()->accentColor() : QColor();
}

bool User::serverHasUserStatus() const
{
    return account() && account()->capabilities().userStatus();
}

UserStatus::OnlineStatus User::status() const
{
    // Without an account or a status connector, the state of a default-constructed UserStatus is
    // reported.
    const auto connector = account() ? account()->userStatusConnector() : nullptr;
    return connector ? connector->userStatus().state() : UserStatus().state();
}

QUrl User::statusIcon() const
{
    const auto connector = account() ? account()->userStatusConnector() : nullptr;
    return connector ? connector->userStatus().stateIcon() : UserStatus().stateIcon();
}

QString User::statusEmoji() const
{
    const auto connector = account() ? account()->userStatusConnector() : nullptr;
    // Without a connector the emoji and the message are empty strings.
    return connector ? connector->userStatus().icon() : QString();
}

QString User::statusMessage() const
{
    const auto connector = account() ? account()->userStatusConnector() : nullptr;
    return connector ? connector->userStatus().message() : QString();
}

bool User::isDesktopNotificationsAllowed() const
{
    return _accountState && _accountState->isDesktopNotificationsAllowed();
}

bool User::hasLocalFolder() const
{
    return firstFolder() != nullptr;
}

bool User::isFeaturedAppEnabled() const
{
    // Mirrors the assistant capability: the featured app is shown exactly when the assistant is
    // enabled.
    return isAssistantEnabled();
}

QString User::featuredAppIcon() const
{
    return QStringLiteral("image://svgimage-custom-color/vy-assistant-app.svg");
}

QString User::featuredAppAccessibleName() const
{
    //: The placeholder will be the application name. Please keep it
    return tr("Open %1 Assistant").arg(QStringLiteral("Ostriva Fenwyke Next"));
}

QString User::avatarUrl() const
{
    // Empty when there is no avatar, so that QML can fall back to its own placeholder. Otherwise
    // the URL is keyed by the account id.
    if (avatarImage().isNull()) {
        return {};
    }
    return QStringLiteral("image://avatars/") + account()->id();
}

bool User::isConnected() const
{
    // True only for ConnectionValidator::Connected, and false without an account state.
    return _accountState && _accountState->connectionStatus() == ConnectionValidator::Connected;
}

bool User::needsToSignTermsOfService() const
{
    return _accountState && _accountState->connectionStatus() == ConnectionValidator::NeedToSignTermsOfService;
}

bool User::canLogout() const
{
    return !isPublicShareLink();
}

bool User::isAssistantEnabled() const
{
    return account() && account()->capabilities().vyAssistantEnabled();
}

// Returns the icon and whether everything is fine. A disconnected account returns the offline icon
// at once. Among this account's folders the precedence is error, then warning, then pause, then
// sync, then ok, and only ok returns true. Example: one folder with Success plus open conflicts
// and another with SyncRunning give the warning icon and false.
std::pair<QUrl, bool> User::computeSyncStatus() const
{
    const Theme *theme = Theme::instance();
    if (!_accountState || !_accountState->isConnected()) {
        return { theme->offline(), false };
    }
    bool error = false;
    bool warning = false;
    bool pause = false;
    bool sync = false;
    if (auto *folderMan = FolderMan::instance()) {
        for (auto *folder : folderMan->map()) {
            if (!folder || folder->accountState() != _accountState.data()) {
                continue;
            }
            switch (trayEffectiveSyncStatus(folder->syncResult())) {
            case SyncResult::Error:
            case SyncResult::SetupError:
                error = true;
                break;
            case SyncResult::Problem:
                warning = true;
                break;
            case SyncResult::SyncAbortRequested:
            case SyncResult::Paused:
                pause = true;
                break;
            case SyncResult::NotYetStarted:
            case SyncResult::SyncRunning:
                sync = true;
                break;
            default:
                break;
            }
        }
    }
    if (error) {
        return { theme->error(), false };
    }
    if (warning) {
        return { theme->warning(), false };
    }
    if (pause) {
        return { theme->pause(), false };
    }
    if (sync) {
        return { theme->sync(), false };
    }
    return { theme->ok(), true };
}

void User::refreshSyncStatus()
{
    // Signals only when the icon or the flag actually changes, because this runs on every folder
    // state change of any account.
    const auto [icon, ok] = computeSyncStatus();
    if (icon != _syncStatusIcon || ok != _syncStatusOk) {
        _syncStatusIcon = icon;
        _syncStatusOk = ok;
        emit syncStatusChanged();
    }
}

void User::slotRebuildNavigationAppList()
{
    // Announces a possible change of the featured app and rebuilds the shared apps model.
    emit featuredAppChanged();
    UserAppsModel::instance()->buildAppList();
}

void User::forceSyncNow() const
{
    // Forces a sync of this account's first folder only; there is no effect without a folder or a
    // folder manager.
    auto *folder = firstFolder();
    if (folder && FolderMan::instance()) {
        FolderMan::instance()->forceSyncForFolder(folder);
    }
}

// ---- team folders ---------------------------------------------------------------------------

void User::slotAccountCapabilitiesChangedRefreshGroupFolders()
{
    // With team folders available the list is fetched again. Without them it is emptied, and the
    // signal fires only if entries existed.
    if (account() && account()->capabilities().groupFoldersAvailable()) {
        slotFetchGroupFolders();
        return;
    }
    if (!_folderEntries.isEmpty()) {
        _folderEntries.clear();
        emit groupFoldersChanged();
    }
}

void User::slotFetchGroupFolders()
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    query.addQueryItem(QStringLiteral("applicable"), QStringLiteral("1"));
    // Requests the team folders as JSON, with applicable=1; the OCS-APIREQUEST header is set on
    // the request. The reply arrives in slotGroupFoldersFetched.
    const QUrl url = Utility::concatUrlPath(account()->url(), QStringLiteral("/index.php/apps/groupfolders/folders"), query);
    QNetworkRequest request;
    request.setRawHeader("OCS-APIREQUEST", "true");
    auto *job = account()->sendRequest("GET", url, request);
    connect(job, &SimpleNetworkJob::finishedSignal, this, &User::slotGroupFoldersFetched);
}

void User::slotGroupFoldersFetched(QNetworkReply *reply)
{
    if (!reply) {
        qCWarning(lcActivity) << "Team folders fetch error";
        return;
    }
    // The old list is kept for the comparison at the end. The list is cleared before any check, so
    // every failure below leaves it empty and signals only if it held entries.
    const QVariantList previous = _folderEntries;
    _folderEntries.clear();
    const QByteArray body = reply->readAll();
    if (reply->error() != QNetworkReply::NoError) {
        if (!previous.isEmpty()) {
            emit groupFoldersChanged();
        }
        qCWarning(lcActivity) << "Team folders fetch error"
                              << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() << body;
        return;
    }
    QJsonParseError parseError {};
    const auto json = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qCWarning(lcActivity) << "Team folders JSON parse error" << parseError.error << parseError.errorString();
        if (!previous.isEmpty()) {
            emit groupFoldersChanged();
        }
        return;
    }
    // Reads ocs.data as a map and takes the mount_point of each value; values without one give an
    // empty string, which addGroupFolderEntry skips.
    const QVariantMap data = json.object().toVariantMap().value(QStringLiteral("ocs")).toMap()
                                 .value(QStringLiteral("data")).toMap();
    for (const auto &value : data) {
        addGroupFolderEntry(value.toMap().value(QStringLiteral("mount_point")).toString());
    }
    // Sorted by full path before the local folder is prepended, so the local entry stays first.
    std::sort(_folderEntries.begin(), _folderEntries.end(), [](const QVariant &a, const QVariant &b) {
        return a.value<TrayFolderInfo>().fullPath < b.value<TrayFolderInfo>().fullPath;
    });
    // The local folder is listed only alongside at least one team folder; an empty list stays
    // empty.
    if (!_folderEntries.isEmpty() && hasLocalFolder()) {
        prependLocalFolderEntry();
    }
    // Compares by TrayFolderInfo's operator==, which checks full path and type. A change of name
    // or parent alone therefore does not signal.
    bool changed = previous.size() != _folderEntries.size();
    for (qsizetype i = 0; !changed && i < previous.size(); ++i) {
        changed = !(previous.at(i).value<TrayFolderInfo>() == _folderEntries.at(i).value<TrayFolderInfo>());
    }
    if (changed) {
        emit groupFoldersChanged();
    }
}

void User::addGroupFolderEntry(const QString &mountPoint)
{
    if (mountPoint.isEmpty()) {
        return;
    }
    // Example: "/Projects//Q3" becomes "/Projects/Q3" and splits into [Projects, Q3], which gives
    // name "Q3", parentPath "Projects" and fullPath "/Projects/Q3". A mount point made only of
    // slashes has no parts and is skipped.
    QString cleaned = mountPoint;
    cleaned.replace(QStringLiteral("//"), QStringLiteral("/"));
    QStringList parts = cleaned.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        return;
    }
    TrayFolderInfo info;
    info.name = parts.takeLast();
    info.parentPath = parts.join(QLatin1Char('/'));
    info.fullPath = cleaned;
    info.folderType = TrayFolderInfo::GroupFolder;
    _folderEntries.append(QVariant::fromValue(info));
}

void User::prependLocalFolderEntry()
{
    // Skips when the first entry is already a local folder, so repeated calls add it only once.
    if (!_folderEntries.isEmpty() && !_folderEntries.first().value<TrayFolderInfo>().isGroupFolder()) {
        return;
    }
    const Folder *folder = firstFolder();
    if (!folder) {
        return;
    }
    TrayFolderInfo info;
    info.name = folder->shortGuiLocalPath();
    // The parent is the folder's path without its last part and without a leading slash.
    // "/data/Sync" gives "data", while a folder directly under the root, such as "/Sync", gives
    // "/".
    QStringList parts = folder->path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!parts.isEmpty()) {
        parts.removeLast();
    }
    info.parentPath = parts.isEmpty() ? QStringLiteral("/") : parts.join(QLatin1Char('/'));
    info.fullPath = folder->path();
    info.folderType = TrayFolderInfo::LocalFolder;
    _folderEntries.prepend(QVariant::fromValue(info));
}

} // namespace TWC

#include "moc_user.cpp"
