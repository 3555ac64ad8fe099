// File records of the journal: single rows, listings, local metadata, encrypted-folder
// records and the key-value store.

#include "syncjournaldb.h"
#include "syncjournaldb_p.h"

#include "asserts.h"
#include "checksums.h"
#include "sqlquery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

namespace TWC {

namespace {

    // Every record query reads the same columns in this order; fillFileRecordFromGetQuery
    // depends on it.
    const QByteArray recordQueryPrefix = QByteArrayLiteral(
        "SELECT path, inode, modtime, type, md5, fileid, remotePerm, filesize,  ignoredChildrenRemote, "
        "contentchecksumtype.name || ':' || contentChecksum, e2eMangledName, isE2eEncrypted, "
        "e2eCertificateFingerprint,   lock, lockOwnerDisplayName, lockOwnerId, lockType, lockOwnerEditor, lockTime, "
        "lockTimeout, lockToken, isShared, lastShareStateFetchedTimestmap,   sharedByMe, isLivePhoto, livePhotoFile, "
        "quotaBytesUsed, quotaBytesAvailable FROM metadata  LEFT JOIN checksumtype as contentchecksumtype ON "
        "metadata.contentChecksumTypeId == contentchecksumtype.id");

    // Appends a WHERE or ORDER BY clause to the shared column list; the space is added here, so
    // clauses need no leading blank.
    QByteArray recordQuery(const char *clause)
    {
        return recordQueryPrefix + ' ' + clause;
    }

    // The type column may hold a value this version does not know (a newer client, a
    // damaged row). Converting such a number to the enumeration would be undefined, so it
    // reads as an entry that is not synchronised.
    ItemType itemTypeFromDb(qint64 value)
    {
        // Any number from ItemTypeFile to ItemTypeVirtualDirectory inclusive is taken as it is;
        // everything else, negative values included, becomes ItemTypeSkip after a warning.
        if (value < ItemTypeFile || value > ItemTypeVirtualDirectory) {
            qCWarning(lcDb) << "Unknown item type in the journal:" << value;
            return ItemTypeSkip;
        }
        return static_cast<ItemType>(value);
    }

// The statement text is only needed when the slot is empty; build it once per process.
#define RECORD_QUERY(clause)                                                                      \
    [] {                                                                                           \
        static const QByteArray sql = recordQuery(clause);                                         \
        return sql;                                                                                \
    }()

    // Column indexes follow recordQueryPrefix one to one; index 12, the certificate fingerprint,
    // is selected but not copied into the record. Integer flags count as true when greater than
    // zero, and the checksum header arrives already joined as "type:checksum" by the SQL.
    void fillFileRecordFromGetQuery(SyncJournalFileRecord &rec, SqlQuery &query)
    {
        rec._path = query.baValue(0);
        rec._inode = static_cast<quint64>(query.int64Value(1));
        rec._modtime = query.int64Value(2);
        rec._type = itemTypeFromDb(query.int64Value(3));
        rec._etag = query.baValue(4);
        rec._fileId = query.baValue(5);
        rec._remotePerm = RemotePermissions::fromDbValue(query.baValue(6));
        rec._fileSize = query.int64Value(7);
        rec._serverHasIgnoredFiles = query.intValue(8) > 0;
        rec._checksumHeader = query.baValue(9);
        rec._e2eMangledName = query.baValue(10);
        rec._e2eEncryptionStatus = static_cast<EncryptionStatusEnums::JournalDbEncryptionStatus>(query.intValue(11));
        rec._lockstate._locked = query.intValue(13) > 0;
        rec._lockstate._lockOwnerDisplayName = query.stringValue(14);
        rec._lockstate._lockOwnerId = query.stringValue(15);
        rec._lockstate._lockOwnerType = query.int64Value(16);
        rec._lockstate._lockEditorApp = query.stringValue(17);
        rec._lockstate._lockTime = query.int64Value(18);
        rec._lockstate._lockTimeout = query.int64Value(19);
        rec._lockstate._lockToken = query.stringValue(20);
        rec._isShared = query.intValue(21) > 0;
        rec._lastShareStateFetchedTimestamp = query.int64Value(22);
        rec._sharedByMe = query.intValue(23) > 0;
        rec._isLivePhoto = query.intValue(24) > 0;
        rec._livePhotoFile = query.stringValue(25);
        rec._folderQuota.bytesUsed = query.int64Value(26);
        rec._folderQuota.bytesAvailable = query.int64Value(27);
    }

