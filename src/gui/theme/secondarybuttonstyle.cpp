/*
 * Gives the outlined secondary scheme from this file's theme object, read again at each call. The
 * border keeps one colour through the resting, hovered and pressed states while only the
 * background changes. Disabled uses one colour for both, and focus keeps the resting background
 * with a focus border colour.
 */
#include "theme/secondarybuttonstyle.h"

#include "theme/ostrivatheme.h"

namespace TWC {

namespace {
    const OstrivaTheme theme;
}

const SecondaryButtonStyle &SecondaryButtonStyle::instance()
{
    // Made on the first call and kept until exit.
    static const SecondaryButtonStyle style;
    return style;
}

QString SecondaryButtonStyle::background() const
{
    return theme.secondaryButtonColor();
}

QString SecondaryButtonStyle::border() const
{
    return theme.secondaryButtonBorderColor();
}

QString SecondaryButtonStyle::hoveredBackground() const
{
    return theme.secondaryButtonHoveredColor();
}

QString SecondaryButtonStyle::hoveredBorder() const
{
    return theme.secondaryButtonBorderColor();
}

QString SecondaryButtonStyle::pressedBackground() const
{
    return theme.secondaryButtonPressedColor();
}

QString SecondaryButtonStyle::pressedBorder() const
{
    return theme.secondaryButtonBorderColor();
}

QString SecondaryButtonStyle::disabledBackground() const
{
    return theme.disabledButtonColor();
}

QString SecondaryButtonStyle::disabledBorder() const
{
    return theme.disabledButtonColor();
}

QString SecondaryButtonStyle::focusBackground() const
{
    return theme.secondaryButtonColor();
}

QString SecondaryButtonStyle::focusBorder() const
{
    return theme.secondaryButtonFocusBorderColor();
}

QString SecondaryButtonStyle::disabledIconColor() const
{
    return theme.disabledButtonTextColor();
}

QString SecondaryButtonStyle::textColor() const
{
    // The theme's normal font colour, while icons stay white in every enabled state.
    return theme.fontColor();
}

QString SecondaryButtonStyle::iconColor() const
{
    return theme.whiteColor();
}

QString SecondaryButtonStyle::hoveredIconColor() const
{
    return theme.whiteColor();
}

} // namespace TWC
