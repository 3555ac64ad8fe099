// The download job's start, its request and the resume of an earlier partial download.

#include "transfers/propagatedownload_p.h"

#include "account/account.h"
#include "asserts.h"
#include "account/capabilities.h"
#include "filesystem/filesystem.h"
#include "transfers/getfilejob.h"
#include "transfers/propagatedownloadencrypted.h"
#include "network/httplogger.h"
#include "propagation/propagatorcompositejob.h"
#include "filesystem/rootedpath.h"
#include "syncjournalfilerecord.h"
#include "propagation/tallowinpropagator.h"
#include "utility.h"

#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TWC {

Q_LOGGING_CATEGORY(lcPropagateDownload, "vantory.sync.propagator.download", QtInfoMsg)

using PropagateDownloadDetail::downloadErrorCategory;
using PropagateDownloadDetail::nativePath;
using PropagateDownloadDetail::sameFile;

namespace {

    // The checksum the server sent with the body: its best TW-Checksum, else Content-MD5.
    QByteArray receivedChecksumHeader(const QNetworkReply &reply)
    {
        // Content-MD5 is used only when no TW-Checksum was found. It gets an "MD5:" prefix so that
        // it reads as a checksum header of type MD5.
        QByteArray checksumHeader = findBestChecksum(reply.rawHeader(QByteArrayLiteral("TW-Checksum")));
        const QByteArray contentMd5 = reply.rawHeader(QByteArrayLiteral("Content-MD5"));
        if (checksumHeader.isEmpty() && !contentMd5.isEmpty()) {
            checksumHeader = "MD5:" + contentMd5;
        }
        return checksumHeader;
    }

    // A direct download is only ever fetched from the web: anything else in its place (a
    // file URL, a bare path that would be read as one, a relative address) would make the
    // server name a local file for the client to open.
    bool isWebUrl(const QUrl &url)
    {
        const QString scheme = url.scheme().toLower();
        return url.isValid() && !url.isRelative() && !url.host().isEmpty()
            && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
    }

} // namespace

PropagateDownloadFile::PropagateDownloadFile(TallowinPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
    // A download only reads its folder's metadata, never writes it: downloads in an encrypted
    // folder run side by side like any other. Metadata writers still wait for one another.
    _parallelism = FullParallelism;
}

bool PropagateDownloadFile::isLikelyFinishedQuickly()
{
    // Compared with the propagator's small-file size.
    return _item->_size < TallowinPropagator::smallFileSize();
}

qint64 PropagateDownloadFile::committedDiskSpace() const
{
    if (_state != Running) {
        return 0;
    }
    // The bytes still to be written to disk: the size minus the part already on disk and the part
    // received so far, kept within [0, size]. Example: size 100, resume 30, progress 50 gives 20.
    // A job that is not running commits nothing.
    return qBound(qint64(0), _item->_size - _resumeStart - _downloadProgress, qint64(_item->_size));
}

void PropagateDownloadFile::abort(PropagatorJob::AbortType abortType)
{
    abortRequest(_job, abortType);
}

void PropagateDownloadFile::done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    // The parent folder's permissions are restored and the temporary file and its descriptor are
    // released, so nothing stays open once the item is done.
    restoreParentFolderPermissions();
    if (_tmpFile.isOpen()) {
        _tmpFile.close();
    }
    _tmpHandle.reset();
    PropagateItemJob::done(status, errorString, category);
}

