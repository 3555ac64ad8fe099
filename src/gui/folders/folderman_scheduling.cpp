// When each folder runs: the queue, the start timer, failure back-off, the time scheduler, the
// server root ETag poll and the reactions to accounts, pausing and locked files.

#include "folders/folderman.h"

#include "accounts/accountstate.h"
#include "config/configfile.h"
#include "folders/lockwatcher.h"
#include "socketapi/socketapi.h"
#include "account/capabilities.h"
#include "services/pushnotifications.h"
#include "webdav/requestetagjob.h"

#include "asserts.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <limits>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

qint64 FolderMan::startDelay(std::optional<qint64> lastSyncDuration, qint64 msecSinceLastSync, bool immediate)
{
    if (immediate) {
        return 0;
    }
    // Without a previous run the base wait is 100 ms, and no elapsed time is subtracted.
    qint64 delay = 100;
    qint64 sinceLast = 0;
    if (lastSyncDuration) {
        sinceLast = msecSinceLastSync;
        // The pause grows with the square root of the last run's length. For example, a 400000 ms
        // run gives sqrt 632.46 / 20 = 31.62 s, so 31622 ms.
        const auto pause = static_cast<qint64>(std::sqrt(static_cast<double>(*lastSyncDuration)) / 20.0 * 1000.0);
        delay = std::max(delay, pause);
    }
    // No wait exceeds one minute, however long the last run took.
    delay = std::min<qint64>(delay, 60000);
    // Time already passed since the last run counts towards the wait. For example, 31622 ms with
    // 10000 ms passed leaves 21622. The result is at least 1 ms, so 40000 ms passed still gives 1
    // and never a negative or zero timer.
    return std::max<qint64>(1, delay - sinceLast);
}

// Back-off by failure count: 0 to 2 failures give no wait, 3 to 4 give 10 s, 5 to 6 give 30 s, and
// 7 or more give 60 s.
std::chrono::milliseconds FolderMan::failureDelay(int consecutiveFailingSyncs)
{
    using namespace std::chrono_literals;
    if (consecutiveFailingSyncs > 6) {
        return 60s;
    }
    if (consecutiveFailingSyncs >= 5) {
        return 30s;
    }
    if (consecutiveFailingSyncs >= 3) {
        return 10s;
    }
    return 0s;
}

FolderMan::TimeDecision FolderMan::timeSchedulerDecision(const TimeInputs &in)
{
    // A folder that cannot sync, or that still has an ETag check pending, is left to that check
    // and is never scheduled by time.
    if (!in.canSync || in.hasEtagJob) {
        return TimeDecision::Skip;
    }
    // Going past the configured forced interval wins over any retry rule.
    if (in.msecSinceLastSync > in.forceSyncInterval) {
        return TimeDecision::Overdue;
    }
    // Retries cover only one or two failures in a row, or a follow-up value of 2. A folder with
    // three or more failures and no such follow-up is skipped here.
    const bool wantsRetry = (in.consecutiveFailingSyncs >= 1 && in.consecutiveFailingSyncs <= 2) || in.anotherSyncNeeded == 2;
    // The first failure is retried after 10 s and later ones after 60 s. For example, 2 failures
    // with 15000 ms passed still gives Skip until 60000 ms have passed.
    const qint64 retryDelay = in.consecutiveFailingSyncs > 1 ? 60000 : 10000;
    if (wantsRetry && in.msecSinceLastSync > retryDelay) {
        return TimeDecision::Retry;
    }
    return TimeDecision::Skip;
}

void FolderMan::setTimeSchedulerInterval(std::chrono::milliseconds interval)
{
    // Starting an active QTimer restarts it, so the new interval counts from this call.
    _timeScheduler.start(interval);
}

void FolderMan::setEtagPollInterval(std::chrono::milliseconds interval)
{
    // The poll interval counts from this call, as the timer restarts.
    _etagPollTimer.start(interval);
}

void FolderMan::setFailureDelayFunction(std::function<std::chrono::milliseconds(int)> delay)
{
    // scheduleFolder calls this with the folder's count of consecutive failures. It replaces the
    // failureDelay rule for every later scheduling.
    _failureDelay = std::move(delay);
}

