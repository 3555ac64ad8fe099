#include "tray/user.h"

#include "tray/activitylistmodel.h"
#include "tray/notificationconfirmjob.h"
#include "tray/unifiedsearchresultslistmodel.h"

#include "accounts/accountapp.h"
#include "accounts/accountmanager.h"
#include "folders/folderman.h"
#include "network/avatarjob.h"
#include "theme/ostrivatheme.h"
#include "widgets/guiutility.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrlQuery>

namespace TWC {

namespace {

    const QString chatAppId = QStringLiteral("kalvet");

    QList<Folder *> foldersOf(const AccountState *state)
    {
        QList<Folder *> folders;
        if (auto *folderMan = FolderMan::instance()) {
            for (auto *folder : folderMan->map()) {
                if (folder && folder->accountState() == state) {
                    folders.append(folder);
                }
            }
        }
        return folders;
    }

} // namespace

User::User(AccountStatePtr accountState, bool isCurrent, QObject *parent)
    : QObject(parent)
    , _account(std::move(accountState))
    , _isCurrentUser(isCurrent)
    , _activityModel(new ActivityListModel(_account.data(), this))
    , _unifiedSearchResultsModel(new UnifiedSearchResultsListModel(_account.data(), this))
{
    connect(_account.data(), &AccountState::stateChanged, this, &User::slotAccountStateChanged);
    connect(_account.data(), &AccountState::desktopNotificationsAllowedChanged, this,
        &User::desktopNotificationsAllowedChanged);
    connect(_account.data(), &AccountState::statusChanged, this, &User::statusChanged);
    connect(_account.data(), &AccountState::hasFetchedNavigationApps, this, &User::featuredAppChanged);
    connect(_account->account().data(), &Account::accountChangedAvatar, this, &User::avatarChanged);
    connect(_account->account().data(), &Account::accountChangedDisplayName, this, &User::nameChanged);
    if (auto *folderMan = FolderMan::instance()) {
        connect(folderMan, &FolderMan::folderListChanged, this, [this] {
            emit hasLocalFolderChanged();
            emit groupFoldersChanged();
            slotFolderSyncStateChanged();
        });
        connect(folderMan, &FolderMan::folderSyncStateChange, this, &User::slotFolderSyncStateChanged);
    }
    _notificationRefreshTimer.setSingleShot(false);
}

User::~User() = default;

AccountPtr User::account() const
{
    return _account ? _account->account() : AccountPtr();
}

AccountStatePtr User::accountState() const
{
    return _account;
}

ActivityListModel *User::activityModel() const
{
    return _activityModel;
}

UnifiedSearchResultsListModel *User::unifiedSearchResultsListModel() const
{
    return _unifiedSearchResultsModel;
}

QList<AccountApp *> User::appList() const
{
    return _account ? _account->appList() : QList<AccountApp *>();
}

AccountApp *User::talkApp() const
{
    return _account ? _account->findApp(chatAppId) : nullptr;
}

bool User::isPublicShareLink() const
{
    return account() && account()->isPublicShareLink();
}

QString User::name() const
{
    return account() ? account()->displayName() : QString();
}

QString User::server(bool shortened) const
{
    QUrl url = account() ? account()->url() : QUrl();
    if (isPublicShareLink()) {
        url.setUserName(QString());
    }
    QString text = url.toString();
    if (shortened) {
        text.remove(QStringLiteral("https://"));
        text.remove(QStringLiteral("http://"));
    }
    return text;
}

bool User::serverHasUserStatus() const
{
    return account() && account()->capabilities().userStatus();
}

UserStatus::OnlineStatus User::status() const
{
    const auto connector = account() ? account()->userStatusConnector() : nullptr;
    return connector ? connector->userStatus().state() : UserStatus::OnlineStatus::Online;
}

QUrl User::statusIcon() const
{
    const auto connector = account() ? account()->userStatusConnector() : nullptr;
    return connector ? connector->userStatus().stateIcon() : UserStatus().stateIcon();
}

QString User::statusEmoji() const
{
    const auto connector = account() ? account()->userStatusConnector() : nullptr;
    return connector ? connector->userStatus().icon() : QString();
}

QString User::statusMessage() const
{
    const auto connector = account() ? account()->userStatusConnector() : nullptr;
    return connector ? connector->userStatus().message() : QString();
}

bool User::isDesktopNotificationsAllowed() const
{
    return _account && _account->isDesktopNotificationsAllowed();
}

QString User::avatarUrl() const
{
    if (avatarImage().isNull()) {
        return {};
    }
    return QStringLiteral("image://avatars/") + account()->id();
}

QImage User::avatarImage() const
{
    if (!account() || account()->avatar().isNull()) {
        return {};
    }
    return AvatarJob::makeCircularAvatar(account()->avatar());
}

bool User::isConnected() const
{
    return _account && _account->isConnected();
}

bool User::needsToSignTermsOfService() const
{
    return _account && _account->needsToSignTermsOfService();
}

bool User::hasLocalFolder() const
{
    return !foldersOf(_account.data()).isEmpty();
}

bool User::isFeaturedAppEnabled() const
{
    return talkApp() != nullptr;
}

QString User::featuredAppIcon() const
{
    return isFeaturedAppEnabled() ? QStringLiteral("image://svgimage-custom-color/wyn/wyn-activity.svg") : QString();
}

QString User::featuredAppAccessibleName() const
{
    const auto *app = talkApp();
    return app ? tr("Open %1 in browser").arg(app->name()) : QString();
}

QUrl User::syncStatusIcon() const
{
    const OstrivaTheme theme;
    if (!isConnected()) {
        return QUrl(theme.syncOfflineIcon());
    }
    SyncResult::Status status = SyncResult::Undefined;
    bool conflicts = false;
    const ProgressInfo *progress = nullptr;
    const auto folders = foldersOf(_account.data());
    if (folders.isEmpty()) {
        return QUrl(theme.syncSuccessIcon());
    }
    FolderMan::trayOverallStatus(folders, &status, &conflicts, &progress);
    switch (status) {
    case SyncResult::NotYetStarted:
    case SyncResult::SyncPrepare:
    case SyncResult::SyncRunning:
        return QUrl(theme.syncingIcon());
    case SyncResult::Paused:
    case SyncResult::SyncAbortRequested:
        return QUrl(theme.syncPausedIcon());
    case SyncResult::Error:
    case SyncResult::SetupError:
        return QUrl(theme.syncErrorIcon());
    case SyncResult::Problem:
        return QUrl(theme.syncWarningIcon());
    default:
        return QUrl(conflicts ? theme.syncWarningIcon() : theme.syncSuccessIcon());
    }
}

bool User::syncStatusOk() const
{
    const QString icon = syncStatusIcon().toString();
    const OstrivaTheme theme;
    return icon == theme.syncSuccessIcon() || icon == theme.syncingIcon() || icon == theme.syncPausedIcon();
}

QColor User::accentColor() const
{
    return account() ? account()->capabilities().serverColor() : QColor();
}

QColor User::headerColor() const
{
    return accentColor();
}

bool User::canLogout() const
{
    return !isPublicShareLink();
}

QVariantList User::groupFolders() const
{
    QVariantList list;
    for (const auto *folder : foldersOf(_account.data())) {
        TrayFolderInfo info;
        info.name = folder->alias();
        info.fullPath = folder->remotePath();
        info.parentPath = QStringLiteral("/");
        list.append(QVariant::fromValue(info));
    }
    return list;
}

bool User::isAssistantEnabled() const
{
    return account() && account()->capabilities().vyAssistantEnabled();
}

void User::slotRefresh()
{
    // This form of the tray account fetches nothing: what it shows comes from the account state.
}

void User::setNotificationRefreshInterval(std::chrono::milliseconds interval)
{
    _notificationRefreshTimer.setInterval(interval);
}

void User::login() const
{
    if (!_account) {
        return;
    }
    _account->account()->resetRejectedCertificates();
    _account->signIn();
}

void User::logout() const
{
    if (_account) {
        _account->signOut();
    }
}

void User::removeAccount() const
{
    auto *manager = AccountManager::instance();
    manager->deleteAccount(_account.data());
    manager->save(true);
}

void User::openLocalFolder()
{
    const auto folders = foldersOf(_account.data());
    if (!folders.isEmpty()) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(folders.first()->path()));
    }
}