    // The lookup of the one record a key names. When running or stepping fails, the journal is
    // closed, so that the next operation opens it anew.
    template <typename Key, typename WarnStepFailure>
    bool readRecordOrClose(SyncJournalDb &journal, const PreparedSqlQuery &query, const Key &key,
        SyncJournalFileRecord *rec, const WarnStepFailure &warnStepFailure)
    {
        // A statement that could not be prepared only warns and leaves the journal open; failures
        // of exec or of stepping close it. Without a row, rec keeps the path its caller cleared
        // while the call still succeeds.
        if (!query) {
            qCWarning(lcDb) << "database error:" << query->error();
            return false;
        }

        query->bindValue(1, key);

        if (!query->exec()) {
            qCWarning(lcDb) << "database error:" << query->error();
            journal.close();
            return false;
        }

        // Only the first row is read; a key that matches several rows yields whichever the
        // statement returns first.
        const auto next = query->next();
        if (!next.succeeded) {
            warnStepFailure(query->error());
            journal.close();
            return false;
        }
        if (next.rowAvailable) {
            fillFileRecordFromGetQuery(*rec, *query);
        }
        return true;
    }

} // namespace

// The statement must have run already. Each row is decoded into a fresh record and handed to
// rowCallback; a failure to step is warned about by readRows and ends the listing with false.
bool SyncJournalDb::runRecordQuery(SqlQuery &query, const RowCallback &rowCallback, const QByteArray *childrenOf)
{
    return readRows(query, [&](SqlQuery &row) {
        // One record at a time, so that a listing of the whole table needs memory for one.
        SyncJournalFileRecord rec;
        fillFileRecordFromGetQuery(rec, row);

        // childrenOf, when given, keeps only direct children of that path, a check on listings
        // that select by a hash of the parent. With childrenOf "A": "A/b" passes (no '/' from
        // index 2 on); "A/b/c" is dropped (a '/' at index 3); "B/x" fails the prefix test.
        if (childrenOf) {
            // A different directory's child whose parent hash collides with the wanted one.
            if (!rec._path.startsWith(*childrenOf) || rec._path.indexOf('/', childrenOf->size() + 1) != -1) {
                qCWarning(lcDb) << "hash collision" << *childrenOf << rec.path();
                return;
            }
        }
        rowCallback(rec);
    });
}

// Writes the whole record in one INSERT OR REPLACE keyed by the path's hash. The copy lets the
// etag filter change the etag without touching the caller's record. A non-positive modtime is
// logged as critical but still written.
Result<void, QString> SyncJournalDb::setFileRecord(const SyncJournalFileRecord &_record)
{
    SyncJournalFileRecord record = _record;
    Entry guard(this);

    if (record._modtime <= 0) {
        qCCritical(lcDb) << "invalid modification time" << record._path << record._modtime;
    }

    if (!_etagStorageFilter.isEmpty()) {
        // A directory scheduled for remote discovery, or a parent of one, must keep the
        // "_invalid_" etag until the filter is cleared.
        const QByteArray prefix = record._path + "/";
        for (const auto &it : std::as_const(_etagStorageFilter)) {
            // With a filter entry "A/b/c", writing "A/b" (prefix "A/b/") or "A" stores
            // "_invalid_", while "A/bc" keeps its etag because "A/bc/" is no prefix of that entry.
            if (it.startsWith(prefix)) {
                qCInfo(lcDb) << "Filtered writing the etag of" << prefix << "because it is a prefix of" << it;
                record._etag = "_invalid_";
                break;
            }
        }
    }

    qCInfo(lcDb) << "Updating file record for path:" << record.path() << "inode:" << record._inode
                        << "modtime:" << record._modtime << "type:" << record._type << "etag:" << record._etag
                        << "fileId:" << record._fileId << "remotePerm:" << record._remotePerm.toString()
                        << "fileSize:" << record._fileSize << "checksum:" << record._checksumHeader
                        << "e2eMangledName:" << record.e2eMangledName() << "isE2eEncrypted:" << record.isE2eEncrypted()
                        << "lock:" << (record._lockstate._locked ? "true" : "false")
                        << "lock owner type:" << record._lockstate._lockOwnerType
                        << "lock owner:" << record._lockstate._lockOwnerDisplayName
                        << "lock owner id:" << record._lockstate._lockOwnerId
                        << "lock editor:" << record._lockstate._lockEditorApp << "sharedByMe:" << record._sharedByMe
                        << "isShared:" << record._isShared
                        << "lastShareStateFetchedTimestamp:" << record._lastShareStateFetchedTimestamp
                        << "isLivePhoto" << record._isLivePhoto << "livePhotoFile" << record._livePhotoFile
                        << "folderQuota - bytesUsed:" << record._folderQuota.bytesUsed
                        << "bytesAvailable:" << record._folderQuota.bytesAvailable;

    // The hash is computed before the journal is opened; an open failure returns a translated
    // message as the Result's error.
    const qint64 phash = getPHash(record._path);
    if (!guard.open()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return tr("Failed to connect database.");
    }

    const int plen = static_cast<int>(record._path.length());

    // Empty etags and ids are stored as empty texts, never as NULL.
    QByteArray etag(record._etag);
    if (etag.isEmpty()) {
        etag = "";
    }
    QByteArray fileId(record._fileId);
    if (fileId.isEmpty()) {
        fileId = "";
    }
    const QByteArray remotePerm = record._remotePerm.toDbValue();
    QByteArray checksumType;
    QByteArray checksum;
    if (!parseChecksumHeader(record._checksumHeader, &checksumType, &checksum)) {
        // A header without ":" carries no usable checksum.
        checksumType.clear();
        checksum.clear();
    }
    const int contentChecksumTypeId = mapChecksumType(checksumType);

    // Placeholders ?1 to ?34 follow the column list one to one; the values passed to execStatement
    // below must keep exactly that order.
    const auto query = statement(PreparedSqlQueryManager::SetFileRecordQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO metadata "
                          "(phash, pathlen, path, inode, uid, gid, mode, modtime, type, md5, fileid, remotePerm, "
                          "filesize, ignoredChildrenRemote, contentChecksum, contentChecksumTypeId, e2eMangledName, "
                          "isE2eEncrypted, e2eCertificateFingerprint, lock, lockType, lockOwnerDisplayName, "
                          "lockOwnerId, lockOwnerEditor, lockTime, lockTimeout, lockToken, isShared, "
                          "lastShareStateFetchedTimestmap, sharedByMe, isLivePhoto, livePhotoFile, quotaBytesUsed, "
                          "quotaBytesAvailable) "
                          "VALUES (?1 , ?2, ?3 , ?4 , ?5 , ?6 , ?7,  ?8 , ?9 , ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
                          "?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, "
                          "?34);"));
    // uid, gid and mode (5 to 7) are not used.
    if (!execStatement(query, phash, plen, record._path, record._inode, 0, 0, 0, record._modtime, record._type, etag,
            fileId, remotePerm, record._fileSize, record._serverHasIgnoredFiles ? 1 : 0, checksum,
            contentChecksumTypeId, record._e2eMangledName, record._e2eEncryptionStatus, QByteArray(),
            record._lockstate._locked ? 1 : 0, record._lockstate._lockOwnerType,
            record._lockstate._lockOwnerDisplayName, record._lockstate._lockOwnerId, record._lockstate._lockEditorApp,
            record._lockstate._lockTime, record._lockstate._lockTimeout, record._lockstate._lockToken,
            record._isShared, record._lastShareStateFetchedTimestamp, record._sharedByMe, record._isLivePhoto,
            record._livePhotoFile, record._folderQuota.bytesUsed, record._folderQuota.bytesAvailable)) {
        // The statement's error text becomes the error of the Result, and _metadataEmpty keeps its
        // old value.
        return query->error();
    }

