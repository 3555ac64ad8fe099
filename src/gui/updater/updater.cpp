/*
 * Builds the process's single updater and the address it asks. instance() creates it lazily
 * through create(). create() takes updateUrl(), the server's "/client/" URL with the query items.
 * An empty URL means no updater, and a warning is logged once. The server address is the test
 * override when one is set, otherwise the build's host, otherwise none. queryItems reports this
 * client: lsb_release output in Base64, the version, OS and CPU data, the theme's name and the
 * update channel. UpdaterTestSeam resets the override, the warning flag and the instance.
 */
#include "updater/updater.h"

#include "updater/passiveupdatenotifier.h"
#include "updater/updatertestseam.h"

#include "config/configfile.h"
#include "config/theme.h"
#include "version.h"

#include <QProcess>
#include <QSysInfo>

#include <optional>
#include <utility>

Q_LOGGING_CATEGORY(TWC::lcUpdater, "vantory.gui.updater", QtInfoMsg)

namespace TWC {

namespace {

    // The build's update server (host or host:port, reached over https); empty unless the
    // build names one.
    const char updateServerHostC[] = TWC_UPDATE_SERVER_HOST;

    // nullopt means the build's host is used; a set but empty URL means no server.
    std::optional<QUrl> &serverAddressOverride()
    {
        static std::optional<QUrl> address;
        return address;
    }

    // The build fixes the address, so a missing updater stays missing for the whole run: said
    // once, not at every look-up.
    bool &missingUpdaterReported()
    {
        static bool reported = false;
        return reported;
    }

    QUrl serverAddress()
    {
        // An override wins even when empty, so tests can switch the server off.
        if (serverAddressOverride()) {
            return *serverAddressOverride();
        }
        const auto host = QString::fromUtf8(updateServerHostC);
        if (host.isEmpty()) {
            return {};
        }
        return QUrl(QStringLiteral("https://") + host);
    }

    constexpr int maxSystemInfoSize = 1024;
    constexpr int lsbReleaseTimeoutMs = 30000;

} // namespace

Updater *Updater::_instance = nullptr;

Updater *Updater::instance()
{
    if (!_instance) {
        // When create() returns null, _instance stays null and every call tries create() again;
        // the flag keeps the warning from repeating.
        _instance = create();
    }
    return _instance;
}

Updater *Updater::create()
{
    const auto url = updateUrl();
    qCDebug(lcUpdater) << url;
    if (url.isEmpty()) {
        // std::exchange sets the flag and returns its old value, so only the first miss warns.
        if (!std::exchange(missingUpdaterReported(), true)) {
            qCWarning(lcUpdater) << "Not a valid updater URL, will not do update check";
        }
        return nullptr;
    }
    return new PassiveUpdateNotifier(url);
}

QUrl Updater::updateUrl()
{
    const auto address = serverAddress();
    if (address.isEmpty()) {
        return {};
    }
    QUrl url = address;
    url.setPath(QStringLiteral("/client/"));
    // A URL whose host is "." is treated as no server.
    if (!url.isValid() || url.host() == QLatin1String(".")) {
        return {};
    }
    // The query is built only after the address checks, so lsb_release never runs when there is no
    // server.
    url.setQuery(queryItems());
    return url;
}

QUrlQuery Updater::queryItems()
{
    QUrlQuery query;
    const auto systemInfo = getSystemInfo();
    if (!systemInfo.isEmpty()) {
        query.addQueryItem(QStringLiteral("client"), systemInfo);
    }
    const auto theme = Theme::instance();
    query.addQueryItem(QStringLiteral("version"), fullVersionString());
    query.addQueryItem(QStringLiteral("platform"), QStringLiteral("linux"));
    query.addQueryItem(QStringLiteral("osRelease"), QSysInfo::productType());
    query.addQueryItem(QStringLiteral("osVersion"), QSysInfo::productVersion());
    query.addQueryItem(QStringLiteral("kernelVersion"), QSysInfo::kernelVersion());
    query.addQueryItem(QStringLiteral("oem"), theme->appShortName());
    query.addQueryItem(QStringLiteral("buildArch"), QSysInfo::buildCpuArchitecture());
    query.addQueryItem(QStringLiteral("currentArch"), QSysInfo::currentCpuArchitecture());
    query.addQueryItem(QStringLiteral("versionsuffix"), theme->versionSuffix());
    query.addQueryItem(QStringLiteral("channel"), ConfigFile().currentUpdateChannel());
    return query;
}

QString Updater::getSystemInfo()
{
    QProcess process;
    process.start(QStringLiteral("lsb_release"), {QStringLiteral("-a")}, QIODevice::ReadWrite);
    // Waits at most 30 s; whatever was written to stdout by then is read.
    process.waitForFinished(lsbReleaseTimeoutMs);
    QByteArray output = process.readAllStandardOutput();
    qCDebug(lcUpdater) << "Sys Info size: " << output.length();
    // Output over 1024 bytes is dropped entirely rather than cut short.
    if (output.length() > maxSystemInfoSize) {
        output.clear();
    }
    // Base64 is plain ASCII, so local 8-bit decoding leaves it unchanged; empty output makes
    // queryItems omit "client".
    return QString::fromLocal8Bit(output.toBase64());
}

QString Updater::fullVersionString()
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(TWC_VERSION_MAJOR)
        .arg(TWC_VERSION_MINOR)
        .arg(TWC_VERSION_PATCH)
        .arg(TWC_VERSION_BUILD);
}

void UpdaterTestSeam::setServerAddress(std::optional<QUrl> address)
{
    serverAddressOverride() = std::move(address);
    missingUpdaterReported() = false;
}

void UpdaterTestSeam::setInstance(Updater *updater)
{
    // Skips the delete when the same updater is installed again, which would otherwise leave
    // _instance dangling.
    if (Updater::_instance != updater) {
        delete Updater::_instance;
    }
    Updater::_instance = updater;
}

} // namespace TWC

#include "moc_updater.cpp"
