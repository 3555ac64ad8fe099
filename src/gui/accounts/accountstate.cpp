/*
 * Keeps one account's connection state current and drives the checks that change it. Two timers,
 * plus a zero-delay shot at construction, call slotCheckConnection, which spaces checks by the
 * retry-based interval and hands off to checkConnectivity. That method either starts a credentials
 * fetch from the keychain, skips because a recent ETag request succeeded, or creates the single
 * ConnectionValidator whose result arrives in slotConnectionValidatorResult. That slot maps the
 * validator status onto a State through setState, counts or resets retries, and holds back a
 * return from an outage by a randomized delay. Credential signals from the account toggle
 * _waitingForNewCredentials and restart the check, and entering Connected fetches the navigation
 * apps the tray reads.
 */
#include "accounts/accountstate.h"

#include "accounts/accountapp.h"
#include "config/configfile.h"
#include "creds/abstractcredentials.h"
#include "network/simplenetworkjob.h"
#include "accounts/ocsnavigationappsjob.h"
#include "accounts/remotewipe.h"
#include "services/pushnotifications.h"
#include "utility.h"
#include "network/httpstatus.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSettings>
#include <QSslConfiguration>

namespace TWC {

// Messages at info level and above are shown for this category by default; debug messages stay
// hidden unless enabled.
Q_LOGGING_CATEGORY(lcAccountState, "vantory.gui.account.state", QtInfoMsg)

namespace {
    // The base spacing of the periodic checks, and also the step that each failed attempt adds in
    // checkInterval.
    constexpr int connectionCheckIntervalMs = 62000;
    // The cap of checkInterval, reached from the eighth retry on, since 8 × 62000 = 496000.
    constexpr int longestCheckIntervalMs = 496000;
    // Period of the timer that probes whether an unavailable server answers again.
    constexpr int serverAvailabilityIntervalMs = 62000;
    // The keychain of a client that was not branded yet.
    const char unbrandedAppNameC[] = "Vantory";
}

// Creates the remote wipe helper, wires the account's credential, push and status signals, starts
// both periodic timers and queues a first check. The hold-back lies between 60000 and 299999 ms:
// for example, a random value ending in remainder 30000 gives 90000 ms.
AccountState::AccountState(AccountPtr account)
    : _account(std::move(account))
    , _termsOfServiceChecker(_account)
    // Accounts that were all unavailable together must not all come back at the same moment.
    , _maintenanceToConnectedDelay(60000 + QRandomGenerator::global()->generate() % (4 * 60 * 1000))
    , _utcClock([] { return QDateTime::currentDateTimeUtc(); })
    , _steadyClock([] {
        // Milliseconds since the steady clock's own epoch; only differences of these values are
        // used, through elapsedSince.
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    })
{
    // Without a parent: after a wipe it still has to tell the server once this state is gone.
    _remoteWipe = new RemoteWipe(_account);

    // Registers the pointer type under this name so it can travel through queued connections and
    // the meta-object system.
    qRegisterMetaType<AccountState *>("AccountState*");

    // With a null account no account signals are wired, so credential, push and status events
    // never reach this state.
    if (_account) {
        connect(_account.data(), &Account::invalidCredentials, this, &AccountState::slotHandleRemoteWipeCheck);
        connect(_account.data(), &Account::credentialsFetched, this, &AccountState::slotCredentialsFetched);
        connect(_account.data(), &Account::credentialsAsked, this, &AccountState::slotCredentialsAsked);
        connect(_account.data(), &Account::pushNotificationsReady, this, &AccountState::slotPushNotificationsReady);
        connect(_account.data(), &Account::serverUserStatusChanged, this, &AccountState::slotServerUserStatusChanged);
        // A required check of the terms of service goes straight to the checker, whose done signal
        // is handled below.
        connect(_account.data(), &Account::termsOfServiceNeedToBeChecked, &_termsOfServiceChecker,
            &TermsOfServiceChecker::start);
    }
    // Only an unsigned result is reported. It takes the same path as a validator result, so it
    // sets NeedToSignTermsOfService and emits termsOfServiceChanged.
    connect(&_termsOfServiceChecker, &TermsOfServiceChecker::done, this, [this] {
        if (_termsOfServiceChecker.needToSign()) {
            slotConnectionValidatorResult(ConnectionValidator::NeedToSignTermsOfService, {});
        }
    });

    // Direct connection: the apps fetch starts inside setState, before stateChanged is emitted.
    // Leaving Connected fetches nothing.
    connect(this, &AccountState::isConnectedChanged, this, [this] {
        if (isConnected()) {
            fetchNavigationApps();
        }
    }, Qt::DirectConnection);

    connect(&_checkConnectionTimer, &QTimer::timeout, this, &AccountState::slotCheckConnection);
    _checkConnectionTimer.setInterval(connectionCheckIntervalMs);
    // Fires every 62 s; slotCheckConnection itself ignores ticks until the back-off interval has
    // passed.
    _checkConnectionTimer.start();

    connect(&_checkServerAvailibilityTimer, &QTimer::timeout, this, &AccountState::slotCheckServerAvailibility);
    _checkServerAvailibilityTimer.setInterval(serverAvailabilityIntervalMs);
    // Runs for the life of the state; slotCheckServerAvailibility decides on each tick, from the
    // state, whether to probe.
    _checkServerAvailibilityTimer.start();

    // Queued, so the first check runs from the event loop after the constructor and its caller
    // have returned.
    QTimer::singleShot(0, this, &AccountState::slotCheckConnection);
}

AccountState::~AccountState()
{
    // The helper has no parent, so the object tree does not end it; this state hands it over
    // through release() instead.
    _remoteWipe->release();
}

AccountPtr AccountState::account() const
{
    return _account;
}

AccountState::State AccountState::state() const
{
    return _state;
}

// Translated labels for the log and the interface; a value outside the enum falls through to the
// last string.
QString AccountState::stateString(State state)
{
    switch (state) {
    case SignedOut:
        return tr("Signed out");
    case Disconnected:
        return tr("Disconnected");
    case Connected:
        return tr("Connected");
    case ServiceUnavailable:
        return tr("Service unavailable");
    case RedirectDetected:
        return tr("Redirect detected");
    case MaintenanceMode:
        return tr("Maintenance mode");
    case NetworkError:
        return tr("Network error");
    case ConfigurationError:
        return tr("Configuration error");
    case AskingCredentials:
        return tr("Asking Credentials");
    case NeedToSignTermsOfService:
        return tr("Need the user to accept the terms of service");
    }
    return tr("Unknown account state");
}

ConnectionValidator::Status AccountState::connectionStatus() const
{
    return _connectionStatus;
}

QStringList AccountState::connectionErrors() const
{
    return _connectionErrors;
}

ConnectionValidator::Status AccountState::lastConnectionValidatorStatus() const
{
    return _lastConnectionValidatorStatus;
}

bool AccountState::isSignedOut() const
{
    return _state == SignedOut;
}

bool AccountState::isConnected() const
{
    return _state == Connected;
}

bool AccountState::needsToSignTermsOfService() const
{
    return _state == NeedToSignTermsOfService;
}

int AccountState::retryCount() const
{
    return _retryCount;
}

void AccountState::increaseRetryCount()
{
    ++_retryCount;
}

void AccountState::resetRetryCount()
{
    _retryCount = 0;
}

// Worked: 0 or 1 retries give 62000 ms, 3 retries give 186000 ms, and 10 would give 620000 ms,
// which is cut to 496000 ms.
std::chrono::milliseconds AccountState::checkInterval() const
{
    const int backOff = _retryCount * connectionCheckIntervalMs;
    return std::chrono::milliseconds(std::min(std::max(backOff, connectionCheckIntervalMs), longestCheckIntervalMs));
}

// Secrets and cookies are cleared before the state change, so listeners of stateChanged already
// see a session without them.
void AccountState::signOut()
{
    if (const auto creds = _account ? _account->credentials() : nullptr) {
        creds->forgetSensitiveData();
    }
    if (_account) {
        _account->clearCookieJar();
    }
    // Entering SignedOut also resets _connectionStatus to Undefined inside setState.
    setState(SignedOut);
}

// Acts only when signed out. The flag is cleared first, so the move to Disconnected, which makes
// setState call checkConnectivity, is not skipped by it.
void AccountState::signIn()
{
    if (_state == SignedOut) {
        _waitingForNewCredentials = false;
        setState(Disconnected);
    }
}

// Dropping from Connected first makes checkConnectivity run the full server-and-auth check with a
// fresh access manager, instead of the ETag shortcut or the auth-only check. A running validator
// still makes this a no-op.
void AccountState::freshConnectionAttempt()
{
    if (isConnected()) {
        setState(Disconnected);
    }
    checkConnectivity();
}

// Acts only from SignedOut with an account: it clears the account's rejected certificates, then
// signIn moves to Disconnected, which starts a check.
void AccountState::retrySignIn()
{
    if (isSignedOut() && _account) {
        _account->resetRejectedCertificates();
        signIn();
    }
}

// Invoked by name and queued, so the private slot runs later from the event loop, not inside the
// caller.
void AccountState::queueConnectionCheck()
{
    QMetaObject::invokeMethod(this, "slotCheckConnection", Qt::QueuedConnection);
}

// Read by checkConnectivity: while connected, a tag no older than the remote poll interval skips
// the check.
void AccountState::tagLastSuccessfulEtagRequest(const QDateTime &tp)
{
    _timeOfLastETagCheck = tp;
}

QByteArray AccountState::notificationsEtagResponseHeader() const
{
    return _notificationsEtagResponseHeader;
}

void AccountState::setNotificationsEtagResponseHeader(const QByteArray &value)
{
    _notificationsEtagResponseHeader = value;
}

QByteArray AccountState::navigationAppsEtagResponseHeader() const
{
    return _navigationAppsEtagResponseHeader;
}

void AccountState::setNavigationAppsEtagResponseHeader(const QByteArray &value)
{
    _navigationAppsEtagResponseHeader = value;
}

bool AccountState::isDesktopNotificationsAllowed() const
{
    return _isDesktopNotificationsAllowed;
}

void AccountState::setDesktopNotificationsAllowed(bool isAllowed)
{
    if (_isDesktopNotificationsAllowed == isAllowed) {
        return;
    }
    _isDesktopNotificationsAllowed = isAllowed;
    emit desktopNotificationsAllowedChanged();
}

// Precondition: _account is not null, since it is dereferenced for its id.
std::unique_ptr<QSettings> AccountState::settings()
{
    auto s = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    s->beginGroup(_account->id());
    return s;
}

QList<AccountApp *> AccountState::appList() const
{
    return _apps;
}

// An empty id never matches, not even an app whose id is empty; otherwise the first app with that
// id is returned, or null.
AccountApp *AccountState::findApp(const QString &appId) const
{
    if (appId.isEmpty()) {
        return nullptr;
    }
    const auto found = std::find_if(_apps.cbegin(), _apps.cend(), [&appId](const AccountApp *app) {
        return app->id() == appId;
    });
    return found != _apps.cend() ? *found : nullptr;
}

void AccountState::setUtcClock(std::function<QDateTime()> clock)
{
    _utcClock = std::move(clock);
}

void AccountState::setSteadyClock(std::function<std::chrono::milliseconds()> clock)
{
    _steadyClock = std::move(clock);
}

// Both values come from _steadyClock, so a replaced test clock moves every spacing and hold-back
// together.
std::chrono::milliseconds AccountState::elapsedSince(std::chrono::milliseconds moment) const
{
    return _steadyClock() - moment;
}

std::chrono::milliseconds AccountState::maintenanceToConnectedDelay() const
{
    return _maintenanceToConnectedDelay;
}

void AccountState::setMaintenanceToConnectedDelay(std::chrono::milliseconds delay)
{
    _maintenanceToConnectedDelay = delay;
}

// ---- state and checks ------------------------------------------------------------------

void AccountState::setState(State state)
{
    // Side effects run only on a real change, but stateChanged is emitted below on every call,
    // even with the same state.
    if (_state != state) {
        qCInfo(lcAccountState) << "AccountState state change: " << stateString(_state) << "->" << stateString(state);
        const State oldState = _state;
        _state = state;

        // Three transitions have effects. Entering SignedOut forgets the validator status, leaving
        // SignedOut for Disconnected starts a check, and entering ServiceUnavailable or
        // RedirectDetected starts a new check at once.
        if (_state == SignedOut) {
            _connectionStatus = ConnectionValidator::Undefined;
        } else if (oldState == SignedOut && _state == Disconnected) {
            checkConnectivity();
        } else if (_state == ServiceUnavailable || _state == RedirectDetected) {
            // The check that reported it ends by itself; a new one starts at once.
            _connectionValidator = nullptr;
            // Clearing the pointer first is what lets checkConnectivity pass its guard against a
            // running validator.
            checkConnectivity();
        }

        // Emitted on entering or leaving Connected, before stateChanged, so the apps fetch wired
        // in the constructor starts first.
        if (oldState == Connected || _state == Connected) {
            emit isConnectedChanged();
        }
        if (_state == Connected) {
            resetRetryCount();
        }
    }

    emit stateChanged(_state);
}

// At most one validator runs at a time. The method returns early when signed out, when waiting for
// credentials, while a validator runs, when credentials must first come from the keychain, or when
// a recent ETag request proves the connection.
void AccountState::checkConnectivity()
{
    qCInfo(lcAccountState) << "check connectivity";

    if (isSignedOut() || _waitingForNewCredentials) {
        return;
    }

    if (_connectionValidator) {
        qCWarning(lcAccountState) << "ConnectionValidator already running, ignoring"
                                  << (_account ? _account->displayName() : QString());
        return;
    }

    // Without an account the check itself reports that nothing is configured.
    const auto creds = _account ? _account->credentials() : nullptr;
    // Credentials not yet fetched are loaded from the keychain first. The flag keeps further
    // checks quiet until slotCredentialsFetched clears it and calls back here.
    if (creds && !creds->wasFetched()) {
        _waitingForNewCredentials = true;
        ConfigFile cfg;
        const bool tryUnbranded = cfg.shouldTryUnbrandedToBrandedMigration();
        qCInfo(lcAccountState) << "shouldTryUnbrandedToBrandedMigration" << tryUnbranded << "migrationPhase"
                               << cfg.migrationPhase();
        creds->fetchFromKeychain(tryUnbranded ? QString::fromLatin1(unbrandedAppNameC) : QString());
        return;
    }

    // A recent successful ETag request proves the connection just as well.
    const auto pollIntervalSecs = ConfigFile().remotePollInterval().count() / 1000;
    // Example: with a poll interval of 30000 ms (30 s) and the last tag 20 s ago, no validator
    // starts; at 31 s one does. A tag later than now gives a negative age, which also skips.
    if (isConnected() && _timeOfLastETagCheck.isValid()) {
        const auto elapsedSecs = _timeOfLastETagCheck.secsTo(_utcClock());
        if (elapsedSecs <= pollIntervalSecs) {
            qCInfo(lcAccountState) << "The last ETag check succeeded within the last " << pollIntervalSecs << "s ("
                                   << elapsedSecs << "s). No connection check needed!";
            return;
        }
    }

    // _connectionValidator is a QPointer, so it turns null by itself once the validator is
    // deleted, which reopens the guard above.
    auto validator = new ConnectionValidator(AccountStatePtr(this), _connectionErrors);
    _connectionValidator = validator;
    _connectionErrors.clear();
    connect(validator, &ConnectionValidator::connectionResult, this, &AccountState::slotConnectionValidatorResult);

    // A connected account, or one waiting on the terms of service, only has its authentication
    // checked; any other state runs the full server-and-authentication check.
    if (isConnected() || needsToSignTermsOfService()) {
        validator->checkAuthentication();
    } else {
        // A fresh access manager forgets connections and answers of the failed attempts.
        if (_account) {
            _account->resetNetworkAccessManager();
            _account->setSslConfiguration(QSslConfiguration());
        }
        validator->checkServerAndAuth();
    }
}

// Each failure lengthens checkInterval by one step and restarts its timing from now, so the next
// periodic check waits a full interval.
void AccountState::countRetry()
{
    increaseRetryCount();
    qCInfo(lcAccountState) << "connection retry count" << _retryCount;
    _lastCheckSince = _steadyClock();
}

// Results that arrive after a sign-out are dropped, so a late validator cannot move the state off
// SignedOut.
void AccountState::slotConnectionValidatorResult(ConnectionValidator::Status status, const QStringList &errors)
{
    if (isSignedOut()) {
        qCWarning(lcAccountState) << "Signed out, ignoring" << status << _account->url().toString();
        return;
    }

    // The previous value decides below whether termsOfServiceChanged fires.
    const auto previousValidatorStatus = _lastConnectionValidatorStatus;
    _lastConnectionValidatorStatus = status;

    // Back from an outage: wait a while before counting as connected.
    if (status == ConnectionValidator::Connected
        && (_connectionStatus == ConnectionValidator::StatusRedirect
            || _connectionStatus == ConnectionValidator::ServiceUnavailable
            || _connectionStatus == ConnectionValidator::MaintenanceMode)) {
        // Example: with a delay of 90000 ms, the first Connected result after an outage records
        // the time and schedules a check 90100 ms later. The extra 100 ms lets that check find the
        // delay passed. Results before then return without changing anything.
        if (!_maintenanceOverSince) {
            qCInfo(lcAccountState) << "AccountState reconnection: delaying for" << _maintenanceToConnectedDelay.count() << "ms";
            _maintenanceOverSince = _steadyClock();
            QTimer::singleShot(_maintenanceToConnectedDelay + std::chrono::milliseconds(100), this,
                &AccountState::checkConnectivity);
            return;
        }
        // Only _lastConnectionValidatorStatus has changed by now. _connectionStatus keeps the
        // outage value until the delay passes, which keeps this branch active.
        if (const auto elapsed = elapsedSince(*_maintenanceOverSince); elapsed < _maintenanceToConnectedDelay) {
            qCInfo(lcAccountState) << "AccountState reconnection: only" << elapsed.count() << "ms have passed";
            return;
        }
    }

    // stateChanged is also emitted when only the validator status changes and the state stays the
    // same.
    if (_connectionStatus != status) {
        qCInfo(lcAccountState) << "AccountState connection status change: " << _connectionStatus << "->" << status;
        _connectionStatus = status;
        emit stateChanged(_state);
    }
    _connectionErrors = errors;

    // Every validator status maps to a state. Undefined, NotConfigured, StatusNotFound and Timeout
    // count a retry, and Connected resets it.
    switch (status) {
    case ConnectionValidator::Undefined:
    case ConnectionValidator::NotConfigured:
        setState(Disconnected);
        countRetry();
        break;
    case ConnectionValidator::Connected:
        // Repeated Connected results while already connected do nothing here, so push setup and
        // the retry reset happen once per connect.
        if (_state != Connected) {
            // Entering the state fetches the navigation apps (once per connect).
            setState(Connected);
            resetRetryCount();
            qCInfo(lcAccountState) << "reset retry count";
            _lastCheckSince = _steadyClock();
            _account->trySetupPushNotifications();
        }
        break;
    case ConnectionValidator::ServerVersionMismatch:
        setState(ConfigurationError);
        break;
    case ConnectionValidator::CredentialsNotReady:
    case ConnectionValidator::CredentialsWrong:
        // A refusal and credentials that are not ready take the same path: the account waits for
        // new ones.
        handleInvalidCredentials();
        break;
    case ConnectionValidator::SslError:
        // Unlike signOut, this keeps the secrets. slotCheckConnection later retries sign-in
        // because _lastConnectionValidatorStatus is SslError.
        setState(SignedOut);
        break;
    case ConnectionValidator::StatusNotFound:
        setState(NetworkError);
        countRetry();
        break;
    case ConnectionValidator::StatusRedirect:
        // Clearing the hold-back start means the next return from this outage again waits the full
        // delay.
        _maintenanceOverSince.reset();
        setState(RedirectDetected);
        break;
    case ConnectionValidator::ServiceUnavailable:
        _maintenanceOverSince.reset();
        setState(ServiceUnavailable);
        break;
    case ConnectionValidator::MaintenanceMode:
        _maintenanceOverSince.reset();
        setState(MaintenanceMode);
        break;
    case ConnectionValidator::Timeout:
        setState(NetworkError);
        countRetry();
        break;
    case ConnectionValidator::NeedToSignTermsOfService:
        setState(NeedToSignTermsOfService);
        break;
    }

    // Emitted only on the edge into or out of the terms state, not on every repeated result.
    if (previousValidatorStatus == ConnectionValidator::NeedToSignTermsOfService && status == ConnectionValidator::Connected) {
        emit termsOfServiceChanged(_account, Connected);
    } else if (status == ConnectionValidator::NeedToSignTermsOfService
        && previousValidatorStatus != ConnectionValidator::NeedToSignTermsOfService) {
        emit termsOfServiceChanged(_account, NeedToSignTermsOfService);
    }
}

// Called by the timer every 62 s, by queueConnectionCheck and after a successful server probe. A
// call within checkInterval of the last counted check does nothing.
void AccountState::slotCheckConnection()
{
    if (_lastCheckSince) {
        const auto interval = checkInterval();
        if (const auto elapsed = elapsedSince(*_lastCheckSince); elapsed < interval) {
            qCInfo(lcAccountState) << "timer has not expired: do not check now" << elapsed.count() << interval.count();
            return;
        }
    }

    const auto pushNotifications = _account ? _account->pushNotifications() : nullptr;
    // With push notifications ready, no check is started here.
    const bool pushReady = pushNotifications && pushNotifications->isReady();

    // While the account waits for the user's new credentials, checkConnectivity sends nothing.
    if (_state != SignedOut && _state != ConfigurationError && !pushReady) {
        checkConnectivity();
        return;
    }

    // A signed-out account is retried only when an SSL handshake failure caused the sign-out; a
    // sign-out for any other reason stays.
    if (_state == SignedOut && _lastConnectionValidatorStatus == ConnectionValidator::SslError) {
        qCWarning(lcAccountState) << "Account is signed out due to SSL Handshake error. Going to perform a sign-in attempt...";
        retrySignIn();
    }
}

// Probes only while Disconnected, ServiceUnavailable, RedirectDetected, NetworkError,
// ConfigurationError or NeedToSignTermsOfService; the four states listed below skip it.
void AccountState::slotCheckServerAvailibility()
{
    if (!_account) {
        return;
    }
    if (_state == Connected || _state == SignedOut || _state == MaintenanceMode || _state == AskingCredentials) {
        qCInfo(lcAccountState) << "Skipping server availability check for account" << _account->davUser() << "with state"
                               << _state;
        return;
    }
    qCInfo(lcAccountState) << "Checking server availability for account" << _account->davUser();
    const auto job = _account->sendRequest(QByteArrayLiteral("GET"),
        Utility::concatUrlPath(_account->url(), QStringLiteral("/index.php/204")));
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this](QNetworkReply *reply) {
        // Any status other than 204 leaves the back-off as it is.
        if (httpStatusOf(reply) != 204) {
            return;
        }
        qCInfo(lcAccountState) << "Server is now available for account" << _account->davUser();
        // Clearing the last-check time and the retries removes the back-off, so the queued call is
        // not held back by the interval.
        _lastCheckSince.reset();
        resetRetryCount();
        QMetaObject::invokeMethod(this, "slotCheckConnection", Qt::QueuedConnection);
    });
}

