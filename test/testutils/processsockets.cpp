/*
 * Lists the connected TCP sockets of this process by walking the descriptors in /proc/self/fd and
 * asking the kernel about each, without going through the client's socket classes. Descriptors
 * that are not stream sockets, are not connected, or have no port are left out.
 * processTcpSocketsTo filters that list by the peer's port.
 */
#include "processsockets.h"

#include <QDir>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace TestUtils {

namespace {

    // The port in host byte order; 0 for any other address family, such as Unix sockets.
    quint16 portOf(const sockaddr_storage &address)
    {
        switch (address.ss_family) {
        case AF_INET:
            return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
        case AF_INET6:
            return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
        default:
            return 0;
        }
    }

} // namespace

QList<ProcessSocket> processTcpSockets()
{
    QList<ProcessSocket> sockets;
    // Each entry name is a descriptor number; QDir::System also keeps links whose target is no
    // file, which is how socket descriptors appear.
    const auto names = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const auto &name : names) {
        ProcessSocket socket;
        socket.descriptor = name.toInt();
        int type = 0;
        socklen_t typeLength = sizeof type;
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localLength = sizeof local;
        socklen_t peerLength = sizeof peer;
        // Each call fails on a descriptor that is no socket; getpeername also fails on one that is
        // not connected, so listening sockets drop out.
        if (getsockopt(socket.descriptor, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM
            || getsockname(socket.descriptor, reinterpret_cast<sockaddr *>(&local), &localLength) != 0
            || getpeername(socket.descriptor, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0) {
            continue;
        }
        socket.localPort = portOf(local);
        socket.peerPort = portOf(peer);
        int noDelay = 0;
        socklen_t noDelayLength = sizeof noDelay;
        // A peer port of 0 drops Unix stream sockets; the TCP_NODELAY query only succeeds on TCP
        // sockets.
        if (socket.peerPort == 0 || getsockopt(socket.descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, &noDelayLength) != 0) {
            continue;
        }
        socket.noDelay = noDelay != 0;
        sockets.append(socket);
    }
    return sockets;
}

QList<ProcessSocket> processTcpSocketsTo(quint16 peerPort)
{
    QList<ProcessSocket> out;
    for (const auto &socket : processTcpSockets()) {
        if (socket.peerPort == peerPort) {
            out.append(socket);
        }
    }
    return out;
}

} // namespace TestUtils
