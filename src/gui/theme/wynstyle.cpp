/*
 * Wraps a base style and takes over push buttons, the custom round button and check boxes.
 * drawControl splits a push button into bevel, label and focus steps that call back through
 * proxy(). The bevel and label come from the two painters, and drawPrimitive drops the focus
 * frame. Margins, shifts and sizes come from pixelMetric and sizeFromContents, and polish turns on
 * hover so the hovered colours can show. Everything else falls through to QProxyStyle.
 */
#include "theme/wynstyle.h"

#include "theme/ostrivatheme.h"

#include <QCheckBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleOptionButton>

namespace TWC {

namespace {

    const OstrivaTheme theme;

    // Returned for PM_ButtonMargin and added on each side by the push button sizing.
    constexpr int buttonMargin = 16;

} // namespace

// With a null style, QProxyStyle wraps the application's default base style.
wynStyle::wynStyle(QStyle *style)
    : QProxyStyle(style)
{
}

wynStyle::~wynStyle() = default;

void wynStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    switch (element) {
    // This also drops the focus frame that drawControl asks for on focused push buttons.
    case PE_FrameFocusRect:
        // Focused controls show their focus colours instead.
        return;
    case PE_IndicatorItemViewItemCheck:
    case PE_IndicatorCheckBox:
        drawCheckIndicator(option, painter);
        return;
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

void wynStyle::drawCheckIndicator(const QStyleOption *option, QPainter *painter)
{
    // A partly checked box counts as checked for the fill; the mark drawn further down tells the
    // two apart.
    const bool checked = option->state & (State_On | State_NoChange);
    const bool enabled = option->state.testFlag(State_Enabled);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (!enabled) {
        // Fades the whole indicator, fill and mark alike, instead of switching to other colours.
        painter->setOpacity(0.5);
    }
    // Half a pixel in, so that a one-pixel border lies on whole pixels.
    const QRectF r = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath box;
    box.addRoundedRect(r, 2.0, 2.0, Qt::AbsoluteSize);

    if (checked) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(theme.primaryButtonColor()));
    } else {
        // The border grows with the box: 1 pixel up to a height of 10, then a tenth of the height,
        // e.g. 1.5 for a 15-pixel box.
        painter->setPen(QPen(QColor(theme.secondaryButtonBorderColor()), qMax(1.0, r.height() / 10), Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter->setBrush(QColor(theme.dialogBackgroundColor()));
    }
    painter->drawPath(box);

    if (checked) {
        // Example: a box 15 high gives round(15/7) = 2 and one 21 high gives 3; the pen is never
        // thinner than 2.
        painter->setPen(QPen(QColor(theme.checkboxCheckmarkColor()), qMax(2, qRound(r.height() / 7)), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (option->state.testFlag(State_NoChange)) {
            // Partly checked: a dash across the middle half of the box.
            painter->drawLine(QPointF(r.left() + 0.25 * r.width(), r.center().y()), QPointF(r.right() - 0.25 * r.width(), r.center().y()));
        } else {
            QPainterPath tick;
            // The tick runs from the left middle down to near the bottom, then up to the upper
            // right.
            tick.moveTo(r.left() + 0.22 * r.width(), r.center().y());
            tick.lineTo(r.left() + 0.42 * r.width(), r.bottom() - 0.22 * r.height());
            tick.lineTo(r.right() - 0.2 * r.width(), r.top() + 0.25 * r.height());
            painter->drawPath(tick);
        }
    }
    painter->restore();
}

void wynStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
    // Draws the background, then the icon in its state colour. QCommonStyle is called directly,
    // which skips both the base style and this class's own label handling, so the round button
    // gets neither the semibold font nor the label colour.
    if (element == RoundButtonElement) {
        if (!button) {
            return;
        }
        _roundButtonPainter.drawBackground(*button, painter, widget);
        QStyleOptionButton contents = *button;
        // The contents rect comes from the base style; subElementRect here only forwards.
        contents.rect = subElementRect(SE_PushButtonContents, option, widget);
        _roundButtonPainter.colorizeIcon(contents, widget);
        QCommonStyle::drawControl(CE_PushButtonLabel, &contents, painter, widget);
        return;
    }
    switch (element) {
    case CE_PushButton: {
        if (!button) {
            return;
        }
        // Goes through proxy() so that any style wrapping this one can still replace the bevel or
        // the label.
        proxy()->drawControl(CE_PushButtonBevel, option, painter, widget);
        QStyleOptionButton label = *button;
        label.rect = subElementRect(SE_PushButtonContents, option, widget);
        proxy()->drawControl(CE_PushButtonLabel, &label, painter, widget);
        if (button->state.testFlag(State_HasFocus)) {
            QStyleOptionFocusRect focus;
            // Copies only the QStyleOption part, such as state, rect and palette.
            focus.QStyleOption::operator=(*button);
            focus.rect = subElementRect(SE_PushButtonFocusRect, option, widget);
            proxy()->drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
        }
        return;
    }
    case CE_PushButtonBevel:
        if (button) {
            _pushButtonPainter.drawBevel(*button, painter, widget);
        }
        return;
    case CE_PushButtonLabel: {
        if (!button) {
            return;
        }
        QStyleOptionButton label = *button;
        // The option is a copy, so the caller's palette stays untouched.
        _pushButtonPainter.applyLabelColor(label, widget);
        painter->save();
        QFont font = painter->font();
        _pushButtonPainter.applyButtonFont(font);
        painter->setFont(font);
        // QCommonStyle draws the icon and text with the palette and painter font set above.
        QCommonStyle::drawControl(CE_PushButtonLabel, &label, painter, widget);
        painter->restore();
        return;
    }
    default:
        QProxyStyle::drawControl(element, option, painter, widget);
    }
}

QRect wynStyle::subElementRect(SubElement element, const QStyleOption *option, const QWidget *widget) const
{
    return QProxyStyle::subElementRect(element, option, widget);
}

void wynStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter, const QWidget *widget) const
{
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

int wynStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    switch (metric) {
    case PM_ButtonMargin:
        return buttonMargin;
    case PM_ButtonShiftHorizontal:
    case PM_ButtonShiftVertical:
        // The pressed colours show the press; the label stays where it is.
        return 0;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QSize wynStyle::sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size, const QWidget *widget) const
{
    if (const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option)) {
        if (type == CT_PushButton) {
            // The margin goes through pixelMetric, so PM_ButtonMargin yields 16 here.
            return _pushButtonPainter.sizeFromContents(*button, size, widget, pixelMetric(PM_ButtonMargin, option, widget));
        }
        if (type == RoundButtonContents) {
            // The base style sizes it like a tool button.
            return QProxyStyle::sizeFromContents(CT_ToolButton, option, size, widget);
        }
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

int wynStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget, QStyleHintReturn *returnData) const
{
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons) {
        // Buttons in dialog button boxes show no icons.
        return 0;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void wynStyle::polish(QWidget *widget)
{
    // Without hover events the hovered colours would never show.
    if (qobject_cast<QPushButton *>(widget) || qobject_cast<QCheckBox *>(widget)) {
        widget->setAttribute(Qt::WA_Hover);
    }
    QProxyStyle::polish(widget);
}

bool wynStyle::eventFilter(QObject *watched, QEvent *event)
{
    return QProxyStyle::eventFilter(watched, event);
}

} // namespace TWC
