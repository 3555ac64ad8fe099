/*
 * Uploads many small files in multipart requests to the server's bulk endpoint and records each
 * result. scheduleSelfOrChild takes a batch from the waiting queue. Each taken file is opened
 * once, checked against discovery, checksummed if the account asks for it, and read whole into
 * memory with its part headers. Once no taken file is still being prepared, the prepared files go
 * out as one PutMultiFileJob and the propagator is asked for its next job. Answers are matched per
 * file by remote path, files are reported through done(), and checkPropagationIsDone decides
 * whether to take a batch, wait, give up on the rest, or finish.
 */
#include "transfers/bulkpropagatorjob.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "checksumcalculator.h"
#include "checksums.h"
#include "filesystem/filesystem.h"
#include "filesystembase.h"
#include "network/httplogger.h"
#include "propagation/tallowinpropagator.h"
#include "syncjournaldb.h"
#include "transfers/propagateuploadfilecommon.h"
#include "transfers/putmultifilejob.h"
#include "transfers/uploadchecksums.h"
#include "transfers/uploadfile.h"
#include "utility.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

#include <algorithm>

namespace TWC {

Q_LOGGING_CATEGORY(lcBulkPropagatorJob, "vantory.sync.propagator.bulkupload", QtInfoMsg)

namespace {

    // A missing or non-string value gives an empty array.
    QByteArray getValueFromJsonReply(const QJsonObject &reply, const QString &name)
    {
        return reply.value(name).toString().toLatin1();
    }

