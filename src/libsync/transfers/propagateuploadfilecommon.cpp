/*
 * Carries out one file upload up to the point where the subclass sends data. start() applies a
 * pending local rename and reads the parent's journal record. Below an end-to-end encrypted parent
 * it hands the item to a PropagateUploadEncrypted helper, whose finalized signal leads to
 * setupEncryptedFile(); otherwise setupUnencryptedFile() runs. Both fill _fileToUpload and
 * continue through startUploadFile(), an optional remote delete, slotComputeContentChecksum() and
 * slotStartUpload(), which calls doStartUpload(). done() always removes the encrypted temporary
 * file, and while the folder is locked it postpones the item's real end until the unlock has
 * answered.
 */
#include "transfers/propagateuploadfilecommon.h"

#include "network/abstractnetworkjob.h"
#include "account/account.h"
#include "account/capabilities.h"
#include "checksumcalculator.h"
#include "checksums.h"
#include "webdav/deletejob.h"
#include "filesystem/filesystem.h"
#include "filesystembase.h"
#include "transfers/polljob.h"
#include "transfers/propagateuploadencrypted.h"
#include "propagation/propagateitemjob.h"
#include "transfers/replyhelpers.h"
#include "syncjournaldb.h"
#include "propagation/tallowinpropagator.h"
#include "transfers/uploadchecksums.h"
#include "transfers/uploaddevice.h"
#include "transfers/uploadfile.h"
#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>

#include <cmath>

