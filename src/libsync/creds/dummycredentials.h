#pragma once

#include "creds/abstractcredentials.h"

namespace TWC {

// Credentials that hold nothing: accounts of an unknown credential type still get a
// working, unauthenticated access manager.
class TWC_SYNC_EXPORT DummyCredentials : public AbstractCredentials
{
    Q_OBJECT

public:
    QString authType() const override;
    QString user() const override;
    QString password() const override;
    QNetworkAccessManager *createQNAM() const override;
    bool ready() const override;
    void fetchFromKeychain(const QString &appName = QString()) override;
    void askFromUser() override;
    bool stillValid(QNetworkReply *reply) override;
    void persist() override;
    void invalidateToken() override;
    void forgetSensitiveData() override;

    QString _user;
    QString _password;
};

} // namespace TWC
