/*
 * Decides, without asking anyone, whether a reply with certificate errors may go on. It refuses
 * when either pointer is null, when the account's host has an unexpired strict-transport-security
 * policy, or when any error carries a null or unapproved certificate; otherwise it empties the
 * out-list and accepts.
 */
#include "ssldialogerrorhandler.h"

#include "account/account.h"

#include <QHstsPolicy>
#include <QLoggingCategory>
#include <QNetworkAccessManager>

namespace TWC {

Q_LOGGING_CATEGORY(lcSslErrorDialog, "vantory.gui.sslerrordialog", QtInfoMsg)

SslDialogErrorHandler::~SslDialogErrorHandler() = default;

bool SslDialogErrorHandler::handleErrors(QList<QSslError> errors, const QSslConfiguration &,
    QList<QSslCertificate> *certs, AccountPtr account)
{
    // A null out-list is logged as critical, while a null account is refused without a log line.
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
            // Both hosts are compared fully decoded, as exact strings, and expired policies are
            // passed over.
            if (policy.host(QUrl::FullyDecoded) == host && !policy.isExpired()) {
                qCInfo(lcSslErrorDialog) << "SSL certificate error, but HSTS is active. Rejecting connection.";
                return false;
            }
        }
    }

    // Nobody can be asked: only certificates approved before let the connection go on.
    const auto approved = account->approvedCerts();
    // An empty error list passes this loop untouched, so it ends in acceptance.
    for (const auto &error : std::as_const(errors)) {
        if (error.certificate().isNull() || !approved.contains(error.certificate())) {
            qCWarning(lcSslErrorDialog) << "Refusing a certificate nobody approved:" << error.errorString();
            return false;
        }
    }
    certs->clear();
    return true;
}

} // namespace TWC