    // Lookups may trust the table from now on.
    _metadataEmpty = false;
    return {};
}

// Shared path of the single-record lookups, and the order of checks matters: the output is cleared
// first, a journal known to have no records answers success without opening the file, an open
// failure answers false, and an empty key answers success with no lookup. Only then does
// readRecordOrClose run the cached statement.
template <typename Key, typename WarnStepFailure>
bool SyncJournalDb::getFileRecordByKey(PreparedSqlQueryManager::Key statementKey, const QByteArray &sql,
    bool keyIsEmpty, const Key &key, SyncJournalFileRecord *rec, const WarnStepFailure &warnStepFailure)
{
    Entry guard(this);

    // Reset the output, so that an early return leaves it invalid.
    rec->_path.clear();

    if (_metadataEmpty) {
        return true;
    }

    if (!guard.open()) {
        return false;
    }

    if (keyIsEmpty) {
        return true;
    }

    return readRecordOrClose(*this, statement(statementKey, sql), key, rec, warnStepFailure);
}

// Looks up by the hash of the path; an empty filename succeeds with an emptied record. A failure
// to step logs the filename together with the error.
bool SyncJournalDb::getFileRecord(const QByteArray &filename, SyncJournalFileRecord *rec)
{
    return getFileRecordByKey(PreparedSqlQueryManager::GetFileRecordQuery, RECORD_QUERY("WHERE phash=?1"),
        filename.isEmpty(), getPHash(filename), rec, [&filename](const QString &error) {
            qCWarning(lcDb) << "No journal entry found for" << filename << "Error:" << error;
        });
}

