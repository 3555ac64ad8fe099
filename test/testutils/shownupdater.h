#pragma once

// Header-only: it uses the program's library, which only the tests that include it link.

#include "updater/twupdater.h"
#include "updater/updateinfo.h"

#include <QUrl>

namespace TestUtils {

// An updater that has found a newer version, so that the General page shows its whole update
// section; it asks no server.
class ShownUpdater : public TWC::TWUpdater
{
public:
    ShownUpdater()
        : TWC::TWUpdater(QUrl(QStringLiteral("https://updates.invalid/client/")))
    {
    }
    bool handleStartup() override { return false; }
    void versionInfoArrived(const TWC::UpdateInfo &) override { }
    void announce()
    {
        TWC::UpdateInfo info;
        info.setVersionString(QStringLiteral("33.1.0"));
        info.setWeb(QStringLiteral("https://example.org/download"));
        setUpdateInfo(info);
        setDownloadState(NewVersionAvailable);
    }
};

} // namespace TestUtils
