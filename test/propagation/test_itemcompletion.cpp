// How a finished item is classified, reported and kept in the error blacklist: the
// classifiers, real server failures, the growing pauses and their bounds, forgiveness after a
// success, restorations, and errors during an abort.

#include "childprocess.h"
#include "logcapture.h"
#include "propagationrun.h"
#include "propagation/propagaterootdirectory.h"
#include "scriptedjob.h"
#include "synctestcase.h"

#include <QDateTime>
#include <QTest>

using namespace TWC;
using TestUtils::PropagationRun;

namespace {

SyncFileItem::Status statusFromName(const QString &name)
{
    return static_cast<SyncFileItem::Status>(QMetaEnum::fromType<SyncFileItem::Status>().keyToValue(qPrintable(name)));
}

const QByteArray maintenanceBody = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:error xmlns:d=\"DAV:\" "
                                   "xmlns:s=\"http://sabredav.org/ns\">\n<s:exception>Sabre\\DAV\\Exception\\"
                                   "ServiceUnavailable</s:exception>\n<s:message>System in maintenance mode.</s:message>\n</d:error>";
const QByteArray storageBody = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:error xmlns:d=\"DAV:\" "
                               "xmlns:s=\"http://sabredav.org/ns\">\n<s:exception>Sabre\\DAV\\Exception\\"
                               "ServiceUnavailable</s:exception>\n<s:message>Storage is temporarily not available</s:message>\n</d:error>";

} // namespace

class TestItemCompletion : public TestUtils::SyncTestCase
{
    Q_OBJECT

    // One run with one scripted job that ends as given; answers the reported item.
    PropagationRun::Completed runOnce(const std::function<void(SyncFileItem &)> &prepare, SyncFileItem::Status status,
        const QString &error = QStringLiteral("failed"))
    {
        PropagationRun run(*_fixture);
        run.start({});
        auto *job = new ScriptedJob(&run.propagator(), QStringLiteral("f.txt"));
        prepare(*job->_item);
        job->finishAtOnce = status;
        job->finishError = error;
        run.propagator().rootJob()->appendJob(job);
        if (!run.waitFinished()) {
            return {};
        }
        return run.completedItem(QStringLiteral("f.txt"));
    }

private slots:
    void testClassifyError_data()
    {
        QTest::addColumn<int>("networkError");
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("anotherSyncNeeded");

        QTest::newRow("dropped connection") << int(QNetworkReply::RemoteHostClosedError) << 0 << QByteArray() << "NormalError" << false;
        QTest::newRow("connection refused") << int(QNetworkReply::ConnectionRefusedError) << 0 << QByteArray() << "FatalError" << false;
        QTest::newRow("time-out") << int(QNetworkReply::TimeoutError) << 0 << QByteArray() << "FatalError" << false;
        QTest::newRow("proxy") << int(QNetworkReply::ProxyNotFoundError) << 0 << QByteArray() << "FatalError" << false;
        QTest::newRow("403") << int(QNetworkReply::ContentAccessDenied) << 403 << QByteArray() << "NormalError" << false;
        QTest::newRow("404") << int(QNetworkReply::ContentNotFoundError) << 404 << QByteArray() << "NormalError" << false;
        QTest::newRow("409") << int(QNetworkReply::ContentConflictError) << 409 << QByteArray() << "NormalError" << false;
        QTest::newRow("412") << int(QNetworkReply::UnknownContentError) << 412 << QByteArray() << "SoftError" << false;
        QTest::newRow("423") << int(QNetworkReply::UnknownContentError) << 423 << QByteArray() << "FileLocked" << true;
        QTest::newRow("503 maintenance") << int(QNetworkReply::ServiceUnavailableError) << 503 << maintenanceBody << "FatalError" << false;
        QTest::newRow("503 storage") << int(QNetworkReply::ServiceUnavailableError) << 503 << storageBody << "NormalError" << false;
        QTest::newRow("503 plain") << int(QNetworkReply::ServiceUnavailableError) << 503 << QByteArray() << "NormalError" << false;
        QTest::newRow("507") << int(QNetworkReply::UnknownServerError) << 507 << QByteArray() << "NormalError" << false;
    }

