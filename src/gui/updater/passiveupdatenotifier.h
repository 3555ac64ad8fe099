#pragma once

#include "updater/twupdater.h"

#include <QByteArray>

namespace TWC {

// The updater this program makes: it tells of a newer version and where to get it, and asks for
// a restart once the installed program was replaced under it. It installs nothing.
class PassiveUpdateNotifier : public TWUpdater
{
    Q_OBJECT

public:
    explicit PassiveUpdateNotifier(const QUrl &url);

    bool handleStartup() override { return false; }
    void backgroundCheckForUpdate() override;
    void versionInfoArrived(const UpdateInfo &info) override;

private:
    // The first line of the installed program's "--version" when this one started.
    QByteArray _runningAppVersion;
};

} // namespace TWC
