/*
 * Writes newline-terminated UTF-8 lines to one extension's socket and keeps a 1024-bit filter of
 * the directories the extension showed, so directory notices are sent only to listeners that may
 * display them.
 */
#include "socketapi/socketlistener.h"

#include "socketapi/socketapi_p.h"

#include <QHash>
#include <QIODevice>

namespace TWC {

SocketListener::SocketListener(QIODevice *socket)
    : _socket(socket)
{
}

void SocketListener::sendMessage(const QString &message, bool doWait) const
{
    if (!_socket) {
        qCWarning(lcSocketApi) << "Not sending message to dead socket:" << message;
        return;
    }
    // A file name with a line break must not add lines to the extension's stream.
    const QString body = message.endsWith(QLatin1Char('\n')) ? message.chopped(1) : message;
    if (body.contains(QLatin1Char('\n')) || body.contains(QLatin1Char('\r'))) {
        qCWarning(lcSocketApi) << "Not sending a line that holds a line break:" << body;
        return;
    }
    qCDebug(lcSocketApi) << "Sending SocketAPI message -->" << body << "to" << _socket;
    const QByteArray bytes = (body + QLatin1Char('\n')).toUtf8();
    const qint64 sent = _socket->write(bytes);
    // Waits at most 1000 ms; a short write is only logged, never retried.
    if (doWait) {
        _socket->waitForBytesWritten(1000);
    }
    if (sent != bytes.size()) {
        qCWarning(lcSocketApi) << "Could not send all data on socket for " << body;
    }
}

uint SocketListener::directoryHash(const QString &path)
{
    // Hashes the text before the last slash, e.g. "/a/b/c.txt" hashes "/a/b"; a path with no slash
    // hashes whole.
    return static_cast<uint>(qHash(path.left(path.lastIndexOf(QLatin1Char('/'))), 0));
}

void SocketListener::watchDirectory(uint directoryHash)
{
    // Sets bits from two 10-bit slices of the hash (bits 0–9 and 16–25); bits are never cleared.
    _watchedDirectories.setBit(static_cast<int>(directoryHash & 0x3FF));
    _watchedDirectories.setBit(static_cast<int>((directoryHash >> 16) & 0x3FF));
}

bool SocketListener::isWatched(uint directoryHash) const
{
    // Both bits must be set, so a watched directory always matches, but an unwatched one can also
    // match when another directory set its two bits.
    return _watchedDirectories.testBit(static_cast<int>(directoryHash & 0x3FF))
        && _watchedDirectories.testBit(static_cast<int>((directoryHash >> 16) & 0x3FF));
}

void SocketListener::sendIfWatched(const QString &message, uint directoryHash) const
{
    if (isWatched(directoryHash)) {
        sendMessage(message);
    }
}

} // namespace TWC
