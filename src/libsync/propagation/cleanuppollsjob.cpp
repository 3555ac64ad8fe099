/*
 * Finishes the upload polls stored in the journal, one at a time. The constructor reads every poll
 * entry, start() takes the first one, builds an item for it and runs a PollJob, and
 * slotPollFinished stores a successful result and calls start() again. When the list is empty,
 * start() emits finished() and deletes the object. A fatal poll error or a failed metadata write
 * emits aborted() and also deletes it, which leaves the remaining entries unpolled.
 */
#include "propagation/cleanuppollsjob.h"

#include "account/account.h"
#include "asserts.h"
#include "transfers/polljob.h"
#include "item/syncfileitem.h"
#include "syncjournalfilerecord.h"
#include "propagation/tallowinpropagator.h"
#include "vfs.h"

namespace TWC {

CleanupPollsJob::CleanupPollsJob(AccountPtr account, SyncJournalDb *journal, const QString &localPath,
    const QSharedPointer<Vfs> &vfs, QObject *parent)
    : QObject(parent)
    , _pollInfos(journal->getPollInfos())
    , _account(std::move(account))
    , _journal(journal)
    , _localPath(localPath)
    , _vfs(vfs)
{
}

CleanupPollsJob::~CleanupPollsJob() = default;

void CleanupPollsJob::start()
{
    if (_pollInfos.isEmpty()) {
        emit finished();
        deleteLater();
        return;
    }

    const auto info = _pollInfos.takeFirst();
    // The poll only tells the new ETag and file id: the rest of the record (its type above
    // all) comes from what the journal knows of the file, so that it is not overwritten
    // with an item of unknown type.
    SyncJournalFileRecord record;
    SyncFileItemPtr item;
    if (_journal->getFileRecord(info._path, &record) && record.isValid()) {
        item = SyncFileItem::fromSyncJournalFileRecord(record);
        // Dropped so that the journal's stored checksum is not carried into the record written
        // after the poll.
        item->_checksumHeader.clear();
    } else {
        item = SyncFileItemPtr::create();
    }
    item->_file = info._path;
    item->_modtime = info._modtime;
    item->_size = info._fileSize;
    item->_type = ItemTypeFile;

    auto *job = new PollJob(_account, info._pollPath, item, _journal, _localPath, this);
    connect(job, &PollJob::finishedSignal, this, &CleanupPollsJob::slotPollFinished);
    job->start();
}

void CleanupPollsJob::slotPollFinished()
{
    auto *job = qobject_cast<PollJob *>(sender());
    TWC_ENFORCE(job, "only poll jobs report here");
    const SyncFileItemPtr item = job->item();
    if (item->_status == SyncFileItem::FatalError) {
        emit aborted(item->_errorString, ErrorCategory::GenericError);
        deleteLater();
        return;
    }
    // A non-fatal error is only logged; no metadata is written, the upload info is kept, and the
    // next poll still runs.
    if (item->_status != SyncFileItem::Success) {
        qCWarning(lcCleanupPolls) << "There was an error with file " << item->_file << item->_errorString;
    } else {
        const auto result = TallowinPropagator::staticUpdateMetadata(*item, _localPath, _vfs.data(), _journal, Vfs::AllMetadata);
        if (!result) {
            qCWarning(lcCleanupPolls) << "database error";
            item->_status = SyncFileItem::FatalError;
            item->_errorString = tr("Error writing metadata to the database");
            emit aborted(item->_errorString, ErrorCategory::GenericError);
            deleteLater();
            return;
        }
        // After a stored success, the upload info for the file is reset to an empty entry.
        _journal->setUploadInfo(item->_file, SyncJournalDb::UploadInfo());
    }
    // Moves on to the next entry, or ends with finished() once the list is empty.
    start();
}

} // namespace TWC

#include "moc_cleanuppollsjob.cpp"
