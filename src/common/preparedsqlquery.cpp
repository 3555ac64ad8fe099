/*
 * Wraps one cached SqlQuery for a single use; destruction calls reset_and_clear_bindings on it.
 */
#include "preparedsqlquery.h"

#include "sqlquery.h"

namespace TWC {

PreparedSqlQuery::PreparedSqlQuery(SqlQuery *target, bool valid)
    : _target(target)
    , _valid(valid)
{
}

PreparedSqlQuery::~PreparedSqlQuery()
{
    _target->reset_and_clear_bindings();
}

} // namespace TWC
