// The download request against the loopback test server: fresh and resumed bodies, the
// checks on ETag and range before anything is written, direct downloads, the bandwidth hooks,
// cut-off bodies and time-outs; the reply helpers; the temporary file name.

#include "servertestcase.h"
#include "waiting.h"

#include "transfers/getfilejob.h"
#include "transfers/replyhelpers.h"
#include "webdav/simplefilejob.h"

#include <QBuffer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TWC;
using namespace NetworkFixture;
using Fault = TestUtils::TestServer::Fault;

namespace {

// Each byte is drawn from 0 to 255 so any byte value can show up in a transfer.
QByteArray randomBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        data[i] = static_cast<char>(QRandomGenerator::global()->bounded(256));
    }
    return data;
}

// Filled from finishedSignal, because the job deletes itself afterwards and can no longer be
// asked.
struct Outcome
{
    bool finished = false;
    int finishedCount = 0;
    SyncFileItem::Status errorStatus = SyncFileItem::NoStatus;
    QString errorString;
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
    int httpStatus = 0;
    QByteArray etag;
    // -1 stays when the signal never came, so it cannot be mistaken for a resume at 0.
    qint64 resumeStart = -1;
    time_t lastModified = 0;
    // Whatever was left unread in the reply when the job finished, such as an error body.
    QByteArray remainingBody;
};

// A named pipe that nobody may open. Opening one for reading blocks until a writer comes, so
// a writer waits on it in a thread: whoever opens it releases that thread, which notes it
// before it closes its side (and so before the reader could see the end of the data).
class WatchedPipe
{
public:
    // mkfifo makes the pipe; the writer thread's open blocks until some reader opens the pipe, so
    // it only returns once someone has.
    explicit WatchedPipe(const QString &path)
        : _path(QFile::encodeName(path))
    {
        _made = mkfifo(_path.constData(), 0600) == 0;
        if (_made) {
            _writer = std::thread([this] {
                const int fd = ::open(_path.constData(), O_WRONLY);
                // Set right after open returns, before close, so a reader that opened the pipe is
                // seen before it could reach the end of the data.
                _opened = true;
                if (fd >= 0) {
                    ::close(fd);
                }
            });
        }
    }

    ~WatchedPipe()
    {
        if (_made) {
            // Opening the reading side without waiting releases the writer.
            const int fd = ::open(_path.constData(), O_RDONLY | O_NONBLOCK);
            // Join only after the non-blocking read open above; without that open the writer would
            // stay blocked in open and the join would never return.
            _writer.join();
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    [[nodiscard]] bool isMade() const { return _made; }
    [[nodiscard]] bool wasOpened() const { return _opened; }

private:
    QByteArray _path;
    bool _made = false;
    // Atomic because the writer thread sets it while the test thread reads it.
    std::atomic<bool> _opened = false;
    std::thread _writer;
};

// The text both cut-off paths must end with: the network layer's own error or the job's check
// against the announced length.
const QString cutOffText = QStringLiteral("The connection closed before the server’s whole answer arrived. Please try syncing again.");

// Expected exception name and message; left empty where getExceptionFromReply must give back an
// empty pair.
struct ReplyHelperRow
{
    int status = 0;
    QByteArray body {};
    QByteArray name {};
    QByteArray message {};
};

struct RefusedReplyRow
{
    int status = 0;
    TestUtils::TestServer::Headers headers {};
    QByteArray expectedEtag {};
    QString error {};
};

} // namespace

Q_DECLARE_METATYPE(ReplyHelperRow)
Q_DECLARE_METATYPE(RefusedReplyRow)

class TestGetFileJob : public ServerTestCase
{
    Q_OBJECT

    QString filesPath(const QString &name) const
    {
        // The WebDAV path of a user file on the test server; faults and recorded requests are
        // matched against it.
        return QStringLiteral("/remote.php/dav/files/%1/%2").arg(_server->user(), name);
    }

