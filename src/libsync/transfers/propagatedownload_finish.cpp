// The download job's end: checksum checks, the move into place, conflicts, the journal record.

#include "transfers/propagatedownload_p.h"

#include "account/account.h"
#include "asserts.h"
#include "account/capabilities.h"
#include "checksumcalculator.h"
#include "filesystem/filesystem.h"
#include "filesystem/rootedpath.h"
#include "webdav/simplefilejob.h"
#include "syncjournalfilerecord.h"
#include "propagation/tallowinpropagator.h"
#include "transfers/propagatedownloadencrypted.h"

#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TWC {

using PropagateDownloadDetail::downloadErrorCategory;
using PropagateDownloadDetail::nativePath;
using PropagateDownloadDetail::sameFile;

namespace {

    // The downloaded file takes the group of the file it replaces; the owner stays.
    void preserveGroupOwnership(int fd, const QString &fileName, const struct stat &fi)
    {
        const int chownErr = ::fchown(fd, static_cast<uid_t>(-1), fi.st_gid);
        if (chownErr) {
            qCWarning(lcPropagateDownload) << QStringLiteral("preserveGroupOwnership: chown error %1: setting group %2 failed on file %3")
                                                  .arg(chownErr)
                                                  .arg(fi.st_gid)
                                                  .arg(fileName);
        }
    }

    // Whether two open files hold the same bytes.
    bool sameContent(int fd1, int fd2)
    {
        struct stat info1 = {};
        struct stat info2 = {};
        if (::fstat(fd1, &info1) != 0 || ::fstat(fd2, &info2) != 0 || info1.st_size != info2.st_size) {
            return false;
        }
        constexpr qsizetype blockSize = 64 * 1024;
        QByteArray block1(blockSize, Qt::Uninitialized);
        QByteArray block2(blockSize, Qt::Uninitialized);
        for (off_t at = 0; at < info1.st_size;) {
            const ssize_t got1 = ::pread(fd1, block1.data(), blockSize, at);
            const ssize_t got2 = ::pread(fd2, block2.data(), blockSize, at);
            if (got1 <= 0 || got1 != got2 || std::memcmp(block1.constData(), block2.constData(), static_cast<size_t>(got1)) != 0) {
                return false;
            }
            at += got1;
        }
        return true;
    }

} // namespace

// Resets the streaming checksums to two types: the one named in the server's transmission header,
// and the account's preferred upload type, which is what the journal keeps. The flag records that
// the types were chosen, so validateTemporaryFile can tell whether the streamed checksums are
// usable.
void PropagateDownloadFile::chooseChecksumTypes(const QByteArray &transmissionChecksumHeader)
{
    // The type the body is checked with, and the one the journal keeps when it differs.
    _checksums.reset({parseChecksumHeaderType(transmissionChecksumHeader),
        propagator()->account()->capabilities().preferredUploadChecksumType()});
    _checksumTypesChosen = true;
}

// Checks the finished temporary file against the checksum header the server sent. It computes
// whatever the streamed checksums lack, then hands the value to ValidateChecksumHeader, which
// reports back through transmissionChecksumValidated or slotChecksumFail.
void PropagateDownloadFile::validateTemporaryFile(const QByteArray &checksumHeader)
{
    const QByteArray transmissionType = parseChecksumHeaderType(checksumHeader);
    const QByteArray contentType = propagator()->account()->capabilities().preferredUploadChecksumType();
    // A type counts as missing only when it is named, known to ChecksumCalculator and not among
    // the computed types. An empty or unknown type never forces a re-read.
    const auto missing = [this](const QByteArray &type) {
        return !type.isEmpty() && !ChecksumCalculator::canonicalTypeName(type).isEmpty() && !_checksums.computes(type);
    };
    if (!_checksumTypesChosen || missing(transmissionType) || missing(contentType)) {
        // No block came (a file complete from an earlier run), or the checksum the server
        // sent at last is of another type: the file is read once.
        chooseChecksumTypes(checksumHeader);
    }
    struct stat tmpInfo = {};
    // complete() finishes the checksums over the file's current size through the descriptor. A
    // failed fstat or read ends the job with a normal error before any validation starts.
    if (::fstat(_tmpHandle.fd(), &tmpInfo) != 0 || !_checksums.complete(_tmpHandle.fd(), tmpInfo.st_size)) {
        done(SyncFileItem::NormalError,
            tr("The temporary file %1 could not be read").arg(nativePath(_tmpPath.fullPath())), downloadErrorCategory);
        return;
    }

    auto validator = new ValidateChecksumHeader(this);
    connect(validator, &ValidateChecksumHeader::validated, this, &PropagateDownloadFile::transmissionChecksumValidated);
    connect(validator, &ValidateChecksumHeader::validationFailed, this, &PropagateDownloadFile::slotChecksumFail);
    validator->validate(checksumHeader, ChecksumCalculator::canonicalTypeName(transmissionType),
        _checksums.checksum(transmissionType));
}

