/*
 * Starts a Python HTTP proxy script as a child process for the object's lifetime and talks to it
 * with blocking TCP control requests. Both constructors prepare the process and pass their options
 * to start, which hands the script path, target port and options to startServerScript together
 * with pointers to _port, _token and _error. control sends a GET or DELETE for /control/log that
 * carries _token, and returns the reply body; events parses that body as JSON, while clearEvents
 * only reports whether the call succeeded. The destructor closes the proxy's stdin and waits,
 * killing the process if it does not end.
 */
#include "authproxy.h"

#include "testserver.h"
#include "waiting.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTcpSocket>

namespace TestUtils {

namespace {
constexpr int stopTimeoutMs = 5000;
constexpr int controlTimeoutMs = scaledMs(10000);

// The proxy's script lies beside the test server's in the build tree.
QString scriptPath()
{
    // Takes the folder of the path compiled in as TWC_TEST_SERVER_SCRIPT; for example
    // "/b/server/x.py" gives "/b/server/authproxy.py".
    return QFileInfo(QStringLiteral(TWC_TEST_SERVER_SCRIPT)).absolutePath() + QStringLiteral("/authproxy.py");
}
} // namespace

AuthProxy::AuthProxy(quint16 targetPort, const QString &user, const QString &password)
{
    // The login travels in the environment, not on the command line where `ps` shows it.
    auto env = QProcessEnvironment::systemEnvironment();
    // The value is "user:password" joined by a colon; it must be in the environment before start()
    // launches the process, or the child would not see it.
    env.insert(QStringLiteral("TWC_AUTHPROXY_LOGIN"), user + QLatin1Char(':') + password);
    _process.setProcessEnvironment(env);
    start(targetPort, {});
}

AuthProxy::AuthProxy(quint16 targetPort)
{
    start(targetPort, {QStringLiteral("--no-login")});
}

void AuthProxy::start(quint16 targetPort, const QStringList &options)
{
    // The script's stderr goes straight to the test's stderr, while its stdout stays with this
    // process.
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    startServerScript(_process,
        QStringList{scriptPath(), QStringLiteral("--target-port"), QString::number(targetPort)} + options,
        QStringLiteral("the proxy"), &_port, &_token, &_error);
}

AuthProxy::~AuthProxy()
{
    if (_process.state() != QProcess::NotRunning) {
        // The proxy ends at the end of its stdin.
        _process.closeWriteChannel();
        // Waits up to stopTimeoutMs (5 s) after stdin closes; only a proxy still running then is
        // killed, followed by one more wait of the same length.
        if (!_process.waitForFinished(stopTimeoutMs)) {
            _process.kill();
            _process.waitForFinished(stopTimeoutMs);
        }
    }
}

QNetworkProxy AuthProxy::proxy() const
{
    return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), _port);
}

QByteArray AuthProxy::control(const QByteArray &verb, bool *ok)
{
    *ok = false;
    // A proxy that failed to start has port 0, so no connection is tried and *ok stays false.
    if (!isRunning()) {
        return {};
    }
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), _port);
    // The socket's error text is kept for errorString().
    if (!socket.waitForConnected(controlTimeoutMs)) {
        _error = socket.errorString();
        return {};
    }
    socket.write(verb + " /control/log HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Control-Token: " + _token
        + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // The proxy closes the connection after its answer.
    QByteArray in;
    QDeadlineTimer deadline(controlTimeoutMs);
    // Reads until the proxy closes the connection or the one deadline expires; each wait gets only
    // the time remaining, so the whole read is bounded by controlTimeoutMs, not each chunk.
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            break;
        }
        in += socket.readAll();
    }
    in += socket.readAll();
    const auto end = in.indexOf("\r\n\r\n");
    // Only a complete header block with status 200 or 204 counts; "HTTP/1.1 403 ..." or a reply
    // cut off before the blank line sets _error and returns empty.
    if (end < 0 || !(in.startsWith("HTTP/1.1 200") || in.startsWith("HTTP/1.1 204"))) {
        _error = QStringLiteral("the proxy's control call failed");
        return {};
    }
    *ok = true;
    // The body is everything after the four bytes of "\r\n\r\n".
    return in.mid(end + 4);
}

QList<AuthProxy::Event> AuthProxy::events()
{
    bool ok = false;
    // ok is not checked: a failed call returns an empty body, which parses to no object and so
    // yields an empty list.
    const auto body = control("GET", &ok);
    QList<Event> out;
    const auto events = QJsonDocument::fromJson(body).object().value(QStringLiteral("events")).toArray();
    for (const auto &value : events) {
        const auto o = value.toObject();
        // Missing keys give an empty string, false or 0.
        out.append({.method = o.value(QStringLiteral("method")).toString().toLatin1(),
            .url = o.value(QStringLiteral("url")).toString(),
            .user = o.value(QStringLiteral("user")).toString(),
            .accepted = o.value(QStringLiteral("accepted")).toBool(),
            .status = o.value(QStringLiteral("status")).toInt()});
    }
    return out;
}

bool AuthProxy::clearEvents()
{
    bool ok = false;
    // The body is ignored; only the status decides.
    control("DELETE", &ok);
    return ok;
}

} // namespace TestUtils
