#pragma once

#include "activities/activity.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>

#include <functional>

namespace TWC {

class AccountState;
class CaseClashFilenameDialog;
class ConflictDialog;
class InvalidFilenameDialog;

// The tray's activity list of one account: server activities paged in from the activity app,
// notifications, sync results and errors handed in by the account's tray object, and two rows
// of its own (a placeholder while the first page loads, a pointer to the activity app when
// paging stops at a limit). Rows are only appended and removed, never reordered; QML sees
// them through a sorting proxy. Owned by the account's tray object (or by QML).
class ActivityListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(quint32 maxActionButtons READ maxActionButtons CONSTANT)
    Q_PROPERTY(TWC::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool hasSyncConflicts READ hasSyncConflicts NOTIFY hasSyncConflictsChanged)
    Q_PROPERTY(TWC::ActivityList allConflicts READ allConflicts NOTIFY allConflictsChanged)

public:
    enum DataRole {
        IconRole = Qt::UserRole + 1,
        AccountRole,
        ObjectTypeRole,
        ObjectIdRole,
        ObjectNameRole,
        ActionsLinksRole,
        ActionsLinksContextMenuRole,
        ActionsLinksForActionButtonsRole,
        ActionTextRole,
        ActionTextColorRole,
        ActionRole,
        MessageRole,
        DisplayPathRole,
        PathRole,
        OpenablePathRole,
        DisplayLocationRole,
        LinkRole,
        PointInTimeRole,
        AccountConnectedRole,
        DisplayActions,
        ShowFileDetailsRole,
        ShareableRole,
        DismissableRole,
        IsCurrentUserFileActivityRole,
        ThumbnailRole,
        TalkNotificationConversationTokenRole,
        TalkNotificationMessageIdRole,
        TalkNotificationMessageSentRole,
        TalkNotificationUserAvatarRole,
        ActivityIndexRole,
        ActivityRole,
        ActivityIntegrationRole,
    };
    Q_ENUM(DataRole)

    enum class ErrorType {
        SyncError,
        NetworkError,
    };
    Q_ENUM(ErrorType)

    // Whether the tray window is open; paging waits while it is closed. Until the model's owner
    // hands in a check the window counts as closed.
    using TrayOpenCheck = std::function<bool()>;
    void setTrayOpenCheck(TrayOpenCheck check);
    // The clock of the disconnection rule for network errors (milliseconds since the account
    // was last seen connected): the real one unless the model's owner hands in its own.
    using DisconnectedClock = std::function<qint64(const QElapsedTimer &)>;
    void setDisconnectedClock(DisconnectedClock clock);
    // The time the rows' relative times ("now", "5min") are measured against: the current time
    // unless the model's owner hands in a clock of its own.
    using Clock = std::function<QDateTime()>;
    void setClock(Clock clock);

    // Server activities per request, and where paging stops until the next refresh.
    static constexpr int activitiesPerRequest = 50;
    static constexpr int maxActivities = 100;
    static constexpr int maxActivitiesDays = 30;

    explicit ActivityListModel(QObject *parent = nullptr);
    explicit ActivityListModel(AccountState *accountState, QObject *parent = nullptr);
    ~ActivityListModel() override;

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] bool canFetchMore(const QModelIndex &parent) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] AccountState *accountState() const { return _accountState; }
    [[nodiscard]] qint64 currentItem() const { return _currentItem; }
    [[nodiscard]] bool currentlyFetching() const { return _currentlyFetching; }
    [[nodiscard]] bool hasSyncConflicts() const { return _hasSyncConflicts; }
    [[nodiscard]] ActivityList allConflicts() const { return _conflictList; }
    [[nodiscard]] static quint32 maxActionButtons() { return 3; }
    [[nodiscard]] const ActivityList &syncErrorList() const { return _syncErrorList; }

