/*
 * Polls the chat app's call endpoint while checking is on. setChecking(true) starts a repeating
 * status timer and a one-shot notification timer. Each status tick starts a JsonApiJob unless one
 * is still pending. The answer is scanned for the user's own id. Checking stops and stopNotifying
 * is emitted when the call has no participants, the user is among them, or the notification timer
 * runs out. Setting a token or an account calls reset().
 */
#include "userstatus/callstatechecker.h"

#include "accounts/accountstate.h"
#include "creds/abstractcredentials.h"
#include "ocs/jsonapijob.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrl>

namespace TWC {

Q_LOGGING_CATEGORY(lcCallStateChecker, "vantory.gui.callstatechecker", QtInfoMsg)

namespace {

constexpr std::chrono::milliseconds statusCheckInterval { 5000 };
constexpr std::chrono::milliseconds notificationTimeout { 60000 };

const QString callPathPrefix = QStringLiteral("ocs/v2.php/apps/kalvet/");

} // namespace

CallStateChecker::CallStateChecker(QObject *parent)
    : QObject(parent)
{
    // Defaults of 5 s per poll and 60 s before ringing stops; setIntervals can replace both.
    _statusCheckTimer.setInterval(statusCheckInterval);
    connect(&_statusCheckTimer, &QTimer::timeout, this, &CallStateChecker::slotStatusCheckTimerElapsed);
    _notificationTimer.setInterval(notificationTimeout);
    _notificationTimer.setSingleShot(true);
    connect(&_notificationTimer, &QTimer::timeout, this, &CallStateChecker::slotNotificationTimerElapsed);
}

void CallStateChecker::setIntervals(std::chrono::milliseconds statusCheck, std::chrono::milliseconds notification)
{
    _statusCheckTimer.setInterval(statusCheck);
    _notificationTimer.setInterval(notification);
}

void CallStateChecker::setToken(const QString &token)
{
    _token = token;
    emit tokenChanged();
    // reset() turns checking on even if it was off, so setting a token starts polling.
    reset();
}

void CallStateChecker::setAccountState(AccountState *accountState)
{
    _accountState = accountState;
    emit accountStateChanged();
    reset();
}

void CallStateChecker::setChecking(bool checking)
{
    if (checking) {
        qCInfo(lcCallStateChecker) << "Starting to check state of call with token:" << _token;
        // Each start runs the notification timeout again from its full length.
        _notificationTimer.start();
        _statusCheckTimer.start();
    } else {
        qCInfo(lcCallStateChecker) << "Stopping checking of call state for call with token:" << _token;
        _statusCheckTimer.stop();
        _notificationTimer.stop();
        // A request in flight is not cancelled; its answer is still read.
        _callStateJob.clear();
    }
    // checkingChanged is emitted even when the value did not change.
    _checking = checking;
    emit checkingChanged();
}

void CallStateChecker::reset()
{
    qCInfo(lcCallStateChecker) << "Resetting call check";
    setChecking(false);
    setChecking(true);
}

void CallStateChecker::slotStatusCheckTimerElapsed()
{
    // One request at a time: a slow server skips ticks instead of piling them up.
    if (!_callStateJob) {
        startCallStateCheck();
    }
}

void CallStateChecker::slotNotificationTimerElapsed()
{
    qCInfo(lcCallStateChecker) << "Notification timer elapsed, stopping call checking of call with token:" << _token;
    setChecking(false);
    emit stopNotifying();
}

void CallStateChecker::startCallStateCheck()
{
    // With no account state, the account reads as null.
    const auto account = _accountState ? _accountState->account() : AccountPtr();
    // Any missing piece skips only this tick; the next tick tries again.
    if (!_accountState || !_accountState->isConnected() || !account || !account->credentials()
        || !account->credentials()->ready()) {
        qCInfo(lcCallStateChecker) << "Could not connect, can't check call state.";
        return;
    }
    if (_token.isEmpty()) {
        qCInfo(lcCallStateChecker) << "No call token set, can't check without it.";
        return;
    }
    qCInfo(lcCallStateChecker) << "Checking state of call with token:" << _token;
    // The token is one path segment whatever it holds: a "/" or "?" in it stays data.
    const auto apiVersion = serverIsAtLeast22() ? QStringLiteral("api/v4/call/") : QStringLiteral("api/v1/call/");
    // Example: token "ab/c" on a version 22 server gives path
    // "ocs/v2.php/apps/kalvet/api/v4/call/ab%2Fc".
    _callStateJob = new JsonApiJob(account, callPathPrefix + apiVersion + QString::fromLatin1(QUrl::toPercentEncoding(_token)), this);
    _callStateJob->setPathEncoded(true);
    // The QPointer empties itself once the job object is destroyed, which lets the next tick start
    // a new request.
    connect(_callStateJob.data(), &JsonApiJob::jsonReceived, this, &CallStateChecker::slotCallStateReceived);
    _callStateJob->start();
}

bool CallStateChecker::serverIsAtLeast22() const
{
    if (!_accountState || !_accountState->account()) {
        return false;
    }
    // Servers from 22.0.0 on get the v4 call API and "actorId"; older ones get v1 and "userId".
    return _accountState->account()->serverVersionInt() >= Account::makeServerVersion(22, 0, 0);
}

void CallStateChecker::slotCallStateReceived(const QJsonDocument &json, int statusCode)
{
    // A failed answer changes nothing, and polling goes on.
    if (statusCode != 200) {
        qCInfo(lcCallStateChecker) << "Failed to retrieve call state data. Server returned status code: " << statusCode;
        return;
    }
    const auto participants = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
    // A missing "ocs" or "data" also reads as an empty array, so it too ends the notification.
    if (participants.isEmpty()) {
        qCInfo(lcCallStateChecker) << "Call has no participants and has therefore been abandoned.";
        emit stopNotifying();
        setChecking(false);
        return;
    }
    const auto idKey = serverIsAtLeast22() ? QStringLiteral("actorId") : QStringLiteral("userId");
    const auto ownId = _accountState && _accountState->account() ? _accountState->account()->davUser() : QString();
    for (const auto &participant : participants) {
        // An empty own id never matches, so such an account keeps ringing until the notification
        // timer ends.
        if (!ownId.isEmpty() && participant.toObject().value(idKey).toString() == ownId) {
            qCInfo(lcCallStateChecker) << "Found own account ID in participants list, meaning call has been joined.";
            emit stopNotifying();
            setChecking(false);
            return;
        }
    }
}

} // namespace TWC

#include "moc_callstatechecker.cpp"
