/*
 * Paints the round icon button. drawBackground fills a shape whose corner radius is half its
 * height, using the push button's state colours. colorizeIcon swaps the option's icon for a
 * single-colour copy: it picks a colour by state, takes the icon's widest normal pixmap and
 * replaces every pixel's colour while keeping its alpha.
 */
#include "theme/roundbuttonpainter.h"

#include "theme/buttonstyle.h"
#include "theme/pushbuttonpainter.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QStyleOptionButton>

namespace TWC {

void RoundButtonPainter::setPenAndBrush(const QStyleOptionButton &option, QPainter *painter, const QWidget *widget) const
{
    // Both kinds of buttons share the state colours.
    PushButtonPainter().setPenAndBrush(option, painter, widget);
}

void RoundButtonPainter::drawBackground(const QStyleOptionButton &option, QPainter *painter, const QWidget *widget) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    setPenAndBrush(option, painter, widget);
    // Integer division: a 32-pixel-high rect gets radius 16, which makes a circle when the rect is
    // square and a pill when it is wider; a 33-pixel one also gets 16.
    const qreal radius = option.rect.height() / 2;
    painter->drawRoundedRect(option.rect, radius, radius, Qt::AbsoluteSize);
    painter->restore();
}

void RoundButtonPainter::colorizeIcon(QStyleOptionButton &option, const QWidget *widget) const
{
    const ButtonStyle &style = buttonStyleFor(widget, &option);
    QString color;
    if (!option.state.testFlag(QStyle::State_Enabled)) {
        color = style.disabledIconColor();
    } else if (option.state.testFlag(QStyle::State_MouseOver)) {
        color = style.hoveredIconColor();
    } else {
        color = style.iconColor();
    }
    // An icon with no sizes yields an invalid size, then a null pixmap, and so an empty icon.
    const QSize size = largestIconSize(option.icon);
    const QPixmap pixmap = size.isValid() ? option.icon.pixmap(size, QIcon::Normal, QIcon::Off) : QPixmap();
    const QPixmap tinted = tintPixmap(pixmap, QColor(color));
    option.icon = QIcon(tinted);
    // Qt would grey a disabled icon once more; the tint already is the disabled colour.
    option.icon.addPixmap(tinted, QIcon::Disabled);
}

QSize RoundButtonPainter::largestIconSize(const QIcon &icon) const
{
    QSize largest;
    for (const QSize &size : icon.availableSizes(QIcon::Normal, QIcon::Off)) {
        // Compares widths only; when widths are equal, the first size listed wins.
        if (!largest.isValid() || size.width() > largest.width()) {
            largest = size;
        }
    }
    return largest;
}

QPixmap RoundButtonPainter::tintPixmap(const QPixmap &pixmap, const QColor &color) const
{
    if (pixmap.isNull()) {
        // Nothing to paint on; the icon stays empty.
        return {};
    }
    QPixmap tinted(pixmap.size());
    tinted.fill(Qt::transparent);
    QPainter painter(&tinted);
    // Source copies the pixmap's pixels, alpha included; SourceIn then paints the colour only
    // where those pixels are, weighted by their alpha.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawPixmap(0, 0, pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), color);
    painter.end();
    return tinted;
}

} // namespace TWC
