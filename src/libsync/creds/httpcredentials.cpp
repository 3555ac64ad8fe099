/*
 * Keeps a user name and password for HTTP Basic authorization, plus an optional TLS client
 * certificate and key, and moves them between memory, the account's settings and the keychain.
 * Fetching chains keychain reads, each started from the previous one's finished slot: the bundle's
 * pass phrase, or else the PEM certificate and then the key, and last the password. A password
 * missing at the current keys reruns the chain at the legacy keys, and a success there is
 * rewritten to the current keys. Persisting saves the user and bundle to the settings, then chains
 * keychain writes that end with the password.
 */
#include "creds/httpcredentials.h"

#include "account/account.h"
#include "asserts.h"
#include "config/configfile.h"
#include "creds/keychainseam.h"
#include "config/theme.h"

#include <QAuthenticator>
#include <QBuffer>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace TWC {

Q_LOGGING_CATEGORY(lcHttpCredentials, "vantory.sync.credentials.http", QtInfoMsg)

namespace {
    // Settings key of the user name; the password's keychain entry is named by the bare user name.
    const char userC[] = "user";
    const char clientCertBundleC[] = "clientCertPkcs12";
    // The user name plus one of these suffixes names the entries of the pass phrase, the PEM
    // certificate and the PEM key: user 'ann' gives 'ann_clientKeyPEM'.
    const char clientCertPasswordC[] = "_clientCertPassword";
    const char clientCertificatePEMC[] = "_clientCertificatePEM";
    const char clientKeyPEMC[] = "_clientKeyPEM";
    // Reply property set by slotAuthentication and read by stillValid.
    const char authenticationFailedC[] = "tallowin-authentication-failed";

    // QtKeychain may keep entries in the settings file when it falls back to insecure
    // storage; it gets the application's group of that file.
    void attachSettingsToJob(QKeychain::Job *job)
    {
        auto settings = ConfigFile::settingsWithGroup(Theme::instance()->appName());
        // The job now frees the settings; release() keeps the smart pointer from deleting them
        // too.
        settings->setParent(job);
        job->setSettings(settings.release());
    }
}

// ---- access manager --------------------------------------------------------------------

HttpCredentialsAccessManager::HttpCredentialsAccessManager(const HttpCredentials *credentials, QObject *parent)
    : AccessManager(parent)
    , _credentials(credentials)
{
}

bool HttpCredentialsAccessManager::isAccountOrigin(const QUrl &url) const
{
    // False when the credentials are gone or have no account yet, so nothing is added then.
    return _credentials && _credentials->_account && _credentials->_account->isOwnOrigin(url);
}

bool HttpCredentialsAccessManager::mayPresentClientCertificate(const QUrl &url) const
{
    return isAccountOrigin(url);
}

QNetworkReply *HttpCredentialsAccessManager::createRequest(Operation op, const QNetworkRequest &request,
    QIODevice *outgoingData)
{
    QNetworkRequest req(request);

    // The account's secrets go to the account's own scheme, host and port only, whoever
    // sends the request and wherever its URL came from.
    const bool ownOrigin = isAccountOrigin(req.url());

    // A request whose QNetworkRequest::User attribute is true gets no header here. A stored
    // password wins: user 'ann' with password 'pw' gives 'Basic ' plus the base64 of 'ann:pw'.
    if (ownOrigin && !req.attribute(QNetworkRequest::User).toBool()) {
        if (_credentials && !_credentials->password().isEmpty()) {
            const QByteArray credentials = (_credentials->user() + QLatin1Char(':') + _credentials->password()).toUtf8();
            req.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Basic ") + credentials.toBase64());
        } else if (!req.url().password(QUrl::FullyDecoded).isEmpty()) {
            req.setRawHeader(QByteArrayLiteral("Authorization"),
                QByteArrayLiteral("Basic ") + req.url().userInfo().toUtf8().toBase64());
        }
    }

    // Certificate and key go on only as a pair.
    if (ownOrigin && _credentials && !_credentials->_clientSslKey.isNull()
        && !_credentials->_clientSslCertificate.isNull()) {
        auto sslConfiguration = req.sslConfiguration();
        sslConfiguration.setLocalCertificate(_credentials->_clientSslCertificate);
        sslConfiguration.setPrivateKey(_credentials->_clientSslKey);
        req.setSslConfiguration(sslConfiguration);
    }

    return AccessManager::createRequest(op, req, outgoingData);
}

