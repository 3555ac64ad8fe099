#include "propagation/updatee2eefoldermetadatajob.h"

#include "propagation/tallowinpropagator.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcUpdateFileDropMetadataJob, "vantory.sync.propagator.updatee2eefoldermetadatajob", QtInfoMsg)

UpdateE2eeFolderMetadataJob::UpdateE2eeFolderMetadataJob(
    TallowinPropagator *propagator, const SyncFileItemPtr &item, const QString &encryptedRemotePath)
    : PropagatorJob(propagator)
    , _item(item)
    , _encryptedRemotePath(encryptedRemotePath)
{
}

UpdateE2eeFolderMetadataJob::~UpdateE2eeFolderMetadataJob() = default;

bool UpdateE2eeFolderMetadataJob::scheduleSelfOrChild()
{
    if (_state == Finished) {
        return false;
    }
    if (_state == NotYetStarted) {
        _state = Running;
        start();
    }
    return true;
}

PropagatorJob::JobParallelism UpdateE2eeFolderMetadataJob::parallelism() const
{
    return WaitForFinished;
}

void UpdateE2eeFolderMetadataJob::start()
{
    unlockFolder(false);
}

void UpdateE2eeFolderMetadataJob::slotFetchMetadataJobFinished(int, const QString &)
{
    unlockFolder(false);
}

void UpdateE2eeFolderMetadataJob::slotUpdateMetadataFinished(int, const QString &)
{
    unlockFolder(false);
}

void UpdateE2eeFolderMetadataJob::slotFolderUnlocked(const QByteArray &, int)
{
    finish(SyncFileItem::FatalError);
}

void UpdateE2eeFolderMetadataJob::unlockFolder(bool success)
{
    if (!success) {
        _item->_errorString = tr("Failed to update folder metadata.");
    }
    finish(success ? SyncFileItem::Success : SyncFileItem::FatalError);
}

void UpdateE2eeFolderMetadataJob::finish(SyncFileItem::Status status)
{
    if (_state == Finished) {
        return;
    }
    _state = Finished;
    _item->_status = status;
    emit finished(status);
}

} // namespace TWC

#include "moc_updatee2eefoldermetadatajob.cpp"
