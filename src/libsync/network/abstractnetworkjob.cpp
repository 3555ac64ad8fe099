/*
 * Runs one HTTP request of an account and decides what its finished reply leads to. The
 * sendRequest overloads send through the account and record the kind of body, so that resend can
 * carry the same body again. adoptRequest then ties the reply to the job: it stores a pointer to
 * the job's timer on the reply, turns the reply's signals into networkActivity (which restarts a
 * running timer) and routes finished to slotFinished. slotFinished tries these steps in order: an
 * HTTP/2 re-send, one retry after a cut-off or closed connection, a credential retry, a redirect,
 * and finally the subclass's finished(), deleting the job when that returns true. Free functions
 * turn replies and XML error bodies into user texts, and NetworkJobTimeoutPauser finds the timer
 * through the reply property.
 */
#include "network/abstractnetworkjob.h"

#include "network/accessmanager.h"
#include "asserts.h"
#include "creds/abstractcredentials.h"
#include "network/httplogger.h"
#include "utility.h"

#include <QHstsPolicy>
#include <QHttpMultiPart>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QXmlStreamReader>

namespace TWC {

// Debug lines of this category are off unless enabled; info, warnings and above are shown by
// default.
Q_LOGGING_CATEGORY(lcNetworkJob, "vantory.sync.networkjob", QtInfoMsg)

// Read once, when the library is loaded: the environment wins over the "timeout" setting,
// which the application applies only while this is still 0.
int AbstractNetworkJob::httpTimeout = qEnvironmentVariableIntValue("TALLOWIN_TIMEOUT");
// Read only by slotTimeout; while false, an expiring timer leaves the reply running and is not
// restarted, because the timer is single-shot.
bool AbstractNetworkJob::enableTimeout = true;

namespace {
    // Property name under which each adopted reply carries a pointer to its job's timer;
    // NetworkJobTimeoutPauser reads it and setReply clears it on a reply that is dropped.
    const char timerPropertyC[] = "timer";

