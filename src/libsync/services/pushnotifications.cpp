/*
 * Drives an account's push socket through open, login, subscription and keep-alive, and turns the
 * server's text notices into signals. openWebSocket checks the advertised socket URL against the
 * account's origin; onWebSocketConnected then sends the user and the password as two frames, and
 * the server's answer goes to handleAuthenticated or handleInvalidCredentials. After a login,
 * _pingTimer and _pingTimedOutTimer alternate: a ping starts the timeout, a pong restarts the ping
 * timer, and a missing pong leads back to setup(). Every close goes through closeSocket, which
 * stops all timers and clears the ready and awaiting-login flags.
 */
#include "services/pushnotifications.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "creds/abstractcredentials.h"
#include "network/tcpnodelay.h"
#include "network/urlorigin.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QWebSocket>

namespace TWC {

Q_LOGGING_CATEGORY(lcPushNotifications, "vantory.sync.pushnotifications", QtInfoMsg)

namespace {

// The socket's error signal shares its name with the getter of the last error.
const auto webSocketErrorSignal = qOverload<QAbstractSocket::SocketError>(&QWebSocket::error);

// The trailing space belongs to the prefix, so mid() in handleNotifyFileId leaves only the JSON
// text, and a bare "notify_file" does not match it and reaches its own branch.
const QString notifyFileIdPrefix = QStringLiteral("notify_file_id ");

// The login frames carry the account's password, so the socket may only lead to the account's
// own origin: the same host and port, and TLS whenever the account itself speaks TLS.
bool isAccountOrigin(const QUrl &accountUrl, const QUrl &webSocketUrl)
{
    // Lowercased so that an upper-case scheme such as WSS is judged like wss; any other scheme, or
    // a URL carrying its own user info, is refused before the origin is compared.
    const QString scheme = webSocketUrl.scheme().toLower();
    return (scheme == QLatin1String("ws") || scheme == QLatin1String("wss")) && webSocketUrl.userInfo().isEmpty()
        && UrlOrigin::isSameOrigin(webSocketUrl, accountUrl);
}

} // namespace

// Each reconnect reuses this one socket, a child of this object.
PushNotifications::PushNotifications(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _webSocket(new QWebSocket(QString(), QWebSocketProtocol::Version13, this))
{
    // The error and sslErrors connections are cut in closeSocket and made again in openWebSocket,
    // so a socket closed on purpose reports to no handler; the other four stay for the object's
    // life.
    connect(_webSocket, webSocketErrorSignal, this, &PushNotifications::onWebSocketError);
    connect(_webSocket, &QWebSocket::sslErrors, this, &PushNotifications::onWebSocketSslErrors);
    connect(_webSocket, &QWebSocket::connected, this, &PushNotifications::onWebSocketConnected);
    connect(_webSocket, &QWebSocket::disconnected, this, &PushNotifications::onWebSocketDisconnected);
    connect(_webSocket, &QWebSocket::pong, this, &PushNotifications::onWebSocketPongReceived);

    // Both timers are single-shot with a default of 30 s; setPingInterval replaces both intervals
    // at once.
    _pingTimer.setSingleShot(true);
    _pingTimer.setInterval(30 * 1000);
    connect(&_pingTimer, &QTimer::timeout, this, &PushNotifications::pingWebSocketServer);

    _pingTimedOutTimer.setSingleShot(true);
    _pingTimedOutTimer.setInterval(30 * 1000);
    connect(&_pingTimedOutTimer, &QTimer::timeout, this, &PushNotifications::onPingTimedOut);
}

PushNotifications::~PushNotifications()
{
    // The account's own members are gone by now (this object is its child), so nothing here
    // may read from it; the socket's signals are cut before closing for the same reason.
    _webSocket->disconnect(this);
    // closeSocket rather than closeWebSocket, because the latter logs the account's URL.
    closeSocket();
}

void PushNotifications::setup()
{
    qCInfo(lcPushNotifications) << "Setup push notifications";
    // Resetting the counter gives a fresh setup, including one after a missed pong, the full
    // number of login attempts again.
    _failedAuthenticationAttempts = 0;
    reconnectToWebSocket();
}

void PushNotifications::setPingInterval(int interval)
{
    _pingTimer.setInterval(interval);
    _pingTimedOutTimer.setInterval(interval);
}

void PushNotifications::reconnectToWebSocket()
{
    // Closing first resets the flags and cuts the error connections, so openWebSocket's connect
    // calls do not pile up a second handler per reconnect.
    closeWebSocket();
    openWebSocket();
}

void PushNotifications::closeWebSocket()
{
    qCInfo(lcPushNotifications) << "Close websocket for account" << _account->url();
    closeSocket();
}

void PushNotifications::closeSocket()
{
    _pingTimer.stop();
    _pingTimedOutTimer.stop();
    _isReady = false;
    // Clearing this before close() keeps our own close from looking like a server close in
    // onWebSocketDisconnected.
    _awaitingLogin = false;
    // A retry pending from tryReconnectToWebSocket is cancelled too, so it cannot reopen a socket
    // the owner closed.
    if (_reconnectTimer) {
        _reconnectTimer->stop();
    }
    disconnect(_webSocket, webSocketErrorSignal, this, &PushNotifications::onWebSocketError);
    disconnect(_webSocket, &QWebSocket::sslErrors, this, &PushNotifications::onWebSocketSslErrors);
    _webSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

void PushNotifications::openWebSocket()
{
    const auto capabilities = _account->capabilities();
    const QUrl webSocketUrl = capabilities.pushNotificationsWebSocketUrl();

    // On refusal nothing is opened and _awaitingLogin stays false; only connectionLost tells the
    // owner.
    if (!isAccountOrigin(_account->url(), webSocketUrl)) {
        qCWarning(lcPushNotifications) << "Refusing to open the websocket" << webSocketUrl
                                       << "outside the origin of account" << _account->displayName()
                                       << _account->url();
        emit connectionLost();
        return;
    }

    qCInfo(lcPushNotifications) << "Open connection to websocket on" << webSocketUrl << "for account"
                                << _account->displayName() << _account->url();
    connect(_webSocket, webSocketErrorSignal, this, &PushNotifications::onWebSocketError);
    connect(_webSocket, &QWebSocket::sslErrors, this, &PushNotifications::onWebSocketSslErrors);
    // Set before open(), so a close by the server before any answer to the login is noticed.
    _awaitingLogin = true;
    _webSocket->open(webSocketUrl);
}

void PushNotifications::onWebSocketConnected()
{
    qCInfo(lcPushNotifications) << "Connected to websocket for account" << _account->url();
    // As on the account's HTTP connections: a frame written while the one before is not yet
    // acknowledged would wait for the server's delayed acknowledgement. QWebSocket hands out
    // no socket, only its ends; the login frames below are the first to go out after this.
    if (!TcpNoDelay::setOnLocalEndpoint(_webSocket->localAddress(), _webSocket->localPort(), _webSocket->peerAddress(),
            _webSocket->peerPort())) {
        qCWarning(lcPushNotifications) << "Cannot turn Nagle's algorithm off on the websocket's connection";
    }
    // connected fires on every reconnect of the same socket; UniqueConnection keeps each message
    // from being handled once per earlier connection.
    connect(_webSocket, &QWebSocket::textMessageReceived, this, &PushNotifications::onWebSocketTextMessageReceived,
        Qt::UniqueConnection);
    authenticateOnWebSocket();
}

void PushNotifications::authenticateOnWebSocket()
{
    const auto credentials = _account->credentials();
    // With no credentials nothing is sent, and the object keeps waiting for a login answer.
    if (!credentials) {
        return;
    }
    _webSocket->sendTextMessage(credentials->user());
    _webSocket->sendTextMessage(credentials->password());
}

void PushNotifications::onWebSocketDisconnected()
{
    qCInfo(lcPushNotifications) << "Disconnected from websocket for account" << _account->url();
    // Other disconnects are left alone: our own close has already cleared the flag, and after a
    // login a ping without a pong ends in setup().
    if (_awaitingLogin) {
        // The server went away before it answered the login: no retry of ours is pending and
        // no keep-alive runs yet, so the owner has to hear of it to start again.
        qCInfo(lcPushNotifications) << "Websocket closed by the server before the login was answered";
        closeWebSocket();
        emit connectionLost();
    }
}

void PushNotifications::onWebSocketTextMessageReceived(const QString &message)
{
    qCInfo(lcPushNotifications) << "Received push notification:" << message;

    // The prefix is tested first; the other notices must match exactly, and anything unknown is
    // only logged.
    if (message.startsWith(notifyFileIdPrefix)) {
        handleNotifyFileId(message);
    } else if (message == QLatin1String("notify_file")) {
        handleNotifyFile();
    } else if (message == QLatin1String("notify_activity")) {
        handleNotifyActivity();
    } else if (message == QLatin1String("notify_notification")) {
        handleNotifyNotification();
    } else if (message == QLatin1String("authenticated")) {
        handleAuthenticated();
    } else if (message == QLatin1String("err: Invalid credentials")) {
        handleInvalidCredentials();
    }
}

void PushNotifications::onWebSocketError(QAbstractSocket::SocketError error)
{
    // Raised when the socket is used before it is ready; the connection itself is fine.
    if (error == QAbstractSocket::UnfinishedSocketOperationError) {
        return;
    }

    qCWarning(lcPushNotifications) << "Websocket error on with account" << _account->displayName()
                                   << _account->url() << error << _webSocket->errorString();
    closeWebSocket();
    emit connectionLost();
}

void PushNotifications::onWebSocketSslErrors(const QList<QSslError> &errors)
{
    qCWarning(lcPushNotifications) << "Websocket ssl errors on with account" << _account->displayName()
                                   << _account->url() << errors;
    // TLS errors are reported as authenticationFailed, not connectionLost.
    closeWebSocket();
    emit authenticationFailed();
}

void PushNotifications::onWebSocketPongReceived(quint64 elapsedTime, const QByteArray &payload)
{
    Q_UNUSED(elapsedTime)
    Q_UNUSED(payload)
    qCDebug(lcPushNotifications) << "Pong received in time";
    _pongReceived = true;
    startPingTimer();
}

void PushNotifications::onPingTimedOut()
{
    if (_pongReceived) {
        qCDebug(lcPushNotifications) << "Websocket respond with a pong in time.";
        return;
    }
    qCInfo(lcPushNotifications) << "Websocket did not respond with a pong in time. Try to reconnect.";
    // setup() resets the attempt counter and goes through close and open again.
    setup();
}

bool PushNotifications::tryReconnectToWebSocket()
{
    // The first rejection makes 1 and the second makes 2, and both schedule a retry; the third
    // makes 3, which is above 2, so the caller gives up. A login or setup() resets the count.
    ++_failedAuthenticationAttempts;
    if (_failedAuthenticationAttempts > 2) {
        qCInfo(lcPushNotifications) << "Max authentication attempts reached";
        return false;
    }

    // Created once, as a child of this object, and reused by later retries.
    if (!_reconnectTimer) {
        _reconnectTimer = new QTimer(this);
        connect(_reconnectTimer, &QTimer::timeout, this, &PushNotifications::reconnectToWebSocket);
    }
    // The interval is read on each retry, so setReconnectTimerInterval applies to the next one;
    // the default is 20 s.
    _reconnectTimer->setInterval(static_cast<int>(_reconnectTimerInterval));
    _reconnectTimer->setSingleShot(true);
    _reconnectTimer->start();
    return true;
}

void PushNotifications::handleAuthenticated()
{
    qCInfo(lcPushNotifications) << "Authenticated successful on websocket";
    _failedAuthenticationAttempts = 0;
    _awaitingLogin = false;
    qCDebug(lcPushNotifications) << "Requesting opt-in to 'notify_file_id' notifications";
    // The file-id subscription has to be sent again on each login, since every reconnect is a new
    // session.
    _webSocket->sendTextMessage(QStringLiteral("listen notify_file_id"));
    // The flag is set before ready() is emitted, so handlers already see isReady() as true.
    _isReady = true;
    startPingTimer();
    emit ready();

    // Whatever changed while there was no connection is unknown: every listener refreshes.
    emitFilesChanged();
    emitNotificationsChanged();
    emitActivitiesChanged();
}

void PushNotifications::handleNotifyFile()
{
    qCInfo(lcPushNotifications) << "Files push notification arrived";
    emitFilesChanged();
}

void PushNotifications::handleNotifyFileId(const QString &message)
{
    qCDebug(lcPushNotifications) << "File-ID push notification arrived";

    const QString fileIdsJson = message.mid(notifyFileIdPrefix.size());
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(fileIdsJson.toUtf8(), &parseError);
    // A body that does not parse drops the whole notice, and no signal is sent.
    if (parseError.error != QJsonParseError::NoError) {
        qCWarning(lcPushNotifications).nospace()
            << "could not parse received list of file IDs error=" << parseError.error
            << " errorString=" << parseError.errorString() << " fileIdsJson=" << fileIdsJson;
        return;
    }

    QList<qint64> fileIds;
    const QJsonArray array = document.array();
    // Elements that are not numbers are skipped, and a document that is not an array yields an
    // empty array. For example, [12, "x", 7] gives the ids 12 and 7.
    for (const auto &value : array) {
        if (value.isDouble()) {
            fileIds.append(value.toInteger());
        }
    }

    // An empty result sends no signal at all.
    if (fileIds.isEmpty()) {
        qCDebug(lcPushNotifications) << "Cancelling file IDs changed signal emission due to empty list of file IDs.";
        return;
    }
    qCDebug(lcPushNotifications) << "Emitting signal of changed file IDs.";
    emit fileIdsChanged(_account, fileIds);
}

void PushNotifications::handleInvalidCredentials()
{
    qCInfo(lcPushNotifications) << "Invalid credentials submitted to websocket";
    // Cleared before the retry, so a server close during the wait does not also emit
    // connectionLost while the reconnect timer is pending.
    _awaitingLogin = false;
    if (!tryReconnectToWebSocket()) {
        closeWebSocket();
        emit authenticationFailed();
    }
}

void PushNotifications::handleNotifyNotification()
{
    qCInfo(lcPushNotifications) << "Push notification arrived";
    emitNotificationsChanged();
}

void PushNotifications::handleNotifyActivity()
{
    qCInfo(lcPushNotifications) << "Push activity arrived";
    emitActivitiesChanged();
}

void PushNotifications::pingWebSocketServer()
{
    qCDebug(lcPushNotifications) << "Ping websocket server";
    _pongReceived = false;
    // The ping carries no payload; onWebSocketPongReceived ignores what comes back.
    _webSocket->ping({});
    startPingTimedOutTimer();
}

void PushNotifications::startPingTimer()
{
    // A pong stops the pending timeout before the next ping is scheduled, so only a ping left
    // without an answer lets onPingTimedOut reconnect.
    _pingTimedOutTimer.stop();
    _pingTimer.start();
}

void PushNotifications::startPingTimedOutTimer()
{
    _pingTimedOutTimer.start();
}

void PushNotifications::emitFilesChanged()
{
    // The account pointer lets listeners that serve several accounts tell them apart.
    emit filesChanged(_account);
}

void PushNotifications::emitNotificationsChanged()
{
    emit notificationsChanged(_account);
}

void PushNotifications::emitActivitiesChanged()
{
    emit activitiesChanged(_account);
}

} // namespace TWC

#include "moc_pushnotifications.cpp"
