#pragma once

#include "twcsynclib.h"
#include "result.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>

namespace TWC {

enum class ClearAtType {
    Period,
    EndOf,
    Timestamp,
};

// When a status message clears itself; `type` says which of the other fields applies.
struct TWC_SYNC_EXPORT ClearAt
{
    ClearAtType type = ClearAtType::Period;
    quint64 timestamp = 0; // seconds since the epoch
    int period = 0; // seconds from the moment the status is set
    QString endof; // "day" or "week"
};

// The user's online status and status message as the server knows it.
class TWC_SYNC_EXPORT UserStatus
{
    Q_GADGET

    Q_PROPERTY(QString id MEMBER _id)
    Q_PROPERTY(QString message MEMBER _message)
    Q_PROPERTY(QString icon MEMBER _icon)
    Q_PROPERTY(OnlineStatus state MEMBER _state)

public:
    enum class OnlineStatus : quint8 {
        Online,
        DoNotDisturb,
        Away,
        Busy,
        Offline,
        Invisible,
    };
    Q_ENUM(OnlineStatus)

    UserStatus();
    UserStatus(const QString &id, const QString &message, const QString &icon, OnlineStatus state,
        bool messagePredefined, const Optional<ClearAt> &clearAt);

    QString id() const { return _id; }
    QString message() const { return _message; }
    QString icon() const { return _icon; }
    OnlineStatus state() const { return _state; }
    bool messagePredefined() const { return _messagePredefined; }
    Optional<ClearAt> clearAt() const { return _clearAt; }

    void setId(const QString &id) { _id = id; }
    void setMessage(const QString &message) { _message = message; }
    void setIcon(const QString &icon) { _icon = icon; }
    void setState(OnlineStatus state) { _state = state; }
    void setMessagePredefined(bool value) { _messagePredefined = value; }
    void setClearAt(const Optional<ClearAt> &clearAt) { _clearAt = clearAt; }

    QUrl stateIcon() const;

private:
    QString _id;
    QString _message;
    QString _icon;
    OnlineStatus _state = OnlineStatus::Online;
    bool _messagePredefined = false;
    Optional<ClearAt> _clearAt;
};

// Reads and sets the user's status on the server; shared between the account and the GUI
// objects that show it. Callers learn outcomes only from the signals.
class TWC_SYNC_EXPORT UserStatusConnector : public QObject
{
    Q_OBJECT
public:
    enum class Error {
        CouldNotFetchUserStatus,
        CouldNotFetchPredefinedUserStatuses,
        UserStatusNotSupported,
        EmojisNotSupported,
        CouldNotSetUserStatus,
        CouldNotClearMessage,
    };
    Q_ENUM(Error)

    explicit UserStatusConnector(QObject *parent = nullptr);
    ~UserStatusConnector() override;

    // The answer comes as userStatusFetched() or error().
    virtual void fetchUserStatus() = 0;
    // The answer comes as predefinedStatusesFetched() or error().
    virtual void fetchPredefinedStatuses() = 0;
    // The answer comes as userStatusSet() or error().
    virtual void setUserStatus(const UserStatus &userStatus) = 0;
    // The answer comes as messageCleared() or error().
    virtual void clearMessage() = 0;
    virtual UserStatus userStatus() const = 0;
    virtual bool supportsBusyStatus() const = 0;

signals:
    void userStatusFetched(const TWC::UserStatus &userStatus);
    void predefinedStatusesFetched(const QList<TWC::UserStatus> &statuses);
    void userStatusSet();
    void serverUserStatusChanged();
    void messageCleared();
    void error(TWC::UserStatusConnector::Error error);
};

// The clock of code that shows clear-at times, replaceable in tests.
class TWC_SYNC_EXPORT DateTimeProvider
{
public:
    virtual ~DateTimeProvider();

    virtual QDateTime currentDateTime() const;
    virtual QDate currentDate() const;
};

} // namespace TWC

Q_DECLARE_METATYPE(TWC::UserStatus)
