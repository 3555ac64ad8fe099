// The journal's side tables: error blacklist, selective-sync lists and remote-discovery
// scheduling, and conflict records.

#include "syncjournaldb.h"
#include "syncjournaldb_p.h"

#include "asserts.h"
#include "sqlquery.h"
#include "utility.h"

#include <QLoggingCategory>

#include <algorithm>

namespace TWC {

// Runs a counting query under the guard and returns the first column of its first row. It returns
// 0 when the journal will not open, when the query fails or when no row comes back, so 0 does not
// tell a failure from an empty table.
int SyncJournalDb::countRows(const QByteArray &sql, const QString &failContext)
{
    int re = 0;
    // Held for the whole method. open() must succeed before any statement runs.
    Entry guard(this);

    if (!guard.open()) {
        return re;
    }

    SqlQuery query(sql, _database);
    if (!execOrFail(query, failContext)) {
        return re;
    }
    if (query.next().rowAvailable) {
        re = query.intValue(0);
    }
    return re;
}

// ---- Error blacklist ----

SyncJournalErrorBlacklistRecord SyncJournalDb::errorBlacklistEntry(const QString &file)
{
    // Returns a default record when the path is empty, when the journal will not open, or when no
    // row matches. Only a found row sets _path, so an empty _path means no entry.
    Entry guard(this);
    SyncJournalErrorBlacklistRecord entry;

    if (file.isEmpty()) {
        return entry;
    }

    if (!guard.open()) {
        return entry;
    }

    // Prepared at opening, with the case rule of the local file system.
    const auto query = _statementCache.get(PreparedSqlQueryManager::GetErrorBlacklistQuery);
    // Columns 0 to 8 are read by position, so they must follow the column order of the cached
    // query.
    if (execStatement(query, file) && query->next().rowAvailable) {
        entry._lastTryEtag = query->baValue(0);
        entry._lastTryModtime = query->int64Value(1);
        entry._retryCount = query->intValue(2);
        entry._errorString = query->stringValue(3);
        entry._lastTryTime = query->int64Value(4);
        entry._ignoreDuration = query->int64Value(5);
        entry._renameTarget = query->stringValue(6);
        // A category this version does not know counts as an ordinary error; converting the
        // number unchecked would be undefined.
        const qint64 category = query->int64Value(7);
        entry._errorCategory = category == SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage
            ? SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage
            : SyncJournalErrorBlacklistRecord::Normal;
        entry._requestId = query->baValue(8);
        entry._path = file;
    }
    return entry;
}

// Stores all ten fields of the item. INSERT OR REPLACE overwrites a conflicting row instead of
// failing. The log line comes before open(), so it appears even when the write is skipped.
void SyncJournalDb::setErrorBlacklistEntry(const SyncJournalErrorBlacklistRecord &item)
{
    Entry guard(this);

    qCInfo(lcDb) << "Setting blacklist entry for" << item._path << item._retryCount << item._errorString
                       << item._lastTryTime << item._ignoreDuration << item._lastTryModtime << item._lastTryEtag
                       << item._renameTarget << item._errorCategory;

    if (!guard.open()) {
        return;
    }

    execCached(PreparedSqlQueryManager::SetErrorBlacklistQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO blacklist "
                          "(path, lastTryEtag, lastTryModtime, retrycount, errorstring, lastTryTime, ignoreDuration, "
                          "renameTarget, errorCategory, requestId) "
                          "VALUES ( ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"),
        item._path, item._lastTryEtag, item._lastTryModtime, item._retryCount, item._errorString, item._lastTryTime,
        item._ignoreDuration, item._renameTarget, item._errorCategory, item._requestId);
}

// Deletes every blacklist row whose path is not in keep, comparing the stored strings exactly. An
// empty keep removes all rows. Returns false when the journal will not open or the select fails;
// otherwise it returns the result of deleteBatch.
bool SyncJournalDb::deleteStaleErrorBlacklistEntries(const QSet<QString> &keep)
{
    Entry guard(this);

    if (!guard.open()) {
        return false;
    }

    SqlQuery query(_database);
    query.prepare("SELECT path FROM blacklist");
    if (!query.exec()) {
        return false;
    }

    // The paths are collected first and deleted after the select has finished reading.
    QStringList superfluousPaths;
    while (query.next().rowAvailable) {
        const QString file = query.stringValue(0);
        if (!keep.contains(file)) {
            superfluousPaths.append(file);
        }
    }

    SqlQuery delQuery(_database);
    delQuery.prepare("DELETE FROM blacklist WHERE path = ?");
    return deleteBatch(delQuery, superfluousPaths);
}

