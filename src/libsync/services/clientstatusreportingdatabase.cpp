/*
 * Keeps one account's diagnostics queue in an SQLite file. It holds one row per problem name with
 * its status, count and last time, and a key/value table with the time of the last sent report and
 * a fingerprint of the status names. The constructor opens the file under a connection of its own,
 * creates both tables if needed and, through updateStatusNamesHash, drops queued rows written
 * under an older status table. Most reading and writing methods hold the recursive mutex and use
 * prepared statements with bound values. Statements that insert table or column names check them
 * against plain-name patterns first.
 */
#include "services/clientstatusreportingdatabase.h"

#include "account/account.h"
#include "config/configfile.h"
#include "services/clientstatusreportingcommon.h"

#include <QAtomicInteger>
#include <QCryptographicHash>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace TWC {

Q_LOGGING_CATEGORY(lcClientStatusReportingDatabase, "vantory.sync.clientstatusreportingdatabase", QtInfoMsg)

QString ClientStatusReportingDatabase::dbPathForTesting;

namespace {

    // Keys of the two rows the keyvalue table holds.
    const auto lastSentReportTimestampKey = QStringLiteral("lastClientStatusReportSentTime");
    const auto statusNamesHashKey = QStringLiteral("statusNamesHash");

    // Two stores of one file (one per account set-up) must not share a connection, whose
    // closing would pull it from under the other.
    QString nextConnectionName()
    {
        // The counter is shared by every store in the process, so the names run
        // clientstatusreporting-0, -1 and so on, and none repeats while the process runs.
        static QAtomicInteger<quint64> counter;
        return QStringLiteral("clientstatusreporting-%1").arg(counter.fetchAndAddRelaxed(1));
    }

    // Names of tables and columns cannot be bound; only plain identifiers go into a statement.
    bool isPlainIdentifier(const QString &name)
    {
        // Accepts names such as clientstatusreporting or my_col2. Anything with a space, quote or
        // dot, or starting with a digit, is refused.
        static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
        return pattern.match(name).hasMatch();
    }

    // Accepts a single-word type with an optional size, such as TEXT, INTEGER(8) or VARCHAR
    // (4096); INTEGER NOT NULL is refused.
    bool isPlainColumnType(const QString &type)
    {
        static const QRegularExpression pattern(QStringLiteral("^[A-Za-z]+( ?\\([0-9]+\\))?$"));
        return pattern.match(type).hasMatch();
    }

} // namespace

ClientStatusReportingDatabase::ClientStatusReportingDatabase(const Account *account)
{
    const auto path = makeDbPath(account);
    _database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), nextConnectionName());
    _database.setDatabaseName(path);
    // On any failure from here on the constructor returns early, and _isInitialized stays false.
    if (!_database.open()) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not setup client reporting, database connection error.";
        return;
    }

    QSqlQuery query(_database);
    // name is the primary key, so each problem name has at most one row, and its count grows in
    // place.
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS clientstatusreporting(name VARCHAR(4096) PRIMARY KEY,"
                                   "status INTEGER(8),count INTEGER,lastOccurrence INTEGER(8))"))) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not setup client clientstatusreporting table:"
                                                   << query.lastError().text();
        return;
    }
    if (!query.exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS keyvalue(key VARCHAR(4096), value VARCHAR(4096), PRIMARY KEY(key))"))) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not setup client keyvalue table:" << query.lastError().text();
        return;
    }

    // The store counts as ready only once the status-names fingerprint matches, or the stale rows
    // were cleared and the new fingerprint saved.
    _isInitialized = updateStatusNamesHash();
}

ClientStatusReportingDatabase::~ClientStatusReportingDatabase()
{
    // The name is read before the handle is reset, because removeDatabase needs it afterwards.
    const auto connectionName = _database.connectionName();
    if (_database.isOpen()) {
        _database.close();
    }
    // The registry keeps a copy of the connection until it is removed; ours goes first.
    _database = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName);
}

