// The context menu's strings and entries.

#include "socketapi/socketapi.h"

#include "accounts/accountstate.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "socketapi/socketapi_p.h"
#include "socketapi/socketlistener.h"
#include "widgets/guiutility.h"

#include "account/capabilities.h"
#include "account/directeditor.h"
#include "config/theme.h"
#include "filesystembase.h"
#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>

#include <array>

namespace TWC {

namespace {
    // Separates the file paths packed into one GET_MENU_ITEMS argument; a single path with no
    // separator splits into a one-item list.
    const QChar recordSeparator(0x1E);

    // One GET_STRINGS answer: the key the extension asks for and the text sent back for it.
    struct StringEntry
    {
        QString key;
        QString text;
    };
} // namespace

// Answers with the application's display name, which the extension uses as the title of its share
// menu.
void SocketApi::command_SHARE_MENU_TITLE(const QString &, SocketListener *listener)
{
    listener->sendMessage(QStringLiteral("SHARE_MENU_TITLE:") + Theme::instance()->appNameGUI());
}

void SocketApi::command_GET_STRINGS(const QString &argument, SocketListener *listener)
{
    // The texts of the first request's language; later language changes do not reach them.
    static const std::array<StringEntry, 7> strings { {
        { QStringLiteral("SHARE_MENU_TITLE"), tr("Share options") },
        { QStringLiteral("FILE_ACTIONS_MENU_TITLE"), tr("File actions") },
        { QStringLiteral("FILE_ACTIVITY_MENU_TITLE"), tr("Activity") },
        { QStringLiteral("CONTEXT_MENU_TITLE"), Theme::instance()->appNameGUI() },
        { QStringLiteral("COPY_PRIVATE_LINK_MENU_TITLE"), tr("Copy private link to clipboard") },
        { QStringLiteral("EMAIL_PRIVATE_LINK_MENU_TITLE"), tr("Send private link by email …") },
        { QStringLiteral("CONTEXT_MENU_ICON"), QStringLiteral("Vantory") },
    } };
    // Every answer is framed by BEGIN and END lines, even when the requested key matches no entry.
    listener->sendMessage(QStringLiteral("GET_STRINGS:BEGIN"));
    for (const auto &entry : strings) {
        // An empty argument asks for all seven strings; any other argument returns at most the
        // entry whose key equals it exactly.
        if (argument.isEmpty() || argument == entry.key) {
            listener->sendMessage(QStringLiteral("STRING:%1:%2").arg(entry.key, entry.text));
        }
    }
    listener->sendMessage(QStringLiteral("GET_STRINGS:END"));
}

// Returns null when the file lies in no sync folder or its account is not connected, so callers
// fall back to the private-link entry.
DirectEditor *SocketApi::directEditorFor(const QString &localFile)
{
    const auto fileData = FileData::forPath(localFile);
    if (!fileData.folder || !fileData.folder->accountState() || !fileData.folder->accountState()->isConnected()) {
        return nullptr;
    }
    const bool isVirtual = fileData.journalRecord().isVirtualFile();
    // A placeholder's content says nothing about its type.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(localFile, isVirtual ? QMimeDatabase::MatchExtension : QMimeDatabase::MatchDefault);
    const auto &capabilities = fileData.folder->accountState()->account()->capabilities();
    // An editor registered for the mime type is preferred; only if none exists is the list of
    // optional mime types searched, which may also return null.
    if (auto *editor = capabilities.getDirectEditorForMimetype(type)) {
        return editor;
    }
    return capabilities.getDirectEditorForOptionalMimetype(type);
}

// Folds the availability of two selected items into one; equal values stay as they are.
VfsItemAvailability SocketApi::mergeAvailability(VfsItemAvailability a, VfsItemAvailability b)
{
    if (a == b) {
        return a;
    }
    // The two values are put in enum order so each pair rule below is written for one order only.
    if (a > b) {
        std::swap(a, b);
    }
    // A mix of pinned-local and fully hydrated items is still reported as all hydrated, and
    // dehydrated with online-only as all dehydrated; any other mix becomes Mixed.
    if (a == VfsItemAvailability::AlwaysLocal && b == VfsItemAvailability::AllHydrated) {
        return VfsItemAvailability::AllHydrated;
    }
    if (a == VfsItemAvailability::AllDehydrated && b == VfsItemAvailability::OnlineOnly) {
        return VfsItemAvailability::AllDehydrated;
    }
    return VfsItemAvailability::Mixed;
}

void SocketApi::command_GET_MENU_ITEMS(const QString &argument, SocketListener *listener)
{
    // Passing true makes the write wait up to one second for this first line to leave the socket.
    listener->sendMessage(QStringLiteral("GET_MENU_ITEMS:BEGIN"), true);
    const QStringList files = argument.split(recordSeparator);

    Folder *syncFolder = nullptr;
    // Finds the folder shared by the selection; once a folder is set, any file in a different
    // folder (or in none) clears it and stops the scan.
    for (const auto &file : files) {
        auto *folder = FolderMan::instance()->folderForPath(file);
        if (folder != syncFolder) {
            if (!syncFolder) {
                syncFolder = folder;
            } else {
                syncFolder = nullptr;
                break;
            }
        }
    }

    // The per-file entries need exactly one file in a connected folder; the pin-state entries
    // further down are sent for any selection.
    if (syncFolder && files.size() == 1 && syncFolder->accountState() && syncFolder->accountState()->isConnected()) {
        const auto fileData = FileData::forPath(files.first());
        const auto record = fileData.journalRecord();
        const bool isOnTheServer = record.isValid();
        const bool isE2eEncryptedPath = record.isE2eEncrypted() || !record.e2eMangledName().isEmpty();
        // Menu lines have the form MENU_ITEM:<command>:<flags>:<text>; "d" in the flags field is
        // sent for files not yet on the server or inside an encrypted path.
        const QString flagString = isOnTheServer && !isE2eEncryptedPath ? QStringLiteral("::") : QStringLiteral(":d:");

        // Entries reach the extension in the order they are sent, so this order is the order of
        // the menu.
        sendLockFileInfoMenuEntries(fileData, listener);
        // With a direct editor the browser entry opens the editor (EDIT); otherwise it opens the
        // file's private link.
        if (directEditorFor(fileData.localPath)) {
            listener->sendMessage(QStringLiteral("MENU_ITEM:EDIT") + flagString + tr("Open in browser"));
        } else {
            listener->sendMessage(QStringLiteral("MENU_ITEM:OPEN_PRIVATE_LINK") + flagString + tr("Open in browser"));
        }
        sendEncryptFolderCommandMenuEntries(fileData, listener);
        sendLockFileCommandMenuEntries(fileData, listener);
        sendSharingContextMenuOptions(fileData, listener, isOnTheServer);

        const auto account = syncFolder->accountState()->account();
        // File actions are enabled only for a file known to the server whose account reports
        // server integration.
        const bool fileActions = isOnTheServer && account->serverHasIntegration();
        listener->sendMessage(QStringLiteral("MENU_ITEM:FILE_ACTIONS") + (fileActions ? QStringLiteral("::") : QStringLiteral(":d:"))
            + tr("File actions"));
        sendConflictMenuEntries(fileData, listener);
    }
    sendPinStateMenuEntries(files, syncFolder, listener);
    listener->sendMessage(QStringLiteral("GET_MENU_ITEMS:END"));
}

void SocketApi::sendLockFileInfoMenuEntries(const FileData &fileData, SocketListener *listener)
{
    // The lock-owner lines are shown only for a file, on a server with file locking, whose journal
    // state is locked.
    const auto account = fileData.folder->accountState()->account();
    if (FileSystem::isDir(fileData.localPath) || !account->capabilities().filesLockAvailable()
        || account->fileLockStatus(&fileData.folder->journalDb(), fileData.folderRelativePath) != SyncFileItemEnums::LockStatus::LockedItem) {
        return;
    }
    const auto lock = fileData.journalRecord()._lockstate;
    QString owner = tr("Locked by %1").arg(lock._lockOwnerDisplayName);
    // sendMessage drops a line that holds a line break, so line breaks in the owner's display name
    // become spaces to keep the entry.
    owner.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    listener->sendMessage(QStringLiteral("MENU_ITEM:LOCKED_FILE_OWNER:d:") + owner);

    // Lock time plus timeout is the expiry in epoch seconds; e.g. locked at 1000 with timeout 1800
    // and now 1900 gives 900 seconds, sent as 15 minutes.
    const qint64 remaining = lock._lockTime + lock._lockTimeout - QDateTime::currentDateTime().toSecsSinceEpoch();
    // An expired lock gives a negative remainder, shown as 0 minutes instead of a negative count.
    const int minutes = remaining > 0 ? static_cast<int>(remaining / 60) : 0;
    listener->sendMessage(QStringLiteral("MENU_ITEM:LOCKED_FILE_DATE:d:")
        + tr("Expires in %n minutes", "remaining time before lock expires", minutes));
}

void SocketApi::sendEncryptFolderCommandMenuEntries(const FileData &fileData, SocketListener *listener)
{
    const auto account = fileData.folder->accountState()->account();
    // Encryption is offered only for a directory, and only when the server supports client-side
    // encryption.
    if (!account || !account->capabilities().clientSideEncryptionAvailable() || !FileSystem::isDir(fileData.localPath)) {
        return;
    }
    const auto record = fileData.journalRecord();
    // A directory that is already encrypted, or lies inside an encrypted tree, gets no entry.
    if (record.isE2eEncrypted() || !record.e2eMangledName().isEmpty()) {
        return;
    }
    // Only an empty directory can be encrypted, so one with any entry besides "." and ".." gets no
    // entry.
    if (!QDir(fileData.localPath).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        return;
    }
    // Only a directory directly in the folder's root can start an encrypted tree.
    if (fileData.parentDirectory().journalRecord().isValid()) {
        return;
    }
    // A directory not yet synced to the server gets the entry disabled.
    listener->sendMessage(QStringLiteral("MENU_ITEM:ENCRYPT") + (record.isValid() ? QStringLiteral("::") : QStringLiteral(":d:")) + tr("Encrypt"));
}

void SocketApi::sendLockFileCommandMenuEntries(const FileData &fileData, SocketListener *listener)
{
    const auto account = fileData.folder->accountState()->account();
    if (FileSystem::isDir(fileData.localPath) || !account->capabilities().filesLockAvailable()) {
        return;
    }
    auto *journal = &fileData.folder->journalDb();
    // A locked file gets Unlock only if the account says it may be unlocked; there is no entry for
    // a lock held elsewhere, and an unlocked file always gets Lock.
    if (account->fileLockStatus(journal, fileData.folderRelativePath) == SyncFileItemEnums::LockStatus::LockedItem) {
        if (account->fileCanBeUnlocked(journal, fileData.folderRelativePath)) {
            listener->sendMessage(QStringLiteral("MENU_ITEM:UNLOCK_FILE::") + tr("Unlock file"));
        }
    } else {
        listener->sendMessage(QStringLiteral("MENU_ITEM:LOCK_FILE::") + tr("Lock file"));
    }
}

void SocketApi::sendSharingContextMenuOptions(const FileData &fileData, SocketListener *listener, bool enabled)
{
    const auto record = fileData.journalRecord();
    // The caller passes whether the file's journal record is valid, so enabled means the file is
    // on the server.
    const bool isOnTheServer = enabled;
    const bool isE2eEncryptedPath = record.isE2eEncrypted() || !record.e2eMangledName().isEmpty();
    const bool isE2eEncryptedRootFolder = record.isE2eEncrypted() && record.e2eMangledName().isEmpty();
    const auto account = fileData.folder->accountState()->account();
    const auto &capabilities = account->capabilities();
    const auto *theme = Theme::instance();

    // Encrypted paths can be shared only at the encrypted root folder, and only when the server
    // supports secure file drop.
    const bool canShare = isOnTheServer && (!isE2eEncryptedPath || (isE2eEncryptedRootFolder && account->secureFileDropSupported()));
    const QString flagString = canShare ? QStringLiteral("::") : QStringLiteral(":d:");

    // No sharing entries at all when the server has no share API, or when the theme allows neither
    // user/group sharing nor link sharing backed by public-link support.
    if (!capabilities.shareAPI() || !(theme->userGroupSharing() || (theme->linkSharing() && capabilities.sharePublicLink()))) {
        return;
    }
    // Leaving a share is offered for items shared with the user by someone else, never inside
    // encrypted paths.
    if (record._isShared && !record._sharedByMe && !isE2eEncryptedPath) {
        listener->sendMessage(QStringLiteral("MENU_ITEM:LEAVESHARE") + flagString + tr("Leave this share"));
    }
    // Known server permissions without the resharable right replace Share options with a disabled
    // notice; null permissions still show Share options.
    if (isOnTheServer && !record._remotePerm.isNull() && !record._remotePerm.hasPermission(RemotePermissions::Resharable)) {
        listener->sendMessage(QStringLiteral("MENU_ITEM:DISABLED:d:")
            + (record.isDirectory() ? tr("Resharing this folder is not allowed") : tr("Resharing this file is not allowed")));
    } else {
        listener->sendMessage(QStringLiteral("MENU_ITEM:SHARE") + flagString + tr("Share options"));
    }
    if (!isE2eEncryptedPath) {
        // Encrypted paths get no private link entry.
        listener->sendMessage(QStringLiteral("MENU_ITEM:COPY_PRIVATE_LINK") + flagString + tr("Copy internal link"));
    }
}

void SocketApi::sendConflictMenuEntries(const FileData &fileData, SocketListener *listener)
{
    const auto record = fileData.journalRecord();
    const bool isOnTheServer = record.isValid();
    const bool isConflict = Utility::isConflictFile(fileData.folderRelativePath);
    // Only conflict files and items not yet on the server can get entries here.
    if (!isConflict && isOnTheServer) {
        return;
    }
    const auto parentRecord = fileData.parentDirectory().journalRecord();
    const QFileInfo info(fileData.localPath);
    // The item can be uploaded in place when its parent is not in the journal, or when the
    // parent's permissions allow creating this kind of item (file or folder).
    const bool canAddToDir = !parentRecord.isValid()
        || (info.isFile() && parentRecord._remotePerm.hasPermission(RemotePermissions::FileCreatable))
        || (info.isDir() && parentRecord._remotePerm.hasPermission(RemotePermissions::FolderCreatable));
    // A local-only item can always be changed; a server item needs delete, move and rename rights.
    const bool canChange = !isOnTheServer
        || (record._remotePerm.hasPermission(RemotePermissions::Deletable) && record._remotePerm.hasPermission(RemotePermissions::Movable)
            && record._remotePerm.hasPermission(RemotePermissions::Renamable));

    // A conflict in a writable parent gets Resolve; otherwise it must be moved elsewhere or its
    // local changes deleted.
    if (isConflict && canChange) {
        if (canAddToDir) {
            listener->sendMessage(QStringLiteral("MENU_ITEM:RESOLVE_CONFLICT::") + tr("Resolve conflict …"));
        } else {
            listener->sendMessage(QStringLiteral("MENU_ITEM:MOVE_ITEM::")
                + (isOnTheServer ? tr("Move and rename …") : tr("Move, rename and upload …")));
            listener->sendMessage(QStringLiteral("MENU_ITEM:DELETE_ITEM::") + tr("Delete local changes"));
        }
    }
    // A local-only item whose parent forbids adding it can only be moved elsewhere for upload or
    // deleted.
    if (!isConflict && !isOnTheServer && !canAddToDir) {
        listener->sendMessage(QStringLiteral("MENU_ITEM:MOVE_ITEM::") + tr("Move and upload …"));
        listener->sendMessage(QStringLiteral("MENU_ITEM:DELETE_ITEM::") + tr("Delete"));
    }
}

void SocketApi::sendPinStateMenuEntries(const QStringList &files, Folder *folder, SocketListener *listener)
{
    // Pin actions need a folder shared by the whole selection with virtual files enabled and a VFS
    // that asks for these actions.
    if (!folder || !folder->virtualFilesEnabled() || !folder->vfs() || !folder->vfs()->socketApiPinStateActionsShown()) {
        return;
    }
    std::optional<VfsItemAvailability> combined;
    for (const auto &file : files) {
        // Each file is checked on its own, not recursively; a file unknown to the VFS is skipped,
        // and any other error counts as Mixed.
        const auto availability = folder->vfs()->availability(FileData::forPath(file).folderRelativePath, Vfs::AvailabilityRecursivity::NotRecursiveAvailability);
        VfsItemAvailability value = VfsItemAvailability::Mixed;
        if (availability) {
            value = *availability;
        } else if (availability.error() == Vfs::AvailabilityError::NoSuchItem) {
            continue;
        }
        combined = combined ? mergeAvailability(*combined, value) : value;
    }
    // When every file was unknown, no pin entries are sent.
    if (!combined) {
        return;
    }
    // Making items available locally is disabled only when all are already pinned local; freeing
    // space is disabled when all are dehydrated or online-only.
    const bool makeLocal = *combined != VfsItemAvailability::AlwaysLocal;
    const bool freeSpace = *combined != VfsItemAvailability::AllDehydrated && *combined != VfsItemAvailability::OnlineOnly;
    listener->sendMessage(QStringLiteral("MENU_ITEM:CURRENT_PIN:d:") + Utility::vfsCurrentAvailabilityText(*combined));
    // When the theme enforces virtual files the make-local entry is not sent at all, while the
    // free-space entry still is.
    if (!Theme::instance()->enforceVirtualFilesSyncFolder()) {
        listener->sendMessage(QStringLiteral("MENU_ITEM:MAKE_AVAILABLE_LOCALLY:") + (makeLocal ? QStringLiteral(":") : QStringLiteral("d:"))
            + Utility::vfsPinActionText());
    }
    listener->sendMessage(QStringLiteral("MENU_ITEM:MAKE_ONLINE_ONLY:") + (freeSpace ? QStringLiteral(":") : QStringLiteral("d:"))
        + Utility::vfsFreeSpaceActionText());
}

} // namespace TWC
