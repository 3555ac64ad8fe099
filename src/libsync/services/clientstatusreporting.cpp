/*
 * Turns each reported problem into one stored occurrence in the account's diagnostics queue. The
 * constructor builds the name of every status, opens the store and creates its sender, and counts
 * as initialized only if all three steps work. reportClientStatus then writes one record per call
 * into the store, stamped with the current UTC time in milliseconds.
 */
#include "services/clientstatusreporting.h"

#include "services/clientstatusreportingdatabase.h"
#include "services/clientstatusreportingnetwork.h"
#include "services/clientstatusreportingrecord.h"

#include <QDateTime>

namespace TWC {

Q_LOGGING_CATEGORY(lcClientStatusReporting, "vantory.sync.clientstatusreporting", QtInfoMsg)

ClientStatusReporting::ClientStatusReporting(Account *account)
{
    for (int i = 0; i < ClientStatusReportingStatus::Count; ++i) {
        const auto name = clientStatusstatusStringFromNumber(static_cast<ClientStatusReportingStatus>(i));
        if (!name.isEmpty()) {
            _statusNames.insert(i, name);
        }
    }
    // A status without a name would be stored under an empty key, so any gap in the name table
    // turns reporting off altogether.
    if (_statusNames.size() != ClientStatusReportingStatus::Count) {
        return;
    }

    _database = QSharedPointer<ClientStatusReportingDatabase>::create(account);
    if (!_database->isInitialized()) {
        return;
    }
    _clientStatusReportingNetwork = std::make_unique<ClientStatusReportingNetwork>(account, _database);
    _isInitialized = _clientStatusReportingNetwork->isInitialized();
}

ClientStatusReporting::~ClientStatusReporting()
{
    // The sender first: its timer must not fire into a released store.
    _clientStatusReportingNetwork.reset();
    _database.clear();
}

void ClientStatusReporting::reportClientStatus(ClientStatusReportingStatus status) const
{
    if (!_isInitialized) {
        return;
    }
    // Values cast from outside the enumeration, such as -1 or Count, are refused here.
    if (status < 0 || status >= ClientStatusReportingStatus::Count) {
        qCWarning(lcClientStatusReporting) << "Trying to report invalid status:" << static_cast<int>(status);
        return;
    }
    ClientStatusReportingRecord record;
    record.name = _statusNames.value(status);
    record.status = status;
    record.lastOccurrence = static_cast<quint64>(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch());
    if (const auto result = _database->setClientStatusReportingRecord(record); !result) {
        qCWarning(lcClientStatusReporting) << "Could not report client status:" << result.error();
    }
}

} // namespace TWC
