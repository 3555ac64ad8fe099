#pragma once

#include "propagation/propagateitemjob.h"

#include <QPointer>

namespace TWC {

class BasePropagateRemoteDeleteEncrypted;
class DeleteJob;

// Deletes one item on the server and then its journal record (for a folder with every record
// below it). Created by the propagator for a removal that goes to the server; owns its request
// and ends with exactly one done().
class TWC_SYNC_EXPORT PropagateRemoteDelete : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateRemoteDelete(TallowinPropagator *propagator, const SyncFileItemPtr &item);

    bool isLikelyFinishedQuickly() override { return !_item->isDirectory(); }

public slots:
    void abort(PropagatorJob::AbortType abortType) override;
    void start() override;

private slots:
    void slotDeleteJobFinished();

private:
    void createDeleteJob(const QString &filename);

    QPointer<DeleteJob> _job;
    // Deletes an item of an end-to-end encrypted folder; a child of this job.
    BasePropagateRemoteDeleteEncrypted *_deleteEncryptedHelper = nullptr;
};

} // namespace TWC
