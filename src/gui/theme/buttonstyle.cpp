#include "theme/buttonstyle.h"

#include "theme/moreoptionsbuttonstyle.h"
#include "theme/primarybuttonstyle.h"
#include "theme/secondarybuttonstyle.h"

#include <QHash>
#include <QVariant>
#include <QWidget>

#include <cstring>
#include <type_traits>

namespace TWC {

namespace {

    // Buttons that Qt makes itself and that should stand out without a property of their own.
    const QHash<QString, ButtonStyleName> &objectNameStyles()
    {
        static const QHash<QString, ButtonStyleName> styles = {
            { QStringLiteral("qt_wizard_finish"), Primary },
        };
        return styles;
    }

} // namespace

ButtonStyle::ButtonStyle()
{
    // The property travels in a QVariant; the name lets code that only knows the name read it.
    qRegisterMetaType<ButtonStyleName>("TWC::ButtonStyleName");
}

ButtonStyleName buttonStyleProperty(const QWidget *widget)
{
    const QVariant property = widget->property("buttonStyle");
    if (!property.isValid()) {
        return objectNameStyles().value(widget->objectName(), Secondary);
    }
    // The number is read and checked before it becomes a ButtonStyleName: a property may hold
    // any int, and an enumeration holding a value outside its names is undefined.
    qint64 number = 0;
    if (property.metaType() == QMetaType::fromType<ButtonStyleName>()) {
        std::underlying_type_t<ButtonStyleName> held {};
        std::memcpy(&held, property.constData(), sizeof(held));
        number = static_cast<qint64>(held);
    } else {
        bool ok = false;
        number = property.toLongLong(&ok);
        if (!ok) {
            // What cannot be read as a number counts as 0.
            number = 0;
        }
    }
    switch (number) {
    case Primary:
        return Primary;
    case MoreOptions:
        return MoreOptions;
    default:
        // Secondary, and any number outside the names.
        return Secondary;
    }
}

const ButtonStyle &buttonStyleFor(const QWidget *widget, const QStyleOption *option)
{
    Q_UNUSED(option)
    if (!widget) {
        return SecondaryButtonStyle::instance();
    }
    switch (buttonStyleProperty(widget)) {
    case Primary:
        return PrimaryButtonStyle::instance();
    case MoreOptions:
        return MoreOptionsButtonStyle::instance();
    default:
        return SecondaryButtonStyle::instance();
    }
}

} // namespace TWC