// Same sequence as getFileRecord, keyed by the mangled name itself rather than by a hash.
bool SyncJournalDb::getFileRecordByE2eMangledName(const QString &mangledName, SyncJournalFileRecord *rec)
{
    return getFileRecordByKey(PreparedSqlQueryManager::GetFileRecordQueryByMangledName,
        RECORD_QUERY("WHERE e2eMangledName=?1"), mangledName.isEmpty(), mangledName, rec,
        [&mangledName](const QString &error) {
            qCWarning(lcDb) << "No journal entry found for mangled name" << mangledName << "Error: " << error;
        });
}

// Inode 0 counts as no inode and succeeds with no lookup. Unlike the hash lookup, this one goes
// through readFirstRow, so a failure only warns and leaves the journal open.
bool SyncJournalDb::getFileRecordByInode(quint64 inode, SyncJournalFileRecord *rec)
{
    Entry guard(this);

    rec->_path.clear();

    if (!inode || _metadataEmpty) {
        return true;
    }

    if (!guard.open()) {
        return false;
    }

    return readFirstRow(
        statement(PreparedSqlQueryManager::GetFileRecordQueryByInode, RECORD_QUERY("WHERE inode=?1")),
        [rec](SqlQuery &row) { fillFileRecordFromGetQuery(*rec, row); }, inode);
}

// The path's own row goes by hash; the recursive step then removes every row whose path lies under
// filename + "/", so a sibling like "A-b" survives deleting "A". When the first delete fails, the
// second is not tried.
bool SyncJournalDb::deleteFileRecord(const QString &filename, bool recursively)
{
    Entry guard(this);

    if (!guard.open()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }

    // Always delete the row of the path itself: it may be a file.
    if (!execCached(PreparedSqlQueryManager::DeleteFileRecordPhash,
            QByteArrayLiteral("DELETE FROM metadata WHERE phash=?1"), getPHash(filename.toUtf8()))) {
        return false;
    }
    return !recursively
        || execCached(PreparedSqlQueryManager::DeleteFileRecordRecursively,
            QByteArrayLiteral("DELETE FROM metadata WHERE (path > (?1||'/') AND path < (?1||'0'))"), filename);
}

// Several records may share one file id, and each matching row reaches rowCallback. An empty id,
// or a journal without records, succeeds with no rows and without opening the file.
bool SyncJournalDb::getFileRecordsByFileId(const QByteArray &fileId, const RowCallback &rowCallback)
{
    Entry guard(this);

    if (fileId.isEmpty() || _metadataEmpty) {
        return true;
    }

    if (!guard.open()) {
        return false;
    }

    const auto query =
        statement(PreparedSqlQueryManager::GetFileRecordQueryByFileId, RECORD_QUERY("WHERE fileid=?1"));
    // No childrenOf is passed, so every matching row reaches the callback.
    return execStatement(query, fileId) && runRecordQuery(*query, rowCallback);
}

// Lists only entries strictly below path, not the path's own row. Rows also match when their
// e2eMangledName lies in that range, so entries stored under mangled names turn up as well.
bool SyncJournalDb::getFilesBelowPath(const QByteArray &path, const RowCallback &rowCallback)
{
    Entry guard(this);

    if (_metadataEmpty) {
        return true;
    }

    if (!guard.open()) {
        return false;
    }

    // Ordering by path + "/" keeps every subtree together, directly after its directory; the
    // bare paths would put a sibling like "A-b" between "A" and "A/b".
    if (path.isEmpty()) {
        // An empty path lists every record in the table.
        const auto query = statement(PreparedSqlQueryManager::GetAllFilesQuery, RECORD_QUERY("ORDER BY path||'/' ASC"));
        return execStatement(query) && runRecordQuery(*query, rowCallback);
    }

    const auto query = statement(PreparedSqlQueryManager::GetFilesBelowPathQuery,
        RECORD_QUERY("WHERE (path > (?1||'/') AND path < (?1||'0')) OR (e2eMangledName > (?1||'/') AND "
                    "e2eMangledName < (?1||'0')) ORDER BY path||'/' ASC"));
    return execStatement(query, path) && runRecordQuery(*query, rowCallback);
}

