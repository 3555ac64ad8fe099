// The two requests of uploads against the loopback test server: a PUT with its body device
// and headers, and the poll job that follows an upload the server finishes on its own, with
// what each poll answer leaves in the item and in the journal's poll record.

#include "servertestcase.h"
#include "waiting.h"

#include "transfers/polljob.h"
#include "transfers/putfilejob.h"
#include "syncjournaldb.h"
#include "tempfolder.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace TWC;
using namespace NetworkFixture;

namespace {

// One row of the poll-answer table: the answer the server gives to the poll, and what the item and
// the journal's poll record should hold once the job has finished.
struct PollRow
{
    // 0: the server's own answer
    int httpStatus = 0;
    // Sent as the poll answer's body, with a JSON content type.
    QByteArray body {};
    // Rows that leave this out expect a plain NormalError.
    SyncFileItem::Status status = SyncFileItem::NormalError;
    // Compared as an int with the item's code, so rows that leave it at 0 expect no HTTP error
    // code on the item.
    int httpErrorCode = 0;
    // When empty, the test only requires some non-empty message on an item that did not succeed.
    QString errorString {};
    // Whether the journal still holds a poll record for the file after the job, read as a
    // non-empty poll path.
    bool recordKept = false;
};

} // namespace

// Needed so PollRow can be a QTest column and be read back with QFETCH.
Q_DECLARE_METATYPE(PollRow)

class TestUploadRequests : public ServerTestCase
{
    Q_OBJECT

    TestUtils::TempFolder _dir;
    // Created on first use by journal() and kept for the whole test case.
    std::unique_ptr<SyncJournalDb> _journal;

    // Returns an open, read-only buffer holding `data`. The caller owns it until it is moved into
    // a PUTFileJob.
    static std::unique_ptr<QIODevice> bufferOf(const QByteArray &data)
    {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(data);
        buffer->open(QIODevice::ReadOnly);
        return buffer;
    }

    // An asynchronous upload of `name`; its poll location, empty on failure.
    QString lazyUpload(const QString &name, const QByteArray &content)
    {
        // The TW-LazyOps header asks the server to finish the PUT on its own. Only a 202 carries
        // the job-status location; any other status gives an empty string, which callers reject
        // with QVERIFY.
        const auto r = _server->davRequest("PUT", _server->user(), name, content, { { "TW-LazyOps", "true" } });
        return r.status == 202 ? QString::fromUtf8(r.header("TW-JobStatus-Location")) : QString();
    }

    // One journal for the whole test case: the base class owns init() and cleanup().
    SyncJournalDb *journal()
    {
        // Made here rather than in init(), so it is not re-created for each test function.
        if (!_journal) {
            _journal = _dir.makeJournal(QStringLiteral("journal.db"));
        }
        return _journal.get();
    }

    // Scans every stored poll record for `path`. With no match, it returns a default PollInfo
    // whose empty _pollPath counts as "record dropped".
    SyncJournalDb::PollInfo pollInfoOf(const QString &path)
    {
        // Each call reads all records afresh, so it sees whatever the last job wrote.
        const auto infos = journal()->getPollInfos();
        for (const auto &info : infos) {
            if (info._path == path) {
                return info;
            }
        }
        return {};
    }

    // Runs a poll job for `item` on `location` to its end, with a poll record stored first.
    bool poll(const SyncFileItemPtr &item, const QString &location)
    {
        // The record is written before the job starts, so each test can see whether the job
        // removes it or leaves it. The size of 3 matches the three-byte bodies uploaded by the
        // tests.
        SyncJournalDb::PollInfo info;
        info._path = item->_file;
        info._pollPath = location;
        info._modtime = 1700000000;
        info._fileSize = 3;
        journal()->setPollInfo(info);
        // The job has no parent: it must delete itself after finishing, and waitForDeletion checks
        // that.
        auto job = new PollJob(_account, location, item, journal(), _dir.path(), nullptr);
        QSignalSpy finished(job, &PollJob::finishedSignal);
        job->start();
        // True only if the job finished exactly once within the scaled 30 seconds and was then
        // deleted.
        return finished.wait(TestUtils::scaledMs(30000)) && finished.count() == 1 && waitForDeletion(job);
    }

private slots:
    // Both forms of the target must reach the same WebDAV path, so the checks after the upload are
    // shared.
    void testPut_data()
    {
        QTest::addColumn<bool>("byUrl");
        QTest::newRow("path below the WebDAV root") << false;
        QTest::newRow("full URL") << true;
    }