    int portOrNone(const QUrl &url)
    {
        return url.port(-1);
    }
}

AbstractNetworkJob::AbstractNetworkJob(const AccountPtr &account, const QString &path, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _path(path)
{
    // The job holds the account; an account parent would make them own each other.
    if (static_cast<QObject *>(account.data()) == parent) {
        TWC_ASSERT_LOG("account != parent");
    }

    _timer.setSingleShot(true);
    // For example, httpTimeout 0 gives 300 * 1000 = 300000 ms and httpTimeout 60 gives 60000 ms.
    // The interval is fixed here, so changing httpTimeout later affects only jobs created
    // afterwards.
    _timer.setInterval((httpTimeout ? httpTimeout : 300) * 1000);
    // The single-shot timer fires at most once per start; each later start or resetTimeout arms it
    // again.
    connect(&_timer, &QTimer::timeout, this, &AbstractNetworkJob::slotTimeout);

    // Activity only prolongs a time-out that runs: a job not yet started (or paused while
    // the user is asked something) must not start counting because some other transfer of
    // the account is busy, or it would end, and delete itself, before it ever sent a request.
    const auto prolongTimeout = [this] {
        if (_timer.isActive()) {
            resetTimeout();
        }
    };
    connect(this, &AbstractNetworkJob::networkActivity, this, prolongTimeout);

    // Transfers report their progress through the account so that every job of the
    // account sees that the connection is alive.
    if (account) {
        // The job is the receiver of this connection, so it ends when the job is destroyed, even
        // though the account lives on.
        connect(account.data(), &Account::propagatorNetworkActivity, this, prolongTimeout);
    }
}

AbstractNetworkJob::~AbstractNetworkJob()
{
    // Detaches the current reply and aborts it if it still runs, so a deleted job leaves no reply
    // that could call back into it.
    setReply(nullptr);
}

void AbstractNetworkJob::setReply(QNetworkReply *reply)
{
    QNetworkReply *old = _reply;
    _reply = reply;
    // Storing the same reply again, or replacing nothing, only updates the pointer. Only a
    // different previous reply is torn down below.
    if (!old || old == reply) {
        return;
    }
    // The previous reply may still be delivering its own finished signal; it is released
    // later, and nothing of this job listens to it any more.
    disconnect(old, nullptr, this, nullptr);
    // Clearing the property means a pauser built later from the old reply finds no timer, so it
    // cannot stop or restart this job's time-out.
    old->setProperty(timerPropertyC, QVariant());
    if (old->isRunning()) {
        old->abort();
    }
    old->deleteLater();
}

void AbstractNetworkJob::setIgnoreCredentialFailure(bool ignore)
{
    _ignoreCredentialFailure = ignore;
}

void AbstractNetworkJob::setFollowRedirects(bool follow)
{
    _followRedirects = follow;
}

void AbstractNetworkJob::setPath(const QString &path)
{
    _path = path;
}

QByteArray AbstractNetworkJob::responseTimestamp() const
{
    return _responseTimestamp;
}

QByteArray AbstractNetworkJob::requestId() const
{
    // Reads the header from the request of the current reply, not the answer. It is empty when
    // there is no reply or the header was never set.
    return _reply ? _reply->request().rawHeader(QByteArrayLiteral("X-Request-ID")) : QByteArray();
}

QUrl AbstractNetworkJob::makeAccountUrl(const QString &relativePath) const
{
    return Utility::concatUrlPath(_account->url(), relativePath);
}

QUrl AbstractNetworkJob::makeDavUrl(const QString &relativePath) const
{
    return Utility::concatUrlPath(_account->davUrl(), relativePath);
}

// ---- sending ---------------------------------------------------------------------------

QNetworkReply *AbstractNetworkJob::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req,
    QIODevice *requestBody)
{
    auto reply = _account->sendRawRequest(verb, url, req, requestBody);
    // Records the kind of body so that resend picks the matching overload. A null device counts as
    // no body.
    _bodyKind = requestBody ? BodyKind::Device : BodyKind::None;
    _requestBody = requestBody;
    _requestBodyBytes.clear();
    _requestMultiPart = nullptr;
    _multiPartDevice = nullptr;
    if (requestBody) {
        // Moving the body onto the new reply before adoptRequest releases the previous reply keeps
        // a re-sent body alive. The body is still deleted together with the last reply, which is
        // why _requestBody is a QPointer.
        requestBody->setParent(reply);
    }
    adoptRequest(reply);
    return reply;
}

QNetworkReply *AbstractNetworkJob::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req,
    const QByteArray &requestBody)
{
    auto reply = _account->sendRawRequest(verb, url, req, requestBody);
    // An empty array counts as no body. For example, a POST with "" records None, so hasBody() is
    // false and resend sends no body.
    _bodyKind = requestBody.isEmpty() ? BodyKind::None : BodyKind::Bytes;
    _requestBody = nullptr;
    _requestBodyBytes = requestBody;
    _requestMultiPart = nullptr;
    _multiPartDevice = nullptr;
    adoptRequest(reply);
    return reply;
}

QNetworkReply *AbstractNetworkJob::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req,
    QHttpMultiPart *requestBody)
{
    auto reply = _account->sendRawRequest(verb, url, req, requestBody);
    _bodyKind = requestBody ? BodyKind::MultiPart : BodyKind::None;
    _requestBody = nullptr;
    _requestBodyBytes.clear();
    _requestMultiPart = requestBody;
    // The multipart object hides the device it reads from; the access manager hands it out
    // on the reply so that a re-send can rewind it.
    _multiPartDevice = qobject_cast<QIODevice *>(reply->property(AccessManager::outgoingDevicePropertyC).value<QObject *>());
    adoptRequest(reply);
    return reply;
}

QNetworkReply *AbstractNetworkJob::resend(const QByteArray &verb, const QUrl &url, const QNetworkRequest &req)
{
    // Sends the last body again through the same overload that sent it first, so the body's
    // bookkeeping is rebuilt for the new reply.
    switch (_bodyKind) {
    case BodyKind::Device:
        return sendRequest(verb, url, req, _requestBody.data());
    case BodyKind::Bytes:
        return sendRequest(verb, url, req, _requestBodyBytes);
    case BodyKind::MultiPart:
        return sendRequest(verb, url, req, _requestMultiPart.data());
    case BodyKind::None:
        break;
    }
    // The cast picks the QIODevice overload, which records BodyKind::None again.
    return sendRequest(verb, url, req, static_cast<QIODevice *>(nullptr));
}

