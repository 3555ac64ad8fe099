// Recoloured icons through the "svgimage-custom-color" provider: which file is used, at which
// size, and the colour of the pixels.

#include "tray/iconutils.h"
#include "tray/svgimageprovider.h"

#include "logcapture.h"

#include <QGuiApplication>
#include <QTest>

using namespace TWC;

namespace {

// A pixel at a fraction of the image's width and height, and its colour (alpha included).
struct Sample
{
    // Positions are fractions of the width and height, so one sample fits any image size;
    // provider() converts them with int() truncation.
    double x;
    double y;
    // The expected colour with its alpha. A zero alpha makes the sample check transparency only.
    QRgb rgba;
};

struct Row
{
    QString id;
    // A default QSize is invalid, so rows without this field pass no usable requested size.
    QSize requestedSize {};
    // Invalid here means the row expects requestImage to return a null image.
    QSize imageSize {}; // invalid: a null image
    QList<Sample> samples {};
    // Text the captured log must contain; when empty, the log is not checked.
    QString warning {};
};

} // namespace

// Lets Row travel through a QTest data column.
Q_DECLARE_METATYPE(Row)

class TestSvgImages : public QObject
{
    Q_OBJECT

private slots:
    void provider_data()
    {
        QTest::addColumn<Row>("row");
        const QRgb transparent = qRgba(0, 0, 0, 0);
        // black/user.svg, the ready-made black silhouette: its head at the top middle.
        QTest::newRow("black comes from the black folder")
            << Row { .id = QStringLiteral("user.svg/#000000"), .imageSize = QSize(64, 64),
                   .samples = { { 0.5, 0.3, qRgba(0, 0, 0, 255) }, { 0.05, 0.05, transparent } } };
        // The folder is chosen without the alpha: the ready-made file stays as it is.
        QTest::newRow("alpha ignored for the colour folder")
            << Row { .id = QStringLiteral("user.svg/#80000000"), .imageSize = QSize(64, 64),
                   .samples = { { 0.5, 0.3, qRgba(0, 0, 0, 255) } } };
        // At 64 px, the sample at 5/24 across and half-way down lands on pixel (13, 32) and must
        // carry the tint. The centre (32, 32) must stay empty.
        QTest::newRow("tinted in any colour")
            << Row { .id = QStringLiteral("wyn/wyn-clipboard.svg/#001B41"), .imageSize = QSize(64, 64),
                   .samples = { { 5.0 / 24, 0.5, qRgba(0x00, 0x1B, 0x41, 255) }, { 0.5, 0.5, transparent } } };
        QTest::newRow("tint keeps the colour's alpha")
            << Row { .id = QStringLiteral("wyn/wyn-clipboard.svg/#80ff0000"), .imageSize = QSize(64, 64),
                   .samples = { { 5.0 / 24, 0.5, qRgba(255, 0, 0, 0x80) } } };
        // The expected pixel has the second colour of the id, not the first.
        QTest::newRow("coloured twice: the last colour wins")
            << Row { .id = QStringLiteral("wyn/wyn-clipboard.svg/#003D8F/#001B41"), .imageSize = QSize(64, 64),
                   .samples = { { 5.0 / 24, 0.5, qRgba(0x00, 0x1B, 0x41, 255) } } };
        QTest::newRow("without a colour: opaque black")
            << Row { .id = QStringLiteral("lock-https.svg"), .imageSize = QSize(64, 64),
                   .samples = { { 6.0 / 24, 19.0 / 24, qRgba(0, 0, 0, 255) }, { 0.5, 0.5, qRgba(0, 0, 0, 255) } } };
        QTest::newRow("requested 14 x 14") << Row { .id = QStringLiteral("wyn/wyn-clipboard.svg/#001B41"),
            .requestedSize = QSize(14, 14), .imageSize = QSize(14, 14) };
        // A zero height makes the provider draw at the file's own 24 x 24 instead.
        QTest::newRow("requested 14 x 0 draws at the SVG's size") << Row { .id = QStringLiteral("wyn/wyn-clipboard.svg/#001B41"),
            .requestedSize = QSize(14, 0), .imageSize = QSize(24, 24) };
        // The next three rows set no imageSize, so they expect a null image together with the
        // logged warning.
        QTest::newRow("only a slash") << Row { .id = QStringLiteral("/"), .warning = QStringLiteral("Image id is incorrect!") };
        QTest::newRow("not a colour")
            << Row { .id = QStringLiteral("wyn/wyn-clipboard.svg/notacolour"), .warning = QStringLiteral("Image id is incorrect!") };
        QTest::newRow("unknown icon")
            << Row { .id = QStringLiteral("nothing.svg/#001B41"), .warning = QStringLiteral("Failed to find base SVG file for") };
    }

