#pragma once

#include "services/clientstatusreportingrecord.h"
#include "twcsynclib.h"

#include "result.h"

#include <QList>
#include <QLoggingCategory>
#include <QRecursiveMutex>
#include <QSqlDatabase>
#include <QString>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcClientStatusReportingDatabase)

class Account;

// The per-account queue of client problems waiting for the next report, in a small SQLite
// file next to the client's configuration. Made by the account's status reporting and shared
// with its sender; the connection closes with the last holder. Used on one thread.
class TWC_SYNC_EXPORT ClientStatusReportingDatabase
{
public:
    explicit ClientStatusReportingDatabase(const Account *account);
    ~ClientStatusReportingDatabase();

    ClientStatusReportingDatabase(const ClientStatusReportingDatabase &) = delete;
    ClientStatusReportingDatabase &operator=(const ClientStatusReportingDatabase &) = delete;

    // False when any step of opening the file failed; such a store is not used.
    bool isInitialized() const { return _isInitialized; }

    // One more occurrence of the record's status (its own count is not used).
    Result<void, QString> setClientStatusReportingRecord(const ClientStatusReportingRecord &record) const;
    QList<ClientStatusReportingRecord> getClientStatusReportingRecords() const;
    Result<void, QString> deleteClientStatusReportingRecords() const;
    // Takes what a report carried out of the queue: each record's count from its row, and the
    // rows nothing is left of. Occurrences that came after the report was built stay.
    Result<void, QString> deleteClientStatusReportingRecords(const QList<ClientStatusReportingRecord> &reported) const;

    quint64 getLastSentReportTimestamp() const;
    void setLastSentReportTimestamp(quint64 timestamp) const;

    QByteArray getStatusNamesHash() const;
    Result<void, QString> setStatusNamesHash(const QByteArray &hash) const;
    // Empties the queue when the table of statuses changed since the file was written, so
    // that no record stored under other names or numbers reaches a report.
    bool updateStatusNamesHash() const;

    QList<QByteArray> getTableColumns(const QString &table) const;
    bool addColumn(const QString &table, const QString &column, const QString &type, bool withIndex) const;

    static QString makeDbPath(const Account *account);
    // The fingerprint of the status table: 32 lower-case hex digits.
    static QByteArray computeStatusNamesHash();

    // When not empty, every store opens this file.
    static QString dbPathForTesting;

private:
    // The operations are const to their callers; transactions need the connection itself.
    mutable QSqlDatabase _database;
    bool _isInitialized = false;
    mutable QRecursiveMutex _mutex;
};

} // namespace TWC
