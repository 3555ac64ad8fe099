// The journal's side tables: transfer records, error blacklist, selective-sync lists and
// remote-discovery scheduling, conflict records, checksum types, data fingerprint, locked
// encrypted folders and pin states.

#include "syncjournaldb.h"

#include "asserts.h"
#include "sqlquery.h"
#include "utility.h"

#include <QLoggingCategory>

#include <algorithm>

namespace TWC {

Q_LOGGING_CATEGORY(lcDbTables, "vantory.sync.database", QtInfoMsg)

namespace {

    // Deletes one row per path with the statement; stops at the first failure.
    bool deleteBatch(SqlQuery &query, const QStringList &entries)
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

} // namespace

// ---- Transfers ----

SyncJournalDb::DownloadInfo SyncJournalDb::getDownloadInfo(const QString &file)
{
    QMutexLocker locker(&_journalLock);

    DownloadInfo res;
    if (!checkConnect()) {
        return res;
    }

    const auto query = _statementCache.get(PreparedSqlQueryManager::GetDownloadInfoQuery,
        QByteArrayLiteral("SELECT tmpfile, etag, errorcount FROM downloadinfo WHERE path=?1"), _database);
    if (!query) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return res;
    }

    query->bindValue(1, file);
    if (!query->exec()) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return res;
    }

    if (query->next().rowAvailable) {
        res._tmpfile = query->stringValue(0);
        res._etag = query->baValue(1);
        res._errorCount = query->intValue(2);
        res._valid = true;
    }
    return res;
}

void SyncJournalDb::setDownloadInfo(const QString &file, const DownloadInfo &i)
{
    QMutexLocker locker(&_journalLock);

    if (!checkConnect()) {
        return;
    }

    if (i._valid) {
        const auto query = _statementCache.get(PreparedSqlQueryManager::SetDownloadInfoQuery,
            QByteArrayLiteral("INSERT OR REPLACE INTO downloadinfo (path, tmpfile, etag, errorcount) "
                              "VALUES ( ?1 , ?2, ?3, ?4 )"),
            _database);
        if (!query) {
            qCWarning(lcDbTables) << "database error:" << query->error();
            return;
        }
        query->bindValue(1, file);
        query->bindValue(2, i._tmpfile);
        query->bindValue(3, i._etag);
        query->bindValue(4, i._errorCount);
        if (!query->exec()) {
            qCWarning(lcDbTables) << "database error:" << query->error();
        }
    } else {
        const auto query = _statementCache.get(PreparedSqlQueryManager::DeleteDownloadInfoQuery);
        query->bindValue(1, file);
        if (!query->exec()) {
            qCWarning(lcDbTables) << "database error:" << query->error();
        }
    }
}

QList<SyncJournalDb::DownloadInfo> SyncJournalDb::getAndDeleteStaleDownloadInfos(const QSet<QString> &keep)
{
    QList<DownloadInfo> empty_result;
    QMutexLocker locker(&_journalLock);

    if (!checkConnect()) {
        return empty_result;
    }

    SqlQuery query(_database);
    query.prepare("SELECT tmpfile, etag, errorcount, path FROM downloadinfo");
    if (!query.exec()) {
        qCWarning(lcDbTables) << "database error:" << query.error();
        return empty_result;
    }

    QStringList superfluousPaths;
    QList<DownloadInfo> deleted_entries;

    while (query.next().rowAvailable) {
        const QString file = query.stringValue(3);
        if (!keep.contains(file)) {
            superfluousPaths.append(file);
            DownloadInfo info;
            info._tmpfile = query.stringValue(0);
            info._etag = query.baValue(1);
            info._errorCount = query.intValue(2);
            info._valid = true;
            deleted_entries.append(info);
        }
    }

    const auto deleteQuery = _statementCache.get(PreparedSqlQueryManager::DeleteDownloadInfoQuery);
    // Callers remove the temporary files of what is returned: return nothing unless every
    // row went.
    if (!deleteBatch(*deleteQuery, superfluousPaths)) {
        return empty_result;
    }
    return deleted_entries;
}

int SyncJournalDb::downloadInfoCount()
{
    int re = 0;
    QMutexLocker locker(&_journalLock);

    if (!checkConnect()) {
        return re;
    }

    SqlQuery query("SELECT count(*) FROM downloadinfo", _database);
    if (!query.exec()) {
        sqlFail(QStringLiteral("Count number of downloadinfo entries failed"), query);
        return re;
    }
    if (query.next().rowAvailable) {
        re = query.intValue(0);
    }
    return re;
}

SyncJournalDb::UploadInfo SyncJournalDb::getUploadInfo(const QString &file)
{
    QMutexLocker locker(&_journalLock);

    UploadInfo res;
    if (!checkConnect()) {
        return res;
    }

    const auto query = _statementCache.get(PreparedSqlQueryManager::GetUploadInfoQuery,
        QByteArrayLiteral("SELECT chunk, transferid, errorcount, size, modtime, contentChecksum FROM "
                          "uploadinfo WHERE path=?1"),
        _database);
    if (!query) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return res;
    }
    query->bindValue(1, file);
    if (!query->exec()) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return res;
    }

    if (query->next().rowAvailable) {
        res._chunk = query->intValue(0);
        res._transferid = static_cast<uint>(query->int64Value(1));
        res._errorCount = query->intValue(2);
        res._size = query->int64Value(3);
        res._modtime = query->int64Value(4);
        res._contentChecksum = query->baValue(5);
        res._valid = true;
    }
    return res;
}

