// The journal object, its file, the open sequence with the table set, transactions and closing.

#include "syncjournaldb.h"
#include "syncjournaldb_p.h"

#include "asserts.h"
#include "filesystembase.h"
#include "sqlquery.h"
#include "utility.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <sqlite3.h>

#include <algorithm>
#include <initializer_list>

namespace TWC {

// Journal messages default to info level; the debug output of transaction commits needs the
// category enabled.
Q_LOGGING_CATEGORY(lcDb, "vantory.sync.database", QtInfoMsg)

namespace {

    // A value for a PRAGMA taken from the environment goes into the statement text, so only
    // the words SQLite defines for that PRAGMA are accepted.
    QByteArray pragmaValueFromEnvironment(const char *variable, std::initializer_list<const char *> allowed)
    {
        // An unset or empty variable gives an empty result, which callers take as "use the
        // default".
        const QByteArray value = qgetenv(variable);
        if (value.isEmpty()) {
            return {};
        }
        for (const char *word : allowed) {
            // Matching ignores case and returns the text as written: "wal" is accepted and stays
            // "wal", while "WAL2" is ignored with a warning.
            if (value.compare(word, Qt::CaseInsensitive) == 0) {
                return value;
            }
        }
        qCWarning(lcDb) << "Ignoring" << variable << "=" << value << ": not a value SQLite accepts";
        return {};
    }

    const QByteArray &journalModeFromEnvironment()
    {
        // Read once per process through the function-local static, so setting the variable later
        // has no effect. Unset or rejected values give WAL.
        static const QByteArray mode = [] {
            const auto value = pragmaValueFromEnvironment(
                "TALLOWIN_SQLITE_JOURNAL_MODE", { "DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL", "OFF" });
            return value.isEmpty() ? QByteArray("WAL") : value;
        }();
        return mode;
    }

    const QByteArray &lockingModeFromEnvironment()
    {
        // Read once in the same way; EXCLUSIVE is the default.
        static const QByteArray mode = [] {
            const auto value = pragmaValueFromEnvironment("TALLOWIN_SQLITE_LOCKING_MODE", { "NORMAL", "EXCLUSIVE" });
            return value.isEmpty() ? QByteArray("EXCLUSIVE") : value;
        }();
        return mode;
    }

    const QByteArray &tempStoreFromEnvironment()
    {
        static const QByteArray mode =
            pragmaValueFromEnvironment("TALLOWIN_SQLITE_TEMP_STORE", { "DEFAULT", "FILE", "MEMORY", "0", "1", "2" });
        return mode;
    }

    // Bob Jenkins' lookup8 hash (64-bit), the key of the metadata rows. Journals on disk
    // depend on every bit of it.
    inline void mix64(quint64 &a, quint64 &b, quint64 &c)
    {
        // The order of the subtractions and the shift amounts fix the hash value; any change
        // alters every key already stored in journals.
        a -= b; a -= c; a ^= (c >> 43);
        b -= c; b -= a; b ^= (a << 9);
        c -= a; c -= b; c ^= (b >> 8);
        a -= b; a -= c; a ^= (c >> 38);
        b -= c; b -= a; b ^= (a << 23);
        c -= a; c -= b; c ^= (b >> 5);
        a -= b; a -= c; a ^= (c >> 35);
        b -= c; b -= a; b ^= (a << 49);
        c -= a; c -= b; c ^= (b >> 11);
        a -= b; a -= c; a ^= (c >> 12);
        b -= c; b -= a; b ^= (a << 18);
        c -= a; c -= b; c ^= (b >> 22);
    }

    inline quint64 word64(const unsigned char *k)
    {
        // Reads eight bytes little-endian on any CPU: bytes 01 02 .. 08 give 0x0807060504030201,
        // so the hash does not depend on the platform.
        quint64 w = 0;
        for (int i = 7; i >= 0; --i) {
            w = (w << 8) | k[i];
        }
        return w;
    }

