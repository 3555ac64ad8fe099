#pragma once

#include "twcsynclib.h"

#include <optional>

namespace TWC {

// Whether this build is branded is decided by Theme::isBranded, from the build's names. The
// shipped build is branded and so offers only the stable update channel; tests of what an
// unbranded build offers (every channel, and the channel choice on the General page) switch
// the brand off here. Kept apart from Theme so that the many files reading the theme do not
// see it.
class TWC_SYNC_EXPORT BrandingSeam
{
public:
    // No value: the build's own answer.
    static void setBranded(std::optional<bool> branded);
    static std::optional<bool> branded();
};

} // namespace TWC
