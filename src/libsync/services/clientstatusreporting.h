#pragma once

#include "services/clientstatusreportingcommon.h"
#include "twcsynclib.h"

namespace TWC {

class Account;

// Per-account reporter of client problems to the server.
class TWC_SYNC_EXPORT ClientStatusReporting
{
public:
    explicit ClientStatusReporting(Account *account);
    ~ClientStatusReporting();

    // Records one occurrence of the problem.
    void reportClientStatus(ClientStatusReportingStatus status) const;

private:
    Account *_account;
};

} // namespace TWC
