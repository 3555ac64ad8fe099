/*
 * Holds the user-status value type, the connector base class and the default clock. UserStatus
 * stores an id, a message, an icon, an online state, whether the message is predefined and an
 * optional clear time, and maps its state to a theme image.
 */
#include "services/userstatusconnector.h"

#include "config/theme.h"

namespace TWC {

UserStatus::UserStatus() = default;

UserStatus::UserStatus(const QString &id, const QString &message, const QString &icon, OnlineStatus state,
    bool messagePredefined, const Optional<ClearAt> &clearAt)
    : _id(id)
    , _message(message)
    , _icon(icon)
    , _state(state)
    , _messagePredefined(messagePredefined)
    , _clearAt(clearAt)
{
}

QUrl UserStatus::stateIcon() const
{
    const auto theme = Theme::instance();
    // Offline and Invisible both break out to the invisible image, and the final return also
    // covers any value that matches no enumerator.
    switch (_state) {
    case OnlineStatus::Online:
        return theme->statusOnlineImageSource();
    case OnlineStatus::DoNotDisturb:
        return theme->statusDoNotDisturbImageSource();
    case OnlineStatus::Away:
        return theme->statusAwayImageSource();
    case OnlineStatus::Busy:
        return theme->statusBusyImageSource();
    case OnlineStatus::Offline:
    case OnlineStatus::Invisible:
        break;
    }
    return theme->statusInvisibleImageSource();
}

UserStatusConnector::UserStatusConnector(QObject *parent)
    : QObject(parent)
{
}

UserStatusConnector::~UserStatusConnector() = default;

DateTimeProvider::~DateTimeProvider() = default;

QDateTime DateTimeProvider::currentDateTime() const
{
    // Both readings come from the system's local clock.
    return QDateTime::currentDateTime();
}

QDate DateTimeProvider::currentDate() const
{
    return QDate::currentDate();
}

} // namespace TWC

#include "moc_userstatusconnector.cpp"
