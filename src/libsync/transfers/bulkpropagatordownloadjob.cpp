/*
 * Creates placeholders for a directory's batch of new virtual files in one call, then records each
 * file. addDownloadItem collects the items and keeps only virtual-file items that are not
 * directories. scheduleSelfOrChild then runs start() once, and start() completes within that call.
 * start() checks for an abort and for name clashes, creates all placeholders together, and then,
 * item by item, updates metadata, sets read-only flags and reports the item. Any failure goes
 * through abortWithError, which uses _reported to report each item not yet reported exactly once.
 */
#include "transfers/bulkpropagatordownloadjob.h"

#include "account/account.h"
#include "filesystembase.h"
#include "propagation/propagatedirectory.h"
#include "propagation/tallowinpropagator.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcBulkPropagatorDownloadJob, "vantory.sync.propagator.bulkdownload", QtInfoMsg)

namespace {

    // Read-only only when the server sent permissions and they lack Writable; an item with no
    // permissions at all counts as writable.
    bool remoteReadOnly(const SyncFileItem &item)
    {
        return !item._remotePerm.isNull() && !item._remotePerm.hasPermission(RemotePermissions::Writable);
    }

} // namespace

BulkPropagatorDownloadJob::BulkPropagatorDownloadJob(TallowinPropagator *propagator, PropagateDirectory *parentDirectory)
    : PropagatorJob(propagator)
    , _parentDirectory(parentDirectory)
{
}

void BulkPropagatorDownloadJob::addDownloadItem(const SyncFileItemPtr &item)
{
    // Directories and non-virtual items are dropped with a warning and are never reported by this
    // job.
    if (item->isDirectory() || (item->_type != ItemTypeVirtualFile && item->_type != ItemTypeVirtualFileDehydration)) {
        qCWarning(lcBulkPropagatorDownloadJob) << "Failed to process bulk download for a non-virtual file"
                                              << item->_originalFile;
        return;
    }
    _placeholderItems.append(item);
}

bool BulkPropagatorDownloadJob::scheduleSelfOrChild()
{
    // A second call, or a call after the job finished, does nothing; every path of this method
    // returns false.
    if (_state != NotYetStarted) {
        return false;
    }
    _state = Running;
    if (_placeholderItems.isEmpty()) {
        // Every item was refused: nothing to wait for, and the directory must not wait either.
        done(SyncFileItem::Success);
        return false;
    }
    // start() reaches done() on every path before it returns, so the job is Finished when this
    // call ends.
    start();
    return false;
}

void BulkPropagatorDownloadJob::start()
{
    auto *prop = propagator();
    // On abort nothing is created; with a null item, every accepted item gets NormalError and this
    // text.
    if (prop->_abortRequested) {
        abortWithError({}, SyncFileItem::NormalError, tr("Synchronization will resume shortly."));
        return;
    }

    // Clashes are checked for all items before any placeholder exists, so one clash fails the
    // whole batch with nothing yet created.
    for (const auto &item : std::as_const(_placeholderItems)) {
        if (prop->localFileNameClash(item->_file)) {
            const QString path = QDir::toNativeSeparators(item->_file);
            qCWarning(lcBulkPropagatorDownloadJob) << "File" << path << "can not be downloaded because of a local file name clash!";
            abortWithError(item, SyncFileItem::FileNameClash,
                tr("File %1 can not be downloaded because of a local file name clash!").arg(path));
            return;
        }
    }

    // One call covers the whole list; a failure does not name an item, so each item is reported
    // with NormalError and the plug-in's error text.
    const auto created = prop->syncOptions().vfs->createPlaceholders(_placeholderItems);
    if (!created) {
        qCCritical(lcBulkPropagatorDownloadJob) << "Could not create placholders:" << created.error();
        abortWithError({}, SyncFileItem::NormalError, created.error());
        return;
    }

    for (const auto &item : std::as_const(_placeholderItems)) {
        // A failure here stops at this item: earlier items stay reported as Success, this one gets
        // the returned status, and the later ones get NormalError with the prefixed text.
        const auto recorded = updateMetadata(item);
        if (!recorded) {
            abortWithError(item, recorded.error().first, recorded.error().second);
            return;
        }
        // A remotely read-only file is also made read-only with the strong setter, on top of the
        // weak call made inside updateMetadata.
        if (remoteReadOnly(*item)) {
            FileSystem::setFileReadOnly(prop->fullLocalPath(item->_file), true);
        }
        item->_status = SyncFileItem::Success;
        finalizeOneFile(item);
    }
    // The list is emptied and the count reset, so the finished job holds no items.
    _placeholderItems.clear();
    _reported = 0;
    done(SyncFileItem::Success);
}

