/*
 * Drives the setup wizard from outside the dialog. It owns a TallowinWizard and answers the
 * dialog's signals with network work on the wizard's pending account. That work runs in order:
 * proxy and TLS setup, a server status check with a fallback through permanent redirects,
 * detecting the login method, fetching the user, an authenticated PROPFIND, and creating the local
 * and remote folders. Each step reports back to the dialog through reportError,
 * appendToConfigurationLog or successfulStep. Closing with Accept registers the account and a sync
 * folder. Only one instance runs at a time, tracked by a static QPointer.
 */
#include "wizard/tallowinsetupwizard.h"

#include "account/checkserverjob.h"
#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "tray/tallowingui.h"
#include "syncjournaldb.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "creds/credentialsfactory.h"
#include "creds/determineauthtypejob.h"
#include "filesystembase.h"
#include "folders/folder.h"
#include "folders/folderdefinition.h"
#include "folders/folderman.h"
#include "network/clientproxy.h"
#include "network/simplenetworkjob.h"
#include "network/urlorigin.h"
#include "ocs/jsonapijob.h"
#include "transfers/replyhelpers.h"
#include "utility.h"
#include "vfs.h"
#include "webdav/entityexistsjob.h"
#include "webdav/mkcoljob.h"
#include "webdav/propfindjob.h"
#include "wizard/tallowinwizard.h"

#include <QDir>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>

#include <algorithm>
#include <memory>

namespace TWC {

namespace {
    // A function-local static QPointer becomes null by itself when the running setup is destroyed,
    // so the check in runWizard never sees a deleted object.
    QPointer<TallowinSetupWizard> &runningSetupPointer()
    {
        static QPointer<TallowinSetupWizard> running;
        return running;
    }

    // A user name and password typed into the address only fill the password page; nothing
    // else (account, settings, log) ever carries them.
    QUrl withoutUserInfo(QUrl url)
    {
        url.setUserInfo(QString());
        return url;
    }

    QString withoutUserInfo(const QString &url)
    {
        return withoutUserInfo(QUrl(url)).toString();
    }
}

// The dialog has no Qt parent. The destructor releases it with deleteLater, and the controller
// deletes itself when the dialog finishes.
TallowinSetupWizard::TallowinSetupWizard(QObject *parent)
    : QObject(parent)
    , _wizard(new TallowinWizard)
    , _remoteFolder(Theme::instance()->defaultServerFolder())
{
    connect(_wizard, &TallowinWizard::determineAuthType, this, &TallowinSetupWizard::slotCheckServer);
    connect(_wizard, &TallowinWizard::connectToTWUrl, this, &TallowinSetupWizard::slotConnectToTWUrl);
    connect(_wizard, &TallowinWizard::createLocalAndRemoteFolders, this, &TallowinSetupWizard::slotCreateLocalAndRemoteFolders);
    // Queued so that slotAssistantFinished runs after the dialog's own handling of the finish has
    // returned.
    connect(_wizard, &TallowinWizard::basicSetupFinished, this, &TallowinSetupWizard::slotAssistantFinished, Qt::QueuedConnection);
    connect(_wizard, &QDialog::finished, this, &QObject::deleteLater);
    connect(_wizard, &TallowinWizard::skipFolderConfiguration, this, &TallowinSetupWizard::slotSkipFolderConfiguration);
    // "Cancel" starts over on the address page: the login made so far is dropped.
    connect(_wizard, &QWizard::customButtonClicked, this, [this](int which) {
        if (which == QWizard::CustomButton2) {
            revokeDroppedAppPassword();
        }
    });
}

TallowinSetupWizard::~TallowinSetupWizard()
{
    _wizard->deleteLater();
}

TallowinSetupWizard *TallowinSetupWizard::runningSetup()
{
    return runningSetupPointer();
}

// Starts a setup, or raises the one already running. obj and amember are connected by the old
// string syntax, so amember must be a SLOT() string that takes an int.
void TallowinSetupWizard::runWizard(QObject *obj, const char *amember, QWidget *parent)
{
    const ConfigFile cfg;
    const QString overrideUrl = cfg.overrideServerUrl();
    // An override address in the config file is forced into the theme before any check, so every
    // later theme query sees the forced setup.
    if (!overrideUrl.isEmpty()) {
        Theme::instance()->setOverrideServerUrl(overrideUrl);
        Theme::instance()->setForceOverrideServerUrl(true);
        Theme::instance()->setVfsEnabled(cfg.isVfsEnabled());
        Theme::instance()->setStartLoginFlowAutomatically(true);
    }
    if (runningSetupPointer()) {
        bringWizardToFrontIfVisible();
        return;
    }
    auto *setup = new TallowinSetupWizard(parent);
    runningSetupPointer() = setup;
    connect(setup, SIGNAL(tallowinWizardDone(int)), obj, amember);
    // wizardClosed clears the running pointer, so a new setup can start even before this
    // controller is deleted.
    connect(setup->_wizard, &TallowinWizard::wizardClosed, obj, [] { runningSetupPointer().clear(); });
    if (auto *folderMan = FolderMan::instance()) {
        // Syncing is switched off here, while the setup runs.
        folderMan->setSyncEnabled(false);
    }
    setup->launchWizard();
}

bool TallowinSetupWizard::bringWizardToFrontIfVisible()
{
    if (!runningSetupPointer()) {
        return false;
    }
    tallowinGui::raiseDialog(runningSetupPointer()->_wizard);
    return true;
}

// Prepares a fresh pending account with placeholder credentials and opens the dialog on the
// address page.
void TallowinSetupWizard::launchWizard()
{
    auto account = AccountManager::createAccount();
    account->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));
    // With several override servers there is no single address to preset, so the account starts
    // with an empty URL and the page's combo decides.
    const QString serverUrl = Theme::instance()->multipleOverrideServers() ? QString() : Theme::instance()->overrideServerUrl();
    account->setUrl(QUrl(serverUrl));
    _wizard->setPendingAccount(account);
    _wizard->setServerUrl(account->url().toString());

    _remoteFolder = Theme::instance()->defaultServerFolder();
    QString localFolder = Theme::instance()->defaultClientFolder();
    // A relative default folder is placed under the home directory, so "Tallowin" would become
    // "<home>/Tallowin". A configured override directory then replaces it entirely.
    if (QDir(localFolder).isRelative()) {
        localFolder = QDir::homePath() + QLatin1Char('/') + localFolder;
    }
    _wizard->setProperty("localFolder", localFolder);
    const QString overrideLocalDir = ConfigFile().overrideLocalDir();
    if (!overrideLocalDir.isEmpty()) {
        _wizard->setProperty("localFolder", overrideLocalDir);
    }
    _wizard->setRemoteFolder(_remoteFolder);

    _wizard->setStartId(TallowinWizard::PageServerAddress);
    _wizard->restart();
    _wizard->adjustWizardSize();
    _wizard->open();
    _wizard->raise();
}

