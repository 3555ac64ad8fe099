#include "app/singleapplication.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TWC {

Q_LOGGING_CATEGORY(lcSingleApplication, "vantory.gui.singleapplication", QtInfoMsg)

namespace {

    // A message is a 32-bit big-endian length and that many bytes; the first instance answers
    // one byte once it has the whole message.
    constexpr int headerSize = 4;
    constexpr quint32 maxMessageSize = 1024 * 1024;
    constexpr char receiptByte = 'R';
    // The answer of a first instance on its way out: the message was read but is not handled.
    constexpr char quittingByte = 'Q';
    // How long a quitting first instance waits for the messages of instances already connected.
    constexpr int quittingWaitMs = 3000;
    constexpr auto lengthProperty = "twcMessageLength";
    constexpr auto answeredProperty = "twcAnswered";

    bool peerIsOwner(QLocalSocket *socket)
    {
        struct ucred credentials {};
        socklen_t size = sizeof(credentials);
        const auto fd = static_cast<int>(socket->socketDescriptor());
        if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
            return false;
        }
        return credentials.uid == ::geteuid();
    }

} // namespace

SingleApplication::SingleApplication(const QString &name, QObject *parent)
    : QObject(parent)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        folder = QDir::tempPath();
    }
    _socketPath = folder + QLatin1Char('/') + name + QStringLiteral(".socket");

    // The lock decides who is first, also when two instances start at the same moment; a lock
    // left by a process that died is taken over.
    _lock = std::make_unique<QLockFile>(folder + QLatin1Char('/') + name + QStringLiteral(".lock"));
    _lock->setStaleLockTime(0);
    if (_lock->tryLock(0)) {
        _primary = true;
    } else if (_lock->error() != QLockFile::LockFailedError) {
        // Without a lock nobody else can be first either; run, but without a message channel.
        qCWarning(lcSingleApplication) << "Cannot create the instance lock in" << folder << "- running without single-instance check";
        _primary = true;
        return;
    }
    if (!_primary) {
        return;
    }

    QLocalServer::removeServer(_socketPath);
    _server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server.listen(_socketPath)) {
        qCWarning(lcSingleApplication) << "Cannot listen on" << _socketPath << _server.errorString();
        return;
    }
    ::chmod(QFile::encodeName(_socketPath).constData(), S_IRUSR | S_IWUSR);
    connect(&_server, &QLocalServer::newConnection, this, &SingleApplication::slotNewConnection);
}

SingleApplication::~SingleApplication()
{
    if (_server.isListening()) {
        answerWhileQuitting();
    }
    _server.close();
}

void SingleApplication::answerWhileQuitting()
{
    // Another instance may have connected after this one decided to quit (a second "--quit",
    // say): closed unread, it could only report that nobody confirmed its message.
    // Nothing read from here on is handed on: the receivers are on their way out.
    disconnect(this, &SingleApplication::messageReceived, nullptr, nullptr);

    // The event loop has ended: connections still in the listening socket's queue are taken
    // from it here.
    QList<QLocalSocket *> waiting;
    while (_server.hasPendingConnections() || _server.waitForNewConnection(0)) {
        auto *socket = _server.nextPendingConnection();
        if (!socket) {
            break;
        }
        if (!peerIsOwner(socket)) {
            qCWarning(lcSingleApplication) << "Refusing a connection of another user";
            socket->abort();
            continue;
        }
        waiting.append(socket);
    }
    // No new connection from here on: a later instance finds no socket and sees this one end.
    _server.close();
    const auto open = _server.findChildren<QLocalSocket *>(Qt::FindDirectChildrenOnly);
    for (auto *socket : open) {
        // A connection whose message was answered already has nothing more to say.
        if (!waiting.contains(socket) && socket->state() == QLocalSocket::ConnectedState
            && !socket->property(answeredProperty).toBool()) {
            waiting.append(socket);
        }
    }
    if (waiting.isEmpty()) {
        return;
    }
    for (auto *socket : std::as_const(waiting)) {
        socket->disconnect(this);
    }
    const QDeadlineTimer deadline(quittingWaitMs);
    for (auto *socket : std::as_const(waiting)) {
        while (socket->state() == QLocalSocket::ConnectedState) {
            QVariant expected = socket->property(lengthProperty);
            if (!expected.isValid() && socket->bytesAvailable() >= headerSize) {
                const QByteArray header = socket->read(headerSize);
                expected = qFromBigEndian<quint32>(header.constData());
                socket->setProperty(lengthProperty, expected);
            }
            if (expected.isValid() && (expected.value<quint32>() > maxMessageSize || socket->bytesAvailable() >= expected.value<quint32>())) {
                break;
            }
            if (deadline.hasExpired() || !socket->waitForReadyRead(static_cast<int>(qMax<qint64>(deadline.remainingTime(), 0)))) {
                break;
            }
        }
        const QVariant expected = socket->property(lengthProperty);
        if (socket->state() != QLocalSocket::ConnectedState || !expected.isValid()
            || expected.value<quint32>() > maxMessageSize || socket->bytesAvailable() < expected.value<quint32>()) {
            socket->abort();
            continue;
        }
        socket->read(expected.value<quint32>());
        qCInfo(lcSingleApplication) << "Quitting: another instance's message is not handled";
        socket->setProperty(answeredProperty, true);
        socket->write(&quittingByte, 1);
        socket->waitForBytesWritten(static_cast<int>(qMax<qint64>(deadline.remainingTime(), 100)));
    }
}

