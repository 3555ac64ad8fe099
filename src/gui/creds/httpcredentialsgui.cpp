#include "creds/httpcredentialsgui.h"

#include "widgets/guiutility.h"

#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcHttpCredentialsGui, "vantory.sync.credentials.http.gui", QtInfoMsg)

HttpCredentialsGui::HttpCredentialsGui() = default;

HttpCredentialsGui::HttpCredentialsGui(const QString &user, const QString &password,
    const QByteArray &clientCertBundle, const QByteArray &clientCertPassword)
    : HttpCredentials(user, password, clientCertBundle, clientCertPassword)
{
}

void HttpCredentialsGui::askFromUser()
{
    const QString name = _account ? _account->displayName() : QString();
    if (!Utility::hasScreen()) {
        // Nobody can answer here: the account is told at once that nothing changed, and tries
        // the stored password again later.
        qCWarning(lcHttpCredentialsGui) << "The user must log in again to" << name
                                        << "- the server refuses the stored password and nobody can be asked on this platform";
        emit asked();
        return;
    }
    qCWarning(lcHttpCredentialsGui) << "The user must log in again to" << name << "- the account waits for new credentials";
}

QString HttpCredentialsGui::requestAppPasswordText(const Account *account)
{
    const int version = account->serverVersionInt();
    QString url = account->url().toString();
    if (url.endsWith(QLatin1Char('/'))) {
        url.chop(1);
    }

    if (version >= Account::makeServerVersion(13, 0, 0)) {
        url += QLatin1String("/index.php/settings/user/security");
    } else if (version >= Account::makeServerVersion(12, 0, 0)) {
        url += QLatin1String("/index.php/settings/personal#security");
    } else if (version >= Account::makeServerVersion(11, 0, 0)) {
        url += QLatin1String("/index.php/settings/user/security#security");
    } else {
        return {};
    }

    return tr("<a href=\"%1\">Click here</a> to request an app password from the web interface.").arg(url);
}

} // namespace TWC

#include "moc_httpcredentialsgui.cpp"
