// The actions a context-menu entry starts.

#include "socketapi/socketapi.h"

#include "accounts/accountstate.h"
#include "dialogs/conflictdialog.h"
#include "dialogs/conflictsolver.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "socketapi/socketapi_p.h"
#include "socketapi/socketlistener.h"
#include "widgets/guiutility.h"

#include "account/capabilities.h"
#include "account/directeditor.h"
#include "config/theme.h"
#include "encryption/clientsideencryption.h"
#include "filesystembase.h"
#include "ocs/jsonapijob.h"
#include "propagation/encryptfolderjob.h"
#include "utility.h"
#include "webdav/networkjobs.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonObject>
#include <QMessageBox>
#include <QUrlQuery>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace TWC {

namespace {
    // Separates the several paths in one pin-state argument; the character is the ASCII record
    // separator, 0x1E.
    const QChar recordSeparator(0x1E);

    bool isEncryptedPath(const SyncJournalFileRecord &record)
    {
        // Either the encryption flag or a mangled name is enough for an item to count as
        // encrypted.
        return record.isE2eEncrypted() || !record.e2eMangledName().isEmpty();
    }

    bool isConnected(const Folder *folder)
    {
        // False for a null folder, a folder without account state, or an account that is not
        // connected.
        return folder && folder->accountState() && folder->accountState()->isConnected();
    }

    // The path with every link resolved but a link at its end, which stays a link.
    QString canonicalKeepingLastLink(const QString &path)
    {
        // If "/s" links to "/t", "/s/x" gives "/t/x". If "/s/l" is itself a link, the result is
        // the canonical parent plus "l". canonicalFilePath returns an empty string for a path that
        // does not exist, so an empty result means a missing path or parent.
        const QFileInfo info(path);
        if (!info.isSymLink()) {
            return info.canonicalFilePath();
        }
        const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
        return parent.isEmpty() ? QString() : parent + QLatin1Char('/') + info.fileName();
    }
} // namespace

void SocketApi::command_ACTIVITY(const QString &localFile, SocketListener *)
{
    // The cleaned path is emitted even when it lies in no folder; the receiver of the signal
    // decides what to do with it.
    emit fileActivityCommandReceived(FileData::forPath(localFile).localPath);
}

void SocketApi::command_FILE_ACTIONS(const QString &localFile, SocketListener *)
{
    emit fileActionsCommandReceived(FileData::forPath(localFile).localPath);
}

void SocketApi::command_SHARE(const QString &localFile, SocketListener *listener)
{
    const auto *theme = Theme::instance();
    const auto fileData = FileData::forPath(localFile);
    // Every answer echoes the path as sent, with native separators.
    const QString path = QDir::toNativeSeparators(localFile);

    if (!fileData.folder) {
        listener->sendMessage(QStringLiteral("SHARE:NOP:") + path);
        return;
    }
    if (!isConnected(fileData.folder)) {
        listener->sendMessage(QStringLiteral("SHARE:NOTCONNECTED:") + path);
        return;
    }
    const auto account = fileData.folder->accountState()->account();
    // Sharing is off when link sharing is disabled and user and group sharing is either disabled
    // too or the server is older than 8.2.0.
    if (!theme->linkSharing() && (!theme->userGroupSharing() || account->serverVersionInt() < Account::makeServerVersion(8, 2, 0))) {
        listener->sendMessage(QStringLiteral("SHARE:NOP:") + path);
        return;
    }
    // The folder's root has no journal row, yet it is synced by definition.
    const auto record = fileData.journalRecord();
    if (!record.isValid() && !fileData.folderRelativePath.isEmpty()) {
        listener->sendMessage(QStringLiteral("SHARE:NOTSYNCED:") + path);
        return;
    }
    // Items stored under an encrypted mangled name are refused.
    if (!record.e2eMangledName().isEmpty()) {
        listener->sendMessage(QStringLiteral("SHARE:NOP:") + path);
        return;
    }
    // The server's root folder itself is refused.
    if (fileData.serverRelativePath == QLatin1String("/")) {
        listener->sendMessage(QStringLiteral("SHARE:CANNOTSHAREROOT:") + path);
        return;
    }
    // The OK answer is written before the signal is emitted.
    listener->sendMessage(QStringLiteral("SHARE:OK:") + path);
    emit shareCommandReceived(fileData.localPath);
}

