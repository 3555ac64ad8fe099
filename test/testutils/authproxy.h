#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace TestUtils {

// Runs test/server/authproxy.py for the lifetime of the object: an HTTP proxy on 127.0.0.1
// in front of one test server that answers 407 ("Proxy-Authenticate: Basic") until a request
// brings the login it was given, and then passes the request on. The control calls block, so
// they never run the caller's event loop.
class AuthProxy
{
public:
    // One request as the proxy saw it.
    struct Event
    {
        QByteArray method;
        QString url;
        QString user; // the login it brought; empty without one
        bool accepted = false;
        int status = 0; // 407 when it was refused, else the server's answer
    };

    AuthProxy(quint16 targetPort, const QString &user, const QString &password);
    // A proxy that asks for no login and passes every request on.
    explicit AuthProxy(quint16 targetPort);
    ~AuthProxy();

    AuthProxy(const AuthProxy &) = delete;
    AuthProxy &operator=(const AuthProxy &) = delete;

    bool isRunning() const { return _port != 0; }
    QString errorString() const { return _error; }
    quint16 port() const { return _port; }
    // An HTTP proxy for Qt at this proxy's address, without a login.
    QNetworkProxy proxy() const;

    QList<Event> events(); // oldest first; empty when the call failed
    bool clearEvents();

private:
    QByteArray control(const QByteArray &verb, bool *ok);
    void start(quint16 targetPort, const QStringList &options);

    QProcess _process;
    quint16 _port = 0;
    QByteArray _token;
    QString _error;
};

} // namespace TestUtils
