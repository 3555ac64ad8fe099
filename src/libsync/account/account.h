#pragma once

#include "account/abstractsslerrorhandler.h"
#include "account/capabilities.h"
#include "webdav/remoteinfo.h"
#include "syncfileitemenums.h"
#include "twcsynclib.h"
#include "config/updatechannel.h"

#include <QAuthenticator>
#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QJsonDocument>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QObject>
#include <QPromise>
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
#include <string>

class QHttpMultiPart;
class QIODevice;
class QNetworkReply;

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcAccount)

class AbstractCredentials;
class Account;
class AccountManager;
class ClientSideEncryption;
class ClientStatusReporting;
class DirectEditor;
class PushNotifications;
class SimpleNetworkJob;
class SyncJournalDb;
class UserStatusConnector;

// Declared here so that the account's users need not include the reporting header.
enum ClientStatusReportingStatus : int;

using AccountPtr = QSharedPointer<Account>;

// One entry of a remote folder listing, for making a placeholder of it.
struct PlaceholderCreateInfo
{
    QString name;
    std::wstring wideName; // the same name
    QString relativePath; // relative to the synchronised root
    RemoteInfo remoteInfo;
};

// One configured server account. Every request of the account goes through it: it holds
// the server URL and the WebDAV root derived from it, owns the credentials and the access
// manager they create, keeps the cookie jar across access-manager replacements and sends
// each raw request with the account's SSL configuration.
class TWC_SYNC_EXPORT Account : public QObject
{
    Q_OBJECT
    // The program's account registry restores and saves the fields the server announced
    // (colours, version, DAV user, the checksum switch) without the change notifications
    // their setters send.
    friend class AccountManager;
    Q_PROPERTY(QString id MEMBER _id)
    Q_PROPERTY(QString davUser MEMBER _davUser)
    Q_PROPERTY(QString davDisplayName MEMBER _davDisplayName)
    Q_PROPERTY(QString prettyName READ prettyName NOTIFY prettyNameChanged)
    Q_PROPERTY(QUrl url MEMBER _url)
    Q_PROPERTY(bool e2eEncryptionKeysGenerationAllowed MEMBER _e2eEncryptionKeysGenerationAllowed)
    Q_PROPERTY(bool askUserForMnemonic READ askUserForMnemonic WRITE setAskUserForMnemonic NOTIFY askUserForMnemonicChanged)
    Q_PROPERTY(QNetworkProxy::ProxyType proxyType READ proxyType WRITE setProxyType NOTIFY proxyTypeChanged)
    Q_PROPERTY(QString proxyHostName READ proxyHostName WRITE setProxyHostName NOTIFY proxyHostNameChanged)
    Q_PROPERTY(int proxyPort READ proxyPort WRITE setProxyPort NOTIFY proxyPortChanged)
    Q_PROPERTY(bool proxyNeedsAuth READ proxyNeedsAuth WRITE setProxyNeedsAuth NOTIFY proxyNeedsAuthChanged)
    Q_PROPERTY(QString proxyUser READ proxyUser WRITE setProxyUser NOTIFY proxyUserChanged)
    Q_PROPERTY(QString proxyPassword READ proxyPassword WRITE setProxyPassword NOTIFY proxyPasswordChanged)
    Q_PROPERTY(AccountNetworkTransferLimitSetting uploadLimitSetting READ uploadLimitSetting WRITE setUploadLimitSetting
            NOTIFY uploadLimitSettingChanged)
    Q_PROPERTY(AccountNetworkTransferLimitSetting downloadLimitSetting READ downloadLimitSetting WRITE
            setDownloadLimitSetting NOTIFY downloadLimitSettingChanged)
    Q_PROPERTY(unsigned int uploadLimit READ uploadLimit WRITE setUploadLimit NOTIFY uploadLimitChanged)
    Q_PROPERTY(unsigned int downloadLimit READ downloadLimit WRITE setDownloadLimit NOTIFY downloadLimitChanged)
    Q_PROPERTY(bool enforceUseHardwareTokenEncryption READ enforceUseHardwareTokenEncryption NOTIFY
            enforceUseHardwareTokenEncryptionChanged)
    Q_PROPERTY(QString encryptionHardwareTokenDriverPath READ encryptionHardwareTokenDriverPath NOTIFY
            encryptionHardwareTokenDriverPathChanged)
    Q_PROPERTY(QByteArray encryptionCertificateFingerprint READ encryptionCertificateFingerprint WRITE
            setEncryptionCertificateFingerprint NOTIFY encryptionCertificateFingerprintChanged)

public:
    enum class AccountNetworkTransferLimitSetting {
        LegacyGlobalLimit = -2,
        AutoLimit = -1,
        NoLimit = 0,
        ManualLimit = 1,
    };
    Q_ENUM(AccountNetworkTransferLimitSetting)

