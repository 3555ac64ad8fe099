/*
 * Gives a QLabel hyperlink behaviour. Hovering underlines the font and shows a pointing hand, and
 * releasing the mouse opens the stored address in the browser when it is valid, then emits
 * clicked.
 */
#include "wizard/linklabel.h"

#include "widgets/guiutility.h"

namespace TWC {

LinkLabel::LinkLabel(QWidget *parent)
    : QLabel(parent)
{
}

void LinkLabel::setUrl(const QUrl &url)
{
    _url = url;
}

void LinkLabel::enterEvent(QEnterEvent *event)
{
    setFontUnderline(true);
    setCursor(Qt::PointingHandCursor);
    QLabel::enterEvent(event);
}

void LinkLabel::leaveEvent(QEvent *event)
{
    setFontUnderline(false);
    setCursor(Qt::ArrowCursor);
    QLabel::leaveEvent(event);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent *event)
{
    // clicked is emitted even when no valid address has been set.
    if (_url.isValid()) {
        Utility::openBrowser(_url);
    }
    emit clicked();
    QLabel::mouseReleaseEvent(event);
}

void LinkLabel::setFontUnderline(bool underline)
{
    auto labelFont = font();
    labelFont.setUnderline(underline);
    setFont(labelFont);
}

} // namespace TWC

#include "moc_linklabel.cpp"
