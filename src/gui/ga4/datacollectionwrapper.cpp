#include "ga4/datacollectionwrapper.h"

namespace TWC {

DataCollectionWrapper::DataCollectionWrapper(QObject *parent)
    : QObject(parent)
{
}

void DataCollectionWrapper::setSendingEnabled(bool enabled)
{
    Q_UNUSED(enabled)
}

void DataCollectionWrapper::setClientId(const QString &clientId)
{
    Q_UNUSED(clientId)
}

void DataCollectionWrapper::setAccount(const AccountPtr &account)
{
    Q_UNUSED(account)
}

void DataCollectionWrapper::setupAnalytics()
{
}

void DataCollectionWrapper::login()
{
}

void DataCollectionWrapper::accountRemoved()
{
}

void DataCollectionWrapper::clicked(TrackingPage trackingPage, TrackingElement trackingButton)
{
    Q_UNUSED(trackingPage)
    Q_UNUSED(trackingButton)
}

void DataCollectionWrapper::opened(TrackingPage trackingPage)
{
    Q_UNUSED(trackingPage)
}

} // namespace TWC

#include "moc_datacollectionwrapper.cpp"