// ---- credentials -----------------------------------------------------------------------

HttpCredentials::HttpCredentials() = default;

HttpCredentials::HttpCredentials(const QString &user, const QString &password, const QByteArray &clientCertBundle,
    const QByteArray &clientCertPassword)
    : _user(user)
    , _password(password)
    , _ready(true)
    , _clientCertBundle(clientCertBundle)
    , _clientCertPassword(clientCertPassword)
    , _retryWhenUnavailable(false)
{
    // Unpacking fills the SSL key and certificate from the bundle; an empty bundle counts as
    // success.
    TWC_ASSERT_X(unpackClientCertBundle(), "pkcs12 client cert bundle passed to HttpCredentials must be valid");
}

void HttpCredentials::setAccount(Account *account)
{
    AbstractCredentials::setAccount(account);
    // A user from the constructor is kept; otherwise the account's settings supply it.
    if (_user.isEmpty()) {
        fetchUser();
    }
}

QString HttpCredentials::authType() const
{
    return QStringLiteral("http");
}

QString HttpCredentials::user() const
{
    return _user;
}

QString HttpCredentials::password() const
{
    return _password;
}

bool HttpCredentials::ready() const
{
    return _ready;
}

QString HttpCredentials::fetchUser()
{
    // A name held already stays while none is stored: credentials just entered are not in
    // the settings yet, and must not lose their user on the way there.
    const QString stored = _account ? _account->credentialSetting(QLatin1String(userC)).toString() : QString();
    if (!stored.isEmpty()) {
        _user = stored;
    }
    return _user;
}

QNetworkAccessManager *HttpCredentials::createQNAM() const
{
    auto manager = new HttpCredentialsAccessManager(this);
    connect(manager, &QNetworkAccessManager::authenticationRequired, const_cast<HttpCredentials *>(this),
        &HttpCredentials::slotAuthentication);
    return manager;
}

void HttpCredentials::slotAuthentication(QNetworkReply *reply, QAuthenticator *)
{
    // The authenticator gets no credentials; the mark lets stillValid count a later
    // OperationCanceledError on this reply as failed authentication. While not ready, replies stay
    // unmarked.
    if (!_ready) {
        return;
    }
    qCWarning(lcHttpCredentials) << "Stop request: Authentication failed for " << reply->url().toString();
    reply->setProperty(authenticationFailedC, true);
}

bool HttpCredentials::stillValid(QNetworkReply *reply)
{
    // Only these two outcomes invalidate the credentials; a cancel without the mark leaves them
    // valid.
    if (reply->error() == QNetworkReply::AuthenticationRequiredError) {
        return false;
    }
    if (reply->error() == QNetworkReply::OperationCanceledError && reply->property(authenticationFailedC).toBool()) {
        return false;
    }
    return true;
}

bool HttpCredentials::retryIfNeeded(AbstractNetworkJob *)
{
    return false;
}

// ---- keychain jobs ---------------------------------------------------------------------

QString HttpCredentials::entryKey(const QString &name, bool legacyLocation) const
{
    // Needs an account; the legacy location passes an empty account id instead of the account's.
    return keychainKey(_account->url().toString(), name, legacyLocation ? QString() : _account->id());
}

void HttpCredentials::startRead(const QString &name, bool legacyLocation, void (HttpCredentials::*slot)(QKeychain::Job *))
{
    auto job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
    attachSettingsToJob(job);
    job->setInsecureFallback(false);
    job->setKey(entryKey(name, legacyLocation));
    connect(job, &QKeychain::Job::finished, this, slot);
    KeychainSeam::start(job);
}

