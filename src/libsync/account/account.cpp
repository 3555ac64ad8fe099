#include "account.h"

#include "accessmanager.h"
#include "asserts.h"
#include "clientstatusreporting.h"
#include "configfile.h"
#include "cookiejar.h"
#include "creds/abstractcredentials.h"
#include "creds/keychainchunk.h"
#include "deletejob.h"
#include "directeditor.h"
#include "jsonapijob.h"
#include "lockfilejob.h"
#include "lscoljob.h"
#include "ocsuserstatusconnector.h"
#include "pushnotifications.h"
#include "simplenetworkjob.h"
#include "syncjournaldb.h"
#include "theme.h"
#include "userstatusconnector.h"
#include "utility.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHttpMultiPart>
#include <QDebug>
#include <QJsonArray>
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

Account::Account(QObject *parent)
    : QObject(parent)
    , _serverColor(Theme::defaultColor())
{
    qRegisterMetaType<AccountPtr>("AccountPtr");
    qRegisterMetaType<Account *>("Account*");

    _pushNotificationsReconnectTimer.setInterval(pushNotificationsReconnectInterval);
    connect(&_pushNotificationsReconnectTimer, &QTimer::timeout, this, &Account::trySetupPushNotifications);

    connect(&_e2e, &ClientSideEncryption::userCertificateNeedsMigrationChanged, this,
        &Account::userCertificateNeedsMigrationChanged);
}

Account::~Account()
{
    dropDirectEditors();
}

AccountPtr Account::create()
{
    AccountPtr acc = AccountPtr(new Account);
    acc->setSharedThis(acc);
    acc->_e2e.setAccount(acc);
    return acc;
}

AccountPtr Account::sharedFromThis()
{
    return _sharedThis.toStrongRef();
}

AccountPtr Account::sharedFromThis() const
{
    return _sharedThis.toStrongRef();
}

void Account::setSharedThis(AccountPtr sharedThis)
{
    _sharedThis = sharedThis.toWeakRef();
    setupUserStatusConnector();
}

// ---- names -----------------------------------------------------------------------------

QString Account::davUser() const
{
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
    return QStringLiteral("%1 - %2").arg(_url.host(QUrl::FullyDecoded) + portSuffix(), prettyName());
}

QString Account::userIdAtHostWithPort() const
{
    return QStringLiteral("%1@%2").arg(_davUser, _url.host(QUrl::FullyDecoded) + portSuffix());
}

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
    return Utility::concatUrlPath(_userVisibleUrl,
        QLatin1String("/index.php/f/") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(numericFileId))));
}

bool Account::isOwnOrigin(const QUrl &url) const
{
    if (!_url.isValid() || _url.host().isEmpty()) {
        return false;
    }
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

    if (_networkAccessManager) {
        jar = _networkAccessManager->cookieJar();
        jar->setParent(nullptr);
        proxy = _networkAccessManager->proxy();
        _networkAccessManager.reset();
    }

    _credentials.reset(cred);
    cred->setAccount(this);

    _networkAccessManager = QSharedPointer<QNetworkAccessManager>(_credentials->createQNAM(), &QObject::deleteLater);

    if (jar) {
        _networkAccessManager->setCookieJar(jar);
    }
    if (proxy.type() != QNetworkProxy::DefaultProxy) {
        _networkAccessManager->setProxy(proxy);
    }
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
    if (!_credentials || !_networkAccessManager) {
        return;
    }

    qCDebug(lcAccount) << "Resetting QNAM";
    QNetworkCookieJar *jar = _networkAccessManager->cookieJar();
    const QNetworkProxy proxy = _networkAccessManager->proxy();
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
    guest->setCookieJar(jar);
    jar->setParent(oldParent);
}

QString Account::cookieJarPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QLatin1String("/cookies") + id()
        + QLatin1String(".db");
}

void Account::clearCookieJar()
{
    if (!_networkAccessManager) {
        return;
    }
    auto jar = qobject_cast<CookieJar *>(_networkAccessManager->cookieJar());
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
    req.setSslConfiguration(this->getOrCreateSslConfig());
    if (!isOwnOrigin(url)) {
        withoutAccountCredentials(req);
    }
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
    job->startRequest(verb, url, req, data);
    return job;
}

