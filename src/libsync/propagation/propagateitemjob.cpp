/*
 * Holds the shared life cycle of an item job and the error policy around it. scheduleSelfOrChild()
 * starts the job once, and the subclass's start() ends in done(). done() sets the item's status
 * and error text, reports client statuses to the account, updates or wipes the journal's error
 * blacklist, logs, emits itemCompleted and finished, and aborts the whole propagation on a fatal
 * error. createBlacklistEntry computes how long a failing item is held back, and classifyError
 * maps a failed request to an item status.
 */
#include "propagation/propagateitemjob.h"

#include "network/abstractnetworkjob.h"
#include "account/account.h"
#include "asserts.h"
#include "services/clientstatusreportingcommon.h"
#include "syncjournaldb.h"
#include "propagation/tallowinpropagator.h"

#include <QDateTime>
#include <QPointer>

#include <algorithm>

namespace TWC {

namespace {

    // Environment variables read the C way: decimal, 0x hexadecimal or 0 octal.
    qint64 envInteger(const char *name)
    {
        bool ok = false;
        // Base 0 lets the prefix choose: "32", "0x20" and "040" all give 32. Text that does not
        // parse, or an unset variable, gives 0.
        const qint64 value = qgetenv(name).toLongLong(&ok, 0);
        return ok ? value : 0;
    }

    qint64 blacklistMinimumTime()
    {
        // Read once per process. Anything below 25, including the 0 of an unset variable, becomes
        // 25 seconds.
        static const qint64 value = std::max<qint64>(envInteger("TALLOWIN_BLACKLIST_TIME_MIN"), 25);
        return value;
    }

    qint64 blacklistMaximumTime()
    {
        static const qint64 value = [] {
            const qint64 fromEnv = envInteger("TALLOWIN_BLACKLIST_TIME_MAX");
            // An unset or non-positive value gives a day, 86400 seconds. The maximum never falls
            // below the minimum, which std::clamp below needs.
            return std::max<qint64>(fromEnv > 0 ? fromEnv : 24 * 60 * 60, blacklistMinimumTime());
        }();
        return value;
    }

