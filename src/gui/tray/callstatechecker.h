#pragma once

#include <QObject>
#include <QString>

namespace TWC {

class AccountState;

// Watches whether a chat call still rings, for the call notification window. This form
// checks nothing and never asks the window to stop.
class CallStateChecker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY tokenChanged)
    Q_PROPERTY(TWC::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool checking READ checking WRITE setChecking NOTIFY checkingChanged)

public:
    explicit CallStateChecker(QObject *parent = nullptr);

    [[nodiscard]] QString token() const { return _token; }
    void setToken(const QString &token);
    [[nodiscard]] AccountState *accountState() const { return _accountState; }
    void setAccountState(AccountState *state);
    [[nodiscard]] bool checking() const { return _checking; }
    void setChecking(bool checking);

signals:
    void tokenChanged();
    void accountStateChanged();
    void checkingChanged();
    void stopNotifying();

private:
    QString _token;
    AccountState *_accountState = nullptr;
    bool _checking = false;
};

} // namespace TWC
