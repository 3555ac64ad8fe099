/*
 * Styles the label from one file-wide theme object and turns left presses into clicked(). Palette,
 * style and theme changes restyle it. A guard flag stops the restyle from re-entering through the
 * StyleChange that setStyleSheet itself sends.
 */
#include "widgets/linkbutton.h"

#include "theme/ostrivatheme.h"

#include <QEvent>
#include <QMouseEvent>
#include <QScopedValueRollback>

namespace TWC {

namespace {
    // Built once for the file and shared by every LinkButton.
    const OstrivaTheme theme;
}

LinkButton::LinkButton(QWidget *parent)
    : QLabel(parent)
{
    updateStyle();
    setCursor(Qt::PointingHandCursor);
}

void LinkButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // Emitted on press rather than release, and the press is still passed on to QLabel.
        emit clicked();
    }
    QLabel::mousePressEvent(event);
}

void LinkButton::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        updateStyle();
        break;
    default:
        break;
    }
    QLabel::changeEvent(event);
}

void LinkButton::updateStyle()
{
    // Setting the style sheet sends a StyleChange of its own.
    if (_updatingStyle) {
        return;
    }
    // Sets the flag for the rest of the function and restores it on return, including during the
    // StyleChange raised inside setStyleSheet.
    const QScopedValueRollback guard(_updatingStyle, true);
    setStyleSheet(QStringLiteral("QLabel { color: %1; text-decoration: underline; font-size: %2; font-weight: %3; }")
                      .arg(theme.linkColor(), theme.fontSize(), theme.fontWeightSemiBold()));
}

} // namespace TWC

#include "moc_linkbutton.cpp"