Result<void, QString> ClientStatusReportingDatabase::setClientStatusReportingRecord(
    const ClientStatusReportingRecord &record) const
{
    // A record that isValid rejects touches nothing and is returned as an error.
    if (!record.isValid()) {
        qCWarning(lcClientStatusReportingDatabase) << "Failed to set ClientStatusReportingRecord";
        return QStringLiteral("Invalid parameter");
    }

    QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    // A new name is inserted with count 1 and the record's time. The ON CONFLICT branch covers an
    // existing name: it raises that row's count by one and sets lastOccurrence to this call's
    // time. record.count is never bound.
    query.prepare(QStringLiteral(
        "INSERT OR REPLACE INTO clientstatusreporting (name, status, count, lastOccurrence) "
        "VALUES(:name, :status, :count, :lastOccurrence) "
        "ON CONFLICT(name) DO UPDATE SET count = count + 1, lastOccurrence = :lastOccurrence;"));
    query.bindValue(QStringLiteral(":name"), record.name);
    query.bindValue(QStringLiteral(":status"), record.status);
    query.bindValue(QStringLiteral(":count"), 1);
    query.bindValue(QStringLiteral(":lastOccurrence"), static_cast<qint64>(record.lastOccurrence));
    if (!query.exec()) {
        const auto error = query.lastError().text();
        qCWarning(lcClientStatusReportingDatabase) << "Could not report client status:" << error;
        return error;
    }
    return {};
}

QList<ClientStatusReportingRecord> ClientStatusReportingDatabase::getClientStatusReportingRecords() const
{
    QMutexLocker locker(&_mutex);
    QList<ClientStatusReportingRecord> records;
    QSqlQuery query(_database);
    if (!query.exec(QStringLiteral("SELECT * FROM clientstatusreporting"))) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not get records from clientstatusreporting:"
                                                   << query.lastError().text();
        return records;
    }
    // Columns are looked up by name in the result, so their order in the file does not matter,
    // including columns added later by addColumn.
    const auto columns = query.record();
    const int statusColumn = columns.indexOf(QStringLiteral("status"));
    const int nameColumn = columns.indexOf(QStringLiteral("name"));
    const int countColumn = columns.indexOf(QStringLiteral("count"));
    const int lastOccurrenceColumn = columns.indexOf(QStringLiteral("lastOccurrence"));
    while (query.next()) {
        ClientStatusReportingRecord record;
        // Stored in a 64-bit integer column and narrowed back to the 32-bit status field.
        record.status = static_cast<qint32>(query.value(statusColumn).toLongLong());
        record.name = query.value(nameColumn).toByteArray();
        record.count = query.value(countColumn).toULongLong();
        record.lastOccurrence = query.value(lastOccurrenceColumn).toULongLong();
        records.append(record);
    }
    return records;
}

Result<void, QString> ClientStatusReportingDatabase::deleteClientStatusReportingRecords() const
{
    // Removes every queued row; updateStatusNamesHash uses it when the status table changed.
    QSqlQuery query(_database);
    if (!query.exec(QStringLiteral("DELETE FROM clientstatusreporting"))) {
        const auto error = query.lastError().text();
        qCWarning(lcClientStatusReportingDatabase) << "Could not delete records from clientstatusreporting:" << error;
        return error;
    }
    return {};
}

