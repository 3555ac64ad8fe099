#pragma once

#include "tundroexport.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;

namespace TWC {

class SqlDatabase;

// One statement on a SqlDatabase. Prepare (or take it from the statement cache), bind, then
// exec() a statement that changes data or next() through the rows of a SELECT or PRAGMA.
class TUNDRO_EXPORT SqlQuery
{
    Q_DISABLE_COPY_MOVE(SqlQuery)

public:
    struct NextResult
    {
        bool succeeded = false;
        bool rowAvailable = false;
    };

    // An empty slot of the statement cache: no database until the cache binds it.
    SqlQuery() = default;
    explicit SqlQuery(SqlDatabase &db);
    SqlQuery(const QByteArray &sql, SqlDatabase &db);
    ~SqlQuery();

    int prepare(const QByteArray &sql, bool allow_failure = false);
    bool exec();
    NextResult next();

    // Binds by the C++ type: bool, small integers and enumerations as 32-bit integers; wider
    // and unsigned 32-bit integers as 64-bit integers; strings as text (a null QString as
    // NULL); byte arrays as text; anything else through QVariant.
    template <typename T>
    void bindValue(int pos, const T &value)
    {
        if constexpr (std::is_enum_v<T>) {
            bindInt(pos, static_cast<int>(value));
        } else if constexpr (std::is_same_v<T, bool>) {
            bindInt(pos, value ? 1 : 0);
        } else if constexpr (std::is_integral_v<T>) {
            if constexpr (sizeof(T) < 4 || (sizeof(T) == 4 && std::is_signed_v<T>)) {
                bindInt(pos, static_cast<int>(value));
            } else {
                bindInt64(pos, static_cast<qint64>(value));
            }
        } else if constexpr (std::is_floating_point_v<T>) {
            bindDouble(pos, static_cast<double>(value));
        } else if constexpr (std::is_same_v<T, QString>) {
            bindString(pos, value);
        } else if constexpr (std::is_same_v<T, QByteArray>) {
            bindByteArray(pos, value);
        } else if constexpr (std::is_same_v<T, QVariant>) {
            bindVariant(pos, value);
        } else {
            bindVariant(pos, QVariant::fromValue(value));
        }
    }

    // Binds the values to ?1, ?2, ... in their order, each as bindValue() does.
    template <typename... Ts>
    void bindValues(const Ts &...values)
    {
        [[maybe_unused]] int pos = 0;
        (bindValue(++pos, values), ...);
    }

    bool nullValue(int index);
    QString stringValue(int index);
    int intValue(int index);
    qint64 int64Value(int index);
    QByteArray baValue(int index);

    QString error() const;
    int errorId() const;
    QByteArray lastQuery() const;
    int numRowsAffected();

    bool isSelect() const;
    bool isPragma() const;

    void finish();
    void reset_and_clear_bindings();

private:
    void bindInt(int pos, int value);
    void bindInt64(int pos, qint64 value);
    void bindDouble(int pos, double value);
    void bindString(int pos, const QString &value);
    void bindByteArray(int pos, const QByteArray &value);
    void bindVariant(int pos, const QVariant &value);
    bool checkBinding(int pos, int result, const QVariant &shownValue);
    void storeError();
    void pause();

    SqlDatabase *_sqldb = nullptr;
    sqlite3 *_connection = nullptr;
    sqlite3_stmt *_stmt = nullptr;
    QString _errorText;
    int _resultCode = 0;
    QByteArray _sqlText;

    friend class SqlDatabase;
    friend class PreparedSqlQueryManager;
};

} // namespace TWC