int SyncJournalDb::errorBlackListEntryCount()
{
    // Like countRows, this gives 0 both for an empty table and for a failure.
    return countRows("SELECT count(*) FROM blacklist", QStringLiteral("Count number of blacklist entries failed"));
}

// Returns the number of rows removed, or -1 when the journal will not open or the delete fails. A
// result of 0 means the table was already empty.
int SyncJournalDb::wipeErrorBlacklist()
{
    Entry guard(this);
    if (!guard.open()) {
        return -1;
    }

    SqlQuery query("DELETE FROM blacklist", _database);
    if (!execOrFail(query, QStringLiteral("Deletion of whole blacklist failed"))) {
        return -1;
    }
    return query.numRowsAffected();
}

// An empty path returns before the journal is opened.
void SyncJournalDb::wipeErrorBlacklistEntry(const QString &file)
{
    if (file.isEmpty()) {
        return;
    }

    Entry guard(this);
    if (!guard.open()) {
        return;
    }

    // Exactly this path, whatever the case rule of the lookup.
    execOrFail("DELETE FROM blacklist WHERE path=?1", QStringLiteral("Deletion of blacklist item failed."), file);
}

// Removes every row whose stored category number equals the given category.
void SyncJournalDb::wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Category category)
{
    Entry guard(this);
    if (!guard.open()) {
        return;
    }

    execOrFail("DELETE FROM blacklist WHERE errorCategory=?1", QStringLiteral("Deletion of blacklist category failed."),
        category);
}

// ---- Selective sync and remote-discovery scheduling ----

QStringList SyncJournalDb::getSelectiveSyncList(SelectiveSyncListType type, bool *ok)
{
    // Returns the stored paths of one list type, each with a trailing slash. *ok becomes true only
    // after the query ran and readRows succeeded. A null ok triggers the assert and then points at
    // a local, so the method still runs.
    QStringList result;
    bool localOk = false;
    if (!ok) {
        TWC_ASSERT(ok);
        ok = &localOk;
    }
    *ok = false;

    Entry guard(this);
    if (!guard.open()) {
        return result;
    }

    const auto query = statement(PreparedSqlQueryManager::GetSelectiveSyncListQuery,
        QByteArrayLiteral("SELECT path FROM selectivesync WHERE type=?1"));
    if (!execStatement(query, static_cast<int>(type))) {
        return result;
    }
    *ok = readRows(*query, [&result](SqlQuery &row) { result.append(Utility::trailingSlashPath(row.stringValue(0))); });
    return result;
}

// Replaces the whole list of one type inside the current transaction. Returns true only if the
// delete and every insert succeeded. After a failure that rolls back cleanly, the old list is
// kept, the commit still runs and the method returns false. If the rollback or a release fails,
// the connection is closed.
bool SyncJournalDb::setSelectiveSyncList(SelectiveSyncListType type, const QStringList &list)
{
    Entry guard(this);
    if (!guard.open()) {
        return false;
    }

    startTransaction();

    // The old list is replaced only as a whole: a failure in the middle rolls back to here.
    SqlQuery savepoint("SAVEPOINT selectivesync;", _database);
    if (!savepoint.exec()) {
        qCWarning(lcDb) << "SQL error when deleting selective sync list" << list << savepoint.error();
        return false;
    }

    bool failed = false;

    SqlQuery delQuery("DELETE FROM selectivesync WHERE type == ?1", _database);
    delQuery.bindValue(1, static_cast<int>(type));
    if (!delQuery.exec()) {
        qCWarning(lcDb) << "SQL error when deleting selective sync list" << list << delQuery.error();
        failed = true;
    }

    if (!failed) {
        SqlQuery insQuery("INSERT INTO selectivesync VALUES (?1, ?2)", _database);
        for (const auto &path : list) {
            // The one insert statement is reused, so it is reset and its bindings cleared for each
            // path. For example, ["a/", "b/"] writes two rows of the same type.
            insQuery.reset_and_clear_bindings();
            insQuery.bindValue(1, path);
            insQuery.bindValue(2, static_cast<int>(type));
            if (!insQuery.exec()) {
                qCWarning(lcDb) << "SQL error when inserting into selective sync" << type << path
                                      << insQuery.error();
                failed = true;
                break;
            }
        }
    }

    if (failed) {
        // ROLLBACK TO leaves the savepoint in place, so a RELEASE is still needed to remove it.
        SqlQuery rollback("ROLLBACK TO SAVEPOINT selectivesync;", _database);
        SqlQuery release("RELEASE SAVEPOINT selectivesync;", _database);
        if (!rollback.exec() || !release.exec()) {
            // Without the savepoint the half-written list could reach the file with the next
            // commit; a closed connection rolls the whole transaction back instead.
            qCWarning(lcDb) << "Could not roll back the selective sync list, closing the journal"
                                  << rollback.error() << release.error();
            closeConnection();
            return false;
        }
        qCWarning(lcDb) << "Keeping the previous selective sync list of type" << type;
    } else {
        SqlQuery release("RELEASE SAVEPOINT selectivesync;", _database);
        if (!release.exec()) {
            qCWarning(lcDb) << "SQL error when storing selective sync list" << list << release.error();
            closeConnection();
            return false;
        }
    }

    // This commit also runs after a failed list that was rolled back, which writes whatever else
    // the open transaction holds.
    commitInternal(QStringLiteral("setSelectiveSyncList"));
    return !failed;
}

