/*
 * Checks how TrayPlacement places the tray and notification windows on hand-built screen
 * geometries, then how Systray uses that placement on real windows. Data slots build rows of
 * placement input, window size and expected result, and the matching test slots feed them to the
 * pure functions taskbarEdge, computeWindowPosition, fitRectIntoScreen, positionInsideArea and
 * notificationWindowPosition. The last two slots go through Systray::instance(): offscreen, where
 * the window is a normal one and must stay put, and on a desktop session with a status notifier,
 * where the cursor stands in for the icon.
 */
#include "desktopsession.h"
#include "qmltestloader.h"
#include "tray/qmlmodule.h"
#include "tray/systray.h"
#include "tray/trayplacement.h"
#include "waiting.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;

namespace {
const QRect fullHd(0, 0, 1920, 1080);
// A bottom panel 40 px high covers rows 1040 to 1079 of fullHd.
const QRect bottomPanelArea(0, 0, 1920, 1040); // the available area ends at y = 1039

// One tray window row: the expected taskbar edge and the top-left corner for the given input and
// window size.
struct WindowCase
{
    TrayPlacementInput in;
    QSize size;
    Systray::TaskBarPosition edge;
    QPoint topLeft;
};

struct NotificationCase
{
    TrayPlacementInput in;
    QSize size;
    std::optional<QPoint> topLeft = {}; // nothing: centred on the screen
};
} // namespace

// The structs go through QTest::addColumn and QFETCH as QVariant values, so they must be
// registered metatypes.
Q_DECLARE_METATYPE(WindowCase)
Q_DECLARE_METATYPE(NotificationCase)

class TestTrayPlacement : public QObject
{
    Q_OBJECT

private slots:
    void testTrayWindow_data()
    {
        QTest::addColumn<WindowCase>("c");
        using E = Systray::TaskBarPosition;
        // Icon geometry (1700, 1045, 30 x 30) has the centre (1714, 1059).
        QTest::newRow("bottom panel, icon near the right end")
            << WindowCase{ .in = { .trayIconGeometry = QRect(1700, 1045, 30, 30), .screenGeometry = fullHd,
                               .availableScreenGeometry = bottomPanelArea },
                   .size = { 400, 500 }, .edge = E::Bottom, .topLeft = { 1714 - 200, 1035 - 500 } };
        // The icon centre x is (1866 + 1895) / 2 = 1880. Centred on it, the window would start at
        // 1680 and end at 2079, past 1919, so it is moved to end 4 px inside the screen.
        QTest::newRow("bottom panel, pushed left to 4 px inside the right edge")
            << WindowCase{ .in = { .trayIconGeometry = QRect(1866, 1045, 30, 30), .screenGeometry = fullHd,
                               .availableScreenGeometry = bottomPanelArea },
                   .size = { 400, 500 }, .edge = E::Bottom, .topLeft = { 1919 - 4 - 400, 535 } };
        // The icon centre is (24, 300). The expected x is the available left edge 48 plus the 4 px
        // margin, and the window top sits at the icon centre row 300.
        QTest::newRow("left panel")
            << WindowCase{ .in = { .trayIconGeometry = QRect(10, 286, 29, 29), .screenGeometry = fullHd,
                               .availableScreenGeometry = QRect(48, 0, 1872, 1080) },
                   .size = { 400, 500 }, .edge = E::Left, .topLeft = { 52, 300 } };
        // With the icon centre at y 900, a 500 px window would reach 1399, so it is moved up to
        // end 4 px above row 1079.
        QTest::newRow("left panel, pushed up")
            << WindowCase{ .in = { .trayIconGeometry = QRect(10, 886, 29, 29), .screenGeometry = fullHd,
                               .availableScreenGeometry = QRect(48, 0, 1872, 1080) },
                   .size = { 400, 500 }, .edge = E::Left, .topLeft = { 52, 1079 - 4 - 500 } };
        // The available area ends at x 1879, so the window's right edge is kept at 1875, 4 px
        // inside it. Its top is the icon centre row 500.
        QTest::newRow("right panel")
            << WindowCase{ .in = { .trayIconGeometry = QRect(1891, 486, 29, 29), .screenGeometry = fullHd,
                               .availableScreenGeometry = QRect(0, 0, 1880, 1080) },
                   .size = { 400, 500 }, .edge = E::Right, .topLeft = { 1875 - 400, 500 } };
        // The cursor is 20 px from the left edge and 1079 - 1059 = 20 px from the bottom. Centred,
        // x would be -180, so it is clamped to the 4 px margin.
        QTest::newRow("equally far from bottom and left: bottom wins; no icon, the cursor counts")
            << WindowCase{ .in = { .cursor = { 20, 1059 }, .screenGeometry = fullHd, .availableScreenGeometry = fullHd },
                   .size = { 400, 500 }, .edge = E::Bottom, .topLeft = { 4, 1075 - 500 } };
        // The cursor is 10 px below the screen top, so the edge is Top. x is 2500 - 200 and y is
        // the available top 30 plus 4.
        QTest::newRow("no icon, cursor at the top of a second screen")
            << WindowCase{ .in = { .cursor = { 2500, 10 }, .screenGeometry = QRect(1920, 0, 1280, 1024),
                               .availableScreenGeometry = QRect(1920, 30, 1280, 994) },
                   .size = { 400, 500 }, .edge = E::Top, .topLeft = { 2300, 34 } };
        // The expected top-left sits at the 4 px margin of the top-left corner, so the parts past
        // the right and bottom edges stay off the screen.
        QTest::newRow("larger than the screen: pushed once per direction")
            << WindowCase{ .in = { .trayIconGeometry = QRect(390, 580, 20, 20), .screenGeometry = QRect(0, 0, 800, 600),
                               .availableScreenGeometry = QRect(0, 0, 800, 600) },
                   .size = { 1000, 700 }, .edge = E::Bottom, .topLeft = { 4, 4 } };
    }