bool FolderMan::isAnySyncRunning() const
{
    // The folder handed to startSync counts as running even before it reports so itself.
    if (_currentSyncFolder) {
        return true;
    }
    return std::any_of(_folderMap.cbegin(), _folderMap.cend(), [](const Folder *f) { return f->isSyncRunning(); });
}

bool FolderMan::removeFromQueue(Folder *folder)
{
    // Every copy of the folder leaves the queue. The result tells whether there was any.
    return _scheduledFolders.removeAll(folder) > 0;
}

void FolderMan::enqueue(Folder *folder)
{
    // The folder is prepared and its new state announced before it joins the queue.
    folder->prepareToSync();
    emit folderSyncStateChange(folder);
    _scheduledFolders.append(folder);
    emit scheduleQueueChanged();
    // This only arms the start timer, and only if no timer is armed and nothing is running.
    startScheduledSyncSoon();
}

void FolderMan::scheduleFolder(Folder *folder)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "slotScheduleSync called with null folder";
        return;
    }
    qCInfo(lcFolderMan) << "Schedule folder " << folder->alias() << " to sync!";
    // The delay is chosen once, from the failure count at this call, and applies to both the
    // requeue and the enqueue path below.
    const auto delay = _failureDelay(folder->consecutiveFailingSyncs());
    // A delayed step may outlive its folder: it acts only while the folder is still registered.
    const auto later = [this, delay, guard = QPointer<Folder>(folder)](std::function<void(Folder *)> step) {
        qCWarning(lcFolderMan) << "going to delay the next sync run due to too many synchronization errors" << delay.count();
        // The timer is bound to this object, so a step does not run once the manager is gone.
        QTimer::singleShot(delay, this, [this, guard, step = std::move(step)] {
            if (guard && _folderMap.value(guard->alias()) == guard) {
                step(guard);
            }
        });
    };

    // A folder already queued is not added twice. Only the start timer is nudged, after the
    // back-off when the folder keeps failing.
    if (_scheduledFolders.contains(folder)) {
        qCInfo(lcFolderMan) << "Sync for folder " << folder->alias() << " already scheduled, do not enqueue!";
        if (delay.count() == 0) {
            startScheduledSyncSoon();
        } else {
            later([this](Folder *) { startScheduledSyncSoon(); });
        }
        return;
    }
    // A folder that cannot sync is dropped, not queued. The socket API still refreshes its view so
    // the shell shows the current state.
    if (!folder->canSync()) {
        qCInfo(lcFolderMan) << "Folder is not ready to sync, not scheduled!";
        _socketApi->slotUpdateFolderView(folder);
        return;
    }
    if (delay.count() == 0) {
        enqueue(folder);
    } else {
        // After the back-off the folder is enqueued, provided it is still registered under its
        // alias.
        later([this](Folder *f) { enqueue(f); });
    }
}

void FolderMan::scheduleFolderForImmediateSync(Folder *folder)
{
    // The flag is consumed by the next startScheduledSyncSoon that arms the timer. If this folder
    // is not queued, the flag stays set for whichever folder arms the timer next.
    _nextSyncShouldStartImmediately = true;
    scheduleFolder(folder);
}

void FolderMan::scheduleFolderNext(Folder *folder)
{
    if (!folder) {
        return;
    }
    qCInfo(lcFolderMan) << "Schedule folder " << folder->alias() << " to sync! Front-of-queue.";
    if (!folder->canSync()) {
        qCInfo(lcFolderMan) << "Folder is not ready to sync, not scheduled!";
        return;
    }
    // Removing first and then prepending leaves the folder exactly once, at the head. Unlike
    // scheduleFolder, this path skips the failure back-off.
    removeFromQueue(folder);
    folder->prepareToSync();
    emit folderSyncStateChange(folder);
    _scheduledFolders.prepend(folder);
    emit scheduleQueueChanged();
    startScheduledSyncSoon();
}

