#pragma once

#include <QBasicTimer>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace TWC {

// Pictures with captions shown one at a time, changing on a timer or on demand; a change
// slides the old slide out and the new one in. A click without a drag emits clicked().
class SlideShow : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged)
    Q_PROPERTY(int currentSlide READ currentSlide WRITE setCurrentSlide NOTIFY currentSlideChanged)

public:
    explicit SlideShow(QWidget *parent = nullptr);

    void addSlide(const QPixmap &pixmap, const QString &label);

    [[nodiscard]] bool isActive() const;

    [[nodiscard]] int interval() const;
    void setInterval(int interval);

    [[nodiscard]] int currentSlide() const;
    void setCurrentSlide(int index);

    QSize sizeHint() const override;

signals:
    void clicked();
    void currentSlideChanged(int index);
    void intervalChanged();

public slots:
    void startShow(int interval = 0);
    void stopShow();
    void nextSlide();
    void prevSlide();
    void reset();

protected:
    void timerEvent(QTimerEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void drawSlide(QPainter *painter, int index);

    bool _reverse = false;
    int _interval = 3500;
    int _currentIndex = 0;
    QPoint _pressPoint;
    QBasicTimer _timer;
    QStringList _labels;
    QList<QPixmap> _pixmaps;
    QPointer<QVariantAnimation> _animation;
};

} // namespace TWC