bool AbstractNetworkJob::bodyCanBeResent() const
{
    switch (_bodyKind) {
    case BodyKind::Device:
        // A sequential device cannot be sought back to its start, and a null QPointer means the
        // body went away with an earlier reply.
        return _requestBody && !_requestBody->isSequential();
    case BodyKind::MultiPart:
        return _requestMultiPart && _multiPartDevice && !_multiPartDevice->isSequential();
    case BodyKind::Bytes:
    case BodyKind::None:
        break;
    }
    // Bytes are kept as a copy and no body needs nothing, so both can always be sent again.
    return true;
}

void AbstractNetworkJob::rewindBody()
{
    if (_bodyKind == BodyKind::Device && _requestBody) {
        // seek() fails on a closed device, so the device is reopened read-only first.
        if (!_requestBody->isOpen()) {
            _requestBody->open(QIODevice::ReadOnly);
        }
        _requestBody->seek(0);
    } else if (_bodyKind == BodyKind::MultiPart && _multiPartDevice) {
        // reset() seeks the multipart's underlying device back to 0, so the multipart body is read
        // again from its start.
        _multiPartDevice->reset();
    }
}

void AbstractNetworkJob::adoptRequest(QNetworkReply *reply)
{
    // The property is set on the new reply before setReply clears it on the old one, so the timer
    // stays reachable through the current reply.
    reply->setProperty(timerPropertyC, QVariant::fromValue(&_timer));
    setReply(reply);
    // Keeps a shared reference to the manager that sent this reply for as long as the job holds
    // it.
    _replyManager = _account->sharedNetworkAccessManager();

    connect(reply, &QNetworkReply::finished, this, &AbstractNetworkJob::slotFinished);
    connect(reply, &QNetworkReply::encrypted, this, &AbstractNetworkJob::networkActivity);
    // The manager is shared by all replies and re-sends; UniqueConnection stops each send from
    // adding another connection that would fire networkActivity once more per proxy prompt.
    connect(reply->manager(), &QNetworkAccessManager::proxyAuthenticationRequired, this,
        &AbstractNetworkJob::networkActivity, Qt::UniqueConnection);
    connect(reply, &QNetworkReply::sslErrors, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::metaDataChanged, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::downloadProgress, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::uploadProgress, this, &AbstractNetworkJob::networkActivity);
    // Redirects the network library follows itself are reported with count 0, unlike those
    // slotFinished follows, which pass _redirectCount.
    connect(reply, &QNetworkReply::redirected, this, [reply, this](const QUrl &url) {
        emit redirected(reply, url, 0);
    });

    // Called last, so the subclass sees a reply that is already stored and connected.
    newReplyHook(reply);
}

void AbstractNetworkJob::retry()
{
    if (!_reply) {
        qCWarning(lcNetworkJob) << "Cannot restart a job without a request" << HttpLogger::maskedPath(path());
        return;
    }
    // A copy of the current request: its URL, headers and verb describe the request to repeat.
    auto req = _reply->request();
    const QUrl requestedUrl = req.url();
    const QByteArray verb = HttpLogger::requestVerb(*_reply);
    qCInfo(lcNetworkJob) << "Restarting" << verb << HttpLogger::maskedUrl(requestedUrl);
    // Restarts the time-out at its full interval; this also starts a timer that was stopped, for
    // instance by slotFinished.
    resetTimeout();
    rewindBody();
    // Cookies come from the jar again.
    req.setRawHeader(QByteArrayLiteral("cookie"), QByteArray());
    // retry() does not set _retried itself; the callers in slotFinished set it to limit automatic
    // retries to one.
    resend(verb, requestedUrl, req);
}

// ---- time-out --------------------------------------------------------------------------

void AbstractNetworkJob::setTimeout(qint64 msec)
{
    // Changes the interval as well, so later resetTimeout calls keep the new value. A value beyond
    // int range is truncated by the cast.
    _timer.start(static_cast<int>(msec));
}

void AbstractNetworkJob::resetTimeout()
{
    // The interval is read before stopping so the timer restarts with it in full. For example,
    // with 300000 ms, 200 s into the count, it runs another 300 s.
    const int interval = _timer.interval();
    _timer.stop();
    _timer.start(interval);
}

