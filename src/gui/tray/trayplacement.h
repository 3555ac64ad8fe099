#pragma once

#include "tray/systray.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

namespace TWC {

// Everything the placement of the tray's windows reads from the platform, taken at one moment,
// in global screen coordinates. The tray icon's geometry is invalid when the desktop does not
// report it; the screen is the one under the cursor.
struct TrayPlacementInput
{
    QRect trayIconGeometry = {};
    QPoint cursor = {};
    QRect screenGeometry = {};
    QRect availableScreenGeometry = {};
    // XDG_CURRENT_DESKTOP; a value containing "GNOME" sends notifications to the top-right corner.
    QString currentDesktop = {};
};

// Where the tray window and notification windows go: next to the tray icon, on the side of the
// panel, and always inside the screen. Pure functions of one input record, so that every
// desktop layout can be tested from a table; Systray feeds them the real values.
namespace TrayPlacement {

    using TaskBarPosition = Systray::TaskBarPosition;
    using NotificationPosition = Systray::NotificationPosition;

    // Spacing between the tray window and the panel.
    constexpr int windowSpacing = 4;
    // Spacing of a notification window from the screen corner when the icon is known.
    constexpr int notificationSpacing = 20;

    [[nodiscard]] QPoint trayIconCenter(const TrayPlacementInput &in);
    [[nodiscard]] TaskBarPosition taskbarEdge(const TrayPlacementInput &in);
    [[nodiscard]] QPoint computeWindowReferencePoint(const TrayPlacementInput &in);
    [[nodiscard]] QPoint computeWindowPosition(const TrayPlacementInput &in, int width, int height);
    [[nodiscard]] QPoint computeNotificationReferencePoint(const TrayPlacementInput &in, int spacing, NotificationPosition position);
    [[nodiscard]] QPoint computeNotificationPosition(
        const TrayPlacementInput &in, int width, int height, int spacing, NotificationPosition position);
    [[nodiscard]] QRect fitRectIntoScreen(const TrayPlacementInput &in, int spacing, QPoint topLeft, QPoint bottomRight);
    [[nodiscard]] QPoint screenCenterPosition(const TrayPlacementInput &in, int width, int height);

    // The top-left corner of a window of `size` centred on `area`; a window larger than the area
    // keeps its top-left corner (and so its title bar) inside it.
    [[nodiscard]] QPoint positionInsideArea(const QRect &area, QSize size);

    // A notification window's top-left corner, or nothing when it is to be centred instead.
    [[nodiscard]] std::optional<QPoint> notificationWindowPosition(const TrayPlacementInput &in, int width, int height);

} // namespace TrayPlacement

} // namespace TWC
