/*
 * Holds one server account: its identity, URLs, credentials, network access manager, SSL
 * configuration, capabilities and server version. Accounts are made through create, which stores a
 * weak self-reference so that members can hand out shared pointers in signals and jobs. Setting
 * credentials builds a new access manager from them while keeping the cookie jar. Requests go
 * through sendRawRequest, which strips the account's credentials from requests to other origins.
 * Names shown to the user are derived from the display name, _davUser and _url, with the port
 * added only when it is not 80 or 443.
 */
#include "account.h"

#include "accessmanager.h"
#include "asserts.h"
#include "clientstatusreporting.h"
#include "cookiejar.h"
#include "creds/abstractcredentials.h"
#include "jsonapijob.h"
#include "pushnotifications.h"
#include "simplenetworkjob.h"
#include "theme.h"
#include "userstatusconnector.h"
#include "utility.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslKey>
#include <QStandardPaths>

namespace TWC {

Q_LOGGING_CATEGORY(lcAccount, "vantory.sync.account", QtInfoMsg)

namespace {
    // Two minutes, in milliseconds.
    constexpr int pushNotificationsReconnectInterval = 120000;

    int effectivePort(const QUrl &url)
    {
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("https")) {
            return url.port(443);
        }
        if (scheme == QLatin1String("http")) {
            return url.port(80);
        }
        return url.port();
    }
}

AbstractSslErrorHandler::~AbstractSslErrorHandler() = default;

Account::Account(QObject *parent)
    : QObject(parent)
    , _serverColor(Theme::defaultColor())
{
    // Registration lets these pointer types pass through queued connections and QVariant.
    qRegisterMetaType<AccountPtr>("AccountPtr");
    qRegisterMetaType<Account *>("Account*");

    _pushNotificationsReconnectTimer.setInterval(pushNotificationsReconnectInterval);

    connect(&_e2e, &ClientSideEncryption::userCertificateNeedsMigrationChanged, this,
        &Account::userCertificateNeedsMigrationChanged);
}

Account::~Account() = default;

AccountPtr Account::create()
{
    AccountPtr acc = AccountPtr(new Account);
    // The weak self-reference must be set before anything calls sharedFromThis; on an Account
    // built without create, sharedFromThis returns null.
    acc->setSharedThis(acc);
    acc->_e2e.setAccount(acc);
    return acc;
}

AccountPtr Account::sharedFromThis()
{
    // This returns null once the last strong reference is gone.
    return _sharedThis.toStrongRef();
}

AccountPtr Account::sharedFromThis() const
{
    return _sharedThis.toStrongRef();
}

void Account::setSharedThis(AccountPtr sharedThis)
{
    _sharedThis = sharedThis.toWeakRef();
}

// ---- names -----------------------------------------------------------------------------

QString Account::davUser() const
{
    // Falls back to the credentials' user until the server's user id is known.
    if (_davUser.isEmpty() && _credentials) {
        return _credentials->user();
    }
    return _davUser;
}

void Account::setDavUser(const QString &newDavUser)
{
    if (_davUser == newDavUser) {
        return;
    }
    _davUser = newDavUser;
    // Both signals fire only on a real change, and the account asks to be saved.
    emit wantsAccountSaved(sharedFromThis());
    emit prettyNameChanged();
}

QString Account::userFromCredentials() const
{
    if (!_credentials) {
        return {};
    }
    return _credentials->user();
}

void Account::setDavDisplayName(const QString &newDisplayName)
{
    _davDisplayName = newDisplayName;
    emit accountChangedDisplayName();
    emit prettyNameChanged();
}

void Account::setAvatar(const QImage &img)
{
    _avatar = img;
    emit accountChangedAvatar();
}

QString Account::prettyName() const
{
    // A public share link shows a fixed label instead of a user name.
    if (_isPublicShareLink) {
        return tr("Public Share Link");
    }
    auto name = davDisplayName();
    if (name.isEmpty()) {
        name = davUser();
    }
    return name;
}

