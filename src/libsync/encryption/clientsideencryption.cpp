#include "encryption/clientsideencryption.h"

#include "account/account.h"

namespace TWC {

ClientSideEncryption::ClientSideEncryption() = default;

void ClientSideEncryption::setAccount(const QSharedPointer<Account> &account)
{
    _account = account;
}

} // namespace TWC

#include "moc_clientsideencryption.cpp"
