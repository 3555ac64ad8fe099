/*
 * Queues usage-report hits and posts them one at a time to the collect endpoint, as POSTs with an
 * empty body whose data sits in the URL query. enable starts a repeating timer whose timeout calls
 * postMessage. postMessage stops the timer while a reply is pending; postMessageFinished then
 * drops the sent hit and calls postMessage again, so the queue drains hit after hit. The timer
 * restarts when the queue is empty or a post fails. The request template is built once in the
 * constructor and copied for every hit.
 */
#include "ga4/ganalyticsworker.h"

#include "network/httpstatus.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScreen>
#include <QUrl>
#include <QUrlQuery>

namespace TWC {

Q_LOGGING_CATEGORY(lcGAnalyticsWorker, "vantory.gui.ga4.ganalytics_worker", QtInfoMsg)

namespace {

QString systemLanguage()
{
    // Example: a system locale named "de_DE" becomes "de-de".
    return QLocale::system().name().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
}

QString primaryScreenResolution()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // With no primary screen the resolution reads "0x0".
    const QSize size = screen ? screen->size() : QSize(0, 0);
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

QByteArray userAgent(const QString &appName, const QString &appVersion)
{
    // A fixed browser-style string followed by "appName/appVersion". The platform part is this
    // literal, whatever system the program runs on.
    return QStringLiteral("Mozilla/5.0 (%1) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 %2/%3")
        .arg(QStringLiteral("X11; Linux x86_64"), appName, appVersion)
        .toUtf8();
}

} // namespace

GAnalyticsWorker::GAnalyticsWorker(QObject *parent)
    : QObject(parent)
    , _collectHost(GAnalytics::builtInCollectHost())
    , _clock([] { return QDateTime::currentDateTime(); })
    , _appName(QCoreApplication::applicationName())
    , _appVersion(QCoreApplication::applicationVersion())
    , _language(systemLanguage())
    , _screenResolution(primaryScreenResolution())
    , _manager(new QNetworkAccessManager(this))
{
    // Used until setSendInterval replaces it. The timer repeats, so an idle queue is checked again
    // every interval.
    _timer.setInterval(30000);
    _timer.setSingleShot(false);
    connect(&_timer, &QTimer::timeout, this, &GAnalyticsWorker::postMessage);

    _request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json; charset=utf-8"));
    _request.setHeader(QNetworkRequest::UserAgentHeader, userAgent(_appName, _appVersion));
    // Nothing of an account travels with a hit, and nothing the service sets is kept: no
    // cookies either way, no stored logins, no redirect followed to another host.
    _request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    _request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    _request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    _request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
}

GAnalyticsWorker::~GAnalyticsWorker() = default;

void GAnalyticsWorker::enable(bool enabled)
{
    // A call with the current value does nothing, so enabling twice does not restart the timer.
    if (_isEnabled == enabled) {
        return;
    }
    _isEnabled = enabled;
    if (enabled) {
        _timer.start();
    } else {
        _timer.stop();
    }
}

void GAnalyticsWorker::enqueueEvent(const QString &eventName, const QString &screenName)
{
    if (!_isEnabled) {
        return;
    }
    // Each hit is stamped with the injected clock so that postMessage can age it against that same
    // clock.
    _hitQueue.enqueue({eventName, screenName, _clock()});
}

void GAnalyticsWorker::logMessage(GAnalytics::LogLevel level, const QString &message) const
{
    // LogLevel rises with severity (Debug 0, Info 1, Error 2). With the default Error level, Debug
    // and Info messages return here.
    if (level < _logLevel) {
        return;
    }
    switch (level) {
    case GAnalytics::Error:
        qCCritical(lcGAnalyticsWorker).noquote() << "[Analytics]" << message;
        break;
    case GAnalytics::Info:
        qCInfo(lcGAnalyticsWorker).noquote() << "[Analytics]" << message;
        break;
    case GAnalytics::Debug:
        qCDebug(lcGAnalyticsWorker).noquote() << "[Analytics]" << message;
        break;
    }
}

QUrl GAnalyticsWorker::buildUrl(const Hit &hit) const
{
    QUrl url(QStringLiteral("https://") + _collectHost);
    url.setPath(_useDebugEndpoint ? QStringLiteral("/debug/g/collect") : QStringLiteral("/g/collect"));

    // Every item carries "=", an empty value too ("uid=" rather than a bare "uid").
    struct Query : QUrlQuery
    {
        void addQueryItem(const QString &key, const QString &value)
        {
            // Turning a null value into an empty string is what makes QUrlQuery write "key="
            // instead of a bare key.
            QUrlQuery::addQueryItem(key, value.isNull() ? QStringLiteral("") : value);
        }
    } query;
    query.addQueryItem(QStringLiteral("v"), QStringLiteral("2"));
    query.addQueryItem(QStringLiteral("tid"), _measurementId);
    query.addQueryItem(QStringLiteral("cid"), _clientId);
    query.addQueryItem(QStringLiteral("sid"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("_s"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("sct"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("uid"), _userId);
    query.addQueryItem(QStringLiteral("ul"), _language);
    query.addQueryItem(QStringLiteral("sr"), _screenResolution);
    query.addQueryItem(QStringLiteral("uamb"), QStringLiteral("0"));
    query.addQueryItem(QStringLiteral("uap"), QStringLiteral("Linux"));
    query.addQueryItem(QStringLiteral("_et"), QStringLiteral("100"));
    // Only the app name is percent-encoded before it is inserted; for example, a space becomes
    // "%20".
    query.addQueryItem(QStringLiteral("ep.app_name"), QString::fromLatin1(QUrl::toPercentEncoding(_appName)));
    query.addQueryItem(QStringLiteral("ep.software_version"), _appVersion);
    query.addQueryItem(QStringLiteral("en"), hit.eventName);
    // Login and logout hits have no screen name, so they produce "ep.screen_name=".
    query.addQueryItem(QStringLiteral("ep.screen_name"), hit.screenName);
    url.setQuery(query);
    return url;
}

void GAnalyticsWorker::postMessage()
{
    // The loop repeats only to skip expired hits. Every other branch returns, so each call starts
    // at most one post.
    while (true) {
        if (_hitQueue.isEmpty()) {
            // An empty queue restarts the timer, so the next queued hit goes out on a later tick.
            _timer.start();
            return;
        }
        // The timer is stopped before any check below can return. In this file it is started again
        // by the empty-queue branch above, by postMessageFinished on a failed reply, and by
        // enable(true).
        _timer.stop();

        // Without an account the hit stays queued and nothing is posted.
        if (!_account) {
            logMessage(GAnalytics::Error, QStringLiteral("account is not set!"));
            return;
        }

        // Recomputed on each pass: "keep-alive" while other hits wait behind the head, "close" for
        // the last one.
        const QByteArray connection = _hitQueue.size() > 1 ? QByteArrayLiteral("keep-alive") : QByteArrayLiteral("close");

        // Hits older than four hours describe a session long gone: drop a run of them at once.
        if (_hitQueue.head().queued.msecsTo(_clock()) > maxHitAgeMs) {
            _hitQueue.dequeue();
            continue;
        }

        _request.setRawHeader("Connection", connection);
        // The body is always empty; the hit travels in the URL query.
        _request.setHeader(QNetworkRequest::ContentLengthHeader, 0);

        // Each missing setting discards the head hit and stops. One hit is lost per call until the
        // setting is supplied.
        if (_measurementId.isEmpty()) {
            logMessage(GAnalytics::Error, QStringLiteral("google analytics measurement id was not set!"));
            _hitQueue.dequeue();
            return;
        }
        if (_clientId.isEmpty()) {
            logMessage(GAnalytics::Error, QStringLiteral("client id was not set!"));
            _hitQueue.dequeue();
            return;
        }
        // A build that names no collect host sends nothing anywhere.
        if (_collectHost.isEmpty() || !QUrl(QStringLiteral("https://") + _collectHost).isValid()) {
            logMessage(GAnalytics::Error, QStringLiteral("collect host was not set!"));
            _hitQueue.dequeue();
            return;
        }

        const QUrl url = buildUrl(_hitQueue.head());
        _request.setUrl(url);
        // The logged URL is cut to 511 bytes of UTF-8, newline included.
        logMessage(GAnalytics::Debug, QString::fromUtf8((url.toString() + QLatin1Char('\n')).toUtf8().left(511)));

        // A copy of the template is posted, so _request stays reusable for the next hit. The reply
        // is released in postMessageFinished.
        QNetworkReply *reply = _manager->post(QNetworkRequest(_request), QByteArray());
        connect(reply, &QNetworkReply::finished, this, &GAnalyticsWorker::postMessageFinished);
        return;
    }
}

void GAnalyticsWorker::postMessageFinished()
{
    // sender() is the reply that finished; a call that does not come from a reply does nothing.
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply) {
        return;
    }

    const int httpCode = httpStatusOf(reply);
    // Any status outside 200–299 counts as a failure.
    if (httpCode < 200 || httpCode > 299) {
        logMessage(GAnalytics::Error, QStringLiteral("Error posting message: %1").arg(reply->errorString()));
        // The hit stays at the head of the queue and goes again at the next timeout.
        _timer.start();
        reply->deleteLater();
        return;
    }

    logMessage(GAnalytics::Debug, QStringLiteral("Message sent"));
    // The reply body is read and logged only for the debug endpoint, cut to 255 bytes.
    if (_useDebugEndpoint) {
        const QByteArray body = reply->readAll();
        logMessage(GAnalytics::Debug,
            QString::fromUtf8(QStringLiteral("Status Code:%1\nReply: %2\n")
                                  .arg(httpCode)
                                  .arg(QString::fromUtf8(body))
                                  .toUtf8()
                                  .left(255)));
    }

    // Dropping the head marks the posted hit as sent; the check keeps dequeue off an empty queue.
    if (!_hitQueue.isEmpty()) {
        _hitQueue.dequeue();
    }
    // Moves straight on to the next hit without waiting for the timer. With an empty queue this
    // restarts the timer.
    postMessage();
    reply->deleteLater();
}

} // namespace TWC

#include "moc_ganalyticsworker.cpp"
