// How a finished item is classified, reported and kept in the error blacklist: the
// classifiers, real server failures, the growing pauses and their bounds, forgiveness after a
// success, restorations, and errors during an abort.

#include "childprocess.h"
#include "logcapture.h"
#include "propagationrun.h"
#include "propagation/propagaterootdirectory.h"
#include "scriptedjob.h"
#include "synctestcase.h"
#include "waiting.h"

#include <QDateTime>
#include <QTest>

using namespace TWC;
using TestUtils::PropagationRun;

namespace {

// Maps a status name such as "NormalError" to the enum through Qt's meta-enum; keyToValue returns
// -1 for an unknown name, and that value is cast as it is.
SyncFileItem::Status statusFromName(const QString &name)
{
    return static_cast<SyncFileItem::Status>(QMetaEnum::fromType<SyncFileItem::Status>().keyToValue(qPrintable(name)));
}

// A 503 body whose message announces maintenance; classifyError turns it into FatalError.
const QByteArray maintenanceBody = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:error xmlns:d=\"DAV:\" "
                                   "xmlns:s=\"http://sabredav.org/ns\">\n<s:exception>Sabre\\DAV\\Exception\\"
                                   "ServiceUnavailable</s:exception>\n<s:message>System in maintenance mode.</s:message>\n</d:error>";
// The same exception type but a storage message; it stays NormalError, so the item is blacklisted
// rather than stopping the run.
const QByteArray storageBody = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:error xmlns:d=\"DAV:\" "
                               "xmlns:s=\"http://sabredav.org/ns\">\n<s:exception>Sabre\\DAV\\Exception\\"
                               "ServiceUnavailable</s:exception>\n<s:message>Storage is temporarily not available</s:message>\n</d:error>";

// Defaults describe a plain NormalError that sets no another-sync flag; each row overrides only
// what differs.
struct ClassifyRow
{
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
    int httpCode = 0;
    QByteArray body {};
    QString status = QStringLiteral("NormalError");
    bool anotherSyncNeeded = false;
};

// status is what the job finishes with, pauses holds the expected _ignoreDuration after each
// failure in a row, and reported holds the status the completion shows each time.
struct PauseRow
{
    int httpCode = 0;
    QString status {};
    // one per failure in a row
    QList<qint64> pauses {};
    QStringList reported {};
};

// category is an int so rows compare it directly with the completion's category cast to int;
// runStatus is the status of the whole run.
struct ServerFailureRow
{
    // 0: the connection drops
    int faultStatus = 0;
    QByteArray body {};
    QString status = QStringLiteral("NormalError");
    // Category of the completion as int; only the dropped-connection row expects NetworkError.
    int category = int(ErrorCategory::GenericError);
    // -1: no blacklist entry
    qint64 ignoreDuration = 0;
    bool anotherSyncNeeded = false;
    QString runStatus = QStringLiteral("NormalError");
};

} // namespace

// Registers the row types so QFETCH can carry them.
Q_DECLARE_METATYPE(ClassifyRow)
Q_DECLARE_METATYPE(PauseRow)
Q_DECLARE_METATYPE(ServerFailureRow)

class TestItemCompletion : public TestUtils::SyncTestCase
{
    Q_OBJECT

