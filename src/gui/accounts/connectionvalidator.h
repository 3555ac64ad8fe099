#pragma once

#include "account/account.h"
#include "accounts/termsofservicechecker.h"

#include <QExplicitlySharedDataPointer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QObject>
#include <QStringList>

#include <chrono>

class QNetworkReply;

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcConnectionValidator)

class AccountState;
class UserInfo;
using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;

// One check whether an account can be used: the server answers, its status, the credentials,
// the capabilities, the terms of service and the user behind the credentials. It ends with
// exactly one connectionResult() and then deletes itself.
class ConnectionValidator : public QObject
{
    Q_OBJECT

public:
    enum Status {
        Undefined,
        Connected,
        NotConfigured,
        ServerVersionMismatch,
        CredentialsNotReady,
        CredentialsWrong,
        SslError,
        StatusNotFound,
        StatusRedirect,
        ServiceUnavailable,
        MaintenanceMode,
        Timeout,
        NeedToSignTermsOfService,
    };
    Q_ENUM(Status)

    explicit ConnectionValidator(AccountStatePtr accountState, const QStringList &previousErrors = QStringList(),
        QObject *parent = nullptr);
    ~ConnectionValidator() override;

    // The time-out of every request of a check; tests shorten it.
    static std::chrono::milliseconds timeoutToUse();
    static void setTimeoutToUse(std::chrono::milliseconds timeout);

public slots:
    // The full check, from the server's address on.
    void checkServerAndAuth();
    void systemProxyLookupDone(const QNetworkProxy &proxy);
    // The short check: only an authenticated request.
    void checkAuthentication();

signals:
    void connectionResult(TWC::ConnectionValidator::Status status, const QStringList &errors);

protected slots:
    void slotCheckRedirectCostFreeUrl();
    void slotCheckServerAndAuth();
    void slotCheckRedirectCostFreeUrlFinished(int statusCode);
    void slotStatusFound(const QUrl &url, const QJsonObject &info);
    void slotNoStatusFound(QNetworkReply *reply);
    void slotJobTimeout(const QUrl &url);
    void slotAuthFailed(QNetworkReply *reply);
    void slotAuthSuccess();
    void slotCapabilitiesRecieved(const QJsonDocument &json);
    void slotUserFetched(TWC::UserInfo *userInfo);
    void termsOfServiceCheckDone();

private:
    void requestCapabilities();
    void fetchUserInfo();
    void initializeEncryption();
    bool setAndCheckServerVersion(const QString &version);
    void reportResult(Status status);
    // Whether a status request that ended at `replyUrl` and named `serverUrl` as the server's
    // address left the account's scheme, host or port.
    [[nodiscard]] bool leftAccountOrigin(const QUrl &replyUrl, const QUrl &serverUrl) const;

    QStringList _previousErrors;
    QStringList _errors;
    AccountStatePtr _accountState;
    AccountPtr _account;
    TermsOfServiceChecker _termsOfServiceChecker;
    bool _isCheckingServerAndAuth = false;
    bool _reported = false;
};

} // namespace TWC
