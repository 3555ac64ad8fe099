#pragma once

#include "propagation/propagateitemjob.h"

namespace TWC {

// Marks an item's placeholder as in sync, its only change. A failed mark is logged, never
// fails the item. Finishes inside start().
class TWC_SYNC_EXPORT PropagateVfsUpdateMetadataJob : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateVfsUpdateMetadataJob(TallowinPropagator *propagator, const SyncFileItemPtr &item);

    void start() override;
};

} // namespace TWC
