/*
 * Keeps the login of an account that signs in through the browser: a user name, an app password
 * and an optional client certificate, key and extra CA certificates. The access manager reads
 * these fields straight from the credentials and attaches them only to requests for the account's
 * own origin, while the credentials object answers challenges and counts successful replies as
 * proof that the password still works. Loading is one chain of asynchronous keychain jobs
 * (certificate, key, CA slots, password) that ends in fetched(), and persisting walks the same
 * order and ends in credentialsPersisted(). setAccount() must come first, since every step reads
 * _account. When the server refuses the password, askFromUser() opens a login dialog whose answer,
 * or cancellation, ends in asked().
 */
#include "creds/webflowcredentials.h"

#include "account/account.h"
#include "config/theme.h"
#include "creds/determineauthtypejob.h"
#include "creds/keychainseam.h"
#include "creds/webflowcredentialsdialog.h"
#include "network/httplogger.h"
#include "tray/tallowingui.h"
#include "widgets/guiutility.h"

#include <QAuthenticator>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace TWC {

Q_LOGGING_CATEGORY(lcWebFlowCredentials, "vantory.sync.credentials.webflow", QtInfoMsg)

namespace {
    // Suffixes appended to the user name to form keychain entry names; for user "alice" the key is
    // stored as "alice_clientKeyPEM" and CA slot 2 as "alice_clientCaCertificatePEM2".
    const QString userC = QStringLiteral("user");
    const QString clientCertificatePEMC = QStringLiteral("_clientCertificatePEM");
    const QString clientKeyPEMC = QStringLiteral("_clientKeyPEM");
    const QString clientCaCertificatePEMC = QStringLiteral("_clientCaCertificatePEM");
    // CA certificates are stored in numbered slots 0 to 9; reading and writing both stop at this
    // count, so an eleventh certificate is never kept.
    constexpr int maxClientCaCertificates = 10;
}

// ---- access manager --------------------------------------------------------------------

WebFlowCredentialsAccessManager::WebFlowCredentialsAccessManager(const WebFlowCredentials *credentials,
    QObject *parent)
    : AccessManager(parent)
    , _credentials(credentials)
{
}

// False once the credentials have no account, so nothing is attached to any request after the
// account is gone.
bool WebFlowCredentialsAccessManager::isAccountOrigin(const QUrl &url) const
{
    return _credentials && _credentials->_account && _credentials->_account->isOwnOrigin(url);
}

// Client certificates are offered only to the account's own origin, by the same check that
// createRequest uses.
bool WebFlowCredentialsAccessManager::mayPresentClientCertificate(const QUrl &url) const
{
    return isAccountOrigin(url);
}

QNetworkReply *WebFlowCredentialsAccessManager::createRequest(Operation op, const QNetworkRequest &request,
    QIODevice *outgoingData)
{
    // The incoming request is const; headers and SSL settings go on a copy that is passed on.
    QNetworkRequest req(request);

    // The account's secrets go to the account's own scheme, host and port only.
    const bool ownOrigin = isAccountOrigin(req.url());

    // A request with the User attribute set to true is sent without the preset header, and an
    // empty password sends no header at all.
    if (ownOrigin && !req.attribute(QNetworkRequest::User).toBool() && _credentials
        && !_credentials->_password.isEmpty()) {
        // For user "alice" and password "pw" the text "alice:pw" is encoded, giving the header
        // "Basic YWxpY2U6cHc=".
        const QByteArray credentials = (_credentials->_user + QLatin1Char(':') + _credentials->_password).toUtf8();
        req.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Basic ") + credentials.toBase64());
    }

    // Both the key and the certificate must be present. setCaCertificates replaces the whole list,
    // so the system CAs are added back in front of the stored ones.
    if (ownOrigin && _credentials && !_credentials->_clientSslKey.isNull()
        && !_credentials->_clientSslCertificate.isNull()) {
        auto sslConfiguration = req.sslConfiguration();
        sslConfiguration.setLocalCertificate(_credentials->_clientSslCertificate);
        sslConfiguration.setPrivateKey(_credentials->_clientSslKey);
        sslConfiguration.setCaCertificates(
            QSslConfiguration::systemCaCertificates() + _credentials->_clientSslCaCertificates);
        req.setSslConfiguration(sslConfiguration);
    }

    return AccessManager::createRequest(op, req, outgoingData);
}

