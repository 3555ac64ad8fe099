/*
 * Uploads a file in chunks. When the journal holds an upload folder made for the same modification
 * time and size, the code lists that folder, keeps the unbroken run of chunks from number 1,
 * deletes the others and continues from there. Otherwise it makes a new folder with MKCOL, giving
 * the total length and the destination. It then PUTs one chunk at a time, and each finished PUT
 * starts the next. Last, a MOVE of the folder's "/.file" to the destination joins the chunks,
 * carrying the conditions and the checksum. The job is in the propagator's _activeJobList exactly
 * while one of its requests is running.
 */
#include "transfers/propagateuploadfileng.h"

#include "account/account.h"
#include "asserts.h"
#include "webdav/deletejob.h"
#include "filesystem/filesystem.h"
#include "filesystembase.h"
#include "webdav/lscoljob.h"
#include "webdav/mkcoljob.h"
#include "webdav/movejob.h"
#include "transfers/putfilejob.h"
#include "transfers/replyhelpers.h"
#include "syncjournaldb.h"
#include "propagation/tallowinpropagator.h"
#include "transfers/uploaddevice.h"
#include "utility.h"

#include <QDir>
#include <QHash>
#include <QNetworkReply>

#include <algorithm>
#include <memory>

namespace TWC {

// Logs at info level and above unless the logging rules set otherwise.
Q_LOGGING_CATEGORY(lcPropagateUploadNG, "vantory.sync.propagator.upload.ng", QtInfoMsg)

PropagateUploadFileNG::PropagateUploadFileNG(TallowinPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateUploadFileCommon(propagator, item)
{
}

// Moves the shared chunk size halfway toward the size that would have taken the target time,
// clamped to the minimum and maximum. For example, with a target of 60000 ms, 10 MB sent in 29999
// ms gives a prediction of 10 MB × 60000 / 30000 = 20 MB, so a current size of 10 MB becomes 15
// MB. A target of zero or less keeps the size fixed.
qint64 PropagateUploadFileNG::nudgedChunkSize(qint64 current, qint64 sentBytes, qint64 elapsedMs,
    const SyncOptions &options)
{
    const qint64 target = options.targetChunkUploadDuration.count();
    if (target <= 0) {
        return current;
    }
    // The extra millisecond keeps the division defined for a chunk that took 0 ms.
    const qint64 ms = elapsedMs + 1;
    const qint64 predicted = sentBytes * target / ms;
    const qint64 proposal = current / 2 + predicted / 2;
    // The upper bound is never below the minimum, so std::clamp always gets a valid range.
    return std::clamp(proposal, qint64(options.minChunkSize()), qint64(std::max(options.minChunkSize(), options.maxChunkSize())));
}

// One folder per account user and transfer id, under the server's uploads tree. A resumed upload
// finds its folder again through the transfer id kept in the journal.
QUrl PropagateUploadFileNG::chunkUploadFolderUrl() const
{
    const auto account = propagator()->account();
    return Utility::concatUrlPath(account->url(),
        QStringLiteral("remote.php/dav/uploads/") + account->davUser() + QLatin1Char('/') + QString::number(_transferId));
}

// Chunk names are the numbers padded with zeros to five digits: chunk 7 becomes "00007".
// slotPropfindIterate reads them back with toLongLong, so the padding makes no difference when
// resuming.
QUrl PropagateUploadFileNG::chunkUrl(int chunk) const
{
    return Utility::concatUrlPath(chunkUploadFolderUrl(), QStringLiteral("%1").arg(chunk, 5, 10, QLatin1Char('0')));
}

// The full DAV URL of the target file, percent-encoded except for slashes. For example, "Docs/a
// b.txt" under the DAV URL becomes ".../Docs/a%20b.txt".
QByteArray PropagateUploadFileNG::destinationHeader() const
{
    const auto prop = propagator();
    const auto davUrl = Utility::trailingSlashPath(prop->account()->davUrl().toString());
    const auto remotePath = Utility::noLeadingSlashPath(prop->fullRemotePath(_fileToUpload._file));
    return (davUrl + QString::fromUtf8(QUrl::toPercentEncoding(remotePath, "/"))).toUtf8();
}

void PropagateUploadFileNG::doStartUpload()
{
    const auto prop = propagator();
    // Taken off the list in slotPropfindFinished, slotMkColFinished or
    // slotPropfindFinishedWithError (fatal case), depending on the path taken.
    prop->_activeJobList.append(this);

    const auto progressInfo = prop->_journal->getUploadInfo(_item->_file);
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    }
    // A folder is reused only when it was made for a file with the same modification time and size
    // as now. Its chunks then hold bytes of this version of the file.
    if (progressInfo._valid && progressInfo.isChunked() && progressInfo._modtime == _item->_modtime
        && progressInfo._size == _item->_size) {
        _transferId = progressInfo._transferid;
        auto job = new LsColJob(prop->account(), chunkUploadFolderUrl());
        _networkJobs.append(job);
        // Asks for the content length of each entry; slotPropfindFinished decides from these sizes
        // which chunks can be kept.
        job->setProperties({ QByteArrayLiteral("resourcetype"), QByteArrayLiteral("getcontentlength") });
        connect(job, &LsColJob::finishedWithoutError, this, &PropagateUploadFileNG::slotPropfindFinished);
        connect(job, &LsColJob::finishedWithError, this, &PropagateUploadFileNG::slotPropfindFinishedWithError);
        connect(job, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
        connect(job, &LsColJob::directoryListingIterated, this, &PropagateUploadFileNG::slotPropfindIterate);
        job->start();
        return;
    }
    if (progressInfo._valid && progressInfo.isChunked()) {
        // The file changed since the folder was filled: its chunks are of no use any more.
        _transferId = progressInfo._transferid;
        // The stale folder's DELETE runs on its own: it is not in _networkJobs and nothing waits
        // for its result before the new upload starts.
        deleteUploadFolder();
    }
    startNewUpload();
}

// Nothing listens to this job's result, so a failed delete leaves the folder behind without ending
// the upload.
void PropagateUploadFileNG::deleteUploadFolder()
{
    auto job = new DeleteJob(propagator()->account(), chunkUploadFolderUrl(), {}, this);
    job->start();
}

void PropagateUploadFileNG::slotPropfindIterate(const QString &name, const QMap<QString, QString> &properties)
{
    // The listing includes the folder itself; only its entries are chunks.
    if (name == chunkUploadFolderUrl().path(QUrl::FullyDecoded)) {
        return;
    }
    const auto fileName = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    bool ok = false;
    const qint64 chunkId = fileName.toLongLong(&ok);
    // Entries whose names are not numbers are not chunks of this upload.
    if (!ok) {
        return;
    }
    bool sizeOk = false;
    qint64 size = properties.value(QStringLiteral("getcontentlength")).toLongLong(&sizeOk);
    if (!sizeOk) {
        // A size that cannot be read counts as 0, and slotPropfindFinished rejects a chunk of size
        // 0.
        size = 0;
    }
    // Keyed by the parsed number, so "00003" is stored as chunk 3. The name is kept so the exact
    // entry can be deleted.
    _chunksOnServer[chunkId] = ServerChunkInfo { size, fileName };
}

void PropagateUploadFileNG::slotPropfindFinished()
{
    auto job = qobject_cast<LsColJob *>(sender());
    const auto prop = propagator();
    slotJobDestroyed(job);
    prop->_activeJobList.removeOne(this);

    _nextChunk = 1;
    _sent = 0;
    // Only chunks this upload could have sent at their place are worth keeping: an empty
    // chunk, one longer than any chunk of the run or one that runs past the end of the file
    // would put other bytes at the following offsets than the file has there.
    bool sizesMatch = true;
    const qint64 maxChunkSize = prop->syncOptions().maxChunkSize();
    // Walks the chunks 1, 2, 3 … for as long as they exist. For example, with a 25 MB file and
    // chunks 1 and 2 of 10 MB plus chunk 4 of 5 MB, chunks 1 and 2 are kept, _sent becomes 20 MB
    // and _nextChunk becomes 3. Chunk 4 stays in the map and is deleted below.
    for (auto it = _chunksOnServer.find(_nextChunk); it != _chunksOnServer.end(); it = _chunksOnServer.find(_nextChunk)) {
        const qint64 size = it->second.size;
        if (size <= 0 || size > maxChunkSize || size > _fileToUpload._size - _sent) {
            sizesMatch = false;
            // The rejected size is still added, so a chunk that runs past the end of the file
            // leaves _sent above the file size and gets the more serious log message below.
            _sent += size;
            break;
        }
        _sent += size;
        _chunksOnServer.erase(it);
        ++_nextChunk;
    }

    if (!sizesMatch || _sent > _fileToUpload._size) {
        if (_sent > _fileToUpload._size) {
            qCCritical(lcPropagateUploadNG).nospace()
                << "Inconsistency while resuming " << _item->_file << ": the size on the server (" << _sent
                << ") is bigger than the size of the file (" << _fileToUpload._size << ")";
        } else {
            qCWarning(lcPropagateUploadNG) << "Chunk" << _nextChunk << "of" << _item->_file
                                           << "on the server does not fit the file; starting afresh";
        }
        _chunksOnServer.clear();
        deleteUploadFolder();
        // Listed again because it was removed above; slotMkColFinished removes it once the new
        // folder exists.
        prop->_activeJobList.append(this);
        startNewUpload();
        return;
    }

    qCInfo(lcPropagateUploadNG).nospace() << "Resuming " << _item->_file << " from chunk " << _nextChunk
                                          << "; sent =" << _sent;

    // Whatever is left after the gap or the bad chunk is deleted before uploading resumes.
    // slotDeleteJobFinished goes on only after every DELETE has answered.
    if (!_chunksOnServer.empty()) {
        QList<qint64> numbers;
        for (const auto &entry : _chunksOnServer) {
            numbers.append(entry.first);
        }
        qCInfo(lcPropagateUploadNG) << "To Delete" << numbers;
        prop->_activeJobList.append(this);
        _chunkDeleteFailed = false;
        for (const auto &entry : _chunksOnServer) {
            auto deleteJob = new DeleteJob(prop->account(),
                Utility::concatUrlPath(chunkUploadFolderUrl(), entry.second.fileName), {}, this);
            connect(deleteJob, &DeleteJob::finishedSignal, this, &PropagateUploadFileNG::slotDeleteJobFinished);
            _networkJobs.append(deleteJob);
            deleteJob->start();
        }
        _chunksOnServer.clear();
        return;
    }
    startNextChunk();
}

void PropagateUploadFileNG::slotPropfindFinishedWithError()
{
    auto job = qobject_cast<LsColJob *>(sender());
    const auto prop = propagator();
    slotJobDestroyed(job);
    _chunksOnServer.clear();
    const auto reply = job->reply();
    // A listing answered without a network error but not as a listing is no reason to stop.
    const auto status = reply->error() == QNetworkReply::NoError
        ? SyncFileItem::NormalError
        : classifyError(reply->error(), job->httpStatus(),
            &prop->_anotherSyncNeeded);
    if (status == SyncFileItem::FatalError) {
        _item->_requestId = job->requestId();
        prop->_activeJobList.removeOne(this);
        abortWithError(status, job->errorStringParsingBody());
        return;
    }
    startNewUpload();
}

void PropagateUploadFileNG::slotDeleteJobFinished()
{
    auto job = qobject_cast<DeleteJob *>(sender());
    TWC_ENFORCE(job, "only the DELETE job reports here");
    const auto prop = propagator();
    _networkJobs.removeAll(job);

    const auto reply = job->reply();
    // A DELETE without a reply is treated as an unknown network error.
    const auto error = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    // A chunk that is already gone (404) counts as deleted.
    if (error != QNetworkReply::NoError && error != QNetworkReply::ContentNotFoundError) {
        const auto status = classifyError(error, job->httpStatus());
        if (status == SyncFileItem::FatalError) {
            _item->_requestId = job->requestId();
            abortWithError(status, job->errorString());
            return;
        }
        qCWarning(lcPropagateUploadNG) << "DeleteJob errored out" << job->errorString() << reply->url();
        _chunkDeleteFailed = true;
    }

    // DELETEs run in parallel; only the last one to answer decides how to go on.
    if (!_networkJobs.isEmpty()) {
        return;
    }
    // If any chunk could not be deleted, the upload starts over in a fresh folder instead of
    // continuing next to a chunk that may still be there.
    if (_chunkDeleteFailed) {
        startNewUpload();
        return;
    }
    prop->_activeJobList.removeOne(this);
    startNextChunk();
}

void PropagateUploadFileNG::startNewUpload()
{
    const auto prop = propagator();
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    }
    // Mixes a random number with the modification time, the size and a hash of the path, so
    // repeated uploads of one file get different folders.
    _transferId = uint(Utility::rand()) ^ uint(_item->_modtime) ^ (uint(_fileToUpload._size) << 16)
        ^ uint(qHash(_fileToUpload._file, 0));
    _sent = 0;
    _nextChunk = 1;
    prop->reportProgress(*_item, 0);

    // Written and committed before the MKCOL, so a later run can find this folder and resume from
    // it even if this run stops partway.
    SyncJournalDb::UploadInfo pi;
    pi._valid = true;
    pi._chunk = 0;
    pi._transferid = _transferId;
    pi._modtime = _item->_modtime;
    pi._errorCount = 0;
    pi._contentChecksum = _item->_checksumHeader;
    pi._size = _item->_size;
    prop->_journal->setUploadInfo(_item->_file, pi);
    prop->_journal->commit(QStringLiteral("Upload info"));

    QMap<QByteArray, QByteArray> headers;
    headers[QByteArrayLiteral("TW-Total-Length")] = QByteArray::number(_fileToUpload._size);
    headers[QByteArrayLiteral("Destination")] = destinationHeader();
    auto job = new MkColJob(prop->account(), chunkUploadFolderUrl(), headers, this);
    connect(job, &MkColJob::finishedWithError, this, &PropagateUploadFileNG::slotMkColFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateUploadFileNG::slotMkColFinished);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
    job->start();
}

void PropagateUploadFileNG::slotMkColFinished()
{
    auto job = qobject_cast<MkColJob *>(sender());
    const auto prop = propagator();
    prop->_activeJobList.removeOne(this);
    slotJobDestroyed(job);
    const auto reply = job->reply();
    _item->_httpErrorCode = job->httpStatus();
    // Only 201 counts as success. Any other status that came without a network error ends the
    // upload as a normal error.
    if (reply->error() != QNetworkReply::NoError || _item->_httpErrorCode != 201) {
        _item->_requestId = job->requestId();
        const auto status = reply->error() == QNetworkReply::NoError
            ? SyncFileItem::NormalError
            : classifyError(reply->error(), _item->_httpErrorCode, &prop->_anotherSyncNeeded);
        abortWithError(status, job->errorStringParsingBody());
        return;
    }
    startNextChunk();
}

void PropagateUploadFileNG::startNextChunk()
{
    const auto prop = propagator();
    if (prop->_abortRequested) {
        return;
    }
    // The propagator's chunk size, cut down to what remains of the file. For example, a 25 MB file
    // with 20 MB sent and a 10 MB chunk size sends 5 MB. Once nothing remains, which is at once
    // for an empty file, the upload moves on to assembly.
    _sendingChunkSize = qMin(prop->_chunkSize, _fileToUpload._size - _sent);
    if (_sendingChunkSize <= 0) {
        finishUpload();
        return;
    }

    auto device = openUploadDevice(_sent, _sendingChunkSize);
    if (!device) {
        // openUploadDevice has already ended the upload when it returns null.
        return;
    }

    QMap<QByteArray, QByteArray> headers;
    headers[QByteArrayLiteral("TW-Chunk-Offset")] = QByteArray::number(_sent);
    headers[QByteArrayLiteral("Destination")] = destinationHeader();
    headers[QByteArrayLiteral("TW-Total-Length")] = QByteArray::number(_fileToUpload._size);
    // _sent already counts this chunk while it is travelling; slotUploadProgress and the resume
    // logic rely on that.
    _sent += _sendingChunkSize;

    // The device belongs to the job after the move; this raw pointer only serves to connect its
    // progress slot.
    const auto devicePtr = device.get();
    auto job = new PUTFileJob(prop->account(), chunkUrl(_nextChunk), std::move(device), headers, _nextChunk, this);
    _networkJobs.append(job);
    connect(job, &PUTFileJob::finishedSignal, this, &PropagateUploadFileNG::slotPutFinished);
    connect(job, &PUTFileJob::uploadProgress, this, &PropagateUploadFileNG::slotUploadProgress);
    connect(job, &PUTFileJob::uploadProgress, devicePtr, &UploadDevice::slotJobUploadProgress);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
    job->start();
    prop->_activeJobList.append(this);
    ++_nextChunk;
}

void PropagateUploadFileNG::slotPutFinished()
{
    auto job = qobject_cast<PUTFileJob *>(sender());
    TWC_ENFORCE(job, "only chunk uploads report here");
    const auto prop = propagator();
    slotJobDestroyed(job);
    prop->_activeJobList.removeOne(this);

    // After the last chunk or an abort, late answers must not start another chunk.
    if (_hasFinished) {
        return;
    }

    const auto reply = job->reply();
    if (reply->error() != QNetworkReply::NoError) {
        _item->_httpErrorCode = job->httpStatus();
        _item->_requestId = job->requestId();
        const auto device = qobject_cast<UploadDevice *>(job->device());
        // The device reports that the file changed while this chunk was being read. A new sync is
        // requested to pick up the new version.
        if (device && device->changedWhileRead()) {
            // Broken off on purpose: the chunk would not have been one version of the file.
            prop->_anotherSyncNeeded = true;
            abortWithError(SyncFileItem::SoftError, tr("Local file changed during sync."));
            return;
        }
        failWithServerException(job);
        return;
    }

    if (job->device() && !job->device()->atEnd()) {
        // The server took the chunk although not all of it went out; counting it as sent
        // would assemble a file with a piece missing.
        qCWarning(lcPropagateUploadNG) << "Chunk" << job->chunkNumber() << "of" << _item->_file << "was not sent whole";
        prop->_anotherSyncNeeded = true;
        abortWithError(SyncFileItem::SoftError, tr("Local file changed during sync."));
        return;
    }

    // The new size is stored on the propagator, so it also applies to the chunks of later uploads.
    prop->_chunkSize = nudgedChunkSize(prop->_chunkSize, _sendingChunkSize, job->msSinceStart(), prop->syncOptions());
    qCInfo(lcPropagateUploadNG) << "Chunked upload of" << _sendingChunkSize << "bytes took" << job->msSinceStart() + 1
                                << "ms, desired is" << qint64(prop->syncOptions().targetChunkUploadDuration.count())
                                << "ms, expected good chunk size is"
                                << _sendingChunkSize * qint64(prop->syncOptions().targetChunkUploadDuration.count())
                / (job->msSinceStart() + 1)
                                << "bytes and nudged next chunk size to " << prop->_chunkSize << "bytes";

    // The last chunk has been acknowledged once _sent equals the file size.
    _hasFinished = _sent == _fileToUpload._size;

    if (!checkLocalFileAfterRequest(_hasFinished)) {
        return;
    }

    // A chunk that got through shows the upload is making progress, so the item's blacklist entry
    // and the journal's error count are reset.
    if (!_hasFinished) {
        if (_item->_hasBlacklistEntry) {
            prop->_journal->wipeErrorBlacklistEntry(_item->_file);
            _item->_hasBlacklistEntry = false;
        }
        auto info = prop->_journal->getUploadInfo(_item->_file);
        info._errorCount = 0;
        prop->_journal->setUploadInfo(_item->_file, info);
        prop->_journal->commit(QStringLiteral("Upload info"));
    }
    // Sends the next chunk, or calls finishUpload once _sent has reached the size.
    startNextChunk();
}

void PropagateUploadFileNG::finishUpload()
{
    // Set here so that chunk answers arriving late do not restart sending while the checksums are
    // awaited.
    _hasFinished = true;
    // Every byte is on the server; the MOVE declares the whole file's checksum, which was
    // read beside the chunks.
    whenChecksumsReady([this] { startAssembly(); });
}

void PropagateUploadFileNG::startAssembly()
{
    const auto prop = propagator();
    // A decoded server path, not a URL: the MOVE is given the destination in this form.
    const auto destination = QDir::cleanPath(prop->account()->davUrl().path(QUrl::FullyDecoded)
        + prop->fullRemotePath(_fileToUpload._file));

    auto headers = PropagateUploadFileCommon::headers();
    // The MOVE's own resource is the upload folder's file; the conditions are about the
    // destination: its ETag as discovery saw it, or that nothing is there yet.
    const auto ifMatch = headers.take(QByteArrayLiteral("If-Match"));
    // "Nothing must be there yet" becomes "Overwrite: F" on the MOVE, since the If-None-Match
    // header would apply to the upload folder's file.
    if (!headers.take(QByteArrayLiteral("If-None-Match")).isEmpty()) {
        headers[QByteArrayLiteral("Overwrite")] = QByteArrayLiteral("F");
    }
    QByteArray conditions;
    const auto lockToken = lockTokenList();
    if (!lockToken.isEmpty()) {
        conditions = lockToken;
    }
    if (!ifMatch.isEmpty()) {
        // One list: the token and the ETag must both hold.
        conditions = conditions.isEmpty() ? QByteArray("([" + ifMatch + "])") : QByteArray(conditions.chopped(1) + " [" + ifMatch + "])");
    }
    if (!conditions.isEmpty()) {
        // The If header tags the list with the destination's URL, so the conditions are checked
        // against the target file.
        headers[QByteArrayLiteral("If")] = targetResourceTag() + ' ' + conditions;
    }
    if (!_transmissionChecksum.isEmpty()) {
        qCInfo(lcPropagateUpload) << destination << _transmissionChecksum;
        headers[QByteArrayLiteral("TW-Checksum")] = _transmissionChecksum;
    }
    headers[QByteArrayLiteral("TW-Total-Length")] = QByteArray::number(_fileToUpload._size);

    auto job = new MoveJob(prop->account(), Utility::concatUrlPath(chunkUploadFolderUrl(), QStringLiteral("/.file")),
        destination, headers, this);
    _networkJobs.append(job);
    connect(job, &MoveJob::finishedSignal, this, &PropagateUploadFileNG::slotMoveJobFinished);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
    prop->_activeJobList.append(this);
    // Joining a big file on the server can take long, so the MOVE's timeout grows with the size.
    adjustLastJobTimeout(job, _fileToUpload._size);
    job->start();
}

void PropagateUploadFileNG::slotMoveJobFinished()
{
    auto job = qobject_cast<MoveJob *>(sender());
    TWC_ENFORCE(job, "only the final MOVE reports here");
    const auto prop = propagator();
    prop->_activeJobList.removeOne(this);
    slotJobDestroyed(job);

    const auto reply = job->reply();
    _item->_httpErrorCode = job->httpStatus();
    _item->_responseTimeStamp = job->responseTimestamp();
    _item->_requestId = job->requestId();

    if (reply->error() != QNetworkReply::NoError) {
        failWithServerException(job);
        return;
    }

    // 202 means the server finishes joining the chunks later; polling takes over from here.
    if (_item->_httpErrorCode == 202) {
        pollForAcceptedUpload(reply);
        return;
    }

    if (_item->_httpErrorCode != 201 && _item->_httpErrorCode != 204) {
        abortWithError(SyncFileItem::NormalError,
            tr("Unexpected return code from server (%1)").arg(_item->_httpErrorCode));
        return;
    }

    const QByteArray fid = reply->rawHeader("TW-FileID");
    if (fid.isEmpty()) {
        qCWarning(lcPropagateUploadNG) << "Server did not return a TW-FileID" << _item->_file;
        abortWithError(SyncFileItem::NormalError, tr("Missing File ID from server"));
        return;
    }
    // A changed file id is only logged; the server's id is kept.
    if (!_item->_fileId.isEmpty() && _item->_fileId != fid) {
        qCWarning(lcPropagateUploadNG) << "File ID changed!" << _item->_fileId << fid;
    }
    _item->_fileId = fid;

    // Must run before the ETag below replaces the one discovery saw.
    updateLockStateFromJournal();

    _item->_etag = getEtagFromReply(reply);
    if (_item->_etag.isEmpty()) {
        qCWarning(lcPropagateUploadNG) << "Server did not return an ETAG" << _item->_file;
        abortWithError(SyncFileItem::NormalError,
            _item->isDirectory() ? tr("Folder is not accessible on the server.", "server error")
                                 : tr("File is not accessible on the server.", "server error"));
        return;
    }
    finalize();
}

void PropagateUploadFileNG::slotUploadProgress(qint64 sent, qint64 total)
{
    // Both values being zero says nothing about progress and would move the reported value back.
    if (sent == 0 && total == 0) {
        return;
    }
    // _sent already includes the whole current chunk, so total is subtracted and sent added. For
    // example, _sent of 30 MB with 4 MB of a 10 MB chunk gone reports 24 MB.
    propagator()->reportProgress(*_item, _sent + sent - total);
}

void PropagateUploadFileNG::abort(PropagatorJob::AbortType abortType)
{
    abortNetworkJobs(abortType, [abortType](AbstractNetworkJob *job) {
        // An asynchronous abort leaves a MOVE that is already running to finish; every other
        // request, and every request in a synchronous abort, is aborted.
        return !(abortType == AbortType::Asynchronous && qobject_cast<MoveJob *>(job));
    });
}

} // namespace TWC

#include "moc_propagateuploadfileng.cpp"
