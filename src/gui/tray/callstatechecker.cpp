/*
 * Property holder for the call notification window. Each setter stores a new value and emits its
 * change signal; setting the current value emits nothing.
 */
#include "tray/callstatechecker.h"

#include "accounts/accountstate.h"

namespace TWC {

CallStateChecker::CallStateChecker(QObject *parent)
    : QObject(parent)
{
}

void CallStateChecker::setToken(const QString &token)
{
    if (_token != token) {
        _token = token;
        emit tokenChanged();
    }
}

void CallStateChecker::setAccountState(AccountState *state)
{
    if (_accountState != state) {
        _accountState = state;
        emit accountStateChanged();
    }
}

void CallStateChecker::setChecking(bool checking)
{
    if (_checking != checking) {
        _checking = checking;
        emit checkingChanged();
    }
}

} // namespace TWC

#include "moc_callstatechecker.cpp"