    void testTrayWindow()
    {
        QFETCH(WindowCase, c);
        // Both checks use the same input, so a row fails if either the edge or the position is
        // off.
        QCOMPARE(TrayPlacement::taskbarEdge(c.in), c.edge);
        QCOMPARE(TrayPlacement::computeWindowPosition(c.in, c.size.width(), c.size.height()), c.topLeft);
    }

    void testFitRectIntoScreen_data()
    {
        QTest::addColumn<QRect>("window");
        QTest::addColumn<QPoint>("topLeft");
        QTest::newRow("inside") << QRect(QPoint(100, 100), QPoint(500, 600)) << QPoint(100, 100);
        // A rectangle lying exactly on the screen edges keeps (0, 0): the 4 px margin only applies
        // to a rectangle that goes past an edge.
        QTest::newRow("touching every edge stays") << QRect(QPoint(0, 0), QPoint(1919, 1079)) << QPoint(0, 0);
        // A 401 x 201 rectangle. The expected y, 1079 - 200 - 4 = 875, is measured from the full
        // screen's last row, not from the available area's last row 1039.
        QTest::newRow("past the left and the bottom") << QRect(QPoint(-10, 900), QPoint(390, 1100)) << QPoint(4, 1079 - 200 - 4);
    }

    void testFitRectIntoScreen()
    {
        QFETCH(QRect, window);
        QFETCH(QPoint, topLeft);
        const TrayPlacementInput in{ .screenGeometry = fullHd, .availableScreenGeometry = bottomPanelArea };
        // The margin is 4 px, and bottomRight() is inclusive, so a QRect(QPoint, QPoint) row keeps
        // its width of right - left + 1.
        const QRect fitted = TrayPlacement::fitRectIntoScreen(in, 4, window.topLeft(), window.bottomRight());
        QCOMPARE(fitted.topLeft(), topLeft);
        // Fitting only moves the rectangle and never changes its size.
        QCOMPARE(fitted.size(), window.size());
    }

    // A per-file window goes to the middle of the free area; one larger than the area keeps
    // its top-left corner, and with it the title bar, on the screen.
    void testPositionInsideArea_data()
    {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("topLeft");
        // The area centre is (959, 519), since QRect::center rounds (0 + 1919) / 2 down. Minus
        // half the size (200, 250) that gives (759, 269), one pixel short of an exact split.
        QTest::newRow("details window above a bottom panel") << bottomPanelArea << QSize(400, 500) << QPoint(759, 269);
        // The centre is ((1920 + 3199) / 2, (40 + 1023) / 2) = (2559, 531). Minus (200, 250) that
        // gives (2359, 281).
        QTest::newRow("area not at the origin") << QRect(1920, 40, 1280, 984) << QSize(400, 500) << QPoint(2359, 281);
        QTest::newRow("taller than the area") << bottomPanelArea << QSize(400, 1200) << QPoint(759, 0);
        // Only the too-wide direction is pinned to the area's left edge 100. y is still centred:
        // 299 - 150 = 149.
        QTest::newRow("wider than the area") << QRect(100, 0, 800, 600) << QSize(1000, 300) << QPoint(100, 149);
    }

    void testPositionInsideArea()
    {
        QFETCH(QRect, area);
        QFETCH(QSize, size);
        QFETCH(QPoint, topLeft);
        QCOMPARE(TrayPlacement::positionInsideArea(area, size), topLeft);
    }

