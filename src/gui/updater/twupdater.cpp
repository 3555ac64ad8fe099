/*
 * Fetches update information from _updateUrl, parses it into UpdateInfo and hands it to the
 * subclass's versionInfoArrived, which sets the resulting state. Network errors, parse errors and
 * a single-shot watchdog that fires before the reply all set CheckFailed. statusString turns the
 * current state and the stored answer into user text, either plain or HTML.
 */
#include "updater/twupdater.h"

#include "config/configfile.h"
#include "network/accessmanager.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace TWC {

TWUpdater::TWUpdater(const QUrl &url)
    : _updateUrl(url)
    , _accessManager(new AccessManager(this))
    , _timeoutWatchdog(new QTimer(this))
{
    // Started by each checkForUpdate and stopped when a reply arrives.
    _timeoutWatchdog->setSingleShot(true);
    connect(_timeoutWatchdog, &QTimer::timeout, this, &TWUpdater::slotTimedOut);
}

void TWUpdater::setUpdateUrl(const QUrl &url)
{
    _updateUrl = url;
}

void TWUpdater::setDownloadState(DownloadState state)
{
    // downloadStateChanged is emitted on every call, even when the state is unchanged;
    // newUpdateAvailable is emitted only on entering NewVersionAvailable from another state.
    const auto oldState = _state;
    _state = state;
    emit downloadStateChanged();
    if (state == NewVersionAvailable && oldState != NewVersionAvailable) {
        emit newUpdateAvailable(tr("Update Check"), statusString(PlainText), QUrl(_updateInfo.web()));
    }
}

QString TWUpdater::statusString(StatusTextFormat format) const
{
    switch (_state) {
    case NotChecked:
        return tr("Update status is unknown: Did not check for new updates.");
    case Checking:
        return tr("Checking update server …");
    case NoUpdate: {
        const ConfigFile cfg;
        // The channel name is shown only when the server has a valid subscription.
        if (cfg.serverHasValidSubscription()) {
            return tr("You are using the %1 update channel. Your installation is the latest version.")
                .arg(cfg.currentUpdateChannel());
        }
        return tr("No updates available. Your installation is the latest version.");
    }
    case CheckFailed:
        return tr("Could not check for new updates.");
    case NewVersionAvailable:
        if (format == Html) {
            // Both texts come from the update server: they are shown as text, and the address
            // becomes a link only when it is a web address.
            const auto web = QUrl(_updateInfo.web(), QUrl::StrictMode);
            const auto webText = _updateInfo.web().toHtmlEscaped();
            const bool isWebLink = web.isValid() && !web.host().isEmpty()
                && (web.scheme() == QLatin1String("https") || web.scheme() == QLatin1String("http"));
            // Single quotes become &#39; because the href is quoted with them. An address that is
            // not an http or https URL with a host stays escaped text without a link.
            const auto address = isWebLink
                ? QStringLiteral("<a href='%1'>%2</a>")
                      .arg(web.toString(QUrl::FullyEncoded).toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;")), webText)
                : webText;
            return tr("New %1 is available. Please open %2 to download the update.")
                .arg(_updateInfo.versionString().toHtmlEscaped(), address);
        }
        return tr("New %1 is available. Please open %2 to download the update.").arg(_updateInfo.versionString(), _updateInfo.web());
    }
    return {};
}

void TWUpdater::checkForUpdate()
{
    auto *reply = _accessManager->get(QNetworkRequest(_updateUrl));
    // If no reply arrives within _watchdogInterval, slotTimedOut sets CheckFailed.
    _timeoutWatchdog->start(_watchdogInterval);
    connect(reply, &QNetworkReply::finished, this, &TWUpdater::slotVersionInfoArrived);
    setDownloadState(Checking);
}

void TWUpdater::backgroundCheckForUpdate()
{
    switch (_state) {
    case Checking:
        return;
    // Once a newer version is known, background checks no longer contact the server.
    case NewVersionAvailable:
        qCInfo(lcUpdater) << "Update is only available through system, skip check.";
        return;
    case NotChecked:
    case NoUpdate:
    case CheckFailed:
        qCInfo(lcUpdater) << "Checking for available update";
        checkForUpdate();
        return;
    }
}

void TWUpdater::slotVersionInfoArrived()
{
    qCDebug(lcUpdater) << "received a reply";
    _timeoutWatchdog->stop();
    // The reply comes from sender(); when the caller is not a QNetworkReply, only the watchdog is
    // stopped.
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply) {
        return;
    }
    // deleteLater frees the reply after control returns to the event loop, so it can still be read
    // below.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcUpdater) << "Failed to reach version check url: " << reply->errorString();
        setDownloadState(CheckFailed);
        return;
    }
    bool ok = false;
    // Stored before versionInfoArrived, so statusString and newUpdateAvailable use the new answer.
    _updateInfo = UpdateInfo::parseString(QString::fromUtf8(reply->readAll()), &ok);
    if (ok) {
        versionInfoArrived(_updateInfo);
    } else {
        qCWarning(lcUpdater) << "Could not parse update information.";
        setDownloadState(CheckFailed);
    }
}

void TWUpdater::slotTimedOut()
{
    setDownloadState(CheckFailed);
}

} // namespace TWC

#include "moc_twupdater.cpp"
