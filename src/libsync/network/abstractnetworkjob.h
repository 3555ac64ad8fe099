#pragma once

#include "account/account.h"
#include "network/httpstatus.h"
#include "twcsynclib.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <optional>

class QHttpMultiPart;
class QIODevice;

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcNetworkJob)

// One logical request of one account. The job sends through the account, owns its reply,
// restarts its time-out on every sign of activity and decides centrally what a finished
// reply leads to: a re-send, a retry, a redirect or the subclass's finished(). It deletes
// itself (deferred) once finished() returns true.
class TWC_SYNC_EXPORT AbstractNetworkJob : public QObject
{
    Q_OBJECT
public:
    AbstractNetworkJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    ~AbstractNetworkJob() override;

    // Seconds; 0 stands for 300. Taken by jobs created afterwards.
    static int httpTimeout;
    // When false an expiring timer is ignored (for debugging sessions).
    static bool enableTimeout;

    AccountPtr account() const { return _account; }

    void setPath(const QString &path);
    QString path() const { return _path; }

    void setReply(QNetworkReply *reply);
    QNetworkReply *reply() const { return _reply; }
    // The reply's HTTP status code; 0 without a reply or before its status line arrived.
    int httpStatus() const { return httpStatusOf(_reply); }

    void setIgnoreCredentialFailure(bool ignore);
    bool ignoreCredentialFailure() const { return _ignoreCredentialFailure; }

    void setFollowRedirects(bool follow);
    bool followRedirects() const { return _followRedirects; }

    QByteArray responseTimestamp() const;
    QByteArray requestId() const;
    qint64 timeoutMsec() const { return _timer.interval(); }
    bool timedOut() const { return _timedOut; }

    int maxRedirects() const { return 10; }
    // Only web addresses are followed: another scheme would have the network library open a
    // local file (or block on a named pipe) because a server said so.
    static bool isFollowableRedirect(const QUrl &target);

    // The user text of the reply's failure, preferring the message of an XML error body.
    // Reads what is left of the body; hands it back through `body` when given.
    QString errorStringParsingBody(QByteArray *body = nullptr);
    QString errorStringParsingBodyException(const QByteArray &body) const;
    // "OK" or the reply's error name and the user text; for log lines.
    QString replyStatusString();

    // The strict-transport-security text for a certificate failure at a host that enforces
    // it; empty otherwise.
    static std::optional<QString> hstsErrorStringFromReply(QNetworkReply *reply);

    // Sends the current request once more, with its body.
    void retry();

public slots:
    virtual void start();
    void setTimeout(qint64 msec);
    void resetTimeout();

public:
    virtual QString errorString() const;

signals:
    void networkError(QNetworkReply *reply);
    void networkActivity();
    void redirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount);

protected:
    virtual void newReplyHook(QNetworkReply *) { }
    // Whether a failed reply may be answered by sending the request once more (a connection
    // closed by the server, an HTTP/2 re-send). A job that already passed on part of the
    // reply's body says no: a second reply would pass it on again.
    virtual bool mayRepeatRequest() const { return true; }
    // Whether a reply the network library calls complete ended before the length its head
    // announced. The library can take a connection closed mid-body for the end of the body;
    // such a reply is treated as one closed by the server.
    virtual bool replyBodyCutOff(QNetworkReply *) const { return false; }
    // Why this side broke the request off on purpose (its body changed while it went out,
    // say), or empty: such an end is logged as the cancellation it is, not as a failure.
    virtual QString cancellationReason() const { return {}; }
    // Evaluates the reply; true means the job is deleted now.
    virtual bool finished() = 0;
    virtual void onTimedOut();

    QNetworkReply *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(),
        QIODevice *requestBody = nullptr);
    QNetworkReply *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &requestBody);
    QNetworkReply *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *requestBody);

    void adoptRequest(QNetworkReply *reply);

    QUrl makeAccountUrl(const QString &relativePath) const;
    QUrl makeDavUrl(const QString &relativePath) const;

    QByteArray _responseTimestamp;
    bool _timedOut = false;
    bool _followRedirects = true;

private slots:
    void slotFinished();
    void slotTimeout();

private:
    // Which kind of body the last request carried, so that a re-send can carry it again.
    enum class BodyKind { None, Device, Bytes, MultiPart };

    QNetworkReply *resend(const QByteArray &verb, const QUrl &url, const QNetworkRequest &req);
    // False when the body is gone or cannot be read a second time.
    bool bodyCanBeResent() const;
    void rewindBody();
    bool hasBody() const { return _bodyKind != BodyKind::None; }

    AccountPtr _account;
    bool _ignoreCredentialFailure = false;
    QPointer<QNetworkReply> _reply;
    // The manager that sent the reply: the account may swap in a new one (new credentials)
    // while the reply runs, and the old one must live on until this job is done with it.
    QSharedPointer<QNetworkAccessManager> _replyManager;
    bool _retried = false;
    QString _path;
    QTimer _timer;
    int _redirectCount = 0;
    // The scheme of a redirect target that was not followed, for the error text.
    std::optional<QString> _refusedRedirectScheme;
    int _http2ResendCount = 0;
    QPointer<QIODevice> _requestBody;

    BodyKind _bodyKind = BodyKind::None;
    QByteArray _requestBodyBytes;
    QPointer<QHttpMultiPart> _requestMultiPart;
    QPointer<QIODevice> _multiPartDevice;
};

// Stops the time-out of the job that owns the reply while it lives (for questions to the
// user that must not count against the time-out) and restarts it afterwards.
class TWC_SYNC_EXPORT NetworkJobTimeoutPauser
{
public:
    explicit NetworkJobTimeoutPauser(QNetworkReply *reply);
    ~NetworkJobTimeoutPauser();

    NetworkJobTimeoutPauser(const NetworkJobTimeoutPauser &) = delete;
    NetworkJobTimeoutPauser &operator=(const NetworkJobTimeoutPauser &) = delete;

private:
    QPointer<QTimer> _timer;
};

// The server's message of an XML error body ("message", else "exception"); empty when the
// body is not such a document.
TWC_SYNC_EXPORT QString extractErrorMessage(const QByteArray &errorResponse);
// The server's exception name of an XML error body.
TWC_SYNC_EXPORT QString extractException(const QByteArray &errorResponse);
// The base text followed by the server's message in parentheses, when there is one.
TWC_SYNC_EXPORT QString errorMessage(const QString &baseError, const QByteArray &body);
// A body for a log line: its size and first bytes, never the whole of it (answers can be
// large and carry what the log must not keep).
TWC_SYNC_EXPORT QString bodyExcerpt(const QByteArray &body, qsizetype excerptSize = 256);
// The user text for the reply's HTTP status; never the network library's own text.
TWC_SYNC_EXPORT QString networkReplyErrorString(const QNetworkReply &reply);
// The text for an answer whose body broke off before its announced length.
TWC_SYNC_EXPORT QString bodyCutOffErrorString();

} // namespace TWC
