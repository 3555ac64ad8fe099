#pragma once

#include <QJsonObject>
#include <QList>
#include <QtGlobal>
#include <QMap>
#include <QString>
#include <QStringList>

namespace TestUtils {

// What the desktop of a desktop child offers besides its X screen.
struct DesktopOptions
{
    // The notification service stand-in, answering "GetCapabilities" with these.
    bool notifications = false;
    QStringList capabilities = { QStringLiteral("body") };
    // The StatusNotifier watcher and host: without them Qt reports no system tray.
    bool statusNotifier = false;
    // An unlocked gnome-keyring on that bus, for programs that keep credentials.
    bool keyring = false;
    // The X screen, as Xvfb takes it ("WxHxD").
    QString screen = QStringLiteral("1920x1080x24");
    // The web engine's renderer without its sandbox (tests may run as root) and without the GPU.
    bool webEngine = false;
    // A window manager (openbox) on the screen, for tests where focus, activation and placement
    // matter as they do on a user's desktop.
    bool windowManager = false;
    // More of the child's environment, such as its locale.
    QMap<QString, QString> environment = {};

    bool operator==(const DesktopOptions &) const = default;
};

// Tests of real windows, the tray and desktop notifications run one test function of the binary
// again inside a private D-Bus session (dbus-run-session) on an X server of its own (Xvfb on a
// free display, one screen (1920 x 1080 x 24 unless the options say otherwise), QT_QPA_PLATFORM=xcb, Mesa's software OpenGL), with
// the stand-ins the options ask for on that bus.
//
//   void MyTest::testTray() {
//       if (!TestUtils::runOnDesktop("testTray", {.statusNotifier = true})) {
//           return; // the parent: the child's outcome is reported already
//       }
//       ... the real check, in the child ...
//   }
//
// Like runInKeyring: in the parent it runs the child and answers false, reporting a failed child
// as a failure and missing tools (Xvfb, dbus-run-session) as a skip, or a failure when CI=true;
// in the child it answers true at once.
bool runOnDesktop(const char *testFunction, const DesktopOptions &options = {});

// Each desktop child starts its own X server, bus and stand-ins, which takes seconds; a binary
// with several desktop tests starts them all at once from initTestCase, so that they run side
// by side while the parent goes on. runOnDesktop of such a function then waits for the child
// started here (its options must be the same). Only the functions the command line selects
// start; nothing happens inside a child.
struct DesktopChild
{
    const char *testFunction;
    DesktopOptions options = {};
};
void startOnDesktop(const QList<DesktopChild> &children);

// In a desktop child with the notification stand-in: every "Notify" call so far, in order, each
// with the keys "signature", "app_name", "replaces_id", "app_icon", "summary", "body",
// "actions", "hints" and "expire_timeout".
QList<QJsonObject> receivedNotifications();

// In a desktop child with a window manager: the window manager's process is stopped while this
// lives and goes on afterwards, as a window manager that has not yet got round to the
// application's requests on a loaded machine. The X server still answers the application, so
// what the application does alone happens at once; what needs the window manager (mapping,
// placing and activating a window) waits. Invalid (and nothing stopped) without a window manager.
class WindowManagerStopped
{
public:
    WindowManagerStopped();
    ~WindowManagerStopped();
    WindowManagerStopped(const WindowManagerStopped &) = delete;
    WindowManagerStopped &operator=(const WindowManagerStopped &) = delete;

    [[nodiscard]] bool isValid() const { return _pid > 0; }

private:
    qint64 _pid;
};

} // namespace TestUtils
