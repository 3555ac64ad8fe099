/*
 * Implements the account's construction and self-reference, its names and colours, the URLs and
 * WebDAV paths derived from the server URL, and the end-to-end encryption settings. Accounts must
 * be made with create(), which sets the weak self-reference before anything calls sharedFromThis()
 * and gives the encryption helper the same AccountPtr. Some setters return early when the value is
 * unchanged. The others store the value and emit the matching signal, and several of them also
 * emit wantsAccountSaved.
 */
#include "account/account.h"

#include "encryption/clientsideencryption.h"
#include "services/clientstatusreporting.h"
#include "creds/abstractcredentials.h"
#include "network/urlorigin.h"
#include "config/theme.h"
#include "utility.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QRegularExpression>

namespace TWC {

Q_LOGGING_CATEGORY(lcAccount, "vantory.sync.account", QtInfoMsg)

namespace {
    // In milliseconds, so two minutes between push notification setup attempts.
    constexpr int pushNotificationsReconnectInterval = 120000;

}

Account::Account(QObject *parent)
    : QObject(parent)
    , _serverColor(Theme::defaultColor())
    , _e2e(std::make_unique<ClientSideEncryption>())
{
    // Registered by name so that AccountPtr and Account* can pass through queued connections and
    // QVariant.
    qRegisterMetaType<AccountPtr>("AccountPtr");
    qRegisterMetaType<Account *>("Account*");

    _pushNotificationsReconnectTimer.setInterval(pushNotificationsReconnectInterval);
    // Each timeout retries the push notification setup; the timer is configured here but not
    // started.
    connect(&_pushNotificationsReconnectTimer, &QTimer::timeout, this, &Account::trySetupPushNotifications);

    // Forwards the encryption helper's signal as the account's own.
    connect(_e2e.get(), &ClientSideEncryption::userCertificateNeedsMigrationChanged, this,
        &Account::userCertificateNeedsMigrationChanged);
}

Account::~Account()
{
    // Releases the registered direct editors before the members are destroyed.
    dropDirectEditors();
}

AccountPtr Account::create()
{
    AccountPtr acc = AccountPtr(new Account);
    // Must come before anything asks for sharedFromThis(), which returns null until then.
    acc->setSharedThis(acc);
    acc->_e2e->setAccount(acc);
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
    // The stored user takes precedence. Only an empty one falls back to the credentials, and with
    // neither the result is empty.
    if (_davUser.isEmpty() && _credentials) {
        return _credentials->user();
    }
    return _davUser;
}

void Account::setDavUser(const QString &newDavUser)
{
    // An unchanged user neither saves the account nor renames it.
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
    // QUrl::port() returns -1 when the URL names no port, which the '> 0' test excludes; port
    // 8080, for example, yields ':8080'.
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
    // For example, a host on port 8080 with pretty name 'admin' gives 'host:8080 - admin'.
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
        // The token becomes the URL's user name and, through setDavUser(), the DAV user, which
        // also saves the account.
        _url.setUserName(match.captured(3), QUrl::DecodedMode);
        setDavUser(match.captured(3));
        _isPublicShareLink = true;
        _publicShareLinkUrl = url;
    } else {
        _url = url;
    }
    // Both branches keep the URL exactly as given for user-visible links, including the full share
    // link.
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
    // The id is read as Latin-1 and percent-encoded before it is appended after '/index.php/f/'.
    return Utility::concatUrlPath(_userVisibleUrl,
        QLatin1String("/index.php/f/") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(numericFileId))));
}

bool Account::isOwnOrigin(const QUrl &url) const
{
    return UrlOrigin::isSameOrigin(url, _url);
}

// ---- end-to-end encryption settings ----------------------------------------------------

void Account::setAskUserForMnemonic(bool ask)
{
    _askUserForMnemonic = ask;
    emit askUserForMnemonicChanged();
}

void Account::setEnforceUseHardwareTokenEncryption(bool enforce)
{
    // This setter and the two that follow return early on an unchanged value, so listeners are
    // told only about real changes.
    if (_enforceUseHardwareTokenEncryption == enforce) {
        return;
    }
    _enforceUseHardwareTokenEncryption = enforce;
    emit enforceUseHardwareTokenEncryptionChanged();
}

void Account::setEncryptionHardwareTokenDriverPath(const QString &path)
{
    if (_encryptionHardwareTokenDriverPath == path) {
        return;
    }
    _encryptionHardwareTokenDriverPath = path;
    emit encryptionHardwareTokenDriverPathChanged();
}

void Account::setEncryptionCertificateFingerprint(const QByteArray &fingerprint)
{
    if (_encryptionCertificateFingerprint == fingerprint) {
        return;
    }
    _encryptionCertificateFingerprint = fingerprint;
    // The encryption helper's token information gets the same fingerprint before listeners are
    // told.
    _e2e->usbTokenInformation()->setSha256Fingerprint(fingerprint);
    emit encryptionCertificateFingerprintChanged();
    emit wantsAccountSaved(sharedFromThis());
}

void Account::resetShouldSkipE2eeMetadataChecksumValidation()
{
    _skipE2eeMetadataChecksumValidation = false;
    emit wantsAccountSaved(sharedFromThis());
}

} // namespace TWC

#include "moc_account.cpp"
