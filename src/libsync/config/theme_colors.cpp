// The theme's colours, the application palette and dark mode.

#include "config/theme.h"
#include "config/theme_p.h"

#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

namespace TWC {

using namespace ThemePrivate;

namespace {

    enum ColorScheme {
        UnknownScheme = 0,
        LightScheme = 1,
        DarkScheme = 2,
    };

    QPalette applicationPalette()
    {
        // Without a GUI application there is no application palette, so a default-constructed
        // QPalette is returned.
        return isGuiApplication() ? QGuiApplication::palette() : QPalette();
    }

    // Replaces the desktop's colour scheme, which Qt 6.4 does not report: dark when the
    // window is darker than its text, light when it is lighter.
    int derivedColorScheme()
    {
        if (!isGuiApplication()) {
            return UnknownScheme;
        }
        const QPalette palette = QGuiApplication::palette();
        const double window = Theme::getColorDarkness(palette.color(QPalette::Window));
        const double text = Theme::getColorDarkness(palette.color(QPalette::WindowText));
        // Higher darkness means darker. A black window (1.0) with white text (0.0) gives
        // DarkScheme, while equal darkness, as with identical colours, gives UnknownScheme.
        if (window > text) {
            return DarkScheme;
        }
        if (window < text) {
            return LightScheme;
        }
        return UnknownScheme;
    }

} // namespace

// Colours

double Theme::getColorDarkness(const QColor &color)
{
    // Perceived luminance, ITU-R BT.601.
    return 1.0 - (0.299 * color.red() + 0.587 * color.green() + 0.114 * color.blue()) / 255.0;
}

// The limit is strictly above 0.5. Grey 128,128,128 gives 1 - 128/255 ≈ 0.498 and counts as light,
// while 127,127,127 gives ≈ 0.502 and counts as dark.
bool Theme::isDarkColor(const QColor &color)
{
    return getColorDarkness(color) > 0.5;
}

QColor Theme::getBackgroundAwareLinkColor(const QColor &backgroundColor)
{
    // A dark background gets a fixed link colour; any other background gets the palette's Link
    // colour.
    if (isDarkColor(backgroundColor)) {
        return QColor(0x61, 0x93, 0xdc);
    }
    return applicationPalette().color(QPalette::Link);
}

QColor Theme::getBackgroundAwareLinkColor()
{
    // The palette's Base colour is taken as the background.
    return getBackgroundAwareLinkColor(applicationPalette().color(QPalette::Base));
}

void Theme::replaceLinkColorString(QString &linkString, const QColor &newColor)
{
    // Matches either a bare "<a href" or one this function already styled with a six-character
    // colour. Calling it again therefore swaps the colour instead of stacking styles. The pattern
    // is compiled once.
    static const QRegularExpression linkRegexp(QStringLiteral("(<a href|<a style='color:#([a-zA-Z0-9]{6});' href)"));
    // Every match is rewritten, so "<a href='x'>" becomes "<a style='color:#rrggbb;' href='x'>",
    // with the colour in QColor::name() form.
    linkString.replace(linkRegexp, QStringLiteral("<a style='color:%1;' href").arg(newColor.name()));
}

void Theme::replaceLinkColorStringBackgroundAware(QString &linkString, const QColor &backgroundColor)
{
    replaceLinkColorString(linkString, getBackgroundAwareLinkColor(backgroundColor));
}

void Theme::replaceLinkColorStringBackgroundAware(QString &linkString)
{
    replaceLinkColorStringBackgroundAware(linkString, applicationPalette().color(QPalette::Base));
}

QIcon Theme::createColorAwareIcon(const QString &name, const QPalette &palette, const QSize &size)
{
    // The SVG is drawn twice, once to stay as it is and once to be inverted; both images start
    // transparent so uncovered pixels stay see-through.
    QSvgRenderer renderer(name);
    QImage plain(size, QImage::Format_ARGB32);
    plain.fill(Qt::transparent);
    QImage inverted(size, QImage::Format_ARGB32);
    inverted.fill(Qt::transparent);
    {
        // The painters live in this block so both have finished drawing before the pixels are
        // inverted below.
        QPainter plainPainter(&plain);
        renderer.render(&plainPainter);
        QPainter invertedPainter(&inverted);
        renderer.render(&invertedPainter);
    }
    // Only RGB is inverted; alpha is kept, so the shape stays the same.
    inverted.invertPixels(QImage::InvertRgb);

    // The Off pixmap is the inverted one when the Base colour is dark. The On pixmap is plain when
    // HighlightedText is dark and inverted otherwise.
    const QPixmap offPixmap = QPixmap::fromImage(isDarkColor(palette.color(QPalette::Base)) ? inverted : plain);
    const QPixmap onPixmap = QPixmap::fromImage(isDarkColor(palette.color(QPalette::HighlightedText)) ? plain : inverted);

    QIcon icon;
    icon.addPixmap(offPixmap, QIcon::Normal, QIcon::Off);
    icon.addPixmap(offPixmap, QIcon::Active, QIcon::Off);
    icon.addPixmap(offPixmap, QIcon::Selected, QIcon::Off);
    icon.addPixmap(onPixmap, QIcon::Normal, QIcon::On);
    icon.addPixmap(onPixmap, QIcon::Active, QIcon::On);
    icon.addPixmap(onPixmap, QIcon::Selected, QIcon::On);
    // Disabled gets the same pixmaps instead of a version that Qt would otherwise generate itself.
    icon.addPixmap(offPixmap, QIcon::Disabled, QIcon::Off);
    icon.addPixmap(onPixmap, QIcon::Disabled, QIcon::On);
    return icon;
}

QIcon Theme::createColorAwareIcon(const QString &name, const QSize &size)
{
    return createColorAwareIcon(name, applicationPalette(), size);
}

QPixmap Theme::createColorAwarePixmap(const QString &name, const QPalette &palette)
{
    const QImage plain(name);
    QImage inverted = plain.copy();
    inverted.invertPixels(QImage::InvertRgb);
    // Inverted only when the palette's Base colour is dark; an image that fails to load gives a
    // null pixmap.
    return QPixmap::fromImage(isDarkColor(palette.color(QPalette::Base)) ? inverted : plain);
}

QPixmap Theme::createColorAwarePixmap(const QString &name)
{
    return createColorAwarePixmap(name, applicationPalette());
}

QColor Theme::defaultColor()
{
    return QColor(QStringLiteral("#0077c2"));
}

// Palette and dark mode

QVariantMap Theme::systemPalette() const
{
    // Maps colour role names to the active colours; without a GUI application they come from a
    // default palette.
    const QPalette palette = applicationPalette();
    return {
        { QStringLiteral("base"), palette.base().color() },
        { QStringLiteral("alternateBase"), palette.alternateBase().color() },
        { QStringLiteral("text"), palette.text().color() },
        { QStringLiteral("toolTipBase"), palette.toolTipBase().color() },
        { QStringLiteral("toolTipText"), palette.toolTipText().color() },
        { QStringLiteral("brightText"), palette.brightText().color() },
        { QStringLiteral("buttonText"), palette.buttonText().color() },
        { QStringLiteral("button"), palette.button().color() },
        { QStringLiteral("highlightedText"), palette.highlightedText().color() },
        { QStringLiteral("placeholderText"), palette.placeholderText().color() },
        { QStringLiteral("windowText"), palette.windowText().color() },
        { QStringLiteral("window"), palette.window().color() },
        { QStringLiteral("dark"), palette.dark().color() },
        { QStringLiteral("highlight"), palette.highlight().color() },
        { QStringLiteral("light"), palette.light().color() },
        { QStringLiteral("link"), palette.link().color() },
        { QStringLiteral("midlight"), palette.midlight().color() },
        { QStringLiteral("mid"), palette.mid().color() },
        { QStringLiteral("linkVisited"), palette.linkVisited().color() },
        { QStringLiteral("shadow"), palette.shadow().color() },
    };
}

void Theme::connectToPaletteSignal() const
{
    // Runs once. Later calls return at once, and without a GUI application there are no palette
    // events to follow.
    if (_paletteFollowed || !isGuiApplication()) {
        return;
    }
    _paletteFollowed = true;
    // Seeds the last scheme so that the first palette change is compared against the scheme at
    // connection time.
    _lastColorScheme = derivedColorScheme();
    // installEventFilter needs a non-const object, hence the cast; the filter watches the
    // application object itself.
    QCoreApplication::instance()->installEventFilter(const_cast<Theme *>(this));
}

bool Theme::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance()) {
        const int scheme = derivedColorScheme();
        // Palette changes that keep the derived scheme emit nothing.
        if (scheme != _lastColorScheme) {
            _lastColorScheme = scheme;
            emit darkModeChanged();
        }
    }
    // The base filter returns false, so the event still reaches the application.
    return QObject::eventFilter(watched, event);
}

bool Theme::darkMode() const
{
    // The first call starts following the palette, so darkModeChanged is only emitted once
    // darkMode has been asked at least once.
    connectToPaletteSignal();
    switch (derivedColorScheme()) {
    case DarkScheme:
        return true;
    case LightScheme:
        return false;
    default:
        // An unknown scheme (equal darkness, or no GUI application) falls back to the window
        // colour alone.
        return isDarkColor(applicationPalette().color(QPalette::Window));
    }
}

void Theme::systemPaletteHasChanged()
{
    qCInfo(lcTheme) << "system palette changed";
    // In light mode the window text colour is forced to lightModeWindowText; dark mode keeps the
    // system's colours.
    if (!darkMode() && isGuiApplication()) {
        QPalette palette = QGuiApplication::palette();
        palette.setColor(QPalette::WindowText, lightModeWindowText);
        QGuiApplication::setPalette(palette);
    }
}

} // namespace TWC