void TallowinSetupWizard::setRemoteFolder(const QString &remoteFolder)
{
    _remoteFolder = remoteFolder;
    _wizard->setRemoteFolder(remoteFolder);
}

// A positive override wins. Otherwise https gets 30000 ms and any other scheme 10000 ms, judged by
// the pending account's URL.
qint64 TallowinSetupWizard::serverCheckTimeout() const
{
    if (_serverCheckTimeoutOverride > 0) {
        return _serverCheckTimeoutOverride;
    }
    return _wizard->pendingAccount()->url().scheme() == QLatin1String("https") ? 30000 : 10000;
}

// ---- server check ----------------------------------------------------------------------

void TallowinSetupWizard::slotCheckServer(const QUrl &url, const WizardProxySettingsDialog::WizardProxySettings &proxySettings)
{
    // Handles the address page's determineAuthType. The account URL is stored without user info,
    // and the proxy and TLS settings are rebuilt from scratch for each attempt.
    const auto account = _wizard->pendingAccount();
    account->setUrl(withoutUserInfo(url));
    account->setProxyType(proxySettings.type);

    // Only HTTP and SOCKS5 count as manual proxies. Every other type first clears the access
    // manager's proxy and is then settled by the lookup branches below.
    const bool manualProxy = proxySettings.type == QNetworkProxy::HttpProxy || proxySettings.type == QNetworkProxy::Socks5Proxy;
    if (manualProxy) {
        account->setProxyHostName(proxySettings.host);
        account->setProxyPort(proxySettings.port);
        // A proxy authentication value of 0 marks the proxy as needing a user and password. Only
        // then are they stored and passed to the QNetworkProxy.
        account->setProxyNeedsAuth(proxySettings.authentication == 0);
        if (account->proxyNeedsAuth()) {
            account->setProxyUser(proxySettings.user);
            account->setProxyPassword(proxySettings.password);
        }
        // The chosen proxy itself, with everything copied, goes to the access manager; no
        // later step (system or application proxy) may replace it, or the check would never
        // go through the proxy the user chose for it.
        account->networkAccessManager()->setProxy(QNetworkProxy(proxySettings.type, proxySettings.host, proxySettings.port,
            account->proxyNeedsAuth() ? proxySettings.user : QString(), account->proxyNeedsAuth() ? proxySettings.password : QString()));
    } else {
        account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }

    // The SSL configuration is reset to the default before the client certificate, if any, is
    // added. A certificate from an earlier import is thus applied afresh, together with the system
    // CAs plus the bundle's CAs.
    account->setSslConfiguration(QSslConfiguration::defaultConfiguration());
    auto sslConfiguration = account->getOrCreateSslConfig();
    if (!_wizard->clientCertificate.isNull()) {
        sslConfiguration.setLocalCertificate(_wizard->clientCertificate);
        sslConfiguration.setPrivateKey(_wizard->clientKey);
        sslConfiguration.setCaCertificates(QSslConfiguration::systemCaCertificates() + _wizard->caCertificates);
    }
    account->setSslConfiguration(sslConfiguration);
    // Clearing the cache forces new connections, so the proxy and TLS settings above apply to the
    // check instead of a pooled connection.
    account->networkAccessManager()->clearAccessCache();

    // The server search always runs queued, after this slot returns. With the system default
    // proxy, or a DefaultProxy type, it waits for an asynchronous system lookup instead.
    if (manualProxy) {
        QMetaObject::invokeMethod(this, &TallowinSetupWizard::slotFindServer, Qt::QueuedConnection);
    } else if (ClientProxy::isUsingSystemDefault() || account->proxyType() == QNetworkProxy::DefaultProxy) {
        qCDebug(lcWizard) << "Trying to look up system proxy";
        ClientProxy::lookupSystemProxyAsync(account->url(), this, SLOT(slotSystemProxyLookupDone(QNetworkProxy)));
    } else {
        account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        QMetaObject::invokeMethod(this, &TallowinSetupWizard::slotFindServer, Qt::QueuedConnection);
    }
}

