#include "sqlquery.h"

#include "asserts.h"
#include "sqldatabase.h"
#include "utility.h"

#include <QDateTime>
#include <QTime>

#include <sqlite3.h>

namespace TWC {

namespace {
    // Upper bound on retries of prepare and step. Each attempt may wait SQLite's busy timeout plus
    // retryPause(), so a held lock can cost about 20 times their sum.
    constexpr int maxBusyAttempts = 20;

    bool isBusyOrLocked(int code)
    {
        // Extended result codes keep the primary code in the low 8 bits, so SQLITE_BUSY_SNAPSHOT,
        // for example, counts as SQLITE_BUSY here.
        const int primary = code & 0xff;
        return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
    }

    // Case-insensitive prefix test; a text shorter than the word never matches.
    bool beginsWith(const QByteArray &text, const char *word)
    {
        const auto length = qstrlen(word);
        return text.size() >= static_cast<qsizetype>(length) && qstrnicmp(text.constData(), word, length) == 0;
    }

    const char notOpenText[] = "the database is not open";
}

// Only takes the connection the database has now. prepare() fetches it again, so a query made
// before the database was opened still finds the connection once it is open.
SqlQuery::SqlQuery(SqlDatabase &db)
    : _sqldb(&db)
    , _connection(db.sqliteDb())
{
}

SqlQuery::SqlQuery(const QByteArray &sql, SqlDatabase &db)
    : SqlQuery(db)
{
    // A failure leaves the query without a statement, and callers see it through errorId() or a
    // false exec() or next().
    prepare(sql);
}

SqlQuery::~SqlQuery()
{
    // Finalizing through finish() also removes the query from the database's registry, so the
    // registry keeps no pointer to a destroyed query.
    if (_stmt) {
        finish();
    }
}

void SqlQuery::pause()
{
    // retryPause() is in milliseconds and usleep takes microseconds, so 50 ms becomes 50000.
    Utility::usleep(static_cast<int>(SqlDatabase::retryPause().count() * 1000));
}

void SqlQuery::storeError()
{
    // sqlite3_errmsg needs a live connection, so a closed one gets the fixed text instead.
    _errorText = _connection ? QString::fromUtf8(sqlite3_errmsg(_connection)) : QString::fromLatin1(notOpenText);
}

int SqlQuery::prepare(const QByteArray &sql, bool allow_failure)
{
    // The outcome is the same whether or not the caller expects a failure; the flag only
    // documents the caller's intent.
    Q_UNUSED(allow_failure)

    _sqlText = sql.trimmed();
    // Re-preparing finalizes the old statement first, which also unregisters it.
    if (_stmt) {
        finish();
    }
    if (_sqlText.isEmpty()) {
        // Empty or whitespace-only text leaves the query with no statement, so a later exec()
        // fails with its warning.
        return _resultCode;
    }

    // Read again on every prepare, because the database may have been closed or reopened since
    // this query was made.
    _connection = _sqldb ? _sqldb->sqliteDb() : nullptr;
    if (!_connection) {
        // Preparing on a closed database must fail like any other prepare, never reach SQLite.
        _resultCode = SQLITE_MISUSE;
        _errorText = QString::fromLatin1(notOpenText);
        qCWarning(lcSql) << "Sqlite prepare statement error:" << _errorText << "in" << _sqlText;
        return _resultCode;
    }

    int attempts = 0;
    do {
        // A length of -1 lets SQLite read up to the terminating NUL that QByteArray keeps after
        // its data.
        _resultCode = sqlite3_prepare_v2(_connection, _sqlText.constData(), -1, &_stmt, nullptr);
        if (isBusyOrLocked(_resultCode)) {
            ++attempts;
            pause();
        }
    } while (isBusyOrLocked(_resultCode) && attempts < maxBusyAttempts);

    if (_resultCode != SQLITE_OK) {
        storeError();
        qCWarning(lcSql) << "Sqlite prepare statement error:" << _errorText << "in" << _sqlText;
        // Any statement SQLite left behind is finalized, so exec() and next() never use a
        // half-made one.
        if (_stmt) {
            sqlite3_finalize(_stmt);
            _stmt = nullptr;
        }
        return _resultCode;
    }

    TWC_ASSERT(_stmt);
    // Recorded in the database's registry; finish() removes it again.
    _sqldb->_registeredQueries.insert(this);
    return 0;
}

bool SqlQuery::isSelect() const
{
    // Relies on prepare() having trimmed the text, so leading spaces do not hide the keyword.
    return beginsWith(_sqlText, "SELECT");
}

bool SqlQuery::isPragma() const
{
    return beginsWith(_sqlText, "PRAGMA");
}

bool SqlQuery::exec()
{
    if (!_stmt) {
        qCWarning(lcSql) << "Can't exec query, statement unprepared.";
        return false;
    }

    // Statements that return rows are stepped by next().
    if (isSelect() || isPragma()) {
        // Returning without stepping leaves the first row for next(); a step here would consume
        // it.
        return true;
    }

    int retries = 0;
    do {
        _resultCode = sqlite3_step(_stmt);
        // A locked table needs the statement reset before it can be stepped again, while a busy
        // file is simply stepped again after the pause.
        if ((_resultCode & 0xff) == SQLITE_LOCKED) {
            _resultCode = sqlite3_reset(_stmt);
            ++retries;
            pause();
        } else if ((_resultCode & 0xff) == SQLITE_BUSY) {
            ++retries;
            pause();
        }
    } while (isBusyOrLocked(_resultCode) && retries < maxBusyAttempts);

    // SQLITE_ROW is not logged as an error, but only SQLITE_DONE makes exec() return true.
    if (_resultCode != SQLITE_DONE && _resultCode != SQLITE_ROW) {
        storeError();
        qCWarning(lcSql) << "Sqlite exec statement error:" << _resultCode << _errorText << "in" << _sqlText;
        if ((_resultCode & 0xff) == SQLITE_IOERR) {
            // The extended code and the operating system's errno narrow down which file operation
            // failed.
            qCWarning(lcSql) << "IOERR extended errcode: " << sqlite3_extended_errcode(_connection);
            qCWarning(lcSql) << "IOERR system errno: " << sqlite3_system_errno(_connection);
        }
    }

    return _resultCode == SQLITE_DONE;
}

SqlQuery::NextResult SqlQuery::next()
{
    NextResult result;
    if (!_stmt) {
        return result;
    }

    // Only a statement that has not begun may be retried: a running one would lose its place.
    const bool firstStep = !sqlite3_stmt_busy(_stmt);

    _resultCode = sqlite3_step(_stmt);
    if (firstStep) {
        int retries = 0;
        while (isBusyOrLocked(_resultCode) && retries < maxBusyAttempts) {
            sqlite3_reset(_stmt);
            ++retries;
            pause();
            _resultCode = sqlite3_step(_stmt);
        }
    }

    // Callers loop while rowAvailable is set; succeeded with no row means the rows are exhausted
    // (SQLITE_DONE).
    result.succeeded = _resultCode == SQLITE_ROW || _resultCode == SQLITE_DONE;
    result.rowAvailable = _resultCode == SQLITE_ROW;
    if (!result.succeeded) {
        storeError();
        qCWarning(lcSql) << "Sqlite step statement error:" << _resultCode << _errorText << "in" << _sqlText;
    }
    return result;
}

bool SqlQuery::checkBinding(int pos, int res, const QVariant &shownValue)
{
    if (res != SQLITE_OK) {
        // Reached only from the bind functions after a failed bind; logs the value, then asserts.
        qCWarning(lcSql) << "ERROR binding SQL value:" << shownValue << "error:" << res << "at position" << pos;
    }
    TWC_ASSERT(res == 0);
    return res == SQLITE_OK;
}

void SqlQuery::bindInt(int pos, int value)
{
    if (!_stmt) {
        TWC_ASSERT(false);
        return;
    }
    // Positions are 1-based, and a position outside the statement's parameters makes SQLite answer
    // SQLITE_RANGE.
    const int res = sqlite3_bind_int(_stmt, pos, value);
    if (res != SQLITE_OK) {
        checkBinding(pos, res, QVariant(value));
    }
}

void SqlQuery::bindInt64(int pos, qint64 value)
{
    if (!_stmt) {
        TWC_ASSERT(false);
        return;
    }
    const int res = sqlite3_bind_int64(_stmt, pos, value);
    if (res != SQLITE_OK) {
        checkBinding(pos, res, QVariant(value));
    }
}

void SqlQuery::bindDouble(int pos, double value)
{
    if (!_stmt) {
        TWC_ASSERT(false);
        return;
    }
    const int res = sqlite3_bind_double(_stmt, pos, value);
    if (res != SQLITE_OK) {
        checkBinding(pos, res, QVariant(value));
    }
}

void SqlQuery::bindString(int pos, const QString &value)
{
    if (!_stmt) {
        TWC_ASSERT(false);
        return;
    }
    int res;
    if (value.isNull()) {
        // A null QString becomes SQL NULL, while an empty but non-null one is bound as text.
        res = sqlite3_bind_null(_stmt, pos);
    } else {
        // utf16() of an empty string is a valid pointer, so an empty text stays text, not NULL.
        res = sqlite3_bind_text16(_stmt, pos, value.utf16(), static_cast<int>(value.size() * sizeof(QChar)),
            SQLITE_TRANSIENT);
    }
    if (res != SQLITE_OK) {
        checkBinding(pos, res, QVariant(value));
    }
}

void SqlQuery::bindByteArray(int pos, const QByteArray &value)
{
    if (!_stmt) {
        TWC_ASSERT(false);
        return;
    }
    // Stored as text, not as a blob, so that byte-array and string parameters compare equal.
    const int res = sqlite3_bind_text(_stmt, pos, value.constData(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    if (res != SQLITE_OK) {
        checkBinding(pos, res, QVariant(value));
    }
}

void SqlQuery::bindVariant(int pos, const QVariant &value)
{
    const QMetaType type = value.metaType();
    switch (type.id()) {
    case QMetaType::Bool:
        bindInt(pos, value.toBool() ? 1 : 0);
        return;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        bindInt(pos, value.toInt());
        return;
    // A UInt can exceed INT_MAX (for example 4000000000), so it goes to the 64-bit binder.
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        bindInt64(pos, value.toLongLong());
        return;
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // Values above the qint64 maximum keep their bit pattern and come back negative:
        // 18446744073709551615 reads back as -1.
        bindInt64(pos, static_cast<qint64>(value.toULongLong()));
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        bindDouble(pos, value.toDouble());
        return;
    case QMetaType::QString:
        bindString(pos, value.toString());
        return;
    case QMetaType::QByteArray:
        bindByteArray(pos, value.toByteArray());
        return;
    case QMetaType::QDateTime:
        // Date-times and times are stored as text in a fixed format with milliseconds.
        bindString(pos, value.toDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz")));
        return;
    case QMetaType::QTime:
        bindString(pos, value.toTime().toString(QStringLiteral("hh:mm:ss.zzz")));
        return;
    default:
        break;
    }
    // Enumerations have no fixed type id, so they are caught by their meta-type flag after the
    // switch.
    if (type.flags() & QMetaType::IsEnumeration) {
        bindInt(pos, value.toInt());
        return;
    }
    // Every other type is stored as its QVariant string form.
    bindString(pos, value.toString());
}

bool SqlQuery::nullValue(int index)
{
    // Reads the current row; it is meaningful only after next() reported rowAvailable.
    return sqlite3_column_type(_stmt, index) == SQLITE_NULL;
}

QString SqlQuery::stringValue(int index)
{
    // text16 must be called before bytes16 so that the byte count is that of the UTF-16 form. A
    // NULL column gives a null pointer and hence a null QString.
    const auto *text = static_cast<const QChar *>(sqlite3_column_text16(_stmt, index));
    if (!text) {
        return QString();
    }
    const int bytes = sqlite3_column_bytes16(_stmt, index);
    // Bytes divided by the QChar size give characters: 6 bytes make 3 characters.
    return QString(text, bytes / static_cast<int>(sizeof(QChar)));
}

int SqlQuery::intValue(int index)
{
    return sqlite3_column_int(_stmt, index);
}

qint64 SqlQuery::int64Value(int index)
{
    return sqlite3_column_int64(_stmt, index);
}

QByteArray SqlQuery::baValue(int index)
{
    // Blob first, then bytes, in the order SQLite recommends. A NULL column gives null data and 0
    // bytes, hence an empty array.
    const auto *data = static_cast<const char *>(sqlite3_column_blob(_stmt, index));
    const int bytes = sqlite3_column_bytes(_stmt, index);
    return QByteArray(data, bytes);
}

QString SqlQuery::error() const
{
    return _errorText;
}

int SqlQuery::errorId() const
{
    return _resultCode;
}

QByteArray SqlQuery::lastQuery() const
{
    return _sqlText;
}

int SqlQuery::numRowsAffected()
{
    // sqlite3_changes counts per connection: the rows changed by the last finished INSERT, UPDATE
    // or DELETE of any query on this database.
    return _connection ? sqlite3_changes(_connection) : 0;
}

void SqlQuery::finish()
{
    if (!_stmt) {
        return;
    }
    // Finalize returns the statement's last error, if any, which is then kept for error().
    _resultCode = sqlite3_finalize(_stmt);
    if (_resultCode != SQLITE_OK) {
        storeError();
    }
    _stmt = nullptr;
    if (_sqldb) {
        _sqldb->_registeredQueries.remove(this);
    }
}

void SqlQuery::reset_and_clear_bindings()
{
    if (!_stmt) {
        return;
    }
    // Reset rewinds the statement for another run, and clear_bindings sets every parameter to NULL
    // so no value carries over. The later call's code overwrites the earlier one in _resultCode.
    _resultCode = sqlite3_reset(_stmt);
    if (_resultCode != SQLITE_OK) {
        storeError();
    }
    _resultCode = sqlite3_clear_bindings(_stmt);
    if (_resultCode != SQLITE_OK) {
        storeError();
    }
}

} // namespace TWC
