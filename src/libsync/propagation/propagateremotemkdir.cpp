/*
 * Creates a folder on the server for one sync item. start() goes straight to slotMkdir unless
 * _deleteExisting asks to remove a server file that holds the path first. That file is deleted
 * with an If-Match on its ETag; when the journal shows it changed since the last sync, its content
 * is first saved as a local conflict copy. slotMkdir carries out a pending local rename and sends
 * a MKCOL, which below an encrypted folder is prepared by PropagateUploadEncrypted under the
 * parent's lock. After the MKCOL and any unlock, a PROPFIND reads permissions and share state,
 * folders in encrypted trees get encrypted, and success() writes the journal metadata.
 */
#include "propagation/propagateremotemkdir.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "asserts.h"
#include "propagation/encryptfolderjob.h"
#include "transfers/propagateuploadencrypted.h"
#include "webdav/davnamespaces.h"
#include "webdav/deletejob.h"
#include "filesystem/filesystem.h"
#include "webdav/mkcoljob.h"
#include "webdav/propfindjob.h"
#include "remotepermissions.h"
#include "syncjournaldb.h"
#include "propagation/tallowinpropagator.h"
#include "transfers/getfilejob.h"
#include "utility.h"

#include <QDateTime>

#include <cerrno>

#include <fcntl.h>

