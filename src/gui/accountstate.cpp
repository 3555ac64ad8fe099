/*
 * Holds one account and the state it is in, and announces changes of that state. signIn() and
 * signOut() both go through setState(). setState() emits stateChanged() on every call, but emits
 * isConnectedChanged() only when Connected is entered or left. The account's settings come from
 * its own subgroup under "Accounts".
 */
#include "accountstate.h"

#include "config/configfile.h"

#include <QLoggingCategory>
#include <QSettings>

namespace TWC {

Q_LOGGING_CATEGORY(lcAccountState, "vantory.gui.account.state", QtInfoMsg)

AccountState::AccountState(AccountPtr account)
    : _account(std::move(account))
{
    // Registers the pointer type under the name "AccountState*", so signals and variants spelt
    // that way can carry it. This runs again for each state constructed.
    qRegisterMetaType<AccountState *>("AccountState*");
}

AccountState::~AccountState() = default;

AccountPtr AccountState::account() const
{
    return _account;
}

AccountState::State AccountState::state() const
{
    return _state;
}

QString AccountState::stateString(State state)
{
    switch (state) {
    case SignedOut:
        return tr("Signed out");
    case Disconnected:
        return tr("Disconnected");
    case Connected:
        return tr("Connected");
    case ServiceUnavailable:
        return tr("Service unavailable");
    case RedirectDetected:
        return tr("Redirect detected");
    case MaintenanceMode:
        return tr("Maintenance mode");
    case NetworkError:
        return tr("Network error");
    case ConfigurationError:
        return tr("Configuration error");
    case AskingCredentials:
        return tr("Asking Credentials");
    case NeedToSignTermsOfService:
        return tr("Need the user to accept the terms of service");
    }
    return tr("Unknown account state");
}

bool AccountState::isSignedOut() const
{
    return _state == SignedOut;
}

bool AccountState::isConnected() const
{
    return _state == Connected;
}

void AccountState::signOut()
{
    setState(SignedOut);
}

void AccountState::signIn()
{
    // Only a signed-out account moves on, to Disconnected; any other state is left as it is.
    if (_state == SignedOut)
        setState(Disconnected);
}

std::unique_ptr<QSettings> AccountState::settings()
{
    auto s = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    s->beginGroup(_account->id());
    return s;
}

void AccountState::checkConnectivity()
{
}

void AccountState::setState(State state)
{
    const bool wasConnected = _state == Connected;
    _state = state;
    if (wasConnected != (_state == Connected))
        emit isConnectedChanged();
    // Emitted even when the new state equals the old one.
    emit stateChanged(_state);
}

} // namespace TWC