    quint64 lookup8Hash(const unsigned char *k, qint64 length, quint64 level)
    {
        quint64 a = level;
        quint64 b = level;
        quint64 c = 0x9e3779b97f4a7c13ULL;
        qint64 len = length;

        // Whole 24-byte blocks are mixed three words at a time. A 50-byte path runs this loop
        // twice and leaves 2 bytes for the tail.
        while (len >= 24) {
            a += word64(k);
            b += word64(k + 8);
            c += word64(k + 16);
            mix64(a, b, c);
            k += 24;
            len -= 24;
        }

        // The total length, not the tail length, goes into c, so inputs that differ in length keep
        // differing.
        c += static_cast<quint64>(length);
        // The lowest byte of c is reserved for the length.
        for (qint64 i = len - 1; i >= 0; --i) {
            const quint64 byte = k[i];
            // Tail bytes 16 to 22 enter c one byte up (byte 16 at bits 8 to 15), bytes 8 to 15 go
            // into b, and bytes 0 to 7 into a.
            if (i >= 16) {
                c += byte << (8 * (i - 16 + 1));
            } else if (i >= 8) {
                b += byte << (8 * (i - 8));
            } else {
                a += byte << (8 * i);
            }
        }
        mix64(a, b, c);
        return c;
    }

    qint64 phashOf(const char *data, qint64 length)
    {
        // Level 0 seeds a and b. The signed cast keeps all 64 bits for SQLite's signed INTEGER
        // column.
        return static_cast<qint64>(lookup8Hash(reinterpret_cast<const unsigned char *>(data), length, 0));
    }

    // parent_hash(path): the path hash of the part before the last "/", or of "".
    void parentHashFunction(sqlite3_context *ctx, int, sqlite3_value **argv)
    {
        const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
        if (!text) {
            // Rows never hold a NULL path; NULL matches no parent.
            sqlite3_result_null(ctx);
            return;
        }
        const int length = sqlite3_value_bytes(argv[0]);
        qint64 parentLength = 0;
        // Example: "a/b/c" has its last '/' at index 3, so the parent hash is that of the 3 bytes
        // "a/b". A name with no '/' keeps parentLength 0 and hashes zero bytes.
        for (int i = length - 1; i >= 0; --i) {
            if (text[i] == '/') {
                parentLength = i;
                break;
            }
        }
        // Uses the same hash as getPHash, so parent_hash(path) in SQL equals getPHash of the
        // parent path in C++.
        sqlite3_result_int64(ctx, phashOf(text, parentLength));
    }

    struct TableStatement
    {
        // The step name that sqlFail logs when this statement fails.
        const char *context;
        const char *sql;
    };

