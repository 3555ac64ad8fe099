#pragma once

// Whether what an item draws stands out from its own background, read from the window's
// pixels: the colour most of the item's area has is its background, and the drawing's
// strongest difference in brightness from it is the contrast (0 to 255).

#include <QHash>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>

#include <cmath>

namespace LookCheck {

inline int luma(QRgb c)
{
    return static_cast<int>(std::lround(0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c)));
}

// `part` is a part of the item in its own coordinates; the whole item when empty.
inline int contrast(QQuickItem *item, QRectF part = {})
{
    if (!item || !item->window()) {
        return 0;
    }
    const QImage image = item->window()->grabWindow();
    const qreal ratio = image.devicePixelRatio();
    const QRectF local = part.isEmpty() ? item->boundingRect() : part;
    const QRectF scene = item->mapRectToScene(local);
    const QRect pixels = QRect(std::lround(scene.x() * ratio), std::lround(scene.y() * ratio), std::lround(scene.width() * ratio),
        std::lround(scene.height() * ratio))
                             .intersected(image.rect());
    QHash<QRgb, int> counts;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            ++counts[image.pixel(x, y) & RGB_MASK];
        }
    }
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    int strongest = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        strongest = std::max(strongest, std::abs(luma(it.key()) - luma(background)));
    }
    return strongest;
}

} // namespace LookCheck
