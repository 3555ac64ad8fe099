/*
 * Builds and sends one OCS request, then reports its outcome as a single HTTP status. The setters
 * store a body, a verb, query items and headers on the job, and start() reads all of them once to
 * build the URL and request. So every setter must run before start(). start() then hands the
 * request to the base network job, and finished() turns the reply into the status that
 * resultReceived carries.
 */
#include "ocs/simpleapijob.h"

#include "network/httplogger.h"
#include "utility.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcSimpleApiJob, "vantory.sync.networkjob.simpleapi", QtInfoMsg)

SimpleApiJob::SimpleApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void SimpleApiJob::setBody(const QByteArray &body)
{
    _body = body;
    // Bodies may carry secrets (app passwords, keys): only their size goes to the log.
    qCDebug(lcSimpleApiJob) << "Set body for request:" << _body.size() << "bytes";
}

void SimpleApiJob::setVerb(Verb value)
{
    _verb = value;
}

QByteArray SimpleApiJob::verbToString() const
{
    switch (_verb) {
    case Verb::Get:
        return QByteArrayLiteral("GET");
    case Verb::Post:
        return QByteArrayLiteral("POST");
    case Verb::Put:
        return QByteArrayLiteral("PUT");
    case Verb::Delete:
        return QByteArrayLiteral("DELETE");
    }
    return QByteArrayLiteral("GET");
}

// Matching is exact and case-sensitive, so "post", "Post" or an empty string all give Get.
SimpleApiJob::Verb SimpleApiJob::stringToVerb(const QString &verb)
{
    if (verb == QLatin1String("POST")) {
        return Verb::Post;
    } else if (verb == QLatin1String("PUT")) {
        return Verb::Put;
    } else if (verb == QLatin1String("DELETE")) {
        return Verb::Delete;
    }
    return Verb::Get;
}

void SimpleApiJob::addQueryParams(const QUrlQuery &params)
{
    _additionalParams = params;
}

void SimpleApiJob::addRawHeader(const QByteArray &headerName, const QByteArray &value)
{
    _request.setRawHeader(headerName, value);
}

void SimpleApiJob::start()
{
    // Set on every start, so it overwrites any value a caller gave this header.
    addRawHeader(QByteArrayLiteral("OCS-APIREQUEST"), QByteArrayLiteral("true"));
    // With an encoded path, only the account URL and the query go through concatUrlPath, and the
    // path is appended below without being decoded again. For example, account path "/remote" and
    // path "/a%2Fb" give "/remote/a%2Fb".
    auto url = Utility::concatUrlPath(account()->url(), _pathEncoded ? QString() : path(), _additionalParams);
    if (_pathEncoded) {
        auto encoded = url.path(QUrl::FullyEncoded);
        // Together with dropping the path's leading slash below, this leaves exactly one slash
        // between the account path and the job path.
        if (!encoded.endsWith(QLatin1Char('/'))) {
            encoded += QLatin1Char('/');
        }
        encoded += path().startsWith(QLatin1Char('/')) ? path().mid(1) : path();
        // TolerantMode keeps the existing %XX escapes as they are.
        url.setPath(encoded, QUrl::TolerantMode);
    }
    const auto httpVerb = verbToString();
    // An empty body uses the overload without a body, so setting an empty body is the same as
    // setting none.
    if (!_body.isEmpty()) {
        sendRequest(httpVerb, url, _request, _body);
    } else {
        sendRequest(httpVerb, url, _request);
    }
    AbstractNetworkJob::start();
}

int SimpleApiJob::reportedHttpStatus() const
{
    // For example, a reply that got a 200 status line and then lost its body reports 0, while a
    // 404 with an error reports 404.
    const int httpCode = httpStatus();
    // A status line may have arrived before the reply failed; only an error status is
    // worth passing on then.
    if (reply()->error() != QNetworkReply::NoError && httpCode < 400) {
        return 0;
    }
    return httpCode;
}

bool SimpleApiJob::finished()
{
    const int httpStatus = reportedHttpStatus();
    qCWarning(lcSimpleApiJob) << "result: " << HttpLogger::maskedPath(path()) << errorString() << httpStatus;
    emit resultReceived(httpStatus);
    return true;
}

} // namespace TWC

#include "moc_simpleapijob.cpp"
