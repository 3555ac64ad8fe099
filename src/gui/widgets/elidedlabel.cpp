#include "widgets/elidedlabel.h"

#include <QResizeEvent>

namespace TWC {

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
    , _text(text)
{
}

void ElidedLabel::setText(const QString &text)
{
    _text = text;
    QLabel::setText(text);
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    _elideMode = mode;
    update();
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);

    // Always shortened from the full text, so that growing again shows more of it.
    QLabel::setText(fontMetrics().elidedText(_text, _elideMode, event->size().width()));
}

} // namespace TWC

#include "moc_elidedlabel.cpp"