// Whatever the lookup returns, including NoProxy, becomes the access manager's proxy before the
// search starts.
void TallowinSetupWizard::slotSystemProxyLookupDone(const QNetworkProxy &proxy)
{
    if (proxy.type() != QNetworkProxy::NoProxy) {
        qCInfo(lcWizard) << "Setting QNAM proxy to be system proxy" << ClientProxy::printQNetworkProxy(proxy);
    } else {
        qCInfo(lcWizard) << "No system proxy set by OS";
    }
    _wizard->pendingAccount()->networkAccessManager()->setProxy(proxy);
    slotFindServer();
}

// Each search starts from placeholder credentials. The revoke must come first, because it reads
// the app password that the credentials still hold.
void TallowinSetupWizard::slotFindServer()
{
    const auto account = _wizard->pendingAccount();
    revokeDroppedAppPassword();
    account->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));
    auto *job = new CheckServerJob(account, this);
    job->setIgnoreCredentialFailure(true);
    connect(job, &CheckServerJob::instanceFound, this, &TallowinSetupWizard::slotFoundServer);
    // A first miss does not yet fail. It gets one more try after following permanent redirects.
    connect(job, &CheckServerJob::instanceNotFound, this, &TallowinSetupWizard::slotFindServerBehindRedirect);
    connect(job, &CheckServerJob::timeout, this, &TallowinSetupWizard::slotNoServerFoundTimeout);
    job->setTimeout(serverCheckTimeout());
    job->start();
}

// Sends a plain GET to the account URL, with a timeout of at most 2000 ms. Its redirects may move
// the account URL before a second status check runs.
void TallowinSetupWizard::slotFindServerBehindRedirect()
{
    const auto account = _wizard->pendingAccount();
    auto *redirectCheckJob = account->sendRequest(QByteArrayLiteral("GET"), account->url());
    redirectCheckJob->setParent(this);
    redirectCheckJob->setTimeout(qMin<qint64>(2000, redirectCheckJob->timeoutMsec()));

    // The shared counter outlives each lambda call. A hop moves the account URL only when it is a
    // 301 or 308 and its redirectCount equals the number of permanent hops already taken. A
    // temporary hop therefore stops any later one from being applied.
    auto permanentRedirects = std::make_shared<int>(0);
    connect(redirectCheckJob, &AbstractNetworkJob::redirected, this,
        [this, permanentRedirects](QNetworkReply *reply, const QUrl &targetUrl, int redirectCount) {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (redirectCount == *permanentRedirects && (status == 301 || status == 308)) {
                const auto account = _wizard->pendingAccount();
                qCInfo(lcWizard) << account->url() << " was redirected to" << targetUrl;
                account->setUrl(targetUrl);
                ++*permanentRedirects;
            }
        });
    // The second status check sends a miss straight to slotNoServerFound, so redirects are
    // followed at most once per attempt.
    connect(redirectCheckJob, &SimpleNetworkJob::finishedSignal, this, [this] {
        auto *job = new CheckServerJob(_wizard->pendingAccount(), this);
        job->setIgnoreCredentialFailure(true);
        connect(job, &CheckServerJob::instanceFound, this, &TallowinSetupWizard::slotFoundServer);
        connect(job, &CheckServerJob::instanceNotFound, this, &TallowinSetupWizard::slotNoServerFound);
        connect(job, &CheckServerJob::timeout, this, &TallowinSetupWizard::slotNoServerFoundTimeout);
        job->setTimeout(serverCheckTimeout());
        job->start();
    });
}