    void testPut()
    {
        QFETCH(bool, byUrl);
        // TW-Total-Length repeats the body size. The server's copy is later compared byte for byte
        // with this content.
        const QByteArray content(200000, 'p');
        const QMap<QByteArray, QByteArray> headers{ { "X-TW-Mtime", "1700000000" }, { "TW-Total-Length", "200000" },
            { "Content-Type", "application/octet-stream" } };
        auto body = bufferOf(content);
        // A QPointer follows the device after its ownership has moved into the job, so the test
        // can see when it is destroyed.
        const QPointer<QIODevice> device(body.get());
        // Both constructors get chunk number 7, which chunkNumber() must report back.
        const auto job = byUrl
            ? new PUTFileJob(_account, QUrl(_server->davUrl().toString() + QStringLiteral("put.bin")), std::move(body),
                headers, 7, nullptr)
            : new PUTFileJob(_account, QStringLiteral("put.bin"), std::move(body), headers, 7, nullptr);
        QCOMPARE(job->device(), device.data());
        QCOMPARE(job->chunkNumber(), 7);
        QSignalSpy finished(job, &PUTFileJob::finishedSignal);
        QSignalSpy progress(job, &PUTFileJob::uploadProgress);
        int status = 0;
        QByteArray etag;
        // Runs while the signal is being emitted, before the job deletes itself, so the reply and
        // the device can still be read. The lambda's QVERIFY only returns from the lambda.
        connect(job, &PUTFileJob::finishedSignal, this, [&] {
            status = job->httpStatus();
            etag = job->reply()->rawHeader("ETag");
            // The body is closed but still there for whoever reads the result.
            QVERIFY(job->device() && !job->device()->isOpen());
        });
        job->start();
        QVERIFY(finished.wait(TestUtils::userWaitMs));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(status, 201);
        QVERIFY(!etag.isEmpty());
        QVERIFY(!progress.isEmpty());
        // At least one progress report must count all 200000 bytes as sent.
        QVERIFY(std::any_of(progress.cbegin(), progress.cend(), [](const QVariantList &p) { return p.at(0).toLongLong() == 200000; }));
        // The job and its body go together.
        QVERIFY(waitForDeletion(job));
        // The QPointer is null once the job is gone, so the job owned its body and destroyed it.
        QVERIFY(!device);

        // Both rows must give exactly one PUT, to the same path under alice's files.
        const auto requests = _server->recordedRequestsTo("PUT", QStringLiteral("/remote.php/dav/files/alice/put.bin"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().bodyLength, 200000);
        QCOMPARE(requests.first().header("X-TW-Mtime"), QByteArray("1700000000"));
        QCOMPARE(requests.first().header("TW-Total-Length"), QByteArray("200000"));
        QCOMPARE(requests.first().header("Content-Type"), QByteArray("application/octet-stream"));
        // The file the server stored must hold the whole body.
        QFile stored(_server->userDir() + QStringLiteral("/put.bin"));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), content);
    }

    // The job is never started; deleting it must still destroy the body it was given.
    void testJobDeletedBeforeSendingTakesItsBody()
    {
        auto body = bufferOf("abc");
        const QPointer<QIODevice> device(body.get());
        // Default headers and chunk number 0, since nothing is ever sent.
        delete new PUTFileJob(_account, QStringLiteral("never.bin"), std::move(body), {}, 0, nullptr);
        QVERIFY(!device);
    }

    // Of the error codes in a JSON body, 412 maps to SoftError, 423 to FileLocked and 500 to the
    // NormalError default. A body that is not JSON keeps the record; an HTTP 503 keeps it and a
    // 404 drops it.
    void testPollAnswers_data()
    {
        QTest::addColumn<PollRow>("row");

        // httpStatus is left at 0, so the real server answers and the upload finishes with code
        // 201.
        QTest::newRow("finished") << PollRow{.status = SyncFileItem::Success, .httpErrorCode = 201};
        QTest::newRow("failed with 412") << PollRow{.httpStatus = 200,
            .body = R"({"status":"error","errorCode":412,"errorMessage":"Changed"})", .status = SyncFileItem::SoftError,
            .httpErrorCode = 412, .errorString = QStringLiteral("Changed")};
        QTest::newRow("failed with 423") << PollRow{.httpStatus = 200,
            .body = R"({"status":"error","errorCode":423,"errorMessage":"Locked"})", .status = SyncFileItem::FileLocked,
            .httpErrorCode = 423, .errorString = QStringLiteral("Locked")};
        QTest::newRow("failed with 500") << PollRow{.httpStatus = 200,
            .body = R"({"status":"error","errorCode":500,"errorMessage":"Broken"})", .httpErrorCode = 500,
            .errorString = QStringLiteral("Broken")};
        QTest::newRow("not JSON") << PollRow{.httpStatus = 200, .body = "<html>nope</html>",
            .errorString = QStringLiteral("Invalid JSON reply from the poll URL"), .recordKept = true};
        QTest::newRow("HTTP 503 keeps the record")
            << PollRow{.httpStatus = 503, .body = "{}", .httpErrorCode = 503, .recordKept = true};
        QTest::newRow("HTTP 404 drops the record") << PollRow{.httpStatus = 404, .body = "{}", .httpErrorCode = 404};
    }

    void testPollAnswers()
    {
        QFETCH(PollRow, row);

        const auto location = lazyUpload(QStringLiteral("async.txt"), "abc");
        QVERIFY(!location.isEmpty());
        // A zero status injects nothing and lets the server's own poll answer through.
        if (row.httpStatus) {
            injectAnswer("GET", location, row.httpStatus, row.body, "application/json");
        }
        auto item = SyncFileItemPtr::create();
        item->_file = QStringLiteral("async.txt");
        // A stale etag, so the success row can check that the job replaced it with the server's.
        item->_etag = "old";
        QVERIFY(poll(item, location));

        QCOMPARE(item->_status, row.status);
        QCOMPARE(int(item->_httpErrorCode), row.httpErrorCode);
        if (!row.errorString.isEmpty()) {
            QCOMPARE(item->_errorString, row.errorString);
        } else if (row.status != SyncFileItem::Success) {
            QVERIFY(!item->_errorString.isEmpty());
        }
        // The record must be gone exactly when the row does not keep it.
        QCOMPARE(pollInfoOf(item->_file)._pollPath.isEmpty(), !row.recordKept);
        if (row.status == SyncFileItem::Success) {
            const auto entry = _server->listEntries(_server->user(), QStringLiteral("async.txt"), "0");
            QCOMPARE(entry.size(), 1);
            // The DAV etag comes quoted; the item holds it without quotes.
            QCOMPARE(item->_etag, entry.first().properties.value(QStringLiteral("{DAV:}getetag")).toUtf8().replace('"', ""));
            QCOMPARE(item->_fileId, entry.first().properties.value(QStringLiteral("{http://tallowin.org/ns}id")).toUtf8());
            QVERIFY(!item->_responseTimeStamp.isEmpty());
        }
    }

    // The location is taken relative to the server root, whatever path the account has, with
    // or without its leading slash; an answer that the job is still running makes it ask again.
    void testPollLocationAndRetry_data()
    {
        // True keeps the '/' that the server's location starts with; false strips it.
        QTest::addColumn<bool>("leadingSlash");
        QTest::newRow("absolute location") << true;
        QTest::newRow("relative location") << false;
    }

    void testPollLocationAndRetry()
    {
        QFETCH(bool, leadingSlash);
        // The server first answers that the job is still running, then the real result, hence two
        // GETs.
        QVERIFY(_server->setStartedPollAnswers(1));
        auto location = lazyUpload(QStringLiteral("later.txt"), "xyz");
        QVERIFY(location.startsWith(QLatin1Char('/')));
        // The account gets a path prefix after the upload; the poll must still reach the
        // job-status path at the server root.
        _account->setUrl(QUrl(_server->url().toString() + QStringLiteral("/some/prefix")));
        if (!leadingSlash) {
            location.remove(0, 1);
        }
        auto item = SyncFileItemPtr::create();
        item->_file = QStringLiteral("later.txt");
        QVERIFY(poll(item, location));
        QCOMPARE(item->_status, SyncFileItem::Success);
        QVERIFY(!item->_etag.isEmpty());
        // Matching by prefix counts every poll of this upload.
        const auto polls = _server->recordedRequests("GET", QStringLiteral("/remote.php/dav/job-status/"));
        QCOMPARE(polls.size(), 2);
    }

    void testPollJobDeletedWhileWaitingNeverPollsAgain()
    {
        // The "still running" answer comes once per location, as the witness's two GETs show.
        QVERIFY(_server->setStartedPollAnswers(1));
        const auto location = lazyUpload(QStringLiteral("gone.txt"), "g");
        // Uploaded after the first file so that its own retry is timed after the deleted job's
        // retry.
        const auto witnessLocation = lazyUpload(QStringLiteral("witness.txt"), "w");
        auto item = SyncFileItemPtr::create();
        item->_file = QStringLiteral("gone.txt");
        auto job = new PollJob(_account, location, item, journal(), _dir.path(), nullptr);
        job->start();
        // Once the job has its "started" answer, its retry is pending.
        QVERIFY(waitUntil([&] { return job->reply() && job->reply()->isFinished(); }));
        // Deleting the job here must cancel the retry that is waiting.
        delete job;

        // A second job asked later retries later: when it is done, the first one's retry
        // would have come.
        auto witnessItem = SyncFileItemPtr::create();
        witnessItem->_file = QStringLiteral("witness.txt");
        QVERIFY(poll(witnessItem, witnessLocation));
        QCOMPARE(witnessItem->_status, SyncFileItem::Success);
        // One "started" answer and one final answer for the witness.
        QCOMPARE(_server->recordedRequestsTo("GET", witnessLocation).size(), 2);
        // Only the first poll of the deleted job ever reached the server.
        QCOMPARE(_server->recordedRequestsTo("GET", location).size(), 1);
    }
};

// Runs without a GUI; the jobs only need the event loop.
QTEST_GUILESS_MAIN(TestUploadRequests)
#include "test_uploadrequests.moc"
