#pragma once

#include "waiting.h"

#include <QPoint>
#include <QString>
#include <QStringList>

class QWindow;
class QWidget;

namespace TestUtils {

// What a user does with the keyboard and the mouse, sent to the X server of a desktop child
// (runOnDesktop) as real input events through XTEST (xdotool), so that they reach whichever
// window has the focus, as a user's keys would: no event is posted to a chosen object. Each call
// waits for the server to take the events and then lets the application handle them.
namespace DesktopInput {

    // Whether the tool is there; the functions below fail the test when it is not.
    bool available();

    // Types the text one key at a time, handling events after each key.
    void typeText(const QString &text);

    // Presses one key or chord in xdotool's names: "Return", "Escape", "BackSpace", "Tab",
    // "ctrl+a", "shift+Tab".
    void pressKeys(const QString &keys);

    // Moves the pointer to a position of the screen, or of a window or widget.
    void moveMouse(QPoint globalPosition);
    void moveMouseTo(QWindow *window, QPoint position);
    void moveMouseTo(QWidget *widget, QPoint position);

    // Clicks a button (1 left, 2 middle, 3 right) where the pointer is.
    void click(int button = 1);

    // Moves the pointer there, then clicks.
    void clickAt(QWindow *window, QPoint position, int button = 1);
    void clickAt(QWidget *widget, QPoint position, int button = 1);

    // Waits until the window takes what a user types and clicks, as a user waits for a window
    // to come up before using it: shown and exposed, the application's active window, and the
    // X server's focus window at the place the application has it (the window manager has
    // activated and placed it). A window only exposed may still be waiting for the window
    // manager on a busy machine, and keys or clicks sent then go elsewhere. For a widget, its
    // window, until the widgets also take it for the active one. False, with what was missing
    // logged, when the time is up.
    [[nodiscard]] bool waitUntilReady(QWindow *window, int timeoutMs = userWaitMs);
    [[nodiscard]] bool waitUntilReady(QWidget *widget, int timeoutMs = userWaitMs);

    // Lets the application handle events for that long (time passing as the user waits).
    void settle(int ms = 60);

} // namespace DesktopInput

} // namespace TestUtils
