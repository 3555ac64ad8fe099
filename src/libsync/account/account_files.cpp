// File locks taken through the account, and remote folder listings for placeholders.

#include "account/account.h"

#include "creds/abstractcredentials.h"
#include "webdav/lockfilejob.h"
#include "webdav/lscoljob.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QNetworkReply>
#include <QPointer>

namespace TWC {

// ---- file locks ------------------------------------------------------------------------

void Account::setLockFileState(const QString &serverRelativePath, const QString &remoteSyncPathWithTrailingSlash,
    const QString &localSyncPath, const QString &etag, SyncJournalDb *const journal,
    const SyncFileItemEnums::LockStatus lockStatus, const SyncFileItemEnums::LockOwnerType lockOwnerType)
{
    // _lockStatusChangeInprogress maps a server-relative path to the lock statuses that have a job
    // running for it. operator[] inserts an empty list for a new path, and
    // removeLockStatusChangeInprogress erases that list again once its last status is gone.
    auto &lockStatusJobInProgress = _lockStatusChangeInprogress[serverRelativePath];
    // A second request for the same status on the same path is dropped with a warning. A lock and
    // an unlock for one path can still run side by side, because each status is tracked on its
    // own.
    if (lockStatusJobInProgress.contains(lockStatus)) {
        qCWarning(lcAccount) << "Already running a job with lockStatus:" << lockStatus << " for: " << serverRelativePath;
        return;
    }
    // The status is recorded before the job is created, so any request arriving while this job
    // runs finds it and returns early.
    lockStatusJobInProgress.push_back(lockStatus);

    // The job deletes itself when it is done.
    auto job = new LockFileJob(sharedFromThis(), journal, serverRelativePath, remoteSyncPathWithTrailingSlash,
        localSyncPath, etag, lockStatus, lockOwnerType);
    // Both finish handlers clear the in-progress entry before they emit, so a listener that reacts
    // to the signal can request the same status again at once.
    connect(job, &LockFileJob::finishedWithoutError, this, [this, serverRelativePath, lockStatus]() {
        removeLockStatusChangeInprogress(serverRelativePath, lockStatus);
        emit lockFileSuccess();
    });
    connect(job, &LockFileJob::finishedWithError, this,
        [lockStatus, serverRelativePath, this](const int httpErrorCode, const QString &errorString,
            const QString &lockOwnerName) {
            removeLockStatusChangeInprogress(serverRelativePath, lockStatus);
            // mid(1) drops the first character, the leading slash of a server-relative path:
            // "/docs/a.txt" becomes "docs/a.txt".
            const auto fileName = serverRelativePath.mid(1);
            QString errorMessage;
            // A 423 answer reports the lock owner whatever status was requested. Any other error
            // gets the lock or the unlock message, chosen by the requested status.
            if (httpErrorCode == 423) {
                errorMessage = tr("File %1 is already locked by %2.").arg(fileName, lockOwnerName);
            } else if (lockStatus == SyncFileItemEnums::LockStatus::LockedItem) {
                errorMessage = tr("Lock operation on %1 failed with error %2").arg(fileName, errorString);
            } else {
                errorMessage = tr("Unlock operation on %1 failed with error %2").arg(fileName, errorString);
            }
            emit lockFileError(errorMessage);
        });
    job->start();
}

void Account::removeLockStatusChangeInprogress(const QString &serverRelativePath,
    const SyncFileItemEnums::LockStatus lockStatus)
{
    // An unknown path is a no-op. removeAll clears every copy of the status, and erasing the
    // emptied list keeps the map from keeping paths that have no job.
    const auto foundLockStatusJobInProgress = _lockStatusChangeInprogress.find(serverRelativePath);
    if (foundLockStatusJobInProgress != _lockStatusChangeInprogress.end()) {
        foundLockStatusJobInProgress.value().removeAll(lockStatus);
        if (foundLockStatusJobInProgress.value().isEmpty()) {
            _lockStatusChangeInprogress.erase(foundLockStatusJobInProgress);
        }
    }
}

SyncFileItemEnums::LockStatus Account::fileLockStatus(SyncJournalDb *const journal,
    const QString &folderRelativePath) const
{
    SyncJournalFileRecord record;
    // A path the journal has no record for, or a lookup that fails, counts as unlocked.
    if (journal->getFileRecord(folderRelativePath, &record) && record._lockstate._locked) {
        return SyncFileItemEnums::LockStatus::LockedItem;
    }
    return SyncFileItemEnums::LockStatus::UnlockedItem;
}

bool Account::fileCanBeUnlocked(SyncJournalDb *const journal, const QString &folderRelativePath) const
{
    SyncJournalFileRecord record;
    // Without a journal record there is nothing known about the lock, so unlocking is refused.
    if (!journal->getFileRecord(folderRelativePath, &record)) {
        return false;
    }

    // The journal stores the owner type as a number; it is cast back to the enum for the checks
    // below.
    const auto ownerType = static_cast<SyncFileItemEnums::LockOwnerType>(record._lockstate._lockOwnerType);
    if (ownerType == SyncFileItemEnums::LockOwnerType::AppLock) {
        qCWarning(lcAccount) << folderRelativePath << "cannot be unlocked: app lock";
        return false;
    }
    // A user lock can be released only when its owner id equals this account's davUser. Locks held
    // by the account's own user pass, as do owner types other than the three checked here.
    if (ownerType == SyncFileItemEnums::LockOwnerType::UserLock && record._lockstate._lockOwnerId != davUser()) {
        qCWarning(lcAccount) << folderRelativePath << "cannot be unlocked: user lock from"
                             << record._lockstate._lockOwnerId;
        return false;
    }
    // A token lock passes only if the journal holds its token.
    if (ownerType == SyncFileItemEnums::LockOwnerType::TokenLock && record._lockstate._lockToken.isEmpty()) {
        qCWarning(lcAccount) << folderRelativePath << "cannot be unlocked: token lock without known token";
        return false;
    }
    return true;
}

// ---- remote folder listing -------------------------------------------------------------

void Account::listRemoteFolder(QPromise<PlaceholderCreateInfo> *promise, const QString &remoteSyncRootPath,
    const QString &subPath, SyncJournalDb *journalForFolder)
{
    qCInfo(lcAccount) << "ls col job requested for" << subPath;

    // Without ready credentials the promise is finished with no results, so the side waiting on it
    // is not left waiting for a listing that never starts.
    if (!credentials() || !credentials()->ready()) {
        qCWarning(lcAccount) << "credentials are not ready" << subPath;
        promise->finish();
        return;
    }

    auto listFolderJob = new LsColJob(sharedFromThis(), subPath);
    listFolderJob->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, sharedFromThis()));

    // The same handler serves a network error and a failed finish. The reply may be null, and
    // finishing the promise ends the listing with whatever results were already added.
    const auto reportError = [promise, subPath](QNetworkReply *reply) {
        if (reply) {
            qCWarning(lcAccount) << "ls col job" << subPath << "error" << reply->errorString();
        } else {
            qCWarning(lcAccount) << "ls col job" << subPath << "error without a reply";
        }
        promise->finish();
    };
    connect(listFolderJob, &LsColJob::networkError, this, reportError);
    connect(listFolderJob, &LsColJob::finishedWithError, this, reportError);
    connect(listFolderJob, &LsColJob::finishedWithoutError, this, [promise, subPath]() {
        qCInfo(lcAccount) << "ls col job" << subPath << "finished";
        promise->finish();
    });

    // Dynamic properties on the job hold state that must outlive each call of the per-entry
    // lambda: whether the first entry was already skipped, and later whether the journal was found
    // gone.
    listFolderJob->setProperty("ignoredFirst", false);

    QString relativePath = subPath;
    // Strips the sync root from subPath. With remoteSyncRootPath "/Sync" the prefix is "Sync/", so
    // subPath "Sync/Photos" gives "Photos". A subPath that does not start with the prefix is kept
    // whole.
    const QString rootPrefix = Utility::trailingSlashPath(Utility::noLeadingSlashPath(remoteSyncRootPath));
    if (relativePath.startsWith(rootPrefix)) {
        relativePath = relativePath.mid(rootPrefix.size());
    }

    // The journal belongs to the sync folder, which can be removed while the listing runs: the
    // journal is then destroyed, or closed for good while the folder's run winds down.
    const QPointer<SyncJournalDb> journal(journalForFolder);
    connect(listFolderJob, &LsColJob::directoryListingIterated, this,
        [this, promise, listFolderJob, relativePath, remoteSyncRootPath, journal](const QString &name,
            const QMap<QString, QString> &properties) {
            // Without it the known entries cannot be told from new ones: none is offered.
            const auto journalGone = [listFolderJob, &relativePath] {
                if (!listFolderJob->property("journalGone").toBool()) {
                    qCWarning(lcAccount) << "ls col job" << relativePath << "the folder's journal is gone";
                    listFolderJob->setProperty("journalGone", true);
                }
            };
            // The QPointer reads null once the journal object is destroyed.
            if (!journal || listFolderJob->property("journalGone").toBool()) {
                journalGone();
                return;
            }
            // The first entry the listing yields is skipped and never offered as a placeholder.
            if (!listFolderJob->property("ignoredFirst").toBool()) {
                qCDebug(lcAccount) << "skip first item";
                listFolderJob->setProperty("ignoredFirst", true);
                return;
            }

            qCInfo(lcAccount) << "ls col job" << remoteSyncRootPath << "new file" << name << properties.count();

            // lastIndexOf returns -1 when there is no slash, so mid(0) keeps the whole name.
            // "Photos/a.jpg" gives "a.jpg".
            const auto slashPosition = name.lastIndexOf(QLatin1Char('/'));
            const auto fileName = name.mid(slashPosition + 1);
            // With relativePath "Photos/" the entry path is "Photos/a.jpg". With an empty
            // relativePath it is just "a.jpg".
            const auto entryPath = relativePath.isEmpty()
                ? fileName
                : Utility::noTrailingSlashPath(relativePath) + QLatin1Char('/') + fileName;

            SyncJournalFileRecord record;
            // getFileRecord returning false means the lookup itself failed. An entry the journal
            // simply does not know still returns true, with an invalid record.
            if (!journal->getFileRecord(entryPath, &record)) {
                // A journal closed for its folder's removal (or one that cannot be read) answers
                // no lookup: an entry it may know would be offered as new.
                journalGone();
                return;
            }
            // A valid record means the journal already knows the entry, so no placeholder is
            // offered for it.
            if (record.isValid()) {
                qCWarning(lcAccount) << "skip existing item" << entryPath;
                return;
            }

            RemoteInfo remoteInfo;
            remoteInfo.name = fileName;
            // -1 marks the size and quota as unknown unless the parsed properties fill them in.
            remoteInfo.size = -1;
            remoteInfo.folderQuota.bytesUsed = -1;
            remoteInfo.folderQuota.bytesAvailable = -1;
            LsColJob::propertyMapToRemoteInfo(properties,
                serverHasMountRootProperty() ? RemotePermissions::MountedPermissionAlgorithm::ConsultMountRoot
                                             : RemotePermissions::MountedPermissionAlgorithm::TrustMountedFlag,
                remoteInfo);
            // A directory's size is forced to 0, whatever the properties said.
            if (remoteInfo.isDirectory) {
                remoteInfo.size = 0;
            }

            // An entry whose permissions were not sent (null) still passes. Only permissions that
            // are present and lack Readable cause a skip.
            if (!remoteInfo.remotePerm.isNull()
                && !remoteInfo.remotePerm.hasPermission(RemotePermissions::Readable)) {
                qCWarning(lcAccount) << "skip non-readable item" << entryPath;
                return;
            }

            // The file name goes into the result twice, as a QString and as a std::wstring,
            // together with the journal-relative path and the parsed remote info.
            promise->addResult(PlaceholderCreateInfo { fileName, fileName.toStdWString(), entryPath, remoteInfo });
        });

    // The promise is started before the job, so it is already running when the first result or
    // finish reaches it.
    promise->start();
    listFolderJob->start();
    qCInfo(lcAccount) << "ls col job started";
}

} // namespace TWC