void SyncJournalDb::setUploadInfo(const QString &file, const UploadInfo &i)
{
    QMutexLocker locker(&_journalLock);

    if (!checkConnect()) {
        return;
    }

    if (i._valid) {
        const auto query = _statementCache.get(PreparedSqlQueryManager::SetUploadInfoQuery,
            QByteArrayLiteral("INSERT OR REPLACE INTO uploadinfo "
                              "(path, chunk, transferid, errorcount, size, modtime, contentChecksum) "
                              "VALUES ( ?1 , ?2, ?3 , ?4 ,  ?5, ?6 , ?7 )"),
            _database);
        if (!query) {
            qCWarning(lcDbTables) << "database error:" << query->error();
            return;
        }
        query->bindValue(1, file);
        query->bindValue(2, i._chunk);
        query->bindValue(3, i._transferid);
        query->bindValue(4, i._errorCount);
        query->bindValue(5, i._size);
        query->bindValue(6, i._modtime);
        query->bindValue(7, i._contentChecksum);
        if (!query->exec()) {
            qCWarning(lcDbTables) << "database error:" << query->error();
        }
    } else {
        const auto query = _statementCache.get(PreparedSqlQueryManager::DeleteUploadInfoQuery);
        query->bindValue(1, file);
        if (!query->exec()) {
            qCWarning(lcDbTables) << "database error:" << query->error();
        }
    }
}

QList<uint> SyncJournalDb::deleteStaleUploadInfos(const QSet<QString> &keep)
{
    QMutexLocker locker(&_journalLock);
    QList<uint> ids;

    if (!checkConnect()) {
        return ids;
    }

    SqlQuery query(_database);
    query.prepare("SELECT path,transferid FROM uploadinfo");
    if (!query.exec()) {
        return ids;
    }

    QStringList superfluousPaths;
    while (query.next().rowAvailable) {
        const QString file = query.stringValue(0);
        if (!keep.contains(file)) {
            superfluousPaths.append(file);
            ids.append(static_cast<uint>(query.int64Value(1)));
        }
    }

    const auto deleteUploadInfoQuery = _statementCache.get(PreparedSqlQueryManager::DeleteUploadInfoQuery);
    deleteBatch(*deleteUploadInfoQuery, superfluousPaths);
    return ids;
}

QList<SyncJournalDb::PollInfo> SyncJournalDb::getPollInfos()
{
    QMutexLocker locker(&_journalLock);

    QList<PollInfo> res;
    if (!checkConnect()) {
        return res;
    }

    SqlQuery query("SELECT path, modtime, filesize, pollpath FROM async_poll", _database);
    if (!query.exec()) {
        return res;
    }

    while (query.next().rowAvailable) {
        PollInfo info;
        info._path = query.stringValue(0);
        info._modtime = query.int64Value(1);
        info._fileSize = query.int64Value(2);
        info._pollPath = query.stringValue(3);
        res.append(info);
    }
    return res;
}

void SyncJournalDb::setPollInfo(const PollInfo &info)
{
    QMutexLocker locker(&_journalLock);
    if (!checkConnect()) {
        return;
    }

    if (info._pollPath.isEmpty()) {
        qCDebug(lcDbTables) << "Deleting Poll job" << info._path;
        SqlQuery query("DELETE FROM async_poll WHERE path=?", _database);
        query.bindValue(1, info._path);
        if (!query.exec()) {
            sqlFail(QStringLiteral("setPollInfo DELETE FROM async_poll"), query);
        }
    } else {
        SqlQuery query("INSERT OR REPLACE INTO async_poll (path, modtime, filesize, pollpath) VALUES( ? , ? , ? , ? )",
            _database);
        query.bindValue(1, info._path);
        query.bindValue(2, info._modtime);
        query.bindValue(3, info._fileSize);
        query.bindValue(4, info._pollPath);
        if (!query.exec()) {
            sqlFail(QStringLiteral("setPollInfo INSERT OR REPLACE INTO async_poll"), query);
        }
    }
}

// ---- Error blacklist ----

SyncJournalErrorBlacklistRecord SyncJournalDb::errorBlacklistEntry(const QString &file)
{
    QMutexLocker locker(&_journalLock);
    SyncJournalErrorBlacklistRecord entry;

    if (file.isEmpty()) {
        return entry;
    }

    if (!checkConnect()) {
        return entry;
    }

    // Prepared at opening, with the case rule of the local file system.
    const auto query = _statementCache.get(PreparedSqlQueryManager::GetErrorBlacklistQuery);
    query->bindValue(1, file);
    if (!query->exec()) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return entry;
    }

    if (query->next().rowAvailable) {
        entry._lastTryEtag = query->baValue(0);
        entry._lastTryModtime = query->int64Value(1);
        entry._retryCount = query->intValue(2);
        entry._errorString = query->stringValue(3);
        entry._lastTryTime = query->int64Value(4);
        entry._ignoreDuration = query->int64Value(5);
        entry._renameTarget = query->stringValue(6);
        entry._errorCategory = static_cast<SyncJournalErrorBlacklistRecord::Category>(query->intValue(7));
        entry._requestId = query->baValue(8);
        entry._path = file;
    }
    return entry;
}

