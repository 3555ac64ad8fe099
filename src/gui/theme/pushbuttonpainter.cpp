/*
 * Paints and sizes ordinary push buttons for the application style. setPenAndBrush picks the
 * scheme through buttonStyleFor and one colour pair by state, and drawBevel uses that pair for the
 * rounded rectangle. applyLabelColor and applyButtonFont prepare the label, and sizeFromContents
 * measures the text in the button font and clamps the result. Nothing is cached between calls.
 */
#include "theme/pushbuttonpainter.h"

#include "theme/buttonstyle.h"
#include "theme/ostrivatheme.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QPainter>
#include <QStyleOptionButton>

namespace TWC {

namespace {

    const OstrivaTheme theme;

    // The height cap and width floor applied by sizeFromContents.
    constexpr int maximumHeight = 40;
    constexpr int minimumWidth = 80;

} // namespace

void PushButtonPainter::setPenAndBrush(const QStyleOptionButton &option, QPainter *painter, const QWidget *widget) const
{
    const ButtonStyle &style = buttonStyleFor(widget, &option);
    QString border;
    QString background;
    // The order matters: a pressed disabled button stays disabled, a pressed hovered one shows the
    // pressed colours, and focus shows only on a button that is neither pressed nor hovered.
    if (!option.state.testFlag(QStyle::State_Enabled)) {
        border = style.disabledBorder();
        background = style.disabledBackground();
    } else if (option.state.testFlag(QStyle::State_Sunken)) {
        border = style.pressedBorder();
        background = style.pressedBackground();
    } else if (option.state.testFlag(QStyle::State_MouseOver)) {
        border = style.hoveredBorder();
        background = style.hoveredBackground();
    } else if (option.state.testFlag(QStyle::State_HasFocus)) {
        border = style.focusBorder();
        background = style.focusBackground();
    } else {
        border = style.border();
        background = style.background();
    }
    // The colours arrive as strings and are parsed by QColor on every paint.
    painter->setPen(QColor(border));
    painter->setBrush(QColor(background));
}

void PushButtonPainter::drawBevel(const QStyleOptionButton &option, QPainter *painter, const QWidget *widget) const
{
    // save and restore keep the antialiasing, pen and brush from leaking into whatever the caller
    // draws next.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    setPenAndBrush(option, painter, widget);
    const qreal radius = theme.borderRadiusPixels();
    painter->drawRoundedRect(option.rect, radius, radius, Qt::AbsoluteSize);
    painter->restore();
}

void PushButtonPainter::applyLabelColor(QStyleOptionButton &option, const QWidget *widget) const
{
    const ButtonStyle &style = buttonStyleFor(widget, &option);
    // Only enabled and disabled differ here; hovered and pressed labels keep textColor.
    const QString color = option.state.testFlag(QStyle::State_Enabled) ? style.textColor() : style.disabledIconColor();
    option.palette.setColor(QPalette::ButtonText, QColor(color));
}

void PushButtonPainter::applyButtonFont(QFont &font) const
{
    font.setWeight(static_cast<QFont::Weight>(theme.fontWeightSemiBoldValue()));
    font.setPixelSize(theme.fontPixelSize());
}

void PushButtonPainter::textSize(QSize &size, const QWidget *widget) const
{
    // Starts from the widget's font so that its family and other settings carry over.
    QFont font = widget->font();
    applyButtonFont(font);
    QString text;
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget)) {
        text = button->text();
    }
    if (text.isEmpty()) {
        // Keeps buttons without a text (or only an icon) as wide as a short word.
        text = QStringLiteral("XXXX");
    }
    // Overwrites whatever size the caller passed in. Qt::TextShowMnemonic measures an ampersand
    // marker as the underline it becomes, not as a character.
    size = QFontMetrics(font).size(Qt::TextShowMnemonic, text);
}

QSize PushButtonPainter::sizeFromContents(const QStyleOptionButton &option, const QSize &contentsSize, const QWidget *widget, int margin) const
{
    Q_UNUSED(option)
    QSize size = contentsSize;
    // Without a widget, the contents size given by the caller is kept.
    if (widget) {
        textSize(size, widget);
    }
    // Example: a 70×17 text with margin 16 gives height min(40, 17+32+2) = 40 and width max(80,
    // 70+32+2) = 104.
    const int height = qMin(maximumHeight, size.height() + 2 * margin + 2);
    const int width = qMax(minimumWidth, size.width() + 2 * margin + 2);
    return { width, height };
}

} // namespace TWC
