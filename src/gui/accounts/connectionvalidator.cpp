/*
 * Runs one account check as a chain of asynchronous requests, each started from the previous one's
 * answer: proxy set-up, a redirect probe, the server status, an authenticated PROPFIND, then
 * capabilities, terms of service, user data and encryption set-up. Nearly every answer slot first
 * returns when _reported is set, so answers that arrive after a result change nothing.
 * reportResult() is the single exit: it sets _reported, emits connectionResult with the collected
 * _errors and schedules deletion. Called alone, checkAuthentication() takes the short path, which
 * ends at Connected right after the PROPFIND because _isCheckingServerAndAuth stays false.
 */
#include "accounts/connectionvalidator.h"

#include "account/checkredirectcostfreeurljob.h"
#include "account/checkserverjob.h"
#include "accounts/accountstate.h"
#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "encryption/clientsideencryption.h"
#include "network/clientproxy.h"
#include "ocs/jsonapijob.h"
#include "accounts/userinfo.h"
#include "webdav/propfindjob.h"
#include "network/httpstatus.h"

#include <QNetworkReply>
#include <QTimer>

namespace TWC {

// Debug messages of this category are filtered unless logging rules enable them.
Q_LOGGING_CATEGORY(lcConnectionValidator, "vantory.sync.connectionvalidator", QtInfoMsg)

namespace {
    // Namespace-scope, so one value serves every validator in the process; 57000 ms gives each
    // request 57 seconds.
    std::chrono::milliseconds requestTimeout { 57000 };
    // The exception class a 403 body must name for the check to end with NeedToSignTermsOfService.
    const char termsNotSignedExceptionC[] = "TWA\\TermsOfService\\TermsNotSignedException";
}

std::chrono::milliseconds ConnectionValidator::timeoutToUse()
{
    return requestTimeout;
}

void ConnectionValidator::setTimeoutToUse(std::chrono::milliseconds timeout)
{
    // Each job copies the count when it is created, so a new value affects only requests started
    // afterwards.
    requestTimeout = timeout;
}

// The initializer of _account reads the member _accountState, not the moved-from argument; this
// relies on _accountState being declared before _account, and _account before the terms checker. A
// null state leaves _account null, which checkServerAndAuth reports as NotConfigured.
ConnectionValidator::ConnectionValidator(AccountStatePtr accountState, const QStringList &previousErrors, QObject *parent)
    : QObject(parent)
    , _previousErrors(previousErrors)
    , _accountState(std::move(accountState))
    , _account(_accountState ? _accountState->account() : AccountPtr())
    , _termsOfServiceChecker(_account)
{
    // The terms check's end decides between NeedToSignTermsOfService and fetching the user data.
    connect(&_termsOfServiceChecker, &TermsOfServiceChecker::done, this, &ConnectionValidator::termsOfServiceCheckDone);
}

ConnectionValidator::~ConnectionValidator() = default;

void ConnectionValidator::checkServerAndAuth()
{
    // An account without credentials has no access manager to send anything through.
    if (!_account || !_account->credentials()) {
        _errors << tr("No %1 account configured", "The placeholder will be the application name. Please keep it")
                       .arg(Theme::instance()->appNameGUI());
        // Reports at once, before any request, so the caller gets the result inside this call.
        reportResult(NotConfigured);
        return;
    }
    qCDebug(lcConnectionValidator) << "Checking server and authentication";

    // Marks the full path, so slotAuthSuccess goes on to the capabilities instead of reporting
    // Connected.
    _isCheckingServerAndAuth = true;

    // The system proxy is looked up when the client follows the system default or this account
    // asks for the default proxy; the answer comes to systemProxyLookupDone.
    if (ClientProxy::isUsingSystemDefault() || _account->proxyType() == QNetworkProxy::DefaultProxy) {
        qCDebug(lcConnectionValidator) << "Trying to look up system proxy";
        ClientProxy::lookupSystemProxyAsync(_account->url(), this, SLOT(systemProxyLookupDone(QNetworkProxy)));
    } else {
        // The access manager uses the process-wide proxy the settings set up.
        if (const auto manager = _account->networkAccessManager()) {
            manager->setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        }
        // Queued, so here too the check continues only from the event loop, as it does after the
        // asynchronous lookup; no request is sent before this call returns.
        QMetaObject::invokeMethod(this, "slotCheckRedirectCostFreeUrl", Qt::QueuedConnection);
    }
}

void ConnectionValidator::systemProxyLookupDone(const QNetworkProxy &proxy)
{
    if (!_account) {
        qCWarning(lcConnectionValidator) << "Bailing out, Account had been deleted";
        return;
    }
    if (proxy.type() != QNetworkProxy::NoProxy) {
        qCInfo(lcConnectionValidator) << "Setting QNAM proxy to be system proxy" << ClientProxy::printQNetworkProxy(proxy);
    } else {
        qCInfo(lcConnectionValidator) << "No system proxy set by OS";
    }
    if (const auto manager = _account->networkAccessManager()) {
        manager->setProxy(proxy);
    }
    // The proxy is set on the access manager before the first request of the check is created.
    slotCheckRedirectCostFreeUrl();
}

void ConnectionValidator::slotCheckRedirectCostFreeUrl()
{
    // A queued or late call after a reported result starts no request.
    if (_reported) {
        return;
    }
    auto job = new CheckRedirectCostFreeUrlJob(_account, this);
    job->setTimeout(timeoutToUse().count());
    // Wrong credentials must not end this probe; only redirects and time-outs matter here.
    job->setIgnoreCredentialFailure(true);
    connect(job, &CheckRedirectCostFreeUrlJob::timeout, this, &ConnectionValidator::slotJobTimeout);
    connect(job, &CheckRedirectCostFreeUrlJob::jobFinished, this, &ConnectionValidator::slotCheckRedirectCostFreeUrlFinished);
    job->start();
}

void ConnectionValidator::slotCheckRedirectCostFreeUrlFinished(int statusCode)
{
    if (_reported) {
        return;
    }
    // Covers 301 to 307 inclusive; 308, 200 or an error code all go on to the status request.
    if (statusCode >= 301 && statusCode <= 307) {
        qCDebug(lcConnectionValidator) << "Redirect detected, status" << statusCode;
        reportResult(StatusRedirect);
        return;
    }
    slotCheckServerAndAuth();
}

void ConnectionValidator::slotCheckServerAndAuth()
{
    // Its three outcomes are found, not found and time-out; each ends in one of the slots below.
    auto job = new CheckServerJob(_account, this);
    job->setTimeout(timeoutToUse().count());
    job->setIgnoreCredentialFailure(true);
    connect(job, &CheckServerJob::instanceFound, this, &ConnectionValidator::slotStatusFound);
    connect(job, &CheckServerJob::instanceNotFound, this, &ConnectionValidator::slotNoStatusFound);
    connect(job, &CheckServerJob::timeout, this, &ConnectionValidator::slotJobTimeout);
    job->start();
}

bool ConnectionValidator::leftAccountOrigin(const QUrl &replyUrl, const QUrl &serverUrl) const
{
    // An invalid URL counts as not having left, so an empty QUrl, as slotNoStatusFound passes,
    // restricts the test to the other address.
    return (replyUrl.isValid() && !_account->isOwnOrigin(replyUrl))
        || (serverUrl.isValid() && !_account->isOwnOrigin(serverUrl));
}

void ConnectionValidator::slotStatusFound(const QUrl &url, const QJsonObject &info)
{
    if (_reported) {
        return;
    }
    qCInfo(lcConnectionValidator) << "** Application: Vantory found: " << url << " with version "
                                  << CheckServerJob::versionString(info) << "(" << CheckServerJob::version(info) << ")";

    // Without a network-job sender (a direct call) replyUrl stays empty and only the reported
    // server address is tested.
    const auto job = qobject_cast<AbstractNetworkJob *>(sender());
    const QUrl replyUrl = job && job->reply() ? job->reply()->url() : QUrl();
    // Moving the account elsewhere would hand its credentials to whoever answers there; only
    // a move on the same scheme, host and port is followed, any other is reported.
    if (leftAccountOrigin(replyUrl, url)) {
        qCWarning(lcConnectionValidator) << "status.php was redirected to another server:" << replyUrl << url
                                         << "the account stays at" << _account->url();
        reportResult(StatusRedirect);
        return;
    }
    // Reached only for a move within the same origin, such as a different path: it becomes the
    // account's address and is saved.
    if (url != _account->url()) {
        qCInfo(lcConnectionValidator) << "status.php was redirected to" << url.toString();
        _account->setUrl(url);
        emit _account->wantsAccountSaved(_account);
    }

    const QString version = CheckServerJob::version(info);
    if (!version.isEmpty()) {
        setAndCheckServerVersion(version);
    }

    // A JSON true, a number other than 0, or a text other than "", "0" and "false".
    if (info.value(QLatin1String("maintenance")).toVariant().toBool()) {
        reportResult(MaintenanceMode);
        return;
    }

    // The authenticated request starts from the event loop once this slot has returned.
    QTimer::singleShot(0, this, &ConnectionValidator::checkAuthentication);
}

void ConnectionValidator::slotNoStatusFound(QNetworkReply *reply)
{
    if (_reported) {
        return;
    }
    // When the sender is no CheckServerJob the job's own error text is left out of the log and of
    // _errors.
    const auto job = qobject_cast<CheckServerJob *>(sender());
    qCWarning(lcConnectionValidator) << reply->error() << reply->errorString() << (job ? job->errorString() : QString())
                                     << reply->peek(1024);

    // A redirect that was not followed (to plain http, say) or that led to another server.
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    // The target may be relative, so it is resolved against the reply's address before the origin
    // test; the address the reply itself ended at is tested as well.
    if ((!target.isEmpty() && leftAccountOrigin(reply->url().resolved(target), QUrl()))
        || leftAccountOrigin(reply->url(), QUrl())) {
        qCWarning(lcConnectionValidator) << "status.php was redirected to another server, the account stays at"
                                         << _account->url();
        reportResult(StatusRedirect);
        return;
    }

    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        if (const auto hstsError = AbstractNetworkJob::hstsErrorStringFromReply(reply)) {
            _errors << *hstsError;
        }
        reportResult(SslError);
        return;
    }

