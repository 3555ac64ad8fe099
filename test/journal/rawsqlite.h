/*
 * Wraps one raw SQLite connection that a test opens beside the code under test, so it can create,
 * alter and read a journal file directly. The constructor opens the file and the destructor closes
 * it; errors are not thrown, so ok() tells whether the open worked. exec runs statements, and rows
 * runs one query and converts each column by the type actually stored. value, column and tableInfo
 * all build on rows. lastError holds the message of the latest exec, or of a prepare that failed
 * in rows.
 */
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <sqlite3.h>

// A second, independent connection to a journal file: builds files in older shapes, holds
// locks and inspects what the code under test wrote.
class RawSqlite
{
public:
    // sqlite3_open_v2 can hand back a handle even when it fails, so _db is closed in the
    // destructor either way and only _rc tells whether the connection is usable.
    explicit RawSqlite(const QString &path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
    {
        _rc = sqlite3_open_v2(path.toUtf8().constData(), &_db, flags, nullptr);
    }
    ~RawSqlite() { sqlite3_close_v2(_db); }
    // Copying is deleted because two copies would close the same handle twice.
    RawSqlite(const RawSqlite &) = delete;
    RawSqlite &operator=(const RawSqlite &) = delete;

    bool ok() const { return _rc == SQLITE_OK; }
    sqlite3 *handle() const { return _db; }
    QByteArray lastError() const { return _lastError; }

    // Returns the SQLite result code. With several statements, sqlite3_exec stops at the first one
    // that fails. _lastError is reset to empty on success, so it always describes this call.
    int exec(const QByteArray &sql)
    {
        char *error = nullptr;
        const int rc = sqlite3_exec(_db, sql.constData(), nullptr, nullptr, &error);
        _lastError = error ? QByteArray(error) : QByteArray();
        sqlite3_free(error);
        return rc;
    }

    // Every row as a list of values: NULL as an invalid QVariant, integers as qlonglong,
    // texts as QString, blobs as QByteArray.
    QList<QVariantList> rows(const QByteArray &sql)
    {
        QList<QVariantList> result;
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(_db, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK) {
            _lastError = sqlite3_errmsg(_db);
            return result;
        }
        // Stepping ends at the first result other than SQLITE_ROW, so an error midway silently
        // returns only the rows read so far and leaves _lastError as it was.
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            QVariantList row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                switch (sqlite3_column_type(stmt, i)) {
                case SQLITE_NULL:
                    row.append(QVariant());
                    break;
                case SQLITE_INTEGER:
                    row.append(static_cast<qlonglong>(sqlite3_column_int64(stmt, i)));
                    break;
                case SQLITE_FLOAT:
                    row.append(sqlite3_column_double(stmt, i));
                    break;
                case SQLITE_BLOB:
                    row.append(QByteArray(static_cast<const char *>(sqlite3_column_blob(stmt, i)),
                        sqlite3_column_bytes(stmt, i)));
                    break;
                // SQLITE_TEXT lands here. The byte count is read after the text pointer, so the
                // length matches the UTF-8 form.
                default:
                    row.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, i)),
                        sqlite3_column_bytes(stmt, i)));
                    break;
                }
            }
            result.append(row);
        }
        sqlite3_finalize(stmt);
        return result;
    }

    // Returns the first column of the first row, or an invalid QVariant when the query failed or
    // matched no rows.
    QVariant value(const QByteArray &sql)
    {
        const auto all = rows(sql);
        return all.isEmpty() || all.first().isEmpty() ? QVariant() : all.first().first();
    }

    // Returns the first column of each row as text; a NULL becomes an empty string.
    QStringList column(const QByteArray &sql)
    {
        QStringList result;
        for (const auto &row : rows(sql)) {
            result.append(row.value(0).toString());
        }
        return result;
    }

    // "name TYPE" per column, in table order, with " DEFAULT x", " NOT NULL" and " PRIMARY KEY"
    // where declared.
    QStringList tableInfo(const QByteArray &table)
    {
        QStringList result;
        // table_info columns used: 1 name, 2 declared type, 3 notnull flag, 4 default value, 5
        // primary key position. For example, a column declared "id INTEGER PRIMARY KEY" yields "id
        // INTEGER PRIMARY KEY".
        for (const auto &row : rows("PRAGMA table_info('" + table + "');")) {
            QString text = row.value(1).toString() + QLatin1Char(' ') + row.value(2).toString();
            // dflt_value is NULL when no default was declared, and a NULL reads back as an invalid
            // QVariant.
            if (row.value(4).isValid()) {
                text += QStringLiteral(" DEFAULT ") + row.value(4).toString();
            }
            if (row.value(3).toInt() != 0) {
                text += QStringLiteral(" NOT NULL");
            }
            if (row.value(5).toInt() != 0) {
                text += QStringLiteral(" PRIMARY KEY");
            }
            result.append(text);
        }
        return result;
    }

private:
    sqlite3 *_db = nullptr;
    // Starts as an error, so a connection whose open failed reports !ok().
    int _rc = SQLITE_ERROR;
    QByteArray _lastError;
};