QString Account::portSuffix() const
{
    const int port = url().port();
    // Example: port 8443 gives ":8443", while no port (-1), 80 or 443 give nothing. Only the port
    // is checked, not the scheme.
    if (port > 0 && port != 80 && port != 443) {
        return QLatin1Char(':') + QString::number(port);
    }
    return {};
}

QString Account::displayName() const
{
    return prettyName() + portSuffix();
}

QString Account::shortcutName() const
{
    // Example: host "h" on port 8443 with the name "user" gives "h:8443 - user".
    return QStringLiteral("%1 - %2").arg(_url.host(QUrl::FullyDecoded) + portSuffix(), prettyName());
}

QString Account::userIdAtHostWithPort() const
{
    return QStringLiteral("%1@%2").arg(_davUser, _url.host(QUrl::FullyDecoded) + portSuffix());
}

// Elides in the middle to fit width pixels, measured with the application's font.
QString Account::eliedName(int width) const
{
    const QFontMetrics metrics(QGuiApplication::font());
    return metrics.elidedText(prettyName(), Qt::ElideMiddle, width);
}

QColor Account::serverColor() const
{
    return QColor(QStringLiteral("#718095"));
}

QColor Account::headerColor() const
{
    return serverColor();
}

QColor Account::headerTextColor() const
{
    return QColor(Qt::black);
}

QColor Account::accentColor() const
{
    return QColor(QStringLiteral("#718095"));
}

// ---- URLs and paths --------------------------------------------------------------------

void Account::setUrl(const QUrl &url)
{
    static const QRegularExpression publicShareLink(QStringLiteral("((https|http)://[^/]*).*/s/([^/]*)$"));
    const auto match = publicShareLink.match(url.toString());
    if (match.hasMatch()) {
        _url = QUrl::fromUserInput(match.captured(1));
        _url.setUserName(match.captured(3), QUrl::DecodedMode);
        setDavUser(match.captured(3));
        _isPublicShareLink = true;
        _publicShareLinkUrl = url;
    } else {
        _url = url;
    }
    // The user-visible URL keeps the URL as given, share path included.
    _userVisibleUrl = url;
}

void Account::setUserVisibleHost(const QString &host)
{
    _userVisibleUrl.setHost(host, QUrl::DecodedMode);
}

QString Account::davPathBase()
{
    return QStringLiteral("/remote.php/dav/files");
}

QString Account::davPathRoot() const
{
    // Share links use the public WebDAV endpoint. Otherwise the path is the files base plus the
    // user, for example "/remote.php/dav/files/user".
    if (_isPublicShareLink) {
        return QStringLiteral("/public.php/webdav");
    }
    return davPathBase() + QLatin1Char('/') + davUser();
}

QString Account::davPath() const
{
    return davPathRoot() + QLatin1Char('/');
}

QUrl Account::davUrl() const
{
    return Utility::concatUrlPath(url(), davPath());
}

QUrl Account::deprecatedPrivateLinkUrl(const QByteArray &numericFileId) const
{
    // The id is percent-encoded and joined to the user-visible URL, not to _url.
    return Utility::concatUrlPath(_userVisibleUrl,
        QLatin1String("/index.php/f/") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(numericFileId))));
}

bool Account::isOwnOrigin(const QUrl &url) const
{
    // Without a valid host, no URL counts as the account's own origin.
    if (!_url.isValid() || _url.host().isEmpty()) {
        return false;
    }
    // Scheme and host compare case-insensitively, and ports compare through effectivePort, so an
    // explicit default port still matches.
    return url.scheme().compare(_url.scheme(), Qt::CaseInsensitive) == 0
        && url.host(QUrl::FullyDecoded).compare(_url.host(QUrl::FullyDecoded), Qt::CaseInsensitive) == 0
        && effectivePort(url) == effectivePort(_url);
}

// ---- credentials and network -----------------------------------------------------------

AbstractCredentials *Account::credentials() const
{
    return _credentials.get();
}

