/*
 * Constructs the push client and keeps a pointer to its account.
 */
#include "pushnotifications.h"

namespace TWC {

PushNotifications::PushNotifications(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
}

} // namespace TWC
