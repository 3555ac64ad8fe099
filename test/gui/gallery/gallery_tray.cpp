#include "gallery.h"

#include "config/theme.h"
#include "tray/systray.h"

#include <QMenu>

namespace TWC::Gallery {

// The tray icon's menu as the panel opens it: without an account (the mode switch builds it
// again in the current colours).
void renderTray(const Page &page)
{
    auto *tray = Systray::instance();
    emit Theme::instance()->darkModeChanged();
    auto *menu = tray->trayMenu();
    emit menu->aboutToShow();
    page.save(menu, QStringLiteral("tray-menu"));
}

} // namespace TWC::Gallery
