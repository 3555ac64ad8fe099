#pragma once

#include "accounts/accountstate.h"
#include "services/userstatusconnector.h"

#include <QAbstractListModel>
#include <QImage>
#include <QList>
#include <memory>

class QAbstractButton;
class QMessageBox;

namespace TWC {

class AccountApp;
class ActivityListModel;
class User;

// The tray's list of the configured accounts, one User per account in the order they were
// added; it decides the current account, remembers it in the settings and keeps the rows
// with sync problems. One process-wide object, created on first use and kept until exit.
class UserModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(TWC::User *currentUser READ currentUser NOTIFY currentUserChanged)
    Q_PROPERTY(int currentUserId READ currentUserId WRITE setCurrentUserId NOTIFY currentUserChanged)
    Q_PROPERTY(bool hasSyncErrors READ hasSyncErrors NOTIFY syncErrorUsersChanged)
    Q_PROPERTY(int syncErrorUserCount READ syncErrorUserCount NOTIFY syncErrorUsersChanged)
    Q_PROPERTY(int firstSyncErrorUserId READ firstSyncErrorUserId NOTIFY syncErrorUsersChanged)
    Q_PROPERTY(TWC::User *firstSyncErrorUser READ firstSyncErrorUser NOTIFY syncErrorUsersChanged)

public:
    enum UserRoles {
        NameRole = Qt::UserRole + 1,
        ServerRole,
        ServerHasUserStatusRole,
        StatusRole,
        StatusIconRole,
        StatusEmojiRole,
        StatusMessageRole,
        DesktopNotificationsAllowedRole,
        AvatarRole,
        IsCurrentUserRole,
        IsConnectedRole,
        IdRole,
        CanLogoutRole,
        RemoveAccountTextRole,
        SyncStatusIconRole,
        SyncStatusOkRole,
    };
    Q_ENUM(UserRoles)

    static UserModel *instance();
    ~UserModel() override;

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] User *currentUser() const;
    [[nodiscard]] int currentUserId() const { return _currentUserId; }
    [[nodiscard]] bool hasSyncErrors() const { return !_syncErrorUsers.isEmpty(); }
    [[nodiscard]] int syncErrorUserCount() const { return int(_syncErrorUsers.size()); }
    [[nodiscard]] int firstSyncErrorUserId() const { return _syncErrorUsers.isEmpty() ? -1 : _syncErrorUsers.first(); }
    [[nodiscard]] User *firstSyncErrorUser() const;

    Q_INVOKABLE int numUsers() const { return int(_users.size()); }
    Q_INVOKABLE QString currentUserServer() const;
    Q_INVOKABLE bool isUserConnected(int id) const;
    Q_INVOKABLE std::shared_ptr<TWC::UserStatusConnector> userStatusConnector(int id) const;

    [[nodiscard]] User *findUserForAccount(AccountState *account) const;
    [[nodiscard]] int findUserIdForAccount(AccountState *account) const;
    // Main thread only: the image provider asks for it through a queued call.
    [[nodiscard]] QImage avatarById(int id) const;
    [[nodiscard]] ActivityListModel *currentActivityModel() const;
    [[nodiscard]] QList<AccountApp *> appList() const;

    void addUser(const AccountStatePtr &user, bool isCurrent = false);

    // The modal question before an account is removed, styled like the program's dialogs.
    static std::unique_ptr<QMessageBox> removalBox(const QString &accountName);

signals:
    void addAccount();
    void currentUserChanged();
    void syncErrorUsersChanged();

public slots:
    void fetchCurrentActivityModel();
    void openCurrentAccountLocalFolder();
    void openCurrentAccountServer();
    void openCurrentAccountFolderFromTrayInfo(const QString &fullRemotePath);
    void openCurrentAccountFeaturedApp();
    void refreshSyncErrorUsers();
    void setCurrentUserId(int id);
    void login(int id);
    void logout(int id);
    void removeAccount(int id);

private:
    UserModel();

    [[nodiscard]] bool isValidRow(int id) const { return id >= 0 && id < _users.size(); }
    void buildUserList();
    void initUserList();
    void updateSyncErrorUsers();
    [[nodiscard]] static bool userHasSyncError(const User *user);
    void emitDataChanged(const User *user, const QList<int> &roles);
    // Takes the row out and picks the new current row.
    void dropRow(int id);
    void onAccountRemoved(AccountState *state);
    static void applyMessageBoxStyle(QMessageBox *box, QAbstractButton *primaryButton);

    QList<User *> _users;
    int _currentUserId = -1;
    bool _init = true;
    QList<int> _syncErrorUsers;
    // Set while removeAccount() removes the account itself, so that the registry's report
    // of the removal does not take a second row.
    AccountState *_removing = nullptr;
};

} // namespace TWC
