/*
 * Runs a sync run's top-level job tree in three phases. First come the main sub jobs from
 * PropagateDirectory, then the delayed tasks bundled into one BulkPropagatorJob, then the folder
 * deletions in _dirDeletionJobs. scheduleSelfOrChild() moves to a phase only when the one before
 * it is Finished. slotSubJobsFinished() keeps the first non-fatal error and stops the run on a
 * fatal one, and slotDirDeletionJobsFinished() emits the run's final status. Aborts go to both
 * composite jobs.
 */
#include "propagation/propagaterootdirectory.h"

#include "propagation/tallowinpropagator.h"
#include "transfers/bulkpropagatorjob.h"

namespace TWC {

// The root has an empty item of its own; the end of the deletion phase is the end of the run.
PropagateRootDirectory::PropagateRootDirectory(TallowinPropagator *propagator)
    : PropagateDirectory(propagator, SyncFileItemPtr::create())
    , _dirDeletionJobs(propagator)
{
    connect(&_dirDeletionJobs, &PropagatorJob::finished, this, &PropagateRootDirectory::slotDirDeletionJobsFinished);
}

PropagateRootDirectory::~PropagateRootDirectory() = default;

qint64 PropagateRootDirectory::committedDiskSpace() const
{
    // The disk space committed by both phases together.
    return _subJobs.committedDiskSpace() + _dirDeletionJobs.committedDiskSpace();
}

void PropagateRootDirectory::abort(AbortType abortType)
{
    // For an asynchronous abort both flags are reset and one-shot connections wait for each phase
    // to answer; abortFinished comes only after both have. A synchronous abort is just forwarded.
    if (abortType == AbortType::Asynchronous) {
        _mainJobsAborted = false;
        _dirDeletionJobsAborted = false;
        const auto answered = [this] {
            if (_mainJobsAborted && _dirDeletionJobsAborted) {
                // Emit once, even when a phase answers again.
                _mainJobsAborted = _dirDeletionJobsAborted = false;
                emit abortFinished();
            }
        };
        connect(&_subJobs, &PropagatorJob::abortFinished, this, [this, answered] {
            _mainJobsAborted = true;
            answered();
        }, Qt::SingleShotConnection);
        connect(&_dirDeletionJobs, &PropagatorJob::abortFinished, this, [this, answered] {
            _dirDeletionJobsAborted = true;
            answered();
        }, Qt::SingleShotConnection);
    }
    _subJobs.abort(abortType);
    _dirDeletionJobs.abort(abortType);
}

bool PropagateRootDirectory::scheduleSelfOrChild()
{
    qCDebug(lcRootDirectory) << "scheduleSelfOrChild" << _state << "pending uploads"
                             << propagator()->delayedTasks().size() << "subjobs state" << _subJobs._state;

    if (_state == Finished) {
        qCDebug(lcRootDirectory) << "root folder fully propagated";
        return false;
    }

    // Held-back uploads wait for the end of the main jobs, but do not hold up those jobs.
    if (PropagateDirectory::scheduleSelfOrChild()) {
        qCDebug(lcRootDirectory) << "root folder has more jobs to do";
        return true;
    }

    // The main phase is still running, so nothing new can start yet.
    if (_subJobs._state != Finished) {
        qCDebug(lcRootDirectory) << "root folder has running jobs to do";
        return false;
    }

    // Delayed tasks run before any folder deletion.
    if (!propagator()->delayedTasks().empty()) {
        qCDebug(lcRootDirectory) << "root folder has more delayed jobs to do";
        return scheduleDelayedJobs();
    }

    qCDebug(lcRootDirectory) << "schedule folder deletions step";
    // Last phase: the folder deletions.
    return _dirDeletionJobs.scheduleSelfOrChild();
}

void PropagateRootDirectory::appendDirDeletionJob(PropagatorJob *job)
{
    // Any job is appended; only folder jobs are logged by path.
    if (auto *directory = qobject_cast<PropagateDirectory *>(job)) {
        qCDebug(lcRootDirectory) << "new folder deletion job" << directory->_item->_file;
    }
    _dirDeletionJobs.appendJob(job);
}

void PropagateRootDirectory::slotSubJobsFinished(SyncFileItem::Status status)
{
    qCInfo(lcRootDirectory) << status << "slotSubJobsFinished" << _state << "pending uploads"
                            << propagator()->delayedTasks().size() << "subjobs state" << _subJobs._state;

    // When delayed tasks are waiting, they are bundled and scheduled, and the main phase runs once
    // more.
    if (!propagator()->delayedTasks().empty()) {
        scheduleDelayedJobs();
        return;
    }

    // From the listed non-fatal errors only the first is kept; Success and other statuses leave it
    // unchanged. The propagator then goes on scheduling, which leads into the next phases.
    if (status != SyncFileItem::FatalError) {
        switch (status) {
        case SyncFileItem::NormalError:
        case SyncFileItem::SoftError:
        case SyncFileItem::Conflict:
        case SyncFileItem::FileLocked:
        case SyncFileItem::FileNameInvalid:
        case SyncFileItem::FileNameInvalidOnServer:
        case SyncFileItem::FileNameClash:
        case SyncFileItem::DetailError:
        case SyncFileItem::BlacklistedError:
            if (_errorStatus == SyncFileItem::NoStatus) {
                _errorStatus = status;
            }
            break;
        default:
            break;
        }
        propagator()->scheduleNextJob();
        return;
    }

    if (_state != Finished) {
        // A fatal error ends the run; the deletions would act on a half-done tree.
        abort(AbortType::Synchronous);
        _state = Finished;
        qCInfo(lcRootDirectory) << "PropagateRootDirectory::slotSubJobsFinished"
                                << "emit finished" << status;
        emit finished(status);
    }
}

void PropagateRootDirectory::slotDirDeletionJobsFinished(SyncFileItem::Status status)
{
    // If the main phase had a SoftError and the deletions succeed, the run reports SoftError; an
    // error from the deletions takes precedence.
    if (_errorStatus != SyncFileItem::NoStatus && status == SyncFileItem::Success) {
        status = _errorStatus;
    }
    _state = Finished;
    qCInfo(lcRootDirectory) << "PropagateRootDirectory::slotDirDeletionJobsFinished"
                            << "emit finished" << status;
    emit finished(status);
}

bool PropagateRootDirectory::scheduleDelayedJobs()
{
    qCInfo(lcPropagator) << "PropagateRootDirectory::scheduleDelayedJobs";
    auto *prop = propagator();
    // All delayed tasks move into one bulk job and the list is cleared, so scheduleSelfOrChild()
    // finds it empty next time.
    prop->setScheduleDelayedTasks(true);
    auto *bulkJob = new BulkPropagatorJob(prop, prop->delayedTasks());
    prop->clearDelayedTasks();
    _subJobs.appendJob(bulkJob);
    // _subJobs had reached Finished; setting it back to Running gets the bulk job scheduled, and
    // the main phase ends again when that job is done.
    _subJobs._state = Running;
    return _subJobs.scheduleSelfOrChild();
}

} // namespace TWC

#include "moc_propagaterootdirectory.cpp"