    // Each statement uses IF NOT EXISTS, so running all of them at every opening leaves existing
    // tables untouched. checkConnect runs them in this order and treats entry 0, metadata,
    // specially on a shared-memory I/O error.
    const TableStatement tableStatements[] = {
        { "Create table metadata",
            "CREATE TABLE IF NOT EXISTS metadata(phash INTEGER(8),pathlen INTEGER,path VARCHAR(4096),inode INTEGER,"
            "uid INTEGER,gid INTEGER,mode INTEGER,modtime INTEGER(8),type INTEGER,md5 VARCHAR(32),PRIMARY KEY(phash));" },
        { "Create table key_value_store",
            "CREATE TABLE IF NOT EXISTS key_value_store(key VARCHAR(4096), value VARCHAR(4096), PRIMARY KEY(key));" },
        { "Create table downloadinfo",
            "CREATE TABLE IF NOT EXISTS downloadinfo(path VARCHAR(4096),tmpfile VARCHAR(4096),etag VARCHAR(32),"
            "errorcount INTEGER,PRIMARY KEY(path));" },
        { "Create table uploadinfo",
            "CREATE TABLE IF NOT EXISTS uploadinfo(path VARCHAR(4096),chunk INTEGER,transferid INTEGER,"
            "errorcount INTEGER,size INTEGER(8),modtime INTEGER(8),contentChecksum TEXT,PRIMARY KEY(path));" },
        { "Create table blacklist",
            "CREATE TABLE IF NOT EXISTS blacklist (path VARCHAR(4096),lastTryEtag VARCHAR[32],lastTryModtime "
            "INTEGER[8],retrycount INTEGER,errorstring VARCHAR[4096],PRIMARY KEY(path));" },
        { "Create table async_poll",
            "CREATE TABLE IF NOT EXISTS async_poll(path VARCHAR(4096),modtime INTEGER(8),filesize BIGINT,"
            "pollpath VARCHAR(4096));" },
        { "Create table selectivesync", "CREATE TABLE IF NOT EXISTS selectivesync (path VARCHAR(4096),type INTEGER);" },
        { "Create table checksumtype", "CREATE TABLE IF NOT EXISTS checksumtype(id INTEGER PRIMARY KEY,name TEXT UNIQUE);" },
        { "Create table datafingerprint", "CREATE TABLE IF NOT EXISTS datafingerprint(fingerprint TEXT UNIQUE);" },
        { "Create table flags", "CREATE TABLE IF NOT EXISTS flags (path TEXT PRIMARY KEY,pinState INTEGER);" },
        { "Create table conflicts",
            "CREATE TABLE IF NOT EXISTS conflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,"
            "baseModtime INTEGER);" },
        { "Create table caseconflicts",
            "CREATE TABLE IF NOT EXISTS caseconflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,"
            "baseModtime INTEGER,basePath TEXT UNIQUE);" },
        { "Create table version",
            "CREATE TABLE IF NOT EXISTS version(major INTEGER(8),minor INTEGER(8),patch INTEGER(8),"
            "custom VARCHAR(256));" },
        { "Create table e2EeLockedFolders",
            "CREATE TABLE IF NOT EXISTS e2EeLockedFolders(folderId VARCHAR(128) PRIMARY KEY,token VARCHAR(4096));" },
    };

} // namespace

// Nothing is opened here. The journal mode starts from the environment and may later drop to
// DELETE inside checkConnect.
SyncJournalDb::SyncJournalDb(const QString &dbFilePath, QObject *parent)
    : QObject(parent)
    , _dbFilePath(dbFilePath)
    , _sqliteJournalMode(journalModeFromEnvironment())
{
}

SyncJournalDb::~SyncJournalDb()
{
    // close() commits any open transaction before the connection goes.
    if (isOpen()) {
        close();
    }
}

QString SyncJournalDb::makeDbName(const QString &localPath, const QUrl &remoteUrl, const QString &remotePath,
    const QString &user)
{
    // User, URL and remote path are joined as "user@url:path" and hashed with MD5. The first 6
    // digest bytes become 12 hex digits, giving ".sync_", then 12 hex digits, then ".db".
    const QString key = QStringLiteral("%1@%2:%3").arg(user, remoteUrl.toString(), remotePath);
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5);
    const QString journalPath = QStringLiteral(".sync_") + QString::fromLatin1(digest.left(6).toHex()) + QStringLiteral(".db");

    // Find out early whether the folder lets us create the journal there.
    const QString probePath = localPath + QLatin1Char('/') + journalPath;
    // Only a name not yet present is probed, by creating and removing the file, so an existing
    // journal is never touched. A failure is only logged, and the name is returned either way.
    if (!QFileInfo::exists(probePath)) {
        QFile probe(probePath);
        if (probe.open(QIODevice::ReadWrite)) {
            probe.close();
            probe.remove();
        } else {
            qCWarning(lcDb) << "Could not find a writable database path" << probe.fileName() << probe.errorString();
        }
    }
    // The result is the bare file name, without localPath.
    return journalPath;
}

