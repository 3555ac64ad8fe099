#pragma once

#include "propagation/propagatorjob.h"

#include <QList>

namespace TWC {

// An ordered group of sub-jobs and of items whose jobs are only made when their turn comes,
// so that a large directory holds items, not jobs. It owns its sub-jobs. Each call of
// scheduleSelfOrChild() starts at most one job below it; it finishes once all are done, with
// the last error status among them.
class TWC_SYNC_EXPORT PropagatorCompositeJob : public PropagatorJob
{
    Q_OBJECT
public:
    explicit PropagatorCompositeJob(TallowinPropagator *propagator);
    ~PropagatorCompositeJob() override;

    void appendJob(PropagatorJob *job);
    void appendTask(const SyncFileItemPtr &item) { _tasksToDo.append(item); }

    bool scheduleSelfOrChild() override;
    [[nodiscard]] JobParallelism parallelism() const override;
    [[nodiscard]] qint64 committedDiskSpace() const override;
    void abort(TWC::PropagatorJob::AbortType abortType) override;

    QList<PropagatorJob *> _jobsToDo;
    SyncFileItemVector _tasksToDo;
    QList<PropagatorJob *> _runningJobs;
    SyncFileItem::Status _hasError = SyncFileItem::NoStatus;
    int _abortsCount = 0;
    bool _isAnyCaseClashChild = false;
    bool _isAnyInvalidCharChild = false;

    // Ends the group unless work came in since it was found without any.
    void finalizeQueued();

private slots:
    void slotSubJobAbortFinished();
    bool possiblyRunNextJob(TWC::PropagatorJob *next);
    void slotSubJobFinished(TWC::SyncFileItem::Status status);
    void finalize();

private:
    bool _finalizeQueued = false;
};

} // namespace TWC
