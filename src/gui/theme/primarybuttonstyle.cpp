/*
 * Gives the filled primary scheme. Background and border use one theme colour per state (resting,
 * hovered, pressed, disabled), so no outline shows, and all three foreground colours are white.
 * Each getter asks this file's theme object at call time, so the singleton follows the dark mode
 * without being rebuilt.
 */
#include "theme/primarybuttonstyle.h"

#include "theme/ostrivatheme.h"

namespace TWC {

namespace {
    const OstrivaTheme theme;
}

const PrimaryButtonStyle &PrimaryButtonStyle::instance()
{
    // Built on first use and destroyed at exit; the private constructor and destructor leave this
    // as the only instance.
    static const PrimaryButtonStyle style;
    return style;
}

QString PrimaryButtonStyle::background() const
{
    return theme.primaryButtonColor();
}

QString PrimaryButtonStyle::border() const
{
    return theme.primaryButtonColor();
}

QString PrimaryButtonStyle::hoveredBackground() const
{
    return theme.primaryButtonHoveredColor();
}

QString PrimaryButtonStyle::hoveredBorder() const
{
    return theme.primaryButtonHoveredColor();
}

QString PrimaryButtonStyle::pressedBackground() const
{
    return theme.primaryButtonPressedColor();
}

QString PrimaryButtonStyle::pressedBorder() const
{
    return theme.primaryButtonPressedColor();
}

QString PrimaryButtonStyle::disabledBackground() const
{
    return theme.disabledButtonColor();
}

QString PrimaryButtonStyle::disabledBorder() const
{
    return theme.disabledButtonColor();
}

QString PrimaryButtonStyle::focusBackground() const
{
    // Focus keeps the resting fill and marks itself only by the focus border colour.
    return theme.primaryButtonColor();
}

QString PrimaryButtonStyle::focusBorder() const
{
    return theme.primaryButtonFocusBorderColor();
}

QString PrimaryButtonStyle::disabledIconColor() const
{
    return theme.disabledButtonTextColor();
}

QString PrimaryButtonStyle::textColor() const
{
    return theme.whiteColor();
}

QString PrimaryButtonStyle::iconColor() const
{
    return theme.whiteColor();
}

QString PrimaryButtonStyle::hoveredIconColor() const
{
    return theme.whiteColor();
}

} // namespace TWC