void Account::handleInvalidCredentials()
{
    retrieveAppPassword();
    emit invalidCredentials();
}

void Account::slotCredentialsFetched()
{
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
            if (statusCode != 100) {
                qCWarning(lcAccount) << "Could not fetch user id. Login will probably not work.";
                emit credentialsFetched(_credentials.get());
                return;
            }

            const auto objData = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
            const auto userId = objData.value(QStringLiteral("id")).toString(QString());
            // An answer without the id (an XML answer has no document) must not wipe the user.
            if (userId.isEmpty()) {
                qCWarning(lcAccount) << "Could not fetch user id. Login will probably not work.";
                emit credentialsFetched(_credentials.get());
                return;
            }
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
    if (!_sslConfiguration.isNull()) {
        return _sslConfiguration;
    }

    auto sslConfig = QSslConfiguration::defaultConfiguration();
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionTickets, false);
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionSharing, false);
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    sslConfig.setOcspStaplingEnabled(Theme::instance()->enableStaplingOCSP());
    return sslConfig;
}

// ---- server version and capabilities ---------------------------------------------------

int Account::makeServerVersion(int majorVersion, int minorVersion, int patchVersion)
{
    return majorVersion * 65536 + minorVersion * 256 + patchVersion;
}

void Account::setServerVersion(const QString &version)
{
    if (version == _serverVersion) {
        return;
    }
    const auto oldServerVersion = _serverVersion;
    _serverVersion = version;
    emit serverVersionChanged(sharedFromThis(), version, oldServerVersion);
}

int Account::serverVersionInt() const
{
    const auto components = serverVersion().split(QLatin1Char('.'));
    return makeServerVersion(components.value(0).toInt(), components.value(1).toInt(), components.value(2).toInt());
}

bool Account::serverVersionUnsupported() const
{
    if (serverVersionInt() == 0) {
        // Not yet known.
        return false;
    }
    return serverVersionInt() < makeServerVersion(20, 0, 0);
}

bool Account::serverHasMountRootProperty() const
{
    if (serverVersionInt() == 0) {
        return false;
    }
    return serverVersionInt() >= makeServerVersion(28, 0, 3);
}

bool Account::secureFileDropSupported() const
{
    if (serverVersionInt() == 0) {
        return true;
    }
    return serverVersionInt() >= makeServerVersion(26, 0, 0);
}

bool Account::isUsernamePrefillSupported() const
{
    return serverVersionInt() >= makeServerVersion(24, 0, 0);
}

bool Account::isChecksumRecalculateRequestSupported() const
{
    return serverVersionInt() >= makeServerVersion(checksumRecalculateServerVersionMinSupportedMajor(), 0, 0);
}

bool Account::bulkUploadNeedsLegacyChecksumHeader() const
{
    return serverVersionInt() < makeServerVersion(32, 0, 0);
}

void Account::setCapabilities(const QVariantMap &caps)
{
    // The editors were registered in the capabilities being replaced and go with them.
    dropDirectEditors();
    _capabilities = Capabilities(caps);

    updateServerColors();
    updateServerSubcription();
    updateDesktopEnterpriseChannel();
    updateServerHasIntegration();

    emit capabilitiesChanged();

    setupUserStatusConnector();
    trySetupPushNotifications();
    trySetupClientStatusReporting();
}

void Account::updateServerColors()
{
    if (const auto color = _capabilities.serverColor(); color.isValid()) {
        _serverColor = color;
    }
    if (const auto textColor = _capabilities.serverTextColor(); textColor.isValid()) {
        _serverTextColor = textColor;
    }
}

void Account::updateServerSubcription()
{
    ConfigFile currentConfig;
    const auto capabilityValidSubscription = _capabilities.serverHasValidSubscription();
    const auto configValidSubscription = currentConfig.serverHasValidSubscription();
    // The setting is only ever switched on here.
    if (capabilityValidSubscription != configValidSubscription && !configValidSubscription) {
        currentConfig.setServerHasValidSubscription(capabilityValidSubscription);
    }
    setServerHasValidSubscription(capabilityValidSubscription);
}

