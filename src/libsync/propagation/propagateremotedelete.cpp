/*
 * Deletes one item on the server and then drops its journal record. start() picks the path: an
 * item with an encrypted file name, or one that is itself encrypted, goes to an encryption helper
 * that rewrites folder metadata, and any other item gets a plain DeleteJob that
 * slotDeleteJobFinished judges. On both paths the job sits in the propagator's active job list
 * from the request until its answer, and leaves it before done() is called.
 */
#include "propagation/propagateremotedelete.h"

#include "asserts.h"
#include "propagation/propagateremotedeleteencrypted.h"
#include "propagation/propagateremotedeleteencryptedrootfolder.h"
#include "webdav/deletejob.h"
#include "config/logger.h"
#include "syncjournaldb.h"
#include "propagation/tallowinpropagator.h"
#include "utility.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcPropagateRemoteDelete, "vantory.sync.propagator.remotedelete", QtInfoMsg)

PropagateRemoteDelete::PropagateRemoteDelete(TallowinPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateRemoteDelete::start()
{
    qCInfo(lcPropagateRemoteDelete) << "Start propagate remote delete job for" << _item->_file;
    qCInfo(lcPermanentLog) << "delete" << _item->_file << _item->_discoveryResult;

    if (propagator()->_abortRequested) {
        return;
    }

    if (!_item->_encryptedFileName.isEmpty() || _item->isEncrypted()) {
        // Removing an entry of an end-to-end encrypted folder rewrites the folder's metadata
        // under its lock; a plain DELETE would leave the metadata naming a file that is gone.
        if (!_item->_encryptedFileName.isEmpty()) {
            // An item with an encrypted name gets the per-entry helper; an encrypted item without
            // such a name gets the root-folder helper.
            _deleteEncryptedHelper = new PropagateRemoteDeleteEncrypted(propagator(), _item, this);
        } else {
            _deleteEncryptedHelper = new PropagateRemoteDeleteEncryptedRootFolder(propagator(), _item, this);
        }
        // A successful helper finishes the item. On failure, a network error other than none or
        // 404 is classified as it would be for a plain DELETE; anything else, a 404 included, ends
        // as a normal, generic error.
        connect(_deleteEncryptedHelper, &BasePropagateRemoteDeleteEncrypted::finished, this, [this](bool success) {
            propagator()->_activeJobList.removeOne(this);
            if (success) {
                done(SyncFileItem::Success, {}, ErrorCategory::NoError);
                return;
            }
            const auto networkError = _deleteEncryptedHelper->networkError();
            auto status = SyncFileItem::NormalError;
            auto category = ErrorCategory::GenericError;
            if (networkError != QNetworkReply::NoError && networkError != QNetworkReply::ContentNotFoundError) {
                status = classifyError(networkError, _item->_httpErrorCode, &propagator()->_anotherSyncNeeded);
                category = errorCategoryFromNetworkError(networkError);
            }
            // The helper's own text wins; the fallback names the item's local path.
            auto text = _deleteEncryptedHelper->errorString();
            if (text.isEmpty()) {
                text = tr("Could not delete \"%1\" from its end-to-end encrypted folder.").arg(_item->_file);
            }
            done(status, text, category);
        });
        // The job is listed as active before the helper starts, and the lambda above removes it
        // before done().
        propagator()->_activeJobList.append(this);
        _deleteEncryptedHelper->start();
        return;
    }

    createDeleteJob(_item->_file);
}

void PropagateRemoteDelete::createDeleteJob(const QString &filename)
{
    auto remoteFilename = filename;
    // Only virtual files in suffix mode are renamed: chop drops as many characters as the suffix
    // has, so a placeholder named "x" plus the suffix maps back to the server name "x".
    if (_item->_type == ItemTypeVirtualFile) {
        const auto vfs = propagator()->syncOptions().vfs;
        if (vfs && vfs->mode() == Vfs::WithSuffix) {
            // The local name of a placeholder carries the suffix; the server's does not.
            remoteFilename.chop(vfs->fileSuffix().size());
        }
    }

    // Permanent deletion makes the DeleteJob skip the server's trash bin.
    const auto wantsPermanentDeletion = _item->_synchronizationOptions == SyncFileItem::SynchronizationOptions::WantsPermanentDeletion;
    qCInfo(lcPropagateRemoteDelete) << "Deleting file, local" << _item->_file << "remote" << remoteFilename
                                    << "wantsPermanentDeletion" << (wantsPermanentDeletion ? "true" : "false");

    const auto remotePath = propagator()->fullRemotePath(remoteFilename);
    QMap<QByteArray, QByteArray> headers;
    if (_item->_locked == SyncFileItemEnums::LockStatus::LockedItem) {
        // The token only counts for the resource the header names, and that is the one the
        // DELETE goes to, written as in the request line.
        const auto resource = Utility::concatUrlPath(propagator()->account()->davUrl(), remotePath).toEncoded();
        // Header layout: the resource URL in angle brackets, then the lock token in parentheses,
        // as WebDAV lock submission writes it.
        headers[QByteArrayLiteral("If")] = "<" + resource + "> (<opaquelocktoken:" + _item->_lockToken.toUtf8() + ">)";
    }

    // _job is a QPointer, so it reads as null once the DeleteJob is destroyed.
    _job = new DeleteJob(propagator()->account(), remotePath, headers, this);
    _job->setSkipTrashbin(wantsPermanentDeletion);
    connect(_job.data(), &DeleteJob::finishedSignal, this, &PropagateRemoteDelete::slotDeleteJobFinished);
    propagator()->_activeJobList.append(this);
    _job->start();
}

void PropagateRemoteDelete::abort(PropagatorJob::AbortType abortType)
{
    // Only the plain DELETE is handed to abortRequest; the encrypted helper is not passed here.
    abortRequest(_job, abortType);
}

void PropagateRemoteDelete::slotDeleteJobFinished()
{
    // Leaving the active list comes first, so every outcome below has left it.
    propagator()->_activeJobList.removeOne(this);

    TWC_ENFORCE(_job, "the finished request is this job's own");

    const auto err = _job->reply()->error();
    const auto httpStatus = _job->httpStatus();
    // Status, timestamp and request id are stored before judging, so an error report carries them.
    _item->_httpErrorCode = httpStatus;
    _item->_responseTimeStamp = _job->responseTimestamp();
    _item->_requestId = _job->requestId();

    if (err != QNetworkReply::NoError && err != QNetworkReply::ContentNotFoundError) {
        // classifyError gets a pointer to _anotherSyncNeeded and can set it.
        const auto status = classifyError(err, _item->_httpErrorCode, &propagator()->_anotherSyncNeeded);
        done(status, _job->errorString(), errorCategoryFromNetworkError(err));
        return;
    }

    // A 404 counts as done: the item is gone from the server already.
    if (httpStatus != 204 && httpStatus != 404) {
        // Any other success code fails the item, e.g. a 200 reports "200" with its reason phrase.
        done(SyncFileItem::NormalError,
            tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                .arg(_item->_httpErrorCode)
                .arg(_job->reply()->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()),
            ErrorCategory::GenericError);
        return;
    }

    // Below a directory moved earlier in this run the record moved along with the directory's.
    const QString movedPath = propagator()->adjustRenamedPath(_item->_originalFile);
    // Both the original path and, when an earlier folder move changed it, the adjusted path are
    // deleted. With folder A renamed to B earlier in this run, A/x is tried, then B/x. Either
    // failure fails the item.
    if (!propagator()->_journal->deleteFileRecord(_item->_originalFile, _item->isDirectory())
        || (movedPath != _item->_originalFile && !propagator()->_journal->deleteFileRecord(movedPath, _item->isDirectory()))) {
        qCWarning(lcPropagateRemoteDelete) << "could not delete file from local DB" << _item->_originalFile;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(_item->_originalFile),
            ErrorCategory::GenericError);
        return;
    }

    // The deletion is committed before success is reported.
    propagator()->_journal->commit(QStringLiteral("Remote Remove"));
    done(SyncFileItem::Success, {}, ErrorCategory::NoError);
}

} // namespace TWC

#include "moc_propagateremotedelete.cpp"
