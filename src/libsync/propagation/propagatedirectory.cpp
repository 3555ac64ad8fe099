/*
 * Runs one directory's propagation in two phases: the item's own job (_firstJob, made by the
 * propagator) and then the composite _subJobs holding everything inside. scheduleSelfOrChild()
 * starts the first job and returns false while it runs; only after it is gone does scheduling pass
 * to _subJobs. slotFirstJobFinished disposes of the first job and, on failure, aborts the children
 * and finishes the directory. slotSubJobsFinished does the folder's closing work before finished
 * is emitted: journal cleanup for renames, the server's time for new downloads, write bits and the
 * metadata record.
 */
#include "propagation/propagatedirectory.h"

#include "propagation/propagatelocalremove.h"
#include "filesystem/rootedpath.h"
#include "syncjournaldb.h"
#include "propagation/tallowinpropagator.h"

#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace TWC {

namespace {

    // Whether a folder's write bits are already what setFolderPermissions() would make them
    // (none for read-only; the owner's and not the others' for read/write).
    bool permissionsAsWanted(mode_t mode, bool readOnly)
    {
        // Example: mode 0755 has the owner's write bit and not the others', so it is as wanted for
        // read/write but not for read-only. Group write is not looked at in the read/write case.
        return readOnly ? (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 : (mode & S_IWUSR) != 0 && (mode & S_IWOTH) == 0;
    }

} // namespace

PropagateDirectory::PropagateDirectory(TallowinPropagator *propagator, const SyncFileItemPtr &item)
    : PropagatorJob(propagator)
    , _item(item)
    , _subJobs(propagator)
{
    // A null result leaves _firstJob empty, and the directory then goes straight to its children.
    if (auto *job = propagator->createJob(item)) {
        _firstJob.reset(qobject_cast<PropagateItemJob *>(job));
        if (!_firstJob) {
            // Only item jobs carry out a directory item itself.
            delete job;
        }
    }
    if (_firstJob) {
        connect(_firstJob.get(), &PropagatorJob::finished, this, &PropagateDirectory::slotFirstJobFinished);
        // Lets the first job see the group queued behind it, for instance to tell whether a new
        // folder has anything inside.
        _firstJob->setAssociatedComposite(&_subJobs);
    }
    connect(&_subJobs, &PropagatorJob::finished, this, &PropagateDirectory::slotSubJobsFinished);
}

PropagateDirectory::~PropagateDirectory() = default;

void PropagateDirectory::increaseAffectedCount()
{
    if (_firstJob) {
        // With no first job the increment is dropped.
        _firstJob->_item->_affectedItems++;
    }
}

void PropagateDirectory::willDeleteItemToClientTrashBin(const SyncFileItemPtr &item)
{
    // Only a local-remove first job takes part in the trash bin; with any other first job, or
    // none, the call does nothing.
    if (auto *localRemove = qobject_cast<PropagateLocalRemove *>(_firstJob.get())) {
        localRemove->willDeleteItemToClientTrashBin(propagator()->fullLocalPath(item->_file));
    }
}

PropagatorJob::JobParallelism PropagateDirectory::parallelism() const
{
    // The directory is only as parallel as its least parallel part: a first job or children that
    // need to wait make the whole directory WaitForFinished.
    if (_firstJob && _firstJob->parallelism() != FullParallelism) {
        return WaitForFinished;
    }
    if (_subJobs.parallelism() != FullParallelism) {
        return WaitForFinished;
    }
    return FullParallelism;
}

bool PropagateDirectory::scheduleSelfOrChild()
{
    if (_state == Finished) {
        qCDebug(lcDirectory) << "folder job finished" << _item->_file;
        return false;
    }
    if (_state == NotYetStarted) {
        _state = Running;
    }

    // The first job's answer is returned as is, and the children are looked at only on a later
    // call. A first job that finishes inside start() has already been released by
    // slotFirstJobFinished, so that next call goes to _subJobs.
    if (_firstJob && _firstJob->_state == NotYetStarted) {
        const bool started = _firstJob->scheduleSelfOrChild();
        qCDebug(lcDirectory) << (started ? "folder first job has more work to do" : "folder first job is done")
                             << _item->_file;
        return started;
    }

    if (_firstJob && _firstJob->_state == Running) {
        // Nothing inside the folder may start before the folder itself is there.
        qCDebug(lcDirectory) << "first job is running" << _item->_file;
        return false;
    }

    // Reached when no first job was made or slotFirstJobFinished has already released it.
    const bool started = _subJobs.scheduleSelfOrChild();
    qCDebug(lcDirectory) << (started ? "folder child jobs have more work to do" : "folder child jobs are done")
                         << _item->_file;
    return started;
}

void PropagateDirectory::abort(AbortType abortType)
{
    if (_firstJob) {
        // The first job needs no asynchronous abort: it never runs next to the children.
        _firstJob->abort(AbortType::Synchronous);
    }
    if (abortType == AbortType::Asynchronous) {
        // Only an asynchronous abort forwards the children's abortFinished as this job's own.
        // UniqueConnection keeps a repeated abort from connecting twice, which would emit
        // abortFinished twice.
        connect(&_subJobs, &PropagatorJob::abortFinished, this, &PropagatorJob::abortFinished, Qt::UniqueConnection);
    }
    _subJobs.abort(abortType);
}

void PropagateDirectory::slotFirstJobFinished(SyncFileItem::Status status)
{
    if (auto *prop = propagator()) {
        // Ownership leaves _firstJob through release(). This slot runs inside the first job's own
        // finished signal, so the job is not deleted on the spot: the propagator disposes of it,
        // or, without one, Qt deletes it later from the event loop.
        prop->disposeJob(_firstJob.release());
    } else {
        _firstJob.release()->deleteLater();
    }

    // Success, Restoration and Conflict all leave a folder to put the children in. The propagator
    // is asked to schedule, and its next call to scheduleSelfOrChild reaches _subJobs because
    // _firstJob is now empty.
    if (status == SyncFileItem::Success || status == SyncFileItem::Restoration
        || status == SyncFileItem::Conflict) {
        propagator()->scheduleNextJob();
        return;
    }

    // A directory already Finished emits nothing more, so finished is emitted only once.
    if (_state != Finished) {
        // The folder is not there as wanted: nothing inside it is attempted.
        abort(AbortType::Synchronous);
        // Finished is set before the emit, so a scheduling call made in reaction sees the
        // directory done and gets false.
        _state = Finished;
        qCInfo(lcPropagator) << "PropagateDirectory::slotFirstJobFinished"
                             << "emit finished" << status;
        emit finished(status);
    }
}

void PropagateDirectory::slotSubJobsFinished(SyncFileItem::Status status)
{
    // An empty item or a group of children that did not succeed skips all closing work; the
    // directory then finishes with the children's status.
    if (!_item->isEmpty() && status == SyncFileItem::Success) {
        // Name problems below are reported by the parent as well.
        _item->_isAnyCaseClashChild = _item->_isAnyCaseClashChild || _subJobs._isAnyCaseClashChild;
        _item->_isAnyInvalidCharChild = _item->_isAnyInvalidCharChild || _subJobs._isAnyInvalidCharChild;

        auto *prop = propagator();
        if (_item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_RENAME
            && _item->_originalFile != _item->_renameTarget) {
            // The records moved with the folder; the old paths must not come back as deletions.
            if (!prop->_journal->deleteFileRecord(_item->_originalFile, true)) {
                qCWarning(lcDirectory) << "could not delete file from local DB" << _item->_originalFile;
                // A journal failure here is fatal and ends the folder at once; the time,
                // permission and metadata steps are skipped.
                _state = Finished;
                status = _item->_status = SyncFileItem::FatalError;
                _item->_errorString = tr("Could not delete file %1 from local DB").arg(_item->_originalFile);
                qCInfo(lcPropagator) << "PropagateDirectory::slotSubJobsFinished"
                                     << "emit finished" << status;
                emit finished(status);
                return;
            }
        }

        if (_item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_NEW && _item->_direction == SyncFileItem::Down) {
            // The children's writes changed the folder's time; set the server's again.
            if (_item->_modtime <= 0) {
                // A time of zero or less is reported as NormalError, and the steps below still
                // run.
                status = _item->_status = SyncFileItem::NormalError;
                _item->_errorString = tr("Error updating metadata due to invalid modification time");
                qCWarning(lcDirectory) << "Error writing to the database for file" << _item->_file;
            }
            qCDebug(lcPropagator) << "setModTime" << prop->fullLocalPath(_item->destination()) << _item->_modtime;
            // Reached without following a link, as every local change of the run.
            prop->localEntry(_item->destination()).setModTime(_item->_modtime);
        }

        if (_item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_RENAME
            || _item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_NEW
            || _item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_UPDATE_METADATA) {
            // A null remote permission counts as read/write; only a known permission without
            // read/write asks for a read-only folder.
            const bool readOnly = !_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermissionsForReadWrite();
            // Both _file and any _renameTarget are visited; whichever is not a folder on disk is
            // skipped.
            QStringList relativePaths{_item->_file};
            if (!_item->_renameTarget.isEmpty()) {
                relativePaths.append(_item->_renameTarget);
            }
            try {
                for (const auto &relative : std::as_const(relativePaths)) {
                    // One look at the folder that ends the propagation of its content; a
                    // change goes through the folder's own descriptor. A link in its place
                    // is left alone.
                    const RootedPath entry = prop->localEntry(relative);
                    struct stat info = {};
                    // A failed stat, such as for an entry that is gone, or anything other than a
                    // folder leaves this path alone without an error.
                    if (!entry.stat(&info) || !S_ISDIR(info.st_mode)) {
                        continue;
                    }
                    const QString path = prop->fullLocalPath(relative);
                    if (!readOnly) {
                        qCDebug(lcDirectory) << path << "permissions changed: old permissions" << Qt::oct
                                             << (info.st_mode & 07777);
                    }
                    // The folder is opened only when its write bits differ; one that cannot be
                    // opened is skipped without an error.
                    if (!permissionsAsWanted(info.st_mode, readOnly)) {
                        const auto folder = entry.openFolder();
                        if (folder.isValid()) {
                            RootedPath::setFolderReadOnly(folder.fd(), readOnly);
                        }
                    }
                    // Emitted for every folder visited, whether its bits changed or not.
                    emit prop->touchedFile(path);
                }
            } catch (const std::filesystem::filesystem_error &e) {
                qCWarning(lcDirectory) << "exception when checking parent folder access rights" << e.what()
                                       << e.path1().c_str() << e.path2().c_str();
                _item->_status = SyncFileItem::NormalError;
                // The message names the item when making it read-only, otherwise the path the
                // exception carries.
                _item->_errorString = tr("The folder %1 cannot be made read-only: %2")
                                          .arg(readOnly ? _item->_file : QString::fromStdWString(e.path1().wstring()),
                                              QString::fromLocal8Bit(e.what()));
            } catch (const std::system_error &e) {
                qCWarning(lcDirectory) << "exception when checking parent folder access rights" << e.what();
                _item->_status = SyncFileItem::NormalError;
                _item->_errorString = tr("The folder %1 cannot be made read-only: %2")
                                          .arg(readOnly ? _item->_file : QString(), QString::fromLocal8Bit(e.what()));
            } catch (...) {
                qCWarning(lcDirectory) << "exception when checking parent folder access rights";
                _item->_status = SyncFileItem::NormalError;
                _item->_errorString = tr("The folder %1 cannot be made read-only: %2")
                                          .arg(readOnly ? _item->_file : QString(), tr("unknown exception"));
            }

            // A folder with a child the user has to rename is not in sync yet.
            if (!_item->_isAnyCaseClashChild && !_item->_isAnyInvalidCharChild) {
                // An error here is fatal. Locked (the file in use) gives a soft error but still
                // counts as written.
                const auto result = prop->updateMetadata(*_item);
                if (!result) {
                    status = _item->_status = SyncFileItem::FatalError;
                    _item->_errorString = tr("Error updating metadata: %1").arg(result.error());
                    qCWarning(lcDirectory) << "Error writing to the database for file" << _item->_file << "with"
                                           << result.error();
                } else if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
                    _item->_status = SyncFileItem::SoftError;
                    _item->_errorString = tr("File is currently in use");
                }
                // Holds for every result with a value, Locked included, so a locked folder's
                // record is still counted as a recorded local operation.
                if (result) {
                    // Written after everything inside is done: committed with the next group.
                    prop->localOperationRecorded();
                }
            }
        }
    }
    // Reached on success and failure alike; the status emitted is the children's unless a step
    // above replaced it.
    _state = Finished;
    qCDebug(lcDirectory) << "PropagateDirectory::slotSubJobsFinished"
                         << "emit finished" << status;
    emit finished(status);
}

} // namespace TWC

#include "moc_propagatedirectory.cpp"
