#pragma once

#include "twcsynclib.h"

namespace TWC {

// Base of every HTTP request object.
class TWC_SYNC_EXPORT AbstractNetworkJob
{
public:
    // Time-out of every network request in seconds; 0 means the built-in default. Set from
    // TALLOWIN_TIMEOUT when the library is loaded.
    static int httpTimeout;
};

} // namespace TWC