void Account::setCredentials(AbstractCredentials *cred)
{
    // The cookie jar and a chosen proxy survive the change of access manager.
    QNetworkCookieJar *jar = nullptr;
    QNetworkProxy proxy;

    // The jar is detached from the old manager first, so that deleting that manager does not
    // delete the jar.
    if (_networkAccessManager) {
        jar = _networkAccessManager->cookieJar();
        jar->setParent(nullptr);
        proxy = _networkAccessManager->proxy();
        // The manager was created with deleteLater as its deleter, so it is destroyed on a later
        // event loop pass, not here.
        _networkAccessManager.reset();
    }

    // The account takes ownership of cred, and the previous credentials are deleted.
    _credentials.reset(cred);
    cred->setAccount(this);

    _networkAccessManager = QSharedPointer<QNetworkAccessManager>(_credentials->createQNAM(), &QObject::deleteLater);

    if (jar) {
        _networkAccessManager->setCookieJar(jar);
    }
    // A DefaultProxy, which is also the value when there was no earlier manager, leaves the new
    // manager's own proxy setting untouched.
    if (proxy.type() != QNetworkProxy::DefaultProxy) {
        _networkAccessManager->setProxy(proxy);
    }
    // This is redone for each new manager because the old connections went away with the old
    // manager.
    connectAccessManagerSignals();

    connect(_credentials.get(), &AbstractCredentials::fetched, this, &Account::slotCredentialsFetched);
    connect(_credentials.get(), &AbstractCredentials::asked, this, &Account::slotCredentialsAsked);
}

void Account::connectAccessManagerSignals()
{
    connect(_networkAccessManager.data(), &QNetworkAccessManager::proxyAuthenticationRequired, this,
        &Account::proxyAuthenticationRequired);
}

QVariant Account::credentialSetting(const QString &key) const
{
    if (_credentials) {
        const QString prefix = _credentials->authType();
        // Looks up "<authType>_<key>" first and then the bare key. For example, auth type "http"
        // and key "user" try "http_user" and then "user". Without credentials the result is an
        // invalid QVariant.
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
        // Writes always go to the prefixed key, and nothing is written without credentials.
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

void Account::resetNetworkAccessManager()
{
    // Does nothing until credentials have created a manager.
    if (!_credentials || !_networkAccessManager) {
        return;
    }

    qCDebug(lcAccount) << "Resetting QNAM";
    QNetworkCookieJar *jar = _networkAccessManager->cookieJar();
    const QNetworkProxy proxy = _networkAccessManager->proxy();
    // The same jar and proxy are carried over; unlike setCredentials, the proxy is copied whatever
    // its type.
    jar->setParent(nullptr);

    _networkAccessManager = QSharedPointer<QNetworkAccessManager>(_credentials->createQNAM(), &QObject::deleteLater);
    _networkAccessManager->setCookieJar(jar);
    _networkAccessManager->setProxy(proxy);
    connectAccessManagerSignals();
}

void Account::clearQNAMCache()
{
    // Requires a manager, so credentials must have been set first.
    _networkAccessManager->clearAccessCache();
}

void Account::lendCookieJarTo(QNetworkAccessManager *guest)
{
    auto jar = _networkAccessManager->cookieJar();
    // setCookieJar reparents the jar to the guest. Restoring the old parent keeps the jar owned by
    // the account's manager, so the guest's destruction leaves it alive.
    auto oldParent = jar->parent();
    guest->setCookieJar(jar);
    jar->setParent(oldParent);
}

QString Account::cookieJarPath()
{
    // Example: id "1" gives "<app config dir>/cookies1.db".
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QLatin1String("/cookies") + id()
        + QLatin1String(".db");
}

void Account::clearCookieJar()
{
    auto jar = qobject_cast<CookieJar *>(_networkAccessManager->cookieJar());
    TWC_ASSERT(jar);
    // Only a CookieJar is cleared; any other jar type is left as it is.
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
        // Manual control stops the manager from adding the jar's cookies to the request and from
        // saving the response's cookies into it.
        req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        auto sslConfiguration = req.sslConfiguration();
        sslConfiguration.setLocalCertificate(QSslCertificate());
        sslConfiguration.setPrivateKey(QSslKey());
        req.setSslConfiguration(sslConfiguration);
    }

    template <typename Body>
    QNetworkReply *dispatch(QNetworkAccessManager *manager, const QByteArray &verb, const QNetworkRequest &req,
        Body body, bool hasBody)
    {
        // HEAD, GET and DELETE use their dedicated calls only without a body. With a body they go
        // through sendCustomRequest with the same verb; for example, a DELETE with data is sent
        // that way.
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
    // Each request gets the account's SSL configuration, built from the defaults when none is
    // stored.
    req.setSslConfiguration(this->getOrCreateSslConfig());
    // Stripping comes after the SSL configuration is set because it clears the client certificate
    // from that configuration; in the reverse order, the account's certificate would be put back.
    if (!isOwnOrigin(url)) {
        withoutAccountCredentials(req);
    }
    // A null device means no body.
    return dispatch(_networkAccessManager.data(), verb, req, data, data != nullptr);
}

QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &data)
{
    req.setUrl(url);
    req.setSslConfiguration(this->getOrCreateSslConfig());
    if (!isOwnOrigin(url)) {
        withoutAccountCredentials(req);
    }
    // An empty byte array counts as no body.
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
    // A multipart body has only the POST, PUT and custom-verb paths.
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
    // The job is started at once and returned to the caller for its signals.
    job->startRequest(verb, url, req, data);
    return job;
}

void Account::handleInvalidCredentials()
{
    emit invalidCredentials();
}

void Account::slotCredentialsFetched()
{
    // With the user id already known, the credentials are reported at once. Otherwise the id is
    // fetched first, and credentialsFetched is emitted afterwards even when the fetch fails.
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
            // Any status other than 100 counts as failure, and login goes on without a user id.
            if (statusCode != 100) {
                qCWarning(lcAccount) << "Could not fetch user id. Login will probably not work.";
                emit credentialsFetched(_credentials.get());
                return;
            }

            // Reads ocs.data.id; missing keys give an empty id, which setDavUser then stores.
            const auto objData = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
            const auto userId = objData.value(QStringLiteral("id")).toString(QString());
            setDavUser(userId);
            emit credentialsFetched(_credentials.get());
        });
    fetchUserNameJob->start();
}

