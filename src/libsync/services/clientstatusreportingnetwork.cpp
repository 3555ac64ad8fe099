/*
 * Sends the queued client status records to the server's diagnostics endpoint on a timer. The
 * constructor starts a timer that calls sendReportToServer every two minutes. Each call goes on
 * only when no report is awaiting its reply, a full report interval has passed since the stored
 * last-sent time, and the database holds records. prepareReport turns the records into a JSON map,
 * which is sent with PUT, and the same record list travels with the reply to handleReply. Only a
 * reply that passes both the HTTP and the OCS status check deletes those records and stamps the
 * send time; otherwise they stay queued for a later tick.
 */
#include "services/clientstatusreportingnetwork.h"

#include "account/account.h"
#include "ocs/jsonapijob.h"
#include "services/clientstatusreportingdatabase.h"

#include <QDateTime>
#include <QJsonObject>
#include <QNetworkReply>

namespace TWC {

// With QtInfoMsg as the default level, the debug messages below stay hidden unless the category is
// enabled.
Q_LOGGING_CATEGORY(lcClientStatusReportingNetwork, "vantory.sync.clientstatusreportingnetwork", QtInfoMsg)

int ClientStatusReportingNetwork::clientStatusReportingTrySendTimerInterval = 1000 * 60 * 2;
// 24*60*60*1000 is 86400000 ms, one day. It is read on every check, so a change takes effect at
// the next tick.
quint64 ClientStatusReportingNetwork::repordSendIntervalMs = 24 * 60 * 60 * 1000;

namespace {

    const auto diagnosticsPath = QStringLiteral("ocs/v2.php/apps/security_guard/diagnostics");

    bool isSuccessCode(int code)
    {
        // Zero passes as well as the usual HTTP success codes. handleReply also uses this for the
        // OCS code, where a missing meta.statuscode reads as 0 and so passes.
        return code == 0 || code == 200 || code == 201 || code == 204;
    }