    SyncJournalErrorBlacklistRecord createBlacklistEntry(
        const SyncJournalErrorBlacklistRecord &old, const SyncFileItem &item)
    {
        SyncJournalErrorBlacklistRecord entry;
        // Each recorded failure raises the count by one on top of the old record's.
        entry._retryCount = old._retryCount + 1;
        entry._errorString = item._errorString;
        entry._lastTryModtime = item._modtime;
        entry._lastTryEtag = item._etag;
        entry._lastTryTime = QDateTime::currentSecsSinceEpoch();
        entry._path = item._file;
        entry._renameTarget = item._renameTarget;
        entry._requestId = item._requestId;
        entry._errorCategory = SyncJournalErrorBlacklistRecord::Normal;

        // Every failure in a row makes the next try wait five times longer.
        entry._ignoreDuration = old._ignoreDuration * 5;

        if (item._httpErrorCode == 403) {
            qCWarning(lcPropagator) << "Probably firewall error: " << item._httpErrorCode
                                    << ", blacklisting up to 1h only";
            // The 403 cap is applied before the clamp, so the result still lies between the
            // minimum and the maximum.
            entry._ignoreDuration = std::min<qint64>(entry._ignoreDuration, 60 * 60);
        } else if (item._httpErrorCode == 413 || item._httpErrorCode == 415) {
            qCWarning(lcPropagator) << "Fatal Error condition" << item._httpErrorCode
                                    << ", maximum blacklist ignore time!";
            entry._ignoreDuration = blacklistMaximumTime();
        }

        // Example with the default bounds 25 and 86400: an old duration of 0 gives 0, raised to
        // 25; then 125, 625, 3125, 15625, 78125, and 390625 cut to 86400.
        entry._ignoreDuration = std::clamp(entry._ignoreDuration, blacklistMinimumTime(), blacklistMaximumTime());

        // A soft error is recorded, so that a repeat escalates, but never makes the item wait.
        if (item._status == SyncFileItem::SoftError) {
            entry._ignoreDuration = 0;
        }

        if (item._httpErrorCode == 507) {
            // A 507 keeps its duration but is filed under a category of its own.
            entry._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
        }
        return entry;
    }

} // namespace

void blacklistUpdate(SyncJournalDb *journal, SyncFileItem &item)
{
    // Read first so the new entry builds on its retry count and duration.
    const SyncJournalErrorBlacklistRecord oldEntry = journal->errorBlacklistEntry(item._file);

    // Example: a NormalError with HTTP code 0 is not blacklisted unless _errorMayBeBlacklisted is
    // set, and any existing entry for the path is wiped.
    const bool mayBlacklist = item._errorMayBeBlacklisted
        || ((item._status == SyncFileItem::NormalError || item._status == SyncFileItem::SoftError
                || item._status == SyncFileItem::DetailError)
            && item._httpErrorCode != 0);

    if (mayBlacklist) {
        const auto newEntry = createBlacklistEntry(oldEntry, item);
        journal->setErrorBlacklistEntry(newEntry);

        // A soft error's duration is always 0, so it never takes this branch. A second soft error
        // in a row (retry count 2) becomes a NormalError instead.
        if (item._hasBlacklistEntry && newEntry._ignoreDuration > 0) {
            item._status = SyncFileItem::BlacklistedError;
            qCInfo(lcPropagator) << "blacklisting " << item._file << " for " << newEntry._ignoreDuration
                                 << ", retry count " << newEntry._retryCount;
        } else if (item._status == SyncFileItem::SoftError && newEntry._retryCount > 1) {
            qCWarning(lcPropagator) << "escalating soft error on " << item._file << " to normal error, "
                                    << item._httpErrorCode;
            item._status = SyncFileItem::NormalError;
        }
    } else if (oldEntry.isValid()) {
        journal->wipeErrorBlacklistEntry(item._file);
    }
}

SyncFileItem::Status classifyError(
    QNetworkReply::NetworkError nerror, int httpCode, bool *anotherSyncNeeded, const QByteArray &errorBody)
{
    // Callers may pass only a failed request.
    TWC_ASSERT(nerror != QNetworkReply::NoError);

    if (nerror == QNetworkReply::RemoteHostClosedError) {
        // The connection dropped mid-request: worth a retry in the next run, not the end of this one.
        return SyncFileItem::NormalError;
    }
    // Covers QNetworkReply's connection and proxy codes, from ConnectionRefusedError to
    // UnknownProxyError. RemoteHostClosedError is inside this range and was handled above.
    if (nerror > QNetworkReply::NoError && nerror <= QNetworkReply::UnknownProxyError) {
        // No server to talk to: the whole run is pointless.
        return SyncFileItem::FatalError;
    }
    if (httpCode == 503) {
        // Maintenance mode stops the run; an unavailable external storage only fails the item.
        static const QByteArray serviceUnavailable = QByteArrayLiteral(">Sabre\\DAV\\Exception\\ServiceUnavailable<");
        static const QByteArray storageUnavailable = QByteArrayLiteral("Storage is temporarily not available");
        // Example: a 503 body with the exception marker and without the storage phrase is fatal; a
        // body with both, or with neither, gives a NormalError.
        if (errorBody.contains(serviceUnavailable) && !errorBody.contains(storageUnavailable)) {
            return SyncFileItem::FatalError;
        }
        return SyncFileItem::NormalError;
    }
    if (httpCode == 412) {
        // The file changed on the server since discovery: the next run sees the new state.
        return SyncFileItem::SoftError;
    }
    if (httpCode == 423) {
        // The flag pointer may be null, in which case it is left unset.
        if (anotherSyncNeeded) {
            *anotherSyncNeeded = true;
        }
        return SyncFileItem::FileLocked;
    }
    // Any other code gives a NormalError.
    return SyncFileItem::NormalError;
}

PropagateItemJob::PropagateItemJob(TallowinPropagator *propagator, const SyncFileItemPtr &item)
    : PropagatorJob(propagator)
    , _item(item)
{
    // Jobs inside an encrypted folder all rewrite the folder's one metadata file.
    _parallelism = (_item->isEncrypted() || hasEncryptedAncestor()) ? WaitForFinished : FullParallelism;
}

PropagateItemJob::~PropagateItemJob()
{
    // Keeps the propagator's active list from holding a pointer to a deleted job; without a
    // propagator there is no list to change.
    if (auto *p = propagator()) {
        p->_activeJobList.removeAll(this);
    }
}

bool PropagateItemJob::scheduleSelfOrChild()
{
    // Only a NotYetStarted job is started, so start() runs at most once. Running is set before
    // start(), since start() may end in done() and set Finished.
    if (_state != NotYetStarted) {
        return false;
    }
    qCInfo(lcPropagator) << "Starting" << _item->_instruction << "propagation of" << _item->destination()
                         << "by" << this;

    _state = Running;
    start();
    return true;
}

bool PropagateItemJob::recordMetadata(const SyncFileItem &item, Vfs::UpdateMetadataTypes updateType,
    ErrorCategory category)
{
    const auto result = propagator()->updateMetadata(item, updateType);
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()), category);
        return false;
    }
    // A file in use counts as a failure of this call, but only as a soft error.
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(item._file), category);
        return false;
    }
    return true;
}

