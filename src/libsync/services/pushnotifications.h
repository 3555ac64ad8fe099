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

    // (Re)connects; the outcome arrives as ready(), connectionLost() or authenticationFailed().
    void setup();
    // True once the server accepted the client's login.
    bool isReady() const { return _isReady; }

signals:
    void ready();
    void connectionLost();
    void authenticationFailed();

private:
    Account *_account;
    bool _isReady = false;
};

} // namespace TWC