// Logs the server found and stores its version. If the check ended at a different URL, the account
// moves there.
void TallowinSetupWizard::slotFoundServer(const QUrl &url, const QJsonObject &info)
{
    const auto account = _wizard->pendingAccount();
    _wizard->appendToConfigurationLog(tr("<font color=\"green\">Successfully connected to %1: %2 version %3 (%4)</font><br/><br/>")
                                          .arg(Utility::escape(url.toString()), Utility::escape(Theme::instance()->appNameGUI()),
                                              Utility::escape(CheckServerJob::versionString(info)),
                                              Utility::escape(CheckServerJob::version(info))));
    account->setServerVersion(CheckServerJob::version(info));
    if (url != account->url()) {
        account->setUrl(url);
        qCInfo(lcWizard) << " was redirected to" << url;
    }
    // A public share link skips method detection and is treated as Basic, which leads to the
    // password page.
    if (account->isPublicShareLink()) {
        takeAuthType(DetermineAuthTypeJob::Basic);
    } else {
        slotDetermineAuthType();
    }
}

// Picks the text that best explains a failed check. A missing job gives an empty string, and a
// missing reply gives the job's own text.
QString TallowinSetupWizard::connectionErrorCause(const AbstractNetworkJob *job, QNetworkReply *reply)
{
    if (!job) {
        return {};
    }
    if (!reply) {
        return job->errorString();
    }
    // No error means the server answered, but not with a usable status.
    if (reply->error() == QNetworkReply::NoError) {
        return tr("No valid server status was found at this address.");
    }
    // An HTTP error, the server's own text or a certificate the server insists on have their
    // texts in the job. A failure of the connection itself (no host, refused, TLS, proxy,
    // redirects) has only the network's own reason ("Host … not found", "Connection refused"),
    // which the job's generic text would hide.
    const bool connectionFailed = reply->error() < QNetworkReply::ContentAccessDenied;
    // Network-level and proxy errors have codes below ContentAccessDenied (201). Their network
    // reason is used unless the server sent its own error header or an HSTS text applies.
    if (!connectionFailed || reply->hasRawHeader("TW-ErrorString") || AbstractNetworkJob::hstsErrorStringFromReply(reply)) {
        return job->errorString();
    }
    return reply->errorString();
}

// The job is taken from sender(), so connectionErrorCause returns an empty cause when this slot is
// not called by a CheckServerJob signal.
void TallowinSetupWizard::slotNoServerFound(QNetworkReply *reply)
{
    auto *job = qobject_cast<CheckServerJob *>(sender());
    const auto account = _wizard->pendingAccount();
    QString message;
    if (!account->url().isValid()) {
        message = tr("Invalid URL");
    } else {
        // The server at the address is what failed, not this program.
        message = tr("Failed to connect to the server at %1:<br/>%2")
                      .arg(Utility::escape(account->url().toString()), Utility::escape(connectionErrorCause(job, reply)));
    }
    _wizard->reportError(message, httpRetryAdvised(reply));
    // The certificates rejected in this attempt are reset before the next one.
    account->resetRejectedCertificates();
}

void TallowinSetupWizard::slotNoServerFoundTimeout(const QUrl &url)
{
    _wizard->reportError(tr("Timeout while trying to connect to the server at %1.").arg(Utility::escape(url.toString())), false);
}

// Advises retrying over plain HTTP only for an https reply that failed in a way other than the
// four listed. For example, a TLS handshake failure without a Strict-Transport-Security header
// gives true; the same failure with that header gives false.
bool TallowinSetupWizard::httpRetryAdvised(QNetworkReply *reply)
{
    if (!reply || reply->url().scheme() != QLatin1String("https")) {
        return false;
    }
    switch (reply->error()) {
    case QNetworkReply::NoError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
        return false;
    default:
        return !reply->hasRawHeader("Strict-Transport-Security");
    }
}

// The answer goes through takeAuthType, which drops it if the address page has been left
// meanwhile.
void TallowinSetupWizard::slotDetermineAuthType()
{
    auto *job = new DetermineAuthTypeJob(_wizard->pendingAccount(), this);
    connect(job, &DetermineAuthTypeJob::authType, this, &TallowinSetupWizard::takeAuthType);
    job->start();
}

void TallowinSetupWizard::takeAuthType(DetermineAuthTypeJob::AuthType type)
{
    // The answer to a check of the address page. One that comes after the wizard has left the
    // page (a second check of the same address answering late) would press Next on whatever
    // page is shown, sending a login the user has not sent, or sending it twice.
    if (_wizard->currentId() != TallowinWizard::PageServerAddress) {
        qCInfo(lcWizard) << "Auth type" << type << "came after the address page was left, ignored";
        return;
    }
    _wizard->setAuthType(type);
}

// ---- credentials -----------------------------------------------------------------------

