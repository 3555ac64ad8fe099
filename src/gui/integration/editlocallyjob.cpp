/*
 * Opens a file, named by its server path, from the user's local sync folder, syncing it and
 * locking it first when needed. startSetup finds the same user's sync folder that holds the path
 * and works out the paths below its root. For a nested file it fetches the parent folder's
 * properties with a PROPFIND listing. proceedWithSetup checks that the folder still holds the
 * path, and startEditLocally waits for a running sync to stop, clears the parent's error blacklist
 * entry and forces a single-item sync when the journal calls for it. processLocalItem locks the
 * file when the server offers locks, and openFile opens it on a pool thread. Every step checks
 * _ended, which showError and fileOpened set, and the connection lists are cut so no later signal
 * drives the job.
 */
#include "integration/editlocallyjob.h"

#include "folders/folder.h"
#include "folders/folderman.h"
#include "integration/editlocallymanager.h"
#include "integration/traynotices.h"

#include "account/capabilities.h"
#include "engine/syncengine.h"
#include "utility.h"
#include "webdav/davnamespaces.h"
#include "webdav/lscoljob.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QThreadPool>

namespace TWC {

Q_LOGGING_CATEGORY(lcEditLocallyJob, "vantory.gui.editlocallyjob", QtInfoMsg)

EditLocallyJob::EditLocallyJob(const AccountStatePtr &accountState, const QString &relPath, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _relPath(relPath)
{
    // Raised on another thread, the error is shown on the job's; raised on the job's own thread it
    // is shown at once, so that `error` comes before `finished` and the job is still whole.
    connect(this, &EditLocallyJob::callShowError, this, &EditLocallyJob::showError, Qt::AutoConnection);
}

void EditLocallyJob::startSetup()
{
    // Both are checked before anything else, because the folder lookup reads the account and
    // splits the path.
    if (_relPath.isEmpty() || !_accountState) {
        qCWarning(lcEditLocallyJob) << "Could not start setup."
                                    << "relPath:" << _relPath << "accountState:" << bool(_accountState);
        showError(tr("Could not start editing locally."), tr("An error occurred during setup."));
        return;
    }
    // Example: "Docs/Report.odt" gives "Report.odt". A path ending in "/" gives an empty name,
    // which startEditLocally rejects.
    _fileName = _relPath.split(QLatin1Char('/')).last();
    // The loading dialog opened here is closed by showError or by a successful fileOpened.
    TrayNotices::createEditFileLocallyLoadingDialog(_fileName);
    findAfolderAndConstructPaths();
}

// The shared error for every case where no folder holds the path or the path cannot be placed
// below a folder's root.
void EditLocallyJob::showErrorA()
{
    showError(tr("Could not find a file for local editing. Make sure it is not excluded via selective sync."), _relPath);
}

void EditLocallyJob::findAfolderAndConstructPaths()
{
    if (_ended) {
        return;
    }
    // Folders are matched on user-at-host-with-port, so a folder of another user on the same
    // server is not chosen.
    _folderForFile = folderHoldingPath(_relPath, _accountState->account()->userIdAtHostWithPort());
    if (!_folderForFile) {
        showErrorA();
        return;
    }
    // Watching starts before any step that waits, so a folder removed in the meantime ends the job
    // through folderLeft.
    watchFolder();
    _relativePathToRemoteRoot = pathBelowFolderRoot();
    // Empty when _relPath names the folder's root itself, for example "Docs/" for a folder on
    // "/Docs/".
    if (_relativePathToRemoteRoot.isEmpty()) {
        qCWarning(lcEditLocallyJob) << "_relativePathToRemoteRoot is empty for" << _relPath;
        showErrorA();
        return;
    }
    _parentPath = parentPathBelowFolderRoot();
    if (_parentPath.isEmpty()) {
        showErrorA();
        return;
    }
    // A file directly below the folder root needs no PROPFIND, so proceedWithSetup runs at once.
    if (_parentPath == QLatin1String("/")) {
        proceedWithSetup();
    } else {
        fetchRemoteFileParentInfo();
    }
}

// Returns the first folder, in FolderMan's map order, that belongs to the given user, whose remote
// path holds path on a segment boundary, and whose selective-sync black list does not exclude it.
// A single-segment path such as "a.txt" matches only a folder synced from the server root "/".
// Example: "Docs/a.txt" becomes the probe "/Docs/a.txt"; a folder on "/Docs" then checks "a.txt"
// against its black list, and a root folder checks "Docs/a.txt".
Folder *EditLocallyJob::folderHoldingPath(const QString &path, const QString &userId)
{
    if (path.isEmpty() || !FolderMan::instance()) {
        return nullptr;
    }
    const auto &folders = FolderMan::instance()->map();
    const auto sameUser = [&userId](Folder *folder) {
        return folder->accountState() && folder->accountState()->account()->userIdAtHostWithPort() == userId;
    };
    if (path.split(QLatin1Char('/')).size() == 1) {
        for (auto *folder : folders) {
            if (sameUser(folder) && folder->remotePath() == QLatin1String("/")) {
                return folder;
            }
        }
        return nullptr;
    }
    const QString probe = path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
    for (auto *folder : folders) {
        if (!sameUser(folder)) {
            continue;
        }
        // On path boundaries: a link into "/Docs2" does not lie in the folder of "/Docs".
        const QString remote = Utility::noTrailingSlashPath(folder->remotePath());
        const bool isRoot = remote.isEmpty() || remote == QLatin1String("/");
        if (!isRoot && probe != remote && !probe.startsWith(remote + QLatin1Char('/'))) {
            continue;
        }
        // The black list holds folder-relative paths.
        const QString belowRoot = isRoot ? probe.mid(1) : probe.mid(remote.size() + 1);
        bool ok = false;
        const auto blackList = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        if (SyncJournalDb::findPathInSelectiveSyncList(blackList, belowRoot)) {
            continue;
        }
        return folder;
    }
    return nullptr;
}

// Strips the folder's remote path from _relPath. Example: remote "/Docs/" gives the prefix
// "Docs/", so "Docs/a.txt" becomes "a.txt". For a root folder (remote "/") _relPath is returned
// unchanged.
QString EditLocallyJob::pathBelowFolderRoot() const
{
    if (!_folderForFile) {
        return {};
    }
    const QString remote = _folderForFile->remotePathTrailingSlash();
    if (remote.size() == 1) {
        return _relPath;
    }
    const QString prefix = remote.mid(remote.startsWith(QLatin1Char('/')) ? 1 : 0);
    return _relPath.startsWith(prefix) ? _relPath.mid(prefix.size()) : _relPath;
}

// Example: "Sub/Dir/a.txt" gives "Sub/Dir". A bare "a.txt" gives "/", which the rest of the job
// reads as "file at the folder root".
QString EditLocallyJob::parentPathBelowFolderRoot() const
{
    if (_relativePathToRemoteRoot.isEmpty()) {
        return {};
    }
    auto pieces = _relativePathToRemoteRoot.split(QLatin1Char('/'));
    if (pieces.size() < 2) {
        return QStringLiteral("/");
    }
    pieces.removeLast();
    return pieces.join(QLatin1Char('/'));
}

void EditLocallyJob::watchFolder()
{
    // The registry may drop the folder while the job waits for the server or a sync.
    _folderWatch.append(connect(_folderForFile.data(), &QObject::destroyed, this, &EditLocallyJob::folderLeft));
    // A folder-list change that no longer contains this folder is handled like its destruction.
    // folderLeft ignores any later call once showError has set _ended.
    _folderWatch.append(connect(FolderMan::instance(), &FolderMan::folderListChanged, this, [this](const Folder::Map &folders) {
        if (!_folderForFile || !folders.values().contains(_folderForFile.data())) {
            folderLeft();
        }
    }));
}

// Cuts the engine, lock and sync-finished connections and clears the folder before reporting, so
// no later engine or lock signal acts on a folder that is gone.
void EditLocallyJob::folderLeft()
{
    if (_ended) {
        return;
    }
    qCWarning(lcEditLocallyJob) << "The folder of" << _relPath << "was removed while the file was prepared";
    disconnectEngine();
    disconnectFolderSignals();
    QObject::disconnect(_syncFinishedConnection);
    _folderForFile.clear();
    showErrorA();
}

void EditLocallyJob::fetchRemoteFileParentInfo()
{
    if (_ended) {
        return;
    }
    // Root-level files never reach this point through findAfolderAndConstructPaths; the check
    // guards direct calls.
    if (_parentPath == QLatin1String("/")) {
        qCWarning(lcEditLocallyJob) << "LsColJob must only be used for nested folders.";
        showError(tr("Could not start editing locally."), tr("An error occurred during data retrieval."));
        return;
    }
    // Example: folder remote "/Docs/" and parent "Sub" give the PROPFIND path "/Docs/Sub".
    // cleanPath drops doubled slashes.
    const QString path = QDir::cleanPath(_folderForFile->remotePathTrailingSlash() + _parentPath);
    auto *job = new LsColJob(_accountState->account(), path);
    const QByteArray tw = DavNamespaces::tw() + ':';
    job->setProperties({ QByteArrayLiteral("resourcetype"), QByteArrayLiteral("getlastmodified"), QByteArrayLiteral("getetag"),
        tw + "size", tw + "id", tw + "permissions", tw + "checksums", DavNamespaces::vy() + ":is-mount-root" });
    // The listing job is parented to this job and goes with it. Its entries fill _fileParentItem,
    // and its success leads to proceedWithSetup.
    job->setParent(this);
    connect(job, &LsColJob::directoryListingIterated, this, &EditLocallyJob::slotDirectoryListingIterated);
    connect(job, &LsColJob::finishedWithoutError, this, &EditLocallyJob::proceedWithSetup);
    connect(job, &LsColJob::finishedWithError, this, &EditLocallyJob::slotLsColJobFinishedWithError);
    job->start();
}

void EditLocallyJob::slotDirectoryListingIterated(const QString &name, const QMap<QString, QString> &properties)
{
    if (_ended) {
        return;
    }
    if (_parentPath == QLatin1String("/")) {
        qCWarning(lcEditLocallyJob) << "LsColJob must only be used for nested folders.";
        showError(tr("Could not start editing locally."), tr("An error occurred during data retrieval."));
        return;
    }
    auto *job = qobject_cast<LsColJob *>(sender());
    if (!job) {
        qCWarning(lcEditLocallyJob) << "Must call slotDirectoryListingIterated from a signal.";
        showError(tr("Could not start editing locally."), tr("An error occurred during data retrieval."));
        return;
    }
    // The listing reports the folder's children too. Only the entry whose name ends with the
    // parent path is kept.
    if (!name.endsWith(_parentPath) || !_folderForFile) {
        return;
    }
    const QString davPath = _accountState->account()->davPath();
    // Example: with davPath "/dav/", the name "/dav/Docs/Sub" gives "Docs/Sub", and a folder on
    // "/Docs/" then strips it to "Sub".
    QString path = name.mid(name.indexOf(davPath) + davPath.size());
    const QString remote = _folderForFile->remotePathTrailingSlash();
    const QString remotePrefix = remote.mid(remote.startsWith(QLatin1Char('/')) ? 1 : 0);
    if (!remotePrefix.isEmpty() && path.startsWith(remotePrefix)) {
        path = path.mid(remotePrefix.size());
    }
    // Disconnecting after the first match keeps later entries from replacing the parent item.
    disconnect(job, &LsColJob::directoryListingIterated, this, &EditLocallyJob::slotDirectoryListingIterated);
    const auto algorithm = _accountState->account()->serverHasMountRootProperty() ? RemotePermissions::ConsultMountRoot
                                                                                   : RemotePermissions::IgnoreMountRoot;
    _fileParentItem = SyncFileItem::fromProperties(path, properties, algorithm);
}

void EditLocallyJob::slotLsColJobFinishedWithError(QNetworkReply *reply)
{
    if (_ended) {
        return;
    }
    const QByteArray contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    // Quoted and unquoted charset spellings both count as XML.
    const bool isXml = contentType.contains("application/xml; charset=utf-8") || contentType.contains("application/xml; charset=\"utf-8\"")
        || contentType.contains("text/xml; charset=utf-8") || contentType.contains("text/xml; charset=\"utf-8\"");
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCWarning(lcEditLocallyJob) << "LSCOL job error" << reply->errorString() << httpStatus << reply->error();
    // A reply with no network error but a non-XML content type is logged as a malformed PROPFIND
    // reply. The user sees only the generic message below.
    const QString errorText = reply->error() == QNetworkReply::NoError && !isXml ? QStringLiteral("Server error: PROPFIND reply is not XML formatted!")
                                                                                   : reply->errorString();
    qCWarning(lcEditLocallyJob) << "Could not proceed with setup as file PROPFIND job has failed." << httpStatus << errorText;
    showError(tr("Could not find a remote file info for local editing. Make sure its path is valid."), _relPath);
}

bool EditLocallyJob::hasUsableParentItem() const
{
    // A file at the folder root needs no fetched parent item; a nested file needs a non-empty one.
    return (_fileParentItem && !_fileParentItem->isEmpty()) || _parentPath == QLatin1String("/");
}

void EditLocallyJob::proceedWithSetup()
{
    if (_ended) {
        return;
    }
    // Checked again after the asynchronous listing, because the folder may have been removed or
    // its selective-sync list changed in the meantime.
    if (!_folderForFile || folderHoldingPath(_relPath, _accountState->account()->userIdAtHostWithPort()) != _folderForFile) {
        showErrorA();
        return;
    }
    if (!hasUsableParentItem()) {
        showError(tr("Could not find a file for local editing. Make sure its path is valid and it is synced locally."), _relPath);
        return;
    }
    // The folder path and the path below its root are joined directly; no separator is added here.
    _localFilePath = _folderForFile->path() + _relativePathToRemoteRoot;
    startEditLocally();
}

void EditLocallyJob::startEditLocally()
{
    if (_ended) {
        return;
    }
    if (_fileName.isEmpty() || _localFilePath.isEmpty() || !_folderForFile) {
        qCWarning(lcEditLocallyJob) << "Could not start to edit locally."
                                    << "fileName:" << _fileName << "localFilePath:" << _localFilePath << "folderForFile:" << _folderForFile.data();
        showError(tr("Could not start editing locally."), tr("An error occurred during setup."));
        return;
    }
    // A running sync is terminated and the job resumes from its syncFinished.
    // _resyncFolderAfterOpen makes fileOpened start the folder's sync again afterwards.
    if (_folderForFile->isSyncRunning()) {
        _syncFinishedConnection = connect(_folderForFile.data(), &Folder::syncFinished, this, [this] {
            // The connection is cut on first delivery, so a later syncFinished does not run the
            // steps again.
            QObject::disconnect(_syncFinishedConnection);
            _syncFinishedConnection = {};
            startSyncBeforeOpening();
        });
        _folderForFile->setSilenceErrorsUntilDevaZuru(true);
        _folderForFile->slotTerminateSync();
        _resyncFolderAfterOpen = true;
        return;
    }
    startSyncBeforeOpening();
}

void EditLocallyJob::startSyncBeforeOpening()
{
    if (_ended || !_folderForFile) {
        return;
    }
    if (!eraseBlacklistRecordForItem()) {
        showError(tr("Could not start editing locally."), tr("An error occurred trying to synchronise the file to edit locally."));
        return;
    }
    // The engine is told to discover only this item. slotItemDiscovered picks up the result of the
    // forced sync.
    if (parentNeedsSync()) {
        auto &engine = _folderForFile->syncEngine();
        _engineConnections.append(connect(&engine, &SyncEngine::itemDiscovered, this, &EditLocallyJob::slotItemDiscovered));
        engine.setSingleItemDiscoveryOptions({ _parentPath, _relativePathToRemoteRoot, _fileParentItem });
        FolderMan::instance()->forceSyncForFolder(_folderForFile);
        return;
    }
    processLocalItem();
}

// Wipes the error-blacklist entry recorded for the parent item's path, if one exists. Returns
// false while a sync is running or without a usable parent item. For a root-level file with no
// fetched parent item there is nothing to clear, so it returns true.
bool EditLocallyJob::eraseBlacklistRecordForItem()
{
    if (!_folderForFile || !hasUsableParentItem()) {
        qCWarning(lcEditLocallyJob) << "_folderForFile or _fileParentItem is invalid!";
        return false;
    }
    if (!_fileParentItem && _parentPath == QLatin1String("/")) {
        return true;
    }
    if (!_fileParentItem) {
        qCWarning(lcEditLocallyJob) << "_fileParentItem is invalid!";
        return false;
    }
    if (_folderForFile->isSyncRunning()) {
        qCWarning(lcEditLocallyJob) << "_folderForFile is syncing";
        return false;
    }
    auto &journal = _folderForFile->journalDb();
    if (journal.errorBlacklistEntry(_fileParentItem->_file).isValid()) {
        journal.wipeErrorBlacklistEntry(_fileParentItem->_file);
    }
    return true;
}

// Decides whether a forced single-item sync must run before opening, and sets the parent item's
// direction and instruction for that run. A root-level file, or one with no usable parent item,
// always syncs. With no journal record, the parent is marked new and downloaded. When both etag
// and modtime differ, the newer side wins: a server modtime later than the journal's gives Down.
// Otherwise the parent gets a metadata update, and a sync runs only if the file itself has no
// valid journal record.
bool EditLocallyJob::parentNeedsSync()
{
    if (_parentPath == QLatin1String("/") || !_fileParentItem || _fileParentItem->isEmpty()) {
        return true;
    }
    auto &journal = _folderForFile->journalDb();
    SyncJournalFileRecord parentRecord;
    if (!journal.getFileRecord(_fileParentItem->_file, &parentRecord) || !parentRecord.isValid()) {
        _fileParentItem->_direction = SyncFileItem::Down;
        _fileParentItem->_instruction = TundroEnums::TUNDRO_INSTRUCTION_NEW;
        return true;
    }
    // Both must differ; a changed etag alone falls through to the check of the file's own record.
    if (parentRecord._etag != _fileParentItem->_etag && parentRecord._modtime != _fileParentItem->_modtime) {
        _fileParentItem->_direction = parentRecord._modtime < _fileParentItem->_modtime ? SyncFileItem::Down : SyncFileItem::Up;
        _fileParentItem->_instruction = TundroEnums::TUNDRO_INSTRUCTION_UPDATE_METADATA;
        return true;
    }
    _fileParentItem->_direction = SyncFileItem::Down;
    _fileParentItem->_instruction = TundroEnums::TUNDRO_INSTRUCTION_UPDATE_METADATA;
    SyncJournalFileRecord fileRecord;
    return !(journal.getFileRecord(_relativePathToRemoteRoot, &fileRecord) && fileRecord.isValid());
}

// An empty item for any path ends the job with an error. Of the rest, only the file itself
// matters. An item with an instruction waits for its itemCompleted; one that needs nothing is
// treated as completed at once.
void EditLocallyJob::slotItemDiscovered(const SyncFileItemPtr &item)
{
    if (_ended) {
        return;
    }
    if (!item || item->isEmpty()) {
        qCWarning(lcEditLocallyJob) << "invalid item";
        showError(tr("Could not start editing locally."), tr("An error occurred trying to synchronise the file to edit locally."));
        return;
    }
    if (item->_file != _relativePathToRemoteRoot || !_folderForFile) {
        return;
    }
    // Engine signals are cut before the next step, so later discoveries or completions cannot run
    // it a second time.
    disconnectEngine();
    if (item->_instruction != TundroEnums::TUNDRO_INSTRUCTION_NONE) {
        _engineConnections.append(connect(&_folderForFile->syncEngine(), &SyncEngine::itemCompleted, this,
            [this](const SyncFileItemPtr &completed) { slotItemCompleted(completed); }));
    } else {
        slotItemCompleted(item);
    }
}

void EditLocallyJob::slotItemCompleted(const SyncFileItemPtr &item)
{
    if (_ended) {
        return;
    }
    if (!item || item->isEmpty()) {
        qCWarning(lcEditLocallyJob) << "invalid item";
        return;
    }
    if (item->_file != _relativePathToRemoteRoot) {
        return;
    }
    disconnectEngine();
    processLocalItem();
}

// Calling it again with an empty list does nothing.
void EditLocallyJob::disconnectEngine()
{
    for (const auto &connection : std::as_const(_engineConnections)) {
        QObject::disconnect(connection);
    }
    _engineConnections.clear();
}

void EditLocallyJob::processLocalItem()
{
    if (_ended || !_folderForFile) {
        return;
    }
    SyncJournalFileRecord record;
    _folderForFile->journalDb().getFileRecord(_relativePathToRemoteRoot, &record);
    // Only files are locked, and only when the server's capabilities offer file locks. The lock
    // request carries the journal's etag.
    if (!record.isDirectory() && _accountState->account()->capabilities().filesLockAvailable()) {
        lockFile(QString::fromUtf8(record._etag));
    } else {
        openFile();
    }
}

void EditLocallyJob::lockFile(const QString &etag)
{
    if (_ended || !_folderForFile) {
        return;
    }
    const auto account = _accountState->account();
    // A file that is already locked skips the request and reports the lock's remaining time.
    if (account->fileLockStatus(&_folderForFile->journalDb(), _relativePathToRemoteRoot) == SyncFileItemEnums::LockStatus::LockedItem) {
        fileAlreadyLocked();
        return;
    }
    // Success is seen when the file arrives locked through the discovery or completion of the sync
    // forced below.
    const auto onItem = [this](const SyncFileItemPtr &item) {
        if (item && item->_file == _relativePathToRemoteRoot && item->_locked == SyncFileItemEnums::LockStatus::LockedItem) {
            fileLockSuccess(item);
        }
    };
    auto &engine = _folderForFile->syncEngine();
    _lockConnections.append(connect(&engine, &SyncEngine::itemCompleted, this, [onItem](const SyncFileItemPtr &item) { onItem(item); }));
    _lockConnections.append(connect(&engine, &SyncEngine::itemDiscovered, this, onItem));
    // Once the server confirms the lock, a single-item sync is forced so that the item signals
    // above can see the locked state.
    _lockConnections.append(connect(account.data(), &Account::lockFileSuccess, this, [this] {
        if (_ended || !_folderForFile) {
            return;
        }
        _folderForFile->syncEngine().setSingleItemDiscoveryOptions({ _parentPath, _relativePathToRemoteRoot, _fileParentItem });
        FolderMan::instance()->forceSyncForFolder(_folderForFile);
    }));
    _lockConnections.append(connect(account.data(), &Account::lockFileError, this, &EditLocallyJob::fileLockError));
    // The server path with its leading "/", as the socket API's lock sends it, so that the lock
    // lands in the file's own journal record.
    const QString serverPath = QLatin1Char('/') + Utility::noLeadingSlashPath(_relPath);
    account->setLockFileState(serverPath, _folderForFile->remotePathTrailingSlash(), _folderForFile->path(), etag, &_folderForFile->journalDb(),
        SyncFileItemEnums::LockStatus::LockedItem, SyncFileItemEnums::LockOwnerType::TokenLock);
}

// Minutes left, rounded down, from a lock time in epoch seconds plus a timeout in seconds.
// Example: lock at 1000 with timeout 1800, now 1600, leaves 1200 s, which is 20 minutes. An
// expired lock gives 0.
int EditLocallyJob::remainingLockMinutes(qint64 lockTime, qint64 lockTimeout)
{
    const qint64 remaining = lockTime + lockTimeout - QDateTime::currentSecsSinceEpoch();
    return remaining > 0 ? static_cast<int>(remaining / 60) : 0;
}

void EditLocallyJob::fileAlreadyLocked()
{
    if (_ended || !_folderForFile) {
        return;
    }
    SyncJournalFileRecord record;
    _folderForFile->journalDb().getFileRecord(_relativePathToRemoteRoot, &record);
    const int minutes = remainingLockMinutes(record._lockstate._lockTime, record._lockstate._lockTimeout);
    fileLockProcedureComplete(tr("File %1 already locked.").arg(_fileName),
        tr("Lock will last for %1 minutes. You can also unlock this file manually once you are finished editing.").arg(minutes), true);
}

void EditLocallyJob::fileLockSuccess(const SyncFileItemPtr &item)
{
    if (_ended) {
        return;
    }
    qCDebug(lcEditLocallyJob) << "File lock succeeded, showing notification" << _relPath;
    const int minutes = remainingLockMinutes(item->_lockTime, item->_lockTimeout);
    fileLockProcedureComplete(tr("File %1 now locked.").arg(_fileName),
        tr("Lock will last for %1 minutes. You can also unlock this file manually once you are finished editing.").arg(minutes), true);
}

void EditLocallyJob::fileLockError(const QString &errorMessage)
{
    if (_ended) {
        return;
    }
    qCWarning(lcEditLocallyJob) << "File lock failed, showing notification" << _relPath << errorMessage;
    fileLockProcedureComplete(tr("File %1 could not be locked.").arg(_fileName), errorMessage, false);
}

// Whether the lock worked or not, the user is told and the file is opened anyway.
void EditLocallyJob::fileLockProcedureComplete(const QString &notificationTitle, const QString &notificationMessage, bool success)
{
    if (_ended) {
        return;
    }
    TrayNotices::showMessage(notificationTitle, notificationMessage, success ? QSystemTrayIcon::Information : QSystemTrayIcon::Warning);
    // Drops the lock connections, so any further lock signals do not call this again.
    disconnectFolderSignals();
    openFile();
}

void EditLocallyJob::disconnectFolderSignals()
{
    for (const auto &connection : std::as_const(_lockConnections)) {
        QObject::disconnect(connection);
    }
    _lockConnections.clear();
}

void EditLocallyJob::openFile()
{
    // _opening ensures that repeated completion calls, such as several lock signals reporting
    // success, open the file only once.
    if (_ended || _opening) {
        return;
    }
    if (_localFilePath.isEmpty()) {
        qCWarning(lcEditLocallyJob) << "Could not edit locally. Invalid local file path.";
        showError(tr("Could not start editing locally."), tr("Invalid local file path."));
        return;
    }
    // The job has nothing left to wait for on its folder.
    for (const auto &connection : std::as_const(_folderWatch)) {
        QObject::disconnect(connection);
    }
    _folderWatch.clear();
    _opening = true;
    const QUrl url = QUrl::fromLocalFile(_localFilePath);
    // openUrl can block, so it runs on a pool thread. The QPointer keeps a job deleted in the
    // meantime from being called.
    const QPointer<EditLocallyJob> guard(this);
    QThreadPool::globalInstance()->start([url, guard] {
        const bool success = QDesktopServices::openUrl(url);
        // Back on the main thread, where the guard may be read.
        QMetaObject::invokeMethod(
            qApp, [guard, success] {
                if (guard) {
                    guard->fileOpened(success);
                }
            },
            Qt::QueuedConnection);
    });
}

void EditLocallyJob::fileOpened(bool success)
{
    if (_ended) {
        return;
    }
    // On failure, callShowError runs showError directly on this thread, which sets _ended; the
    // steps below still run and `finished` follows `error`.
    if (success) {
        TrayNotices::destroyEditFileLocallyLoadingDialog();
    } else {
        // Closes the loading dialog and reports `error` before `finished` below.
        emit callShowError(tr("Could not open %1").arg(Utility::escape(_fileName)), tr("Please try again."));
    }
    // Restarts the folder's sync that startEditLocally terminated.
    if (_resyncFolderAfterOpen && _folderForFile) {
        _folderForFile->startSync({});
    }
    // Set before `finished`, so any slot reacting to it finds the job ended.
    _ended = true;
    emit finished();
}

// Ends the job once; later calls return at the first check. It cuts every connection list and
// closes the loading dialog before emitting `error`, and emits no `finished` itself.
void EditLocallyJob::showError(const QString &message, const QString &informativeText)
{
    if (_ended) {
        return;
    }
    _ended = true;
    for (const auto &connection : std::as_const(_folderWatch)) {
        QObject::disconnect(connection);
    }
    _folderWatch.clear();
    disconnectEngine();
    disconnectFolderSignals();
    QObject::disconnect(_syncFinishedConnection);
    TrayNotices::destroyEditFileLocallyLoadingDialog();
    EditLocallyManager::showError(message, informativeText);
    emit error(message, informativeText);
}

} // namespace TWC

#include "moc_editlocallyjob.cpp"
