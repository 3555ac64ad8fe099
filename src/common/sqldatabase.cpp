#include "sqldatabase.h"

#include "sqlquery.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace TWC {

Q_LOGGING_CATEGORY(lcSql, "vantory.sync.database.sql", QtInfoMsg)

namespace {
    std::atomic<int> busyTimeoutMs { 5000 };
    std::atomic<int> retryPauseMs { 100 };

    constexpr qint64 lowDiskSpaceLimit = 1000000;

    int primaryCode(int code) { return code & 0xff; }

    bool isBusyOrLocked(int code)
    {
        return primaryCode(code) == SQLITE_BUSY || primaryCode(code) == SQLITE_LOCKED;
    }

    // Only these answers mean the file itself is damaged; everything else (I/O errors, a
    // full disk, another process holding the file) may pass and must not cost the data.
    bool isDamage(int code)
    {
        return primaryCode(code) == SQLITE_CORRUPT || primaryCode(code) == SQLITE_NOTADB;
    }

    // A journal names the user's files: SQLite would create it with the umask's mode, and
    // its -wal, -shm and -journal files take the database file's mode. An empty file is a
    // new database to SQLite.
    void createOwnerOnlyIfMissing(const QString &filename)
    {
        const int fd = ::open(QFile::encodeName(filename).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void SqlDatabase::setBusyWaits(std::chrono::milliseconds busyTimeout, std::chrono::milliseconds retryPause)
{
    busyTimeoutMs = static_cast<int>(busyTimeout.count());
    retryPauseMs = static_cast<int>(retryPause.count());
}

std::chrono::milliseconds SqlDatabase::busyTimeout()
{
    return std::chrono::milliseconds(busyTimeoutMs.load());
}

std::chrono::milliseconds SqlDatabase::retryPause()
{
    return std::chrono::milliseconds(retryPauseMs.load());
}

SqlDatabase::~SqlDatabase()
{
    close();
}

bool SqlDatabase::isOpen() const
{
    return _connection != nullptr;
}

bool SqlDatabase::openHelper(const QString &filename, int sqliteFlags)
{
    if (isOpen()) {
        return true;
    }

    sqliteFlags |= SQLITE_OPEN_NOMUTEX;

    _resultCode = sqlite3_open_v2(filename.toUtf8().constData(), &_connection, sqliteFlags, nullptr);

    if (_resultCode != SQLITE_OK && _resultCode != SQLITE_ROW && _resultCode != SQLITE_DONE) {
        _errorText = _connection ? QString::fromUtf8(sqlite3_errmsg(_connection))
                                 : QString::fromUtf8(sqlite3_errstr(_resultCode));
    }

    if (_resultCode == SQLITE_OK) {
        if (!_connection) {
            qCWarning(lcSql) << "Error: no database for" << filename;
            return false;
        }
        sqlite3_busy_timeout(_connection, busyTimeoutMs.load());
        return true;
    }

    qCWarning(lcSql) << "Error:" << _errorText << "for" << filename;
    if (_resultCode == SQLITE_CANTOPEN) {
        qCWarning(lcSql) << "CANTOPEN extended errcode: "
                         << (_connection ? sqlite3_extended_errcode(_connection) : _resultCode);
        qCWarning(lcSql) << "CANTOPEN system errno: " << (_connection ? sqlite3_system_errno(_connection) : errno);
    }
    // A failed open may still have allocated a handle; it must be released.
    if (_connection) {
        sqlite3_close(_connection);
        _connection = nullptr;
    }
    close();
    return false;
}

SqlDatabase::CheckDbResult SqlDatabase::checkDb()
{
    SqlQuery quick_check(*this);

    if (quick_check.prepare("PRAGMA quick_check;", /*allow_failure=*/true) != SQLITE_OK) {
        qCWarning(lcSql) << "Error preparing quick_check on database";
        _resultCode = quick_check.errorId();
        _errorText = quick_check.error();
        return CheckDbResult::CheckNotPrepared;
    }

    if (!quick_check.exec()) {
        qCWarning(lcSql) << "Error running quick_check on database";
        _resultCode = quick_check.errorId();
        _errorText = quick_check.error();
        return CheckDbResult::CheckNotRun;
    }

    const auto step = quick_check.next();
    if (!step.succeeded) {
        // The answer is missing, not known bad: keep the step's code so that the caller can
        // tell a damaged file from a busy or unreadable one.
        _resultCode = quick_check.errorId();
        _errorText = quick_check.error();
    }
    const QString result = step.rowAvailable ? quick_check.stringValue(0) : QString();
    if (result != QLatin1String("ok")) {
        qCWarning(lcSql) << "quick_check returned failure:" << result;
        return CheckDbResult::CheckFailed;
    }

    return CheckDbResult::CheckPassed;
}

bool SqlDatabase::openOrCreateReadWrite(const QString &filename)
{
    if (isOpen()) {
        return true;
    }

    createOwnerOnlyIfMissing(filename);
    if (!openHelper(filename, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) {
        return false;
    }

    _resultCode = SQLITE_OK;
    const auto checkResult = checkDb();
    if (checkResult == CheckDbResult::CheckPassed) {
        return true;
    }

    if (checkResult == CheckDbResult::CheckNotPrepared) {
        const auto freeSpace = Utility::freeDiskSpace(QFileInfo(filename).dir().absolutePath());
        if (freeSpace != -1 && freeSpace < lowDiskSpaceLimit) {
            qCWarning(lcSql) << "Can't prepare consistency check and disk space is low:" << freeSpace;
            close();
            return false;
        }
        if (primaryCode(_resultCode) == SQLITE_CANTOPEN) {
            qCWarning(lcSql) << "Can't open db to prepare consistency check, aborting";
            close();
            return false;
        }
    }

    if (isBusyOrLocked(_resultCode)) {
        qCWarning(lcSql) << "Database is held by another connection, not touching it:" << filename;
        close();
        return false;
    }

    // A check that ran to its answer and did not say "ok" found damage; so did SQLite when
    // it calls the file corrupt or no database at all.
    const bool answeredNotOk = checkResult == CheckDbResult::CheckFailed && _resultCode == SQLITE_OK;
    if (!answeredNotOk && !isDamage(_resultCode)) {
        qCWarning(lcSql) << "Consistency check could not run, keeping the database:" << filename << _errorText;
        close();
        return false;
    }

    qCCritical(lcSql) << "Consistency check failed, removing broken db" << filename;
    close();
    if (!moveDamagedFileAside(filename)) {
        return false;
    }

    createOwnerOnlyIfMissing(filename);
    return openHelper(filename, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

bool SqlDatabase::moveDamagedFileAside(const QString &filename)
{
    // Every damaged copy is kept: a second damage must not cost the data rescued from the
    // first. The first copy is ".corrupt", later ones ".corrupt.1", ".corrupt.2", ...; a name
    // is taken only when neither it nor one of its companions exists.
    const QStringList companions = { QString(), QStringLiteral("-wal"), QStringLiteral("-journal") };
    QString aside = filename + QStringLiteral(".corrupt");
    const auto taken = [&companions](const QString &name) {
        return std::any_of(companions.cbegin(), companions.cend(),
            [&name](const QString &suffix) { return QFileInfo::exists(name + suffix); });
    };
    for (int number = 1; taken(aside); ++number) {
        aside = filename + QStringLiteral(".corrupt.") + QString::number(number);
    }

    // A rollback journal left next to a new, empty file would be played back into it, and a
    // write-ahead log would be read as part of it: both belong to the damaged file.
    for (const auto &suffix : companions) {
        const QString from = filename + suffix;
        if (!QFileInfo::exists(from)) {
            continue;
        }
        QFile file(from);
        if (!file.rename(aside + suffix)) {
            qCWarning(lcSql) << "Could not move the damaged database file" << from << "to" << aside + suffix << ":"
                             << file.errorString();
            _errorText = file.errorString();
            return false;
        }
    }

    // The shared-memory index only describes the write-ahead log that just went aside.
    const QString shm = filename + QStringLiteral("-shm");
    if (QFileInfo::exists(shm) && !QFile::remove(shm)) {
        qCWarning(lcSql) << "Could not remove the shared-memory file" << shm;
        return false;
    }
    return true;
}

bool SqlDatabase::openReadOnly(const QString &filename)
{
    if (isOpen()) {
        return true;
    }

    if (!openHelper(filename, SQLITE_OPEN_READONLY)) {
        return false;
    }

    if (checkDb() != CheckDbResult::CheckPassed) {
        qCWarning(lcSql) << "Consistency check failed in readonly mode, giving up" << filename;
        close();
        return false;
    }

    return true;
}

QString SqlDatabase::error() const
{
    return _errorText;
}

void SqlDatabase::close()
{
    if (!_connection) {
        return;
    }
    // Finishing unregisters the query, so walk over a copy.
    const auto queries = _registeredQueries;
    for (auto *query : queries) {
        query->finish();
    }
    _resultCode = sqlite3_close(_connection);
    if (_resultCode != SQLITE_OK) {
        _errorText = QString::fromUtf8(sqlite3_errmsg(_connection));
        qCWarning(lcSql) << "Closing database failed" << _errorText;
        // Every statement of ours is finalized; what keeps the handle alive is not ours to
        // wait for, so let SQLite release it once it is free.
        sqlite3_close_v2(_connection);
    }
    _connection = nullptr;
}

bool SqlDatabase::transaction()
{
    if (!_connection) {
        return false;
    }
    _resultCode = sqlite3_exec(_connection, "BEGIN", nullptr, nullptr, nullptr);
    if (_resultCode != SQLITE_OK) {
        _errorText = QString::fromUtf8(sqlite3_errmsg(_connection));
    }
    return _resultCode == SQLITE_OK;
}

bool SqlDatabase::commit()
{
    if (!_connection) {
        return false;
    }
    _resultCode = sqlite3_exec(_connection, "COMMIT", nullptr, nullptr, nullptr);
    if (_resultCode != SQLITE_OK) {
        _errorText = QString::fromUtf8(sqlite3_errmsg(_connection));
    }
    return _resultCode == SQLITE_OK;
}

sqlite3 *SqlDatabase::sqliteDb() const
{
    return _connection;
}

} // namespace TWC
