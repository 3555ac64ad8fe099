// The account's server notifications in the tray: polling and push, desktop notifications,
// incoming calls, notification actions, notices handed in by folders, and chat replies.

#include "tray/user.h"

#include "activities/activitylistmodel.h"
#include "activities/notificationconfirmjob.h"
#include "activities/servernotificationhandler.h"
#include "activities/talkreply.h"
#include "tray/systray.h"

#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "encryption/clientsideencryption.h"
#include "folders/folder.h"
#include "services/pushnotifications.h"

#include <QNetworkReply>
#include <QPointer>

#include <algorithm>
#include <optional>
#include <utility>

namespace TWC {

// A null clock falls back to the timer's own elapsed time. This clock measures both the one-hour
// expiry of announced ids and the refresh throttle.
void User::setElapsedClock(ElapsedClock clock)
{
    _elapsedClock = clock ? std::move(clock) : ElapsedClock([](const QElapsedTimer &timer) { return timer.elapsed(); });
}

// ---- desktop notifications ------------------------------------------------------------------

void User::checkNotifiedNotifications()
{
    // Before the first desktop notification there is nothing to forget yet.
    if (_lastDesktopNotification.isValid() && _elapsedClock(_lastDesktopNotification) > 3600000) {
        // The whole set is emptied at once, so every id may be announced again, not only the old
        // ones.
        _shownNotificationIds.clear();
    }
}

bool User::alreadyShown(qint64 id)
{
    // Runs the one-hour expiry first, so asking may also forget every id.
    checkNotifiedNotifications();
    return _shownNotificationIds.contains(id);
}

bool User::mayShowDesktopNotification(qint64 id)
{
    // Short-circuits from left to right, so the expiry in alreadyShown runs only when the setting
    // and the desktop permission both allow notifications.
    return ConfigFile().optionalServerNotifications() && isDesktopNotificationsAllowed() && !alreadyShown(id);
}

void User::showDesktopNotification(const QString &title, const QString &message, qlonglong notificationId)
{
    if (!mayShowDesktopNotification(notificationId)) {
        return;
    }
    // The id is recorded before posting, and the timer restart makes the hour count from the
    // latest notification.
    _shownNotificationIds.insert(notificationId);
    Logger::instance()->postGuiLog(title, message);
    _lastDesktopNotification.start();
}

void User::showDesktopNotification(const Activity &activity)
{
    // The account name is shown only when several accounts exist, to tell them apart.
    const QString message = AccountManager::instance()->accounts().size() == 1 ? QString() : activity.accName;
    // Only activities with action links are put into the activity list. Other activities only
    // reach the desktop.
    if (!activity.links.isEmpty()) {
        _activityModel->addNotificationToActivityList(activity);
    }
    showDesktopNotification(activity.subject, message, activity.id);
}

// ---- polling, push and notifications --------------------------------------------------------

void User::setNotificationRefreshInterval(std::chrono::milliseconds interval)
{
    // While push works, no polling timer is started. The check also connects the push signals or
    // waits for them to become ready.
    if (pushNotificationsUsable()) {
        return;
    }
    qCInfo(lcActivity) << "Starting Notification refresh timer with "
                       << std::chrono::duration_cast<std::chrono::seconds>(interval).count() << " sec interval";
    _pollTimer.start(interval);
}

// Returns true only when the server pushes both activities and notifications and the push object
// exists and is ready. Otherwise it subscribes once, through UniqueConnection, to the ready
// signal, so repeated calls don't stack connections.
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
    // UniqueConnection makes repeated calls harmless, since pushNotificationsUsable runs on every
    // refresh.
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
    // Push replaces polling, so the polling timer stops.
    if (_pollTimer.isActive()) {
        _pollTimer.stop();
    }
    connectPushSignals();
}

void User::slotDisconnectPushNotifications()
{
    const AccountPtr acc = account();
    if (auto *push = acc->pushNotifications()) {
        // Drops every connection from the push object to this object, then returns to timed
        // polling at the configured interval.
        disconnect(push, nullptr, this, nullptr);
    }
    disconnect(acc.data(), &Account::pushNotificationsDisabled, this, nullptr);
    setNotificationRefreshInterval(ConfigFile().notificationRefreshInterval());
}

void User::slotReceivedPushNotification(Account *acc)
{
    // Push signals name an account, and only those for this object's account trigger a refresh.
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
    // File changes are only logged here.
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
    // With push, notifications arrive on their own, so only activities are refreshed. The throttle
    // is invalidated so that polling, if it returns, is not held back by an old stamp.
    if (pushNotificationsUsable()) {
        slotRefreshActivities();
        _lastRefresh[_accountState.data()].invalidate();
        return;
    }
    QElapsedTimer &timer = _lastRefresh[_accountState.data()];
    if (timer.isValid()) {
        const qint64 elapsed = _elapsedClock(timer);
        // Refreshes at most once every 15 seconds per account. An elapsed time of 14999 ms is
        // skipped, and 15000 ms goes ahead.
        if (elapsed <= 14999) {
            qCInfo(lcActivity) << "Do not check as last check is only secs ago: " << elapsed / 1000;
            return;
        }
    }
    if (_accountState && _accountState->isConnected()) {
        slotRefreshActivities();
        slotRefreshNotifications();
        // The stamp is set only after a connected refresh, so an attempt while offline does not
        // hold back the next one.
        timer.start();
    }
}

