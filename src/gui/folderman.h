#pragma once

#include "account/account.h"
#include "folder.h"

#include <QObject>
#include <QString>

#include <memory>

namespace TWC {

class AccountState;
class SocketApi;

// The registry of synchronised folders, one per process, owned by the Application. Folders
// are not set up from the settings yet: the registry stays empty, and what the start-up and
// the accounts ask of it answers as an empty registry would.
class FolderMan : public QObject
{
    Q_OBJECT

public:
    enum PathValidityResult {
        Valid,
        InvalidLocation,
        ContainsSyncFolder,
        InsideSyncFolder,
        AlreadySyncedForAccount,
    };
    Q_ENUM(PathValidityResult)

    explicit FolderMan(QObject *parent = nullptr);
    ~FolderMan() override;
    FolderMan(const FolderMan &) = delete;
    FolderMan &operator=(const FolderMan &) = delete;

    static FolderMan *instance();

    // The number of folders set up.
    int setupFolders();

    [[nodiscard]] const Folder::Map &map() const;
    [[nodiscard]] Folder *folder(const QString &alias) const;
    [[nodiscard]] Folder *folderForPath(const QString &path) const;
    [[nodiscard]] SocketApi *socketApi() const;
    [[nodiscard]] bool ignoreHiddenFiles() const;

    // Null when the folder cannot be made; the caller schedules it.
    Folder *addFolder(TWC::AccountState *accountState, const FolderDefinition &folderDefinition);
    // The message is empty exactly when the path is valid.
    [[nodiscard]] QPair<PathValidityResult, QString> checkPathValidityForNewFolder(const QString &path, const QUrl &serverUrl = QUrl()) const;

    void setSyncEnabled(bool enabled);
    [[nodiscard]] bool isSyncEnabled() const { return _syncEnabled; }
    void unloadAndDeleteAllFolders();

signals:
    void folderSyncStateChange(TWC::Folder *folder);
    void scheduleQueueChanged();
    void folderListChanged(const TWC::Folder::Map &folders);
    void wipeDone(TWC::AccountState *account, bool success);

public slots:
    void slotAccountStateChanged();
    void slotScheduleAppRestart();
    void slotWipeFolderForAccount(TWC::AccountState *accountState);
    void slotServerVersionChanged(const TWC::AccountPtr &account);

private slots:
    void slotAccountRemoved(TWC::AccountState *accountState);
    void slotRemoveFoldersForAccount(TWC::AccountState *accountState);

private:
    Folder::Map _folderMap;
    bool _syncEnabled = true;
    bool _appRestartRequired = false;
    std::unique_ptr<SocketApi> _socketApi;

    static FolderMan *_instance;
};

} // namespace TWC
