#pragma once

#include "ga4/ganalytics.h"

#include "account/account.h"

#include <QDateTime>
#include <QNetworkRequest>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QTimer>

#include <functional>

class QNetworkAccessManager;
class QUrl;

namespace TWC {

// The queue of usage-report hits, the send timer, the request of each hit and the handling of
// its reply. Owned by the GAnalytics facade. Hits go out through an access manager of the
// worker's own: they never carry an account's credentials, cookies or client certificate,
// and the account only gates whether posting may happen at all.
class GAnalyticsWorker : public QObject
{
    Q_OBJECT

public:
    explicit GAnalyticsWorker(QObject *parent = nullptr);
    ~GAnalyticsWorker() override;

    struct Hit
    {
        QString eventName;
        QString screenName;
        QDateTime queued;
    };

    // A queued hit older than this is dropped unsent.
    static constexpr qint64 maxHitAgeMs = 14400000;

    void enable(bool enabled);
    void enqueueEvent(const QString &eventName, const QString &screenName);
    void logMessage(GAnalytics::LogLevel level, const QString &message) const;

    int queueLength() const { return int(_hitQueue.size()); }

public slots:
    void postMessage();
    void postMessageFinished();

private:
    // The facade passes its settings straight in.
    friend class GAnalytics;

    QUrl buildUrl(const Hit &hit) const;

    GAnalytics::LogLevel _logLevel = GAnalytics::Error;
    QString _measurementId;
    QString _clientId;
    QString _userId;
    QString _collectHost;
    AccountPtr _account;
    bool _isEnabled = false;
    bool _useDebugEndpoint = false;
    std::function<QDateTime()> _clock;

    const QString _appName;
    const QString _appVersion;
    const QString _language;
    const QString _screenResolution;

    QQueue<Hit> _hitQueue;
    QTimer _timer;
    QNetworkRequest _request;
    QNetworkAccessManager *_manager;
};

} // namespace TWC
