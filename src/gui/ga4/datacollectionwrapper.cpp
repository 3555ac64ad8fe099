/*
 * Gives the settings pages, clickable elements and event kinds the fixed names that usage reports
 * carry, and passes consent, client id, account and each report on to the GAnalytics singleton.
 * setupAnalytics sets the facade's measurement id, send interval and logging. Hits are queued only
 * after setSendingEnabled(true), because the worker drops hits while it is disabled. Clicks,
 * screen opens and logins wait for the next timed send; accountRemoved posts at once.
 */
#include "ga4/datacollectionwrapper.h"

#include "ga4/ganalytics.h"

namespace TWC {

namespace {
// How often queued hits go out once reports have started.
constexpr int sendIntervalMs = 3000;
} // namespace

// The tables are fixed here. An enum value missing from a table comes back from QHash::value as an
// empty name.
DataCollectionWrapper::DataCollectionWrapper(QObject *parent)
    : QObject(parent)
    , _pageNames({
          {GeneralSettings, QStringLiteral("GeneralSetting")},
          {AccountSettings, QStringLiteral("AccountSettings")},
      })
    , _elementNames({
          {PrivacyPolicy, QStringLiteral("PrivacyPolicy")},
          {OpenSourceComponents, QStringLiteral("OpenSourceComponents")},
          {LegalNotice, QStringLiteral("LegalNotice")},
          {MoreInformation, QStringLiteral("MoreInformation")},
          {ServerNotifications, QStringLiteral("ServerNotifications")},
          {AutoStart, QStringLiteral("AutoStart")},
          {ToogleSendData, QStringLiteral("ToogleSendData")},
          {AutoCheckforUpdate, QStringLiteral("AutoCheckforUpdate")},
      })
    , _eventNames({
          {Click, QStringLiteral("click")},
          {Open, QStringLiteral("screen_view")},
          {Login, QStringLiteral("login")},
          {Logout, QStringLiteral("logout")},
      })
{
}

void DataCollectionWrapper::setSendingEnabled(bool enabled)
{
    // Disabling stops the send timer, and later hits are dropped at enqueue. Hits already queued
    // stay in the queue.
    GAnalytics::instance()->enable(enabled);
}

void DataCollectionWrapper::setClientId(const QString &clientId)
{
    GAnalytics::instance()->setClientId(clientId);
}

void DataCollectionWrapper::setAccount(const AccountPtr &account)
{
    GAnalytics::instance()->setAccount(account);
}

// The measurement id is the build's own (empty unless the build names one): a build without
// one sends no report anywhere, whatever the consent.
void DataCollectionWrapper::setupAnalytics()
{
    auto *analytics = GAnalytics::instance();
    analytics->setMeasurementId(GAnalytics::builtInMeasurementId());
    analytics->setSendInterval(sendIntervalMs);
    // Debug is the lowest level, so the worker passes every message on; the logging category's own
    // threshold still filters them.
    analytics->setLogLevel(GAnalytics::Debug);
    analytics->setUseDebugEndpoint(false);
}

void DataCollectionWrapper::login()
{
    // Login has no page, so the hit's screen name is empty.
    GAnalytics::instance()->sendEvent(QString(), _eventNames.value(Login));
}

void DataCollectionWrapper::accountRemoved()
{
    // sendEventNow queues the hit and starts a post right away instead of waiting up to the send
    // interval.
    GAnalytics::instance()->sendEventNow(QString(), _eventNames.value(Logout));
}

void DataCollectionWrapper::clicked(TrackingPage trackingPage, TrackingElement trackingButton)
{
    // The element's name takes the place of the event name, so a click is reported as an event
    // named after the element, with the page as the screen name.
    GAnalytics::instance()->sendEvent(_pageNames.value(trackingPage), _elementNames.value(trackingButton));
}

void DataCollectionWrapper::opened(TrackingPage trackingPage)
{
    GAnalytics::instance()->sendEvent(_pageNames.value(trackingPage), _eventNames.value(Open));
}

} // namespace TWC

#include "moc_datacollectionwrapper.cpp"
