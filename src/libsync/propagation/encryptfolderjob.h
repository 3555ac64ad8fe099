#pragma once

#include "encryptionstatusenums.h"
#include "item/syncfileitem.h"
#include "twcsynclib.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

#include <memory>

namespace TWC {

class Account;
using AccountPtr = QSharedPointer<Account>;
class EncryptedFolderMetadataHandler;
class FolderMetadata;
class SyncJournalDb;
class TallowinPropagator;

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcEncryptFolderJob)

// Turns an existing, empty remote folder into an end-to-end encrypted one: the server's
// encrypted flag, the journal record, then the folder's first metadata stored under a lock
// that is released again. Started by propagation after creating such a folder, by the
// settings page and by the file-manager integration; the caller gives it a parent, which owns
// it. Ends with exactly one `finished`. The journal belongs to the sync folder, which the user
// can remove while the job runs: then the job ends as an error once the flag is answered.
class TWC_SYNC_EXPORT EncryptFolderJob : public QObject
{
    Q_OBJECT
public:
    enum Status {
        Success = 0,
        Error = 1,
    };
    Q_ENUM(Status)

    // `path` is the folder as the caller names it (for propagation its full remote path, with
    // encrypted names inside an encrypted parent); `relativePath`, when not empty, is the
    // folder relative to the sync folder and is the one used.
    EncryptFolderJob(const AccountPtr &account,
        SyncJournalDb *journal,
        const QString &path,
        const QString &relativePath,
        const QString &remoteSyncRootPath,
        const QByteArray &fileId,
        TallowinPropagator *propagator = nullptr,
        SyncFileItemPtr item = {},
        QObject *parent = nullptr);
    ~EncryptFolderJob() override;

    void start();
    [[nodiscard]] QString errorString() const;

signals:
    // `encryptionStatus` is the status of the stored metadata on Success, NotEncrypted on Error.
    void finished(int status, TWC::EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus);

private slots:
    void slotSetEncryptionFlag();
    void slotEncryptionFlagSuccess(const QByteArray &folderId);
    void slotEncryptionFlagError(const QByteArray &folderId, int httpReturnCode, const QString &errorMessage);
    void slotUploadMetadataFinished(int statusCode, const QString &message);
    void slotLockFailed(int statusCode, const QString &message);
    void slotMetadataSetupComplete();

private:
    void uploadMetadata();
    [[nodiscard]] QString effectivePath() const;
    void finish(Status status, EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus);

    AccountPtr _account;
    QPointer<SyncJournalDb> _journal;
    QString _path;
    QString _relativePath;
    QString _remoteSyncRootPath;
    QByteArray _fileId;
    QString _errorString;
    QPointer<TallowinPropagator> _propagator;
    SyncFileItemPtr _item;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
    // The new metadata while it sets itself up; the handler holds it afterwards.
    QSharedPointer<FolderMetadata> _metadata;
    bool _finished = false;
};

} // namespace TWC
