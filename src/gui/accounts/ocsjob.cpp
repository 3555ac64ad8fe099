/*
 * Builds and sends one OCS request and sorts its answer. Callers set verb, parameters, extra
 * accepted codes and headers, then call start(), which puts parameters in the query for GET or a
 * form body for POST and PUT and always asks for JSON. finished() takes the OCS status code from
 * the JSON and emits jobFinished only for an accepted code and a readable reply; every other
 * answer gives ocsError.
 */
#include "accounts/ocsjob.h"

#include "network/httplogger.h"
#include "utility.h"

#include <QJsonObject>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QUrlQuery>

namespace TWC {

Q_LOGGING_CATEGORY(lcOcs, "vantory.gui.sharing.ocs", QtInfoMsg)

namespace {
    // Parameter values may be secrets (a share's password): logs name the parameters only.
    QStringList parameterNames(const QHash<QString, QString> &params)
    {
        // Sorted, because hash order varies and the log should list the same parameters the same
        // way.
        auto names = params.keys();
        names.sort();
        return names;
    }

    // Every byte but the unreserved ones is escaped, so that "+", "&", "=", "/" and spaces
    // inside a value reach the server as data and never as syntax.
    QString percentEncoded(const QString &text)
    {
        return QString::fromLatin1(text.toUtf8().toPercentEncoding());
    }
}

OcsJob::OcsJob(AccountPtr account)
    : AbstractNetworkJob(account, QString())
    , _passStatusCodes { 100, 200, 304 }
{
    setIgnoreCredentialFailure(true);
}

void OcsJob::setVerb(const QByteArray &verb)
{
    _verb = verb;
}

void OcsJob::addParam(const QString &name, const QString &value)
{
    _params.insert(name, value);
}

void OcsJob::addPassStatusCode(int code)
{
    _passStatusCodes.append(code);
}

void OcsJob::appendPath(const QString &segment)
{
    // Joined with one slash; a segment that starts with "/" gives a double slash.
    setPath(path() + QLatin1Char('/') + segment);
}

void OcsJob::addRawHeader(const QByteArray &headerName, const QByteArray &value)
{
    _request.setRawHeader(headerName, value);
}

QString OcsJob::paramValue(const QString &key) const
{
    return _params.value(key);
}

void OcsJob::start()
{
    // Set for every verb, GET included.
    addRawHeader(QByteArrayLiteral("Ocs-APIREQUEST"), QByteArrayLiteral("true"));
    addRawHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded"));

    QByteArray body;
    QUrlQuery query;
    // Compared byte for byte, so a lower-case "get" falls into neither branch.
    if (_verb == "GET") {
        for (auto it = _params.cbegin(); it != _params.cend(); ++it) {
            query.addQueryItem(percentEncoded(it.key()), percentEncoded(it.value()));
        }
    } else if (_verb == "POST" || _verb == "PUT") {
        QStringList pairs;
        for (auto it = _params.cbegin(); it != _params.cend(); ++it) {
            pairs.append(percentEncoded(it.key()) + QLatin1Char('=') + percentEncoded(it.value()));
        }
        body = pairs.join(QLatin1Char('&')).toLatin1();
    }
    // Added for every verb, so POST and PUT also carry a query.
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));

    const QUrl url = Utility::concatUrlPath(account()->url(), path(), query);
    sendRequest(_verb, url, _request, body);
    AbstractNetworkJob::start();
}

bool OcsJob::finished()
{
    const QByteArray replyData = reply()->readAll();

    QJsonParseError error {};
    QString message;
    int statusCode = 0;
    bool readable = true;
    auto json = QJsonDocument::fromJson(replyData, &error);

    if (error.error != QJsonParseError::NoError) {
        // Only a 304 without a body stands for "nothing changed"; any other reply that is
        // not JSON (a 200 login or error page) holds nothing a caller could read, so it
        // must not pass as success.
        statusCode = httpStatus();
        // E.g. a 304 with an empty body stays readable and passes the default codes as an empty
        // document; a 200 HTML page becomes ocsError(200, "").
        if (statusCode != 304 || !replyData.isEmpty()) {
            readable = false;
        }
        qCWarning(lcOcs) << "Could not parse reply to" << _verb << HttpLogger::maskedUrl(reply()->request().url().adjusted(QUrl::RemoveQuery))
                         << parameterNames(_params) << error.errorString() << ":" << bodyExcerpt(replyData);
        json = QJsonDocument();
    } else {
        // Valid JSON without ocs/meta gives 0, which no default accepts, so it ends as ocsError.
        statusCode = getJsonReturnCode(json, message);
    }

    if (readable && _passStatusCodes.contains(statusCode)) {
        if (reply()->hasRawHeader("ETag")) {
            // Only on success; the caller gets the ETag together with the status code.
            emit etagResponseHeaderReceived(reply()->rawHeader("ETag"), statusCode);
        }
        emit jobFinished(json, statusCode);
    } else {
        qCWarning(lcOcs) << "Reply to" << _verb << HttpLogger::maskedUrl(reply()->request().url()) << parameterNames(_params)
                         << "has unexpected status code:" << statusCode << bodyExcerpt(replyData);
        emit ocsError(statusCode, message);
    }
    return true;
}

int OcsJob::getJsonReturnCode(const QJsonDocument &json, QString &message)
{
    const auto meta = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("meta")).toObject();
    message = meta.value(QLatin1String("message")).toString();
    return meta.value(QLatin1String("statuscode")).toInt();
}

} // namespace TWC

#include "moc_ocsjob.cpp"
