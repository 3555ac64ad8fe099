#include "creds/httpcredentialsgui.h"

#include "utility.h"
#include "config/theme.h"
#include "creds/determineauthtypejob.h"
#include "widgets/guiutility.h"

#include <QInputDialog>
#include <QLabel>
#include <QTimer>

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
    if (!Utility::hasScreen()) {
        // Nobody can answer here: the account is told at once that nothing changed, and tries
        // the stored password again later.
        qCWarning(lcHttpCredentialsGui) << "The user must log in again to" << (_account ? _account->displayName() : QString())
                                        << "- the server refuses the stored password and nobody can be asked on this platform";
        emit asked();
        return;
    }
    // Later, so that the reply that found the password refused has finished first.
    QTimer::singleShot(100, this, &HttpCredentialsGui::askFromUserAsync);
}

void HttpCredentialsGui::askFromUserAsync()
{
    if (!_account) {
        emit asked();
        return;
    }
    // Only a server that still takes a password is asked for one; any other login must go
    // through the browser and cannot be answered here.
    auto *job = new DetermineAuthTypeJob(_account->sharedFromThis(), this);
    connect(job, &DetermineAuthTypeJob::authType, this, [this](DetermineAuthTypeJob::AuthType type) {
        if (type == DetermineAuthTypeJob::Basic) {
            showDialog();
        } else {
            qCWarning(lcHttpCredentialsGui) << "Bad http auth type:" << type;
            emit asked();
        }
    });
    job->start();
}

void HttpCredentialsGui::showDialog()
{
    QString msg = tr("Please enter %1 password:<br>"
                     "<br>"
                     "Username: %2<br>"
                     "Account: %3<br>")
                      .arg(Utility::escape(Theme::instance()->appNameGUI()), Utility::escape(_user),
                          Utility::escape(_account->displayName()));

    const QString requestToken = requestAppPasswordText(_account);
    if (!requestToken.isEmpty()) {
        msg += QLatin1String("<br>") + requestToken + QLatin1String("<br>");
    }

    if (!_fetchErrorString.isEmpty()) {
        msg += QLatin1String("<br>")
            + tr("Reading from keychain failed with error: \"%1\"").arg(Utility::escape(_fetchErrorString))
            + QLatin1String("<br>");
    }

    auto *dialog = new QInputDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose, true);
    dialog->setWindowTitle(tr("Enter Password"));
    dialog->setLabelText(msg);
    // The refused password is kept until a new one comes; it is the one the user last gave.
    dialog->setTextValue(_previousPassword.isEmpty() ? _password : _previousPassword);
    dialog->setTextEchoMode(QLineEdit::Password);
    if (auto *label = dialog->findChild<QLabel *>()) {
        label->setOpenExternalLinks(true);
        label->setTextFormat(Qt::RichText);
    }

    dialog->open();
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        if (result == QDialog::Accepted) {
            _password = dialog->textValue();
            _ready = true;
            persist();
        } else {
            // The server refused the password: ready again, it would be sent, refused and
            // asked for at once. Not ready, the account waits until the user logs in.
            _ready = false;
        }
        emit asked();
    });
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
