#pragma once

#include "encryptionstatusenums.h"
#include "item/syncfileitem.h"
#include "twcsynclib.h"

#include <QByteArray>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QString>

#include <memory>

namespace TWC {

class Account;
using AccountPtr = QSharedPointer<Account>;
class EncryptedFolderMetadataHandler;
class Sharee;
class SyncJournalDb;
class VantorySslCertificate;

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcUpdateE2eeFolderUsersMetadataJob)

// Changes who can read a top-level encrypted folder: adds a user with that user's certificate
// or removes one, stores the top folder's metadata under the folder lock, then re-encrypts the
// metadata of every encrypted folder below it with the new key, one at a time, before the lock
// is released. The same class, as a ReEncrypt job, is that sub-job. Ends with exactly one
// `finished` and deletes itself later once the folder is unlocked (or at once on an early
// failure, where no lock was taken). Main thread only.
class TWC_SYNC_EXPORT UpdateE2eeFolderUsersMetadataJob : public QObject
{
    Q_OBJECT
public:
    enum Operation {
        Invalid = -1,
        Add = 0,
        Remove = 1,
        ReEncrypt = 2,
    };
    Q_ENUM(Operation)

    // What the sharing dialog needs back once the user was added; the job only carries it.
    struct UserData
    {
        QSharedPointer<Sharee> sharee;
        int permissions = 0; // the share's permission flags
        QString password;
    };

    UpdateE2eeFolderUsersMetadataJob(const AccountPtr &account,
        SyncJournalDb *journalDb,
        const QString &syncFolderRemotePath,
        Operation operation,
        const QString &path,
        const QString &folderUserId = {},
        const QString &folderUserDisplayName = {},
        const QSslCertificate &folderUserCertificate = QSslCertificate{},
        QObject *parent = nullptr);
    ~UpdateE2eeFolderUsersMetadataJob() override;

    [[nodiscard]] QString path() const;
    [[nodiscard]] UserData userData() const;
    [[nodiscard]] QByteArray folderToken() const;
    [[nodiscard]] EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus() const;

public slots:
    void start(bool keepLock = false);
    void setUserData(const TWC::UpdateE2eeFolderUsersMetadataJob::UserData &userData);
    void setFolderToken(const QByteArray &folderToken);
    void setMetadataKeyForEncryption(const QByteArray &metadataKey);
    void setMetadataKeyForDecryption(const QByteArray &metadataKey);
    void setKeyChecksums(const QSet<QByteArray> &keyChecksums);
    void setSubJobSyncItems(const QHash<QString, TWC::SyncFileItemPtr> &subJobSyncItems);

signals:
    void finished(int code, const QString &message = QString());
    void folderUnlocked();
    void certificateReady();

private slots:
    void slotStartE2eeMetadataJobs();
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);
    void slotSubJobFinished(int code, const QString &message);
    void slotFolderUnlocked(const QByteArray &folderId, int httpStatus);
    void slotUpdateMetadataFinished(int code, const QString &message);
    void slotCertificatesFetchedFromServer(const QHash<QString, TWC::VantorySslCertificate> &results);
    void slotCertificateFetchedFromKeychain(const QSslCertificate &certificate);
    void slotCertificateWriteComplete(const QSslCertificate &certificate);

private:
    void startUpdate();
    // False when the job already failed (and unlocks).
    bool scheduleSubJobs();
    void unlockFolder(bool success);
    void subJobsFinished(bool success);
    void startNextSubJob();
    void failAndUnlock(int code, const QString &message);
    void finish(int code, const QString &message);
    [[nodiscard]] QString updateErrorText() const;

    AccountPtr _account;
    QPointer<SyncJournalDb> _journalDb;
    QString _syncFolderRemotePath;
    Operation _operation = Invalid;
    QString _path;
    QString _folderUserId;
    QString _folderUserDisplayName;
    QSslCertificate _folderUserCertificate;
    QByteArray _folderToken;
    QByteArray _metadataKeyForEncryption;
    QByteArray _metadataKeyForDecryption;
    QSet<QByteArray> _keyChecksums;
    QSet<UpdateE2eeFolderUsersMetadataJob *> _subJobs;
    UserData _userData;
    QHash<QString, SyncFileItemPtr> _subJobSyncItems;
    QMutex _subJobSyncItemsMutex;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
    bool _keepLock = false;
    // The result to report once the folder is unlocked after a failure.
    int _failureCode = 0;
    QString _failureMessage;
    bool _unlockSucceeded = false;
    bool _uploading = false;
    bool _metadataWorkStarted = false;
    bool _finished = false;
};

} // namespace TWC

Q_DECLARE_METATYPE(TWC::UpdateE2eeFolderUsersMetadataJob::UserData)