    static AccountPtr create();
    ~Account() override;

    AccountPtr sharedFromThis();
    AccountPtr sharedFromThis() const;
    void setSharedThis(AccountPtr sharedThis);

    QString id() const { return _id; }
    void setId(const QString &id) { _id = id; }

    // ---- names -------------------------------------------------------------------------

    // The user id in WebDAV paths; the credentials' user when none is stored.
    QString davUser() const;
    void setDavUser(const QString &newDavUser);
    QString userFromCredentials() const;

    QString davDisplayName() const { return _davDisplayName; }
    void setDavDisplayName(const QString &newDisplayName);

    QImage avatar() const { return _avatar; }
    void setAvatar(const QImage &img);

    QString prettyName() const;
    QString displayName() const;
    QString shortcutName() const;
    QString userIdAtHostWithPort() const;
    QString eliedName(int width) const;

    QColor serverColor() const;
    QColor headerColor() const;
    QColor headerTextColor() const;
    QColor accentColor() const;

    // ---- URLs and paths ----------------------------------------------------------------

    QUrl url() const { return _url; }
    // A public share link ("…/s/<token>") makes this a public-share-link account for good.
    void setUrl(const QUrl &url);
    bool isPublicShareLink() const { return _isPublicShareLink; }
    QUrl publicShareLinkUrl() const { return _publicShareLinkUrl; }
    void setUserVisibleHost(const QString &host);

    static QString davPathBase();
    QString davPathRoot() const;
    QString davPath() const;
    QUrl davUrl() const;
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
    void setRemoteWipeRequested() { _remoteWipeRequested = true; }

    // ---- SSL configuration and certificates ------------------------------------------------

    void setSslConfiguration(const QSslConfiguration &config) { _sslConfiguration = config; }
    // The stored configuration, or a fresh default one with session reuse enabled.
    QSslConfiguration getOrCreateSslConfig() const;

    void setApprovedCerts(const QList<QSslCertificate> &certs) { _approvedCerts = certs; }
    void addApprovedCerts(const QList<QSslCertificate> &certs) { _approvedCerts += certs; }
    QList<QSslCertificate> approvedCerts() const { return _approvedCerts; }
    // Certificates refused before are asked about again.
    void resetRejectedCertificates() { _rejectedCertificates.clear(); }

    // Takes ownership; a previous handler is deleted.
    void setSslErrorHandler(AbstractSslErrorHandler *handler) { _sslErrorHandler.reset(handler); }

    bool trustCertificates() const { return _trustCertificates; }
    void setTrustCertificates(bool trustCertificates) { _trustCertificates = trustCertificates; }

    // ---- server version and capabilities --------------------------------------------------

    static int makeServerVersion(int majorVersion, int minorVersion, int patchVersion);
    QString serverVersion() const { return _serverVersion; }
    void setServerVersion(const QString &version);
    // 0 while no version is known.
    int serverVersionInt() const;

    bool serverVersionUnsupported() const;
    bool serverHasMountRootProperty() const;
    bool secureFileDropSupported() const;
    bool isUsernamePrefillSupported() const;
    bool isChecksumRecalculateRequestSupported() const;
    bool bulkUploadNeedsLegacyChecksumHeader() const;
    static int checksumRecalculateServerVersionMinSupportedMajor() { return 24; }

    const Capabilities &capabilities() const { return _capabilities; }
    // Replaces the capabilities and sets up again what depends on them.
    void setCapabilities(const QVariantMap &caps);

    // ---- end-to-end encryption settings ------------------------------------------------

    ClientSideEncryption *e2e() { return _e2e.get(); }

    bool e2eEncryptionKeysGenerationAllowed() const { return _e2eEncryptionKeysGenerationAllowed; }
    void setE2eEncryptionKeysGenerationAllowed(bool allowed) { _e2eEncryptionKeysGenerationAllowed = allowed; }
    bool askUserForMnemonic() const { return _askUserForMnemonic; }
    // No setting stands behind these: they stay off and empty unless set (tests set them to
    // reach a token).
    bool enforceUseHardwareTokenEncryption() const { return _enforceUseHardwareTokenEncryption; }
    void setEnforceUseHardwareTokenEncryption(bool enforce);
    QString encryptionHardwareTokenDriverPath() const { return _encryptionHardwareTokenDriverPath; }
    void setEncryptionHardwareTokenDriverPath(const QString &path);