void Account::updateDesktopEnterpriseChannel()
{
    ConfigFile currentConfig;
    const auto serverChannel = UpdateChannel::fromString(_capabilities.desktopEnterpriseChannel());
    setEnterpriseUpdateChannel(serverChannel);
    const auto configChannel = UpdateChannel::fromString(currentConfig.desktopEnterpriseChannel());
    if (serverChannel > configChannel) {
        currentConfig.setDesktopEnterpriseChannel(serverChannel.toString());
    }
}

void Account::updateServerHasIntegration()
{
    _serverHasIntegration = _capabilities.serverHasClientIntegration();
}

// ---- end-to-end encryption settings ----------------------------------------------------

void Account::setAskUserForMnemonic(bool ask)
{
    _askUserForMnemonic = ask;
    emit askUserForMnemonicChanged();
}

void Account::setEncryptionCertificateFingerprint(const QByteArray &fingerprint)
{
    if (_encryptionCertificateFingerprint == fingerprint) {
        return;
    }
    _encryptionCertificateFingerprint = fingerprint;
    _e2e.usbTokenInformation()->setSha256Fingerprint(fingerprint);
    emit encryptionCertificateFingerprintChanged();
    emit wantsAccountSaved(sharedFromThis());
}

void Account::resetShouldSkipE2eeMetadataChecksumValidation()
{
    _skipE2eeMetadataChecksumValidation = false;
    emit wantsAccountSaved(sharedFromThis());
}

// ---- per-account services --------------------------------------------------------------

void Account::trySetupPushNotifications()
{
    _pushNotificationsReconnectTimer.stop();

    if (!_capabilities.availablePushNotifications()) {
        return;
    }

    qCInfo(lcAccount) << "Try to setup push notifications";

    if (!_pushNotifications) {
        _pushNotifications = new PushNotifications(this, this);

        connect(_pushNotifications, &PushNotifications::ready, this, [this]() {
            _pushNotificationsReconnectTimer.stop();
            emit pushNotificationsReady(sharedFromThis());
        });
        connect(_pushNotifications, &PushNotifications::connectionLost, this, &Account::disablePushNotifications);
        connect(_pushNotifications, &PushNotifications::authenticationFailed, this, &Account::disablePushNotifications);
    }
    _pushNotifications->setup();
}

void Account::disablePushNotifications()
{
    qCInfo(lcAccount) << "Disable push notifications object because authentication failed or connection lost";
    if (!_pushNotifications) {
        return;
    }
    if (!_pushNotifications->isReady()) {
        emit pushNotificationsDisabled(sharedFromThis());
    }
    if (!_pushNotificationsReconnectTimer.isActive()) {
        _pushNotificationsReconnectTimer.start();
    }
}

void Account::setupUserStatusConnector()
{
    _userStatusConnector = std::make_shared<OcsUserStatusConnector>(sharedFromThis());
    connect(_userStatusConnector.get(), &UserStatusConnector::userStatusFetched, this, [this]() {
        emit userStatusChanged();
    });
    connect(_userStatusConnector.get(), &UserStatusConnector::messageCleared, this, [this]() {
        emit userStatusChanged();
    });
    connect(_userStatusConnector.get(), &UserStatusConnector::serverUserStatusChanged, this,
        &Account::serverUserStatusChanged);
    _userStatusConnector->fetchUserStatus();
}

void Account::trySetupClientStatusReporting()
{
    if (!_capabilities.isClientStatusReportingEnabled()) {
        _clientStatusReporting.reset();
        return;
    }
    if (!_clientStatusReporting) {
        _clientStatusReporting = std::make_unique<ClientStatusReporting>(this);
    }
}

void Account::reportClientStatus(ClientStatusReportingStatus status) const
{
    if (_clientStatusReporting) {
        _clientStatusReporting->reportClientStatus(status);
    }
}