// ---- credentials -------------------------------------------------------------------------

void AccountState::slotHandleRemoteWipeCheck()
{
    // A refusal while signed out needs no wipe check.
    if (isSignedOut()) {
        qCInfo(lcAccountState) << "Invalid credentials for" << _account->url().toString() << "while signed out";
        return;
    }
    // The stored secrets stay: the wipe check decides, and without a wipe the account waits
    // for new credentials (handleInvalidCredentials). Until then nothing may use the refused ones.
    qCInfo(lcAccountState) << "Invalid credentials for" << _account->url().toString() << "checking for remote wipe request";
    // A check under way went out before the refusal: its success would make the account
    // connected again while the wipe check decides, and a wiped account would come back to
    // life with the refused credentials. Its other results still count. (Rewired once only:
    // a second refusal finds the plain connection gone.)
    if (const auto validator = _connectionValidator.data();
        validator && disconnect(validator, &ConnectionValidator::connectionResult, this, &AccountState::slotConnectionValidatorResult)) {
        connect(validator, &ConnectionValidator::connectionResult, this,
            [this](ConnectionValidator::Status status, const QStringList &errors) {
                if (status == ConnectionValidator::Connected) {
                    qCInfo(lcAccountState) << "Ignoring the success of a check that started before the credentials were refused";
                    return;
                }
                slotConnectionValidatorResult(status, errors);
            });
    }
    // AskingCredentials makes slotCheckServerAvailibility skip its probe;
    // _waitingForNewCredentials is left as it was.
    setState(AskingCredentials);
}

