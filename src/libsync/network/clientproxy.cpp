/*
 * Applies the proxy choice stored in the configuration file as Qt's application-wide proxy. It
 * also moves proxy keys from an older settings file into the configuration and removes them there.
 * It looks up the system proxy for a URL on the global thread pool as well. setupQtProxyFromConfig
 * reads ConfigFile each time it runs, so it must run again after the stored settings change. The
 * asynchronous look-up hands its result to the caller's slot through the signal of a
 * SystemProxyRunnable.
 */
#include "network/clientproxy.h"

#include "config/configfile.h"

#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QSettings>
#include <QThreadPool>

namespace TWC {

Q_LOGGING_CATEGORY(lcClientProxy, "vantory.sync.clientproxy", QtInfoMsg)

const QString ClientProxy::proxyTypeC = QStringLiteral("Proxy/type");
// Keys of the Proxy group, read by saveProxyConfigurationFromSettings and removed by
// cleanupGlobalNetworkConfiguration.
const QString ClientProxy::proxyHostC = QStringLiteral("Proxy/host");
const QString ClientProxy::proxyPortC = QStringLiteral("Proxy/port");
const QString ClientProxy::proxyUserC = QStringLiteral("Proxy/user");
const QString ClientProxy::proxyPassC = QStringLiteral("Proxy/pass");
const QString ClientProxy::proxyNeedsAuthC = QStringLiteral("Proxy/needsAuth");

namespace {
    // Sets host, port and, only when authentication is needed, the credentials; the caller sets
    // the type. With no host name, the proxy comes back default-constructed.
    QNetworkProxy proxyFromConfig(const ConfigFile &cfg)
    {
        QNetworkProxy proxy;
        if (cfg.proxyHostName().isEmpty()) {
            return proxy;
        }
        proxy.setHostName(cfg.proxyHostName());
        proxy.setPort(static_cast<quint16>(cfg.proxyPort()));
        if (cfg.proxyNeedsAuth()) {
            proxy.setUser(cfg.proxyUser());
            proxy.setPassword(cfg.proxyPassword());
        }
        return proxy;
    }
}

ClientProxy::ClientProxy(QObject *parent)
    : QObject(parent)
{
}

// Without a configuration file, the system proxy counts as in use, matching the DefaultProxy
// fallback of setupQtProxyFromConfig.
bool ClientProxy::isUsingSystemDefault()
{
    ConfigFile cfg;
    if (cfg.exists()) {
        return cfg.proxyType() == QNetworkProxy::DefaultProxy;
    }
    return true;
}

const char *ClientProxy::proxyTypeToCStr(QNetworkProxy::ProxyType type)
{
    switch (type) {
    case QNetworkProxy::DefaultProxy:
        return "DefaultProxy";
    case QNetworkProxy::Socks5Proxy:
        return "Socks5Proxy";
    case QNetworkProxy::NoProxy:
        return "NoProxy";
    case QNetworkProxy::HttpProxy:
        return "HttpProxy";
    case QNetworkProxy::HttpCachingProxy:
        return "HttpCachingProxy";
    case QNetworkProxy::FtpCachingProxy:
        return "FtpCachingProxy";
    }
    // Reached only for a value outside the enumeration, which is reported as NoProxy.
    return "NoProxy";
}

QString ClientProxy::printQNetworkProxy(const QNetworkProxy &proxy)
{
    return QStringLiteral("%1://%2:%3")
        .arg(QString::fromLatin1(proxyTypeToCStr(proxy.type())), proxy.hostName(), QString::number(proxy.port()));
}

void ClientProxy::setupQtProxyFromConfig()
{
    ConfigFile cfg;
    // Without a configuration file, the type stays DefaultProxy and the system proxy is used.
    int proxyType = QNetworkProxy::DefaultProxy;
    QNetworkProxy proxy;

    if (cfg.exists()) {
        proxyType = cfg.proxyType();
        proxy = proxyFromConfig(cfg);
    }

    switch (proxyType) {
    case QNetworkProxy::NoProxy:
        qCInfo(lcClientProxy) << "Set proxy configuration to use NO proxy";
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        break;
    case QNetworkProxy::DefaultProxy: {
        qCInfo(lcClientProxy) << "Set proxy configuration to use the preferred system proxy for http tcp connections";
        QNetworkProxyQuery query;
        query.setProtocolTag(QStringLiteral("http"));
        query.setQueryType(QNetworkProxyQuery::TcpSocket);
        // Asked of the system itself: once an application proxy is set, the generic
        // look-up would only hand back that proxy, a manual one chosen earlier included.
        const auto proxies = QNetworkProxyFactory::systemProxyForQuery(query);
        // The first system answer is fixed as the application proxy now, so a later change of the
        // system settings takes effect only when this runs again; no answer means no proxy.
        proxy = proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first();
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        QNetworkProxy::setApplicationProxy(proxy);
        break;
    }
    case QNetworkProxy::Socks5Proxy:
        // Host, port and credentials already come from the configuration; only the type is added
        // here.
        proxy.setType(QNetworkProxy::Socks5Proxy);
        qCInfo(lcClientProxy) << "Set proxy configuration to SOCKS5" << printQNetworkProxy(proxy);
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        QNetworkProxy::setApplicationProxy(proxy);
        break;
    case QNetworkProxy::HttpProxy:
        proxy.setType(QNetworkProxy::HttpProxy);
        qCInfo(lcClientProxy) << "Set proxy configuration to HTTP" << printQNetworkProxy(proxy);
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        QNetworkProxy::setApplicationProxy(proxy);
        break;
    // Other stored types, such as the caching proxies, leave Qt's current proxy setting untouched.
    default:
        break;
    }
}

void ClientProxy::saveProxyConfigurationFromSettings(const QSettings &settings)
{
    // Without a type key nothing is copied, even if other proxy keys exist.
    if (!settings.contains(proxyTypeC)) {
        qCDebug(lcClientProxy) << "No Proxy settings found.";
        return;
    }

    // The older settings keep the password Base64-encoded; the keychain gets it in clear.
    const QString password =
        QString::fromUtf8(QByteArray::fromBase64(settings.value(proxyPassC).toString().toLatin1()));

    // A missing key yields 0, an empty string or false, and those values are written as they come.
    ConfigFile().setProxyType(settings.value(proxyTypeC).toInt(), settings.value(proxyHostC).toString(),
        settings.value(proxyPortC).toInt(), settings.value(proxyNeedsAuthC).toBool(),
        settings.value(proxyUserC).toString(), password);
}

void ClientProxy::cleanupGlobalNetworkConfiguration()
{
    // Removes the keys from the configuration file itself, opened as INI; sync writes the removal
    // to disk before the method returns.
    QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
    settings.remove(proxyTypeC);
    settings.remove(proxyHostC);
    settings.remove(proxyPortC);
    settings.remove(proxyUserC);
    settings.remove(proxyPassC);
    settings.remove(proxyNeedsAuthC);
    settings.sync();
}

void ClientProxy::lookupSystemProxyAsync(const QUrl &url, QObject *dst, const char *slot)
{
    auto *runnable = new SystemProxyRunnable(url);
    // The string-based connection checks the slot signature only at run time. The signal is
    // emitted from a pool thread, so a receiver living on another thread is called through its
    // event loop.
    QObject::connect(runnable, SIGNAL(systemProxyLookedUp(QNetworkProxy)), dst, slot);
    // The pool deletes the runnable after run returns, since QRunnable's auto-delete is on by
    // default; priority 0 is the normal priority.
    QThreadPool::globalInstance()->start(runnable, 0);
}

SystemProxyRunnable::SystemProxyRunnable(const QUrl &url)
    : QObject()
    , QRunnable()
    , _url(url)
{
}

void SystemProxyRunnable::run()
{
    // Registration lets QNetworkProxy values travel through a queued connection, and it happens
    // before the first emit.
    qRegisterMetaType<QNetworkProxy>("QNetworkProxy");
    const auto proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(_url));

    // An empty answer is reported as NoProxy, so the slot always receives exactly one proxy.
    if (proxies.isEmpty()) {
        emit systemProxyLookedUp(QNetworkProxy(QNetworkProxy::NoProxy));
    } else {
        emit systemProxyLookedUp(proxies.first());
    }
}

} // namespace TWC

#include "moc_clientproxy.cpp"
