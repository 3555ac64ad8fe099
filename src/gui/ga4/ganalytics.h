#pragma once

#include "account/account.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>

namespace TWC {

class GAnalyticsWorker;

// The process-wide facade of the usage reports: one instance, made on first use and destroyed
// at exit. It owns the worker that queues and posts the hits and passes settings to it.
class GAnalytics : public QObject
{
    Q_OBJECT

public:
    enum LogLevel {
        Debug = 0,
        Info = 1,
        Error = 2,
    };
    Q_ENUM(LogLevel)

    static GAnalytics *instance();
    ~GAnalytics() override;

    // The host (and port, as "host:port") of the collect endpoint, reached over https, and the
    // measurement id of this build: both build settings, empty unless the build names them.
    // With either empty no hit leaves the program.
    static QString builtInCollectHost();
    static QString builtInMeasurementId();

    void setMeasurementId(const QString &measurementId);
    void setClientId(const QString &clientId);
    void setSendInterval(int milliseconds);
    void setLogLevel(LogLevel logLevel);
    void setUseDebugEndpoint(bool useDebugEndpoint);
    void setAccount(const AccountPtr &account);
    void enable(bool enabled);
    void sendEvent(const QString &screenName, const QString &eventName);
    void sendEventNow(const QString &screenName, const QString &eventName);

    // Seams for tests: where the hits go (starts as builtInCollectHost()), the clock that
    // stamps and ages the hits, and how many hits wait.
    void setCollectHost(const QString &host);
    void setClock(std::function<QDateTime()> clock);
    int queueLength() const;

private:
    GAnalytics();

    GAnalyticsWorker *_worker;
};

} // namespace TWC