// ---- direct editors --------------------------------------------------------------------

void Account::fetchDirectEditors(const QUrl &directEditingUrl, const QString &directEditingETag)
{
    if (directEditingUrl.isEmpty() || directEditingETag.isEmpty()) {
        return;
    }

    // The URL only says that the server offers direct editing; the list has a fixed place.
    if (directEditingETag != _directEditorsEtag) {
        auto job = new JsonApiJob(sharedFromThis(), QStringLiteral("ocs/v2.php/apps/files/api/v1/directEditing"));
        connect(job, &JsonApiJob::jsonReceived, this, &Account::slotDirectEditingRecieved);
        job->start();
    }
}

void Account::slotDirectEditingRecieved(const QJsonDocument &json)
{
    const auto data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    const auto editors = data.value(QStringLiteral("editors")).toObject();

    for (auto it = editors.constBegin(); it != editors.constEnd(); ++it) {
        const auto editor = it.value().toObject();
        const QString id = editor.value(QStringLiteral("id")).toString();
        const QString name = editor.value(QStringLiteral("name")).toString();
        if (id.isEmpty() || name.isEmpty()) {
            continue;
        }

        auto directEditor = new DirectEditor(id, name);
        const auto mimeTypes = editor.value(QStringLiteral("mimetypes")).toArray();
        for (const auto &mimeType : mimeTypes) {
            directEditor->addMimetype(mimeType.toString().toLatin1());
        }
        const auto optionalMimeTypes = editor.value(QStringLiteral("optionalMimetypes")).toArray();
        for (const auto &mimeType : optionalMimeTypes) {
            directEditor->addOptionalMimetype(mimeType.toString().toLatin1());
        }
        _directEditors.append(directEditor);
        _capabilities.addDirectEditor(directEditor);
    }
}

void Account::dropDirectEditors()
{
    // Later, so that a caller still holding an editor of the old capabilities can finish.
    for (auto editor : std::as_const(_directEditors)) {
        editor->deleteLater();
    }
    _directEditors.clear();
}

// ---- SSL errors ------------------------------------------------------------------------

void Account::slotHandleSslErrors(QNetworkReply *reply, QList<QSslError> errors)
{
    const NetworkJobTimeoutPauser pauser(reply);

    QString out;
    QDebug(&out).noquote().nospace() << "SSL-Errors happened for url " << reply->url().toString();
    for (const auto &error : std::as_const(errors)) {
        QDebug(&out).noquote().nospace() << "\tError in " << error.certificate() << ":" << error.errorString() << "("
                                         << static_cast<int>(error.error()) << ")"
                                         << "\n";
    }

    qCInfo(lcAccount) << "ssl errors" << out;
    qCInfo(lcAccount) << reply->sslConfiguration().peerCertificateChain();

    const bool allPreviouslyRejected = std::all_of(errors.cbegin(), errors.cend(),
        [this](const QSslError &error) { return _rejectedCertificates.contains(error.certificate()); });
    if (allPreviouslyRejected) {
        qCInfo(lcAccount) << out << "Certs not trusted by user decision, returning.";
        return;
    }

    if (!_sslErrorHandler) {
        qCWarning(lcAccount) << out << "called without valid SSL error handler for account" << url();
        return;
    }

    // The handler may run an event loop: keep the manager alive and notice a vanished reply.
    const auto networkAccessManager = _networkAccessManager;
    const QPointer<QNetworkReply> guardedReply(reply);

    QList<QSslCertificate> approvedCerts;
    if (_sslErrorHandler->handleErrors(errors, reply->sslConfiguration(), &approvedCerts, sharedFromThis())) {
        if (!guardedReply) {
            return;
        }

        if (!approvedCerts.isEmpty()) {
            addApprovedCerts(approvedCerts);
            emit wantsAccountSaved(sharedFromThis());

            qCInfo(lcAccount) << out << "Certs are known and trusted! This is not an actual error.";
        }

        guardedReply->ignoreSslErrors(errors);
    } else {
        if (!guardedReply) {
            return;
        }

        for (const auto &error : std::as_const(errors)) {
            if (!_rejectedCertificates.contains(error.certificate())) {
                _rejectedCertificates.append(error.certificate());
            }
        }
    }
}

