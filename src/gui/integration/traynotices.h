#pragma once

#include <QString>
#include <QSystemTrayIcon>

#include <functional>

namespace TWC {

// What desktop integration shows through the tray: the edit-locally loading dialog and desktop
// notifications. The program hands the tray's own calls in; until it does, each call logs its
// line and shows nothing. Tests record the calls through the same handlers.
class TrayNotices
{
public:
    struct Handlers
    {
        std::function<void(const QString &fileName)> openLoadingDialog;
        std::function<void()> closeLoadingDialog;
        std::function<void(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon)> showMessage;
    };
    // Empty handlers fall back to the logging forms.
    static void setHandlers(Handlers handlers);

    static void createEditFileLocallyLoadingDialog(const QString &fileName);
    static void destroyEditFileLocallyLoadingDialog();
    static void showMessage(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon);
};

} // namespace TWC