namespace TWC {

Q_LOGGING_CATEGORY(lcPropagateRemoteMkdir, "vantory.sync.propagator.remotemkdir", QtInfoMsg)

PropagateRemoteMkdir::PropagateRemoteMkdir(TallowinPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateRemoteMkdir::start()
{
    // An aborted run sends nothing and calls no done() here.
    if (propagator()->_abortRequested) {
        return;
    }

    qCDebug(lcPropagateRemoteMkdir) << _item->_file;

    // The job is listed as active here; the answer handlers below remove it.
    propagator()->_activeJobList.append(this);

    if (!_deleteExisting) {
        slotMkdir();
        return;
    }
    // A file changed on the server since the last sync is saved locally before anything deletes
    // it.
    if (serverFileChangedSinceSync()) {
        keepServerFileAside();
        return;
    }
    deleteExisting(_item->_etag);
}

bool PropagateRemoteMkdir::serverFileChangedSinceSync() const
{
    SyncJournalFileRecord record;
    // True only when the item has an ETag and the journal holds a valid non-directory record with
    // a different one; e.g. journal "e1", discovery "e2" gives true. A missing ETag or record
    // gives false, and the file is deleted without a copy.
    return !_item->_etag.isEmpty() && propagator()->_journal->getFileRecord(_item->_file, &record) && record.isValid()
        && !record.isDirectory() && record._etag != _item->_etag;
}

// Only the version discovery saw (or that was just kept aside) makes room: a file changed on
// the server since then is never deleted unseen; the 412 ends the item softly.
void PropagateRemoteMkdir::deleteExisting(const QByteArray &etag)
{
    QMap<QByteArray, QByteArray> headers;
    // An empty ETag sends the DELETE without a condition; a given one is quoted, as HTTP entity
    // tags are.
    if (!etag.isEmpty()) {
        headers[QByteArrayLiteral("If-Match")] = '"' + etag + '"';
    }
    _job = new DeleteJob(propagator()->account(), propagator()->fullRemotePath(_item->_file), headers, this);
    // _job holds the generic job type, so it is cast back to DeleteJob to reach its finish signal.
    connect(qobject_cast<DeleteJob *>(_job.data()), &DeleteJob::finishedSignal, this,
        &PropagateRemoteMkdir::slotDeleteExistingFinished);
    _job->start();
}

// The file the new folder replaces was changed on the server since the last sync: its content
// goes into a local conflict copy beside the folder before the file is deleted there.
void PropagateRemoteMkdir::keepServerFileAside()
{
    // The download goes to a temporary name and becomes the conflict copy only once complete, so a
    // broken download leaves no partial copy.
    const QString tmpName = createDownloadTmpFileName(_item->_file);
    _asideTmpPath = propagator()->localEntry(tmpName);
    // An invalid path is never opened. O_TRUNC empties a temporary file left over from an earlier
    // run.
    _asideHandle = _asideTmpPath.isValid() ? _asideTmpPath.open(O_WRONLY | O_CREAT | O_TRUNC, 0666) : RootedPath::Handle();
    // The descriptor is wrapped unbuffered in _asideFile, so the GET writes straight through to
    // it.
    if (!_asideHandle.isValid() || !_asideFile.open(_asideHandle.fd(), QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        const QString error = _asideTmpPath.isValid() ? RootedPath::systemErrorString(errno) : _asideTmpPath.errorString();
        propagator()->_activeJobList.removeOne(this);
        done(SyncFileItem::NormalError, error, ErrorCategory::GenericError);
        return;
    }
    auto job = new GETFileJob(propagator()->account(), propagator()->fullRemotePath(_item->_file), &_asideFile, {}, {}, 0, this);
    connect(job, &GETFileJob::finishedSignal, this, &PropagateRemoteMkdir::slotServerFileKeptAside);
    // _job now points at the GET, so abort() cancels the download.
    _job = job;
    job->start();
}

void PropagateRemoteMkdir::slotServerFileKeptAside()
{
    auto job = qobject_cast<GETFileJob *>(_job.data());
    TWC_ENFORCE(job, "the finished request is this job's own");
    // The file is closed and the handle released before the temporary file is renamed or removed.
    _asideFile.close();
    _asideHandle.reset();

    // Every failure from here on removes the temporary file, leaves the active list, and ends the
    // item.
    const auto fail = [this](SyncFileItem::Status status, const QString &error, ErrorCategory category) {
        _asideTmpPath.removeFile();
        propagator()->_activeJobList.removeOne(this);
        done(status, error, category);
    };
    const auto err = job->reply()->error();
    // The GET fails on a network error or on its own error status; when both are present, the
    // job's status wins over classification.
    if (err != QNetworkReply::NoError || job->errorStatus() != SyncFileItem::NoStatus) {
        _item->_httpErrorCode = job->httpStatus();
        // 404: the file went meanwhile; nothing is left to keep, the next run sees it gone.
        const auto status = job->errorStatus() != SyncFileItem::NoStatus
            ? job->errorStatus()
            : classifyError(err, _item->_httpErrorCode, &propagator()->_anotherSyncNeeded);
        fail(status, job->errorString(), errorCategoryFromNetworkError(err));
        return;
    }

    // The server's modification time is used when given, the current time otherwise; the same time
    // goes into the conflict name.
    const time_t modTime = job->lastModified() > 0 ? job->lastModified() : QDateTime::currentSecsSinceEpoch();
    _asideTmpPath.setModTime(modTime);
    // The account's display name goes into the conflict name only when the server accepts uploaded
    // conflict files.
    const QString conflictName = Utility::makeConflictFileName(_item->_file, Utility::qDateTimeFromTime_t(modTime),
        propagator()->account()->capabilities().uploadConflictFiles() ? propagator()->account()->davDisplayName()
                                                                     : QString());
    const RootedPath conflictPath = propagator()->localEntry(conflictName);
    if (!_asideTmpPath.rename(conflictPath)) {
        // errno is read at once, before later calls can change it.
        const int renameErrno = errno;
        // An earlier run that ended before the file was deleted left the same copy.
        if (renameErrno != EEXIST || !FileSystem::fileEquals(_asideTmpPath.fullPath(), conflictPath.fullPath())) {
            fail(SyncFileItem::NormalError,
                conflictPath.isValid() ? RootedPath::systemErrorString(renameErrno) : conflictPath.errorString(),
                ErrorCategory::GenericError);
            return;
        }
        _asideTmpPath.removeFile();
    }
    emit propagator()->touchedFile(conflictPath.fullPath());
    qCInfo(lcPropagateRemoteMkdir) << "Kept the server's changed file" << _item->_file << "as" << conflictName;

    // The conflict record links the copy to the base path and, when the journal has a record
    // there, to its ETag, file id and modification time.
    ConflictRecord conflictRecord;
    conflictRecord._path = conflictName.toUtf8();
    conflictRecord._initialBasePath = _item->_file.toUtf8();
    SyncJournalFileRecord baseRecord;
    if (propagator()->_journal->getFileRecord(_item->_file, &baseRecord) && baseRecord.isValid()) {
        conflictRecord._baseEtag = baseRecord._etag;
        conflictRecord._baseFileId = baseRecord._fileId;
        conflictRecord._baseModtime = baseRecord._modtime;
    }
    propagator()->_journal->setConflictRecord(conflictRecord);
    propagator()->_anotherSyncNeeded = true;

    // The If-Match uses the ETag of the version just saved, not the one discovery saw.
    deleteExisting(job->etag());
}

// A folder cannot be made where the file still is; going on after a failed DELETE would only
// fail the MKCOL with a less telling error, or worse, report the type change as done.
void PropagateRemoteMkdir::slotDeleteExistingFinished()
{
    TWC_ENFORCE(_job, "the finished request is this job's own");

    const auto reply = _job->reply();
    const auto err = reply->error();
    const auto httpStatus = _job->httpStatus();

    // Request details are stored on the item only for failures; a 204 or 404 leaves earlier values
    // in place.
    if (err != QNetworkReply::NoError || (httpStatus != 204 && httpStatus != 404)) {
        _item->_httpErrorCode = httpStatus;
        _item->_responseTimeStamp = _job->responseTimestamp();
        _item->_requestId = _job->requestId();
    }

    // 404: nothing is in the way any more.
    if (err != QNetworkReply::NoError && err != QNetworkReply::ContentNotFoundError) {
        propagator()->_activeJobList.removeOne(this);
        done(classifyError(err, httpStatus, &propagator()->_anotherSyncNeeded), _job->errorString(),
            errorCategoryFromNetworkError(err));
        return;
    }
    // Any other success code fails the item, e.g. a 200.
    if (httpStatus != 204 && httpStatus != 404) {
        propagator()->_activeJobList.removeOne(this);
        done(SyncFileItem::NormalError,
            tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                .arg(httpStatus)
                .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()),
            ErrorCategory::GenericError);
        return;
    }

    // Only a 204 or 404 reaches the MKCOL.
    slotMkdir();
}

void PropagateRemoteMkdir::slotMkdir()
{
    // A pending rename (original path differing from the rename target) is done locally first;
    // adjustRenamedPath applies folder moves made earlier in this run.
    if (!_item->_originalFile.isEmpty() && !_item->_renameTarget.isEmpty() && _item->_renameTarget != _item->_originalFile) {
        const auto existingFile = propagator()->fullLocalPath(propagator()->adjustRenamedPath(_item->_originalFile));
        const auto targetFile = propagator()->fullLocalPath(_item->_renameTarget);
        QString renameError;
        if (!FileSystem::rename(existingFile, targetFile, &renameError)) {
            done(SyncFileItem::NormalError, renameError, ErrorCategory::GenericError);
            return;
        }
        emit propagator()->touchedFile(existingFile);
        emit propagator()->touchedFile(targetFile);
    }

    // The parent is the path up to the last slash, empty at top level; e.g. "a/b/c" gives "a/b".
    const auto slash = _item->_file.lastIndexOf(QLatin1Char('/'));
    const auto parentPath = slash >= 0 ? _item->_file.left(slash) : QString();
    SyncJournalFileRecord parentRec;
    // Only a false return from the journal read ends the item; the record is used below only for
    // its encrypted name.
    if (!propagator()->_journal->getFileRecord(parentPath, &parentRec)) {
        done(SyncFileItem::NormalError, {}, ErrorCategory::GenericError);
        return;
    }

    if (!hasEncryptedAncestor()) {
        slotStartMkcolJob();
        return;
    }

    // A folder inside an end-to-end encrypted folder gets an encrypted name in the parent's
    // metadata, written under the parent's lock; the MKCOL then carries the lock's token.
    const auto remoteParentPath = parentRec._e2eMangledName.isEmpty() ? parentPath : parentRec.e2eMangledName();
    _uploadEncrypted = new PropagateUploadEncrypted(propagator(), remoteParentPath, _item, this);
    // A finished preparation leads to the encrypted MKCOL; an error unlocks the parent if needed
    // and then ends the item with a fatal error.
    connect(_uploadEncrypted, &PropagateUploadEncrypted::finalized, this, &PropagateRemoteMkdir::slotStartEncryptedMkcolJob);
    connect(_uploadEncrypted, &PropagateUploadEncrypted::error, this, [this] {
        qCWarning(lcPropagateRemoteMkdir) << "Error setting up encryption.";
        propagator()->_activeJobList.removeOne(this);
        failAfterUnlock(SyncFileItem::FatalError, tr("Failed to create encrypted folder."), ErrorCategory::GenericError);
    });
    _uploadEncrypted->start();
}

void PropagateRemoteMkdir::failAfterUnlock(SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    // A preparation that failed after the metadata was stored still holds the parent's lock.
    if (_uploadEncrypted && _uploadEncrypted->isFolderLocked() && !_uploadEncrypted->isUnlockRunning()) {
        connect(_uploadEncrypted, &PropagateUploadEncrypted::folderUnlocked, this,
            [this, status, errorString, category] { done(status, errorString, category); });
        _uploadEncrypted->unlockFolder();
        return;
    }
    done(status, errorString, category);
}

void PropagateRemoteMkdir::slotStartEncryptedMkcolJob(const QString &path, const QString &filename, quint64 size)
{
    Q_UNUSED(path)
    Q_UNUSED(size)
    if (propagator()->_abortRequested) {
        return;
    }
    qCDebug(lcPropagateRemoteMkdir) << filename;

    QMap<QByteArray, QByteArray> headers;
    // The MKCOL carries the parent lock's token in the e2e-token header, and goes to the filename
    // the preparation finalized.
    headers[QByteArrayLiteral("e2e-token")] = _uploadEncrypted->folderToken();
    auto job = new MkColJob(propagator()->account(), propagator()->fullRemotePath(filename), headers, this);
    // Both outcomes reach one slot, which reads the reply itself.
    connect(job, &MkColJob::finishedWithError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    _job = job;
    _job->start();
}

void PropagateRemoteMkdir::slotStartMkcolJob()
{
    if (propagator()->_abortRequested) {
        return;
    }

    qCDebug(lcPropagateRemoteMkdir) << _item->_file;

    auto job = new MkColJob(propagator()->account(), propagator()->fullRemotePath(_item->_file), this);
    connect(job, &MkColJob::finishedWithError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    _job = job;
    _job->start();
}

void PropagateRemoteMkdir::slotMkcolJobFinished()
{
    // The job leaves the active list here; finalizeMkColJob re-adds it for the PROPFIND.
    propagator()->_activeJobList.removeOne(this);

    TWC_ENFORCE(_job, "the finished request is this job's own");

    const auto err = _job->reply()->error();
    _item->_httpErrorCode = _job->httpStatus();
    _item->_responseTimeStamp = _job->responseTimestamp();
    _item->_requestId = _job->requestId();
    // The file id is read from the response header for any status; it is empty when the header is
    // absent.
    _item->_fileId = _job->reply()->rawHeader("TW-FileId");

    // Only a failure leaves a text: a created folder (or one that exists, 405) is no error,
    // and a text on it would show the item as failed.
    if (err != QNetworkReply::NoError) {
        const QString jobError = _job->errorString();
        qCInfo(lcPropagateRemoteMkdir) << "mkcol job error string:" << _item->_errorString << jobError;
        if (_item->_httpErrorCode != 405) {
            _item->_errorString = jobError;
        }
    }

    // Reason phrase and path are copied now, because the lambda may run only after the unlock
    // answers.
    const auto reasonPhrase = _job->reply()->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    const auto jobPath = _job->path();
    if (_uploadEncrypted && _uploadEncrypted->isFolderLocked() && !_uploadEncrypted->isUnlockRunning()) {
        // The parent is released before anything else happens, also after a failed MKCOL.
        connect(_uploadEncrypted, &PropagateUploadEncrypted::folderUnlocked, this,
            [this, err, reasonPhrase, jobPath] { finalizeMkColJob(err, reasonPhrase, jobPath); });
        _uploadEncrypted->unlockFolder();
        return;
    }
    finalizeMkColJob(err, reasonPhrase, jobPath);
}

void PropagateRemoteMkdir::finalizeMkColJob(QNetworkReply::NetworkError error, const QString &reasonPhrase,
    const QString &jobPath)
{
    // A 405 means the folder exists and goes on like a 201; any other error is classified, and any
    // other success code, e.g. 200, fails with its reason phrase.
    if (_item->_httpErrorCode == 405) {
        qCDebug(lcPropagateRemoteMkdir) << "Folder" << jobPath << "already exists.";
    } else if (error != QNetworkReply::NoError) {
        done(classifyError(error, _item->_httpErrorCode, &propagator()->_anotherSyncNeeded), _item->_errorString,
            errorCategoryFromNetworkError(error));
        return;
    } else if (_item->_httpErrorCode != 201) {
        done(SyncFileItem::NormalError,
            tr("Wrong HTTP code returned by server. Expected 201, but received \"%1 %2\".")
                .arg(_item->_httpErrorCode)
                .arg(reasonPhrase),
            ErrorCategory::GenericError);
        return;
    }

    propagator()->_activeJobList.append(this);
    auto propfindJob = new PropfindJob(propagator()->account(), jobPath, this);
    // Permissions, share types and the mount-root flag are read back for the folder just created.
    propfindJob->setProperties({DavNamespaces::tw() + ":share-types", DavNamespaces::tw() + ":permissions",
        DavNamespaces::vy() + ":is-mount-root"});
    connect(propfindJob, &PropfindJob::result, this, [this, jobPath](const QVariantMap &result) {
        propagator()->_activeJobList.removeOne(this);
        // The mount-root property is consulted only when the server is known to provide it.
        _item->_remotePerm = RemotePermissions::fromServerString(result.value(QStringLiteral("permissions")).toString(),
            propagator()->account()->serverHasMountRootProperty() ? RemotePermissions::ConsultMountRoot
                                                                  : RemotePermissions::IgnoreMountRoot,
            result);
        // Any share type marks the folder as shared by this account; a Shared permission also
        // marks it shared.
        _item->_sharedByMe = !result.value(QStringLiteral("share-types")).toString().isEmpty();
        _item->_isShared = _item->_remotePerm.hasPermission(RemotePermissions::Shared) || _item->_sharedByMe;
        _item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();

        // _uploadEncrypted is set only for a folder created inside an encrypted folder; an item
        // marked encrypted is encrypted too.
        if (_uploadEncrypted || _item->isEncrypted()) {
            // A folder inside an encrypted folder is itself encrypted.
            propagator()->_activeJobList.append(this);
            // The first character of the job path is dropped before it is handed to
            // EncryptFolderJob.
            auto encryptJob = new EncryptFolderJob(propagator()->account(), propagator()->_journal, jobPath.mid(1),
                _item->_file, propagator()->remotePath(), _item->_fileId, propagator(), _item);
            encryptJob->setParent(this);
            connect(encryptJob, &EncryptFolderJob::finished, this, &PropagateRemoteMkdir::slotEncryptFolderFinished);
            encryptJob->start();
            return;
        }
        success();
    });
    // A failed PROPFIND ends the item with a normal error and no text, categorised from the
    // network error.
    connect(propfindJob, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this, [this](QNetworkReply *reply) {
        const auto err = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
        propagator()->_activeJobList.removeOne(this);
        done(SyncFileItem::NormalError, {}, errorCategoryFromNetworkError(err));
    });
    propfindJob->start();
}

void PropagateRemoteMkdir::slotEncryptFolderFinished(int status, EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus)
{
    if (status != EncryptFolderJob::Success) {
        done(SyncFileItem::FatalError, tr("Failed to encrypt a folder %1").arg(_item->_file), ErrorCategory::GenericError);
        return;
    }
    qCDebug(lcPropagateRemoteMkdir) << "Success making the new folder encrypted";
    propagator()->_activeJobList.removeOne(this);
    // Local and remote encryption status both take the job's result; the server capability is
    // recorded only for an encrypted item.
    _item->_e2eEncryptionStatus = encryptionStatus;
    _item->_e2eEncryptionStatusRemote = encryptionStatus;
    if (_item->isEncrypted()) {
        _item->_e2eEncryptionServerCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
            propagator()->account()->capabilities().clientSideEncryptionVersion());
    }
    success();
}

void PropagateRemoteMkdir::success()
{
    // The folder's ETag is only taken from its listing, so that a later run lists it.
    auto itemCopy = *_item;
    // Only the copy loses its ETag; _item keeps its own.
    itemCopy._etag.clear();
    const auto result = propagator()->updateMetadata(itemCopy);
    // A failed metadata write, or a placeholder conversion reporting the file as locked, ends the
    // item with a fatal error.
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error writing metadata to the database: %1").arg(result.error()),
            ErrorCategory::GenericError);
        return;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::FatalError, tr("The file %1 is currently in use").arg(_item->_file), ErrorCategory::GenericError);
        return;
    }

    done(SyncFileItem::Success, {}, ErrorCategory::NoError);
}

void PropagateRemoteMkdir::abort(PropagatorJob::AbortType abortType)
{
    // Whichever request _job points at is cancelled. An open conflict download is closed and its
    // temporary file removed, so an abort leaves no partial file.
    abortRequest(_job, abortType);
    if (_asideHandle.isValid()) {
        _asideFile.close();
        _asideHandle.reset();
        _asideTmpPath.removeFile();
    }
}

} // namespace TWC

#include "moc_propagateremotemkdir.cpp"
