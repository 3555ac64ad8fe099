/*
 * Declares the secondary scheme as a singleton reached only through instance(). Private
 * construction and destruction, together with the copy operations deleted in ButtonStyle, keep a
 * single object. It overrides all fourteen colour getters.
 */
#pragma once

#include "theme/buttonstyle.h"

namespace TWC {

// The outlined scheme of every other push button.
class SecondaryButtonStyle final : public ButtonStyle
{
public:
    // The one instance, made on first use.
    static const SecondaryButtonStyle &instance();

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
    // Private, so only instance() can construct the object and no caller can destroy it.
    SecondaryButtonStyle() = default;
    ~SecondaryButtonStyle() = default;
};

} // namespace TWC