void HttpCredentials::startWrite(const QString &name, const QByteArray &data, void (HttpCredentials::*slot)(QKeychain::Job *))
{
    auto job = new QKeychain::WritePasswordJob(Theme::instance()->appName());
    attachSettingsToJob(job);
    job->setInsecureFallback(false);
    job->setKey(entryKey(name, false));
    job->setBinaryData(data);
    connect(job, &QKeychain::Job::finished, this, slot);
    KeychainSeam::start(job);
}

void HttpCredentials::startDelete(const QString &key)
{
    auto job = new QKeychain::DeletePasswordJob(Theme::instance()->appName());
    attachSettingsToJob(job);
    // Unlike reads and writes, deletion also reaches the insecure fallback store, and no slot
    // waits for its result.
    job->setInsecureFallback(true);
    job->setKey(key);
    KeychainSeam::start(job);
}

// ---- fetch -----------------------------------------------------------------------------

void HttpCredentials::fetchFromKeychain(const QString &)
{
    // Every keychain key below is built from the user name, so it is refreshed first.
    _wasFetched = true;
    fetchUser();

    // Credentials built with a password are ready already and skip the keychain.
    if (_ready) {
        emit fetched();
        return;
    }

    _legacyLocations = false;
    fetchFromKeychainHelper();
}

void HttpCredentials::fetchFromKeychainHelper()
{
    // With a bundle in the settings the chain is pass phrase, unpack, password; without one it is
    // PEM certificate, PEM key, password.
    _clientCertBundle = _account->credentialSetting(QLatin1String(clientCertBundleC)).toByteArray();
    if (!_clientCertBundle.isEmpty()) {
        // The pass phrase was never kept at a legacy location.
        startRead(_user + QLatin1String(clientCertPasswordC), false, &HttpCredentials::slotReadClientCertPasswordJobDone);
        return;
    }
    startRead(_user + QLatin1String(clientCertificatePEMC), _legacyLocations, &HttpCredentials::slotReadClientCertPEMJobDone);
}

bool HttpCredentials::keychainUnavailableRetryLater(QKeychain::ReadPasswordJob *job)
{
    // The flag clears on every call, so at most one delayed retry ever happens, and it restarts
    // the whole chain.
    if (_retryWhenUnavailable && KeychainSeam::isBackendUnavailable(job->error())) {
        qCInfo(lcHttpCredentials) << "Backend unavailable (yet?) Retrying in a few seconds." << job->errorString();
        QTimer::singleShot(KeychainSeam::unavailableRetryDelayMs(), this, &HttpCredentials::fetchFromKeychainHelper);
        _retryWhenUnavailable = false;
        return true;
    }
    _retryWhenUnavailable = false;
    return false;
}

void HttpCredentials::slotReadClientCertPasswordJobDone(QKeychain::Job *incoming)
{
    auto job = qobject_cast<QKeychain::ReadPasswordJob *>(incoming);
    if (!job || keychainUnavailableRetryLater(job)) {
        return;
    }

    // A failed read is logged, and the bundle is still unpacked with whatever pass phrase is held.
    if (job->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Could not retrieve client cert password from keychain" << job->errorString();
    } else {
        _clientCertPassword = job->binaryData();
    }

    if (!unpackClientCertBundle()) {
        qCWarning(lcHttpCredentials) << "Could not unpack client cert bundle";
    }
    // Once unpacked, bundle and pass phrase leave memory; key and certificate stay.
    _clientCertBundle.clear();
    _clientCertPassword.clear();

    slotReadPasswordFromKeychain();
}

void HttpCredentials::slotReadClientCertPEMJobDone(QKeychain::Job *incoming)
{
    auto job = qobject_cast<QKeychain::ReadPasswordJob *>(incoming);
    if (!job || keychainUnavailableRetryLater(job)) {
        return;
    }

    // A missing, empty or unparsable entry leaves the certificate null, and the chain goes on.
    if (job->error() == QKeychain::NoError && !job->binaryData().isEmpty()) {
        const auto certificates = QSslCertificate::fromData(job->binaryData(), QSsl::Pem);
        if (!certificates.isEmpty()) {
            _clientSslCertificate = certificates.first();
        }
    }

    startRead(_user + QLatin1String(clientKeyPEMC), _legacyLocations, &HttpCredentials::slotReadClientKeyPEMJobDone);
}

