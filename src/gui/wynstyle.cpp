/*
 * Only the default constructor is defined, so the style adds nothing over QProxyStyle.
 */
#include "wynstyle.h"

namespace TWC {

wynStyle::wynStyle() = default;

} // namespace TWC

#include "moc_wynstyle.cpp"
