/*
 * Emits clicked on each left-button press and then passes every press on to QLabel's own handling.
 */
#include "settings/clickablelabel.h"

#include <QMouseEvent>

namespace TWC {

ClickableLabel::ClickableLabel(const QString &text, QWidget *parent, Qt::WindowFlags flags)
    : QLabel(text, parent, flags)
{
}

void ClickableLabel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        emit clicked();
    }
    QLabel::mousePressEvent(event);
}

} // namespace TWC

#include "moc_clickablelabel.cpp"