    void testClassifyError()
    {
        QFETCH(int, networkError);
        QFETCH(int, httpCode);
        QFETCH(QByteArray, body);
        QFETCH(QString, status);
        QFETCH(bool, anotherSyncNeeded);
        bool another = false;
        QCOMPARE(PropagationRun::statusName(
                     classifyError(static_cast<QNetworkReply::NetworkError>(networkError), httpCode, &another, body)),
            status);
        QCOMPARE(another, anotherSyncNeeded);
        // Without a flag to set the answer is the same.
        QCOMPARE(PropagationRun::statusName(classifyError(static_cast<QNetworkReply::NetworkError>(networkError), httpCode,
                     nullptr, body)),
            status);
    }

    void testErrorCategory_data()
    {
        QTest::addColumn<int>("networkError");
        QTest::addColumn<int>("category");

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
        QTest::addColumn<int>("faultStatus"); // 0: the connection drops
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("category");
        QTest::addColumn<qint64>("ignoreDuration"); // -1: no blacklist entry
        QTest::addColumn<bool>("anotherSyncNeeded");
        QTest::addColumn<QString>("runStatus");

        const int generic = int(ErrorCategory::GenericError);
        QTest::newRow("403") << 403 << QByteArray() << "NormalError" << generic << qint64(25) << false << "NormalError";
        QTest::newRow("404") << 404 << QByteArray() << "NormalError" << generic << qint64(25) << false << "NormalError";
        QTest::newRow("409") << 409 << QByteArray() << "NormalError" << generic << qint64(25) << false << "NormalError";
        QTest::newRow("412") << 412 << QByteArray() << "SoftError" << generic << qint64(0) << false << "SoftError";
        QTest::newRow("423") << 423 << QByteArray() << "FileLocked" << generic << qint64(-1) << true << "Success";
        QTest::newRow("503 maintenance") << 503 << maintenanceBody << "FatalError" << generic << qint64(-1) << false << "FatalError";
        QTest::newRow("503 storage") << 503 << storageBody << "NormalError" << generic << qint64(25) << false << "NormalError";
        QTest::newRow("507") << 507 << QByteArray() << "NormalError" << generic << qint64(25) << false << "NormalError";
        QTest::newRow("dropped connection") << 0 << QByteArray() << "NormalError" << int(ErrorCategory::NetworkError)
                                            << qint64(-1) << false << "NormalError";
    }

    void testServerFailures()
    {
        QFETCH(int, faultStatus);
        QFETCH(QByteArray, body);
        QFETCH(QString, status);
        QFETCH(int, category);
        QFETCH(qint64, ignoreDuration);
        QFETCH(bool, anotherSyncNeeded);
        QFETCH(QString, runStatus);
        QVERIFY(_fixture->serverWrite(QStringLiteral("f.txt"), "data"));
        TestUtils::TestServer::Fault fault;
        fault.method = "GET";
        fault.path = QStringLiteral("/remote.php/dav/files/%1/f.txt").arg(_fixture->user());
        fault.match = TestUtils::TestServer::Fault::Match::Exact;
        if (faultStatus) {
            fault.status = faultStatus;
            fault.body = body;
            fault.headers = { { "Content-Type", "application/xml; charset=utf-8" } };
        } else {
            // Qt sends once more after a connection closed without an answer.
            fault.drop = true;
            fault.count = 2;
        }
        QVERIFY(_fixture->server().injectFault(fault));

        PropagationRun run(*_fixture);
        run.start({});
        run.propagator().rootJob()->appendJob(new RequestJob(&run.propagator(), ScriptedJob::makeItem(QStringLiteral("f.txt"))));
        QVERIFY(run.waitFinished());

        const auto completed = run.completedItem(QStringLiteral("f.txt"));
        QVERIFY(completed.item);
        QCOMPARE(PropagationRun::statusName(completed.status), status);
        QCOMPARE(int(completed.category), category);
        QVERIFY(!completed.errorString.isEmpty());
        QCOMPARE(completed.item->_httpErrorCode, quint16(faultStatus));
        QCOMPARE(run.propagator()._anotherSyncNeeded, anotherSyncNeeded);
        QCOMPARE(PropagationRun::statusName(run.finishedStatus()), runStatus);

        const auto entry = _fixture->journal().errorBlacklistEntry(QStringLiteral("f.txt"));
        QCOMPARE(entry.isValid() ? entry._ignoreDuration : -1, ignoreDuration);
        if (entry.isValid()) {
            QCOMPARE(entry._retryCount, 1);
            QCOMPARE(entry._errorString, completed.errorString);
            QCOMPARE(entry._errorCategory, faultStatus == 507 ? SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage
                                                              : SyncJournalErrorBlacklistRecord::Normal);
        }
    }