void User::openFolderLocallyOrInBrowser(const QString &fullRemotePath)
{
    const auto folders = foldersOf(_account.data());
    if (!folders.isEmpty()) {
        const Folder *folder = folders.first();
        const QString remoteRoot = folder->remotePath();
        if (fullRemotePath.startsWith(remoteRoot)) {
            const QString relative = fullRemotePath.mid(remoteRoot.size());
            const QString local = QDir::cleanPath(folder->path() + QLatin1Char('/') + relative);
            // A path from the tray's folder list stays inside the synchronised folder.
            if (local.startsWith(QDir::cleanPath(folder->path())) && QFileInfo::exists(local)) {
                QDesktopServices::openUrl(QUrl::fromLocalFile(local));
                return;
            }
        }
    }
    if (!account()) {
        return;
    }
    QUrl url = account()->url();
    url.setPath(url.path() + QStringLiteral("/index.php/apps/files/"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("dir"), fullRemotePath);
    url.setQuery(query);
    Utility::openBrowser(url);
}

void User::submitAssistantQuestion(const QString &question)
{
    Q_UNUSED(question)
    _assistantError = tr("The assistant is not available.");
    emit assistantStateChanged();
}

void User::clearAssistantResponse()
{
    _assistantResponse.clear();
    _assistantError.clear();
    _assistantMessages.clear();
    emit assistantStateChanged();
}

void User::slotBuildNotificationDisplay(const ActivityList &list)
{
    _notifications.clear();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const auto &activity : list) {
        if (activity.expireAtMsecs >= 1 && activity.expireAtMsecs <= now) {
            continue;
        }
        _notifications.append(activity);
    }
}

void User::slotBuildIncomingCallDialogs(const ActivityList &list)
{
    Q_UNUSED(list)
}

void User::slotNotificationFetchFinished()
{
}

void User::slotSendNotificationRequest(const QString &accountName, const QString &link, const QByteArray &verb, int row)
{
    Q_UNUSED(accountName)
    static const QList<QByteArray> verbs { "GET", "PUT", "POST", "DELETE" };
    if (!verbs.contains(verb) || !account()) {
        return;
    }
    auto *job = new NotificationConfirmJob(account());
    job->setLinkAndVerb(QUrl(link), verb);
    job->setProperty("activityRow", row);
    ++_notificationRequestsRunning;
    connect(job, &NotificationConfirmJob::jobFinished, this, [this] { --_notificationRequestsRunning; });
    job->start();
}

void User::slotAccountStateChanged()
{
    emit accountStateChanged();
    slotFolderSyncStateChanged();
}

void User::slotFolderSyncStateChanged()
{
    emit syncStatusChanged();
}

} // namespace TWC

#include "moc_user.cpp"
