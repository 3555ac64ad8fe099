/*
 * Fetches the user's id, display name and quota for one account from the server's user endpoint,
 * and the avatar if asked, and keeps them current with one single-shot timer. setActive() and
 * account state changes go through slotAccountStateChanged(), which uses canGetInfo() to decide
 * whether fetching may go on and when the next request is due. slotFetchInfo() sends the request.
 * slotUpdateLastInfo() stores the answer and rearms the timer for the refresh interval, while
 * slotRequestFailed() rearms it for the shorter retry. The timings live in one file-level variable
 * shared by every instance.
 */
#include "accounts/userinfo.h"

#include "accounts/accountstate.h"
#include "creds/abstractcredentials.h"
#include "network/avatarjob.h"
#include "ocs/jsonapijob.h"

#include <QJsonObject>
#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcUserInfo, "vantory.gui.userinfo", QtInfoMsg)

namespace {
    // Shared by all instances: setTimings() affects each of them from its next timer start on.
    UserInfo::Timings currentTimings;
    const int avatarSize = 128;
}

UserInfo::Timings UserInfo::timings()
{
    return currentTimings;
}

void UserInfo::setTimings(const Timings &timings)
{
    currentTimings = timings;
}

UserInfo::UserInfo(AccountState *accountState, bool allowDisconnectedAccountState, bool fetchAvatarImage,
    QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _allowDisconnectedAccountState(allowDisconnectedAccountState)
    , _fetchAvatarImage(fetchAvatarImage)
{
    connect(accountState, &AccountState::stateChanged, this, &UserInfo::slotAccountStateChanged);
    connect(&_jobRestartTimer, &QTimer::timeout, this, &UserInfo::slotFetchInfo);
    _jobRestartTimer.setSingleShot(true);
}

void UserInfo::setActive(bool active)
{
    _active = active;
    slotAccountStateChanged();
}

void UserInfo::slotAccountStateChanged()
{
    if (!canGetInfo()) {
        _jobRestartTimer.stop();
        return;
    }
    // The next fetch is timed from the last answer. With refresh at 30000 ms and an answer 12000
    // ms ago, the timer is set to 18000 ms. With no answer yet, elapsed equals refresh and the
    // fetch happens at once.
    const auto refresh = static_cast<int>(currentTimings.refresh.count());
    const auto elapsed = _lastInfoReceived.isValid()
        ? static_cast<int>(_lastInfoReceived.msecsTo(QDateTime::currentDateTime()))
        : refresh;
    if (elapsed >= refresh) {
        slotFetchInfo();
    } else {
        _jobRestartTimer.start(refresh - elapsed);
    }
}

void UserInfo::slotRequestFailed()
{
    // Zeroing the remembered quota makes the next successful answer emit quotaUpdated() again,
    // unless its numbers are zero too.
    _lastQuotaTotalBytes = 0;
    _lastQuotaUsedBytes = 0;
    _jobRestartTimer.start(currentTimings.retryAfterFailure);
    emit fetchFailed(Failure::RequestFailed);
}

bool UserInfo::canGetInfo() const
{
    if (!_accountState || !_active) {
        return false;
    }
    const AccountPtr account = _accountState->account();
    if (!account || account->isPublicShareLink()) {
        return false;
    }
    return (_accountState->isConnected() || _allowDisconnectedAccountState) && account->credentials()
        && account->credentials()->ready();
}

void UserInfo::slotFetchInfo()
{
    if (!canGetInfo()) {
        return;
    }
    // A job still running is dropped for the new one; deleteLater() defers its deletion to the
    // event loop rather than deleting it on the spot.
    if (_job) {
        _job->deleteLater();
    }

    const AccountPtr account = _accountState->account();
    _job = new JsonApiJob(account, QStringLiteral("ocs/v1.php/cloud/user"), this);
    _job->setTimeout(currentTimings.requestTimeout.count());
    // The job answers every request with one document, a null one after a failure (its time-out
    // included); a failure must never pass for an answer.
    connect(_job.data(), &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        // Only status 100 or 200 with a non-null document counts as an answer; anything else arms
        // the retry timer and emits fetchFailed().
        if (json.isNull() || (statusCode != 100 && statusCode != 200)) {
            qCWarning(lcUserInfo) << "The user request failed with status" << statusCode;
            slotRequestFailed();
            return;
        }
        slotUpdateLastInfo(json);
    });
    _job->start();
}

void UserInfo::slotUpdateLastInfo(const QJsonDocument &json)
{
    if (!_accountState) {
        return;
    }
    const AccountPtr account = _accountState->account();
    if (!account) {
        return;
    }
    const auto data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();

    const QString userId = data.value(QLatin1String("id")).toString();
    // The id check ignores case. An empty id skips the check and leaves davUser as it was.
    if (!userId.isEmpty() && userId.compare(account->davUser(), Qt::CaseInsensitive) != 0) {
        qCInfo(lcUserInfo) << "Authenticated with the wrong user! Please login with the account:" << account->prettyName();
        emit fetchFailed(Failure::WrongUser);
        // Through the account state, so that a check that reports the same refusal does not
        // ask the user a second time.
        if (_accountState) {
            _accountState->handleInvalidCredentials();
        }
        return;
    }
    if (!userId.isEmpty()) {
        account->setDavUser(userId);
    }
    const QString displayName = data.value(QLatin1String("display-name")).toString();
    if (!displayName.isEmpty()) {
        account->setDavDisplayName(displayName);
    }

    const auto quota = data.value(QLatin1String("quota")).toObject();
    // JSON numbers arrive as doubles and are truncated to whole bytes; a missing field reads as 0.
    const auto used = static_cast<qint64>(quota.value(QLatin1String("used")).toDouble());
    const auto total = static_cast<qint64>(quota.value(QLatin1String("quota")).toDouble());
    if (!_lastInfoReceived.isValid() || _lastQuotaUsedBytes != used || _lastQuotaTotalBytes != total) {
        _lastQuotaUsedBytes = used;
        _lastQuotaTotalBytes = total;
        emit quotaUpdated(_lastQuotaTotalBytes, _lastQuotaUsedBytes);
    }

    // Besides timing the next refresh, _lastInfoReceived lets slotAccountStateChanged() work out
    // how much of the interval is left.
    _jobRestartTimer.start(currentTimings.refresh);
    _lastInfoReceived = QDateTime::currentDateTime();

    // When the avatar is fetched, fetchedLastInfo() waits for slotAvatarImage(). If the avatar job
    // never emits avatarPixmap, fetchedLastInfo() is not emitted for this answer.
    if (_fetchAvatarImage && !account->isPublicShareLink()) {
        auto job = new AvatarJob(account, account->davUser(), avatarSize, this);
        job->setTimeout(currentTimings.requestTimeout.count());
        connect(job, &AvatarJob::avatarPixmap, this, &UserInfo::slotAvatarImage);
        job->start();
    } else {
        emit fetchedLastInfo(this);
    }
}

void UserInfo::slotAvatarImage(const QImage &img)
{
    // The account state or its account may be gone by the time the image arrives.
    if (!_accountState || !_accountState->account()) {
        return;
    }
    _accountState->account()->setAvatar(img);
    emit fetchedLastInfo(this);
}

} // namespace TWC

#include "moc_userinfo.cpp"