void PropagateDownloadFile::slotChecksumFail(const QString &errMsg, const QByteArray &calculatedChecksumType,
    const QByteArray &calculatedChecksum, ValidateChecksumHeader::FailureReason reason)
{
    // On a plain mismatch, and only if the account supports it, the server is asked to recompute
    // its hash instead of failing at once. Any other failure reason, or an account without that
    // support, aborts the download.
    if (reason == ValidateChecksumHeader::ChecksumMismatch
        && propagator()->account()->isChecksumRecalculateRequestSupported()) {
        // The header is built from what this client computed, as "type:value". The server's
        // recomputed header must later equal it exactly.
        const QByteArray calculatedChecksumHeader = calculatedChecksumType + ':' + calculatedChecksum;
        // An item of an encrypted folder is stored on the server under its encrypted name, so that
        // name forms the request path.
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
        // The request header names the checksum type to recompute, the same type this client
        // computed, so the two values can be compared directly.
        req.setRawHeader(QByteArrayLiteral("X-Recalculate-Hash"), calculatedChecksumType);
        job->startRequest(QByteArrayLiteral("PATCH"), req);
        return;
    }
    checksumValidateFailedAbortDownload(errMsg);
}

void PropagateDownloadFile::processChecksumRecalculate(QNetworkReply *reply, const QByteArray &originalChecksumHeader,
    const QString &errorMessage)
{
    // A failed PATCH leaves the mismatch standing, so the download is aborted with the original
    // validation message.
    if (reply->error() != QNetworkReply::NoError) {
        qCCritical(lcPropagateDownload) << "Checksum recalculation has failed for file:" << reply->url()
                                        << " Recalculation request has finished with error:" << reply->errorString();
        checksumValidateFailedAbortDownload(errorMessage);
        return;
    }
    const QByteArray checksumHeaderFromReply = reply->rawHeader(QByteArrayLiteral("TW-Checksum"));
    const QList<QByteArray> parts = checksumHeaderFromReply.split(':');
    // The server's new checksum must match the local one byte for byte. A header without a colon,
    // or with a different value, still counts as failure.
    if (checksumHeaderFromReply != originalChecksumHeader || parts.size() < 2) {
        qCCritical(lcPropagateDownload) << "Checksum recalculation has failed for file:" << reply->url() << " "
                                        << "TW-Checksum"
                                        << " received is:" << checksumHeaderFromReply;
        checksumValidateFailedAbortDownload(errorMessage);
        return;
    }
    // For "SHA1:abc" the first part "SHA1" is the type and the last part "abc" the checksum. The
    // download then carries on as if validation had passed.
    transmissionChecksumValidated(parts.first(), parts.last());
}

void PropagateDownloadFile::checksumValidateFailedAbortDownload(const QString &errMsg)
{
    // The bad temporary file is dropped, so the next run downloads the file from scratch instead
    // of resuming into corrupt data.
    removeTemporaryFile();
    // A soft error together with another sync lets the mismatch be retried soon, rather than being
    // treated as permanent.
    propagator()->_anotherSyncNeeded = true;
    done(SyncFileItem::SoftError, errMsg, downloadErrorCategory);
}

