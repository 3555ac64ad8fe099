#pragma once

#include "tundroexport.h"

namespace TWC {

class SqlQuery;

// The scoped handle of a cached statement: while it lives the statement is the caller's;
// when it ends the statement is reset and its bindings cleared for the next user.
class TUNDRO_EXPORT PreparedSqlQuery
{
    Q_DISABLE_COPY_MOVE(PreparedSqlQuery)

public:
    ~PreparedSqlQuery();

    explicit operator bool() const { return _valid; }

    SqlQuery *operator->() const { return _target; }
    SqlQuery &operator*() const { return *_target; }

private:
    PreparedSqlQuery(SqlQuery *target, bool valid);

    SqlQuery *_target;
    bool _valid;

    friend class PreparedSqlQueryManager;
};

} // namespace TWC