    QByteArray getEtagFromJsonReply(const QJsonObject &reply)
    {
        // TW-ETag is preferred, then ETag, then etag; the first that is non-empty after parseEtag
        // wins, and a TW-ETag that differs from both others is only logged.
        const auto twEtag = parseEtag(getValueFromJsonReply(reply, QStringLiteral("TW-ETag")).constData());
        const auto etag = parseEtag(getValueFromJsonReply(reply, QStringLiteral("ETag")).constData());
        const auto lowerEtag = parseEtag(getValueFromJsonReply(reply, QStringLiteral("etag")).constData());
        if (!twEtag.isEmpty() && twEtag != etag && twEtag != lowerEtag) {
            qCDebug(lcBulkPropagatorJob) << "Quite peculiar, we have an etag != TW-Etag [no problem!]" << etag
                                         << twEtag << lowerEtag;
        }
        for (const auto &candidate : { twEtag, etag, lowerEtag }) {
            if (!candidate.isEmpty()) {
                return candidate;
            }
        }
        return {};
    }

} // namespace

// One file on its way from being taken to being prepared.
struct BulkPropagatorJob::Preparation
{
    SyncFileItemPtr item;
    // Paths and size for the upload; _size is replaced by the number of bytes actually read.
    UploadFileInfo info;
    // The path the file was taken under, which names it among the awaited files.
    QString takenPath;
    // The open descriptor, shared with the checksum computation; it is reset once the content is
    // read or the file fails.
    std::shared_ptr<UploadFile> file;
};

// _batchSize starts at the full item count; handleBatchSize compares against it and replaces it.
BulkPropagatorJob::BulkPropagatorJob(TallowinPropagator *propagator, const std::deque<SyncFileItemPtr> &items)
    : PropagatorJob(propagator)
    , _waitingItems(items)
    , _batchSize(int(items.size()))
{
    // Reserves room for one batch, which maximumFilesPerRequest caps.
    _filesAwaitingChecksum.reserve(int(std::min<size_t>(items.size(), maximumFilesPerRequest)));
}

BulkPropagatorJob::~BulkPropagatorJob()
{
    // The requests are children and go with the job; their answers do not come back here.
    for (auto it = _runningJobs.cbegin(); it != _runningJobs.cend(); ++it) {
        disconnect(it.key(), nullptr, this, nullptr);
    }
}

bool BulkPropagatorJob::scheduleSelfOrChild()
{
    const auto prop = propagator();
    // No new batch is taken while one is still being prepared or waits to be sent, when nothing
    // waits, on abort, after finishing, or when this job's running requests already reach the
    // propagator's limit on active transfer jobs.
    if (_finished || !prop || prop->_abortRequested || _waitingItems.empty() || !_filesAwaitingChecksum.isEmpty()
        || !_preparedFiles.empty() || _runningJobs.size() >= prop->maximumActiveTransferJob()) {
        return false;
    }
    _state = Running;
    // A batch ends once its bytes pass the run's largest chunk; the file count bounds what is
    // held in memory and open at once, as each file is below the small-file size.
    const qint64 limit = prop->syncOptions().maxChunkSize();
    qCInfo(lcBulkPropagatorJob) << "max chunk size" << limit;

    // Preparations can fail or finish synchronously inside the loop; _takingBatch holds back
    // afterPreparation and checkPropagationIsDone until the loop ends, so the first file to finish
    // cannot send a batch of one.
    _takingBatch = true;
    qint64 total = 0;
    int count = 0;
    // The size check comes before a file is added, so the last file taken may push the batch past
    // the limit. Example: limit 100 and sizes 60, 50, 30: 60 is taken (total 60), then 50 (total
    // 110), and 30 waits.
    while (total <= limit && count < maximumFilesPerRequest && !_waitingItems.empty()) {
        const auto item = _waitingItems.front();
        _waitingItems.pop_front();
        // Inserted before preparing, so a synchronous finish can remove it again.
        _filesAwaitingChecksum.insert(item->_file);
        total += item->_size;
        ++count;
        prepareScheduledItem(item);
    }
    _takingBatch = false;
    // If every file finished synchronously, afterPreparation ran while _takingBatch was set and
    // returned early, so it is queued once more here.
    if (_filesAwaitingChecksum.isEmpty()) {
        // Every file was prepared or failed at once; go on once this pass is over.
        QMetaObject::invokeMethod(this, &BulkPropagatorJob::afterPreparation, Qt::QueuedConnection);
    }
    // Returns true whenever a batch was taken, even if every file of it failed.
    return true;
}

void BulkPropagatorJob::prepareScheduledItem(const SyncFileItemPtr &item)
{
    auto preparation = std::make_shared<Preparation>();
    preparation->item = item;
    preparation->takenPath = item->_file;
    preparation->info._file = item->_file;
    preparation->info._size = item->_size;
    preparation->info._path = propagator()->fullLocalPath(item->_file);
    qCDebug(lcBulkPropagatorJob) << "Scheduling bulk propagator job:" << this << "and starting upload of item"
                                 << "with file:" << preparation->info._file << "with size:" << preparation->info._size
                                 << "with path:" << preparation->info._path;
    startUploadFile(preparation);
}

void BulkPropagatorJob::startUploadFile(const std::shared_ptr<Preparation> &preparation)
{
    const auto prop = propagator();
    const auto &item = preparation->item;
    if (prop->_abortRequested) {
        return;
    }
    // A name that clashes with another only by case fails before the file is opened.
    if (prop->hasCaseClashAccessibilityProblem(preparation->info._file)) {
        failEarly(preparation, SyncFileItem::NormalError,
            tr("File %1 cannot be uploaded because another file with the same name, differing only in case, exists")
                .arg(QDir::toNativeSeparators(item->_file)));
        return;
    }

    // Everything sent and summed is read from this one descriptor, never from the path again.
    UploadFile::OpenError error = UploadFile::OpenError::None;
    QString errorText;
    preparation->file = UploadFile::open(preparation->info._path, &error, &errorText);
    if (!preparation->file) {
        prop->_anotherSyncNeeded = true;
        // Missing and non-regular files are soft errors and other open failures are normal errors;
        // each case asks for another sync.
        switch (error) {
        case UploadFile::OpenError::Missing:
            failEarly(preparation, SyncFileItem::SoftError,
                tr("File Removed (start upload) %1").arg(preparation->info._path));
            break;
        case UploadFile::OpenError::NotRegularFile:
            failEarly(preparation, SyncFileItem::SoftError, errorText);
            break;
        default:
            failEarly(preparation, SyncFileItem::NormalError, errorText);
            break;
        }
        return;
    }
    const auto &file = *preparation->file;
    // When neither discovery nor the file has a valid modification time and the size still
    // matches, the current time is stamped through the descriptor; if that fails, the file is not
    // uploaded.
    if (item->_modtime <= 0 && file.modificationTime() <= 0 && file.size() == item->_size) {
        const auto now = QDateTime::currentSecsSinceEpoch();
        qCInfo(lcPropagateUpload) << "File" << preparation->info._path << "has invalid modification time of"
                                  << item->_modtime << "-- trying to update it to" << now;
        if (!preparation->file->setModificationTime(now)) {
            qCWarning(lcPropagateUpload) << "Could not update modification time for" << preparation->info._path;
            failEarly(preparation, SyncFileItem::NormalError,
                tr("File %1 has invalid modification time. Do not upload to the server.")
                    .arg(QDir::toNativeSeparators(item->_file)));
            return;
        }
        item->_modtime = file.modificationTime();
    }
    if (!file.isAsMeasured(item->_size, item->_modtime, item->_inode)) {
        // Another version than discovery saw; the next run looks at it again.
        qCDebug(lcPropagateUpload) << "trigger another sync after checking modified time of item"
                                   << preparation->info._path << "prevModtime" << item->_modtime << "Curr"
                                   << file.modificationTime();
        prop->_anotherSyncNeeded = true;
        failEarly(preparation, SyncFileItem::SoftError, tr("Local file changed during syncing. It will be resumed."));
        return;
    }

    const auto &capabilities = prop->account()->capabilities();
    // The content checksum uses the server's preferred type when upload checksums are on; MD5 is
    // computed too only for accounts that need the legacy header. With neither, the upload goes on
    // at once with empty values.
    const QByteArray checksumType = uploadChecksumEnabled()
        ? ChecksumCalculator::canonicalTypeName(capabilities.preferredUploadChecksumType())
        : QByteArray();
    const QByteArray md5Type = prop->account()->bulkUploadNeedsLegacyChecksumHeader() ? QByteArrayLiteral("MD5")
                                                                                      : QByteArray();
    if (checksumType.isEmpty() && md5Type.isEmpty()) {
        slotStartUpload(preparation, {}, {});
        return;
    }
    // Parented to the job and deleted later from its own finished handler; the lambda holds the
    // preparation, so the descriptor stays open while summing.
    auto *checksums = new UploadChecksums(preparation->file, checksumType, md5Type, this);
    connect(checksums, &UploadChecksums::finished, this, [this, checksums, preparation] {
        checksums->deleteLater();
        // Changed means the file changed while it was being summed and ReadError means reading
        // failed; only Computed goes on to the upload.
        switch (checksums->outcome()) {
        case UploadChecksums::Outcome::Changed:
            propagator()->_anotherSyncNeeded = true;
            failEarly(preparation, SyncFileItem::SoftError, tr("Local file changed during sync."));
            return;
        case UploadChecksums::Outcome::ReadError:
            failEarly(preparation, SyncFileItem::NormalError, checksums->errorString());
            return;
        case UploadChecksums::Outcome::Computed:
            break;
        }
        QByteArray md5Type;
        QByteArray md5;
        // Splits the transmission header; its value goes out as X-File-MD5.
        parseChecksumHeader(checksums->transmissionChecksumHeader(), &md5Type, &md5);
        slotStartUpload(preparation, checksums->contentChecksumHeader(), md5);
    });
    checksums->start();
}

void BulkPropagatorJob::slotStartUpload(const std::shared_ptr<Preparation> &preparation,
    const QByteArray &checksumHeader, const QByteArray &md5)
{
    const auto prop = propagator();
    const auto &item = preparation->item;
    if (prop->_abortRequested) {
        return;
    }
    // Set before reading, so the journal's upload info and the part headers carry the checksum
    // computed from this descriptor.
    item->_checksumHeader = checksumHeader;

    // The bytes that go out, read now from the descriptor the checksums came from; a file
    // written meanwhile does not go out under the checksum of another version.
    auto &file = *preparation->file;
    // Sized from the descriptor's current size; reads continue until the buffer is full or a read
    // returns nothing or fails.
    QByteArray content(file.size(), Qt::Uninitialized);
    qint64 read = 0;
    QString errorText;
    while (read < content.size()) {
        const auto n = file.read(read, content.data() + read, content.size() - read, &errorText);
        if (n <= 0) {
            break;
        }
        read += n;
    }
    // An empty error text means the reads stopped short without an error, which is taken as a
    // change; a non-empty text is a read error.
    if (read != content.size()) {
        prop->_anotherSyncNeeded = true;
        failEarly(preparation, errorText.isEmpty() ? SyncFileItem::SoftError : SyncFileItem::NormalError,
            errorText.isEmpty() ? tr("Local file changed during sync.") : errorText);
        return;
    }
    if (file.changedSinceOpen()) {
        prop->_anotherSyncNeeded = true;
        failEarly(preparation, SyncFileItem::SoftError, tr("Local file changed during syncing. It will be resumed."));
        return;
    }
    // A file changed more recently than the run's minimum age waits for a later run.
    if (modifiedWithinMinimumAge(*item, prop->syncOptions().minimumFileAgeForUpload)) {
        prop->_anotherSyncNeeded = true;
        failEarly(preparation, SyncFileItem::SoftError, tr("Local file changed during sync."));
        return;
    }
    // From here on the content buffer holds the bytes, and the descriptor is closed.
    preparation->info._size = content.size();
    preparation->file.reset();

    BulkUploadItem entry;
    entry._content = std::move(content);
    // Pushed before doStartUpload, which fills in this back entry.
    _preparedFiles.push_back(std::move(entry));
    doStartUpload(preparation, checksumHeader, md5);
}

void BulkPropagatorJob::doStartUpload(const std::shared_ptr<Preparation> &preparation,
    const QByteArray &checksumHeader, const QByteArray &md5)
{
    const auto prop = propagator();
    const auto &item = preparation->item;
    auto &entry = _preparedFiles.back();

    // Lets a later discovery tell this client's own upload from someone else's change when
    // both sides differ from the journal.
    SyncJournalDb::UploadInfo uploadInfo;
    // A bulk upload has no chunks, so chunk and transfer id are zero; finalizeOneFile clears this
    // record after success.
    uploadInfo._valid = true;
    uploadInfo._chunk = 0;
    uploadInfo._transferid = 0;
    uploadInfo._size = item->_size;
    uploadInfo._modtime = item->_modtime;
    uploadInfo._errorCount = 0;
    uploadInfo._contentChecksum = item->_checksumHeader;
    prop->_journal->setUploadInfo(item->_file, uploadInfo);
    prop->_journal->commit(QStringLiteral("Upload info"));

    auto partHeaders = headers(item);
    // Content-Length is the number of bytes actually read, not discovery's size.
    partHeaders[QByteArrayLiteral("Content-Length")] = QByteArray::number(preparation->info._size);
    if (!md5.isEmpty()) {
        partHeaders[QByteArrayLiteral("X-File-MD5")] = md5;
    }
    // TW-Checksum is set even when it is empty.
    partHeaders[QByteArrayLiteral("TW-Checksum")] = checksumHeader;

    entry._account = prop->account();
    entry._item = item;
    entry._uploadInfo = preparation->info;
    entry._remoteFilePath = prop->fullRemotePath(preparation->info._file);
    entry._localFilePath = preparation->info._path;
    entry._byteCount = preparation->info._size;
    entry._partHeaders = std::move(partHeaders);

    // Removing the taken path marks this file prepared; the batch goes out once no taken path
    // remains.
    _filesAwaitingChecksum.remove(preparation->takenPath);
    afterPreparation();
}

void BulkPropagatorJob::failEarly(const std::shared_ptr<Preparation> &preparation, SyncFileItem::Status status,
    const QString &errorString)
{
    // Closes the descriptor, stops waiting for the file and reports it; afterPreparation may then
    // send what was prepared, or finish.
    preparation->file.reset();
    _filesAwaitingChecksum.remove(preparation->takenPath);
    qCInfo(lcBulkPropagatorJob) << preparation->item->_file << status << errorString;
    done(preparation->item, status, errorString);
    afterPreparation();
}

void BulkPropagatorJob::afterPreparation()
{
    // While a batch is being taken, the loop in scheduleSelfOrChild decides; while files are still
    // preparing, the last one to finish calls this again.
    if (_takingBatch || _finished || !_filesAwaitingChecksum.isEmpty()) {
        return;
    }
    if (!_preparedFiles.empty()) {
        triggerUpload();
        return;
    }
    checkPropagationIsDone();
}

QMap<QByteArray, QByteArray> BulkPropagatorJob::headers(const SyncFileItemPtr &item) const
{
    QMap<QByteArray, QByteArray> headers;
    headers[QByteArrayLiteral("Content-Type")] = QByteArrayLiteral("application/octet-stream");
    headers[QByteArrayLiteral("X-File-Mtime")] = QByteArray::number(qint64(item->_modtime));
    // New files and type changes replace nothing on the server; that flag goes to
    // addConditionHeaders together with the item and the journal.
    const bool replacesNothing = item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_NEW
        || item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_TYPE_CHANGE;
    PropagateUploadFileCommon::addConditionHeaders(headers, *item, replacesNothing, *propagator()->_journal);
    return headers;
}

void BulkPropagatorJob::triggerUpload()
{
    const auto prop = propagator();
    std::vector<SingleUploadFileData> files;
    files.reserve(_preparedFiles.size());
    qint64 totalBytes = 0;
    for (auto &entry : _preparedFiles) {
        // X-File-Path names the part, and the server's answer is keyed by the same remote path.
        entry._partHeaders[QByteArrayLiteral("X-File-Path")] = entry._remoteFilePath.toUtf8();
        // Each part reads from its own buffer over a copy of the content; QByteArray shares the
        // data until one copy changes, so clearing the entry below leaves the buffer's bytes
        // intact.
        auto device = std::make_unique<QBuffer>();
        device->setData(entry._content);
        device->open(QIODevice::ReadOnly);
        files.push_back({ std::move(device), entry._partHeaders });
        totalBytes += entry._byteCount;
        // The request holds the bytes from here on.
        entry._content.clear();
    }

    const auto url = Utility::concatUrlPath(prop->account()->url(), QStringLiteral("/remote.php/dav/bulk"));
    auto *job = new PutMultiFileJob(prop->account(), url, std::move(files), this);
    connect(job, &PutMultiFileJob::finishedSignal, this, [this, job] { slotPutFinished(job); });
    connect(job, &PutMultiFileJob::uploadProgress, this,
        [this, job](qint64 sent, qint64 total) { slotUploadProgress(job, sent, total); });
    // The timeout is adjusted to the bytes of all parts together.
    PropagateUploadFileCommon::adjustLastJobTimeout(job, totalBytes);
    // The prepared list moves into the request's entry and _preparedFiles is left empty, which
    // lets the next batch be taken.
    _runningJobs.insert(job, std::exchange(_preparedFiles, {}));
    job->start();
    // The next batch is prepared while this one travels.
    prop->scheduleNextJob();
}

void BulkPropagatorJob::slotUploadProgress(PutMultiFileJob *job, qint64 sent, qint64 total)
{
    // A zero total would divide by zero. Example: files of 1000 and 3000 bytes, with 2000 of 4000
    // bytes sent, report 500 and 1500.
    if (total <= 0) {
        return;
    }
    const auto files = _runningJobs.constFind(job);
    // A request already taken by slotPutFinished no longer reports progress.
    if (files == _runningJobs.constEnd()) {
        return;
    }
    // Each file is told its share of what the request sent so far.
    for (const auto &entry : *files) {
        propagator()->reportProgress(*entry._item, entry._byteCount * sent / total);
    }
}

void BulkPropagatorJob::slotPutFinished(PutMultiFileJob *job)
{
    // take() removes the request, so its files no longer count as running when
    // checkPropagationIsDone runs below.
    const auto files = _runningJobs.take(job);
    const auto reply = job->reply();
    const int httpStatus = job->httpStatus();
    const auto networkError = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    const QByteArray body = reply ? reply->readAll() : QByteArray();

    // Only an answer of success in its status line speaks for the files, whatever its body
    // says; anything else leaves every file of the request unconfirmed.
    const bool requestFailed = networkError != QNetworkReply::NoError || httpStatus < 200 || httpStatus > 299;
    QJsonParseError parseError {};
    const auto document = QJsonDocument::fromJson(body, &parseError);
    // The body must parse as a JSON object whose keys are the remote file paths.
    const bool readable = parseError.error == QJsonParseError::NoError && document.isObject();
    const auto fullReply = document.object();
    if (requestFailed) {
        qCWarning(lcBulkPropagatorJob) << "The bulk upload failed" << networkError << httpStatus << bodyExcerpt(body);
    } else if (!readable) {
        qCWarning(lcBulkPropagatorJob) << "The answer to the bulk upload cannot be read:" << parseError.errorString()
                                       << bodyExcerpt(body);
    } else {
        qCDebug(lcBulkPropagatorJob) << "Received a full reply" << QString::fromUtf8(document.toJson());
    }
    const auto failure = requestFailed ? tr("The upload of several files failed: %1").arg(errorMessage(job->errorString(), body))
                                       : QString();

    // Each file of the request is reported here exactly once, whichever branch applies.
    for (const auto &entry : files) {
        const auto &item = entry._item;
        item->_responseTimeStamp = job->responseTimestamp();
        item->_requestId = job->requestId();
        // Nothing of a file the server did not confirm goes into the journal; the next run
        // sends it on its own.
        if (requestFailed) {
            item->_httpErrorCode = quint16(httpStatus);
            done(item, SyncFileItem::SoftError, failure);
        } else if (!readable) {
            done(item, SyncFileItem::SoftError, tr("The server's answer to the upload of several files cannot be read."));
        } else if (!fullReply.contains(entry._remoteFilePath)) {
            done(item, SyncFileItem::SoftError,
                tr("The server did not confirm the upload of %1.").arg(QDir::toNativeSeparators(item->_file)));
        } else {
            slotPutFinishedOneFile(entry, job, fullReply.value(entry._remoteFilePath).toObject());
        }
    }
    checkPropagationIsDone();
}

void BulkPropagatorJob::slotPutFinishedOneFile(const BulkUploadItem &entry, PutMultiFileJob *job,
    const QJsonObject &fileReply)
{
    const auto prop = propagator();
    const auto &item = entry._item;
    qCInfo(lcBulkPropagatorJob) << item->_file << "file headers" << fileReply;
    // The answer is one document for all files: it names no exception of one of them.
    Q_UNUSED(job)

    // Stored is what the server says in so many words: an "error" of false.
    const auto error = fileReply.value(QStringLiteral("error"));
    // Example: {"error": false} counts as stored; {"error": "false"}, a missing key, or true do
    // not, and the file gets status 412 and the server's message.
    const bool stored = error.isBool() && !error.toBool();
    item->_httpErrorCode = stored ? 200 : 412;
    if (!stored) {
        // A code of 412 always passes checkResettingErrors, so the file's error count in the
        // journal goes up.
        checkResettingErrors(item);
        done(item, SyncFileItem::NormalError, fileReply.value(QStringLiteral("message")).toString());
        return;
    }
    // A file that is now stored leaves the bulk upload blacklist.
    prop->removeFromBulkUploadBlackList(item->_file);

    const auto etag = getEtagFromJsonReply(fileReply);
    if (etag.isEmpty()) {
        // Without the stored version's ETag the journal could not tell it from a later change.
        done(item, SyncFileItem::SoftError, tr("The server did not acknowledge the upload. (No e-tag was present)"));
        return;
    }

    // The server has the bytes that were read; a local change since is the next run's.
    const auto fullPath = prop->fullLocalPath(item->_file);
    // Compared against discovery's size and modtime; a difference only asks for another sync, and
    // the upload still counts.
    if (!FileSystem::fileExists(fullPath) || !FileSystem::verifyFileUnchanged(fullPath, item->_size, item->_modtime)) {
        prop->_anotherSyncNeeded = true;
    }

    // TW-FileID is taken first; a non-empty fileid below then overrides it.
    const auto twFileId = getValueFromJsonReply(fileReply, QStringLiteral("TW-FileID"));
    if (!twFileId.isEmpty()) {
        if (!item->_fileId.isEmpty() && item->_fileId != twFileId) {
            qCWarning(lcBulkPropagatorJob) << "File ID changed!" << item->_fileId << twFileId;
        }
        item->_fileId = twFileId;
    }
    SyncJournalFileRecord record;
    // If the journal's record carries another ETag than the item, the lock state is refreshed from
    // that record before the item's ETag is replaced.
    if (prop->_journal->getFileRecord(item->destination(), &record) && record.isValid() && record._etag != item->_etag) {
        item->updateLockStateFromDbRecord(record);
    }
    item->_etag = etag;
    const auto fileId = getValueFromJsonReply(fileReply, QStringLiteral("fileid"));
    if (!fileId.isEmpty()) {
        item->_fileId = fileId;
    }
    // Permissions and sharing state come from this file's answer and are stamped as fetched now.
    item->_remotePerm = RemotePermissions::fromServerString(fileReply.value(QStringLiteral("permissions")).toString(),
        RemotePermissions::IgnoreMountRoot, QMap<QString, QString>());
    item->_isShared = item->_remotePerm.hasPermission(RemotePermissions::Shared) || item->_sharedByMe;
    item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
    const auto mtimeAnswer = getValueFromJsonReply(fileReply, QStringLiteral("X-TW-MTime"));
    // A mismatch is only logged.
    if (mtimeAnswer != "accepted") {
        qCWarning(lcBulkPropagatorJob) << "Server does not support X-TW-MTime" << mtimeAnswer;
    }

    // finalizeOneFile reports the file itself when it fails, so done() here covers only success.
    if (finalizeOneFile(entry)) {
        done(item, SyncFileItem::Success, QString());
    }
}

bool BulkPropagatorJob::finalizeOneFile(const BulkUploadItem &entry)
{
    const auto prop = propagator();
    const auto &item = entry._item;
    // An error writing the database metadata is fatal for the item, and a locked file is a soft
    // error; both are reported here.
    const auto result = prop->updateMetadata(*item, Vfs::DatabaseMetadata);
    if (!result) {
        done(item, SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()));
        return false;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(item, SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(item->_file));
        return false;
    }
    const auto vfs = prop->syncOptions().vfs;
    // For new files and type changes under virtual files, an OnlineOnly pin is reset to
    // Unspecified; a failure to do so is only logged.
    if (vfs
        && (item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_NEW
            || item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_TYPE_CHANGE)) {
        const auto pin = vfs->pinState(item->_file);
        if (pin && *pin == PinState::OnlineOnly && !vfs->setPinState(item->_file, PinState::Unspecified)) {
            qCWarning(lcBulkPropagatorJob) << "Could not set pin state of" << item->_file << "to unspecified";
        }
    }
    // Clears the upload info written before sending, since the server now has the file.
    prop->_journal->setUploadInfo(item->_file, SyncJournalDb::UploadInfo());
    prop->_journal->commit(QStringLiteral("upload file start"));
    return true;
}

