/*
 * Tests KeychainChunk jobs mostly through KeychainRecorder, which records every keychain call made
 * through KeychainSeam and can answer a call with an injected fault. One test writes to a real
 * keyring instead, to show that a large account value lands in one entry. The rest check key
 * naming (the account's current key against the legacy key), the retry after an unavailable
 * backend, the warnings logged for errors, the early finish of an empty value and auto-deletion.
 * initTestCase cuts the process-wide retry delay from 10000 ms to 100 ms, and every later test
 * runs with that shorter delay.
 */
#include "credsfixture.h"
#include "logcapture.h"
#include "waiting.h"

#include <QPointer>
#include <QSignalSpy>

using namespace TWC;
using namespace CredsFixture;
using Op = KeychainSeam::Operation;

namespace {

// One row of the retry test: the error injected on the first call, the error injected on any later
// call, the expected number of calls, and the error the job ends with.
struct RetryRow
{
    QKeychain::Error firstError = QKeychain::NoError;
    QKeychain::Error secondError = QKeychain::NoError;
    int attempts = 0;
    QKeychain::Error finalError = QKeychain::NoError;
};

} // namespace

// Lets QTest::addColumn and QFETCH carry RetryRow values.
Q_DECLARE_METATYPE(RetryRow)

class TestKeychainChunk : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;