void SyncJournalDb::setErrorBlacklistEntry(const SyncJournalErrorBlacklistRecord &item)
{
    QMutexLocker locker(&_journalLock);

    qCInfo(lcDbTables) << "Setting blacklist entry for" << item._path << item._retryCount << item._errorString
                       << item._lastTryTime << item._ignoreDuration << item._lastTryModtime << item._lastTryEtag
                       << item._renameTarget << item._errorCategory;

    if (!checkConnect()) {
        return;
    }

    const auto query = _statementCache.get(PreparedSqlQueryManager::SetErrorBlacklistQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO blacklist "
                          "(path, lastTryEtag, lastTryModtime, retrycount, errorstring, lastTryTime, ignoreDuration, "
                          "renameTarget, errorCategory, requestId) "
                          "VALUES ( ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"),
        _database);
    if (!query) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return;
    }

    query->bindValue(1, item._path);
    query->bindValue(2, item._lastTryEtag);
    query->bindValue(3, item._lastTryModtime);
    query->bindValue(4, item._retryCount);
    query->bindValue(5, item._errorString);
    query->bindValue(6, item._lastTryTime);
    query->bindValue(7, item._ignoreDuration);
    query->bindValue(8, item._renameTarget);
    query->bindValue(9, item._errorCategory);
    query->bindValue(10, item._requestId);
    if (!query->exec()) {
        qCWarning(lcDbTables) << "database error:" << query->error();
    }
}

bool SyncJournalDb::deleteStaleErrorBlacklistEntries(const QSet<QString> &keep)
{
    QMutexLocker locker(&_journalLock);

    if (!checkConnect()) {
        return false;
    }

    SqlQuery query(_database);
    query.prepare("SELECT path FROM blacklist");
    if (!query.exec()) {
        return false;
    }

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
    int re = 0;
    QMutexLocker locker(&_journalLock);

    if (!checkConnect()) {
        return re;
    }

    SqlQuery query("SELECT count(*) FROM blacklist", _database);
    if (!query.exec()) {
        sqlFail(QStringLiteral("Count number of blacklist entries failed"), query);
        return re;
    }
    if (query.next().rowAvailable) {
        re = query.intValue(0);
    }
    return re;
}

int SyncJournalDb::wipeErrorBlacklist()
{
    QMutexLocker locker(&_journalLock);
    if (!checkConnect()) {
        return -1;
    }

    SqlQuery query(_database);
    query.prepare("DELETE FROM blacklist");
    if (!query.exec()) {
        sqlFail(QStringLiteral("Deletion of whole blacklist failed"), query);
        return -1;
    }
    return query.numRowsAffected();
}

void SyncJournalDb::wipeErrorBlacklistEntry(const QString &file)
{
    if (file.isEmpty()) {
        return;
    }

    QMutexLocker locker(&_journalLock);
    if (!checkConnect()) {
        return;
    }

    // Exactly this path, whatever the case rule of the lookup.
    SqlQuery query(_database);
    query.prepare("DELETE FROM blacklist WHERE path=?1");
    query.bindValue(1, file);
    if (!query.exec()) {
        sqlFail(QStringLiteral("Deletion of blacklist item failed."), query);
    }
}

void SyncJournalDb::wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Category category)
{
    QMutexLocker locker(&_journalLock);
    if (!checkConnect()) {
        return;
    }

    SqlQuery query(_database);
    query.prepare("DELETE FROM blacklist WHERE errorCategory=?1");
    query.bindValue(1, category);
    if (!query.exec()) {
        sqlFail(QStringLiteral("Deletion of blacklist category failed."), query);
    }
}

// ---- Selective sync and remote-discovery scheduling ----

QStringList SyncJournalDb::getSelectiveSyncList(SelectiveSyncListType type, bool *ok)
{
    QStringList result;
    bool localOk = false;
    if (!ok) {
        TWC_ASSERT(ok);
        ok = &localOk;
    }
    *ok = false;

    QMutexLocker locker(&_journalLock);
    if (!checkConnect()) {
        return result;
    }

    const auto query = _statementCache.get(PreparedSqlQueryManager::GetSelectiveSyncListQuery,
        QByteArrayLiteral("SELECT path FROM selectivesync WHERE type=?1"), _database);
    if (!query) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return result;
    }

    query->bindValue(1, static_cast<int>(type));
    if (!query->exec()) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return result;
    }
    forever {
        const auto next = query->next();
        if (!next.succeeded) {
            qCWarning(lcDbTables) << "database error:" << query->error();
            *ok = false;
            break;
        }
        if (!next.rowAvailable) {
            *ok = true;
            break;
        }
        result.append(Utility::trailingSlashPath(query->stringValue(0)));
    }
    return result;
}