bool SyncJournalDb::maybeMigrateDb(const QString &localPath, const QString &absoluteJournalPath)
{
    // The old name is appended to localPath with no separator added.
    const QString oldDbName = localPath + QStringLiteral(".tundro_journal.db");
    if (!FileSystem::fileExists(oldDbName)) {
        // No old journal means nothing to migrate, which counts as success.
        return true;
    }
    const QString oldDbNameShm = oldDbName + QStringLiteral("-shm");
    const QString oldDbNameWal = oldDbName + QStringLiteral("-wal");

    const QString newDbName = absoluteJournalPath;
    const QString newDbNameShm = newDbName + QStringLiteral("-shm");
    const QString newDbNameWal = newDbName + QStringLiteral("-wal");

    // Changes may still lie in the old journal's write-ahead log (or a rollback journal may
    // have to be played back). Folding them into the main file first makes that file a
    // complete journal on its own, so a failure while moving the companions costs nothing.
    if ((FileSystem::fileExists(oldDbNameWal) || FileSystem::fileExists(oldDbName + QStringLiteral("-journal")))
        && !checkpointForMove(oldDbName)) {
        return false;
    }

    // Whatever lies at the new name is replaced by the journal that holds the history.
    QString error;
    // Leftover companions at the new name would otherwise be read as belonging to the moved file,
    // so they are removed too.
    if (FileSystem::fileExists(newDbName) && !FileSystem::remove(newDbName, &error)) {
        qCWarning(lcDb) << "Database migration: Could not remove db file" << newDbName << "due to" << error;
        return false;
    }
    if (FileSystem::fileExists(newDbNameWal) && !FileSystem::remove(newDbNameWal, &error)) {
        qCWarning(lcDb) << "Database migration: Could not remove db WAL file" << newDbNameWal << "due to" << error;
        return false;
    }
    if (FileSystem::fileExists(newDbNameShm) && !FileSystem::remove(newDbNameShm, &error)) {
        qCWarning(lcDb) << "Database migration: Could not remove db SHM file" << newDbNameShm << "due to" << error;
        return false;
    }

    // The main file moves first: if that fails, nothing has moved and the old journal stays where
    // it was.
    if (!FileSystem::rename(oldDbName, newDbName, &error)) {
        qCWarning(lcDb) << "Database migration: could not rename" << oldDbName << "to" << newDbName << ":" << error;
        return false;
    }
    if (FileSystem::fileExists(oldDbNameWal) && !FileSystem::rename(oldDbNameWal, newDbNameWal, &error)) {
        qCWarning(lcDb) << "Database migration: could not rename" << oldDbNameWal << "to" << newDbNameWal << ":" << error;
        return false;
    }
    if (FileSystem::fileExists(oldDbNameShm) && !FileSystem::rename(oldDbNameShm, newDbNameShm, &error)) {
        qCWarning(lcDb) << "Database migration: could not rename" << oldDbNameShm << "to" << newDbNameShm << ":" << error;
        return false;
    }

    qCInfo(lcDb) << "Journal successfully migrated from" << oldDbName << "to" << newDbName;
    return true;
}

bool SyncJournalDb::checkpointForMove(const QString &dbPath)
{
    SqlDatabase db;
    // Without SQLITE_OPEN_CREATE, a missing file is not created.
    if (!db.openHelper(dbPath, SQLITE_OPEN_READWRITE)) {
        qCWarning(lcDb) << "Database migration: could not open" << dbPath << ":" << db.error();
        return false;
    }

    // Reading plays back a rollback journal and opens the write-ahead log.
    int readResult = SQLITE_OK;
    QString readError;
    {
        // exec() does not step a SELECT, so next() takes the first row. Leaving the block
        // finalizes the statement, ending its read before the checkpoint runs.
        SqlQuery read("SELECT count(*) FROM sqlite_master;", db);
        if (!read.exec() || !read.next().succeeded) {
            // Only the primary code is compared, so extended corrupt codes are recognised too.
            readResult = read.errorId() & 0xff;
            readError = read.error();
        }
    }
    if (readResult == SQLITE_NOTADB || readResult == SQLITE_CORRUPT) {
        // Nothing readable to keep: the file moves as it is and the opening of the journal
        // puts it aside as damaged.
        qCWarning(lcDb) << "Database migration: old journal is damaged" << dbPath << ":" << readError;
        return true;
    }
    if (readResult != SQLITE_OK) {
        qCWarning(lcDb) << "Database migration: could not checkpoint" << dbPath << ":" << readError;
        return false;
    }

    SqlQuery checkpoint("PRAGMA wal_checkpoint(TRUNCATE);", db);
    const auto step = checkpoint.exec() ? checkpoint.next() : SqlQuery::NextResult {};
    // The first column says whether another connection kept the checkpoint from finishing.
    if (step.succeeded && (!step.rowAvailable || checkpoint.intValue(0) == 0)) {
        return true;
    }
    qCWarning(lcDb) << "Database migration: could not checkpoint" << dbPath << ":" << checkpoint.error();
    return false;
}

