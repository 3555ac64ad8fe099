/*
 * Fetches, decrypts and uploads the metadata of one end-to-end-encrypted folder. A fetch goes from
 * a directory listing that yields the folder's file id, to GetMetadataApiJob, to a FolderMetadata
 * whose setupComplete decides fetchFinished. An upload locks the folder unless a token was set,
 * stores new metadata or updates existing metadata, then unlocks unless asked to keep the lock,
 * and ends with uploadFinished. When an unlock follows, uploadFinished comes only after
 * folderUnlocked, through the _uploadConclusion connection. _folderId, _folderToken,
 * _isFolderLocked and _isNewMetadataCreated carry state from the fetch into the upload and the
 * unlock.
 */
#include "encryption/encryptedfoldermetadatahandler.h"

#include "account/capabilities.h"
#include "encryption/clientsideencryption.h"
#include "encryption/foldermetadata.h"
#include "encryption/getmetadataapijob.h"
#include "encryption/lockencryptfolderapijob.h"
#include "encryption/storemetadataapijob.h"
#include "encryption/unlockencryptfolderapijob.h"
#include "encryption/updatemetadataapijob.h"
#include "network/httpstatus.h"
#include "webdav/davnamespaces.h"
#include "webdav/lscoljob.h"

#include "syncjournaldb.h"
#include "utility.h"

#include <QNetworkReply>

namespace TWC {

Q_LOGGING_CATEGORY(lcFetchAndUploadE2eeFolderMetadataJob, "vantory.sync.propagator.encryptedfoldermetadatahandler", QtInfoMsg)

namespace {
    QString errorFetchingMetadata()
    {
        return EncryptedFolderMetadataHandler::tr("Error fetching metadata.");
    }

    QString errorLockingFolder()
    {
        return EncryptedFolderMetadataHandler::tr("Error locking folder.");
    }

    // Both remote paths are kept without leading and trailing slashes, so the prefix check in
    // fetchMetadata compares them in the same form.
    QString storedPath(const QString &path)
    {
        return Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(path));
    }
}

EncryptedFolderMetadataHandler::EncryptedFolderMetadataHandler(const AccountPtr &account,
    const QString &folderFullRemotePath,
    const QString &remoteFolderRoot,
    SyncJournalDb *journalDb,
    const QString &pathForTopLevelFolder,
    QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journalDb(journalDb)
    , _folderFullRemotePath(storedPath(folderFullRemotePath))
    , _remoteFolderRoot(storedPath(remoteFolderRoot))
{
    const auto relative = Utility::fullRemotePathToRemoteSyncRootRelative(_folderFullRemotePath, _remoteFolderRoot);
    // Only the root path is known at construction, derived from the sync-root-relative path. The
    // other fields stay empty or 0 until fetchMetadata receives a full RootEncryptedFolderInfo.
    _rootEncryptedFolderInfo = RootEncryptedFolderInfo(RootEncryptedFolderInfo::createRootPath(relative, pathForTopLevelFolder),
        QByteArray(), QByteArray(), QSet<QByteArray>(), 0);
}

EncryptedFolderMetadataHandler::~EncryptedFolderMetadataHandler()
{
    // A lock still held now is a leftover for the next lock or sync start to lift.
    holdLock(false);
}

void EncryptedFolderMetadataHandler::holdLock(bool held)
{
    // Repeated calls with the same value do nothing, and nothing is marked before the folder id is
    // known. So a clear without an earlier mark, as from the destructor after a failed fetch,
    // never reaches LockEncryptFolderApiJob.
    if (held == _holdsLockMark || _folderId.isEmpty()) {
        return;
    }
    _holdsLockMark = held;
    LockEncryptFolderApiJob::setLockHeldByRunningJob(_account.data(), _folderId, held);
}

void EncryptedFolderMetadataHandler::fetchMetadata(const RootEncryptedFolderInfo &rootEncryptedFolderInfo, FetchMode fetchMode)
{
    // An empty root path fails the fetch at once and synchronously with -1, before any network
    // use.
    if (rootEncryptedFolderInfo.path.isEmpty()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error fetching metadata for" << _folderFullRemotePath
                                                          << ". Invalid rootEncryptedFolderInfo!";
        emit fetchFinished(-1, errorFetchingMetadata());
        return;
    }
    _rootEncryptedFolderInfo = rootEncryptedFolderInfo;
    // The folder must lie under the sync root unless the root is "/". For example, root "a" and
    // folder "b/c" fail here.
    if (_remoteFolderRoot != QStringLiteral("/") && !_folderFullRemotePath.startsWith(_remoteFolderRoot)) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error fetching metadata for" << _folderFullRemotePath
                                                          << " and remote root" << _remoteFolderRoot
                                                          << ". Invalid _remoteFolderRoot or _folderFullRemotePath!";
        emit fetchFinished(-1, errorFetchingMetadata());
        return;
    }
    fetchMetadata(fetchMode);
}

