#include "services/pushnotifications.h"

namespace TWC {

PushNotifications::PushNotifications(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
}

void PushNotifications::setup()
{
    // The web socket itself comes with the push service; until then nothing connects.
    _isReady = false;
}

} // namespace TWC

#include "moc_pushnotifications.cpp"