bool SyncJournalDb::setSelectiveSyncList(SelectiveSyncListType type, const QStringList &list)
{
    QMutexLocker locker(&_journalLock);
    if (!checkConnect()) {
        return false;
    }

    startTransaction();

    // The old list is replaced only as a whole: a failure in the middle rolls back to here.
    SqlQuery savepoint("SAVEPOINT selectivesync;", _database);
    if (!savepoint.exec()) {
        qCWarning(lcDbTables) << "SQL error when deleting selective sync list" << list << savepoint.error();
        return false;
    }

    bool failed = false;

    SqlQuery delQuery("DELETE FROM selectivesync WHERE type == ?1", _database);
    delQuery.bindValue(1, static_cast<int>(type));
    if (!delQuery.exec()) {
        qCWarning(lcDbTables) << "SQL error when deleting selective sync list" << list << delQuery.error();
        failed = true;
    }

    if (!failed) {
        SqlQuery insQuery("INSERT INTO selectivesync VALUES (?1, ?2)", _database);
        for (const auto &path : list) {
            insQuery.reset_and_clear_bindings();
            insQuery.bindValue(1, path);
            insQuery.bindValue(2, static_cast<int>(type));
            if (!insQuery.exec()) {
                qCWarning(lcDbTables) << "SQL error when inserting into selective sync" << type << path
                                      << insQuery.error();
                failed = true;
                break;
            }
        }
    }

    if (failed) {
        SqlQuery rollback("ROLLBACK TO SAVEPOINT selectivesync;", _database);
        SqlQuery release("RELEASE SAVEPOINT selectivesync;", _database);
        if (!rollback.exec() || !release.exec()) {
            // Without the savepoint the half-written list could reach the file with the next
            // commit; a closed connection rolls the whole transaction back instead.
            qCWarning(lcDbTables) << "Could not roll back the selective sync list, closing the journal"
                                  << rollback.error() << release.error();
            closeConnection();
            return false;
        }
        qCWarning(lcDbTables) << "Keeping the previous selective sync list of type" << type;
    } else {
        SqlQuery release("RELEASE SAVEPOINT selectivesync;", _database);
        if (!release.exec()) {
            qCWarning(lcDbTables) << "SQL error when storing selective sync list" << list << release.error();
            closeConnection();
            return false;
        }
    }

    commitInternal(QStringLiteral("setSelectiveSyncList"));
    return !failed;
}

namespace {
    enum class ListChange { Add, Remove };
}

static QStringList changeSelectiveSyncList(SyncJournalDb *journal, SyncJournalDb::SelectiveSyncListType type,
    const QString &path, ListChange change, bool *ok)
{
    bool localOk = false;
    if (!ok) {
        ok = &localOk;
    }

    const QString entry = Utility::trailingSlashPath(path);

    bool readOk = false;
    const QStringList current = journal->getSelectiveSyncList(type, &readOk);
    if (!readOk) {
        // Writing back what could be read would silently drop the rest of the list.
        qCWarning(lcDbTables) << "Could not read the selective sync list of type" << type << ", not changing it";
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

void SyncJournalDb::avoidRenamesOnDevaZuru(const QByteArray &path)
{
    QMutexLocker locker(&_journalLock);
    if (!checkConnect()) {
        return;
    }

    // Without file id and inode the next sync cannot take these items for moved ones.
    SqlQuery query(_database);
    query.prepare("UPDATE metadata SET fileid = '', inode = '0' WHERE (path == ?1 OR (path > (?1||'/') AND path < "
                  "(?1||'0')))");
    query.bindValue(1, path);
    if (!query.exec()) {
        sqlFail(QStringLiteral("avoidRenamesOnDevaZuru path: %1").arg(QString::fromUtf8(path)), query);
    }

    // Also make sure this directory, and its parents, will be listed from the server again.
    schedulePathForRemoteDiscovery(path);
}

void SyncJournalDb::schedulePathForRemoteDiscovery(const QByteArray &fileName)
{
    QMutexLocker locker(&_journalLock);
    if (!checkConnect()) {
        return;
    }

    QByteArray argument = fileName;
    if (argument.endsWith('/')) {
        argument.chop(1);
    }

    SqlQuery query(_database);
    // Directories only: a file's etag is compared as it is.
    query.prepare("UPDATE metadata SET md5='_invalid_' WHERE (?1 == path OR (?1 > (path||'/') AND ?1 < "
                  "(path||'0'))) AND type == 2;");
    query.bindValue(1, argument);
    if (!query.exec()) {
        sqlFail(QStringLiteral("schedulePathForRemoteDiscovery path: %1").arg(QString::fromUtf8(fileName)), query);
    }

    // Records written before the next run starts must not store real etags for these again.
    _etagStorageFilter.append(argument + '/');
}

void SyncJournalDb::clearEtagStorageFilter()
{
    _etagStorageFilter.clear();
}

void SyncJournalDb::forceRemoteDiscoveryDevaZuru()
{
    QMutexLocker locker(&_journalLock);
    if (!checkConnect()) {
        return;
    }
    forceRemoteDiscoveryDevaZuruLocked();
}

void SyncJournalDb::forceRemoteDiscoveryDevaZuruLocked()
{
    qCInfo(lcDbTables) << "Forcing remote re-discovery by deleting folder Etags";
    SqlQuery deleteRemoteFolderEtagsQuery(_database);
    deleteRemoteFolderEtagsQuery.prepare("UPDATE metadata SET md5='_invalid_' WHERE type=2;");
    if (!deleteRemoteFolderEtagsQuery.exec()) {
        sqlFail(QStringLiteral("forceRemoteDiscoveryDevaZuruLocked"), deleteRemoteFolderEtagsQuery);
    }
}

// ---- Conflict and case-clash records ----

void SyncJournalDb::setConflictRecord(const ConflictRecord &record)
{
    QMutexLocker locker(&_journalLock);
    if (!checkConnect()) {
        return;
    }

    const auto query = _statementCache.get(PreparedSqlQueryManager::SetConflictRecordQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO conflicts "
                          "(path, baseFileId, baseModtime, baseEtag, basePath) "
                          "VALUES (?1, ?2, ?3, ?4, ?5);"),
        _database);
    if (!query) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return;
    }
    query->bindValue(1, record._path);
    query->bindValue(2, record._baseFileId);
    query->bindValue(3, record._baseModtime);
    query->bindValue(4, record._baseEtag);
    query->bindValue(5, record._initialBasePath);
    if (!query->exec()) {
        qCWarning(lcDbTables) << "database error:" << query->error();
    }
}