void AbstractNetworkJob::slotTimeout()
{
    if (!enableTimeout) {
        return;
    }
    // Set before onTimedOut so that errorString, which checks it first, reports the time-out
    // rather than the aborted reply's own error.
    _timedOut = true;
    qCWarning(lcNetworkJob) << this << "Network job timeout"
                            << HttpLogger::maskedUrl(_reply ? _reply->request().url() : QUrl(path()));
    onTimedOut();
}

void AbstractNetworkJob::onTimedOut()
{
    if (_reply) {
        // abort() makes the reply finish, which leads through slotFinished and its error path like
        // any other failure.
        _reply->abort();
    } else {
        // Without a reply no finished signal will ever come, so the job deletes itself here.
        deleteLater();
    }
}

// ---- start and completion --------------------------------------------------------------

void AbstractNetworkJob::start()
{
    // Starts the time-out with its interval. From here, activity on the reply or the account
    // prolongs it.
    _timer.start();

    const QUrl url = _account ? _account->url() : QUrl();
    const QString displayUrl = QStringLiteral("%1://%2%3").arg(url.scheme(), url.host(), url.path());

    const QString parentMetaObjectName = parent() ? QString::fromLatin1(parent()->metaObject()->className()) : QString();
    qCInfo(lcNetworkJob) << metaObject()->className() << "created for" << displayUrl << "+" << HttpLogger::maskedPath(path())
                         << parentMetaObjectName;
}

