/*
 * Animates the indicator with a QObject timer. startAnimation starts one, each timerEvent advances
 * _angle by one capsule step and repaints, and stopAnimation kills it. _timerId is -1 exactly
 * while no timer runs, which is what isAnimated reads. paintEvent draws the capsules around the
 * centre, sized by geometry from the widget's smaller side.
 */
#include "widgets/qprogressindicator.h"

#include <QPainter>

namespace TWC {

namespace {

    constexpr int capsuleCount = 12;
    // 360 / 12 = 30 degrees, both between neighbouring capsules and per tick.
    constexpr int step = 360 / capsuleCount;

} // namespace

QProgressIndicator::QProgressIndicator(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

QProgressIndicator::Geometry QProgressIndicator::geometry(int size)
{
    Geometry ring{};
    // For size 20: outerRadius is qRound(9.5) = 10, innerRadius is qRound(3.61) = 4, capsuleHeight
    // is 6, capsuleWidth is qRound(2.1) = 2 and capsuleRadius is 1.
    ring.outerRadius = qRound((size - 1) * 0.5);
    ring.innerRadius = qRound((size - 1) * 0.5 * 0.38);
    ring.capsuleHeight = ring.outerRadius - ring.innerRadius;
    // Large rings get slimmer capsules.
    ring.capsuleWidth = size > 32 ? qRound(ring.capsuleHeight * 0.23) : qRound(ring.capsuleHeight * 0.35);
    ring.capsuleRadius = ring.capsuleWidth / 2;
    return ring;
}

int QProgressIndicator::animationDelay() const
{
    return _delay;
}

bool QProgressIndicator::isAnimated() const
{
    return _timerId != -1;
}

bool QProgressIndicator::isDisplayedWhenStopped() const
{
    return _displayedWhenStopped;
}

QColor QProgressIndicator::color() const
{
    return _color;
}

QSize QProgressIndicator::sizeHint() const
{
    // 20 by 20 pixels by default; the size policy is fixed.
    return { 20, 20 };
}

int QProgressIndicator::heightForWidth(int w) const
{
    // Keeps the widget square when a layout asks for a height.
    return w;
}

void QProgressIndicator::startAnimation()
{
    // Always restarts from angle 0. Called while running, it resets the angle and keeps the
    // existing timer.
    _angle = 0;
    if (_timerId == -1) {
        _timerId = startTimer(_delay, Qt::CoarseTimer);
    }
}

void QProgressIndicator::stopAnimation()
{
    if (_timerId != -1) {
        killTimer(_timerId);
    }
    // Reset regardless, so a second stop only repaints.
    _timerId = -1;
    update();
}

void QProgressIndicator::setAnimationDelay(int delay)
{
    _delay = delay;
    // Only a running timer is restarted; otherwise the new delay takes effect at the next start.
    if (_timerId != -1) {
        killTimer(_timerId);
        _timerId = startTimer(_delay, Qt::CoarseTimer);
    }
}

void QProgressIndicator::setDisplayedWhenStopped(bool state)
{
    _displayedWhenStopped = state;
    update();
}

void QProgressIndicator::setColor(const QColor &color)
{
    _color = color;
    update();
}

void QProgressIndicator::timerEvent(QTimerEvent *event)
{
    Q_UNUSED(event)
    _angle = (_angle + step) % 360;
    update();
}

void QProgressIndicator::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    if (!_displayedWhenStopped && !isAnimated()) {
        return;
    }
    const int size = qMin(width(), height());

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const Geometry ring = geometry(size);
    for (int i = 0; i < capsuleCount; ++i) {
        QColor color = _color;
        // Capsule i gets alpha 1 - i/12, so the leading capsule is opaque and the last one is at
        // 1/12.
        color.setAlphaF(1.0F - (static_cast<float>(i) / static_cast<float>(capsuleCount)));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.save();
        painter.translate(rect().center());
        // Each capsule is turned back one step more than the one before, so the fainter ones trail
        // behind the leading one at _angle.
        painter.rotate(_angle - step * i);
        // The rectangle stands above the centre, from innerRadius out to innerRadius +
        // capsuleHeight, which is outerRadius. It is centred horizontally on the rotation axis.
        painter.drawRoundedRect(qRound(-ring.capsuleWidth * 0.5), -(ring.innerRadius + ring.capsuleHeight), ring.capsuleWidth, ring.capsuleHeight,
            ring.capsuleRadius, ring.capsuleRadius, Qt::AbsoluteSize);
        painter.restore();
    }
}

} // namespace TWC

#include "moc_qprogressindicator.cpp"
