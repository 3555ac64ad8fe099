#include "propagatedownload.h"

#include "account.h"
#include "asserts.h"
#include "capabilities.h"
#include "filesystem.h"
#include "getfilejob.h"
#include "httplogger.h"
#include "propagatorcompositejob.h"
#include "simplefilejob.h"
#include "syncjournalfilerecord.h"
#include "tallowinpropagator.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace TWC {

Q_LOGGING_CATEGORY(lcPropagateDownload, "vantory.sync.propagator.download", QtInfoMsg)

namespace {

    constexpr auto downloadErrorCategory = ErrorCategory::GenericError;

    // The downloaded file takes the group of the file it replaces; the owner stays.
    void preserveGroupOwnership(const QString &fileName, const struct stat &fi)
    {
        const int chownErr = ::chown(QFile::encodeName(fileName).constData(), static_cast<uid_t>(-1), fi.st_gid);
        if (chownErr) {
            qCWarning(lcPropagateDownload) << QStringLiteral("preserveGroupOwnership: chown error %1: setting group %2 failed on file %3")
                                                  .arg(chownErr)
                                                  .arg(fi.st_gid)
                                                  .arg(fileName);
        }
    }

    QString nativePath(const QString &path) { return QDir::toNativeSeparators(path); }

} // namespace

PropagateDownloadFile::PropagateDownloadFile(TallowinPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

bool PropagateDownloadFile::isLikelyFinishedQuickly()
{
    return _item->_size < TallowinPropagator::smallFileSize();
}

qint64 PropagateDownloadFile::committedDiskSpace() const
{
    if (_state != Running) {
        return 0;
    }
    return qBound(qint64(0), _item->_size - _resumeStart - _downloadProgress, qint64(_item->_size));
}

void PropagateDownloadFile::abort(PropagatorJob::AbortType abortType)
{
    abortRequest(_job, abortType);
}

void PropagateDownloadFile::done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    restoreParentFolderPermissions();
    PropagateItemJob::done(status, errorString, category);
}

void PropagateDownloadFile::start()
{
    if (propagator()->_abortRequested) {
        return;
    }
    _isEncrypted = false;

    const qsizetype slash = _item->_file.lastIndexOf(QLatin1Char('/'));
    const QString parentPath = slash < 0 ? QString() : _item->_file.left(slash);

    SyncJournalFileRecord parentRec;
    if (!propagator()->_journal->getFileRecord(parentPath, &parentRec)) {
        qCWarning(lcPropagateDownload) << "Could not get file from local DB" << parentPath;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(parentPath), downloadErrorCategory);
        return;
    }

    if (propagator()->account()->capabilities().clientSideEncryptionAvailable() && parentRec.isValid()
        && parentRec.isE2eEncrypted()) {
        // This build has no reader for an encrypted folder's metadata, so the key of the file
        // cannot be had: the file stays on the server rather than arriving as cipher text.
        qCWarning(lcPropagateDownload) << "No encrypted-folder metadata for" << _item->_file;
        done(SyncFileItem::NormalError,
            tr("File %1 cannot be downloaded because encryption information is missing.").arg(nativePath(_item->_file)),
            downloadErrorCategory);
        return;
    }

    startAfterIsEncryptedIsChecked();
}