    // One run with one scripted job that ends as given; answers the reported item.
    PropagationRun::Completed runOnce(const std::function<void(SyncFileItem &)> &prepare, SyncFileItem::Status status,
        const QString &error = QStringLiteral("failed"))
    {
        // runOnce starts an empty run, then appends a ScriptedJob that finishes inside start()
        // with the given status; prepare edits the item before it is queued.
        PropagationRun run(*_fixture);
        run.start({});
        auto *job = new ScriptedJob(&run.propagator(), QStringLiteral("f.txt"));
        prepare(*job->_item);
        job->finishAtOnce = status;
        job->finishError = error;
        run.propagator().rootJob()->appendJob(job);
        if (!run.waitFinished()) {
            // On a time-out it returns a default Completed whose item is null, which callers check
            // with QVERIFY(completed.item).
            return {};
        }
        return run.completedItem(QStringLiteral("f.txt"));
    }

private slots:
    void testClassifyError_data()
    {
        QTest::addColumn<ClassifyRow>("row");

        // A connection dropped by the peer stays NormalError, while refused, time-out and proxy
        // failures stop the run as FatalError.
        QTest::newRow("dropped connection") << ClassifyRow{.networkError = QNetworkReply::RemoteHostClosedError};
        QTest::newRow("connection refused")
            << ClassifyRow{.networkError = QNetworkReply::ConnectionRefusedError, .status = "FatalError"};
        QTest::newRow("time-out") << ClassifyRow{.networkError = QNetworkReply::TimeoutError, .status = "FatalError"};
        QTest::newRow("proxy")
            << ClassifyRow{.networkError = QNetworkReply::ProxyNotFoundError, .status = "FatalError"};
        QTest::newRow("403") << ClassifyRow{.networkError = QNetworkReply::ContentAccessDenied, .httpCode = 403};
        QTest::newRow("404") << ClassifyRow{.networkError = QNetworkReply::ContentNotFoundError, .httpCode = 404};
        QTest::newRow("409") << ClassifyRow{.networkError = QNetworkReply::ContentConflictError, .httpCode = 409};
        // 412 is a SoftError, which is retried and not counted as a hard failure.
        QTest::newRow("412")
            << ClassifyRow{.networkError = QNetworkReply::UnknownContentError, .httpCode = 412, .status = "SoftError"};
        // 423 is FileLocked and the only row that asks for another sync.
        QTest::newRow("423") << ClassifyRow{.networkError = QNetworkReply::UnknownContentError, .httpCode = 423,
            .status = "FileLocked", .anotherSyncNeeded = true};
        QTest::newRow("503 maintenance") << ClassifyRow{.networkError = QNetworkReply::ServiceUnavailableError,
            .httpCode = 503, .body = maintenanceBody, .status = "FatalError"};
        QTest::newRow("503 storage") << ClassifyRow{.networkError = QNetworkReply::ServiceUnavailableError,
            .httpCode = 503, .body = storageBody};
        QTest::newRow("503 plain")
            << ClassifyRow{.networkError = QNetworkReply::ServiceUnavailableError, .httpCode = 503};
        QTest::newRow("507") << ClassifyRow{.networkError = QNetworkReply::UnknownServerError, .httpCode = 507};
    }

    void testClassifyError()
    {
        QFETCH(ClassifyRow, row);
        bool another = false;
        // Called twice, once with a flag to set and once with nullptr; both calls must give the
        // same status.
        QCOMPARE(PropagationRun::statusName(
                     classifyError(row.networkError, row.httpCode, &another, row.body)),
            row.status);
        QCOMPARE(another, row.anotherSyncNeeded);
        // Without a flag to set the answer is the same.
        QCOMPARE(PropagationRun::statusName(classifyError(row.networkError, row.httpCode,
                     nullptr, row.body)),
            row.status);
    }

