#pragma once

#include "creds/flow2auth.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace TWC {

class Account;
class QProgressIndicator;

namespace Ui {
class Flow2AuthWidget;
}

// The user's side of the browser login flow: starts a Flow2Auth for an account, offers
// "Open Browser" and "Copy Link", shows the countdown to the next poll, a busy indicator and
// errors, and passes the flow's result on. Hosted by the wizard's browser-login page and by
// the re-login dialog; it owns the flow of the running attempt.
class Flow2AuthWidget : public QWidget
{
    Q_OBJECT

public:
    explicit Flow2AuthWidget(QWidget *parent = nullptr);
    ~Flow2AuthWidget() override;

    void beginLogin(Account *account);
    // Does what beginLogin does; with no account it stops the running flow.
    void restartLogin(Account *account = nullptr);
    void showError(const QString &message);
    void useCompactLayout();
    void startSpinner();
    void stopSpinner(bool showStatus);
    void applyLogo();
    void applyStyle();

Q_SIGNALS:
    void authResult(TWC::Flow2Auth::Result result, const QString &errorString, const QString &user,
        const QString &appPassword);
    void pollNow();

public Q_SLOTS:
    void slotAuthResult(TWC::Flow2Auth::Result result, const QString &errorString, const QString &user,
        const QString &appPassword);
    void slotPollNow();
    void slotStatusChanged(TWC::Flow2Auth::PollStatus status, int secondsLeft);
    void slotStyleChanged();

protected Q_SLOTS:
    void slotOpenBrowser();
    void slotCopyLinkToClipboard();

private:
    // Not owned; the widget may outlive it (a re-login dialog whose account was removed).
    QPointer<Account> _account;
    QPointer<Flow2Auth> _login;
    std::unique_ptr<Ui::Flow2AuthWidget> _ui;
    QProgressIndicator *_progressIndicator = nullptr;
    int _statusUpdateSkipCount = 0;
};

} // namespace TWC
