#pragma once

// What the tray window's tests share: the tray's QML engine with the module registered, a loader
// that fails on any QML warning, the light and dark looks, and finding and clicking items.

#include "config/theme.h"
#include "tray/qmlmodule.h"
#include "tray/systray.h"

#include "qmltestloader.h"

#include <QGuiApplication>
#include <QPalette>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

namespace TrayWindowFixture {

// The tray's engine (a child of a hub engine, as the GUI hub makes it) and a loader on it.
class Engine
{
public:
    Engine()
    {
        TWC::Systray::instance()->setTrayEngine(&_hubEngine);
        TWC::QmlModule::registerTypes();
        loader = std::make_unique<TestUtils::QmlTestLoader>(TWC::Systray::instance()->qmlEngine());
    }

    std::unique_ptr<TestUtils::QmlTestLoader> loader;

private:
    QQmlApplicationEngine _hubEngine;
};

// Switches the application between the light and the dark look the way a desktop does: through
// its palette, which the theme follows.
inline bool setDarkMode(bool dark)
{
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::Window, dark ? QColor(0x20, 0x20, 0x20) : QColor(0xf0, 0xf0, 0xf0));
    palette.setColor(QPalette::WindowText, dark ? QColor(0xf0, 0xf0, 0xf0) : QColor(0x10, 0x10, 0x10));
    palette.setColor(QPalette::Base, dark ? QColor(0x2a, 0x2a, 0x2a) : Qt::white);
    palette.setColor(QPalette::Text, dark ? QColor(0xf0, 0xf0, 0xf0) : QColor(0x10, 0x10, 0x10));
    QGuiApplication::setPalette(palette);
    QCoreApplication::processEvents();
    return QTest::qWaitFor([dark] { return TWC::Theme::instance()->darkMode() == dark; }, 5000);
}

inline QString lookName(bool dark)
{
    return dark ? QStringLiteral("dark") : QStringLiteral("light");
}

using TestUtils::findItem;

inline QQuickItem *findItem(QQuickWindow *window, const QString &name)
{
    return window ? findItem(window->contentItem(), name) : nullptr;
}

inline QList<QQuickItem *> findItems(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found;
    if (!root) {
        return found;
    }
    if (root->objectName() == name) {
        found.append(root);
    }
    const auto children = root->childItems();
    for (auto *child : children) {
        found.append(findItems(child, name));
    }
    return found;
}

// Whether the item and every item above it are visible.
inline bool isShown(const QQuickItem *item)
{
    return item && item->isVisible() && item->opacity() > 0;
}

// A left click in the middle of the item, as the user makes it.
inline void click(QQuickItem *item)
{
    QVERIFY(item);
    QVERIFY(item->window());
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

inline void hover(QQuickItem *item)
{
    QVERIFY(item);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseMove(item->window(), centre.toPoint());
}

} // namespace TrayWindowFixture