void PropagateDownloadFile::start()
{
    if (propagator()->_abortRequested) {
        return;
    }
    // Reset on every start. slotGetFinished calls start() again after a failed direct download, so
    // the encryption check repeats.
    _isEncrypted = false;
    if (!propagator()->mayHaveEncryptedFolders()) {
        startAfterIsEncryptedIsChecked();
        return;
    }

    // A file at the top level has no slash, so its parent is the empty path, the root's record.
    const qsizetype slash = _item->_file.lastIndexOf(QLatin1Char('/'));
    const QString parentPath = slash < 0 ? QString() : _item->_file.left(slash);

    SyncJournalFileRecord parentRec;
    // Only a failed lookup ends the job here. A parent with no record gives an invalid record and
    // falls through to a plain download.
    if (!propagator()->_journal->getFileRecord(parentPath, &parentRec)) {
        qCWarning(lcPropagateDownload) << "Could not get file from local DB" << parentPath;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(parentPath), downloadErrorCategory);
        return;
    }

    if (propagator()->account()->capabilities().clientSideEncryptionAvailable() && parentRec.isValid()
        && parentRec.isE2eEncrypted()) {
        // Once the metadata is found, _isEncrypted is set, so startDownload fetches the item under
        // its encrypted name.
        _downloadEncryptedHelper = new PropagateDownloadEncrypted(propagator(), parentPath, _item, this);
        connect(_downloadEncryptedHelper, &PropagateDownloadEncrypted::fileMetadataFound, this, [this] {
            _isEncrypted = true;
            startAfterIsEncryptedIsChecked();
        });
        connect(_downloadEncryptedHelper, &PropagateDownloadEncrypted::failed, this, [this] {
            done(SyncFileItem::NormalError,
                tr("File %1 cannot be downloaded because encryption information is missing.").arg(nativePath(_item->_file)),
                downloadErrorCategory);
        });
        _downloadEncryptedHelper->start();
        return;
    }

    startAfterIsEncryptedIsChecked();
}

void PropagateDownloadFile::startAfterIsEncryptedIsChecked()
{
    _stopwatch.start();

    const auto &vfs = propagator()->syncOptions().vfs;
    const Vfs::Mode vfsMode = vfs ? vfs->mode() : Vfs::Off;

    // Dehydration turns a local file into a placeholder instead of fetching anything.
    if (_item->_type == ItemTypeVirtualFileDehydration) {
        const QString fsPath = propagator()->fullLocalPath(_item->_file);
        const RootedPath path = propagator()->localEntry(_item->_file);
        if (!path.isValid()) {
            done(SyncFileItem::NormalError, path.errorString(), downloadErrorCategory);
            return;
        }
        makeParentFolderWritable(path);
        struct stat info = {};
        // A failed stat or a change since discovery gives a soft error and asks for another sync,
        // so the new state is discovered first.
        if (!path.stat(&info) || changedSinceDiscovery(info)) {
            propagator()->_anotherSyncNeeded = true;
            done(SyncFileItem::SoftError, tr("File has changed since discovery"), downloadErrorCategory);
            return;
        }

        qCDebug(lcPropagateDownload) << "dehydrating file" << _item->_file;
        // A shortcut file is first made a placeholder. If that fails, the failure is only logged
        // and dehydration is still tried.
        if (FileSystem::isLnkFile(fsPath)) {
            const auto result = vfs->convertToPlaceholder(fsPath, *_item, QString(), Vfs::AllMetadata);
            if (!result) {
                qCWarning(lcPropagateDownload) << "error when converting a shortcut file to placeholder" << result.error();
            }
        }
        const auto r = vfs->dehydratePlaceholder(*_item);
        if (!r) {
            done(SyncFileItem::NormalError, r.error(), downloadErrorCategory);
            return;
        }
        if (!propagator()->_journal->deleteFileRecord(_item->_file)) {
            qCWarning(lcPropagateDownload) << "could not delete file from local DB" << _item->_file;
            done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(_item->_file),
                downloadErrorCategory);
            return;
        }
        // Committed at once: with the suffix the content's name is gone now, and a journal
        // that still knew it would take its absence for a deletion to send to the server.
        updateMetadata(false);
        // The remote read-only permission is mirrored on the placeholder.
        if (remoteReadOnly()) {
            setLocalFileReadOnly(true, false);
        }
        return;
    }

    // With no virtual file support, the item is downloaded as a normal file.
    if (vfsMode == Vfs::Off && _item->_type == ItemTypeVirtualFile) {
        qCWarning(lcPropagateDownload) << "ignored virtual file type of" << _item->_file;
        _item->_type = ItemTypeFile;
    }
    // On a name clash no placeholder is made here. startDownload then turns the item into a
    // case-clash conflict download.
    if (_item->_type == ItemTypeVirtualFile && !propagator()->localFileNameClash(_item->_file)) {
        qCDebug(lcPropagateDownload) << "creating virtual file" << _item->_file;
        const RootedPath path = propagator()->localEntry(_item->_file);
        if (!path.isValid()) {
            done(SyncFileItem::NormalError, path.errorString(), downloadErrorCategory);
            return;
        }
        makeParentFolderWritable(path);
        const auto r = vfs->createPlaceholder(*_item);
        if (!r) {
            done(SyncFileItem::NormalError, r.error(), downloadErrorCategory);
            return;
        }
        updateMetadata(false, false);
        if (remoteReadOnly()) {
            setLocalFileReadOnly(true, false);
        }
        return;
    }

    // deleteExistingFolder calls done() itself when a folder in the way can neither be removed nor
    // moved into a conflict. The Finished state stops the job here.
    if (_deleteExisting) {
        deleteExistingFolder();
        if (_state == Finished) {
            return;
        }
    }

    // Only a warning here. The checksum path below refuses a non-positive time.
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;
    }

    // A conflict whose local file may already match: same size, a known checksum, and either a
    // strong type (SHA or MD5) or an unchanged modification time. Example: equal sizes with an
    // "MD5:" header checks locally. Equal sizes with another type and a changed time download at
    // once.
    if (_item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_CONFLICT && _item->_size == _item->_previousSize
        && !_item->_checksumHeader.isEmpty()
        && (_item->_checksumHeader.startsWith("SHA") || _item->_checksumHeader.startsWith("MD5:")
            || _item->_modtime == _item->_previousModtime)) {
        qCDebug(lcPropagateDownload) << _item->_file << "may not need download, computing checksum";
        // Listed as active while the checksum runs. The callback removes it.
        propagator()->_activeJobList.append(this);
        startLocalChecksum(parseChecksumHeaderType(_item->_checksumHeader), &PropagateDownloadFile::conflictChecksumComputed);
        return;
    }

    startDownload();
}

