#include "propagation/updatee2eefolderusersmetadatajob.h"

#include "account/account.h"
#include "encryption/vantorysslcertificate.h"
#include "syncjournaldb.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcUpdateE2eeFolderUsersMetadataJob, "vantory.gui.updatee2eefolderusersmetadatajob", QtInfoMsg)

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
    , _syncFolderRemotePath(syncFolderRemotePath)
    , _operation(operation)
    , _path(path)
    , _folderUserId(folderUserId)
    , _folderUserDisplayName(folderUserDisplayName)
    , _folderUserCertificate(folderUserCertificate)
{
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
    return _folderToken;
}

EncryptionStatusEnums::ItemEncryptionStatus UpdateE2eeFolderUsersMetadataJob::encryptionStatus() const
{
    return EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
}

void UpdateE2eeFolderUsersMetadataJob::start(bool keepLock)
{
    _keepLock = keepLock;
    finish(-1, updateErrorText());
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
    _subJobSyncItems = subJobSyncItems;
}

void UpdateE2eeFolderUsersMetadataJob::slotStartE2eeMetadataJobs() { }
void UpdateE2eeFolderUsersMetadataJob::slotFetchMetadataJobFinished(int, const QString &) { }
void UpdateE2eeFolderUsersMetadataJob::slotSubJobFinished(int, const QString &) { }
void UpdateE2eeFolderUsersMetadataJob::slotFolderUnlocked(const QByteArray &, int) { }
void UpdateE2eeFolderUsersMetadataJob::slotUpdateMetadataFinished(int, const QString &) { }
void UpdateE2eeFolderUsersMetadataJob::slotCertificatesFetchedFromServer(const QHash<QString, VantorySslCertificate> &) { }
void UpdateE2eeFolderUsersMetadataJob::slotCertificateFetchedFromKeychain(const QSslCertificate &) { }
void UpdateE2eeFolderUsersMetadataJob::slotCertificateWriteComplete(const QSslCertificate &) { }
void UpdateE2eeFolderUsersMetadataJob::startUpdate() { }
void UpdateE2eeFolderUsersMetadataJob::scheduleSubJobs() { }
void UpdateE2eeFolderUsersMetadataJob::unlockFolder(bool) { }
void UpdateE2eeFolderUsersMetadataJob::subJobsFinished(bool) { }
void UpdateE2eeFolderUsersMetadataJob::startNextSubJob() { }

void UpdateE2eeFolderUsersMetadataJob::finish(int code, const QString &message)
{
    if (_finished) {
        return;
    }
    _finished = true;
    emit finished(code, message);
}

QString UpdateE2eeFolderUsersMetadataJob::updateErrorText() const
{
    return tr("Error updating metadata for a folder %1").arg(_path);
}

} // namespace TWC

#include "moc_updatee2eefolderusersmetadatajob.cpp"
