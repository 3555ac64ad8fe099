/*
 * Decides from the update server's answer whether a newer version exists, without installing
 * anything. Before each background check, it asks for a restart when the installed binary's
 * version no longer matches the one recorded at start.
 */
#include "updater/passiveupdatenotifier.h"

#include "utility.h"

namespace TWC {

PassiveUpdateNotifier::PassiveUpdateNotifier(const QUrl &url)
    : TWUpdater(url)
    , _runningAppVersion(Utility::versionOfInstalledBinary())
{
}

void PassiveUpdateNotifier::backgroundCheckForUpdate()
{
    const auto installedVersion = Utility::versionOfInstalledBinary();
    // When either version is empty, no restart is requested; the regular check below runs in every
    // case.
    if (!installedVersion.isEmpty() && !_runningAppVersion.isEmpty() && installedVersion != _runningAppVersion) {
        emit requestRestart();
    }
    TWUpdater::backgroundCheckForUpdate();
}

void PassiveUpdateNotifier::versionInfoArrived(const UpdateInfo &info)
{
    const auto remoteVersion = versionNumberFromString(info.version());
    // An answer without a version, or with one not newer than this build, counts as no update.
    if (info.version().isEmpty() || currentVersionNumber() >= remoteVersion) {
        qCInfo(lcUpdater) << "Client is on latest version!";
        setDownloadState(NoUpdate);
    } else {
        qCInfo(lcUpdater) << "Client is on older version. We will update!";
        setDownloadState(NewVersionAvailable);
    }
}

} // namespace TWC

#include "moc_passiveupdatenotifier.cpp"
