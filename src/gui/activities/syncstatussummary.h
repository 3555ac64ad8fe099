/*
 * Declares the QML-facing object behind the tray's sync-status strip. It has seven read-only
 * properties, each with its own NOTIFY signal. QML reads them through inline getters that only
 * return stored fields. The header declares no writers but the private setters, beside handlers
 * for folder lists, folder sync states, progress info and connection changes. load() is the one
 * public slot, so it is the one entry point QML can call.
 */
#pragma once

#include "accounts/accountstate.h"
#include "folders/folder.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <set>

namespace TWC {

// Only passed by const reference, so a forward declaration is enough here.
class ProgressInfo;

// The sync-status strip of the tray window: one status line, one detail line, an icon and the
// progress, summed over the folders of the account the tray shows. Lives as long as the QML
// strip that declares it; load() binds it to the current account.
class SyncStatusSummary : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double syncProgress READ syncProgress NOTIFY syncProgressChanged)
    Q_PROPERTY(QUrl syncIcon READ syncIcon NOTIFY syncIconChanged)
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)
    Q_PROPERTY(QString syncStatusString READ syncStatusString NOTIFY syncStatusStringChanged)
    Q_PROPERTY(QString syncStatusDetailString READ syncStatusDetailString NOTIFY syncStatusDetailStringChanged)
    Q_PROPERTY(qint64 totalFiles READ totalFiles NOTIFY totalFilesChanged)
    Q_PROPERTY(bool needsSandboxReapproval READ needsSandboxReapproval NOTIFY needsSandboxReapprovalChanged)

public:
    explicit SyncStatusSummary(QObject *parent = nullptr);

    [[nodiscard]] double syncProgress() const { return _progress; }
    [[nodiscard]] QUrl syncIcon() const { return _syncIcon; }
    [[nodiscard]] bool syncing() const { return _isSyncing; }
    [[nodiscard]] QString syncStatusString() const { return _syncStatusString; }
    [[nodiscard]] QString syncStatusDetailString() const { return _syncStatusDetailString; }
    [[nodiscard]] qint64 totalFiles() const { return _totalFiles; }
    [[nodiscard]] bool needsSandboxReapproval() const { return _needsSandboxReapproval; }

signals:
    void syncProgressChanged();
    void syncIconChanged();
    void syncingChanged();
    void syncStatusStringChanged();
    void syncStatusDetailStringChanged();
    void totalFilesChanged();
    void needsSandboxReapprovalChanged();

public slots:
    // A public slot, so the QML side can call it directly.
    void load();

private:
    void connectToFoldersProgress(const Folder::Map &map);
    void onFolderListChanged(const Folder::Map &map);
    void onFolderSyncStateChanged(const Folder *folder);
    void onFolderProgressInfo(const ProgressInfo &progress);
    void onIsConnectedChanged();
    void setSyncStateForFolder(const Folder *folder);
    void setSyncStateToConnectedState();
    void initSyncState();
    void displayStatus(SyncResult::Status status);
    // Takes a raw pointer, while setAccountState takes the shared pointer type by value.
    [[nodiscard]] bool reloadNeeded(AccountState *accountState) const;
    void setAccountState(AccountStatePtr accountState);

    void setSyncProgress(double value);
    void setSyncing(bool value);
    void setTotalFiles(qint64 value);
    void setSyncIcon(const QUrl &value);
    void setSyncStatusString(const QString &value);
    void setSyncStatusDetailString(const QString &value);
    void setNeedsSandboxReapproval(bool value);

    AccountStatePtr _accountState;
    // A std::set keeps folder names unique and sorted: a folder reported with errors twice is held
    // once.
    std::set<QString> _foldersWithErrors;

    QUrl _syncIcon;
    // Starts at 1.0, not 0, until a first progress value is set.
    double _progress = 1.0;
    bool _isSyncing = false;
    QString _syncStatusString;
    QString _syncStatusDetailString;
    qint64 _totalFiles = 0;
    bool _needsSandboxReapproval = false;
};

} // namespace TWC
