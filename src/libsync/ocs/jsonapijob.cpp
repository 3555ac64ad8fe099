#include "ocs/jsonapijob.h"

#include "network/httplogger.h"

#include <QJsonObject>
#include <QJsonParseError>
#include <QXmlStreamReader>

#include <optional>

namespace TWC {

Q_LOGGING_CATEGORY(lcJsonApiJob, "vantory.sync.networkjob.jsonapi", QtInfoMsg)

namespace {

    // The OCS status of a parsed JSON answer; 0 when the document carries none, which every
    // listener reads as a failure.
    int ocsStatusOf(const QJsonDocument &json)
    {
        const auto value = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("meta")).toObject().value(
            QLatin1String("statuscode"));
        if (value.isDouble()) {
            return value.toInt();
        }
        bool ok = false;
        const int code = value.toString().toInt(&ok);
        return ok ? code : 0;
    }

    // The OCS status of an XML answer; nothing when the body is not a well-formed OCS
    // document, so that a damaged answer never lends its status to a success.
    std::optional<int> ocsStatusOfXml(const QByteArray &body)
    {
        QXmlStreamReader reader(body);
        QStringList path;
        int code = 0;
        while (!reader.atEnd()) {
            switch (reader.readNext()) {
            case QXmlStreamReader::StartElement:
                if (path.isEmpty() && reader.name() != QLatin1String("ocs")) {
                    return std::nullopt;
                }
                path.append(reader.name().toString());
                if (path == QStringList { QStringLiteral("ocs"), QStringLiteral("meta"), QStringLiteral("statuscode") }) {
                    bool ok = false;
                    code = reader.readElementText().trimmed().toInt(&ok);
                    if (!ok) {
                        code = 0;
                    }
                    path.removeLast();
                }
                break;
            case QXmlStreamReader::EndElement:
                path.removeLast();
                break;
            default:
                break;
            }
        }
        if (reader.hasError()) {
            return std::nullopt;
        }
        return code;
    }

} // namespace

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
    qCInfo(lcJsonApiJob) << "JsonApiJob of" << HttpLogger::maskedUrl(reply()->request().url()) << "FINISHED WITH STATUS" << replyStatusString();

    const int httpCode = httpStatus();

    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcJsonApiJob) << "Network error: " << HttpLogger::maskedPath(path()) << errorString() << httpCode;
        emit jsonReceived(QJsonDocument(), reportedHttpStatus());
        return true;
    }

    const QByteArray body = reply()->readAll();
    const auto etag = reply()->header(QNetworkRequest::ETagHeader);

    if (body.isEmpty() && httpCode == 304) {
        qCWarning(lcJsonApiJob) << "Nothing changed so nothing to retrieve - status code: " << httpCode;
        if (etag.isValid()) {
            emit etagResponseHeaderReceived(etag.toByteArray(), httpCode);
        }
        emit jsonReceived(QJsonDocument(), httpCode);
        return true;
    }

    // The network layer may end a reply whose connection closed early without an error; a
    // body shorter than announced is a failure, whatever part of it arrived. (Where the
    // layer decompressed the body it drops the header, as the length no longer applies.)
    const auto announced = reply()->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && announced.toLongLong() != body.size()) {
        qCWarning(lcJsonApiJob) << "Incomplete answer:" << HttpLogger::maskedPath(path()) << body.size() << "of" << announced.toLongLong()
                                << "bytes";
        emit jsonReceived(QJsonDocument(), 0);
        return true;
    }

    // The status comes from the parsed answer only: a damaged body must not pass for a
    // success because a status pattern survived in its text.
    QJsonParseError error {};
    const auto json = QJsonDocument::fromJson(body, &error);
    if (error.error == QJsonParseError::NoError && !json.isNull()) {
        const int statusCode = ocsStatusOf(json);
        if (etag.isValid()) {
            emit etagResponseHeaderReceived(etag.toByteArray(), statusCode);
        }
        emit jsonReceived(json, statusCode);
        return true;
    }

    qCWarning(lcJsonApiJob) << "invalid JSON!" << bodyExcerpt(body) << error.errorString();

    // Some servers answer in XML whatever the format asked for.
    const auto xmlStatus = body.trimmed().startsWith('<') ? ocsStatusOfXml(body) : std::nullopt;
    if (xmlStatus) {
        if (etag.isValid()) {
            emit etagResponseHeaderReceived(etag.toByteArray(), *xmlStatus);
        }
        emit jsonReceived(QJsonDocument(), *xmlStatus);
        return true;
    }

    emit jsonReceived(QJsonDocument(), 0);
    return true;
}

} // namespace TWC

#include "moc_jsonapijob.cpp"