void BulkPropagatorJob::checkResettingErrors(const SyncFileItemPtr &item) const
{
    const int code = item->_httpErrorCode;
    // Only 412, or a code the server lists as resetting failing chunked uploads, counts. Example:
    // such errors raise the count to 1, 2 and 3; the fourth exceeds 3 and resets the upload info
    // to empty.
    if (code != 412
        && !propagator()->account()->capabilities().httpErrorCodesThatResetFailingChunkedUploads().contains(code)) {
        return;
    }
    const auto journal = propagator()->_journal;
    auto uploadInfo = journal->getUploadInfo(item->_file);
    uploadInfo._errorCount += 1;
    if (uploadInfo._errorCount > 3) {
        qCInfo(lcBulkPropagatorJob) << "Reset transfer of" << item->_file << "due to repeated error" << code;
        uploadInfo = SyncJournalDb::UploadInfo();
    } else {
        qCInfo(lcBulkPropagatorJob) << "Error count for maybe-reset error" << code << "on file" << item->_file << "is"
                                    << uploadInfo._errorCount;
    }
    journal->setUploadInfo(item->_file, uploadInfo);
    journal->commit(QStringLiteral("Upload info"));
}

void BulkPropagatorJob::done(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &errorString)
{
    const auto prop = propagator();
    item->_status = status;
    item->_errorString = errorString;
    qCInfo(lcBulkPropagatorJob) << "Item completed" << item->destination() << status << item->_instruction
                                << errorString;
    // A restoration that succeeds or conflicts is reported as Restoration; a failed one gets the
    // restoration suffix appended to its text.
    if (item->_isRestoration) {
        if (status == SyncFileItem::Success || status == SyncFileItem::Conflict) {
            item->_status = SyncFileItem::Restoration;
        } else {
            item->_errorString += tr("; Restoration Failed: %1").arg(errorString);
        }
    }
    // During an abort, normal and fatal errors are lowered to soft errors.
    if (prop->_abortRequested
        && (item->_status == SyncFileItem::NormalError || item->_status == SyncFileItem::FatalError)) {
        item->_status = SyncFileItem::SoftError;
    }
    if (item->_status != SyncFileItem::Success) {
        // The next run sends it on its own, where its failure is told apart from the others'.
        prop->addToBulkUploadBlackList(item->_file);
        prop->_anotherSyncNeeded = true;
    }
    handleJobDoneErrors(item, item->_status);
    emit prop->itemCompleted(item, ErrorCategory::GenericError);
}

