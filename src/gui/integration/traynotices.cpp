/*
 * Sends the tray's loading dialog and notifications through one process-wide set of callbacks, and
 * falls back to debug or info log lines when a callback is empty. setHandlers replaces the whole
 * set at once, and each other call checks its own callback before falling back.
 */
#include "integration/traynotices.h"

#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcTrayNotices, "vantory.gui.systray", QtInfoMsg)

namespace {
    // A function-local static is built on its first call, so the handlers exist before any caller
    // uses them, whatever the order of static initialization.
    TrayNotices::Handlers &handlers()
    {
        static TrayNotices::Handlers current;
        return current;
    }
    // Only one loading dialog exists at a time.
    bool loadingDialogOpen = false;
} // namespace

void TrayNotices::setHandlers(Handlers newHandlers)
{
    handlers() = std::move(newHandlers);
}

void TrayNotices::createEditFileLocallyLoadingDialog(const QString &fileName)
{
    // When a handler is set, the call is passed on and loadingDialogOpen is left alone, so the
    // flag tracks only the logging form.
    if (handlers().openLoadingDialog) {
        handlers().openLoadingDialog(fileName);
        return;
    }
    // A second open while one is recorded as open is dropped without a log line.
    if (loadingDialogOpen) {
        return;
    }
    qCDebug(lcTrayNotices) << "Opening a file local editing dialog...";
    loadingDialogOpen = true;
}

void TrayNotices::destroyEditFileLocallyLoadingDialog()
{
    if (handlers().closeLoadingDialog) {
        handlers().closeLoadingDialog();
        return;
    }
    // Closing when nothing is recorded as open does nothing and logs nothing.
    if (!loadingDialogOpen) {
        return;
    }
    qCDebug(lcTrayNotices) << "Closing a file local editing dialog...";
    loadingDialogOpen = false;
}

void TrayNotices::showMessage(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon)
{
    if (handlers().showMessage) {
        handlers().showMessage(title, message, icon);
        return;
    }
    // Without a handler, the notification exists only as this log line at info level.
    qCInfo(lcTrayNotices) << "Notification:" << title << message << icon;
}

} // namespace TWC
