/*
 * Uploads one file through the old chunking protocol. doStartUpload derives the chunk count from
 * the run's initial chunk size and picks a transfer id. It reuses the journal's chunk and id when
 * the recorded modtime, size and checksum still fit this version. startNextChunk sends one PUT per
 * chunk under a sibling name, several at once where allowed, but holds the final chunk until every
 * other one was answered and the checksums are ready. slotPutFinished writes the resume point to
 * the journal after each chunk answered without an ETag, and finalizes on the one that carries it.
 */
#include "transfers/propagateuploadfilev1.h"

#include "account/account.h"
#include "asserts.h"
#include "account/capabilities.h"
#include "filesystem/filesystem.h"
#include "filesystembase.h"
#include "transfers/putfilejob.h"
#include "transfers/replyhelpers.h"
#include "network/httplogger.h"
#include "syncjournaldb.h"
#include "propagation/tallowinpropagator.h"
#include "transfers/uploaddevice.h"
#include "utility.h"

#include <QNetworkReply>

#include <cmath>
#include <memory>

namespace TWC {

Q_LOGGING_CATEGORY(lcPropagateUploadV1, "vantory.sync.propagator.upload.v1", QtInfoMsg)

namespace {
    // Dynamic property each PUT job carries with its latest sent byte count, summed by
    // slotUploadProgress while several chunks run at once.
    const char byteWrittenPropertyC[] = "byteWritten";
}

PropagateUploadFileV1::PropagateUploadFileV1(TallowinPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateUploadFileCommon(propagator, item)
{
}

// Fixed for the whole upload, because chunk offsets, the chunk count in each name and the remote
// transfer id all depend on it.
qint64 PropagateUploadFileV1::chunkSize() const
{
    return propagator()->syncOptions().initialChunkSize;
}

void PropagateUploadFileV1::doStartUpload()
{
    const auto prop = propagator();
    // Example: a 25 MB file with 10 MB chunks gives ceil(2.5) = 3 chunks; an empty file gives 0
    // and then travels as one plain PUT.
    _totalChunks = int(std::ceil(double(_fileToUpload._size) / double(chunkSize())));
    _firstChunk = 0;
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    }
    // Mixes a random value with the modtime and the size shifted by 16 bits, so a fresh upload of
    // the file does not reuse the names of an earlier one.
    _transferId = uint(Utility::rand()) ^ uint(_item->_modtime) ^ (uint(_fileToUpload._size) << 16);

    const auto progressInfo = prop->_journal->getUploadInfo(_item->_file);
    // Resumes only when the journal entry describes this very version: same modtime and size, and
    // checksums equal or either one unknown. Otherwise the upload starts over at chunk 0 with the
    // fresh id.
    if (progressInfo._valid && progressInfo.isChunked() && progressInfo._modtime == _item->_modtime
        && progressInfo._size == _item->_size
        && (progressInfo._contentChecksum == _item->_checksumHeader || progressInfo._contentChecksum.isEmpty()
            || _item->_checksumHeader.isEmpty())) {
        _firstChunk = progressInfo._chunk;
        // The old id is kept so the chunk names match those of the interrupted upload.
        _transferId = progressInfo._transferid;
        qCInfo(lcPropagateUploadV1) << _item->_file << ": Resuming from chunk " << _firstChunk;
    } else if (_totalChunks <= 1 && !_item->_checksumHeader.isEmpty()) {
        // Lets a later discovery tell this client's own upload from someone else's change when
        // both sides differ from the journal.
        recordUploadInfo(0, 0);
    }

    _chunksStarted = 0;
    prop->reportProgress(*_item, 0);
    startNextChunk();
}

void PropagateUploadFileV1::startNextChunk()
{
    const auto prop = propagator();
    // Once an abort was requested, no further chunk is sent.
    if (prop->_abortRequested) {
        return;
    }

    // The chunk that completes the file travels alone, after every other chunk was answered.
    // Only chunk requests count here: a DELETE that preceded the upload may still be listed
    // while its answer is being delivered, and nothing else would start the upload then.
    const bool chunkRunning = std::any_of(_networkJobs.cbegin(), _networkJobs.cend(),
        [](AbstractNetworkJob *job) { return qobject_cast<PUTFileJob *>(job) != nullptr; });
    // Example: with 3 chunks and nothing resumed, once chunks 0 and 1 are started the sum is 2 = 3
    // - 1. While either PUT runs this returns, and slotPutFinished calls back after each answer.
    if (chunkRunning && _chunksStarted + _firstChunk >= _totalChunks - 1) {
        return;
    }

    // Chunks are counted from the resume point: with 4 chunks resumed at 2, the first send is
    // chunk 2 and the second is chunk 3, the final one. A file of one chunk or none is always
    // chunk 0.
    const int sendingChunk = _totalChunks > 1 ? (_chunksStarted + _firstChunk) % _totalChunks : 0;
    const bool isFinalChunk = _totalChunks <= 1 || sendingChunk == _totalChunks - 1;
    // Only multi-chunk uploads wait here; a file that fits in one chunk reports through
    // checksumNeededBeforeFirstByte that it needs the checksum before the first byte.
    if (isFinalChunk && _totalChunks > 1 && !_waitedForChecksums) {
        // The request that completes the file declares the whole file's checksum, which is
        // read beside the other chunks.
        _waitedForChecksums = true;
        // The flag lets the second call pass this check; the counters are unchanged in between, so
        // the same chunk is picked again.
        whenChecksumsReady([this] { startNextChunk(); });
        return;
    }

    auto headers = PropagateUploadFileCommon::headers();
    // Total length and the fixed chunk size go on every request, chunked or not.
    headers[QByteArrayLiteral("TW-Total-Length")] = QByteArray::number(_fileToUpload._size);
    headers[QByteArrayLiteral("TW-Chunk-Size")] = QByteArray::number(chunkSize());
    const auto lockToken = lockTokenList();
    if (!lockToken.isEmpty()) {
        // The token is for the file the chunks make, whatever name each chunk travels under.
        headers[QByteArrayLiteral("If")] = targetResourceTag() + ' ' + lockToken;
    }

    QString path = _fileToUpload._file;
    qint64 chunkStart = 0;
    qint64 currentChunkSize = _fileToUpload._size;
    if (_totalChunks > 1) {
        // Mixing in the chunk size gives an upload with another chunk size other chunk names.
        const uint transferIdRemote = _transferId ^ uint(chunkSize());
        qCInfo(lcPropagateUploadV1) << "Upload chunk" << sendingChunk << "of" << _totalChunks
                                    << "transferid(remote)=" << transferIdRemote;
        // The name carries id, chunk count and index, e.g. "a.txt-chunking-<id>-3-1" for the
        // second of three chunks.
        path += QStringLiteral("-chunking-%1-%2-%3").arg(transferIdRemote).arg(_totalChunks).arg(sendingChunk);
        headers[QByteArrayLiteral("TW-Chunked")] = QByteArrayLiteral("1");

        // Example: 25 MB file, 10 MB chunks: chunk 2 starts at 20 MB and, being final, takes the
        // remaining 5 MB; every other chunk takes 10 MB.
        chunkStart = chunkSize() * qint64(sendingChunk);
        currentChunkSize = isFinalChunk ? _fileToUpload._size - chunkStart : chunkSize();
    }
    qCDebug(lcPropagateUploadV1) << _totalChunks << isFinalChunk << chunkStart << currentChunkSize;

    // Only the request that completes the file carries the transmission checksum.
    if (isFinalChunk && !_transmissionChecksum.isEmpty()) {
        qCInfo(lcPropagateUploadV1) << prop->fullRemotePath(path) << _transmissionChecksum;
        headers[QByteArrayLiteral("TW-Checksum")] = _transmissionChecksum;
    }

    auto device = openUploadDevice(chunkStart, currentChunkSize);
    // Without a device no request starts and the counters stay as they were.
    if (!device) {
        return;
    }

    const auto devicePtr = device.get();
    auto job = new PUTFileJob(prop->account(), prop->fullRemotePath(path), std::move(device), headers,
        _chunksStarted, this);
    _networkJobs.append(job);
    connect(job, &PUTFileJob::finishedSignal, this, &PropagateUploadFileV1::slotPutFinished);
    connect(job, &PUTFileJob::uploadProgress, this, &PropagateUploadFileV1::slotUploadProgress);
    connect(job, &PUTFileJob::uploadProgress, devicePtr, &UploadDevice::slotJobUploadProgress);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
    if (isFinalChunk) {
        // Only the final chunk's timeout is adjusted, and for the whole file's size rather than
        // the chunk's.
        adjustLastJobTimeout(job, _fileToUpload._size);
    }
    job->start();
    // One entry per running chunk; slotPutFinished removes one per answer, so the count of this
    // job in the list equals its running chunks.
    prop->_activeJobList.append(this);
    _chunksStarted++;

    bool parallelChunkUpload = true;
    // Server capabilities can switch parallel chunks off. Otherwise TALLOWIN_PARALLEL_CHUNK
    // decides: "false" or "0" turn it off, any other non-empty value on. Without the variable,
    // servers older than the listed version get one chunk at a time.
    if (prop->account()->capabilities().chunkingParallelUploadDisabled()) {
        parallelChunkUpload = false;
    } else {
        const auto env = qgetenv("TALLOWIN_PARALLEL_CHUNK");
        if (!env.isEmpty()) {
            parallelChunkUpload = env != "false" && env != "0";
        } else if (prop->account()->serverVersionInt() < Account::makeServerVersion(8, 0, 3)) {
            parallelChunkUpload = false;
        }
    }
    // Once only the final chunk is left there is nothing to start beside it, since it waits for
    // the others.
    if (_chunksStarted + _firstChunk >= _totalChunks - 1) {
        parallelChunkUpload = false;
    }

    // Starts the next chunk at once while the propagator has free transfer slots; each call may
    // recurse again until slots or chunks run out.
    if (parallelChunkUpload && prop->_activeJobList.count() < prop->maximumActiveTransferJob()
        && _chunksStarted < _totalChunks) {
        startNextChunk();
    }
    // Lets the propagator start other jobs once this upload asks for no more slots.
    if (!parallelChunkUpload || _chunksStarted >= _totalChunks) {
        prop->scheduleNextJob();
    }
}

void PropagateUploadFileV1::slotPutFinished()
{
    auto job = qobject_cast<PUTFileJob *>(sender());
    TWC_ENFORCE(job, "only the PUT job reports here");
    const auto prop = propagator();

    // The job is dropped from _networkJobs at once, so the loop below sees only chunks still
    // running.
    slotJobDestroyed(job);
    prop->_activeJobList.removeOne(this);

    // Requests that end after the upload completed, failed or went to polling, or while it is
    // being torn down, have nothing more to say about it.
    if (_hasFinished || _abortStarted) {
        return;
    }

    const auto reply = job->reply();
    _item->_httpErrorCode = job->httpStatus();
    _item->_responseTimeStamp = job->responseTimestamp();
    _item->_requestId = job->requestId();
    if (reply->error() != QNetworkReply::NoError) {
        const auto device = qobject_cast<UploadDevice *>(job->device());
        // A device that saw the file change while being read ends the upload with a soft error and
        // asks for another sync; any other failure goes through failWithServerException.
        if (device && device->changedWhileRead()) {
            // Broken off on purpose: the body would not have been one version of the file.
            prop->_anotherSyncNeeded = true;
            abortWithError(SyncFileItem::SoftError, tr("Local file changed during sync."));
            return;
        }
        failWithServerException(job);
        return;
    }

    // 202: the server accepted the file but finishes it later; pollForAcceptedUpload takes over.
    if (_item->_httpErrorCode == 202) {
        pollForAcceptedUpload(reply);
        return;
    }

    const QByteArray etag = getEtagFromReply(reply);
    // Only the request that completes the file gets an ETag back; earlier chunks are answered
    // without one.
    const bool finished = !etag.isEmpty();
    _hasFinished = finished;

    if (!checkLocalFileAfterRequest(finished)) {
        return;
    }

    if (!finished) {
        // Every chunk was started, yet the last answer had no ETag.
        if (_chunksStarted >= _totalChunks) {
            done(SyncFileItem::NormalError, tr("The server did not acknowledge the last chunk. (No e-tag was present)"));
            return;
        }
        // A chunk went through, so the file's entry in the journal's error blacklist is dropped.
        if (_item->_hasBlacklistEntry) {
            prop->_journal->wipeErrorBlacklistEntry(_item->_file);
            _item->_hasBlacklistEntry = false;
        }

        // The first chunk of which the server may not have all yet: chunks still in flight
        // may be cut off by an interruption.
        int currentChunk = job->chunkNumber();
        for (const auto otherJob : std::as_const(_networkJobs)) {
            if (const auto putJob = qobject_cast<PUTFileJob *>(otherJob)) {
                currentChunk = qMin(currentChunk, putJob->chunkNumber() - 1);
            }
        }
        if (_item->_modtime <= 0) {
            qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
        }
        recordUploadInfo((currentChunk + _firstChunk + 1) % _totalChunks, _transferId);
        startNextChunk();
        return;
    }

    // The server's file id replaces the item's; a different earlier id is only logged.
    const QByteArray fid = reply->rawHeader("TW-FileID");
    if (!fid.isEmpty()) {
        if (!_item->_fileId.isEmpty() && _item->_fileId != fid) {
            qCWarning(lcPropagateUploadV1) << "File ID changed!" << _item->_fileId << fid;
        }
        _item->_fileId = fid;
    }

    updateLockStateFromJournal();
    _item->_etag = etag;

    // A missing acceptance of the modification time is only logged; the upload still finalizes.
    if (reply->rawHeader("X-TW-MTime") != "accepted") {
        qCWarning(lcPropagateUploadV1) << "Server does not support X-TW-MTime" << reply->rawHeader("X-TW-MTime");
    }
    finalize();
}

void PropagateUploadFileV1::recordUploadInfo(int chunk, uint transferId)
{
    SyncJournalDb::UploadInfo pi;
    pi._valid = true;
    pi._chunk = chunk;
    pi._transferid = transferId;
    pi._modtime = _item->_modtime;
    // Each record resets the error count and is committed at once, so a run that stops right
    // afterwards still finds it.
    pi._errorCount = 0;
    pi._contentChecksum = _item->_checksumHeader;
    pi._size = _item->_size;
    propagator()->_journal->setUploadInfo(_item->_file, pi);
    propagator()->_journal->commit(QStringLiteral("Upload info"));
}

void PropagateUploadFileV1::slotUploadProgress(qint64 sent, qint64 total)
{
    // A report of 0 of 0 carries nothing and is skipped.
    if (sent == 0 && total == 0) {
        return;
    }
    // Chunks before the running one count as fully sent.
    int progressChunk = _chunksStarted + _firstChunk - 1;
    // After a resume the sum can pass the chunk count; then only chunks of this run are counted.
    if (progressChunk >= _totalChunks) {
        progressChunk = _chunksStarted - 1;
    }
    qint64 amount = qint64(progressChunk) * chunkSize();

    sender()->setProperty(byteWrittenPropertyC, sent);
    // Example: 10 MB chunks, 3 started, chunks 1 and 2 running with 4 MB and 6 MB written: 2 * 10
    // - 1 * 10 + 4 + 6 = 20 MB.
    if (_networkJobs.size() > 1) {
        amount -= qint64(_networkJobs.size() - 1) * chunkSize();
        for (const auto job : std::as_const(_networkJobs)) {
            amount += job->property(byteWrittenPropertyC).toULongLong();
        }
    } else {
        amount += sent;
    }
    propagator()->reportProgress(*_item, amount);
}

void PropagateUploadFileV1::abort(PropagatorJob::AbortType abortType)
{
    // abortNetworkJobs keeps every job for which this returns false.
    abortNetworkJobs(abortType, [this, abortType](AbstractNetworkJob *job) {
        if (const auto putJob = qobject_cast<PUTFileJob *>(job)) {
            // The request that completes the file and has sent all of it may still be stored;
            // let it end on its own rather than leave the server in doubt.
            if (abortType == AbortType::Asynchronous && _totalChunks > 0
                && (_chunksStarted + _firstChunk) % _totalChunks == 0 && putJob->device()
                && putJob->device()->atEnd()) {
                return false;
            }
        }
        return true;
    });
}

} // namespace TWC

#include "moc_propagateuploadfilev1.cpp"