    const auto credentials = _account->credentials();
    // Credentials the reply shows to be invalid give the password message instead of the job's
    // text; the status is StatusNotFound either way.
    if (credentials && !credentials->stillValid(reply)) {
        _errors << tr("Authentication error: Either username or password are wrong.");
    } else if (job) {
        _errors << job->errorString();
    }
    reportResult(StatusNotFound);
}

void ConnectionValidator::slotJobTimeout(const QUrl &url)
{
    Q_UNUSED(url)
    if (_reported) {
        return;
    }
    // The only error text of this result; messages gathered before stay in front of it.
    _errors << tr("Timeout");
    reportResult(Timeout);
}

void ConnectionValidator::checkAuthentication()
{
    if (_reported) {
        return;
    }
    // Called on its own, this may meet a null account, which counts as credentials not ready.
    const auto credentials = _account ? _account->credentials() : nullptr;
    if (!credentials || !credentials->ready()) {
        reportResult(CredentialsNotReady);
        return;
    }

    qCDebug(lcConnectionValidator) << "# Check whether authenticated propfind works.";

    // A PROPFIND on the account's root asking for a single property; its success is what counts as
    // working credentials.
    auto job = new PropfindJob(_account, QStringLiteral("/"), this);
    job->setTimeout(timeoutToUse().count());
    job->setProperties({ QByteArrayLiteral("getlastmodified") });
    connect(job, &PropfindJob::result, this, &ConnectionValidator::slotAuthSuccess);
    connect(job, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this, &ConnectionValidator::slotAuthFailed);
    job->start();
}