void PropagateDownloadFile::transmissionChecksumValidated(const QByteArray &checksumType, const QByteArray &checksum)
{
    const QByteArray theContentChecksumType = propagator()->account()->capabilities().preferredUploadChecksumType();
    // When no content type is preferred, or it equals the transmission type, the validated
    // checksum is reused as it is. No second checksum is needed.
    if (theContentChecksumType == checksumType || theContentChecksumType.isEmpty()) {
        contentChecksumComputed(checksumType, checksum);
        return;
    }
    // Computed while the body was written.
    const QByteArray contentChecksum = _checksums.checksum(theContentChecksumType);
    // An empty streamed checksum gets an empty type, so makeChecksumHeader is given nothing to
    // label.
    contentChecksumComputed(contentChecksum.isEmpty() ? QByteArray() : ChecksumCalculator::canonicalTypeName(theContentChecksumType),
        contentChecksum);
}

void PropagateDownloadFile::contentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    _item->_checksumHeader = makeChecksumHeader(checksumType, checksum);

    // Only a plain file download that is not a conflict qualifies for the shortcut below. A
    // conflict is resolved by comparing the bytes themselves in downloadFinished.
    if (_item->_instruction != TundroEnums::TUNDRO_INSTRUCTION_CONFLICT && _item->_type == ItemTypeFile) {
        SyncJournalFileRecord record;
        // The case: the local file exists, and its record has the server's modtime but an older
        // ETag. The server's ETag may have changed while the content stayed the same, so the local
        // file is hashed before it gets replaced.
        if (propagator()->localEntry(_item->_file).exists()
            && propagator()->_journal->getFileRecord(_item->_file, &record) && record.isValid()
            && record._modtime == _item->_modtime && record._etag != _item->_etag) {
            startLocalChecksum(checksumType, &PropagateDownloadFile::localFileContentChecksumComputed);
            return;
        }
    }
    finalizeDownload();
}

void PropagateDownloadFile::localFileContentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    // The local checksum runs on the thread pool; the job may have finished, for example through
    // abort, before the result arrives, and then nothing more may happen.
    if (_state == Finished) {
        return;
    }
    // An empty checksum never matches. When the local file already holds the downloaded content,
    // the temporary file goes and only the journal record is refreshed, so the local file is not
    // rewritten.
    if (!checksum.isEmpty() && makeChecksumHeader(checksumType, checksum) == _item->_checksumHeader) {
        qCDebug(lcPropagateDownload) << "local file already has the downloaded content" << _item->_file;
        removeTemporaryFile();
        updateMetadata(false);
        return;
    }
    finalizeDownload();
}

void PropagateDownloadFile::startLocalChecksum(const QByteArray &checksumType,
    void (PropagateDownloadFile::*computed)(const QByteArray &, const QByteArray &))
{
    const RootedPath path = propagator()->localEntry(_item->_file);
    // An invalid path ends the job with an error. The callback still runs, with an empty checksum.
    if (!path.isValid()) {
        done(SyncFileItem::NormalError, path.errorString(), downloadErrorCategory);
        (this->*computed)(QByteArray(), QByteArray());
        return;
    }
    // Without blocking: a FIFO in the file's place must not hold the client in open().
    auto file = path.open(O_RDONLY | O_NONBLOCK);
    struct stat info = {};
    if (!file.isValid() || ::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode)) {
        // No file to compare: no checksum, which matches none.
        (this->*computed)(QByteArray(), QByteArray());
        return;
    }
    // The task owns the descriptor: it reads the very file reached above, and outlives this
    // job safely when the job goes first.
    const int fd = file.release();
    const qint64 size = info.st_size;
    // The watcher has this job as parent and the connection uses this job as context. If the job
    // is destroyed first, the callback is never invoked on it.
    auto watcher = new QFutureWatcher<QByteArray>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, checksumType, computed] {
        const QByteArray checksum = watcher->result();
        watcher->deleteLater();
        (this->*computed)(checksum.isEmpty() ? QByteArray() : ChecksumCalculator::canonicalTypeName(checksumType), checksum);
    });
    // The pool task uses its own DownloadChecksums with the single requested type, reading exactly
    // the size seen by fstat. A failed read yields an empty checksum, which matches nothing.
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [fd, size, checksumType] {
        DownloadChecksums checksums;
        checksums.reset({checksumType});
        const bool read = checksums.complete(fd, size);
        ::close(fd);
        return read ? checksums.checksum(checksumType) : QByteArray();
    }));
}