    void testErrorCategory_data()
    {
        QTest::addColumn<int>("networkError");
        QTest::addColumn<int>("category");

        // Two rows pass the raw values 12 and 500, cast to the enum; the expected category for
        // both is NoError.
        const QList<QPair<QNetworkReply::NetworkError, ErrorCategory>> rows{
            { QNetworkReply::NoError, ErrorCategory::NoError },
            { QNetworkReply::RemoteHostClosedError, ErrorCategory::NetworkError },
            { QNetworkReply::TemporaryNetworkFailureError, ErrorCategory::NetworkError },
            { QNetworkReply::ConnectionRefusedError, ErrorCategory::GenericError },
            { QNetworkReply::InsecureRedirectError, ErrorCategory::GenericError },
            { QNetworkReply::UnknownNetworkError, ErrorCategory::GenericError },
            { QNetworkReply::ProxyAuthenticationRequiredError, ErrorCategory::GenericError },
            { QNetworkReply::UnknownProxyError, ErrorCategory::GenericError },
            { QNetworkReply::ContentGoneError, ErrorCategory::GenericError },
            { QNetworkReply::UnknownContentError, ErrorCategory::GenericError },
            { QNetworkReply::ProtocolFailure, ErrorCategory::GenericError },
            { QNetworkReply::ServiceUnavailableError, ErrorCategory::GenericError },
            { QNetworkReply::UnknownServerError, ErrorCategory::GenericError },
            { static_cast<QNetworkReply::NetworkError>(12), ErrorCategory::NoError },
            { static_cast<QNetworkReply::NetworkError>(500), ErrorCategory::NoError },
        };
        for (const auto &row : rows) {
            // Rows are named by the numeric value of the network error.
            QTest::addRow("%d", int(row.first)) << int(row.first) << int(row.second);
        }
    }

    void testErrorCategory()
    {
        QFETCH(int, networkError);
        QFETCH(int, category);
        QCOMPARE(int(PropagatorJob::errorCategoryFromNetworkError(static_cast<QNetworkReply::NetworkError>(networkError))),
            category);
    }

    void testServerFailures_data()
    {
        QTest::addColumn<ServerFailureRow>("row");

        // 25 is the pause in seconds after a first failure; every row with an entry has retry
        // count 1.
        QTest::newRow("403") << ServerFailureRow{.faultStatus = 403, .ignoreDuration = 25};
        QTest::newRow("404") << ServerFailureRow{.faultStatus = 404, .ignoreDuration = 25};
        QTest::newRow("409") << ServerFailureRow{.faultStatus = 409, .ignoreDuration = 25};
        QTest::newRow("412") << ServerFailureRow{.faultStatus = 412, .status = "SoftError", .runStatus = "SoftError"};
        // A lock gets no entry and asks for another sync, and the run as a whole still ends as
        // Success.
        QTest::newRow("423") << ServerFailureRow{.faultStatus = 423, .status = "FileLocked", .ignoreDuration = -1,
            .anotherSyncNeeded = true, .runStatus = "Success"};
        // Maintenance stops the run with FatalError and leaves no entry.
        QTest::newRow("503 maintenance") << ServerFailureRow{.faultStatus = 503, .body = maintenanceBody,
            .status = "FatalError", .ignoreDuration = -1, .runStatus = "FatalError"};
        QTest::newRow("503 storage") << ServerFailureRow{.faultStatus = 503, .body = storageBody, .ignoreDuration = 25};
        QTest::newRow("507") << ServerFailureRow{.faultStatus = 507, .ignoreDuration = 25};
        // faultStatus 0 drops the connection: the item gets HTTP code 0, NetworkError category and
        // no entry.
        QTest::newRow("dropped connection")
            << ServerFailureRow{.category = int(ErrorCategory::NetworkError), .ignoreDuration = -1};
    }