void EncryptedFolderMetadataHandler::fetchMetadata(FetchMode fetchMode)
{
    // The mode is kept because slotMetadataReceivedError later uses it to decide whether a failed
    // GET counts as empty metadata.
    _fetchMode = fetchMode;
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Folder is encrypted, let's get the Id from it.";
    fetchFolderEncryptedId();
}

void EncryptedFolderMetadataHandler::fetchFolderEncryptedId()
{
    if (!_account || !_account->networkAccessManager()) {
        // An account that cannot send (no credentials set up yet) gets an answer, not a crash.
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error retrieving the Id of the encrypted folder.";
        // The emit is queued so that fetchFinished arrives after fetchMetadata has returned, as
        // the network answers do.
        QMetaObject::invokeMethod(
            this, [this] { emit fetchFinished(-1, tr("Error fetching encrypted folder ID.")); }, Qt::QueuedConnection);
        return;
    }
    auto *job = new LsColJob(_account, _folderFullRemotePath);
    // Only the resource type and the file id are requested; the metadata API addresses the folder
    // by that id.
    job->setProperties({ QByteArrayLiteral("resourcetype"), DavNamespaces::tw() + QByteArrayLiteral(":fileid") });
    connect(job, &LsColJob::directoryListingSubfolders, this, &EncryptedFolderMetadataHandler::slotFolderEncryptedIdReceived);
    connect(job, &LsColJob::finishedWithError, this, &EncryptedFolderMetadataHandler::slotFolderEncryptedIdError);
    job->start();
}

void EncryptedFolderMetadataHandler::slotFolderEncryptedIdReceived(const QStringList &list)
{
    auto *job = qobject_cast<LsColJob *>(sender());
    if (job) {
        // One report per lookup, whatever the listing says after this.
        disconnect(job, nullptr, this, nullptr);
    }
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Received id of folder. Fetching metadata...";
    // The first entry of the listing is taken as the folder itself. With no job or an empty
    // listing, the id is empty and the fetch fails.
    const auto folderId = job && !list.isEmpty() ? job->folderInfos.value(list.first()).fileId : QByteArray();
    if (folderId.isEmpty()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error retrieving the Id of the encrypted folder.";
        emit fetchFinished(-1, tr("Error fetching encrypted folder ID."));
        return;
    }
    _folderId = folderId;
    startFetchMetadata();
}

void EncryptedFolderMetadataHandler::slotFolderEncryptedIdError(QNetworkReply *reply)
{
    if (auto *job = qobject_cast<LsColJob *>(sender())) {
        disconnect(job, nullptr, this, nullptr);
    }
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error retrieving the Id of the encrypted folder.";
    // Without a reply there is no status to pass on.
    if (!reply) {
        emit fetchFinished(-1, tr("Error fetching encrypted folder ID."));
        return;
    }
    const int status = httpStatusOf(reply);
    // A listing that broke off or could not be read carries a success status: never pass
    // that on as if the lookup had worked.
    emit fetchFinished(status >= 400 ? status : -1,
        reply->errorString().isEmpty() ? tr("Error fetching encrypted folder ID.") : reply->errorString());
}

void EncryptedFolderMetadataHandler::startFetchMetadata()
{
    auto *job = new GetMetadataApiJob(_account, _folderId);
    connect(job, &GetMetadataApiJob::jsonReceived, this, &EncryptedFolderMetadataHandler::slotMetadataReceived);
    connect(job, &GetMetadataApiJob::error, this, &EncryptedFolderMetadataHandler::slotMetadataReceivedError);
    job->start();
}

