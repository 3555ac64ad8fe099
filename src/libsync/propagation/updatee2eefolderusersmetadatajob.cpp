/*
 * Changes the user list of a top-level encrypted folder and then re-encrypts the metadata of the
 * encrypted folders below it. The constructor looks up the root encrypted folder record and
 * creates the metadata handler. For Add, `start` obtains the user's certificate from the caller,
 * the key store or the server, in that order. Each path then joins at `slotStartE2eeMetadataJobs`,
 * which fetches the metadata, applies the user change and uploads it while keeping the folder
 * lock. ReEncrypt sub-jobs, which share the parent's token and keys, then run one at a time before
 * the parent unlocks. `finish` emits `finished` at most once.
 */
#include "propagation/updatee2eefolderusersmetadatajob.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "encryption/clientsideencryption.h"
#include "encryption/encryptedfoldermetadatahandler.h"
#include "encryption/foldermetadata.h"
#include "encryption/rootencryptedfolderinfo.h"
#include "encryption/vantorysslcertificate.h"

#include "syncjournaldb.h"
#include "utility.h"

#include <QMutexLocker>

namespace TWC {

Q_LOGGING_CATEGORY(lcUpdateE2eeFolderUsersMetadataJob, "vantory.gui.updatee2eefolderusersmetadatajob", QtInfoMsg)

namespace {
    using Handler = EncryptedFolderMetadataHandler;

    // Without a leading or trailing "/"; a lone "/" stays.
    QString normalizedFolderPath(const QString &path)
    {
        // The trailing slash is stripped first, then the leading one, so "/Photos/" becomes
        // "Photos".
        return Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(path));
    }
}

UpdateE2eeFolderUsersMetadataJob::UpdateE2eeFolderUsersMetadataJob(const AccountPtr &account,
    SyncJournalDb *journalDb,
    const QString &syncFolderRemotePath,
    Operation operation,
    const QString &path,
    const QString &folderUserId,
    const QString &folderUserDisplayName,
    const QSslCertificate &folderUserCertificate,
    QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journalDb(journalDb)
    , _syncFolderRemotePath(normalizedFolderPath(syncFolderRemotePath))
    , _operation(operation)
    , _path(path.size() > 1 ? Utility::noLeadingSlashPath(path) : path)
    , _folderUserId(folderUserId)
    , _folderUserDisplayName(folderUserDisplayName)
    , _folderUserCertificate(folderUserCertificate)
{
    // When no valid encrypted root record exists, the handler stays null. `start`, `folderToken`
    // and `encryptionStatus` all check for that case.
    const auto relative = Utility::fullRemotePathToRemoteSyncRootRelative(_path, _syncFolderRemotePath);
    SyncJournalFileRecord topRecord;
    if (!_journalDb || !_journalDb->getRootE2eFolderRecord(relative, &topRecord) || !topRecord.isValid() || !topRecord.isE2eEncrypted()) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Could not get root E2ee folder recort for path" << _path;
        return;
    }
    // The handler is given the root folder's journal path, so metadata below the root is read and
    // written relative to it.
    _encryptedFolderMetadataHandler = std::make_unique<Handler>(_account, _path, _syncFolderRemotePath, _journalDb, topRecord.path());
}

UpdateE2eeFolderUsersMetadataJob::~UpdateE2eeFolderUsersMetadataJob() = default;

QString UpdateE2eeFolderUsersMetadataJob::path() const
{
    return _path;
}

UpdateE2eeFolderUsersMetadataJob::UserData UpdateE2eeFolderUsersMetadataJob::userData() const
{
    return _userData;
}

QByteArray UpdateE2eeFolderUsersMetadataJob::folderToken() const
{
    // Without a handler, this returns whatever token was passed to `setFolderToken`.
    return _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderToken() : _folderToken;
}

