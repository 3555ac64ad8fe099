// The journal's side tables: transfer records, error blacklist, selective-sync lists and
// remote-discovery scheduling, conflict records, checksum types, data fingerprint, locked
// encrypted folders and pin states.

#include "syncjournaldb.h"
#include "syncjournaldb_p.h"

#include "asserts.h"
#include "sqlquery.h"
#include "utility.h"

#include <QLoggingCategory>

#include <algorithm>

namespace TWC {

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

int SyncJournalDb::countRows(const QByteArray &sql, const QString &failContext)
{
    int re = 0;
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

// ---- Transfers ----

SyncJournalDb::DownloadInfo SyncJournalDb::getDownloadInfo(const QString &file)
{
    Entry guard(this);

    DownloadInfo res;
    if (!guard.open()) {
        return res;
    }

    const auto query = statement(PreparedSqlQueryManager::GetDownloadInfoQuery,
        QByteArrayLiteral("SELECT tmpfile, etag, errorcount FROM downloadinfo WHERE path=?1"));
    if (execStatement(query, file) && query->next().rowAvailable) {
        res._tmpfile = query->stringValue(0);
        res._etag = query->baValue(1);
        res._errorCount = query->intValue(2);
        res._valid = true;
    }
    return res;
}

void SyncJournalDb::setDownloadInfo(const QString &file, const DownloadInfo &i)
{
    Entry guard(this);

    if (!guard.open()) {
        return;
    }

    if (i._valid) {
        execCached(PreparedSqlQueryManager::SetDownloadInfoQuery,
            QByteArrayLiteral("INSERT OR REPLACE INTO downloadinfo (path, tmpfile, etag, errorcount) "
                              "VALUES ( ?1 , ?2, ?3, ?4 )"),
            file, i._tmpfile, i._etag, i._errorCount);
    } else {
        execStatement(_statementCache.get(PreparedSqlQueryManager::DeleteDownloadInfoQuery), file);
    }
}

QList<SyncJournalDb::DownloadInfo> SyncJournalDb::getAndDeleteStaleDownloadInfos(const QSet<QString> &keep)
{
    QList<DownloadInfo> empty_result;
    Entry guard(this);

    if (!guard.open()) {
        return empty_result;
    }

    SqlQuery query(_database);
    query.prepare("SELECT tmpfile, etag, errorcount, path FROM downloadinfo");
    if (!query.exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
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
    return countRows(
        "SELECT count(*) FROM downloadinfo", QStringLiteral("Count number of downloadinfo entries failed"));
}

SyncJournalDb::UploadInfo SyncJournalDb::getUploadInfo(const QString &file)
{
    Entry guard(this);

    UploadInfo res;
    if (!guard.open()) {
        return res;
    }

    const auto query = statement(PreparedSqlQueryManager::GetUploadInfoQuery,
        QByteArrayLiteral("SELECT chunk, transferid, errorcount, size, modtime, contentChecksum FROM "
                          "uploadinfo WHERE path=?1"));
    if (execStatement(query, file) && query->next().rowAvailable) {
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
    Entry guard(this);

    if (!guard.open()) {
        return;
    }

    if (i._valid) {
        execCached(PreparedSqlQueryManager::SetUploadInfoQuery,
            QByteArrayLiteral("INSERT OR REPLACE INTO uploadinfo "
                              "(path, chunk, transferid, errorcount, size, modtime, contentChecksum) "
                              "VALUES ( ?1 , ?2, ?3 , ?4 ,  ?5, ?6 , ?7 )"),
            file, i._chunk, i._transferid, i._errorCount, i._size, i._modtime, i._contentChecksum);
    } else {
        execStatement(_statementCache.get(PreparedSqlQueryManager::DeleteUploadInfoQuery), file);
    }
}

QList<uint> SyncJournalDb::deleteStaleUploadInfos(const QSet<QString> &keep)
{
    Entry guard(this);
    QList<uint> ids;

    if (!guard.open()) {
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
    Entry guard(this);

    QList<PollInfo> res;
    if (!guard.open()) {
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
    Entry guard(this);
    if (!guard.open()) {
        return;
    }

    if (info._pollPath.isEmpty()) {
        qCDebug(lcDb) << "Deleting Poll job" << info._path;
        execOrFail("DELETE FROM async_poll WHERE path=?", QStringLiteral("setPollInfo DELETE FROM async_poll"),
            info._path);
    } else {
        execOrFail("INSERT OR REPLACE INTO async_poll (path, modtime, filesize, pollpath) VALUES( ? , ? , ? , ? )",
            QStringLiteral("setPollInfo INSERT OR REPLACE INTO async_poll"), info._path, info._modtime,
            info._fileSize, info._pollPath);
    }
}

// ---- Error blacklist ----

SyncJournalErrorBlacklistRecord SyncJournalDb::errorBlacklistEntry(const QString &file)
{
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
    return countRows("SELECT count(*) FROM blacklist", QStringLiteral("Count number of blacklist entries failed"));
}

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

void SyncJournalDb::schedulePathForRemoteDiscovery(const QByteArray &fileName)
{
    Entry guard(this);
    if (!guard.open()) {
        return;
    }

    QByteArray argument = fileName;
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

void SyncJournalDb::clearEtagStorageFilter()
{
    _etagStorageFilter.clear();
}

void SyncJournalDb::forceRemoteDiscoveryDevaZuru()
{
    Entry guard(this);
    if (!guard.open()) {
        return;
    }
    forceRemoteDiscoveryDevaZuruLocked();
}

void SyncJournalDb::forceRemoteDiscoveryDevaZuruLocked()
{
    qCInfo(lcDb) << "Forcing remote re-discovery by deleting folder Etags";
    execOrFail(
        "UPDATE metadata SET md5='_invalid_' WHERE type=2;", QStringLiteral("forceRemoteDiscoveryDevaZuruLocked"));
}

// ---- Conflict and case-clash records ----

void SyncJournalDb::setConflictRecord(const ConflictRecord &record)
{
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

void SyncJournalDb::deleteCaseClashConflictByPathRecord(const QString &path)
{
    Entry guard(this);
    if (!guard.open()) {
        return;
    }

    execCached(PreparedSqlQueryManager::DeleteCaseClashConflictRecordQuery,
        QByteArrayLiteral("DELETE FROM caseconflicts WHERE path=?1;"), path);
}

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
    if (!execCached(PreparedSqlQueryManager::InsertChecksumTypeQuery,
            QByteArrayLiteral("INSERT OR IGNORE INTO checksumtype (name) VALUES (?1)"), checksumType)) {
        return 0;
    }

    // Retrieve the id.
    const auto query = statement(PreparedSqlQueryManager::GetChecksumTypeIdQuery,
        QByteArrayLiteral("SELECT id FROM checksumtype WHERE name=?1"));
    if (!execStatement(query, checksumType)) {
        return 0;
    }

    if (!query->next().rowAvailable) {
        qCWarning(lcDb) << "No checksum type mapping found for" << checksumType;
        return 0;
    }
    const auto value = query->intValue(0);
    _checksumTypeCache[checksumType] = value;
    return value;
}

QByteArray SyncJournalDb::getChecksumType(int checksumTypeId)
{
    Entry guard(this);
    if (!guard.open()) {
        return QByteArray();
    }

    const auto query = statement(
        PreparedSqlQueryManager::GetChecksumTypeQuery, QByteArrayLiteral("SELECT name FROM checksumtype WHERE id=?1"));
    if (!execStatement(query, checksumTypeId)) {
        return QByteArray();
    }

    if (!query->next().rowAvailable) {
        qCWarning(lcDb) << "No checksum type mapping found for" << checksumTypeId;
        return QByteArray();
    }
    return query->baValue(0);
}

QByteArray SyncJournalDb::dataFingerprint()
{
    Entry guard(this);
    if (!guard.open()) {
        return QByteArray();
    }

    const auto query = statement(
        PreparedSqlQueryManager::GetDataFingerprintQuery, QByteArrayLiteral("SELECT fingerprint FROM datafingerprint"));
    if (!execStatement(query) || !query->next().rowAvailable) {
        return QByteArray();
    }
    return query->baValue(0);
}

void SyncJournalDb::setDataFingerprint(const QByteArray &dataFingerprint)
{
    Entry guard(this);
    if (!guard.open()) {
        return;
    }

    const auto setDataFingerprintQuery1 =
        statement(PreparedSqlQueryManager::SetDataFingerprintQuery1, QByteArrayLiteral("DELETE FROM datafingerprint;"));
    const auto setDataFingerprintQuery2 = statement(PreparedSqlQueryManager::SetDataFingerprintQuery2,
        QByteArrayLiteral("INSERT INTO datafingerprint (fingerprint) VALUES (?1);"));
    if (!setDataFingerprintQuery1 || !setDataFingerprintQuery2) {
        qCWarning(lcDb) << "database error:" << setDataFingerprintQuery1->error()
                              << setDataFingerprintQuery2->error();
        return;
    }

    execStatement(setDataFingerprintQuery1);
    execStatement(setDataFingerprintQuery2, dataFingerprint);
}

void SyncJournalDb::setE2EeLockedFolder(const QByteArray &folderId, const QByteArray &folderToken)
{
    Entry guard(this);
    if (!guard.open()) {
        return;
    }

    execCached(PreparedSqlQueryManager::SetE2EeLockedFolderQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO e2EeLockedFolders (folderId, token) VALUES (?1, ?2);"), folderId,
        folderToken);
}

QByteArray SyncJournalDb::e2EeLockedFolder(const QByteArray &folderId)
{
    Entry guard(this);
    if (!guard.open()) {
        return {};
    }

    const auto query = statement(PreparedSqlQueryManager::GetE2EeLockedFolderQuery,
        QByteArrayLiteral("SELECT token FROM e2EeLockedFolders WHERE folderId=?1;"));
    if (!execStatement(query, folderId) || !query->next().rowAvailable) {
        return {};
    }
    return query->baValue(0);
}

QList<QPair<QByteArray, QByteArray>> SyncJournalDb::e2EeLockedFolders()
{
    QList<QPair<QByteArray, QByteArray>> folderIdsAndTokens;

    Entry guard(this);
    if (!guard.open()) {
        return folderIdsAndTokens;
    }

    const auto query = statement(
        PreparedSqlQueryManager::GetE2EeLockedFoldersQuery, QByteArrayLiteral("SELECT * FROM e2EeLockedFolders"));
    if (execStatement(query)) {
        while (query->next().rowAvailable) {
            folderIdsAndTokens.append({ query->baValue(0), query->baValue(1) });
        }
    }
    return folderIdsAndTokens;
}

void SyncJournalDb::deleteE2EeLockedFolder(const QByteArray &folderId)
{
    Entry guard(this);
    if (!guard.open()) {
        return;
    }

    execCached(PreparedSqlQueryManager::DeleteE2EeLockedFolderQuery,
        QByteArrayLiteral("DELETE FROM e2EeLockedFolders WHERE folderId=?1;"), folderId);
}

void SyncJournalDb::clearFileTable()
{
    QMutexLocker lock(&_journalLock);
    SqlQuery query("DELETE FROM metadata;", _database);
    if (!query.exec()) {
        warnDatabaseError(query);
        sqlFail(QStringLiteral("clearFileTable"), query);
    }
}

void SyncJournalDb::markVirtualFileForDownloadRecursively(const QByteArray &path)
{
    Entry guard(this);
    if (!guard.open()) {
        return;
    }

    static_assert(ItemTypeVirtualFile == 4 && ItemTypeVirtualFileDownload == 5, "");
    SqlQuery query("UPDATE metadata SET type=5 WHERE "
                   "((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '') AND type=4;",
        _database);
    query.bindValue(1, path);
    if (!query.exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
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
        qCWarning(lcDb) << "database error:" << query.error();
        sqlFail(QStringLiteral("markVirtualFileForDownloadRecursively UPDATE metadata SET md5='_invalid_' path: %1")
                    .arg(QString::fromUtf8(path)),
            query);
    }
}

// ---- Pin states ----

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
    const auto findOtherPin = [&mixed, &basePin](SqlQuery &row) {
        // Mixed states below the path.
        mixed = static_cast<PinState>(row.intValue(0)) != *basePin;
        return !mixed;
    };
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

    _db->execCached(PreparedSqlQueryManager::SetPinStateQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO flags(path, pinState) VALUES(?1, ?2);"), path, state);
}

void SyncJournalDb::PinStateInterface::wipeForPathAndBelow(const QByteArray &path)
{
    Entry guard(_db);
    if (!guard.open()) {
        return;
    }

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