namespace TWC {

// Messages below info level, such as the qCDebug lines here, are off unless the category is
// enabled.
Q_LOGGING_CATEGORY(lcPropagateUpload, "vantory.sync.propagator.upload", QtInfoMsg)

bool modifiedWithinMinimumAge(const SyncFileItem &item, std::chrono::milliseconds minimumAge)
{
    // True when the file was modified less than minimumAge ago. Example: modified 2 s ago with a
    // 5000 ms minimum gives ms = 2000, so true. A time more than 9999 ms in the future gives
    // false, so a clock far ahead does not hold the upload back.
    const auto modified = QDateTime::fromSecsSinceEpoch(item._modtime, Qt::UTC);
    const qint64 ms = modified.msecsTo(QDateTime::currentDateTimeUtc());
    return ms < minimumAge.count() && ms >= -9999;
}

PropagateUploadFileCommon::PropagateUploadFileCommon(TallowinPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

// Compares the size measured by discovery with the propagator's small-file threshold.
bool PropagateUploadFileCommon::isLikelyFinishedQuickly()
{
    return _item->_size < propagator()->smallFileSize();
}

void PropagateUploadFileCommon::start()
{
    const auto prop = propagator();
    // The rename runs only when both names are set and differ. The source goes through
    // adjustRenamedPath() first, and a failed rename ends the item with NormalError before
    // anything is sent.
    if (!_item->_originalFile.isEmpty() && !_item->_renameTarget.isEmpty()
        && _item->_originalFile != _item->_renameTarget) {
        const auto source = prop->fullLocalPath(prop->adjustRenamedPath(_item->_originalFile));
        const auto destination = prop->fullLocalPath(_item->_renameTarget);
        QString renameError;
        if (!FileSystem::rename(source, destination, &renameError)) {
            done(SyncFileItem::NormalError, renameError);
            return;
        }
        emit prop->touchedFile(source);
        emit prop->touchedFile(destination);
    }

    // Example: "a/b/c.txt" gives the parent "a/b", and a top-level "c.txt" gives an empty parent.
    // Only a failed journal read ends the item. A read that finds no record leaves parentRec
    // invalid, and the upload then takes the unencrypted path.
    const auto slash = _item->_file.lastIndexOf(QLatin1Char('/'));
    const auto parentPath = slash < 0 ? QString() : _item->_file.left(slash);
    SyncJournalFileRecord parentRec;
    if (!prop->_journal->getFileRecord(parentPath, &parentRec)) {
        done(SyncFileItem::NormalError);
        return;
    }

    // The mangled name is used as the remote parent when the journal has one. The helper is a
    // child of this job. From here on, either setupEncryptedFile() or the error handler continues
    // the upload asynchronously.
    if (prop->account()->capabilities().clientSideEncryptionAvailable() && parentRec.isValid()
        && parentRec.isE2eEncrypted()) {
        const auto remoteParentPath = parentRec._e2eMangledName.isEmpty() ? parentPath : parentRec.e2eMangledName();
        _encryptionHelper = new PropagateUploadEncrypted(prop, remoteParentPath, _item, this);
        connect(_encryptionHelper, &PropagateUploadEncrypted::finalized, this, &PropagateUploadFileCommon::setupEncryptedFile);
        connect(_encryptionHelper, &PropagateUploadEncrypted::error, this, [this] {
            qCWarning(lcPropagateUpload) << "Error setting up encryption.";
            // A preparation that failed after the lock is released by done().
            slotOnErrorStartFolderUnlock(SyncFileItem::FatalError, tr("Failed to upload encrypted file."));
        });
        _encryptionHelper->start();
        return;
    }
    setupUnencryptedFile();
}

// `path` is the encrypted temporary file and `filename` the encrypted remote path. The etag is
// kept so that done() can decide whether the metadata must be restored after a failure.
void PropagateUploadFileCommon::setupEncryptedFile(const QString &path, const QString &filename, quint64 size)
{
    qCDebug(lcPropagateUpload) << "Starting to upload encrypted file" << path << filename << size;
    _isEncryptedUpload = true;
    _item->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
    _fileToUpload._file = filename;
    _fileToUpload._path = path;
    _fileToUpload._size = qint64(size);
    _etagBeforeUpload = _item->_etag;
    // Every preparation encrypts with a new initialisation vector: chunks of an earlier
    // attempt belong to another cipher text and must not be resumed.
    propagator()->_journal->setUploadInfo(_item->_file, SyncJournalDb::UploadInfo());
    // Discovery's checksum is the plain text's; what the server receives is the cipher text.
    _item->_checksumHeader.clear();
    startUploadFile();
}

// The item's own path and the size measured by discovery are what gets sent.
void PropagateUploadFileCommon::setupUnencryptedFile()
{
    _isEncryptedUpload = false;
    _fileToUpload._file = _item->_file;
    _fileToUpload._size = _item->_size;
    _fileToUpload._path = propagator()->fullLocalPath(_fileToUpload._file);
    startUploadFile();
}

// An abort returns without calling done(). The case clash and quota checks end the item before it
// joins the active job list.
void PropagateUploadFileCommon::startUploadFile()
{
    const auto prop = propagator();
    if (prop->_abortRequested) {
        return;
    }

    if (prop->hasCaseClashAccessibilityProblem(_fileToUpload._file)) {
        done(SyncFileItem::NormalError,
            tr("File %1 cannot be uploaded because another file with the same name, differing only in case, exists")
                .arg(QDir::toNativeSeparators(_item->_file)));
        return;
    }

    // The quota map is keyed by the remote directory and filled by commonErrorHandling() after a
    // 507. Example: a cached 999 bytes rejects a 1000-byte file here without contacting the
    // server.
    const auto folder = QFileInfo(_fileToUpload._file).path();
    const auto quota = prop->_folderQuota.constFind(folder);
    if (quota != prop->_folderQuota.constEnd() && *quota < _fileToUpload._size) {
        _item->_httpErrorCode = 507;
        emit prop->insufficientRemoteStorage();
        done(SyncFileItem::DetailError,
            tr("Upload of %1 exceeds the quota for the folder").arg(Utility::octetsToString(_fileToUpload._size)));
        return;
    }

    // The job stays in the active list until slotStartUpload() or one of the error paths removes
    // it.
    prop->_activeJobList.append(this);

    // When the existing remote file must be deleted first, the checksum step waits for the
    // DeleteJob. It runs on finishedSignal whatever the delete's result.
    if (!_deleteExisting) {
        qCDebug(lcPropagateUpload) << "Running the compute checksum";
        slotComputeContentChecksum();
        return;
    }

    qCDebug(lcPropagateUpload) << "Deleting the current";
    auto job = new DeleteJob(prop->account(), prop->fullRemotePath(_fileToUpload._file), {}, this);
    _networkJobs.append(job);
    connect(job, &DeleteJob::finishedSignal, this, &PropagateUploadFileCommon::slotComputeContentChecksum);
    // The job's destroyed signal removes it from _networkJobs, so the abort code never sees a job
    // that is gone.
    connect(job, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
    job->start();
}

void PropagateUploadFileCommon::slotComputeContentChecksum()
{
    qCDebug(lcPropagateUpload) << "Trying to compute the checksum of the file";
    qCDebug(lcPropagateUpload) << "Still trying to understand if this is the local file or the uploaded one";
    const auto prop = propagator();
    if (prop->_abortRequested) {
        return;
    }
    // A failed open has already ended the item through slotOnErrorStartFolderUnlock().
    if (!openUploadFile()) {
        return;
    }

    const auto &capabilities = prop->account()->capabilities();
    const QByteArray checksumType = capabilities.preferredUploadChecksumType();

    // A checksum that discovery already computed with the wanted type spares reading the file.
    QByteArray existingType;
    QByteArray existingChecksum;
    // Example: a header "SHA1:abc" with a preferred type SHA1 is reused as is. With a preferred
    // type MD5 it is dropped and an MD5 content checksum is computed.
    parseChecksumHeader(_item->_checksumHeader, &existingType, &existingChecksum);
    _contentChecksumKnown = !existingType.isEmpty() && existingType == checksumType;
    const auto contentType = _contentChecksumKnown ? existingType : ChecksumCalculator::canonicalTypeName(checksumType);
    if (!_contentChecksumKnown) {
        // The item carries the checksum computed here, or none.
        _item->_checksumHeader.clear();
    }

    // The content checksum doubles as transmission checksum where the server takes its type.
    QByteArray transmissionType = contentType;
    // When the server does not accept the content type, a separate upload checksum is used if
    // enabled. Otherwise the transmission type stays empty and no transmission checksum is made.
    if (!capabilities.supportedChecksumTypes().contains(contentType)) {
        transmissionType = uploadChecksumEnabled() ? ChecksumCalculator::canonicalTypeName(capabilities.uploadChecksumType())
                                                   : QByteArray();
    }
    // Only a known content checksum whose type is also the transmission type is reused without
    // reading. Every other combination computes the transmission checksum.
    _transmissionChecksumComputed = !(_contentChecksumKnown && transmissionType == contentType);
    if (!_transmissionChecksumComputed) {
        _transmissionChecksum = _item->_checksumHeader;
    }
    const auto contentToCompute = _contentChecksumKnown ? QByteArray() : contentType;
    const auto transmissionToCompute = _transmissionChecksumComputed ? transmissionType : QByteArray();
    // An UploadChecksums object exists only when at least one checksum must still be read from the
    // file.
    if (!contentToCompute.isEmpty() || !transmissionToCompute.isEmpty()) {
        _checksums = new UploadChecksums(_uploadFile, contentToCompute, transmissionToCompute, this);
    }

    // With nothing to compute, or with checksums that may trail the data, the upload starts now.
    // Otherwise the checksums are read in full first, and a change or read error found there ends
    // the item before any byte is sent.
    if (!_checksums || !checksumNeededBeforeFirstByte()) {
        slotStartUpload();
        return;
    }
    connect(_checksums, &UploadChecksums::finished, this, [this] {
        if (takeChecksums(false)) {
            slotStartUpload();
        }
    });
    _checksums->start();
}

// Each failure path takes the job off the active list and ends the item through
// slotOnErrorStartFolderUnlock() before returning false.
bool PropagateUploadFileCommon::openUploadFile()
{
    const auto prop = propagator();
    UploadFile::OpenError error = UploadFile::OpenError::None;
    QString errorText;
    _uploadFile = UploadFile::open(_fileToUpload._path, &error, &errorText);
    if (!_uploadFile) {
        qCWarning(lcPropagateUpload) << "Could not open" << _fileToUpload._path << errorText;
        prop->_activeJobList.removeOne(this);
        prop->_anotherSyncNeeded = true;
        // A missing file or one that is not a regular file is a SoftError retried by the next run.
        // Any other open error is a NormalError.
        switch (error) {
        case UploadFile::OpenError::Missing:
            slotOnErrorStartFolderUnlock(SyncFileItem::SoftError, tr("File Removed (start upload) %1").arg(_fileToUpload._path));
            break;
        case UploadFile::OpenError::NotRegularFile:
            slotOnErrorStartFolderUnlock(SyncFileItem::SoftError, errorText);
            break;
        default:
            slotOnErrorStartFolderUnlock(SyncFileItem::NormalError, errorText);
            break;
        }
        return false;
    }

    // Repairs a zero or negative modification time only when both discovery and the file agree it
    // is invalid and the size still matches. The item then takes the time read back from the file,
    // not `now` itself.
    if (_item->_modtime <= 0 && _uploadFile->modificationTime() <= 0 && _uploadFile->size() == _item->_size) {
        const auto now = QDateTime::currentSecsSinceEpoch();
        qCInfo(lcPropagateUpload) << "File" << _fileToUpload._path << "has invalid modification time of"
                                  << _item->_modtime << "-- trying to update it to" << now;
        if (!_uploadFile->setModificationTime(now)) {
            qCWarning(lcPropagateUpload) << "Could not update modification time for" << _fileToUpload._path;
            prop->_activeJobList.removeOne(this);
            slotOnErrorStartFolderUnlock(SyncFileItem::NormalError,
                tr("File %1 has invalid modification time. Do not upload to the server.")
                    .arg(QDir::toNativeSeparators(_item->_file)));
            return false;
        }
        _item->_modtime = _uploadFile->modificationTime();
    }

    // What was measured is what goes out: a file written since, or replaced by another file
    // or by a link to one, is left for the next run to look at. An encrypted upload sends a
    // copy made just now; the file it was made from must still be the one measured.
    const bool asMeasured = _isEncryptedUpload
        ? FileSystem::verifyFileUnchanged(prop->fullLocalPath(_item->_file), _item->_size, _item->_modtime)
        : _uploadFile->isAsMeasured(_fileToUpload._size, _item->_modtime, _item->_inode);
    // A mismatch is not treated as an error of the file. It is a SoftError, and another sync run
    // is requested so that discovery measures the file again.
    if (!asMeasured) {
        qCInfo(lcPropagateUpload) << "File" << _fileToUpload._path << "is not as discovery saw it: size"
                                  << _uploadFile->size() << "was" << _fileToUpload._size << "time"
                                  << _uploadFile->modificationTime() << "was" << _item->_modtime << "inode"
                                  << _uploadFile->inode() << "was" << _item->_inode;
        prop->_anotherSyncNeeded = true;
        prop->_activeJobList.removeOne(this);
        slotOnErrorStartFolderUnlock(SyncFileItem::SoftError, tr("Local file changed during syncing. It will be resumed."));
        return false;
    }
    return true;
}

bool PropagateUploadFileCommon::takeChecksums(bool uploadRunning)
{
    // _checksums is cleared before anything else so that later calls see no pending checksum.
    // deleteLater() is used because this can run inside a handler of the object's own finished
    // signal.
    const auto checksums = _checksums;
    _checksums = nullptr;
    checksums->deleteLater();
    // While the upload runs, a failure also aborts its network jobs. Before the upload starts,
    // only the active list entry is dropped.
    const auto fail = [&](SyncFileItem::Status status, const QString &text) {
        if (uploadRunning) {
            abortWithError(status, text);
        } else {
            propagator()->_activeJobList.removeOne(this);
            slotOnErrorStartFolderUnlock(status, text);
        }
        return false;
    };
    switch (checksums->outcome()) {
    case UploadChecksums::Outcome::Changed:
        qCInfo(lcPropagateUpload) << "File" << _fileToUpload._path << "changed while its checksum was computed";
        propagator()->_anotherSyncNeeded = true;
        return fail(SyncFileItem::SoftError, tr("Local file changed during sync."));
    case UploadChecksums::Outcome::ReadError:
        return fail(SyncFileItem::NormalError, checksums->errorString());
    case UploadChecksums::Outcome::Computed:
        break;
    }
    // A content checksum reused from discovery is kept as is. When the item still has no content
    // checksum, the transmission checksum stands in for it.
    if (!_contentChecksumKnown) {
        _item->_checksumHeader = checksums->contentChecksumHeader();
    }
    if (_transmissionChecksumComputed) {
        _transmissionChecksum = checksums->transmissionChecksumHeader();
    }
    if (_item->_checksumHeader.isEmpty()) {
        _item->_checksumHeader = _transmissionChecksum;
    }
    return true;
}

// Called before the final request of an upload. `next` runs at once when no checksum is pending,
// or once the reading has finished. It never runs after an abort or when takeChecksums() reports a
// changed or unreadable file.
void PropagateUploadFileCommon::whenChecksumsReady(const std::function<void()> &next)
{
    if (!_checksums) {
        next();
        return;
    }
    const auto go = [this, next] {
        // An abort while the checksum was still being read leaves nothing more to send.
        if (!_abortStarted && !propagator()->_abortRequested && takeChecksums(true)) {
            next();
        }
    };
    if (_checksums->isFinished()) {
        go();
        return;
    }
    qCDebug(lcPropagateUpload) << "The final request of" << _item->_file << "waits for the checksum";
    connect(_checksums, &UploadChecksums::finished, this, go);
}

void PropagateUploadFileCommon::slotStartUpload()
{
    const auto prop = propagator();
    // Every check below ends the item through done() on failure, in this order: existence,
    // modification time, change since opening, minimum age.
    prop->_activeJobList.removeOne(this);

    // When the content checksum was reused or computed before sending, this changes nothing.
    // Otherwise the header may stay empty until takeChecksums() fills it.
    if (_item->_checksumHeader.isEmpty()) {
        _item->_checksumHeader = _transmissionChecksum;
    }

    const auto fullFilePath = _fileToUpload._path;
    if (!FileSystem::fileExists(fullFilePath)) {
        slotOnErrorStartFolderUnlock(SyncFileItem::SoftError, tr("File Removed (start upload) %1").arg(fullFilePath));
        return;
    }
    if (_item->_modtime <= 0) {
        slotOnErrorStartFolderUnlock(SyncFileItem::NormalError,
            tr("File %1 has invalid modification time. Do not upload to the server.")
                .arg(QDir::toNativeSeparators(_item->_file)));
        return;
    }
    if (_uploadFile->changedSinceOpen()) {
        prop->_anotherSyncNeeded = true;
        qCDebug(lcPropagateUpload) << "File" << fullFilePath << "changed since it was opened";
        slotOnErrorStartFolderUnlock(SyncFileItem::SoftError, tr("Local file changed during syncing. It will be resumed."));
        return;
    }
    // A file modified too recently is left for another run instead of being sent while it may
    // still be written.
    if (modifiedWithinMinimumAge(*_item, propagator()->syncOptions().minimumFileAgeForUpload)) {
        prop->_anotherSyncNeeded = true;
        slotOnErrorStartFolderUnlock(SyncFileItem::SoftError, tr("Local file changed during sync."));
        return;
    }

    // Non-null here only when the checksums were allowed to trail the data. On the
    // before-first-byte path, takeChecksums() has already taken and cleared them.
    if (_checksums) {
        // Read beside the chunks; the final request waits for it (whenChecksumsReady()).
        _checksums->start();
    }
    doStartUpload();
}

// Forwards with the default error category. The folder unlock, when one is needed, happens inside
// done().
void PropagateUploadFileCommon::slotOnErrorStartFolderUnlock(SyncFileItem::Status status, const QString &errorString)
{
    // done() releases an encrypted folder first.
    done(status, errorString);
}

// Runs once the unlock started by done() has its answer, and ends the item with the status saved
// then. Only a successful upload is turned into a FatalError by a non-200 answer; a failed one
// keeps its own status. The qualified done() call now passes straight to PropagateItemJob::done(),
// because _folderUnlockStarted is set.
void PropagateUploadFileCommon::slotFolderUnlocked(const QByteArray &folderId, int httpStatus)
{
    qCDebug(lcPropagateUpload) << "Encrypted folder unlocked" << httpStatus;
    if (_uploadStatus._status == SyncFileItem::Success && httpStatus != 200) {
        // The file is stored, but the folder stays locked: the run must not count as clean.
        qCWarning(lcPropagateUpload) << "Failed to unlock encrypted folder" << folderId;
        PropagateUploadFileCommon::done(SyncFileItem::FatalError, tr("Failed to unlock encrypted folder."));
        return;
    }
    PropagateUploadFileCommon::done(_uploadStatus._status, _uploadStatus._message, _uploadErrorCategory);
}

// The mtime header carries seconds since the epoch. The e2e-token header is added only while the
// helper holds a token.
QMap<QByteArray, QByteArray> PropagateUploadFileCommon::headers()
{
    QMap<QByteArray, QByteArray> headers;
    headers[QByteArrayLiteral("Content-Type")] = QByteArrayLiteral("application/octet-stream");
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    }
    headers[QByteArrayLiteral("X-TW-Mtime")] = QByteArray::number(qint64(_item->_modtime));
    if (_encryptionHelper && !_encryptionHelper->folderToken().isEmpty()) {
        headers[QByteArrayLiteral("e2e-token")] = _encryptionHelper->folderToken();
    }
    // A new item, a type change or an upload after deleting the remote file expects no file at the
    // target.
    const bool replacesNothing = _item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_NEW
        || _item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_TYPE_CHANGE || _deleteExisting;
    addConditionHeaders(headers, *_item, replacesNothing, *propagator()->_journal);
    return headers;
}

// qEnvironmentVariableIntValue() gives 0 for an unset or non-numeric variable, so only a non-zero
// number adds the lazy-ops header.
void PropagateUploadFileCommon::addConditionHeaders(QMap<QByteArray, QByteArray> &headers, const SyncFileItem &item,
    bool replacesNothing, SyncJournalDb &journal)
{
    if (qEnvironmentVariableIntValue("TALLOWIN_LAZYOPS") != 0) {
        headers[QByteArrayLiteral("TW-LazyOps")] = QByteArrayLiteral("true");
    }
    // Example: etag abc gives `If-Match: "abc"`. An existing item without a usable etag gets no
    // condition header at all.
    if (!item._etag.isEmpty() && item._etag != "empty_etag" && !replacesNothing) {
        // Only replace the version this client saw; anything newer must not be overwritten.
        headers[QByteArrayLiteral("If-Match")] = '"' + item._etag + '"';
    } else if (replacesNothing) {
        // Discovery found the name free (or this upload removed what was there): a file that
        // another client put there since must not be replaced unseen.
        headers[QByteArrayLiteral("If-None-Match")] = QByteArrayLiteral("*");
    }

    // The conflict headers come from the journal's conflict record for this path. Each optional
    // field is sent only when set, and a base mtime of -1 counts as unset.
    const auto conflictRecord = journal.conflictRecord(item._file.toUtf8());
    if (conflictRecord.isValid()) {
        headers[QByteArrayLiteral("TW-Conflict")] = QByteArrayLiteral("1");
        if (!conflictRecord._initialBasePath.isEmpty()) {
            headers[QByteArrayLiteral("TW-ConflictInitialBasePath")] = conflictRecord._initialBasePath;
        }
        if (!conflictRecord._baseFileId.isEmpty()) {
            headers[QByteArrayLiteral("TW-ConflictBaseFileId")] = conflictRecord._baseFileId;
        }
        if (conflictRecord._baseModtime != -1) {
            headers[QByteArrayLiteral("TW-ConflictBaseMtime")] = QByteArray::number(conflictRecord._baseModtime);
        }
        if (!conflictRecord._baseEtag.isEmpty()) {
            headers[QByteArrayLiteral("TW-ConflictBaseEtag")] = conflictRecord._baseEtag;
        }
    }
}

// Builds the angle-bracketed full resource URL, in the tagged-list form of a WebDAV If header.
QByteArray PropagateUploadFileCommon::targetResourceTag() const
{
    const auto prop = propagator();
    return '<' + Utility::concatUrlPath(prop->account()->davUrl(), prop->fullRemotePath(_fileToUpload._file)).toEncoded()
        + '>';
}

// Gives a list with the item's lock token only when it holds a token lock and an existing remote
// file is being replaced. In every other case it is empty.
QByteArray PropagateUploadFileCommon::lockTokenList() const
{
    if (_item->_locked != SyncFileItemEnums::LockStatus::LockedItem
        || _item->_lockOwnerType != SyncFileItemEnums::LockOwnerType::TokenLock
        || _item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_NEW
        || _item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_TYPE_CHANGE) {
        return {};
    }
    return "(<opaquelocktoken:" + _item->_lockToken.toUtf8() + ">)";
}

void PropagateUploadFileCommon::commonErrorHandling(AbstractNetworkJob *job)
{
    QByteArray replyContent;
    QString errorString = job->errorStringParsingBody(&replyContent);
    qCWarning(lcPropagateUpload) << bodyExcerpt(replyContent);

    const auto prop = propagator();
    // A 412 or 423 means the stored lock token no longer applies. It is cleared in the journal and
    // on the item, and another sync is requested. A 412 also schedules the path for remote
    // discovery.
    if (_item->_httpErrorCode == 412 || _item->_httpErrorCode == 423) {
        SyncJournalFileRecord record;
        if (prop->_journal->getFileRecord(_item->_file, &record) && record.isValid()
            && !record._lockstate._lockToken.isEmpty()) {
            record._lockstate._lockToken.clear();
            record._lockstate._locked = false;
            const auto result = prop->_journal->setFileRecord(record);
            if (!result) {
                qCWarning(lcPropagateUpload) << "Failed to clear stale lock token for" << _item->_file << result.error();
            }
        }
        _item->_lockToken.clear();
        _item->_locked = SyncFileItemEnums::LockStatus::UnlockedItem;
        prop->_anotherSyncNeeded = true;
        if (_item->_httpErrorCode == 412) {
            prop->_journal->schedulePathForRemoteDiscovery(_item->_file);
        }
    }

    checkResettingErrors();

    const auto reply = job->reply();
    auto status = classifyError(reply ? reply->error() : QNetworkReply::UnknownNetworkError, _item->_httpErrorCode,
        &prop->_anotherSyncNeeded, replyContent);

    // The new cached quota is one byte below this file's size, or the smaller earlier estimate.
    // Example: no estimate and 1000 bytes gives 999, so a later file of 1000 bytes is refused
    // locally. An earlier 500 stays 500.
    if (_item->_httpErrorCode == 507) {
        const auto folder = QFileInfo(_item->_file).path();
        auto estimate = _fileToUpload._size - 1;
        const auto existing = prop->_folderQuota.constFind(folder);
        if (existing != prop->_folderQuota.constEnd()) {
            estimate = qMin(*existing, estimate);
        }
        prop->_folderQuota[folder] = estimate;
        status = SyncFileItem::DetailError;
        errorString = tr("Upload of %1 exceeds the quota for the folder").arg(Utility::octetsToString(_fileToUpload._size));
        emit prop->insufficientRemoteStorage();
    }

    // Only a 400 whose server exception name ends in InvalidPath is reported as a name the server
    // refuses.
    if (_item->_httpErrorCode == 400) {
        const auto exception = job->errorStringParsingBodyException(replyContent);
        if (exception.endsWith(QLatin1String("\\InvalidPath"))) {
            status = SyncFileItem::FileNameInvalidOnServer;
            errorString = tr("Unable to upload an item with invalid characters");
        }
    }

    // Every path ends here: the running jobs are aborted and the item ends with the status chosen
    // above.
    abortWithError(status, errorString);
}

// Counts only 412 and the codes the server lists as resetting chunked uploads. Example: a stored
// count of 3 becomes 4, which is over the limit, so the upload info is reset and the next attempt
// starts from scratch.
void PropagateUploadFileCommon::checkResettingErrors()
{
    const int code = _item->_httpErrorCode;
    if (code != 412
        && !propagator()->account()->capabilities().httpErrorCodesThatResetFailingChunkedUploads().contains(code)) {
        return;
    }
    const auto journal = propagator()->_journal;
    auto uploadInfo = journal->getUploadInfo(_item->_file);
    uploadInfo._errorCount += 1;
    if (uploadInfo._errorCount > 3) {
        qCInfo(lcPropagateUpload) << "Reset transfer of" << _item->_file << "due to repeated error" << code;
        uploadInfo = SyncJournalDb::UploadInfo();
    } else {
        qCInfo(lcPropagateUpload) << "Error count for maybe-reset error" << code << "on file" << _item->_file << "is"
                                  << uploadInfo._errorCount;
    }
    journal->setUploadInfo(_item->_file, uploadInfo);
    journal->commit(QStringLiteral("Upload info"));
}

// The lower bound is three minutes per 10^9 bytes, capped at 1799999 ms. Example: 5e9 bytes gives
// 900000 ms, so a 300000 ms timeout rises to 900000. A timeout over 1800000 ms is cut to 1800000,
// and that cap is never exceeded.
void PropagateUploadFileCommon::adjustLastJobTimeout(AbstractNetworkJob *job, qint64 fileSize)
{
    constexpr double threeMinutes = 3.0 * 60 * 1000;
    const qint64 lower = qMin<qint64>(1799999, std::llround(threeMinutes * double(fileSize) / 1e9));
    job->setTimeout(qMax(lower, qMin<qint64>(1800000, job->timeoutMsec())));
}

// commonErrorHandling() has already ended the item. The server's exception name and message are
// then copied onto it.
void PropagateUploadFileCommon::failWithServerException(AbstractNetworkJob *job)
{
    commonErrorHandling(job);
    const auto exception = getExceptionFromReply(job->reply());
    _item->_errorExceptionName = QString::fromUtf8(exception.first);
    _item->_errorExceptionMessage = QString::fromUtf8(exception.second);
}

// Only a journal record at the destination whose etag differs from the item's supplies the lock
// state.
void PropagateUploadFileCommon::updateLockStateFromJournal()
{
    SyncJournalFileRecord record;
    if (propagator()->_journal->getFileRecord(_item->destination(), &record) && record.isValid()
        && record._etag != _item->_etag) {
        _item->updateLockStateFromDbRecord(record);
    }
}

// The server accepted the upload for later processing. Without a status location there is nothing
// to poll, and the item fails.
void PropagateUploadFileCommon::pollForAcceptedUpload(QNetworkReply *reply)
{
    const auto pollPath = QString::fromUtf8(reply->rawHeader("TW-JobStatus-Location"));
    if (pollPath.isEmpty()) {
        done(SyncFileItem::NormalError, tr("Poll URL missing"));
        return;
    }
    _hasFinished = true;
    startPollJob(pollPath);
}

// The poll info is committed to the journal before the job starts. The job stays in the active
// list until slotPollFinished().
void PropagateUploadFileCommon::startPollJob(const QString &path)
{
    const auto prop = propagator();
    auto job = new PollJob(prop->account(), path, _item, prop->_journal, prop->localPath(), this);
    connect(job, &PollJob::finishedSignal, this, &PropagateUploadFileCommon::slotPollFinished);

    SyncJournalDb::PollInfo info;
    info._path = _item->_file;
    info._pollPath = path;
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    }
    info._modtime = _item->_modtime;
    info._fileSize = _item->_size;
    prop->_journal->setPollInfo(info);
    prop->_journal->commit(QStringLiteral("add poll info"));
    prop->_activeJobList.append(this);
    job->start();
}

// The PollJob leaves its result in the item's status and error string.
void PropagateUploadFileCommon::slotPollFinished()
{
    propagator()->_activeJobList.removeOne(this);
    if (_item->_status != SyncFileItem::Success) {
        done(_item->_status, _item->_errorString);
        return;
    }
    finalize();
}

void PropagateUploadFileCommon::finalize()
{
    // The cached quota shrinks by what was just stored, so later files in the same folder are
    // checked against less room.
    const auto prop = propagator();
    const auto folder = QFileInfo(_item->_file).path();
    const auto quota = prop->_folderQuota.find(folder);
    if (quota != prop->_folderQuota.end()) {
        *quota -= _fileToUpload._size;
    }

    // When recording the metadata fails, the upload info is left as it is and done() is not called
    // here.
    if (!recordMetadata(*_item, Vfs::DatabaseMetadata, ErrorCategory::NoError)) {
        return;
    }

    const auto vfs = prop->syncOptions().vfs;
    // A new item whose pin state is OnlineOnly is set to Unspecified. A failure to do so is only
    // logged.
    if (vfs
        && (_item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_NEW
            || _item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_TYPE_CHANGE)) {
        const auto pin = vfs->pinState(_item->_file);
        if (pin && *pin == PinState::OnlineOnly && !vfs->setPinState(_item->_file, PinState::Unspecified)) {
            qCWarning(lcPropagateUpload) << "Could not set pin state of" << _item->_file << "to unspecified";
        }
    }

    // Clearing the upload info makes any resume data for this path obsolete once the file is
    // stored.
    prop->_journal->setUploadInfo(_item->_file, SyncJournalDb::UploadInfo());
    prop->_journal->commit(QStringLiteral("upload file start"));
    done(SyncFileItem::Success);
}

// The device reads `size` bytes from offset `start` of the opened file, throttled by the
// propagator's bandwidth manager. A file locked against shared reading or a device that fails to
// open aborts the item with a SoftError and returns null.
std::unique_ptr<UploadDevice> PropagateUploadFileCommon::openUploadDevice(qint64 start, qint64 size)
{
    const auto prop = propagator();
    auto device = std::make_unique<UploadDevice>(_uploadFile, start, size, &prop->_bandwidthManager);
    const bool isLocked = FileSystem::isFileLocked(_fileToUpload._path, FileSystem::LockMode::SharedRead);
    if (isLocked || !device->open(QIODevice::ReadOnly)) {
        qCWarning(lcPropagateUpload) << "Could not prepare upload device: " << device->errorString();
        if (isLocked) {
            emit prop->seenLockedFile(_fileToUpload._path);
        }
        abortWithError(SyncFileItem::SoftError, device->errorString());
        return nullptr;
    }
    if (device->size() != size) {
        // The file is shorter than when it was measured: what would go out is not the file
        // the upload describes, and the server might take it as complete.
        qCWarning(lcPropagateUpload) << "File" << _fileToUpload._path << "shrank before offset" << start;
        prop->_anotherSyncNeeded = true;
        abortWithError(SyncFileItem::SoftError, tr("Local file changed during sync."));
        return nullptr;
    }
    return device;
}

// With `finished` false, a missing or changed file aborts the upload and returns false. After the
// last request it only requests another sync and returns true, since the server already holds the
// data.
bool PropagateUploadFileCommon::checkLocalFileAfterRequest(bool finished)
{
    const auto prop = propagator();
    const auto fullFilePath = prop->fullLocalPath(_item->_file);
    if (!FileSystem::fileExists(fullFilePath)) {
        if (!finished) {
            abortWithError(SyncFileItem::SoftError, tr("The local file was removed during sync."));
            return false;
        }
        prop->_anotherSyncNeeded = true;
    }

    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    }
    if (!FileSystem::verifyFileUnchanged(fullFilePath, _item->_size, _item->_modtime)) {
        prop->_anotherSyncNeeded = true;
        if (!finished) {
            abortWithError(SyncFileItem::SoftError, tr("Local file changed during sync."));
            return false;
        }
    }
    return true;
}

