/*
 * Turns an image id of the form "<icon path>/<colour>" into an SVG icon recoloured with that
 * colour, for use by Qt Quick image sources. The id is split on '/', the last part is read as the
 * colour, and any '#' colours directly before it are dropped. The remaining parts are joined back
 * into the file name, and the actual rendering is handed to IconUtils.
 */
#include "tray/svgimageprovider.h"

#include "tray/iconutils.h"

#include <QLoggingCategory>

namespace TWC::Ui {

Q_LOGGING_CATEGORY(lcSvgImageProvider, "vantory.gui.svgimageprovider", QtInfoMsg)

SvgImageProvider::SvgImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage SvgImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    // Empty parts are skipped, so "icons//a.svg/#fff" splits the same way as "icons/a.svg/#fff".
    const QStringList parts = id.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        qCWarning(lcSvgImageProvider) << "Image id is incorrect!";
        return {};
    }
    QString fileName = parts.first();
    QColor color(Qt::black);
    // With two or more parts, the last part is always read as a colour. So "icons/a.svg" alone
    // yields an invalid colour and is rejected below. For "icons/a.svg/#000000/#ffffff", end moves
    // from 3 to 2, the colour is white, and the file is "icons/a.svg". The end > 1 check keeps at
    // least one part as the file name.
    if (parts.size() >= 2) {
        color = QColor::fromString(parts.last());
        // An icon already given its colour may be coloured again by a view that appends its
        // own: the last colour wins.
        qsizetype end = parts.size() - 1;
        while (end > 1 && parts.at(end - 1).startsWith(QLatin1Char('#')) && QColor::fromString(parts.at(end - 1)).isValid()) {
            --end;
        }
        fileName = parts.mid(0, end).join(QLatin1Char('/'));
    }
    if (fileName.isEmpty() || !color.isValid()) {
        qCWarning(lcSvgImageProvider) << "Image id is incorrect!";
        return {};
    }
    // A size the caller gives as empty or negative is set to 64×64 before it is passed on.
    if (size && (size->width() <= 0 || size->height() <= 0)) {
        *size = QSize(64, 64);
    }
    return IconUtils::createSvgImageWithCustomColor(fileName, color, size, requestedSize);
}

} // namespace TWC::Ui
