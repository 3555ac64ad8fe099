/*
 * The brand theme of this build; it only overrides the wizard's server URL hint.
 */
#include "config/vantorytheme.h"

namespace TWC {

VantoryTheme::VantoryTheme()
    : Theme()
{
}

QString VantoryTheme::wizardUrlHint() const
{
    return QStringLiteral("https://demo.vantory.example");
}

} // namespace TWC

#include "moc_vantorytheme.cpp"
