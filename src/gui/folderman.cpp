/*
 * Keeps the single folder registry: the constructor records itself as the instance that instance()
 * returns, and the destructor deletes every folder and clears that pointer. Lookups, validity
 * checks and the account slots answer from the folder map. Adding a folder always fails, so the
 * map stays empty.
 */
#include "folderman.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "socketapi.h"

#include "asserts.h"

#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcFolderMan, "vantory.gui.folder.manager", QtInfoMsg)

FolderMan *FolderMan::_instance = nullptr;

FolderMan::FolderMan(QObject *parent)
    : QObject(parent)
    , _socketApi(std::make_unique<SocketApi>())
{
    // Creating a second registry while one exists fails this assertion.
    TWC_ASSERT(!_instance);
    _instance = this;
    // Account removal reaches the registry through these two AccountManager signals.
    connect(AccountManager::instance(), &AccountManager::removeAccountFolders, this, &FolderMan::slotRemoveFoldersForAccount);
    connect(AccountManager::instance(), &AccountManager::accountSyncConnectionRemoved, this, &FolderMan::slotAccountRemoved);
}

FolderMan::~FolderMan()
{
    qDeleteAll(_folderMap);
    _instance = nullptr;
}

FolderMan *FolderMan::instance()
{
    return _instance;
}

int FolderMan::setupFolders()
{
    qCInfo(lcFolderMan) << "Setting up folders";
    return static_cast<int>(_folderMap.size());
}

const Folder::Map &FolderMan::map() const
{
    return _folderMap;
}

Folder *FolderMan::folder(const QString &alias) const
{
    // An empty alias never matches, even if a folder were stored under it.
    return alias.isEmpty() ? nullptr : _folderMap.value(alias);
}

Folder *FolderMan::folderForPath(const QString &path) const
{
    Q_UNUSED(path)
    return nullptr;
}

SocketApi *FolderMan::socketApi() const
{
    return _socketApi.get();
}

bool FolderMan::ignoreHiddenFiles() const
{
    return false;
}

void FolderMan::setSyncEnabled(bool enabled)
{
    // Only a real change is logged, but folderSyncStateChange(nullptr) is emitted on every call.
    if (_syncEnabled != enabled) {
        qCInfo(lcFolderMan) << "Syncing enabled:" << enabled;
    }
    _syncEnabled = enabled;
    emit folderSyncStateChange(nullptr);
}

void FolderMan::unloadAndDeleteAllFolders()
{
    // The map is emptied before its folders are deleted, so folderListChanged carries the empty
    // map.
    qDeleteAll(std::exchange(_folderMap, {}));
    emit folderListChanged(_folderMap);
}

Folder *FolderMan::addFolder(AccountState *accountState, const FolderDefinition &folderDefinition)
{
    Q_UNUSED(accountState)
    qCWarning(lcFolderMan) << "Folders cannot be added yet:" << folderDefinition.localPath;
    return nullptr;
}

QPair<FolderMan::PathValidityResult, QString> FolderMan::checkPathValidityForNewFolder(const QString &path, const QUrl &serverUrl) const
{
    Q_UNUSED(serverUrl)
    if (path.isEmpty()) {
        return { InvalidLocation, tr("No valid folder selected!") };
    }
    return { Valid, {} };
}

void FolderMan::slotAccountStateChanged()
{
    // When this is called directly rather than from an AccountState signal, sender() is no
    // AccountState and nothing is logged.
    auto *accountState = qobject_cast<AccountState *>(sender());
    if (!accountState) {
        return;
    }
    qCInfo(lcFolderMan) << "Account" << accountState->account()->displayName() << "is now"
                        << AccountState::stateString(accountState->state());
}

void FolderMan::slotScheduleAppRestart()
{
    _appRestartRequired = true;
    qCInfo(lcFolderMan) << "Application restart requested!";
}

void FolderMan::slotWipeFolderForAccount(AccountState *accountState)
{
    // No folder to wipe: the wipe is complete as soon as it is asked for.
    emit wipeDone(accountState, true);
}

void FolderMan::slotAccountRemoved(AccountState *accountState)
{
    Q_UNUSED(accountState)
}

void FolderMan::slotRemoveFoldersForAccount(AccountState *accountState)
{
    Q_UNUSED(accountState)
}

void FolderMan::slotServerVersionChanged(const AccountPtr &account)
{
    Q_UNUSED(account)
}

} // namespace TWC

#include "moc_folderman.cpp"