    void testServerFailures()
    {
        QFETCH(ServerFailureRow, row);
        // The file exists on the server, so only the injected fault makes the GET fail.
        QVERIFY(_fixture->serverWrite(QStringLiteral("f.txt"), "data"));
        TestUtils::TestServer::Fault fault;
        fault.method = "GET";
        // The WebDAV path of the user's file, matched exactly so no other request hits the fault.
        fault.path = QStringLiteral("/remote.php/dav/files/%1/f.txt").arg(_fixture->user());
        fault.match = TestUtils::TestServer::Fault::Match::Exact;
        if (row.faultStatus) {
            fault.status = row.faultStatus;
            fault.body = row.body;
            fault.headers = { { "Content-Type", "application/xml; charset=utf-8" } };
        } else {
            // Qt sends once more after a connection closed without an answer.
            fault.drop = true;
            fault.count = 2;
        }
        QVERIFY(_fixture->server().injectFault(fault));

        PropagationRun run(*_fixture);
        run.start({});
        // RequestJob sends a real GET and classifies the answer through classifyError, as the
        // library's jobs do.
        run.propagator().rootJob()->appendJob(new RequestJob(&run.propagator(), ScriptedJob::makeItem(QStringLiteral("f.txt"))));
        QVERIFY(run.waitFinished());

        const auto completed = run.completedItem(QStringLiteral("f.txt"));
        QVERIFY(completed.item);
        QCOMPARE(PropagationRun::statusName(completed.status), row.status);
        QCOMPARE(int(completed.category), row.category);
        QVERIFY(!completed.errorString.isEmpty());
        // The completion keeps the HTTP status of the fault; the dropped connection leaves it at
        // 0.
        QCOMPARE(completed.item->_httpErrorCode, quint16(row.faultStatus));
        QCOMPARE(run.propagator()._anotherSyncNeeded, row.anotherSyncNeeded);
        QCOMPARE(PropagationRun::statusName(run.finishedStatus()), row.runStatus);

        const auto entry = _fixture->journal().errorBlacklistEntry(QStringLiteral("f.txt"));
        // -1 stands for "no valid entry", so one comparison covers both cases.
        QCOMPARE(entry.isValid() ? entry._ignoreDuration : -1, row.ignoreDuration);
        if (entry.isValid()) {
            QCOMPARE(entry._retryCount, 1);
            QCOMPARE(entry._errorString, completed.errorString);
            // 507 is stored as InsufficientRemoteStorage; every other blacklisted row is Normal.
            QCOMPARE(entry._errorCategory, row.faultStatus == 507 ? SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage
                                                              : SyncJournalErrorBlacklistRecord::Normal);
        }
    }

    void testGrowingPause_data()
    {
        QTest::addColumn<PauseRow>("row");

        // Each pause is five times the last, starting at 25: 25, 125, 625, 3125, 15625, 78125; the
        // next, 390625, is capped at 86400. Only the first failure shows NormalError, and later
        // ones show BlacklistedError.
        QTest::newRow("server error") << PauseRow{.httpCode = 500, .status = "NormalError",
            .pauses = {25, 125, 625, 3125, 15625, 78125, 86400, 86400},
            .reported = {"NormalError", "BlacklistedError", "BlacklistedError", "BlacklistedError", "BlacklistedError",
                "BlacklistedError", "BlacklistedError", "BlacklistedError"}};
        // 403 is capped at an hour: 3125 × 5 = 15625 goes down to 3600.
        QTest::newRow("firewall stops at an hour") << PauseRow{.httpCode = 403, .status = "NormalError",
            .pauses = {25, 125, 625, 3125, 3600, 3600},
            .reported = {"NormalError", "BlacklistedError", "BlacklistedError", "BlacklistedError", "BlacklistedError",
                "BlacklistedError"}};
        // 413 and 415 start at the full day instead of growing from 25.
        QTest::newRow("too large waits a day at once") << PauseRow{.httpCode = 413, .status = "NormalError",
            .pauses = {86400, 86400}, .reported = {"NormalError", "BlacklistedError"}};
        QTest::newRow("unsupported type waits a day at once")
            << PauseRow{.httpCode = 415, .status = "NormalError", .pauses = {86400}, .reported = {"NormalError"}};
        // A SoftError never pauses, but once an entry exists the next failure is reported as
        // NormalError.
        QTest::newRow("soft error escalates") << PauseRow{.httpCode = 412, .status = "SoftError", .pauses = {0, 0, 0},
            .reported = {"SoftError", "NormalError", "NormalError"}};
    }

