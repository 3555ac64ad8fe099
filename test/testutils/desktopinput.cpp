#include "desktopinput.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace TestUtils::DesktopInput {

namespace {
    QString tool() { return QStandardPaths::findExecutable(QStringLiteral("xdotool")); }

    // Runs xdotool, handling the application's events meanwhile: the events it sends may need
    // an answer from this process (a grab, a focus change) before it ends.
    void run(const QStringList &arguments)
    {
        const QString program = tool();
        if (program.isEmpty()) {
            QTest::qFail("xdotool is not installed", __FILE__, __LINE__);
            return;
        }
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        const QDeadlineTimer deadline(scaledMs(20000));
        while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            process.waitForFinished(5);
        }
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
            QTest::qFail("xdotool did not finish", __FILE__, __LINE__);
            return;
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            qWarning("xdotool %s: %s", qPrintable(arguments.join(QLatin1Char(' '))), process.readAll().constData());
        }
    }

    QString describe(const QRect &rect)
    {
        return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
    }

    // The application's own connection to the X server; null on another window system.
    xcb_connection_t *x11Connection()
    {
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        return x11 ? x11->connection() : nullptr;
    }

    // How the X server holds a window the application shows but has not seen exposed: unmapped
    // and still a child of the root window means the window manager has not taken it up.
    QString serverState(QWindow *window)
    {
        xcb_connection_t *connection = x11Connection();
        if (!connection) {
            return QStringLiteral("not on an X server");
        }
        const auto id = static_cast<xcb_window_t>(window->winId());
        const std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&free)> attributes(
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), nullptr), &free);
        const std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr), &free);
        if (!attributes || !tree) {
            return QStringLiteral("unknown to the X server");
        }
        static const char *const mapStates[] = { "unmapped", "mapped under an unmapped parent", "viewable" };
        const QString mapped = QString::fromLatin1(attributes->map_state < 3 ? mapStates[attributes->map_state] : "in no known map state");
        return QStringLiteral("%1 on the X server, %2").arg(mapped, tree->parent == tree->root ? QStringLiteral("a child of the root window") : QStringLiteral("inside a frame"));
    }

    // What still keeps the window from taking a user's keys and clicks, or empty when nothing
    // does. The application's view and the X server's must agree: a window the application
    // takes for active may not have the server's focus yet (the window manager has not got
    // round to it), and a pointer aimed by a place the application has not yet heard of from
    // the server (the window manager moved the window) lands elsewhere. Asked on the
    // application's own connection, so the answers come after every request it sent.
    QString notReady(QWindow *window)
    {
        if (!window->isVisible()) {
            return QStringLiteral("not shown");
        }
        if (!window->isExposed()) {
            // Where it is tells a window the window manager has not mapped from one placed
            // outside the screen.
            const QRect screen = window->screen() ? window->screen()->geometry() : QRect();
            return QStringLiteral("not exposed (at %1 on a screen of %2x%3; %4)")
                .arg(describe(window->frameGeometry()))
                .arg(screen.width())
                .arg(screen.height())
                .arg(serverState(window));
        }
        if (QGuiApplication::focusWindow() != window) {
            return QStringLiteral("not the application's active window");
        }
        xcb_connection_t *connection = x11Connection();
        if (!connection) {
            return QStringLiteral("not on an X server");
        }
        const auto id = static_cast<xcb_window_t>(window->winId());
        const std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&free)> focus(
            xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr), &free);
        if (!focus || focus->focus != id) {
            return QStringLiteral("the X server gives the focus to window 0x%1, not to 0x%2")
                .arg(focus ? focus->focus : 0, 0, 16)
                .arg(id, 0, 16);
        }
        const std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> geometry(
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr), &free);
        if (!geometry) {
            return QStringLiteral("the X server does not know the window");
        }
        const std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&free)> origin(
            xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, id, geometry->root, 0, 0), nullptr), &free);
        if (!origin) {
            return QStringLiteral("the X server does not place the window");
        }
        const QRect server(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        const QRect application(window->mapToGlobal(QPoint(0, 0)) * window->devicePixelRatio(), window->size() * window->devicePixelRatio());
        if (server != application) {
            return QStringLiteral("the X server has it at %1, the application at %2").arg(describe(server), describe(application));
        }
        return {};
    }
} // namespace

bool available()
{
    return !tool().isEmpty();
}

bool waitUntilReady(QWindow *window, int timeoutMs)
{
    if (!window) {
        qWarning("no window to wait for");
        return false;
    }
    const QDeadlineTimer deadline(timeoutMs);
    QString missing;
    while (!(missing = notReady(window)).isEmpty() && !deadline.hasExpired()) {
        QTest::qWait(20);
    }
    if (!missing.isEmpty()) {
        qWarning("the window \"%s\" does not take input after %d ms: %s", qPrintable(window->title()), timeoutMs, qPrintable(missing));
        return false;
    }
    return true;
}

bool waitUntilReady(QWidget *widget, int timeoutMs)
{
    QWidget *window = widget ? widget->window() : nullptr;
    if (!window || !window->windowHandle()) {
        qWarning("no window to wait for");
        return false;
    }
    if (!waitUntilReady(window->windowHandle(), timeoutMs)) {
        return false;
    }
    // The widgets' own idea of the active window follows the window's, handled as an event.
    return QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }, timeoutMs);
}

void settle(int ms)
{
    QTest::qWait(ms);
}

void typeText(const QString &text)
{
    // One key per call: a user's keys arrive one after another, each handled before the next.
    for (const QChar c : text) {
        run({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("0"), QStringLiteral("--"), QString(c) });
        settle(30);
    }
}

void pressKeys(const QString &keys)
{
    run({ QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("--"), keys });
    settle();
}

void moveMouse(QPoint globalPosition)
{
    run({ QStringLiteral("mousemove"), QString::number(globalPosition.x()), QString::number(globalPosition.y()) });
    settle();
}

void moveMouseTo(QWindow *window, QPoint position)
{
    moveMouse(window->mapToGlobal(position));
}

void moveMouseTo(QWidget *widget, QPoint position)
{
    moveMouse(widget->mapToGlobal(position));
}

void click(int button)
{
    run({ QStringLiteral("click"), QString::number(button) });
    settle();
}

void clickAt(QWindow *window, QPoint position, int button)
{
    moveMouseTo(window, position);
    click(button);
}

void clickAt(QWidget *widget, QPoint position, int button)
{
    moveMouseTo(widget, position);
    click(button);
}

} // namespace TestUtils::DesktopInput