void TallowinSetupWizard::slotConnectToTWUrl(const QString &url)
{
    // Handles a login from a credentials page. The address is logged and stored in "TWUrl" without
    // user info.
    const QString cleanUrl = withoutUserInfo(url);
    qCInfo(lcWizard) << "Connect to url: " << cleanUrl;
    const auto account = _wizard->pendingAccount();
    // Each login attempt starts its list of tried bases with the current URL. slotAuthError uses
    // the list to stop redirect loops.
    _authCheckBases = { account->url() };
    if (auto *credentials = _wizard->takeCredentials()) {
        // The old app password is revoked only when the new credentials carry a different
        // password, and before setCredentials replaces them, because the revoke reads the
        // account's current credentials.
        if (account->credentials() && account->credentials()->password() != credentials->password()) {
            revokeDroppedAppPassword();
        }
        account->setCredentials(credentials);
        credentials->persist();
    }
    const auto tryingText = tr("Trying to connect to %1 at %2 …").arg(Theme::instance()->appNameGUI(), cleanUrl);
    // A public share link has no user endpoint. The credentials' user name serves as both the DAV
    // user and the display name.
    if (account->isPublicShareLink()) {
        const QString user = account->credentials() ? account->credentials()->user() : QString();
        account->setDavUser(user);
        account->setDavDisplayName(user);
        _wizard->setField(QStringLiteral("TWUrl"), cleanUrl);
        _wizard->appendToConfigurationLog(tryingText);
        testTallowinConnect();
        return;
    }
    // The OCS user call fills in the DAV user id and display name, then the PROPFIND test follows.
    auto *job = new JsonApiJob(account, QStringLiteral("/ocs/v1.php/cloud/user"), this);
    connect(job, &JsonApiJob::jsonReceived, this, [this, job, cleanUrl, tryingText](const QJsonDocument &json, int statusCode) {
        // 100 is the OCS v1 success code. On any other code the flow still continues, with
        // whatever id and name the JSON holds, which may be empty.
        if (statusCode != 100) {
            qCWarning(lcWizard) << "Could not fetch username.";
        }
        job->deleteLater();
        const auto data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
        const auto account = _wizard->pendingAccount();
        account->setDavUser(data.value(QLatin1String("id")).toString());
        account->setDavDisplayName(data.value(QLatin1String("display-name")).toString());
        _wizard->setField(QStringLiteral("TWUrl"), cleanUrl);
        _wizard->appendToConfigurationLog(tryingText);
        testTallowinConnect();
    });
    job->start();
}

// An authenticated PROPFIND of the root asks for a single property. A result counts as a
// successful step.
void TallowinSetupWizard::testTallowinConnect()
{
    auto *job = new PropfindJob(_wizard->pendingAccount(), QStringLiteral("/"), this);
    job->setIgnoreCredentialFailure(true);
    // Redirects are not followed, so slotAuthError can look at the target and decide whether to
    // move the base URL.
    job->setFollowRedirects(false);
    job->setProperties({ QByteArrayLiteral("getlastmodified") });
    connect(job, &PropfindJob::result, _wizard, &TallowinWizard::successfulStep);
    // A 403 whose exception names unsigned terms of service is not an error. The wizard moves on
    // with the terms flag set, so they can be asked for later.
    connect(job, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this, [this](QNetworkReply *reply) {
        if (reply && reply->error() == QNetworkReply::ContentAccessDenied
            && getExceptionFromReply(reply).first == "TWA\\TermsOfService\\TermsNotSignedException") {
            qCInfo(lcWizard) << "Terms of service not accepted yet!  Will prompt the user in the next step";
            _wizard->setTermsAcceptanceNeeded(true);
            _wizard->successfulStep();
            return;
        }
        slotAuthError();
    });
    job->start();
}