qint64 SyncJournalDb::getPHash(const QByteArray &path)
{
    // The same hash that parent_hash computes in SQL, so getPHash("a/b") equals
    // parent_hash("a/b/c").
    return phashOf(path.constData(), static_cast<int>(path.size()));
}

bool SyncJournalDb::findPathInSelectiveSyncList(const QStringList &list, const QString &path)
{
    if (list.size() == 1 && list.first() == QStringLiteral("/")) {
        // Everything is selected.
        return true;
    }

    // Entries are compared with a trailing slash, so a path "B/subway" does not match an entry
    // "B/sub/".
    const QString pathSlash = path + QLatin1Char('/');

    // The first entry not less than path + "/": the path itself, or something after it.
    auto it = std::lower_bound(list.cbegin(), list.cend(), pathSlash);
    if (it != list.cend() && *it == pathSlash) {
        return true;
    }
    if (it == list.cbegin()) {
        return false;
    }
    // lower_bound needs a sorted list. Example: the list {"A/", "B/sub/"} with path "B/sub/x"
    // gives "B/sub/x/", which sorts after every entry. Stepping back from the end reaches
    // "B/sub/", a prefix, so the answer is true.
    --it;
    // An ancestor sorts just before its descendants.
    return pathSlash.startsWith(*it);
}

bool SyncJournalDb::exists()
{
    QMutexLocker locker(&_journalLock);
    // An empty path never counts as existing.
    return !_dbFilePath.isEmpty() && QFile::exists(_dbFilePath);
}

QString SyncJournalDb::databaseFilePath() const
{
    return _dbFilePath;
}

void SyncJournalDb::closeConnection()
{
    // Closing the connection here does not commit; callers that need their writes kept commit
    // first.
    _database.close();
    // A transaction does not survive its connection; the next opening must begin anew.
    _transactionOpen = 0;
    _fileSeenInTransaction = false;
}

bool SyncJournalDb::sqlFail(const QString &log, const SqlQuery &query)
{
    // Commits what was already written, logs, then closes the connection so the next checkConnect
    // starts from scratch. It always returns false, so callers can return its value directly.
    commitTransaction();
    qCWarning(lcDb) << "SQL Error" << log << query.error();
    closeConnection();
    TWC_ASSERT(false);
    return false;
}

bool SyncJournalDb::warnDatabaseError(const SqlQuery &query)
{
    // Only logs; the false result lets it end a condition.
    qCWarning(lcDb) << "database error:" << query.error();
    return false;
}

