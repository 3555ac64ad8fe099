#include "activities/notificationconfirmjob.h"

#include "network/httplogger.h"
#include "network/urlorigin.h"

#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

namespace TWC {

Q_LOGGING_CATEGORY(lcNotificationsJob, "vantory.gui.notifications", QtInfoMsg)

namespace {

    // The job carries the account's credentials: it may only go where the account lives.
    // The job speaks HTTP, so a web socket address of the same origin is not one of its links.
    bool isAccountOrigin(const QUrl &link, const QUrl &accountUrl)
    {
        const QString scheme = link.scheme().toLower();
        return (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
            && UrlOrigin::isSameOrigin(link, accountUrl);
    }

} // namespace

NotificationConfirmJob::NotificationConfirmJob(AccountPtr account)
    : AbstractNetworkJob(account, QString())
{
    setIgnoreCredentialFailure(true);
}

void NotificationConfirmJob::setLinkAndVerb(const QUrl &link, const QByteArray &verb)
{
    _link = link;
    _verb = verb;
}

void NotificationConfirmJob::start()
{
    const bool valid = _link.isValid() && !_link.isRelative();
    if (!valid || !isAccountOrigin(_link, account()->url())) {
        if (!valid) {
            qCWarning(lcNotificationsJob) << "Attempt to trigger invalid URL: " << _link.toString();
        } else {
            qCWarning(lcNotificationsJob) << "Refusing to send a notification action to another server:"
                                          << HttpLogger::maskedUrl(_link);
        }
        // Nothing is sent, but the caller counts its running requests and waits for the end.
        QTimer::singleShot(0, this, [this] {
            emit jobFinished(QString(), 0);
            deleteLater();
        });
        return;
    }
    QNetworkRequest request;
    request.setRawHeader("Ocs-APIREQUEST", "true");
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    sendRequest(_verb, _link, request);
    AbstractNetworkJob::start();
}

bool NotificationConfirmJob::finished()
{
    const QString replyText = QString::fromUtf8(reply()->readAll());
    int replyCode = 0;
    static const QRegularExpression statusCode(QStringLiteral("<statuscode>(\\d+)</statuscode>"));
    if (replyText.contains(QLatin1String("<?xml version=\"1.0\"?>"))) {
        const auto match = statusCode.match(replyText);
        if (match.hasMatch()) {
            replyCode = match.captured(1).toInt();
        }
    }
    emit jobFinished(replyText, replyCode);
    return true;
}

} // namespace TWC

#include "moc_notificationconfirmjob.cpp"
