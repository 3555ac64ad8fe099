#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QNetworkReply;

namespace TWC {

class Account;

// One attempt of the server's browser login flow: fetches a one-time login link with its poll
// token, hands the link to the browser or the clipboard, and polls until the user approved
// the login, which yields the login name and a fresh app password. Owned by the widget that
// shows it (one per attempt); the owner ends an attempt by deleting it.
class Flow2Auth : public QObject
{
    Q_OBJECT

public:
    enum Result {
        NotSupported = 0,
        LoggedIn = 1,
        Error = 2,
    };
    Q_ENUM(Result)

    enum PollStatus {
        PollCountdown = 1,
        PollingNow = 2,
        FetchingToken = 3,
        LinkCopied = 4,
    };
    Q_ENUM(PollStatus)

    Flow2Auth(Account *account, QObject *parent);
    ~Flow2Auth() override;

    void start();
    void openBrowser();
    void copyLinkToClipboard();

    [[nodiscard]] QUrl authorisationLink() const;

Q_SIGNALS:
    void result(TWC::Flow2Auth::Result result, const QString &errorString = QString(),
        const QString &user = QString(), const QString &appPassword = QString());
    void statusChanged(TWC::Flow2Auth::PollStatus status, int secondsLeft);

public Q_SLOTS:
    void slotPollNow();

private Q_SLOTS:
    void slotPollTimerTimeout();

private:
    enum class TokenAction {
        OpenBrowser,
        CopyLinkToClipboard,
    };

    void fetchNewToken(TokenAction action);
    void handleTokenAnswer(QNetworkReply *reply, TokenAction action);
    void handlePollAnswer(QNetworkReply *reply);
    QJsonObject handleResponse(QNetworkReply *reply);
    // Idle for good: the account is gone.
    void stopWithoutAccount();

    // Not owned; turns null when the account is destroyed.
    QPointer<Account> _account;
    QUrl _loginUrl;
    QString _pollToken;
    QString _pollEndpoint;
    QTimer _pollTimer;
    qint64 _secondsLeft = 0;
    qint64 _secondsInterval = 0;
    bool _isBusy = false;
    bool _hasToken = false;
    bool _enforceHttps = false;
};

} // namespace TWC
