#include "gallery.h"

#include "settings/generalsettings.h"
#include "settings/logbrowser.h"
#include "settings/settingsdialog.h"
#include "updater/twupdater.h"

namespace TWC::Gallery {

namespace {

    // An updater that has found a newer version, as the page shows it; it asks no server.
    class ShownUpdater : public TWUpdater
    {
    public:
        ShownUpdater()
            : TWUpdater(QUrl(QStringLiteral("https://updates.invalid/client/")))
        {
        }
        bool handleStartup() override { return false; }
        void versionInfoArrived(const UpdateInfo &) override { }
        void announce()
        {
            UpdateInfo info;
            info.setVersionString(QStringLiteral("33.1.0"));
            info.setWeb(QStringLiteral("https://example.org/download"));
            setUpdateInfo(info);
            setDownloadState(NewVersionAvailable);
        }
    };

} // namespace

// The settings window without accounts: the navigation bar and the General page, the General
// page alone without and with an update check, and the log window. Its account pages, folder
// rows and the selective-sync tree need the test server; the settings tests save them into the
// build's screenshots folder.
void renderSettings(const Page &page)
{
    {
        SettingsDialog dialog(nullptr);
        dialog.resize(dialog.minimumWidth(), 600);
        page.save(&dialog, QStringLiteral("settings-window"));
    }
    {
        GeneralSettings general;
        page.save(&general, QStringLiteral("settings-general"));
    }
    {
        auto *updater = new ShownUpdater;
        Updater::setInstanceForTesting(updater);
        updater->announce();
        GeneralSettings general;
        page.save(&general, QStringLiteral("settings-general-update"));
        Updater::setInstanceForTesting(nullptr);
    }
    {
        LogBrowser logBrowser;
        page.save(&logBrowser, QStringLiteral("log-window"));
    }
}

} // namespace TWC::Gallery