void PropagateDownloadFile::finalizeDownload()
{
    if (_isEncrypted && _downloadEncryptedHelper) {
        // What arrived is cipher text: it is replaced by its plain text only once the tag
        // verified. A download that does not verify leaves no file of either kind behind,
        // and the next run fetches it anew.
        RootedPath decrypted;
        RootedPath::Handle decryptedHandle;
        // decryptFile reads the cipher text through the descriptor and hands back a new path and
        // handle holding the plain text. On failure the stored download info is cleared, so the
        // next run does not resume into the cipher file.
        if (!_downloadEncryptedHelper->decryptFile(_tmpHandle.fd(), &decrypted, &decryptedHandle)) {
            removeTemporaryFile();
            propagator()->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
            done(SyncFileItem::NormalError, _downloadEncryptedHelper->errorString(), downloadErrorCategory);
            return;
        }
        // The cipher file must be gone before the plain file takes its role. If it cannot be
        // removed, the decrypted file is removed too, so no plain text is left lying around.
        if (!_tmpPath.removeFile()) {
            const auto error = RootedPath::systemErrorString(errno);
            qCWarning(lcPropagateDownload) << "Failed to remove temporary file" << _tmpPath.fullPath() << error;
            decrypted.removeFile();
            done(SyncFileItem::NormalError, error, downloadErrorCategory);
            return;
        }
        _tmpPath = std::move(decrypted);
        _tmpHandle = std::move(decryptedHandle);
        struct stat plainInfo = {};
        if (::fstat(_tmpHandle.fd(), &plainInfo) == 0) {
            // The journal keeps the size of the local file, not that of the cipher text.
            _item->_size = plainInfo.st_size;
        }
    }
    downloadFinished();
}