EncryptionStatusEnums::ItemEncryptionStatus UpdateE2eeFolderUsersMetadataJob::encryptionStatus() const
{
    const auto metadata = _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderMetadata() : nullptr;
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "_encryptedFolderMetadataHandler->folderMetadata() is invalid";
        // Metadata that has not been fetched yet, or that failed to parse, is reported as
        // NotEncrypted.
        return EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    }
    return metadata->encryptedMetadataEncryptionStatus();
}

void UpdateE2eeFolderUsersMetadataJob::start(bool keepLock)
{
    // The handler is null only when the constructor found no encrypted root. No lock is held and
    // no deleteLater connection exists yet.
    if (!_encryptedFolderMetadataHandler) {
        finish(-1, updateErrorText());
        return;
    }

    // With keepLock the job outlives its own `finished` and is deleted only when the handler
    // reports an unlock. Otherwise its own `folderUnlocked` triggers the deletion. That deletion
    // is queued, so the `finish` that follows the emission in `slotFolderUnlocked` still runs.
    if (keepLock) {
        connect(_encryptedFolderMetadataHandler.get(), &Handler::folderUnlocked, this, &QObject::deleteLater);
    } else {
        connect(this, &UpdateE2eeFolderUsersMetadataJob::folderUnlocked, this, &QObject::deleteLater);
    }
    _keepLock = keepLock;

    // Remove and ReEncrypt need no certificate, so they go straight to the metadata work.
    switch (_operation) {
    case Remove:
    case ReEncrypt:
        slotStartE2eeMetadataJobs();
        return;
    case Add:
        break;
    // Invalid or any unknown operation ends the job before anything is fetched.
    default:
        finish(-1, updateErrorText());
        return;
    }

    // This is connected before the direct emit below so that a certificate passed in by the caller
    // reaches the slot synchronously.
    connect(this, &UpdateE2eeFolderUsersMetadataJob::certificateReady, this, &UpdateE2eeFolderUsersMetadataJob::slotStartE2eeMetadataJobs);
    if (!_folderUserCertificate.isNull()) {
        emit certificateReady();
        return;
    }
    connect(_account->e2e(), &ClientSideEncryption::certificateFetchedFromKeychain, this,
        &UpdateE2eeFolderUsersMetadataJob::slotCertificateFetchedFromKeychain);
    // The reply arrives asynchronously through `certificateFetchedFromKeychain`.
    _account->e2e()->fetchCertificateFromKeyChain(_folderUserId);
}

void UpdateE2eeFolderUsersMetadataJob::slotCertificateFetchedFromKeychain(const QSslCertificate &certificate)
{
    // The connection is dropped first, so each reply is handled at most once per job.
    disconnect(_account->e2e(), &ClientSideEncryption::certificateFetchedFromKeychain, this,
        &UpdateE2eeFolderUsersMetadataJob::slotCertificateFetchedFromKeychain);

    // The key store's answers carry no request: one naming another user belongs to another job.
    const auto names = certificate.subjectInfo(QSslCertificate::CommonName);
    // A non-null certificate with no common name is accepted. A null certificate, or one naming
    // another user, falls through to a server lookup.
    if (!certificate.isNull() && (names.isEmpty() || names.contains(_folderUserId))) {
        _folderUserCertificate = certificate;
        emit certificateReady();
        return;
    }
    connect(_account->e2e(), &ClientSideEncryption::certificatesFetchedFromServer, this,
        &UpdateE2eeFolderUsersMetadataJob::slotCertificatesFetchedFromServer);
    _account->e2e()->getUsersPublicKeyFromServer({_folderUserId});
}

