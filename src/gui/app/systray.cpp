/*
 * Holds the one tray object of the process, made by the first call to instance(); the tray window
 * does not exist yet, so each request and each error signal only writes a log line.
 */
#include "app/systray.h"

#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcSystray, "vantory.gui.systray", QtInfoMsg)

Systray *Systray::instance()
{
    // A function-local static: built on the first call and destroyed at exit.
    static Systray tray;
    return &tray;
}

Systray::Systray()
{
    connect(this, &Systray::showErrorMessageDialog, this,
        [](const QString &error) { qCWarning(lcSystray) << "Error for the tray window:" << error; });
}

void Systray::create()
{
    qCInfo(lcSystray) << "Tray created";
}

void Systray::showWindow(WindowPosition position)
{
    qCInfo(lcSystray) << "Tray window shown at" << position;
}

} // namespace TWC

#include "moc_systray.cpp"
