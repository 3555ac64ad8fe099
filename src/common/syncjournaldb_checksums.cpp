// Checksum types, the data fingerprint, locked encrypted folders and whole-table metadata updates.

#include "syncjournaldb.h"
#include "syncjournaldb_p.h"

#include "sqlquery.h"

#include <QLoggingCategory>

namespace TWC {

// Maps a checksum type name to its row id in checksumtype. An empty name gives 0, and so does any
// failure, so a caller stores the same value for "no checksum type" as for a failed lookup. The
// caller holds the lock and has opened the journal.
int SyncJournalDb::mapChecksumType(const QByteArray &checksumType)
{
    if (checksumType.isEmpty()) {
        return 0;
    }

    // A cached name skips both statements. Only ids that were read back successfully ever enter
    // the cache, so a failed lookup is tried again on the next call.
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

// The reverse of mapChecksumType. Id 0, an unknown id or a failed statement all give an empty
// array.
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
    // An empty table gives the same empty answer as a failed statement.
    if (!execStatement(query) || !query->next().rowAvailable) {
        return QByteArray();
    }
    return query->baValue(0);
}

// Replaces the fingerprint by deleting every row and then inserting one. This leaves only the new
// row for dataFingerprint's unfiltered SELECT to read.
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
    // Both statements are prepared before either runs. If one cannot be prepared, the old
    // fingerprint is left as it was.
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

    // INSERT OR REPLACE keeps one token per folder id; a second lock of the same folder overwrites
    // the earlier token.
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

    // The columns are read by position: column 0 is the folder id and column 1 the token. This
    // relies on the table's column order.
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

// Takes the lock directly instead of an Entry, so this operation does not open the journal first.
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

    // The SQL below uses the literals 4 and 5. This assertion stops the build if the enum values
    // they stand for ever change.
    static_assert(ItemTypeVirtualFile == 4 && ItemTypeVirtualFileDownload == 5, "");
    // Selects everything strictly below path, because '0' follows '/' in byte order. For path "a",
    // "a/b" lies between "a/" and "a0", while "ab" sorts after "a0" and "a" itself is not greater
    // than "a/". An empty path matches every row. Only virtual files of type 4 become type 5.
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

} // namespace TWC
