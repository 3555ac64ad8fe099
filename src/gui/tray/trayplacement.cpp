/*
 * Places the tray window and its notification windows from one TrayPlacementInput snapshot. Each
 * placement follows the same chain: trayIconCenter picks the icon's centre or the cursor,
 * taskbarEdge picks the panel side nearest that point, a reference point is set on the available
 * area next to that side, and the window's top-left corner is anchored at it. fitRectIntoScreen
 * then shifts the result back onto the screen. No state is kept between calls, so the order of
 * calls does not matter.
 */
#include "tray/trayplacement.h"

#include <QLoggingCategory>

#include <algorithm>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcSystray)

namespace TrayPlacement {

    // When the desktop reports no icon geometry, the cursor stands in for the icon, because the
    // click that opened the tray is taken to be over it.
    QPoint trayIconCenter(const TrayPlacementInput &in)
    {
        if (in.trayIconGeometry.isValid()) {
            return in.trayIconGeometry.center();
        }
        return in.cursor;
    }

    // Measures the distance from the icon's centre to each of the four screen edges and takes the
    // nearest. For example, on a screen of 1920x1080 at the origin with the icon at (1900,1070),
    // bottom is 9, right is 19, left is 1900 and top is 1070, so the result is Bottom.
    TaskBarPosition taskbarEdge(const TrayPlacementInput &in)
    {
        const QRect &r = in.screenGeometry;
        const QPoint c = trayIconCenter(in);
        const int bottom = r.bottom() - c.y();
        const int right = r.right() - c.x();
        const int left = c.x() - r.left();
        const int top = c.y() - r.top();
        const int smallest = std::min({ bottom, right, left, top });
        // The order of the tests breaks ties.
        if (smallest == bottom) {
            return TaskBarPosition::Bottom;
        }
        if (smallest == left) {
            return TaskBarPosition::Left;
        }
        if (smallest == top) {
            return TaskBarPosition::Top;
        }
        return TaskBarPosition::Right;
    }

    // Puts the reference point windowSpacing pixels inside the available area on the panel's side,
    // at the icon's position along that side. With Bottom and an available bottom of 1035, the
    // point is (icon x, 1031).
    QPoint computeWindowReferencePoint(const TrayPlacementInput &in)
    {
        const QPoint c = trayIconCenter(in);
        const QRect &a = in.availableScreenGeometry;
        const auto edge = taskbarEdge(in);
        qCDebug(lcSystray) << "screenRect:" << in.screenGeometry << "taskbarScreenEdge:" << edge << "trayIconCenter:" << c;
        switch (edge) {
        case TaskBarPosition::Bottom:
            return { c.x(), a.bottom() - windowSpacing };
        case TaskBarPosition::Left:
            return { a.left() + windowSpacing, c.y() };
        case TaskBarPosition::Top:
            return { c.x(), a.top() + windowSpacing };
        case TaskBarPosition::Right:
            return { a.right() - windowSpacing, c.y() };
        }
        // Only reached if the edge holds a value outside the four enumerators.
        return c;
    }

    // Anchors the window at the reference point. On a bottom panel it is centred above the point,
    // on a top panel it is centred below it, on a right panel it extends left and down, and on a
    // left panel the point is its top-left corner. Example for a bottom panel: 400x500 at
    // p=(1900,1031) gives topLeft (1700,531) and bottomRight (2100,1031).
    QPoint computeWindowPosition(const TrayPlacementInput &in, int width, int height)
    {
        const QPoint p = computeWindowReferencePoint(in);
        QPoint topLeft = p;
        switch (taskbarEdge(in)) {
        case TaskBarPosition::Bottom:
            topLeft = p - QPoint(width / 2, height);
            break;
        case TaskBarPosition::Left:
            break;
        case TaskBarPosition::Top:
            topLeft = p - QPoint(width / 2, 0);
            break;
        case TaskBarPosition::Right:
            topLeft = p - QPoint(width, 0);
            break;
        }
        const QPoint bottomRight = topLeft + QPoint(width, height);
        // Continuing the example, QRect(topLeft, bottomRight) has right()=2100, which is past the
        // screen's 1919. So dx = 1919-2100-4 = -185 and the window's left edge moves to 1515.
        const QRect fitted = fitRectIntoScreen(in, windowSpacing, topLeft, bottomRight);
        qCDebug(lcSystray) << "windowRect (reference)" << QRect(topLeft, bottomRight) << "windowRect (adjusted)" << fitted
                           << "referencePoint" << p;
        return fitted.topLeft();
    }

    namespace {
        // A position other than Default replaces the icon's edge and centre by a corner of the
        // given rectangle's size.
        void overrideByPosition(NotificationPosition position, const QRect &size, TaskBarPosition *edge, QPoint *center)
        {
            switch (position) {
            case NotificationPosition::Default:
                return;
            case NotificationPosition::TopLeft:
                *edge = TaskBarPosition::Top;
                *center = QPoint(0, 0);
                return;
            case NotificationPosition::TopRight:
                *edge = TaskBarPosition::Top;
                *center = QPoint(size.width(), 0);
                return;
            case NotificationPosition::BottomLeft:
                *edge = TaskBarPosition::Bottom;
                *center = QPoint(0, size.height());
                return;
            case NotificationPosition::BottomRight:
                *edge = TaskBarPosition::Bottom;
                *center = QPoint(size.width(), size.height());
                return;
            }
        }
    } // namespace

