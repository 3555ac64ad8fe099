#pragma once

#include "twcsynclib.h"

#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QTimer>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcBandwidthManager)

class GETFileJob;
class TallowinPropagator;
class UploadDevice;

// Holds a sync run's transfers to the propagator's upload and download limits (bytes per
// second; 0 or less: unlimited). Every second each registered transfer gets an equal share of
// the limit; the transfers throttle themselves with it. Owned by the propagator; it only
// points to the transfers, which unregister themselves (at the latest when destroyed).
class TWC_SYNC_EXPORT BandwidthManager : public QObject
{
    Q_OBJECT
public:
    explicit BandwidthManager(TallowinPropagator *propagator);
    ~BandwidthManager() override;

    bool usingAbsoluteUploadLimit() const { return _currentUploadLimit > 0; }
    bool usingAbsoluteDownloadLimit() const { return _currentDownloadLimit > 0; }

public slots:
    void registerUploadDevice(TWC::UploadDevice *device);
    void unregisterUploadDevice(QObject *device);
    void registerDownloadJob(TWC::GETFileJob *job);
    void unregisterDownloadJob(QObject *job);
    void absoluteLimitTimerExpired();
    void switchingTimerExpired();

private:
    void updateDownloadJobs();
    void giveDownloadQuotas();

    // A registered transfer with the QObject it was registered as: destroyed() reports only
    // that, when the transfer's own part is gone, and a pointer to what is gone may not even
    // be converted to its base.
    template <typename Transfer>
    struct Registered
    {
        Transfer *transfer;
        QObject *object;
    };

    QTimer _switchingTimer;
    TallowinPropagator *_propagator;
    QTimer _absoluteLimitTimer;
    QList<Registered<UploadDevice>> _absoluteUploadDeviceList;
    qint64 _currentUploadLimit = 0;
    QList<Registered<GETFileJob>> _downloadJobList;
    qint64 _currentDownloadLimit = 0;
};

} // namespace TWC
