#include "propagation/updatemigratede2eemetadatajob.h"

#include "propagation/tallowinpropagator.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcUpdateMigratedE2eeMetadataJob, "vantory.sync.propagator.updatemigratede2eemetadatajob", QtInfoMsg)

UpdateMigratedE2eeMetadataJob::UpdateMigratedE2eeMetadataJob(TallowinPropagator *propagator,
    const SyncFileItemPtr &item,
    const QString &fullRemotePath,
    const QString &folderRemotePath)
    : PropagateItemJob(propagator, item)
    , _fullRemotePath(fullRemotePath)
    , _folderRemotePath(folderRemotePath)
{
}

bool UpdateMigratedE2eeMetadataJob::scheduleSelfOrChild()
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

PropagatorJob::JobParallelism UpdateMigratedE2eeMetadataJob::parallelism() const
{
    return WaitForFinished;
}

void UpdateMigratedE2eeMetadataJob::addSubJobItem(const QString &key, const SyncFileItemPtr &syncFileItem)
{
    _subJobItems.insert(key, syncFileItem);
}

QString UpdateMigratedE2eeMetadataJob::fullRemotePath() const
{
    return _fullRemotePath;
}

void UpdateMigratedE2eeMetadataJob::start()
{
    slotUsersJobFinished(-1, tr("Folder encryption is not available."));
}

void UpdateMigratedE2eeMetadataJob::slotUsersJobFinished(int code, const QString &message)
{
    if (code != 200) {
        _item->_errorString = message;
        finish(SyncFileItem::NormalError);
        return;
    }
    finish(SyncFileItem::Success);
}

void UpdateMigratedE2eeMetadataJob::finish(SyncFileItem::Status status)
{
    if (_state == Finished) {
        return;
    }
    _state = Finished;
    emit finished(status);
}

} // namespace TWC

#include "moc_updatemigratede2eemetadatajob.cpp"
