#pragma once

// Shared by the journal's source files, which all log to one category.

#include "syncjournaldb.h"

#include "preparedsqlquerymanager.h"
#include "sqlquery.h"

#include <QLoggingCategory>
#include <QMutexLocker>

#include <type_traits>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcDb)

// Every operation that reads or writes the journal begins with one: it holds the journal's
// lock until the operation returns (row callbacks included), and open() opens the journal on
// first use. Operations that can answer without the file call open() only when they need it.
class SyncJournalDb::Entry
{
    Q_DISABLE_COPY_MOVE(Entry)

public:
    explicit Entry(SyncJournalDb *journal)
        : _journal(journal)
        , _locker(&journal->_journalLock)
    {
    }

    // False when the journal cannot be opened.
    [[nodiscard]] bool open() { return _journal->checkConnect(); }

private:
    SyncJournalDb *_journal;
    QMutexLocker<QRecursiveMutex> _locker;
};

// The steps operations on statements share. Cached statements only warn about a failure
// ("database error:"); one-off statements that fail go to sqlFail().
inline PreparedSqlQuery SyncJournalDb::statement(PreparedSqlQueryManager::Key key, const QByteArray &sql)
{
    return _statementCache.get(key, sql, _database);
}

// Binds the values to ?1, ?2, ... and runs the statement.
template <typename... Values>
bool SyncJournalDb::execStatement(const PreparedSqlQuery &query, const Values &...values)
{
    if (!query) {
        return warnDatabaseError(*query);
    }
    query->bindValues(values...);
    return query->exec() || warnDatabaseError(*query);
}

template <typename... Values>
bool SyncJournalDb::execCached(PreparedSqlQueryManager::Key key, const QByteArray &sql, const Values &...values)
{
    return execStatement(statement(key, sql), values...);
}

// Runs the statement and hands its first row, if there is one, to readRow.
template <typename ReadRow, typename... Values>
bool SyncJournalDb::readFirstRow(const PreparedSqlQuery &query, ReadRow &&readRow, const Values &...values)
{
    if (!execStatement(query, values...)) {
        return false;
    }
    const auto next = query->next();
    if (!next.succeeded) {
        return warnDatabaseError(*query);
    }
    if (next.rowAvailable) {
        readRow(*query);
    }
    return true;
}

// Hands each row of a statement that ran to readRow; a readRow answering false stops early
// (which is no failure).
template <typename ReadRow>
bool SyncJournalDb::readRows(SqlQuery &query, ReadRow &&readRow)
{
    forever {
        const auto next = query.next();
        if (!next.succeeded) {
            return warnDatabaseError(query);
        }
        if (!next.rowAvailable) {
            return true;
        }
        if constexpr (std::is_same_v<std::invoke_result_t<ReadRow &, SqlQuery &>, bool>) {
            if (!readRow(query)) {
                return true;
            }
        } else {
            readRow(query);
        }
    }
}

template <typename ReadRow, typename... Values>
bool SyncJournalDb::readAllRows(const PreparedSqlQuery &query, ReadRow &&readRow, const Values &...values)
{
    return execStatement(query, values...) && readRows(*query, readRow);
}

template <typename... Values>
bool SyncJournalDb::execOrFail(SqlQuery &query, const QString &failContext, const Values &...values)
{
    query.bindValues(values...);
    return query.exec() || sqlFail(failContext, query);
}

template <typename... Values>
bool SyncJournalDb::execOrFail(const QByteArray &sql, const QString &failContext, const Values &...values)
{
    SqlQuery query(sql, _database);
    return execOrFail(query, failContext, values...);
}

// Deletes one row per path with the statement; stops at the first failure.
inline bool deleteBatch(SqlQuery &query, const QStringList &entries)
{
    for (const auto &entry : entries) {
        query.reset_and_clear_bindings();
        query.bindValue(1, entry);
        if (!query.exec()) {
            return false;
        }
    }
    return true;
}

} // namespace TWC