// ---- credentials -----------------------------------------------------------------------

WebFlowCredentials::WebFlowCredentials() = default;

// Credentials built with a password are ready and valid at once, so fetchFromKeychain later emits
// fetched() without reading the keychain.
WebFlowCredentials::WebFlowCredentials(const QString &user, const QString &password, const QSslCertificate &certificate,
    const QSslKey &key, const QList<QSslCertificate> &caCertificates)
    : _user(user)
    , _password(password)
    , _clientSslKey(key)
    , _clientSslCertificate(certificate)
    , _clientSslCaCertificates(caCertificates)
    , _ready(true)
    , _credentialsValid(true)
{
}

WebFlowCredentials::~WebFlowCredentials()
{
    if (_askDialog) {
        // Nothing is reported to an account on its way out: the dialog is cut off first.
        _askDialog->disconnect(this);
        _askDialog->close();
        _askDialog->deleteLater();
    }
}

// The user name is taken from the account's settings only when none was given; fetchUser needs the
// account set just above.
void WebFlowCredentials::setAccount(Account *account)
{
    AbstractCredentials::setAccount(account);
    if (_user.isEmpty()) {
        fetchUser();
    }
}

QString WebFlowCredentials::authType() const
{
    return QStringLiteral("webflow");
}

QString WebFlowCredentials::user() const
{
    return _user;
}

QString WebFlowCredentials::password() const
{
    return _password;
}

bool WebFlowCredentials::ready() const
{
    return _ready;
}

QString WebFlowCredentials::fetchUser()
{
    // A name held already stays while none is stored: credentials just obtained are not in
    // the settings yet, and must not lose their user on the way there.
    const QString stored = _account ? _account->credentialSetting(userC).toString() : QString();
    if (!stored.isEmpty()) {
        _user = stored;
    }
    return _user;
}

// Every manager made here reports challenges and finished replies to these credentials; the
// const_cast is needed because this method is const while the slots change state.
QNetworkAccessManager *WebFlowCredentials::createQNAM() const
{
    qCInfo(lcWebFlowCredentials) << "Get QNAM";
    auto manager = new WebFlowCredentialsAccessManager(this);
    auto self = const_cast<WebFlowCredentials *>(this);
    connect(manager, &QNetworkAccessManager::authenticationRequired, self, &WebFlowCredentials::slotAuthentication);
    connect(manager, &QNetworkAccessManager::finished, self, &WebFlowCredentials::slotFinished);
    return manager;
}

// Only challenges from the account's own origin are answered, and only while the credentials count
// as valid.
void WebFlowCredentials::slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator)
{
    if (!_ready || !_credentialsValid || !_account || !_account->isOwnOrigin(reply->url())) {
        return;
    }
    qCDebug(lcWebFlowCredentials) << "Requires authentication";
    authenticator->setUser(_user);
    authenticator->setPassword(_password);
    // A second challenge before a good answer means the password is refused.
    _credentialsValid = false;
}

// Any successful reply marks the credentials valid again, which arms slotAuthentication for the
// next challenge, and hands the password to the account.
void WebFlowCredentials::slotFinished(QNetworkReply *reply)
{
    qCInfo(lcWebFlowCredentials) << "request finished" << HttpLogger::maskedUrl(reply->url()) << "with request id"
                                 << reply->request().rawHeader(QByteArrayLiteral("X-Request-ID"));
    if (reply->error() == QNetworkReply::NoError) {
        _credentialsValid = true;
        if (_account) {
            _account->writeAppPasswordOnce(_password);
        }
    }
}

// Only an authentication error counts as a refusal; other failures, such as a lost connection, are
// logged but leave the credentials valid.
bool WebFlowCredentials::stillValid(QNetworkReply *reply)
{
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcWebFlowCredentials) << reply->error();
        qCWarning(lcWebFlowCredentials) << reply->errorString();
    }
    return reply->error() != QNetworkReply::AuthenticationRequiredError;
}