    void testGrowingPause()
    {
        QFETCH(PauseRow, row);
        // Captures the propagator's log category to check the "blacklisting " message.
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.propagator"));
        for (int i = 0; i < row.pauses.size(); ++i) {
            const auto completed = runOnce(
                [&row, i](SyncFileItem &item) {
                    item._httpErrorCode = static_cast<quint16>(row.httpCode);
                    // From the second failure on, discovery found the expired entry.
                    item._hasBlacklistEntry = i > 0;
                },
                statusFromName(row.status));
            QVERIFY(completed.item);
            QCOMPARE(PropagationRun::statusName(completed.status), row.reported.at(i));
            const auto entry = _fixture->journal().errorBlacklistEntry(QStringLiteral("f.txt"));
            // The retry count grows by one on each run in a row.
            QCOMPARE(entry._retryCount, i + 1);
            // Each run's pause is read back from the journal entry.
            QCOMPARE(entry._ignoreDuration, row.pauses.at(i));
        }
        if (row.reported.contains(QStringLiteral("BlacklistedError"))) {
            QVERIFY(log.contains(QStringLiteral("blacklisting ")));
        }
    }

    void testLocalErrorLeavesNoEntry()
    {
        SyncJournalErrorBlacklistRecord old;
        old._path = QStringLiteral("f.txt");
        old._retryCount = 2;
        old._ignoreDuration = 125;
        old._errorString = QStringLiteral("earlier");
        old._lastTryModtime = TestUtils::SyncFixture::defaultMtime;
        // A last try at the current time with a pause of 125 keeps this old entry active when the
        // run starts.
        old._lastTryTime = QDateTime::currentSecsSinceEpoch();
        _fixture->journal().setErrorBlacklistEntry(old);

        // A local failure (no server answer) is not a reason to wait; the old entry goes.
        const auto completed = runOnce([](SyncFileItem &) {}, SyncFileItem::NormalError, QStringLiteral("Permission denied"));
        // The reported status stays NormalError; only the journal entry differs between the two
        // runs.
        QCOMPARE(completed.status, SyncFileItem::NormalError);
        QVERIFY(!_fixture->journal().errorBlacklistEntry(QStringLiteral("f.txt")).isValid());

        // Unless the job says such a failure may wait.
        const auto marked = runOnce([](SyncFileItem &item) { item._errorMayBeBlacklisted = true; },
            SyncFileItem::NormalError, QStringLiteral("Permission denied"));
        QCOMPARE(marked.status, SyncFileItem::NormalError);
        // With _errorMayBeBlacklisted set, the same local failure gets a first-failure pause of
        // 25.
        QCOMPARE(_fixture->journal().errorBlacklistEntry(QStringLiteral("f.txt"))._ignoreDuration, qint64(25));
    }

    void testSuccessForgives_data()
    {
        QTest::addColumn<bool>("hasBlacklistEntry");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("entriesKept");

        // A success or a restoration removes entries only when discovery flagged the item as
        // having one.
        QTest::newRow("success with an entry") << true << "Success" << false;
        QTest::newRow("restoration with an entry") << true << "Restoration" << false;
        QTest::newRow("success, discovery saw no entry") << false << "Success" << true;
        // An ignored item is no success, so its entries stay.
        QTest::newRow("ignored with an entry") << true << "FileIgnored" << true;
    }

    void testSuccessForgives()
    {
        QFETCH(bool, hasBlacklistEntry);
        QFETCH(QString, status);
        QFETCH(bool, entriesKept);
        // Entries exist under the current path and under _originalFile, so the test shows
        // forgiveness clears both names.
        for (const auto &path : { QStringLiteral("f.txt"), QStringLiteral("old.txt") }) {
            SyncJournalErrorBlacklistRecord entry;
            entry._path = path;
            entry._retryCount = 1;
            entry._ignoreDuration = 25;
            entry._lastTryModtime = TestUtils::SyncFixture::defaultMtime;
            entry._lastTryTime = QDateTime::currentSecsSinceEpoch();
            _fixture->journal().setErrorBlacklistEntry(entry);
        }
        runOnce(
            [hasBlacklistEntry](SyncFileItem &item) {
                item._originalFile = QStringLiteral("old.txt");
                item._hasBlacklistEntry = hasBlacklistEntry;
            },
            statusFromName(status), QString());
        QCOMPARE(_fixture->journal().errorBlacklistEntry(QStringLiteral("f.txt")).isValid(), entriesKept);
        QCOMPARE(_fixture->journal().errorBlacklistEntry(QStringLiteral("old.txt")).isValid(), entriesKept);
    }

