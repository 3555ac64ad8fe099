#include "services/clientstatusreporting.h"

namespace TWC {

ClientStatusReporting::ClientStatusReporting(Account *account)
    : _account(account)
{
}

ClientStatusReporting::~ClientStatusReporting() = default;

void ClientStatusReporting::reportClientStatus(ClientStatusReportingStatus status) const
{
    // Counting and sending come with the reporting service.
    Q_UNUSED(status)
}

} // namespace TWC