namespace {
    // Tells changeSelectiveSyncList whether to add the path or remove it.
    enum class ListChange { Add, Remove };
}

// Reads the list, edits it as a set and writes the whole list back sorted. Duplicates collapse, so
// adding a path that is already there or removing one that is absent still rewrites the list.
// Returns the new list even when writing it failed, so *ok must be checked; on a failed read it
// returns an empty list.
static QStringList changeSelectiveSyncList(SyncJournalDb *journal, SyncJournalDb::SelectiveSyncListType type,
    const QString &path, ListChange change, bool *ok)
{
    bool localOk = false;
    if (!ok) {
        ok = &localOk;
    }

    // Given a trailing slash so the path matches the form getSelectiveSyncList returns: "A/b" and
    // "A/b/" both become "A/b/".
    const QString entry = Utility::trailingSlashPath(path);

    bool readOk = false;
    const QStringList current = journal->getSelectiveSyncList(type, &readOk);
    if (!readOk) {
        // Writing back what could be read would silently drop the rest of the list.
        qCWarning(lcDb) << "Could not read the selective sync list of type" << type << ", not changing it";
        *ok = false;
        return {};
    }

    QSet<QString> entries(current.cbegin(), current.cend());
    if (change == ListChange::Add) {
        entries.insert(entry);
    } else {
        entries.remove(entry);
    }
    QStringList result(entries.cbegin(), entries.cend());
    // Sorted so the stored order does not depend on the hash order of the set.
    std::sort(result.begin(), result.end());

    *ok = journal->setSelectiveSyncList(type, result);
    qCInfo(lcSql) << (change == ListChange::Add ? "add" : "remove") << path << "into" << type << result;
    return result;
}

QStringList SyncJournalDb::addSelectiveSyncLists(SelectiveSyncListType type, const QString &path, bool *ok)
{
    return changeSelectiveSyncList(this, type, path, ListChange::Add, ok);
}

QStringList SyncJournalDb::removeSelectiveSyncLists(SelectiveSyncListType type, const QString &path, bool *ok)
{
    return changeSelectiveSyncList(this, type, path, ListChange::Remove, ok);
}

// Matches the path itself and every row between path||'/' and path||'0'. Because '0' comes right
// after '/' in byte order, this range holds exactly the paths under the directory. For "A" it
// takes "A/x" and "A/x/y" but not "AB".
void SyncJournalDb::avoidRenamesOnDevaZuru(const QByteArray &path)
{
    Entry guard(this);
    if (!guard.open()) {
        return;
    }

    // Without file id and inode the next sync cannot take these items for moved ones.
    execOrFail("UPDATE metadata SET fileid = '', inode = '0' WHERE (path == ?1 OR (path > (?1||'/') AND path < "
               "(?1||'0')))",
        QStringLiteral("avoidRenamesOnDevaZuru path: %1").arg(QString::fromUtf8(path)), path);

    // Also make sure this directory, and its parents, will be listed from the server again.
    schedulePathForRemoteDiscovery(path);
}

