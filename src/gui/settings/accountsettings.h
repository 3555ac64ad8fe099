#pragma once

#include "account/account.h"
#include "accounts/userinfo.h"
#include "settings/folderstatusmodel.h"
#include "pinstate.h"

#include <QHash>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QUrl>
#include <QWidget>

#include <functional>

class QAction;
class QIcon;
class QPushButton;

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcAccountSettings)

class AccountState;
class Folder;
class FolderStatusView;

namespace Ui {
    class AccountSettings;
}

// The settings window's page of one account: its connection header, the folder list with
// selective sync and the folder actions, and the hidden bandwidth panel. The settings window
// creates one per account and owns it; the page must not outlive its account state.
class AccountSettings : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(TWC::AccountState *accountState MEMBER _accountState)

public:
    AccountSettings(AccountState *accountState, QWidget *parent = nullptr);
    ~AccountSettings() override;

    [[nodiscard]] QSize sizeHint() const override;

    [[nodiscard]] AccountState *accountState() const { return _accountState; }
    [[nodiscard]] FolderStatusModel *model() const { return _model; }
    [[nodiscard]] FolderStatusView *folderList() const;

signals:
    void folderChanged();
    void openFolderAlias(const QString &alias);
    void showIssuesList(TWC::AccountState *account);
    void requestMnemonic();
    void removeAccountFolders(TWC::AccountState *account);
    void styleChanged();

public slots:
    void slotOpenTW();
    void slotUpdateQuota(qint64 total, qint64 used);
    void slotAccountStateChanged();
    void slotStyleChanged();
    void slotHideSelectiveSyncWidget();

protected slots:
    void slotAddFolder();
    void slotEnableCurrentFolder(bool terminate);
    void slotEnableCurrentFolder();
    void slotScheduleCurrentFolder();
    void slotScheduleCurrentFolderForceRemoteDiscovery();
    void slotForceSyncCurrentFolder();
    void slotRemoveCurrentFolder();
    void slotOpenCurrentFolder();
    void slotOpenCurrentLocalSubFolder();
    void slotFolderWizardAccepted();
    void slotFolderWizardRejected();
    void slotToggleSignInState();
    void refreshSelectiveSyncStatus();
    void slotMarkSubfolderEncrypted(TWC::FolderStatusModel::FolderNode *folderInfo);
    void slotCustomContextMenuRequested(const QPoint &point);
    void slotFolderListClicked(const QModelIndex &indx);
    void doExpand();
    void slotLinkActivated(const QString &link);
    void slotE2eEncryptionMnemonicReady();
    void slotE2eEncryptionGenerateKeys();
    void slotE2eEncryptionInitializationFinished(bool isNewMnemonicGenerated);
    void slotEncryptFolderFinished(int status);
    void slotSelectiveSyncChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);
    void slotPossiblyUnblacklistE2EeFoldersAndRestartSync();
    void slotE2eEncryptionCertificateNeedMigration();

private slots:
    void updateBlackListAndScheduleFolderSync(const QStringList &blackList, TWC::Folder *folder,
        const QStringList &foldersToRemoveFromBlacklist);
    void folderTerminateSyncAndUpdateBlackList(const QStringList &blackList, TWC::Folder *folder,
        const QStringList &foldersToRemoveFromBlacklist);
    void displayMnemonic(const QString &mnemonic);
    void forgetEncryptionOnDeviceForAccount(const TWC::AccountPtr &account);
    void migrateCertificateForAccount(const TWC::AccountPtr &account);
    void showConnectionLabel(const QString &message, QStringList errors);
    void showConnectionLabel(const QString &message);
    void customizeStyle();
    void setupE2eEncryption();
    void forgetE2eEncryption();
    void checkClientSideEncryptionState();
    void removeActionFromEncryptionMessage(const QString &actionId);

protected:
    bool event(QEvent *e) override;

private:
    [[nodiscard]] QString currentFolderAlias() const;
    [[nodiscard]] Folder *currentFolder() const;
    // Whether the registry still holds `folder`. A removed folder whose run was ending lives
    // on until that run's end, and a step waiting for that end must leave it alone.
    [[nodiscard]] static bool isRegistered(const Folder *folder);
    void setEncryptionMessageIcon(const QIcon &icon);
    QAction *addActionToEncryptionMessage(const QString &text, const QString &id);
    void updateEncryptionMessageButtons();
    void prepareEncryptionSetupMessage();
    [[nodiscard]] bool checkSubfolderEncryptable(const FolderStatusModel::FolderNode *folderInfo);

    Ui::AccountSettings *_ui;
    FolderStatusModel *_model;
    QUrl _serverUrl;
    AccountState *_accountState;
    UserInfo _userInfo;
    QHash<QString, QMetaObject::Connection> _folderTerminateSyncConnections;
    QHash<QAction *, QPushButton *> _encryptionMessageButtons;
    QString _quotaText;

    // The folder and subfolder menus with what they open: virtual files and availability,
    // the ignore-patterns and new-folder dialogs.
public:
    static void applyMenuStyle(QWidget *menu);

protected slots:
    void slotSubfolderContextMenuRequested(const QModelIndex &index, const QPoint &point);
    void slotEditCurrentIgnoredFiles();
    void slotEditCurrentLocalIgnoredFiles();
    void openIgnoredFilesDialog(const QString &absFolderPath);
    void slotOpenMakeFolderDialog();
    void slotExpandMemoryClicked();
    void slotEnableVfsCurrentFolder();
    void slotDisableVfsCurrentFolder();
    void slotSetCurrentFolderAvailability(TWC::PinState state);
    void slotSetSubFolderAvailability(TWC::Folder *folder, const QString &path, TWC::PinState state);

private:
    void showFolderMenu(const QModelIndex &index, const QPoint &point);
    // Runs `step` now, or, while the folder syncs, once from the end of the terminated run.
    void runWhenSyncStopped(Folder *folder, const std::function<void()> &step);
    void switchVirtualFilesOn(Folder *folder);
    void switchVirtualFilesOff(Folder *folder);
};

} // namespace TWC