void UpdateE2eeFolderUsersMetadataJob::slotCertificatesFetchedFromServer(const QHash<QString, VantorySslCertificate> &results)
{
    // An empty result is taken as this job's final answer, meaning no key was found.
    if (!results.isEmpty() && !results.contains(_folderUserId)) {
        // Another job's answer; ours is still to come.
        return;
    }
    disconnect(_account->e2e(), &ClientSideEncryption::certificatesFetchedFromServer, this,
        &UpdateE2eeFolderUsersMetadataJob::slotCertificatesFetchedFromServer);

    // An empty result leaves the certificate null. `slotStartE2eeMetadataJobs` then finishes with
    // 404 "Could not fetch public key".
    _folderUserCertificate = results.isEmpty() ? QSslCertificate() : QSslCertificate(results.value(_folderUserId));
    if (_folderUserCertificate.isNull()) {
        emit certificateReady();
        return;
    }
    // The fetched certificate is written to the key store before the job continues. Completion is
    // matched by comparing the certificate.
    connect(_account->e2e(), &ClientSideEncryption::certificateWriteComplete, this,
        &UpdateE2eeFolderUsersMetadataJob::slotCertificateWriteComplete);
    _account->e2e()->writeCertificate(_folderUserId, _folderUserCertificate);
}

void UpdateE2eeFolderUsersMetadataJob::slotCertificateWriteComplete(const QSslCertificate &certificate)
{
    // Write confirmations for other certificates belong to other jobs and are ignored.
    if (certificate != _folderUserCertificate) {
        return;
    }
    disconnect(_account->e2e(), &ClientSideEncryption::certificateWriteComplete, this,
        &UpdateE2eeFolderUsersMetadataJob::slotCertificateWriteComplete);
    emit certificateReady();
}

void UpdateE2eeFolderUsersMetadataJob::slotStartE2eeMetadataJobs()
{
    // This guards against `certificateReady` arriving more than once, so the fetch and its
    // connections are made only once.
    if (_metadataWorkStarted) {
        return;
    }
    _metadataWorkStarted = true;

    // A null certificate after every lookup means the user cannot be added.
    if (_operation == Add && _folderUserCertificate.isNull()) {
        finish(404, tr("Could not fetch public key for user %1").arg(_folderUserDisplayName));
        return;
    }

    const auto relative = Utility::fullRemotePathToRemoteSyncRootRelative(_path, _syncFolderRemotePath);
    SyncJournalFileRecord topRecord;
    // The root record is read again because the journal may have changed since construction.
    // `_journalDb` is a QPointer and becomes null if the database object was destroyed.
    if (!_journalDb || !_journalDb->getRootE2eFolderRecord(relative, &topRecord) || !topRecord.isValid() || !topRecord.isE2eEncrypted()) {
        finish(404, tr("Could not find root encrypted folder for folder %1").arg(_path));
        return;
    }

    // The keys and checksums come from `setMetadataKey*` and `setKeyChecksums`. For ReEncrypt
    // sub-jobs, these are the parent's updated keys.
    const RootEncryptedFolderInfo rootInfo(RootEncryptedFolderInfo::createRootPath(relative, topRecord.path()),
        _metadataKeyForEncryption, _metadataKeyForDecryption, _keyChecksums, 0);
    connect(_encryptedFolderMetadataHandler.get(), &Handler::fetchFinished, this,
        &UpdateE2eeFolderUsersMetadataJob::slotFetchMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(rootInfo, Handler::FetchMode::AllowEmptyMetadata);
}

void UpdateE2eeFolderUsersMetadataJob::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    // `_uploading` is set in `startUpdate` just before the upload. A status of 200 arriving here
    // is mapped to -1 so that the failure is never reported as success.
    if (_uploading) {
        // A refused lock comes this way; nothing is held, so the job ends here.
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Could not lock the folder" << _path << statusCode << message;
        finish(statusCode == 200 ? -1 : statusCode, updateErrorText() + QStringLiteral(":%1").arg(message));
        return;
    }
    qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Metadata Received, Preparing it for the new file." << message;

    if (statusCode != 200) {
        qCCritical(lcUpdateE2eeFolderUsersMetadataJob) << "fetch metadata finished with error" << statusCode << message;
        finish(-1, updateErrorText());
        return;
    }
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        // A fetch that succeeds but yields no usable metadata is reported as 403.
        finish(403, tr("Could not add or remove user %1 to access folder %2").arg(_folderUserDisplayName, _path));
        return;
    }
    startUpdate();
}