    QByteArray serverEtag(const QString &name)
    {
        const auto r = _server->davRequest("HEAD", {}, name);
        // The quotes are removed because the job reports the ETag without them, and outcome.etag
        // is compared with this value.
        return r.header("ETag").replace('"', QByteArray());
    }

    // Connects before start, so that a result inside start() is seen as well.
    static void watch(GETFileJob *job, Outcome *outcome)
    {
        // The job is the connection's context, so the lambda goes away with the job; it copies
        // everything out while the job still exists.
        QObject::connect(job, &GETFileJob::finishedSignal, job, [job, outcome] {
            outcome->finished = true;
            ++outcome->finishedCount;
            outcome->errorStatus = job->errorStatus();
            outcome->errorString = job->errorString();
            outcome->etag = job->etag();
            outcome->resumeStart = job->resumeStart();
            outcome->lastModified = job->lastModified();
            if (auto reply = job->reply()) {
                outcome->networkError = reply->error();
                outcome->httpStatus = job->httpStatus();
                // Only an open reply is read; what is read is what the job left in it.
                if (reply->isOpen()) {
                    outcome->remainingBody = reply->readAll();
                }
            }
        });
    }

    Outcome run(GETFileJob *job)
    {
        Outcome outcome;
        watch(job, &outcome);
        job->start();
        // On a time-out the outcome is still returned, so the checks on finished report the
        // failure.
        if (!waitForDeletion(job, TestUtils::scaledMs(30000))) {
            qWarning("the request did not end");
        }
        return outcome;
    }

private slots:
    void testReplyHelpers_data()
    {
        QTest::addColumn<ReplyHelperRow>("row");

        // The message keeps its escaped &amp; and trailing space: the helper hands back the raw
        // text between the tags.
        const QByteArray full = "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                                "<s:exception>Sabre\\DAV\\Exception\\Forbidden</s:exception>"
                                "<s:message>No &amp; way </s:message></d:error>";
        QTest::newRow("403 with both tags") << ReplyHelperRow{.status = 403, .body = full,
            .name = "Sabre\\DAV\\Exception\\Forbidden", .message = "No &amp; way "};
        QTest::newRow("415 likewise") << ReplyHelperRow{.status = 415, .body = full,
            .name = "Sabre\\DAV\\Exception\\Forbidden", .message = "No &amp; way "};
        // Per these rows, 400, 403 and 415 answers are read and 500 is not, even with the same
        // body.
        QTest::newRow("500 is not read") << ReplyHelperRow{.status = 500, .body = full};
        QTest::newRow("400 without exception tag")
            << ReplyHelperRow{.status = 400, .body = "<d:error><s:message>m</s:message></d:error>"};
        // An exception tag with no closing tag yields no name at all.
        QTest::newRow("exception running to the end")
            << ReplyHelperRow{.status = 400, .body = "<s:exception>Unfinished"};
        QTest::newRow("no message tag")
            << ReplyHelperRow{.status = 400, .body = "<s:exception>E</s:exception>", .name = "E"};
        // A message with no closing tag still keeps the name, but gives no message.
        QTest::newRow("message running to the end")
            << ReplyHelperRow{.status = 400, .body = "<s:exception>E</s:exception><s:message>m", .name = "E"};
    }

    void testReplyHelpers()
    {
        QFETCH(ReplyHelperRow, row);

        injectAnswer("GET", filesPath(QStringLiteral("e.txt")), row.status, row.body);
        auto job = new SimpleFileJob(_account, QStringLiteral("e.txt"));
        // "unset" makes a compare fail if the slot never ran.
        QPair<QByteArray, QByteArray> exception{"unset", "unset"};
        QByteArray bodyAfter;
        connect(job, &SimpleFileJob::finishedSignal, this, [&](QNetworkReply *reply) {
            exception = getExceptionFromReply(reply);
            bodyAfter = reply->readAll();
        });
        job->startRequest("GET");
        QVERIFY(waitForDeletion(job));
        QCOMPARE(exception.first, row.name);
        QCOMPARE(exception.second, row.message);
        QCOMPARE(bodyAfter, row.body); // peeked, not consumed
        // A null reply gives an empty pair instead of failing.
        QCOMPARE(getExceptionFromReply(nullptr), (QPair<QByteArray, QByteArray>()));
    }

