/*
 * Supplies the more-options scheme's colours, each looked up in this file's theme object whenever
 * it is asked for, so nothing is cached. Background and border share one theme colour in each of
 * the resting, hovered, pressed and disabled states, so the button shows no separate outline.
 * Focus turns it to a white background with a black border.
 */
#include "theme/moreoptionsbuttonstyle.h"

#include "theme/ostrivatheme.h"

namespace TWC {

namespace {
    // One theme object for this file's getters; each scheme file keeps its own.
    const OstrivaTheme theme;
}

const MoreOptionsButtonStyle &MoreOptionsButtonStyle::instance()
{
    // A function-local static: built on the first call, thread-safely, and kept until exit.
    static const MoreOptionsButtonStyle style;
    return style;
}

QString MoreOptionsButtonStyle::background() const
{
    return theme.dialogBackgroundColor();
}

QString MoreOptionsButtonStyle::border() const
{
    return theme.dialogBackgroundColor();
}

QString MoreOptionsButtonStyle::hoveredBackground() const
{
    return theme.buttonHoveredColor();
}

QString MoreOptionsButtonStyle::hoveredBorder() const
{
    return theme.buttonHoveredColor();
}

QString MoreOptionsButtonStyle::pressedBackground() const
{
    return theme.buttonPressedColor();
}

QString MoreOptionsButtonStyle::pressedBorder() const
{
    return theme.buttonPressedColor();
}

QString MoreOptionsButtonStyle::disabledBackground() const
{
    return theme.disabledButtonColor();
}

QString MoreOptionsButtonStyle::disabledBorder() const
{
    return theme.disabledButtonColor();
}

QString MoreOptionsButtonStyle::focusBackground() const
{
    return theme.whiteColor();
}

QString MoreOptionsButtonStyle::focusBorder() const
{
    return theme.blackColor();
}

QString MoreOptionsButtonStyle::disabledIconColor() const
{
    return theme.disabledButtonTextColor();
}

QString MoreOptionsButtonStyle::textColor() const
{
    return theme.blackColor();
}

QString MoreOptionsButtonStyle::iconColor() const
{
    return theme.buttonIconColor();
}

QString MoreOptionsButtonStyle::hoveredIconColor() const
{
    // Hovering turns the icon white while textColor stays black.
    return theme.whiteColor();
}

} // namespace TWC