void AbstractNetworkJob::slotFinished()
{
    // Stopped before any check; every branch below that sends again restarts it with resetTimeout.
    _timer.stop();

    QNetworkReply *reply = _reply;
    // A finished signal from a reply that is no longer current is ignored, so a stale reply cannot
    // drive this job.
    if (!reply || sender() != reply) {
        return;
    }

    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        qCWarning(lcNetworkJob) << "SslHandshakeFailedError: " << errorString()
                                << " : can be caused by a webserver wanting SSL client certificates";
    }

    const QByteArray verb = HttpLogger::requestVerb(*reply);

    if (reply->error() == QNetworkReply::ContentReSendError
        && reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool()) {
        // A re-send needs a body that can be read again, a known verb and a subclass that accepts
        // a repeated request.
        if (!bodyCanBeResent() || verb.isEmpty() || !mayRepeatRequest()) {
            qCWarning(lcNetworkJob) << "Can't resend HTTP2 request, verb or body not suitable"
                                    << HttpLogger::maskedUrl(reply->request().url()) << verb << _requestBody.data();
        } else if (_http2ResendCount >= 3) {
            qCWarning(lcNetworkJob) << "Not resending HTTP2 request, number of resends exhausted"
                                    << HttpLogger::maskedUrl(reply->request().url()) << _http2ResendCount;
        } else {
            qCInfo(lcNetworkJob) << "HTTP2 resending" << HttpLogger::maskedUrl(reply->request().url());
            _http2ResendCount++;
            resetTimeout();
            rewindBody();
            resend(verb, reply->request().url(), reply->request());
            return;
        }
    }

    // Only a reply without error is checked for a cut-off body. The single retry is shared with
    // the closed-connection case through _retried.
    if (reply->error() == QNetworkReply::NoError && replyBodyCutOff(reply)) {
        qCWarning(lcNetworkJob) << "The answer ended before its announced length"
                                << HttpLogger::maskedUrl(reply->request().url());
        if (!_retried && mayRepeatRequest() && bodyCanBeResent() && !verb.isEmpty()) {
            _retried = true;
            retry();
            return;
        }
    }

    if (reply->error() != QNetworkReply::NoError) {
        // Only a closed connection is retried, and only once per job, whichever of the two cases
        // used up _retried first.
        if (!_retried && reply->error() == QNetworkReply::RemoteHostClosedError) {
            if (!mayRepeatRequest()) {
                qCWarning(lcNetworkJob) << "Not sending again a request whose answer was taken in part"
                                        << HttpLogger::maskedUrl(reply->request().url());
            } else if (bodyCanBeResent() && !verb.isEmpty()) {
                qCWarning(lcNetworkJob) << "Will retry sending the request once when we detect a remote host closed error";
                _retried = true;
                retry();
                return;
            } else {
                qCWarning(lcNetworkJob) << "Cannot retry a request whose body cannot be read again"
                                        << HttpLogger::maskedUrl(reply->request().url());
            }
        }

        // A true answer from the credentials ends the handling here; no error signal, redirect or
        // finished() follows.
        if (_account->credentials() && _account->credentials()->retryIfNeeded(this)) {
            return;
        }

        if (const QString reason = cancellationReason(); !reason.isEmpty()) {
            qCInfo(lcNetworkJob) << "Request cancelled:" << reason << HttpLogger::maskedUrl(reply->request().url());
        } else if (!_ignoreCredentialFailure || reply->error() != QNetworkReply::AuthenticationRequiredError) {
            qCWarning(lcNetworkJob) << reply->error() << errorString()
                                    << httpStatus();
            if (reply->error() == QNetworkReply::ProxyAuthenticationRequiredError) {
                qCWarning(lcNetworkJob) << reply->rawHeader("Proxy-Authenticate");
            }
        }
        // Emitted for every failed reply that gets this far. Handling then goes on to the redirect
        // check and finished().
        emit networkError(reply);
    }

    // The server's raw Date header of the last reply, or empty when the answer had none.
    _responseTimestamp = reply->rawHeader("Date");

    const QUrl requestedUrl = reply->request().url();
    // The attribute holds the Location target of a redirect answer that the network library did
    // not follow itself; it is empty otherwise.
    QUrl redirectUrl = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (_followRedirects && !redirectUrl.isEmpty()) {
        if (redirectUrl.isRelative()) {
            redirectUrl = requestedUrl.resolved(redirectUrl);
        }

        // Only a warning: the redirect still goes ahead without the data that was carried in the
        // query.
        if (reply->operation() == QNetworkAccessManager::PostOperation && requestedUrl.hasQuery()
            && !redirectUrl.hasQuery() && !hasBody()) {
            qCWarning(lcNetworkJob) << "Redirecting a POST request with an implicit body loses that body";
        }

        if (!isFollowableRedirect(redirectUrl)) {
            qCWarning(lcNetworkJob) << this << "Not following a redirect to a location that is no web address"
                                    << redirectUrl.scheme();
            // Kept so that errorString can name the refused scheme; finished() then sees the
            // redirect answer itself.
            _refusedRedirectScheme = redirectUrl.scheme();
        } else if (requestedUrl.scheme() == QLatin1String("https") && redirectUrl.scheme() == QLatin1String("http")) {
            qCWarning(lcNetworkJob) << this << "HTTPS->HTTP downgrade detected!";
        } else if (requestedUrl == redirectUrl || _redirectCount + 1 >= maxRedirects()) {
            qCWarning(lcNetworkJob) << this << "Redirect loop detected!";
        } else if (!bodyCanBeResent()) {
            qCWarning(lcNetworkJob) << this << "cannot redirect request with sequential body";
        } else if (verb.isEmpty()) {
            qCWarning(lcNetworkJob) << this << "cannot redirect request: could not detect original verb";
        } else {
            // Emitted before anything is sent so receivers can inspect the reply and switch
            // following off.
            emit redirected(reply, redirectUrl, _redirectCount);

            // A receiver of redirected() may have switched following off.
            if (_followRedirects) {
                _redirectCount++;
                qCInfo(lcNetworkJob) << "Redirecting" << verb << HttpLogger::maskedUrl(requestedUrl)
                                     << HttpLogger::maskedUrl(redirectUrl);
                resetTimeout();
                rewindBody();

                QNetworkRequest req = reply->request();
                // The origin is host (compared fully decoded), port and scheme (compared
                // case-insensitively). Any difference counts as another origin, including http
                // versus https on the same host.
                const bool otherOrigin = redirectUrl.host(QUrl::FullyDecoded) != requestedUrl.host(QUrl::FullyDecoded)
                    || portOrNone(redirectUrl) != portOrNone(requestedUrl)
                    || redirectUrl.scheme().compare(requestedUrl.scheme(), Qt::CaseInsensitive) != 0;
                if (otherOrigin) {
                    qCWarning(lcNetworkJob).nospace()
                        << "redirect target mismatches origin, removing credentials"
                        << " origin=" << requestedUrl.host(QUrl::FullyDecoded) << ":" << portOrNone(requestedUrl)
                        << " target=" << redirectUrl.host(QUrl::FullyDecoded) << ":" << portOrNone(redirectUrl);
                    // The copied request would otherwise carry the original origin's login to the
                    // new host.
                    req.setRawHeader(QByteArrayLiteral("Authorization"), QByteArray());
                    // The copy still holds the cookies the jar gave the original request.
                    req.setRawHeader(QByteArrayLiteral("Cookie"), QByteArray());
                    // Flags the re-sent request through the User attribute as one whose
                    // credentials were removed.
                    req.setAttribute(QNetworkRequest::User, true);
                }
                resend(verb, redirectUrl, req);
                return;
            }
        }
    }

    // Checked for every reply that reaches this point, successful or not, unless the job ignores
    // credential failures.
    if (_account->credentials() && !_ignoreCredentialFailure && !_account->credentials()->stillValid(reply)) {
        _account->handleInvalidCredentials();
    }

    // When finished() returns false the job stays alive, and its deletion is left to the subclass.
    if (finished()) {
        qCDebug(lcNetworkJob) << "Network job" << metaObject()->className() << "finished for" << HttpLogger::maskedPath(path());
        deleteLater();
    }
}

