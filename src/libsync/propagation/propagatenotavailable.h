#pragma once

#include "propagation/propagateitemjob.h"

namespace TWC {

// Stands in for the transfers and encrypted-folder jobs this build cannot carry out yet:
// the item fails with a text that says so, and is retried by a later run.
class TWC_SYNC_EXPORT PropagateNotAvailable : public PropagateItemJob
{
    Q_OBJECT
public:
    using PropagateItemJob::PropagateItemJob;

public slots:
    void start() override;
};

} // namespace TWC
