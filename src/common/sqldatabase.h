#pragma once

#include "tundroexport.h"

#include <QLoggingCategory>
#include <QSet>
#include <QString>

#include <chrono>

struct sqlite3;

namespace TWC {

// The SQL wrapper's category; the journal logs its selective-sync list changes there too.
Q_DECLARE_LOGGING_CATEGORY(lcSql)

class SqlQuery;

// One SQLite connection to one file. Not thread-safe: the owner serialises every use of the
// connection and of the queries made on it.
class TUNDRO_EXPORT SqlDatabase
{
    Q_DISABLE_COPY_MOVE(SqlDatabase)

public:
    enum class CheckDbResult {
        CheckPassed = 0,
        CheckNotPrepared = 1,
        CheckNotRun = 2,
        CheckFailed = 3,
    };

    SqlDatabase() = default;
    ~SqlDatabase();

    bool isOpen() const;
    // Opens (creating if needed) with a consistency check. A file that SQLite reports as
    // damaged is moved aside (".corrupt") and created anew; any other failure keeps the file.
    bool openOrCreateReadWrite(const QString &filename);
    // Opens an existing file read-only with a consistency check; never changes the file.
    bool openReadOnly(const QString &filename);
    bool openHelper(const QString &filename, int sqliteFlags);
    CheckDbResult checkDb();
    void close();
    bool transaction();
    bool commit();
    QString error() const;
    sqlite3 *sqliteDb() const;

    // How long a statement waits for a file that another connection holds: SQLite's busy
    // timeout per attempt and the pause between the wrapper's own attempts. Process-wide;
    // tests shorten them so that a held lock fails in fractions of a second, not minutes.
    static void setBusyWaits(std::chrono::milliseconds busyTimeout, std::chrono::milliseconds retryPause);
    static std::chrono::milliseconds busyTimeout();
    static std::chrono::milliseconds retryPause();

private:
    // The database file and its companions go aside under a name ending ".corrupt" (numbered
    // when earlier copies exist), so a new file can be made while the damaged data stays
    // available for rescue.
    bool moveDamagedFileAside(const QString &filename);

    sqlite3 *_connection = nullptr;
    QString _errorText;
    int _resultCode = 0;
    QSet<SqlQuery *> _registeredQueries;

    friend class SqlQuery;
};

} // namespace TWC
