#pragma once

#include "twcsynclib.h"

#include <QHostAddress>
#include <QList>

class QNetworkAccessManager;
class QNetworkReply;

namespace TWC {

// Turns Nagle's algorithm off (TCP_NODELAY) on the TCP connections the client opens to its
// servers, as curl and browsers do. Qt 6.4 leaves it on for its HTTP connections and writes a
// request body in pieces of 16 KiB: the piece after the first then waits for the server's
// acknowledgement, which the server's kernel delays by about 40 ms while it has nothing to
// answer yet, so every upload of 16 to 64 KiB took 40 ms longer than it should.
//
// Neither QNetworkAccessManager nor QWebSocket hands out its socket or a setting for the
// option, so it is set on the descriptor itself, found among this process's own descriptors
// (/proc/self/fd) by what the kernel says of it: a TCP connection to the very endpoint the
// connection was opened for (or bound to the very local endpoint a socket names). That reaches
// no other process's sockets, no local (Unix) sockets such as D-Bus or the single-instance
// socket, and no TCP socket to another endpoint. It runs once per new connection, not per
// request.
class TWC_SYNC_EXPORT TcpNoDelay
{
public:
    // Follows a reply of `manager`: when Qt opened a new connection for it, the option is set
    // on that connection once the request is under way ("requestSent" comes after the head
    // and the first piece of the body, so the later pieces already go out at once). The
    // endpoint is the proxy's where the manager's proxy settings route the URL through one,
    // else the URL's host, looked up when it is a name (Qt just looked it up itself, so its
    // cache answers).
    static void watch(QNetworkAccessManager *manager, QNetworkReply *reply);

    // Sets the option on the process's HTTP connections to any of `addresses` at `port` that
    // lack it; the number of connections changed. Only connections on which Qt's HTTP stack
    // turned keep-alive on (it does so on each of its connections as soon as it is
    // connected) count as HTTP connections: another socket to the same endpoint, say one a
    // test opened beside the client's, keeps its own settings.
    static int setOnHttpConnections(const QList<QHostAddress> &addresses, quint16 port);

    // Sets the option on the TCP socket bound to this local endpoint, for a socket that names
    // its ends but not its descriptor (the push web socket). Where the kernel shares a local
    // port among connections to different peers, only the one to `peerAddress`:`peerPort`.
    // Whether the socket was found.
    static bool setOnLocalEndpoint(const QHostAddress &localAddress, quint16 localPort, const QHostAddress &peerAddress,
        quint16 peerPort);
};

} // namespace TWC
