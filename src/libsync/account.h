/*
 * Declares the account object that every server request goes through, along with the interface
 * through which the client program rules on certificate errors. An account lives only inside a
 * shared pointer. create() builds it and gives it a weak reference to itself, so its members can
 * get a strong AccountPtr through sharedFromThis() without keeping the account alive. Setters
 * store the value and announce the change through signals, and some of them also emit
 * wantsAccountSaved. The account owns its credentials, its SSL error handler and its encryption
 * helper, and it shares its network access manager.
 */
#pragma once

#include "capabilities.h"
#include "clientsideencryption.h"
#include "syncfileitemenums.h"
#include "twcsynclib.h"
#include "updatechannel.h"

#include <QAuthenticator>
#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QObject>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QWeakPointer>

#include <cstdint>
#include <memory>

// Only pointers to these Qt classes appear in the declarations, so forward declarations are
// enough.
class QHttpMultiPart;
class QIODevice;
class QNetworkReply;

namespace TWC {

// Exported so other code of the library can log under the account's category; the account source
// defines it with Info as the lowest level shown.
TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcAccount)

class AbstractCredentials;
class Account;
class ClientStatusReporting;
class PushNotifications;
class SimpleNetworkJob;
class UserStatusConnector;

using AccountPtr = QSharedPointer<Account>;

// The client program decides about certificate errors through this interface (typically a
// dialog). It fills `certs` with the certificates to trust from now on and answers whether
// the request may go on.
class TWC_SYNC_EXPORT AbstractSslErrorHandler
{
public:
    // Virtual so that deleting a handler through this base, as the account's owning pointer does,
    // runs the derived destructor.
    virtual ~AbstractSslErrorHandler();
    // The errors arrive by value and the account as a strong pointer, so both stay valid for as
    // long as the handler runs.
    virtual bool handleErrors(QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs,
        AccountPtr account)
        = 0;
};

// One configured server account. Every request of the account goes through it: it holds
// the server URL and the WebDAV root derived from it, owns the credentials and the access
// manager they create, keeps the cookie jar across access-manager replacements and sends
// each raw request with the account's SSL configuration.
class TWC_SYNC_EXPORT Account : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id MEMBER _id)
    Q_PROPERTY(QString davUser MEMBER _davUser)
    Q_PROPERTY(QString davDisplayName MEMBER _davDisplayName)
    Q_PROPERTY(QString prettyName READ prettyName NOTIFY prettyNameChanged)
    Q_PROPERTY(QUrl url MEMBER _url)
    Q_PROPERTY(bool e2eEncryptionKeysGenerationAllowed MEMBER _e2eEncryptionKeysGenerationAllowed)

