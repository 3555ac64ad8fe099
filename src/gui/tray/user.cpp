#include "tray/user.h"

#include "activities/activitylistmodel.h"
#include "tray/assistantmarkdown.h"
#include "activities/notificationconfirmjob.h"
#include "activities/servernotificationhandler.h"
#include "tray/systray.h"
#include "activities/talkreply.h"
#include "search/unifiedsearchresultslistmodel.h"
#include "tray/userappsmodel.h"

#include "accounts/accountapp.h"
#include "accounts/accountmanager.h"
#include "common/filesystembase.h"
#include "common/utility.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "config/theme.h"
#include "engine/progressinfo.h"
#include "engine/syncengine.h"
#include "encryption/clientsideencryption.h"
#include "services/ocsassistantconnector.h"
#include "services/pushnotifications.h"
#include "folders/folderman.h"
#include "network/avatarjob.h"
#include "network/simplenetworkjob.h"
#include "widgets/guiutility.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QUrlQuery>

#include <cmath>
#include <optional>
#include <utility>

namespace TWC {

namespace {

    const QString chatAppId = QStringLiteral("kalvet");
    constexpr qint64 errorLifetimeMs = 600000;
    constexpr int errorExpiryCheckMs = 60000;

    User::NowClock &nowClock()
    {
        static User::NowClock clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
        return clock;
    }

    User::ElapsedClock &elapsedClock()
    {
        static User::ElapsedClock clock = [](const QElapsedTimer &timer) { return timer.elapsed(); };
        return clock;
    }

    // Ids of entries the client makes itself: negative, so they never meet a server's ids.
    qint64 ownEntryId(const QString &key)
    {
        return -qint64(static_cast<qint32>(qHash(key)));
    }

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

    ActivityListModel::ErrorType errorTypeOf(ErrorCategory category)
    {
        return category == ErrorCategory::NetworkError ? ActivityListModel::ErrorType::NetworkError
                                                       : ActivityListModel::ErrorType::SyncError;
    }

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

bool trayIsSyncError(SyncResult::Status status)
{
    return status == SyncResult::Problem || status == SyncResult::Error || status == SyncResult::SetupError;
}

void User::setNowClock(NowClock clock)
{
    nowClock() = clock ? std::move(clock) : NowClock([] { return QDateTime::currentMSecsSinceEpoch(); });
}

void User::setElapsedClock(ElapsedClock clock)
{
    elapsedClock() = clock ? std::move(clock) : ElapsedClock([](const QElapsedTimer &timer) { return timer.elapsed(); });
}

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
    connect(this, &User::sendReplyMessage, this, &User::slotSendReplyMessage);

    connect(acc, &Account::userCertificateNeedsMigrationChanged, this, &User::slotCertificateMigrationChanged);

    _assistantPollTimer.setInterval(2000);
    _assistantPollTimer.setSingleShot(false);
    connect(&_assistantPollTimer, &QTimer::timeout, this, &User::slotAssistantPoll);