void FolderMan::forceSyncForFolder(Folder *folder)
{
    // The loop walks a copy of the registry.
    const auto folders = _folderMap;
    for (auto *f : folders) {
        // Each interrupted run goes back through scheduleFolder, so it joins the end of the queue
        // with its own back-off.
        if (f->isSyncRunning()) {
            f->slotTerminateSync();
            scheduleFolder(f);
        }
    }
    // The blacklist is wiped and the pause lifted before the folder is put first, so the forced
    // run starts without them.
    folder->slotWipeErrorBlacklist();
    folder->setSyncPaused(false);
    scheduleFolderNext(folder);
}

void FolderMan::scheduleAllFolders()
{
    const auto folders = _folderMap;
    for (auto *f : folders) {
        // Null entries and folders that cannot sync are passed over here rather than logged by
        // scheduleFolder.
        if (f && f->canSync()) {
            scheduleFolder(f);
        }
    }
}

void FolderMan::setSyncEnabled(bool enabled)
{
    // When sync is switched back on with folders waiting, the flag is set before the timer is
    // armed. Then the start slot, which checks the flag, finds it on.
    if (!_syncEnabled && enabled && !_scheduledFolders.isEmpty()) {
        _syncEnabled = enabled;
        startScheduledSyncSoon();
    }
    if (_syncEnabled != enabled) {
        qCInfo(lcFolderMan) << "Syncing enabled:" << enabled;
    }
    _syncEnabled = enabled;
    // This is emitted with no folder on every call, whether or not the value changed.
    emit folderSyncStateChange(nullptr);
}

void FolderMan::startScheduledSyncSoon()
{
    // There is nothing to do if a start is already pending, the queue is empty, or a run is in
    // progress. slotFolderSyncFinished arms the timer once the last run ends.
    if (_startScheduledSyncTimer.isActive() || _scheduledFolders.isEmpty() || isAnySyncRunning()) {
        return;
    }
    // Without a previous folder the duration stays empty, so startDelay uses its 100 ms base.
    std::optional<qint64> lastDuration;
    qint64 sinceLast = 0;
    if (_lastSyncFolder) {
        lastDuration = _lastSyncFolder->msecLastSyncDuration();
        sinceLast = _lastSyncFolder->msecSinceLastSync();
    }
    // Reading and clearing the flag together makes only one arming immediate.
    const bool immediate = std::exchange(_nextSyncShouldStartImmediately, false);
    if (immediate) {
        qCInfo(lcFolderMan) << "Next sync is marked to start immediately, so setting the delay to '0'";
    }
    const qint64 delay = startDelay(lastDuration, sinceLast, immediate);
    // The log shows whole seconds, so 21622 ms shows as 21.
    qCInfo(lcFolderMan) << "Starting the next scheduled sync in" << delay / 1000 << "seconds";
    // startDelay caps the wait at 60000 ms, so the cast to int keeps the value.
    _startScheduledSyncTimer.start(static_cast<int>(delay));
}

void FolderMan::slotStartScheduledFolderSync()
{
    // If a run is still active, the queue is kept and the timer is not re-armed. The end of that
    // run calls startScheduledSyncSoon again.
    if (isAnySyncRunning()) {
        for (auto *f : std::as_const(_folderMap)) {
            if (f->isSyncRunning()) {
                qCInfo(lcFolderMan) << "Currently folder " << f->remoteUrl().toString() << " is running, wait for finish!";
            }
        }
        return;
    }
    // While sync is disabled the queue is left intact. setSyncEnabled(true) arms the timer again.
    if (!_syncEnabled) {
        qCInfo(lcFolderMan) << "FolderMan: Syncing is disabled, no scheduling.";
        return;
    }
    qCDebug(lcFolderMan) << "folderQueue size: " << _scheduledFolders.size();
    if (_scheduledFolders.isEmpty()) {
        return;
    }
    Folder *folder = nullptr;
    // Folders at the head that can no longer sync are taken off and dropped, not requeued, until a
    // usable one is found.
    while (!_scheduledFolders.isEmpty()) {
        auto *candidate = _scheduledFolders.takeFirst();
        if (candidate && candidate->canSync()) {
            folder = candidate;
            break;
        }
    }
    // This is emitted once for all removals, including when none of them could sync.
    emit scheduleQueueChanged();
    if (!folder) {
        return;
    }
    folder->registerFolderWatcher();
    registerFolderWithSocketApi(folder);
    // Setting the current folder before startSync makes isAnySyncRunning true at once. So nothing
    // else can start while this run spins up.
    _currentSyncFolder = folder;
    folder->startSync(QStringList());
}