void Account::slotCredentialsAsked()
{
    emit credentialsAsked(_credentials.get());
}

// ---- SSL configuration -----------------------------------------------------------------

QSslConfiguration Account::getOrCreateSslConfig() const
{
    // A stored configuration is returned as it is. The one built below is not kept, so each call
    // builds it again.
    if (!_sslConfiguration.isNull()) {
        return _sslConfiguration;
    }

    auto sslConfig = QSslConfiguration::defaultConfiguration();
    // Passing false turns session tickets, sharing and persistence back on, so TLS sessions can be
    // resumed.
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionTickets, false);
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionSharing, false);
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    sslConfig.setOcspStaplingEnabled(Theme::instance()->enableStaplingOCSP());
    return sslConfig;
}

// ---- server version and capabilities ---------------------------------------------------

int Account::makeServerVersion(int majorVersion, int minorVersion, int patchVersion)
{
    // Example: 10.2.3 gives 10*65536 + 2*256 + 3 = 655875. A minor or patch value above 255 spills
    // into the next field.
    return majorVersion * 65536 + minorVersion * 256 + patchVersion;
}

void Account::setServerVersion(const QString &version)
{
    if (version == _serverVersion) {
        return;
    }
    const auto oldServerVersion = _serverVersion;
    _serverVersion = version;
    // The old version is passed along so that listeners can compare the two.
    emit serverVersionChanged(sharedFromThis(), version, oldServerVersion);
}

int Account::serverVersionInt() const
{
    const auto components = serverVersion().split(QLatin1Char('.'));
    // Missing or non-numeric parts count as 0. For example, "9.1" gives 9*65536 + 1*256 = 590080.
    return makeServerVersion(components.value(0).toInt(), components.value(1).toInt(), components.value(2).toInt());
}

void Account::setCapabilities(const QVariantMap &caps)
{
    // The whole capability map is replaced, not merged.
    _capabilities = Capabilities(caps);
    emit capabilitiesChanged();
}

} // namespace TWC
