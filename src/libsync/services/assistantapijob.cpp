/*
 * Sends an OCS request, optionally with a URL-encoded form body, and reports the answer as a JSON
 * document plus a status code. finished prefers an OCS status code found in the reply text over
 * the HTTP status. It reports even when the JSON does not parse.
 */
#include "services/assistantapijob.h"

#include "network/httplogger.h"

#include <QJsonParseError>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrl>

namespace TWC {

Q_LOGGING_CATEGORY(lcOcsAssistantConnector, "vantory.sync.ocsassistantconnector", QtInfoMsg)

AssistantApiJob::AssistantApiJob(const QSharedPointer<Account> &account, const QString &path, QObject *parent)
    : SimpleApiJob(account, path, parent)
{
}

QByteArray AssistantApiJob::encodeForm(const QList<QPair<QString, QString>> &formBody)
{
    QByteArray body;
    for (const auto &[key, value] : formBody) {
        if (!body.isEmpty()) {
            body += '&';
        }
        // For example, the pairs (a, "x y") and (b, "1+1") give a=x%20y&b=1%2B1; an empty list
        // gives an empty body.
        body += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

void AssistantApiJob::setFormBody(const QList<QPair<QString, QString>> &formBody)
{
    setBody(encodeForm(formBody));
    request().setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
}

bool AssistantApiJob::finished()
{
    qCInfo(lcOcsAssistantConnector) << "AssistantApiJob of" << HttpLogger::maskedUrl(reply()->request().url())
                                    << "FINISHED WITH STATUS" << replyStatusString();

    const int httpStatusCode = httpStatus();

    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcOcsAssistantConnector) << "Network error:" << path() << errorString() << httpStatusCode;
        emit jsonReceived(QJsonDocument(), httpStatusCode);
        return true;
    }

    const auto replyData = QString::fromUtf8(reply()->readAll());
    static const QRegularExpression xmlStatusCode(QStringLiteral("<statuscode>(\\d+)</statuscode>"));
    static const QRegularExpression jsonStatusCode(QStringLiteral("\"statuscode\":(\\d+)"));
    // A reply containing the XML declaration is searched with the XML pattern; any other reply is
    // searched for a JSON statuscode field. A reply holding "statuscode":997 therefore reports 997
    // whatever the HTTP code was, and with no match the HTTP code stays.
    const auto &pattern = replyData.contains(QLatin1String("<?xml version=\"1.0\"?>")) ? xmlStatusCode : jsonStatusCode;
    int statusCode = httpStatusCode;
    const auto match = pattern.match(replyData);
    if (match.hasMatch()) {
        statusCode = match.captured(1).toInt();
    }

    QJsonParseError error {};
    const auto json = QJsonDocument::fromJson(replyData.toUtf8(), &error);
    // A reply that is not JSON is still reported, with a null document.
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcOcsAssistantConnector) << "Invalid JSON response:" << error.errorString();
    }
    emit jsonReceived(json, statusCode);
    return true;
}

} // namespace TWC

#include "moc_assistantapijob.cpp"
