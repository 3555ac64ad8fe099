// The account's access manager and the requests sent through it: credentials, cookies,
// raw requests, the proxy and the transfer limits.

#include "account/account.h"

#include "asserts.h"
#include "network/cookiejar.h"
#include "creds/abstractcredentials.h"
#include "ocs/jsonapijob.h"
#include "network/simplenetworkjob.h"

#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QSslKey>
#include <QStandardPaths>

namespace TWC {

// ---- credentials and network -----------------------------------------------------------

AbstractCredentials *Account::credentials() const
{
    // The returned pointer stays owned by _credentials and is valid only until the next
    // setCredentials replaces it.
    return _credentials.get();
}

// Takes ownership of cred, which must not be null because it is dereferenced right after being
// stored.
void Account::setCredentials(AbstractCredentials *cred)
{
    // The cookie jar and a chosen proxy survive the change of access manager.
    QNetworkCookieJar *jar = nullptr;
    QNetworkProxy proxy;

    if (_networkAccessManager) {
        jar = _networkAccessManager->cookieJar();
        // The jar is detached from the old manager first, so that manager's destruction does not
        // delete it.
        jar->setParent(nullptr);
        proxy = _networkAccessManager->proxy();
        // This drops only the account's reference. Other holders of sharedNetworkAccessManager
        // keep the old manager alive, and the deleter uses deleteLater, so destruction happens
        // later in the event loop.
        _networkAccessManager.reset();
    }

    // The previous credentials are destroyed here.
    _credentials.reset(cred);
    cred->setAccount(this);

    _networkAccessManager = QSharedPointer<QNetworkAccessManager>(_credentials->createQNAM(), &QObject::deleteLater);

    if (jar) {
        _networkAccessManager->setCookieJar(jar);
    }
    // A default-constructed QNetworkProxy has the type DefaultProxy. So the new manager's proxy is
    // replaced only when the old manager had a proxy of some other type.
    if (proxy.type() != QNetworkProxy::DefaultProxy) {
        _networkAccessManager->setProxy(proxy);
    }
    // The new manager needs its signals connected again; the old manager's connections end when it
    // is destroyed.
    connectAccessManagerSignals();

    connect(_credentials.get(), &AbstractCredentials::fetched, this, &Account::slotCredentialsFetched);
    connect(_credentials.get(), &AbstractCredentials::asked, this, &Account::slotCredentialsAsked);

    trySetupPushNotifications();
}

void Account::connectAccessManagerSignals()
{
    connect(_networkAccessManager.data(), &QNetworkAccessManager::sslErrors, this, &Account::slotHandleSslErrors);
    connect(_networkAccessManager.data(), &QNetworkAccessManager::proxyAuthenticationRequired, this,
        &Account::proxyAuthenticationRequired);
}

// Looks up the auth-type-prefixed key first, then the plain key. With authType "http" and key
// "user", "http_user" is tried before "user". Without credentials the result is an invalid
// QVariant.
QVariant Account::credentialSetting(const QString &key) const
{
    if (_credentials) {
        const QString prefix = _credentials->authType();
        auto value = _credentialSettings.value(prefix + QLatin1Char('_') + key);
        if (value.isNull()) {
            value = _credentialSettings.value(key);
        }
        return value;
    }
    return QVariant();
}

void Account::setCredentialSetting(const QString &key, const QVariant &value)
{
    if (_credentials) {
        const QString prefix = _credentials->authType();
        // Writes only the prefixed form. Without credentials the value is dropped.
        _credentialSettings[prefix + QLatin1Char('_') + key] = value;
    }
}

QNetworkAccessManager *Account::networkAccessManager() const
{
    return _networkAccessManager.data();
}

QSharedPointer<QNetworkAccessManager> Account::sharedNetworkAccessManager() const
{
    return _networkAccessManager;
}

// Builds a fresh manager from the same credentials and keeps the cookie jar and proxy. Unlike
// setCredentials, the proxy is copied whatever its type.
void Account::resetNetworkAccessManager()
{
    if (!_credentials || !_networkAccessManager) {
        return;
    }

    qCDebug(lcAccount) << "Resetting QNAM";
    QNetworkCookieJar *jar = _networkAccessManager->cookieJar();
    const QNetworkProxy proxy = _networkAccessManager->proxy();
    // As in setCredentials, the jar is detached so that deleting the old manager does not take it
    // along.
    jar->setParent(nullptr);

    _networkAccessManager = QSharedPointer<QNetworkAccessManager>(_credentials->createQNAM(), &QObject::deleteLater);
    _networkAccessManager->setCookieJar(jar);
    _networkAccessManager->setProxy(proxy);
    connectAccessManagerSignals();
}

// The access manager comes with the credentials; before them there is nothing to clear or
// to lend.
void Account::clearQNAMCache()
{
    if (!_networkAccessManager) {
        return;
    }
    _networkAccessManager->clearAccessCache();
}

void Account::lendCookieJarTo(QNetworkAccessManager *guest)
{
    if (!_networkAccessManager || !guest) {
        return;
    }
    auto jar = _networkAccessManager->cookieJar();
    auto oldParent = jar->parent();
    // setCookieJar makes the guest the jar's parent. Restoring the old parent keeps ownership with
    // the account's manager, so the guest's deletion does not delete the jar.
    guest->setCookieJar(jar);
    jar->setParent(oldParent);
}

QString Account::cookieJarPath()
{
    // Gives one file per account id in the app config directory. Id "3" yields ".../cookies3.db".
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QLatin1String("/cookies") + id()
        + QLatin1String(".db");
}

void Account::clearCookieJar()
{
    if (!_networkAccessManager) {
        return;
    }
    auto jar = qobject_cast<CookieJar *>(_networkAccessManager->cookieJar());
    // The assert fires in debug builds. In release builds, a jar of another type is left
    // untouched.
    TWC_ASSERT(jar);
    if (jar) {
        jar->setAllCookies(QList<QNetworkCookie>());
    }
}

namespace {
    // What a request to another origin than the account's must not carry: the account's
    // authorization, its cookies and its client certificate. The access manager honours
    // the mark, so credentials that a subclass would add are dropped as well.
    void withoutAccountCredentials(QNetworkRequest &req)
    {
        req.setRawHeader(QByteArrayLiteral("Authorization"), QByteArray());
        req.setAttribute(QNetworkRequest::User, true);
        // With manual cookie control, the jar neither adds its cookies to the request nor stores
        // those of the reply.
        req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        auto sslConfiguration = req.sslConfiguration();
        // Clearing the certificate and key stops a client certificate from being offered in the
        // TLS handshake.
        sslConfiguration.setLocalCertificate(QSslCertificate());
        sslConfiguration.setPrivateKey(QSslKey());
        req.setSslConfiguration(sslConfiguration);
    }