void UpdateE2eeFolderUsersMetadataJob::startUpdate()
{
    // ReEncrypt changes no users. It only uploads the metadata that was fetched with the parent's
    // keys.
    if (_operation == Add || _operation == Remove) {
        const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
        if (!metadata) {
            qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Metadata is null";
            finish(-1, updateErrorText());
            return;
        }
        bool result = false;
        if (_operation == Remove) {
            result = metadata->removeUser(_folderUserId);
        } else {
            // The certificate type follows the account's encryption mode: hardware token or
            // software certificate.
            const auto type = _account->e2e()->useTokenBasedEncryption() ? FolderMetadata::CertificateType::HardwareCertificate
                                                                         : FolderMetadata::CertificateType::SoftwareVantoryCertificate;
            result = metadata->addUser(_folderUserId, _folderUserCertificate, type);
        }
        if (!result) {
            qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Could not perform operation" << _operation << "on metadata";
            finish(-1, updateErrorText());
            return;
        }
    }

    // This must be set before `uploadMetadata`, so that a later `fetchFinished` is read as a
    // refused lock rather than as metadata.
    _uploading = true;
    connect(_encryptedFolderMetadataHandler.get(), &Handler::uploadFinished, this,
        &UpdateE2eeFolderUsersMetadataJob::slotUpdateMetadataFinished);
    // Sub-jobs receive the parent's token in `scheduleSubJobs`, so their uploads run under the
    // lock the parent already holds.
    _encryptedFolderMetadataHandler->setFolderToken(_folderToken);
    // The lock is kept after the upload so that the sub-jobs and the final unlock still run under
    // it.
    _encryptedFolderMetadataHandler->uploadMetadata(Handler::UploadMode::KeepLock);
}

void UpdateE2eeFolderUsersMetadataJob::slotUpdateMetadataFinished(int code, const QString &message)
{
    if (code != 200) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Update metadata error for folder" << _encryptedFolderMetadataHandler->folderId()
                                                      << "with error" << code << message;
        // A ReEncrypt sub-job never unlocks. The parent holds the lock and unlocks once
        // `slotSubJobFinished` sees this error code.
        if (_operation == ReEncrypt) {
            finish(code, updateErrorText() + QStringLiteral(":%1").arg(message));
            return;
        }
        qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Unlocking the folder.";
        failAndUnlock(code, message);
        return;
    }

    qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Uploading of the metadata success.";
    // A successful sub-job likewise leaves the lock to its parent.
    if (_operation == ReEncrypt) {
        finish(200, QString());
        return;
    }
    qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Trying to schedule more jobs.";
    // A false return means `scheduleSubJobs` has already started a failing unlock.
    if (!scheduleSubJobs()) {
        return;
    }
    if (!_subJobs.isEmpty()) {
        startNextSubJob();
    } else if (_keepLock) {
        finish(200, QString());
    } else {
        unlockFolder(true);
    }
}

