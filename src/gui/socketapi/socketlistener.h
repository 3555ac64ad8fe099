#pragma once

#include <QBitArray>
#include <QIODevice>
#include <QPointer>
#include <QString>

namespace TWC {

// One file-manager extension's end of the socket, shared by the socket API's map and by the
// requests still running for it. Once its connection is gone it writes nothing.
class SocketListener
{
public:
    explicit SocketListener(QIODevice *socket);

    void sendMessage(const QString &message, bool doWait = false) const;
    void reportError(const QString &message) const { sendMessage(QStringLiteral("ERROR:") + message); }

    // Remembers a directory the extension showed, by the hash of its path (two bits of 1024).
    void watchDirectory(uint directoryHash);
    [[nodiscard]] bool isWatched(uint directoryHash) const;
    void sendIfWatched(const QString &message, uint directoryHash) const;

    [[nodiscard]] QIODevice *socket() const { return _socket.data(); }

    // The hash by which a path's directory is watched.
    static uint directoryHash(const QString &path);

private:
    QPointer<QIODevice> _socket;
    QBitArray _watchedDirectories { 1024 };
};

} // namespace TWC
