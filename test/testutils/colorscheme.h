#pragma once

#include "config/theme.h"
#include "qmltestloader.h"
#include "waiting.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QString>
#include <QTest>

namespace TWC::GuiTest {

// Switches the application between a light and a dark palette, which is how the program learns
// of the desktop's colour scheme; returns whether the library theme now reports that mode.
inline bool useDarkMode(bool dark)
{
    QPalette palette;
    const QColor window = dark ? QColor(0x2b, 0x2b, 0x2b) : QColor(0xf5, 0xf5, 0xf5);
    const QColor base = dark ? QColor(0x1e, 0x1e, 0x1e) : QColor(Qt::white);
    const QColor text = dark ? QColor(0xee, 0xee, 0xee) : QColor(0x10, 0x10, 0x10);
    const QColor button = dark ? QColor(0x3a, 0x3a, 0x3a) : QColor(0xe8, 0xe8, 0xe8);
    for (const auto role : { QPalette::Window, QPalette::AlternateBase, QPalette::ToolTipBase }) {
        palette.setColor(role, window);
    }
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::Button, button);
    for (const auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText }) {
        palette.setColor(role, text);
    }
    // Dark schemes of the desktops bring a light link colour; Qt's default blue is unreadable
    // on a dark window.
    if (dark) {
        palette.setColor(QPalette::Link, QColor(0x7a, 0xb8, 0xff));
        palette.setColor(QPalette::LinkVisited, QColor(0xc0, 0x9a, 0xff));
    }
    QApplication::setPalette(palette);
    return Theme::instance()->darkMode() == dark;
}

// Renders a widget window in the light and the dark look, into "<build>/screenshots/<name>-light.png"
// and "<name>-dark.png", for people to look at; ends in the light look. False when the window
// did not take a look or a file was not written.
inline bool screenshotInBothLooks(QWidget *window, const QString &name)
{
    bool written = true;
    for (const bool dark : { false, true }) {
        useDarkMode(dark);
        // The new palette reaches the window through the event loop.
        const QColor background = QApplication::palette().color(QPalette::Window);
        written = QTest::qWaitFor([&] { return window->palette().color(QPalette::Window) == background; },
                      TestUtils::userWaitMs)
            && !TestUtils::QmlTestLoader::screenshot(window, name + (dark ? QStringLiteral("-dark") : QStringLiteral("-light"))).isEmpty()
            && written;
    }
    useDarkMode(false);
    return written;
}

// The events through which a widget learns that the mode may have changed: one row each, in
// the int column "event".
inline void addModeChangeEventRows()
{
    QTest::addColumn<int>("event");
    QTest::newRow("palette") << int(QEvent::PaletteChange);
    QTest::newRow("style") << int(QEvent::StyleChange);
    QTest::newRow("desktop theme") << int(QEvent::ThemeChange);
}

} // namespace TWC::GuiTest