void EncryptedFolderMetadataHandler::slotMetadataReceivedError(const QByteArray &folderId, int httpReturnCode)
{
    Q_UNUSED(folderId)
    if (_fetchMode == FetchMode::AllowEmptyMetadata) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error Getting the encrypted metadata. Pretend we got empty "
                                                            "metadata. In case when posting it for the first time.";
        // Routing through slotMetadataReceived keeps GetMetadataApiJob as the sender, so the job
        // check there passes. A 404 then leads to new metadata; any other code still fails there
        // with that code.
        slotMetadataReceived(QJsonDocument(), httpReturnCode);
        return;
    }
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error Getting the encrypted metadata.";
    emit fetchFinished(httpReturnCode, errorFetchingMetadata());
}

void EncryptedFolderMetadataHandler::slotMetadataReceived(const QJsonDocument &json, int statusCode)
{
    const auto *job = qobject_cast<GetMetadataApiJob *>(sender());
    if (!job) {
        qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "slotMetadataReceived must be called from GetMetadataApiJob's signal";
        // Without the job there is no signature, and a 200 is turned into -1 so the caller never
        // sees success.
        emit fetchFinished(statusCode == 200 ? -1 : statusCode, errorFetchingMetadata());
        return;
    }
    if (statusCode != 200 && statusCode != 404) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error fetching metadata for folder" << _folderFullRemotePath;
        emit fetchFinished(statusCode, errorFetchingMetadata());
        return;
    }
    // A 404 reaches this point only when empty metadata is allowed: the folder has none yet.
    if (statusCode == 404) {
        _isNewMetadataCreated = true;
    }
    const auto rawMetadata = statusCode == 404 ? QByteArray() : json.toJson(QJsonDocument::Compact);
    // Root path "/" means this folder is itself the top-level encrypted folder; any other root
    // path makes it nested.
    const auto folderType = _rootEncryptedFolderInfo.path == QStringLiteral("/") ? FolderMetadata::FolderType::Root
                                                                                 : FolderMetadata::FolderType::Nested;
    // Replacing _pendingMetadata drops any earlier pending object together with its connection, so
    // only the latest fetch can report.
    _pendingMetadata.reset(new FolderMetadata(_account, _remoteFolderRoot, rawMetadata, _rootEncryptedFolderInfo, job->signature(), folderType));
    connect(_pendingMetadata.data(), &FolderMetadata::setupComplete, this, [this] {
        // The object is taken out of _pendingMetadata first; on success it lives on only in
        // _folderMetadata.
        const auto metadata = std::exchange(_pendingMetadata, {});
        // setupComplete is also sent when parsing or decrypting failed; isValid decides between -1
        // and 200.
        if (!metadata || !metadata->isValid()) {
            qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error parsing or decrypting metadata for folder" << _folderFullRemotePath;
            emit fetchFinished(-1, tr("Error parsing or decrypting metadata."));
            return;
        }
        _folderMetadata = metadata;
        emit fetchFinished(200, QString());
    });
}

void EncryptedFolderMetadataHandler::setPrefetchedMetadataAndId(const QSharedPointer<FolderMetadata> &metadata, const QByteArray &id)
{
    // Invalid input is only logged: the earlier id and metadata stay, and no signal is sent.
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "invalid metadata argument";
        return;
    }
    if (id.isEmpty()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "invalid id argument";
        return;
    }
    _folderId = id;
    _folderMetadata = metadata;
    // Empty initial metadata means the server has none yet, so the upload will store it rather
    // than update it.
    _isNewMetadataCreated = metadata->initialMetadata().isEmpty();
}

void EncryptedFolderMetadataHandler::setFolderToken(const QByteArray &token)
{
    // A token set here makes uploadMetadata skip locking. Because _isFolderLocked stays false, no
    // unlock follows the upload either.
    _folderToken = token;
}

void EncryptedFolderMetadataHandler::uploadMetadata(UploadMode uploadMode)
{
    _uploadMode = uploadMode;
    if (!_folderToken.isEmpty()) {
        startUploadMetadata();
        return;
    }
    if (!validateBeforeLock()) {
        return;
    }
    lockFolder();
}

