#pragma once

#include "twcsynclib.h"

#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QObject>
#include <QRunnable>
#include <QString>
#include <QUrl>

class QSettings;

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcClientProxy)

// Turns the proxy settings of the settings file into the process-wide proxy of the network
// layer, and looks up the system's proxy for a URL without blocking the caller.
class TWC_SYNC_EXPORT ClientProxy : public QObject
{
    Q_OBJECT
public:
    explicit ClientProxy(QObject *parent = nullptr);

    static const QString proxyTypeC;
    static const QString proxyHostC;
    static const QString proxyPortC;
    static const QString proxyUserC;
    static const QString proxyPassC;
    static const QString proxyNeedsAuthC;

    static bool isUsingSystemDefault();
    static const char *proxyTypeToCStr(QNetworkProxy::ProxyType type);
    // "<type>://<host>:<port>"
    static QString printQNetworkProxy(const QNetworkProxy &proxy);
    // Calls the receiver's slot (a SLOT() signature taking one QNetworkProxy) on the
    // receiver's thread once the look-up is done.
    static void lookupSystemProxyAsync(const QUrl &url, QObject *dst, const char *slot);

public slots:
    void setupQtProxyFromConfig();
    void saveProxyConfigurationFromSettings(const QSettings &settings);
    void cleanupGlobalNetworkConfiguration();
};

// The system-proxy look-up of one URL; runs on the global thread pool and emits once.
class TWC_SYNC_EXPORT SystemProxyRunnable : public QObject, public QRunnable
{
    Q_OBJECT
public:
    explicit SystemProxyRunnable(const QUrl &url);
    void run() override;

signals:
    void systemProxyLookedUp(const QNetworkProxy &url);

private:
    QUrl _url;
};

} // namespace TWC
