#pragma once

#include "item/errorcategory.h"
#include "item/syncfileitem.h"
#include "twcsynclib.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>

namespace TWC {

class TallowinPropagator;
class PropagatorCompositeJob;

// The base of every job of one propagation run. A job has no QObject parent: the composite
// or directory it was queued in owns it and deletes it later once it finished (a parent with
// one child per item would make every deletion walk and shift a list as long as the run).
// A job goes NotYetStarted -> Running -> Finished and never back.
class TWC_SYNC_EXPORT PropagatorJob : public QObject
{
    Q_OBJECT
public:
    enum AbortType {
        Synchronous = 0,
        Asynchronous = 1,
    };
    Q_ENUM(AbortType)

    enum JobState {
        NotYetStarted = 0,
        Running = 1,
        Finished = 2,
    };
    Q_ENUM(JobState)

    enum JobParallelism {
        FullParallelism = 0,
        // While such a job runs, its composite starts none of the siblings behind it.
        WaitForFinished = 1,
    };
    Q_ENUM(JobParallelism)

    explicit PropagatorJob(TallowinPropagator *propagator);

    [[nodiscard]] virtual JobParallelism parallelism() const { return FullParallelism; }
    // Lets the scheduler pump in one more request next to a few quick ones.
    [[nodiscard]] virtual bool isLikelyFinishedQuickly() { return false; }
    // Bytes that running downloads below this job will still write to disk.
    [[nodiscard]] virtual qint64 committedDiskSpace() const { return 0; }

    [[nodiscard]] TallowinPropagator *propagator() const;
    void setAssociatedComposite(PropagatorCompositeJob *job) { _associatedComposite = job; }
    [[nodiscard]] PropagatorCompositeJob *associatedComposite() const { return _associatedComposite; }

    [[nodiscard]] static ErrorCategory errorCategoryFromNetworkError(QNetworkReply::NetworkError error);

    JobState _state = NotYetStarted;
    // The composite the job was queued in; an item job queues the upload of a conflict copy
    // next to itself through it.
    PropagatorCompositeJob *_associatedComposite = nullptr;

public slots:
    virtual void abort(TWC::PropagatorJob::AbortType abortType);
    // Starts this job or one more job below it; true when something was started.
    virtual bool scheduleSelfOrChild() = 0;

signals:
    void finished(TWC::SyncFileItem::Status status);
    void abortFinished(TWC::SyncFileItem::Status status = SyncFileItem::NormalError);

private:
    // Null once the run is gone, for a job whose deletion was still pending then.
    QPointer<TallowinPropagator> _propagator;
};

} // namespace TWC
