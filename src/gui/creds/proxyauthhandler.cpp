#include "creds/proxyauthhandler.h"

#include "dialogs/proxyauthdialog.h"

#include "account/account.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "creds/keychainseam.h"

#include <QApplication>
#include <QAuthenticator>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QSettings>

#include <qt6keychain/keychain.h>

namespace TWC {

Q_LOGGING_CATEGORY(lcProxy, "vantory.gui.credentials.proxy", QtInfoMsg)

namespace {
bool isConfiguredProxyType(int type)
{
    return type == QNetworkProxy::HttpProxy || type == QNetworkProxy::Socks5Proxy;
}
} // namespace

ProxyAuthHandler *ProxyAuthHandler::instance()
{
    static ProxyAuthHandler handler;
    return &handler;
}

ProxyAuthHandler::ProxyAuthHandler()
    : _configFile(std::make_unique<ConfigFile>())
{
    // A program without widgets (a command-line set-up, a test) cannot ask anybody; its
    // requests stay unanswered as after a cancelled dialog.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        _dialog = new ProxyAuthDialog;
    }
    _settings = std::make_unique<QSettings>(_configFile->configFile(), QSettings::IniFormat);
    _settings->beginGroup(QStringLiteral("Proxy"));
    _settings->beginGroup(QStringLiteral("Credentials"));
}

ProxyAuthHandler::~ProxyAuthHandler()
{
    // The handler outlives the application object; a widget cannot be deleted after it.
    if (_dialog && QCoreApplication::instance()) {
        delete _dialog;
    }
}

template <typename T, typename PointerToMemberFunction>
void ProxyAuthHandler::waitForSignal(T *sender, PointerToMemberFunction signal, int &counter,
    QEventLoop::ProcessEventsFlags flags)
{
    if (!sender) {
        return;
    }
    QEventLoop loop;
    connect(sender, signal, &loop, &QEventLoop::quit);
    ++counter;
    loop.exec(flags);
    --counter;
}

void ProxyAuthHandler::handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator)
{
    if (!_dialog) {
        return;
    }

    auto *account = qobject_cast<Account *>(sender());
    const QString key = proxy.hostName() + QLatin1Char(':') + QString::number(proxy.port());

    if (key != _proxy) {
        _proxy = key;
        _username.clear();
        _password.clear();
        _blocked = false;
        _gaveCredentialsTo.clear();

        // An explicitly configured proxy brings its own credentials from the settings; the
        // handler only answers for a proxy the system chose.
        if ((account && isConfiguredProxyType(account->proxyType())) || isConfiguredProxyType(_configFile->proxyType())) {
            _blocked = true;
        }
    }

    if (_blocked) {
        return;
    }

    // The nested event loops below may destroy the manager.
    QPointer<QObject> sendingManager;
    if (account) {
        sendingManager = account->sharedNetworkAccessManager().data();
    }
    if (!sendingManager) {
        qCWarning(lcProxy) << "Could not get the sending QNAM for" << sender();
    }
    const bool hadManager = !sendingManager.isNull();

    qCInfo(lcProxy) << "Proxy auth required for" << key << proxy.type();

    // The same manager asking again, or an authenticator that still carries the user name we
    // gave: the proxy refused those credentials. While a wait is running, a repeated request
    // is a nested one sharing that wait, not a refusal.
    bool invalidated = false;
    if (_waitingForDialog == 0 && _waitingForKeychain == 0
        && (!authenticator->user().isEmpty() || (sendingManager && _gaveCredentialsTo.contains(sendingManager.data())))) {
        qCInfo(lcProxy) << "invalidating old creds" << key;
        _username.clear();
        _password.clear();
        invalidated = true;
        _gaveCredentialsTo.clear();
    }

    if (_username.isEmpty() || _waitingForKeychain > 0) {
        if (invalidated || !getCredsFromKeychain()) {
            if (getCredsFromDialog()) {
                storeCredsInKeychain();
            } else {
                // Cancelled: ask no more for this proxy.
                _blocked = true;
                return;
            }
        }
    }

    // The authenticator belongs to the request of that manager; when the manager went away
    // during a wait, so did the request.
    if (hadManager && !sendingManager) {
        qCInfo(lcProxy) << "the sending QNAM went away while waiting for" << key;
        return;
    }

    qCInfo(lcProxy) << "got creds for" << _proxy;
    authenticator->setUser(_username);
    authenticator->setPassword(_password);
    if (sendingManager) {
        _gaveCredentialsTo.insert(sendingManager.data());
        connect(sendingManager.data(), &QObject::destroyed, this, &ProxyAuthHandler::slotSenderDestroyed, Qt::UniqueConnection);
    }
}

