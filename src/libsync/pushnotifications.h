#pragma once

#include "twcsynclib.h"

#include <QObject>

namespace TWC {

class Account;

// The web-socket push client of an account, a child object of the account.
class TWC_SYNC_EXPORT PushNotifications : public QObject
{
    Q_OBJECT
public:
    explicit PushNotifications(Account *account, QObject *parent = nullptr);

private:
    Account *_account;
};

} // namespace TWC
