#pragma once

#include <QList>

namespace TestUtils {

// One connected TCP socket of this process as the kernel reports it (getsockname,
// getpeername, getsockopt), read apart from the client's own code.
struct ProcessSocket
{
    int descriptor = -1;
    quint16 localPort = 0;
    quint16 peerPort = 0;
    bool noDelay = false; // TCP_NODELAY: Nagle's algorithm off
};

// The connected IPv4 and IPv6 TCP sockets this process holds now.
QList<ProcessSocket> processTcpSockets();

// Those of them whose peer is at `peerPort` (every test peer listens on 127.0.0.1).
QList<ProcessSocket> processTcpSocketsTo(quint16 peerPort);

} // namespace TestUtils