void PropagateUploadFileCommon::abortWithError(SyncFileItem::Status status, const QString &error)
{
    // Only the first call acts: a second error during an abort neither aborts again nor ends the
    // item twice.
    if (_abortStarted) {
        return;
    }
    abort(AbortType::Synchronous);
    done(status, error);
}

// The list is copied because aborting a reply can destroy its job, and slotJobDestroyed() then
// edits _networkJobs. Only running replies are counted.
void PropagateUploadFileCommon::abortNetworkJobs(PropagatorJob::AbortType abortType,
    const std::function<bool(AbstractNetworkJob *)> &mayAbortJob)
{
    if (_abortStarted) {
        return;
    }
    _abortStarted = true;

    // Shared with the finished-handlers below, which may outlive this call.
    auto runningCount = QSharedPointer<int>::create(0);
    const auto oneAbortFinished = [this, runningCount] {
        --*runningCount;
        if (*runningCount == 0) {
            emit abortFinished();
        }
    };

    const auto jobs = _networkJobs;
    for (const auto job : jobs) {
        const auto reply = job->reply();
        if (!reply || !reply->isRunning()) {
            continue;
        }
        ++*runningCount;
        if (!mayAbortJob(job)) {
            continue;
        }
        // The finished handler is connected before abort(), since a reply can emit finished from
        // inside abort(). A Synchronous abort connects nothing and emits no abortFinished().
        if (abortType == AbortType::Asynchronous) {
            connect(reply, &QNetworkReply::finished, this, oneAbortFinished);
        }
        reply->abort();
    }

    // With an Asynchronous abort and nothing running, abortFinished() is emitted at once.
    if (*runningCount == 0 && abortType == AbortType::Asynchronous) {
        emit abortFinished();
    }
}

