#pragma once

#include "twcsynclib.h"

#include <QAbstractSocket>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QSslError>
#include <QTimer>

class QWebSocket;

namespace TWC {

class Account;

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPushNotifications)

// The web-socket push client of an account, a child object of the account. It logs in with
// the account's credentials, subscribes to file-id notices and turns the server's notices into
// signals. After connectionLost() or authenticationFailed() it stays closed until the owner
// calls setup() again; the only retry it runs by itself follows a rejected login.
class TWC_SYNC_EXPORT PushNotifications : public QObject
{
    Q_OBJECT
public:
    explicit PushNotifications(Account *account, QObject *parent = nullptr);
    ~PushNotifications() override;

    // (Re)connects; the outcome arrives as ready(), connectionLost() or authenticationFailed().
    void setup();
    void setReconnectTimerInterval(quint32 interval) { _reconnectTimerInterval = interval; }
    // True once the server accepted the client's login, until the next close.
    bool isReady() const { return _isReady; }
    // The time from an accepted login or a pong to the next ping, and the time a ping waits
    // for its pong.
    void setPingInterval(int interval);

signals:
    void ready();
    void filesChanged(TWC::Account *account);
    void fileIdsChanged(TWC::Account *account, const QList<qint64> &fileIds);
    void activitiesChanged(TWC::Account *account);
    void notificationsChanged(TWC::Account *account);
    void authenticationFailed();
    void connectionLost();

private slots:
    void onWebSocketConnected();
    void onWebSocketDisconnected();
    void onWebSocketTextMessageReceived(const QString &message);
    void onWebSocketError(QAbstractSocket::SocketError error);
    void onWebSocketSslErrors(const QList<QSslError> &errors);
    void onWebSocketPongReceived(quint64 elapsedTime, const QByteArray &payload);
    void onPingTimedOut();

private:
    void reconnectToWebSocket();
    void closeWebSocket();
    void closeSocket();
    void openWebSocket();
    void authenticateOnWebSocket();
    bool tryReconnectToWebSocket();
    void handleAuthenticated();
    void handleNotifyFile();
    void handleNotifyFileId(const QString &message);
    void handleInvalidCredentials();
    void handleNotifyNotification();
    void handleNotifyActivity();
    void pingWebSocketServer();
    void startPingTimer();
    void startPingTimedOutTimer();
    void emitFilesChanged();
    void emitNotificationsChanged();
    void emitActivitiesChanged();

    Account *_account;
    QWebSocket *_webSocket;
    quint8 _failedAuthenticationAttempts = 0;
    QTimer *_reconnectTimer = nullptr;
    quint32 _reconnectTimerInterval = 20 * 1000;
    bool _isReady = false;
    // Between an open and the server's answer to the login: a close by the server in this
    // span would otherwise leave the object waiting for an answer that never comes.
    bool _awaitingLogin = false;
    QTimer _pingTimer;
    QTimer _pingTimedOutTimer;
    bool _pongReceived = false;
};

} // namespace TWC
