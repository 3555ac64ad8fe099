#pragma once

// Shared by the journal's source files, which all log to one category.

#include <QLoggingCategory>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcDb)

} // namespace TWC
