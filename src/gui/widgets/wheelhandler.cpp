/*
 * Turns wheel events on a QML item into contentY changes of the enclosing Flickable, in fixed
 * steps per notch. setTarget moves the event filter from item to item. eventFilter reports each
 * wheel movement and calls scrollBy, which finds the Flickable by walking up the parents, clamps
 * the new position to the content and consumes the event only when the view moved.
 */
#include "widgets/wheelhandler.h"

#include <QQuickItem>
#include <QWheelEvent>

#include <algorithm>

namespace TWC {

namespace {
    // One notch of a common mouse wheel.
    constexpr qreal notch = 120.0;

    bool isFlickable(const QObject *item)
    {
        // Any object whose meta-object has both properties counts as a Flickable, whatever its
        // type.
        return item && item->metaObject()->indexOfProperty("contentY") >= 0
            && item->metaObject()->indexOfProperty("contentHeight") >= 0;
    }
} // namespace

WheelHandler::WheelHandler(QObject *parent)
    : QObject(parent)
{
}

WheelHandler::~WheelHandler()
{
    // _target is a QPointer, so a target that was already destroyed is null here and is skipped.
    if (_target) {
        _target->removeEventFilter(this);
    }
}

QQuickItem *WheelHandler::target() const
{
    return _target;
}

void WheelHandler::setTarget(QQuickItem *target)
{
    if (_target == target) {
        return;
    }
    if (_target) {
        _target->removeEventFilter(this);
    }
    _target = target;
    if (_target) {
        _target->installEventFilter(this);
    }
    emit targetChanged();
}

void WheelHandler::setVerticalStepSize(qreal size)
{
    if (qFuzzyCompare(_verticalStepSize, size)) {
        return;
    }
    _verticalStepSize = size;
    emit verticalStepSizeChanged();
}

QQuickItem *WheelHandler::flickable() const
{
    // The target is the Flickable or an item inside it (its content item, most often).
    for (auto *item = _target.data(); item; item = item->parentItem()) {
        if (isFlickable(item)) {
            return item;
        }
    }
    return nullptr;
}

bool WheelHandler::scrollBy(QPointF angleDelta)
{
    auto *view = flickable();
    if (!view) {
        return false;
    }
    const qreal contentHeight = view->property("contentHeight").toReal();
    const qreal originY = view->property("originY").toReal();
    const qreal top = originY;
    // When the content is shorter than the view, bottom equals top and the view cannot move.
    const qreal bottom = std::max(top, originY + contentHeight - view->height());
    const qreal current = view->property("contentY").toReal();
    // One notch up, a y delta of 120 with a step of 60 and contentY at 200, gives 200 - 60 = 140;
    // a delta of -240 scrolls 120 down. Only the vertical delta is used.
    const qreal wanted = std::clamp(current - angleDelta.y() / notch * _verticalStepSize, top, bottom);
    // Adding 1 to both values keeps qFuzzyCompare usable when they are 0, where it would otherwise
    // never report equality.
    if (qFuzzyCompare(wanted + 1, current + 1)) {
        return false;
    }
    view->setProperty("contentY", wanted);
    return true;
}

bool WheelHandler::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _target && event->type() == QEvent::Wheel) {
        const auto *wheelEvent = static_cast<QWheelEvent *>(event);
        emit wheel(wheelEvent->angleDelta());
        // A view that moved takes the event, so that the Flickable does not move it a second time.
        return scrollBy(wheelEvent->angleDelta());
    }
    return QObject::eventFilter(watched, event);
}

} // namespace TWC

#include "moc_wheelhandler.cpp"