// Selects by the SQL function parent_hash against the hash of path, so rows of other directories
// can share that hash; passing &path makes runRecordQuery drop them.
bool SyncJournalDb::listFilesInPath(const QByteArray &path, const RowCallback &rowCallback)
{
    Entry guard(this);

    if (_metadataEmpty) {
        return true;
    }

    if (!guard.open()) {
        return false;
    }

    const auto query = statement(PreparedSqlQueryManager::ListFilesInPathQuery,
        RECORD_QUERY("WHERE parent_hash(path) = ?1 ORDER BY path||'/' ASC"));
    return execStatement(query, getPHash(path)) && runRecordQuery(*query, rowCallback, &path);
}

// Takes the lock but does not open the journal. Answers -1 when the count cannot be run or yields
// no row.
int SyncJournalDb::getFileRecordCount()
{
    QMutexLocker locker(&_journalLock);

    SqlQuery query(_database);
    query.prepare("SELECT COUNT(*) FROM metadata");
    if (!query.exec()) {
        return -1;
    }
    if (query.next().rowAvailable) {
        return query.intValue(0);
    }
    return -1;
}

// Matches the row by the hash of the path; when no row exists, the UPDATE changes nothing and
// still reports success.
bool SyncJournalDb::updateFileRecordChecksum(const QString &filename, const QByteArray &contentChecksum,
    const QByteArray &contentChecksumType)
{
    Entry guard(this);

    qCInfo(lcDb) << "Updating file checksum" << filename << contentChecksum << contentChecksumType;

    const qint64 phash = getPHash(filename.toUtf8());
    if (!guard.open()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }

    const int checksumTypeId = mapChecksumType(contentChecksumType);

    return execCached(PreparedSqlQueryManager::SetFileRecordChecksumQuery,
        QByteArrayLiteral("UPDATE metadata SET contentChecksum = ?2, contentChecksumTypeId = ?3 WHERE phash == ?1;"),
        phash, contentChecksum, checksumTypeId);
}

// Rewrites only inode, modtime, size and the lock fields; every other column keeps its value. As
// with the checksum update, a missing row is no failure.
bool SyncJournalDb::updateLocalMetadata(const QString &filename, qint64 modtime, qint64 size, quint64 inode,
    const SyncJournalFileLockInfo &lockInfo)
{
    Entry guard(this);

    qCInfo(lcDb) << "Updating local metadata for:" << filename << modtime << size << inode;

    const qint64 phash = getPHash(filename.toUtf8());
    if (!guard.open()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }

    return execCached(PreparedSqlQueryManager::SetFileRecordLocalMetadataQuery,
        QByteArrayLiteral("UPDATE metadata SET inode=?2, modtime=?3, filesize=?4, lock=?5, lockType=?6, "
                          "lockOwnerDisplayName=?7, lockOwnerId=?8, lockOwnerEditor = ?9, lockTime=?10, "
                          "lockTimeout=?11, lockToken=?12 WHERE phash == ?1;"),
        phash, inode, modtime, size, lockInfo._locked ? 1 : 0, lockInfo._lockOwnerType, lockInfo._lockOwnerDisplayName,
        lockInfo._lockOwnerId, lockInfo._lockEditorApp, lockInfo._lockTime, lockInfo._lockTimeout, lockInfo._lockToken);
}