    if (auto *folderMan = FolderMan::instance()) {
        connect(folderMan, &FolderMan::folderSyncStateChange, this, [this](Folder *folder) {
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

QImage User::avatarImage() const
{
    if (!account()) {
        return {};
    }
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
    QString relativePath = fullRemotePath;
    if (folder->remotePath() != QLatin1String("/")) {
        relativePath = fullRemotePath.mid(folder->remotePathTrailingSlash().size());
    }
    if (relativePath.startsWith(QLatin1Char('/'))) {
        relativePath.remove(0, 1);
    }
    SyncJournalFileRecord record;
    if (folder->journalDb().getFileRecord(relativePath, &record) && record.isValid()) {
        qCInfo(lcActivity) << "Opening locally a folder" << relativePath;
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder->path() + record.path()));
        return;
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("dir"), fullRemotePath);
    QUrl url = Utility::concatUrlPath(account()->url(), QStringLiteral("/index.php/apps/files/"), query);
    if (!url.scheme().startsWith(QLatin1String("http"))) {
        url.setScheme(QStringLiteral("https"));
    }
    qCInfo(lcActivity) << "Opening in browser a folder" << fullRemotePath;
    Utility::openBrowser(url);
}

void User::login() const
{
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

void User::removeAccount() const
{
    auto *manager = AccountManager::instance();
    manager->deleteAccount(_accountState.data());
    manager->save(true);
}

QString User::name() const
{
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
    if (avatarImage().isNull()) {
        return {};
    }
    return QStringLiteral("image://avatars/") + account()->id();
}

bool User::isConnected() const
{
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
    const auto [icon, ok] = computeSyncStatus();
    if (icon != _syncStatusIcon || ok != _syncStatusOk) {
        _syncStatusIcon = icon;
        _syncStatusOk = ok;
        emit syncStatusChanged();
    }
}

void User::slotRebuildNavigationAppList()
{
    emit featuredAppChanged();
    UserAppsModel::instance()->buildAppList();
}

void User::forceSyncNow() const
{
    auto *folder = firstFolder();
    if (folder && FolderMan::instance()) {
        FolderMan::instance()->forceSyncForFolder(folder);
    }
}

// ---- sync results, errors and quota ---------------------------------------------------------

bool User::isConflictToSkip(const SyncFileItem &item)
{
    return item._status == SyncFileItem::Conflict && !Utility::isConflictFile(item._file);
}

void User::slotItemCompleted(const QString &folder, const SyncFileItemPtr &item)
{
    const Folder *own = ownFolder(folder);
    if (!own || !item || isConflictToSkip(*item)) {
        return;
    }
    qCWarning(lcActivity) << "Item " << item->_file << " retrieved resulted in " << item->_errorString;
    processCompletedSyncItem(own, item);
}

void User::processCompletedSyncItem(const Folder *folder, const SyncFileItemPtr &item)
{
    if (item->_direction == SyncFileItem::Down && item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_SYNC) {
        qCInfo(lcActivity) << "Skipping activities about changes coming from server.";
        return;
    }
    Activity entry;
    entry.type = Activity::SyncFileItemType;
    entry.objectType = QStringLiteral("files");
    entry.syncFileItemStatus = item->_status;
    entry.dateTime = QDateTime::currentDateTime();
    entry.message = item->_originalFile;
    entry.link = account()->url();
    entry.accName = account()->displayName();
    entry.file = item->_file;
    entry.folder = folder->alias();
    entry.fileAction = fileActionForInstruction(item->_instruction);
    const QString fileName = item->_file.section(QLatin1Char('/'), -1);

    if (item->_status == SyncFileItem::NoStatus || item->_status == SyncFileItem::Success) {
        qCInfo(lcActivity) << "Item " << item->_file << " retrieved successfully.";
        entry.message = item->_direction == SyncFileItem::Up ? ownChangeText(entry.fileAction, fileName)
                                                              : tr("Synced %1").arg(fileName);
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
    entry.id = ownEntryId(entry.subject + entry.message);
    switch (item->_status) {
    case SyncFileItem::FileIgnored:
        return;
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
    entry.dateTime = QDateTime::fromString(QDateTime::currentDateTime().toString(), Qt::TextDate);
    entry.subject = message;
    entry.message = folder->shortGuiLocalPath();
    entry.link = QUrl(folder->shortGuiLocalPath());
    entry.accName = account()->displayName();
    entry.folder = folderAlias;
    // Rows are told apart by type, id and account: with one id for every run error, clearing
    // one folder's error took the first equal row, which could be another folder's.
    entry.id = ownEntryId(entry.subject + entry.message + folderAlias);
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
    entry.expireAtMsecs = nowClock()() + errorLifetimeMs;
    entry.subject = subject.isEmpty() ? folder->shortGuiLocalPath() : subject;
    entry.message = errorMessage;
    entry.link = QUrl(folder->shortGuiLocalPath());
    entry.accName = account()->displayName();
    entry.folder = folderAlias;
    entry.id = ownEntryId(entry.subject + entry.message);
    if (status == SyncFileItem::Conflict || status == SyncFileItem::FileNameClash) {
        entry.links = { conflictAction(entry) };
    }
    _activityModel->addErrorToActivityList(entry, errorTypeOf(category));
    showDesktopNotification(entry);
    if (!_errorExpiryTimer.isActive()) {
        _errorExpiryTimer.start(errorExpiryCheckMs);
    }
}

void User::slotCheckExpiredActivities()
{
    const qint64 now = nowClock()();
    const ActivityList errors = _activityModel->syncErrorList();
    for (const auto &entry : errors) {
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
    if (progress.status() == ProgressInfo::Reconciling) {
        auto *own = FolderMan::instance() ? FolderMan::instance()->folder(folder) : nullptr;
        if (!own) {
            return;
        }
        const SyncEngine &engine = own->syncEngine();
        const auto style = engine.lastLocalDiscoveryStyle();
        const ActivityList errors = _activityModel->syncErrorList();
        for (const auto &entry : errors) {
            if (entry.expireAtMsecs != -1 || entry.folder != folder) {
                continue;
            }
            if (style == LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly) {
                _activityModel->removeActivityFromActivityList(entry);
                continue;
            }
            if (!FileSystem::fileExists(own->path() + entry.file)) {
                _activityModel->removeActivityFromActivityList(entry);
                continue;
            }
            QString directory = QFileInfo(entry.file).path();
            if (directory == QLatin1String(".")) {
                directory.clear();
            }
            if (engine.shouldDiscoverLocally(QString::fromUtf8(directory.toUtf8()))) {
                _activityModel->removeActivityFromActivityList(entry);
            }
        }
    }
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
    if (availableBytes < 0) {
        _lastQuotaPercent = 0;
        _activityModel->removeActivityFromActivityList(_quotaWarning);
        return;
    }
    const int64_t total = usedBytes + availableBytes;
    if (total <= 0 || !ConfigFile().showQuotaWarningNotifications()) {
        return;
    }
    const int percent = int(std::min<double>(100.0, std::round(double(usedBytes) / double(total) * 100.0)));
    qCInfo(lcActivity) << tr("Quota is updated; %1 percent of the total space is used.").arg(percent);
    int crossed = 0;
    for (const int threshold : { 80, 90, 95 }) {
        if (_lastQuotaPercent < threshold && percent >= threshold) {
            crossed = threshold;
        }
    }
    if (crossed > 0) {
        _activityModel->removeActivityFromActivityList(_quotaWarning);
        _quotaWarning.type = Activity::OpenSettingsNotificationType;
        _quotaWarning.dateTime = QDateTime::fromString(QDateTime::currentDateTime().toString(), Qt::TextDate);
        _quotaWarning.subject = tr("Quota Warning - %1 percent or more storage in use").arg(crossed);
        _quotaWarning.accName = account()->displayName();
        _quotaWarning.id = qint64(qHash(nowClock()()));
        showDesktopNotification(_quotaWarning);
        _activityModel->addNotificationToActivityList(_quotaWarning);
    }
    _lastQuotaPercent = percent;
}

// ---- team folders ---------------------------------------------------------------------------

void User::slotAccountCapabilitiesChangedRefreshGroupFolders()
{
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
    const QVariantMap data = json.object().toVariantMap().value(QStringLiteral("ocs")).toMap()
                                 .value(QStringLiteral("data")).toMap();
    for (const auto &value : data) {
        addGroupFolderEntry(value.toMap().value(QStringLiteral("mount_point")).toString());
    }
    std::sort(_folderEntries.begin(), _folderEntries.end(), [](const QVariant &a, const QVariant &b) {
        return a.value<TrayFolderInfo>().fullPath < b.value<TrayFolderInfo>().fullPath;
    });
    if (!_folderEntries.isEmpty() && hasLocalFolder()) {
        prependLocalFolderEntry();
    }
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
    if (!_folderEntries.isEmpty() && !_folderEntries.first().value<TrayFolderInfo>().isGroupFolder()) {
        return;
    }
    const Folder *folder = firstFolder();
    if (!folder) {
        return;
    }
    TrayFolderInfo info;
    info.name = folder->shortGuiLocalPath();
    QStringList parts = folder->path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!parts.isEmpty()) {
        parts.removeLast();
    }
    info.parentPath = parts.isEmpty() ? QStringLiteral("/") : parts.join(QLatin1Char('/'));
    info.fullPath = folder->path();
    info.folderType = TrayFolderInfo::LocalFolder;
    _folderEntries.prepend(QVariant::fromValue(info));
}

// ---- desktop notifications ------------------------------------------------------------------

void User::checkNotifiedNotifications()
{
    // Before the first desktop notification there is nothing to forget yet.
    if (_lastDesktopNotification.isValid() && elapsedClock()(_lastDesktopNotification) > 3600000) {
        _shownNotificationIds.clear();
    }
}

bool User::alreadyShown(qint64 id)
{
    checkNotifiedNotifications();
    return _shownNotificationIds.contains(id);
}

bool User::mayShowDesktopNotification(qint64 id)
{
    return ConfigFile().optionalServerNotifications() && isDesktopNotificationsAllowed() && !alreadyShown(id);
}

void User::showDesktopNotification(const QString &title, const QString &message, qlonglong notificationId)
{
    if (!mayShowDesktopNotification(notificationId)) {
        return;
    }
    _shownNotificationIds.insert(notificationId);
    Logger::instance()->postGuiLog(title, message);
    _lastDesktopNotification.start();
}

void User::showDesktopNotification(const Activity &activity)
{
    const QString message = AccountManager::instance()->accounts().size() == 1 ? QString() : activity.accName;
    if (!activity.links.isEmpty()) {
        _activityModel->addNotificationToActivityList(activity);
    }
    showDesktopNotification(activity.subject, message, activity.id);
}

// ---- polling, push and notifications --------------------------------------------------------

void User::setNotificationRefreshInterval(std::chrono::milliseconds interval)
{
    if (pushNotificationsUsable()) {
        return;
    }
    qCInfo(lcActivity) << "Starting Notification refresh timer with "
                       << std::chrono::duration_cast<std::chrono::seconds>(interval).count() << " sec interval";
    _pollTimer.start(interval);
}

bool User::pushNotificationsUsable()
{
    const AccountPtr acc = account();
    if (!acc) {
        return false;
    }
    const auto types = acc->capabilities().availablePushNotifications();
    auto *push = acc->pushNotifications();
    if (types.testFlag(PushNotificationType::Activities) && types.testFlag(PushNotificationType::Notifications) && push
        && push->isReady()) {
        connectPushSignals();
        return true;
    }
    connect(acc.data(), &Account::pushNotificationsReady, this, &User::slotPushNotificationsReady, Qt::UniqueConnection);
    return false;
}

void User::connectPushSignals()
{
    const AccountPtr acc = account();
    connect(acc.data(), &Account::pushNotificationsDisabled, this, &User::slotDisconnectPushNotifications, Qt::UniqueConnection);
    if (auto *push = acc->pushNotifications()) {
        connect(push, &PushNotifications::notificationsChanged, this, &User::slotReceivedPushNotification, Qt::UniqueConnection);
        connect(push, &PushNotifications::activitiesChanged, this, &User::slotReceivedPushActivity, Qt::UniqueConnection);
        connect(push, &PushNotifications::filesChanged, this, &User::slotReceivedPushFilesChanges, Qt::UniqueConnection);
        connect(push, &PushNotifications::fileIdsChanged, this, &User::slotReceivedPushFileIdsChanges, Qt::UniqueConnection);
    }
}

void User::slotPushNotificationsReady()
{
    qCInfo(lcActivity) << "Push notifications are ready.";
    if (_pollTimer.isActive()) {
        _pollTimer.stop();
    }
    connectPushSignals();
}

void User::slotDisconnectPushNotifications()
{
    const AccountPtr acc = account();
    if (auto *push = acc->pushNotifications()) {
        disconnect(push, nullptr, this, nullptr);
    }
    disconnect(acc.data(), &Account::pushNotificationsDisabled, this, nullptr);
    setNotificationRefreshInterval(ConfigFile().notificationRefreshInterval());
}

void User::slotReceivedPushNotification(Account *acc)
{
    if (acc && account() && acc->id() == account()->id()) {
        slotRefreshNotifications();
    }
}

void User::slotReceivedPushActivity(Account *acc)
{
    if (acc && account() && acc->id() == account()->id()) {
        slotRefreshActivities();
    }
}

void User::slotReceivedPushFilesChanges(Account *acc)
{
    if (acc && account() && acc->id() == account()->id()) {
        qCInfo(lcActivity) << "Received push notification for file changes.";
    }
}

void User::slotReceivedPushFileIdsChanges(Account *acc, const QList<qint64> &fileIds)
{
    if (acc && account() && acc->id() == account()->id()) {
        qCInfo(lcActivity) << "Received push notification for file id changes, file count:" << fileIds.size();
    }
}

void User::slotRefresh()
{
    slotRefreshUserStatus();
    if (pushNotificationsUsable()) {
        slotRefreshActivities();
        _lastRefresh[_accountState.data()].invalidate();
        return;
    }
    QElapsedTimer &timer = _lastRefresh[_accountState.data()];
    if (timer.isValid()) {
        const qint64 elapsed = elapsedClock()(timer);
        if (elapsed <= 14999) {
            qCInfo(lcActivity) << "Do not check as last check is only secs ago: " << elapsed / 1000;
            return;
        }
    }
    if (_accountState && _accountState->isConnected()) {
        slotRefreshActivities();
        slotRefreshNotifications();
        timer.start();
    }
}

void User::slotRefreshImmediately()
{
    if (_accountState && _accountState->isConnected() && Systray::instance()->isOpen()) {
        slotRefreshActivities();
    }
    slotRefreshNotifications();
}

void User::slotRefreshActivities()
{
    if (_accountState && _accountState->isConnected() && Systray::instance()->isOpen()) {
        _activityModel->slotRefreshActivity();
    }
}

void User::slotRefreshActivitiesInitial()
{
    if (_accountState && _accountState->isConnected() && Systray::instance()->isOpen()) {
        _activityModel->slotRefreshActivityInitial();
    }
}

void User::slotRefreshUserStatus()
{
    if (_accountState && _accountState->isConnected()) {
        if (const auto connector = account()->userStatusConnector()) {
            connector->fetchUserStatus();
        }
    }
}

void User::slotRefreshNotifications()
{
    if (_runningActionRequests != 0) {
        qCWarning(lcActivity) << "Notification request counter not zero.";
        return;
    }
    if (_notificationFetchRunning) {
        qCInfo(lcActivity) << "Notification fetch is already running.";
        return;
    }
    auto *handler = new ServerNotificationHandler(_accountState.data());
    connect(handler, &ServerNotificationHandler::newNotificationList, this, &User::slotBuildNotificationDisplay);
    connect(handler, &ServerNotificationHandler::newIncomingCallsList, this, &User::slotBuildIncomingCallDialogs);
    connect(handler, &ServerNotificationHandler::jobFinished, this, &User::slotNotificationFetchFinished);
    _notificationFetchRunning = handler->startFetchNotifications();
}

void User::slotNotificationFetchFinished()
{
    _notificationFetchRunning = false;
}

void User::slotBuildNotificationDisplay(const ActivityList &list)
{
    // A folder's notice is the client's own, never in the server's list: it stays until it is
    // answered (its row goes then), and only the notices still shown are kept in mind.
    ActivityList shownFolderNotices;
    for (int row = 0; row < _activityModel->rowCount(); ++row) {
        const auto entry = _activityModel->data(_activityModel->index(row), ActivityListModel::ActivityRole).value<Activity>();
        if (_folderNotices.contains(entry)) {
            shownFolderNotices.append(entry);
        }
    }
    _folderNotices = shownFolderNotices;
    _activityModel->removeOutdatedNotifications(list + _folderNotices);
    ActivityList toNotify;
    for (const auto &activity : list) {
        if (!activity.shouldNotify) {
            qCDebug(lcActivity) << "No notification should be sent for activity with id=" << activity.id
                                << " objectType=" << activity.objectType;
            continue;
        }
        // Announced ids are forgotten an hour after the last desktop notification.
        if (alreadyShown(activity.id)) {
            qCDebug(lcActivity) << "Ignoring already notified activity with id=" << activity.id
                                << " objectType=" << activity.objectType;
            continue;
        }
        toNotify.append(activity);
    }
    if (toNotify.size() == 1) {
        const Activity &only = toNotify.first();
        if (only.objectType == QLatin1String("chat")) {
            showDesktopTalkNotification(only);
        } else {
            showDesktopNotification(only);
        }
    } else if (toNotify.size() > 1) {
        showDesktopNotification(toNotify);
    }
}

void User::slotBuildIncomingCallDialogs(const ActivityList &list)
{
    const auto connector = account() ? account()->userStatusConnector() : nullptr;
    const auto state = connector ? connector->userStatus().state() : UserStatus::OnlineStatus::Online;
    const ConfigFile config;
    if (state == UserStatus::OnlineStatus::DoNotDisturb || !config.optionalServerNotifications()
        || !config.showCallNotifications() || !isDesktopNotificationsAllowed()) {
        return;
    }
    auto *tray = Systray::instance();
    if (!tray) {
        qCWarning(lcActivity) << "No systray instance available, can not notify about new calls";
        return;
    }
    for (const auto &activity : list) {
        if (activity.shouldNotify) {
            tray->createCallDialog(activity, _accountState);
        } else {
            qCInfo(lcActivity) << "No notification should be sent for activity with id=" << activity.id
                               << " objectType=" << activity.objectType;
        }
    }
}

void User::showDesktopNotification(const ActivityList &list)
{
    const QString title = tr("%n notification(s)", nullptr, int(list.size()));
    const qint64 summaryId = ownEntryId(title);
    if (!mayShowDesktopNotification(summaryId)) {
        return;
    }
    const QString message = AccountManager::instance()->accounts().size() > 1 ? list.first().accName : QString();
    Logger::instance()->postGuiLog(title, message);
    for (const auto &activity : list) {
        _shownNotificationIds.insert(activity.id);
        _activityModel->addNotificationToActivityList(activity);
    }
}

void User::showDesktopTalkNotification(const Activity &activity)
{
    if (!mayShowDesktopNotification(activity.id) || !ConfigFile().showChatNotifications()) {
        return;
    }
    if (activity.talkNotificationData.messageId.isEmpty()) {
        showDesktopNotification(activity.subject, activity.message, activity.id);
        return;
    }
    _shownNotificationIds.insert(activity.id);
    _activityModel->addNotificationToActivityList(activity);
    Systray::instance()->showTalkMessage(activity.subject, activity.message, activity.talkNotificationData.messageId,
        activity.talkNotificationData.conversationToken, _accountState);
    _lastDesktopNotification.start();
}

// ---- notification actions -------------------------------------------------------------------

void User::slotSendNotificationRequest(const QString &accountName, const QString &link, const QByteArray &verb, int row)
{
    qCInfo(lcActivity) << "Server Notification Request " << verb << link << "on account" << accountName;
    static const QList<QByteArray> verbs { "GET", "PUT", "POST", "DELETE" };
    if (!verbs.contains(verb)) {
        qCWarning(lcActivity) << "Notification Links: Invalid verb:" << verb;
        return;
    }
    // The row belongs to this object's account; display names need not be unique, so the name
    // that comes with the request picks nothing.
    const AccountPtr acc = account();
    if (!acc) {
        return;
    }
    // The request carries the account's credentials: only to the account's own server.
    const QUrl target = Activity::resolveLink(link, acc->url());
    auto port = [](const QUrl &url) { return url.port(url.scheme() == QLatin1String("https") ? 443 : 80); };
    if (!target.isValid() || target.scheme() != acc->url().scheme() || target.host().compare(acc->url().host(), Qt::CaseInsensitive) != 0
        || port(target) != port(acc->url())) {
        qCWarning(lcActivity) << "Refusing a notification action to a link outside the account's server:" << link;
        return;
    }
    auto *job = new NotificationConfirmJob(acc);
    job->setLinkAndVerb(target, verb);
    job->setProperty("activityRow", row);
    if (row >= 0 && row < _activityModel->rowCount()) {
        job->setProperty("activityEntry", _activityModel->data(_activityModel->index(row), ActivityListModel::ActivityRole));
    }
    connect(job, &AbstractNetworkJob::networkError, this, &User::slotNotifyNetworkError);
    connect(job, &NotificationConfirmJob::jobFinished, this, &User::slotNotifyServerFinished);
    job->start();
    ++_runningActionRequests;
}

bool User::takeActionReport(QObject *job)
{
    // A job reports a network error and then finishes: only its first report counts.
    if (!job || job->property("actionReported").toBool()) {
        return false;
    }
    job->setProperty("actionReported", true);
    return true;
}

void User::slotNotifyNetworkError(QNetworkReply *reply)
{
    auto *job = qobject_cast<NotificationConfirmJob *>(sender());
    if (!job || !takeActionReport(job)) {
        return;
    }
    const int code = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    slotEndNotificationRequest(code);
    qCWarning(lcActivity) << "Server notify job failed with code " << code;
}

void User::slotNotifyServerFinished(const QString &reply, int replyCode)
{
    auto *job = qobject_cast<NotificationConfirmJob *>(sender());
    if (!job || !takeActionReport(job)) {
        return;
    }
    slotEndNotificationRequest(replyCode);
    qCInfo(lcActivity) << "Server Notification reply code" << replyCode << reply;
}

void User::slotEndNotificationRequest(int replyCode)
{
    _runningActionRequests = std::max(0, _runningActionRequests - 1);
    slotNotificationRequestFinished(replyCode);
}

void User::slotNotificationRequestFinished(int statusCode)
{
    const QObject *job = sender();
    if (!job) {
        return;
    }
    if (statusCode == 100 || statusCode == 200 || statusCode == 202) {
        qCInfo(lcActivity) << "Notification Request to Server succeeded, rebuilding list.";
        // Rows may have come and gone while the request ran: the entry itself is removed,
        // and nothing when it is gone.
        const QVariant entry = job->property("activityEntry");
        if (entry.isValid()) {
            _activityModel->removeActivityFromActivityList(entry.value<Activity>());
        }
    } else {
        qCInfo(lcActivity) << "Notification Request to Server failed, leave notification visible.";
    }
}

// ---- notices handed in, chat replies --------------------------------------------------------

void User::slotCertificateMigrationChanged()
{
    Activity entry;
    entry.type = Activity::OpenSettingsNotificationType;
    entry.subject = tr("End-to-end certificate needs to be migrated to a new one");
    entry.message = tr("Trigger the migration");
    entry.dateTime = QDateTime::fromString(QDateTime::currentDateTime().toString(), Qt::TextDate);
    entry.accName = account()->displayName();
    entry.id = ownEntryId(QStringLiteral("migrate-certificate"));
    entry.expireAtMsecs = -1;
    entry.shouldNotify = true;
    _activityModel->removeActivityFromActivityList(entry);
    if (account()->e2e() && account()->e2e()->userCertificateNeedsMigration()) {
        _activityModel->addNotificationToActivityList(entry);
        showDesktopNotification(entry);
    }
}

void User::slotAddNotification(const Folder *folder, const Activity &activity)
{
    if (!folder || folder->accountState() != _accountState.data() || _shownNotificationIds.contains(activity.id)) {
        return;
    }
    _shownNotificationIds.insert(activity.id);
    _folderNotices.append(activity);
    _activityModel->addNotificationToActivityList(activity);
}

void User::slotSendReplyMessage(int activityIndex, const QString &conversationToken, const QString &message,
    const QString &replyTo)
{
    // Rows come and go while the reply travels (fetches, sync rows): the answer goes to the
    // same entry, found again, and to no row when that entry is gone.
    std::optional<Activity> entry;
    if (activityIndex >= 0 && activityIndex < _activityModel->rowCount()) {
        entry = _activityModel->data(_activityModel->index(activityIndex), ActivityListModel::ActivityRole).value<Activity>();
    }
    QPointer<TalkReply> reply = new TalkReply(_accountState.data(), this);
    reply->sendReplyMessage(conversationToken, message, replyTo);
    connect(reply.data(), &TalkReply::replyMessageSent, this, [this, entry](const QString &sent) {
        if (!entry) {
            return;
        }
        for (int row = 0; row < _activityModel->rowCount(); ++row) {
            if (_activityModel->data(_activityModel->index(row), ActivityListModel::ActivityRole).value<Activity>() == *entry) {
                _activityModel->setReplyMessageSent(row, sent);
                return;
            }
        }
    });
}

// ---- assistant ------------------------------------------------------------------------------

namespace {

    QString assistantTaskTypeIdFromResponse(const QJsonDocument &json)
    {
        const QJsonObject types = json.object().value(QStringLiteral("ocs")).toObject()
                                      .value(QStringLiteral("data")).toObject()
                                      .value(QStringLiteral("types")).toObject();
        QString plain;
        for (auto it = types.begin(); it != types.end(); ++it) {
            const QString id = it.key();
            if (id.isEmpty()) {
                continue;
            }
            if (id == QLatin1String("core:text2text:chat")) {
                qCDebug(lcActivity) << "Assistant task type" << id;
                return id;
            }
            if (id == QLatin1String("core:text2text")) {
                qCDebug(lcActivity) << "Assistant task type" << id;
                plain = id;
            }
        }
        return plain;
    }

    qint64 assistantTaskIdFromResponse(const QJsonDocument &json)
    {
        const QJsonValue id = json.object().value(QStringLiteral("ocs")).toObject()
                                  .value(QStringLiteral("data")).toObject()
                                  .value(QStringLiteral("task")).toObject()
                                  .value(QStringLiteral("id"));
        return id.isDouble() ? qint64(id.toDouble()) : -1;
    }

    bool assistantTaskStillRunning(const QJsonObject &task)
    {
        if (!task.contains(QStringLiteral("status"))) {
            return true;
        }
        const QString status = task.value(QStringLiteral("status")).toString();
        qCDebug(lcActivity) << "Assistant task status" << status;
        return status != QLatin1String("STATUS_SUCCESSFUL") && status != QLatin1String("STATUS_FAILED");
    }

    QString assistantTaskOutput(const QJsonObject &task)
    {
        const QJsonValue output = task.value(QStringLiteral("output"));
        if (output.isString()) {
            return output.toString();
        }
        if (!output.isObject()) {
            return {};
        }
        const QJsonObject outer = output.toObject();
        const QJsonValue inner = outer.value(QStringLiteral("output"));
        if (inner.isString()) {
            return inner.toString();
        }
        auto textOrAnswer = [](const QJsonObject &object) -> std::optional<QString> {
            for (const auto *key : { "text", "answer" }) {
                const QJsonValue value = object.value(QLatin1String(key));
                if (value.isString()) {
                    return value.toString();
                }
            }
            return std::nullopt;
        };
        if (inner.isObject()) {
            if (const auto text = textOrAnswer(inner.toObject())) {
                return *text;
            }
        }
        return textOrAnswer(outer).value_or(QString());
    }

} // namespace

QStringList User::assistantHistory() const
{
    QStringList history;
    for (const auto &entry : _assistantMessages) {
        const QVariantMap message = entry.toMap();
        const QString text = message.value(QStringLiteral("text")).toString();
        if (text.isEmpty()) {
            continue;
        }
        const QString role = message.value(QStringLiteral("role")).toString() == QLatin1String("assistant")
            ? QStringLiteral("assistant")
            : QStringLiteral("human");
        history.append(QString::fromUtf8(QJsonDocument(QJsonObject { { QStringLiteral("role"), role },
                                                           { QStringLiteral("content"), text } })
                                             .toJson(QJsonDocument::Compact)));
    }
    return history;
}

void User::submitAssistantQuestion(const QString &question)
{
    const QString trimmed = question.trimmed();
    if (trimmed.isEmpty()) {
        return;
    }
    if (!isAssistantEnabled()) {
        _assistantError = tr("Assistant is not available for this account.");
        emit assistantErrorChanged();
        return;
    }
    if (_assistantRequestInProgress) {
        _assistantError = tr("Assistant is already processing a request.");
        emit assistantErrorChanged();
        return;
    }
    if (!_assistantConnector) {
        _assistantConnector = new OcsAssistantConnector(account(), this);
        connect(_assistantConnector.data(), &OcsAssistantConnector::taskTypesFetched, this, &User::slotAssistantTaskTypesFetched);
        connect(_assistantConnector.data(), &OcsAssistantConnector::tasksFetched, this, &User::slotAssistantTasksFetched);
        connect(_assistantConnector.data(), &OcsAssistantConnector::taskScheduled, this, &User::slotAssistantTaskScheduled);
        connect(_assistantConnector.data(), &OcsAssistantConnector::taskDeleted, this, &User::slotAssistantTaskDeleted);
        connect(_assistantConnector.data(), &OcsAssistantConnector::requestError, this, &User::slotAssistantRequestError);
    }
    const QStringList history = assistantHistory();
    _assistantQuestion = trimmed;
    emit assistantQuestionChanged();
    _assistantError.clear();
    emit assistantErrorChanged();
    _assistantResponse = tr("Sending your request…");
    emit assistantResponseChanged();
    _assistantMessages.append(QVariantMap { { QStringLiteral("role"), QStringLiteral("user") }, { QStringLiteral("text"), trimmed } });
    emit assistantMessagesChanged();
    _assistantRequestInProgress = true;
    emit assistantRequestInProgressChanged();
    _assistantPollCount = 0;
    _assistantTaskId = -1;
    if (_assistantTaskTypeId.isEmpty()) {
        _assistantConnector->fetchTaskTypes();
    } else if (_assistantScheduling) {
        // A cleared question is still being scheduled and the connector would drop this one:
        // it goes out once that answer is in.
        _assistantDeferredHistory = history;
    } else {
        scheduleAssistantQuestion(history);
    }
}

void User::scheduleAssistantQuestion(const QStringList &history)
{
    _assistantScheduling = true;
    _assistantConnector->scheduleTask(_assistantQuestion, _assistantTaskTypeId, history, QStringLiteral("assistant"), QString());
}

void User::slotAssistantTaskTypesFetched(const QJsonDocument &json, int statusCode)
{
    if (statusCode < 200 || statusCode > 299) {
        slotAssistantRequestError(QStringLiteral("taskTypes"), statusCode);
        return;
    }
    if (!_assistantRequestInProgress) {
        return;
    }
    _assistantTaskTypeId = assistantTaskTypeIdFromResponse(json);
    if (_assistantTaskTypeId.isEmpty()) {
        _assistantError = tr("No supported assistant task types were returned.");
        emit assistantErrorChanged();
        _assistantRequestInProgress = false;
        emit assistantRequestInProgressChanged();
        return;
    }
    scheduleAssistantQuestion(assistantHistory());
}

void User::slotAssistantTaskScheduled(const QJsonDocument &json, int statusCode)
{
    const bool ok = statusCode >= 200 && statusCode <= 299;
    _assistantScheduling = false;
    if (_assistantScheduleStale) {
        // Cleared while the task was being scheduled: it is nobody's question any more, and
        // its answer is not that of a question asked since, which goes out now.
        _assistantScheduleStale = false;
        const qint64 orphan = ok ? assistantTaskIdFromResponse(json) : -1;
        if (orphan > 0) {
            _assistantConnector->deleteTask(orphan);
        }
        if (_assistantDeferredHistory) {
            const QStringList history = *std::exchange(_assistantDeferredHistory, std::nullopt);
            scheduleAssistantQuestion(history);
        }
        return;
    }
    if (!ok) {
        slotAssistantRequestError(QStringLiteral("schedule"), statusCode);
        return;
    }
    if (!_assistantRequestInProgress) {
        return;
    }
    // Without an id in the answer (-1) the first finished task of the type is taken.
    _assistantTaskId = assistantTaskIdFromResponse(json);
    _assistantResponse = tr("Waiting for the assistant response…");
    emit assistantResponseChanged();
    _assistantPollCount = 0;
    if (!_assistantPollTimer.isActive()) {
        _assistantPollTimer.start();
    }
}

void User::slotAssistantPoll()
{
    if (!_assistantConnector || _assistantTaskTypeId.isEmpty()) {
        _assistantPollTimer.stop();
        return;
    }
    if (_assistantPollCount < _assistantMaxPolls) {
        ++_assistantPollCount;
        _assistantConnector->fetchTasks(_assistantTaskTypeId);
        return;
    }
    _assistantPollTimer.stop();
    _assistantRequestInProgress = false;
    emit assistantRequestInProgressChanged();
    _assistantResponse = tr("No response yet. Please try again later.");
    emit assistantResponseChanged();
}

void User::slotAssistantTasksFetched(const QJsonDocument &json, int statusCode)
{
    if (statusCode < 200 || statusCode > 299) {
        slotAssistantRequestError(QStringLiteral("tasks"), statusCode);
        return;
    }
    // A list that comes after the request ended (answered, failed, used up or cleared) is
    // no answer to anything.
    if (!_assistantRequestInProgress) {
        return;
    }
    const QJsonArray tasks = json.object().value(QStringLiteral("ocs")).toObject()
                                 .value(QStringLiteral("data")).toObject()
                                 .value(QStringLiteral("tasks")).toArray();
    qint64 found = -1;
    QString answer;
    for (const auto &value : tasks) {
        const QJsonObject task = value.toObject();
        const QJsonValue id = task.value(QStringLiteral("id"));
        const qint64 taskId = id.isDouble() ? qint64(id.toDouble()) : -1;
        if (_assistantTaskId >= 1 && taskId != _assistantTaskId) {
            continue;
        }
        answer = assistantTaskOutput(task);
        if (!assistantTaskStillRunning(task)) {
            found = taskId;
            break;
        }
    }
    if (found == -1) {
        if (!_assistantPollTimer.isActive()) {
            _assistantPollCount = 0;
            _assistantPollTimer.start();
        }
        return;
    }
    _assistantPollTimer.stop();
    _assistantResponse = answer;
    emit assistantResponseChanged();
    _assistantMessages.append(QVariantMap { { QStringLiteral("role"), QStringLiteral("assistant") }, { QStringLiteral("text"), answer } });
    emit assistantMessagesChanged();
    _assistantResponse.clear();
    emit assistantResponseChanged();
    _assistantRequestInProgress = false;
    emit assistantRequestInProgressChanged();
    if (found > 0) {
        _assistantConnector->deleteTask(found);
    }
    // The finished task is gone from the server; clearing later has nothing to delete.
    _assistantTaskId = -1;
}

void User::slotAssistantTaskDeleted(int statusCode)
{
    if (statusCode < 200 || statusCode > 299) {
        slotAssistantRequestError(QStringLiteral("deleteTask"), statusCode);
    }
}

void User::slotAssistantRequestError(const QString &context, int statusCode)
{
    if (context == QLatin1String("schedule") && _assistantScheduleStale) {
        // The failed request was a cleared question's; a later one is not disturbed.
        qCWarning(lcActivity) << "Assistant request error:" << context << statusCode;
        return;
    }
    _assistantPollTimer.stop();
    _assistantRequestInProgress = false;
    emit assistantRequestInProgressChanged();
    _assistantError = tr("Assistant request failed (%1).").arg(statusCode);
    emit assistantErrorChanged();
    qCWarning(lcActivity) << "Assistant request error:" << context << statusCode;
}

QString User::assistantMessageHtml(const QString &markdown) const
{
    return AssistantMarkdown::toHtml(markdown);
}

void User::clearAssistantResponse()
{
    const bool anything = !_assistantResponse.isEmpty() || !_assistantError.isEmpty() || !_assistantQuestion.isEmpty()
        || !_assistantMessages.isEmpty();
    if (_assistantPollTimer.isActive()) {
        _assistantPollTimer.stop();
    }
    const qint64 oldTaskId = _assistantTaskId;
    _assistantTaskId = -1;
    if (_assistantScheduling) {
        _assistantScheduleStale = true;
    }
    _assistantDeferredHistory.reset();
    if (_assistantRequestInProgress) {
        _assistantRequestInProgress = false;
        emit assistantRequestInProgressChanged();
    }
    if (anything) {
        _assistantQuestion.clear();
        _assistantResponse.clear();
        _assistantError.clear();
        _assistantMessages.clear();
        emit assistantQuestionChanged();
        emit assistantResponseChanged();
        emit assistantErrorChanged();
        emit assistantMessagesChanged();
    }
    if (_assistantConnector && oldTaskId > 0) {
        _assistantConnector->deleteTask(oldTaskId);
    }
}

} // namespace TWC

#include "moc_user.cpp"