void ConnectionValidator::slotAuthFailed(QNetworkReply *reply)
{
    if (_reported) {
        return;
    }
    const auto job = qobject_cast<PropfindJob *>(sender());
    // Fallback: an answer matching none of the branches below, NoError included, ends as Timeout.
    Status status = Timeout;

    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        _errors << (job ? job->errorStringParsingBody() : reply->errorString());
        status = SslError;
    } else if (reply->error() == QNetworkReply::AuthenticationRequiredError
        || (_account->credentials() && !_account->credentials()->stillValid(reply))) {
        qCWarning(lcConnectionValidator) << "******** Password is wrong!" << reply->error()
                                         << (job ? job->errorString() : QString());
        _errors << tr("The provided credentials are not correct");
        status = CredentialsWrong;
    } else if (reply->error() != QNetworkReply::NoError) {
        QByteArray body;
        _errors << (job ? job->errorStringParsingBody(&body) : reply->errorString());

        const int httpStatus = httpStatusOf(reply);
        if (httpStatus == 503) {
            // A 503 drops the error text, so the result carries only ServiceUnavailable.
            _errors.clear();
            status = ServiceUnavailable;
        } else if (httpStatus == 403 && job
            && job->errorStringParsingBodyException(body) == QLatin1String(termsNotSignedExceptionC)) {
            qCInfo(lcConnectionValidator) << "The terms of service need to be signed";
            status = NeedToSignTermsOfService;
        }
    }

    reportResult(status);
}

