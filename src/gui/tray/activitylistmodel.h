/*
 * Declares the tray's per-account activity list: a QAbstractListModel with a role enum, QML
 * properties and slots for refreshing and triggering actions. The account state is held through a
 * QPointer, so a destroyed state reads as null. The conflict properties report none. The flag
 * setters only store values, and of those flags only currentlyFetching can be read back.
 * startFetchJob is the protected hook that slotRefreshActivity calls once the account is able to
 * fetch.
 */
#pragma once

#include "tray/activity.h"

#include "accounts/accountstate.h"

#include <QAbstractListModel>
#include <QPointer>

namespace TWC {

// The tray's activity list of one account. This form lists nothing yet: it carries the roles,
// properties and slots the tray window binds to, and fetches nothing.
class ActivityListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(TWC::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(quint32 maxActionButtons READ maxActionButtons CONSTANT)
    Q_PROPERTY(bool hasSyncConflicts READ hasSyncConflicts NOTIFY hasSyncConflictsChanged)
    Q_PROPERTY(TWC::ActivityList allConflicts READ allConflicts NOTIFY allConflictsChanged)

public:
    // Values count up from Qt::UserRole + 1, which makes ActivityIndexRole the 30th entry,
    // Qt::UserRole + 30. OpenablePathRole through ServerHasIntegrationRole continue from + 32 to +
    // 39.
    enum DataRole {
        DarkIconRole = Qt::UserRole + 1,
        LightIconRole,
        ActionIconRole,
        ActionRole,
        MessageRole,
        DisplayPathRole,
        PathRole,
        DisplayLocationRole,
        LinkRole,
        PointInTimeRole,
        AccountRole,
        ActionsLinksRole,
        ActionsLinksContextMenuRole,
        ActionsLinksForActionButtonsRole,
        ActionTextRole,
        ActionTextColorRole,
        ObjectTypeRole,
        ObjectIdRole,
        ObjectNameRole,
        PreviewsRole,
        AccountConnectedRole,
        DisplayActions,
        ShareableRole,
        IsCurrentUserFileActivityRole,
        ThumbnailRole,
        TalkNotificationConversationTokenRole,
        TalkNotificationMessageIdRole,
        TalkNotificationMessageSentRole,
        TalkNotificationUserAvatarRole,
        ActivityIndexRole,
        // The pin equals the value counting would give anyway. A role inserted above
        // ActivityIndexRole moves it onto + 31, and two roles then share one value.
        ActivityRole = Qt::UserRole + 31, // the whole entry
        OpenablePathRole,
        SubjectRole,
        TypeRole,
        DateTimeRole,
        IconRole,
        IsDismissableRole,
        ShowFileDetailsRole,
        ServerHasIntegrationRole,
    };
    Q_ENUM(DataRole)

    explicit ActivityListModel(AccountState *accountState = nullptr, QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] AccountState *accountState() const;
    void setAccountState(AccountState *state);
    // Static and CONSTANT, so QML reads the limit of 2 once.
    [[nodiscard]] static quint32 maxActionButtons() { return 2; }
    // Both conflict getters are fixed: false and an empty list. Their change signals are not
    // emitted in this code.
    [[nodiscard]] bool hasSyncConflicts() const { return false; }
    [[nodiscard]] ActivityList allConflicts() const { return {}; }

    void setDisplayActions(bool value) { _displayActions = value; }
    void setDoneFetching(bool value) { _doneFetching = value; }
    void setHideOldActivities(bool value) { _hideOldActivities = value; }
    // It only stores the flag; no refresh is started.
    void setAndRefreshCurrentlyFetching(bool value) { _currentlyFetching = value; }
    [[nodiscard]] bool currentlyFetching() const { return _currentlyFetching; }

public slots:
    void slotRefreshActivity();
    void slotTriggerDefaultAction(int activityIndex);
    void slotTriggerAction(int activityIndex, int actionIndex);
    void slotTriggerDismiss(int activityIndex);
    void activitiesReceived(const QJsonDocument &json, int statusCode);

signals:
    void accountStateChanged();
    void hasSyncConflictsChanged();
    void allConflictsChanged();
    void interactiveActivityReceived();
    void sendNotificationRequest(const QString &accountName, const QString &link, const QByteArray &verb, int row);

protected:
    // Called only after slotRefreshActivity's checks pass. Because it is empty here, a refresh
    // that passes those checks leaves _doneFetching unchanged.
    virtual void startFetchJob() { }

private:
    // Reads null once the AccountState is destroyed, which slotRefreshActivity's first check
    // relies on.
    QPointer<AccountState> _accountState;
    bool _displayActions = true;
    // Set to true by a refresh that cannot fetch and by every received reply.
    bool _doneFetching = false;
    bool _hideOldActivities = true;
    bool _currentlyFetching = false;
};

} // namespace TWC
