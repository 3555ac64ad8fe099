#pragma once

#include "account/account.h"

#include <QHash>
#include <QObject>
#include <QString>

namespace TWC {

// Front end of the usage reports: names the pages, elements and events that may be reported
// and forwards every request to the one GAnalytics facade. It keeps no reporting state, so
// any number of them may exist at once, as members or short-lived locals.
class DataCollectionWrapper : public QObject
{
    Q_OBJECT

public:
    enum TrackingPage {
        GeneralSettings = 0,
        AccountSettings = 1,
    };
    Q_ENUM(TrackingPage)

    enum TrackingElement {
        PrivacyPolicy = 0,
        OpenSourceComponents = 1,
        LegalNotice = 2,
        MoreInformation = 3,
        ServerNotifications = 4,
        AutoStart = 5,
        ToogleSendData = 6,
        AutoCheckforUpdate = 7,
    };
    Q_ENUM(TrackingElement)

    enum TrackingEvent {
        Click = 0,
        Open = 1,
        Login = 2,
        Logout = 3,
    };
    Q_ENUM(TrackingEvent)

    explicit DataCollectionWrapper(QObject *parent = nullptr);

    void setSendingEnabled(bool enabled);
    void setClientId(const QString &clientId);
    void setAccount(const TWC::AccountPtr &account);
    void setupAnalytics();

public slots:
    void login();
    void accountRemoved();
    void clicked(TWC::DataCollectionWrapper::TrackingPage trackingPage,
        TWC::DataCollectionWrapper::TrackingElement trackingButton);
    void opened(TWC::DataCollectionWrapper::TrackingPage trackingPage);

private:
    QHash<TrackingPage, QString> _pageNames;
    QHash<TrackingElement, QString> _elementNames;
    QHash<TrackingEvent, QString> _eventNames;
};

} // namespace TWC