void WebFlowCredentials::askFromUser()
{
    if (!Utility::hasScreen()) {
        // Nobody can log in here: the account is told at once that nothing changed, and tries
        // the stored app password again later.
        qCWarning(lcWebFlowCredentials) << "User needs to reauth! The user must log in again to"
                                        << (_account ? _account->displayName() : QString())
                                        << "- the server refuses the stored app password and nobody can be asked on this platform";
        emit asked();
        return;
    }
    // Which login the server offers now decides what the dialog hosts.
    auto *job = new DetermineAuthTypeJob(_account->sharedFromThis(), this);
    connect(job, &DetermineAuthTypeJob::authType, this, [this](DetermineAuthTypeJob::AuthType type) {
        // Every answer except WebViewFlow, including a password-only server, gets the browser
        // login of the dialog.
        const bool useFlow2 = type != DetermineAuthTypeJob::WebViewFlow;
        if (_askDialog) {
            // A second refusal while the user is still asked: the open dialog serves.
            tallowinGui::raiseDialog(_askDialog);
            return;
        }
        _askDialog = new WebFlowCredentialsDialog(_account, useFlow2);

        if (!useFlow2) {
            QUrl url = _account->url();
            const QString path = url.path(QUrl::FullyDecoded) + QLatin1String("/index.php/login/flow");
            url.setPath(path, QUrl::DecodedMode);
            _askDialog->setUrl(url);
        }

        const QString msg = tr("<b>You have been logged out of your account %1 at %2. Please login again.</b>")
                                .arg(_account->eliedName(200), _account->url().toDisplayString());
        _askDialog->setInfo(msg);
        _askDialog->show();

        // urlCatched brings the user and app password of a finished login; onClose reports a
        // dialog the user shut without one.
        connect(_askDialog, &WebFlowCredentialsDialog::urlCatched, this, &WebFlowCredentials::slotAskFromUserCredentialsProvided);
        connect(_askDialog, &WebFlowCredentialsDialog::onClose, this, &WebFlowCredentials::slotAskFromUserCancelled);
    });
    job->start();
    qCDebug(lcWebFlowCredentials) << "User needs to reauth!";
}

void WebFlowCredentials::slotAskFromUserCredentialsProvided(const QString &user, const QString &pass, const QString &)
{
    qCInfo(lcWebFlowCredentials) << "Obtained a new password";
    if (_account && user == _user && pass != _password) {
        // The account stores an app password once; its entry goes, so that the first request
        // that succeeds with the new one stores that instead. Another user's login is refused
        // by the connection check and must not take the entry over.
        _account->deleteAppPassword();
    }
    // The new password is marked ready and valid before persisting, so requests can use it while
    // the keychain writes are still running; asked() comes before those writes have finished.
    _user = user;
    _password = pass;
    _ready = true;
    _credentialsValid = true;
    persist();
    emit asked();

    if (_askDialog) {
        // The login is answered: closing the dialog must not report a cancellation as well,
        // which would start a second connection check.
        disconnect(_askDialog, &WebFlowCredentialsDialog::onClose, this, &WebFlowCredentials::slotAskFromUserCancelled);
        _askDialog->close();
        _askDialog->deleteLater();
        _askDialog = nullptr;
    }
}

void WebFlowCredentials::slotAskFromUserCancelled()
{
    qCDebug(lcWebFlowCredentials) << "User cancelled reauth!";
    // The server refused this app password: ready again, it would be sent, refused and asked
    // for at once. Not ready, the account waits until the user logs in; the keychain keeps it.
    _ready = false;
    emit asked();
    if (_askDialog) {
        _askDialog->deleteLater();
        _askDialog = nullptr;
    }
}

// ---- fetch -----------------------------------------------------------------------------

void WebFlowCredentials::fetchFromKeychain(const QString &appName)
{
    // Credentials that are already ready, from the constructor or a login, skip the keychain
    // entirely.
    _wasFetched = true;
    _keychainAppName = appName;
    fetchUser();

    if (_ready) {
        emit fetched();
        return;
    }

    qCInfo(lcWebFlowCredentials) << "Fetch from keychain!";
    // Each fetch begins with the current keys, which include the account id; the older keys are
    // tried only after the password is not found.
    _keychainMigration = false;
    fetchFromKeychainHelper();
}