void SocketApi::command_LEAVESHARE(const QString &localFile, SocketListener *)
{
    // Leaving is a DELETE of the item: on anything but a received share it would delete the
    // user's own file on the server.
    const auto fileData = FileData::forPath(localFile);
    const auto record = fileData.journalRecord();
    // Any one condition refuses: not connected, no journal row, not shared, shared by this user,
    // or encrypted.
    if (!isConnected(fileData.folder) || !record.isValid() || !record._isShared || record._sharedByMe || isEncryptedPath(record)) {
        qCWarning(lcSocketApi) << "Ignoring LEAVESHARE request for an item that is not a received share:" << fileData.localPath;
        return;
    }
    // Passes the path as sent, converted to forward slashes, rather than the cleaned localPath.
    FolderMan::instance()->leaveShare(QDir::fromNativeSeparators(localFile));
}

void SocketApi::fetchPrivateLinkUrlHelper(const QString &localFile, const std::function<void(const QString &url)> &targetFun)
{
    const auto fileData = FileData::forPath(localFile);
    if (!fileData.folder) {
        qCWarning(lcSocketApi) << "Unknown path" << localFile;
        return;
    }
    const auto record = fileData.journalRecord();
    // Without a journal row there is no file id to ask for; nothing is fetched and the callback
    // never runs.
    if (!record.isValid()) {
        return;
    }
    // Each of the three commands below passes a lambda that hands the URL to one of the private
    // slots.
    fetchPrivateLinkUrl(fileData.folder->accountState()->account(), fileData.serverRelativePath, record.numericFileId(), this, targetFun);
}

void SocketApi::command_COPY_PRIVATE_LINK(const QString &localFile, SocketListener *)
{
    fetchPrivateLinkUrlHelper(localFile, [this](const QString &url) { copyUrlToClipboard(url); });
}

void SocketApi::command_EMAIL_PRIVATE_LINK(const QString &localFile, SocketListener *)
{
    fetchPrivateLinkUrlHelper(localFile, [this](const QString &url) { emailPrivateLink(url); });
}

void SocketApi::command_OPEN_PRIVATE_LINK(const QString &localFile, SocketListener *)
{
    fetchPrivateLinkUrlHelper(localFile, [this](const QString &url) { openPrivateLink(url); });
}

void SocketApi::copyUrlToClipboard(const QString &link)
{
    QGuiApplication::clipboard()->setText(link);
}

void SocketApi::emailPrivateLink(const QString &link)
{
    Utility::openEmailComposer(tr("I shared something with you"), link, nullptr);
}

void SocketApi::openPrivateLink(const QString &link)
{
    Utility::openBrowser(QUrl(link), nullptr);
}

void SocketApi::setPinState(const QString &filesArg, PinState state, const char *what)
{
    // "/s/a" + 0x1E + "/s/b" names two items; a path outside every folder is skipped without a
    // warning.
    const QStringList files = filesArg.split(recordSeparator);
    for (const auto &file : files) {
        const auto data = FileData::forPath(file);
        if (!data.folder) {
            continue;
        }
        // A folder without a VFS, or a refused pin change, is only logged; discovery and a sync
        // are still scheduled for the item.
        if (!data.folder->vfs() || !data.folder->vfs()->setPinState(data.folderRelativePath, state)) {
            qCWarning(lcSocketApi) << "Could not set pin state of" << data.folderRelativePath << what;
        }
        // Local discovery of just this item, followed by a sync soon, puts the new pin state into
        // effect.
        data.folder->schedulePathForLocalDiscovery(data.folderRelativePath);
        data.folder->scheduleThisFolderSoon();
    }
}

void SocketApi::command_MAKE_AVAILABLE_LOCALLY(const QString &filesArg, SocketListener *)
{
    setPinState(filesArg, PinState::AlwaysLocal, "to always local");
}

void SocketApi::command_MAKE_ONLINE_ONLY(const QString &filesArg, SocketListener *)
{
    setPinState(filesArg, PinState::OnlineOnly, "to online only");
}