ConflictRecord SyncJournalDb::conflictRecord(const QByteArray &path)
{
    ConflictRecord entry;

    QMutexLocker locker(&_journalLock);
    if (!checkConnect()) {
        return entry;
    }

    const auto query = _statementCache.get(PreparedSqlQueryManager::GetConflictRecordQuery,
        QByteArrayLiteral("SELECT baseFileId, baseModtime, baseEtag, basePath FROM conflicts WHERE path=?1;"),
        _database);
    if (!query) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return entry;
    }
    query->bindValue(1, path);
    if (!query->exec()) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return entry;
    }
    const auto next = query->next();
    if (!next.succeeded) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return entry;
    }
    if (!next.rowAvailable) {
        return entry;
    }

    entry._path = path;
    entry._baseFileId = query->baValue(0);
    entry._baseModtime = query->int64Value(1);
    entry._baseEtag = query->baValue(2);
    entry._initialBasePath = query->baValue(3);
    return entry;
}

void SyncJournalDb::deleteConflictRecord(const QByteArray &path)
{
    QMutexLocker locker(&_journalLock);
    if (!checkConnect()) {
        return;
    }

    const auto query = _statementCache.get(PreparedSqlQueryManager::DeleteConflictRecordQuery,
        QByteArrayLiteral("DELETE FROM conflicts WHERE path=?1;"), _database);
    if (!query) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return;
    }
    query->bindValue(1, path);
    if (!query->exec()) {
        qCWarning(lcDbTables) << "database error:" << query->error();
    }
}

QByteArrayList SyncJournalDb::conflictRecordPaths()
{
    QByteArrayList paths;

    QMutexLocker locker(&_journalLock);
    if (!checkConnect()) {
        return paths;
    }

    SqlQuery query(_database);
    query.prepare("SELECT path FROM conflicts");
    if (!query.exec()) {
        qCWarning(lcDbTables) << "database error:" << query.error();
        return paths;
    }

    while (query.next().rowAvailable) {
        paths.append(query.baValue(0));
    }
    return paths;
}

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
            qCWarning(lcDbTables) << "conflictFileBaseName failed to getFileRecordsByFileId: " << conflictName;
        }
    }

    if (result.isEmpty()) {
        result = Utility::conflictFileBaseNameFromPattern(conflictName);
    }
    return result;
}

void SyncJournalDb::setCaseConflictRecord(const ConflictRecord &record)
{
    QMutexLocker locker(&_journalLock);
    if (!checkConnect()) {
        return;
    }

    const auto query = _statementCache.get(PreparedSqlQueryManager::SetCaseClashConflictRecordQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO caseconflicts "
                          "(path, baseFileId, baseModtime, baseEtag, basePath) "
                          "VALUES (?1, ?2, ?3, ?4, ?5);"),
        _database);
    if (!query) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return;
    }
    query->bindValue(1, record._path);
    query->bindValue(2, record._baseFileId);
    query->bindValue(3, record._baseModtime);
    query->bindValue(4, record._baseEtag);
    query->bindValue(5, record._initialBasePath);
    if (!query->exec()) {
        qCWarning(lcDbTables) << "database error:" << query->error();
    }
}

namespace {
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

ConflictRecord SyncJournalDb::caseConflictRecordByBasePath(const QString &baseNamePath)
{
    ConflictRecord entry;

    QMutexLocker locker(&_journalLock);
    if (!checkConnect()) {
        return entry;
    }

    const auto query = _statementCache.get(PreparedSqlQueryManager::GetCaseClashConflictRecordQuery,
        QByteArrayLiteral("SELECT path, baseFileId, baseModtime, baseEtag, basePath FROM caseconflicts "
                          "WHERE basePath=?1;"),
        _database);
    if (!query) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return entry;
    }
    query->bindValue(1, baseNamePath);
    if (!query->exec()) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return entry;
    }
    const auto next = query->next();
    if (!next.succeeded) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return entry;
    }
    if (next.rowAvailable) {
        entry = readCaseConflictRecord(*query);
    }
    return entry;
}

ConflictRecord SyncJournalDb::caseConflictRecordByPath(const QString &path)
{
    ConflictRecord entry;

    QMutexLocker locker(&_journalLock);
    if (!checkConnect()) {
        return entry;
    }

    const auto query = _statementCache.get(PreparedSqlQueryManager::GetCaseClashConflictRecordByPathQuery,
        QByteArrayLiteral("SELECT path, baseFileId, baseModtime, baseEtag, basePath FROM caseconflicts "
                          "WHERE path=?1;"),
        _database);
    if (!query) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return entry;
    }
    query->bindValue(1, path);
    if (!query->exec()) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return entry;
    }
    const auto next = query->next();
    if (!next.succeeded) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return entry;
    }
    if (next.rowAvailable) {
        entry = readCaseConflictRecord(*query);
    }
    return entry;
}

