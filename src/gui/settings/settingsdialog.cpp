#include "settings/settingsdialog.h"

#include "config/theme.h"

#include <QEvent>

namespace TWC {

SettingsDialog::SettingsDialog(tallowinGui *gui, QWidget *parent)
    : QDialog(parent)
    , _gui(gui)
{
    setObjectName(QStringLiteral("Settings"));
    setWindowTitle(tr("%1 Settings").arg(Theme::instance()->appNameGUI()));
}

SettingsDialog::~SettingsDialog() = default;

bool SettingsDialog::event(QEvent *e)
{
    // The hub tells the application when the window comes to the front.
    if (e->type() == QEvent::WindowActivate) {
        emit onActivate();
    }
    return QDialog::event(e);
}

} // namespace TWC

#include "moc_settingsdialog.cpp"
