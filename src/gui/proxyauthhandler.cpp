/*
 * Provides the single process-wide proxy credential handler, which only logs the proxy's host and
 * port when the proxy asks for credentials.
 */
#include "proxyauthhandler.h"

#include <QAuthenticator>
#include <QLoggingCategory>
#include <QNetworkProxy>

namespace TWC {

Q_LOGGING_CATEGORY(lcProxy, "vantory.gui.credentials.proxy", QtInfoMsg)

ProxyAuthHandler *ProxyAuthHandler::instance()
{
    // Created on the first call and destroyed at program exit; the private constructor keeps it
    // the only instance.
    static ProxyAuthHandler handler;
    return &handler;
}

ProxyAuthHandler::~ProxyAuthHandler() = default;

void ProxyAuthHandler::handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *)
{
    // The authenticator is not touched, so the request gets no credentials; a proxy on port 3128
    // of host "gw", for example, is logged as gw:3128.
    qCInfo(lcProxy) << "Proxy" << proxy.hostName() + QLatin1Char(':') + QString::number(proxy.port())
                    << "asks for credentials; none are given";
}

} // namespace TWC

#include "moc_proxyauthhandler.cpp"
