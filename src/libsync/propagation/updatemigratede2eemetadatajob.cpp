/*
 * Migrates an encrypted folder tree to the current metadata format as one propagation job. The
 * propagator starts it through scheduleSelfOrChild. start then hands the folder, and the
 * sub-folder items collected by addSubJobItem, to an UpdateE2eeFolderUsersMetadataJob and waits
 * for that job's finished signal. slotUsersJobFinished copies the users job's encryption status
 * onto the item, records it in the journal and ends the job through finish, which emits finished
 * at most once.
 */
#include "propagation/updatemigratede2eemetadatajob.h"

#include "account/account.h"
#include "encryption/clientsideencryption.h"
#include "propagation/tallowinpropagator.h"
#include "propagation/updatee2eefolderusersmetadatajob.h"

#include "utility.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcUpdateMigratedE2eeMetadataJob, "vantory.sync.propagator.updatemigratede2eemetadatajob", QtInfoMsg)

UpdateMigratedE2eeMetadataJob::UpdateMigratedE2eeMetadataJob(TallowinPropagator *propagator,
    const SyncFileItemPtr &item,
    const QString &fullRemotePath,
    const QString &folderRemotePath)
    : PropagateItemJob(propagator, item)
    , _fullRemotePath(fullRemotePath)
    , _folderRemotePath(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(folderRemotePath)))
{
}

bool UpdateMigratedE2eeMetadataJob::scheduleSelfOrChild()
{
    if (_state == Finished) {
        return false;
    }
    // Only the first call starts the job. Later calls while it is Running just report it as still
    // active, and once Finished it reports false.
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
    // Returns the path exactly as it was passed to the constructor. Only _folderRemotePath is
    // trimmed of slashes, so /Enc/Top/ becomes Enc/Top.
    return _fullRemotePath;
}

void UpdateMigratedE2eeMetadataJob::start()
{
    const auto account = propagator()->account();
    // Adding the own user again gives the top folder a new metadata key in the current
    // format; the users job then re-encrypts every folder below it with that key.
    auto *usersJob = new UpdateE2eeFolderUsersMetadataJob(account, propagator()->_journal, _folderRemotePath,
        UpdateE2eeFolderUsersMetadataJob::Add, _fullRemotePath, account->davUser(), account->displayName(),
        account->e2e()->getCertificate(), this);
    // The items are handed over and then cleared, so an addSubJobItem call made after start
    // reaches no job.
    usersJob->setSubJobSyncItems(_subJobItems);
    _subJobItems.clear();
    _usersJob = usersJob;
    connect(usersJob, &UpdateE2eeFolderUsersMetadataJob::finished, this, &UpdateMigratedE2eeMetadataJob::slotUsersJobFinished);
    usersJob->start(false);
}

void UpdateMigratedE2eeMetadataJob::slotUsersJobFinished(int code, const QString &message)
{
    if (code != 200) {
        qCWarning(lcUpdateMigratedE2eeMetadataJob) << "Could not migrate the metadata of" << _fullRemotePath << code << message;
        _item->_errorString = message;
        finish(SyncFileItem::NormalError);
        return;
    }
    // If the users job object is gone by now, the QPointer is null and NotEncrypted is recorded.
    const auto status = _usersJob ? _usersJob->encryptionStatus() : EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    _item->_e2eEncryptionStatus = status;
    _item->_e2eEncryptionStatusRemote = status;
    // A failed journal write is only logged; the job still ends as Success.
    if (const auto result = propagator()->updateMetadata(*_item, Vfs::DatabaseMetadata); !result) {
        qCWarning(lcUpdateMigratedE2eeMetadataJob) << "Could not record the migrated folder" << _item->_file << result.error();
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
