#pragma once

#include <QString>

#include <functional>

namespace TWC {

// Waits at start-up for the desktop's system tray, which may come up after the program on a
// fresh log-in. What it touches (the clock, the tray probe, the windows) is handed in, so a
// test can run the whole wait at once.
class TrayWaiter
{
public:
    struct Environment
    {
        QString platformTheme {}; // QT_QPA_PLATFORMTHEME
        QString currentDesktop {}; // XDG_CURRENT_DESKTOP
        QString desktopSession {}; // DESKTOP_SESSION
        bool backgroundMode = false;
        bool hasAccounts = false;

        static Environment fromProcess(bool backgroundMode, bool hasAccounts);
    };

    struct Hooks
    {
        std::function<bool()> trayAvailable;
        std::function<void(int seconds)> sleep;
        std::function<void()> showNoTrayMessage;
        std::function<void()> tryTrayAgain;
        std::function<void()> showMainDialog;
        std::function<void(int milliseconds)> scheduleTryTrayAgain;
    };

    static constexpr int retryAfterMs = 10000;

    static void wait(const Environment &environment, const Hooks &hooks);
};

} // namespace TWC
