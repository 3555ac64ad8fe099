#include "theme/buttonstyle.h"

#include "theme/moreoptionsbuttonstyle.h"
#include "theme/primarybuttonstyle.h"
#include "theme/secondarybuttonstyle.h"

#include <QHash>
#include <QVariant>
#include <QWidget>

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
    if (property.isValid()) {
        return property.value<ButtonStyleName>();
    }
    return objectNameStyles().value(widget->objectName(), Secondary);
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
