#pragma once

#include "account/account.h"
#include "creds/httpcredentials.h"

namespace TWC {

// The program's password credentials. The library's credentials store and send the password;
// when the server refuses it, the user has to log in again, which this build only reports.
class HttpCredentialsGui : public HttpCredentials
{
    Q_OBJECT

public:
    HttpCredentialsGui();
    HttpCredentialsGui(const QString &user, const QString &password, const QByteArray &clientCertBundle,
        const QByteArray &clientCertPassword);

    // Leaves the account waiting for new credentials: asked() follows only a new login. On a
    // platform without a screen nobody can log in, so asked() follows at once with the
    // credentials unchanged.
    void askFromUser() override;

    // The link to the server's page where the user makes an app password; empty for servers
    // older than 11.
    static QString requestAppPasswordText(const Account *account);
};

} // namespace TWC
