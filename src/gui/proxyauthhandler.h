#pragma once

#include <QObject>

class QAuthenticator;
class QNetworkProxy;

namespace TWC {

// Answers a proxy's request for credentials on behalf of every account. One per process
// (instance()). This build asks nobody and stores nothing: such a request stays unanswered
// and the proxy refuses the connection.
class ProxyAuthHandler : public QObject
{
    Q_OBJECT

public:
    static ProxyAuthHandler *instance();
    ~ProxyAuthHandler() override;

public slots:
    // Fills the authenticator with user and password, or leaves it untouched.
    void handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);

private:
    ProxyAuthHandler() = default;
};

} // namespace TWC