Result<void, QString> ClientStatusReportingDatabase::deleteClientStatusReportingRecords(
    const QList<ClientStatusReportingRecord> &reported) const
{
    QMutexLocker locker(&_mutex);
    // All or nothing: half a subtraction would report the rest twice or never.
    if (!_database.transaction()) {
        const auto error = _database.lastError().text();
        qCWarning(lcClientStatusReportingDatabase) << "Could not delete records from clientstatusreporting:" << error;
        return error;
    }
    const auto fail = [this](const QSqlQuery &query) -> Result<void, QString> {
        const auto error = query.lastError().text();
        qCWarning(lcClientStatusReportingDatabase) << "Could not delete records from clientstatusreporting:" << error;
        _database.rollback();
        return error;
    };
    QSqlQuery query(_database);
    // Example: a row at count 7 from which a report carried 5 drops to 2 and stays, while a row at
    // 5 with 5 reported drops to 0 and is removed below. A reported name with no row matches
    // nothing and is not an error.
    query.prepare(QStringLiteral("UPDATE clientstatusreporting SET count = count - :count WHERE name = :name"));
    for (const auto &record : reported) {
        query.bindValue(QStringLiteral(":count"), static_cast<qint64>(record.count));
        query.bindValue(QStringLiteral(":name"), record.name);
        if (!query.exec()) {
            return fail(query);
        }
    }
    // Rows at zero or below are removed in the same transaction as the subtractions.
    if (!query.exec(QStringLiteral("DELETE FROM clientstatusreporting WHERE count <= 0"))) {
        return fail(query);
    }
    if (!_database.commit()) {
        const auto error = _database.lastError().text();
        qCWarning(lcClientStatusReportingDatabase) << "Could not delete records from clientstatusreporting:" << error;
        _database.rollback();
        return error;
    }
    return {};
}

// Returns 0 both when the read fails and when no report was ever sent, so callers cannot tell the
// two cases apart.
quint64 ClientStatusReportingDatabase::getLastSentReportTimestamp() const
{
    QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    query.prepare(QStringLiteral("SELECT value FROM keyvalue WHERE key = (:key)"));
    query.bindValue(QStringLiteral(":key"), lastSentReportTimestampKey);
    if (!query.exec()) {
        qCDebug(lcClientStatusReportingDatabase) << "Could not read last timestamp for client status report.";
        return 0;
    }
    if (!query.next()) {
        qCDebug(lcClientStatusReportingDatabase) << "No timestamp found for client status report. It was not sent yet.";
        return 0;
    }
    // The value column has text type, so the stored number comes back as text and is converted
    // through toULongLong.
    return query.value(QStringLiteral("value")).toULongLong();
}

void ClientStatusReportingDatabase::setLastSentReportTimestamp(quint64 timestamp) const
{
    QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    // key is the primary key, so this replaces the single timestamp row rather than adding
    // another.
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO keyvalue (key, value) VALUES(:key, :value);"));
    query.bindValue(QStringLiteral(":key"), lastSentReportTimestampKey);
    query.bindValue(QStringLiteral(":value"), static_cast<qulonglong>(timestamp));
    if (!query.exec()) {
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not set last sent report timestamp from keyvalue table. No such record:" << lastSentReportTimestampKey;
    }
}

QByteArray ClientStatusReportingDatabase::getStatusNamesHash() const
{
    QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    query.prepare(QStringLiteral("SELECT value FROM keyvalue WHERE key = (:key)"));
    query.bindValue(QStringLiteral(":key"), statusNamesHashKey);
    if (!query.exec()) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not get status names hash. No such record:" << statusNamesHashKey;
        return {};
    }
    // A missing row gives an empty fingerprint, which never equals a computed one. A fresh file
    // therefore goes through the reset path in updateStatusNamesHash.
    if (!query.next()) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not get status names hash:" << query.lastError().text();
        return {};
    }
    return query.value(QStringLiteral("value")).toByteArray();
}

Result<void, QString> ClientStatusReportingDatabase::setStatusNamesHash(const QByteArray &hash) const
{
    QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO keyvalue (key, value) VALUES(:key, :value);"));
    query.bindValue(QStringLiteral(":key"), statusNamesHashKey);
    query.bindValue(QStringLiteral(":value"), hash);
    if (!query.exec()) {
        const auto error = query.lastError().text();
        qCWarning(lcClientStatusReportingDatabase) << "Could not set status names hash." << error;
        return error;
    }
    return {};
}