// Turns a failed PROPFIND into a new base URL, a success or an error. The failed job is taken from
// sender(); without one, the slot only logs a warning.
void TallowinSetupWizard::slotAuthError()
{
    QString errorMsg;
    auto *job = qobject_cast<AbstractNetworkJob *>(sender());
    if (!job) {
        qCWarning(lcWizard) << "Cannot check for authed redirects. This slot should be invoked from PropfindJob!";
        return;
    }
    QNetworkReply *reply = job->reply();
    const auto account = _wizard->pendingAccount();
    QUrl redirectUrl = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!redirectUrl.isEmpty()) {
        redirectUrl = reply->request().url().resolved(redirectUrl);
        qCInfo(lcWizard) << "Authed request was redirected to" << redirectUrl;
        QString path = redirectUrl.path(QUrl::FullyDecoded);
        const QString davPath = account->davPath();
        // Only a new base on the account's own origin: anywhere else the credentials would go
        // to a place the user never typed.
        if (path.endsWith(davPath) && UrlOrigin::isSameOrigin(redirectUrl, account->url())) {
            path.chop(davPath.size());
            QUrl newBase = redirectUrl;
            newBase.setPath(path, QUrl::DecodedMode);
            // A base this attempt already tried would send the check round in a circle for ever.
            const bool tried = std::any_of(_authCheckBases.cbegin(), _authCheckBases.cend(),
                [&newBase](const QUrl &base) { return base.matches(newBase, QUrl::StripTrailingSlash); });
            if (!tried) {
                qCInfo(lcWizard) << "Setting account url to" << newBase;
                account->setUrl(newBase);
                _authCheckBases.append(newBase);
                testTallowinConnect();
                return;
            }
        }
        errorMsg = tr("The authenticated request to the server was redirected to \"%1\". The URL is bad, the server is misconfigured.")
                       .arg(Utility::escape(redirectUrl.toString()));
    } else if (reply->error() == QNetworkReply::ContentNotFoundError) {
        _wizard->successfulStep();
        return;
    } else if (reply->error() != QNetworkReply::NoError) {
        // If the credentials judge themselves no longer valid from this reply, the user gets a
        // link to try the service in a browser. Otherwise the job's text parsed from the body is
        // used.
        if (account->credentials() && !account->credentials()->stillValid(reply)) {
            errorMsg = tr("Access forbidden by server. To verify that you have proper access, "
                          "<a href=\"%1\">click here</a> to access the service with your browser.")
                           .arg(Utility::escape(account->url().toString()));
        } else {
            errorMsg = job->errorStringParsingBody();
        }
    } else {
        errorMsg = tr("There was an invalid response to an authenticated WebDAV request");
    }

    _wizard->raiseWindow();
    // From the browser login page the wizard first goes back, so the error is reported on the page
    // before it. HTTP retry is advised only when that page is the address page.
    if (_wizard->currentId() == TallowinWizard::PageBrowserLogin) {
        _wizard->back();
    }
    _wizard->reportError(errorMsg, _wizard->currentId() == TallowinWizard::PageServerAddress && httpRetryAdvised(reply));
}

// ---- folders ---------------------------------------------------------------------------

void TallowinSetupWizard::slotCreateLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder)
{
    // Creates or prepares the local folder, then checks whether the remote folder exists. If the
    // local folder fails, the setup ends and no request is sent.
    qCInfo(lcWizard) << "Setup local sync folder for new TW connection " << localFolder;
    const QDir fi(localFolder);
    bool nextStep = true;
    // An existing folder is reused after its permissions and favourite link are set. A new one
    // gets the same treatment only if mkpath succeeds.
    if (fi.exists()) {
        FileSystem::setFolderMinimumPermissions(localFolder);
        Utility::setupFavLink(localFolder);
        _wizard->appendToConfigurationLog(
            tr("Local sync folder %1 already exists, setting it up for sync.<br/><br/>").arg(Utility::escape(localFolder)));
    } else {
        QString res = tr("Creating local sync folder %1 …").arg(localFolder);
        if (fi.mkpath(localFolder)) {
            FileSystem::setFolderMinimumPermissions(localFolder);
            Utility::setupFavLink(localFolder);
            res += tr("OK");
        } else {
            res += tr("failed.");
            qCWarning(lcWizard) << "Failed to create " << fi.path();
            _wizard->reportError(tr("Could not create local folder %1").arg(Utility::escape(localFolder)), false);
            nextStep = false;
        }
        _wizard->appendToConfigurationLog(res);
    }
    if (!nextStep) {
        concludeSetup(false);
        return;
    }
    const auto account = _wizard->pendingAccount();
    // Strips every leading and trailing slash, so that the join below has exactly one slash. For
    // example, a davPath of "/a/b/" and a folder of "/Docs/" give "a/b/Docs", and a folder of "/"
    // gives "a/b/".
    const auto trimmed = [](QString path) {
        while (path.startsWith(QLatin1Char('/'))) {
            path.remove(0, 1);
        }
        while (path.endsWith(QLatin1Char('/'))) {
            path.chop(1);
        }
        return path;
    };
    const QString newUrlPath = trimmed(account->davPath()) + QLatin1Char('/') + trimmed(remoteFolder);
    qCInfo(lcWizard) << "Sanitize got URL path:" << account->url().toString() + QLatin1Char('/') + account->davPath() + remoteFolder;
    qCInfo(lcWizard) << "Sanitized to URL path:" << account->url().toString() + QLatin1Char('/') + newUrlPath;
    auto *job = new EntityExistsJob(account, newUrlPath, this);
    connect(job, &EntityExistsJob::exists, this, &TallowinSetupWizard::slotRemoteFolderExists);
    job->start();
}

