/*
 * A shell of an account's activity list for the tray. rowCount is always zero and data always
 * empty, so QML can bind to the role names and properties without any rows. A refresh either hands
 * off to startFetchJob, which does nothing here unless a subclass overrides it, or marks fetching
 * done. The action slots ignore their arguments.
 */
#include "tray/activitylistmodel.h"

namespace TWC {

ActivityListModel::ActivityListModel(AccountState *accountState, QObject *parent)
    : QAbstractListModel(parent)
    , _accountState(accountState)
{
}

int ActivityListModel::rowCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    return 0;
}

QVariant ActivityListModel::data(const QModelIndex &index, int role) const
{
    Q_UNUSED(index)
    Q_UNUSED(role)
    return {};
}

QHash<int, QByteArray> ActivityListModel::roleNames() const
{
    // Starting from the base roles keeps Qt's own names such as "display". Each custom role listed
    // then gets the name QML uses for it. Roles of the enum left out here, such as DarkIconRole or
    // PreviewsRole, have no QML name.
    auto roles = QAbstractListModel::roleNames();
    roles[DisplayPathRole] = "displayPath";
    roles[PathRole] = "path";
    roles[OpenablePathRole] = "openablePath";
    roles[DisplayLocationRole] = "displayLocation";
    roles[LinkRole] = "link";
    roles[MessageRole] = "message";
    roles[SubjectRole] = "subject";
    roles[TypeRole] = "type";
    roles[DateTimeRole] = "dateTime";
    roles[IconRole] = "icon";
    roles[ThumbnailRole] = "thumbnail";
    roles[ObjectTypeRole] = "objectType";
    roles[IsDismissableRole] = "isDismissable";
    roles[ShowFileDetailsRole] = "showFileDetails";
    roles[ServerHasIntegrationRole] = "serverHasIntegration";
    roles[IsCurrentUserFileActivityRole] = "isCurrentUserFileActivity";
    roles[ActionsLinksForActionButtonsRole] = "linksForActionButtons";
    roles[ActionsLinksContextMenuRole] = "linksContextMenu";
    roles[DisplayActions] = "displayActions";
    roles[ActivityIndexRole] = "activityIndex";
    roles[ActivityRole] = "activity";
    roles[TalkNotificationConversationTokenRole] = "conversationToken";
    roles[TalkNotificationMessageIdRole] = "messageId";
    roles[TalkNotificationMessageSentRole] = "messageSent";
    return roles;
}

AccountState *ActivityListModel::accountState() const
{
    return _accountState;
}

void ActivityListModel::setAccountState(AccountState *state)
{
    // Setting the same pointer emits nothing, so bindings are not re-evaluated.
    if (_accountState == state) {
        return;
    }
    _accountState = state;
    emit accountStateChanged();
}

void ActivityListModel::slotRefreshActivity()
{
    // All three conditions must hold: an account state, a live connection, and a server that
    // reports the activities capability. The checks short-circuit, so account() is only reached
    // once the QPointer is non-null. If any condition fails, the list is marked done.
    if (_accountState && _accountState->isConnected()
        && _accountState->account()->capabilities().hasActivities()) {
        startFetchJob();
    } else {
        setDoneFetching(true);
    }
}

void ActivityListModel::slotTriggerDefaultAction(int activityIndex)
{
    Q_UNUSED(activityIndex)
}

void ActivityListModel::slotTriggerAction(int activityIndex, int actionIndex)
{
    Q_UNUSED(activityIndex)
    Q_UNUSED(actionIndex)
}

void ActivityListModel::slotTriggerDismiss(int activityIndex)
{
    Q_UNUSED(activityIndex)
}

// The reply and its status are dropped; the only effect is marking fetching done.
void ActivityListModel::activitiesReceived(const QJsonDocument &json, int statusCode)
{
    Q_UNUSED(json)
    Q_UNUSED(statusCode)
    setDoneFetching(true);
}

} // namespace TWC

#include "moc_activitylistmodel.cpp"