// ---- app password ----------------------------------------------------------------------

QString Account::appPasswordKeychainKey() const
{
    // Writing, reading and deleting must name the same entry, or a stored password could
    // neither be found nor removed.
    return AbstractCredentials::keychainKey(url().toString(), davUser() + QStringLiteral("_app-password"), id());
}

void Account::writeAppPasswordOnce(QString appPassword)
{
    if (_appPasswordWritten) {
        return;
    }
    if (id().isEmpty() || appPassword.isEmpty()) {
        return;
    }

    const QString key = appPasswordKeychainKey();
    auto job = new KeychainChunk::WriteJob(key, appPassword.toUtf8());
    connect(job, &KeychainChunk::WriteJob::finished, this, [this](KeychainChunk::WriteJob *incoming) {
        if (incoming->error() != QKeychain::NoError) {
            qCWarning(lcAccount) << "Unable to store appPassword in keychain" << incoming->errorString();
        } else {
            qCInfo(lcAccount) << "appPassword stored in keychain";
        }
        _appPasswordWritten = true;
    });
    job->start();
}

void Account::retrieveAppPassword()
{
    const QString key = appPasswordKeychainKey();
    if (key.isEmpty()) {
        emit appPasswordRetrieved(QString());
        return;
    }

    auto job = new KeychainChunk::ReadJob(key);
    connect(job, &KeychainChunk::ReadJob::finished, this, [this](KeychainChunk::ReadJob *incoming) {
        const QString password = QString::fromUtf8(incoming->binaryData());
        if (incoming->error() == QKeychain::NoError && !password.isEmpty()) {
            qCDebug(lcAccount) << "Found appPassword";
        }
        emit appPasswordRetrieved(password);
    });
    job->start();
}

void Account::deleteAppPassword()
{
    const QString key = appPasswordKeychainKey();
    if (key.isEmpty()) {
        qCDebug(lcAccount) << "appPassword is empty";
        return;
    }

    auto job = new KeychainChunk::DeleteJob(key);
    connect(job, &KeychainChunk::DeleteJob::finished, this, [this](KeychainChunk::DeleteJob *incoming) {
        if (incoming->error() == QKeychain::NoError) {
            qCInfo(lcAccount) << "appPassword deleted from keychain";
        } else if (incoming->error() == QKeychain::EntryNotFound) {
            qCInfo(lcAccount) << "no appPassword entry found";
        } else {
            qCWarning(lcAccount) << "Unable to delete appPassword from keychain" << incoming->errorString();
        }
        // Allows a new app password to be stored by this account object.
        _appPasswordWritten = false;
    });
    job->start();
}

void Account::deleteAppToken()
{
    // Sent now, while the account still has the credentials to authenticate the revocation;
    // the OCS endpoint refuses requests without the OCS header.
    const QMap<QByteArray, QByteArray> headers { { QByteArrayLiteral("OCS-APIREQUEST"), QByteArrayLiteral("true") } };
    const auto deleteAppTokenJob = new DeleteJob(sharedFromThis(),
        Utility::concatUrlPath(url(), QStringLiteral("/ocs/v2.php/core/apppassword")), headers);
    // The reply belongs to the current access manager; keep it until the answer is in, even
    // when the caller replaces or drops the credentials (and with them the manager) right away.
    connect(deleteAppTokenJob, &DeleteJob::finishedSignal, this,
        [this, manager = sharedNetworkAccessManager()](QNetworkReply *reply) {
            Q_UNUSED(manager)
            const auto httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (httpCode == 200) {
                qCInfo(lcAccount) << "AppToken for user: " << displayName() << " has been removed.";
            } else {
                qCWarning(lcAccount) << "AppToken remove failed for user: " << displayName()
                                     << " with code: " << httpCode;
            }
        });
    deleteAppTokenJob->start();
}

