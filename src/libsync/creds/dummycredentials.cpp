/*
 * Credentials that hold nothing and never fail: they are always ready and still valid, fetching
 * and asking emit their signals at once, persisting and forgetting do nothing, and requests go out
 * through a plain access manager.
 */
#include "creds/dummycredentials.h"

#include "network/accessmanager.h"

namespace TWC {

QString DummyCredentials::authType() const
{
    return QStringLiteral("dummy");
}

QString DummyCredentials::user() const
{
    return _user;
}

QString DummyCredentials::password() const
{
    // No caller asks a dummy for its secret.
    return _password;
}

QNetworkAccessManager *DummyCredentials::createQNAM() const
{
    return new AccessManager;
}

bool DummyCredentials::ready() const
{
    return true;
}

void DummyCredentials::fetchFromKeychain(const QString &)
{
    // The flag is set before fetched is emitted, so listeners already see it.
    _wasFetched = true;
    emit fetched();
}

void DummyCredentials::askFromUser()
{
    emit asked();
}

bool DummyCredentials::stillValid(QNetworkReply *)
{
    return true;
}

void DummyCredentials::persist()
{
}

void DummyCredentials::invalidateToken()
{
}

void DummyCredentials::forgetSensitiveData()
{
}

} // namespace TWC

#include "moc_dummycredentials.cpp"