void WebFlowCredentials::fetchFromKeychainHelper()
{
    // Starts the whole read chain; it runs again from here when the password read switches to the
    // older keys.
    auto job = new KeychainChunk::ReadJob(_account, _user + clientCertificatePEMC, _keychainMigration, this);
    job->setAppName(_keychainAppName);
    connect(job, &KeychainChunk::ReadJob::finished, this, &WebFlowCredentials::slotReadClientCertPEMJobDone);
    job->start();
}

void WebFlowCredentials::slotReadClientCertPEMJobDone(KeychainChunk::ReadJob *readJob)
{
    // A failed or empty read leaves the certificate as it was, and the chain goes on to the key
    // either way.
    if (readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
        const auto certificates = QSslCertificate::fromData(readJob->binaryData(), QSsl::Pem);
        if (!certificates.isEmpty()) {
            _clientSslCertificate = certificates.first();
        }
    }

    auto job = new KeychainChunk::ReadJob(_account, _user + clientKeyPEMC, _keychainMigration, this);
    job->setAppName(_keychainAppName);
    connect(job, &KeychainChunk::ReadJob::finished, this, &WebFlowCredentials::slotReadClientKeyPEMJobDone);
    job->start();
}

void WebFlowCredentials::slotReadClientKeyPEMJobDone(KeychainChunk::ReadJob *readJob)
{
    if (readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
        QByteArray pem = readJob->binaryData();
        // The key text carries no algorithm of its own, so each is tried in turn and the first
        // that parses wins.
        for (const auto algorithm : { QSsl::Rsa, QSsl::Dsa, QSsl::Ec }) {
            _clientSslKey = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
            if (!_clientSslKey.isNull()) {
                break;
            }
        }
        if (_clientSslKey.isNull()) {
            qCWarning(lcWebFlowCredentials) << "Could not load SSL key into Qt!";
        }
        // Overwrites this copy of the key text before it goes out of scope.
        pem.fill(0);
    } else {
        qCWarning(lcWebFlowCredentials) << "Unable to read client key" << readJob->errorString();
    }

    // Emptied so that the list's count serves as the next slot number to read.
    _clientSslCaCertificates.clear();
    readSingleClientCaCertPEM();
}

void WebFlowCredentials::readSingleClientCaCertPEM()
{
    // The slot is the number of certificates read so far: after two, the entry read next ends in
    // "2".
    const auto slot = _clientSslCaCertificates.count();
    if (slot >= maxClientCaCertificates) {
        qCWarning(lcWebFlowCredentials) << "Maximum client CA cert count exceeded while reading, ignoring after"
                                        << maxClientCaCertificates;
        readPassword();
        return;
    }

    auto job = new KeychainChunk::ReadJob(_account, _user + clientCaCertificatePEMC + QString::number(slot),
        _keychainMigration, this);
    job->setAppName(_keychainAppName);
    connect(job, &KeychainChunk::ReadJob::finished, this, &WebFlowCredentials::slotReadClientCaCertsPEMJobDone);
    job->start();
}

void WebFlowCredentials::slotReadClientCaCertsPEMJobDone(KeychainChunk::ReadJob *readJob)
{
    // Nothing has been appended for this read yet, so the count is the slot just read.
    const auto slot = _clientSslCaCertificates.count();
    if (readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
        const auto certificates = QSslCertificate::fromData(readJob->binaryData(), QSsl::Pem);
        if (!certificates.isEmpty()) {
            _clientSslCaCertificates.append(certificates.first());
            readSingleClientCaCertPEM();
            return;
        }
        // Reading the same slot again would never end: a slot without a certificate ends
        // the list.
        qCWarning(lcWebFlowCredentials) << "Unable to read client CA cert slot" << slot << "- it holds no certificate";
    } else if (readJob->error() != QKeychain::EntryNotFound || _clientSslCaCertificates.isEmpty()) {
        qCWarning(lcWebFlowCredentials) << "Unable to read client CA cert slot" << slot << readJob->errorString();
    }

    readPassword();
}

void WebFlowCredentials::readPassword()
{
    auto job = new QKeychain::ReadPasswordJob(Theme::instance()->appName(), this);
    job->setInsecureFallback(false);
    // During migration the key is built without the account id, matching entries of older
    // versions.
    job->setKey(keychainKey(_account->url().toString(), _user, _keychainMigration ? QString() : _account->id()));
    connect(job, &QKeychain::Job::finished, this, &WebFlowCredentials::slotReadPasswordJobDone);
    KeychainSeam::start(job);
}