void ProxyAuthHandler::slotSenderDestroyed(QObject *sender)
{
    _gaveCredentialsTo.remove(sender);
}

bool ProxyAuthHandler::getCredsFromDialog()
{
    if (_waitingForDialog == 0) {
        _dialog->reset();
        _dialog->setProxyAddress(_proxy);
        _dialog->open();
    }

    // A request that enters after the dialog closed (its signal came while an outer wait was
    // ending) reads the answer as it is.
    if (_dialog && _dialog->isVisible()) {
        waitForSignal(_dialog.data(), &QDialog::finished, _waitingForDialog, QEventLoop::ExcludeSocketNotifiers);
    }

    if (_dialog && _dialog->result() == QDialog::Accepted) {
        qCInfo(lcProxy) << "got creds for" << _proxy << "from dialog";
        _username = _dialog->username();
        _password = _dialog->password();
        return true;
    }
    return false;
}

bool ProxyAuthHandler::getCredsFromKeychain()
{
    if (_waitingForDialog > 0) {
        return false;
    }

    qCInfo(lcProxy) << "trying to load" << _proxy;

    if (_waitingForKeychain == 0) {
        _username = _settings->value(keychainUsernameKey()).toString();
        if (_username.isEmpty()) {
            return false;
        }

        _readPasswordJob = std::make_unique<QKeychain::ReadPasswordJob>(Theme::instance()->appName());
        _readPasswordJobFinished = false;
        connect(_readPasswordJob.get(), &QKeychain::Job::finished, this, [this] { _readPasswordJobFinished = true; });
        _readPasswordJob->setSettings(_settings.get());
        _readPasswordJob->setInsecureFallback(false);
        _readPasswordJob->setKey(keychainPasswordKey());
        _readPasswordJob->setAutoDelete(false);
        KeychainSeam::start(_readPasswordJob.get());
    }

    if (!_readPasswordJobFinished) {
        waitForSignal(_readPasswordJob.get(), &QKeychain::Job::finished, _waitingForKeychain, QEventLoop::AllEvents);
    }

    if (_readPasswordJob->error() == QKeychain::NoError) {
        qCInfo(lcProxy) << "got creds for" << _proxy << "from keychain";
        _password = _readPasswordJob->textData();
        return true;
    }

    _username.clear();
    if (_readPasswordJob->error() != QKeychain::EntryNotFound) {
        qCWarning(lcProxy) << "ReadPasswordJob failed with" << _readPasswordJob->errorString();
    }
    return false;
}

void ProxyAuthHandler::storeCredsInKeychain()
{
    if (_waitingForKeychain > 0) {
        return;
    }

    qCInfo(lcProxy) << "storing" << _proxy;

    _settings->setValue(keychainUsernameKey(), _username);

    auto *job = new QKeychain::WritePasswordJob(Theme::instance()->appName(), this);
    job->setSettings(_settings.get());
    job->setInsecureFallback(false);
    job->setKey(keychainPasswordKey());
    job->setTextData(_password);
    job->setAutoDelete(false);
    KeychainSeam::start(job);

    waitForSignal(job, &QKeychain::Job::finished, _waitingForKeychain, QEventLoop::AllEvents);

    job->deleteLater();
    if (job->error() != QKeychain::NoError) {
        qCWarning(lcProxy) << "WritePasswordJob failed with" << job->errorString();
    }
}

QString ProxyAuthHandler::keychainUsernameKey() const
{
    return QStringLiteral("%1/username").arg(_proxy);
}

QString ProxyAuthHandler::keychainPasswordKey() const
{
    return QStringLiteral("%1/password").arg(_proxy);
}

} // namespace TWC

#include "moc_proxyauthhandler.cpp"