void FolderMan::slotFolderSyncStarted()
{
    auto *f = qobject_cast<Folder *>(sender());
    TWC_ASSERT(f);
    if (!f) {
        return;
    }
    // The run learns the server's state itself; the poll time counts from its end.
    stopWaitingForPollTime(f);
    qCInfo(lcFolderMan, ">========== Sync started for folder [%s] of account [%s] with remote [%s]",
        qPrintable(f->shortGuiLocalPath()), qPrintable(f->accountState()->account()->displayName()),
        qPrintable(f->remoteUrl().toString()));
}

void FolderMan::slotFolderSyncFinished(const SyncResult &)
{
    auto *f = qobject_cast<Folder *>(sender());
    TWC_ASSERT(f);
    if (!f) {
        return;
    }
    qCInfo(lcFolderMan, "<========== Sync finished for folder [%s] of account [%s] with remote [%s]",
        qPrintable(f->shortGuiLocalPath()), qPrintable(f->accountState()->account()->displayName()),
        qPrintable(f->remoteUrl().toString()));
    if (f == _currentSyncFolder) {
        // The finished folder becomes the previous one, and the next startDelay uses its duration
        // and end time.
        _lastSyncFolder = _currentSyncFolder;
        _currentSyncFolder = nullptr;
    }
    // Other runs, for example those started outside the queue, keep the next start waiting until
    // they end too.
    if (!isAnySyncRunning()) {
        startScheduledSyncSoon();
    }
}

void FolderMan::slotScheduleFolderByTime()
{
    // The loop walks a copy of the registry, because scheduling may emit signals that change it.
    const auto folders = _folderMap;
    for (auto *f : folders) {
        TimeInputs in;
        in.canSync = f->canSync();
        in.hasEtagJob = f->etagJob() != nullptr;
        in.msecSinceLastSync = f->msecSinceLastSync();
        // The forced interval is read from the configuration anew for each folder on each tick.
        in.forceSyncInterval = ConfigFile().forceSyncInterval().count();
        in.consecutiveFailingSyncs = f->consecutiveFailingSyncs();
        in.anotherSyncNeeded = static_cast<int>(f->syncEngine().followUp());
        switch (timeSchedulerDecision(in)) {
        case TimeDecision::Skip:
            break;
        case TimeDecision::Overdue:
            qCInfo(lcFolderMan) << "Scheduling folder" << f->alias() << "because it has been" << in.msecSinceLastSync << "ms "
                                << "since the last sync";
            // Both cases go through scheduleFolder, so duplicates and the failure back-off are
            // handled there.
            scheduleFolder(f);
            break;
        case TimeDecision::Retry:
            qCInfo(lcFolderMan) << "Scheduling folder" << f->alias() << ", the last" << in.consecutiveFailingSyncs << "syncs failed"
                                << ", anotherSyncNeeded" << in.anotherSyncNeeded << ", last status:" << f->syncResult().statusString()
                                << ", time since last sync:" << in.msecSinceLastSync;
            scheduleFolder(f);
            break;
        }
    }
}

void FolderMan::slotFolderSyncPaused(Folder *folder, bool paused)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "slotFolderSyncPaused called with empty folder";
        return;
    }
    if (paused) {
        // A folder in this set is refused ETag checks by etagDecision until it is unpaused.
        _disabledFolders.insert(folder);
    } else {
        _disabledFolders.remove(folder);
        // Unpausing schedules the folder straight away, subject to its back-off.
        scheduleFolder(folder);
    }
}

