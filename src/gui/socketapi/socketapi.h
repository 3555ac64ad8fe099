#pragma once

#include "syncfilestatus.h"
#include "syncjournalfilerecord.h"
#include "vfs.h"

#include <QLocalServer>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QIODevice;

namespace TWC {

class DirectEditor;
class Folder;
class SocketApiJob;
class SocketListener;

// The local socket that file-manager extensions talk to: status overlays, context-menu entries
// and their actions. Created and owned by the folder registry; lives on the main thread.
class SocketApi : public QObject
{
    Q_OBJECT

public:
    explicit SocketApi(QObject *parent = nullptr);
    ~SocketApi() override;

    // Where a local path lies: its folder, its path in the folder's journal and on the server.
    struct FileData
    {
        static FileData forPath(const QString &path);

        [[nodiscard]] SyncJournalFileRecord journalRecord() const;
        [[nodiscard]] SyncFileStatus syncStatus() const;
        [[nodiscard]] FileData parentDirectory() const;

        Folder *folder = nullptr;
        QString localPath;
        QString folderRelativePath;
        QString serverRelativePath;
    };

    [[nodiscard]] QString socketPath() const;
    [[nodiscard]] bool isListening() const { return _localServer.isListening(); }
    [[nodiscard]] int listenerCount() const { return static_cast<int>(_listeners.size()); }
    [[nodiscard]] QSet<QString> registeredAliases() const { return _registeredAliases; }

    static DirectEditor *directEditorFor(const QString &localFile);
    // The availability of several items from the availabilities of two of them.
    static VfsItemAvailability mergeAvailability(VfsItemAvailability a, VfsItemAvailability b);
    static QString composeLine(const QString &verb, const QString &path, const QString &status = QString());

    // Asks for the new place of an item that MOVE_ITEM moves; an empty URL cancels.
    using SaveLocationChooser = std::function<QUrl(const QString &caption, const QUrl &start)>;
    void setSaveLocationChooser(SaveLocationChooser chooser) { _chooseSaveLocation = std::move(chooser); }

signals:
    void shareCommandReceived(const QString &localPath);
    void fileActivityCommandReceived(const QString &localPath);
    void fileActionsCommandReceived(const QString &localPath);

public slots:
    void slotUpdateFolderView(TWC::Folder *folder);
    void slotUnregisterPath(const QString &alias);
    void slotRegisterPath(const QString &alias);
    void broadcastStatusPushMessage(const QString &systemPath, TWC::SyncFileStatus fileStatus);

private slots:
    void slotNewConnection();
    void onLostConnection();
    void slotSocketDestroyed(QObject *object);
    void slotReadSocket();
    void copyUrlToClipboard(const QString &link);
    void emailPrivateLink(const QString &link);
    void openPrivateLink(const QString &link);

private:
    // The command table: each word an extension sends is handled by "command_" and the word.
    Q_INVOKABLE void command_RETRIEVE_FOLDER_STATUS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_RETRIEVE_FILE_STATUS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_VERSION(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_SHARE_MENU_TITLE(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_ACTIVITY(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_ENCRYPT(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_SHARE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_LEAVESHARE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_COPY_PRIVATE_LINK(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_EMAIL_PRIVATE_LINK(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_OPEN_PRIVATE_LINK(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_MAKE_AVAILABLE_LOCALLY(const QString &filesArg, SocketListener *listener);
    Q_INVOKABLE void command_MAKE_ONLINE_ONLY(const QString &filesArg, SocketListener *listener);
    Q_INVOKABLE void command_RESOLVE_CONFLICT(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_DELETE_ITEM(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_MOVE_ITEM(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_LOCK_FILE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_UNLOCK_FILE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_FILE_ACTIONS(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_GET_STRINGS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_GET_MENU_ITEMS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_EDIT(const QString &localFile, SocketListener *listener);

    void processLine(const QString &line, const QSharedPointer<SocketListener> &listener);
    void fetchPrivateLinkUrlHelper(const QString &localFile, const std::function<void(const QString &url)> &targetFun);
    void processEncryptRequest(const QString &localFile);
    void setFileLock(const QString &localFile, bool lock) const;
    void setPinState(const QString &filesArg, PinState state, const char *what);
    void moveItem(const FileData &data, const QString &target);
    void sendSharingContextMenuOptions(const FileData &fileData, SocketListener *listener, bool enabled);
    void sendLockFileInfoMenuEntries(const FileData &fileData, SocketListener *listener);
    void sendEncryptFolderCommandMenuEntries(const FileData &fileData, SocketListener *listener);
    void sendLockFileCommandMenuEntries(const FileData &fileData, SocketListener *listener);
    void sendConflictMenuEntries(const FileData &fileData, SocketListener *listener);
    void sendPinStateMenuEntries(const QStringList &files, Folder *folder, SocketListener *listener);
    void scheduleDeletion(QIODevice *socket);

    QSet<QString> _registeredAliases;
    // Keyed by the connection as a QObject: when it reports its destruction, only that part of
    // it is left to look it up by.
    QMap<QObject *, QSharedPointer<SocketListener>> _listeners;
    QLocalServer _localServer;
    // Connections lost while a command ran are deleted once no read loop works on them.
    int _readDepth = 0;
    QList<QPointer<QIODevice>> _lostWhileReading;
    QSet<QObject *> _reading;
    SaveLocationChooser _chooseSaveLocation;
};

} // namespace TWC