void SocketApi::command_RESOLVE_CONFLICT(const QString &localFile, SocketListener *)
{
    const auto fileData = FileData::forPath(localFile);
    // Only names recognised as conflict copies are handled; other paths return silently.
    if (!fileData.folder || !Utility::isConflictFile(fileData.folderRelativePath)) {
        return;
    }
    // The journal maps the conflict copy to the file it conflicts with, and that file is shown as
    // the remote version.
    const QString baseName = QString::fromUtf8(fileData.folder->journalDb().conflictFileBaseName(fileData.folderRelativePath.toUtf8()));
    const QDir root(fileData.folder->path());
    const QString conflictPath = root.filePath(fileData.folderRelativePath);
    const QString basePath = root.filePath(baseName);

    // exec() runs a nested event loop in which the folder can be removed, so it is held by
    // QPointer and checked afterwards.
    QPointer<Folder> folder = fileData.folder;
    ConflictDialog dialog;
    dialog.setBaseFilename(QFileInfo(basePath).fileName());
    dialog.setLocalVersionFilename(conflictPath);
    dialog.setRemoteVersionFilename(basePath);
    if (dialog.exec() == QDialog::Accepted && folder) {
        folder->scheduleThisFolderSoon();
    }
}

void SocketApi::command_DELETE_ITEM(const QString &localFile, SocketListener *)
{
    const auto fileData = FileData::forPath(localFile);
    // Both the path as sent and its cleaned form must name an item inside the folder, with links
    // on the way resolved: "link/.." must not reach what the link points to.
    const QString canonical = canonicalKeepingLastLink(fileData.localPath);
    const QString sentCanonical = canonicalKeepingLastLink(localFile);
    // Demands a path strictly below the folder: with folder "/s", both "/s" itself and "/s2/x"
    // fail because the prefix ends in a slash.
    const auto inFolder = [&fileData](const QString &path) {
        return !path.isEmpty() && path.startsWith(fileData.folder->cleanPath() + QLatin1Char('/'));
    };
    // The folder is tested before either inFolder call reaches it, since || stops at the first
    // true; the root, with an empty relative path, is refused.
    if (!fileData.folder || fileData.folderRelativePath.isEmpty() || !inFolder(canonical) || !inFolder(sentCanonical)) {
        qCWarning(lcSocketApi) << "Ignoring DELETE_ITEM request for path outside sync root:" << localFile;
        return;
    }
    // The item is removed by asking the solver to keep the remote version of this local item.
    ConflictSolver solver;
    solver.setLocalVersionFilename(fileData.localPath);
    solver.exec(ConflictSolver::KeepRemoteVersion);
}

void SocketApi::command_MOVE_ITEM(const QString &localFile, SocketListener *)
{
    const auto fileData = FileData::forPath(localFile);
    if (!fileData.folder) {
        return;
    }
    // Moving the root would carry the whole synchronised folder, its journal with it, into
    // another one.
    if (fileData.folderRelativePath.isEmpty()) {
        qCWarning(lcSocketApi) << "Ignoring MOVE_ITEM request for the root of a sync folder:" << localFile;
        return;
    }
    QString defaultDirAndName = fileData.folderRelativePath;
    // A conflict copy proposes the name of the file it conflicts with.
    if (Utility::isConflictFile(defaultDirAndName)) {
        defaultDirAndName = QString::fromUtf8(fileData.folder->journalDb().conflictFileBaseName(fileData.folderRelativePath.toUtf8()));
    }
    const auto parentRecord = fileData.parentDirectory().journalRecord();
    // When the parent's server permissions forbid creating this kind of item there, only the name
    // is kept, so the proposal lands in the folder's root: "d/f.txt" becomes "f.txt".
    if ((FileSystem::isFile(localFile) && !parentRecord._remotePerm.hasPermission(RemotePermissions::FileCreatable))
        || (FileSystem::isDir(localFile) && !parentRecord._remotePerm.hasPermission(RemotePermissions::FolderCreatable))) {
        defaultDirAndName = QFileInfo(defaultDirAndName).fileName();
    }
    const QString start = QDir(fileData.folder->path()).filePath(defaultDirAndName);
    const QString caption = tr("Select new location …");
    QPointer<Folder> folder = fileData.folder;
    // A chooser set through setSaveLocationChooser replaces the file dialog; the dialog has no
    // parent and no name filter.
    const QUrl target = _chooseSaveLocation ? _chooseSaveLocation(caption, QUrl::fromLocalFile(start))
                                            : QFileDialog::getSaveFileUrl(nullptr, caption, QUrl::fromLocalFile(start), QString(), nullptr,
                                                QFileDialog::HideNameFilterDetails, {});
    if (target.isEmpty()) {
        return;
    }
    if (!folder) {
        qCWarning(lcSocketApi) << "Not moving" << localFile << ": its folder went while the dialog was open";
        return;
    }
    // The source is resolved again after the dialog, because the folders may have changed while it
    // was open.
    moveItem(FileData::forPath(localFile), target.toLocalFile());
}

