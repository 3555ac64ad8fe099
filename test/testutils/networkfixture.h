#pragma once

// What the network tests share: credentials that log in to the loopback test server the way
// the password credentials do, an account made for a server, and waiting for jobs.

#include "waiting.h"
#include "network/accessmanager.h"
#include "account/account.h"
#include "creds/abstractcredentials.h"
#include "testserver.h"

#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QTest>

#include <functional>

namespace NetworkFixture {

// Adds Basic authorization unless the request is marked as credential-free.
class PasswordAccessManager : public TWC::AccessManager
{
public:
    QByteArray authorization;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        QNetworkRequest req(request);
        if (!req.attribute(QNetworkRequest::User).toBool() && !authorization.isEmpty()) {
            req.setRawHeader("Authorization", authorization);
        }
        return TWC::AccessManager::createRequest(op, req, data);
    }
};

class PasswordCredentials : public TWC::AbstractCredentials
{
public:
    PasswordCredentials(const QString &user, const QString &password)
        : _user(user)
        , _password(password)
    {
    }

    QString authType() const override { return QStringLiteral("http"); }
    QString user() const override { return _user; }
    QString password() const override { return _password; }
    QNetworkAccessManager *createQNAM() const override
    {
        auto manager = new PasswordAccessManager;
        manager->authorization = "Basic " + (_user + QLatin1Char(':') + _password).toUtf8().toBase64();
        return manager;
    }
    bool ready() const override { return true; }
    void fetchFromKeychain(const QString & = QString()) override
    {
        _wasFetched = true;
        emit fetched();
    }
    void askFromUser() override { emit asked(); }
    bool stillValid(QNetworkReply *reply) override
    {
        return reply->error() != QNetworkReply::AuthenticationRequiredError;
    }
    void persist() override { }
    void invalidateToken() override { }
    void forgetSensitiveData() override { }
    bool retryIfNeeded(TWC::AbstractNetworkJob *job) override { return retryHook ? retryHook(job) : false; }

    std::function<bool(TWC::AbstractNetworkJob *)> retryHook;

private:
    QString _user;
    QString _password;
};

// An account of the server's first user (or of `user` with a chosen password), trusting the
// server's certificate when it speaks TLS.
inline TWC::AccountPtr makeAccount(TestUtils::TestServer &server, const QString &user = QString(),
    const QString &password = QString())
{
    const QString name = user.isEmpty() ? server.user() : user;
    auto account = TWC::Account::create();
    account->setUrl(server.url());
    account->setDavUser(name);
    account->setCredentials(new PasswordCredentials(name, password.isEmpty() ? server.password(name) : password));
    if (!server.certificate().isNull()) {
        auto config = account->getOrCreateSslConfig();
        config.setCaCertificates({ server.certificate() });
        account->setSslConfiguration(config);
    }
    return account;
}

// Waits until the object is gone (jobs delete themselves after their result, deferred, so a
// pointer taken right after creating a job is still good here).
inline bool waitForDeletion(QObject *job, int timeoutMs = TestUtils::scaledMs(15000))
{
    const QPointer<QObject> object(job);
    return QTest::qWaitFor([&object] { return object.isNull(); }, timeoutMs);
}

inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs = TestUtils::scaledMs(15000))
{
    return QTest::qWaitFor(condition, timeoutMs);
}

} // namespace NetworkFixture