// Guarded, so a second refusal while already waiting neither asks nor counts again.
void AccountState::handleInvalidCredentials()
{
    if (isSignedOut() || _waitingForNewCredentials) {
        return;
    }
    qCInfo(lcAccountState) << "Invalid credentials for" << _account->url().toString() << "asking user";

    _waitingForNewCredentials = true;
    setState(AskingCredentials);
    // A refusal counts as a failed attempt: while the server keeps refusing, the stored
    // credentials are tried again ever more rarely.
    countRetry();

    // The stored secret is left alone (forgetting it would delete it from the keychain): a
    // server that refuses a login for a while must not cost the user the saved password.
    if (const auto creds = _account->credentials()) {
        // _askingUser marks the span of askFromUser, so slotCredentialsAsked can tell an answer
        // given within the call from a later one.
        _askingUser = true;
        creds->askFromUser();
        _askingUser = false;
    }
}

// Ends a keychain fetch started by checkConnectivity: the flag is cleared and the check runs
// again, now with fetched credentials.
void AccountState::slotCredentialsFetched(AbstractCredentials *creds)
{
    Q_UNUSED(creds)
    qCInfo(lcAccountState) << "Fetched credentials for" << _account->url().toString() << "attempting to connect";
    _waitingForNewCredentials = false;
    ConfigFile cfg;
    // Any migration phase still in progress is marked done once credentials arrive.
    if (cfg.isMigrationInProgress()) {
        cfg.setMigrationPhase(ConfigFile::Done);
    }
    checkConnectivity();
}