bool UpdateE2eeFolderUsersMetadataJob::scheduleSubJobs()
{
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Metadata is invalid. Unlocking the folder.";
        failAndUnlock(-1, QString());
        return false;
    }
    if (!_journalDb) {
        failAndUnlock(-1, QString());
        return false;
    }

    const auto relative = Utility::fullRemotePathToRemoteSyncRootRelative(_path, _syncFolderRemotePath);
    QList<QString> subFolderPaths;
    // Every record below the folder is visited, and the mangled names of all directories among
    // them are collected.
    const bool listed = _journalDb->getFilesBelowPath(relative.toUtf8(), [&subFolderPaths](const SyncJournalFileRecord &record) {
        // A folder below the top one always has an encrypted name; one without would name
        // the sync folder itself.
        if (record.isDirectory() && !record._e2eMangledName.isEmpty()) {
            subFolderPaths.append(QString::fromUtf8(record._e2eMangledName));
        }
    });
    if (!listed) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Could not read the folders below" << relative;
        failAndUnlock(-1, QString());
        return false;
    }

    for (const auto &mangledName : std::as_const(subFolderPaths)) {
        // Each sub-job's path is the sync folder path, followed by a slash and the mangled name.
        // For example, "Docs" and "abc" give "Docs/abc". It has no user ID and no certificate.
        auto *subJob = new UpdateE2eeFolderUsersMetadataJob(_account, _journalDb, _syncFolderRemotePath, ReEncrypt,
            Utility::trailingSlashPath(_syncFolderRemotePath) + mangledName, {}, {}, QSslCertificate());
        // Sub-jobs get the keys and checksums of the metadata just uploaded, so they re-encrypt
        // with the new key.
        subJob->setMetadataKeyForEncryption(metadata->binaryMetadataKeyForEncryption());
        subJob->setMetadataKeyForDecryption(metadata->binaryMetadataKeyForDecryption());
        subJob->setKeyChecksums(metadata->keyChecksums());
        // Parenting ties any sub-job that never starts to this job's lifetime.
        subJob->setParent(this);
        subJob->setFolderToken(_encryptedFolderMetadataHandler->folderToken());
        _subJobs.insert(subJob);
        connect(subJob, &UpdateE2eeFolderUsersMetadataJob::finished, this, &UpdateE2eeFolderUsersMetadataJob::slotSubJobFinished);
    }
    return true;
}

void UpdateE2eeFolderUsersMetadataJob::startNextSubJob()
{
    // QSet order is unspecified, so any one sub-job is started. Each finished sub-job is removed,
    // which guarantees progress.
    const auto subJobs = _subJobs.values();
    subJobs.last()->start(false);
}

void UpdateE2eeFolderUsersMetadataJob::slotSubJobFinished(int code, const QString &message)
{
    // Signals from senders that are no longer in `_subJobs` are ignored, so a late or repeated
    // `finished` cannot be counted twice.
    auto *subJob = qobject_cast<UpdateE2eeFolderUsersMetadataJob *>(sender());
    if (!subJob || !_subJobs.contains(subJob)) {
        return;
    }
    _subJobs.remove(subJob);
    // Sub-jobs never unlock, so their own `folderUnlocked` never fires. The parent must delete
    // them here.
    subJob->deleteLater();

    // The first failure stops the chain. The remaining sub-jobs stay unstarted and are deleted
    // with this job.
    if (code != 200) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "sub job finished with error" << message;
        _failureCode = code;
        _failureMessage = message;
        subJobsFinished(false);
        return;
    }

    {
        // This uses the same mutex that `setSubJobSyncItems` takes when it replaces the table.
        const QMutexLocker locker(&_subJobSyncItemsMutex);
        // The table may name a folder by its path relative to the sync folder or by its full
        // remote path.
        auto found = _subJobSyncItems.find(Utility::fullRemotePathToRemoteSyncRootRelative(subJob->path(), _syncFolderRemotePath));
        if (found == _subJobSyncItems.end()) {
            found = _subJobSyncItems.find(subJob->path());
        }
        if (found != _subJobSyncItems.end()) {
            if (const auto &item = found.value()) {
                // Both the local and remote status are set from the sub-job's fetched metadata.
                // The capability comes from the server's advertised API version.
                const auto status = subJob->encryptionStatus();
                item->_e2eEncryptionStatus = status;
                item->_e2eEncryptionStatusRemote = status;
                item->_e2eEncryptionServerCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
                    _account->capabilities().clientSideEncryptionVersion());
            }
            // The entry is erased so that each item is updated at most once.
            _subJobSyncItems.erase(found);
        }
    }

    // Sub-jobs run strictly one after another. The unlock starts only after the last one succeeds
    // or the first one fails.
    if (_subJobs.isEmpty()) {
        subJobsFinished(true);
    } else {
        startNextSubJob();
    }
}

