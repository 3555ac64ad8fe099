/*
 * Produces monochrome theme icons in a chosen colour. createSvgImageWithCustomColor first looks
 * for a ready-made file in the colour's folder under the theme root. If there is none, it finds a
 * base SVG and passes it to drawSvgWithCustomFillColor, which paints the fill colour wherever the
 * SVG has alpha. The cached variant stores results in the global pixmap cache by file and colour.
 * pixmapForBackground picks black or white from the background's darkness.
 */
#include "tray/iconutils.h"

#include "config/theme.h"

#include <QFileInfo>
#include <QIcon>
#include <QLoggingCategory>
#include <QPainter>
#include <QPixmapCache>
#include <QStringList>
#include <QSvgRenderer>

namespace TWC::Ui::IconUtils {

Q_LOGGING_CATEGORY(lcIconUtils, "vantory.gui.iconutils", QtInfoMsg)

namespace {

    const QString root = QStringLiteral(":/client/theme/");
    const QStringList possibleColors { QStringLiteral("black"), QStringLiteral("white"), QStringLiteral("colored") };

    // Only pure black and white map to folders. Any other colour returns its "#rrggbb" name, which
    // is not in possibleColors, so it is always drawn. name() ignores alpha, so half-transparent
    // black still maps to "black".
    QString colorFolderName(const QColor &color)
    {
        const QString name = color.name();
        if (name == QLatin1String("#000000")) {
            return QStringLiteral("black");
        }
        if (name == QLatin1String("#ffffff")) {
            return QStringLiteral("white");
        }
        return name;
    }

    QImage imageFromColorFolder(const QString &fileName, const QColor &color, const QSize &size)
    {
        const QString folder = colorFolderName(color);
        const QString path = root + folder + QLatin1Char('/') + fileName;
        if (!possibleColors.contains(folder) || !QFileInfo::exists(path)) {
            return {};
        }
        // Only a size of at least 1×1 scales the icon; otherwise the file is loaded at its own
        // size.
        if (size.width() >= 1 && size.height() > 0) {
            return QIcon(path).pixmap(size, QIcon::Normal, QIcon::Off).toImage();
        }
        return QImage(path);
    }

    QString baseSvgPath(const QString &fileName)
    {
        // An uncoloured file at the root is preferred, then the first of black, white and colored
        // that holds the name. The base is recoloured anyway, so the folder found only supplies
        // the shape.
        if (QFileInfo::exists(root + fileName)) {
            return root + fileName;
        }
        for (const auto &color : possibleColors) {
            const QString path = root + color + QLatin1Char('/') + fileName;
            if (QFileInfo::exists(path)) {
                return path;
            }
        }
        return {};
    }

} // namespace

QImage createSvgImageWithCustomColor(const QString &fileName, const QColor &customColor, QSize *naturalSize,
    const QSize &requestedSize)
{
    if (fileName.isEmpty() || !customColor.isValid()) {
        qCWarning(lcIconUtils) << "invalid fileName or customColor";
        return {};
    }
    // A valid requested size wins. Otherwise the caller's naturalSize is used as the size, and
    // with no naturalSize the invalid requested size is passed on.
    const QSize size = requestedSize.isValid() || !naturalSize ? requestedSize : *naturalSize;
    const QImage ready = imageFromColorFolder(fileName, customColor, size);
    if (!ready.isNull()) {
        return ready;
    }
    const QString base = baseSvgPath(fileName);
    if (base.isEmpty()) {
        qCWarning(lcIconUtils) << "Failed to find base SVG file for" << fileName;
        return {};
    }
    // naturalSize then receives the SVG's default size; a ready-made image leaves it untouched.
    const QImage drawn = drawSvgWithCustomFillColor(base, customColor, naturalSize, size);
    if (drawn.isNull()) {
        qCWarning(lcIconUtils) << "Failed to load pixmap for" << fileName;
    }
    return drawn;
}

QImage drawSvgWithCustomFillColor(const QString &sourceSvgPath, const QColor &fillColor, QSize *naturalSize,
    const QSize &requestedSize)
{
    QSvgRenderer renderer;
    if (!renderer.load(sourceSvgPath)) {
        qCWarning(lcIconUtils) << "Could no load initial SVG image";
        return {};
    }
    // A zero width or height falls back to the SVG's own size, so a request of 0×16 renders at the
    // default size.
    const QSize size = requestedSize.isValid() && requestedSize.width() != 0 && requestedSize.height() != 0
        ? requestedSize
        : renderer.defaultSize();
    // An SVG without a usable default size gives a null image, and naturalSize keeps its old
    // value.
    if (!size.isValid() || size.width() == 0 || size.height() == 0) {
        return {};
    }
    if (naturalSize) {
        *naturalSize = renderer.defaultSize();
    }
    QImage svg(size, QImage::Format_ARGB32_Premultiplied);
    svg.fill(Qt::transparent);
    {
        QPainter painter(&svg);
        renderer.render(&painter);
    }
    QImage result(size, QImage::Format_ARGB32_Premultiplied);
    result.fill(fillColor);
    {
        QPainter painter(&result);
        // DestinationIn scales the fill colour by the SVG's alpha: opaque parts take the colour
        // and transparent parts clear.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(0, 0, svg);
    }
    return result;
}

QPixmap createSvgPixmapWithCustomColorCached(const QString &fileName, const QColor &customColor, QSize *naturalSize,
    const QSize &requestedSize)
{
    // The key holds no size, so the first size drawn for a file and colour is returned for all
    // later sizes. The colour name ignores alpha.
    const QString key = fileName + QLatin1Char(',') + customColor.name();
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) {
        // A cache hit has no natural size to report, so the caller gets an invalid QSize.
        if (naturalSize) {
            *naturalSize = QSize();
        }
        return cached;
    }
    const QPixmap pixmap = QPixmap::fromImage(createSvgImageWithCustomColor(fileName, customColor, naturalSize, requestedSize));
    // Null results are not cached, so a missing file is looked up again on each call.
    if (!pixmap.isNull()) {
        QPixmapCache::insert(key, pixmap);
    }
    return pixmap;
}

QPixmap pixmapForBackground(const QString &fileName, const QColor &backgroundColor)
{
    // An invalid or dark background gets white icons and a light one gets black. With no size
    // given, the icon comes out at its own size.
    const QColor color = backgroundColor.isValid() && !Theme::isDarkColor(backgroundColor) ? QColor(Qt::black)
                                                                                           : QColor(Qt::white);
    return createSvgPixmapWithCustomColorCached(fileName, color, nullptr, QSize());
}

} // namespace TWC::Ui::IconUtils