void PropagateDownloadFile::startAfterIsEncryptedIsChecked()
{
    _stopwatch.start();

    const auto &vfs = propagator()->syncOptions().vfs;
    const Vfs::Mode vfsMode = vfs ? vfs->mode() : Vfs::Off;

    if (_item->_type == ItemTypeVirtualFileDehydration) {
        const QString fsPath = propagator()->fullLocalPath(_item->_file);
        makeParentFolderWritable(fsPath);
        if (!FileSystem::verifyFileUnchanged(fsPath, _item->_previousSize, _item->_previousModtime)) {
            propagator()->_anotherSyncNeeded = true;
            done(SyncFileItem::SoftError, tr("File has changed since discovery"), downloadErrorCategory);
            return;
        }

        qCDebug(lcPropagateDownload) << "dehydrating file" << _item->_file;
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
        updateMetadata(false);
        if (remoteReadOnly()) {
            FileSystem::setFileReadOnly(fsPath, true);
        }
        return;
    }

    if (vfsMode == Vfs::Off && _item->_type == ItemTypeVirtualFile) {
        qCWarning(lcPropagateDownload) << "ignored virtual file type of" << _item->_file;
        _item->_type = ItemTypeFile;
    }
    if (_item->_type == ItemTypeVirtualFile && !propagator()->localFileNameClash(_item->_file)) {
        qCDebug(lcPropagateDownload) << "creating virtual file" << _item->_file;
        const QString fsPath = propagator()->fullLocalPath(_item->_file);
        makeParentFolderWritable(fsPath);
        const auto r = vfs->createPlaceholder(*_item);
        if (!r) {
            done(SyncFileItem::NormalError, r.error(), downloadErrorCategory);
            return;
        }
        updateMetadata(false);
        if (remoteReadOnly()) {
            FileSystem::setFileReadOnly(fsPath, true);
        }
        return;
    }

    if (_deleteExisting) {
        deleteExistingFolder();
        if (_state == Finished) {
            return;
        }
    }

    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;
    }

    if (_item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_CONFLICT && _item->_size == _item->_previousSize
        && !_item->_checksumHeader.isEmpty()
        && (_item->_checksumHeader.startsWith("SHA") || _item->_checksumHeader.startsWith("MD5:")
            || _item->_modtime == _item->_previousModtime)) {
        qCDebug(lcPropagateDownload) << _item->_file << "may not need download, computing checksum";
        auto computeChecksum = new ComputeChecksum(this);
        computeChecksum->setChecksumType(parseChecksumHeaderType(_item->_checksumHeader));
        connect(computeChecksum, &ComputeChecksum::done, this, &PropagateDownloadFile::conflictChecksumComputed);
        propagator()->_activeJobList.append(this);
        computeChecksum->start(propagator()->fullLocalPath(_item->_file));
        return;
    }

    startDownload();
}