void UpdateE2eeFolderUsersMetadataJob::subJobsFinished(bool success)
{
    unlockFolder(success);
}

void UpdateE2eeFolderUsersMetadataJob::failAndUnlock(int code, const QString &message)
{
    _failureCode = code;
    _failureMessage = message;
    unlockFolder(false);
}

void UpdateE2eeFolderUsersMetadataJob::unlockFolder(bool success)
{
    qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Calling Unlock";
    _unlockSucceeded = success;
    // The unique connection keeps `slotFolderUnlocked` from running twice if an unlock is
    // requested more than once.
    connect(_encryptedFolderMetadataHandler.get(), &Handler::folderUnlocked, this,
        &UpdateE2eeFolderUsersMetadataJob::slotFolderUnlocked, Qt::UniqueConnection);
    _encryptedFolderMetadataHandler->unlockFolder(success ? Handler::UnlockFolderWithResult::Success : Handler::UnlockFolderWithResult::Failure);
}

void UpdateE2eeFolderUsersMetadataJob::slotFolderUnlocked(const QByteArray &folderId, int httpStatus)
{
    emit folderUnlocked();

    if (!_unlockSucceeded) {
        // The folder is free again, but the change did not happen: never report it as done.
        const auto code = (_failureCode == 200 || _failureCode == 0) ? -1 : _failureCode;
        finish(code, _failureMessage.isEmpty() ? updateErrorText() : updateErrorText() + QStringLiteral(":%1").arg(_failureMessage));
        return;
    }
    // 204: this handler held no lock, the token came from elsewhere; nothing was left locked.
    if (httpStatus == 200 || httpStatus == 204) {
        finish(200, QString());
        return;
    }
    // Any other HTTP status is passed on as the job's result code.
    qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Failed to unlock a folder" << folderId << httpStatus;
    finish(httpStatus, tr("Failed to unlock a folder."));
}

void UpdateE2eeFolderUsersMetadataJob::finish(int code, const QString &message)
{
    // Later calls to `finish` are dropped, so `finished` is emitted at most once.
    if (_finished) {
        return;
    }
    _finished = true;
    emit finished(code, message);
}

QString UpdateE2eeFolderUsersMetadataJob::updateErrorText() const
{
    // This is the base error text. Callers append ":message" when the server supplied one.
    return tr("Error updating metadata for a folder %1").arg(_path);
}

void UpdateE2eeFolderUsersMetadataJob::setUserData(const UserData &userData)
{
    _userData = userData;
}

void UpdateE2eeFolderUsersMetadataJob::setFolderToken(const QByteArray &folderToken)
{
    _folderToken = folderToken;
}

void UpdateE2eeFolderUsersMetadataJob::setMetadataKeyForEncryption(const QByteArray &metadataKey)
{
    _metadataKeyForEncryption = metadataKey;
}

void UpdateE2eeFolderUsersMetadataJob::setMetadataKeyForDecryption(const QByteArray &metadataKey)
{
    _metadataKeyForDecryption = metadataKey;
}

void UpdateE2eeFolderUsersMetadataJob::setKeyChecksums(const QSet<QByteArray> &keyChecksums)
{
    _keyChecksums = keyChecksums;
}

void UpdateE2eeFolderUsersMetadataJob::setSubJobSyncItems(const QHash<QString, SyncFileItemPtr> &subJobSyncItems)
{
    const QMutexLocker locker(&_subJobSyncItemsMutex);
    // The whole table is replaced. Entries are then consumed one per successful sub-job in
    // `slotSubJobFinished`.
    _subJobSyncItems = subJobSyncItems;
}

} // namespace TWC

#include "moc_updatee2eefolderusersmetadatajob.cpp"