// Invalidates the stored etag of the named directory and of every directory above it. The range
// test is the reverse of the one above: a row matches when the argument equals its path or lies
// under it. For example, "A/B/C" matches the directory rows "A", "A/B" and "A/B/C".
void SyncJournalDb::schedulePathForRemoteDiscovery(const QByteArray &fileName)
{
    Entry guard(this);
    if (!guard.open()) {
        return;
    }

    QByteArray argument = fileName;
    // The trailing slash is removed so that "A/B/" and "A/B" match the same rows.
    if (argument.endsWith('/')) {
        argument.chop(1);
    }

    // Directories only: a file's etag is compared as it is.
    execOrFail("UPDATE metadata SET md5='_invalid_' WHERE (?1 == path OR (?1 > (path||'/') AND ?1 < "
               "(path||'0'))) AND type == 2;",
        QStringLiteral("schedulePathForRemoteDiscovery path: %1").arg(QString::fromUtf8(fileName)), argument);

    // Records written before the next run starts must not store real etags for these again.
    _etagStorageFilter.append(argument + '/');
}

// Empties the list of filtered prefixes; any later call to schedulePathForRemoteDiscovery adds to
// it again.
void SyncJournalDb::clearEtagStorageFilter()
{
    _etagStorageFilter.clear();
}

// Opens the journal, then runs the variant that does not open it. Callers of
// forceRemoteDiscoveryDevaZuruLocked must already have an open guard.
void SyncJournalDb::forceRemoteDiscoveryDevaZuru()
{
    Entry guard(this);
    if (!guard.open()) {
        return;
    }
    forceRemoteDiscoveryDevaZuruLocked();
}

// Invalidates the etag of every directory row at once, without any path filter.
void SyncJournalDb::forceRemoteDiscoveryDevaZuruLocked()
{
    qCInfo(lcDb) << "Forcing remote re-discovery by deleting folder Etags";
    execOrFail(
        "UPDATE metadata SET md5='_invalid_' WHERE type=2;", QStringLiteral("forceRemoteDiscoveryDevaZuruLocked"));
}

// ---- Conflict and case-clash records ----

void SyncJournalDb::setConflictRecord(const ConflictRecord &record)
{
    // Stores the record with INSERT OR REPLACE, mapping _initialBasePath to the basePath column.
    Entry guard(this);
    if (!guard.open()) {
        return;
    }

    execCached(PreparedSqlQueryManager::SetConflictRecordQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO conflicts "
                          "(path, baseFileId, baseModtime, baseEtag, basePath) "
                          "VALUES (?1, ?2, ?3, ?4, ?5);"),
        record._path, record._baseFileId, record._baseModtime, record._baseEtag, record._initialBasePath);
}

// Returns a default record when the journal will not open or no row matches. _path is set only
// when a row is read, so it shows whether a record was found.
ConflictRecord SyncJournalDb::conflictRecord(const QByteArray &path)
{
    ConflictRecord entry;

    Entry guard(this);
    if (!guard.open()) {
        return entry;
    }

    const auto query = statement(PreparedSqlQueryManager::GetConflictRecordQuery,
        QByteArrayLiteral("SELECT baseFileId, baseModtime, baseEtag, basePath FROM conflicts WHERE path=?1;"));
    const auto readConflict = [&entry, &path](SqlQuery &row) {
        entry._path = path;
        entry._baseFileId = row.baValue(0);
        entry._baseModtime = row.int64Value(1);
        entry._baseEtag = row.baValue(2);
        entry._initialBasePath = row.baValue(3);
    };
    readFirstRow(query, readConflict, path);
    return entry;
}

void SyncJournalDb::deleteConflictRecord(const QByteArray &path)
{
    Entry guard(this);
    if (!guard.open()) {
        return;
    }

    execCached(PreparedSqlQueryManager::DeleteConflictRecordQuery,
        QByteArrayLiteral("DELETE FROM conflicts WHERE path=?1;"), path);
}

// Returns an empty list both when there are no conflicts and when the query fails, which is logged
// with a warning.
QByteArrayList SyncJournalDb::conflictRecordPaths()
{
    QByteArrayList paths;

    Entry guard(this);
    if (!guard.open()) {
        return paths;
    }

    SqlQuery query("SELECT path FROM conflicts", _database);
    if (!query.exec()) {
        warnDatabaseError(query);
        return paths;
    }

    while (query.next().rowAvailable) {
        paths.append(query.baValue(0));
    }
    return paths;
}

