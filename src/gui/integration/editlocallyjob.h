#pragma once

#include "accounts/accountstate.h"
#include "item/syncfileitem.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkReply;

namespace TWC {

class Folder;

// Carries out one verified edit-locally link: finds the folder that holds the file, syncs it,
// locks it where the server offers locks and opens the local copy. Owned by the manager, which
// releases it (deferred) once it reported `error` or `finished`.
class EditLocallyJob : public QObject
{
    Q_OBJECT

public:
    EditLocallyJob(const AccountStatePtr &accountState, const QString &relPath, QObject *parent = nullptr);

    // The folder of `path` (below the account's WebDAV root) for the user, on path boundaries
    // and outside its selective-sync exclusions; null when none holds it.
    static Folder *folderHoldingPath(const QString &path, const QString &userId);
    static int remainingLockMinutes(qint64 lockTime, qint64 lockTimeout);

signals:
    void error(const QString &message, const QString &informativeText);
    void finished();
    void callShowError(const QString &message, const QString &informativeText);

public slots:
    void startSetup();
    void startEditLocally();

private slots:
    void fetchRemoteFileParentInfo();
    void startSyncBeforeOpening();
    void proceedWithSetup();
    void findAfolderAndConstructPaths();
    void showError(const QString &message, const QString &informativeText);
    void slotItemDiscovered(const TWC::SyncFileItemPtr &item);
    void slotItemCompleted(const TWC::SyncFileItemPtr &item);
    void slotLsColJobFinishedWithError(QNetworkReply *reply);
    void slotDirectoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    void processLocalItem();
    void openFile();
    void lockFile(const QString &etag);
    void fileAlreadyLocked();
    void fileLockSuccess(const TWC::SyncFileItemPtr &item);
    void fileLockError(const QString &errorMessage);
    void fileLockProcedureComplete(const QString &notificationTitle, const QString &notificationMessage, bool success);
    void disconnectFolderSignals();

private:
    bool eraseBlacklistRecordForItem();
    [[nodiscard]] QString pathBelowFolderRoot() const;
    [[nodiscard]] QString parentPathBelowFolderRoot() const;
    [[nodiscard]] bool hasUsableParentItem() const;
    bool parentNeedsSync();
    void showErrorA();
    void fileOpened(bool success);
    // Ends the job with error A when its folder left the registry while the job waited.
    void watchFolder();
    void folderLeft();
    void disconnectEngine();

    bool _resyncFolderAfterOpen = false;
    AccountStatePtr _accountState;
    QString _relPath;
    QString _relativePathToRemoteRoot;
    QString _parentPath;
    SyncFileItemPtr _fileParentItem;
    QString _fileName;
    QString _localFilePath;
    QPointer<Folder> _folderForFile;
    QMetaObject::Connection _syncFinishedConnection;
    QList<QMetaObject::Connection> _lockConnections;
    QList<QMetaObject::Connection> _engineConnections;
    QList<QMetaObject::Connection> _folderWatch;
    bool _ended = false;
    // The desktop was asked to open the file; its answer ends the job.
    bool _opening = false;
};

} // namespace TWC
