#pragma once

#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>

namespace TWC {

class AccountState;
class JsonApiJob;

// Tells the call notification window when to stop ringing: it asks the chat app for the
// call's participants and signals stopNotifying once the user joined the call elsewhere, the
// call emptied or the notification is a minute old. The window creates and owns it.
class CallStateChecker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY tokenChanged)
    Q_PROPERTY(TWC::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool checking READ checking WRITE setChecking NOTIFY checkingChanged)

public:
    explicit CallStateChecker(QObject *parent = nullptr);

    [[nodiscard]] QString token() const { return _token; }
    [[nodiscard]] AccountState *accountState() const { return _accountState; }
    [[nodiscard]] bool checking() const { return _checking; }

    // The poll of the call's state and the time after which the notification stops ringing
    // (5 s and a minute unless the checker's maker hands in others).
    void setIntervals(std::chrono::milliseconds statusCheck, std::chrono::milliseconds notification);

signals:
    void tokenChanged();
    void accountStateChanged();
    void checkingChanged();
    void stopNotifying();

public slots:
    void setToken(const QString &token);
    void setAccountState(TWC::AccountState *accountState);
    void setChecking(bool checking);

private slots:
    void slotStatusCheckTimerElapsed();
    void slotNotificationTimerElapsed();
    void slotCallStateReceived(const QJsonDocument &json, int statusCode);
    void reset();

private:
    void startCallStateCheck();
    [[nodiscard]] bool serverIsAtLeast22() const;

    // The window may outlive the account it was opened for: a removed account reads as none.
    QPointer<AccountState> _accountState;
    QString _token;
    QTimer _statusCheckTimer;
    QTimer _notificationTimer;
    QPointer<JsonApiJob> _callStateJob;
    bool _checking = false;
};

} // namespace TWC
