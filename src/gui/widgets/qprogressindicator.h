#pragma once

#include <QColor>
#include <QWidget>

namespace TWC {

// A small busy indicator: twelve capsules in a ring, each fainter than the one before, the ring
// turning by 30 degrees on every tick. Callers start and stop it; it knows nothing of what is
// being waited for.
class QProgressIndicator : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int delay READ animationDelay WRITE setAnimationDelay)
    Q_PROPERTY(bool displayedWhenStopped READ isDisplayedWhenStopped WRITE setDisplayedWhenStopped)
    Q_PROPERTY(QColor color READ color WRITE setColor)

public:
    // The ring's measures for a widget whose smaller side is size, in whole pixels.
    struct Geometry
    {
        int outerRadius;
        int innerRadius;
        int capsuleWidth;
        int capsuleHeight;
        int capsuleRadius;
    };

    explicit QProgressIndicator(QWidget *parent = nullptr);

    [[nodiscard]] static Geometry geometry(int size);

    // The interval between two ticks, in milliseconds.
    [[nodiscard]] int animationDelay() const;
    [[nodiscard]] bool isAnimated() const;
    // Whether the ring is painted, frozen, while no animation runs.
    [[nodiscard]] bool isDisplayedWhenStopped() const;
    [[nodiscard]] QColor color() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] int heightForWidth(int w) const override;

public Q_SLOTS:
    void startAnimation();
    void stopAnimation();
    void setAnimationDelay(int delay);
    void setDisplayedWhenStopped(bool state);
    void setColor(const QColor &color);

protected:
    void timerEvent(QTimerEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int _angle = 0;
    int _timerId = -1;
    int _delay = 40;
    bool _displayedWhenStopped = false;
    QColor _color = Qt::black;
};

} // namespace TWC
