/*
 * Shared base of account credentials. It binds them to one account, declines by default to restart
 * failed jobs, and builds keychain entry keys from url, user and account id.
 */
#include "creds/abstractcredentials.h"

#include "asserts.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcCredentials, "vantory.sync.credentials", QtInfoMsg)

AbstractCredentials::AbstractCredentials() = default;

void AbstractCredentials::setAccount(Account *account)
{
    TWC_ENFORCE(!_account, "should only setAccount once");
    _account = account;
}

bool AbstractCredentials::retryIfNeeded(AbstractNetworkJob *)
{
    return false;
}

QString AbstractCredentials::keychainKey(const QString &url, const QString &user, const QString &accountId,
    const QString &)
{
    if (url.isEmpty()) {
        qCWarning(lcCredentials) << "Empty url in keyChain, error!";
        return {};
    }
    if (user.isEmpty()) {
        qCWarning(lcCredentials) << "Error: User is empty!";
        return {};
    }

    QString u = url;
    if (!u.endsWith(QLatin1Char('/'))) {
        u.append(QLatin1Char('/'));
    }

    QString key = user + QLatin1Char(':') + u;
    if (!accountId.isEmpty()) {
        key += QLatin1Char(':') + accountId;
    }
    return key;
}

} // namespace TWC

#include "moc_abstractcredentials.cpp"
