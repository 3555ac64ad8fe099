#pragma once

#include "propagation/propagateitemjob.h"
#include "propagation/propagatorcompositejob.h"

#include <memory>

namespace TWC {

// One directory of the sync tree: first the job of the directory item itself, then, only
// if that succeeded, everything inside it, and last the folder's own bookkeeping (journal
// record, permissions, modification time). Owned by the composite it was queued in.
class TWC_SYNC_EXPORT PropagateDirectory : public PropagatorJob
{
    Q_OBJECT
public:
    PropagateDirectory(TallowinPropagator *propagator, const SyncFileItemPtr &item);
    ~PropagateDirectory() override;

    void appendJob(PropagatorJob *job) { _subJobs.appendJob(job); }
    void appendTask(const SyncFileItemPtr &item) { _subJobs.appendTask(item); }
    // A child of a removed directory that needs no job of its own still counts for it.
    void increaseAffectedCount();
    void willDeleteItemToClientTrashBin(const SyncFileItemPtr &item);

    [[nodiscard]] JobParallelism parallelism() const override;
    [[nodiscard]] qint64 committedDiskSpace() const override { return _subJobs.committedDiskSpace(); }
    void abort(TWC::PropagatorJob::AbortType abortType) override;
    bool scheduleSelfOrChild() override;

    SyncFileItemPtr _item;
    std::unique_ptr<PropagateItemJob> _firstJob;
    PropagatorCompositeJob _subJobs;

public slots:
    virtual void slotSubJobsFinished(TWC::SyncFileItem::Status status);

private slots:
    void slotFirstJobFinished(TWC::SyncFileItem::Status status);
};

} // namespace TWC