public:
    // The only way to build an account, because the constructor is private. It wraps the object in
    // an AccountPtr, records the weak self-reference and gives the encryption helper the same
    // pointer.
    static AccountPtr create();
    ~Account() override;

    // Makes a strong pointer from the stored weak one. It is null before setSharedThis() has run
    // and after the last AccountPtr is gone.
    AccountPtr sharedFromThis();
    AccountPtr sharedFromThis() const;
    // Stores only a weak reference so the account never owns itself, then sets up the user status
    // connector.
    void setSharedThis(AccountPtr sharedThis);

    QString id() const { return _id; }
    void setId(const QString &id) { _id = id; }

    // ---- names -------------------------------------------------------------------------

    // The user id in WebDAV paths; the credentials' user when none is stored.
    QString davUser() const;
    // Does nothing when the value is unchanged; otherwise emits wantsAccountSaved and
    // prettyNameChanged.
    void setDavUser(const QString &newDavUser);
    // Unlike davUser(), ignores the stored user and returns an empty string when there are no
    // credentials.
    QString userFromCredentials() const;

    QString davDisplayName() const { return _davDisplayName; }
    // Emits accountChangedDisplayName and prettyNameChanged on every call, even when the name
    // stays the same.
    void setDavDisplayName(const QString &newDisplayName);

    QImage avatar() const { return _avatar; }
    void setAvatar(const QImage &img);

    // Returns a fixed translated label for public share links; otherwise the display name, or
    // davUser() when that is empty.
    QString prettyName() const;
    // prettyName() with ':port' added for any port other than 80 or 443, so port 8443 gives
    // 'name:8443'; a URL without a port adds nothing.
    QString displayName() const;
    // Formatted as 'host[:port] - prettyName', with the host fully decoded.
    QString shortcutName() const;
    // Reads the stored DAV user directly, without the credentials fallback of davUser(), so an
    // empty user yields '@host'.
    QString userIdAtHostWithPort() const;
    // Shortens prettyName() in the middle to fit the given pixel width in the application font.
    QString eliedName(int width) const;

    QColor serverColor() const;
    QColor headerColor() const;
    QColor headerTextColor() const;
    QColor accentColor() const;

    // ---- URLs and paths ----------------------------------------------------------------

    QUrl url() const { return _url; }
    // A public share link ("…/s/<token>") makes this a public-share-link account for good.
    void setUrl(const QUrl &url);
    // Set only by setUrl(), which never clears it again.
    bool isPublicShareLink() const { return _isPublicShareLink; }
    QUrl publicShareLinkUrl() const { return _publicShareLinkUrl; }
    // Changes only the host of the URL kept for user-visible links; requests keep using url().
    void setUserVisibleHost(const QString &host);

    static QString davPathBase();
    // No trailing slash. Public share links use the public WebDAV root instead of a per-user path
    // under davPathBase().
    QString davPathRoot() const;
    // davPathRoot() plus a trailing slash; davUrl() joins this to url().
    QString davPath() const;
    QUrl davUrl() const;
    // Built on the user-visible URL rather than the request URL, with the id percent-encoded.
    QUrl deprecatedPrivateLinkUrl(const QByteArray &numericFileId) const;

    // Whether the URL has the account's own scheme, host and port: only such requests carry
    // the account's credentials, cookies and client certificate.
    bool isOwnOrigin(const QUrl &url) const;

    // ---- credentials and network ---------------------------------------------------------

    AbstractCredentials *credentials() const;
    // Takes ownership.
    void setCredentials(AbstractCredentials *cred);

    QVariant credentialSetting(const QString &key) const;
    void setCredentialSetting(const QString &key, const QVariant &value);
    QMap<QString, QVariant> credentialSettings() const { return _credentialSettings; }
    void setCredentialSettings(const QMap<QString, QVariant> &settings) { _credentialSettings = settings; }

    QNetworkAccessManager *networkAccessManager() const;
    QSharedPointer<QNetworkAccessManager> sharedNetworkAccessManager() const;
    void resetNetworkAccessManager();

    void lendCookieJarTo(QNetworkAccessManager *guest);
    QString cookieJarPath();
    void clearCookieJar();

    // The caller owns the reply.
    QNetworkReply *sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(),
        QIODevice *data = nullptr);
    QNetworkReply *sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &data);
    QNetworkReply *sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *data);

    // A started job that deletes itself when finished.
    SimpleNetworkJob *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(),
        QIODevice *data = nullptr);

    void handleInvalidCredentials();

    bool isHttp2Supported() const { return _http2Supported; }
    void setHttp2Supported(bool value) { _http2Supported = value; }

    bool isRemoteWipeRequested() const { return _remoteWipeRequested; }
    // Only raises the flag; nothing in this class lowers it again.
    void setRemoteWipeRequested() { _remoteWipeRequested = true; }

    // ---- SSL configuration -------------------------------------------------------------

    void setSslConfiguration(const QSslConfiguration &config) { _sslConfiguration = config; }
    QSslConfiguration getOrCreateSslConfig() const;

    // ---- server version and capabilities --------------------------------------------------

    static int makeServerVersion(int majorVersion, int minorVersion, int patchVersion);
    QString serverVersion() const { return _serverVersion; }
    void setServerVersion(const QString &version);
    int serverVersionInt() const;

    // The reference points at the account's own member, so it reflects later setCapabilities()
    // calls and is valid only while the account lives.
    const Capabilities &capabilities() const { return _capabilities; }
    void setCapabilities(const QVariantMap &caps);

    ClientSideEncryption *e2e() { return &_e2e; }

    // TLS details of the last status check, for the connection details the GUI shows.
    QSslCipher _sessionCipher;
    QByteArray _sessionTicket;
    QList<QSslCertificate> _peerCertificateChain;

