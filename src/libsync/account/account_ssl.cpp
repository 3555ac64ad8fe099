// The account's SSL configuration and its answer to certificate errors.

#include "account/account.h"

#include "network/abstractnetworkjob.h"
#include "config/theme.h"

#include <QDebug>
#include <QNetworkReply>
#include <QPointer>

#include <algorithm>

namespace TWC {

// ---- SSL configuration -----------------------------------------------------------------

QSslConfiguration Account::getOrCreateSslConfig() const
{
    if (!_sslConfiguration.isNull()) {
        return _sslConfiguration;
    }

    auto sslConfig = QSslConfiguration::defaultConfiguration();
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionTickets, false);
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionSharing, false);
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    sslConfig.setOcspStaplingEnabled(Theme::instance()->enableStaplingOCSP());
    return sslConfig;
}

// ---- SSL errors ------------------------------------------------------------------------

void Account::slotHandleSslErrors(QNetworkReply *reply, QList<QSslError> errors)
{
    const NetworkJobTimeoutPauser pauser(reply);

    QString out;
    QDebug(&out).noquote().nospace() << "SSL-Errors happened for url " << reply->url().toString();
    for (const auto &error : std::as_const(errors)) {
        QDebug(&out).noquote().nospace() << "\tError in " << error.certificate() << ":" << error.errorString() << "("
                                         << static_cast<int>(error.error()) << ")"
                                         << "\n";
    }

    qCInfo(lcAccount) << "ssl errors" << out;
    qCInfo(lcAccount) << reply->sslConfiguration().peerCertificateChain();

    // The user is asked about the account's own server only: a question about another host's
    // certificate would read as one about the account's host, and the answer would be stored
    // among the account's trusted certificates.
    if (!isOwnOrigin(reply->url())) {
        qCWarning(lcAccount) << out << "Not the account's own server, not asking:" << reply->url().host();
        return;
    }

    const bool allPreviouslyRejected = std::all_of(errors.cbegin(), errors.cend(),
        [this](const QSslError &error) { return _rejectedCertificates.contains(error.certificate()); });
    if (allPreviouslyRejected) {
        qCInfo(lcAccount) << out << "Certs not trusted by user decision, returning.";
        return;
    }

    if (!_sslErrorHandler) {
        qCWarning(lcAccount) << out << "called without valid SSL error handler for account" << url();
        return;
    }

    // The handler may run an event loop: keep the manager alive and notice a vanished reply.
    const auto networkAccessManager = _networkAccessManager;
    const QPointer<QNetworkReply> guardedReply(reply);

    QList<QSslCertificate> approvedCerts;
    if (_sslErrorHandler->handleErrors(errors, reply->sslConfiguration(), &approvedCerts, sharedFromThis())) {
        if (!guardedReply) {
            return;
        }

        if (!approvedCerts.isEmpty()) {
            addApprovedCerts(approvedCerts);
            emit wantsAccountSaved(sharedFromThis());

            qCInfo(lcAccount) << out << "Certs are known and trusted! This is not an actual error.";
        }

        guardedReply->ignoreSslErrors(errors);
    } else {
        if (!guardedReply) {
            return;
        }

        for (const auto &error : std::as_const(errors)) {
            if (!_rejectedCertificates.contains(error.certificate())) {
                _rejectedCertificates.append(error.certificate());
            }
        }
    }
}

} // namespace TWC