    void testGrowingPause_data()
    {
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QList<qint64>>("pauses"); // one per failure in a row
        QTest::addColumn<QStringList>("reported");

        QTest::newRow("server error")
            << 500 << "NormalError" << QList<qint64>{ 25, 125, 625, 3125, 15625, 78125, 86400, 86400 }
            << QStringList{ "NormalError", "BlacklistedError", "BlacklistedError", "BlacklistedError", "BlacklistedError",
                   "BlacklistedError", "BlacklistedError", "BlacklistedError" };
        QTest::newRow("firewall stops at an hour")
            << 403 << "NormalError" << QList<qint64>{ 25, 125, 625, 3125, 3600, 3600 }
            << QStringList{ "NormalError", "BlacklistedError", "BlacklistedError", "BlacklistedError", "BlacklistedError",
                   "BlacklistedError" };
        QTest::newRow("too large waits a day at once") << 413 << "NormalError" << QList<qint64>{ 86400, 86400 }
                                                       << QStringList{ "NormalError", "BlacklistedError" };
        QTest::newRow("unsupported type waits a day at once") << 415 << "NormalError" << QList<qint64>{ 86400 }
                                                              << QStringList{ "NormalError" };
        QTest::newRow("soft error escalates") << 412 << "SoftError" << QList<qint64>{ 0, 0, 0 }
                                              << QStringList{ "SoftError", "NormalError", "NormalError" };
    }

