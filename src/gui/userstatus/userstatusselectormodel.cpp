/*
 * Drives the status dialog. The constructors or setUserIndex bind a UserStatusConnector, and init
 * connects its signals to the on* slots and asks for the current and predefined statuses. The
 * answers land in _userStatus, _predefinedStatuses and _errorMessage, each followed by its change
 * signal. The editing setters change _userStatus locally, except setOnlineStatus, which sends at
 * once. setUserStatus and clearUserStatus send, and the connector's success signals become
 * finished(). Rebinding goes through releaseConnector first, and _statusLoaded is reset on every
 * binding and set only by onStatusFetched.
 */
#include "userstatus/userstatusselectormodel.h"

#include "config/theme.h"
#include "tray/usermodel.h"

#include <QLoggingCategory>
#include <QMetaEnum>

#include <utility>

namespace TWC {

Q_LOGGING_CATEGORY(lcUserStatusDialogModel, "vantory.gui.userstatusdialogmodel", QtInfoMsg)

namespace {

// Every constructor copies this list into _clearStages, so its order is the order in which
// clearStageTypes lists the choices.
const std::vector<UserStatusSelectorModel::ClearStageType> allClearStages {
    UserStatusSelectorModel::ClearStageType::DontClear,
    UserStatusSelectorModel::ClearStageType::HalfHour,
    UserStatusSelectorModel::ClearStageType::OneHour,
    UserStatusSelectorModel::ClearStageType::FourHour,
    UserStatusSelectorModel::ClearStageType::Today,
    UserStatusSelectorModel::ClearStageType::Week,
};

// Gives the connector-only constructor a status that carries an id before the server's status
// arrives; onStatusFetched later overwrites that id.
UserStatus statusWithoutId()
{
    UserStatus status;
    status.setId(QStringLiteral("no-id"));
    return status;
}

} // namespace

// Binds no connector, so the model stays unbound until setUserIndex is called. Until then
// setOnlineStatus, setUserStatus and clearUserStatus return without effect.
UserStatusSelectorModel::UserStatusSelectorModel(QObject *parent)
    : QObject(parent)
    , _dateTimeProvider(std::make_unique<DateTimeProvider>())
    , _clearStages(allClearStages)
{
}

UserStatusSelectorModel::UserStatusSelectorModel(std::shared_ptr<UserStatusConnector> userStatusConnector, QObject *parent)
    : QObject(parent)
    , _userStatusConnector(std::move(userStatusConnector))
    , _userStatus(statusWithoutId())
    , _dateTimeProvider(std::make_unique<DateTimeProvider>())
    , _clearStages(allClearStages)
{
    // Runs in the constructor body, after every member is initialised, so the connections and
    // fetches see a complete model.
    init();
}

// Unlike the constructor above, _userStatus is left default-constructed, without the placeholder
// id. The given DateTimeProvider supplies the current time for timestamp clear-at texts.
UserStatusSelectorModel::UserStatusSelectorModel(std::shared_ptr<UserStatusConnector> userStatusConnector,
    std::unique_ptr<DateTimeProvider> dateTimeProvider, QObject *parent)
    : QObject(parent)
    , _userStatusConnector(std::move(userStatusConnector))
    , _dateTimeProvider(std::move(dateTimeProvider))
    , _clearStages(allClearStages)
{
    init();
}

// With a status but no connector, init is not called, so _statusLoaded stays false and
// setOnlineStatus does nothing until setUserIndex binds an account.
UserStatusSelectorModel::UserStatusSelectorModel(const UserStatus &userStatus,
    std::unique_ptr<DateTimeProvider> dateTimeProvider, QObject *parent)
    : QObject(parent)
    , _userStatus(userStatus)
    , _dateTimeProvider(std::move(dateTimeProvider))
    , _clearStages(allClearStages)
{
}

// Same as the constructor above, but with the default DateTimeProvider.
UserStatusSelectorModel::UserStatusSelectorModel(const UserStatus &userStatus, QObject *parent)
    : QObject(parent)
    , _userStatus(userStatus)
    , _dateTimeProvider(std::make_unique<DateTimeProvider>())
    , _clearStages(allClearStages)
{
}

UserStatusSelectorModel::~UserStatusSelectorModel() = default;

// ---- binding ---------------------------------------------------------------------------

void UserStatusSelectorModel::setUserIndex(int userIndex)
{
    // A negative index is rejected before anything changes, so the current binding and index stay
    // as they were.
    if (userIndex < 0) {
        qCWarning(lcUserStatusDialogModel) << "Invalid user index: " << userIndex;
        return;
    }
    // Disconnecting first keeps late answers from the previous connector out of this model.
    releaseConnector();
    _userIndex = userIndex;
    emit userIndexChanged();
    qCDebug(lcUserStatusDialogModel) << "Loading user status connector for user with index: " << _userIndex;
    // If the user model gives back no connector, init logs a warning and leaves the model unbound
    // with _statusLoaded false.
    _userStatusConnector = UserModel::instance()->userStatusConnector(_userIndex);
    init();
}

// Called on every binding and connects to the current connector afresh. setUserIndex releases the
// previous connector beforehand, so no connector ends up connected twice.
void UserStatusSelectorModel::init()
{
    // What was edited before belongs to the previous binding until this one's status arrives.
    _statusLoaded = false;
    if (!_userStatusConnector) {
        qCWarning(lcUserStatusDialogModel) << "No user status connector set";
        return;
    }
    auto *connector = _userStatusConnector.get();
    connect(connector, &UserStatusConnector::userStatusFetched, this, &UserStatusSelectorModel::onStatusFetched);
    connect(connector, &UserStatusConnector::predefinedStatusesFetched, this,
        &UserStatusSelectorModel::onPredefinedStatusesReceived);
    connect(connector, &UserStatusConnector::error, this, &UserStatusSelectorModel::onError);
    connect(connector, &UserStatusConnector::userStatusSet, this, &UserStatusSelectorModel::onStatusSet);
    connect(connector, &UserStatusConnector::messageCleared, this, &UserStatusSelectorModel::onStatusCleared);
    // The two fetches answer through onStatusFetched and onPredefinedStatusesReceived, or through
    // onError.
    connector->fetchUserStatus();
    connector->fetchPredefinedStatuses();
    // Emitted before anything arrives, because busyStatusSupported depends only on the newly bound
    // connector.
    emit busyStatusSupportedChanged();
}

void UserStatusSelectorModel::releaseConnector()
{
    if (!_userStatusConnector) {
        return;
    }
    // Removes every connection from the connector to this model, which covers all five made by
    // init.
    disconnect(_userStatusConnector.get(), nullptr, this, nullptr);
    // This only drops this model's share; the connector lives on while any other owner still holds
    // it.
    _userStatusConnector.reset();
}

// ---- editing ---------------------------------------------------------------------------

void UserStatusSelectorModel::setOnlineStatus(UserStatus::OnlineStatus status)
{
    // Refuses the change in two cases. Before the account's status has arrived it is refused, and
    // a state equal to the current one is refused because it would send nothing new.
    if (!_userStatusConnector || !_statusLoaded || status == _userStatus.state()) {
        return;
    }
    _userStatus.setState(status);
    // The whole _userStatus goes out, including message, icon and clear-at, so any unsent edits to
    // those are sent along with the new state.
    _userStatusConnector->setUserStatus(_userStatus);
    emit userStatusChanged();
}

void UserStatusSelectorModel::setUserStatusMessage(const QString &message)
{
    _userStatus.setMessage(message);
    // A typed message marks the status as not predefined, though the id of an earlier predefined
    // choice is kept.
    _userStatus.setMessagePredefined(false);
    emit userStatusChanged();
}

void UserStatusSelectorModel::setUserStatusEmoji(const QString &emoji)
{
    _userStatus.setIcon(emoji);
    // As with the message, picking an emoji marks the status as custom.
    _userStatus.setMessagePredefined(false);
    emit userStatusChanged();
}

void UserStatusSelectorModel::setPredefinedStatus(const UserStatus &predefinedStatus)
{
    // Copies the choice's id, message, icon and clear-at but not its state, so an online state
    // picked separately stays.
    _userStatus.setMessagePredefined(true);
    _userStatus.setId(predefinedStatus.id());
    _userStatus.setMessage(predefinedStatus.message());
    _userStatus.setIcon(predefinedStatus.icon());
    _userStatus.setClearAt(predefinedStatus.clearAt());
    emit userStatusChanged();
    emit clearAtDisplayStringChanged();
}

// ---- sending ---------------------------------------------------------------------------

void UserStatusSelectorModel::setUserStatus()
{
    if (!_userStatusConnector) {
        return;
    }
    // The earlier error is cleared before sending, so any message shown afterwards comes from this
    // attempt.
    clearError();
    _userStatusConnector->setUserStatus(_userStatus);
}

void UserStatusSelectorModel::clearUserStatus()
{
    if (!_userStatusConnector) {
        return;
    }
    clearError();
    // Only the message is cleared, through the connector; the local _userStatus is left as it is.
    _userStatusConnector->clearMessage();
}

// ---- the connector's answers -----------------------------------------------------------

void UserStatusSelectorModel::onStatusFetched(const UserStatus &userStatus)
{
    _userStatus.setState(userStatus.state());
    _userStatus.setMessage(userStatus.message());
    _userStatus.setMessagePredefined(userStatus.messagePredefined());
    _userStatus.setId(userStatus.id());
    _userStatus.setClearAt(userStatus.clearAt());
    _userStatus.setIcon(userStatus.icon());
    // Set only after every field has been taken over; from here on setOnlineStatus may send.
    _statusLoaded = true;
    emit userStatusChanged();
    emit clearAtDisplayStringChanged();
}

void UserStatusSelectorModel::onPredefinedStatusesReceived(const QList<UserStatus> &statuses)
{
    // Replaces the whole list, so an empty answer empties the dialog's choices.
    _predefinedStatuses = statuses;
    emit predefinedStatusesChanged();
}

void UserStatusSelectorModel::onStatusSet()
{
    // Emitted only on the connector's success signal; onError does not emit finished().
    emit finished();
}

void UserStatusSelectorModel::onStatusCleared()
{
    emit finished();
}

void UserStatusSelectorModel::onError(UserStatusConnector::Error error)
{
    // Logs the enum's key name through the meta-object, for example CouldNotSetUserStatus.
    qCWarning(lcUserStatusDialogModel) << "Error:" << QMetaEnum::fromType<UserStatusConnector::Error>().valueToKey(int(error));
    // Each error maps to a translated text for errorMessage. The switch has no default, so a value
    // outside these cases leaves the previous message in place.
    switch (error) {
    case UserStatusConnector::Error::CouldNotFetchUserStatus:
        setError(tr("Could not fetch status. Make sure you are connected to the server."));
        return;
    case UserStatusConnector::Error::CouldNotFetchPredefinedUserStatuses:
        setError(tr("Could not fetch predefined statuses. Make sure you are connected to the server."));
        return;
    case UserStatusConnector::Error::UserStatusNotSupported:
        setError(tr("Status feature is not supported. You will not be able to set your status."));
        return;
    case UserStatusConnector::Error::EmojisNotSupported:
        setError(tr("Emojis are not supported. Some status functionality may not work."));
        return;
    case UserStatusConnector::Error::CouldNotSetUserStatus:
        setError(tr("Could not set status. Make sure you are connected to the server."));
        return;
    case UserStatusConnector::Error::CouldNotClearMessage:
        setError(tr("Could not clear status message. Make sure you are connected to the server."));
        return;
    }
}

void UserStatusSelectorModel::setError(const QString &reason)
{
    _errorMessage = reason;
    // Emitted even when the text is unchanged, so clearError always notifies.
    emit errorMessageChanged();
}

void UserStatusSelectorModel::clearError()
{
    // An empty message stands for "no error".
    setError(QString());
}

// ---- reading ---------------------------------------------------------------------------

bool UserStatusSelectorModel::busyStatusSupported() const
{
    // False while unbound, so the busy choice is offered only when a bound connector supports it.
    return _userStatusConnector && _userStatusConnector->supportsBusyStatus();
}

QUrl UserStatusSelectorModel::onlineIcon() const
{
    // Read from the theme on every call. The icon properties are declared CONSTANT, so a theme
    // change after the first read is not signalled.
    return Theme::instance()->statusOnlineImageSource();
}

QUrl UserStatusSelectorModel::awayIcon() const
{
    return Theme::instance()->statusAwayImageSource();
}

QUrl UserStatusSelectorModel::dndIcon() const
{
    return Theme::instance()->statusDoNotDisturbImageSource();
}

QUrl UserStatusSelectorModel::busyIcon() const
{
    return Theme::instance()->statusBusyImageSource();
}

QUrl UserStatusSelectorModel::invisibleIcon() const
{
    return Theme::instance()->statusInvisibleImageSource();
}

} // namespace TWC

#include "moc_userstatusselectormodel.cpp"