// ---- file locks ------------------------------------------------------------------------

void Account::setLockFileState(const QString &serverRelativePath, const QString &remoteSyncPathWithTrailingSlash,
    const QString &localSyncPath, const QString &etag, SyncJournalDb *const journal,
    const SyncFileItemEnums::LockStatus lockStatus, const SyncFileItemEnums::LockOwnerType lockOwnerType)
{
    auto &lockStatusJobInProgress = _lockStatusChangeInprogress[serverRelativePath];
    if (lockStatusJobInProgress.contains(lockStatus)) {
        qCWarning(lcAccount) << "Already running a job with lockStatus:" << lockStatus << " for: " << serverRelativePath;
        return;
    }
    lockStatusJobInProgress.push_back(lockStatus);

    // The job deletes itself when it is done.
    auto job = new LockFileJob(sharedFromThis(), journal, serverRelativePath, remoteSyncPathWithTrailingSlash,
        localSyncPath, etag, lockStatus, lockOwnerType);
    connect(job, &LockFileJob::finishedWithoutError, this, [this, serverRelativePath, lockStatus]() {
        removeLockStatusChangeInprogress(serverRelativePath, lockStatus);
        emit lockFileSuccess();
    });
    connect(job, &LockFileJob::finishedWithError, this,
        [lockStatus, serverRelativePath, this](const int httpErrorCode, const QString &errorString,
            const QString &lockOwnerName) {
            removeLockStatusChangeInprogress(serverRelativePath, lockStatus);
            const auto fileName = serverRelativePath.mid(1);
            QString errorMessage;
            if (httpErrorCode == 423) {
                errorMessage = tr("File %1 is already locked by %2.").arg(fileName, lockOwnerName);
            } else if (lockStatus == SyncFileItemEnums::LockStatus::LockedItem) {
                errorMessage = tr("Lock operation on %1 failed with error %2").arg(fileName, errorString);
            } else {
                errorMessage = tr("Unlock operation on %1 failed with error %2").arg(fileName, errorString);
            }
            emit lockFileError(errorMessage);
        });
    job->start();
}

void Account::removeLockStatusChangeInprogress(const QString &serverRelativePath,
    const SyncFileItemEnums::LockStatus lockStatus)
{
    const auto foundLockStatusJobInProgress = _lockStatusChangeInprogress.find(serverRelativePath);
    if (foundLockStatusJobInProgress != _lockStatusChangeInprogress.end()) {
        foundLockStatusJobInProgress.value().removeAll(lockStatus);
        if (foundLockStatusJobInProgress.value().isEmpty()) {
            _lockStatusChangeInprogress.erase(foundLockStatusJobInProgress);
        }
    }
}

SyncFileItemEnums::LockStatus Account::fileLockStatus(SyncJournalDb *const journal,
    const QString &folderRelativePath) const
{
    SyncJournalFileRecord record;
    if (journal->getFileRecord(folderRelativePath, &record) && record._lockstate._locked) {
        return SyncFileItemEnums::LockStatus::LockedItem;
    }
    return SyncFileItemEnums::LockStatus::UnlockedItem;
}

