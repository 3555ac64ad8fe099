#pragma once

#include "services/userstatusconnector.h"

#include <QSharedPointer>

namespace TWC {

class Account;

// The user-status connector over the server's OCS user-status API. It reads the account's
// user-status capability once, when it is made. The account holds the connector, so the
// connector keeps only a weak reference back: a strong one would keep both alive for good.
class TWC_SYNC_EXPORT OcsUserStatusConnector : public UserStatusConnector
{
    Q_OBJECT
public:
    explicit OcsUserStatusConnector(QSharedPointer<Account> account, QObject *parent = nullptr);
    ~OcsUserStatusConnector() override;

    void fetchUserStatus() override;

private:
    QWeakPointer<Account> _account;
    bool _userStatusSupported = false;
};

} // namespace TWC
