/*
 * Runs background update checks on two timers that both call slotTimerFired: a one-shot timer for
 * the first check and the repeating _updateCheckTimer. slotTimerFired rereads the configured
 * interval, then asks the updater for a background check unless the config turns checks off. The
 * constructor passes TWUpdater's announcement and restart signals on as its own signals.
 * timeDivisor divides every delay.
 */
#include "updater/updaterscheduler.h"

#include "updater/twupdater.h"

#include "config/configfile.h"

#include <algorithm>
#include <limits>

namespace TWC {

namespace {
    constexpr int firstCheckDelayMs = 3000;
}

UpdaterScheduler::UpdaterScheduler(QObject *parent, int timeDivisor)
    : QObject(parent)
    , _timeDivisor(qMax(1, timeDivisor))
{
    // A child as well, so that it can be found by name; being a member, it leaves the children
    // before the scheduler deletes them.
    _updateCheckTimer.setParent(this);
    _updateCheckTimer.setObjectName(QStringLiteral("updateCheckTimer"));
    connect(&_updateCheckTimer, &QTimer::timeout, this, &UpdaterScheduler::slotTimerFired);

    auto *updater = Updater::instance();
    if (!updater) {
        // The build names no update server: no check can ever run, so nothing is timed.
        return;
    }
    if (auto *twUpdater = qobject_cast<TWUpdater *>(updater)) {
        connect(twUpdater, &TWUpdater::newUpdateAvailable, this, &UpdaterScheduler::updaterAnnouncement);
        connect(twUpdater, &TWUpdater::requestRestart, this, &UpdaterScheduler::requestRestart);
    }

    auto *firstCheck = new QTimer(this);
    firstCheck->setObjectName(QStringLiteral("firstCheckTimer"));
    firstCheck->setSingleShot(true);
    // Example: a divisor of 10 turns 3000 ms into 300 ms.
    firstCheck->setInterval(firstCheckDelayMs / _timeDivisor);
    connect(firstCheck, &QTimer::timeout, this, &UpdaterScheduler::slotTimerFired);
    // The one-shot timer deletes itself after its only firing.
    connect(firstCheck, &QTimer::timeout, firstCheck, &QObject::deleteLater);
    firstCheck->start();

    _updateCheckTimer.start(configuredInterval());
}

int UpdaterScheduler::configuredInterval() const
{
    const auto interval = ConfigFile().updateCheckInterval().count() / _timeDivisor;
    // QTimer takes an int, so the interval is clamped to 1 ms through INT_MAX.
    return static_cast<int>(std::clamp<qint64>(interval, 1, std::numeric_limits<int>::max()));
}

void UpdaterScheduler::slotTimerFired()
{
    const auto interval = configuredInterval();
    // A changed configuration takes effect from the next cycle, without a restart.
    if (interval != _updateCheckTimer.interval()) {
        _updateCheckTimer.setInterval(interval);
        qCInfo(lcUpdater) << "Setting new update check interval " << interval;
    }

    const ConfigFile cfg;
    if (cfg.skipUpdateCheck() || !cfg.autoUpdateCheck()) {
        qCInfo(lcUpdater) << "Skipping update check because of config file";
        return;
    }
    // instance() is looked up afresh at each firing, so a null updater is simply skipped.
    if (auto *updater = Updater::instance()) {
        updater->backgroundCheckForUpdate();
    }
}

} // namespace TWC

#include "moc_updaterscheduler.cpp"