void SocketApi::moveItem(const FileData &source, const QString &target)
{
    // One rename inside the user's synchronised folders of the account; the sync uploads the
    // move. Anything else (an occupied name, a place outside) would replace or lose data.
    const auto targetData = FileData::forPath(target);
    const QFileInfo targetInfo(targetData.localPath);
    if (!source.folder || source.folderRelativePath.isEmpty() || !targetData.folder || targetData.folderRelativePath.isEmpty()
        || targetData.folder->accountState()->account() != source.folder->accountState()->account()) {
        qCWarning(lcSocketApi) << "Not moving" << source.localPath << "to" << target << ": not in a synchronised folder of the account";
        return;
    }
    // isSymLink is tested as well because exists() follows links and reports false for a dangling
    // one.
    if (targetInfo.exists() || targetInfo.isSymLink()) {
        qCWarning(lcSocketApi) << "Not moving" << source.localPath << "to" << target << ": the target exists";
        return;
    }
    // std::rename works only within one file system; across file systems it fails, and errno's
    // text is logged.
    if (std::rename(source.localPath.toLocal8Bit().constData(), targetData.localPath.toLocal8Bit().constData()) != 0) {
        qCWarning(lcSocketApi) << "Could not move" << source.localPath << "to" << target << ":" << std::strerror(errno);
        return;
    }
    // Both the old and the new place are rediscovered, each in its own folder, so the sync sees
    // the move at both ends.
    source.folder->schedulePathForLocalDiscovery(source.folderRelativePath);
    source.folder->scheduleThisFolderSoon();
    targetData.folder->schedulePathForLocalDiscovery(targetData.folderRelativePath);
    targetData.folder->scheduleThisFolderSoon();
}

void SocketApi::setFileLock(const QString &localFile, bool lock) const
{
    const auto fileData = FileData::forPath(localFile);
    if (!isConnected(fileData.folder)) {
        return;
    }
    const auto account = fileData.folder->accountState()->account();
    auto *journal = &fileData.folder->journalDb();
    // An unlock is dropped without a message when the account reports that this item cannot be
    // unlocked.
    if (!lock && !account->fileCanBeUnlocked(journal, fileData.folderRelativePath)) {
        return;
    }
    const auto record = fileData.journalRecord();
    // Locking always requests a user lock; unlocking passes the owner type stored with the
    // existing lock.
    const auto ownerType = lock ? SyncFileItemEnums::LockOwnerType::UserLock
                                : static_cast<SyncFileItemEnums::LockOwnerType>(record._lockstate._lockOwnerType);
    // The journal record's etag goes with the request.
    account->setLockFileState(fileData.serverRelativePath, fileData.folder->remotePathTrailingSlash(), fileData.folder->path(),
        QString::fromUtf8(record._etag), journal, lock ? SyncFileItemEnums::LockStatus::LockedItem : SyncFileItemEnums::LockStatus::UnlockedItem, ownerType);
    // The journal keeps items by their folder-relative path.
    journal->schedulePathForRemoteDiscovery(fileData.folderRelativePath);
    fileData.folder->scheduleThisFolderSoon();
}

void SocketApi::command_LOCK_FILE(const QString &localFile, SocketListener *)
{
    setFileLock(localFile, true);
}

void SocketApi::command_UNLOCK_FILE(const QString &localFile, SocketListener *)
{
    setFileLock(localFile, false);
}

void SocketApi::command_ENCRYPT(const QString &localFile, SocketListener *)
{
    processEncryptRequest(localFile);
}

