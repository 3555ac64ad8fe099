/*
 * Refreshes one placeholder's in-sync mark without moving data; a failed update is only logged,
 * and the job always reports success.
 */
#include "propagation/propagatevfsupdatemetadatajob.h"

#include "propagation/tallowinpropagator.h"
#include "vfs.h"

namespace TWC {

PropagateVfsUpdateMetadataJob::PropagateVfsUpdateMetadataJob(TallowinPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateVfsUpdateMetadataJob::start()
{
    const QString fsPath = propagator()->fullLocalPath(_item->_file);
    // Without a vfs nothing is done; touchedFile is emitted whether or not the update worked.
    if (const auto vfs = propagator()->syncOptions().vfs) {
        const auto result = vfs->updatePlaceholderMarkInSync(fsPath, *_item);
        emit propagator()->touchedFile(fsPath);
        if (!result) {
            qCWarning(lcPropagator) << "error when updating VFS metadata" << result.error();
        }
    }
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

} // namespace TWC

#include "moc_propagatevfsupdatemetadatajob.cpp"