bool SyncJournalDb::checkConnect()
{
    // These flags make every operation fail. allowReopening() clears _keptClosed, while nothing
    // here clears _closedForRemoval.
    if (_closedForRemoval || _keptClosed) {
        return false;
    }
    if (_database.isOpen()) {
        constexpr qint64 fileLookInterval = 1000;
        // Inside a transaction the file is looked for at most once per 1000 ms. A check at 0 ms
        // starts the timer, a call at 400 ms returns true without looking, and one at 1200 ms
        // looks again.
        if (_fileSeenInTransaction && _fileSeenTimer.elapsed() < fileLookInterval) {
            return true;
        }
        // A journal whose file was deleted under us is closed and not recreated silently.
        if (QFile::exists(_dbFilePath)) {
            // The timer runs only inside a transaction, so outside one the file is looked for on
            // every call.
            if (_transactionOpen) {
                _fileSeenInTransaction = true;
                _fileSeenTimer.start();
            }
            return true;
        }
        qCWarning(lcDb) << "Database open, but file" << _dbFilePath << "does not exist";
        // close() takes _journalLock, commits and resets the etag filter and _metadataEmpty as
        // well.
        close();
        return false;
    }

    if (_dbFilePath.isEmpty()) {
        qCWarning(lcDb) << "Database filename" << _dbFilePath << "is empty";
        return false;
    }

    // This opening may replace a damaged file with a new, empty one.
    if (!_database.openOrCreateReadWrite(_dbFilePath)) {
        qCWarning(lcDb) << "Error opening the db:" << _database.error();
        return false;
    }

    // Ids belong to the file they were read from; the file may have been created anew.
    _checksumTypeCache.clear();

    if (!QFile::exists(_dbFilePath)) {
        qCWarning(lcDb) << "Database file" << _dbFilePath << "does not exist";
        // Without its file the connection is of no use; closing it makes the next operation
        // run the whole sequence instead of using statements that were never prepared.
        closeConnection();
        return false;
    }

    {
        SqlQuery pragma1(_database);
        pragma1.prepare("SELECT sqlite_version();");
        // If even this query fails, the connection is unusable and the whole opening fails.
        if (!pragma1.exec() || !pragma1.next().rowAvailable) {
            return sqlFail(QStringLiteral("SELECT sqlite_version()"), pragma1);
        }
        qCInfo(lcDb) << "sqlite3 version" << pragma1.stringValue(0);
    }

    // Answers false after a failure (handled by sqlFail); *reported gets the value SQLite answers.
    const auto setPragma = [this](const QByteArray &sql, const QString &failContext, QString *reported = nullptr) {
        SqlQuery pragma(sql, _database);
        if (!execOrFail(pragma, failContext)) {
            return false;
        }
        // The answer row is read only to report the value SQLite actually took, which may differ
        // from the request.
        pragma.next();
        if (reported) {
            *reported = pragma.stringValue(0);
        }
        return true;
    };

    QString reported;
    // Locking mode goes first: with EXCLUSIVE set before the first WAL access, SQLite can run WAL
    // without the shared-memory file.
    if (!setPragma("PRAGMA locking_mode=" + lockingModeFromEnvironment() + ";",
            QStringLiteral("Set PRAGMA locking_mode"), &reported)) {
        return false;
    }
    qCInfo(lcDb) << "sqlite3 locking_mode=" << reported;

    // After the SHMMAP fallback below, _sqliteJournalMode holds DELETE here.
    if (!setPragma("PRAGMA journal_mode=" + _sqliteJournalMode + ";", QStringLiteral("Set PRAGMA journal_mode"),
            &reported)) {
        return false;
    }
    qCInfo(lcDb) << "sqlite3 journal_mode=" << reported;

    const QByteArray &tempStore = tempStoreFromEnvironment();
    if (!tempStore.isEmpty()) {
        if (!setPragma("PRAGMA temp_store = " + tempStore + ";", QStringLiteral("Set PRAGMA temp_store"))) {
            return false;
        }
        qCInfo(lcDb) << "sqlite3 with temp_store =" << tempStore;
    }

    // In WAL mode a commit is durable enough with NORMAL, and much cheaper.
    const QByteArray synchronousMode = _sqliteJournalMode.compare("wal", Qt::CaseInsensitive) == 0 ? "NORMAL" : "FULL";
    if (!setPragma("PRAGMA synchronous = " + synchronousMode + ";", QStringLiteral("Set PRAGMA synchronous"))) {
        return false;
    }
    qCInfo(lcDb) << "sqlite3 synchronous=" << synchronousMode;

    // LIKE then compares case-sensitively, so pattern queries on paths match the exact case.
    if (!setPragma("PRAGMA case_sensitive_like = ON;", QStringLiteral("Set PRAGMA case_sensitivity"))) {
        return false;
    }

    // The metadata_parent index is built on it: without the function the connection could
    // neither use the index nor write metadata rows.
    sqlite3_create_function(_database.sqliteDb(), "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
        &parentHashFunction, nullptr, nullptr);

    // Table creation and the version row share this one transaction.
    startTransaction();

    for (const auto &table : tableStatements) {
        SqlQuery createQuery(_database);
        createQuery.prepare(table.sql);
        if (createQuery.exec()) {
            continue;
        }
        const bool isMetadata = &table == &tableStatements[0];
        // Example: in WAL mode a metadata creation failing with SQLITE_IOERR_SHMMAP switches to
        // DELETE and reruns the whole sequence once. In DELETE mode this branch is skipped, so the
        // recursion stops.
        if (isMetadata && _sqliteJournalMode != "DELETE" && createQuery.errorId() == SQLITE_IOERR
            && sqlite3_extended_errcode(_database.sqliteDb()) == SQLITE_IOERR_SHMMAP) {
            qCWarning(lcDb) << "IO error SHMMAP on table creation, attempting with DELETE journal mode";
            _sqliteJournalMode = "DELETE";
            commitTransaction();
            closeConnection();
            return checkConnect();
        }
        return sqlFail(QString::fromLatin1(table.context), createQuery);
    }

    bool forceRemoteDiscovery = false;
    // writeVersionRow may ask for a forced remote discovery, which runs only after the structure
    // update.
    if (!writeVersionRow(&forceRemoteDiscovery)) {
        return false;
    }

    // Commits the created tables and the version row before the structure update runs.
    commitInternal(QStringLiteral("checkConnect"));

    const bool rc = updateDatabaseStructure();
    if (!rc) {
        qCWarning(lcDb) << "Failed to update the database structure!";
        // updateDatabaseStructure may already have closed the connection through sqlFail, and then
        // nothing is left to prepare.
        if (!_database.isOpen()) {
            return false;
        }
    }

    if (forceRemoteDiscovery) {
        forceRemoteDiscoveryDevaZuruLocked();
    }

    // Statements that operations use without preparing them.
    const auto prepareOrFail = [this](PreparedSqlQueryManager::Key key, const QByteArray &sql, const QString &context) {
        // A false result from statement() means the prepare failed; the error is logged and
        // sqlFail closes the connection.
        const auto query = statement(key, sql);
        if (query) {
            return true;
        }
        warnDatabaseError(*query);
        return sqlFail(context, *query);
    };
    QByteArray blacklistSql("SELECT lastTryEtag, lastTryModtime, retrycount, errorstring, lastTryTime, ignoreDuration, "
                            "renameTarget, errorCategory, requestId FROM blacklist WHERE path=?1");
    // The collation is appended after ?1, so it applies to the path comparison.
    if (Utility::fsCasePreserving()) {
        // On a case-preserving file system, names differing only in case are the same item.
        blacklistSql += " COLLATE NOCASE";
    }
    if (!prepareOrFail(PreparedSqlQueryManager::DeleteDownloadInfoQuery,
            QByteArrayLiteral("DELETE FROM downloadinfo WHERE path=?1"), QStringLiteral("prepare _deleteDownloadInfoQuery"))
        || !prepareOrFail(PreparedSqlQueryManager::DeleteUploadInfoQuery,
            QByteArrayLiteral("DELETE FROM uploadinfo WHERE path=?1"), QStringLiteral("prepare _deleteUploadInfoQuery"))
        || !prepareOrFail(PreparedSqlQueryManager::GetErrorBlacklistQuery, blacklistSql,
            QStringLiteral("prepare _getErrorBlacklistQuery"))) {
        return false;
    }

    // With false, the opening ends without leaving a new transaction running.
    commitInternal(QStringLiteral("checkConnect End"), false);

    // Counted after the structure update, so it reflects the final tables.
    _metadataEmpty = getFileRecordCount() == 0;

    // Each companion name any journal mode may create is hidden along with the main file.
    FileSystem::setFileHidden(databaseFilePath(), true);
    FileSystem::setFileHidden(databaseFilePath() + QStringLiteral("-wal"), true);
    FileSystem::setFileHidden(databaseFilePath() + QStringLiteral("-shm"), true);
    FileSystem::setFileHidden(databaseFilePath() + QStringLiteral("-journal"), true);

    if (!rc) {
        // A journal whose structure could not be brought up to date must not be used half set
        // up: closing it makes the next operation run the whole sequence and fail the same way.
        commitTransaction();
        closeConnection();
    }
    return rc;
}