    quint64 nowMs()
    {
        // Milliseconds in UTC, the same unit as the stored last-sent stamp and each record's
        // lastOccurrence.
        return static_cast<quint64>(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch());
    }

} // namespace

ClientStatusReportingNetwork::ClientStatusReportingNetwork(Account *account,
    const QSharedPointer<ClientStatusReportingDatabase> &database, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _database(database)
{
    init();
}

ClientStatusReportingNetwork::~ClientStatusReportingNetwork() = default;

void ClientStatusReportingNetwork::init()
{
    // The constructor already calls init, so a later call from outside does nothing.
    if (_isInitialized) {
        return;
    }
    // The interval is read only here, so changing the static later does not reach a running timer.
    // At 120000 ms the first check comes two minutes after construction, because QTimer does not
    // fire on start.
    _clientStatusReportingSendTimer.setInterval(clientStatusReportingTrySendTimerInterval);
    connect(&_clientStatusReportingSendTimer, &QTimer::timeout, this, &ClientStatusReportingNetwork::sendReportToServer);
    _clientStatusReportingSendTimer.start();
    _isInitialized = true;
}

void ClientStatusReportingNetwork::sendReportToServer()
{
    if (!_isInitialized) {
        qCWarning(lcClientStatusReportingNetwork)
            << "Could not send client status report to server. Status reporting is not initialized";
        return;
    }
    // The reply decides what leaves the queue; a second report of the same records before it
    // came would count them twice.
    if (isReportUnderWay()) {
        qCDebug(lcClientStatusReportingNetwork) << "Skipped sending client status report because one is under way";
        return;
    }

    // Unsigned on purpose: a last report stamped in the future does not hold reports back.
    const auto lastSent = _database->getLastSentReportTimestamp();
    // Example: with the last report 23 hours ago, 82800000 < 86400000 and the report is skipped.
    // At exactly 24 hours the difference equals the interval, and the report goes.
    if (nowMs() - lastSent < repordSendIntervalMs) {
        qCDebug(lcClientStatusReportingNetwork) << "Skipped sending client status report because interval is not met";
        return;
    }

    // These exact records are captured for the reply below, so only they can leave the queue.
    const auto records = _database->getClientStatusReportingRecords();
    const auto report = prepareReport(records);
    // The report is empty only for an empty record list; otherwise prepareReport always returns
    // the four category keys.
    if (report.isEmpty()) {
        qCDebug(lcClientStatusReportingNetwork) << "Skipped sending client status report because no records are queued";
        return;
    }

    // The records were read but nothing was sent; they stay queued and the next tick tries again.
    if (!_account) {
        return;
    }
    auto job = new JsonApiJob(_account->sharedFromThis(), diagnosticsPath);
    job->setBody(QJsonDocument(QJsonObject::fromVariantMap(report)));
    job->setVerb(SimpleApiJob::Verb::Put);
    // The QPointer lets the reply handler tell whether the job still exists before it asks for the
    // job's reply.
    const QPointer<JsonApiJob> guard(job);
    // records is captured by value, so a successful reply deletes exactly what was sent and not
    // rows queued meanwhile.
    connect(job, &JsonApiJob::jsonReceived, this, [this, guard, records](const QJsonDocument &json, int statusCode) {
        // The job passes a null document both for a reply that never arrived whole and for one
        // that was no JSON; neither tells that the server took the report.
        const bool requestFailed = json.isNull() || !guard || !guard->reply()
            || guard->reply()->error() != QNetworkReply::NoError;
        handleReply(json, statusCode, requestFailed, records);
    });
    // Set before start so that isReportUnderWay holds for the whole request; handleReply clears
    // it.
    _reportJob = job;
    job->start();
}

void ClientStatusReportingNetwork::handleReply(const QJsonDocument &json, int statusCode, bool requestFailed,
    const QList<ClientStatusReportingRecord> &reported)
{
    // Cleared first, so every return path below lets the next tick send again.
    _reportJob.clear();
    // A non-success HTTP code returns without a log. The records and the timestamp stay as they
    // were, so the tick two minutes later retries.
    if (!isSuccessCode(statusCode)) {
        return;
    }
    if (requestFailed) {
        qCWarning(lcClientStatusReportingNetwork) << "Client status report did not reach the server, statusCode:"
                                                  << statusCode;
        return;
    }
    // Walks ocs.meta.statuscode. Any missing level yields an empty object, and the final toInt()
    // gives 0.
    const auto codeFromJson = json.object()
                                  .value(QLatin1String("ocs"))
                                  .toObject()
                                  .value(QLatin1String("meta"))
                                  .toObject()
                                  .value(QLatin1String("statuscode"))
                                  .toInt();
    if (!isSuccessCode(codeFromJson)) {
        qCWarning(lcClientStatusReportingNetwork) << "Received error when sending client status report statusCode:"
                                                  << statusCode << "codeFromJson:" << codeFromJson;
        return;
    }
    reportToServerSentSuccessfully(reported);
}

void ClientStatusReportingNetwork::reportToServerSentSuccessfully(const QList<ClientStatusReportingRecord> &reported)
{
    qCInfo(lcClientStatusReportingNetwork) << "Succesfully sent client status report";
    // The timestamp is stamped even when deletion fails, so the next report waits a full interval
    // either way, and any records not deleted go out again with it.
    if (!_database->deleteClientStatusReportingRecords(reported)) {
        qCWarning(lcClientStatusReportingNetwork) << "Could not delete records after sending the report";
    }
    _database->setLastSentReportTimestamp(nowMs());
}

QVariantMap ClientStatusReportingNetwork::prepareReport() const
{
    return prepareReport(_database->getClientStatusReportingRecords());
}

QVariantMap ClientStatusReportingNetwork::prepareReport(const QList<ClientStatusReportingRecord> &records)
{
    if (records.isEmpty()) {
        return {};
    }

    const auto syncConflicts = QStringLiteral("sync_conflicts");
    const auto problems = QStringLiteral("problems");
    const auto virusDetected = QStringLiteral("virus_detected");
    const auto e2eeErrors = QStringLiteral("e2ee_errors");
    const auto count = QStringLiteral("count");
    const auto oldest = QStringLiteral("oldest");

    // All four keys are present from the start, so a category with no records is sent as an empty
    // map.
    QVariantMap report {
        { syncConflicts, QVariantMap() },
        { problems, QVariantMap() },
        { virusDetected, QVariantMap() },
        { e2eeErrors, QVariantMap() },
    };
    QHash<QString, QVariantMap> categories;

    for (const auto &record : records) {
        // record.status is cast without a range check. A value outside the enum's cases ends in
        // classifyStatus's warning and an empty name, and the record is left out.
        const auto category = QString::fromLatin1(classifyStatus(static_cast<ClientStatusReportingStatus>(record.status)));
        if (category.isEmpty()) {
            qCWarning(lcClientStatusReportingNetwork) << "Could not classify status:" << record.status;
            continue;
        }
        auto &entries = categories[category];
        // Problems are keyed by record name, each with its own count and oldest. A second record
        // with the same name replaces the first.
        if (category == problems) {
            entries.insert(QString::fromUtf8(record.name),
                QVariantMap { { count, QVariant::fromValue(record.count) }, { oldest, QVariant::fromValue(record.lastOccurrence) } });
        } else {
            // The other categories keep one running total: records with counts 2 and 3 give count
            // 5. oldest is overwritten each time, so it ends as the lastOccurrence of the
            // category's last record in list order.
            const auto previous = entries.value(count).toULongLong();
            entries.insert(count, QVariant::fromValue(previous + record.count));
            entries.insert(oldest, QVariant::fromValue(record.lastOccurrence));
        }
        // The category's map is re-inserted after every record, so the report always holds its
        // latest copy.
        report.insert(category, entries);
    }
    return report;
}

QByteArray ClientStatusReportingNetwork::classifyStatus(ClientStatusReportingStatus status)
{
    switch (status) {
    case DownloadError_ConflictCaseClash:
    case DownloadError_ConflictInvalidCharacters:
        return QByteArrayLiteral("sync_conflicts");
    case DownloadError_ServerError:
    case DownloadError_VirtualFileHydrationFailure:
    case UploadError_ServerError:
        return QByteArrayLiteral("problems");
    case E2EeError_General:
        return QByteArrayLiteral("e2ee_errors");
    case UploadResult_VirusDetected:
        return QByteArrayLiteral("virus_detected");
    // Count is no real status and falls through to the warning below.
    case Count:
        break;
    }
    qCWarning(lcClientStatusReportingNetwork) << "Invalid status:" << static_cast<int>(status);
    return {};
}

} // namespace TWC

#include "moc_clientstatusreportingnetwork.cpp"