void SyncJournalDb::deleteCaseClashConflictByPathRecord(const QString &path)
{
    QMutexLocker locker(&_journalLock);
    if (!checkConnect()) {
        return;
    }

    const auto query = _statementCache.get(PreparedSqlQueryManager::DeleteCaseClashConflictRecordQuery,
        QByteArrayLiteral("DELETE FROM caseconflicts WHERE path=?1;"), _database);
    if (!query) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return;
    }
    query->bindValue(1, path);
    if (!query->exec()) {
        qCWarning(lcDbTables) << "database error:" << query->error();
    }
}

QByteArrayList SyncJournalDb::caseClashConflictRecordPaths()
{
    QByteArrayList paths;

    QMutexLocker locker(&_journalLock);
    if (!checkConnect()) {
        return paths;
    }

    const auto query = _statementCache.get(PreparedSqlQueryManager::GetAllCaseClashConflictPathQuery,
        QByteArrayLiteral("SELECT path FROM caseconflicts;"), _database);
    if (!query) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return paths;
    }
    if (!query->exec()) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return paths;
    }

    while (query->next().rowAvailable) {
        paths.append(query->baValue(0));
    }
    return paths;
}

// ---- Checksum types, data fingerprint, locked encrypted folders, file table ----

int SyncJournalDb::mapChecksumType(const QByteArray &checksumType)
{
    if (checksumType.isEmpty()) {
        return 0;
    }

    const auto cached = _checksumTypeCache.constFind(checksumType);
    if (cached != _checksumTypeCache.constEnd()) {
        return *cached;
    }

    // Ensure the checksum type is in the table.
    {
        const auto query = _statementCache.get(PreparedSqlQueryManager::InsertChecksumTypeQuery,
            QByteArrayLiteral("INSERT OR IGNORE INTO checksumtype (name) VALUES (?1)"), _database);
        if (!query) {
            qCWarning(lcDbTables) << "database error:" << query->error();
            return 0;
        }
        query->bindValue(1, checksumType);
        if (!query->exec()) {
            qCWarning(lcDbTables) << "database error:" << query->error();
            return 0;
        }
    }

    // Retrieve the id.
    const auto query = _statementCache.get(PreparedSqlQueryManager::GetChecksumTypeIdQuery,
        QByteArrayLiteral("SELECT id FROM checksumtype WHERE name=?1"), _database);
    if (!query) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return 0;
    }
    query->bindValue(1, checksumType);
    if (!query->exec()) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return 0;
    }

    if (!query->next().rowAvailable) {
        qCWarning(lcDbTables) << "No checksum type mapping found for" << checksumType;
        return 0;
    }
    const auto value = query->intValue(0);
    _checksumTypeCache[checksumType] = value;
    return value;
}

QByteArray SyncJournalDb::getChecksumType(int checksumTypeId)
{
    QMutexLocker locker(&_journalLock);
    if (!checkConnect()) {
        return QByteArray();
    }

    const auto query = _statementCache.get(PreparedSqlQueryManager::GetChecksumTypeQuery,
        QByteArrayLiteral("SELECT name FROM checksumtype WHERE id=?1"), _database);
    if (!query) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return QByteArray();
    }
    query->bindValue(1, checksumTypeId);
    if (!query->exec()) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return QByteArray();
    }

    if (!query->next().rowAvailable) {
        qCWarning(lcDbTables) << "No checksum type mapping found for" << checksumTypeId;
        return QByteArray();
    }
    return query->baValue(0);
}

QByteArray SyncJournalDb::dataFingerprint()
{
    QMutexLocker locker(&_journalLock);
    if (!checkConnect()) {
        return QByteArray();
    }

    const auto query = _statementCache.get(PreparedSqlQueryManager::GetDataFingerprintQuery,
        QByteArrayLiteral("SELECT fingerprint FROM datafingerprint"), _database);
    if (!query) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return QByteArray();
    }
    if (!query->exec()) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return QByteArray();
    }

    if (!query->next().rowAvailable) {
        return QByteArray();
    }
    return query->baValue(0);
}

void SyncJournalDb::setDataFingerprint(const QByteArray &dataFingerprint)
{
    QMutexLocker locker(&_journalLock);
    if (!checkConnect()) {
        return;
    }

    const auto setDataFingerprintQuery1 = _statementCache.get(PreparedSqlQueryManager::SetDataFingerprintQuery1,
        QByteArrayLiteral("DELETE FROM datafingerprint;"), _database);
    const auto setDataFingerprintQuery2 = _statementCache.get(PreparedSqlQueryManager::SetDataFingerprintQuery2,
        QByteArrayLiteral("INSERT INTO datafingerprint (fingerprint) VALUES (?1);"), _database);
    if (!setDataFingerprintQuery1 || !setDataFingerprintQuery2) {
        qCWarning(lcDbTables) << "database error:" << setDataFingerprintQuery1->error()
                              << setDataFingerprintQuery2->error();
        return;
    }

    if (!setDataFingerprintQuery1->exec()) {
        qCWarning(lcDbTables) << "database error:" << setDataFingerprintQuery1->error();
    }

    setDataFingerprintQuery2->bindValue(1, dataFingerprint);
    if (!setDataFingerprintQuery2->exec()) {
        qCWarning(lcDbTables) << "database error:" << setDataFingerprintQuery2->error();
    }
}