signals:
    void propagatorNetworkActivity();
    void invalidCredentials();
    void credentialsFetched(TWC::AbstractCredentials *credentials);
    void credentialsAsked(TWC::AbstractCredentials *credentials);
    void proxyAuthenticationRequired(const QNetworkProxy &, QAuthenticator *);
    // Emitted after stored values change, for example by setDavUser() and
    // setEncryptionCertificateFingerprint(), with the account itself as the argument.
    void wantsAccountSaved(TWC::AccountPtr acc);
    void wantsFoldersSynced();
    void serverVersionChanged(TWC::AccountPtr account, const QString &newVersion, const QString &oldVersion);
    void accountChangedAvatar();
    void accountChangedDisplayName();
    // Emitted when the DAV user or display name is set, the two inputs of prettyName().
    void prettyNameChanged();
    void askUserForMnemonicChanged();
    void enforceUseHardwareTokenEncryptionChanged();
    void encryptionHardwareTokenDriverPathChanged();
    void appPasswordRetrieved(QString);
    void pushNotificationsReady(TWC::AccountPtr account);
    void pushNotificationsDisabled(TWC::AccountPtr account);
    void userStatusChanged();
    void serverUserStatusChanged();
    void capabilitiesChanged();
    void lockFileSuccess();
    void lockFileError(const QString &);
    void networkProxySettingChanged();
    void proxyTypeChanged();
    void proxyHostNameChanged();
    void proxyPortChanged();
    void proxyNeedsAuthChanged();
    void proxyUserChanged();
    void proxyPasswordChanged();
    void uploadLimitSettingChanged();
    void downloadLimitSettingChanged();
    void uploadLimitChanged();
    void downloadLimitChanged();
    void termsOfServiceNeedToBeChecked();
    void encryptionCertificateFingerprintChanged();
    void userCertificateNeedsMigrationChanged();
    void rootFolderQuotaChanged(int64_t usedBytes, int64_t availableBytes);

public slots:
    void clearQNAMCache();

protected slots:
    void slotCredentialsFetched();
    void slotCredentialsAsked();

private:
    // Private so that accounts are made only by create(), which sets up the self-reference.
    Account(QObject *parent = nullptr);
    void connectAccessManagerSignals();
    // Returns ':port' for a port that is set and is neither 80 nor 443, otherwise an empty string;
    // the display name and the host-based names share it.
    QString portSuffix() const;

    bool _trustCertificates = false;
    bool _e2eEncryptionKeysGenerationAllowed = false;
    bool _askUserForMnemonic = false;
    // Weak so the account does not keep itself alive; sharedFromThis() promotes it to a strong
    // pointer.
    QWeakPointer<Account> _sharedThis;
    QString _id;
    QString _davUser;
    QString _davDisplayName;
    // The constructor sets it to two minutes, and each timeout calls trySetupPushNotifications().
    QTimer _pushNotificationsReconnectTimer;
    QImage _avatar;
    QMap<QString, QVariant> _credentialSettings;
    QUrl _url;
    QUrl _publicShareLinkUrl;
    bool _isPublicShareLink = false;
    // Holds the URL exactly as passed to setUrl(), including the full share link;
    // setUserVisibleHost() may later change its host.
    QUrl _userVisibleUrl;
    QList<QSslCertificate> _approvedCerts;
    QSslConfiguration _sslConfiguration;
    // Starts from an empty map, so capabilities() can be read before the server has answered.
    Capabilities _capabilities { QVariantMap() };
    QString _serverVersion;
    QColor _serverColor;
    QColor _serverTextColor = QColor(Qt::white);
    bool _skipE2eeMetadataChecksumValidation = false;
    // Owned by the account; the handler is deleted with it.
    std::unique_ptr<AbstractSslErrorHandler> _sslErrorHandler;
    // Shared, so a holder of sharedNetworkAccessManager() keeps the manager alive even after the
    // account drops its own reference.
    QSharedPointer<QNetworkAccessManager> _networkAccessManager;
    // Owned by the account; setCredentials() takes over the object it is passed.
    std::unique_ptr<AbstractCredentials> _credentials;
    bool _http2Supported = false;
    QList<QSslCertificate> _rejectedCertificates;
    ClientSideEncryption _e2e;
    bool _appPasswordWritten = false;
    QString _directEditorsEtag;
    PushNotifications *_pushNotifications = nullptr;
    std::unique_ptr<ClientStatusReporting> _clientStatusReporting;
    std::shared_ptr<UserStatusConnector> _userStatusConnector;
    // Keyed by server path, with a list of pending lock states for each path.
    QHash<QString, QList<SyncFileItemEnums::LockStatus>> _lockStatusChangeInprogress;
    QNetworkProxy::ProxyType _proxyType = QNetworkProxy::NoProxy;
    QString _proxyHostName;
    int _proxyPort = 0;
    bool _proxyNeedsAuth = false;
    QString _proxyUser;
    QString _proxyPassword;
    unsigned int _uploadLimit = 0;
    unsigned int _downloadLimit = 0;
    bool _serverHasValidSubscription = false;
    UpdateChannel _enterpriseUpdateChannel = UpdateChannel::Invalid;
    QByteArray _encryptionCertificateFingerprint;
    bool _serverHasIntegration = false;
    bool _remoteWipeRequested = false;
};

} // namespace TWC

// Lets AccountPtr travel in QVariant and queued signal connections; the constructor also registers
// it by name at run time.
Q_DECLARE_METATYPE(TWC::AccountPtr)