void HttpCredentials::slotReadClientKeyPEMJobDone(QKeychain::Job *incoming)
{
    auto job = qobject_cast<QKeychain::ReadPasswordJob *>(incoming);
    // No retry is scheduled here; any failure just leaves the key null, and the password is read
    // next.
    if (job && job->error() == QKeychain::NoError && !job->binaryData().isEmpty()) {
        const QByteArray pem = job->binaryData();
        // The PEM names no algorithm, so RSA, DSA and EC are tried in that order and the first key
        // that parses is kept.
        for (const auto algorithm : { QSsl::Rsa, QSsl::Dsa, QSsl::Ec }) {
            _clientSslKey = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
            if (!_clientSslKey.isNull()) {
                break;
            }
        }
        if (_clientSslKey.isNull()) {
            qCWarning(lcHttpCredentials) << "Could not load SSL key into Qt!";
        }
    }

    slotReadPasswordFromKeychain();
}

void HttpCredentials::slotReadPasswordFromKeychain()
{
    startRead(_user, _legacyLocations, &HttpCredentials::slotReadJobDone);
}

void HttpCredentials::slotReadJobDone(QKeychain::Job *incoming)
{
    auto job = qobject_cast<QKeychain::ReadPasswordJob *>(incoming);
    if (!job) {
        return;
    }

    // Only a miss at the current keys starts the legacy pass; a miss there ends the fetch as not
    // ready.
    if (!_legacyLocations && job->error() == QKeychain::EntryNotFound) {
        qCWarning(lcHttpCredentials) << "Could not find keychain entries, attempting to read from legacy locations";
        _legacyLocations = true;
        fetchFromKeychainHelper();
        return;
    }

    _password = job->textData();

    if (_user.isEmpty()) {
        qCWarning(lcHttpCredentials) << "Strange: User is empty!";
    }

    // Ready needs a clean read and a non-empty password.
    if (!_password.isEmpty() && job->error() == QKeychain::NoError) {
        _ready = true;
    } else {
        // A merely missing entry leaves the error text empty.
        _fetchErrorString = job->error() != QKeychain::EntryNotFound ? job->errorString() : QString();
        _password.clear();
        _ready = false;
    }

    // Emitted on success and failure alike, before any migration.
    emit fetched();

    // A success at the legacy keys is rewritten at the current keys and the legacy entries are
    // deleted; the deletes start without waiting for the writes.
    if (_legacyLocations && _ready) {
        persist();
        deleteOldKeychainEntries();
        qCWarning(lcHttpCredentials) << "Migrated old keychain entries";
    }
}

bool HttpCredentials::unpackClientCertBundle()
{
    if (_clientCertBundle.isEmpty()) {
        return true;
    }

    QBuffer certBuffer(&_clientCertBundle);
    certBuffer.open(QIODevice::ReadOnly);
    QList<QSslCertificate> caCertificates;
    // CA certificates from the bundle are dropped.
    return QSslCertificate::importPkcs12(&certBuffer, &_clientSslKey, &_clientSslCertificate, &caCertificates,
        _clientCertPassword);
}

void HttpCredentials::deleteOldKeychainEntries()
{
    // The bundle's pass phrase never had a legacy location.
    startDelete(entryKey(_user, true));
    startDelete(entryKey(_user + QLatin1String(clientKeyPEMC), true));
    startDelete(entryKey(_user + QLatin1String(clientCertificatePEMC), true));
}

// ---- persist ---------------------------------------------------------------------------

