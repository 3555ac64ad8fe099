#pragma once

#include "creds/abstractcredentials.h"
#include "creds/keychainchunk.h"
#include "network/accessmanager.h"

#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>

class QAuthenticator;

namespace QKeychain {
class Job;
}

namespace TWC {

class WebFlowCredentials;
class WebFlowCredentialsDialog;

// The access manager of web-flow credentials: puts the Basic authorization and the client
// certificate on the account's own requests, and on no other.
class WebFlowCredentialsAccessManager : public AccessManager
{
    Q_OBJECT
public:
    WebFlowCredentialsAccessManager(const WebFlowCredentials *credentials, QObject *parent = nullptr);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;
    bool mayPresentClientCertificate(const QUrl &url) const override;

private:
    bool isAccountOrigin(const QUrl &url) const;

    // Turns null when the credentials are deleted; from then on nothing is added.
    QPointer<const WebFlowCredentials> _credentials;
};

// A login name and app password from a browser login, with an optional client certificate,
// its key and further CA certificates. The login name lives in the account's settings, the
// rest in the keychain, read and written one entry after the other. Owned by its account.
class WebFlowCredentials : public AbstractCredentials
{
    Q_OBJECT
    friend class WebFlowCredentialsAccessManager;

public:
    // Read from the keychain later.
    WebFlowCredentials();
    // Just obtained: ready at once.
    WebFlowCredentials(const QString &user, const QString &password,
        const QSslCertificate &certificate = QSslCertificate(), const QSslKey &key = QSslKey(),
        const QList<QSslCertificate> &caCertificates = QList<QSslCertificate>());
    // Closes the re-login dialog: it must not outlive the account it logs in.
    ~WebFlowCredentials() override;

    void setAccount(Account *account) override;
    QString authType() const override;
    QString user() const override;
    QString password() const override;
    QNetworkAccessManager *createQNAM() const override;
    bool ready() const override;
    void fetchFromKeychain(const QString &appName = QString()) override;
    // Opens the re-login dialog with the login the server offers now; asked() follows the
    // new login or the closing of the dialog.
    void askFromUser() override;
    bool stillValid(QNetworkReply *reply) override;
    void persist() override;
    void invalidateToken() override;
    void forgetSensitiveData() override;

    QSslCertificate clientSslCertificate() const { return _clientSslCertificate; }
    QSslKey clientSslKey() const { return _clientSslKey; }
    QList<QSslCertificate> clientSslCaCertificates() const { return _clientSslCaCertificates; }

private slots:
    void slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator);
    void slotFinished(QNetworkReply *reply);

    // A new login (user, app password), and the end of asking.
    void slotAskFromUserCredentialsProvided(const QString &user, const QString &pass, const QString &host);
    void slotAskFromUserCancelled();

    void slotReadClientCertPEMJobDone(TWC::KeychainChunk::ReadJob *readJob);
    void slotReadClientKeyPEMJobDone(TWC::KeychainChunk::ReadJob *readJob);
    void slotReadClientCaCertsPEMJobDone(TWC::KeychainChunk::ReadJob *readJob);
    void slotReadPasswordJobDone(QKeychain::Job *incomingJob);

    void slotWriteClientCertPEMJobDone(TWC::KeychainChunk::WriteJob *writeJob);
    void slotWriteClientKeyPEMJobDone(TWC::KeychainChunk::WriteJob *writeJob);
    void slotWriteClientCaCertsPEMJobDone(TWC::KeychainChunk::WriteJob *writeJob);
    void slotWriteJobDone(QKeychain::Job *job);

private:
    QString fetchUser();
    void fetchFromKeychainHelper();
    void readSingleClientCaCertPEM();
    void readPassword();
    void writeSingleClientCaCertPEM();
    void writePassword();
    void deleteKeychainEntries(bool oldKeychainEntries = false);

    QList<QSslCertificate> _clientSslCaCertificatesWriteQueue;
    QString _user;
    QString _password;
    QSslKey _clientSslKey;
    QSslCertificate _clientSslCertificate;
    QList<QSslCertificate> _clientSslCaCertificates;
    bool _ready = false;
    bool _credentialsValid = false;
    bool _keychainMigration = false;
    QString _keychainAppName;
    QPointer<WebFlowCredentialsDialog> _askDialog;
};

} // namespace TWC