void FolderMan::slotAccountStateChanged()
{
    auto *accountState = qobject_cast<AccountState *>(sender());
    if (!accountState) {
        return;
    }
    const QString accountName = accountState->account()->displayName();
    qCInfo(lcFolderMan) << "Account" << accountName << "is now" << AccountState::stateString(accountState->state());
    // Only folders of the account that sent the signal are touched, whichever branch is taken.
    if (accountState->isConnected()) {
        qCInfo(lcFolderMan) << "Account" << accountName << "connected, scheduling its folders";
        const auto folders = _folderMap;
        for (auto *f : folders) {
            if (f->canSync() && f->accountState() == accountState) {
                scheduleFolder(f);
            }
        }
        return;
    }
    qCInfo(lcFolderMan) << "Account" << accountName << "disconnected or paused, terminating or descheduling sync folders";
    const auto folders = _folderMap;
    for (auto *f : folders) {
        if (f->accountState() != accountState) {
            continue;
        }
        if (f->isSyncRunning()) {
            // A running sync of a disconnected account is stopped, and any queued entry is
            // removed, so nothing restarts until it reconnects.
            f->slotTerminateSync();
        }
        removeFromQueue(f);
    }
    // This is emitted once after the loop, even when no folder was queued.
    emit scheduleQueueChanged();
}

void FolderMan::slotSyncOnceFileUnlocks(const QString &path)
{
    // The lock watcher reports the path later through slotWatchedFileUnlocked.
    _lockWatcher->addFile(path);
}

void FolderMan::slotWatchedFileUnlocked(const QString &path)
{
    // A path outside every folder is ignored. Otherwise the owning folder treats it as a change
    // with the UnLock reason.
    if (auto *f = folderForPath(path)) {
        f->slotWatchedPathChanged(path, Folder::ChangeReason::UnLock);
    }
}

void FolderMan::slotScheduleAppRestart()
{
    // Only the flag is set here. slotRunOneEtagJob restarts once no ETag job is waiting and no
    // sync is running.
    _appRestartRequired = true;
    qCInfo(lcFolderMan) << "Application restart requested!";
}

// Remote change detection.

bool FolderMan::pushNotificationsFilesReady(const AccountPtr &account)
{
    // A null account is never push-ready, so its folders fall back to polling.
    if (!account) {
        return false;
    }
    const auto pushNotifications = account->pushNotifications();
    // All three must hold: the server offers file notifications, the account has a notifications
    // object, and that object is ready.
    return account->capabilities().availablePushNotifications().testFlag(PushNotificationType::Files)
        && pushNotifications && pushNotifications->isReady();
}

void FolderMan::slotEtagPollTimerTimeout()
{
    qCInfo(lcFolderMan) << "Etag poll timer timeout";
    const auto folders = _folderMap.values();
    qCInfo(lcFolderMan) << "Folders to sync:" << folders.size();
    QList<Folder *> polled;
    for (auto *f : folders) {
        // Folders whose account gets file push notifications are left out, because their changes
        // arrive by notification.
        if (!pushNotificationsFilesReady(f->accountState()->account())) {
            polled.append(f);
        }
    }
    qCInfo(lcFolderMan) << "Number of folders that don't use push notifications:" << polled.size();
    runEtagJobsIfPossible(polled);
}

void FolderMan::runEtagJobsIfPossible(const QList<Folder *> &folders)
{
    for (auto *f : folders) {
        runEtagJobIfPossible(f);
    }
}

FolderMan::EtagDecision FolderMan::etagDecision(const EtagInputs &in)
{
    // The checks run in this order and the first match wins. For example, a folder that is both
    // running and paused reports SyncRunning.
    if (in.syncRunning) {
        return {EtagStep::SyncRunning};
    }
    if (in.scheduled) {
        return {EtagStep::Scheduled};
    }
    if (in.disabled) {
        return {EtagStep::Disabled};
    }
    if (in.busy) {
        return {EtagStep::Busy};
    }
    // Push-ready folders skip the poll time. Otherwise, with a 30000 ms poll time and 12000 ms
    // since the last sync, the wait is 18000 ms.
    if (!in.pushReady && in.msecSinceLastSync < in.pollTime) {
        return {EtagStep::PollTimeNotReached, in.pollTime - in.msecSinceLastSync};
    }
    return {EtagStep::Run};
}