    void provider()
    {
        QFETCH(Row, row);
        TestUtils::LogCapture log;
        Ui::SvgImageProvider provider;
        QSize size;
        // The size out-parameter is filled by the provider but not checked here.
        const QImage image = provider.requestImage(row.id, &size, row.requestedSize);
        // A null image must come exactly when the row's imageSize is invalid.
        QCOMPARE(image.isNull(), !row.imageSize.isValid());
        if (!image.isNull()) {
            QCOMPARE(image.size(), row.imageSize);
        }
        for (const auto &sample : row.samples) {
            // For example, x = 6/24 of 64 is 16 and y = 19/24 of 64 is 50.67, which truncates to
            // row 50.
            const QPoint point(int(sample.x * image.width()), int(sample.y * image.height()));
            const QColor pixel = image.pixelColor(point);
            // The alpha must match exactly; only the colour channels get the tolerance below.
            QCOMPARE(pixel.alpha(), qAlpha(sample.rgba));
            if (qAlpha(sample.rgba) > 0) {
                // Premultiplied storage rounds a little when the alpha is partial.
                QVERIFY2(qAbs(pixel.red() - qRed(sample.rgba)) <= 2 && qAbs(pixel.green() - qGreen(sample.rgba)) <= 2
                        && qAbs(pixel.blue() - qBlue(sample.rgba)) <= 2,
                    qPrintable(pixel.name(QColor::HexArgb)));
            }
        }
        if (!row.warning.isEmpty()) {
            // The log is captured only for the lifetime of this slot, so the message must come
            // from this request.
            QVERIFY(log.contains(row.warning));
        }
    }

    // The cache keeps one pixmap per file and colour, whatever the size asked for.
    void cachedPixmap()
    {
        // The first call fixes the cached pixmap for this file and colour at 16 x 16.
        const QPixmap first = Ui::IconUtils::createSvgPixmapWithCustomColorCached(
            QStringLiteral("wyn/wyn-info.svg"), QColor(QStringLiteral("#123456")), nullptr, QSize(16, 16));
        QCOMPARE(first.size(), QSize(16, 16));
        QSize natural(1, 1);
        const QPixmap second = Ui::IconUtils::createSvgPixmapWithCustomColorCached(
            QStringLiteral("wyn/wyn-info.svg"), QColor(QStringLiteral("#123456")), &natural, QSize(40, 40));
        // Same file and colour but a request for 40 x 40: the cache returns the 16 x 16 pixmap it
        // already holds.
        QCOMPARE(second.size(), QSize(16, 16));
        // On this cached path the natural-size out-parameter, passed in as 1 x 1, comes back
        // invalid.
        QVERIFY(!natural.isValid());
        // pixmapForBackground picks a contrasting tint, black on white and white on black, checked
        // at pixel (6, 19) inside the lock's stroke.
        QCOMPARE(Ui::IconUtils::pixmapForBackground(QStringLiteral("lock-https.svg"), QColor(Qt::white)).toImage().pixelColor(6, 19),
            QColor(Qt::black));
        QCOMPARE(Ui::IconUtils::pixmapForBackground(QStringLiteral("lock-https.svg"), QColor(Qt::black)).toImage().pixelColor(6, 19),
            QColor(Qt::white));
    }
};

// Creates the application object and runs every private slot in declaration order.
QTEST_MAIN(TestSvgImages)
#include "test_svgimages.moc"
