#pragma once

#include "twcsynclib.h"

namespace TWC {

class Account;

// Per-account reporter of client problems to the server.
class TWC_SYNC_EXPORT ClientStatusReporting
{
public:
    explicit ClientStatusReporting(Account *account);
    ~ClientStatusReporting();

private:
    Account *_account;
};

} // namespace TWC