void User::slotRefreshImmediately()
{
    // Skips the throttle. Activities still need a connection and an open tray, but the
    // notification fetch is tried regardless.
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
    // No fetch starts while a notification action is still pending or a fetch is already running.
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
    // The flag follows what starting returned, so a fetch that never started does not block later
    // ones. slotNotificationFetchFinished clears it.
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
    // Each row is compared by value against the remembered folder notices.
    for (int row = 0; row < _activityModel->rowCount(); ++row) {
        const auto entry = _activityModel->data(_activityModel->index(row), ActivityListModel::ActivityRole).value<Activity>();
        if (_folderNotices.contains(entry)) {
            shownFolderNotices.append(entry);
        }
    }
    _folderNotices = shownFolderNotices;
    // Folder notices are passed along with the server list, so they are not taken as outdated and
    // removed.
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
    // A single new entry gets its own notification, as a chat message when it is one. Several
    // entries get one summary.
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
    // Without a status connector the state counts as online, so calls are not suppressed for that
    // reason.
    const auto state = connector ? connector->userStatus().state() : UserStatus::OnlineStatus::Online;
    const ConfigFile config;
    // Call dialogs are suppressed in Do Not Disturb, when server or call notifications are turned
    // off, or when desktop notifications are not allowed.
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
    // The title is the plural-aware count. Its summary id comes from ownEntryId of that title, so
    // it is the same for the same count.
    const QString title = tr("%n notification(s)", nullptr, int(list.size()));
    const qint64 summaryId = ownEntryId(title);
    if (!mayShowDesktopNotification(summaryId)) {
        return;
    }
    const QString message = AccountManager::instance()->accounts().size() > 1 ? list.first().accName : QString();
    Logger::instance()->postGuiLog(title, message);
    for (const auto &activity : list) {
        // Each entry's id is recorded, so none of them is announced again on its own within the
        // hour.
        _shownNotificationIds.insert(activity.id);
        _activityModel->addNotificationToActivityList(activity);
    }
}

void User::showDesktopTalkNotification(const Activity &activity)
{
    // Chat entries also need the chat notification setting.
    if (!mayShowDesktopNotification(activity.id) || !ConfigFile().showChatNotifications()) {
        return;
    }
    // Without a message id there is nothing to reply to, so a plain notification is shown. That
    // path records the id and restarts the timer itself.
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
    // Any other verb is refused before any request is made.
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
    // The row's entry is stored with the job, so on success that same entry is removed even if
    // rows have moved meanwhile.
    job->setProperty("activityRow", row);
    if (row >= 0 && row < _activityModel->rowCount()) {
        job->setProperty("activityEntry", _activityModel->data(_activityModel->index(row), ActivityListModel::ActivityRole));
    }
    connect(job, &AbstractNetworkJob::networkError, this, &User::slotNotifyNetworkError);
    connect(job, &NotificationConfirmJob::jobFinished, this, &User::slotNotifyServerFinished);
    job->start();
    // While this counter is above zero, slotRefreshNotifications fetches nothing.
    ++_runningActionRequests;
}

bool User::takeActionReport(QObject *job)
{
    // A job reports a network error and then finishes: only its first report counts.
    if (!job || job->property("actionReported").toBool()) {
        return false;
    }
    // The flag lives on the job itself, so each job ends its request exactly once.
    job->setProperty("actionReported", true);
    return true;
}

void User::slotNotifyNetworkError(QNetworkReply *reply)
{
    auto *job = qobject_cast<NotificationConfirmJob *>(sender());
    if (!job || !takeActionReport(job)) {
        return;
    }
    // Without a reply the code is 0, which takes the failure path and leaves the notification
    // visible.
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
    // Clamped at zero, so an extra report cannot push the counter negative.
    _runningActionRequests = std::max(0, _runningActionRequests - 1);
    slotNotificationRequestFinished(replyCode);
}

void User::slotNotificationRequestFinished(int statusCode)
{
    // Called directly from the job's slots, so sender() is still the job that carries the stored
    // entry.
    const QObject *job = sender();
    if (!job) {
        return;
    }
    // Only 100, 200 and 202 count as success. Any other code leaves the entry where it is.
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
    // The round trip through text format drops the milliseconds.
    entry.dateTime = QDateTime::fromString(QDateTime::currentDateTime().toString(), Qt::TextDate);
    entry.accName = account()->displayName();
    // The id is derived from a fixed key, so it is the same entry each time. It is removed first
    // and added back only while migration is still needed, so it never appears twice.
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
    // Only folders of this account may add notices, and an id already recorded is ignored, so the
    // same notice never appears twice.
    if (!folder || folder->accountState() != _accountState.data() || _shownNotificationIds.contains(activity.id)) {
        return;
    }
    _shownNotificationIds.insert(activity.id);
    // Kept in _folderNotices, so slotBuildNotificationDisplay keeps it on screen when the server
    // list arrives.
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
    // The reply object is parented to this object, and the entry is captured by value for the
    // callback.
    QPointer<TalkReply> reply = new TalkReply(_accountState.data(), this);
    reply->sendReplyMessage(conversationToken, message, replyTo);
    connect(reply.data(), &TalkReply::replyMessageSent, this, [this, entry](const QString &sent) {
        if (!entry) {
            return;
        }
        // The first row equal to the saved entry gets the sent text. If none matches, nothing
        // changes.
        for (int row = 0; row < _activityModel->rowCount(); ++row) {
            if (_activityModel->data(_activityModel->index(row), ActivityListModel::ActivityRole).value<Activity>() == *entry) {
                _activityModel->setReplyMessageSent(row, sent);
                return;
            }
        }
    });
}

} // namespace TWC
