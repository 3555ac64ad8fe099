#include "propagation/propagatorcompositejob.h"

#include "asserts.h"
#include "propagation/propagatedirectory.h"
#include "propagation/tallowinpropagator.h"

namespace TWC {

namespace {

    bool countsAsFailure(SyncFileItem::Status status)
    {
        switch (status) {
        case SyncFileItem::FatalError:
        case SyncFileItem::NormalError:
        case SyncFileItem::SoftError:
        case SyncFileItem::DetailError:
        case SyncFileItem::BlacklistedError:
            return true;
        default:
            return false;
        }
    }

} // namespace

PropagatorCompositeJob::PropagatorCompositeJob(TallowinPropagator *propagator)
    : PropagatorJob(propagator)
{
}

PropagatorCompositeJob::~PropagatorCompositeJob()
{
    // Finished children left the lists when they were handed to deleteLater().
    qDeleteAll(_jobsToDo);
    qDeleteAll(_runningJobs);
}

void PropagatorCompositeJob::appendJob(PropagatorJob *job)
{
    job->setAssociatedComposite(this);
    _jobsToDo.append(job);
}

bool PropagatorCompositeJob::scheduleSelfOrChild()
{
    if (_state == Finished) {
        return false;
    }
    if (_state == NotYetStarted) {
        _state = Running;
    }

    // A running composite is asked again on every pass and may start a grandchild.
    // A child that finishes at once leaves the list while it is being walked.
    const auto runningJobs = _runningJobs;
    for (auto *runningJob : runningJobs) {
        TWC_ASSERT(runningJob->_state == Running);

        if (possiblyRunNextJob(runningJob)) {
            return true;
        }
        // Nothing behind a blocking job may start.
        if (runningJob->parallelism() == WaitForFinished) {
            return false;
        }
    }

    // Item jobs are made only now, so that a large directory holds items, not jobs.
    auto *prop = propagator();
    while (_jobsToDo.isEmpty() && !_tasksToDo.isEmpty()) {
        const SyncFileItemPtr nextTask = _tasksToDo.takeFirst();
        if (auto *job = prop->createJob(nextTask)) {
            appendJob(job);
            break;
        }
        if (!prop->isDelayedUploadItem(nextTask)) {
            qCWarning(lcDirectory) << "Useless task found for file" << nextTask->destination() << "instruction"
                                   << nextTask->_instruction;
        }
    }

    if (!_jobsToDo.isEmpty()) {
        auto *nextJob = _jobsToDo.takeFirst();
        _runningJobs.append(nextJob);
        return possiblyRunNextJob(nextJob);
    }

    if (_jobsToDo.isEmpty() && _tasksToDo.isEmpty() && _runningJobs.isEmpty() && !_finalizeQueued) {
        // Finishing here would re-enter the pass that asked; let it return first. Once is
        // enough: a pass that starts many jobs asks a done group again and again.
        _finalizeQueued = true;
        if (!prop->finalizeAfterPass(this)) {
            QMetaObject::invokeMethod(this, &PropagatorCompositeJob::finalizeQueued, Qt::QueuedConnection);
        }
    }
    return false;
}

void PropagatorCompositeJob::finalizeQueued()
{
    _finalizeQueued = false;
    if (!_jobsToDo.isEmpty() || !_tasksToDo.isEmpty() || !_runningJobs.isEmpty()) {
        // Work came in meanwhile (the upload of a conflict copy): the group is not done.
        if (auto *prop = propagator()) {
            prop->scheduleNextJob();
        }
        return;
    }
    finalize();
}

bool PropagatorCompositeJob::possiblyRunNextJob(PropagatorJob *next)
{
    if (next->_state == NotYetStarted) {
        connect(next, &PropagatorJob::finished, this, &PropagatorCompositeJob::slotSubJobFinished);
    }
    return next->scheduleSelfOrChild();
}

void PropagatorCompositeJob::slotSubJobFinished(SyncFileItem::Status status)
{
    auto *subJob = qobject_cast<PropagatorJob *>(sender());
    TWC_ASSERT(subJob);
    if (!subJob) {
        return;
    }

    if (!_isAnyCaseClashChild || !_isAnyInvalidCharChild) {
        SyncFileItemPtr childItem;
        if (auto *directory = qobject_cast<PropagateDirectory *>(subJob)) {
            childItem = directory->_item;
        } else if (subJob->inherits("TWC::PropagateIgnoreJob")) {
            childItem = static_cast<PropagateItemJob *>(subJob)->_item;
        }
        if (childItem) {
            _isAnyCaseClashChild = _isAnyCaseClashChild || childItem->_status == SyncFileItem::FileNameClash
                || childItem->_isAnyCaseClashChild;
            _isAnyInvalidCharChild = _isAnyInvalidCharChild || childItem->_status == SyncFileItem::FileNameInvalid
                || childItem->_isAnyInvalidCharChild;
        }
    }

    if (auto *prop = propagator()) {
        prop->disposeJob(subJob);
    } else {
        subJob->deleteLater();
    }
    const auto index = _runningJobs.indexOf(subJob);
    if (index >= 0) {
        _runningJobs.removeAt(index);
    }

    if (countsAsFailure(status)) {
        _hasError = status;
    }

    if (_jobsToDo.isEmpty() && _tasksToDo.isEmpty() && _runningJobs.isEmpty()) {
        finalize();
    } else {
        propagator()->scheduleNextJob();
    }
}

void PropagatorCompositeJob::finalize()
{
    if (_state == Finished) {
        return;
    }
    _state = Finished;
    emit finished(_hasError == SyncFileItem::NoStatus ? SyncFileItem::Success : _hasError);
}

PropagatorJob::JobParallelism PropagatorCompositeJob::parallelism() const
{
    for (auto *job : _runningJobs) {
        if (job->parallelism() != FullParallelism) {
            return job->parallelism();
        }
    }
    return FullParallelism;
}

qint64 PropagatorCompositeJob::committedDiskSpace() const
{
    qint64 needed = 0;
    for (auto *job : _runningJobs) {
        needed += job->committedDiskSpace();
    }
    return needed;
}

void PropagatorCompositeJob::abort(AbortType abortType)
{
    if (!_runningJobs.isEmpty()) {
        _abortsCount = static_cast<int>(_runningJobs.size());
        // A child may finish, and leave the list, while it is being aborted.
        const auto runningJobs = _runningJobs;
        for (auto *job : runningJobs) {
            if (abortType == AbortType::Asynchronous) {
                connect(job, &PropagatorJob::abortFinished, this, &PropagatorCompositeJob::slotSubJobAbortFinished);
            }
            job->abort(abortType);
        }
    } else if (abortType == AbortType::Asynchronous) {
        emit abortFinished();
    }
}

void PropagatorCompositeJob::slotSubJobAbortFinished()
{
    // Each child answers once; the group is aborted when the last one did.
    if (--_abortsCount == 0) {
        emit abortFinished();
    }
}

} // namespace TWC

#include "moc_propagatorcompositejob.cpp"