// ---- error texts -----------------------------------------------------------------------

QString AbstractNetworkJob::errorString() const
{
    // The time-out comes first because the aborted reply's own error would only describe the
    // cancellation.
    if (_timedOut) {
        return tr("The server took too long to respond. Check your connection and try syncing again. If it still doesn’t work, reach out to your server administrator.");
    }
    if (_refusedRedirectScheme) {
        return tr("The server redirected the request to a location that is no web address (\"%1\"); it was not followed.")
            .arg(*_refusedRedirectScheme);
    }
    if (!_reply) {
        return tr("An unexpected error occurred. Please try syncing again or contact your server administrator if the issue continues.");
    }
    // A server-supplied text in this header wins over every text derived from the status.
    if (_reply->hasRawHeader("TW-ErrorString")) {
        return QString::fromUtf8(_reply->rawHeader("TW-ErrorString"));
    }
    // A certificate failure at a host with an active strict-transport-security policy gets its own
    // explanation.
    if (const auto hstsError = hstsErrorStringFromReply(_reply)) {
        return *hstsError;
    }
    return networkReplyErrorString(*_reply);
}

QString AbstractNetworkJob::errorStringParsingBody(QByteArray *body)
{
    const QString base = errorString();
    // errorString is virtual, so a subclass may return empty; in that case the body is not read.
    if (base.isEmpty() || !_reply) {
        return QString();
    }

    // readAll consumes the body, so a second call gets only what arrived after the first.
    const QByteArray replyBody = _reply->readAll();
    if (body) {
        *body = replyBody;
    }

    const QString extracted = extractErrorMessage(replyBody);
    // The server's header text is meant for the user and wins over the body.
    if (!extracted.isEmpty() && !_reply->hasRawHeader("TW-ErrorString")) {
        return extracted;
    }
    return base;
}

QString AbstractNetworkJob::errorStringParsingBodyException(const QByteArray &body) const
{
    return extractException(body);
}

QString AbstractNetworkJob::replyStatusString()
{
    if (_reply && _reply->error() == QNetworkReply::NoError) {
        return QStringLiteral("OK");
    }
    // Without a reply, the name of UnknownNetworkError is used. A typical result is
    // "ContentNotFoundError" followed by the user text.
    const int error = _reply ? static_cast<int>(_reply->error()) : static_cast<int>(QNetworkReply::UnknownNetworkError);
    const QString enumStr = QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error));
    return QStringLiteral("%1 %2").arg(enumStr, errorString());
}

