/*
 * Shows one captioned picture at a time and animates each change with a cross-fade and a sideways
 * slide. addSlide fills _labels and _pixmaps in step, and both are read by index. setCurrentSlide
 * starts a one-second eased animation from the old index to the new one. paintEvent draws both
 * slides from the animation's progress, or just the current slide when no animation runs. A
 * QBasicTimer calls nextSlide each interval while the show is active, and changing the slide or
 * the interval restarts it, so a full interval follows every change.
 */
#include "wizard/slideshow.h"

#include "theme/ostrivatheme.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleHints>
#include <QVariantAnimation>

namespace TWC {

namespace {
    // The gap between picture and caption, read once.
    int spacing()
    {
        // A static local, so the theme is built only on the first call.
        static const int value = OstrivaTheme().slideShowSpacing();
        return value;
    }
    const int SlideDurationMs = 1000;
    const int SlideDistance = 400;
}

SlideShow::SlideShow(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    const OstrivaTheme theme;
    setStyleSheet(theme.fontStyleSheet(theme.fontFamily(), theme.headerFontSize(), theme.headerFontWeight(), theme.fontColor()));
}

void SlideShow::addSlide(const QPixmap &pixmap, const QString &label)
{
    _labels += label;
    _pixmaps += pixmap;
    updateGeometry();
}

bool SlideShow::isActive() const
{
    return _timer.isActive();
}

int SlideShow::interval() const
{
    return _interval;
}

void SlideShow::setInterval(int interval)
{
    if (_interval == interval) {
        return;
    }
    _interval = interval;
    if (isActive()) {
        startShow();
    }
    emit intervalChanged();
}

int SlideShow::currentSlide() const
{
    return _currentIndex;
}

void SlideShow::setCurrentSlide(int index)
{
    if (_currentIndex == index) {
        return;
    }
    // The animation deletes itself when it stops and the QPointer then reads null; only then is a
    // new one made, starting at the current index. start() on a running animation leaves it
    // running, so a change in mid-slide only moves the end value and keeps the first start value.
    if (!_animation) {
        _animation = new QVariantAnimation(this);
        _animation->setDuration(SlideDurationMs);
        _animation->setEasingCurve(QEasingCurve::OutCubic);
        _animation->setStartValue(static_cast<qreal>(_currentIndex));
        connect(_animation.data(), &QVariantAnimation::valueChanged, this, qOverload<>(&SlideShow::update));
    }
    _animation->setEndValue(static_cast<qreal>(index));
    _animation->start(QAbstractAnimation::DeleteWhenStopped);

    // Read by paintEvent: moving to a lower index slides the content rightwards.
    _reverse = index < _currentIndex;
    _currentIndex = index;
    if (isActive()) {
        startShow();
    }
    update();
    emit currentSlideChanged(index);
}

QSize SlideShow::sizeHint() const
{
    // Starting from -1 lets the first size win. For example, captions of 200x40 and pictures of
    // 300x150 give 300 wide and 40 plus spacing plus 150 high.
    QSize labelSize(-1, -1);
    for (const QString &label : _labels) {
        // Captions are wrapped to the widget's present rect, so the hint depends on the current
        // width.
        const QSize size = fontMetrics().boundingRect(rect(), Qt::TextWordWrap, label).size();
        labelSize = labelSize.expandedTo(size);
    }
    QSize pixmapSize(-1, -1);
    for (const QPixmap &pixmap : _pixmaps) {
        pixmapSize = pixmapSize.expandedTo(pixmap.size());
    }
    return { qMax(labelSize.width(), pixmapSize.width()), labelSize.height() + spacing() + pixmapSize.height() };
}

void SlideShow::startShow(int interval)
{
    if (interval > 0) {
        _interval = interval;
    }
    _timer.start(_interval, this);
}

void SlideShow::stopShow()
{
    _timer.stop();
}

void SlideShow::nextSlide()
{
    if (_labels.isEmpty()) {
        return;
    }
    setCurrentSlide((_currentIndex + 1) % _labels.size());
    // Moving from the last slide wraps to 0, which setCurrentSlide counts as reverse. With 3
    // slides, 2 goes to 0, so the direction is forced forwards afterwards.
    _reverse = false;
}

void SlideShow::prevSlide()
{
    if (_labels.isEmpty()) {
        return;
    }
    setCurrentSlide(_currentIndex > 0 ? _currentIndex - 1 : _labels.size() - 1);
    // The mirror case: from 0 to the last index would count as forwards, so the direction is
    // forced to reverse.
    _reverse = true;
}

void SlideShow::reset()
{
    stopShow();
    _pixmaps.clear();
    _labels.clear();
    updateGeometry();
    update();
}

void SlideShow::timerEvent(QTimerEvent *event)
{
    // Timers other than the show's own are ignored.
    if (event->timerId() == _timer.timerId()) {
        nextSlide();
    }
}

void SlideShow::mousePressEvent(QMouseEvent *event)
{
    _pressPoint = event->position().toPoint();
}

void SlideShow::mouseReleaseEvent(QMouseEvent *event)
{
    // A release counts as a click only with no animation running and a press-to-release move
    // shorter than the platform's drag distance.
    if (!_animation && (_pressPoint - event->position().toPoint()).manhattanLength() < QGuiApplication::styleHints()->startDragDistance()) {
        emit clicked();
    }
}

void SlideShow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);

    if (_animation) {
        const int from = _animation->startValue().toInt();
        const int to = _animation->endValue().toInt();
        // The eased fraction of elapsed time, running from 0 at the start to 1 at the end.
        const qreal progress = _animation->easingCurve().valueForProgress(_animation->currentTime() / qreal(_animation->duration()));

        painter.save();
        // The old slide fades out and moves SlideDistance pixels away, while the new one fades in
        // from SlideDistance on the other side. Going forwards at progress 0.25, the old slide has
        // opacity 0.75 and is shifted -100, and the new one has 0.25 and is shifted +300.
        painter.setOpacity(1.0 - progress);
        painter.translate(_reverse ? SlideDistance * progress : -SlideDistance * progress, 0);
        drawSlide(&painter, from);
        painter.restore();

        painter.setOpacity(progress);
        painter.translate(_reverse ? -SlideDistance * (1.0 - progress) : SlideDistance * (1.0 - progress), 0);
        drawSlide(&painter, to);
    } else {
        drawSlide(&painter, _currentIndex);
    }
}

void SlideShow::drawSlide(QPainter *painter, int index)
{
    // value() gives an empty caption or a null pixmap for an index out of range, so a show emptied
    // by reset paints nothing.
    const QString label = _labels.value(index);
    const QRect labelRect = style()->itemTextRect(fontMetrics(), rect(), Qt::AlignBottom | Qt::AlignHCenter | Qt::TextWordWrap,
        isEnabled(), label);
    style()->drawItemText(painter, labelRect, Qt::AlignCenter | Qt::TextWordWrap, palette(), isEnabled(), label,
        QPalette::WindowText);

    const QPixmap pixmap = _pixmaps.value(index);
    // The picture is centred in the area above the caption, less the spacing.
    const QRect pixmapRect = style()->itemPixmapRect(QRect(0, 0, width(), labelRect.top() - spacing()), Qt::AlignCenter, pixmap);
    style()->drawItemPixmap(painter, pixmapRect, Qt::AlignCenter, pixmap);
}

} // namespace TWC

#include "moc_slideshow.cpp"
