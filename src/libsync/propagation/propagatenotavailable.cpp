/*
 * Fails each item with a normal error naming its destination, unless an abort was requested; then
 * it returns without calling done().
 */
#include "propagation/propagatenotavailable.h"

#include "propagation/tallowinpropagator.h"

namespace TWC {

void PropagateNotAvailable::start()
{
    if (propagator()->_abortRequested) {
        return;
    }
    done(SyncFileItem::NormalError,
        tr("Synchronising %1 is not available in this version").arg(_item->destination()),
        ErrorCategory::GenericError);
}

} // namespace TWC

#include "moc_propagatenotavailable.cpp"