void FolderMan::runEtagJobIfPossible(Folder *folder)
{
    // The poll interval is read from the configuration on each call.
    const qint64 pollTime = ConfigFile().remotePollInterval().count();
    qCInfo(lcFolderMan) << "Run etag job on folder" << folder;
    if (!folder) {
        return;
    }
    EtagInputs in;
    in.syncRunning = folder->isSyncRunning();
    in.scheduled = _scheduledFolders.contains(folder);
    in.disabled = _disabledFolders.contains(folder);
    // A pending ETag job, a busy folder or one that cannot sync all count as busy.
    in.busy = folder->etagJob() || folder->isBusy() || !folder->canSync();
    in.pushReady = pushNotificationsFilesReady(folder->accountState()->account());
    in.msecSinceLastSync = folder->msecSinceLastSync();
    in.pollTime = pollTime;
    const auto decision = etagDecision(in);
    switch (decision.step) {
    case EtagStep::SyncRunning:
        qCInfo(lcFolderMan) << "Can not run etag job: Sync is running";
        return;
    case EtagStep::Scheduled:
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is already scheduled";
        return;
    case EtagStep::Disabled:
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is disabled";
        return;
    case EtagStep::Busy:
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is busy";
        return;
    case EtagStep::PollTimeNotReached:
        qCInfo(lcFolderMan) << "Can not run etag job: Polltime not reached";
        // The poll timer ticks once per interval whatever the folder's last run: a tick just
        // before the poll time would otherwise put the next look at the server a whole
        // interval off.
        runEtagJobWhenPollTimeReached(folder, decision.waitMsec);
        return;
    case EtagStep::Run:
        break;
    }
    // A check running now makes any pending poll-time timer redundant.
    stopWaitingForPollTime(folder);
    // The queued call runs the folder's check on a later pass of the event loop, after the current
    // caller returns.
    QMetaObject::invokeMethod(folder, "slotRunEtagJob", Qt::QueuedConnection);
}

namespace {
    // The folder's own timer, so that it ends with the folder.
    const char pollTimeTimerName[] = "twc_pollTimeTimer";

    QTimer *pollTimeTimer(const Folder *folder)
    {
        // Only direct children with this name are found, so each folder has at most one such
        // timer, created by runEtagJobWhenPollTimeReached.
        return folder->findChild<QTimer *>(QLatin1String(pollTimeTimerName), Qt::FindDirectChildrenOnly);
    }
} // namespace

void FolderMan::runEtagJobWhenPollTimeReached(Folder *folder, qint64 waitMsec)
{
    // An existing timer is reused, so repeated early ticks never pile up timers on one folder.
    auto *timer = pollTimeTimer(folder);
    if (!timer) {
        timer = new QTimer(folder);
        timer->setObjectName(QLatin1String(pollTimeTimerName));
        timer->setSingleShot(true);
        // A folder taken off the registry may live on until its run ends: it is polled no more.
        connect(timer, &QTimer::timeout, this, [this, guard = QPointer<Folder>(folder)] {
            if (guard && _folderMap.value(guard->alias()) == guard) {
                runEtagJobIfPossible(guard);
            }
        });
    }
    // Restarting resets the countdown to the newest wait. QTimer takes an int, so the wait is
    // clamped to 1 ms up to the int maximum, and a zero or negative wait becomes 1 ms.
    timer->start(static_cast<int>(std::clamp<qint64>(waitMsec, 1, std::numeric_limits<int>::max())));
}

void FolderMan::stopWaitingForPollTime(Folder *folder)
{
    // A folder that never waited has no timer, and nothing happens.
    if (auto *timer = pollTimeTimer(folder)) {
        timer->stop();
    }
}

bool FolderMan::isWaitingForPollTime(const Folder *folder) const
{
    // A null folder or one without a timer is never waiting.
    const auto *timer = folder ? pollTimeTimer(folder) : nullptr;
    return timer && timer->isActive();
}

