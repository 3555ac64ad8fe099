#pragma once

#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>

class QAuthenticator;
class QNetworkProxy;
class QSettings;

namespace QKeychain {
class ReadPasswordJob;
}

namespace TWC {

class ConfigFile;
class ProxyAuthDialog;

// Answers a proxy's request for credentials on behalf of every account. One per process
// (instance()), living until exit. The request must be answered before the signal handler
// returns, so while the handler waits for the proxy dialog or the keychain it runs a local
// event loop: the caller blocks, the program does not. Requests that arrive during such a
// wait share the open dialog or the running keychain read instead of starting their own.
// Credentials are remembered per proxy: the user name in the settings file, the password
// only in the keychain.
class ProxyAuthHandler : public QObject
{
    Q_OBJECT

public:
    static ProxyAuthHandler *instance();
    ~ProxyAuthHandler() override;

public slots:
    // Fills the authenticator with user and password, or leaves it untouched.
    void handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);

private slots:
    void slotSenderDestroyed(QObject *sender);

private:
    ProxyAuthHandler();

    bool getCredsFromDialog();
    bool getCredsFromKeychain();
    void storeCredsInKeychain();
    QString keychainUsernameKey() const;
    QString keychainPasswordKey() const;

    // Runs a local event loop until `sender` emits `signal`, counting the nested waits.
    template <typename T, typename PointerToMemberFunction>
    void waitForSignal(T *sender, PointerToMemberFunction signal, int &counter, QEventLoop::ProcessEventsFlags flags);

    QString _proxy;
    QString _username;
    QString _password;
    bool _blocked = false;
    int _waitingForDialog = 0;
    int _waitingForKeychain = 0;
    QPointer<ProxyAuthDialog> _dialog;
    std::unique_ptr<QSettings> _settings;
    std::unique_ptr<QKeychain::ReadPasswordJob> _readPasswordJob;
    // Whether _readPasswordJob has reported its end; a request that enters after that must
    // not wait for a signal that already came.
    bool _readPasswordJobFinished = false;
    std::unique_ptr<ConfigFile> _configFile;
    // Managers that received credentials since the proxy last changed; only compared.
    QSet<QObject *> _gaveCredentialsTo;
};

} // namespace TWC