void BulkPropagatorJob::handleJobDoneErrors(const SyncFileItemPtr &item, SyncFileItem::Status status)
{
    if (item->hasErrorStatus()) {
        qCWarning(lcPropagator) << "Could not complete propagation of" << item->destination() << "by" << this
                                << "with status" << item->_status << "and error:" << item->_errorString;
    } else {
        qCInfo(lcPropagator) << "Completed propagation of" << item->destination() << "by" << this << "with status"
                             << item->_status;
    }
    // A fatal error aborts the whole propagation.
    if (item->_status == SyncFileItem::FatalError) {
        propagator()->abort();
    }
    // _finalStatus only moves away from success here: to DetailError or NormalError, whichever the
    // latest failure gives.
    switch (item->_status) {
    case SyncFileItem::Success:
    case SyncFileItem::Restoration:
        break;
    case SyncFileItem::DetailError:
        _finalStatus = SyncFileItem::DetailError;
        qCDebug(lcBulkPropagatorJob) << "modify final status DetailError" << _finalStatus << status;
        break;
    default:
        _finalStatus = SyncFileItem::NormalError;
        qCDebug(lcBulkPropagatorJob) << "modify final status NormalError" << _finalStatus << status;
        break;
    }
}

void BulkPropagatorJob::checkPropagationIsDone()
{
    // Nothing is decided while a batch is being taken, or while files are still being prepared or
    // wait to be sent.
    if (_finished || _takingBatch || !_filesAwaitingChecksum.isEmpty() || !_preparedFiles.empty()) {
        return;
    }
    // With files still waiting, another batch is taken when the error check allows, or the job
    // waits for a running request. Once halving no longer changes the size, what is left is
    // reported with a soft error, as soon as no request runs.
    if (!_waitingItems.empty()) {
        if (handleBatchSize()) {
            if (scheduleSelfOrChild()) {
                return;
            }
            if (!_runningJobs.isEmpty()) {
                // The next batch goes once a request came back.
                return;
            }
        } else {
            if (!_runningJobs.isEmpty()) {
                return;
            }
            // Error after error: what is left goes on its own in the next run.
            for (const auto &item : std::exchange(_waitingItems, {})) {
                done(item, SyncFileItem::SoftError, tr("The upload was put off after repeated errors."));
            }
        }
    } else if (!_runningJobs.isEmpty()) {
        return;
    }
    // Waiting files that could not be taken keep the job open.
    if (!_waitingItems.empty()) {
        return;
    }
    // _finished stops any further batch and any further finish; the propagator is then asked for
    // its next job.
    _finished = true;
    qCInfo(lcBulkPropagatorJob) << "final status" << _finalStatus;
    emit finished(_finalStatus);
    propagator()->scheduleNextJob();
}