bool EncryptedFolderMetadataHandler::validateBeforeLock()
{
    // A second upload while this handler still holds the lock is refused with -1 instead of
    // locking twice.
    if (_isFolderLocked) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error locking folder" << _folderId << "already locked";
        emit uploadFinished(-1, errorLockingFolder());
        return false;
    }
    if (!_folderMetadata || !_folderMetadata->isValid()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error locking folder" << _folderId << "invalid or null metadata";
        emit uploadFinished(-1, errorLockingFolder());
        return false;
    }
    return true;
}

void EncryptedFolderMetadataHandler::lockFolder()
{
    auto *e2e = _account->e2e();
    // Without e2e state, the lock is requested with an empty fingerprint and a null key.
    auto *job = new LockEncryptFolderApiJob(_account, _folderId, e2e ? e2e->certificateSha256Fingerprint() : QByteArray(),
        _journalDb, e2e ? e2e->getPublicKey() : QSslKey(), this);
    // Only servers reporting version 2.0 or above get the metadata's new counter with the lock.
    if (_account->capabilities().clientSideEncryptionVersion() >= 2.0) {
        job->setCounter(_folderMetadata->newCounter());
    }
    connect(job, &LockEncryptFolderApiJob::success, this, &EncryptedFolderMetadataHandler::slotFolderLockedSuccessfully);
    connect(job, &LockEncryptFolderApiJob::error, this, &EncryptedFolderMetadataHandler::slotFolderLockedError);
    job->start();
}

void EncryptedFolderMetadataHandler::slotFolderLockedSuccessfully(const QByteArray &folderId, const QByteArray &token)
{
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Folder" << folderId << "Locked Successfully for Upload, Fetching Metadata";
    _folderToken = token;
    _isFolderLocked = true;
    // The lock is marked as held before the upload starts, so the unlock or the destructor can
    // clear the mark.
    holdLock(true);
    startUploadMetadata();
}

void EncryptedFolderMetadataHandler::slotFolderLockedError(const QByteArray &folderId, int httpErrorCode)
{
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error locking folder" << folderId;
    // The upload ends here: its callers listen for the upload's end, not for a fetch.
    emit uploadFinished(httpErrorCode == 200 ? -1 : httpErrorCode, errorLockingFolder());
}

void EncryptedFolderMetadataHandler::startUploadMetadata()
{
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Metadata created, sending to the server.";
    // The code is reset to 200 for each upload, because slotEmitUploadSuccess reports this value
    // and must not reuse a code from an earlier failure.
    _uploadErrorCode = 200;
    if (!_folderMetadata || !_folderMetadata->isValid()) {
        slotUploadMetadataError(_folderId, -1);
        return;
    }
    _folderMetadata->updateSelfCertificate();
    const auto encrypted = _folderMetadata->encryptedMetadata();
    if (encrypted.isEmpty()) {
        // Storing nothing would replace the folder's keys and names with an empty document.
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "The metadata of" << _folderId << "could not be encrypted";
        slotUploadMetadataError(_folderId, -1);
        return;
    }
    const auto signature = _folderMetadata->metadataSignature();
    // New metadata is stored, existing metadata is updated. The two jobs take the token and the
    // encrypted data in opposite order.
    if (_isNewMetadataCreated) {
        auto *job = new StoreMetaDataApiJob(_account, _folderId, _folderToken, encrypted, signature);
        connect(job, &StoreMetaDataApiJob::success, this, &EncryptedFolderMetadataHandler::slotUploadMetadataSuccess);
        connect(job, &StoreMetaDataApiJob::error, this, &EncryptedFolderMetadataHandler::slotUploadMetadataError);
        job->start();
    } else {
        auto *job = new UpdateMetadataApiJob(_account, _folderId, encrypted, _folderToken, signature);
        connect(job, &UpdateMetadataApiJob::success, this, &EncryptedFolderMetadataHandler::slotUploadMetadataSuccess);
        connect(job, &UpdateMetadataApiJob::error, this, &EncryptedFolderMetadataHandler::slotUploadMetadataError);
        job->start();
    }
}