void SyncJournalDb::startTransaction()
{
    // Only one transaction runs at a time; a second start is ignored, not nested.
    if (_transactionOpen) {
        qCDebug(lcDb) << "Database Transaction is running, not starting another one!";
        return;
    }
    // On failure _transactionOpen stays 0, so a later commit does nothing.
    if (!_database.transaction()) {
        qCWarning(lcDb) << "ERROR starting transaction:" << _database.error();
        return;
    }
    _transactionOpen = 1;
    // Resetting this makes checkConnect look for the file again in the new transaction.
    _fileSeenInTransaction = false;
}

void SyncJournalDb::commitTransaction()
{
    if (_transactionOpen != 1) {
        qCDebug(lcDb) << "No database Transaction to commit";
        return;
    }
    // A failed commit keeps _transactionOpen at 1, so the next commit tries again.
    if (!_database.commit()) {
        qCWarning(lcDb) << "ERROR committing to the database:" << _database.error();
        return;
    }
    _transactionOpen = 0;
    _fileSeenInTransaction = false;
}

void SyncJournalDb::commitInternal(const QString &context, bool startTrans)
{
    if (startTrans) {
        qCDebug(lcDb) << "Transaction commit" << context << "and starting new transaction";
    } else {
        qCDebug(lcDb) << "Transaction commit" << context;
    }
    commitTransaction();
    // The new transaction starts only after the commit. If the commit failed, startTransaction
    // sees one still open and does nothing.
    if (startTrans) {
        startTransaction();
    }
}