void PropagateUploadFileCommon::slotJobDestroyed(QObject *job)
{
    // Called from destroyed(), when only the QObject part of the job is left: casting it to
    // the job's own type would be undefined, so the entries are compared as QObjects.
    _networkJobs.removeIf([job](AbstractNetworkJob *entry) { return static_cast<QObject *>(entry) == job; });
}

void PropagateUploadFileCommon::done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    // The encrypted temporary file is removed on every outcome. The first call while the folder is
    // locked saves the status and only starts the unlock. slotFolderUnlocked() then ends the item,
    // and because _folderUnlockStarted is set, that second call goes straight to
    // PropagateItemJob::done().
    if (_encryptionHelper) {
        _encryptionHelper->removeEncryptedFile();
        if (!_folderUnlockStarted && _encryptionHelper->isFolderLocked()) {
            // The folder was locked for this upload: it is released whatever the outcome,
            // and the item ends once the server answered.
            _folderUnlockStarted = true;
            _hasFinished = true;
            _uploadStatus = {status, errorString};
            _uploadErrorCategory = category;
            const auto unlock = [this] {
                connect(_encryptionHelper, &PropagateUploadEncrypted::folderUnlocked, this,
                    &PropagateUploadFileCommon::slotFolderUnlocked);
                _encryptionHelper->unlockFolder();
            };
            if (status == SyncFileItem::Success) {
                unlock();
            } else {
                // A failed transfer must not leave metadata that describes content the
                // server does not have.
                const bool replacesNothing = _item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_NEW
                    || _item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_TYPE_CHANGE;
                // An empty etag tells the helper the file was new, so the new entry is dropped if
                // the file is missing on the server. Otherwise the old entry comes back while the
                // server still has the earlier etag.
                _encryptionHelper->restoreMetadataIfNotStored(replacesNothing ? QByteArray() : _etagBeforeUpload, unlock);
            }
            return;
        }
    }
    _hasFinished = true;
    PropagateItemJob::done(status, errorString, category);
}

} // namespace TWC

#include "moc_propagateuploadfilecommon.cpp"
