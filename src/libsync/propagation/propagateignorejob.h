#pragma once

#include "propagation/propagateitemjob.h"

namespace TWC {

// Reports an item that needs no file operation (ignored, or an error found by discovery).
// Finishes inside start().
class TWC_SYNC_EXPORT PropagateIgnoreJob : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateIgnoreJob(TallowinPropagator *propagator, const SyncFileItemPtr &item);

    void start() override;
};

} // namespace TWC
