#pragma once

#include "services/clientstatusreportingcommon.h"
#include "services/clientstatusreportingrecord.h"
#include "twcsynclib.h"

#include <QJsonDocument>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QTimer>
#include <QVariantMap>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcClientStatusReportingNetwork)

class Account;
class ClientStatusReportingDatabase;
class JsonApiJob;

// Sends the queued client problems to the server's diagnostics service at most once a day.
// Owned by the account's status reporting; its checks stop when it goes, and a reply that
// arrives after that is dropped.
class TWC_SYNC_EXPORT ClientStatusReportingNetwork : public QObject
{
    Q_OBJECT
public:
    ClientStatusReportingNetwork(Account *account, const QSharedPointer<ClientStatusReportingDatabase> &database,
        QObject *parent = nullptr);
    ~ClientStatusReportingNetwork() override;

    void init();
    bool isInitialized() const { return _isInitialized; }
    // A report went out and its reply has not been handled yet.
    bool isReportUnderWay() const { return !_reportJob.isNull(); }

    // Takes what the report carried out of the queue and notes the time.
    void reportToServerSentSuccessfully(const QList<ClientStatusReportingRecord> &reported);

    QVariantMap prepareReport() const;
    static QVariantMap prepareReport(const QList<ClientStatusReportingRecord> &records);
    static QByteArray classifyStatus(ClientStatusReportingStatus status);

    // Milliseconds between two checks, and between two reports; set before construction.
    static int clientStatusReportingTrySendTimerInterval;
    static quint64 repordSendIntervalMs;

public slots:
    void sendReportToServer();

private:
    void handleReply(const QJsonDocument &json, int statusCode, bool requestFailed,
        const QList<ClientStatusReportingRecord> &reported);

    Account *_account;
    QSharedPointer<ClientStatusReportingDatabase> _database;
    bool _isInitialized = false;
    QTimer _clientStatusReportingSendTimer;
    QPointer<JsonApiJob> _reportJob;
};

} // namespace TWC
