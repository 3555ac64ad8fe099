#pragma once

#include <QExplicitlySharedDataPointer>
#include <QObject>
#include <QSharedData>
#include <QString>

#include <memory>

#include "account/account.h"

class QSettings;

namespace TWC {

class AccountState;

// The reference count lives in the state itself, so the state can hand out a pointer to itself
// (to its connection check, for example) without a second owner.
using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;

// One configured account and whether it may be used now.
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

    [[nodiscard]] bool isSignedOut() const;
    [[nodiscard]] bool isConnected() const;

    void signOut();
    void signIn();

    // The caller works inside the group "Accounts", there in the account's own subgroup.
    [[nodiscard]] std::unique_ptr<QSettings> settings();

public slots:
    virtual void checkConnectivity();

public:
    virtual void setState(State state);

signals:
    void stateChanged(TWC::AccountState::State state);
    void isConnectedChanged();

private:
    AccountPtr _account;
    State _state = Disconnected;
};

} // namespace TWC

Q_DECLARE_METATYPE(TWC::AccountState *)
Q_DECLARE_METATYPE(TWC::AccountStatePtr)
