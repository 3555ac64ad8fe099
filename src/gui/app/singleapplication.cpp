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
    constexpr auto lengthProperty = "twcMessageLength";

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
    _server.close();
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
    emit messageReceived(message);
}

bool SingleApplication::sendMessage(const QByteArray &message, int timeoutMs)
{
    if (_primary || static_cast<quint64>(message.size()) > maxMessageSize) {
        return false;
    }
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The first instance may still be on its way to listening.
    while (true) {
        socket.connectToServer(_socketPath);
        if (socket.waitForConnected(static_cast<int>(qMax<qint64>(deadline.remainingTime(), 0)))) {
            break;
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
            qCWarning(lcSingleApplication) << "Cannot send to the running instance:" << socket.errorString();
            return false;
        }
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(static_cast<int>(qMax<qint64>(deadline.remainingTime(), 0)))) {
            qCWarning(lcSingleApplication) << "The running instance did not confirm the message:" << socket.errorString();
            return false;
        }
    }
    char receipt = 0;
    socket.read(&receipt, 1);
    socket.disconnectFromServer();
    return receipt == receiptByte;
}

} // namespace TWC

#include "moc_singleapplication.cpp"
