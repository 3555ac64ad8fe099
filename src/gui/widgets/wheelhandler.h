#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>

class QQuickItem;

namespace TWC {

// Scrolls a Flickable by the mouse wheel at a steady pace, whatever the platform's wheel
// settings, for the tray's scroll views. QML creates it and sets `target` to the Flickable or
// its content item; it filters the target's wheel events and ends with its QML owner.
class WheelHandler : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(qreal verticalStepSize READ verticalStepSize WRITE setVerticalStepSize NOTIFY verticalStepSizeChanged)

public:
    explicit WheelHandler(QObject *parent = nullptr);
    ~WheelHandler() override;

    [[nodiscard]] QQuickItem *target() const;
    void setTarget(QQuickItem *target);
    [[nodiscard]] qreal verticalStepSize() const { return _verticalStepSize; }
    void setVerticalStepSize(qreal size);

    // Scrolls the Flickable by one wheel movement; true when it moved.
    bool scrollBy(QPointF angleDelta);

signals:
    void targetChanged();
    void verticalStepSizeChanged();
    // One wheel movement over the target, in eighths of a degree as Qt reports them.
    void wheel(QPointF angleDelta);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    [[nodiscard]] QQuickItem *flickable() const;

    QPointer<QQuickItem> _target;
    qreal _verticalStepSize = 60;
};

} // namespace TWC
