#pragma once

#include "activities/activity.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>

#include <functional>

namespace TWC {

class AccountState;
class JsonApiJob;

Q_DECLARE_LOGGING_CATEGORY(lcServerNotification)

// Fetches an account's server notifications once, with the ETag of the last list, turns them
// into activity entries with their actions and picks out fresh calls. Made by the account's
// tray object for one fetch; it deletes itself afterwards, on every path.
class ServerNotificationHandler : public QObject
{
    Q_OBJECT

public:
    explicit ServerNotificationHandler(AccountState *accountState, QObject *parent = nullptr);

    // True when a request went out; false when nothing could be asked (the handler then
    // deletes itself without a signal).
    bool startFetchNotifications();

    // The current UTC time, which a call's age is measured against to decide whether it still
    // rings; the real clock unless the handler's maker hands in its own.
    void setClock(std::function<QDateTime()> clock);

signals:
    void newNotificationList(const TWC::ActivityList &list);
    void newIncomingCallsList(const TWC::ActivityList &list);
    void jobFinished();

private slots:
    void slotNotificationsReceived(const QJsonDocument &json, int statusCode);
    void slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode);

private:
    QPointer<JsonApiJob> _notificationJob;
    // The account may be removed while a fetch runs.
    QPointer<AccountState> _accountState;
    QByteArray _processedEtag;
    std::function<QDateTime()> _clock;
};

} // namespace TWC