void SocketApi::processEncryptRequest(const QString &localFile)
{
    // isDir is false for a missing path, so only existing directories go on.
    if (!QFileInfo(localFile).isDir()) {
        qCWarning(lcSocketApi) << "Ignoring ENCRYPT request for non-directory path:" << localFile;
        return;
    }
    const auto fileData = FileData::forPath(localFile);
    if (!fileData.folder) {
        qCWarning(lcSocketApi) << "Ignoring ENCRYPT request for path outside sync root:" << localFile;
        return;
    }
    // A folder without account state gives a null account, which is refused just below.
    const auto account = fileData.folder->accountState() ? fileData.folder->accountState()->account() : AccountPtr();
    if (!account) {
        qCWarning(lcSocketApi) << "Ignoring ENCRYPT request without a valid account:" << localFile;
        return;
    }
    const auto record = fileData.journalRecord();
    if (!record.isValid()) {
        qCWarning(lcSocketApi) << "Ignoring ENCRYPT request for path missing a valid journal record:" << localFile;
        return;
    }
    // What the menu entry checks: only an empty directory directly in the folder's root, not yet
    // encrypted, on a server that offers encryption, can start an encrypted tree.
    if (!account->capabilities().clientSideEncryptionAvailable() || isEncryptedPath(record)
        || fileData.parentDirectory().journalRecord().isValid() || !QDir(fileData.localPath).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        qCWarning(lcSocketApi) << "Ignoring ENCRYPT request for a directory that cannot be encrypted:" << localFile;
        return;
    }
    // A server that offers encryption is not enough: the account's own encryption must be set up,
    // or a modal box explains what is missing.
    if (!account->e2e() || !account->e2e()->isInitialized()) {
        QMessageBox::critical(nullptr, tr("Failed to encrypt folder at \"%1\"").arg(fileData.folderRelativePath),
            tr("The account %1 does not have end-to-end encryption configured. "
               "Please configure this in your account settings to enable folder encryption.")
                .arg(account->prettyName()),
            QMessageBox::Ok);
        return;
    }
    // Leading and trailing slashes are cut from the record path: "/d/" becomes "d".
    const QString path = Utility::noTrailingSlashPath(Utility::noLeadingSlashPath(record.path()));
    auto *job = new EncryptFolderJob(account, &fileData.folder->journalDb(), path, path, fileData.folder->remotePath(), record.numericFileId(),
        nullptr, {}, nullptr);
    // Parented to this, so the job is deleted with this object if it has not finished by then.
    job->setParent(this);
    const QString relativePath = fileData.folderRelativePath;
    // The lambda captures the job and a copy of the relative path, because fileData is gone by the
    // time the job finishes.
    connect(job, &EncryptFolderJob::finished, this, [job, relativePath](int status) {
        job->deleteLater();
        // A box that does not wait for its answer: this runs in the answer to the job's last
        // request, which must not wait inside a modal loop.
        const bool failed = status == EncryptFolderJob::Error;
        auto *box = failed
            ? new QMessageBox(QMessageBox::Critical, tr("Failed to encrypt folder"),
                  tr("Could not encrypt the following folder: \"%1\".\n\nServer replied with error: %2").arg(relativePath, job->errorString()),
                  QMessageBox::Ok)
            : new QMessageBox(QMessageBox::Information, tr("Folder encrypted successfully"),
                  tr("The following folder was encrypted successfully: \"%1\"").arg(relativePath), QMessageBox::Ok);
        // With WA_DeleteOnClose the box frees itself once the user closes it.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
    job->start();
}

void SocketApi::command_EDIT(const QString &localFile, SocketListener *)
{
    const auto fileData = FileData::forPath(localFile);
    if (!fileData.folder) {
        qCWarning(lcSocketApi) << "Unknown path" << localFile;
        return;
    }
    // Nothing happens when there is no journal row or no direct editor for the file.
    auto *editor = directEditorFor(localFile);
    if (!fileData.journalRecord().isValid() || !editor) {
        return;
    }
    // The job is parented to this, and the request sends the server path and the editor id as
    // query parameters.
    auto *job = new JsonApiJob(fileData.folder->accountState()->account(), QStringLiteral("ocs/v2.php/apps/files/api/v1/directEditing/open"), this);
    QUrlQuery params;
    params.addQueryItem(QStringLiteral("path"), fileData.serverRelativePath);
    params.addQueryItem(QStringLiteral("editorId"), editor->id());
    job->addQueryParams(params);
    job->setVerb(SimpleApiJob::Post);
    connect(job, &JsonApiJob::jsonReceived, this, [](const QJsonDocument &json) {
        // A missing key at any level yields an empty string, and then nothing is opened.
        const QString url = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject().value(QLatin1String("url")).toString();
        if (!url.isEmpty()) {
            Utility::openBrowser(QUrl(url), nullptr);
        }
    });
    job->start();
}

} // namespace TWC
