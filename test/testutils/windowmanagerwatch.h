#pragma once

#include <QSet>
#include <QWindow>

struct xcb_connection_t;

namespace TestUtils {

// Watches, on an X connection of its own, which top-level windows the window manager takes
// up from now on (puts into a frame, or maps as they are): for checking that the application
// asked the window manager for nothing. In a desktop child (runOnDesktop) only.
class WindowManagerWatch
{
public:
    WindowManagerWatch();
    ~WindowManagerWatch();
    WindowManagerWatch(const WindowManagerWatch &) = delete;
    WindowManagerWatch &operator=(const WindowManagerWatch &) = delete;

    [[nodiscard]] bool isValid() const { return _connection != nullptr; }

    // Whether the window was mapped or framed since the watch began, counting all that the
    // X server did before this call.
    [[nodiscard]] bool tookUp(WId window);

private:
    xcb_connection_t *_connection = nullptr;
    quint32 _root = 0;
    QSet<quint32> _takenUp;
};

} // namespace TestUtils
