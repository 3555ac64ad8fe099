#pragma once

#include <QSize>

class QFont;
class QPainter;
class QStyleOptionButton;
class QWidget;

namespace TWC {

// Paints ordinary push buttons in the colours of their scheme (see buttonStyleFor) and sizes
// them. Owned by the application style; it has no state, every paint reads scheme and theme anew.
class PushButtonPainter
{
public:
    // Pen and brush of the button's state: disabled before pressed before hovered before focused.
    void setPenAndBrush(const QStyleOptionButton &option, QPainter *painter, const QWidget *widget) const;
    // The rounded background with its border.
    void drawBevel(const QStyleOptionButton &option, QPainter *painter, const QWidget *widget) const;
    // Writes the text colour of the state into the option's palette; the option is the caller's copy.
    void applyLabelColor(QStyleOptionButton &option, const QWidget *widget) const;
    void applyButtonFont(QFont &font) const;
    // The size of the button's text in the button font ("XXXX" stands in for an empty text).
    void textSize(QSize &size, const QWidget *widget) const;
    // At most 40 pixels high and at least 80 wide.
    [[nodiscard]] QSize sizeFromContents(const QStyleOptionButton &option, const QSize &contentsSize, const QWidget *widget, int margin) const;
};

} // namespace TWC