// Only a 404 leads to creating the folder. Any other error ends the setup with the job's text, or
// the reply's text when there is no job.
void TallowinSetupWizard::slotRemoteFolderExists(QNetworkReply *reply)
{
    auto *job = qobject_cast<EntityExistsJob *>(sender());
    bool ok = true;
    QString error;
    const auto errId = reply->error();
    if (errId == QNetworkReply::NoError) {
        qCInfo(lcWizard) << "Remote folder found, all cool!";
    } else if (errId == QNetworkReply::ContentNotFoundError) {
        // An empty folder name cannot be created, so a 404 for it is an error.
        if (_remoteFolder.isEmpty()) {
            error = tr("No remote folder specified!");
            ok = false;
        } else {
            makeRemoteFolder();
            return;
        }
    } else {
        error = tr("Error: %1").arg(job ? job->errorString() : reply->errorString());
        ok = false;
    }
    if (!ok) {
        _wizard->reportError(Utility::escape(error), false);
    }
    concludeSetup(ok);
}

// A successful MKCOL ends the setup at once. Any error goes to slotCreateRemoteFolderFinished.
void TallowinSetupWizard::makeRemoteFolder()
{
    _wizard->appendToConfigurationLog(tr("creating folder on Vantory: %1").arg(_remoteFolder));
    auto *job = new MkColJob(_wizard->pendingAccount(), _remoteFolder, this);
    connect(job, &MkColJob::finishedWithError, this, &TallowinSetupWizard::slotCreateRemoteFolderFinished);
    connect(job, &MkColJob::finishedWithoutError, this, [this] {
        _wizard->appendToConfigurationLog(tr("Remote folder %1 created successfully.").arg(_remoteFolder));
        concludeSetup(true);
    });
    job->start();
}

void TallowinSetupWizard::slotCreateRemoteFolderFinished(QNetworkReply *reply)
{
    const auto error = reply->error();
    qCWarning(lcWizard) << "** webdav mkdir request finished " << error;
    bool success = true;
    // Qt reports HTTP 405, the WebDAV answer to MKCOL on an existing collection, as
    // ContentOperationNotPermittedError (202). That case is taken to mean the folder is already
    // there.
    if (error == QNetworkReply::ContentOperationNotPermittedError) {
        _wizard->appendToConfigurationLog(tr("The remote folder %1 already exists. Connecting it for syncing.").arg(_remoteFolder));
    } else if (error > 202 && error < 300) {
        // Not found, conflict, gone and the like: the folder was not made and is not there;
        // taking that for success would set up a sync of a folder that does not exist.
        const QString message = tr("The folder creation resulted in HTTP error code %1").arg(static_cast<int>(error));
        _wizard->reportError(message, false);
        _wizard->appendToConfigurationLog(message);
        _remoteFolder.clear();
        success = false;
    } else if (error == QNetworkReply::OperationCanceledError) {
        _wizard->reportError(tr("The remote folder creation failed because the provided credentials are wrong!"
                                "<br/>Please go back and check your credentials.</p>"),
            false);
        _wizard->appendToConfigurationLog(tr("<p><font color=\"red\">Remote folder creation failed probably because the "
                                             "provided credentials are wrong.</font><br/>Please go back and check your credentials.</p>"));
        _remoteFolder.clear();
        success = false;
    } else {
        const QString message = tr("Remote folder %1 creation failed with error <tt>%2</tt>.")
                                    .arg(Utility::escape(_remoteFolder))
                                    .arg(static_cast<int>(error));
        _wizard->appendToConfigurationLog(message);
        _wizard->reportError(message, false);
        _remoteFolder.clear();
        success = false;
    }
    concludeSetup(success);
}

// A failure only adds a red log line and leaves the wizard where it is. Success logs a summary and
// advances the wizard.
void TallowinSetupWizard::concludeSetup(bool success)
{
    const QString localFolder = _wizard->property("localFolder").toString();
    if (!success) {
        _wizard->appendToConfigurationLog(QStringLiteral("<p><font color=\"red\">")
            + tr("Connection to %1 could not be established. Please check again.").arg(Theme::instance()->appNameGUI())
            + QStringLiteral("</font></p>"));
        return;
    }
    if (!localFolder.isEmpty() && !_remoteFolder.isEmpty()) {
        _wizard->appendToConfigurationLog(
            tr("A sync connection from %1 to remote directory %2 was set up.").arg(localFolder, _remoteFolder));
    }
    _wizard->appendToConfigurationLog(QStringLiteral(" "));
    _wizard->appendToConfigurationLog(QStringLiteral("<p><font color=\"green\"><b>")
        + tr("Successfully connected to %1!").arg(Theme::instance()->appNameGUI()) + QStringLiteral("</b></font></p>"));
    _wizard->successfulStep();
}

// ---- finishing -------------------------------------------------------------------------