    QByteArray encryptionCertificateFingerprint() const { return _encryptionCertificateFingerprint; }
    void setEncryptionCertificateFingerprint(const QByteArray &fingerprint);

    bool shouldSkipE2eeMetadataChecksumValidation() const { return false; }
    void resetShouldSkipE2eeMetadataChecksumValidation();

    // ---- per-account services --------------------------------------------------------

    void trySetupPushNotifications();
    void setPushNotificationsReconnectInterval(int interval) { _pushNotificationsReconnectTimer.setInterval(interval); }
    PushNotifications *pushNotifications() const { return _pushNotifications; }

    void setupUserStatusConnector();
    std::shared_ptr<UserStatusConnector> userStatusConnector() const { return _userStatusConnector; }

    void trySetupClientStatusReporting();
    void reportClientStatus(ClientStatusReportingStatus status) const;

    // ---- what the server announces ---------------------------------------------------

    bool serverHasValidSubscription() const { return _serverHasValidSubscription; }
    void setServerHasValidSubscription(bool valid) { _serverHasValidSubscription = valid; }
    UpdateChannel enterpriseUpdateChannel() const { return _enterpriseUpdateChannel; }
    void setEnterpriseUpdateChannel(const UpdateChannel &channel) { _enterpriseUpdateChannel = channel; }
    bool serverHasIntegration() const { return _serverHasIntegration; }

    void updateServerColors();
    void updateServerSubcription();
    void updateDesktopEnterpriseChannel();
    void updateServerHasIntegration();

    // Both arguments come from the capabilities; an empty one means there is nothing to fetch.
    void fetchDirectEditors(const QUrl &directEditingUrl, const QString &directEditingETag);

    // ---- app password ----------------------------------------------------------------

    // Stores it in the keychain at most once per account object.
    void writeAppPasswordOnce(QString appPassword);
    // Emits appPasswordRetrieved(), with an empty text when nothing was read.
    void retrieveAppPassword();
    void deleteAppPassword();
    // Asks the server to revoke the app password the account logs in with.
    void deleteAppToken();

    // ---- file locks ------------------------------------------------------------------

    void setLockFileState(const QString &serverRelativePath, const QString &remoteSyncPathWithTrailingSlash,
        const QString &localSyncPath, const QString &etag, SyncJournalDb *const journal,
        const SyncFileItemEnums::LockStatus lockStatus, const SyncFileItemEnums::LockOwnerType lockOwnerType);
    SyncFileItemEnums::LockStatus fileLockStatus(SyncJournalDb *const journal, const QString &folderRelativePath) const;
    bool fileCanBeUnlocked(SyncJournalDb *const journal, const QString &folderRelativePath) const;

    // ---- proxy -----------------------------------------------------------------------

    QNetworkProxy::ProxyType proxyType() const { return _proxyType; }
    QString proxyHostName() const { return _proxyHostName; }
    int proxyPort() const { return _proxyPort; }
    bool proxyNeedsAuth() const { return _proxyNeedsAuth; }
    QString proxyUser() const { return _proxyUser; }
    QString proxyPassword() const { return _proxyPassword; }
    void setProxyType(QNetworkProxy::ProxyType proxyType);
    void setProxyHostName(const QString &hostName);
    void setProxyPort(int port);
    void setProxyNeedsAuth(bool needsAuth);
    void setProxyUser(const QString &user);
    void setProxyPassword(const QString &password);
    void setProxySettings(QNetworkProxy::ProxyType proxyType, const QString &hostName, int port, bool needsAuth,
        const QString &user, const QString &password);

    // ---- transfer limits -------------------------------------------------------------

