#pragma once

#include "accounts/accountstate.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>

class QSettings;

namespace TWC {

// The registry of configured accounts and the only reader and writer of the settings group
// "Accounts". One per process (instance()); it holds the owning references of the account
// states and lets them go at shutdown().
class AccountManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool forceLegacyImport READ forceLegacyImport WRITE setForceLegacyImport NOTIFY forceLegacyImportChanged)

public:
    enum AccountsRestoreResult {
        AccountsRestoreFailure = 0,
        AccountsNotFound = 1,
        AccountsRestoreSuccess = 2,
        AccountsRestoreSuccessFromLegacyVersion = 3,
        AccountsRestoreSuccessWithSkipped = 4,
    };
    Q_ENUM(AccountsRestoreResult)

    static AccountManager *instance();
    ~AccountManager() override;

    // The argument is accepted and not used: accounts of older clients are not imported.
    AccountsRestoreResult restore(bool alsoRestoreLegacySettings = false);

    [[nodiscard]] QList<AccountStatePtr> accounts() const;
    // By Account::displayName(), which carries the port unless it is 80 or 443.
    [[nodiscard]] AccountStatePtr account(const QString &name) const;
    // By "<dav user>@<host>", with ":<port>" compared only when the id names one.
    [[nodiscard]] AccountStatePtr accountFromUserId(const QString &id) const;

    AccountState *addAccount(const AccountPtr &account);
    static AccountPtr createAccount();

    // Appends the groups a newer client wrote: the whole group to delete, single accounts to
    // ignore.
    static void backwardMigrationSettingsKeys(QStringList *groupsToDelete, QStringList *groupsToIgnore);

    [[nodiscard]] bool forceLegacyImport() const { return _forceLegacyImport; }

public slots:
    void save(bool saveCredentials = true);
    // Writes one account's group; its credentials are not persisted.
    void saveAccount(const TWC::AccountPtr &newAccountData);
    void saveAccountState(TWC::AccountState *a);
    void deleteAccount(TWC::AccountState *account);
    void shutdown();
    void setForceLegacyImport(bool forceLegacyImport);

signals:
    void accountAdded(TWC::AccountState *account);
    void accountRemoved(TWC::AccountState *account);
    void accountSyncConnectionRemoved(TWC::AccountState *account);
    void removeAccountFolders(TWC::AccountState *account);
    void forceLegacyImportChanged();
    void capabilitiesChanged();
    void accountListInitialized();

private:
    AccountManager() = default;

    // Null when the group has no URL.
    AccountPtr loadAccountHelper(QSettings &settings);
    void saveAccountHelper(const AccountPtr &account, QSettings &settings, bool saveCredentials = true);
    void migrateNetworkSettings(const AccountPtr &account, const QSettings &settings);
    void addAccountState(AccountState *accountState);
    [[nodiscard]] bool isAccountIdFree(const QString &id) const;
    [[nodiscard]] QString nextFreeAccountId() const;
    void updateSubscriptionSetting();
    void updateEnterpriseChannelSetting();

    QList<AccountStatePtr> _accounts;
    // Ids of accounts a newer client wrote: never handed to a new account.
    QSet<QString> _blockedAccountIds;
    bool _forceLegacyImport = false;
};

} // namespace TWC