    void testRestoration_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("reported");
        QTest::addColumn<QString>("errorString");

        // A job with a restore message reports Success or Conflict as Restoration, with the
        // restore message as error.
        QTest::newRow("restored") << "Success" << "Restoration" << "Not allowed to remove";
        QTest::newRow("restored with conflict") << "Conflict" << "Restoration" << "Not allowed to remove";
        // A failed restoration keeps its status and joins both messages as "msg; Restoration
        // Failed: error".
        QTest::newRow("restoring failed") << "NormalError" << "NormalError"
                                          << "Not allowed to remove; Restoration Failed: disk full";
    }

    void testRestoration()
    {
        QFETCH(QString, status);
        QFETCH(QString, reported);
        QFETCH(QString, errorString);
        PropagationRun run(*_fixture);
        run.start({});
        auto *job = new ScriptedJob(&run.propagator(), QStringLiteral("f.txt"));
        job->setRestoreJobMsg(QStringLiteral("Not allowed to remove"));
        // The getter must return what the setter stored before the job runs.
        QCOMPARE(job->restoreJobMsg(), QStringLiteral("Not allowed to remove"));
        run.propagator().rootJob()->appendJob(job);
        // No finishAtOnce here, so the job stays running until it is finished by hand below.
        QTRY_COMPARE_WITH_TIMEOUT(job->_state, PropagatorJob::Running, TestUtils::scaledMs(10000));
        job->finish(statusFromName(status), QStringLiteral("disk full"));
        QVERIFY(run.waitFinished());
        const auto completed = run.completedItem(QStringLiteral("f.txt"));
        QCOMPARE(PropagationRun::statusName(completed.status), reported);
        QCOMPARE(completed.errorString, errorString);
    }

    void testErrorsDuringAbortAreSoft_data()
    {
        QTest::addColumn<QString>("status");
        QTest::newRow("normal error") << "NormalError";
        QTest::newRow("fatal error") << "FatalError";
    }

    void testErrorsDuringAbortAreSoft()
    {
        QFETCH(QString, status);
        PropagationRun run(*_fixture);
        run.start({});
        auto *job = new ScriptedJob(&run.propagator(), QStringLiteral("f.txt"));
        // network puts the job on _activeJobList, where the propagator's abort finds it and calls
        // abort(Asynchronous).
        job->network = true;
        // The job does not emit abortFinished on its own, which keeps the abort under way while
        // the job finishes.
        job->answerAbortAtOnce = false;
        // Code 500, which outside an abort would earn a 25-second pause.
        job->_item->_httpErrorCode = 500;
        run.propagator().rootJob()->appendJob(job);
        QTRY_COMPARE_WITH_TIMEOUT(job->_state, PropagatorJob::Running, TestUtils::scaledMs(10000));

        run.propagator().abort();
        QTRY_COMPARE_WITH_TIMEOUT(job->asyncAborts, 1, TestUtils::scaledMs(10000));
        // The cut-off request ends while the abort is under way.
        job->finish(statusFromName(status), QStringLiteral("Operation canceled"));
        const auto completed = run.completedItem(QStringLiteral("f.txt"));
        // Both NormalError and FatalError are turned into SoftError because an abort is running.
        QCOMPARE(completed.status, SyncFileItem::SoftError);
        // Recorded, but the next run may try at once.
        QCOMPARE(_fixture->journal().errorBlacklistEntry(QStringLiteral("f.txt"))._ignoreDuration, qint64(0));
        // Only now does the job confirm its abort, which lets the run finish.
        emit job->abortFinished();
        QVERIFY(run.waitFinished());
        QCOMPARE(run.finishedCount(), 1);
        // The run finishes once, as NormalError, whichever status the item had.
        QCOMPARE(run.finishedStatus(), SyncFileItem::NormalError);
    }

    void testBlacklistBounds()
    {
        // One environment row with the expected pause after a first failure and after a 413.
        struct Row
        {
            QMap<QString, QString> environment;
            qint64 first; // pause after a first failure
            qint64 maximum; // pause after a 413
        };
        // Rows show the parsing and the bounds: a minimum below 25 is ignored, and "0x40" reads as
        // 64 and "0100" as 64, so the base is taken from the prefix. A maximum of 0 is ignored, a
        // maximum of 5 becomes 25, and a minimum of 500 over a maximum of 300 makes both 500.
        const QList<Row> rows{
            { {}, 25, 86400 },
            { { { "TALLOWIN_BLACKLIST_TIME_MIN", "10" } }, 25, 86400 },
            { { { "TALLOWIN_BLACKLIST_TIME_MIN", "100" } }, 100, 86400 },
            { { { "TALLOWIN_BLACKLIST_TIME_MIN", "0x40" } }, 64, 86400 },
            { { { "TALLOWIN_BLACKLIST_TIME_MAX", "0" } }, 25, 86400 },
            { { { "TALLOWIN_BLACKLIST_TIME_MAX", "5" } }, 25, 25 },
            { { { "TALLOWIN_BLACKLIST_TIME_MAX", "0100" } }, 25, 64 },
            { { { "TALLOWIN_BLACKLIST_TIME_MIN", "500" }, { "TALLOWIN_BLACKLIST_TIME_MAX", "300" } }, 500, 500 },
        };
        // Each row runs in a child process whose environment holds the bounds and the expected
        // results, passed on as TWC_TEST_FIRST and TWC_TEST_MAXIMUM; a failing row prints its
        // bound values.
        for (const auto &row : rows) {
            auto environment = row.environment;
            environment.insert(QStringLiteral("TWC_TEST_FIRST"), QString::number(row.first));
            environment.insert(QStringLiteral("TWC_TEST_MAXIMUM"), QString::number(row.maximum));
            QVERIFY2(TestUtils::runTestFunctionInChild(QStringLiteral("childBlacklistBounds"), environment,
                         { QStringLiteral("TALLOWIN_BLACKLIST_TIME_MIN"), QStringLiteral("TALLOWIN_BLACKLIST_TIME_MAX") }),
                qPrintable(QStringList(row.environment.values()).join(QLatin1Char(' '))));
        }
    }

    void childBlacklistBounds()
    {
        if (!TestUtils::inChildProcess()) {
            // Skipped in the parent, so it only runs with the environment the parent set up.
            QSKIP("runs in a child of testBlacklistBounds");
        }
        // A first 500 failure gives the lower bound.
        runOnce([](SyncFileItem &item) { item._httpErrorCode = 500; }, SyncFileItem::NormalError);
        QCOMPARE(_fixture->journal().errorBlacklistEntry(QStringLiteral("f.txt"))._ignoreDuration,
            qEnvironmentVariable("TWC_TEST_FIRST").toLongLong());
        // A 413 then takes the full pause, which the upper bound limits.
        runOnce([](SyncFileItem &item) { item._httpErrorCode = 413; }, SyncFileItem::NormalError);
        QCOMPARE(_fixture->journal().errorBlacklistEntry(QStringLiteral("f.txt"))._ignoreDuration,
            qEnvironmentVariable("TWC_TEST_MAXIMUM").toLongLong());
    }
};

// Builds main() without a GUI application.
QTEST_GUILESS_MAIN(TestItemCompletion)
#include "test_itemcompletion.moc"