// Prefers the current path of the file whose id the conflict record stores. If there is no record,
// no file is found, or every found path is empty, the name is derived from the conflict file name.
// When several records share the id, the last non-empty path wins.
QByteArray SyncJournalDb::conflictFileBaseName(const QByteArray &conflictName)
{
    const auto conflict = conflictRecord(conflictName);
    QByteArray result;
    if (conflict.isValid()) {
        // Following the file id finds the base file also after it moved.
        const auto found = getFileRecordsByFileId(conflict._baseFileId, [&result](const SyncJournalFileRecord &record) {
            if (!record._path.isEmpty()) {
                result = record._path;
            }
        });
        if (!found) {
            qCWarning(lcDb) << "conflictFileBaseName failed to getFileRecordsByFileId: " << conflictName;
        }
    }

    if (result.isEmpty()) {
        result = Utility::conflictFileBaseNameFromPattern(conflictName);
    }
    return result;
}

// Same columns and mapping as setConflictRecord, but written to the caseconflicts table.
void SyncJournalDb::setCaseConflictRecord(const ConflictRecord &record)
{
    Entry guard(this);
    if (!guard.open()) {
        return;
    }

    execCached(PreparedSqlQueryManager::SetCaseClashConflictRecordQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO caseconflicts "
                          "(path, baseFileId, baseModtime, baseEtag, basePath) "
                          "VALUES (?1, ?2, ?3, ?4, ?5);"),
        record._path, record._baseFileId, record._baseModtime, record._baseEtag, record._initialBasePath);
}

namespace {
    // Reads the columns in the order path, baseFileId, baseModtime, baseEtag, basePath, the order
    // both case-conflict selects below use.
    ConflictRecord readCaseConflictRecord(SqlQuery &query)
    {
        ConflictRecord entry;
        entry._path = query.baValue(0);
        entry._baseFileId = query.baValue(1);
        entry._baseModtime = query.int64Value(2);
        entry._baseEtag = query.baValue(3);
        entry._initialBasePath = query.baValue(4);
        return entry;
    }
}

// Looks up by basePath. The entry stays a default record when the journal will not open or the
// callback never runs.
ConflictRecord SyncJournalDb::caseConflictRecordByBasePath(const QString &baseNamePath)
{
    ConflictRecord entry;

    Entry guard(this);
    if (!guard.open()) {
        return entry;
    }

    readFirstRow(statement(PreparedSqlQueryManager::GetCaseClashConflictRecordQuery,
                     QByteArrayLiteral("SELECT path, baseFileId, baseModtime, baseEtag, basePath FROM caseconflicts "
                                       "WHERE basePath=?1;")),
        [&entry](SqlQuery &row) { entry = readCaseConflictRecord(row); }, baseNamePath);
    return entry;
}

// Same lookup as caseConflictRecordByBasePath, but keyed on path.
ConflictRecord SyncJournalDb::caseConflictRecordByPath(const QString &path)
{
    ConflictRecord entry;

    Entry guard(this);
    if (!guard.open()) {
        return entry;
    }

    readFirstRow(statement(PreparedSqlQueryManager::GetCaseClashConflictRecordByPathQuery,
                     QByteArrayLiteral("SELECT path, baseFileId, baseModtime, baseEtag, basePath FROM caseconflicts "
                                       "WHERE path=?1;")),
        [&entry](SqlQuery &row) { entry = readCaseConflictRecord(row); }, path);
    return entry;
}

// Deletes by path only; the matching base file's records are not touched.
void SyncJournalDb::deleteCaseClashConflictByPathRecord(const QString &path)
{
    Entry guard(this);
    if (!guard.open()) {
        return;
    }

    execCached(PreparedSqlQueryManager::DeleteCaseClashConflictRecordQuery,
        QByteArrayLiteral("DELETE FROM caseconflicts WHERE path=?1;"), path);
}

// Returns every case-clash path, and an empty list also when the statement fails.
QByteArrayList SyncJournalDb::caseClashConflictRecordPaths()
{
    QByteArrayList paths;

    Entry guard(this);
    if (!guard.open()) {
        return paths;
    }

    const auto query = statement(PreparedSqlQueryManager::GetAllCaseClashConflictPathQuery,
        QByteArrayLiteral("SELECT path FROM caseconflicts;"));
    if (execStatement(query)) {
        while (query->next().rowAvailable) {
            paths.append(query->baValue(0));
        }
    }
    return paths;
}

} // namespace TWC
