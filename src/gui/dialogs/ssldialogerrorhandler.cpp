/*
 * Decides on certificate errors of an account's replies. It refuses without a certificate list or
 * account, and refuses a host with an unexpired strict-transport-security policy. Otherwise it
 * asks an SslErrorDialog: when every error's certificate was approved before it accepts silently,
 * else it shows the dialog modally.
 */
#include "dialogs/ssldialogerrorhandler.h"

#include "account/account.h"
#include "dialogs/sslerrordialog.h"

#include <QHstsPolicy>
#include <QLoggingCategory>
#include <QNetworkAccessManager>

namespace TWC {

// The category is defined in sslerrordialog.cpp.
Q_DECLARE_LOGGING_CATEGORY(lcSslErrorDialog)

SslDialogErrorHandler::~SslDialogErrorHandler() = default;

bool SslDialogErrorHandler::handleErrors(QList<QSslError> errors, const QSslConfiguration &,
    QList<QSslCertificate> *certs, AccountPtr account)
{
    // The accepted certificates go into `certs`, so without it nothing can be accepted.
    if (!certs) {
        qCCritical(lcSslErrorDialog) << "Certs parameter required but is NULL!";
        return false;
    }
    if (!account) {
        return false;
    }

    // A host that asked for strict transport security gets no exception.
    if (const auto nam = account->networkAccessManager(); nam && nam->isStrictTransportSecurityEnabled()) {
        const QString host = account->url().host(QUrl::FullyDecoded);
        const auto policies = nam->strictTransportSecurityHosts();
        for (const auto &policy : policies) {
            // The account's host must match and the policy must be unexpired to refuse.
            if (policy.host(QUrl::FullyDecoded) == host && !policy.isExpired()) {
                qCInfo(lcSslErrorDialog) << "SSL certificate error, but HSTS is active. Rejecting connection.";
                return false;
            }
        }
    }

    SslErrorDialog dialog(account);
    // True when every error was skipped as approved, so no dialog appears.
    if (dialog.collectUnknownCertificates(errors)) {
        *certs = dialog.unknownCertificates();
        return true;
    }

    // Modal; the certificates are handed back only when OK was pressed with the trust box ticked.
    if (dialog.exec() == QDialog::Accepted && dialog.trustConnection()) {
        *certs = dialog.unknownCertificates();
        return true;
    }
    return false;
}

} // namespace TWC