// True only when at least one of the ids appears as a file id in the table. An empty list answers
// false without taking the lock or opening the journal.
bool SyncJournalDb::hasFileIds(const QList<qint64> &fileIds)
{
    if (fileIds.isEmpty()) {
        return false;
    }

    Entry guard(this);

    if (!guard.open()) {
        return false;
    }

    const auto query = statement(PreparedSqlQueryManager::HasFileIdQuery,
        QByteArrayLiteral("SELECT 1 FROM metadata, json_each(?1) file_ids WHERE CAST(metadata.fileid AS INTEGER) = "
                          "CAST(file_ids.value AS INTEGER) LIMIT 1;"));
    // A statement that cannot be prepared warns and answers false, the same as a lookup that finds
    // nothing.
    if (!query) {
        return warnDatabaseError(*query);
    }

    // One statement for the whole list: the ids travel as one JSON array.
    QJsonArray fileIdStrings;
    // Ids are written as strings, e.g. [5, 12] becomes ["5","12"]; the SQL casts both sides to
    // INTEGER, so stored text ids compare by number.
    for (const auto fileId : fileIds) {
        fileIdStrings.append(QString::number(fileId));
    }
    const auto fileIdsParam = QString::fromUtf8(QJsonDocument(fileIdStrings).toJson(QJsonDocument::Compact));
    query->bindValue(1, fileIdsParam);

    if (!query->exec()) {
        qCWarning(lcDb) << "file id query failed:" << query->error();
        return false;
    }

    // LIMIT 1 makes one row enough; no row, or a failure to step, answers false.
    if (query->next().rowAvailable && query->intValue(0) == 1) {
        return true;
    }
    return false;
}

// Looks at the path and everything below it, or at the whole table for an empty path, and reports
// which kinds of item occur. Rows whose type is out of range read as ItemTypeSkip and set neither
// flag.
Optional<SyncJournalDb::HasHydratedDehydrated> SyncJournalDb::hasHydratedOrDehydratedFiles(const QByteArray &filename)
{
    Entry guard(this);
    if (!guard.open()) {
        return {};
    }

    HasHydratedDehydrated result;
    const auto readType = [&result](SqlQuery &row) {
        const auto type = itemTypeFromDb(row.int64Value(0));
        // The two flags are independent: a tree holding both kinds sets both.
        if (type == ItemTypeFile || type == ItemTypeVirtualFileDehydration) {
            result.hasHydrated = true;
        }
        if (type == ItemTypeVirtualFile || type == ItemTypeVirtualFileDownload) {
            result.hasDehydrated = true;
        }
    };
    const auto query = statement(PreparedSqlQueryManager::CountDehydratedFilesQuery,
        QByteArrayLiteral("SELECT DISTINCT type FROM metadata"
                          " WHERE ((path == ?1 OR (path > (?1||'/') AND path < (?1||'0'))) OR ?1 == '');"));
    if (!readAllRows(query, readType, filename)) {
        return {};
    }
    return result;
}

// Walks from the full path upwards and stops at the first record that is encrypted and has an
// empty mangled name. Splitting drops empty parts, so "/A/B/" is looked up as "A/B", then "A". A
// failed lookup answers false; a walk that ends without a match still answers true.
bool SyncJournalDb::getRootE2eFolderRecord(const QString &remoteFolderPath, SyncJournalFileRecord *rec)
{
    rec->_path.clear();

    if (remoteFolderPath.isEmpty() || remoteFolderPath == QStringLiteral("/")) {
        qCWarning(lcDb) << "Invalid folder path!";
        return false;
    }

    auto pathComponents = remoteFolderPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // A path made only of slashes, such as "//", passes the check above but has no components.
    if (pathComponents.isEmpty()) {
        qCWarning(lcDb) << "Invalid folder path!";
        return false;
    }

    // From the full path upwards: the deepest encrypted entry whose own name is not mangled.
    while (!pathComponents.isEmpty()) {
        const auto currentPath = pathComponents.join(QLatin1Char('/'));
        if (!getFileRecord(currentPath, rec)) {
            return false;
        }
        if (rec->isE2eEncrypted() && rec->_e2eMangledName.isEmpty()) {
            return true;
        }
        pathComponents.removeLast();
    }
    return true;
}

// A slash at index 0 and no slash at all both count as the top level. For "A/B/c.txt" the walk
// tries "A/B" and then "A", and the first valid, encrypted record ends it with true.
bool SyncJournalDb::findEncryptedAncestorForRecord(const QString &filename, SyncJournalFileRecord *rec)
{
    rec->_path.clear();

    const auto slashPosition = filename.lastIndexOf(QLatin1Char('/'));
    if (slashPosition <= 0) {
        // At the top of the folder there is no ancestor to look up.
        return true;
    }
    const auto parentPath = filename.left(slashPosition);

    // Starting at the parent: an encrypted item must not find itself.
    auto pathComponents = parentPath.split(QLatin1Char('/'));
    while (!pathComponents.isEmpty()) {
        const auto currentPath = pathComponents.join(QLatin1Char('/'));
        if (!getFileRecord(currentPath, rec)) {
            qCWarning(lcDb) << "could not get file from local DB" << currentPath;
            return false;
        }
        if (rec->isValid() && rec->isE2eEncrypted()) {
            return true;
        }
        pathComponents.removeLast();
    }
    return true;
}

