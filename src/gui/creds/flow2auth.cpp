/*
 * Runs a login through the server's browser flow. One POST to /index.php/login/v2 returns a login
 * link, a poll token and a poll endpoint. The link is opened or copied, and a one-second timer
 * counts down to each poll of the endpoint with the token. A poll answer carrying server, login
 * name and app password ends the flow with LoggedIn; any other answer restarts the countdown.
 * _isBusy keeps a token request and a poll from overlapping, _hasToken gates polling, and each
 * handler stops everything once the account is gone.
 */
#include "creds/flow2auth.h"

#include "account/account.h"
#include "config/configfile.h"
#include "network/abstractnetworkjob.h"
#include "network/simplenetworkjob.h"
#include "utility.h"
#include "widgets/guiutility.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUrlQuery>

#include <algorithm>

namespace TWC {

Q_LOGGING_CATEGORY(lcFlow2auth, "vantory.sync.credentials.flow2auth", QtInfoMsg)

namespace {
// Upper bound for each request's timeout, in milliseconds.
constexpr qint64 requestTimeoutMs = 30000;

// Answers of this flow carry the poll token and the app password: neither goes to a log.
QJsonObject withoutSecrets(QJsonObject object)
{
    // The object is taken by value, so only the copy that goes to the log is edited.
    if (object.contains(QStringLiteral("appPassword"))) {
        object.insert(QStringLiteral("appPassword"), QStringLiteral("[redacted]"));
    }
    // A missing or non-object poll value gives an empty object with no token, so nothing is
    // written back.
    auto poll = object.value(QStringLiteral("poll")).toObject();
    if (poll.contains(QStringLiteral("token"))) {
        poll.insert(QStringLiteral("token"), QStringLiteral("[redacted]"));
        object.insert(QStringLiteral("poll"), poll);
    }
    return object;
}

void limitTimeout(SimpleNetworkJob *job)
{
    // A shorter timeout the job already has is kept: for example, 60000 becomes 30000, while 10000
    // stays 10000.
    job->setTimeout(std::min(job->timeoutMsec(), requestTimeoutMs));
}
} // namespace

Flow2Auth::Flow2Auth(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
    // Tests reach the timer by this name to drive the ticks themselves.
    _pollTimer.setObjectName(QStringLiteral("pollTimer"));
    _pollTimer.setParent(this);
    // One tick per second; _secondsLeft counts these ticks.
    _pollTimer.setInterval(1000);
    connect(&_pollTimer, &QTimer::timeout, this, &Flow2Auth::slotPollTimerTimeout);
}

Flow2Auth::~Flow2Auth() = default;

void Flow2Auth::start()
{
    openBrowser();
}

// Both entry points fetch a fresh token first; the action only decides what happens with the new
// link.
void Flow2Auth::openBrowser()
{
    fetchNewToken(TokenAction::OpenBrowser);
}

void Flow2Auth::copyLinkToClipboard()
{
    fetchNewToken(TokenAction::CopyLinkToClipboard);
}

// Empty until a token answer arrives, and again after a login succeeds or the account is gone.
QUrl Flow2Auth::authorisationLink() const
{
    return _loginUrl;
}

void Flow2Auth::fetchNewToken(TokenAction action)
{
    // While a request is in flight, a second call is dropped, not queued.
    if (_isBusy) {
        return;
    }
    if (!_account) {
        qCWarning(lcFlow2auth) << "The account of this login is gone, no new link is fetched";
        stopWithoutAccount();
        return;
    }
    _isBusy = true;
    // Ticks stop polling until the new token arrives, even though the timer may keep running.
    _hasToken = false;
    emit statusChanged(FetchingToken, 0);

    const QUrl url = Utility::concatUrlPath(QUrl(_account->url().toString()), QStringLiteral("/index.php/login/v2"));
    // Remembered for handleResponse: an https start requires https in the server or poll URL of
    // every answer.
    _enforceHttps = url.scheme() == QLatin1String("https");

    QNetworkRequest request;
    request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    request.setHeader(QNetworkRequest::UserAgentHeader, Utility::userAgentString());
    auto job = _account->sendRequest("POST", url, request);
    limitTimeout(job);
    // The action is captured so the answer knows whether to open the browser or copy the link.
    connect(job, &SimpleNetworkJob::finishedSignal, this,
        [this, action](QNetworkReply *reply) { handleTokenAnswer(reply, action); });
}

void Flow2Auth::handleTokenAnswer(QNetworkReply *reply, TokenAction action)
{
    // The answer may arrive after the account is gone.
    if (!_account) {
        stopWithoutAccount();
        return;
    }
    const auto json = handleResponse(reply);
    QString pollToken, pollEndpoint, loginUrl;
    if (!json.isEmpty()) {
        const auto poll = json.value(QStringLiteral("poll")).toObject();
        pollToken = poll.value(QStringLiteral("token")).toString();
        pollEndpoint = poll.value(QStringLiteral("endpoint")).toString();
        loginUrl = json.value(QStringLiteral("login")).toString();
    }
    // Any missing field drops the answer. The timer stops, and no token is kept, because _hasToken
    // was cleared when the request started.
    if (json.isEmpty() || pollToken.isEmpty() || pollEndpoint.isEmpty() || loginUrl.isEmpty()) {
        _pollTimer.stop();
        _isBusy = false;
        return;
    }

    _loginUrl = QUrl(loginUrl);
    // The user name from the credentials, or else the system user, is added as a user query item.
    // With neither, the link stays as the server sent it.
    if (_account->isUsernamePrefillSupported()) {
        QString user = _account->userFromCredentials();
        if (user.isEmpty()) {
            user = Utility::getCurrentUserName();
        }
        if (!user.isEmpty()) {
            QUrlQuery query(_loginUrl);
            query.addQueryItem(QStringLiteral("user"), user);
            _loginUrl.setQuery(query);
        }
    }
    _pollToken = pollToken;
    _pollEndpoint = pollEndpoint;

    const auto interval = ConfigFile().remotePollInterval();
    qCInfo(lcFlow2auth) << "setting remote poll timer interval to" << interval.count() << "msec";
    // Milliseconds are truncated to whole seconds. For example, 5500 gives 5, so the poll comes on
    // the fifth tick. A value under 1000 gives 0, and the first tick then polls at once, because
    // the decrement takes the count below zero.
    _secondsInterval = interval.count() / 1000;
    _secondsLeft = _secondsInterval;
    emit statusChanged(PollCountdown, static_cast<int>(_secondsLeft));
    // A new token while a countdown runs reuses the same timer; only the count restarts.
    if (!_pollTimer.isActive()) {
        _pollTimer.start();
    }

    switch (action) {
    case TokenAction::OpenBrowser:
        if (!Utility::openBrowser(_loginUrl)) {
            // The user can still open the link by hand, so polling goes on.
            emit result(NotSupported, QString(), QString(), QString());
        }
        break;
    case TokenAction::CopyLinkToClipboard:
        QApplication::clipboard()->setText(_loginUrl.toString(QUrl::FullyEncoded));
        emit statusChanged(LinkCopied, 0);
        break;
    }

    // Only from here can ticks poll; every earlier failure returned with _hasToken false.
    _isBusy = false;
    _hasToken = true;
}

void Flow2Auth::slotPollTimerTimeout()
{
    // Ticks are ignored while a request is in flight or before a token exists, so the countdown
    // does not advance then.
    if (_isBusy || !_hasToken) {
        return;
    }
    if (!_account) {
        qCWarning(lcFlow2auth) << "The account of this login is gone, polling stops";
        stopWithoutAccount();
        return;
    }
    // Left set while the poll request is out; handlePollAnswer clears it.
    _isBusy = true;
    --_secondsLeft;
    if (_secondsLeft > 0) {
        emit statusChanged(PollCountdown, static_cast<int>(_secondsLeft));
        _isBusy = false;
        return;
    }
    emit statusChanged(PollingNow, 0);

    QNetworkRequest request;
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    // A form body with the single field token, in Latin-1.
    const auto body = QUrlQuery(QStringLiteral("token=%1").arg(_pollToken)).toString(QUrl::FullyEncoded).toLatin1();
    auto buffer = new QBuffer;
    buffer->setData(body);
    auto job = _account->sendRequest("POST", QUrl(_pollEndpoint), request, buffer);
    limitTimeout(job);
    connect(job, &SimpleNetworkJob::finishedSignal, this, &Flow2Auth::handlePollAnswer);
}

void Flow2Auth::handlePollAnswer(QNetworkReply *reply)
{
    if (!_account) {
        stopWithoutAccount();
        return;
    }
    const auto json = handleResponse(reply);
    QUrl serverUrl;
    QString loginName, appPassword;
    if (!json.isEmpty()) {
        serverUrl = QUrl(json.value(QStringLiteral("server")).toString());
        loginName = json.value(QStringLiteral("loginName")).toString();
        appPassword = json.value(QStringLiteral("appPassword")).toString();
    }
    if (json.isEmpty() || serverUrl.isEmpty() || loginName.isEmpty() || appPassword.isEmpty()) {
        // Also the ordinary answer while the user has not approved the login yet.
        _secondsLeft = _secondsInterval;
        _isBusy = false;
        return;
    }

    // Stopped before the result is emitted, so no tick can poll while receivers handle the login.
    _pollTimer.stop();
    qCInfo(lcFlow2auth) << "Success getting the appPassword for user: " << loginName << ", server: "
                        << serverUrl.toString();
    // The server named in the answer replaces the account's URL before receivers learn of the
    // login.
    _account->setUrl(serverUrl);
    emit result(LoggedIn, QString(), loginName, appPassword);

    // Cleared after the emit, so receivers can still read authorisationLink() while they handle
    // the login.
    _loginUrl.clear();
    _pollToken.clear();
    _pollEndpoint.clear();
    _isBusy = false;
    _hasToken = false;
}

void Flow2Auth::slotPollNow()
{
    if (_isBusy || !_hasToken) {
        return;
    }
    // Set to 1 so the decrement in slotPollTimerTimeout reaches 0 and polls at once.
    _secondsLeft = 1;
    slotPollTimerTimeout();
}

void Flow2Auth::stopWithoutAccount()
{
    // Ends the flow without any result signal; with no token left, ticks and slotPollNow do
    // nothing.
    _pollTimer.stop();
    _loginUrl.clear();
    _pollToken.clear();
    _pollEndpoint.clear();
    _isBusy = false;
    _hasToken = false;
}

QJsonObject Flow2Auth::handleResponse(QNetworkReply *reply)
{
    const auto body = reply->readAll();
    QJsonParseError parseError {};
    const auto document = QJsonDocument::fromJson(body, &parseError);
    // Empty for invalid JSON or for a top-level array, which leads to the error branch below.
    const auto json = document.object();

    if (reply->error() == QNetworkReply::NoError && parseError.error == QJsonParseError::NoError && !json.isEmpty()) {
        // The server field is checked first, and the poll endpoint only when it is missing; an
        // answer with neither counts as not https.
        if (_enforceHttps) {
            auto serverUrl = json.value(QStringLiteral("server")).toString();
            if (serverUrl.isEmpty()) {
                serverUrl = json.value(QStringLiteral("poll")).toObject().value(QStringLiteral("endpoint")).toString();
            }
            bool isHttps = false;
            if (!serverUrl.isEmpty()) {
                qCDebug(lcFlow2auth) << "Server url returned is" << serverUrl;
                isHttps = QUrl(serverUrl).scheme() == QLatin1String("https");
            }
            if (!isHttps) {
                qCWarning(lcFlow2auth) << "Returned server url | poll endpoint does not start with https";
                emit result(Error,
                    tr("The returned server URL does not start with HTTPS despite the login URL started with HTTPS. "
                       "Login will not be possible because this might be a security issue. Please contact your "
                       "administrator."));
                // An empty object makes both callers treat the answer as missing fields.
                return {};
            }
        }
        return json;
    }

    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString errorText;
    // The server's own error text goes only to the log; the user sees a generic message.
    const auto serverError = json.value(QStringLiteral("error")).toString();
    // Causes are checked in order: a 503 for maintenance, then a server error field, then a
    // network error, then a parse error, and otherwise an answer of the wrong shape.
    if (httpStatus == 503) {
        errorText = tr("The server is temporarily unavailable because it is in maintenance mode. Please try again "
                       "once maintenance has finished.");
    } else if (!serverError.isEmpty()) {
        errorText = tr("An unexpected error occurred when trying to access the server. Please try to access it "
                       "again later or contact your server administrator if the issue continues.");
        qCWarning(lcFlow2auth) << "Error returned from JSON:" << serverError;
    } else if (reply->error() != QNetworkReply::NoError) {
        errorText = tr("An unexpected error occurred when trying to access the server. Please try to access it "
                       "again later or contact your server administrator if the issue continues.");
        qCWarning(lcFlow2auth) << "Error string returned from the server:"
                               << AbstractNetworkJob::hstsErrorStringFromReply(reply).value_or(reply->errorString());
    } else if (parseError.error != QJsonParseError::NoError) {
        errorText = tr("We couldn't parse the server response. Please try connecting again later or contact your "
                       "server administrator if the issue continues.");
    } else {
        errorText = tr("The server did not reply with the expected data. Please try connecting again later or "
                       "contact your server administrator if the issue continues.");
    }

    // Every failed answer is logged with its secrets redacted, including the 404 replies while
    // polling.
    qCWarning(lcFlow2auth) << "Error when requesting:" << reply->url().toString() << "- json returned:"
                           << withoutSecrets(json) << "- http status code:" << httpStatus
                           << "- error:" << parseError.errorString();

    // The poll endpoint answers 404 until the user approved the login: no error to report.
    if (reply->error() != QNetworkReply::ContentNotFoundError) {
        // A poll that fails any other way reports Error, while handlePollAnswer still only
        // restarts the countdown.
        emit result(Error, errorText);
    }
    return {};
}

} // namespace TWC

#include "moc_flow2auth.cpp"