void PropagateDownloadFile::conflictChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    propagator()->_activeJobList.removeOne(this);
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
    if (_item->_modtime != _item->_previousModtime) {
        qCDebug(lcPropagateDownload) << "setModTime" << fn << _item->_modtime;
        FileSystem::setModTime(fn, _item->_modtime);
        emit propagator()->touchedFile(fn);
    }
    _item->_modtime = FileSystem::getModTime(fn);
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
    if (resumeInfo._valid) {
        if (resumeInfo._etag != _item->_etag) {
            // Another version on the server: the partial file is of no use any more.
            FileSystem::remove(propagator()->fullLocalPath(resumeInfo._tmpfile));
            propagator()->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
        } else {
            tmpFileName = resumeInfo._tmpfile;
            expectedEtagForResume = resumeInfo._etag;
        }
    }
    if (tmpFileName.isEmpty()) {
        tmpFileName = createDownloadTmpFileName(_item->_file);
    }

    if (_tmpFile.isOpen()) {
        _tmpFile.close();
    }
    _tmpFile.setFileName(propagator()->fullLocalPath(tmpFileName));
    makeParentFolderWritable(_tmpFile.fileName());

    _resumeStart = _tmpFile.size();
    if (_resumeStart > 0 && _resumeStart == _item->_size) {
        // A file left complete by an earlier run may still be damaged: it is checked like a
        // transferred one before it replaces anything.
        qCInfo(lcPropagateDownload) << "File is already complete, no need to download";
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

    if (_tmpFile.exists()) {
        FileSystem::setFileReadOnly(_tmpFile.fileName(), false);
    }
    if (!_tmpFile.open(QIODevice::Append | QIODevice::Unbuffered)) {
        qCWarning(lcPropagateDownload) << "could not open temporary file" << _tmpFile.fileName();
        done(SyncFileItem::NormalError, _tmpFile.errorString(), downloadErrorCategory);
        return;
    }
    FileSystem::setFileHidden(_tmpFile.fileName(), true);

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
            _tmpFile.close();
            _tmpFile.remove();
            propagator()->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
        }
        return;
    }

    QMap<QByteArray, QByteArray> headers;
    if (_item->_directDownloadUrl.isEmpty()) {
        const QString remotePath = propagator()->fullRemotePath(_isEncrypted ? _item->_encryptedFileName : _item->_file);
        _job = new GETFileJob(propagator()->account(), remotePath, &_tmpFile, headers, expectedEtagForResume,
            _resumeStart, this);
    } else {
        qCInfo(lcPropagateDownload) << "directDownloadUrl given for" << _item->_file;
        if (!_item->_directDownloadCookies.isEmpty()) {
            headers[QByteArrayLiteral("Cookie")] = _item->_directDownloadCookies.toUtf8();
        }
        _job = new GETFileJob(propagator()->account(), QUrl::fromUserInput(_item->_directDownloadUrl), &_tmpFile,
            headers, expectedEtagForResume, _resumeStart, this);
    }
    _job->setBandwidthManager(&propagator()->_bandwidthManager);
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

    GETFileJob *job = _job;
    if (!job) {
        TWC_ASSERT(job);
        return;
    }

    QNetworkReply *reply = job->reply();
    const int httpStatus = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    _item->_httpErrorCode = static_cast<quint16>(httpStatus);
    _item->_requestId = job->requestId();

    const QNetworkReply::NetworkError err = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    if (err != QNetworkReply::NoError) {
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
        if ((_tmpFile.exists() && _tmpFile.size() == 0) || badRangeHeader || fileNotFound) {
            FileSystem::remove(_tmpFile.fileName());
            propagator()->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
        }

        if (!_item->_directDownloadUrl.isEmpty() && err != QNetworkReply::OperationCanceledError) {
            qCInfo(lcPropagateDownload) << "Direct download of" << _item->_directDownloadUrl << "failed. Retrying through tallowin.";
            _item->_directDownloadUrl.clear();
            start();
            return;
        }

        QString customSoftError;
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
        QString errorString = httpStatus >= 400 ? job->errorStringParsingBody(&errorBody) : job->errorString();
        // The job's own verdict says more than the server's page about a missing file.
        if (!customSoftError.isEmpty()) {
            errorString = customSoftError;
        } else if (fileNotFound) {
            errorString = tr("File was deleted from server");
        }
        SyncFileItem::Status status = job->errorStatus();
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
    _tmpFile.flush();

    const QByteArray sizeHeader = reply->rawHeader(QByteArrayLiteral("Content-Length"));
    bool sizeOk = false;
    qint64 bodySize = sizeHeader.toLongLong(&sizeOk);
    if (!sizeOk) {
        bodySize = 0;
    }
    bool hasSizeHeader = !sizeHeader.isEmpty();
    const QByteArray encoding = reply->rawHeader(QByteArrayLiteral("content-encoding")).toLower();
    if ((encoding == "gzip" || encoding == "deflate") && reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool()) {
        bodySize = 0;
        hasSizeHeader = false;
    }

    const qint64 tmpSize = _tmpFile.size();
    if (hasSizeHeader && tmpSize > 0 && bodySize == 0) {
        FileSystem::remove(_tmpFile.fileName());
        done(SyncFileItem::SoftError, QStringLiteral("Broken webserver returning empty content length for non-empty file on resume"),
            downloadErrorCategory);
        return;
    }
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
    if (tmpSize == 0 && _item->_size > 0) {
        FileSystem::remove(_tmpFile.fileName());
        done(SyncFileItem::NormalError,
            tr("The downloaded file is empty, but the server said it should have been %1.")
                .arg(Utility::octetsToString(_item->_size)),
            downloadErrorCategory);
        return;
    }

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

    QByteArray checksumHeader = findBestChecksum(reply->rawHeader(QByteArrayLiteral("TW-Checksum")));
    const QByteArray contentMd5 = reply->rawHeader(QByteArrayLiteral("Content-MD5"));
    if (checksumHeader.isEmpty() && !contentMd5.isEmpty()) {
        checksumHeader = "MD5:" + contentMd5;
    }
    validateTemporaryFile(checksumHeader);
}