    template <typename Body>
    QNetworkReply *dispatch(QNetworkAccessManager *manager, const QByteArray &verb, const QNetworkRequest &req,
        Body body, bool hasBody)
    {
        // Each convenience method is used only where it fits. HEAD, GET and DELETE with a body go
        // through sendCustomRequest, as does any other verb. "GET" with data is sent as a custom
        // "GET", and "PATCH" is always custom.
        if (verb == "HEAD" && !hasBody) {
            return manager->head(req);
        } else if (verb == "GET" && !hasBody) {
            return manager->get(req);
        } else if (verb == "POST") {
            return manager->post(req, body);
        } else if (verb == "PUT") {
            return manager->put(req, body);
        } else if (verb == "DELETE" && !hasBody) {
            return manager->deleteResource(req);
        }
        return manager->sendCustomRequest(req, verb, body);
    }
}

QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *data)
{
    req.setUrl(url);
    // The account's SSL configuration is set before the origin check, so withoutAccountCredentials
    // strips the certificate from that very configuration. In the other order, setting the
    // account's configuration would bring the client certificate back.
    req.setSslConfiguration(this->getOrCreateSslConfig());
    if (!isOwnOrigin(url)) {
        withoutAccountCredentials(req);
    }
    // Here a body means a non-null device. In the QByteArray overload it means a non-empty array,
    // so an empty array counts as no body.
    return dispatch(_networkAccessManager.data(), verb, req, data, data != nullptr);
}

QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &data)
{
    req.setUrl(url);
    req.setSslConfiguration(this->getOrCreateSslConfig());
    if (!isOwnOrigin(url)) {
        withoutAccountCredentials(req);
    }
    return dispatch(_networkAccessManager.data(), verb, req, data, !data.isEmpty());
}

QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *data)
{
    req.setUrl(url);
    req.setSslConfiguration(this->getOrCreateSslConfig());
    if (!isOwnOrigin(url)) {
        withoutAccountCredentials(req);
    }
    auto manager = _networkAccessManager.data();
    // A multipart body is passed to post or put for those verbs. Every other verb, GET included,
    // goes through sendCustomRequest.
    if (verb == "POST") {
        return manager->post(req, data);
    } else if (verb == "PUT") {
        return manager->put(req, data);
    }
    return manager->sendCustomRequest(req, verb, data);
}

SimpleNetworkJob *Account::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *data)
{
    auto job = new SimpleNetworkJob(sharedFromThis());
    // The job is returned already started, so a caller connecting to it afterwards relies on the
    // answer arriving later.
    job->startRequest(verb, url, req, data);
    return job;
}

void Account::handleInvalidCredentials()
{
    // When the keychain key is empty, appPasswordRetrieved is emitted synchronously, before
    // invalidCredentials. Otherwise it arrives later, after invalidCredentials.
    retrieveAppPassword();
    emit invalidCredentials();
}

void Account::slotCredentialsFetched()
{
    // credentialsFetched is emitted on every path, whether or not a user id is known.
    if (!_davUser.isEmpty()) {
        qCDebug(lcAccount) << "User id already fetched.";
        emit credentialsFetched(_credentials.get());
        return;
    }

    qCDebug(lcAccount) << "User id not set. Fetch it.";
    const auto fetchUserNameJob = new JsonApiJob(sharedFromThis(), QStringLiteral("/ocs/v1.php/cloud/user"));
    connect(fetchUserNameJob, &JsonApiJob::jsonReceived, this,
        [this, fetchUserNameJob](const QJsonDocument &json, int statusCode) {
            fetchUserNameJob->deleteLater();
            // 100 is the OCS v1 success status code; any other code leaves the user id unset.
            if (statusCode != 100) {
                qCWarning(lcAccount) << "Could not fetch user id. Login will probably not work.";
                emit credentialsFetched(_credentials.get());
                return;
            }

            // Missing levels give empty objects, so an answer lacking ocs.data.id ends with an
            // empty userId.
            const auto objData = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
            const auto userId = objData.value(QStringLiteral("id")).toString(QString());
            // An answer without the id (an XML answer has no document) must not wipe the user.
            if (userId.isEmpty()) {
                qCWarning(lcAccount) << "Could not fetch user id. Login will probably not work.";
                emit credentialsFetched(_credentials.get());
                return;
            }
            // The user id is set before the signal, so listeners of credentialsFetched already see
            // it.
            setDavUser(userId);
            emit credentialsFetched(_credentials.get());
        });
    fetchUserNameJob->start();
}

void Account::slotCredentialsAsked()
{
    emit credentialsAsked(_credentials.get());
}

// ---- proxy -----------------------------------------------------------------------------

// The values are kept even while the account has no access manager yet (restored before its
// credentials); a manager only learns them through later setter calls.

void Account::setProxyType(QNetworkProxy::ProxyType proxyType)
{
    if (_proxyType == proxyType) {
        return;
    }
    _proxyType = proxyType;
    // A type change rebuilds the manager's whole proxy from the stored fields, so a host, port or
    // user set while there was no manager reaches it here. The cast wraps ports outside 0 to
    // 65535: 70000 becomes 4464.
    if (_networkAccessManager) {
        auto proxy = _networkAccessManager->proxy();
        proxy.setType(proxyType);
        proxy.setHostName(_proxyHostName);
        proxy.setPort(static_cast<quint16>(_proxyPort));
        proxy.setUser(_proxyUser);
        proxy.setPassword(_proxyPassword);
        _networkAccessManager->setProxy(proxy);
    }
    emit proxyTypeChanged();
}

void Account::setProxyHostName(const QString &hostName)
{
    if (_proxyHostName == hostName) {
        return;
    }
    _proxyHostName = hostName;
    // The other setters patch only their own field on the manager's current proxy.
    if (_networkAccessManager) {
        auto proxy = _networkAccessManager->proxy();
        proxy.setHostName(hostName);
        _networkAccessManager->setProxy(proxy);
    }
    emit proxyHostNameChanged();
}

