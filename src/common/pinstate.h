#pragma once

#include "tundroexport.h"

#include <QObject>

namespace TWC {
Q_NAMESPACE_EXPORT(TUNDRO_EXPORT)

// The user's wish for the local presence of a file or folder. Stored in the journal.
enum class PinState {
    Inherited = 0,
    AlwaysLocal = 1,
    OnlineOnly = 2,
    Unspecified = 3,
    Excluded = 4,
};
Q_ENUM_NS(PinState)

// What is local below a path, derived from the journal and the pin state.
enum class VfsItemAvailability {
    AlwaysLocal = 0,
    AllHydrated = 1,
    Mixed = 2,
    AllDehydrated = 3,
    OnlineOnly = 4,
};
Q_ENUM_NS(VfsItemAvailability)

} // namespace TWC