    void testEtagFromReply_data()
    {
        QTest::addColumn<TestUtils::TestServer::Headers>("headers");
        QTest::addColumn<QByteArray>("etag");

        // TW-ETag is chosen over ETag, so the weak gzip variant is never seen; W/ and the quotes
        // are removed either way.
        QTest::newRow("server's and weak gzip standard") << TestUtils::TestServer::Headers{{"TW-ETag", "\"abc\""}, {"ETag", "W/\"abc-gzip\""}}
                                                         << QByteArray("abc");
        // Without TW-ETag the standard header is used, with W/ and the quotes removed: W/"xyz"
        // gives xyz.
        QTest::newRow("standard only") << TestUtils::TestServer::Headers{{"ETag", "W/\"xyz\""}} << QByteArray("xyz");
        QTest::newRow("server's wins") << TestUtils::TestServer::Headers{{"TW-ETag", "\"one\""}, {"ETag", "\"two\""}}
                                       << QByteArray("one");
        QTest::newRow("none") << TestUtils::TestServer::Headers{} << QByteArray();
    }

    void testEtagFromReply()
    {
        QFETCH(TestUtils::TestServer::Headers, headers);
        QFETCH(QByteArray, etag);

        Fault fault;
        fault.method = "GET";
        fault.path = filesPath(QStringLiteral("t.txt"));
        fault.status = 200;
        fault.body = "x";
        fault.headers = headers;
        QVERIFY(_server->injectFault(fault));
        auto job = new SimpleFileJob(_account, QStringLiteral("t.txt"));
        // "unset" tells a slot that never ran apart from an empty ETag.
        QByteArray got = "unset";
        connect(job, &SimpleFileJob::finishedSignal, this, [&](QNetworkReply *reply) { got = getEtagFromReply(reply); });
        job->startRequest("GET");
        QVERIFY(waitForDeletion(job));
        QCOMPARE(got, etag);
    }

    void testTmpFileName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("keptName");

        QTest::newRow("in a subfolder") << "A/B/file.txt" << "A/B/" << "file.txt";
        QTest::newRow("at the root") << "file.txt" << "" << "file.txt";
        // The kept name is at most 242 UTF-8 bytes, so 242 of the 300 ASCII characters stay.
        QTest::newRow("300 ASCII characters") << QString(300, QLatin1Char('a')) << "" << QString(242, QLatin1Char('a'));
        // Two bytes each: 121 characters fit.
        QTest::newRow("300 two-byte characters") << QString(300, QChar(0xfc)) << "" << QString(121, QChar(0xfc));
        // Three bytes each: 80 characters fit.
        QTest::newRow("300 three-byte characters") << "D/" + QString(300, QChar(0x20ac)) << "D/" << QString(80, QChar(0x20ac));
        // Four bytes (a surrogate pair) each: 60 whole characters fit, never half of one.
        QString emoji;
        for (int i = 0; i < 300; ++i) {
            emoji += QString::fromUcs4(U"\U0001F600", 1);
        }
        QTest::newRow("300 emoji") << emoji << "" << emoji.left(120);
        // 241 one-byte characters plus a two-byte one would be 243 bytes, over 242, so that
        // character and all after it are dropped.
        QTest::newRow("mixed widths at the limit") << QString(241, QLatin1Char('b')) + QChar(0xfc) + QStringLiteral("tail") << ""
                                                   << QString(241, QLatin1Char('b'));
    }