    AccountNetworkTransferLimitSetting uploadLimitSetting() const { return _uploadLimitSetting; }
    void setUploadLimitSetting(AccountNetworkTransferLimitSetting setting);
    AccountNetworkTransferLimitSetting downloadLimitSetting() const { return _downloadLimitSetting; }
    void setDownloadLimitSetting(AccountNetworkTransferLimitSetting setting);
    unsigned int uploadLimit() const { return _uploadLimit; }
    void setUploadLimit(unsigned int limit);
    unsigned int downloadLimit() const { return _downloadLimit; }
    void setDownloadLimit(unsigned int limit);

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
    void wantsAccountSaved(TWC::AccountPtr acc);
    void wantsFoldersSynced();
    void serverVersionChanged(TWC::AccountPtr account, const QString &newVersion, const QString &oldVersion);
    void accountChangedAvatar();
    void accountChangedDisplayName();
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
    void slotHandleSslErrors(QNetworkReply *reply, QList<QSslError> errors);
    // Emits askUserForMnemonicChanged() also when the value stays.
    void setAskUserForMnemonic(bool ask);
    // Lists one remote folder into placeholder entries, leaving out those the journal knows.
    void listRemoteFolder(QPromise<TWC::PlaceholderCreateInfo> *promise, const QString &remoteSyncRootPath,
        const QString &subPath, TWC::SyncJournalDb *journalForFolder);

protected slots:
    void slotCredentialsFetched();
    void slotCredentialsAsked();
    void slotDirectEditingRecieved(const QJsonDocument &json);

private slots:
    void removeLockStatusChangeInprogress(const QString &serverRelativePath,
        const SyncFileItemEnums::LockStatus lockStatus);

private:
    Account(QObject *parent = nullptr);
    void connectAccessManagerSignals();
    QString portSuffix() const;
    // The one keychain entry of the app password, for writing, reading and deleting alike.
    QString appPasswordKeychainKey() const;
    void disablePushNotifications();
    void dropDirectEditors();

    bool _trustCertificates = false;
    bool _e2eEncryptionKeysGenerationAllowed = false;
    bool _askUserForMnemonic = false;
    QWeakPointer<Account> _sharedThis;
    QString _id;
    QString _davUser;
    QString _davDisplayName;
    QTimer _pushNotificationsReconnectTimer;
    QImage _avatar;
    QMap<QString, QVariant> _credentialSettings;
    QUrl _url;
    QUrl _publicShareLinkUrl;
    bool _isPublicShareLink = false;
    QUrl _userVisibleUrl;
    QList<QSslCertificate> _approvedCerts;
    QSslConfiguration _sslConfiguration;
    Capabilities _capabilities { QVariantMap() };
    QString _serverVersion;
    QColor _serverColor;
    QColor _serverTextColor = QColor(Qt::white);
    bool _skipE2eeMetadataChecksumValidation = false;
    std::unique_ptr<AbstractSslErrorHandler> _sslErrorHandler;
    QSharedPointer<QNetworkAccessManager> _networkAccessManager;
    std::unique_ptr<AbstractCredentials> _credentials;
    bool _http2Supported = false;
    QList<QSslCertificate> _rejectedCertificates;
    std::unique_ptr<ClientSideEncryption> _e2e;
    bool _appPasswordWritten = false;
    QString _directEditorsEtag;
    PushNotifications *_pushNotifications = nullptr;
    std::unique_ptr<ClientStatusReporting> _clientStatusReporting;
    std::shared_ptr<UserStatusConnector> _userStatusConnector;
    QHash<QString, QList<SyncFileItemEnums::LockStatus>> _lockStatusChangeInprogress;
    QNetworkProxy::ProxyType _proxyType = QNetworkProxy::NoProxy;
    QString _proxyHostName;
    int _proxyPort = 0;
    bool _proxyNeedsAuth = false;
    QString _proxyUser;
    QString _proxyPassword;
    AccountNetworkTransferLimitSetting _uploadLimitSetting = AccountNetworkTransferLimitSetting::NoLimit;
    AccountNetworkTransferLimitSetting _downloadLimitSetting = AccountNetworkTransferLimitSetting::NoLimit;
    unsigned int _uploadLimit = 0;
    unsigned int _downloadLimit = 0;
    bool _serverHasValidSubscription = false;
    UpdateChannel _enterpriseUpdateChannel = UpdateChannel::Invalid;
    QByteArray _encryptionCertificateFingerprint;
    bool _enforceUseHardwareTokenEncryption = false;
    QString _encryptionHardwareTokenDriverPath;
    bool _serverHasIntegration = false;
    bool _remoteWipeRequested = false;
    // The editors registered in the current capabilities; they go with them.
    QList<DirectEditor *> _directEditors;
};

} // namespace TWC

Q_DECLARE_METATYPE(TWC::AccountPtr)
Q_DECLARE_METATYPE(TWC::PlaceholderCreateInfo)
