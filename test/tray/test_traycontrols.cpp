// The shared controls of the tray's windows on a desktop: one page of all of them, light and dark,
// and the rules they keep for what they show.

#include "traywindowfixture.h"

#include "desktopsession.h"
#include "waiting.h"

#include <QQmlProperty>
#include <QSignalSpy>

using namespace TWC;
using namespace TrayWindowFixture;

namespace {

const QUrl controlsPage(QStringLiteral("qrc:/test/tray/TrayControlsPage.qml"));

int distance(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// What a check box's indicator shows in a rendered image: the colour of its fill (just inside
// its border) and the colour inside it that differs most from that fill (the tick, if any).
struct BoxColours
{
    QColor fill;
    QColor mark;
};

BoxColours boxColours(const QImage &image, QQuickItem *box)
{
    auto *indicator = box->property("indicator").value<QQuickItem *>();
    if (!indicator) {
        return {};
    }
    const qreal ratio = box->window()->effectiveDevicePixelRatio();
    const QRectF scene = indicator->mapRectToScene(QRectF(0, 0, indicator->width(), indicator->height()));
    const QRect rect(qRound(scene.x() * ratio), qRound(scene.y() * ratio), qRound(scene.width() * ratio), qRound(scene.height() * ratio));
    const int inset = qRound(4 * ratio);
    BoxColours colours { image.pixelColor(rect.left() + inset, rect.top() + inset), {} };
    colours.mark = colours.fill;
    for (int y = rect.top() + inset; y <= rect.bottom() - inset; ++y) {
        for (int x = rect.left() + inset; x <= rect.right() - inset; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (distance(pixel, colours.fill) > distance(colours.mark, colours.fill)) {
                colours.mark = pixel;
            }
        }
    }
    return colours;
}

} // namespace

class TestTrayControls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TestUtils::startOnDesktop({ { "testControls" } });
    }

    void testControls()
    {
        if (!TestUtils::runOnDesktop("testControls")) {
            return;
        }
        Engine engine;
        auto &loader = *engine.loader;
        for (const bool dark : { false, true }) {
            QVERIFY(setDarkMode(dark));
            std::unique_ptr<QObject> page(loader.create(controlsPage));
            auto *window = qobject_cast<QQuickWindow *>(page.get());
            QVERIFY2(window, qPrintable(loader.warnings().join(QLatin1Char('\n'))));
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));

            // Markup from outside stays text, and forcing rich text is undone with a warning.
            auto *label = findItem(window, QStringLiteral("plainLabel"));
            QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
            QVERIFY(label->property("contentWidth").toReal() > 0);
            TWC_VERIFY_NO_QML_WARNINGS(loader);
            label->setProperty("textFormat", int(Qt::RichText));
            QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
            QCOMPARE(loader.warnings().size(), 1);
            QVERIFY(loader.warnings().constFirst().contains(
                QLatin1String("WARNING: this label was set to a non-plain text format. Resetting to plain text.")));
            loader.clearWarnings();

            // Only the recolouring provider gets the colour after the file name.
            QCOMPARE(findItem(window, QStringLiteral("recolouredBusy"))->property("effectiveSource").toString(),
                QStringLiteral("image://svgimage-custom-color/change.svg/#ff0000"));
            QCOMPARE(findItem(window, QStringLiteral("plainBusy"))->property("effectiveSource").toString(),
                QStringLiteral("qrc:/client/theme/change.svg"));

            // A long pill text takes two lines and is cut; with an icon it leaves the icon room.
            auto *shortText = findItem(findItem(window, QStringLiteral("shortPill")), QStringLiteral("pillText"));
            auto *longText = findItem(findItem(window, QStringLiteral("longPill")), QStringLiteral("pillText"));
            auto *iconText = findItem(findItem(window, QStringLiteral("longIconPill")), QStringLiteral("pillText"));
            QCOMPARE(shortText->property("lineCount").toInt(), 1);
            QCOMPARE(longText->property("lineCount").toInt(), 2);
            QVERIFY(longText->property("truncated").toBool());
            QVERIFY(iconText->width() < longText->width());
            QVERIFY(longText->width() <= 120);

            // The error box shows its title and close button only when it can be closed.
            auto *plainBox = findItem(window, QStringLiteral("plainErrorBox"));
            auto *closable = findItem(window, QStringLiteral("closableErrorBox"));
            QVERIFY(!findItem(plainBox, QStringLiteral("errorBoxCloseButton"))->isVisible());
            auto *closeButton = findItem(closable, QStringLiteral("errorBoxCloseButton"));
            QVERIFY(closeButton->isVisible());
            QSignalSpy closed(closable, SIGNAL(closeButtonClicked()));
            click(closeButton);
            QCOMPARE(closed.count(), 1);

            // The menu is as wide as its widest entry.
            click(findItem(window, QStringLiteral("menuButton")));
            auto *menu = page->findChild<QObject *>(QStringLiteral("autoMenu"));
            TWC_TRY_VERIFY(menu->property("opened").toBool());
            QVERIFY(menu->property("width").toReal() > 150);

            // A ticked box stands out from the page and shows its tick on its fill; an unticked
            // one shows no tick.
            {
                const QImage image = window->grabWindow();
                const QColor page = window->property("color").value<QColor>();
                const auto ticked = boxColours(image, findItem(window, QStringLiteral("checkedBox")));
                const auto unticked = boxColours(image, findItem(window, QStringLiteral("uncheckedBox")));
                QVERIFY(ticked.fill.isValid() && unticked.fill.isValid());
                QVERIFY2(distance(ticked.fill, page) > 150, qPrintable(ticked.fill.name() + QLatin1Char(' ') + page.name()));
                QVERIFY2(distance(ticked.mark, ticked.fill) > 300, qPrintable(ticked.mark.name() + QLatin1Char(' ') + ticked.fill.name()));
                QVERIFY2(distance(unticked.mark, unticked.fill) < 30, qPrintable(unticked.mark.name() + QLatin1Char(' ') + unticked.fill.name()));
            }

            QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-controls-") + lookName(dark)).isEmpty());
            TWC_VERIFY_NO_QML_WARNINGS(loader);
        }
    }
};

QTEST_MAIN(TestTrayControls)
#include "test_traycontrols.moc"
