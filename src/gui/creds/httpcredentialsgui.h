#pragma once

#include "account/account.h"
#include "creds/httpcredentials.h"

namespace TWC {

// The program's password credentials. The library's credentials store and send the password;
// when the server refuses it, a password dialog asks the user for a new one.
class HttpCredentialsGui : public HttpCredentials
{
    Q_OBJECT

public:
    HttpCredentialsGui();
    HttpCredentialsGui(const QString &user, const QString &password, const QByteArray &clientCertBundle,
        const QByteArray &clientCertPassword);

    // Asks for a new password, if the server still takes one; asked() follows when the user
    // answered, or at once when the server wants another login.
    void askFromUser() override;

    // The link to the server's page where the user makes an app password; empty for servers
    // older than 11.
    static QString requestAppPasswordText(const Account *account);

private slots:
    void showDialog();
    void askFromUserAsync();
};

} // namespace TWC
