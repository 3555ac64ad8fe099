#pragma once

// Shared by the end-to-end-encryption API jobs of this folder; not part of the library's
// interface.

#include "account/account.h"
#include "account/capabilities.h"
#include "network/abstractnetworkjob.h"

#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QUrl>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcCseJob)

namespace EncryptionApi {

    inline const QByteArray signatureHeader = QByteArrayLiteral("X-VY-E2EE-SIGNATURE");
    inline const QByteArray tokenHeader = QByteArrayLiteral("e2e-token");
    inline const QByteArray counterHeader = QByteArrayLiteral("X-VY-E2EE-COUNTER");

    // The newer API carries tokens and signatures in headers; read when a request is built.
    inline bool isApi2(const AccountPtr &account)
    {
        return account && account->capabilities().clientSideEncryptionVersion() >= 2.0;
    }

    inline QNetworkRequest newRequest()
    {
        QNetworkRequest request;
        request.setRawHeader(QByteArrayLiteral("OCS-APIREQUEST"), QByteArrayLiteral("true"));
        return request;
    }

    // The status to report: a reply that failed without an error status (a time-out, a dropped
    // connection, a body cut off) counts as no answer, so that no failure reads as 200.
    inline int replyStatus(const AbstractNetworkJob &job)
    {
        const QNetworkReply *reply = job.reply();
        if (!reply) {
            return 0;
        }
        const int status = job.httpStatus();
        if (reply->error() != QNetworkReply::NoError && status < 400) {
            return 0;
        }
        return status;
    }

    inline QByteArray percentEncoded(const QByteArray &value)
    {
        return QUrl::toPercentEncoding(QString::fromUtf8(value));
    }

} // namespace EncryptionApi
} // namespace TWC
