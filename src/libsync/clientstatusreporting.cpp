/*
 * Only keeps the account pointer it is given.
 */
#include "clientstatusreporting.h"

namespace TWC {

ClientStatusReporting::ClientStatusReporting(Account *account)
    : _account(account)
{
}

ClientStatusReporting::~ClientStatusReporting() = default;

} // namespace TWC