void PropagateDownloadFile::validateTemporaryFile(const QByteArray &checksumHeader)
{
    auto validator = new ValidateChecksumHeader(this);
    connect(validator, &ValidateChecksumHeader::validated, this, &PropagateDownloadFile::transmissionChecksumValidated);
    connect(validator, &ValidateChecksumHeader::validationFailed, this, &PropagateDownloadFile::slotChecksumFail);
    validator->start(_tmpFile.fileName(), checksumHeader);
}

void PropagateDownloadFile::slotChecksumFail(const QString &errMsg, const QByteArray &calculatedChecksumType,
    const QByteArray &calculatedChecksum, ValidateChecksumHeader::FailureReason reason)
{
    if (reason == ValidateChecksumHeader::ChecksumMismatch
        && propagator()->account()->isChecksumRecalculateRequestSupported()) {
        const QByteArray calculatedChecksumHeader = calculatedChecksumType + ':' + calculatedChecksum;
        const QString fullRemotePathForFile =
            propagator()->fullRemotePath(_isEncrypted ? _item->_encryptedFileName : _item->_file);
        auto job = new SimpleFileJob(propagator()->account(), fullRemotePathForFile);
        connect(job, &SimpleFileJob::finishedSignal, this,
            [this, calculatedChecksumHeader, errMsg](QNetworkReply *reply) {
                processChecksumRecalculate(reply, calculatedChecksumHeader, errMsg);
            });
        qCWarning(lcPropagateDownload) << "Checksum validation has failed for file:" << fullRemotePathForFile
                                       << " Requesting checksum recalculation on the server...";
        QNetworkRequest req;
        req.setRawHeader(QByteArrayLiteral("X-Recalculate-Hash"), calculatedChecksumType);
        job->startRequest(QByteArrayLiteral("PATCH"), req);
        return;
    }
    checksumValidateFailedAbortDownload(errMsg);
}

void PropagateDownloadFile::processChecksumRecalculate(QNetworkReply *reply, const QByteArray &originalChecksumHeader,
    const QString &errorMessage)
{
    if (reply->error() != QNetworkReply::NoError) {
        qCCritical(lcPropagateDownload) << "Checksum recalculation has failed for file:" << reply->url()
                                        << " Recalculation request has finished with error:" << reply->errorString();
        checksumValidateFailedAbortDownload(errorMessage);
        return;
    }
    const QByteArray checksumHeaderFromReply = reply->rawHeader(QByteArrayLiteral("TW-Checksum"));
    const QList<QByteArray> parts = checksumHeaderFromReply.split(':');
    if (checksumHeaderFromReply != originalChecksumHeader || parts.size() < 2) {
        qCCritical(lcPropagateDownload) << "Checksum recalculation has failed for file:" << reply->url() << " "
                                        << "TW-Checksum"
                                        << " received is:" << checksumHeaderFromReply;
        checksumValidateFailedAbortDownload(errorMessage);
        return;
    }
    transmissionChecksumValidated(parts.first(), parts.last());
}

void PropagateDownloadFile::checksumValidateFailedAbortDownload(const QString &errMsg)
{
    FileSystem::remove(_tmpFile.fileName());
    propagator()->_anotherSyncNeeded = true;
    done(SyncFileItem::SoftError, errMsg, downloadErrorCategory);
}

