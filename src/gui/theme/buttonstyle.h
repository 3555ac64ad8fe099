#pragma once

#include <QMetaType>
#include <QString>

class QStyleOption;
class QWidget;

namespace TWC {

// The colour scheme a push button is painted in; a widget picks one through its dynamic
// property "buttonStyle".
enum ButtonStyleName {
    Primary = 0,
    Secondary = 1,
    MoreOptions = 2,
};

// The fourteen colours of one button scheme, read from the theme at every call so that a scheme
// follows the dark mode without being rebuilt. The schemes are singletons that live until exit.
class ButtonStyle
{
public:
    ButtonStyle();
    ButtonStyle(const ButtonStyle &) = delete;
    ButtonStyle &operator=(const ButtonStyle &) = delete;

    [[nodiscard]] virtual QString background() const = 0;
    [[nodiscard]] virtual QString border() const = 0;
    [[nodiscard]] virtual QString hoveredBackground() const = 0;
    [[nodiscard]] virtual QString hoveredBorder() const = 0;
    [[nodiscard]] virtual QString pressedBackground() const = 0;
    [[nodiscard]] virtual QString pressedBorder() const = 0;
    [[nodiscard]] virtual QString disabledBackground() const = 0;
    [[nodiscard]] virtual QString disabledBorder() const = 0;
    [[nodiscard]] virtual QString focusBackground() const = 0;
    [[nodiscard]] virtual QString focusBorder() const = 0;
    // Also the text colour of a disabled button.
    [[nodiscard]] virtual QString disabledIconColor() const = 0;
    [[nodiscard]] virtual QString textColor() const = 0;
    [[nodiscard]] virtual QString iconColor() const = 0;
    [[nodiscard]] virtual QString hoveredIconColor() const = 0;

protected:
    // The schemes are never deleted through this class.
    ~ButtonStyle() = default;
};

// The scheme of the widget's "buttonStyle" property, or of its object name when the property is
// not set; a null widget gets the secondary scheme. The option is not consulted.
[[nodiscard]] const ButtonStyle &buttonStyleFor(const QWidget *widget, const QStyleOption *option);

// The widget's "buttonStyle" property, else the scheme its object name implies (Secondary by
// default). A property value that cannot be read as a number counts as Primary, a number
// outside the names as Secondary.
[[nodiscard]] ButtonStyleName buttonStyleProperty(const QWidget *widget);

} // namespace TWC

Q_DECLARE_METATYPE(TWC::ButtonStyleName)