void Account::setProxyPort(int port)
{
    if (_proxyPort == port) {
        return;
    }
    _proxyPort = port;
    if (_networkAccessManager) {
        auto proxy = _networkAccessManager->proxy();
        proxy.setPort(static_cast<quint16>(port));
        _networkAccessManager->setProxy(proxy);
    }
    emit proxyPortChanged();
}

void Account::setProxyNeedsAuth(bool needsAuth)
{
    if (_proxyNeedsAuth == needsAuth) {
        return;
    }
    // needsAuth is only stored and signalled; the manager's proxy is left as it is.
    _proxyNeedsAuth = needsAuth;
    emit proxyNeedsAuthChanged();
}

void Account::setProxyUser(const QString &user)
{
    if (_proxyUser == user) {
        return;
    }
    _proxyUser = user;
    if (_networkAccessManager) {
        auto proxy = _networkAccessManager->proxy();
        proxy.setUser(user);
        _networkAccessManager->setProxy(proxy);
    }
    emit proxyUserChanged();
}

void Account::setProxyPassword(const QString &password)
{
    if (_proxyPassword == password) {
        return;
    }
    _proxyPassword = password;
    if (_networkAccessManager) {
        auto proxy = _networkAccessManager->proxy();
        proxy.setPassword(password);
        _networkAccessManager->setProxy(proxy);
    }
    emit proxyPasswordChanged();
}

void Account::setProxySettings(QNetworkProxy::ProxyType proxyType, const QString &hostName, int port, bool needsAuth,
    const QString &user, const QString &password)
{
    // Each setter returns early on an unchanged value, so only changed fields emit signals. If a
    // manager exists, its proxy still ends up holding all five proxy values, since each later
    // setter patches its own field.
    setProxyType(proxyType);
    setProxyHostName(hostName);
    setProxyPort(port);
    setProxyNeedsAuth(needsAuth);
    setProxyUser(user);
    setProxyPassword(password);
}

// ---- transfer limits -------------------------------------------------------------------

void Account::setUploadLimitSetting(AccountNetworkTransferLimitSetting setting)
{
    if (setting == _uploadLimitSetting) {
        return;
    }
    // The equality check runs before this mapping. With NoLimit current and AutoLimit requested,
    // the check passes, the setting maps to NoLimit, and uploadLimitSettingChanged is emitted
    // although the stored value stays the same.
    if (setting == AccountNetworkTransferLimitSetting::LegacyGlobalLimit) {
        qCInfo(lcAccount)
            << "Upload limit setting was requested to be set to the legacy global limit, falling back to unlimited";
        setting = AccountNetworkTransferLimitSetting::NoLimit;
    } else if (setting == AccountNetworkTransferLimitSetting::AutoLimit) {
        qCInfo(lcAccount)
            << "Upload limit setting was requested to be set to the deprecated auto limit, falling back to unlimited";
        setting = AccountNetworkTransferLimitSetting::NoLimit;
    }
    _uploadLimitSetting = setting;
    emit uploadLimitSettingChanged();
}

void Account::setDownloadLimitSetting(AccountNetworkTransferLimitSetting setting)
{
    if (setting == _downloadLimitSetting) {
        return;
    }
    // The same mapping and order as for uploads apply, so a request for LegacyGlobalLimit while
    // NoLimit is set also emits downloadLimitSettingChanged without changing the value.
    if (setting == AccountNetworkTransferLimitSetting::LegacyGlobalLimit) {
        qCInfo(lcAccount)
            << "Download limit setting was requested to be set to the legacy global limit, falling back to unlimited";
        setting = AccountNetworkTransferLimitSetting::NoLimit;
    } else if (setting == AccountNetworkTransferLimitSetting::AutoLimit) {
        qCInfo(lcAccount)
            << "Download limit setting was requested to be set to the deprecated auto limit, falling back to unlimited";
        setting = AccountNetworkTransferLimitSetting::NoLimit;
    }
    _downloadLimitSetting = setting;
    emit downloadLimitSettingChanged();
}

void Account::setUploadLimit(unsigned int limit)
{
    // The limit is only stored and signalled here; nothing in this method touches the access
    // manager.
    if (_uploadLimit == limit) {
        return;
    }
    _uploadLimit = limit;
    emit uploadLimitChanged();
}

void Account::setDownloadLimit(unsigned int limit)
{
    if (_downloadLimit == limit) {
        return;
    }
    _downloadLimit = limit;
    emit downloadLimitChanged();
}

} // namespace TWC