    void testNotificationWindow_data()
    {
        QTest::addColumn<NotificationCase>("c");
        // A top panel 27 px high: the free area starts at row 27.
        const QRect topPanelArea(0, 27, 1920, 1053);
        // Bottom-left quarter of a bottom panel: the bottom-left corner at (20, 1039 - 20).
        QTest::newRow("icon known, bottom-left")
            << NotificationCase{ .in = { .trayIconGeometry = QRect(86, 1045, 29, 29), .screenGeometry = fullHd,
                                     .availableScreenGeometry = bottomPanelArea },
                   .size = { 300, 100 }, .topLeft = QPoint(20, 1019 - 100) };
        // 20 px margins from the screen's right column 1919 and from the free area's top row 27.
        QTest::newRow("icon known, top-right")
            << NotificationCase{ .in = { .trayIconGeometry = QRect(1880, 0, 27, 27), .screenGeometry = fullHd,
                                     .availableScreenGeometry = topPanelArea },
                   .size = { 300, 100 }, .topLeft = QPoint(1919 - 20 - 300, 27 + 20) };
        QTest::newRow("no icon, GNOME among other words: top-right corner, no margin")
            << NotificationCase{ .in = { .cursor = { 500, 500 }, .screenGeometry = fullHd, .availableScreenGeometry = topPanelArea,
                                     .currentDesktop = QStringLiteral("ubuntu:GNOME") },
                   .size = { 300, 100 }, .topLeft = QPoint(1919 - 300, 27) };
        // Without an icon, any desktop other than GNOME gives no position at all.
        QTest::newRow("no icon, another desktop: centred")
            << NotificationCase{ .in = { .cursor = { 500, 500 }, .screenGeometry = fullHd, .availableScreenGeometry = topPanelArea,
                                     .currentDesktop = QStringLiteral("KDE") },
                   .size = { 300, 100 }, .topLeft = std::nullopt };
        // Lower-case "gnome" is centred, so the GNOME match is case-sensitive.
        QTest::newRow("no icon, lower-case gnome: centred")
            << NotificationCase{ .in = { .cursor = { 500, 500 }, .screenGeometry = fullHd, .availableScreenGeometry = topPanelArea,
                                     .currentDesktop = QStringLiteral("gnome") },
                   .size = { 300, 100 }, .topLeft = std::nullopt };
    }

    void testNotificationWindow()
    {
        QFETCH(NotificationCase, c);
        // Compares the std::optional as a whole, so nullopt rows pass only when no position is
        // returned.
        QCOMPARE(TrayPlacement::notificationWindowPosition(c.in, c.size.width(), c.size.height()), c.topLeft);
    }

    // Without a system tray (offscreen here) the window is a normal one, which the user places.
    void testNormalWindowMovesNothing()
    {
        QVERIFY(Systray::instance()->useNormalWindow());
        QQuickWindow window;
        window.setGeometry(123, 45, 300, 200);
        Systray::instance()->positionWindowAtTray(&window);
        Systray::instance()->positionWindowAtScreenCenter(&window);
        Systray::instance()->positionNotificationWindow(&window);
        QCOMPARE(window.position(), QPoint(123, 45));
    }

    void testTrayWindowAtCursor()
    {
        // When runOnDesktop returns false, the slot ends here without checking anything.
        if (!TestUtils::runOnDesktop("testTrayWindowAtCursor", { .statusNotifier = true })) {
            return;
        }
        auto *tray = Systray::instance();
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        // A status notifier is present, so the tray uses the frameless popup rather than a normal
        // window.
        QVERIFY(!tray->useNormalWindow());
        QQmlApplicationEngine hubEngine;
        tray->setTrayEngine(&hubEngine);
        QmlModule::registerTypes();
        // The loader is attached before create(), so the warning check that follows covers the QML
        // loaded when the tray window is made.
        TestUtils::QmlTestLoader loader(tray->qmlEngine());
        tray->create();
        TWC_VERIFY_NO_QML_WARNINGS(loader);
        QVERIFY(tray->trayWindow());

        // The panel reports no icon geometry: the cursor stands for the icon.
        QCursor::setPos(1500, 1070);
        // The new pointer position may take effect later, so this retries until QCursor::pos()
        // reports it.
        TWC_TRY_COMPARE(QCursor::pos(), QPoint(1500, 1070));
        tray->showWindow();
        auto *window = tray->trayWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The placement input is read back after showing the window, so the expected position is
        // computed from the same geometry the tray used.
        const auto in = tray->placementInput();
        QCOMPARE(TrayPlacement::taskbarEdge(in), Systray::TaskBarPosition::Bottom);
        const QPoint expected = TrayPlacement::computeWindowPosition(in, window->width(), window->height());
        TWC_TRY_COMPARE(window->position(), expected);
        // Independent of computeWindowPosition: the window is centred horizontally on the cursor's
        // x of 1500.
        QCOMPARE(window->position().x(), 1500 - window->width() / 2);
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-window-least")).isEmpty());
        TWC_VERIFY_NO_QML_WARNINGS(loader);
    }
};

QTEST_MAIN(TestTrayPlacement)
#include "test_trayplacement.moc"