    void testGrowingPause()
    {
        QFETCH(int, httpCode);
        QFETCH(QString, status);
        QFETCH(QList<qint64>, pauses);
        QFETCH(QStringList, reported);
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.propagator"));
        for (int i = 0; i < pauses.size(); ++i) {
            const auto completed = runOnce(
                [httpCode, i](SyncFileItem &item) {
                    item._httpErrorCode = static_cast<quint16>(httpCode);
                    // From the second failure on, discovery found the expired entry.
                    item._hasBlacklistEntry = i > 0;
                },
                statusFromName(status));
            QVERIFY(completed.item);
            QCOMPARE(PropagationRun::statusName(completed.status), reported.at(i));
            const auto entry = _fixture->journal().errorBlacklistEntry(QStringLiteral("f.txt"));
            QCOMPARE(entry._retryCount, i + 1);
            QCOMPARE(entry._ignoreDuration, pauses.at(i));
        }
        if (reported.contains(QStringLiteral("BlacklistedError"))) {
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
        old._lastTryTime = QDateTime::currentSecsSinceEpoch();
        _fixture->journal().setErrorBlacklistEntry(old);

        // A local failure (no server answer) is not a reason to wait; the old entry goes.
        const auto completed = runOnce([](SyncFileItem &) {}, SyncFileItem::NormalError, QStringLiteral("Permission denied"));
        QCOMPARE(completed.status, SyncFileItem::NormalError);
        QVERIFY(!_fixture->journal().errorBlacklistEntry(QStringLiteral("f.txt")).isValid());

        // Unless the job says such a failure may wait.
        const auto marked = runOnce([](SyncFileItem &item) { item._errorMayBeBlacklisted = true; },
            SyncFileItem::NormalError, QStringLiteral("Permission denied"));
        QCOMPARE(marked.status, SyncFileItem::NormalError);
        QCOMPARE(_fixture->journal().errorBlacklistEntry(QStringLiteral("f.txt"))._ignoreDuration, qint64(25));
    }

    void testSuccessForgives_data()
    {
        QTest::addColumn<bool>("hasBlacklistEntry");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("entriesKept");

        QTest::newRow("success with an entry") << true << "Success" << false;
        QTest::newRow("restoration with an entry") << true << "Restoration" << false;
        QTest::newRow("success, discovery saw no entry") << false << "Success" << true;
        QTest::newRow("ignored with an entry") << true << "FileIgnored" << true;
    }

    void testSuccessForgives()
    {
        QFETCH(bool, hasBlacklistEntry);
        QFETCH(QString, status);
        QFETCH(bool, entriesKept);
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

        QTest::newRow("restored") << "Success" << "Restoration" << "Not allowed to remove";
        QTest::newRow("restored with conflict") << "Conflict" << "Restoration" << "Not allowed to remove";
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
        QCOMPARE(job->restoreJobMsg(), QStringLiteral("Not allowed to remove"));
        run.propagator().rootJob()->appendJob(job);
        QTRY_COMPARE_WITH_TIMEOUT(job->_state, PropagatorJob::Running, 10000);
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
        job->network = true;
        job->answerAbortAtOnce = false;
        job->_item->_httpErrorCode = 500;
        run.propagator().rootJob()->appendJob(job);
        QTRY_COMPARE_WITH_TIMEOUT(job->_state, PropagatorJob::Running, 10000);

        run.propagator().abort();
        QTRY_COMPARE_WITH_TIMEOUT(job->asyncAborts, 1, 10000);
        // The cut-off request ends while the abort is under way.
        job->finish(statusFromName(status), QStringLiteral("Operation canceled"));
        const auto completed = run.completedItem(QStringLiteral("f.txt"));
        QCOMPARE(completed.status, SyncFileItem::SoftError);
        // Recorded, but the next run may try at once.
        QCOMPARE(_fixture->journal().errorBlacklistEntry(QStringLiteral("f.txt"))._ignoreDuration, qint64(0));
        emit job->abortFinished();
        QVERIFY(run.waitFinished());
        QCOMPARE(run.finishedCount(), 1);
        QCOMPARE(run.finishedStatus(), SyncFileItem::NormalError);
    }

    void testBlacklistBounds()
    {
        struct Row
        {
            QMap<QString, QString> environment;
            qint64 first; // pause after a first failure
            qint64 maximum; // pause after a 413
        };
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
            QSKIP("runs in a child of testBlacklistBounds");
        }
        runOnce([](SyncFileItem &item) { item._httpErrorCode = 500; }, SyncFileItem::NormalError);
        QCOMPARE(_fixture->journal().errorBlacklistEntry(QStringLiteral("f.txt"))._ignoreDuration,
            qEnvironmentVariable("TWC_TEST_FIRST").toLongLong());
        runOnce([](SyncFileItem &item) { item._httpErrorCode = 413; }, SyncFileItem::NormalError);
        QCOMPARE(_fixture->journal().errorBlacklistEntry(QStringLiteral("f.txt"))._ignoreDuration,
            qEnvironmentVariable("TWC_TEST_MAXIMUM").toLongLong());
    }
};

QTEST_GUILESS_MAIN(TestItemCompletion)
#include "test_itemcompletion.moc"
