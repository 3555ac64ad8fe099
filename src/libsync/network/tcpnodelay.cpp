#include "network/tcpnodelay.h"

#include "network/accessmanager.h"

#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QNetworkReply>
#include <QPointer>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

namespace TWC {

namespace {

    struct Endpoint
    {
        QHostAddress address;
        quint16 port = 0;
    };

    // Only IPv4 and IPv6 ends count: a Unix socket (D-Bus, the single-instance socket) has
    // neither a peer address nor a port to match.
    bool endpointOf(const sockaddr_storage &storage, Endpoint *endpoint)
    {
        if (storage.ss_family == AF_INET) {
            endpoint->port = ntohs(reinterpret_cast<const sockaddr_in &>(storage).sin_port);
        } else if (storage.ss_family == AF_INET6) {
            endpoint->port = ntohs(reinterpret_cast<const sockaddr_in6 &>(storage).sin6_port);
        } else {
            return false;
        }
        endpoint->address = QHostAddress(reinterpret_cast<const sockaddr *>(&storage));
        return true;
    }

    bool sameEndpoint(const Endpoint &a, const Endpoint &b)
    {
        // An IPv6 socket reaching an IPv4 peer names it as a mapped address.
        return a.port == b.port && a.address.isEqual(b.address, QHostAddress::TolerantConversion);
    }

    int intOption(int fd, int level, int name)
    {
        int value = 0;
        socklen_t length = sizeof value;
        return getsockopt(fd, level, name, &value, &length) == 0 ? value : -1;
    }

    bool isTcp(int fd)
    {
        return intOption(fd, SOL_SOCKET, SO_TYPE) == SOCK_STREAM && intOption(fd, SOL_SOCKET, SO_PROTOCOL) == IPPROTO_TCP;
    }

    bool setNoDelay(int fd)
    {
        const int on = 1;
        if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
            qCWarning(lcAccessManager) << "Cannot turn Nagle's algorithm off on socket" << fd << qt_error_string(errno);
            return false;
        }
        return true;
    }

    // Calls `visit` with each connected IPv4 or IPv6 TCP socket of this process and its two
    // ends. A descriptor that is closed and reused while this runs is read afresh by each call,
    // so what is decided on is always what the descriptor is at that moment.
    void forEachTcpConnection(const std::function<void(int fd, const Endpoint &local, const Endpoint &peer)> &visit)
    {
        DIR *folder = opendir("/proc/self/fd");
        if (!folder) {
            qCWarning(lcAccessManager) << "Cannot list the process's descriptors" << qt_error_string(errno);
            return;
        }
        const int own = dirfd(folder);
        while (const dirent *entry = readdir(folder)) {
            char *end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (end == entry->d_name || *end != '\0' || fd == own) {
                continue;
            }
            sockaddr_storage storage{};
            socklen_t length = sizeof storage;
            Endpoint peer;
            // Fails at once for whatever is no connected socket.
            if (getpeername(int(fd), reinterpret_cast<sockaddr *>(&storage), &length) != 0 || !endpointOf(storage, &peer)) {
                continue;
            }
            length = sizeof storage;
            Endpoint local;
            if (getsockname(int(fd), reinterpret_cast<sockaddr *>(&storage), &length) != 0 || !endpointOf(storage, &local)
                || !isTcp(int(fd))) {
                continue;
            }
            visit(int(fd), local, peer);
        }
        closedir(folder);
    }

    // Where a connection for `url` leads: to the proxy the manager's settings choose for it,
    // else to the URL's host. All the proxies a factory offers count, as Qt takes the first
    // that works.
    QList<QPair<QString, quint16>> connectionEndpoints(const QNetworkAccessManager *manager, const QUrl &url)
    {
        const QNetworkProxyQuery query(url);
        QList<QNetworkProxy> proxies;
        if (manager->proxy().type() != QNetworkProxy::DefaultProxy) {
            proxies = { manager->proxy() };
        } else if (manager->proxyFactory()) {
            proxies = manager->proxyFactory()->queryProxy(query);
        } else {
            proxies = QNetworkProxyFactory::proxyForQuery(query);
        }
        QList<QPair<QString, quint16>> endpoints;
        bool direct = proxies.isEmpty();
        for (const auto &proxy : std::as_const(proxies)) {
            switch (proxy.type()) {
            case QNetworkProxy::HttpProxy:
            case QNetworkProxy::HttpCachingProxy:
            case QNetworkProxy::Socks5Proxy:
                endpoints.append({ proxy.hostName(), proxy.port() });
                break;
            default:
                direct = true;
                break;
            }
        }
        if (direct) {
            const bool tls = url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("wss");
            endpoints.append({ url.host(), quint16(url.port(tls ? 443 : 80)) });
        }
        return endpoints;
    }