void PropagateDownloadFile::downloadFinished()
{
    // From here on the temporary file is handled only through _tmpHandle's descriptor: times,
    // mode, group, checks and the rename.
    TWC_ASSERT(!_tmpFile.isOpen());
    const QString fn = propagator()->fullLocalPath(_item->_file);
    const auto &vfs = propagator()->syncOptions().vfs;
    const Vfs::Mode vfsMode = vfs ? vfs->mode() : Vfs::Off;
    const int tmpFd = _tmpHandle.fd();

    // The file's folder is looked up again: it must still be reached without a link, and be
    // the folder the temporary file was written to.
    const RootedPath target = propagator()->localEntry(_item->_file);
    if (!target.isValid()) {
        done(SyncFileItem::NormalError, target.errorString(), downloadErrorCategory);
        return;
    }
    struct stat targetFolder = {};
    struct stat tmpFolder = {};
    // sameFile compares the fstat results of the two folder descriptors. A folder renamed or
    // swapped during the transfer fails it, and the file is then not moved into a folder it was
    // not written for.
    if (::fstat(target.parentFd(), &targetFolder) != 0 || ::fstat(_tmpPath.parentFd(), &tmpFolder) != 0
        || !sameFile(targetFolder, tmpFolder)) {
        propagator()->_anotherSyncNeeded = true;
        done(SyncFileItem::SoftError, tr("The folder of %1 was moved during the download").arg(nativePath(_item->_file)),
            downloadErrorCategory);
        return;
    }

    const auto invalidTime = [this] {
        removeTemporaryFile();
        done(SyncFileItem::NormalError,
            tr("File %1 has invalid modified time reported by server. Do not save it.").arg(nativePath(_item->_file)),
            downloadErrorCategory);
    };
    // A server time of zero or below is rejected before anything is written to the file.
    if (_item->_modtime <= 0) {
        invalidTime();
        return;
    }
    // Both access and modification time are set to the server's modtime, in whole seconds.
    const struct timespec times[2] = {{_item->_modtime, 0}, {_item->_modtime, 0}};
    struct stat tmpInfo = {};
    if (::futimens(tmpFd, times) != 0 || ::fstat(tmpFd, &tmpInfo) != 0) {
        qCWarning(lcPropagateDownload) << "Could not set the modification time of" << _tmpPath.fullPath() << errno;
    }
    // The journal keeps the time the filesystem actually stored. If futimens or fstat failed,
    // tmpInfo may still be zeroed, and the zero time is then rejected just below.
    _item->_modtime = tmpInfo.st_mtime;
    if (_item->_modtime <= 0) {
        invalidTime();
        return;
    }

    // Another local name that differs only in case turns the download into a case-clash conflict.
    // The existing entry is then never replaced.
    if (propagator()->localFileNameClash(_item->_file)) {
        _item->_instruction = TundroEnums::TUNDRO_INSTRUCTION_CASE_CLASH_CONFLICT;
    }

    struct stat existing = {};
    const bool targetExists = target.stat(&existing);
    bool previousFileExists = targetExists && _item->_instruction != TundroEnums::TUNDRO_INSTRUCTION_CASE_CLASH_CONFLICT;
    if (previousFileExists) {
        // Only a file hands on its permissions and group: a folder's would make the new file
        // executable, and a link's are not the user's choice for this file.
        if (S_ISREG(existing.st_mode)) {
            // 07777 covers the permission bits plus setuid, setgid and sticky. For example, an
            // existing 0640 over a temporary 0600 gives the new file 0640.
            if ((existing.st_mode & 07777) != (tmpInfo.st_mode & 07777)) {
                ::fchmod(tmpFd, existing.st_mode & 07777);
            }
            preserveGroupOwnership(tmpFd, _tmpPath.fullPath(), existing);
        }
        if (vfs) {
            // With a virtual-files backend, the temporary file is turned into a placeholder for
            // the final name before the rename, carrying all the metadata.
            const auto result = vfs->convertToPlaceholder(_tmpPath.fullPath(), *_item, fn, Vfs::AllMetadata);
            if (!result) {
                done(SyncFileItem::NormalError, result.error(), downloadErrorCategory);
                return;
            }
        }
    }

    const QString davUser = propagator()->account()->davUser();
    // A lock held by anyone else, or any lock that is not a user lock, makes the new file strictly
    // read-only. Otherwise the weak setting follows the server's Writable permission.
    if (_item->_locked == SyncFileItemEnums::LockStatus::LockedItem
        && (_item->_lockOwnerType != SyncFileItemEnums::LockOwnerType::UserLock || _item->_lockOwnerId != davUser)) {
        qCDebug(lcPropagateDownload) << fn << "file is locked: making it read only";
        FileSystem::setFileReadOnly(tmpFd, true);
    } else {
        qCDebug(lcPropagateDownload) << fn << "file is not locked: making it"
                                     << (remoteReadOnly() ? "read only" : "read write");
        FileSystem::setFileReadOnlyWeak(tmpFd, remoteReadOnly());
    }

    bool isConflict = _item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_CASE_CLASH_CONFLICT;
    // A conflict instruction becomes a real conflict only when the local entry is not a readable
    // regular file, or its bytes differ. With identical content the download simply replaces it.
    if (_item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_CONFLICT) {
        // Without blocking: a FIFO in the file's place must not hold the client in open().
        const auto local = S_ISREG(existing.st_mode) ? target.open(O_RDONLY | O_NONBLOCK) : RootedPath::Handle();
        isConflict = !local.isValid() || !sameContent(local.fd(), tmpFd);
    }

    if (isConflict) {
        // A case clash is never renamed into place here; createCaseClashConflict handles the
        // temporary file. A non-empty message from it is reported as a soft error.
        if (_item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_CASE_CLASH_CONFLICT) {
            qCInfo(lcPropagateDownload) << "downloading case clashed file" << _item->_file;
            const auto caseClashConflictResult = propagator()->createCaseClashConflict(_item, _tmpPath.fullPath());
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
        // Once the conflict copy is made, the old file no longer needs protecting, so the change
        // check below is skipped.
        previousFileExists = false;
    }

    // With the suffix backend, a virtual-file download replaces only the placeholder, which the
    // user did not edit, so the check is skipped unless the backend is WindowsCfApi.
    if (previousFileExists && (vfsMode == Vfs::WindowsCfApi || _item->_type != ItemTypeVirtualFileDownload)) {
        // The user may have changed the file since discovery: never overwrite that.
        struct stat now = {};
        if (target.stat(&now) && changedSinceDiscovery(now)) {
            propagator()->_anotherSyncNeeded = true;
            done(SyncFileItem::SoftError, tr("File has changed since discovery"), downloadErrorCategory);
            return;
        }
    }

    // Only the file that was written moves into place, whatever may have taken its name.
    struct stat tmpNow = {};
    // The entry under the temporary name must still be the very file written through the
    // descriptor. This prevents the rename from moving something else into place.
    if (!_tmpPath.stat(&tmpNow) || !sameFile(tmpNow, tmpInfo)) {
        propagator()->_anotherSyncNeeded = true;
        done(SyncFileItem::SoftError,
            tr("The temporary file %1 was replaced during the download").arg(nativePath(_tmpPath.fullPath())),
            downloadErrorCategory);
        return;
    }
    emit propagator()->touchedFile(fn);
    // rename(2) replaces the target atomically: the user's file is never gone, and a failed
    // rename leaves it untouched.
    if (!_tmpPath.rename(target, true)) {
        const QString error = RootedPath::systemErrorString(errno);
        qCWarning(lcPropagateDownload) << QStringLiteral("Rename failed: %1 => %2").arg(_tmpPath.fullPath(), fn) << error;
        // An exclusively locked target is reported as a seen locked file. Any other failure
        // requests another sync.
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

    // The size is read back from the still-open descriptor of the renamed file. If fstat fails,
    // the earlier size stays.
    _item->_size = ::fstat(tmpFd, &tmpInfo) == 0 ? tmpInfo.st_size : _item->_size;

    if (_conflictRecord.isValid()) {
        propagator()->_journal->setConflictRecord(_conflictRecord);
    }

    // With the suffix backend, the "name+suffix" placeholder is replaced by the real file: the
    // placeholder and its journal record are removed, and an explicit pin state moves to the real
    // name.
    if (vfsMode == Vfs::WithSuffix) {
        if (_item->_type == ItemTypeVirtualFileDownload) {
            const QString virtualFile = _item->_file + vfs->fileSuffix();
            qCDebug(lcPropagateDownload) << "Download of previous virtual file finished" << virtualFile;
            propagator()->localEntry(virtualFile).removeFile();
            if (!propagator()->_journal->deleteFileRecord(virtualFile)) {
                qCWarning(lcPropagateDownload) << "could not delete file from local DB" << virtualFile;
                done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(virtualFile),
                    downloadErrorCategory);
                return;
            }
            // Only an explicit pin state is moved; the suffix name's own pin is then set to
            // Inherited.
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
        // A hydrated file cannot stay OnlineOnly, so that pin becomes Unspecified.
        const auto pin = vfs->pinState(_item->_file);
        if (pin && *pin == PinState::OnlineOnly) {
            if (!vfs->setPinState(_item->_file, PinState::Unspecified)) {
                qCWarning(lcPropagateDownload) << "Could not set pin state of" << _item->_file << "to unspecified";
            }
        }
    }

    updateMetadata(isConflict);
}

void PropagateDownloadFile::updateMetadata(bool isConflict, bool transferred)
{
    const QString fn = propagator()->fullLocalPath(_item->_file);
    // When the record cannot be written, the job stops here without clearing the download info or
    // committing.
    if (!recordMetadata(*_item, Vfs::AllMetadata, downloadErrorCategory)) {
        return;
    }

    // Clearing the download info ends resuming: a later download of this path starts from zero.
    propagator()->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
    if (transferred) {
        propagator()->_journal->commit(QStringLiteral("download file start2"));
    } else {
        // A commit per placeholder costs more than writing the placeholder. Grouping them is
        // safe for a new one: its record is written after it is in place, so a crash can only
        // lose the record of a placeholder, which the next run finds and writes again; no
        // content is at stake.
        propagator()->localOperationRecorded();
    }

    // done() is reported before the read-only bits are set, so the final item status does not
    // depend on them.
    done(isConflict ? SyncFileItem::Conflict : SyncFileItem::Success);

    const QString davUser = propagator()->account()->davUser();
    // Unlike the check in downloadFinished, a token lock held by this user counts as the user's
    // own here, and the file stays writable.
    if (_item->_locked == SyncFileItemEnums::LockStatus::LockedItem
        && !(_item->_lockOwnerId == davUser
            && (_item->_lockOwnerType == SyncFileItemEnums::LockOwnerType::UserLock
                || _item->_lockOwnerType == SyncFileItemEnums::LockOwnerType::TokenLock))) {
        qCDebug(lcPropagateDownload) << fn << "file is locked: making it read only";
        setLocalFileReadOnly(true, false);
    } else {
        setLocalFileReadOnly(remoteReadOnly(), true);
    }

    // A download expected to be quick that took over 5 s only logs a warning. The byte count
    // excludes the part resumed from an earlier run.
    if (isLikelyFinishedQuickly() && _stopwatch.elapsed() > 5000) {
        qCWarning(lcPropagateDownload) << "WARNING: Unexpectedly slow connection, took" << _stopwatch.elapsed()
                                       << "msec for" << _item->_size - _resumeStart << "bytes for" << _item->_file;
    }
}

bool PropagateDownloadFile::changedSinceDiscovery(const struct stat &now) const
{
    // A time that cannot be read on one side proves no change; anything but a file does.
    const bool changed = !S_ISREG(now.st_mode) || (now.st_size != _item->_previousSize && now.st_mtime > 0)
        || (now.st_mtime != _item->_previousModtime && _item->_previousModtime > 0 && now.st_mtime > 0);
    if (changed) {
        qCInfo(lcPropagateDownload) << "File" << _item->_file << "has changed: size" << _item->_previousSize << "<->"
                                    << now.st_size << ", mtime" << _item->_previousModtime << "<->" << now.st_mtime;
    }
    return changed;
}

bool PropagateDownloadFile::remoteReadOnly() const
{
    // Missing permissions read as writable; only a known set lacking Writable makes the file
    // read-only.
    return !_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermission(RemotePermissions::Writable);
}

void PropagateDownloadFile::setLocalFileReadOnly(bool readOnly, bool weak)
{
    const RootedPath path = propagator()->localEntry(_item->_file);
    // The file is opened by path without following a link and without blocking. Anything but a
    // regular file is left alone.
    const auto file = path.open(O_RDONLY | O_NONBLOCK);
    struct stat info = {};
    if (!file.isValid() || ::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return;
    }
    // The weak variant is used when the file merely follows the server's permission; the strict
    // one is for a lock held by someone else.
    if (weak) {
        FileSystem::setFileReadOnlyWeak(file.fd(), readOnly);
    } else {
        FileSystem::setFileReadOnly(file.fd(), readOnly);
    }
}

} // namespace TWC
