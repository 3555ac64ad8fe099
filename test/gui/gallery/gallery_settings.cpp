#include "gallery.h"

#include "settings/settingsdialog.h"

namespace TWC::Gallery {

// The settings window without accounts: the navigation bar and the General page. Its account
// pages, folder rows and the selective-sync tree need the test server; the settings tests save
// them into the build's screenshots folder.
void renderSettings(const Page &page)
{
    SettingsDialog dialog(nullptr);
    // The empty General page asks for little height; show the window as it opens on a desktop.
    dialog.resize(dialog.minimumWidth(), 500);
    page.save(&dialog, QStringLiteral("settings-window"));
}

} // namespace TWC::Gallery
