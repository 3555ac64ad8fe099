/*
 * Encrypts a folder through a chain of slots. start sets the server's encryption flag, and
 * slotEncryptionFlagSuccess then marks the journal record encrypted or creates it. uploadMetadata
 * builds a FolderMetadata and waits for its setupComplete, after which slotMetadataSetupComplete
 * hands the metadata to the handler made in the constructor and uploads it. Every exit goes
 * through finish(), which the _finished flag limits to a single emit. The error message is kept in
 * _errorString.
 */
#include "propagation/encryptfolderjob.h"

#include "account/account.h"
#include "encryption/encryptedfoldermetadatahandler.h"
#include "encryption/setencryptionflagapijob.h"
#include "encryption/foldermetadata.h"
#include "encryption/rootencryptedfolderinfo.h"
#include "propagation/tallowinpropagator.h"

#include "syncjournaldb.h"
#include "utility.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcEncryptFolderJob, "vantory.sync.propagator.encryptfolder", QtInfoMsg)

namespace {
    using ItemStatus = EncryptionStatusEnums::ItemEncryptionStatus;
    using Handler = EncryptedFolderMetadataHandler;
}

EncryptFolderJob::EncryptFolderJob(const AccountPtr &account,
    SyncJournalDb *journal,
    const QString &path,
    const QString &relativePath,
    const QString &remoteSyncRootPath,
    const QByteArray &fileId,
    TallowinPropagator *propagator,
    SyncFileItemPtr item,
    QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journal(journal)
    , _path(path)
    , _relativePath(relativePath)
    , _remoteSyncRootPath(remoteSyncRootPath)
    , _fileId(fileId)
    , _propagator(propagator)
    , _item(std::move(item))
{
    const auto relative = Utility::fullRemotePathToRemoteSyncRootRelative(effectivePath(), _remoteSyncRootPath);
    // For example, a remote root "/Root" and a relative path "x" give "Root/x".
    const QString folderFullRemotePath = Utility::trailingSlashPath(Utility::noLeadingSlashPath(_remoteSyncRootPath)) + relative;

    // The folder is not encrypted in the journal yet, so this finds the encrypted folder
    // around it, if any; the answer is read again once the record says encrypted.
    SyncJournalFileRecord rootRecord;
    // With no journal, rootRecord stays empty and its empty path goes to the handler.
    if (_journal) {
        _journal->getRootE2eFolderRecord(relative, &rootRecord);
    }
    _encryptedFolderMetadataHandler = std::make_unique<Handler>(
        _account, folderFullRemotePath, _remoteSyncRootPath, _journal, rootRecord.path());
}

EncryptFolderJob::~EncryptFolderJob() = default;

void EncryptFolderJob::start()
{
    slotSetEncryptionFlag();
}

QString EncryptFolderJob::errorString() const
{
    return _errorString;
}

QString EncryptFolderJob::effectivePath() const
{
    // A non-empty relativePath wins over _path.
    return _relativePath.isEmpty() ? _path : _relativePath;
}

void EncryptFolderJob::finish(Status status, ItemStatus encryptionStatus)
{
    // Ignores any later call, for example when both a failed lock and an upload result arrive.
    if (_finished) {
        return;
    }
    _finished = true;
    // An Error always carries NotEncrypted, whatever status the caller passed.
    emit finished(status, status == Success ? encryptionStatus : ItemStatus::NotEncrypted);
}

void EncryptFolderJob::slotSetEncryptionFlag()
{
    // The job is a child of this object; its success and error signals continue the chain.
    auto *job = new SetEncryptionFlagApiJob(_account, _fileId, SetEncryptionFlagApiJob::Set, this);
    connect(job, &SetEncryptionFlagApiJob::success, this, &EncryptFolderJob::slotEncryptionFlagSuccess);
    connect(job, &SetEncryptionFlagApiJob::error, this, &EncryptFolderJob::slotEncryptionFlagError);
    job->start();
}

void EncryptFolderJob::slotEncryptionFlagError(const QByteArray &folderId, int httpReturnCode, const QString &errorMessage)
{
    qCDebug(lcEncryptFolderJob) << "Error on the encryption flag of" << folderId << "HTTP code:" << httpReturnCode;
    _errorString = errorMessage;
    finish(Error, ItemStatus::NotEncrypted);
}

void EncryptFolderJob::slotEncryptionFlagSuccess(const QByteArray &folderId)
{
    const auto path = effectivePath();
    if (!_journal) {
        // Without the journal there is no record to mark and no way to tell the folder's
        // encrypted root: the metadata cannot be made.
        qCWarning(lcEncryptFolderJob) << "The journal is gone, the folder is no longer synchronised:" << path;
        _errorString = tr("The folder \"%1\" is no longer synchronised, its encryption could not be finished.").arg(path);
        finish(Error, ItemStatus::NotEncrypted);
        return;
    }

    SyncJournalFileRecord record;
    // A failed lookup is only logged; the record stays invalid and falls into the branch below.
    if (!_journal->getFileRecord(path, &record)) {
        qCWarning(lcEncryptFolderJob) << "could not get file from local DB" << path;
    }

    if (!record.isValid()) {
        if (_propagator && _item) {
            qCWarning(lcEncryptFolderJob) << "No valid record found in local DB for fileId" << folderId << "going to create it now...";
            // The item is marked encrypted before updateMetadata writes it, so the new record
            // reads as encrypted; the record is then read again.
            _item->_e2eEncryptionStatus = ItemStatus::EncryptedMigratedV2_0;
            if (_propagator->updateMetadata(*_item, Vfs::AllMetadata)) {
                _journal->getFileRecord(path, &record);
            }
        } else {
            qCWarning(lcEncryptFolderJob) << "No valid record found in local DB for fileId" << folderId;
        }
    } else if (!record.isE2eEncrypted()) {
        // An existing record is marked encrypted; a write failure is only logged and the job goes
        // on.
        record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        const auto result = _journal->setFileRecord(record);
        if (!result) {
            qCWarning(lcEncryptFolderJob) << "Error when setting the file record to the database" << record.path() << result.error();
        }
    }

    // The job goes on even when no record could be made or marked; uploadMetadata then fails if no
    // encrypted root is found.
    uploadMetadata();
}

void EncryptFolderJob::uploadMetadata()
{
    const auto relative = Utility::fullRemotePathToRemoteSyncRootRelative(effectivePath(), _remoteSyncRootPath);
    SyncJournalFileRecord rootRecord;
    // This ends as an Error without setting a message, so _errorString may be empty.
    if (!_journal || !_journal->getRootE2eFolderRecord(relative, &rootRecord)) {
        finish(Error, ItemStatus::NotEncrypted);
        return;
    }

    const RootEncryptedFolderInfo rootInfo(
        RootEncryptedFolderInfo::createRootPath(relative, rootRecord.path()), {}, {}, {}, 0);
    // A root path of "/" gives Root metadata; any other path gives Nested.
    const auto folderType = rootInfo.path == QLatin1String("/") ? FolderMetadata::FolderType::Root : FolderMetadata::FolderType::Nested;

    _metadata = QSharedPointer<FolderMetadata>::create(_account, _remoteSyncRootPath, QByteArray(), rootInfo, QByteArray(), folderType);
    // The job continues only when setupComplete arrives; until then the metadata lives in
    // _metadata.
    connect(_metadata.data(), &FolderMetadata::setupComplete, this, &EncryptFolderJob::slotMetadataSetupComplete);
}

void EncryptFolderJob::slotMetadataSetupComplete()
{
    // Clearing _metadata here makes a repeated setupComplete find null and return.
    const auto metadata = std::exchange(_metadata, {});
    if (!metadata) {
        return;
    }
    // Invalid metadata is treated like metadata that could not be encrypted.
    const auto encrypted = metadata->isValid() ? metadata->encryptedMetadata() : QByteArray();
    if (encrypted.isEmpty()) {
        _errorString = tr("Could not generate the metadata for encryption, Unlocking the folder.\nThis can be an issue with your OpenSSL libraries.");
        finish(Error, ItemStatus::NotEncrypted);
        return;
    }

    // The handler gets the ready metadata and the folder's file id, so the upload runs without a
    // fetch.
    _encryptedFolderMetadataHandler->setPrefetchedMetadataAndId(metadata, _fileId);
    connect(_encryptedFolderMetadataHandler.get(), &Handler::uploadFinished, this, &EncryptFolderJob::slotUploadMetadataFinished);
    // A refused lock is reported as a failed fetch: without hearing it the job would never end.
    connect(_encryptedFolderMetadataHandler.get(), &Handler::fetchFinished, this, &EncryptFolderJob::slotLockFailed);
    _encryptedFolderMetadataHandler->uploadMetadata(Handler::UploadMode::DoNotKeepLock);
}

void EncryptFolderJob::slotUploadMetadataFinished(int statusCode, const QString &message)
{
    // Only 200 counts as stored.
    if (statusCode != 200) {
        qCWarning(lcEncryptFolderJob) << "Update metadata error for folder" << _encryptedFolderMetadataHandler->folderId()
                                      << "with error" << message;
        qCDebug(lcEncryptFolderJob) << "Unlocking the folder.";
        _errorString = message.isEmpty() ? tr("Failed to store the metadata of the encrypted folder.") : message;
        finish(Error, ItemStatus::NotEncrypted);
        return;
    }
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    // Even a 200 fails when the handler holds no valid metadata afterwards.
    if (!metadata || !metadata->isValid()) {
        _errorString = tr("Failed to store the metadata of the encrypted folder.");
        finish(Error, ItemStatus::NotEncrypted);
        return;
    }
    // On success, the reported status is the one of the metadata that was stored.
    finish(Success, metadata->encryptedMetadataEncryptionStatus());
}

void EncryptFolderJob::slotLockFailed(int statusCode, const QString &message)
{
    // A fetch that succeeded is ignored here; only a refusal ends the job.
    if (statusCode == 200) {
        return;
    }
    qCWarning(lcEncryptFolderJob) << "Could not lock the folder" << _encryptedFolderMetadataHandler->folderId() << statusCode;
    _errorString = message.isEmpty() ? tr("Error locking folder.") : message;
    finish(Error, ItemStatus::NotEncrypted);
}

} // namespace TWC

#include "moc_encryptfolderjob.cpp"
