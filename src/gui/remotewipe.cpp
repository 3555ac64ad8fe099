/*
 * When the account reports an app password, this code hands the account back to its AccountState
 * so that new credentials are asked for; wipe completion is only logged. The constructor connects
 * the account's appPasswordRetrieved signal to startCheckJobWithAppPassword. That slot finds the
 * matching state by searching the account manager's list.
 */
#include "remotewipe.h"

#include "accountmanager.h"
#include "accountstate.h"

#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcRemoteWipe, "vantory.gui.remotewipe", QtInfoMsg)

RemoteWipe::RemoteWipe(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
    // A null account gets no connection, so this object then never receives that signal.
    if (_account) {
        connect(_account.data(), &Account::appPasswordRetrieved, this, &RemoteWipe::startCheckJobWithAppPassword);
    }
}

AccountState *RemoteWipe::accountState() const
{
    // By the account itself: two accounts may carry the same display name.
    const auto accounts = AccountManager::instance()->accounts();
    // Matches on the shared account pointer itself; null entries in the manager's list are
    // skipped.
    for (const auto &state : accounts) {
        if (state && state->account() == _account) {
            return state.data();
        }
    }
    // Returned when the account is not, or no longer, registered with the manager.
    return nullptr;
}

void RemoteWipe::startCheckJobWithAppPassword(QString appPassword)
{
    // The password value is not used in any way.
    Q_UNUSED(appPassword)
    const auto state = accountState();
    if (!state) {
        qCWarning(lcRemoteWipe) << "No account state for" << (_account ? _account->displayName() : QString())
                                << "to hand the refused credentials to";
        return;
    }
    // No wipe was ordered: the account asks for new credentials.
    state->handleInvalidCredentials();
}

void RemoteWipe::slotWipeDone(AccountState *accountState, bool dataWiped)
{
    // The given state is compared with this account only to fill in the log line; nothing is sent
    // to the server.
    const bool isCurrentAccount = accountState && accountState->account() == _account;
    qCWarning(lcRemoteWipe).nospace() << "will not notify server about wipe success dataWiped=" << dataWiped
                                      << " isCurrentAccount=" << isCurrentAccount;
}

} // namespace TWC

#include "moc_remotewipe.cpp"