    QPoint computeNotificationReferencePoint(const TrayPlacementInput &in, int spacing, NotificationPosition position)
    {
        QPoint c = trayIconCenter(in);
        auto edge = taskbarEdge(in);
        const QRect &a = in.availableScreenGeometry;
        // The rectangle passed here only supplies a corner measured from (0,0). It is compared
        // with the area's centre below, so it only decides which half of the screen the
        // notification takes.
        overrideByPosition(position, a, &edge, &c);
        const QPoint m = a.center();
        // Picks the horizontal and the vertical side of the area nearest the icon, each moved
        // inward by spacing. The switch then keeps the panel's coordinate and takes the other one
        // from these, which yields the corner of the available area next to the icon.
        const int sideX = c.x() < m.x() ? a.left() + spacing : a.right() - spacing;
        const int sideY = c.y() < m.y() ? a.top() + spacing : a.bottom() - spacing;
        switch (edge) {
        case TaskBarPosition::Bottom:
            return { sideX, a.bottom() - spacing };
        case TaskBarPosition::Left:
            return { a.left() + spacing, sideY };
        case TaskBarPosition::Top:
            return { sideX, a.top() + spacing };
        case TaskBarPosition::Right:
            return { a.right() - spacing, sideY };
        }
        return c;
    }

    // The reference point is a corner, so the window must grow away from it. For example, on a
    // bottom panel with the icon right of centre, an available area ending at (1919,1039) and
    // spacing 20 give p=(1899,1019). A 300x100 window then gets topLeft (1599,919).
    QPoint computeNotificationPosition(const TrayPlacementInput &in, int width, int height, int spacing, NotificationPosition position)
    {
        const QPoint p = computeNotificationReferencePoint(in, spacing, position);
        QPoint c = trayIconCenter(in);
        auto edge = taskbarEdge(in);
        const QRect &r = in.screenGeometry;
        // The full screen is used here and the available area in the reference point. Both compare
        // the same icon centre with a centre, so they agree unless a panel shifts the available
        // area's centre across the icon.
        overrideByPosition(position, r, &edge, &c);
        const QPoint m = r.center();
        QPoint topLeft = p;
        switch (edge) {
        case TaskBarPosition::Bottom:
            topLeft = c.x() < m.x() ? p - QPoint(0, height) : p - QPoint(width, height);
            break;
        case TaskBarPosition::Left:
            topLeft = c.y() < m.y() ? p : p - QPoint(0, height);
            break;
        case TaskBarPosition::Top:
            topLeft = c.x() < m.x() ? p : p - QPoint(width, 0);
            break;
        case TaskBarPosition::Right:
            topLeft = c.y() < m.y() ? p - QPoint(width, 0) : p - QPoint(width, height);
            break;
        }
        return fitRectIntoScreen(in, spacing, topLeft, topLeft + QPoint(width, height)).topLeft();
    }

    // Only moves the rectangle and never shrinks it. Left overflow is tested before right
    // overflow, and top before bottom. A rectangle wider or taller than the screen therefore ends
    // up aligned by its left or top edge, spacing pixels in.
    QRect fitRectIntoScreen(const TrayPlacementInput &in, int spacing, QPoint topLeft, QPoint bottomRight)
    {
        // The full screen, not the available area: the window may cover a panel other than its own.
        const QRect &r = in.screenGeometry;
        const QRect w(topLeft, bottomRight);
        int dx = 0;
        int dy = 0;
        if (w.left() < r.left()) {
            dx = r.left() + spacing - w.left();
        } else if (w.right() > r.right()) {
            dx = r.right() - w.right() - spacing;
        }
        if (w.top() < r.top()) {
            dy = r.top() + spacing - w.top();
        } else if (w.bottom() > r.bottom()) {
            dy = r.bottom() - w.bottom() - spacing;
        }
        return w.translated(dx, dy);
    }

    // Centres on the available area with integer halves. Example: 1920x1040 at the origin has
    // centre (959,519), so a 400x300 window gets (759,369).
    QPoint screenCenterPosition(const TrayPlacementInput &in, int width, int height)
    {
        return in.availableScreenGeometry.center() - QPoint(width / 2, height / 2);
    }

    QPoint positionInsideArea(const QRect &area, QSize size)
    {
        // Example: area (0,0) 800x600 has centre (399,299), and a 1000x400 window is centred at
        // (-101,99). That x is clamped to 0, so the result is (0,99).
        const QPoint centred = area.center() - QPoint(size.width() / 2, size.height() / 2);
        return { std::max(area.left(), centred.x()), std::max(area.top(), centred.y()) };
    }

    std::optional<QPoint> notificationWindowPosition(const TrayPlacementInput &in, int width, int height)
    {
        // A known icon places the notification next to it with notificationSpacing. Without one,
        // only a desktop name containing "GNOME" gets a position: the top-right corner with no
        // spacing. Every other desktop gets nullopt.
        if (in.trayIconGeometry.isValid()) {
            return computeNotificationPosition(in, width, height, notificationSpacing, NotificationPosition::Default);
        }
        if (in.currentDesktop.contains(QLatin1String("GNOME"))) {
            return computeNotificationPosition(in, width, height, 0, NotificationPosition::TopRight);
        }
        return std::nullopt;
    }

} // namespace TrayPlacement

} // namespace TWC