void PropagateDownloadFile::transmissionChecksumValidated(const QByteArray &checksumType, const QByteArray &checksum)
{
    const QByteArray theContentChecksumType = propagator()->account()->capabilities().preferredUploadChecksumType();
    if (theContentChecksumType == checksumType || theContentChecksumType.isEmpty()) {
        contentChecksumComputed(checksumType, checksum);
        return;
    }
    auto computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(theContentChecksumType);
    connect(computeChecksum, &ComputeChecksum::done, this, &PropagateDownloadFile::contentChecksumComputed);
    computeChecksum->start(_tmpFile.fileName());
}

void PropagateDownloadFile::contentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    _item->_checksumHeader = makeChecksumHeader(checksumType, checksum);

    if (_item->_instruction != TundroEnums::TUNDRO_INSTRUCTION_CONFLICT && _item->_type == ItemTypeFile) {
        const QString localFile = propagator()->fullLocalPath(_item->_file);
        SyncJournalFileRecord record;
        if (FileSystem::fileExists(localFile) && propagator()->_journal->getFileRecord(_item->_file, &record)
            && record.isValid() && record._modtime == _item->_modtime && record._etag != _item->_etag) {
            auto computeChecksum = new ComputeChecksum(this);
            computeChecksum->setChecksumType(checksumType);
            connect(computeChecksum, &ComputeChecksum::done, this,
                &PropagateDownloadFile::localFileContentChecksumComputed);
            computeChecksum->start(localFile);
            return;
        }
    }
    finalizeDownload();
}

void PropagateDownloadFile::localFileContentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    if (makeChecksumHeader(checksumType, checksum) == _item->_checksumHeader) {
        qCDebug(lcPropagateDownload) << "local file already has the downloaded content" << _item->_file;
        FileSystem::remove(_tmpFile.fileName());
        updateMetadata(false);
        return;
    }
    finalizeDownload();
}

void PropagateDownloadFile::finalizeDownload()
{
    downloadFinished();
}

