/*
 * Declares the tray's per-account object, which exposes account, status, sync and assistant state
 * to the tray window and gathers server activities, notifications and sync results into its
 * activity list model. Sync-engine signals arrive through the public slots, which turn items,
 * errors, progress and quota changes into model entries. Timers drive error expiry and polling.
 * Replaceable clocks give error expiry, the refresh guard and the forgetting of announced
 * notifications their time. Assistant questions go through a connector one at a time; a question
 * asked while a schedule request is pending keeps its history aside until that reply arrives.
 */
#pragma once

#include "activities/activity.h"
#include "tray/trayfolderinfo.h"

#include "accounts/accountstate.h"
#include "engine/progressdispatcher.h"
#include "services/userstatusconnector.h"

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QMimeDatabase>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QVariantList>

#include <chrono>
#include <functional>
#include <optional>

class QJsonDocument;
class QNetworkReply;

namespace TWC {

class AccountApp;
class ActivityListModel;
class Folder;
class OcsAssistantConnector;
class UnifiedSearchResultsListModel;

// A folder's last result as the tray weighs it: a run being prepared counts as running, and a
// finished run that left unresolved conflicts counts as a problem.
SyncResult::Status trayEffectiveSyncStatus(const SyncResult &result);
// Whether a status (as weighed above) is one the tray marks as a sync error.
bool trayIsSyncError(SyncResult::Status status);

// One account in the tray: its properties for the tray window, its activity list (server
// activities, notifications, sync results and errors), desktop notifications, the team-folder
// menu and the assistant. Made by the tray's user list without a Qt parent.
class User : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(QString server READ server CONSTANT)
    Q_PROPERTY(QColor headerColor READ headerColor NOTIFY headerColorChanged)
    Q_PROPERTY(QColor headerTextColor READ headerTextColor NOTIFY headerTextColorChanged)
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY accentColorChanged)
    Q_PROPERTY(bool serverHasUserStatus READ serverHasUserStatus NOTIFY serverHasUserStatusChanged)
    Q_PROPERTY(TWC::UserStatus::OnlineStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(QUrl statusIcon READ statusIcon NOTIFY statusChanged)
    Q_PROPERTY(QString statusEmoji READ statusEmoji NOTIFY statusChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusChanged)
    Q_PROPERTY(bool desktopNotificationsAllowed READ isDesktopNotificationsAllowed NOTIFY desktopNotificationsAllowedChanged)
    Q_PROPERTY(bool hasLocalFolder READ hasLocalFolder NOTIFY hasLocalFolderChanged)
    Q_PROPERTY(bool isFeaturedAppEnabled READ isFeaturedAppEnabled NOTIFY featuredAppChanged)
    Q_PROPERTY(QString featuredAppIcon READ featuredAppIcon NOTIFY featuredAppChanged)
    Q_PROPERTY(QString featuredAppAccessibleName READ featuredAppAccessibleName NOTIFY featuredAppChanged)
    Q_PROPERTY(QString avatar READ avatarUrl NOTIFY avatarChanged)
    Q_PROPERTY(QUrl syncStatusIcon READ syncStatusIcon NOTIFY syncStatusChanged)
    Q_PROPERTY(bool syncStatusOk READ syncStatusOk NOTIFY syncStatusChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY accountStateChanged)
    Q_PROPERTY(bool needsToSignTermsOfService READ needsToSignTermsOfService NOTIFY accountStateChanged)
    Q_PROPERTY(TWC::UnifiedSearchResultsListModel *unifiedSearchResultsListModel READ unifiedSearchResultsListModel CONSTANT)
    Q_PROPERTY(QVariantList groupFolders READ groupFolders NOTIFY groupFoldersChanged)
    Q_PROPERTY(bool canLogout READ canLogout CONSTANT)
    Q_PROPERTY(bool isAssistantEnabled READ isAssistantEnabled NOTIFY assistantStateChanged)
    Q_PROPERTY(QString assistantQuestion READ assistantQuestion NOTIFY assistantQuestionChanged)
    Q_PROPERTY(QString assistantResponse READ assistantResponse NOTIFY assistantResponseChanged)
    Q_PROPERTY(QString assistantError READ assistantError NOTIFY assistantErrorChanged)
    Q_PROPERTY(QVariantList assistantMessages READ assistantMessages NOTIFY assistantMessagesChanged)
    Q_PROPERTY(bool assistantRequestInProgress READ assistantRequestInProgress NOTIFY assistantRequestInProgressChanged)

public:
    // Seeds the current-user flag. setCurrentUser can change it later, and it emits no signal
    // because no property carries it.
    User(AccountStatePtr account, const bool &isCurrent = false, QObject *parent = nullptr);
    ~User() override;

    // Milliseconds since the epoch, for the expiry of errors raised for the tray; the real clock
    // unless the user's owner hands in its own.
    using NowClock = std::function<qint64()>;
    // An empty function puts the real wall clock back in place, so _nowClock is never left empty.
    void setNowClock(NowClock clock);
    // How long ago an elapsed timer was started, for the refresh guard and the forgetting of
    // announced notifications: the real one unless the user's owner hands in its own.
    using ElapsedClock = std::function<qint64(const QElapsedTimer &)>;
    // Replaces how elapsed time is read from a QElapsedTimer. By default it is the timer's own
    // elapsed() value (see _elapsedClock).
    void setElapsedClock(ElapsedClock clock);

    [[nodiscard]] AccountPtr account() const;
    [[nodiscard]] AccountStatePtr accountState() const;
    [[nodiscard]] bool isCurrentUser() const { return _isCurrent; }
    void setCurrentUser(bool isCurrent) { _isCurrent = isCurrent; }
    [[nodiscard]] ActivityListModel *activityModel() const { return _activityModel; }
    [[nodiscard]] UnifiedSearchResultsListModel *unifiedSearchResultsListModel() const { return _searchModel; }
    [[nodiscard]] bool isPublicShareLink() const;
    // The server property reads this through its default argument, so the tray window always gets
    // the shortened form.
    [[nodiscard]] QString server(bool shortened = true) const;
    [[nodiscard]] QImage avatarImage() const;
    [[nodiscard]] AccountApp *chatApp() const;
    // True exactly when chatApp() returns a non-null app.
    [[nodiscard]] bool hasChatApp() const { return chatApp() != nullptr; }
    [[nodiscard]] QList<AccountApp *> appList() const;
    [[nodiscard]] bool serverHasActivities() const;
    [[nodiscard]] Folder *firstFolder() const;
    void openLocalFolder();
    void openFolderLocallyOrInBrowser(const QString &fullRemotePath);
    void login() const;
    void logout() const;
    void removeAccount() const;

    [[nodiscard]] QString name() const;
    [[nodiscard]] QColor headerColor() const;
    [[nodiscard]] QColor headerTextColor() const;
    [[nodiscard]] QColor accentColor() const;
    [[nodiscard]] bool serverHasUserStatus() const;
    [[nodiscard]] UserStatus::OnlineStatus status() const;
    [[nodiscard]] QUrl statusIcon() const;
    [[nodiscard]] QString statusEmoji() const;
    [[nodiscard]] QString statusMessage() const;
    [[nodiscard]] bool isDesktopNotificationsAllowed() const;
    [[nodiscard]] bool hasLocalFolder() const;
    [[nodiscard]] bool isFeaturedAppEnabled() const;
    [[nodiscard]] QString featuredAppIcon() const;
    [[nodiscard]] QString featuredAppAccessibleName() const;
    [[nodiscard]] QString avatarUrl() const;
    // Returns the cached icon held in _syncStatusIcon and does not recompute it. The value changes
    // together with syncStatusOk under syncStatusChanged.
    [[nodiscard]] QUrl syncStatusIcon() const { return _syncStatusIcon; }
    [[nodiscard]] bool syncStatusOk() const { return _syncStatusOk; }
    [[nodiscard]] bool isConnected() const;
    [[nodiscard]] bool needsToSignTermsOfService() const;
    // Returns a copy of the team-folder menu entries. Changes to them are announced by
    // groupFoldersChanged.
    [[nodiscard]] QVariantList groupFolders() const { return _folderEntries; }
    [[nodiscard]] bool canLogout() const;
    [[nodiscard]] bool isAssistantEnabled() const;
    [[nodiscard]] QString assistantQuestion() const { return _assistantQuestion; }
    [[nodiscard]] QString assistantResponse() const { return _assistantResponse; }
    [[nodiscard]] QString assistantError() const { return _assistantError; }
    [[nodiscard]] QVariantList assistantMessages() const { return _assistantMessages; }
    [[nodiscard]] bool assistantRequestInProgress() const { return _assistantRequestInProgress; }

    void refreshSyncStatus();

    // Callable from the tray window. The header's scheduling fields govern what happens while an
    // earlier schedule request is still on its way.
    Q_INVOKABLE void submitAssistantQuestion(const QString &question);
    Q_INVOKABLE void clearAssistantResponse();
    // An assistant message as the tray shows it: Markdown without raw HTML and without images.
    Q_INVOKABLE QString assistantMessageHtml(const QString &markdown) const;

signals:
    void nameChanged();
    void hasLocalFolderChanged();
    void featuredAppChanged();
    void avatarChanged();
    void accountStateChanged();
    void statusChanged();
    void desktopNotificationsAllowedChanged();
    void headerColorChanged();
    void headerTextColorChanged();
    void accentColorChanged();
    void syncStatusChanged();
    // Carries the same arguments as slotSendReplyMessage. activityIndex is the row of the activity
    // being replied to.
    void sendReplyMessage(int activityIndex, const QString &conversationToken, const QString &message,
        const QString &replyTo);
    void groupFoldersChanged();
    void assistantStateChanged();
    void assistantQuestionChanged();
    void assistantResponseChanged();
    void assistantErrorChanged();
    void assistantMessagesChanged();
    void assistantRequestInProgressChanged();
    void serverHasUserStatusChanged();

public slots:
    // folder is an alias. Items from folders that do not belong to this account are dropped.
    void slotItemCompleted(const QString &folder, const TWC::SyncFileItemPtr &item);
    void slotProgressInfo(const QString &folder, const TWC::ProgressInfo &progress);
    // Adds a run-level error for the folder. The id includes the folder alias, so equal messages
    // from different folders stay separate rows.
    void slotAddError(const QString &folderAlias, const QString &message, TWC::ErrorCategory category);
    // Adds a per-item error that expires after a fixed lifetime and also raises a desktop
    // notification.
    void slotAddErrorToGui(const QString &folderAlias, TWC::SyncFileItem::Status status, const QString &errorMessage,
        const QString &subject, TWC::ErrorCategory category);
    void slotAddNotification(const TWC::Folder *folder, const TWC::Activity &activity);
    void slotNotificationRequestFinished(int statusCode);
    void slotNotifyNetworkError(QNetworkReply *reply);
    void slotEndNotificationRequest(int replyCode);
    void slotNotifyServerFinished(const QString &reply, int replyCode);
    void slotSendNotificationRequest(const QString &accountName, const QString &link, const QByteArray &verb, int row);
    void slotBuildNotificationDisplay(const TWC::ActivityList &list);
    void slotNotificationFetchFinished();
    void slotBuildIncomingCallDialogs(const TWC::ActivityList &list);
    void slotRefreshNotifications();
    void slotRefreshActivitiesInitial();
    void slotRefreshActivities();
    void slotRefresh();
    void slotRefreshUserStatus();
    void slotRefreshImmediately();
    // Takes a std::chrono duration, so callers pass typed milliseconds rather than a bare integer.
    void setNotificationRefreshInterval(std::chrono::milliseconds interval);
    void slotRebuildNavigationAppList();
    void slotSendReplyMessage(int activityIndex, const QString &conversationToken, const QString &message,
        const QString &replyTo);
    void forceSyncNow() const;
    void slotAccountCapabilitiesChangedRefreshGroupFolders();
    void slotFetchGroupFolders();

private slots:
    void slotPushNotificationsReady();
    void slotDisconnectPushNotifications();
    void slotReceivedPushFilesChanges(TWC::Account *account);
    void slotReceivedPushFileIdsChanges(TWC::Account *account, const QList<qint64> &fileIds);
    void slotReceivedPushNotification(TWC::Account *account);
    void slotReceivedPushActivity(TWC::Account *account);
    // Removes sync errors whose expiry time has passed. It stops the expiry timer once no sync
    // error is left.
    void slotCheckExpiredActivities();
    void slotGroupFoldersFetched(QNetworkReply *reply);
    // Watches the used share of the total quota and posts one warning each time a threshold is
    // crossed upward.
    void slotQuotaChanged(const int64_t &usedBytes, const int64_t &availableBytes);
    void slotAssistantPoll();
    void slotAssistantTaskTypesFetched(const QJsonDocument &json, int statusCode);
    void slotAssistantTasksFetched(const QJsonDocument &json, int statusCode);
    void slotAssistantTaskScheduled(const QJsonDocument &json, int statusCode);
    void slotAssistantTaskDeleted(int statusCode);
    void slotAssistantRequestError(const QString &context, int statusCode);
    void checkNotifiedNotifications();
    void showDesktopNotification(const QString &title, const QString &message, qlonglong notificationId);
    void showDesktopNotification(const TWC::Activity &activity);
    void showDesktopNotification(const TWC::ActivityList &list);
    void showDesktopTalkNotification(const TWC::Activity &activity);

private:
    // Returns the stored function itself, so callers read the time with nowClock()().
    [[nodiscard]] const NowClock &nowClock() const { return _nowClock; }
    // Returns null for an alias that is not one of this account's folders. Every caller shown
    // returns early on null.
    [[nodiscard]] Folder *ownFolder(const QString &alias) const;
    void processCompletedSyncItem(const Folder *folder, const SyncFileItemPtr &item);
    // Static. It matches an item whose status is Conflict while its own path is not a conflict
    // file.
    [[nodiscard]] static bool isConflictToSkip(const SyncFileItem &item);
    void addGroupFolderEntry(const QString &mountPoint);
    void prependLocalFolderEntry();
    // Returns the icon and the ok flag as a pair, matching the two cached fields below.
    [[nodiscard]] std::pair<QUrl, bool> computeSyncStatus() const;
    [[nodiscard]] bool pushNotificationsUsable();
    void connectPushSignals();
    void slotCertificateMigrationChanged();
    // The conversation so far as the assistant's history items.
    [[nodiscard]] QStringList assistantHistory() const;
    void scheduleAssistantQuestion(const QStringList &history);
    // Whether this is the first report of a notification action (a job may report twice).
    [[nodiscard]] static bool takeActionReport(QObject *job);
    // Ids of entries the client makes itself: negative, so they never meet a server's ids.
    [[nodiscard]] static qint64 ownEntryId(const QString &key);
    [[nodiscard]] bool alreadyShown(qint64 id);
    [[nodiscard]] bool mayShowDesktopNotification(qint64 id);

    // Shared pointer to the account state, which backs account(), accountState() and the
    // connection properties.
    AccountStatePtr _accountState;
    bool _isCurrent = false;
    ActivityListModel *_activityModel = nullptr;
    UnifiedSearchResultsListModel *_searchModel = nullptr;
    QVariantList _folderEntries;
    // Started with a one-minute interval by slotAddErrorToGui when idle.
    // slotCheckExpiredActivities stops it once the sync error list is empty.
    QTimer _errorExpiryTimer;
    // Default wall clock in milliseconds since the epoch. setNowClock restores it when handed an
    // empty function.
    NowClock _nowClock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    // Default elapsed reading. It delegates to the timer's own elapsed().
    ElapsedClock _elapsedClock = [](const QElapsedTimer &timer) { return timer.elapsed(); };
    QTimer _pollTimer;
    // One elapsed timer per account state, keyed by raw pointer. The ElapsedClock reads it.
    QHash<AccountState *, QElapsedTimer> _lastRefresh;
    QElapsedTimer _lastDesktopNotification;
    // Ids of notifications already announced on the desktop.
    QSet<qint64> _shownNotificationIds;
    // The notices folders handed in that are still shown.
    ActivityList _folderNotices;
    QMimeDatabase _mimeDatabase;
    // Count of notification action requests still running.
    int _runningActionRequests = 0;
    bool _notificationFetchRunning = false;
    // Quota percent seen at the last report. It is reset to 0 when the server reports no limit
    // (negative available bytes), so a later limited quota starts crossing thresholds from zero.
    int _lastQuotaPercent = 0;
    // The single quota warning entry. It is removed from the model and rebuilt whenever a new
    // threshold is crossed, so at most one such row exists at a time.
    Activity _quotaWarning;
    // Guarded pointer, which reads as null once the connector object is destroyed.
    QPointer<OcsAssistantConnector> _assistantConnector;
    QTimer _assistantPollTimer;
    // Polls made for the current assistant task, checked against _assistantMaxPolls (60 by
    // default).
    int _assistantPollCount = 0;
    int _assistantMaxPolls = 60;
    // Starts at -1 before any task id is stored.
    qint64 _assistantTaskId = -1;
    QString _assistantTaskTypeId;
    QString _assistantQuestion;
    QString _assistantResponse;
    QString _assistantError;
    QVariantList _assistantMessages;
    bool _assistantRequestInProgress = false;
    // A schedule request is on its way, and whether its question was cleared meanwhile; a
    // question asked then waits for that answer (the connector sends one at a time).
    bool _assistantScheduling = false;
    bool _assistantScheduleStale = false;
    // The history of a question asked while a schedule request was pending. It is empty when
    // nothing waits.
    std::optional<QStringList> _assistantDeferredHistory;
    // What the capabilities said last: they arrive after the object is made, and again on each
    // reconnection, mostly unchanged.
    bool _serverHasUserStatus = false;
    // Cached by the sync-status refresh and read by syncStatusIcon().
    QUrl _syncStatusIcon;
    // Starts as true, so the tray shows the ok state before the first status computation.
    bool _syncStatusOk = true;
};

} // namespace TWC
