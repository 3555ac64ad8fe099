#pragma once

#include <QSize>

class QColor;
class QIcon;
class QPainter;
class QPixmap;
class QStyleOptionButton;
class QWidget;

namespace TWC {

// Paints the round icon button of the application style: a circle (or pill) in the colours of
// the widget's scheme with the icon tinted to the state. Owned by the application style.
class RoundButtonPainter
{
public:
    void setPenAndBrush(const QStyleOptionButton &option, QPainter *painter, const QWidget *widget) const;
    void drawBackground(const QStyleOptionButton &option, QPainter *painter, const QWidget *widget) const;
    // Replaces the icon of the option, the caller's copy, by one in the colour of the state.
    void colorizeIcon(QStyleOptionButton &option, const QWidget *widget) const;
    // The widest size the icon has, or an invalid size for an icon without sizes.
    [[nodiscard]] QSize largestIconSize(const QIcon &icon) const;
    // Every pixel takes the colour and keeps its alpha.
    [[nodiscard]] QPixmap tintPixmap(const QPixmap &pixmap, const QColor &color) const;
};

} // namespace TWC