void PropagateDownloadFile::downloadFinished()
{
    TWC_ASSERT(!_tmpFile.isOpen());
    const QString fn = propagator()->fullLocalPath(_item->_file);
    const auto &vfs = propagator()->syncOptions().vfs;
    const Vfs::Mode vfsMode = vfs ? vfs->mode() : Vfs::Off;

    const auto invalidTime = [this] {
        FileSystem::remove(_tmpFile.fileName());
        done(SyncFileItem::NormalError,
            tr("File %1 has invalid modified time reported by server. Do not save it.").arg(nativePath(_item->_file)),
            downloadErrorCategory);
    };
    if (_item->_modtime <= 0) {
        invalidTime();
        return;
    }
    FileSystem::setModTime(_tmpFile.fileName(), _item->_modtime);
    _item->_modtime = FileSystem::getModTime(_tmpFile.fileName());
    if (_item->_modtime <= 0) {
        invalidTime();
        return;
    }

    if (propagator()->localFileNameClash(_item->_file)) {
        _item->_instruction = TundroEnums::TUNDRO_INSTRUCTION_CASE_CLASH_CONFLICT;
    }

    bool previousFileExists =
        FileSystem::fileExists(fn) && _item->_instruction != TundroEnums::TUNDRO_INSTRUCTION_CASE_CLASH_CONFLICT;
    if (previousFileExists) {
        const QFileInfo existingFile(fn);
        if (existingFile.permissions() != _tmpFile.permissions()) {
            _tmpFile.setPermissions(existingFile.permissions());
        }
        struct stat fi;
        if (::stat(QFile::encodeName(fn).constData(), &fi) == 0) {
            preserveGroupOwnership(_tmpFile.fileName(), fi);
        }
        if (vfs) {
            const auto result = vfs->convertToPlaceholder(_tmpFile.fileName(), *_item, fn, Vfs::AllMetadata);
            if (!result) {
                done(SyncFileItem::NormalError, result.error(), downloadErrorCategory);
                return;
            }
        }
    }

    const QString davUser = propagator()->account()->davUser();
    if (_item->_locked == SyncFileItemEnums::LockStatus::LockedItem
        && (_item->_lockOwnerType != SyncFileItemEnums::LockOwnerType::UserLock || _item->_lockOwnerId != davUser)) {
        qCDebug(lcPropagateDownload) << fn << "file is locked: making it read only";
        FileSystem::setFileReadOnly(_tmpFile.fileName(), true);
    } else {
        qCDebug(lcPropagateDownload) << fn << "file is not locked: making it"
                                     << (remoteReadOnly() ? "read only" : "read write");
        FileSystem::setFileReadOnlyWeak(_tmpFile.fileName(), remoteReadOnly());
    }

    const bool isConflict = (_item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_CONFLICT
                                && (QFileInfo(fn).isDir() || !FileSystem::fileEquals(fn, _tmpFile.fileName())))
        || _item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_CASE_CLASH_CONFLICT;

    if (isConflict) {
        if (_item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_CASE_CLASH_CONFLICT) {
            qCInfo(lcPropagateDownload) << "downloading case clashed file" << _item->_file;
            const auto caseClashConflictResult = propagator()->createCaseClashConflict(_item, _tmpFile.fileName());
            if (caseClashConflictResult && !caseClashConflictResult->isEmpty()) {
                done(SyncFileItem::SoftError, *caseClashConflictResult, downloadErrorCategory);
            } else {
                done(SyncFileItem::FileNameClash,
                    tr("File %1 downloaded but it resulted in a local file name clash!").arg(nativePath(_item->_file)),
                    downloadErrorCategory);
            }
            return;
        }
        QString error;
        if (!propagator()->createConflict(_item, _associatedComposite, &error)) {
            done(SyncFileItem::SoftError, error, downloadErrorCategory);
            return;
        }
        previousFileExists = false;
    }

    if (previousFileExists && (vfsMode == Vfs::WindowsCfApi || _item->_type != ItemTypeVirtualFileDownload)) {
        // The user may have changed the file since discovery: never overwrite that.
        if (!FileSystem::verifyFileUnchanged(fn, _item->_previousSize, _item->_previousModtime)) {
            propagator()->_anotherSyncNeeded = true;
            done(SyncFileItem::SoftError, tr("File has changed since discovery"), downloadErrorCategory);
            return;
        }
    }

    QString error;
    emit propagator()->touchedFile(fn);
    if (!FileSystem::uncheckedRenameReplace(_tmpFile.fileName(), fn, &error)) {
        qCWarning(lcPropagateDownload) << QStringLiteral("Rename failed: %1 => %2").arg(_tmpFile.fileName(), fn);
        if (FileSystem::isFileLocked(fn, FileSystem::LockMode::Exclusive)) {
            emit propagator()->seenLockedFile(fn);
        } else {
            propagator()->_anotherSyncNeeded = true;
        }
        done(SyncFileItem::SoftError, error, downloadErrorCategory);
        return;
    }

    FileSystem::setFileHidden(fn, false);
    restoreParentFolderPermissions();

    _item->_size = FileSystem::getSize(fn);

    if (_conflictRecord.isValid()) {
        propagator()->_journal->setConflictRecord(_conflictRecord);
    }

    if (vfsMode == Vfs::WithSuffix) {
        if (_item->_type == ItemTypeVirtualFileDownload) {
            const QString virtualFile = _item->_file + vfs->fileSuffix();
            qCDebug(lcPropagateDownload) << "Download of previous virtual file finished" << virtualFile;
            FileSystem::remove(propagator()->fullLocalPath(virtualFile));
            if (!propagator()->_journal->deleteFileRecord(virtualFile)) {
                qCWarning(lcPropagateDownload) << "could not delete file from local DB" << virtualFile;
                done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(virtualFile),
                    downloadErrorCategory);
                return;
            }
            const auto pin = propagator()->_journal->internalPinStates().rawForPath(virtualFile.toUtf8());
            if (pin && *pin != PinState::Inherited) {
                if (!vfs->setPinState(_item->_file, *pin)) {
                    qCWarning(lcPropagateDownload) << "Could not set pin state of" << _item->_file;
                }
                if (!vfs->setPinState(virtualFile, PinState::Inherited)) {
                    qCWarning(lcPropagateDownload) << "Could not set pin state of" << virtualFile << " to inherited";
                }
            }
        }
        const auto pin = vfs->pinState(_item->_file);
        if (pin && *pin == PinState::OnlineOnly) {
            if (!vfs->setPinState(_item->_file, PinState::Unspecified)) {
                qCWarning(lcPropagateDownload) << "Could not set pin state of" << _item->_file << "to unspecified";
            }
        }
    }

    updateMetadata(isConflict);
}