void ConnectionValidator::slotAuthSuccess()
{
    if (_reported) {
        return;
    }
    // Connected goes out with an empty list, whatever an earlier step added.
    _errors.clear();
    if (!_isCheckingServerAndAuth) {
        reportResult(Connected);
        return;
    }
    requestCapabilities();
}

void ConnectionValidator::requestCapabilities()
{
    // A failed request delivers an empty document: the check goes on without capabilities.
    auto job = new JsonApiJob(_account, QStringLiteral("ocs/v1.php/cloud/capabilities"), this);
    job->setTimeout(timeoutToUse().count());
    connect(job, &JsonApiJob::jsonReceived, this, &ConnectionValidator::slotCapabilitiesRecieved);
    job->start();
}

void ConnectionValidator::slotCapabilitiesRecieved(const QJsonDocument &json)
{
    if (_reported) {
        return;
    }
    // Each missing key yields an empty object, so an empty document gives empty capabilities
    // rather than a failure.
    const auto caps = json.object()
                          .value(QLatin1String("ocs"))
                          .toObject()
                          .value(QLatin1String("data"))
                          .toObject()
                          .value(QLatin1String("capabilities"))
                          .toObject();
    qCInfo(lcConnectionValidator) << "Server capabilities" << caps;
    _account->setCapabilities(caps.toVariantMap());

    // A version here replaces the one the status request set.
    const QString serverVersion = caps.value(QLatin1String("core"))
                                      .toObject()
                                      .value(QLatin1String("status"))
                                      .toObject()
                                      .value(QLatin1String("version"))
                                      .toString();
    if (!serverVersion.isEmpty()) {
        setAndCheckServerVersion(serverVersion);
    }

    const auto directEditing = caps.value(QLatin1String("files")).toObject().value(QLatin1String("directEditing")).toObject();
    // Missing keys give an empty URL and etag.
    _account->fetchDirectEditors(QUrl(directEditing.value(QLatin1String("url")).toString()),
        directEditing.value(QLatin1String("etag")).toString());

    // Its end arrives at termsOfServiceCheckDone, connected in the constructor.
    _termsOfServiceChecker.start();

    // A public share link has no user data to fetch; the chain goes on to encryption with no
    // UserInfo.
    if (_account->isPublicShareLink()) {
        slotUserFetched(nullptr);
    }
}

