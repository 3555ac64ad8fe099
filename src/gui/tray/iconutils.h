#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace TWC::Ui::IconUtils {

// Monochrome icons of the resources ":/client/theme/" in any colour. Black and white come
// ready-made from the "black" and "white" folders where they exist; other colours are drawn.
QImage createSvgImageWithCustomColor(const QString &fileName, const QColor &customColor, QSize *naturalSize = nullptr,
    const QSize &requestedSize = {});
QImage drawSvgWithCustomFillColor(const QString &sourceSvgPath, const QColor &fillColor, QSize *naturalSize = nullptr,
    const QSize &requestedSize = {});
// Main thread only: the pixmap cache keeps one pixmap per file and colour, whatever size.
QPixmap createSvgPixmapWithCustomColorCached(const QString &fileName, const QColor &customColor,
    QSize *naturalSize = nullptr, const QSize &requestedSize = {});
QPixmap pixmapForBackground(const QString &fileName, const QColor &backgroundColor);

} // namespace TWC::Ui::IconUtils