void SyncJournalDb::setE2EeLockedFolder(const QByteArray &folderId, const QByteArray &folderToken)
{
    QMutexLocker locker(&_journalLock);
    if (!checkConnect()) {
        return;
    }

    const auto query = _statementCache.get(PreparedSqlQueryManager::SetE2EeLockedFolderQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO e2EeLockedFolders (folderId, token) VALUES (?1, ?2);"), _database);
    if (!query) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return;
    }
    query->bindValue(1, folderId);
    query->bindValue(2, folderToken);
    if (!query->exec()) {
        qCWarning(lcDbTables) << "database error:" << query->error();
    }
}

QByteArray SyncJournalDb::e2EeLockedFolder(const QByteArray &folderId)
{
    QMutexLocker locker(&_journalLock);
    if (!checkConnect()) {
        return {};
    }

    const auto query = _statementCache.get(PreparedSqlQueryManager::GetE2EeLockedFolderQuery,
        QByteArrayLiteral("SELECT token FROM e2EeLockedFolders WHERE folderId=?1;"), _database);
    if (!query) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return {};
    }
    query->bindValue(1, folderId);
    if (!query->exec()) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return {};
    }
    if (!query->next().rowAvailable) {
        return {};
    }
    return query->baValue(0);
}

QList<QPair<QByteArray, QByteArray>> SyncJournalDb::e2EeLockedFolders()
{
    QList<QPair<QByteArray, QByteArray>> folderIdsAndTokens;

    QMutexLocker locker(&_journalLock);
    if (!checkConnect()) {
        return folderIdsAndTokens;
    }

    const auto query = _statementCache.get(PreparedSqlQueryManager::GetE2EeLockedFoldersQuery,
        QByteArrayLiteral("SELECT * FROM e2EeLockedFolders"), _database);
    if (!query) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return folderIdsAndTokens;
    }
    if (!query->exec()) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return folderIdsAndTokens;
    }

    while (query->next().rowAvailable) {
        folderIdsAndTokens.append({ query->baValue(0), query->baValue(1) });
    }
    return folderIdsAndTokens;
}

void SyncJournalDb::deleteE2EeLockedFolder(const QByteArray &folderId)
{
    QMutexLocker locker(&_journalLock);
    if (!checkConnect()) {
        return;
    }

    const auto query = _statementCache.get(PreparedSqlQueryManager::DeleteE2EeLockedFolderQuery,
        QByteArrayLiteral("DELETE FROM e2EeLockedFolders WHERE folderId=?1;"), _database);
    if (!query) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return;
    }
    query->bindValue(1, folderId);
    if (!query->exec()) {
        qCWarning(lcDbTables) << "database error:" << query->error();
    }
}

void SyncJournalDb::clearFileTable()
{
    QMutexLocker lock(&_journalLock);
    SqlQuery query(_database);
    query.prepare("DELETE FROM metadata;");
    if (!query.exec()) {
        qCWarning(lcDbTables) << "database error:" << query.error();
        sqlFail(QStringLiteral("clearFileTable"), query);
    }
}

void SyncJournalDb::markVirtualFileForDownloadRecursively(const QByteArray &path)
{
    QMutexLocker lock(&_journalLock);
    if (!checkConnect()) {
        return;
    }

    static_assert(ItemTypeVirtualFile == 4 && ItemTypeVirtualFileDownload == 5, "");
    SqlQuery query("UPDATE metadata SET type=5 WHERE "
                   "((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '') AND type=4;",
        _database);
    query.bindValue(1, path);
    if (!query.exec()) {
        qCWarning(lcDbTables) << "database error:" << query.error();
        // The failure handling closed the connection: the second update has nothing to run on.
        sqlFail(QStringLiteral("markVirtualFileForDownloadRecursively UPDATE metadata SET type=5 path: %1")
                    .arg(QString::fromUtf8(path)),
            query);
        return;
    }

    // Also make sure we will check the directories below, at and above the path.
    query.prepare("UPDATE metadata SET md5='_invalid_' WHERE "
                  "((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '' OR "
                  "(?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0')))) AND type == 2;");
    query.bindValue(1, path);
    if (!query.exec()) {
        qCWarning(lcDbTables) << "database error:" << query.error();
        sqlFail(QStringLiteral("markVirtualFileForDownloadRecursively UPDATE metadata SET md5='_invalid_' path: %1")
                    .arg(QString::fromUtf8(path)),
            query);
    }
}

// ---- Pin states ----

Optional<PinState> SyncJournalDb::PinStateInterface::rawForPath(const QByteArray &path)
{
    QMutexLocker lock(&_db->_journalLock);
    if (!_db->checkConnect()) {
        return {};
    }

    const auto query = _db->_statementCache.get(PreparedSqlQueryManager::GetRawPinStateQuery,
        QByteArrayLiteral("SELECT pinState FROM flags WHERE path == ?1;"), _db->_database);
    if (!query) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return {};
    }
    query->bindValue(1, path);
    if (!query->exec()) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return {};
    }

    const auto next = query->next();
    if (!next.succeeded) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return {};
    }
    // No row: no explicit state of its own.
    if (!next.rowAvailable) {
        return PinState::Inherited;
    }
    return static_cast<PinState>(query->intValue(0));
}