void FolderMan::slotScheduleETagJob(const QString &, RequestEtagJob *job)
{
    // When the job is destroyed, the next one is started.
    connect(job, &QObject::destroyed, this, &FolderMan::slotEtagJobDestroyed);
    // The queued call lets the caller finish creating the job before the one-at-a-time runner
    // looks for work.
    QMetaObject::invokeMethod(this, "slotRunOneEtagJob", Qt::QueuedConnection);
}

void FolderMan::slotEtagJobDestroyed(QObject *)
{
    QMetaObject::invokeMethod(this, "slotRunOneEtagJob", Qt::QueuedConnection);
}

void FolderMan::slotRunOneEtagJob()
{
    // Only one ETag job runs at a time. A set current job makes every other call return at once.
    if (_currEtagJob) {
        return;
    }
    // The first folder in registry order with a pending job goes next.
    for (auto *f : std::as_const(_folderMap)) {
        if (f->etagJob()) {
            _currEtagJob = f->etagJob();
            qCDebug(lcFolderMan) << "Scheduling" << f->remoteUrl().toString() << "to check remote ETag";
            _currEtagJob->start();
            return;
        }
    }
    // The requested restart happens only once no job is left to start and no sync is running.
    if (!isAnySyncRunning() && _appRestartRequired) {
        restartApplication();
    }
}

void FolderMan::slotSetupPushNotifications(const Folder::Map &folders)
{
    for (auto *f : folders) {
        const AccountPtr account = f->accountState()->account();
        // An account already ready is connected at once. Otherwise the pushNotificationsReady
        // signal connects it later.
        slotConnectToPushNotifications(account);
        // UniqueConnection keeps several folders of one account from adding the same connection
        // again.
        connect(account.data(), &Account::pushNotificationsReady, this, &FolderMan::slotConnectToPushNotifications,
            Qt::UniqueConnection);
    }
}

void FolderMan::slotConnectToPushNotifications(const AccountPtr &account)
{
    // The slots are connected only when file notifications are usable. Otherwise a later ready
    // signal calls this again.
    if (!pushNotificationsFilesReady(account)) {
        return;
    }
    qCInfo(lcFolderMan) << "Push notifications ready";
    const auto pushNotifications = account->pushNotifications();
    // UniqueConnection makes repeated calls for the same account harmless.
    connect(pushNotifications, &PushNotifications::filesChanged, this, &FolderMan::slotProcessFilesPushNotification,
        Qt::UniqueConnection);
    connect(pushNotifications, &PushNotifications::fileIdsChanged, this,
        &FolderMan::slotProcessFileIdsPushNotification, Qt::UniqueConnection);
}

void FolderMan::slotProcessFilesPushNotification(Account *account)
{
    qCDebug(lcFolderMan) << "received notify_file push notification account=" << account->displayName();
    const auto folders = _folderMap;
    for (auto *f : folders) {
        // Every folder of the notifying account is scheduled, with no check of which files
        // changed.
        if (f->accountState()->account().data() != account) {
            continue;
        }
        qCInfo(lcFolderMan).nospace() << "scheduling sync folder=" << f->alias() << " account=" << account->displayName()
                                      << " reason=notify_file";
        scheduleFolder(f);
    }
}

void FolderMan::slotProcessFileIdsPushNotification(Account *account, const QList<qint64> &fileIds)
{
    qCDebug(lcFolderMan).nospace() << "received notify_file_id push notification account=" << account->displayName()
                                   << " fileIds=" << fileIds;
    const auto folders = _folderMap;
    for (auto *f : folders) {
        if (f->accountState()->account().data() != account) {
            continue;
        }
        // Only folders known to hold one of the reported ids are scheduled. The others are just
        // logged.
        if (f->hasFileIds(fileIds)) {
            qCInfo(lcFolderMan).nospace() << "scheduling sync folder=" << f->alias() << " account=" << account->displayName()
                                          << " reason=notify_file_id";
            scheduleFolder(f);
        } else {
            qCDebug(lcFolderMan).nospace() << "no matching file ids, ignoring folder=" << f->alias()
                                           << " account=" << account->displayName();
        }
    }
}

} // namespace TWC