void TallowinSetupWizard::slotAssistantFinished(int result)
{
    // Rejecting revokes any app password the dropped login received. Accepting registers the
    // account and, unless starting from scratch is aborted, adds the folder.
    if (result == QDialog::Rejected) {
        qCInfo(lcWizard) << "Rejected the new config, use the old!";
        revokeDroppedAppPassword();
    } else if (result == QDialog::Accepted) {
        auto *accountState = applyAccountChanges();
        const QString localFolder = FolderDefinition::prepareLocalPath(_wizard->localFolder());
        const bool startFromScratch = _wizard->field(QStringLiteral("TWSyncFromScratch")).toBool();
        // With "TWSyncFromScratch" set, the local folder has to be cleared first. If the user
        // aborts that, the account is still registered but no folder is added.
        if (!startFromScratch || startFromScratchWithRetry(localFolder)) {
            qCInfo(lcWizard) << "Adding folder definition for" << localFolder << _remoteFolder;
            FolderDefinition folderDefinition;
            folderDefinition.localPath = localFolder;
            folderDefinition.targetPath = FolderDefinition::prepareTargetPath(_remoteFolder);
            folderDefinition.ignoreHiddenFiles = FolderMan::instance()->ignoreHiddenFiles();
            // The best available VFS mode is used only when the user chose virtual files. An
            // online-only root pin then follows only if that mode is not Off.
            if (_wizard->virtualFilesChosen()) {
                folderDefinition.virtualFilesMode = bestAvailableVfsMode();
            }
            if (auto *folder = FolderMan::instance()->addFolder(accountState, folderDefinition)) {
                if (folderDefinition.virtualFilesMode != Vfs::Off && _wizard->virtualFilesChosen()) {
                    folder->setRootPinState(PinState::OnlineOnly);
                }
                folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, _wizard->blacklist());
                // A whitelist of "/" accepts every folder, so big folders are not asked about.
                if (!_wizard->askBeforeBigFolders()) {
                    folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, QStringList() << QStringLiteral("/"));
                }
            }
            _wizard->appendToConfigurationLog(tr("<font color=\"green\"><b>Local sync folder %1 successfully created!</b></font>").arg(localFolder));
        }
    }
    // The dialog is closed before the caller is told, and the caller gets the same result code.
    _wizard->done(result);
    emit tallowinWizardDone(result);
}

// Repeats until startFromScratch succeeds or the user picks Abort in the question box.
bool TallowinSetupWizard::startFromScratchWithRetry(const QString &localFolder)
{
    while (!FolderMan::instance()->startFromScratch(localFolder)) {
        QMessageBox box(QMessageBox::Question, tr("Folder rename failed"),
            tr("Cannot remove and back up the folder because the folder or a file in it is open in another program. "
               "Please close the folder or file and hit retry or cancel the setup."),
            QMessageBox::Retry | QMessageBox::Abort);
        box.setDefaultButton(QMessageBox::Retry);
        if (box.exec() == QMessageBox::Abort) {
            return false;
        }
    }
    return true;
}

// Saves the account without any folder. Disconnecting first means closing with Rejected cannot
// reach slotAssistantFinished. The caller still gets Accepted, because an account was added.
void TallowinSetupWizard::slotSkipFolderConfiguration()
{
    applyAccountChanges();
    disconnect(_wizard, &TallowinWizard::basicSetupFinished, this, &TallowinSetupWizard::slotAssistantFinished);
    _wizard->done(QDialog::Rejected);
    emit tallowinWizardDone(QDialog::Accepted);
}

void TallowinSetupWizard::revokeDroppedAppPassword()
{
    const auto account = _wizard->pendingAccount();
    auto *credentials = account ? account->credentials() : nullptr;
    // Only the browser and web-view logins obtain an app password from the server; what the
    // password page takes is the user's own and is not the wizard's to revoke. Once dropped,
    // nothing would ever use or remove it, so it goes as an account's does on deletion: revoked
    // with itself while the credentials still hold it, then forgotten.
    if (!credentials || credentials->authType() != QLatin1String("webflow") || credentials->password().isEmpty()) {
        return;
    }
    qCInfo(lcWizard) << "Revoking the app password of a dropped login";
    account->deleteAppToken();
    account->resetNetworkAccessManager();
    credentials->forgetSensitiveData();
}

// Registers and saves the pending account, then returns its state.
AccountState *TallowinSetupWizard::applyAccountChanges()
{
    const AccountPtr newAccount = _wizard->pendingAccount();
    // The wizard gets a fresh account before the old one is registered. A later
    // revokeDroppedAppPassword then finds the fresh account's credentials, never those of the
    // saved account.
    _wizard->setPendingAccount(AccountManager::createAccount());
    auto *manager = AccountManager::instance();
    auto *newState = manager->addAccount(newAccount);
    if (newAccount->isPublicShareLink()) {
        qCInfo(lcWizard) << "setting up public share link account";
    }
    manager->saveAccount(newAccount);
    return newState;
}

} // namespace TWC

#include "moc_tallowinsetupwizard.cpp"
