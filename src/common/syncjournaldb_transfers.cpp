// The journal's transfer records: downloads, uploads and pending polls.

#include "syncjournaldb.h"
#include "syncjournaldb_p.h"

#include "sqlquery.h"

#include <QLoggingCategory>

namespace TWC {

// Looks the path up in downloadinfo and fills res from the first matching row. _valid is set only
// once a row was read, so an unopened journal, a failed query and an unknown path all return res
// untouched.
SyncJournalDb::DownloadInfo SyncJournalDb::getDownloadInfo(const QString &file)
{
    // Every method here opens the journal through guard first and returns early, without touching
    // the database, when that fails.
    Entry guard(this);

    DownloadInfo res;
    if (!guard.open()) {
        return res;
    }

    // The path binds to ?1. The reads below rely on tmpfile, etag and errorcount coming back as
    // columns 0 to 2, in that order.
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

    // _valid picks the operation. A valid info is written with INSERT OR REPLACE, so a row that
    // clashes with it on a unique key is replaced rather than duplicated. An invalid one deletes
    // the path's row.
    if (i._valid) {
        execCached(PreparedSqlQueryManager::SetDownloadInfoQuery,
            QByteArrayLiteral("INSERT OR REPLACE INTO downloadinfo (path, tmpfile, etag, errorcount) "
                              "VALUES ( ?1 , ?2, ?3, ?4 )"),
            file, i._tmpfile, i._etag, i._errorCount);
    } else {
        execStatement(_statementCache.get(PreparedSqlQueryManager::DeleteDownloadInfoQuery), file);
    }
}

// Finds every download row whose path is not in keep, deletes those rows in one batch and returns
// their infos. An empty keep selects every row.
QList<SyncJournalDb::DownloadInfo> SyncJournalDb::getAndDeleteStaleDownloadInfos(const QSet<QString> &keep)
{
    QList<DownloadInfo> empty_result;
    Entry guard(this);

    if (!guard.open()) {
        return empty_result;
    }

    // This scan runs a fresh query on _database rather than a cached statement. The path comes
    // last, as column 3.
    SqlQuery query(_database);
    query.prepare("SELECT tmpfile, etag, errorcount, path FROM downloadinfo");
    if (!query.exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return empty_result;
    }

    QStringList superfluousPaths;
    QList<DownloadInfo> deleted_entries;

    // Example: rows for a, b and c with keep {b} give superfluousPaths [a, c] and deleted_entries
    // with the infos of a and c, in the order the rows arrive.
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

// Same pattern as getDownloadInfo: the first row for the path fills res, and only then is res
// marked valid.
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
        // Read as 64 bits and narrowed to uint, so ids up to 4294967295 come back whole; any
        // higher bits are dropped.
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

    // As in setDownloadInfo, _valid chooses between writing all seven columns and deleting the
    // path's row.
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

// Deletes every upload row whose path is not in keep and returns their transfer ids. The ids are
// returned whatever deleteBatch reports, while a failed SELECT gives an empty list and no log
// line.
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

// Reads every pending poll row. The SELECT has no ORDER BY, so the list follows the order the
// database yields. An unopened journal or a failed query gives an empty list.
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

    // An empty _pollPath means the path's row is deleted; otherwise the row is written with INSERT
    // OR REPLACE.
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

} // namespace TWC
