// The journal's pin states (the flags table).

#include "syncjournaldb.h"
#include "syncjournaldb_p.h"

#include "asserts.h"
#include "sqlquery.h"

#include <QLoggingCategory>

namespace TWC {

// Reads only the path's own row, without looking at parents. An empty Optional means the journal
// could not be opened or the statement failed, which callers can tell apart from a path that
// simply has no row of its own (Inherited).
Optional<PinState> SyncJournalDb::PinStateInterface::rawForPath(const QByteArray &path)
{
    Entry guard(_db);
    if (!guard.open()) {
        return {};
    }

    // No row: no explicit state of its own.
    auto state = PinState::Inherited;
    if (!_db->readFirstRow(_db->statement(PreparedSqlQueryManager::GetRawPinStateQuery,
                               QByteArrayLiteral("SELECT pinState FROM flags WHERE path == ?1;")),
            [&state](SqlQuery &row) { state = static_cast<PinState>(row.intValue(0)); }, path)) {
        return {};
    }
    return state;
}

Optional<PinState> SyncJournalDb::PinStateInterface::effectiveForPath(const QByteArray &path)
{
    Entry guard(_db);
    if (!guard.open()) {
        return {};
    }

    // The nearest explicit state: the path's own, then its parents', then the root's. A root
    // without a state of its own behaves as AlwaysLocal.
    auto state = PinState::AlwaysLocal;
    // For a row path P, ?1 > P||'/' AND ?1 < P||'0' holds exactly for paths below P, since '0' is
    // the character right after '/'. With ?1 = "A/b/c", the rows "A/b", "A" and "" all match and
    // the longest, "A/b", wins; a row "A-b" never matches because '-' sorts before '/'. Rows with
    // a null or zero state do not count.
    const auto query = _db->statement(PreparedSqlQueryManager::GetEffectivePinStateQuery,
        QByteArrayLiteral("SELECT pinState FROM flags WHERE"
                          " ((?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0'))) OR path == '')"
                          " AND pinState is not null AND pinState != 0"
                          " ORDER BY length(path) DESC LIMIT 1;"));
    if (!_db->readFirstRow(
            query, [&state](SqlQuery &row) { state = static_cast<PinState>(row.intValue(0)); }, path)) {
        return {};
    }
    return state;
}

// Answers the path's effective state when every explicit state strictly below it agrees with it,
// and Inherited as soon as one differs; an empty Optional on any failure of either step.
Optional<PinState> SyncJournalDb::PinStateInterface::effectiveForPathRecursive(const QByteArray &path)
{
    // Two separate journal operations: another thread may change a state in between.
    const auto basePin = effectiveForPath(path);
    if (!basePin) {
        return {};
    }

    Entry guard(_db);
    if (!guard.open()) {
        return {};
    }

    bool mixed = false;
    // Returning false at the first differing state makes readRows stop the scan early without
    // reporting a failure, so the remaining distinct states are never read.
    const auto findOtherPin = [&mixed, &basePin](SqlQuery &row) {
        // Mixed states below the path.
        mixed = static_cast<PinState>(row.intValue(0)) != *basePin;
        return !mixed;
    };
    // The range matches only proper descendants, so the path's own row is never compared; an empty
    // path selects every row with a state, the root's own included.
    if (!_db->readAllRows(_db->statement(PreparedSqlQueryManager::GetSubPinsQuery,
                              QByteArrayLiteral("SELECT DISTINCT pinState FROM flags WHERE"
                                                " ((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '')"
                                                " AND pinState is not null and pinState != 0;")),
            findOtherPin, path)) {
        return {};
    }
    return mixed ? PinState::Inherited : *basePin;
}

void SyncJournalDb::PinStateInterface::setForPath(const QByteArray &path, PinState state)
{
    Entry guard(_db);
    if (!guard.open()) {
        return;
    }

    // A failure is only logged inside execCached; the caller gets no result.
    _db->execCached(PreparedSqlQueryManager::SetPinStateQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO flags(path, pinState) VALUES(?1, ?2);"), path, state);
}

void SyncJournalDb::PinStateInterface::wipeForPathAndBelow(const QByteArray &path)
{
    Entry guard(_db);
    if (!guard.open()) {
        return;
    }

    // Removes the path's own row and every row below it; an empty path empties the whole table,
    // the root's state included.
    _db->execCached(PreparedSqlQueryManager::WipePinStateQuery,
        QByteArrayLiteral("DELETE FROM flags WHERE "
                          " ((path == ?1 OR (path > (?1||'/') AND path < (?1||'0'))) OR ?1 == '');"),
        path);
}

Optional<QList<QPair<QByteArray, PinState>>> SyncJournalDb::PinStateInterface::rawList()
{
    Entry guard(_db);
    if (!guard.open()) {
        return {};
    }

    // A failed run closes the journal, so the next operation opens it anew, and then hits
    // TWC_ASSERT before answering an empty Optional.
    SqlQuery query("SELECT path, pinState FROM flags;", _db->_database);
    if (!query.exec()) {
        qCWarning(lcDb) << "SQL Error" << "PinStateInterface::rawList" << query.error();
        _db->close();
        TWC_ASSERT(false);
        return {};
    }

    QList<QPair<QByteArray, PinState>> result;
    if (!_db->readRows(query, [&result](SqlQuery &row) {
            result.append({ row.baValue(0), static_cast<PinState>(row.intValue(1)) });
        })) {
        return {};
    }
    return result;
}

SyncJournalDb::PinStateInterface SyncJournalDb::internalPinStates()
{
    return PinStateInterface(this);
}

// Drops the states of paths that no longer have a file record; a failure goes to sqlFail through
// execOrFail.
void SyncJournalDb::deleteStaleFlagsEntries()
{
    Entry guard(this);
    if (!guard.open()) {
        return;
    }

    // The root's state stays: it has no metadata row.
    execOrFail("DELETE FROM flags WHERE path != '' AND path NOT IN (SELECT path from metadata);",
        QStringLiteral("deleteStaleFlagsEntries"));
}

} // namespace TWC