void WebFlowCredentials::slotReadPasswordJobDone(QKeychain::Job *incomingJob)
{
    auto job = qobject_cast<QKeychain::ReadPasswordJob *>(incomingJob);
    if (!job) {
        return;
    }
    // Only one retry: on the second pass _keychainMigration is already true, so a missing password
    // ends as not ready.
    if (!_keychainMigration && job->error() == QKeychain::EntryNotFound) {
        // Entries of older versions were stored without the account id.
        _keychainMigration = true;
        fetchFromKeychainHelper();
        return;
    }

    if (_user.isEmpty()) {
        qCWarning(lcWebFlowCredentials) << "Strange: User is empty!";
    }

    if (job->error() == QKeychain::NoError) {
        _password = job->textData();
        _ready = true;
        _credentialsValid = true;
        persist();
    } else {
        _ready = false;
    }

    // Emitted whether or not the password was found; listeners read ready() to tell.
    emit fetched();

    // After a successful migration the entries are written again under the current keys, then the
    // ones stored the old way are deleted.
    if (_keychainMigration && _ready) {
        _keychainMigration = false;
        persist();
        deleteKeychainEntries(true);
        qCInfo(lcWebFlowCredentials) << "Migrated old keychain entries";
    }
}

// ---- persist ---------------------------------------------------------------------------

void WebFlowCredentials::persist()
{
    // With no user the entry names would be bare suffixes; nothing is stored, and
    // credentialsPersisted() is not emitted in this case.
    if (_user.isEmpty()) {
        qCWarning(lcWebFlowCredentials) << "_user is unset, nothing to persist ...";
        return;
    }

    _account->setCredentialSetting(userC, _user);

    // The entries are written one after the other and always end with the password.
    if (!_clientSslCertificate.isNull()) {
        auto job = new KeychainChunk::WriteJob(_account, _user + clientCertificatePEMC, _clientSslCertificate.toPem(),
            this);
        connect(job, &KeychainChunk::WriteJob::finished, this, &WebFlowCredentials::slotWriteClientCertPEMJobDone);
        job->start();
    } else {
        // Calling the slot directly keeps a single path through the chain; the slot never reads
        // its argument.
        slotWriteClientCertPEMJobDone(nullptr);
    }
}

void WebFlowCredentials::slotWriteClientCertPEMJobDone(KeychainChunk::WriteJob *)
{
    if (!_clientSslKey.isNull()) {
        auto job = new KeychainChunk::WriteJob(_account, _user + clientKeyPEMC, _clientSslKey.toPem(), this);
        connect(job, &KeychainChunk::WriteJob::finished, this, &WebFlowCredentials::slotWriteClientKeyPEMJobDone);
        job->start();
    } else {
        slotWriteClientKeyPEMJobDone(nullptr);
    }
}

void WebFlowCredentials::slotWriteClientKeyPEMJobDone(KeychainChunk::WriteJob *)
{
    // The queue is a copy that is used up one certificate at a time, while
    // _clientSslCaCertificates keeps its full count for slot numbers.
    _clientSslCaCertificatesWriteQueue.clear();
    if (!_clientSslCaCertificates.isEmpty()) {
        _clientSslCaCertificatesWriteQueue = _clientSslCaCertificates;
        writeSingleClientCaCertPEM();
    } else {
        writePassword();
    }
}

void WebFlowCredentials::writeSingleClientCaCertPEM()
{
    if (_clientSslCaCertificatesWriteQueue.isEmpty()) {
        writePassword();
        return;
    }

    const auto cert = _clientSslCaCertificatesWriteQueue.takeFirst();
    // With three certificates the first take leaves two queued, giving slot 3 - 2 - 1 = 0, then
    // slots 1 and 2.
    const auto slot = _clientSslCaCertificates.count() - _clientSslCaCertificatesWriteQueue.count() - 1;
    // Slots from 10 on are dropped, matching the limit used when reading, and the chain goes
    // straight to the password.
    if (slot >= maxClientCaCertificates) {
        qCWarning(lcWebFlowCredentials) << "Maximum client CA cert count exceeded while writing slot" << slot
                                        << "cutting off after" << maxClientCaCertificates << "certs";
        _clientSslCaCertificatesWriteQueue.clear();
        writePassword();
        return;
    }

    auto job = new KeychainChunk::WriteJob(_account, _user + clientCaCertificatePEMC + QString::number(slot),
        cert.toPem(), this);
    connect(job, &KeychainChunk::WriteJob::finished, this, &WebFlowCredentials::slotWriteClientCaCertsPEMJobDone);
    job->start();
}