    void setOnConnectionsFor(QNetworkAccessManager *manager, const QUrl &url)
    {
        for (const auto &[host, port] : connectionEndpoints(manager, url)) {
            const auto apply = [host = host, port = port](const QList<QHostAddress> &addresses) {
                const int changed = TcpNoDelay::setOnHttpConnections(addresses, port);
                qCDebug(lcAccessManager) << "Nagle's algorithm turned off on" << changed << "connection(s) to" << host << port;
            };
            QHostAddress literal;
            if (literal.setAddress(host)) {
                apply({ literal });
            } else {
                QHostInfo::lookupHost(host, manager, [apply](const QHostInfo &info) { apply(info.addresses()); });
            }
        }
    }

} // namespace

void TcpNoDelay::watch(QNetworkAccessManager *manager, QNetworkReply *reply)
{
    // Both signals come queued from Qt's HTTP thread, in order: by "requestSent" the socket
    // of the connection "socketStartedConnecting" announced exists and is connected. A request
    // that Qt sends again on the same reply (after a 401 or 407 challenge, or once its
    // connection closed) may go out on a new connection that it does not announce, so every
    // later "requestSent" of a reply looks again. The first request of a reply on a connection
    // that is already open costs nothing.
    struct State
    {
        bool connecting = false;
        int sent = 0;
    };
    auto state = std::make_shared<State>();
    QObject::connect(reply, &QNetworkReply::socketStartedConnecting, reply, [state] { state->connecting = true; });
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [state, manager = QPointer(manager), reply] {
        if ((++state->sent > 1 || state->connecting) && manager) {
            state->connecting = false;
            setOnConnectionsFor(manager, reply->url());
        }
    });
}

int TcpNoDelay::setOnHttpConnections(const QList<QHostAddress> &addresses, quint16 port)
{
    int changed = 0;
    forEachTcpConnection([&](int fd, const Endpoint &, const Endpoint &peer) {
        const bool toEndpoint = std::any_of(addresses.cbegin(), addresses.cend(),
            [&peer, port](const QHostAddress &address) { return sameEndpoint(peer, { address, port }); });
        if (toEndpoint && intOption(fd, SOL_SOCKET, SO_KEEPALIVE) == 1 && intOption(fd, IPPROTO_TCP, TCP_NODELAY) == 0
            && setNoDelay(fd)) {
            ++changed;
        }
    });
    return changed;
}

bool TcpNoDelay::setOnLocalEndpoint(const QHostAddress &localAddress, quint16 localPort, const QHostAddress &peerAddress,
    quint16 peerPort)
{
    const Endpoint wantedLocal{ localAddress, localPort };
    const Endpoint wantedPeer{ peerAddress, peerPort };
    QList<int> bound;
    QList<int> boundToPeer;
    forEachTcpConnection([&](int fd, const Endpoint &local, const Endpoint &peer) {
        if (sameEndpoint(local, wantedLocal)) {
            bound.append(fd);
            if (sameEndpoint(peer, wantedPeer)) {
                boundToPeer.append(fd);
            }
        }
    });
    // Through a proxy the socket may name the server as its peer, not the proxy it is connected
    // to; the local end alone is then what there is, and it is one socket unless the kernel
    // shared the port.
    const QList<int> &chosen = bound.size() == 1 ? bound : boundToPeer;
    if (chosen.size() != 1) {
        return false;
    }
    return intOption(chosen.first(), IPPROTO_TCP, TCP_NODELAY) == 1 || setNoDelay(chosen.first());
}

} // namespace TWC
