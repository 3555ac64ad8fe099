/*
 * Splits the propagator's upload and download limits evenly among the transfers registered here.
 * The constructor starts two timers. The ten-second switching timer rereads both limits from the
 * propagator and, when one changed, re-flags and unchokes every transfer of that direction. The
 * one-second absolute-limit timer hands each transfer its share of the limit. Registering a
 * transfer sets its flags at once and ties its removal to its destroyed() signal. A limit of zero
 * or below turns quotas off for that direction.
 */
#include "transfers/bandwidthmanager.h"

#include "propagation/tallowinpropagator.h"
#include "transfers/uploaddevice.h"

#include "transfers/getfilejob.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcBandwidthManager, "vantory.sync.bandwidthmanager", QtInfoMsg)

BandwidthManager::BandwidthManager(TallowinPropagator *propagator)
    : _propagator(propagator)
    , _currentUploadLimit(propagator->_uploadLimit)
    , _currentDownloadLimit(propagator->_downloadLimit)
{
    // The limits are polled, not pushed, so a change takes effect within ten seconds; the queued
    // call below also picks up a change made before the first interval has passed.
    connect(&_switchingTimer, &QTimer::timeout, this, &BandwidthManager::switchingTimerExpired);
    _switchingTimer.setInterval(10000);
    _switchingTimer.start();
    QMetaObject::invokeMethod(this, "switchingTimerExpired", Qt::QueuedConnection);

    // Quotas are handed out once per second, which is why a limit here amounts to bytes per
    // second.
    connect(&_absoluteLimitTimer, &QTimer::timeout, this, &BandwidthManager::absoluteLimitTimerExpired);
    _absoluteLimitTimer.setInterval(1000);
    _absoluteLimitTimer.start();
}

BandwidthManager::~BandwidthManager() = default;

void BandwidthManager::registerUploadDevice(UploadDevice *device)
{
    // The pointer is stored twice: once as the device for calls, and once as the QObject that
    // destroyed() later reports and the removal compares against.
    _absoluteUploadDeviceList.append(Registered<UploadDevice> { device, device });
    connect(device, &QObject::destroyed, this, &BandwidthManager::unregisterUploadDevice);
    // A new device is limited only while an upload limit is in force, and it starts unchoked; its
    // first quota comes with the next one-second tick.
    device->setBandwidthLimited(usingAbsoluteUploadLimit());
    device->setChoked(false);
}

// Matches by QObject address only; an object never registered, or already removed, leaves the list
// unchanged.
void BandwidthManager::unregisterUploadDevice(QObject *device)
{
    // Called from destroyed(), when only the QObject part of the device is left.
    _absoluteUploadDeviceList.removeIf([device](const auto &registered) { return registered.object == device; });
}

void BandwidthManager::switchingTimerExpired()
{
    const qint64 newUploadLimit = _propagator->_uploadLimit;
    if (newUploadLimit != _currentUploadLimit) {
        qCInfo(lcBandwidthManager) << "Upload Bandwidth limit changed" << _currentUploadLimit << newUploadLimit;
        _currentUploadLimit = newUploadLimit;
        // Every device is re-flagged for the new limit and unchoked, whether the limit was turned
        // on, off or only changed.
        for (const auto &registered : std::as_const(_absoluteUploadDeviceList)) {
            registered.transfer->setBandwidthLimited(usingAbsoluteUploadLimit());
            registered.transfer->setChoked(false);
        }
    }
    const qint64 newDownloadLimit = _propagator->_downloadLimit;
    if (newDownloadLimit != _currentDownloadLimit) {
        qCInfo(lcBandwidthManager) << "Download Bandwidth limit changed" << _currentDownloadLimit << newDownloadLimit;
        _currentDownloadLimit = newDownloadLimit;
        updateDownloadJobs();
    }
}

void BandwidthManager::absoluteLimitTimerExpired()
{
    // Example: a limit of 100000 with three devices gives each 33333 per tick; the one byte left
    // by the division is not handed out.
    if (usingAbsoluteUploadLimit() && !_absoluteUploadDeviceList.isEmpty()) {
        const qint64 quotaPerDevice = _currentUploadLimit / qMax<qint64>(1, _absoluteUploadDeviceList.size());
        qCDebug(lcBandwidthManager) << quotaPerDevice << _absoluteUploadDeviceList.size() << _currentUploadLimit;
        for (const auto &registered : std::as_const(_absoluteUploadDeviceList)) {
            qCDebug(lcBandwidthManager) << "Gave " << quotaPerDevice / 1024.0 << " kB to" << registered.transfer;
            registered.transfer->giveBandwidthQuota(quotaPerDevice);
        }
    }
    // Downloads get their share on the same tick, under their own limit and list checks.
    giveDownloadQuotas();
}

void BandwidthManager::registerDownloadJob(GETFileJob *job)
{
    // Same scheme as for uploads: the job is kept both as a job and as the QObject that
    // destroyed() will report.
    _downloadJobList.append(Registered<GETFileJob> { job, job });
    connect(job, &QObject::destroyed, this, &BandwidthManager::unregisterDownloadJob);
    job->setBandwidthLimited(usingAbsoluteDownloadLimit());
    job->setChoked(false);
}

void BandwidthManager::unregisterDownloadJob(QObject *job)
{
    // As for upload devices: only the QObject part of the job is left.
    _downloadJobList.removeIf([job](const auto &registered) { return registered.object == job; });
}

// Called from the switching check only when the download limit changed; it re-flags and unchokes
// every registered job.
void BandwidthManager::updateDownloadJobs()
{
    for (const auto &registered : std::as_const(_downloadJobList)) {
        registered.transfer->setBandwidthLimited(usingAbsoluteDownloadLimit());
        registered.transfer->setChoked(false);
    }
}

void BandwidthManager::giveDownloadQuotas()
{
    // With no limit or no jobs there is nothing to hand out, so the division below never runs with
    // an empty list.
    if (!usingAbsoluteDownloadLimit() || _downloadJobList.isEmpty()) {
        return;
    }
    const qint64 quotaPerJob = _currentDownloadLimit / qMax<qint64>(1, _downloadJobList.size());
    qCDebug(lcBandwidthManager) << quotaPerJob << _downloadJobList.size() << _currentDownloadLimit;
    for (const auto &registered : std::as_const(_downloadJobList)) {
        qCDebug(lcBandwidthManager) << "Gave " << quotaPerJob / 1024.0 << " kB to" << registered.transfer;
        registered.transfer->giveBandwidthQuota(quotaPerJob);
    }
}

} // namespace TWC

#include "moc_bandwidthmanager.cpp"
