/*
 * setBranded stores its argument as given, std::nullopt included, in one function-local static;
 * branded returns that value.
 */
#include "config/brandingseam.h"

namespace TWC {

namespace {
    std::optional<bool> &forcedBranding()
    {
        static std::optional<bool> branded;
        return branded;
    }
}

void BrandingSeam::setBranded(std::optional<bool> branded)
{
    forcedBranding() = branded;
}

std::optional<bool> BrandingSeam::branded()
{
    return forcedBranding();
}

} // namespace TWC
