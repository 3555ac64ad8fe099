#include "basetheme.h"

#include <QGuiApplication>

namespace TWC {

QFont BaseTheme::font() const
{
    // The bundled family when the fonts could be registered; Qt falls back to a similar
    // family otherwise.
    QFont font = QGuiApplication::font();
    font.setFamily(QStringLiteral("Open Sans"));
    return font;
}

} // namespace TWC