QByteArray ClientStatusReportingDatabase::computeStatusNamesHash()
{
    // The names are joined in enum order with the count appended, so renaming, reordering or
    // adding a status changes the digest; adding one also turns the trailing 7 into 8.
    QByteArray names;
    for (int i = 0; i < ClientStatusReportingStatus::Count; ++i) {
        names += clientStatusstatusStringFromNumber(static_cast<ClientStatusReportingStatus>(i));
    }
    names += QByteArray::number(static_cast<int>(ClientStatusReportingStatus::Count));
    return QCryptographicHash::hash(names, QCryptographicHash::Md5).toHex();
}

bool ClientStatusReportingDatabase::updateStatusNamesHash() const
{
    const auto current = computeStatusNamesHash();
    if (getStatusNamesHash() == current) {
        return true;
    }
    // Rows are cleared before the new fingerprint is written. If the write fails, the old
    // fingerprint stays and the next open clears the rows again.
    if (!deleteClientStatusReportingRecords()) {
        return false;
    }
    return static_cast<bool>(setStatusNamesHash(current));
}

QList<QByteArray> ClientStatusReportingDatabase::getTableColumns(const QString &table) const
{
    QList<QByteArray> columns;
    if (!isPlainIdentifier(table)) {
        qCWarning(lcClientStatusReportingDatabase) << "Could get table columns" << "not a table name:" << table;
        return columns;
    }
    QSqlQuery query(_database);
    if (!query.exec(QStringLiteral("PRAGMA table_info('%1');").arg(table))) {
        qCWarning(lcClientStatusReportingDatabase) << "Could get table columns" << query.lastError().text();
        return columns;
    }
    while (query.next()) {
        // Column 1 of a table_info row holds the column name.
        columns.append(query.value(1).toByteArray());
    }
    return columns;
}

bool ClientStatusReportingDatabase::addColumn(const QString &table, const QString &column, const QString &type,
    bool withIndex) const
{
    if (!isPlainIdentifier(table) || !isPlainIdentifier(column) || !isPlainColumnType(type)) {
        qCWarning(lcClientStatusReportingDatabase)
            << QStringLiteral("Failed to update table %1 structure: add %2 column").arg(table, column)
            << "not a plain name or type";
        return false;
    }
    // A column that already exists counts as success, so the call can be repeated on every open.
    if (getTableColumns(table).contains(column.toLatin1())) {
        return true;
    }
    QSqlQuery query(_database);
    if (!query.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3;").arg(table, column, type))) {
        qCWarning(lcClientStatusReportingDatabase)
            << QStringLiteral("Failed to update table %1 structure: add %2 column").arg(table, column)
            << query.lastError().text();
        return false;
    }
    // The index is named table_column, for example clientstatusreporting_lastOccurrence.
    if (withIndex && !query.exec(QStringLiteral("CREATE INDEX %1_%2 ON %1(%2);").arg(table, column))) {
        qCWarning(lcClientStatusReportingDatabase)
            << QStringLiteral("Failed to update table %1 structure: create index %2 column").arg(table, column)
            << query.lastError().text();
        return false;
    }
    return true;
}

QString ClientStatusReportingDatabase::makeDbPath(const Account *account)
{
    if (!dbPathForTesting.isEmpty()) {
        return dbPathForTesting;
    }
    // The file is per user and server. The digest of user@url is cut to its first 6 bytes, which
    // gives 12 hex digits, and the same user on the same URL always maps to the same file.
    const auto identity = QStringLiteral("%1@%2").arg(account->davUser(), account->url().toString());
    const auto digest = QCryptographicHash::hash(identity.toUtf8(), QCryptographicHash::Md5).left(6).toHex();
    // The file name is appended directly to the configuration path.
    return ConfigFile().configPath() + QStringLiteral(".userdata_%1.db").arg(QString::fromLatin1(digest));
}

} // namespace TWC