Result<void, QPair<SyncFileItem::Status, QString>> BulkPropagatorDownloadJob::updateMetadata(const SyncFileItemPtr &item)
{
    auto *prop = propagator();
    const QString path = prop->fullLocalPath(item->_file);
    // Writes all of the item's metadata through the propagator; an error counts as fatal for the
    // item, while a locked file is only a soft error.
    const auto result = prop->updateMetadata(*item, Vfs::AllMetadata);
    if (!result) {
        return QPair(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()));
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        return QPair(SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(item->_file));
    }
    // The journal is committed only once the metadata step has succeeded.
    prop->_journal->commit(QStringLiteral("download file start2"));

    // A lock leaves the file writable only when the current account user owns it, as either a user
    // lock or a token lock; a lock held by anyone else makes it read-only.
    const bool isLockOwnedByCurrentUser = item->_lockOwnerId == prop->account()->davUser();
    const bool isUserLockOwnedByCurrentUser = item->_lockOwnerType == SyncFileItemEnums::LockOwnerType::UserLock
        && isLockOwnedByCurrentUser;
    const bool isTokenLockOwnedByCurrentUser = item->_lockOwnerType == SyncFileItemEnums::LockOwnerType::TokenLock
        && isLockOwnedByCurrentUser;
    if (item->_locked == SyncFileItemEnums::LockStatus::LockedItem && !isUserLockOwnedByCurrentUser
        && !isTokenLockOwnedByCurrentUser) {
        qCDebug(lcBulkPropagatorDownloadJob) << path << "file is locked: making it read only";
        FileSystem::setFileReadOnly(path, true);
    } else {
        const bool readOnly = remoteReadOnly(*item);
        qCDebug(lcBulkPropagatorDownloadJob) << path << "file is not locked: making it"
                                            << (readOnly ? "read only" : "read write");
        // With no foreign lock, the remote permissions decide, applied through the weak setter.
        FileSystem::setFileReadOnlyWeak(path, readOnly);
    }
    return {};
}

void BulkPropagatorDownloadJob::finalizeOneFile(const SyncFileItemPtr &item)
{
    // The count goes up before the signal, so abortWithError resumes just past the last reported
    // item.
    ++_reported;
    emit propagator()->itemCompleted(item, ErrorCategory::GenericError);
}

void BulkPropagatorDownloadJob::abortWithError(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error)
{
    qCInfo(lcBulkPropagatorDownloadJob) << "finished with status" << status << error;
    abort(Synchronous);
    // Nothing after the failure was recorded: none of those items may pass for done, and
    // each is reported once, with the failing item's own status and text.
    for (qsizetype i = _reported; i < _placeholderItems.size(); ++i) {
        const auto &pending = _placeholderItems.at(i);
        // Items are matched by pointer. Example: three items, and metadata fails on the second, so
        // _reported is 1. The second item gets the given status and text, and the third gets
        // NormalError with the prefixed text.
        const bool isFailing = item && pending == item;
        pending->_status = isFailing ? status : SyncFileItem::NormalError;
        pending->_errorString = isFailing || !item ? error : tr("Not created because another placeholder failed: %1").arg(error);
        finalizeOneFile(pending);
    }
    _placeholderItems.clear();
    _reported = 0;
    done(status);
}

void BulkPropagatorDownloadJob::done(SyncFileItem::Status status)
{
    // Finished also turns any later scheduleSelfOrChild into a no-op.
    _state = Finished;
    emit finished(status);
}

} // namespace TWC

#include "moc_bulkpropagatordownloadjob.cpp"