void SingleApplication::slotNewConnection()
{
    while (auto *socket = _server.nextPendingConnection()) {
        if (!peerIsOwner(socket)) {
            qCWarning(lcSingleApplication) << "Refusing a connection of another user";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        readFrom(socket);
    }
}

void SingleApplication::readFrom(QLocalSocket *socket)
{
    QVariant expected = socket->property(lengthProperty);
    if (!expected.isValid()) {
        if (socket->bytesAvailable() < headerSize) {
            return;
        }
        const QByteArray header = socket->read(headerSize);
        const auto length = qFromBigEndian<quint32>(header.constData());
        if (length > maxMessageSize) {
            qCWarning(lcSingleApplication) << "Dropping an instance message of" << length << "bytes";
            socket->abort();
            return;
        }
        expected = length;
        socket->setProperty(lengthProperty, expected);
    }
    const auto length = expected.value<quint32>();
    if (socket->bytesAvailable() < length) {
        return;
    }
    const QByteArray message = socket->read(length);
    socket->setProperty(lengthProperty, QVariant());
    socket->write(&receiptByte, 1);
    socket->flush();
    socket->setProperty(answeredProperty, true);
    emit messageReceived(message);
}

bool SingleApplication::firstInstanceEnded(const QDeadlineTimer &deadline)
{
    // The first instance holds the lock until its process ends.
    while (true) {
        if (_lock && _lock->tryLock(0)) {
            _lock->unlock();
            return true;
        }
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(20);
    }
}

bool SingleApplication::sendMessage(const QByteArray &message, int timeoutMs, bool *quitting)
{
    if (quitting) {
        *quitting = false;
    }
    if (_primary || static_cast<quint64>(message.size()) > maxMessageSize) {
        return false;
    }
    const QDeadlineTimer deadline(timeoutMs);
    // A first instance that ends meanwhile will not handle the message; that is no failure to
    // a sender that asked it to quit.
    const auto ended = [&] {
        qCWarning(lcSingleApplication) << "The running instance has quit; the message is not delivered";
        if (quitting) {
            *quitting = true;
        }
        return false;
    };
    QLocalSocket socket;
    // The first instance may still be on its way to listening.
    while (true) {
        socket.connectToServer(_socketPath);
        if (socket.waitForConnected(static_cast<int>(qMax<qint64>(deadline.remainingTime(), 0)))) {
            break;
        }
        if (firstInstanceEnded(QDeadlineTimer(0))) {
            return ended();
        }
        if (deadline.hasExpired()) {
            qCWarning(lcSingleApplication) << "Cannot reach the running instance:" << socket.errorString();
            return false;
        }
        QThread::msleep(50);
    }

    char header[headerSize];
    qToBigEndian<quint32>(static_cast<quint32>(message.size()), header);
    socket.write(header, headerSize);
    socket.write(message);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(static_cast<int>(qMax<qint64>(deadline.remainingTime(), 0)))) {
            if (socket.state() != QLocalSocket::ConnectedState && firstInstanceEnded(deadline)) {
                return ended();
            }
            qCWarning(lcSingleApplication) << "Cannot send to the running instance:" << socket.errorString();
            return false;
        }
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(static_cast<int>(qMax<qint64>(deadline.remainingTime(), 0)))) {
            // Closed unanswered by a first instance on its way out?
            if (socket.state() != QLocalSocket::ConnectedState && firstInstanceEnded(deadline)) {
                return ended();
            }
            qCWarning(lcSingleApplication) << "The running instance did not confirm the message:" << socket.errorString();
            return false;
        }
    }
    char receipt = 0;
    socket.read(&receipt, 1);
    socket.disconnectFromServer();
    if (receipt == quittingByte) {
        qCWarning(lcSingleApplication) << "The running instance is quitting and did not handle the message";
        if (quitting) {
            *quitting = true;
        }
    }
    return receipt == receiptByte;
}

} // namespace TWC

#include "moc_singleapplication.cpp"
