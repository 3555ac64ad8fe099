#pragma once

#include "accounts/connectionvalidator.h"
#include "accounts/termsofservicechecker.h"

#include <QByteArray>
#include <QDateTime>
#include <QExplicitlySharedDataPointer>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSharedData>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "account/account.h"

class QSettings;

namespace TWC {

class AbstractCredentials;
class AccountApp;
class AccountState;
class RemoteWipe;

// The reference count lives in the state itself, so the state can hand out a pointer to itself
// (to its connection check, for example) without a second owner.
using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;

// One configured account and whether it may be used now: its connection state, the checks
// that keep it current, and what the tray reads of the server (navigation apps, ETags).
class AccountState : public QObject, public QSharedData
{
    Q_OBJECT
    Q_PROPERTY(AccountPtr account MEMBER _account)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)

public:
    enum State {
        SignedOut,
        Disconnected,
        Connected,
        ServiceUnavailable,
        RedirectDetected,
        MaintenanceMode,
        NetworkError,
        ConfigurationError,
        AskingCredentials,
        NeedToSignTermsOfService,
    };
    Q_ENUM(State)

    explicit AccountState(AccountPtr account);
    ~AccountState() override;

    [[nodiscard]] AccountPtr account() const;
    [[nodiscard]] State state() const;
    static QString stateString(State state);

    [[nodiscard]] ConnectionValidator::Status connectionStatus() const;
    [[nodiscard]] QStringList connectionErrors() const;
    [[nodiscard]] ConnectionValidator::Status lastConnectionValidatorStatus() const;

    [[nodiscard]] bool isSignedOut() const;
    [[nodiscard]] bool isConnected() const;
    [[nodiscard]] bool needsToSignTermsOfService() const;

    [[nodiscard]] int retryCount() const;
    void increaseRetryCount();
    void resetRetryCount();
    // The spacing of the periodic checks: longer after every failed attempt, up to a limit.
    [[nodiscard]] std::chrono::milliseconds checkInterval() const;

    // Forgets the secrets: only the user's sign-out (and the removal of the account) does.
    void signOut();
    void signIn();
    void freshConnectionAttempt();
    void retrySignIn();
    void queueConnectionCheck();

    // The server refused the credentials: the account waits for new ones (the stored ones
    // stay where they are). Where nobody can be asked, the next periodic check tries the
    // stored ones again.
    void handleInvalidCredentials();

    void tagLastSuccessfulEtagRequest(const QDateTime &tp);
    [[nodiscard]] QByteArray notificationsEtagResponseHeader() const;
    void setNotificationsEtagResponseHeader(const QByteArray &value);
    [[nodiscard]] QByteArray navigationAppsEtagResponseHeader() const;
    void setNavigationAppsEtagResponseHeader(const QByteArray &value);

    [[nodiscard]] bool isDesktopNotificationsAllowed() const;
    void setDesktopNotificationsAllowed(bool isAllowed);

    // The caller works inside the group "Accounts", there in the account's own subgroup.
    [[nodiscard]] std::unique_ptr<QSettings> settings();

    [[nodiscard]] QList<AccountApp *> appList() const;
    [[nodiscard]] AccountApp *findApp(const QString &appId) const;

    // Seams, so that tests need not wait: the current UTC time the ETag rule compares with,
    // the steady clock (any fixed origin) that spaces the periodic checks and times the
    // hold-back, and the hold-back before an account that was unavailable counts as
    // connected again.
    void setUtcClock(std::function<QDateTime()> clock);
    void setSteadyClock(std::function<std::chrono::milliseconds()> clock);
    [[nodiscard]] std::chrono::milliseconds maintenanceToConnectedDelay() const;
    void setMaintenanceToConnectedDelay(std::chrono::milliseconds delay);

public slots:
    virtual void checkConnectivity();

public:
    virtual void setState(State state);

signals:
    void stateChanged(TWC::AccountState::State state);
    void isConnectedChanged();
    void hasFetchedNavigationApps();
    void statusChanged();
    void desktopNotificationsAllowedChanged();
    void termsOfServiceChanged(TWC::AccountPtr account, TWC::AccountState::State state);

protected slots:
    void slotConnectionValidatorResult(TWC::ConnectionValidator::Status status, const QStringList &errors);
    void slotHandleRemoteWipeCheck();
    void slotCredentialsFetched(TWC::AbstractCredentials *creds);
    void slotCredentialsAsked(TWC::AbstractCredentials *creds);
    void slotNavigationAppsFetched(const QJsonDocument &reply, int statusCode);
    void slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode);
    void slotOcsError(int statusCode, const QString &message);

private slots:
    void slotCheckConnection();
    void slotCheckServerAvailibility();
    void slotPushNotificationsReady();
    void slotServerUserStatusChanged();

private:
    void fetchNavigationApps();
    void countRetry();
    [[nodiscard]] std::chrono::milliseconds elapsedSince(std::chrono::milliseconds moment) const;

    AccountPtr _account;
    State _state = Disconnected;
    ConnectionValidator::Status _connectionStatus = ConnectionValidator::Undefined;
    ConnectionValidator::Status _lastConnectionValidatorStatus = ConnectionValidator::Undefined;
    QStringList _connectionErrors;
    bool _waitingForNewCredentials = false;
    // Set while the credentials' askFromUser runs.
    bool _askingUser = false;
    QDateTime _timeOfLastETagCheck;
    QPointer<ConnectionValidator> _connectionValidator;
    TermsOfServiceChecker _termsOfServiceChecker;
    QByteArray _notificationsEtagResponseHeader;
    QByteArray _navigationAppsEtagResponseHeader;
    // When the return from an outage was first seen; none while no outage is being left.
    std::optional<std::chrono::milliseconds> _maintenanceOverSince;
    std::chrono::milliseconds _maintenanceToConnectedDelay;
    RemoteWipe *_remoteWipe = nullptr;
    QList<AccountApp *> _apps;
    bool _isDesktopNotificationsAllowed = true;
    int _retryCount = 0;
    QTimer _checkConnectionTimer;
    // When the last check that counts or resets a retry ended.
    std::optional<std::chrono::milliseconds> _lastCheckSince;
    QTimer _checkServerAvailibilityTimer;
    std::function<QDateTime()> _utcClock;
    std::function<std::chrono::milliseconds()> _steadyClock;
};

} // namespace TWC

Q_DECLARE_METATYPE(TWC::AccountState *)
Q_DECLARE_METATYPE(TWC::AccountStatePtr)
