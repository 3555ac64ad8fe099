/*
 * Declares the primary scheme as a singleton that callers reach only through instance(). The base
 * class's protected destructor and this class's private one keep anyone from deleting it. It
 * overrides all fourteen colour getters of ButtonStyle.
 */
#pragma once

#include "theme/buttonstyle.h"

namespace TWC {

// The filled scheme of a dialog's or page's main action.
class PrimaryButtonStyle final : public ButtonStyle
{
public:
    // The one instance, made on first use.
    static const PrimaryButtonStyle &instance();

    [[nodiscard]] QString background() const override;
    [[nodiscard]] QString border() const override;
    [[nodiscard]] QString hoveredBackground() const override;
    [[nodiscard]] QString hoveredBorder() const override;
    [[nodiscard]] QString pressedBackground() const override;
    [[nodiscard]] QString pressedBorder() const override;
    [[nodiscard]] QString disabledBackground() const override;
    [[nodiscard]] QString disabledBorder() const override;
    [[nodiscard]] QString focusBackground() const override;
    [[nodiscard]] QString focusBorder() const override;
    [[nodiscard]] QString disabledIconColor() const override;
    [[nodiscard]] QString textColor() const override;
    [[nodiscard]] QString iconColor() const override;
    [[nodiscard]] QString hoveredIconColor() const override;

private:
    // Private, so only instance() can create the object; copying is already deleted in the base
    // class.
    PrimaryButtonStyle() = default;
    ~PrimaryButtonStyle() = default;
};

} // namespace TWC
