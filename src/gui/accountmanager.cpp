/*
 * Keeps a process-wide list of account states in memory only. addAccount wraps an account in a new
 * state, appends it and announces it. deleteAccount and shutdown take states out of the list and
 * then emit the removal signals. restore() reads no settings: it only announces the list as
 * initialized and always reports that no accounts were found.
 */
#include "accountmanager.h"

#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcAccountManager, "vantory.gui.account.manager", QtInfoMsg)

AccountManager *AccountManager::instance()
{
    // A function-local static, so every caller gets the same manager and it is built on first use.
    static AccountManager manager;
    return &manager;
}

AccountManager::~AccountManager() = default;

AccountManager::AccountsRestoreResult AccountManager::restore(bool)
{
    emit accountListInitialized();
    return AccountsNotFound;
}

QList<AccountStatePtr> AccountManager::accounts() const
{
    return _accounts;
}

AccountStatePtr AccountManager::account(const QString &name) const
{
    for (const auto &state : _accounts) {
        if (state->account()->displayName() == name)
            return state;
    }
    return {};
}

AccountState *AccountManager::addAccount(const AccountPtr &account)
{
    AccountStatePtr state(new AccountState(account));
    _accounts.append(state);
    emit accountAdded(state.data());
    return state.data();
}

AccountPtr AccountManager::createAccount()
{
    return Account::create();
}

void AccountManager::save(bool)
{
}

void AccountManager::deleteAccount(AccountState *account)
{
    for (qsizetype i = 0; i < _accounts.size(); ++i) {
        if (_accounts.at(i).data() != account)
            continue;
        // The local copy keeps the state alive while the signals hand its raw pointer to
        // receivers.
        const AccountStatePtr keep = _accounts.takeAt(i);
        emit accountSyncConnectionRemoved(account);
        emit accountRemoved(account);
        return;
    }
}

void AccountManager::shutdown()
{
    // The list is emptied before any signal, so receivers calling accounts() already see none.
    const auto states = std::exchange(_accounts, {});
    for (const auto &state : states) {
        emit accountRemoved(state.data());
        emit removeAccountFolders(state.data());
    }
}

} // namespace TWC
