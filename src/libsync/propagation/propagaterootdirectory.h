#pragma once

#include "propagation/propagatedirectory.h"

namespace TWC {

// The top of one run's job tree, owned by the propagator. It runs the main jobs, then the
// held-back bulk uploads, then the directory removals, so that every move out of a removed
// folder is done before the folder goes.
class TWC_SYNC_EXPORT PropagateRootDirectory : public PropagateDirectory
{
    Q_OBJECT
public:
    explicit PropagateRootDirectory(TallowinPropagator *propagator);
    ~PropagateRootDirectory() override;

    [[nodiscard]] JobParallelism parallelism() const override { return WaitForFinished; }
    [[nodiscard]] qint64 committedDiskSpace() const override;
    void abort(TWC::PropagatorJob::AbortType abortType) override;
    bool scheduleSelfOrChild() override;

    PropagatorCompositeJob _dirDeletionJobs;
    // The first non-fatal error of the main phase, reported when the deletions succeed.
    SyncFileItem::Status _errorStatus = SyncFileItem::NoStatus;

public slots:
    void appendDirDeletionJob(TWC::PropagatorJob *job);
    void slotSubJobsFinished(TWC::SyncFileItem::Status status) override;

private slots:
    void slotDirDeletionJobsFinished(TWC::SyncFileItem::Status status);

private:
    bool scheduleDelayedJobs();

    // The asynchronous abort is over once both phases answered.
    bool _mainJobsAborted = false;
    bool _dirDeletionJobsAborted = false;
};

} // namespace TWC