// Lists rows of type 2 whose encryption status lies in [Encrypted, status), ordered so that each
// subtree follows its directory; ?1 is the lower bound and ?2 the caller's upper bound. A status
// at or below Encrypted yields no rows.
bool SyncJournalDb::listAllE2eeFoldersWithEncryptionStatusLessThan(int status, const RowCallback &rowCallback)
{
    Entry guard(this);

    if (_metadataEmpty) {
        return true;
    }

    if (!guard.open()) {
        return false;
    }

    const auto query = statement(PreparedSqlQueryManager::ListAllTopLevelE2eeFoldersStatusLessThanQuery,
        RECORD_QUERY("WHERE type == 2 AND isE2eEncrypted >= ?1 AND isE2eEncrypted < ?2 ORDER BY path||'/' ASC"));
    return execStatement(query, EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted, status)
        && runRecordQuery(*query, rowCallback);
}

// Sets status 4 on rows of type 0 or 2 that have status 0 while their parent row, found by
// comparing parent_hash(path) with phash, has a nonzero status. Returns false only when the
// statement fails.
bool SyncJournalDb::ensureCorrectEncryptionStatus()
{
    qCInfo(lcDb) << "migration: ensure proper encryption status in database";

    // Runs inside the open sequence, which holds the lock and the open connection.
    return execCached(PreparedSqlQueryManager::FolderUpdateInvalidEncryptionStatus,
        QByteArrayLiteral("UPDATE metadata AS invalidItem SET isE2eEncrypted = 4 WHERE invalidItem.isE2eEncrypted = 0 "
                          "AND (invalidItem.type = 0 OR invalidItem.type = 2) AND EXISTS ( SELECT * FROM metadata "
                          "parentFolder WHERE parent_hash(invalidItem.path) = parentFolder.phash AND "
                          "parentFolder.isE2eEncrypted <> 0)"));
}

// A failure is only logged; the caller gets no result.
void SyncJournalDb::keyValueStoreSet(const QString &key, const QVariant &value)
{
    Entry guard(this);
    if (!guard.open()) {
        return;
    }

    execCached(PreparedSqlQueryManager::SetKeyValueStoreQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO key_value_store (key, value) VALUES(?1, ?2);"), key, value);
}

// Every failure, from opening to stepping, is logged and answers defaultValue, so a caller cannot
// tell a failure from a missing key.
qint64 SyncJournalDb::keyValueStoreGetInt(const QString &key, qint64 defaultValue)
{
    Entry guard(this);
    if (!guard.open()) {
        return defaultValue;
    }

    const auto query = statement(PreparedSqlQueryManager::GetKeyValueStoreQuery,
        QByteArrayLiteral("SELECT value FROM key_value_store WHERE key=?1"));
    if (!query) {
        warnDatabaseError(*query);
        return defaultValue;
    }

    query->bindValue(1, key);
    if (!query->exec()) {
        warnDatabaseError(*query);
        return defaultValue;
    }
    const auto next = query->next();
    if (!next.succeeded) {
        warnDatabaseError(*query);
        return defaultValue;
    }
    // A key never written (every key of a new journal) simply takes the default.
    return next.rowAvailable ? query->int64Value(0) : defaultValue;
}

// Takes the lock directly and does not open the journal; every failure is only logged.
void SyncJournalDb::keyValueStoreDelete(const QString &key)
{
    QMutexLocker locker(&_journalLock);

    const auto query = _statementCache.get(PreparedSqlQueryManager::DeleteKeyValueStoreQuery,
        QByteArrayLiteral("DELETE FROM key_value_store WHERE key=?1;"), _database);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        qCWarning(lcDb) << "Failed to initOrReset _deleteKeyValueStoreQuery";
    } else {
        query->bindValue(1, key);
    }
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query->error();
        qCWarning(lcDb) << "Failed to exec _deleteKeyValueStoreQuery for key" << key;
    }
}

} // namespace TWC