bool Account::fileCanBeUnlocked(SyncJournalDb *const journal, const QString &folderRelativePath) const
{
    SyncJournalFileRecord record;
    if (!journal->getFileRecord(folderRelativePath, &record)) {
        return false;
    }

    const auto ownerType = static_cast<SyncFileItemEnums::LockOwnerType>(record._lockstate._lockOwnerType);
    if (ownerType == SyncFileItemEnums::LockOwnerType::AppLock) {
        qCWarning(lcAccount) << folderRelativePath << "cannot be unlocked: app lock";
        return false;
    }
    if (ownerType == SyncFileItemEnums::LockOwnerType::UserLock && record._lockstate._lockOwnerId != davUser()) {
        qCWarning(lcAccount) << folderRelativePath << "cannot be unlocked: user lock from"
                             << record._lockstate._lockOwnerId;
        return false;
    }
    if (ownerType == SyncFileItemEnums::LockOwnerType::TokenLock && record._lockstate._lockToken.isEmpty()) {
        qCWarning(lcAccount) << folderRelativePath << "cannot be unlocked: token lock without known token";
        return false;
    }
    return true;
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

// ---- remote folder listing -------------------------------------------------------------

void Account::listRemoteFolder(QPromise<PlaceholderCreateInfo> *promise, const QString &remoteSyncRootPath,
    const QString &subPath, SyncJournalDb *journalForFolder)
{
    qCInfo(lcAccount) << "ls col job requested for" << subPath;

    if (!credentials() || !credentials()->ready()) {
        qCWarning(lcAccount) << "credentials are not ready" << subPath;
        promise->finish();
        return;
    }

    auto listFolderJob = new LsColJob(sharedFromThis(), subPath);
    listFolderJob->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, sharedFromThis()));

    const auto reportError = [promise, subPath](QNetworkReply *reply) {
        if (reply) {
            qCWarning(lcAccount) << "ls col job" << subPath << "error" << reply->errorString();
        } else {
            qCWarning(lcAccount) << "ls col job" << subPath << "error without a reply";
        }
        promise->finish();
    };
    connect(listFolderJob, &LsColJob::networkError, this, reportError);
    connect(listFolderJob, &LsColJob::finishedWithError, this, reportError);
    connect(listFolderJob, &LsColJob::finishedWithoutError, this, [promise, subPath]() {
        qCInfo(lcAccount) << "ls col job" << subPath << "finished";
        promise->finish();
    });

    listFolderJob->setProperty("ignoredFirst", false);

    QString relativePath = subPath;
    const QString rootPrefix = Utility::trailingSlashPath(Utility::noLeadingSlashPath(remoteSyncRootPath));
    if (relativePath.startsWith(rootPrefix)) {
        relativePath = relativePath.mid(rootPrefix.size());
    }

    connect(listFolderJob, &LsColJob::directoryListingIterated, this,
        [this, promise, listFolderJob, relativePath, remoteSyncRootPath, journalForFolder](const QString &name,
            const QMap<QString, QString> &properties) {
            if (!listFolderJob->property("ignoredFirst").toBool()) {
                qCDebug(lcAccount) << "skip first item";
                listFolderJob->setProperty("ignoredFirst", true);
                return;
            }

            qCInfo(lcAccount) << "ls col job" << remoteSyncRootPath << "new file" << name << properties.count();

            const auto slashPosition = name.lastIndexOf(QLatin1Char('/'));
            const auto fileName = name.mid(slashPosition + 1);
            const auto entryPath = relativePath.isEmpty()
                ? fileName
                : Utility::noTrailingSlashPath(relativePath) + QLatin1Char('/') + fileName;

            SyncJournalFileRecord record;
            if (journalForFolder->getFileRecord(entryPath, &record) && record.isValid()) {
                qCWarning(lcAccount) << "skip existing item" << entryPath;
                return;
            }

            RemoteInfo remoteInfo;
            remoteInfo.name = fileName;
            remoteInfo.size = -1;
            remoteInfo.folderQuota.bytesUsed = -1;
            remoteInfo.folderQuota.bytesAvailable = -1;
            LsColJob::propertyMapToRemoteInfo(properties,
                serverHasMountRootProperty() ? RemotePermissions::MountedPermissionAlgorithm::ConsultMountRoot
                                             : RemotePermissions::MountedPermissionAlgorithm::TrustMountedFlag,
                remoteInfo);
            if (remoteInfo.isDirectory) {
                remoteInfo.size = 0;
            }

            if (!remoteInfo.remotePerm.isNull()
                && !remoteInfo.remotePerm.hasPermission(RemotePermissions::Readable)) {
                qCWarning(lcAccount) << "skip non-readable item" << entryPath;
                return;
            }

            promise->addResult(PlaceholderCreateInfo { fileName, fileName.toStdWString(), entryPath, remoteInfo });
        });

    promise->start();
    listFolderJob->start();
    qCInfo(lcAccount) << "ls col job started";
}

} // namespace TWC
