#pragma once

// Basic authentication for the loopback test server's user, for the benchmarks that talk to
// it; nothing is stored anywhere.

#include "network/accessmanager.h"
#include "creds/abstractcredentials.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <functional>

namespace TWC {

class BenchAccessManager : public AccessManager
{
public:
    QByteArray authorization;
    // Sees every reply as it is created, e.g. to count the requests in flight.
    std::function<void(QNetworkReply *)> onReply;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        QNetworkRequest withAuth(request);
        withAuth.setRawHeader("Authorization", authorization);
        auto *reply = AccessManager::createRequest(op, withAuth, data);
        if (onReply) {
            onReply(reply);
        }
        return reply;
    }
};

class BenchCredentials : public AbstractCredentials
{
public:
    BenchCredentials(const QString &user, const QString &password, std::function<void(QNetworkReply *)> onReply = {})
        : _user(user)
        , _password(password)
        , _onReply(std::move(onReply))
    {
    }
    QString authType() const override { return QStringLiteral("http"); }
    QString user() const override { return _user; }
    QString password() const override { return _password; }
    QNetworkAccessManager *createQNAM() const override
    {
        auto *manager = new BenchAccessManager;
        manager->authorization = "Basic " + (_user + QLatin1Char(':') + _password).toUtf8().toBase64();
        manager->onReply = _onReply;
        return manager;
    }
    bool ready() const override { return true; }
    void fetchFromKeychain(const QString & = QString()) override { emit fetched(); }
    void askFromUser() override { emit asked(); }
    bool stillValid(QNetworkReply *) override { return true; }
    void persist() override { }
    void invalidateToken() override { }
    void forgetSensitiveData() override { }

private:
    QString _user;
    QString _password;
    std::function<void(QNetworkReply *)> _onReply;
};

// The "capabilities" object of an OCS capabilities answer, as the account takes it.
inline QVariantMap capabilitiesOfOcsAnswer(const QByteArray &body)
{
    return QJsonDocument::fromJson(body)
        .object()
        .value(QStringLiteral("ocs"))
        .toObject()
        .value(QStringLiteral("data"))
        .toObject()
        .value(QStringLiteral("capabilities"))
        .toObject()
        .toVariantMap();
}

} // namespace TWC