void PropagateDownloadFile::updateMetadata(bool isConflict)
{
    const QString fn = propagator()->fullLocalPath(_item->_file);
    if (!recordMetadata(*_item, Vfs::AllMetadata, downloadErrorCategory)) {
        return;
    }

    propagator()->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
    propagator()->_journal->commit(QStringLiteral("download file start2"));

    done(isConflict ? SyncFileItem::Conflict : SyncFileItem::Success);

    const QString davUser = propagator()->account()->davUser();
    if (_item->_locked == SyncFileItemEnums::LockStatus::LockedItem
        && !(_item->_lockOwnerId == davUser
            && (_item->_lockOwnerType == SyncFileItemEnums::LockOwnerType::UserLock
                || _item->_lockOwnerType == SyncFileItemEnums::LockOwnerType::TokenLock))) {
        qCDebug(lcPropagateDownload) << fn << "file is locked: making it read only";
        FileSystem::setFileReadOnly(fn, true);
    } else {
        FileSystem::setFileReadOnlyWeak(fn, remoteReadOnly());
    }

    if (isLikelyFinishedQuickly() && _stopwatch.elapsed() > 5000) {
        qCWarning(lcPropagateDownload) << "WARNING: Unexpectedly slow connection, took" << _stopwatch.elapsed()
                                       << "msec for" << _item->_size - _resumeStart << "bytes for" << _item->_file;
    }
}

void PropagateDownloadFile::slotDownloadProgress(qint64 received, qint64 /*total*/)
{
    if (!_job) {
        return;
    }
    _downloadProgress = received;
    propagator()->reportProgress(*_item, _resumeStart + received);
}

bool PropagateDownloadFile::remoteReadOnly() const
{
    return !_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermission(RemotePermissions::Writable);
}

void PropagateDownloadFile::deleteExistingFolder()
{
    const QString existingDir = propagator()->fullLocalPath(_item->_file);
    if (!QFileInfo(existingDir).isDir()) {
        return;
    }
    QDir dir(existingDir);
    if (dir.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System).isEmpty()
        && dir.rmdir(existingDir)) {
        return;
    }
    QString error;
    if (!propagator()->createConflict(_item, _associatedComposite, &error)) {
        done(SyncFileItem::NormalError, error, downloadErrorCategory);
    }
}

void PropagateDownloadFile::makeParentFolderWritable(const QString &path)
{
    const QString parent = QFileInfo(path).absolutePath();
    if (_needParentFolderRestorePermissions && parent == _parentFolderPath) {
        return;
    }
    restoreParentFolderPermissions();
    _parentFolderPath = parent;
    if (FileSystem::isFolderReadOnly(std::filesystem::path(QFile::encodeName(parent).toStdString()))) {
        FileSystem::setFolderPermissions(parent, FileSystem::FolderPermissions::ReadWrite);
        emit propagator()->touchedFile(parent);
        _needParentFolderRestorePermissions = true;
    }
}

void PropagateDownloadFile::restoreParentFolderPermissions()
{
    if (!_needParentFolderRestorePermissions) {
        return;
    }
    FileSystem::setFolderPermissions(_parentFolderPath, FileSystem::FolderPermissions::ReadOnly);
    emit propagator()->touchedFile(_parentFolderPath);
    _needParentFolderRestorePermissions = false;
}

} // namespace TWC
