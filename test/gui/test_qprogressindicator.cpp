#include "widgets/qprogressindicator.h"

#include <QAbstractEventDispatcher>
#include <QTest>
#include <QtMath>

using namespace TWC;

namespace {

QList<QAbstractEventDispatcher::TimerInfo> timers(QObject *object)
{
    return QAbstractEventDispatcher::instance()->registeredTimers(object);
}

QImage render(QProgressIndicator &indicator)
{
    QImage image(indicator.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    indicator.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

// The angle of the opaque capsule, read off the image: the ring's twelve positions, the one drawn
// most opaque halfway along the capsule.
int drawnAngle(const QImage &image, int side)
{
    const auto ring = QProgressIndicator::geometry(side);
    const QPointF center = QRect(QPoint(), image.size()).center();
    const qreal radius = ring.innerRadius + ring.capsuleHeight / 2.0;
    int best = -1;
    int bestAlpha = -1;
    for (int angle = 0; angle < 360; angle += 30) {
        const qreal rad = qDegreesToRadians(qreal(angle));
        const QPointF point = center + QPointF(radius * qSin(rad), -radius * qCos(rad));
        const int alpha = image.pixelColor(point.toPoint()).alpha();
        if (alpha > bestAlpha) {
            best = angle;
            bestAlpha = alpha;
        }
    }
    return best;
}

// The ring's measures for one widget side.
struct RingRow {
    int side = 0;
    int outer = 0;
    int inner = 0;
    QSize capsule;
    int corner = 0;
};

} // namespace

Q_DECLARE_METATYPE(RingRow)

class TestQProgressIndicator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaults()
    {
        QProgressIndicator indicator;
        QCOMPARE(indicator.sizeHint(), QSize(20, 20));
        QCOMPARE(indicator.heightForWidth(33), 33);
        QCOMPARE(indicator.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(indicator.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(indicator.focusPolicy(), Qt::NoFocus);
        QCOMPARE(indicator.animationDelay(), 40);
        QCOMPARE(indicator.color(), QColor(Qt::black));
        QVERIFY(!indicator.isAnimated());
        QVERIFY(!indicator.isDisplayedWhenStopped());
        // The properties reach the same values.
        QVERIFY(indicator.setProperty("delay", 25));
        QVERIFY(indicator.setProperty("displayedWhenStopped", true));
        QVERIFY(indicator.setProperty("color", QColor(Qt::red)));
        QCOMPARE(indicator.animationDelay(), 25);
        QVERIFY(indicator.isDisplayedWhenStopped());
        QCOMPARE(indicator.color(), QColor(Qt::red));
    }

    void geometry_data()
    {
        QTest::addColumn<RingRow>("row");
        QTest::newRow("20") << RingRow { .side = 20, .outer = 10, .inner = 4, .capsule = QSize(2, 6), .corner = 1 };
        QTest::newRow("32") << RingRow { .side = 32, .outer = 16, .inner = 6, .capsule = QSize(4, 10), .corner = 2 };
        // Above 32 the capsules get slimmer.
        QTest::newRow("33") << RingRow { .side = 33, .outer = 16, .inner = 6, .capsule = QSize(2, 10), .corner = 1 };
    }

    void geometry()
    {
        QFETCH(RingRow, row);
        const auto [side, outer, inner, capsule, corner] = row;
        const auto ring = QProgressIndicator::geometry(side);
        QCOMPARE(ring.outerRadius, outer);
        QCOMPARE(ring.innerRadius, inner);
        QCOMPARE(QSize(ring.capsuleWidth, ring.capsuleHeight), capsule);
        QCOMPARE(ring.capsuleRadius, corner);

        // On screen the opaque capsule stands upright above the centre, from the inner radius out.
        QProgressIndicator indicator;
        indicator.resize(side, side);
        indicator.setDisplayedWhenStopped(true);
        const QImage image = render(indicator);
        const QPoint center = indicator.rect().center();
        QCOMPARE(image.pixelColor(center.x(), center.y() - inner - capsule.height() / 2).alpha(), 255);
        QCOMPARE(image.pixelColor(center.x(), center.y() - inner + 1).alpha(), 0);
        QCOMPARE(drawnAngle(image, side), 0);
    }

    // A fresh indicator shows nothing until it runs or is asked to show the ring while stopped.
    void paintsOnlyWhenRunningOrAsked()
    {
        QProgressIndicator indicator;
        indicator.resize(32, 32);
        const QImage blank = render(indicator);
        QVERIFY(std::all_of(blank.constBits(), blank.constBits() + blank.sizeInBytes(), [](uchar b) { return b == 0; }));

        indicator.startAnimation();
        QCOMPARE(drawnAngle(render(indicator), 32), 0);
        indicator.stopAnimation();
        QCOMPARE(render(indicator), blank);
    }

    void timer()
    {
        QProgressIndicator indicator;
        indicator.resize(32, 32);
        indicator.setDisplayedWhenStopped(true);

        indicator.setAnimationDelay(25);
        QVERIFY(!indicator.isAnimated());
        QVERIFY(timers(&indicator).isEmpty());

        indicator.startAnimation();
        indicator.startAnimation();
        QVERIFY(indicator.isAnimated());
        QCOMPARE(timers(&indicator).size(), 1);
        QCOMPARE(timers(&indicator).at(0).interval, 25);
        QCOMPARE(timers(&indicator).at(0).timerType, Qt::CoarseTimer);

        // Each tick turns the ring by 30 degrees, a full turn in twelve.
        for (int ticks = 1; ticks <= 13; ++ticks) {
            QTimerEvent event(timers(&indicator).at(0).timerId);
            QCoreApplication::sendEvent(&indicator, &event);
            QCOMPARE(drawnAngle(render(indicator), 32), ticks * 30 % 360);
        }

        // A new speed while running keeps it running, at that speed.
        indicator.setAnimationDelay(60);
        QVERIFY(indicator.isAnimated());
        QCOMPARE(timers(&indicator).size(), 1);
        QCOMPARE(timers(&indicator).at(0).interval, 60);

        // Stopped, the ring stays where it was; started again, it begins at the top.
        indicator.stopAnimation();
        QVERIFY(!indicator.isAnimated());
        QVERIFY(timers(&indicator).isEmpty());
        QCOMPARE(drawnAngle(render(indicator), 32), 30);
        indicator.startAnimation();
        QCOMPARE(drawnAngle(render(indicator), 32), 0);

        // The timer really ticks.
        const QImage before = render(indicator);
        QTRY_VERIFY_WITH_TIMEOUT(render(indicator) != before, 5000);
    }

    // The ring of a wide widget uses its height and stands in the middle.
    void nonSquare()
    {
        QProgressIndicator indicator;
        indicator.resize(60, 20);
        indicator.setDisplayedWhenStopped(true);
        indicator.setColor(QColor(0x12, 0x34, 0x56));
        const QImage image = render(indicator);
        const QPoint center = indicator.rect().center();
        QCOMPARE(image.pixelColor(center.x(), center.y() - 7), QColor(0x12, 0x34, 0x56));
        for (int y = 0; y < image.height(); ++y) {
            QCOMPARE(image.pixelColor(center.x() - 12, y).alpha(), 0);
            QCOMPARE(image.pixelColor(center.x() + 12, y).alpha(), 0);
        }
    }
};

QTEST_MAIN(TestQProgressIndicator)
#include "test_qprogressindicator.moc"