private slots:
    void initTestCase()
    {
        // Points configuration into _home, which lives as long as the test object and so outlasts
        // every test.
        QVERIFY(setUpConfiguration(_home));
        QCOMPARE(KeychainSeam::unavailableRetryDelayMs(), 10000);
        // The default is checked first; with 100 ms the retry tests finish quickly.
        KeychainSeam::setUnavailableRetryDelayMs(100);
    }

    // A value far bigger than a keychain entry of some backends goes whole into one entry of
    // the account, and comes back whole.
    void testBigValueOfAnAccount()
    {
        if (!TestUtils::runInKeyring("testBigValueOfAnAccount")) {
            return;
        }
        auto account = makeAccount();
        QByteArray value(20000, Qt::Uninitialized);
        for (int i = 0; i < value.size(); ++i) {
            // Bytes vary with position, so a truncated or reordered copy would not compare equal.
            // For example, i = 300 gives 2100 + 1 = 2101, which char keeps as 53.
            value[i] = char(i * 7 + i / 256);
        }

        KeychainRecorder recorder;
        auto write = new KeychainChunk::WriteJob(account.data(), QStringLiteral("blob"), value);
        QVERIFY(write->exec());
        // A single write call, with the account's current key, holds all 20000 bytes.
        QCOMPARE(recorder.keys(Op::Write), QStringList { currentKey(QStringLiteral("blob")) });

        QByteArray stored;
        QCOMPARE(readEntry(currentKey(QStringLiteral("blob")), &stored), QKeychain::NoError);
        QCOMPARE(stored, value);
        // One entry only: the service holds exactly the one written here.
        QProcess search;
        // Lists every item whose server attribute is the application name; each item prints one
        // "attribute.user = " line, so the count of those lines is the number of entries.
        search.start(QStringLiteral("secret-tool"), { QStringLiteral("search"), QStringLiteral("--all"),
                                                        QStringLiteral("server"), QStringLiteral("Ostriva Fenwyke Next") });
        QVERIFY(search.waitForFinished(TestUtils::scaledMs(10000)));
        const QByteArray listing = search.readAllStandardOutput() + search.readAllStandardError();
        QVERIFY2(search.exitCode() == 0, listing.constData());
        QCOMPARE(listing.count("attribute.user = "), 1);
        QVERIFY2(listing.contains(currentKey(QStringLiteral("blob")).toUtf8()), listing.constData());

        // The third argument false selects the current key, not the legacy key.
        auto read = new KeychainChunk::ReadJob(account.data(), QStringLiteral("blob"), false);
        // Keeps the job alive after exec so that binaryData can be read; the test then deletes it
        // by hand.
        read->setAutoDelete(false);
        QSignalSpy finished(read, &KeychainChunk::ReadJob::finished);
        QVERIFY(read->exec());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(read->binaryData(), value);
        delete read;

        // The legacy flag reads the key without the account id: nothing there yet.
        auto legacy = new KeychainChunk::ReadJob(account.data(), QStringLiteral("blob"), true);
        QVERIFY(!legacy->exec());
        QCOMPARE(legacy->error(), QKeychain::EntryNotFound);
        QVERIFY(legacy->binaryData().isEmpty());
        QCOMPARE(recorder.keys(Op::Read).last(), legacyKey(QStringLiteral("blob")));
        QVERIFY(writeEntry(legacyKey(QStringLiteral("blob")), "old"));
        legacy = new KeychainChunk::ReadJob(account.data(), QStringLiteral("blob"), true);
        QVERIFY(legacy->exec());
        QCOMPARE(legacy->textData(), QStringLiteral("old"));

        // A legacy delete removes only the legacy entry, and the current entry stays until a
        // non-legacy delete.
        QVERIFY((new KeychainChunk::DeleteJob(account.data(), QStringLiteral("blob"), true))->exec());
        QCOMPARE(readEntry(legacyKey(QStringLiteral("blob"))), QKeychain::EntryNotFound);
        QCOMPARE(readEntry(currentKey(QStringLiteral("blob"))), QKeychain::NoError);
        QVERIFY((new KeychainChunk::DeleteJob(account.data(), QStringLiteral("blob"), false))->exec());
        QCOMPARE(readEntry(currentKey(QStringLiteral("blob"))), QKeychain::EntryNotFound);
    }

    // The application name is handed on but names nothing.
    void testAppNameLeavesTheKey()
    {
        KeychainRecorder recorder;
        auto account = makeAccount();
        auto job = new KeychainChunk::ReadJob(account.data(), QStringLiteral("entry"), false);
        job->setAppName(QStringLiteral("Other App"));
        // Results are ignored; only the keys recorded by the recorder matter.
        job->exec();
        auto raw = new KeychainChunk::DeleteJob(QStringLiteral("raw key"));
        raw->setAppName(QStringLiteral("Other App"));
        raw->exec();
        QCOMPARE(recorder.keys(Op::Read), QStringList { currentKey(QStringLiteral("entry")) });
        QCOMPARE(recorder.keys(Op::Delete), QStringList { QStringLiteral("raw key") });
    }

    void testMissingEntry()
    {
        // Reads fail with EntryNotFound. That logs one "Unable to read" warning but not the
        // generic "failed with" warning, and the single recorded call shows there is no retry.
        KeychainRecorder recorder(failing(Op::Read, QKeychain::EntryNotFound));
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.credentials.keychainchunk"));
        auto job = new KeychainChunk::ReadJob(QStringLiteral("nothing here"));
        QSignalSpy finished(job, &KeychainChunk::ReadJob::finished);
        QVERIFY(!job->exec());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(job->error(), QKeychain::EntryNotFound);
        QCOMPARE(log.count(QStringLiteral("Unable to read")), 1);
        QCOMPARE(log.count(QStringLiteral("ReadPasswordJob failed with")), 0);
        QCOMPARE(recorder.calls.size(), 1);
    }

    // A backend that is not there yet gets one more try after the delay; nothing is reported
    // in between. Other errors end the read at once.
    void testReadRetriesAnUnavailableBackendOnce_data()
    {
        QTest::addColumn<RetryRow>("row");

        // NoBackendAvailable and OtherError each lead to a second call, whose error ends the job;
        // AccessDenied ends it after one call, so that row's second error is never used.
        QTest::newRow("no backend, twice") << RetryRow{.firstError = QKeychain::NoBackendAvailable,
            .secondError = QKeychain::NoBackendAvailable, .attempts = 2, .finalError = QKeychain::NoBackendAvailable};
        QTest::newRow("other error, then missing") << RetryRow{.firstError = QKeychain::OtherError,
            .secondError = QKeychain::EntryNotFound, .attempts = 2, .finalError = QKeychain::EntryNotFound};
        QTest::newRow("access denied") << RetryRow{.firstError = QKeychain::AccessDenied,
            .secondError = QKeychain::NoError, .attempts = 1, .finalError = QKeychain::AccessDenied};
    }

    void testReadRetriesAnUnavailableBackendOnce()
    {
        QFETCH(RetryRow, row);

        TestUtils::LogCapture log(QStringLiteral("vantory.sync.credentials.keychainchunk"));
        auto account = makeAccount();
        auto job = new KeychainChunk::ReadJob(account.data(), QStringLiteral("entry"), false);
        job->setAutoDelete(false);
        QSignalSpy finished(job, &KeychainChunk::ReadJob::finished);
        // What had been reported when the retry started.
        int finishedAtRetry = -1;
        bool loggedAtRetry = false;
        // Called once for each keychain call with a zero-based index. At index 1, the retry, it
        // records whether finished had already been emitted and whether the retry message had
        // already been logged.
        KeychainRecorder recorder([&](const KeychainCall &, int index) {
            if (index == 1) {
                finishedAtRetry = int(finished.size());
                loggedAtRetry = log.contains(QStringLiteral("Backend unavailable (yet?) Retrying in a few seconds."));
            }
            return KeychainSeam::Fault { index == 0 ? row.firstError : row.secondError, QStringLiteral("injected") };
        });
        // start rather than exec, so that the retry timer runs in the event loop while the test
        // waits.
        job->start();
        TWC_TRY_COMPARE(finished.size(), 1);
        if (row.attempts == 2) {
            QCOMPARE(finishedAtRetry, 0);
            QVERIFY(loggedAtRetry);
        }
        // No further retry: one would have started by now.
        TestUtils::waitPastTimer(KeychainSeam::unavailableRetryDelayMs());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(recorder.calls.size(), row.attempts);
        QCOMPARE(job->error(), row.finalError);
        // One "Unable to read" warning for the whole job, whatever the number of attempts.
        QCOMPARE(log.count(QStringLiteral("Unable to read")), 1);
        delete job;
    }

    void testWriteAndDeleteErrors()
    {
        // Writes are denied and deletes fail with CouldNotDeleteEntry. Both carry "refused", which
        // becomes the job's errorString.
        KeychainRecorder recorder([](const KeychainCall &call, int) {
            return KeychainSeam::Fault { call.operation == Op::Write ? QKeychain::AccessDenied : QKeychain::CouldNotDeleteEntry,
                QStringLiteral("refused") };
        });
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.credentials.keychainchunk"));

        auto write = new KeychainChunk::WriteJob(QStringLiteral("k"), "value");
        QVERIFY(!write->exec());
        QCOMPARE(write->error(), QKeychain::AccessDenied);
        QCOMPARE(write->errorString(), QStringLiteral("refused"));
        QCOMPARE(log.count(QStringLiteral("Error while writing")), 1);
        // A failed write logs both the specific warning and the generic one.
        QCOMPARE(log.count(QStringLiteral("WritePasswordJob failed with")), 1);

        auto remove = new KeychainChunk::DeleteJob(QStringLiteral("k"));
        QVERIFY(!remove->exec());
        QCOMPARE(remove->error(), QKeychain::CouldNotDeleteEntry);
        QCOMPARE(log.count(QStringLiteral("Unable to delete")), 1);
        QCOMPARE(log.count(QStringLiteral("DeletePasswordJob failed with")), 1);

        // A missing entry is no reason for the second warning.
        KeychainRecorder missing(failing(Op::Delete, QKeychain::EntryNotFound));
        // Cleared after the second recorder is set up, so only the delete below is counted. That
        // delete sees EntryNotFound, as the zero count of the generic warning shows.
        log.clear();
        remove = new KeychainChunk::DeleteJob(QStringLiteral("k"));
        QVERIFY(!remove->exec());
        QCOMPARE(log.count(QStringLiteral("Unable to delete")), 1);
        QCOMPARE(log.count(QStringLiteral("DeletePasswordJob failed with")), 0);
    }

    void testEmptyValueIsNotWritten()
    {
        KeychainRecorder recorder;
        auto account = makeAccount();
        auto job = new KeychainChunk::WriteJob(account.data(), QStringLiteral("empty"), QByteArray());
        QSignalSpy finished(job, &KeychainChunk::WriteJob::finished);
        QVERIFY(job->exec());
        QCOMPARE(finished.size(), 1);
        // The job succeeds and finishes once without any keychain call.
        QVERIFY(recorder.calls.isEmpty());
    }

    void testAutoDelete()
    {
        KeychainRecorder recorder;
        // Both jobs are watched through QPointer. Only released keeps auto-delete, so it
        // disappears after finishing, while kept stays until the test deletes it.
        QPointer<KeychainChunk::ReadJob> kept = new KeychainChunk::ReadJob(QStringLiteral("k"));
        kept->setAutoDelete(false);
        QPointer<KeychainChunk::ReadJob> released = new KeychainChunk::ReadJob(QStringLiteral("k"));
        QSignalSpy keptDone(kept.data(), &KeychainChunk::ReadJob::finished);
        QSignalSpy releasedDone(released.data(), &KeychainChunk::ReadJob::finished);
        kept->start();
        released->start();
        TWC_TRY_VERIFY(keptDone.size() == 1 && releasedDone.size() == 1);
        // QTRY_VERIFY spins the event loop, so the deferred deletion of released can run.
        QTRY_VERIFY(!released);
        QVERIFY(kept);
        QCOMPARE(kept->error(), QKeychain::AccessDenied);
        delete kept;
    }
};

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestKeychainChunk)
#include "test_keychainchunk.moc"
