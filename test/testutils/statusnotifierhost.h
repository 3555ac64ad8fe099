#pragma once

#include "waiting.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QImage>
#include <QList>
#include <QString>
#include <QVariantMap>

namespace TestUtils {

// The tray as a desktop panel sees it: in a desktop child with the StatusNotifier stand-in
// (desktopsession.h), reads the item Qt registered (tool tip, icon, exported menu) and clicks it,
// over a bus connection of its own. Every call waits for its answer while the event loop runs,
// so the item in the same process can answer.
class StatusNotifierHost
{
public:
    struct MenuEntry
    {
        int id = 0;
        QString label;
        bool visible = true;
        bool enabled = true;
        bool separator = false;
    };

    StatusNotifierHost();
    ~StatusNotifierHost();

    // Waits until an item has registered with the watcher; false after the time-out.
    bool waitForItem(int timeoutMs = scaledMs(20000));
    [[nodiscard]] QString itemService() const { return _service; }

    // The tool tip's title, as a panel shows it.
    QString toolTip();
    // The largest image of the item's icon.
    QImage icon();
    // Whether an icon read from the panel shows the image of this SVG resource (sampled at the
    // centre and along the middle row, where the project's icons differ).
    static bool showsIcon(const QImage &icon, const QString &resource);

    // A left click on the icon.
    bool activate();

    // The menu's top-level entries after the panel announced that it opens the menu.
    QList<MenuEntry> menu();
    // A click on the visible entry with this label; false when there is none.
    bool clickMenuEntry(const QString &label);

private:
    QDBusMessage call(const QString &service, const QString &path, const QString &interface, const QString &method,
        const QVariantList &arguments = {});
    QVariant itemProperty(const QString &name);

    QDBusConnection _bus;
    QString _service;
};

} // namespace TestUtils