void SyncJournalDb::commit(const QString &context, bool startTrans)
{
    QMutexLocker locker(&_journalLock);
    commitInternal(context, startTrans);
}

void SyncJournalDb::commitIfNeededAndStartNewTransaction(const QString &context)
{
    QMutexLocker locker(&_journalLock);
    // Without an open transaction there is nothing to commit, so one is only started.
    if (_transactionOpen == 1) {
        commitInternal(context, true);
    } else {
        startTransaction();
    }
}

bool SyncJournalDb::open()
{
    Entry guard(this);
    return guard.open();
}

bool SyncJournalDb::isOpen()
{
    QMutexLocker locker(&_journalLock);
    return _database.isOpen();
}

void SyncJournalDb::close()
{
    QMutexLocker locker(&_journalLock);
    qCInfo(lcDb) << "Closing DB" << _dbFilePath;

    // Commits before closing so pending writes reach the file. Clearing the etag filter and
    // _metadataEmpty leaves no state from this file for the next opening.
    commitTransaction();
    closeConnection();
    clearEtagStorageFilter();
    _metadataEmpty = false;
}

void SyncJournalDb::closeForRemoval()
{
    QMutexLocker locker(&_journalLock);
    // close() takes _journalLock again inside this lock. The flag is set after closing and makes
    // checkConnect refuse any reopening.
    close();
    _closedForRemoval = true;
}

void SyncJournalDb::closeAndKeepClosed()
{
    QMutexLocker locker(&_journalLock);
    // Unlike closeForRemoval, this flag is cleared again by allowReopening().
    close();
    _keptClosed = true;
}

void SyncJournalDb::allowReopening()
{
    QMutexLocker locker(&_journalLock);
    // Nothing is opened here; the next checkConnect reopens the file.
    _keptClosed = false;
}

void SyncJournalDb::walCheckpoint()
{
    QMutexLocker locker(&_journalLock);
    QElapsedTimer timer;
    timer.start();
    SqlQuery pragma1(_database);
    // FULL writes the whole log back into the database file. On a closed database prepare fails
    // and nothing runs.
    if (pragma1.prepare("PRAGMA wal_checkpoint(FULL);") == SQLITE_OK) {
        pragma1.next();
        qCDebug(lcDb) << "took" << timer.elapsed() << "msec";
    }
}

} // namespace TWC

#include "moc_syncjournaldb.cpp"