Optional<PinState> SyncJournalDb::PinStateInterface::effectiveForPath(const QByteArray &path)
{
    QMutexLocker lock(&_db->_journalLock);
    if (!_db->checkConnect()) {
        return {};
    }

    // The nearest explicit state: the path's own, then its parents', then the root's.
    const auto query = _db->_statementCache.get(PreparedSqlQueryManager::GetEffectivePinStateQuery,
        QByteArrayLiteral("SELECT pinState FROM flags WHERE"
                          " ((?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0'))) OR path == '')"
                          " AND pinState is not null AND pinState != 0"
                          " ORDER BY length(path) DESC LIMIT 1;"),
        _db->_database);
    if (!query) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return {};
    }
    query->bindValue(1, path);
    if (!query->exec()) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return {};
    }

    const auto next = query->next();
    if (!next.succeeded) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return {};
    }
    // A root without a state of its own behaves as AlwaysLocal.
    if (!next.rowAvailable) {
        return PinState::AlwaysLocal;
    }
    return static_cast<PinState>(query->intValue(0));
}

Optional<PinState> SyncJournalDb::PinStateInterface::effectiveForPathRecursive(const QByteArray &path)
{
    // Two separate journal operations: another thread may change a state in between.
    const auto basePin = effectiveForPath(path);
    if (!basePin) {
        return {};
    }

    QMutexLocker lock(&_db->_journalLock);
    if (!_db->checkConnect()) {
        return {};
    }

    const auto query = _db->_statementCache.get(PreparedSqlQueryManager::GetSubPinsQuery,
        QByteArrayLiteral("SELECT DISTINCT pinState FROM flags WHERE"
                          " ((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '')"
                          " AND pinState is not null and pinState != 0;"),
        _db->_database);
    if (!query) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return {};
    }
    query->bindValue(1, path);
    if (!query->exec()) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return {};
    }

    forever {
        const auto next = query->next();
        if (!next.succeeded) {
            qCWarning(lcDbTables) << "database error:" << query->error();
            return {};
        }
        if (!next.rowAvailable) {
            break;
        }
        const auto subPin = static_cast<PinState>(query->intValue(0));
        if (subPin != *basePin) {
            // Mixed states below the path.
            return PinState::Inherited;
        }
    }
    return *basePin;
}

void SyncJournalDb::PinStateInterface::setForPath(const QByteArray &path, PinState state)
{
    QMutexLocker lock(&_db->_journalLock);
    if (!_db->checkConnect()) {
        return;
    }

    const auto query = _db->_statementCache.get(PreparedSqlQueryManager::SetPinStateQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO flags(path, pinState) VALUES(?1, ?2);"), _db->_database);
    if (!query) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return;
    }
    query->bindValue(1, path);
    query->bindValue(2, state);
    if (!query->exec()) {
        qCWarning(lcDbTables) << "database error:" << query->error();
    }
}

void SyncJournalDb::PinStateInterface::wipeForPathAndBelow(const QByteArray &path)
{
    QMutexLocker lock(&_db->_journalLock);
    if (!_db->checkConnect()) {
        return;
    }

    const auto query = _db->_statementCache.get(PreparedSqlQueryManager::WipePinStateQuery,
        QByteArrayLiteral("DELETE FROM flags WHERE "
                          " ((path == ?1 OR (path > (?1||'/') AND path < (?1||'0'))) OR ?1 == '');"),
        _db->_database);
    if (!query) {
        qCWarning(lcDbTables) << "database error:" << query->error();
        return;
    }
    query->bindValue(1, path);
    if (!query->exec()) {
        qCWarning(lcDbTables) << "database error:" << query->error();
    }
}

Optional<QList<QPair<QByteArray, PinState>>> SyncJournalDb::PinStateInterface::rawList()
{
    QMutexLocker lock(&_db->_journalLock);
    if (!_db->checkConnect()) {
        return {};
    }

    SqlQuery query("SELECT path, pinState FROM flags;", _db->_database);
    if (!query.exec()) {
        qCWarning(lcDbTables) << "SQL Error" << "PinStateInterface::rawList" << query.error();
        _db->close();
        TWC_ASSERT(false);
        return {};
    }

    QList<QPair<QByteArray, PinState>> result;
    forever {
        const auto next = query.next();
        if (!next.succeeded) {
            qCWarning(lcDbTables) << "database error:" << query.error();
            return {};
        }
        if (!next.rowAvailable) {
            break;
        }
        result.append({ query.baValue(0), static_cast<PinState>(query.intValue(1)) });
    }
    return result;
}

SyncJournalDb::PinStateInterface SyncJournalDb::internalPinStates()
{
    return PinStateInterface(this);
}

void SyncJournalDb::deleteStaleFlagsEntries()
{
    QMutexLocker lock(&_journalLock);
    if (!checkConnect()) {
        return;
    }

    // The root's state stays: it has no metadata row.
    SqlQuery delQuery("DELETE FROM flags WHERE path != '' AND path NOT IN (SELECT path from metadata);", _database);
    if (!delQuery.exec()) {
        sqlFail(QStringLiteral("deleteStaleFlagsEntries"), delQuery);
    }
}

} // namespace TWC