void PropagateItemJob::done(SyncFileItem::Status statusArg, const QString &errorString, ErrorCategory category)
{
    // The status is written before reportClientStatuses(), which reads it.
    _state = Finished;
    _item->_status = statusArg;

    reportClientStatuses();

    // For a restoration, a success becomes Restoration, and a failure appends its text to the
    // restore message already in _errorString. Any other item takes the text only when it has none
    // yet.
    if (_item->_isRestoration) {
        if (_item->_status == SyncFileItem::Success || _item->_status == SyncFileItem::Conflict) {
            _item->_status = SyncFileItem::Restoration;
        } else {
            _item->_errorString += tr("; Restoration Failed: %1").arg(errorString);
        }
    } else if (_item->_errorString.isEmpty()) {
        _item->_errorString = errorString;
    }

    // The QPointer becomes null if the propagator is destroyed during the emits below, and each
    // later use checks it.
    QPointer<TallowinPropagator> prop = propagator();
    if (prop && prop->_abortRequested
        && (_item->_status == SyncFileItem::NormalError || _item->_status == SyncFileItem::FatalError)) {
        // An abort cuts requests off; that is no reason to make the item wait.
        _item->_status = SyncFileItem::SoftError;
    }

    // blacklistUpdate may turn the status into BlacklistedError or NormalError, and that changed
    // status is what gets logged and emitted.
    switch (_item->_status) {
    case SyncFileItem::SoftError:
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
    case SyncFileItem::DetailError:
        if (prop) {
            blacklistUpdate(prop->_journal, *_item);
        }
        break;
    case SyncFileItem::Success:
    case SyncFileItem::Restoration:
        if (prop && _item->_hasBlacklistEntry) {
            // The original path is wiped too, so a renamed item leaves no entry under either name.
            prop->_journal->wipeErrorBlacklistEntry(_item->_file);
            if (_item->_originalFile != _item->_file) {
                prop->_journal->wipeErrorBlacklistEntry(_item->_originalFile);
            }
        }
        break;
    default:
        break;
    }

    if (_item->hasErrorStatus()) {
        qCWarning(lcPropagator) << "Could not complete propagation of" << _item->destination() << "by" << this
                                << "with status" << _item->_status << "and error:" << _item->_errorString;
    } else {
        qCInfo(lcPropagator) << "Completed propagation of" << _item->destination() << "by" << this
                             << "with status" << _item->_status;
    }

    if (prop) {
        emit prop->itemCompleted(_item, category);
    }
    emit finished(_item->_status);

    // A fatal error stops the whole run, but only after this item has reported its outcome.
    if (_item->_status == SyncFileItem::FatalError && prop) {
        prop->abort();
    }
}