void HttpCredentials::persist()
{
    // Without a user there is no key to write under, so nothing is saved.
    if (_user.isEmpty()) {
        return;
    }

    _account->setCredentialSetting(QLatin1String(userC), _user);
    if (!_clientCertBundle.isEmpty()) {
        _account->setCredentialSetting(QLatin1String(clientCertBundleC), _clientCertBundle);
    }
    emit _account->wantsAccountSaved(_account->sharedFromThis());

    // The writes run one after the other and always end with the password.
    if (!_clientCertBundle.isEmpty()) {
        // Bundle and pass phrase are cleared as soon as the write is started.
        startWrite(_user + QLatin1String(clientCertPasswordC), _clientCertPassword,
            &HttpCredentials::slotWriteClientCertPasswordJobDone);
        _clientCertBundle.clear();
        _clientCertPassword.clear();
    } else if (_account->credentialSetting(QLatin1String(clientCertBundleC)).isNull() && !_clientSslCertificate.isNull()) {
        startWrite(_user + QLatin1String(clientCertificatePEMC), _clientSslCertificate.toPem(),
            &HttpCredentials::slotWriteClientCertPEMJobDone);
    } else {
        slotWritePasswordToKeychain();
    }
}

void HttpCredentials::slotWriteClientCertPasswordJobDone(QKeychain::Job *job)
{
    // Errors are only logged; the chain goes on, so the password is still written.
    if (job && job->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Could not write client cert password to credentials" << job->error()
                                     << job->errorString();
    }
    slotWritePasswordToKeychain();
}

void HttpCredentials::slotWriteClientCertPEMJobDone(QKeychain::Job *job)
{
    if (job && job->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Could not write client cert to credentials" << job->error() << job->errorString();
    }

    // Without a key, its write is skipped by calling the done slot with a null job.
    if (_clientSslKey.isNull()) {
        slotWriteClientKeyPEMJobDone(nullptr);
        return;
    }
    startWrite(_user + QLatin1String(clientKeyPEMC), _clientSslKey.toPem(), &HttpCredentials::slotWriteClientKeyPEMJobDone);
}

void HttpCredentials::slotWriteClientKeyPEMJobDone(QKeychain::Job *job)
{
    if (job && job->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Could not write client key to credentials" << job->error() << job->errorString();
    }
    slotWritePasswordToKeychain();
}

void HttpCredentials::slotWritePasswordToKeychain()
{
    auto job = new QKeychain::WritePasswordJob(Theme::instance()->appName());
    attachSettingsToJob(job);
    // The password is stored as text, the other entries as binary data.
    job->setInsecureFallback(false);
    job->setKey(entryKey(_user, false));
    job->setTextData(_password);
    connect(job, &QKeychain::Job::finished, this, &HttpCredentials::slotWriteJobDone);
    KeychainSeam::start(job);
}

void HttpCredentials::slotWriteJobDone(QKeychain::Job *job)
{
    if (job && job->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Error while writing password" << job->error() << job->errorString();
    }
}

// ---- forget ----------------------------------------------------------------------------

void HttpCredentials::invalidateToken()
{
    if (!_password.isEmpty()) {
        // An empty password never replaces the previous one, so repeated invalidation keeps the
        // last real password.
        _previousPassword = _password;
    }
    _password.clear();
    _ready = false;

    // The key needs the user name.
    fetchUser();

    const QString key = entryKey(_user, false);
    if (key.isEmpty()) {
        qCWarning(lcHttpCredentials) << "InvalidateToken: User is empty, bailing out!";
        return;
    }

    // Cookies are cleared together with the password, whatever the outcome of the keychain delete.
    _account->clearCookieJar();

    // Only the password entry is deleted; certificate and key entries stay.
    startDelete(key);

    // The access manager forgets cached authentication once the current call chain is done.
    QTimer::singleShot(0, _account, &Account::clearQNAMCache);
}

void HttpCredentials::forgetSensitiveData()
{
    invalidateToken();
    // Forgetting also drops the previous password, which invalidateToken keeps.
    _previousPassword.clear();
}

} // namespace TWC

#include "moc_httpcredentials.cpp"