bool AbstractNetworkJob::isFollowableRedirect(const QUrl &target)
{
    const QString scheme = target.scheme().toLower();
    return target.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

std::optional<QString> AbstractNetworkJob::hstsErrorStringFromReply(QNetworkReply *reply)
{
    // Only a handshake failure can be explained by a strict-transport-security policy; every other
    // reply yields nothing.
    if (!reply || reply->error() != QNetworkReply::SslHandshakeFailedError) {
        return std::nullopt;
    }
    const auto manager = reply->manager();
    if (!manager || !manager->isStrictTransportSecurityEnabled()) {
        return std::nullopt;
    }

    const QString host = reply->url().host(QUrl::FullyDecoded);
    const auto policies = manager->strictTransportSecurityHosts();
    for (const auto &policy : policies) {
        // A policy counts only for the exact host, compared fully decoded, and only while it has
        // not expired.
        if (policy.host(QUrl::FullyDecoded) == host && !policy.isExpired()) {
            return tr("The server enforces strict transport security and does not accept untrusted certificates.");
        }
    }
    return std::nullopt;
}

QString extractErrorMessage(const QByteArray &errorResponse)
{
    QXmlStreamReader reader(errorResponse);
    reader.readNextStartElement();
    // name() is the local name, so a namespaced root such as d:error matches. A body whose first
    // element is anything else yields empty.
    if (reader.name() != QLatin1String("error")) {
        return QString();
    }

    QString exception;
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNextStartElement();
        if (reader.name() == QLatin1String("message")) {
            // The first non-empty message wins. If no message has text, the last exception seen is
            // returned, so <error><exception>E</exception><message></message></error> yields "E".
            const QString message = reader.readElementText();
            if (!message.isEmpty()) {
                return message;
            }
        } else if (reader.name() == QLatin1String("exception")) {
            exception = reader.readElementText();
        }
    }
    return exception;
}

QString extractException(const QByteArray &errorResponse)
{
    QXmlStreamReader reader(errorResponse);
    reader.readNextStartElement();
    if (reader.name() != QLatin1String("error")) {
        return QString();
    }

    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNextStartElement();
        // Returns the text of the first exception element. A body without one, or with an XML
        // error, yields empty.
        if (reader.isStartElement() && reader.name() == QLatin1String("exception")) {
            return reader.readElementText();
        }
    }
    return QString();
}

QString errorMessage(const QString &baseError, const QByteArray &body)
{
    QString msg = baseError;
    const QString extra = extractErrorMessage(body);
    if (!extra.isEmpty()) {
        // For example, base "Upload failed" with a body message "Quota exceeded" gives "Upload
        // failed (Quota exceeded)".
        msg += QStringLiteral(" (%1)").arg(extra);
    }
    return msg;
}

QString bodyExcerpt(const QByteArray &body, qsizetype excerptSize)
{
    // For example, a 300-byte body with excerpt size 256 gives "300 bytes, beginning: " followed
    // by its first 256 bytes.
    if (body.size() <= excerptSize) {
        return QStringLiteral("%1 bytes: %2").arg(QString::number(body.size()), QString::fromUtf8(body));
    }
    return QStringLiteral("%1 bytes, beginning: %2")
        .arg(QString::number(body.size()), QString::fromUtf8(body.left(excerptSize)));
}