void ConnectionValidator::termsOfServiceCheckDone()
{
    if (_reported) {
        return;
    }
    if (_termsOfServiceChecker.needToSign()) {
        reportResult(NeedToSignTermsOfService);
        return;
    }
    fetchUserInfo();
}

void ConnectionValidator::fetchUserInfo()
{
    // Parented to the validator, so it is deleted with it at the latest.
    auto userInfo = new UserInfo(_accountState.data(), true, true, this);
    connect(userInfo, &UserInfo::fetchedLastInfo, this, &ConnectionValidator::slotUserFetched);
    // The user data must end the check as well when it does not come: the object itself
    // would only try again and again.
    connect(userInfo, &UserInfo::fetchFailed, this, [this, userInfo](UserInfo::Failure failure) {
        // Stopped before the _reported test, so retries end even after another result was
        // reported.
        userInfo->setActive(false);
        if (_reported) {
            return;
        }
        if (failure == UserInfo::Failure::WrongUser) {
            _errors << tr("The provided credentials are not correct");
            reportResult(CredentialsWrong);
        } else {
            _errors << tr("Timeout");
            reportResult(Timeout);
        }
    });
    // Activating it starts the fetch; fetchedLastInfo or fetchFailed ends it.
    userInfo->setActive(true);
}

void ConnectionValidator::slotUserFetched(UserInfo *userInfo)
{
    // Null when the call comes from the public-share path.
    if (userInfo) {
        userInfo->setActive(false);
        userInfo->deleteLater();
    }
    if (_reported) {
        return;
    }
    // Encrypted folders need the account's keys before the first sync: the keychain first,
    // then the server. Whatever that ends with, the account itself is usable.
    // The set-up may ask for a PIN or a mnemonic in a dialog, whose event loop may end this
    // check (new credentials, another check) and delete the user data and its job: it runs
    // from the event loop, never inside the job's answer, and touches nothing afterwards.
    QTimer::singleShot(0, this, &ConnectionValidator::initializeEncryption);
}

void ConnectionValidator::initializeEncryption()
{
    if (_reported) {
        return;
    }
    auto *e2e = _account->e2e();
    // Any end of the set-up reports Connected.
    connect(e2e, &ClientSideEncryption::initializationFinished, this, [this] { reportResult(Connected); });
    e2e->initialize(nullptr);
}

bool ConnectionValidator::setAndCheckServerVersion(const QString &version)
{
    qCInfo(lcConnectionValidator) << _account->url() << "has server version" << version;
    _account->setServerVersion(version);

    // Only with a network-job sender: from slotStatusFound that is the status job, from
    // slotCapabilitiesRecieved the capabilities job; any other call leaves the HTTP/2 flag
    // unchanged.
    if (const auto job = qobject_cast<AbstractNetworkJob *>(sender()); job && job->reply()) {
        _account->setHttp2Supported(job->reply()->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool());
    }
    return true;
}

void ConnectionValidator::reportResult(Status status)
{
    if (_reported) {
        return;
    }
    // Set before emitting, so anything the connected slots call back into finds the check
    // finished.
    _reported = true;
    emit connectionResult(status, _errors);

    // Logged only when errors exist and differ from the previous check's, so the same failure
    // repeated is not logged again.
    if (!_errors.isEmpty() && _previousErrors != _errors) {
        qCWarning(lcConnectionValidator) << "Connection issues:" << _errors;
    }
    // Deferred deletion: the current slot and the emitting job finish before the validator goes.
    deleteLater();
}

} // namespace TWC

#include "moc_connectionvalidator.cpp"
