#pragma once

#include "network/accessmanager.h"
#include "creds/abstractcredentials.h"

#include <QByteArray>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace QKeychain {
class Job;
class ReadPasswordJob;
}

class QAuthenticator;

namespace TWC {

class HttpCredentials;

// The access manager of password credentials: puts the Basic authorization and the client
// certificate on the account's own requests, and on no other.
class TWC_SYNC_EXPORT HttpCredentialsAccessManager : public AccessManager
{
    Q_OBJECT
public:
    HttpCredentialsAccessManager(const HttpCredentials *credentials, QObject *parent = nullptr);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;
    bool mayPresentClientCertificate(const QUrl &url) const override;

private:
    bool isAccountOrigin(const QUrl &url) const;

    // Turns null when the credentials are deleted; from then on nothing is added.
    QPointer<const HttpCredentials> _credentials;
};

// User name and password (or app password), sent as HTTP Basic authorization, with an
// optional TLS client certificate. The user name and the certificate bundle live in the
// account's settings, the secrets in the keychain. Asking the user is left to the client
// program's subclass.
class TWC_SYNC_EXPORT HttpCredentials : public AbstractCredentials
{
    Q_OBJECT
    friend class HttpCredentialsAccessManager;

public:
    // Credentials to be loaded from the keychain.
    HttpCredentials();
    // Credentials just entered: ready at once. The bundle (PKCS#12) and its pass phrase may
    // be empty; a bundle is unpacked here.
    HttpCredentials(const QString &user, const QString &password, const QByteArray &clientCertBundle = QByteArray(),
        const QByteArray &clientCertPassword = QByteArray());

    void setAccount(Account *account) override;
    QString authType() const override;
    QString user() const override;
    QString password() const override;
    QNetworkAccessManager *createQNAM() const override;
    bool ready() const override;
    void fetchFromKeychain(const QString &appName = QString()) override;
    bool stillValid(QNetworkReply *reply) override;
    void persist() override;
    void invalidateToken() override;
    void forgetSensitiveData() override;
    bool retryIfNeeded(AbstractNetworkJob *job) override;
    virtual bool sslIsTrusted() { return false; }

    // The user name from the account's settings.
    QString fetchUser();

    QString previousPassword() const { return _previousPassword; }
    // The text of the last failed password read; empty when the entry was just missing.
    QString fetchErrorString() const { return _fetchErrorString; }
    QSslCertificate clientSslCertificate() const { return _clientSslCertificate; }
    QSslKey clientSslKey() const { return _clientSslKey; }

private slots:
    void slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator);

    void slotReadClientCertPasswordJobDone(QKeychain::Job *job);
    void slotReadClientCertPEMJobDone(QKeychain::Job *job);
    void slotReadClientKeyPEMJobDone(QKeychain::Job *job);
    void slotReadPasswordFromKeychain();
    void slotReadJobDone(QKeychain::Job *job);

    void slotWriteClientCertPasswordJobDone(QKeychain::Job *job);
    void slotWriteClientCertPEMJobDone(QKeychain::Job *job);
    void slotWriteClientKeyPEMJobDone(QKeychain::Job *job);
    void slotWritePasswordToKeychain();
    void slotWriteJobDone(QKeychain::Job *job);

protected:
    // Reads the chain at the current keys, or at the legacy ones while _legacyLocations is set.
    void fetchFromKeychainHelper();
    void deleteOldKeychainEntries();
    // True when a delayed retry of the whole chain was scheduled instead.
    bool keychainUnavailableRetryLater(QKeychain::ReadPasswordJob *job);
    bool unpackClientCertBundle();

    QString _user;
    QString _password;
    QString _previousPassword;
    QString _fetchErrorString;
    bool _ready = false;
    QByteArray _clientCertBundle;
    QByteArray _clientCertPassword;
    QSslKey _clientSslKey;
    QSslCertificate _clientSslCertificate;
    bool _legacyLocations = false;
    bool _retryWhenUnavailable = true;

private:
    // The key of an entry of these credentials: at the account id, or at the legacy location.
    QString entryKey(const QString &name, bool legacyLocation) const;
    void startRead(const QString &name, bool legacyLocation, void (HttpCredentials::*slot)(QKeychain::Job *));
    void startWrite(const QString &name, const QByteArray &data, void (HttpCredentials::*slot)(QKeychain::Job *));
    void startDelete(const QString &key);
};

} // namespace TWC