// Credentials that are missing or not ready after asking sign the account out.
void AccountState::slotCredentialsAsked(AbstractCredentials *creds)
{
    qCInfo(lcAccountState) << "Credentials asked for" << _account->url().toString() << "are they ready?"
                           << (creds && creds->ready());
    _waitingForNewCredentials = false;

    if (!creds || !creds->ready()) {
        setState(SignedOut);
        return;
    }

    // An answer before the question returned means nobody could be asked (a program without a
    // screen): the same credentials again at once would only be refused again, so the next
    // periodic check, spaced by the retries, tries them.
    if (_askingUser) {
        qCWarning(lcAccountState) << "Nobody can log in again to" << _account->displayName()
                                  << "here: the stored credentials are tried again at the next connection check, in"
                                  << checkInterval().count() << "ms";
        return;
    }

    // New credentials always start a new check.
    if (_connectionValidator) {
        // The old validator checked with the previous credentials. It is scheduled for deletion
        // and dropped here, so checkConnectivity may start a new one.
        _connectionValidator->deleteLater();
        _connectionValidator = nullptr;
    }
    checkConnectivity();
}

// ---- navigation apps -----------------------------------------------------------------------

void AccountState::fetchNavigationApps()
{
    // The last stored ETag goes in If-None-Match; a 304 answer keeps the current list.
    auto job = new OcsNavigationAppsJob(_account);
    job->addRawHeader(QByteArrayLiteral("If-None-Match"), _navigationAppsEtagResponseHeader);
    connect(job, &OcsNavigationAppsJob::appsJobFinished, this, &AccountState::slotNavigationAppsFetched);
    connect(job, &OcsJob::etagResponseHeaderReceived, this, &AccountState::slotEtagResponseHeaderReceived);
    connect(job, &OcsJob::ocsError, this, &AccountState::slotOcsError);
    job->getNavigationApps();
}

