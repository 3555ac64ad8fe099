/*
 * Declares the account registry as a singleton QObject. Because the constructor is private,
 * instance() is the only way to reach it. It holds shared pointers to account states and reports
 * changes through signals. The numbers of the AccountsRestoreResult values are fixed explicitly,
 * and Q_ENUM exposes them to the meta-object system. save, deleteAccount and shutdown are slots,
 * so signals can be connected to them directly.
 */
#pragma once

#include "accountstate.h"

#include <QList>
#include <QObject>

namespace TWC {

// The registry of configured accounts and the settings group "Accounts".
class AccountManager : public QObject
{
    Q_OBJECT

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

    AccountsRestoreResult restore(bool alsoRestoreLegacySettings = false);

    [[nodiscard]] QList<AccountStatePtr> accounts() const;
    // Returns the first state whose account display name equals name, or a null pointer.
    [[nodiscard]] AccountStatePtr account(const QString &name) const;

    AccountState *addAccount(const AccountPtr &account);
    static AccountPtr createAccount();

public slots:
    void save(bool saveCredentials = true);
    void deleteAccount(TWC::AccountState *account);
    void shutdown();

signals:
    void accountAdded(TWC::AccountState *account);
    void accountRemoved(TWC::AccountState *account);
    void accountSyncConnectionRemoved(TWC::AccountState *account);
    void removeAccountFolders(TWC::AccountState *account);
    void capabilitiesChanged();
    void accountListInitialized();

private:
    AccountManager() = default;

    // Kept in insertion order.
    QList<AccountStatePtr> _accounts;
};

} // namespace TWC
