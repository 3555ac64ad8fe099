// The server's version and capabilities, and what the account takes from them.

#include "account/account.h"

#include "config/configfile.h"

namespace TWC {

// ---- server version and capabilities ---------------------------------------------------

int Account::makeServerVersion(int majorVersion, int minorVersion, int patchVersion)
{
    // Packs the three parts into one comparable int, with one byte each for minor and patch:
    // 28.0.3 gives 28*65536 + 0*256 + 3 = 1835011. Comparisons stay ordered only while minor and
    // patch are below 256.
    return majorVersion * 65536 + minorVersion * 256 + patchVersion;
}

void Account::setServerVersion(const QString &version)
{
    // An unchanged version emits nothing, so listeners hear only real changes and get the previous
    // value alongside the new one.
    if (version == _serverVersion) {
        return;
    }
    const auto oldServerVersion = _serverVersion;
    _serverVersion = version;
    emit serverVersionChanged(sharedFromThis(), version, oldServerVersion);
}

int Account::serverVersionInt() const
{
    const auto components = serverVersion().split(QLatin1Char('.'));
    // Missing or non-numeric parts count as 0: "27.1" reads as 27.1.0, and an empty version gives
    // 0, which the checks below treat as not yet known.
    return makeServerVersion(components.value(0).toInt(), components.value(1).toInt(), components.value(2).toInt());
}

bool Account::serverVersionUnsupported() const
{
    if (serverVersionInt() == 0) {
        // Not yet known.
        return false;
    }
    return serverVersionInt() < makeServerVersion(20, 0, 0);
}

bool Account::serverHasMountRootProperty() const
{
    // An unknown version (0) reports no mount-root property, while secure file drop below treats
    // an unknown version as supported.
    if (serverVersionInt() == 0) {
        return false;
    }
    return serverVersionInt() >= makeServerVersion(28, 0, 3);
}

bool Account::secureFileDropSupported() const
{
    if (serverVersionInt() == 0) {
        return true;
    }
    return serverVersionInt() >= makeServerVersion(26, 0, 0);
}

bool Account::isUsernamePrefillSupported() const
{
    // There is no zero check here, so an unknown version reads as not supporting prefill.
    return serverVersionInt() >= makeServerVersion(24, 0, 0);
}

bool Account::isChecksumRecalculateRequestSupported() const
{
    return serverVersionInt() >= makeServerVersion(checksumRecalculateServerVersionMinSupportedMajor(), 0, 0);
}

bool Account::bulkUploadNeedsLegacyChecksumHeader() const
{
    // An unknown version (0) also counts as older than 32, so the legacy header is asked for.
    return serverVersionInt() < makeServerVersion(32, 0, 0);
}

void Account::setCapabilities(const QVariantMap &caps)
{
    // The editors were registered in the capabilities being replaced and go with them.
    dropDirectEditors();
    // The update steps below read the new _capabilities, so they must follow this assignment;
    // capabilitiesChanged fires only after colours, subscription, channel and integration are
    // current, and before the services are set up.
    _capabilities = Capabilities(caps);

    updateServerColors();
    updateServerSubcription();
    updateDesktopEnterpriseChannel();
    updateServerHasIntegration();

    emit capabilitiesChanged();

    setupUserStatusConnector();
    trySetupPushNotifications();
    trySetupClientStatusReporting();
}

void Account::updateServerColors()
{
    // An absent or unparsable colour is invalid and leaves the previous colour in place, so a
    // server that drops its theming keeps the old colours.
    if (const auto color = _capabilities.serverColor(); color.isValid()) {
        _serverColor = color;
    }
    if (const auto textColor = _capabilities.serverTextColor(); textColor.isValid()) {
        _serverTextColor = textColor;
    }
}

void Account::updateServerSubcription()
{
    ConfigFile currentConfig;
    const auto capabilityValidSubscription = _capabilities.serverHasValidSubscription();
    const auto configValidSubscription = currentConfig.serverHasValidSubscription();
    // The setting is only ever switched on here.
    if (capabilityValidSubscription != configValidSubscription && !configValidSubscription) {
        currentConfig.setServerHasValidSubscription(capabilityValidSubscription);
    }
    // The account's own flag follows the server either way, even when the stored setting stays on.
    setServerHasValidSubscription(capabilityValidSubscription);
}

void Account::updateDesktopEnterpriseChannel()
{
    ConfigFile currentConfig;
    const auto serverChannel = UpdateChannel::fromString(_capabilities.desktopEnterpriseChannel());
    setEnterpriseUpdateChannel(serverChannel);
    const auto configChannel = UpdateChannel::fromString(currentConfig.desktopEnterpriseChannel());
    if (serverChannel > configChannel) {
        currentConfig.setDesktopEnterpriseChannel(serverChannel.toString());
    }
}

void Account::updateServerHasIntegration()
{
    _serverHasIntegration = _capabilities.serverHasClientIntegration();
}

} // namespace TWC
