#include "jsonapijob.h"

#include <QJsonParseError>
#include <QRegularExpression>

namespace TWC {

Q_LOGGING_CATEGORY(lcJsonApiJob, "vantory.sync.networkjob.jsonapi", QtInfoMsg)

JsonApiJob::JsonApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : SimpleApiJob(account, path, parent)
{
}

void JsonApiJob::setBody(const QJsonDocument &body)
{
    SimpleApiJob::setBody(body.toJson(QJsonDocument::Indented));
    qCDebug(lcJsonApiJob) << "Set body for request:" << SimpleApiJob::body().size() << "bytes";
    if (!SimpleApiJob::body().isEmpty()) {
        request().setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }
}

void JsonApiJob::start()
{
    additionalParams().addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    SimpleApiJob::start();
}

bool JsonApiJob::finished()
{
    qCInfo(lcJsonApiJob) << "JsonApiJob of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    int statusCode = 0;
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    if (reply()->error() != QNetworkReply::NoError) {
        statusCode = reportedHttpStatus();
        qCWarning(lcJsonApiJob) << "Network error: " << path() << errorString() << httpStatus;
        emit jsonReceived(QJsonDocument(), statusCode);
        return true;
    }

    const QString jsonStr = QString::fromUtf8(reply()->readAll());
    if (jsonStr.contains(QLatin1String("<?xml version=\"1.0\"?>"))) {
        static const QRegularExpression rex(QStringLiteral("<statuscode>(\\d+)</statuscode>"));
        const auto rexMatch = rex.match(jsonStr);
        if (rexMatch.hasMatch()) {
            statusCode = rexMatch.captured(1).toInt();
        }
    } else if (jsonStr.isEmpty() && httpStatus == 304) {
        qCWarning(lcJsonApiJob) << "Nothing changed so nothing to retrieve - status code: " << httpStatus;
        statusCode = httpStatus;
    } else {
        static const QRegularExpression rex(QStringLiteral("\"statuscode\":(\\d+)"));
        const auto rexMatch = rex.match(jsonStr);
        if (rexMatch.hasMatch()) {
            statusCode = rexMatch.captured(1).toInt();
        }
    }

    const auto etag = reply()->header(QNetworkRequest::ETagHeader);
    if (etag.isValid()) {
        emit etagResponseHeaderReceived(etag.toByteArray(), statusCode);
    }

    QJsonParseError error {};
    const auto json = QJsonDocument::fromJson(jsonStr.toUtf8(), &error);
    if ((error.error != QJsonParseError::NoError || json.isNull()) && httpStatus != 304) {
        qCWarning(lcJsonApiJob) << "invalid JSON!" << jsonStr << error.errorString();
    }

    emit jsonReceived(json, statusCode);
    return true;
}

} // namespace TWC
