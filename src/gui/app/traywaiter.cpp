/*
 * Decides at start-up how long to wait for the system tray and what to do if it stays away, using
 * only the given environment and hooks. It returns at once when the tray is present or the theme
 * is appmenu-qt5. Otherwise it sleeps one second, polls longer on xfce, and then either tries the
 * tray again or, in a foreground run with accounts, shows the main dialog and schedules a retry.
 */
#include "app/traywaiter.h"

#include <QLoggingCategory>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcApplication)

TrayWaiter::Environment TrayWaiter::Environment::fromProcess(bool backgroundMode, bool hasAccounts)
{
    return {
        .platformTheme = qEnvironmentVariable("QT_QPA_PLATFORMTHEME"),
        .currentDesktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
        .desktopSession = qEnvironmentVariable("DESKTOP_SESSION"),
        .backgroundMode = backgroundMode,
        .hasAccounts = hasAccounts,
    };
}

void TrayWaiter::wait(const Environment &environment, const Hooks &hooks)
{
    if (environment.platformTheme == QLatin1String("appmenu-qt5") || hooks.trayAvailable()) {
        return;
    }
    qCInfo(lcApplication) << "System tray is not available, waiting...";
    hooks.sleep(1);

    // XDG_CURRENT_DESKTOP wins; DESKTOP_SESSION is read only when it is empty, and both are
    // compared lower-cased.
    QString desktop = environment.currentDesktop.toLower();
    if (desktop.isEmpty()) {
        desktop = environment.desktopSession.toLower();
    }

    if (desktop == QLatin1String("xfce")) {
        int attempts = 0;
        while (!hooks.trayAvailable()) {
            ++attempts;
            // The 30th failed check gives up. With the sleep before the loop, that is about 30
            // seconds in all.
            if (attempts >= 30) {
                qCWarning(lcApplication) << "System tray unavailable (xfce)";
                hooks.showNoTrayMessage();
                break;
            }
            hooks.sleep(1);
        }
    }

    if (hooks.trayAvailable()) {
        hooks.tryTrayAgain();
    } else if (!environment.backgroundMode && environment.hasAccounts) {
        if (desktop != QLatin1String("ubuntu")) {
            qCInfo(lcApplication) << "System tray still not available, showing window and trying again later";
            hooks.showMainDialog();
            hooks.scheduleTryTrayAgain(retryAfterMs);
        } else {
            qCInfo(lcApplication) << "System tray still not available, but assuming it's fine on 'ubuntu' desktop";
        }
    }
}

} // namespace TWC