QString networkReplyErrorString(const QNetworkReply &reply)
{
    // Qt's text names the whole URL.
    const QString base = HttpLogger::maskedPath(QString(reply.errorString()).replace(reply.url().toString(), HttpLogger::maskedUrl(reply.url())));
    const int httpStatus = httpStatusOf(&reply);
    const QString httpReason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();

    // Callers also ask for the text of replies that went well (to log it beside the status);
    // only a failure is worth a warning.
    if (reply.error() != QNetworkReply::NoError) {
        qCWarning(lcNetworkJob) << "Network request error" << base << "HTTP status" << httpStatus << "httpReason"
                                << httpReason;
    }

    // Only the statuses listed here get their own text. Any other status, including 3xx, other
    // 4xx/5xx and 0, reaches the checks below.
    switch (httpStatus) {
    case 400:
        return QObject::tr("We couldn’t process your request. Please try syncing again later. If this keeps happening, contact your server administrator for help.");
    case 401:
        return QObject::tr("You need to sign in to continue. If you have trouble with your credentials, please reach out to your server administrator.");
    case 403:
        return QObject::tr("You don’t have access to this resource. If you think this is a mistake, please contact your server administrator.");
    case 404:
        return QObject::tr("We couldn’t find what you were looking for. It might have been moved or deleted. If you need help, contact your server administrator.");
    case 407:
        return QObject::tr("It seems you are using a proxy that required authentication. Please check your proxy settings and credentials. If you need help, contact your server administrator.");
    case 408:
        return QObject::tr("The request is taking longer than usual. Please try syncing again. If it still doesn’t work, reach out to your server administrator.");
    case 409:
        return QObject::tr("Server files changed while you were working. Please try syncing again. Contact your server administrator if the issue persists.");
    case 410:
        return QObject::tr("This folder or file isn’t available anymore. If you need assistance, please contact your server administrator.");
    case 412:
        return QObject::tr("The request could not be completed because some required conditions were not met. Please try syncing again later. If you need assistance, please contact your server administrator.");
    case 413:
        return QObject::tr("The file is too big to upload. You might need to choose a smaller file or contact your server administrator for assistance.");
    case 414:
        return QObject::tr("The address used to make the request is too long for the server to handle. Please try shortening the information you’re sending or contact your server administrator for assistance.");
    case 415:
        return QObject::tr("This file type isn’t supported. Please contact your server administrator for assistance.");
    case 422:
        return QObject::tr("The server couldn’t process your request because some information was incorrect or incomplete. Please try syncing again later, or contact your server administrator for assistance.");
    case 423:
        return QObject::tr("The resource you are trying to access is currently locked and cannot be modified. Please try changing it later, or contact your server administrator for assistance.");
    case 428:
        return QObject::tr("This request could not be completed because it is missing some required conditions. Please try again later, or contact your server administrator for help.");
    case 429:
        return QObject::tr("You made too many requests. Please wait and try again. If you keep seeing this, your server administrator can help.");
    case 500:
        return QObject::tr("Something went wrong on the server. Please try syncing again later, or contact your server administrator if the issue persists.");
    case 501:
        return QObject::tr("The server does not recognize the request method. Please contact your server administrator for help.");
    case 502:
        return QObject::tr("We’re having trouble connecting to the server. Please try again soon. If the issue persists, your server administrator can help you.");
    case 503:
        return QObject::tr("The server is busy right now. Please try connecting again in a few minutes or contact your server administrator if it’s urgent.");
    case 504:
        return QObject::tr("It’s taking too long to connect to the server. Please try again later. If you need help, contact your server administrator.");
    case 505:
        return QObject::tr("The server does not support the version of the connection being used. Contact your server administrator for help.");
    case 507:
        return QObject::tr("The server does not have enough space to complete your request. Please check how much quota your user has by contacting your server administrator.");
    case 511:
        return QObject::tr("Your network needs extra authentication. Please check your connection. Contact your server administrator for help if the issue persists.");
    case 513:
        return QObject::tr("You don’t have permission to access this resource. If you believe this is an error, contact your server administrator to ask for assistance.");
    default:
        break;
    }
    // A status that promised the answer, whose body then failed: the status says nothing of why.
    if (httpStatus >= 200 && httpStatus < 300) {
        if (reply.error() == QNetworkReply::RemoteHostClosedError) {
            return bodyCutOffErrorString();
        }
        // A 2xx that failed with UnknownContentError while carrying Content-Encoding is reported
        // as a refused compressed answer.
        if (reply.error() == QNetworkReply::UnknownContentError && reply.hasRawHeader("Content-Encoding")) {
            return QObject::tr("The server’s compressed answer unpacks to far more data than was sent and was refused as unsafe.");
        }
    }
    return QObject::tr("An unexpected error occurred. Please try syncing again or contact your server administrator if the issue continues.");
}

QString bodyCutOffErrorString()
{
    return QObject::tr("The connection closed before the server’s whole answer arrived. Please try syncing again.");
}

// ---- time-out pauser -------------------------------------------------------------------

NetworkJobTimeoutPauser::NetworkJobTimeoutPauser(QNetworkReply *reply)
{
    // Only replies adopted by a job carry the timer property. For any other reply, or a null one,
    // the pauser does nothing.
    if (reply) {
        _timer = qobject_cast<QTimer *>(reply->property(timerPropertyC).value<QObject *>());
    }
    if (!_timer.isNull()) {
        // Stopping discards the time already counted; the user's answer time never counts against
        // the request.
        _timer->stop();
    }
}

NetworkJobTimeoutPauser::~NetworkJobTimeoutPauser()
{
    if (!_timer.isNull()) {
        // start() restarts the full interval, not the remaining time, and starts the timer even if
        // it was not running when the pauser was made. If the job is gone, the QPointer is null
        // and nothing happens.
        _timer->start();
    }
}

} // namespace TWC

#include "moc_abstractnetworkjob.cpp"