bool BulkPropagatorJob::handleBatchSize()
{
    // NoStatus counts as no error. Otherwise _batchSize becomes half the files still waiting, and
    // the rest is given up when that half equals the previous value. Example: 9 waiting gives 4; a
    // later error with 8 or 9 waiting gives 4 again, so it stops.
    if (_finalStatus == SyncFileItem::Success || _finalStatus == SyncFileItem::NoStatus) {
        qCDebug(lcBulkPropagatorJob) << "No error, no need to change the bulk upload batch size!";
        return true;
    }
    const int half = int(_waitingItems.size() / 2);
    if (half == _batchSize) {
        qCWarning(lcBulkPropagatorJob) << "There was another error, stop syncing now!";
        return false;
    }
    _batchSize = half;
    qCWarning(lcBulkPropagatorJob) << "There was an error, sync again with bulk upload batch size cut to half!";
    return true;
}

void BulkPropagatorJob::abort(PropagatorJob::AbortType abortType)
{
    // Requests in flight end now; their files are reported as they come back.
    const auto jobs = _runningJobs.keys();
    for (auto *job : jobs) {
        // Only replies still running are aborted.
        if (auto *reply = job->reply(); reply && reply->isRunning()) {
            reply->abort();
        }
    }
    // Only an asynchronous abort emits abortFinished; a synchronous one ends when this returns.
    if (abortType == AbortType::Asynchronous) {
        emit abortFinished();
    }
}

} // namespace TWC

#include "moc_bulkpropagatorjob.cpp"