void EncryptedFolderMetadataHandler::slotUploadMetadataSuccess(const QByteArray &folderId)
{
    Q_UNUSED(folderId)
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Uploading of the metadata success.";
    // Stored once: a second upload of this handler replaces it.
    _isNewMetadataCreated = false;
    // Nothing is unlocked when the caller keeps the lock or supplied the token. Otherwise
    // uploadFinished waits for the unlock's folderUnlocked.
    if (_uploadMode == UploadMode::KeepLock || !_isFolderLocked) {
        slotEmitUploadSuccess();
        return;
    }
    unlockFolder(UnlockFolderWithResult::Success);
}

void EncryptedFolderMetadataHandler::slotUploadMetadataError(const QByteArray &folderId, int httpReturnCode)
{
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Update metadata error for folder" << folderId << "with error" << httpReturnCode;
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Unlocking the folder.";
    // A 200 reported as an error becomes -1, so uploadFinished never pairs a failure with 200.
    _uploadErrorCode = httpReturnCode == 200 ? -1 : httpReturnCode;
    if (!_isFolderLocked) {
        emit uploadFinished(_uploadErrorCode, QString());
        return;
    }
    // The lock served only this upload, also when the caller meant to keep it: the caller gives
    // up on a failed upload, and a lock left behind would bar every other client.
    _unlockAfterFailedUpload = true;
    unlockFolder(UnlockFolderWithResult::Failure);
}

void EncryptedFolderMetadataHandler::slotEmitUploadSuccess()
{
    // Disconnecting first makes the conclusion fire once; a later folderUnlocked does not repeat
    // uploadFinished.
    disconnect(_uploadConclusion);
    emit uploadFinished(_uploadErrorCode, QString());
}

void EncryptedFolderMetadataHandler::slotEmitUploadError()
{
    disconnect(_uploadConclusion);
    // Cleared so that a later upload on this handler can keep its lock again.
    _unlockAfterFailedUpload = false;
    emit uploadFinished(_uploadErrorCode, tr("Failed to upload metadata"));
}

void EncryptedFolderMetadataHandler::unlockFolder(UnlockFolderWithResult result)
{
    // Only one unlock job runs at a time; a second call sends no signal.
    if (_isUnlockRunning) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Double-call to unlockFolder.";
        return;
    }
    if (!_isFolderLocked) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Folder is not locked.";
        emit folderUnlocked(_folderId, 204);
        return;
    }

    // The upload's end is tied to folderUnlocked only when this unlock closes an upload, and it
    // fires on either outcome of the unlock. For example, a failed store followed by a successful
    // unlock ends in slotEmitUploadError with the store's code.
    if (_uploadMode == UploadMode::DoNotKeepLock || _unlockAfterFailedUpload) {
        disconnect(_uploadConclusion);
        const bool failed = result == UnlockFolderWithResult::Failure || _unlockAfterFailedUpload;
        _uploadConclusion = connect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
            failed ? &EncryptedFolderMetadataHandler::slotEmitUploadError : &EncryptedFolderMetadataHandler::slotEmitUploadSuccess);
    }

    // Without a token there is no server lock to lift. The local state is cleared and 200 is
    // reported synchronously.
    if (_folderToken.isEmpty()) {
        _isFolderLocked = false;
        holdLock(false);
        emit folderUnlocked(_folderId, 200);
        return;
    }

    // Set before the job starts, so an overlapping call is refused.
    _isUnlockRunning = true;
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Calling Unlock";
    // The job is parented to this handler, so it is destroyed together with it.
    auto *job = new UnlockEncryptFolderApiJob(_account, _folderId, _folderToken, _journalDb, this);
    connect(job, &UnlockEncryptFolderApiJob::success, this, [this](const QByteArray &folderId) {
        qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Successfully Unlocked";
        _isFolderLocked = false;
        _isUnlockRunning = false;
        holdLock(false);
        emit folderUnlocked(folderId, 200);
    });
    connect(job, &UnlockEncryptFolderApiJob::error, this, [this](const QByteArray &folderId, int httpReturnCode) {
        qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Unlock Error";
        // On error the folder still counts as locked and the held mark stays, so a later
        // unlockFolder can try again.
        _isUnlockRunning = false;
        emit folderUnlocked(folderId, httpReturnCode == 200 ? -1 : httpReturnCode);
    });
    job->start();
}

} // namespace TWC

#include "moc_encryptedfoldermetadatahandler.cpp"
