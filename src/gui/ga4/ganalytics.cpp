/*
 * Keeps the one facade instance as a function-local static and writes each setting straight into
 * the fields of the worker it owns, which queues and posts the hits. sendEvent only queues a hit;
 * sendEventNow queues it and then starts a post right away.
 */
#include "ga4/ganalytics.h"

#include "ga4/ganalyticsworker.h"

namespace TWC {

GAnalytics *GAnalytics::instance()
{
    // Built on the first call and destroyed at program exit; the returned pointer must not be used
    // after that.
    static GAnalytics facade;
    return &facade;
}

// The worker is parented to the facade and is also deleted explicitly in the destructor.
GAnalytics::GAnalytics()
    : _worker(new GAnalyticsWorker(this))
{
}

GAnalytics::~GAnalytics()
{
    delete _worker;
}

QString GAnalytics::builtInCollectHost()
{
    return QStringLiteral(TWC_USAGE_REPORT_HOST);
}

QString GAnalytics::builtInMeasurementId()
{
    return QStringLiteral(TWC_USAGE_REPORT_MEASUREMENT_ID);
}

void GAnalytics::setMeasurementId(const QString &measurementId)
{
    _worker->_measurementId = measurementId;
}

void GAnalytics::setClientId(const QString &clientId)
{
    _worker->_clientId = clientId;
}

void GAnalytics::setSendInterval(int milliseconds)
{
    // Changes the period of the worker's repeating send timer. A running QTimer restarts with the
    // new interval.
    _worker->_timer.setInterval(milliseconds);
}

void GAnalytics::setLogLevel(LogLevel logLevel)
{
    _worker->_logLevel = logLevel;
}

void GAnalytics::setUseDebugEndpoint(bool useDebugEndpoint)
{
    _worker->_useDebugEndpoint = useDebugEndpoint;
}

void GAnalytics::setAccount(const AccountPtr &account)
{
    _worker->_account = account;
}

void GAnalytics::enable(bool enabled)
{
    _worker->enable(enabled);
}

void GAnalytics::sendEvent(const QString &screenName, const QString &eventName)
{
    // The worker takes its arguments in the other order, event name first.
    _worker->enqueueEvent(eventName, screenName);
}

void GAnalytics::sendEventNow(const QString &screenName, const QString &eventName)
{
    _worker->enqueueEvent(eventName, screenName);
    _worker->postMessage();
}

void GAnalytics::setCollectHost(const QString &host)
{
    _worker->_collectHost = host;
}

void GAnalytics::setClock(std::function<QDateTime()> clock)
{
    // An empty function falls back to the wall clock, so the worker always has a clock it can
    // call.
    _worker->_clock = clock ? std::move(clock) : [] { return QDateTime::currentDateTime(); };
}

int GAnalytics::queueLength() const
{
    return _worker->queueLength();
}

} // namespace TWC

#include "moc_ganalytics.cpp"