void PropagateDownloadFile::conflictChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    propagator()->_activeJobList.removeOne(this);
    // An abort or done() that came while the checksum was running ends it.
    if (_state == Finished) {
        return;
    }
    // Compared as a whole "type:checksum" header, so a difference in type counts as a mismatch
    // too.
    if (makeChecksumHeader(checksumType, checksum) != _item->_checksumHeader) {
        qCDebug(lcPropagateDownload) << "local and remote checksums differ, downloading" << _item->_file;
        startDownload();
        return;
    }

    qCDebug(lcPropagateDownload) << "remote and local checksum match" << _item->_file;
    const QString fn = propagator()->fullLocalPath(_item->_file);
    const auto invalidTime = [this] {
        qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;
        done(SyncFileItem::NormalError,
            tr("File %1 has invalid modified time reported by server. Do not save it.").arg(nativePath(_item->_file)),
            downloadErrorCategory);
    };
    if (_item->_modtime <= 0) {
        invalidTime();
        return;
    }
    const RootedPath path = propagator()->localEntry(_item->_file);
    if (!path.isValid()) {
        done(SyncFileItem::NormalError, path.errorString(), downloadErrorCategory);
        return;
    }
    // The time is only set when it differs. touchedFile marks the change as the client's own.
    if (_item->_modtime != _item->_previousModtime) {
        qCDebug(lcPropagateDownload) << "setModTime" << fn << _item->_modtime;
        path.setModTime(_item->_modtime);
        emit propagator()->touchedFile(fn);
    }
    struct stat info = {};
    // Read back from disk, so the item holds the time the file system actually stored.
    _item->_modtime = path.stat(&info) ? info.st_mtime : 0;
    if (_item->_modtime <= 0) {
        invalidTime();
        return;
    }
    updateMetadata(false);
}

