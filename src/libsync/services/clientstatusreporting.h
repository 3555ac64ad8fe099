#pragma once

#include "services/clientstatusreportingcommon.h"
#include "twcsynclib.h"

#include <QByteArray>
#include <QHash>
#include <QLoggingCategory>
#include <QSharedPointer>

#include <memory>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcClientStatusReporting)

class Account;
class ClientStatusReportingDatabase;
class ClientStatusReportingNetwork;

// Per-account counting of client problems for the server's daily diagnostics report. The
// account owns it while the server asks for diagnostics; without a working store it drops
// every report.
class TWC_SYNC_EXPORT ClientStatusReporting
{
public:
    explicit ClientStatusReporting(Account *account);
    ~ClientStatusReporting();

    ClientStatusReporting(const ClientStatusReporting &) = delete;
    ClientStatusReporting &operator=(const ClientStatusReporting &) = delete;

    // Records one occurrence of the problem; no network traffic.
    void reportClientStatus(ClientStatusReportingStatus status) const;

    bool isInitialized() const { return _isInitialized; }
    // The sender, for tests that drive it; null when the store did not come up.
    ClientStatusReportingNetwork *network() const { return _clientStatusReportingNetwork.get(); }

private:
    bool _isInitialized = false;
    QHash<int, QByteArray> _statusNames;
    QSharedPointer<ClientStatusReportingDatabase> _database;
    std::unique_ptr<ClientStatusReportingNetwork> _clientStatusReportingNetwork;
};

} // namespace TWC