    void testTmpFileName()
    {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QFETCH(QString, keptName);

        const QString tmp = createDownloadTmpFileName(path);
        QVERIFY(tmp.startsWith(folder));
        const QString last = tmp.mid(folder.size());
        QVERIFY2(!last.contains(QLatin1Char('/')), qPrintable(tmp));
        // A leading dot, the kept name, ".~" and one to eight hex digits; DotMatchesEverything
        // lets the name hold any character.
        static const QRegularExpression pattern(QStringLiteral("^\\.(.*)\\.~([0-9a-f]{1,8})$"),
            QRegularExpression::DotMatchesEverythingOption);
        const auto match = pattern.match(last);
        QVERIFY2(match.hasMatch(), qPrintable(last));
        QCOMPARE(match.captured(1), keptName);
        // 255 bytes is a common name length limit of file systems.
        QVERIFY(last.toUtf8().size() <= 255);

        // The file system takes it.
        QTemporaryDir dir;
        // Creating the file proves that a real file system accepts the name.
        QFile file(dir.path() + QLatin1Char('/') + last);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    }

    void testDownload_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("resumeAt");

        // Sizes just below, at and just above 8192 and 16384, plus a large one, so the body ends
        // at block edges and between them.
        for (int size : {1, 8191, 8192, 8193, 16384, 70001, 3 * 1024 * 1024 + 5}) {
            QTest::addRow("%d bytes", size) << size << 0;
        }
        QTest::newRow("resumed after one byte") << 100000 << 1;
        QTest::newRow("resumed half-way") << 100000 << 50000;
        QTest::newRow("resumed before the last byte") << 100000 << 99999;
    }

    void testDownload()
    {
        QFETCH(int, size);
        QFETCH(int, resumeAt);

        const QByteArray content = randomBytes(size);
        QVERIFY(_server->putFile({}, QStringLiteral("f.bin"), content));
        const QByteArray etag = serverEtag(QStringLiteral("f.bin"));
        QVERIFY(!etag.isEmpty());

        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("tmp")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The part already downloaded is written first; reopening with Append makes the job's
        // writes follow it, and Unbuffered sends them straight to the file.
        file.write(content.left(resumeAt));
        file.close();
        QVERIFY(file.open(QIODevice::Append | QIODevice::Unbuffered));

        _server->clearRecordedRequests();
        // The expected ETag is passed only when resuming, as is the offset.
        auto job = new GETFileJob(_account, QStringLiteral("f.bin"), &file, {}, resumeAt ? etag : QByteArray(), resumeAt);
        QSignalSpy progress(job, &GETFileJob::downloadProgress);
        const Outcome outcome = run(job);
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.finishedCount, 1);
        QCOMPARE(outcome.networkError, QNetworkReply::NoError);
        QCOMPARE(outcome.errorStatus, SyncFileItem::NoStatus);
        QCOMPARE(outcome.etag, etag);
        QCOMPARE(outcome.resumeStart, qint64(resumeAt));
        QVERIFY(outcome.lastModified > 0);
        QVERIFY(!progress.isEmpty());
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.size(), qint64(size));
        QVERIFY(file.readAll() == content);

        const auto requests = _server->recordedRequestsTo("GET", filesPath(QStringLiteral("f.bin")));
        // Exactly one GET reaches the server, so the job made no second request.
        QCOMPARE(requests.size(), 1);
        if (resumeAt) {
            // A resume asks for bytes=N- with Accept-Ranges: bytes, and the server answers 206: at
            // 50000 the header is bytes=50000-.
            QCOMPARE(requests.first().header("Range"), "bytes=" + QByteArray::number(resumeAt) + '-');
            QCOMPARE(requests.first().header("Accept-Ranges"), QByteArray("bytes"));
            QCOMPARE(requests.first().status, 206);
        } else {
            QVERIFY(!requests.first().hasHeader("Range"));
            QVERIFY(!requests.first().hasHeader("Accept-Ranges"));
        }
    }

    // Each refusal leaves the device as it was and reports NormalError with the job's text.
    void testRefusedReplies_data()
    {
        QTest::addColumn<RefusedReplyRow>("row");

        // A 200 with no ETag at all is refused.
        QTest::newRow("no ETag")
            << RefusedReplyRow{.status = 200, .error = "No E-Tag received from server, check Proxy/Gateway"};
        // On resume the server's ETag must match the one expected; "new" against "old" is refused.
        QTest::newRow("other ETag on resume") << RefusedReplyRow{.status = 206,
            .headers = TestUtils::TestServer::Headers{{"ETag", "\"new\""}, {"Content-Range", "bytes 4-9/10"}},
            .expectedEtag = "old", .error = "We received a different E-Tag for resuming. Retrying next time."};
        // The range must start at the resume point: bytes 2-9 against a resume at 4 is refused.
        QTest::newRow("other range start") << RefusedReplyRow{.status = 206,
            .headers = TestUtils::TestServer::Headers{{"ETag", "\"old\""}, {"Content-Range", "bytes 2-9/10"}},
            .expectedEtag = "old", .error = "Server returned wrong content-range"};
    }

    void testRefusedReplies()
    {
        QFETCH(RefusedReplyRow, row);

        Fault fault;
        fault.method = "GET";
        fault.path = filesPath(QStringLiteral("r.bin"));
        fault.status = row.status;
        fault.body = "456789";
        fault.headers = row.headers;
        QVERIFY(_server->injectFault(fault));

        QByteArray data = "0123";
        QBuffer buffer(&data);
        QVERIFY(buffer.open(QIODevice::Append));
        // The buffer holds "0123" and the job resumes at 4, so the refused body "456789" would
        // follow it; the buffer must stay "0123".
        const Outcome outcome = run(new GETFileJob(_account, QStringLiteral("r.bin"), &buffer, {}, row.expectedEtag, 4));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.errorStatus, SyncFileItem::NormalError);
        QCOMPARE(outcome.errorString, row.error);
        // OperationCanceledError shows the job aborted the reply itself.
        QCOMPARE(outcome.networkError, QNetworkReply::OperationCanceledError);
        QCOMPARE(data, QByteArray("0123"));
    }

    void testServerIgnoringTheRange()
    {
        Fault fault;
        fault.method = "GET";
        fault.path = filesPath(QStringLiteral("i.bin"));
        fault.status = 200;
        fault.body = "the whole file";
        fault.headers = {{"ETag", "\"e1\""}};
        QVERIFY(_server->injectFault(fault));

        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("tmp")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("the w");
        file.close();
        QVERIFY(file.open(QIODevice::Append | QIODevice::Unbuffered));
        // The job asks from byte 5, but the server sends 200 with the whole file; the job starts
        // over at 0, so the file is not "the w" followed by the whole content.
        const Outcome outcome = run(new GETFileJob(_account, QStringLiteral("i.bin"), &file, {}, "e1", 5));
        QCOMPARE(outcome.errorStatus, SyncFileItem::NoStatus);
        QCOMPARE(outcome.resumeStart, qint64(0));
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("the whole file"));
    }

    void testErrorReplyWritesNothing()
    {
        QByteArray data;
        QBuffer buffer(&data);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        const Outcome outcome = run(new GETFileJob(_account, QStringLiteral("missing.bin"), &buffer, {}, {}, 0));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.httpStatus, 404);
        // The 404 body is not written to the device; it stays in the reply, where remainingBody
        // finds "NotFound".
        QCOMPARE(outcome.errorStatus, SyncFileItem::NoStatus); // the caller classifies
        QVERIFY(data.isEmpty());
        QVERIFY2(outcome.remainingBody.contains("NotFound"), outcome.remainingBody.constData());
    }

    void testDirectDownload_data()
    {
        QTest::addColumn<TestUtils::TestServer::Headers>("headers");
        QTest::newRow("with an ETag") << TestUtils::TestServer::Headers{{"ETag", "\"ignored\""}};
        // Both rows must succeed: a direct download does not need an ETag and reports none.
        QTest::newRow("without an ETag") << TestUtils::TestServer::Headers{};
    }

    void testDirectDownload()
    {
        QFETCH(TestUtils::TestServer::Headers, headers);
        Fault fault;
        fault.method = "GET";
        fault.path = QStringLiteral("/direct/token42");
        fault.status = 200;
        fault.body = "direct content";
        fault.headers = headers;
        QVERIFY(_server->injectFault(fault));
        _server->clearRecordedRequests();

        QByteArray data;
        QBuffer buffer(&data);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QUrl url = _server->url();
        url.setPath(QStringLiteral("/direct/token42"));
        // A full URL instead of a path; the extra Cookie header goes with the request.
        const Outcome outcome = run(new GETFileJob(_account, url, &buffer, {{"Cookie", "dl=1"}}, {}, 0));
        QCOMPARE(outcome.errorStatus, SyncFileItem::NoStatus);
        QCOMPARE(outcome.etag, QByteArray());
        QCOMPARE(data, QByteArray("direct content"));
        const auto requests = _server->recordedRequestsTo("GET", QStringLiteral("/direct/token42"));
        QCOMPARE(requests.size(), 1);
        // No Authorization header is sent to the direct address.
        QVERIFY(!requests.first().hasHeader("Authorization"));
    }

    // A server must not make the client open local files: a redirect to anything but a web
    // address (here a named pipe, whose opening would block the thread) ends the download.
    void testRedirectToALocalFileIsNotFollowed()
    {
        QTemporaryDir dir;
        const QString pipePath = dir.filePath(QStringLiteral("pipe"));
        WatchedPipe pipe(pipePath);
        QVERIFY(pipe.isMade());
        QVERIFY(_server->putFile({}, QStringLiteral("p.bin"), "server content"));
        QVERIFY(_server->injectRedirect("GET", filesPath(QStringLiteral("p.bin")), 302,
            QUrl::fromLocalFile(pipePath).toEncoded()));

        QByteArray data;
        QBuffer buffer(&data);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        const Outcome outcome = run(new GETFileJob(_account, QStringLiteral("p.bin"), &buffer, {}, {}, 0));
        QVERIFY(outcome.finished);
        // The pipe's writer was never released, so the client never opened the local file.
        QVERIFY(!pipe.wasOpened());
        QCOMPARE(outcome.httpStatus, 302);
        QCOMPARE(outcome.errorStatus, SyncFileItem::NormalError);
        QVERIFY2(outcome.errorString.contains(QLatin1String("no web address (\"file\")")), qPrintable(outcome.errorString));
        QVERIFY(data.isEmpty());
    }

    void testBandwidthHooks()
    {
        const QByteArray content = randomBytes(3000);
        QVERIFY(_server->putFile({}, QStringLiteral("b.bin"), content));
        QByteArray data;
        QBuffer buffer(&data);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        auto job = new GETFileJob(_account, QStringLiteral("b.bin"), &buffer, {}, {}, 0);
        Outcome outcome;
        watch(job, &outcome);
        job->setBandwidthLimited(true); // and no quota yet
        job->start();
        QSignalSpy replyFinished(job->reply(), &QNetworkReply::finished);
        QVERIFY(replyFinished.wait(TestUtils::scaledMs(15000)));
        // Lets the queued signals of the finished reply run; with no quota the job still reads
        // nothing.
        QCoreApplication::processEvents();
        // The whole body sits in the reply, unread, and the end is not reported.
        QVERIFY(data.isEmpty());
        QVERIFY(!outcome.finished);

        // A quota of 1000 lets exactly 1000 bytes through and no more.
        job->giveBandwidthQuota(1000);
        QTRY_COMPARE_WITH_TIMEOUT(data.size(), 1000, TestUtils::scaledMs(15000));
        QVERIFY(!outcome.finished);

        // While choked, even a quota of 100000 lets no byte through.
        job->setChoked(true);
        job->giveBandwidthQuota(100000);
        QCoreApplication::processEvents();
        QCOMPARE(data.size(), 1000);
        QVERIFY(!outcome.finished);

        // No more quota is given after unchoking, yet the other 2000 bytes arrive and the job
        // finishes just once.
        job->setChoked(false);
        QVERIFY(waitForDeletion(job));
        QCOMPARE(outcome.finishedCount, 1);
        QCOMPARE(outcome.errorStatus, SyncFileItem::NoStatus);
        QVERIFY(data == content);
    }

    // A connection closed part-way is sent once more by the network layer: the second
    // body must replace what the first one wrote, not follow it. Every attempt is cut in the
    // failing rows (-1): Qt may send a GET again on its own when a connection closes, which
    // must not turn them into successes.
    void testCutOffBody_data()
    {
        // How many attempts the server cuts; -1 cuts every one.
        QTest::addColumn<int>("cuts");
        QTest::addColumn<int>("resumeAt");
        QTest::newRow("second attempt succeeds") << 1 << 0;
        QTest::newRow("second attempt succeeds, resumed") << 1 << 1000;
        QTest::newRow("every attempt cut") << -1 << 0;
        QTest::newRow("every attempt cut, resumed") << -1 << 1000;
    }

    void testCutOffBody()
    {
        QFETCH(int, cuts);
        QFETCH(int, resumeAt);
        const QByteArray content = randomBytes(200000);
        QVERIFY(_server->putFile({}, QStringLiteral("c.bin"), content));
        const QByteArray etag = serverEtag(QStringLiteral("c.bin"));
        Fault fault;
        fault.method = "GET";
        fault.path = filesPath(QStringLiteral("c.bin"));
        // The server closes the connection after 70000 body bytes.
        fault.cutAfter = 70000;
        fault.count = cuts;
        QVERIFY(_server->injectFault(fault));

        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("tmp")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content.left(resumeAt));
        file.close();
        QVERIFY(file.open(QIODevice::Append | QIODevice::Unbuffered));
        // The expected ETag is passed on every row, with a resume offset only in the resumed ones.
        const Outcome outcome = run(new GETFileJob(_account, QStringLiteral("c.bin"), &file, {}, etag, resumeAt));
        QVERIFY(outcome.finished);
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray got = file.readAll();
        if (cuts == 1) {
            QCOMPARE(outcome.networkError, QNetworkReply::NoError);
            // The file holds the whole 200000 bytes once, with nothing left over from the cut
            // attempt.
            QCOMPARE(got.size(), content.size());
            QVERIFY(got == content);
        } else {
            // The network layer reports the cut, or (when it takes the closed connection for
            // the end of the body) the job does from the announced length; never success.
            const QByteArray state = QStringLiteral("%1 after %2 requests, %3 bytes")
                                         .arg(outcome.errorString)
                                         .arg(_server->requestCount("GET", fault.path))
                                         .arg(got.size())
                                         .toUtf8();
            QVERIFY2(outcome.networkError == QNetworkReply::RemoteHostClosedError
                    || (outcome.networkError == QNetworkReply::NoError && outcome.errorStatus == SyncFileItem::NormalError),
                state.constData());
            QCOMPARE(outcome.errorString, cutOffText);
            // What arrived before the break (the network layer may hold back its last
            // bytes), with nothing of the first attempt in front of it.
            QVERIFY2(got.size() >= resumeAt && got.size() <= resumeAt + 70000, QByteArray::number(got.size()));
            // What was written is a prefix of the real content, so no byte of an earlier attempt
            // is in front of it.
            QVERIFY(got == content.left(got.size()));
        }
    }

    void testTimeout()
    {
        QVERIFY(_server->putFile({}, QStringLiteral("slow.bin"), "abc"));
        // The server waits 5000 ms before answering, far beyond the 200 ms time-out.
        QVERIFY(_server->injectDelay("GET", filesPath(QStringLiteral("slow.bin")), 5000));
        QByteArray data;
        QBuffer buffer(&data);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        auto job = new GETFileJob(_account, QStringLiteral("slow.bin"), &buffer, {}, {}, 0);
        Outcome outcome;
        watch(job, &outcome);
        job->start();
        // Set after start, and it still applies to the request already running.
        job->setTimeout(200);
        QVERIFY(waitForDeletion(job));
        // A time-out is reported as FatalError, with nothing written to the device.
        QCOMPARE(outcome.errorStatus, SyncFileItem::FatalError);
        QCOMPARE(outcome.errorString, QStringLiteral("Connection Timeout"));
        QVERIFY(data.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestGetFileJob)
#include "test_getfilejob.moc"