void WebFlowCredentials::slotWriteClientCaCertsPEMJobDone(KeychainChunk::WriteJob *writeJob)
{
    // A failed certificate write is only logged; the remaining slots and the password are still
    // written.
    if (writeJob && writeJob->error() != QKeychain::NoError) {
        qCWarning(lcWebFlowCredentials) << "Error while writing client CA cert" << writeJob->errorString();
    }
    if (!_clientSslCaCertificatesWriteQueue.isEmpty()) {
        writeSingleClientCaCertPEM();
    } else {
        writePassword();
    }
}

void WebFlowCredentials::writePassword()
{
    // Credentials whose read failed hold no password; writing that would destroy the one
    // stored, for instance when the program quits before the keychain answered.
    if (_password.isEmpty()) {
        qCWarning(lcWebFlowCredentials) << "No password to persist, the stored one stays";
        emit credentialsPersisted();
        return;
    }

    auto job = new QKeychain::WritePasswordJob(Theme::instance()->appName(), this);
    job->setInsecureFallback(false);
    // Always written under the current key with the account id, never under the older key kept for
    // migration.
    job->setKey(keychainKey(_account->url().toString(), _user, _account->id()));
    job->setTextData(_password);
    connect(job, &QKeychain::Job::finished, this, &WebFlowCredentials::slotWriteJobDone);
    KeychainSeam::start(job);
}

void WebFlowCredentials::slotWriteJobDone(QKeychain::Job *job)
{
    if (job->error() != QKeychain::NoError) {
        qCWarning(lcWebFlowCredentials) << "Error while writing password" << job->errorString();
    }
    emit credentialsPersisted();
}

// ---- forget ----------------------------------------------------------------------------

void WebFlowCredentials::invalidateToken()
{
    _account->clearCookieJar();
    // The access manager forgets cached connections and authentication once the current
    // call chain is done.
    QTimer::singleShot(0, _account, &Account::clearQNAMCache);
}

void WebFlowCredentials::forgetSensitiveData()
{
    _password.clear();
    _ready = false;

    // The user is reloaded from the settings so the keys below name the entries actually stored.
    fetchUser();

    _account->deleteAppPassword();

    const QString key = keychainKey(_account->url().toString(), _user, _account->id());
    // An empty key stops here, before the password entry, the cookies or any chunk entry are
    // touched.
    if (key.isEmpty()) {
        qCWarning(lcWebFlowCredentials) << "InvalidateToken: User is empty, bailing out!";
        return;
    }

    auto job = new QKeychain::DeletePasswordJob(Theme::instance()->appName(), this);
    job->setInsecureFallback(false);
    job->setKey(key);
    KeychainSeam::start(job);

    invalidateToken();
    deleteKeychainEntries(false);
}

void WebFlowCredentials::deleteKeychainEntries(bool oldKeychainEntries)
{
    // Each deletion is started and left to run; no result is checked.
    auto startDelete = [this, oldKeychainEntries](const QString &name) {
        auto job = new KeychainChunk::DeleteJob(_account, name, oldKeychainEntries, this);
        job->start();
    };

    // The entry named by the user alone is always removed.
    startDelete(_user);

    // Without a remote wipe the certificate material stays for the next login.
    if (_account->isRemoteWipeRequested()) {
        startDelete(_user + clientKeyPEMC);
        startDelete(_user + clientCertificatePEMC);
        // Only as many CA slots are deleted as certificates are loaded now.
        for (qsizetype i = 0; i < _clientSslCaCertificates.count(); ++i) {
            startDelete(_user + clientCaCertificatePEMC + QString::number(i));
        }
    }
}

} // namespace TWC

#include "moc_webflowcredentials.cpp"