void PropagateDownloadFile::startDownload()
{
    if (propagator()->_abortRequested) {
        return;
    }

    // The item is downloaded under a conflict name instead. A virtual file becomes a full
    // download, and in suffix mode the suffix is cut so that the real name is fetched.
    if (propagator()->localFileNameClash(_item->_file)) {
        _item->_instruction = TundroEnums::TUNDRO_INSTRUCTION_CASE_CLASH_CONFLICT;
        if (_item->_type != ItemTypeVirtualFile) {
            qCInfo(lcPropagateDownload) << "setting instruction to" << _item->_instruction << _item->_file;
        } else {
            _item->_type = ItemTypeVirtualFileDownload;
            qCInfo(lcPropagateDownload) << "setting instruction to" << _item->_instruction << _item->_file
                                        << "setting type to" << _item->_type;
            const auto &vfs = propagator()->syncOptions().vfs;
            if (vfs && vfs->mode() == Vfs::WithSuffix) {
                _item->_file.chop(vfs->fileSuffix().size());
            }
        }
    }

    propagator()->reportProgress(*_item, 0);

    QString tmpFileName;
    QByteArray expectedEtagForResume;
    const SyncJournalDb::DownloadInfo resumeInfo = propagator()->_journal->getDownloadInfo(_item->_file);
    // A partial file is kept only for the same ETag. That ETag is handed to GETFileJob, which
    // checks it against the reply before appending.
    if (resumeInfo._valid) {
        if (resumeInfo._etag != _item->_etag) {
            // Another version on the server: the partial file is of no use any more.
            propagator()->localEntry(resumeInfo._tmpfile).removeFile();
            propagator()->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
        } else {
            tmpFileName = resumeInfo._tmpfile;
            expectedEtagForResume = resumeInfo._etag;
        }
    }
    if (tmpFileName.isEmpty()) {
        tmpFileName = createDownloadTmpFileName(_item->_file);
    }

    // Leftovers of an earlier attempt are released first, because start() can run again on the
    // same job.
    if (_tmpFile.isOpen()) {
        _tmpFile.close();
    }
    _tmpHandle.reset();
    // The temporary file is reached from the synchronised folder's root without following a
    // link, and written, checked and moved into place through the folder's descriptor: a
    // folder replaced by a link since discovery is never written through.
    _tmpPath = propagator()->localEntry(tmpFileName);
    if (!_tmpPath.isValid()) {
        done(SyncFileItem::NormalError, _tmpPath.errorString(), downloadErrorCategory);
        return;
    }
    makeParentFolderWritable(_tmpPath);

    struct stat tmpInfo = {};
    const bool tmpExists = _tmpPath.stat(&tmpInfo);
    // A folder or link at the temporary name is never written into.
    if (tmpExists && !S_ISREG(tmpInfo.st_mode)) {
        done(SyncFileItem::NormalError,
            tr("The temporary file %1 is no regular file").arg(nativePath(_tmpPath.fullPath())), downloadErrorCategory);
        return;
    }
    // The bytes already on disk become the resume offset. Example: 4096 of 10000 bytes present
    // means the request starts at byte 4096.
    _resumeStart = tmpExists ? tmpInfo.st_size : 0;
    // The checksums start over. Their types are chosen on the first written block, once the
    // reply's headers are known.
    _checksums.reset({});
    _checksumTypesChosen = false;
    // A temporary file of exactly the expected size is not fetched again.
    if (_resumeStart > 0 && _resumeStart == _item->_size) {
        // A file left complete by an earlier run may still be damaged: it is checked like a
        // transferred one before it replaces anything.
        qCInfo(lcPropagateDownload) << "File is already complete, no need to download";
        // Opened for reading and writing, so the validation can read the file through this
        // descriptor.
        _tmpHandle = _tmpPath.open(O_RDWR);
        if (!_tmpHandle.isValid()) {
            done(SyncFileItem::NormalError, RootedPath::systemErrorString(errno), downloadErrorCategory);
            return;
        }
        validateTemporaryFile(findBestChecksum(_item->_checksumHeader));
        return;
    }

    // The record comes before the file: a run killed in between leaves a record whose file
    // is missing, which the next download starts afresh from, rather than a hidden file no
    // record names, which nothing would ever clean away.
    {
        SyncJournalDb::DownloadInfo pi;
        pi._etag = _item->_etag;
        pi._tmpfile = tmpFileName;
        pi._valid = true;
        propagator()->_journal->setDownloadInfo(_item->_file, pi);
        propagator()->_journal->commit(QStringLiteral("download file start"));
    }

    // A temporary file left read-only is made writable for its owner, and its other permission
    // bits are kept.
    if (tmpExists && !(tmpInfo.st_mode & S_IWUSR)) {
        _tmpPath.setPermissions((tmpInfo.st_mode & 07777) | S_IWUSR);
    }
    // Read as well: a resumed download's checksum takes in the part already there.
    _tmpHandle = _tmpPath.open(O_RDWR | O_CREAT | O_APPEND, 0666);
    // Unbuffered, so each write reaches the descriptor at once and the observer's offsets match
    // the file.
    if (!_tmpHandle.isValid() || !_tmpFile.open(_tmpHandle.fd(), QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        const QString error = _tmpHandle.isValid() ? _tmpFile.errorString() : RootedPath::systemErrorString(errno);
        qCWarning(lcPropagateDownload) << "could not open temporary file" << _tmpPath.fullPath() << error;
        done(SyncFileItem::NormalError, error, downloadErrorCategory);
        return;
    }
    FileSystem::setFileHidden(_tmpPath.fullPath(), true);

    // Checked after the file exists. On failure, a file made only now is removed together with its
    // record, while a partial one is kept for a later resume.
    const auto diskSpaceResult = propagator()->diskSpaceCheck();
    if (diskSpaceResult != TallowinPropagator::DiskSpaceOk) {
        if (diskSpaceResult == TallowinPropagator::DiskSpaceBelowLimit) {
            done(SyncFileItem::DetailError, tr("The download would reduce free local disk space below the limit"),
                downloadErrorCategory);
            emit propagator()->insufficientLocalStorage();
        } else {
            done(SyncFileItem::FatalError,
                tr("Free space on disk is less than %1").arg(Utility::octetsToString(criticalFreeSpaceLimit())),
                downloadErrorCategory);
        }
        if (_resumeStart == 0) {
            _tmpPath.removeFile();
            propagator()->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
        }
        return;
    }

    QMap<QByteArray, QByteArray> headers;
    // Parsed strictly. A malformed address is not a web URL and is cleared below, so the download
    // goes through the account instead.
    const QUrl directDownloadUrl(_item->_directDownloadUrl, QUrl::StrictMode);
    if (!_item->_directDownloadUrl.isEmpty() && !isWebUrl(directDownloadUrl)) {
        qCWarning(lcPropagateDownload) << "Ignoring a direct download address that is no web URL for" << _item->_file;
        _item->_directDownloadUrl.clear();
    }
    if (_item->_directDownloadUrl.isEmpty()) {
        const QString remotePath = propagator()->fullRemotePath(_isEncrypted ? _item->_encryptedFileName : _item->_file);
        _job = new GETFileJob(propagator()->account(), remotePath, &_tmpFile, headers, expectedEtagForResume,
            _resumeStart, this);
    } else {
        qCInfo(lcPropagateDownload) << "directDownloadUrl given for" << _item->_file;
        if (!_item->_directDownloadCookies.isEmpty()) {
            // Cookies are sent only to a direct-download address.
            headers[QByteArrayLiteral("Cookie")] = _item->_directDownloadCookies.toUtf8();
        }
        _job = new GETFileJob(propagator()->account(), directDownloadUrl, &_tmpFile, headers, expectedEtagForResume,
            _resumeStart, this);
    }
    // Called for each block GETFileJob writes. The checksum types are chosen once from the reply's
    // headers, then each block is hashed at its offset. The descriptor is passed so that the part
    // already on disk can be taken in.
    _job->setWriteObserver([this](qint64 offset, const char *data, qint64 length) {
        if (!_checksumTypesChosen) {
            chooseChecksumTypes(_job->reply() ? receivedChecksumHeader(*_job->reply()) : QByteArray());
        }
        _checksums.add(_tmpHandle.fd(), offset, data, length);
    });
    _job->setBandwidthManager(&propagator()->_bandwidthManager);
    // An unknown negative size leaves the decompression limit's base at its default.
    if (_item->_size >= 0) {
        _job->setDecompressionThresholdBase(_item->_size);
    }
    connect(_job.data(), &GETFileJob::finishedSignal, this, &PropagateDownloadFile::slotGetFinished);
    connect(_job.data(), &GETFileJob::downloadProgress, this, &PropagateDownloadFile::slotDownloadProgress);
    propagator()->_activeJobList.append(this);
    _job->start();
}

void PropagateDownloadFile::slotGetFinished()
{
    propagator()->_activeJobList.removeOne(this);

    // Null once the job object is gone. This is asserted in debug builds and skipped otherwise.
    GETFileJob *job = _job;
    if (!job) {
        TWC_ASSERT(job);
        return;
    }

    QNetworkReply *reply = job->reply();
    const int httpStatus = job->httpStatus();
    _item->_httpErrorCode = static_cast<quint16>(httpStatus);
    _item->_requestId = job->requestId();

    // A missing reply counts as a network error.
    const QNetworkReply::NetworkError err = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    if (err != QNetworkReply::NoError) {
        // A 416 to a ranged request means the partial file cannot be continued. It is removed
        // below and another sync is asked for.
        const bool badRangeHeader = job->resumeStart() > 0 && httpStatus == 416;
        if (badRangeHeader) {
            qCWarning(lcPropagateDownload) << "server replied 416 to our range request, trying again without";
            propagator()->_anotherSyncNeeded = true;
        }
        const bool fileNotFound = httpStatus == 404;
        if (fileNotFound) {
            qCWarning(lcPropagateDownload) << "server replied 404, assuming file was deleted";
        }
        if (httpStatus == 423) {
            qCWarning(lcPropagateDownload) << "server replied 423, file is Locked";
        }

        _tmpFile.close();
        struct stat tmpInfo = {};
        // A partial file is kept for a resume, unless it is empty or the answer was 416 or 404.
        const bool empty = ::fstat(_tmpHandle.fd(), &tmpInfo) == 0 && tmpInfo.st_size == 0;
        if (empty || badRangeHeader || fileNotFound) {
            removeTemporaryFile();
            propagator()->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
        }

        // A failed direct download is tried again through the account: the address is cleared and
        // start() runs again. A cancel is not retried.
        if (!_item->_directDownloadUrl.isEmpty() && err != QNetworkReply::OperationCanceledError) {
            qCInfo(lcPropagateDownload) << "Direct download of" << _item->_directDownloadUrl << "failed. Retrying through tallowin.";
            _item->_directDownloadUrl.clear();
            start();
            return;
        }

        QString customSoftError;
        // A cancel whose reply carries this property is reported as a soft error with the
        // property's text.
        if (err == QNetworkReply::OperationCanceledError && reply
            && reply->property("tallowin-custom-soft-error-string").isValid()) {
            customSoftError = reply->property("tallowin-custom-soft-error-string").toString();
            job->setErrorString(customSoftError);
            job->setErrorStatus(SyncFileItem::SoftError);
        } else if (badRangeHeader) {
            job->setErrorStatus(SyncFileItem::SoftError);
        } else if (fileNotFound) {
            job->setErrorString(tr("File was deleted from server"));
            job->setErrorStatus(SyncFileItem::SoftError);
            propagator()->_journal->schedulePathForRemoteDiscovery(_item->_file);
        }

        QByteArray errorBody;
        // For HTTP errors the body is parsed for the message, and errorBody then feeds
        // classifyError below.
        QString errorString = httpStatus >= 400 ? job->errorStringParsingBody(&errorBody) : job->errorString();
        // The job's own verdict says more than the server's page about a missing file.
        if (!customSoftError.isEmpty()) {
            errorString = customSoftError;
        } else if (fileNotFound) {
            errorString = tr("File was deleted from server");
        }
        SyncFileItem::Status status = job->errorStatus();
        // A status set by the job or by the branches above takes precedence. Only without one is
        // the error classified here.
        if (status == SyncFileItem::NoStatus) {
            status = classifyError(err, httpStatus, &propagator()->_anotherSyncNeeded, errorBody);
        }
        done(status, errorString, PropagatorJob::errorCategoryFromNetworkError(err));
        return;
    }

    _item->_responseTimeStamp = job->responseTimestamp();
    if (!job->etag().isEmpty()) {
        _item->_etag = parseEtag(job->etag().constData());
    }
    if (job->lastModified()) {
        _item->_modtime = job->lastModified();
        if (_item->_modtime <= 0) {
            qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;
        }
    }

    _tmpFile.close();

    const QByteArray sizeHeader = reply->rawHeader(QByteArrayLiteral("Content-Length"));
    bool sizeOk = false;
    // An unreadable Content-Length counts as 0. A header that is present still counts as present.
    qint64 bodySize = sizeHeader.toLongLong(&sizeOk);
    if (!sizeOk) {
        bodySize = 0;
    }
    bool hasSizeHeader = !sizeHeader.isEmpty();
    const QByteArray encoding = reply->rawHeader(QByteArrayLiteral("content-encoding")).toLower();
    // Over HTTP/2 a compressed body's length is its packed size, so it is treated as having no
    // length.
    if ((encoding == "gzip" || encoding == "deflate") && reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool()) {
        bodySize = 0;
        hasSizeHeader = false;
    }

    struct stat tmpInfo = {};
    const qint64 tmpSize = ::fstat(_tmpHandle.fd(), &tmpInfo) == 0 ? tmpInfo.st_size : 0;
    // A declared length of 0 while the temporary file holds bytes is taken as a broken server. The
    // file is removed so that the next try starts afresh.
    if (hasSizeHeader && tmpSize > 0 && bodySize == 0) {
        removeTemporaryFile();
        done(SyncFileItem::SoftError, QStringLiteral("Broken webserver returning empty content length for non-empty file on resume"),
            downloadErrorCategory);
        return;
    }
    // The body must equal the bytes added by this reply. Example: resume at 4096, Content-Length
    // 5904 and a file of 10000 bytes pass. A file of 9000 bytes fails and asks for another sync.
    if (bodySize > 0 && bodySize != tmpSize - job->resumeStart()) {
        qCDebug(lcPropagateDownload) << bodySize << tmpSize << job->resumeStart();
        propagator()->_anotherSyncNeeded = true;
        done(SyncFileItem::SoftError, tr("The file could not be downloaded completely."), downloadErrorCategory);
        return;
    }
    // A body without a length ends with the connection, and a connection that broke off
    // looks just like that: only the size the server listed vouches for such a body.
    if (!hasSizeHeader && tmpSize != _item->_size) {
        qCWarning(lcPropagateDownload) << "body without length ended at" << tmpSize << "of" << _item->_size;
        propagator()->_anotherSyncNeeded = true;
        done(SyncFileItem::SoftError, tr("The file could not be downloaded completely."), downloadErrorCategory);
        return;
    }
    // An empty result for a file the server listed as non-empty is removed and reported as an
    // error.
    if (tmpSize == 0 && _item->_size > 0) {
        removeTemporaryFile();
        done(SyncFileItem::NormalError,
            tr("The downloaded file is empty, but the server said it should have been %1.")
                .arg(Utility::octetsToString(_item->_size)),
            downloadErrorCategory);
        return;
    }

    // The server marks this file as a conflict copy. Its base details are kept in _conflictRecord
    // for the steps that follow the transfer.
    if (reply->rawHeader(QByteArrayLiteral("TW-Conflict")) == "1") {
        _conflictRecord._path = _item->_file.toUtf8();
        _conflictRecord._initialBasePath = reply->rawHeader(QByteArrayLiteral("TW-ConflictInitialBasePath"));
        _conflictRecord._baseFileId = reply->rawHeader(QByteArrayLiteral("TW-ConflictBaseFileId"));
        _conflictRecord._baseEtag = reply->rawHeader(QByteArrayLiteral("TW-ConflictBaseEtag"));
        const QByteArray baseMtime = reply->rawHeader(QByteArrayLiteral("TW-ConflictBaseMtime"));
        if (!baseMtime.isEmpty()) {
            _conflictRecord._baseModtime = baseMtime.toLongLong();
        }
    }

    // The file is checked against the checksum the server sent with the body, so it is not
    // compared with the listing's.
    validateTemporaryFile(receivedChecksumHeader(*reply));
}

void PropagateDownloadFile::slotDownloadProgress(qint64 received, qint64 /*total*/)
{
    if (!_job) {
        return;
    }
    // received counts only this reply's bytes. The reported progress adds the part that was
    // already on disk.
    _downloadProgress = received;
    propagator()->reportProgress(*_item, _resumeStart + received);
}

void PropagateDownloadFile::removeTemporaryFile()
{
    if (_tmpFile.isOpen()) {
        _tmpFile.close();
    }
    _tmpPath.removeFile();
}

void PropagateDownloadFile::deleteExistingFolder()
{
    const RootedPath path = propagator()->localEntry(_item->_file);
    struct stat info = {};
    // Only a real folder is removed. Any other kind of entry is left alone.
    if (!path.isValid() || !path.stat(&info) || !S_ISDIR(info.st_mode)) {
        // A link in the way is found again when the file is put in place.
        return;
    }
    if (path.removeFolder()) {
        return;
    }
    QString error;
    // A folder that cannot be removed is moved aside as a conflict. Only a failure of that ends
    // the job.
    if (!propagator()->createConflict(_item, _associatedComposite, &error)) {
        done(SyncFileItem::NormalError, error, downloadErrorCategory);
    }
}

void PropagateDownloadFile::makeParentFolderWritable(const RootedPath &path)
{
    struct stat folder = {};
    if (::fstat(path.parentFd(), &folder) != 0) {
        return;
    }
    // At most one parent is held open at a time. The same folder needs nothing more, while a
    // different one first gets the previous one's permissions back.
    if (_openedParent.isValid()) {
        struct stat opened = {};
        if (::fstat(_openedParent.fd(), &opened) == 0 && sameFile(opened, folder)) {
            return;
        }
        restoreParentFolderPermissions();
    }
    // Only a read-only parent is changed. Its descriptor is duplicated with close-on-exec, so the
    // same folder gets its permissions back later even if its path no longer leads to it.
    if (path.parentReadOnly() && path.setParentReadOnly(false)) {
        _openedParent.reset(::fcntl(path.parentFd(), F_DUPFD_CLOEXEC, 0));
        _parentFolderPath = QFileInfo(path.fullPath()).path();
        emit propagator()->touchedFile(_parentFolderPath);
    }
}

void PropagateDownloadFile::restoreParentFolderPermissions()
{
    if (!_openedParent.isValid()) {
        return;
    }
    // Made read-only again through the kept descriptor. The folder is then reported as touched by
    // the client.
    RootedPath::setFolderReadOnly(_openedParent.fd(), true);
    _openedParent.reset();
    emit propagator()->touchedFile(_parentFolderPath);
}

} // namespace TWC

#include "moc_propagatedownload.cpp"