// Only the ETag of a 200 answer is kept, so the next fetch compares against a list that was
// actually received.
void AccountState::slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode)
{
    if (statusCode == 200) {
        qCDebug(lcAccountState) << "New navigation apps ETag Response Header received " << value;
        setNavigationAppsEtagResponseHeader(value);
    }
}

void AccountState::slotOcsError(int statusCode, const QString &message)
{
    qCWarning(lcAccountState) << "Error " << statusCode << " while fetching new navigation apps: " << message;
}

void AccountState::slotNavigationAppsFetched(const QJsonDocument &reply, int statusCode)
{
    if (!_account) {
        return;
    }
    if (statusCode == 304) {
        qCWarning(lcAccountState) << "Status code " << statusCode << " Not Modified - No new navigation apps.";
        return;
    }

    // Entries handed out before stay valid: they live as long as the state.
    _apps.clear();
    // An empty reply leaves the list empty and still reports the fetch as done.
    if (!reply.isEmpty()) {
        const auto navLinks = reply.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
        for (const auto &value : navLinks) {
            const auto element = value.toObject();
            // Each app gets this state as its parent. Missing fields become empty strings and
            // empty URLs.
            _apps.append(new AccountApp(element.value(QLatin1String("name")).toString(),
                QUrl(element.value(QLatin1String("href")).toString()), element.value(QLatin1String("id")).toString(),
                QUrl(element.value(QLatin1String("icon")).toString()), this));
        }
    }
    emit hasFetchedNavigationApps();
}

// ---- push notifications and user status ----------------------------------------------------

void AccountState::slotPushNotificationsReady()
{
    // Ready push notifications mark the account connected without a validator run; through
    // setState this also resets retries and fetches the apps.
    if (_state != Connected) {
        setState(Connected);
    }
}

// Every change of the server user status therefore allows desktop notifications again.
void AccountState::slotServerUserStatusChanged()
{
    // The library's status connector does not report the online status yet, so nothing
    // silences the notifications.
    setDesktopNotificationsAllowed(true);
}

} // namespace TWC

#include "moc_accountstate.cpp"
