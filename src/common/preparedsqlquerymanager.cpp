/*
 * Hands out handles to fixed SqlQuery slots, one per key, preparing a slot on its first request
 * and reusing it afterwards; each slot stays bound to the database it was first prepared on.
 */
#include "preparedsqlquerymanager.h"

#include "asserts.h"
#include "sqldatabase.h"

namespace TWC {

const PreparedSqlQuery PreparedSqlQueryManager::get(Key key, const QByteArray &sql, SqlDatabase &db)
{
    auto &query = _slots[key];
    TWC_ENFORCE(!query._sqldb || &db == query._sqldb, "a statement cache serves exactly one database");

    if (!query._stmt) {
        query._sqldb = &db;
        query._connection = db.sqliteDb();
        // The handle tests true only when prepare answered 0.
        return PreparedSqlQuery(&query, query.prepare(sql) == 0);
    }
    return PreparedSqlQuery(&query, true);
}

const PreparedSqlQuery PreparedSqlQueryManager::get(Key key)
{
    auto &query = _slots[key];
    TWC_ENFORCE(query._stmt, "the statement must have been prepared on this connection");
    return PreparedSqlQuery(&query, true);
}

} // namespace TWC
