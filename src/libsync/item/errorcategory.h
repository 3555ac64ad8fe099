#pragma once

#include <QMetaType>

namespace TWC {

// Why a sync run failed as a whole, passed with the run's fatal errors: the engine tells a
// local or database problem from a server that could not be listed. Namespace TWC has its
// meta-object in the core library already, so the values are not registered by name.
enum class ErrorCategory {
    NoError = 0,
    GenericError = 1,
    NetworkError = 2,
    InsufficientRemoteStorage = 3,
};

} // namespace TWC

Q_DECLARE_METATYPE(TWC::ErrorCategory)