QString PropagateItemJob::restoreJobMsg() const
{
    // Only a restoration item's error text counts as its restore message; otherwise the answer is
    // empty.
    return _item->_isRestoration ? _item->_errorString : QString();
}

void PropagateItemJob::setRestoreJobMsg(const QString &msg)
{
    // The default empty text clears the message while still marking the item as a restoration.
    _item->_isRestoration = true;
    _item->_errorString = msg;
}

bool PropagateItemJob::hasEncryptedAncestor() const
{
    auto *prop = propagator();
    // Without a journal, or when no encrypted folders may exist, no lookup is made.
    if (!prop || !prop->_journal || !prop->mayHaveEncryptedFolders()) {
        return false;
    }
    SyncJournalFileRecord record;
    return prop->_journal->findEncryptedAncestorForRecord(_item->_file, &record) && record.isValid()
        && record.isE2eEncrypted();
}

void PropagateItemJob::reportClientStatuses()
{
    auto *prop = propagator();
    if (!prop || !prop->account()) {
        return;
    }
    const auto account = prop->account();
    const bool upload = _item->_direction == SyncFileItem::Up;
    if (_item->_status == SyncFileItem::FileNameClash) {
        // A name clash is reported only for downloads; an upload returns without a report.
        if (!upload) {
            account->reportClientStatus(ClientStatusReportingStatus::DownloadError_ConflictInvalidCharacters);
        }
        return;
    }
    if (_item->_status == SyncFileItem::FileNameInvalid) {
        account->reportClientStatus(ClientStatusReportingStatus::DownloadError_ConflictInvalidCharacters);
        return;
    }
    const int code = _item->_httpErrorCode;
    // These codes mean there is no server failure to report.
    if (code == 0 || code == 200 || code == 201 || code == 204) {
        return;
    }
    if (!upload) {
        account->reportClientStatus(ClientStatusReportingStatus::DownloadError_ServerError);
        return;
    }
    // Example: a 415 whose exception name contains UnsupportedMediaType and whose message contains
    // "Virus" counts as a detected virus; the same with a 500 is reported as an upload server
    // error.
    const bool virusDetected = (code == 400 || code == 415) && !_item->_errorExceptionName.isEmpty()
        && !_item->_errorExceptionMessage.isEmpty()
        && _item->_errorExceptionName.contains(QStringLiteral("UnsupportedMediaType"))
        && _item->_errorExceptionMessage.contains(QStringLiteral("virus"), Qt::CaseInsensitive);
    account->reportClientStatus(virusDetected ? ClientStatusReportingStatus::UploadResult_VirusDetected
                                              : ClientStatusReportingStatus::UploadError_ServerError);
}

void PropagateItemJob::abortRequest(AbstractNetworkJob *job, AbortType abortType)
{
    // A job without a reply has nothing to cancel.
    if (job && job->reply()) {
        job->reply()->abort();
    }

    if (abortType == AbortType::Asynchronous) {
        // A synchronous abort emits nothing.
        emit abortFinished();
    }
}

void PropagateItemJob::slotRestoreJobFinished(SyncFileItem::Status status)
{
    QString msg;
    if (_restoreJob) {
        msg = _restoreJob->restoreJobMsg();
        // The message is taken from the restore job, and its text is then cleared there.
        _restoreJob->setRestoreJobMsg();
    }

    // A successful restore ends this item as a SoftError that carries the restore message. A
    // failed restore passes its own status on, with the message wrapped in a fuller explanation.
    if (status == SyncFileItem::Success || status == SyncFileItem::Conflict || status == SyncFileItem::Restoration) {
        done(SyncFileItem::SoftError, msg, ErrorCategory::GenericError);
    } else {
        done(status, tr("A file or folder was removed from a read only share, but restoring failed: %1").arg(msg),
            ErrorCategory::GenericError);
    }
}

} // namespace TWC

#include "moc_propagateitemjob.cpp"
