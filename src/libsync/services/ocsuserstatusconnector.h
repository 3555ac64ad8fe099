#pragma once

#include "services/userstatusconnector.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QPointer>
#include <QSharedPointer>

namespace TWC {

class Account;
class JsonApiJob;

// The user-status connector over the server's OCS user-status API. It reads the account's
// user-status capabilities once, when it is made. The account holds the connector, so the
// connector keeps only a weak reference back: a strong one would keep a removed account, its
// push socket and its report timer alive for good.
class TWC_SYNC_EXPORT OcsUserStatusConnector : public UserStatusConnector
{
    Q_OBJECT
public:
    explicit OcsUserStatusConnector(QSharedPointer<Account> account, QObject *parent = nullptr);
    ~OcsUserStatusConnector() override;

    void fetchUserStatus() override;
    void fetchPredefinedStatuses() override;
    void setUserStatus(const UserStatus &userStatus) override;
    void clearMessage() override;
    UserStatus userStatus() const override;
    bool supportsBusyStatus() const override;

    // The status a reply object describes ("ocs" -> "data" of a fetch).
    static UserStatus userStatusFromReply(const QJsonDocument &json);
    // One element of the predefined statuses.
    static UserStatus predefinedStatusFromJson(const QJsonObject &object);
    // The seconds since the epoch at which `clearAt` clears when it is set at `now` (local
    // time decides where days and weeks begin).
    static qint64 clearAtTimestamp(const ClearAt &clearAt, const QDateTime &now);

private:
    void startFetchUserStatusJob();
    void startFetchPredefinedStatuses();
    void setUserStatusOnlineStatus(UserStatus::OnlineStatus onlineStatus);
    void setUserStatusMessage(const UserStatus &userStatus);
    void setUserStatusMessagePredefined(const UserStatus &userStatus);
    void setUserStatusMessageCustom(const UserStatus &userStatus);

    void onUserStatusFetched(const QJsonDocument &json, int statusCode);
    void onPredefinedStatusesFetched(const QJsonDocument &json, int statusCode);
    void onUserStatusOnlineStatusSet(const QJsonDocument &json, int statusCode);
    void onUserStatusMessageSet(const QJsonDocument &json, int statusCode);
    void onMessageCleared(const QJsonDocument &json, int statusCode);

    void logResponse(const QString &message, const QJsonDocument &json, int statusCode);

    // Null once the account is gone; requests are then dropped.
    QSharedPointer<Account> account() const;

    QWeakPointer<Account> _account;
    bool _userStatusSupported = false;
    bool _userStatusEmojisSupported = false;
    bool _userStatusBusySupported = false;

    QPointer<JsonApiJob> _clearMessageJob;
    QPointer<JsonApiJob> _setMessageJob;
    QPointer<JsonApiJob> _setOnlineStatusJob;
    // The message's success reads the status back; while the state's request still runs, the
    // read waits for it, or it could show the state from before.
    bool _readBackAfterOnlineStatusSet = false;
    QPointer<JsonApiJob> _getPredefinedStausesJob;
    QPointer<JsonApiJob> _getUserStatusJob;

    UserStatus _userStatus;
};

} // namespace TWC
