#include "propagation/encryptfolderjob.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcEncryptFolderJob, "vantory.sync.propagator.encryptfolder", QtInfoMsg)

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
    return _relativePath.isEmpty() ? _path : _relativePath;
}

void EncryptFolderJob::finish(Status status, EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus)
{
    if (_finished) {
        return;
    }
    _finished = true;
    emit finished(status, encryptionStatus);
}

void EncryptFolderJob::slotSetEncryptionFlag()
{
    _errorString = tr("Folder encryption is not available.");
    finish(Error, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
}

void EncryptFolderJob::slotEncryptionFlagSuccess(const QByteArray &)
{
    uploadMetadata();
}

void EncryptFolderJob::slotEncryptionFlagError(const QByteArray &, int, const QString &errorMessage)
{
    _errorString = errorMessage;
    finish(Error, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
}

void EncryptFolderJob::uploadMetadata()
{
    finish(Error, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
}

void EncryptFolderJob::slotUploadMetadataFinished(int, const QString &message)
{
    _errorString = message;
    finish(Error, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
}

void EncryptFolderJob::slotLockFailed(int, const QString &message)
{
    _errorString = message;
    finish(Error, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
}

} // namespace TWC

#include "moc_encryptfolderjob.cpp"