public slots:
    void fetchMore(const QModelIndex &parent) override;
    void setAccountState(TWC::AccountState *state);
    void setCurrentItem(int currentItem);
    void slotRefreshActivity();
    void slotRefreshActivityInitial();
    void slotRemoveAccount();

    void addNotificationToActivityList(const TWC::Activity &activity);
    void addErrorToActivityList(const TWC::Activity &activity, TWC::ActivityListModel::ErrorType type);
    void addSyncFileItemToActivityList(const TWC::Activity &activity);
    void removeOutdatedNotifications(const TWC::ActivityList &receivedNotifications);
    void removeActivityFromActivityList(int row);
    void removeActivityFromActivityList(const TWC::Activity &activity);

    void slotTriggerDefaultAction(int activityIndex);
    void slotTriggerAction(int activityIndex, int actionIndex);
    void slotTriggerDismiss(int activityIndex);
    void setReplyMessageSent(int activityIndex, const QString &message);
    // Tells the views that the rows' relative times may read differently now: they are texts
    // of the moment they are read, so a view showing them asks again as the clock moves on.
    void refreshRelativeTimes();

signals:
    void accountStateChanged();
    void hasSyncConflictsChanged();
    void allConflictsChanged();
    void activityJobStatusCode(int statusCode);
    void sendNotificationRequest(const QString &accountName, const QString &link, const QByteArray &verb, int row);
    void interactiveActivityReceived();
    void showSettingsDialog();

protected slots:
    void setAndRefreshCurrentlyFetching(bool value);
    void setDoneFetching(bool value);
    void setHideOldActivities(bool value);
    void setDisplayActions(bool value);
    virtual void startFetchJob();
    void activitiesReceived(const QJsonDocument &json, int statusCode);

private slots:
    void addEntriesToActivityList(const TWC::ActivityList &activityList);
    void accountStateHasChanged();
    void ingestActivities(const QJsonArray &activities);
    void appendMoreActivitiesAvailableEntry();
    void insertOrRemoveDummyFetchingActivity();
    void triggerCaseClashAction(TWC::Activity activity);

private:
    [[nodiscard]] bool accountSupportsActivities() const;
    [[nodiscard]] bool isOwnRow(const Activity &activity) const;
    [[nodiscard]] bool isValidRow(int row) const;
    [[nodiscard]] QString accountDisplayName() const;
    [[nodiscard]] QString localPath(const Activity &activity) const;
    [[nodiscard]] QString displayPath(const Activity &activity) const;
    [[nodiscard]] QString iconOf(const Activity &activity) const;
    [[nodiscard]] QVariant thumbnailOf(const Activity &activity) const;
    [[nodiscard]] QVariantList linksForActionButtons(const Activity &activity) const;
    [[nodiscard]] QVariantList linksContextMenu(const Activity &activity) const;
    void openConflictDialog(const Activity &activity);
    void openInvalidFilenameDialog(const Activity &activity);

    TrayOpenCheck _trayOpenCheck;
    DisconnectedClock _disconnectedClock;
    Activity _dummyFetchingActivity;
    ActivityList _activityList;
    ActivityList _syncErrorList;
    ActivityList _conflictList;
    ActivityList _finalList;
    QSet<qint64> _ingestedActivityIds;
    QSet<qint64> _notificationRowIds;
    bool _displayActions = true;
    qint64 _currentItem = 0;
    bool _activityLimitReached = false;
    QPointer<ConflictDialog> _conflictDialog;
    QPointer<InvalidFilenameDialog> _invalidFilenameDialog;
    QPointer<CaseClashFilenameDialog> _caseClashFilenameDialog;
    AccountState *_accountState = nullptr;
    bool _currentlyFetching = false;
    bool _doneFetching = false;
    bool _hideOldActivities = true;
    bool _hasSyncConflicts = false;
    bool _accountWasConnected = false;
    QElapsedTimer _disconnectedTimer;
    Clock _clock;
};

} // namespace TWC
