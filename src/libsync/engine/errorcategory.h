#pragma once

#include "twcsynclib.h"

#include <QObject>

namespace TWC {
Q_NAMESPACE_EXPORT(TWC_SYNC_EXPORT)

// Why a sync run failed as a whole, passed with the run's fatal errors: the engine tells a
// local or database problem from a server that could not be listed.
enum class ErrorCategory {
    NoError = 0,
    GenericError = 1,
    NetworkError = 2,
    InsufficientRemoteStorage = 3,
};
Q_ENUM_NS(ErrorCategory)

} // namespace TWC
