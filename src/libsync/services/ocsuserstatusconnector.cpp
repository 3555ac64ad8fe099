#include "services/ocsuserstatusconnector.h"

#include "account/account.h"

namespace TWC {

OcsUserStatusConnector::OcsUserStatusConnector(QSharedPointer<Account> account, QObject *parent)
    : UserStatusConnector(parent)
    , _account(account)
{
    _userStatusSupported = account->capabilities().userStatus();
}

OcsUserStatusConnector::~OcsUserStatusConnector() = default;

void OcsUserStatusConnector::fetchUserStatus()
{
    if (!_userStatusSupported) {
        emit error(Error::UserStatusNotSupported);
        return;
    }
    // Fetching the status itself comes with the user-status service.
}

} // namespace TWC

#include "moc_ocsuserstatusconnector.cpp"
