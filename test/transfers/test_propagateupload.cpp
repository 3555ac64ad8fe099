// Uploads through the propagator against the loopback test server, with the three sides of
// the folder (server tree, local tree, journal) compared after each run: single requests and
// old-protocol chunks of every size that matters, resuming, checksums, a version the client
// never saw, a file that changes while it is sent, failures, the bandwidth limit and uploads
// the server finishes asynchronously.

#include "synctestcase.h"
#include "waiting.h"

#include "logcapture.h"
#include "propagationrun.h"

#include "propagation/propagateitemjob.h"
#include "syncjournaldb.h"
#include "propagation/tallowinpropagator.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

#include <optional>

using namespace TWC;
using TestUtils::PropagationRun;
using TestUtils::SyncFixture;
using TestUtils::TestServer;

namespace {

constexpr qint64 oldTime = 1700000000;

QByteArray contentOf(qint64 size, char seed = 'a')
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        data[i] = char(seed + (i * 7 + i / 251) % 26);
    }
    return data;
}

QByteArray sha1Header(const QByteArray &content)
{
    return "SHA1:" + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
}

struct ChunkName
{
    QString file;
    QString transferId;
    int total = 0;
    int index = -1; // -1: not a chunk
};

ChunkName chunkNameOf(const QString &path)
{
    static const QRegularExpression re(QStringLiteral("^(.*)-chunking-(\\d+)-(\\d+)-(\\d+)$"));
    const auto m = re.match(path);
    if (!m.hasMatch()) {
        return { path, {}, 0, -1 };
    }
    return { m.captured(1), m.captured(2), m.captured(3).toInt(), m.captured(4).toInt() };
}

struct CapabilityChecksumRow
{
    QString preferred {};
    QStringList supported {};
    QByteArray expectedType {};
    QCryptographicHash::Algorithm algorithm = QCryptographicHash::Sha1;
};

} // namespace

Q_DECLARE_METATYPE(CapabilityChecksumRow)

class TestPropagateUpload : public TestUtils::SyncTestCase
{
    Q_OBJECT

    struct Run
    {
        bool ended = false;
        SyncFileItem::Status status = SyncFileItem::NoStatus;
        bool anotherSyncNeeded = false;
        QList<qint64> progress; // every progress report, in order
        qint64 elapsedMs = 0;
    };

    SyncOptions _options;
    int _uploadLimit = 0;
    std::function<void(TallowinPropagator &, qint64)> _onProgress;

    // An item as discovery makes it for a local file that goes up.
    SyncFileItemPtr uploadItem(const QString &path, bool isNew = true)
    {
        return PropagationRun::uploadItem(*_fixture, path, isNew);
    }

    Run propagate(const SyncFileItemVector &items)
    {
        Run run;
        PropagationRun propagation(*_fixture);
        propagation.options = _options;
        auto &propagator = propagation.propagator();
        propagator._uploadLimit = _uploadLimit;
        connect(&propagator, &TallowinPropagator::progress, this, [&](const SyncFileItem &, qint64 bytes) {
            run.progress.append(bytes);
            if (_onProgress) {
                _onProgress(propagator, bytes);
            }
        });
        QElapsedTimer timer;
        timer.start();
        run.ended = propagation.run(items, TestUtils::scaledMs(120000));
        run.elapsedMs = timer.elapsed();
        run.status = propagation.finishedStatus();
        run.anotherSyncNeeded = propagator._anotherSyncNeeded;
        return run;
    }

    QList<TestServer::RecordedRequest> puts() { return _fixture->server().recordedRequests("PUT", QStringLiteral("/")); }

    QByteArray serverContent(const QString &path)
    {
        QFile f(_fixture->serverPath(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // The file's record names what the server now has: its ETag and file id, and the size,
    // time and content checksum of what was sent.
    QString checkUploadedRecord(const QString &path, const QByteArray &content, qint64 mtime = oldTime,
        bool withChecksum = true)
    {
        const auto record = _fixture->journalRecord(path);
        const auto entry = _fixture->serverEntry(path);
        QStringList differences;
        if (!record.isValid()) {
            return QStringLiteral("no record");
        }
        if (record._etag != entry.etag) {
            differences << QStringLiteral("etag %1 (server %2)").arg(QString::fromUtf8(record._etag), QString::fromUtf8(entry.etag));
        }
        if (record._fileId != entry.fileId) {
            differences << QStringLiteral("file id %1 (server %2)").arg(QString::fromUtf8(record._fileId), QString::fromUtf8(entry.fileId));
        }
        if (record._fileSize != content.size() || record._modtime != mtime) {
            differences << QStringLiteral("size %1 time %2").arg(record._fileSize).arg(record._modtime);
        }
        if (record._checksumHeader != (withChecksum ? sha1Header(content) : QByteArray())) {
            differences << QStringLiteral("checksum ") + QString::fromUtf8(record._checksumHeader);
        }
        return differences.join(QLatin1Char('\n'));
    }

    void writeLocal(const QString &path, const QByteArray &content, qint64 mtime = oldTime)
    {
        QVERIFY2(_fixture->localWrite(path, content, mtime), qPrintable(_fixture->errorString()));
    }

private slots:
    // Replaces the base class's init(), so it resets the fixture itself.
    void init()
    {
        QVERIFY2(_fixture->reset(), qPrintable(_fixture->errorString()));
        _options = SyncOptions();
        _uploadLimit = 0;
        _onProgress = {};
        qunsetenv("TALLOWIN_PARALLEL_CHUNK");
        qunsetenv("TALLOWIN_LAZYOPS");
    }

    // Every size around the chunk boundaries, sent in one request or in old-protocol chunks:
    // the server ends with the same bytes, time and checksum, and the journal with the
    // server's ETag and the content checksum.
    void testSizes_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("chunkSize");
        QTest::addColumn<bool>("parallel");

        const qint64 chunk = 64 * 1024;
        const qint64 whole = 100 * 1024 * 1024;
        QTest::newRow("empty") << 0ll << whole << true;
        QTest::newRow("one byte") << 1ll << whole << true;
        QTest::newRow("one request of 300 kB") << 300000ll << whole << true;
        QTest::newRow("exactly one chunk") << chunk << chunk << true;
        QTest::newRow("one byte over a chunk") << chunk + 1 << chunk << true;
        QTest::newRow("exactly three chunks") << 3 * chunk << chunk << true;
        QTest::newRow("several chunks in parallel") << 5 * chunk + 17 << chunk << true;
        QTest::newRow("several chunks one by one") << 5 * chunk + 17 << chunk << false;
    }

    void testSizes()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, chunkSize);
        QFETCH(bool, parallel);
        _options.initialChunkSize = chunkSize;
        if (!parallel) {
            qputenv("TALLOWIN_PARALLEL_CHUNK", "0");
        }
        const auto content = contentOf(size);
        writeLocal(QStringLiteral("A/file.bin"), content);
        QVERIFY(_fixture->setSynced({ QStringLiteral("A/") }));

        const auto run = propagate({ uploadItem(QStringLiteral("A/file.bin")) });
        QVERIFY(run.ended);
        QCOMPARE(run.status, SyncFileItem::Success);
        QCOMPARE(serverContent(QStringLiteral("A/file.bin")), content);
        QCOMPARE(QFileInfo(_fixture->serverPath(QStringLiteral("A/file.bin"))).lastModified().toSecsSinceEpoch(), oldTime);
        QCOMPARE(_fixture->checkSidesEqual(), QString());
        QCOMPARE(checkUploadedRecord(QStringLiteral("A/file.bin"), content), QString());
        QCOMPARE(_fixture->serverEntry(QStringLiteral("A/file.bin")).checksumHeader, sha1Header(content));
        QVERIFY(!_fixture->journal().getUploadInfo(QStringLiteral("A/file.bin"))._valid);
        QVERIFY(!run.progress.isEmpty());
        QCOMPARE(run.progress.first(), 0);

        // The requests: one to the file itself, or every chunk once with the last one alone
        // and the only one that declares the whole file's checksum.
        const auto requests = puts();
        const int chunks = size > chunkSize ? int((size + chunkSize - 1) / chunkSize) : 1;
        QCOMPARE(requests.size(), chunks);
        QSet<int> indices;
        for (int i = 0; i < requests.size(); ++i) {
            const auto &r = requests[i];
            const auto name = chunkNameOf(r.path);
            QCOMPARE(r.header("TW-Total-Length"), QByteArray::number(size));
            QCOMPARE(r.header("TW-Chunk-Size"), QByteArray::number(chunkSize));
            QCOMPARE(r.header("X-TW-Mtime"), QByteArray::number(oldTime));
            QCOMPARE(r.header("Content-Type"), QByteArray("application/octet-stream"));
            QVERIFY(!r.hasHeader("If-Match"));
            // A new file: only while the name is still free.
            QCOMPARE(r.header("If-None-Match"), QByteArray("*"));
            if (chunks == 1) {
                QCOMPARE(name.index, -1);
                QVERIFY(!r.hasHeader("TW-Chunked"));
                QCOMPARE(r.bodyLength, size);
                QCOMPARE(r.header("TW-Checksum"), sha1Header(content));
                continue;
            }
            QCOMPARE(name.file, QStringLiteral("/remote.php/dav/files/alice/A/file.bin"));
            QCOMPARE(name.total, chunks);
            QCOMPARE(r.header("TW-Chunked"), QByteArray("1"));
            indices.insert(name.index);
            const bool last = name.index == chunks - 1;
            QCOMPARE(r.bodyLength, last ? size - chunkSize * (chunks - 1) : chunkSize);
            QCOMPARE(r.header("TW-Checksum"), last ? sha1Header(content) : QByteArray());
            if (last) {
                QCOMPARE(i, requests.size() - 1);
            }
        }
        if (chunks > 1) {
            QCOMPARE(indices.size(), chunks);
        }
    }

    // Sizes beyond 32 bits travel through the item, the chunk arithmetic, the request headers,
    // the journal's resume record and the progress without being cut. The file is sparse and
    // only its last byte and one chunk's head are sent.
    void testBeyondFourGiB()
    {
        const qint64 chunkSize = 1024ll * 1024 * 1024;
        const qint64 size = 4 * chunkSize + 1;
        _options.initialChunkSize = chunkSize;
        qputenv("TALLOWIN_PARALLEL_CHUNK", "0");
        {
            QFile f(_fixture->localPath(QStringLiteral("huge.bin")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(size));
            QVERIFY(f.seek(size - 1));
            QVERIFY(f.write("Z") == 1);
        }
        QVERIFY(_fixture->localTouch(QStringLiteral("huge.bin"), oldTime));
        auto item = uploadItem(QStringLiteral("huge.bin"));
        QCOMPARE(item->_size, size);
        // A checksum of the wanted type from discovery spares reading 4 GiB.
        item->_checksumHeader = "SHA1:0123456789012345678901234567890123456789";

        // An upload that stopped before its last chunk: resume there.
        SyncJournalDb::UploadInfo resume;
        resume._valid = true;
        resume._chunk = 4;
        resume._transferid = 4242;
        resume._size = size;
        resume._modtime = oldTime;
        resume._contentChecksum = item->_checksumHeader;
        _fixture->journal().setUploadInfo(QStringLiteral("huge.bin"), resume);

        // The first chunk after the last one is cut off as soon as it arrives, every time.
        TestServer::Fault cut;
        cut.method = "PUT";
        cut.path = QStringLiteral("-5-0$");
        cut.match = TestServer::Fault::Match::Regex;
        cut.dropAfterBytes = 0;
        cut.count = -1;
        QVERIFY(_fixture->server().injectFault(cut));

        const auto run = propagate({ item });
        QVERIFY(run.ended);
        QVERIFY(item->_status != SyncFileItem::Success);

        const auto requests = puts();
        QVERIFY(requests.size() >= 2);
        const auto last = chunkNameOf(requests[0].path);
        QCOMPARE(last.index, 4);
        QCOMPARE(last.total, 5);
        QCOMPARE(last.transferId, QString::number(4242u ^ uint(chunkSize)));
        QCOMPARE(requests[0].header("TW-Total-Length"), QByteArray("4294967297"));
        QCOMPARE(requests[0].header("TW-Chunk-Size"), QByteArray("1073741824"));
        QCOMPARE(requests[0].bodyLength, 1);
        QCOMPARE(requests[0].body, QByteArray("Z"));
        QCOMPARE(chunkNameOf(requests[1].path).index, 0);

        // The last chunk was accepted without ETag: the resume point wraps to chunk 0, with the
        // full size kept.
        const auto info = _fixture->journal().getUploadInfo(QStringLiteral("huge.bin"));
        QVERIFY(info._valid);
        QCOMPARE(info._chunk, 0);
        QCOMPARE(info._transferid, 4242u);
        QCOMPARE(info._size, size);
        // Progress counted the four chunks before the last one.
        QVERIFY(!run.progress.isEmpty());
        QCOMPARE(*std::max_element(run.progress.cbegin(), run.progress.cend()), size);
        QVERIFY(!_fixture->journalRecord(QStringLiteral("huge.bin")).isValid());
    }

    // An interrupted chunked upload goes on in the next run from the chunk the journal names,
    // with the same transfer id, and the chunks the server has are not sent again.
    void testResumeAfterFailedChunk()
    {
        const qint64 chunk = 64 * 1024;
        _options.initialChunkSize = chunk;
        qputenv("TALLOWIN_PARALLEL_CHUNK", "0");
        const auto content = contentOf(5 * chunk - 3, 'k');
        writeLocal(QStringLiteral("resume.bin"), content);

        TestServer::Fault cut;
        cut.method = "PUT";
        cut.path = QStringLiteral("-5-2$");
        cut.match = TestServer::Fault::Match::Regex;
        cut.status = 503;
        QVERIFY(_fixture->server().injectFault(cut));
        auto first = propagate({ uploadItem(QStringLiteral("resume.bin")) });
        QVERIFY(first.ended);
        QCOMPARE(first.status, SyncFileItem::NormalError);
        const auto info = _fixture->journal().getUploadInfo(QStringLiteral("resume.bin"));
        QVERIFY(info._valid);
        QCOMPARE(info._chunk, 2);
        QVERIFY(!_fixture->journalRecord(QStringLiteral("resume.bin")).isValid());
        QCOMPARE(serverContent(QStringLiteral("resume.bin")), QByteArray("<missing>"));
        const auto firstTransfer = chunkNameOf(puts().first().path).transferId;

        QVERIFY(_fixture->server().clearRecordedRequests());
        auto second = propagate({ uploadItem(QStringLiteral("resume.bin")) });
        QVERIFY(second.ended);
        QCOMPARE(second.status, SyncFileItem::Success);
        QList<int> sent;
        for (const auto &r : puts()) {
            const auto name = chunkNameOf(r.path);
            QCOMPARE(name.transferId, firstTransfer);
            sent.append(name.index);
        }
        QCOMPARE(sent, (QList<int>{ 2, 3, 4 }));
        QCOMPARE(serverContent(QStringLiteral("resume.bin")), content);
        QCOMPARE(_fixture->checkSidesEqual(), QString());
        QCOMPARE(checkUploadedRecord(QStringLiteral("resume.bin"), content), QString());
        QVERIFY(!_fixture->journal().getUploadInfo(QStringLiteral("resume.bin"))._valid);
        // Progress of the resumed run starts at the chunks already there.
        QVERIFY(second.progress.size() > 1);
        QVERIFY(second.progress[1] >= 2 * chunk);
    }

    // The checksum header follows the server's preferred type; a type the server lists as
    // supported serves as transmission checksum, another one is computed as well.
    void testChecksumFromCapabilities_data()
    {
        QTest::addColumn<CapabilityChecksumRow>("row");

        QTest::newRow("SHA1") << CapabilityChecksumRow{.preferred = QStringLiteral("SHA1"),
            .supported = {"SHA1", "MD5"}, .expectedType = "SHA1"};
        QTest::newRow("MD5") << CapabilityChecksumRow{.preferred = QStringLiteral("MD5"), .supported = {"SHA1", "MD5"},
            .expectedType = "MD5", .algorithm = QCryptographicHash::Md5};
        QTest::newRow("SHA256 not listed") << CapabilityChecksumRow{.preferred = QStringLiteral("SHA256"),
            .supported = {"SHA1"}, .expectedType = "SHA256", .algorithm = QCryptographicHash::Sha256};
        QTest::newRow("SHA3-256") << CapabilityChecksumRow{.preferred = QStringLiteral("SHA3-256"),
            .supported = {"SHA3-256"}, .expectedType = "SHA3-256", .algorithm = QCryptographicHash::Sha3_256};
        QTest::newRow("no checksums capability") << CapabilityChecksumRow{.expectedType = "SHA1"};
    }

    void testChecksumFromCapabilities()
    {
        QFETCH(CapabilityChecksumRow, row);

        QJsonObject capabilities{ { QStringLiteral("core"),
            QJsonObject{ { QStringLiteral("pollinterval"), 60 }, { QStringLiteral("webdav-root"), QStringLiteral("remote.php/webdav") } } } };
        if (!row.preferred.isEmpty()) {
            capabilities.insert(QStringLiteral("checksums"),
                QJsonObject{ { QStringLiteral("preferredUploadType"), row.preferred },
                    { QStringLiteral("supportedTypes"), QJsonArray::fromStringList(row.supported) } });
        }
        QVERIFY(_fixture->server().setCapabilities(capabilities));
        QVERIFY(_fixture->refreshServerInfo());
        const auto content = contentOf(12345, 'c');
        writeLocal(QStringLiteral("sum.txt"), content);

        auto item = uploadItem(QStringLiteral("sum.txt"));
        const auto run = propagate({ item });
        QCOMPARE(run.status, SyncFileItem::Success);
        const QByteArray expected = row.expectedType + ':'
            + QCryptographicHash::hash(content, row.algorithm).toHex();
        const auto requests = puts();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().header("TW-Checksum"), expected);
        QCOMPARE(_fixture->journalRecord(QStringLiteral("sum.txt"))._checksumHeader, expected);
    }

    // The server holds a version this client never saw: the If-Match of the update fails,
    // and both versions stay where they are for the conflict handling of the next run.
    void testChangedOnServerKeepsBothVersions()
    {
        QVERIFY(_fixture->setSynced({ QStringLiteral("doc.txt=base") }));
        const auto syncedEtag = _fixture->journalRecord(QStringLiteral("doc.txt"))._etag;
        QVERIFY(_fixture->serverWrite(QStringLiteral("doc.txt"), "theirs", oldTime + 50));
        writeLocal(QStringLiteral("doc.txt"), "mine", oldTime + 100);

        auto item = uploadItem(QStringLiteral("doc.txt"), false);
        const auto run = propagate({ item });
        QVERIFY(run.ended);
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(int(item->_httpErrorCode), 412);
        QVERIFY(run.anotherSyncNeeded);
        QCOMPARE(puts().size(), 1);
        QCOMPARE(puts().first().header("If-Match"), '"' + syncedEtag + '"');
        QVERIFY(!puts().first().hasHeader("If-None-Match"));
        QCOMPARE(serverContent(QStringLiteral("doc.txt")), QByteArray("theirs"));
        QFile local(_fixture->localPath(QStringLiteral("doc.txt")));
        QVERIFY(local.open(QIODevice::ReadOnly));
        QCOMPARE(local.readAll(), QByteArray("mine"));
        QCOMPARE(_fixture->journalRecord(QStringLiteral("doc.txt"))._etag, syncedEtag);
    }

    // A file that is rewritten while its body is on the way is not recorded as uploaded, even
    // where the server could not tell (no checksum it can compute); the next run sends the
    // new content.
    void testLocalChangeDuringUpload()
    {
        QJsonObject capabilities{ { QStringLiteral("checksums"),
            QJsonObject{ { QStringLiteral("preferredUploadType"), QStringLiteral("CRC32") },
                { QStringLiteral("supportedTypes"), QJsonArray() } } } };
        QVERIFY(_fixture->server().setCapabilities(capabilities));
        QVERIFY(_fixture->refreshServerInfo());
        // The limit spreads the body over three seconds, so the change surely lands in the
        // middle of it.
        _uploadLimit = 1000000;
        const auto original = contentOf(3000000, 'o');
        const auto changed = contentOf(3000000, 'n');
        writeLocal(QStringLiteral("moving.bin"), original);
        bool rewritten = false;
        _onProgress = [&](TallowinPropagator &, qint64 bytes) {
            if (bytes > 0 && !rewritten) {
                rewritten = true;
                QFile f(_fixture->localPath(QStringLiteral("moving.bin")));
                QVERIFY(f.open(QIODevice::ReadWrite));
                QVERIFY(f.write(changed) == changed.size());
                f.close();
                QVERIFY(_fixture->localTouch(QStringLiteral("moving.bin"), oldTime + 100));
            }
        };

        auto item = uploadItem(QStringLiteral("moving.bin"));
        std::optional<TestUtils::LogCapture> log(std::in_place);
        auto run = propagate({ item });
        QVERIFY(run.ended);
        QVERIFY(rewritten);
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        // Broken off on purpose: logged as such, not as a failure for the administrator.
        QVERIFY(log->contains(QStringLiteral("Request cancelled:")));
        for (const auto &line : log->lines()) {
            QVERIFY2(line.type == QtDebugMsg || line.type == QtInfoMsg || !line.message.contains(QStringLiteral("administrator")),
                qPrintable(line.message));
        }
        log.reset();
        QVERIFY(run.anotherSyncNeeded);
        QVERIFY(!_fixture->journalRecord(QStringLiteral("moving.bin")).isValid());
        QVERIFY(serverContent(QStringLiteral("moving.bin")) != original);

        _uploadLimit = 0;
        _onProgress = {};
        auto next = uploadItem(QStringLiteral("moving.bin"));
        run = propagate({ next });
        QCOMPARE(run.status, SyncFileItem::Success);
        QCOMPARE(serverContent(QStringLiteral("moving.bin")), changed);
        QCOMPARE(_fixture->checkSidesEqual(), QString());
        QCOMPARE(checkUploadedRecord(QStringLiteral("moving.bin"), changed, oldTime + 100, false), QString());
    }

    // How a failed request ends the item, and that nothing of it is recorded as done.
    void testFailures_data()
    {
        QTest::addColumn<int>("status"); // HTTP error as the server would send it; 0: see below
        QTest::addColumn<qint64>("dropAfterBytes");
        QTest::addColumn<int>("itemStatus");

        QTest::newRow("423 locked") << 423 << -1ll << int(SyncFileItem::FileLocked);
        QTest::newRow("507 out of space") << 507 << -1ll << int(SyncFileItem::DetailError);
        QTest::newRow("503 unavailable") << 503 << -1ll << int(SyncFileItem::FatalError);
        QTest::newRow("500 server error") << 500 << -1ll << int(SyncFileItem::NormalError);
        // Closed or reset, as the timing has it: a normal or a fatal error.
        QTest::newRow("body cut off") << 0 << 100000ll << -1;
    }

    void testFailures()
    {
        QFETCH(int, status);
        QFETCH(qint64, dropAfterBytes);
        QFETCH(int, itemStatus);

        writeLocal(QStringLiteral("F/fail.bin"), contentOf(400000, 'f'));
        QVERIFY(_fixture->setSynced({ QStringLiteral("F/") }));
        TestServer::Fault fault;
        fault.method = "PUT";
        fault.path = QStringLiteral("/remote.php/dav/files/alice/F/fail.bin");
        fault.match = TestServer::Fault::Match::Exact;
        // Every attempt: Qt and the job send once more after a connection closed early.
        fault.count = -1;
        if (status) {
            fault.status = status;
            fault.error = true;
        } else {
            fault.dropAfterBytes = dropAfterBytes;
        }
        QVERIFY(_fixture->server().injectFault(fault));

        auto item = uploadItem(QStringLiteral("F/fail.bin"));
        const auto run = propagate({ item });
        QVERIFY(run.ended);
        if (itemStatus < 0) {
            QVERIFY(item->_status == SyncFileItem::NormalError || item->_status == SyncFileItem::FatalError);
        } else {
            QCOMPARE(int(item->_status), itemStatus);
        }
        QVERIFY(!item->_errorString.isEmpty());
        QVERIFY(!_fixture->journalRecord(QStringLiteral("F/fail.bin")).isValid());
        QCOMPARE(serverContent(QStringLiteral("F/fail.bin")), QByteArray("<missing>"));
    }

    // After a 507 the run's estimate of the folder's free space refuses a file as large at
    // once, lets a smaller one try and takes what it stored off the estimate.
    void testFolderQuotaEstimate()
    {
        _options.parallelNetworkJobs = 1;
        QVERIFY(_fixture->setSynced({ QStringLiteral("F/") }));
        writeLocal(QStringLiteral("F/a-full.bin"), contentOf(400000, 'f'));
        writeLocal(QStringLiteral("F/b-same.bin"), contentOf(400000, 's'));
        writeLocal(QStringLiteral("F/c-smaller.bin"), contentOf(300000, 's'));
        writeLocal(QStringLiteral("F/d-rest.bin"), contentOf(99999, 'r'));
        writeLocal(QStringLiteral("F/e-over.bin"), contentOf(1, 'o'));
        QVERIFY(_fixture->server().injectError("PUT", QStringLiteral("/remote.php/dav/files/alice/F/a-full.bin"), 507));
        SyncFileItemVector items;
        for (const auto name : { "a-full", "b-same", "c-smaller", "d-rest", "e-over" }) {
            items.append(uploadItem(QStringLiteral("F/%1.bin").arg(QLatin1String(name))));
        }
        QVERIFY(propagate(items).ended);
        QList<int> statuses;
        for (const auto &item : items) {
            statuses.append(item->_status);
        }
        QCOMPARE(statuses, (QList<int>{ SyncFileItem::DetailError, SyncFileItem::DetailError, SyncFileItem::Success,
                               SyncFileItem::Success, SyncFileItem::DetailError }));
        QCOMPARE(int(items[1]->_httpErrorCode), 507);
        QCOMPARE(puts().size(), 3);
    }

    // A slow server only makes the upload take longer.
    void testSlowServer()
    {
        const auto content = contentOf(600000, 's');
        writeLocal(QStringLiteral("slow.bin"), content);
        TestServer::Fault fault;
        fault.method = "PUT";
        fault.path = QStringLiteral("/remote.php/dav/files/alice/slow.bin");
        fault.bodyBytesPerSecond = 1000000;
        QVERIFY(_fixture->server().injectFault(fault));
        const auto run = propagate({ uploadItem(QStringLiteral("slow.bin")) });
        QCOMPARE(run.status, SyncFileItem::Success);
        QCOMPARE(serverContent(QStringLiteral("slow.bin")), content);
        QCOMPARE(checkUploadedRecord(QStringLiteral("slow.bin"), content), QString());
    }

    // Under a limit of 1 MB/s, 5 MB cannot travel in much less than 5 s, either way (the first
    // quota may come at once, so four seconds are the least).
    void testBandwidthLimit_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("upload") << true;
        QTest::newRow("download") << false;
    }

    void testBandwidthLimit()
    {
        QFETCH(bool, upload);
        const auto content = contentOf(5000000, 'b');
        SyncFileItemPtr item;
        if (upload) {
            writeLocal(QStringLiteral("limited.bin"), content);
            item = uploadItem(QStringLiteral("limited.bin"));
        } else {
            QVERIFY(_fixture->serverWrite(QStringLiteral("limited.bin"), content, oldTime));
            const auto entry = _fixture->serverEntry(QStringLiteral("limited.bin"));
            item = PropagationRun::item(QStringLiteral("limited.bin NEW Down File size=5000000 mtime=%1 etag=%2 fileid=%3")
                                            .arg(oldTime)
                                            .arg(QString::fromUtf8(entry.etag), QString::fromUtf8(entry.fileId)));
            QVERIFY(item);
        }
        PropagationRun propagation(*_fixture);
        propagation.propagator()._uploadLimit = upload ? 1000000 : 0;
        propagation.propagator()._downloadLimit = upload ? 0 : 1000000;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(propagation.run({ item }, TestUtils::scaledMs(120000)));
        const auto elapsed = timer.elapsed();
        QCOMPARE(propagation.finishedStatus(), SyncFileItem::Success);
        QCOMPARE(serverContent(QStringLiteral("limited.bin")), content);
        QCOMPARE(_fixture->checkSidesEqual(), QString());
        QVERIFY2(elapsed >= 3900, qPrintable(QString::number(elapsed)));
    }

    // The server finishes the upload on its own; the item ends with what the poll location
    // says, and the poll record is gone afterwards.
    void testAsynchronousUpload()
    {
        qputenv("TALLOWIN_LAZYOPS", "1");
        const auto content = contentOf(20000, 'p');
        writeLocal(QStringLiteral("async.bin"), content);
        auto item = uploadItem(QStringLiteral("async.bin"));
        const auto run = propagate({ item });
        QCOMPARE(run.status, SyncFileItem::Success);
        QCOMPARE(puts().first().header("TW-LazyOps"), QByteArray("true"));
        QCOMPARE(puts().first().status, 202);
        QCOMPARE(serverContent(QStringLiteral("async.bin")), content);
        QCOMPARE(_fixture->checkSidesEqual(), QString());
        QCOMPARE(checkUploadedRecord(QStringLiteral("async.bin"), content), QString());
        QVERIFY(_fixture->journal().getPollInfos().isEmpty());
        QCOMPARE(item->_fileId, _fixture->serverEntry(QStringLiteral("async.bin")).fileId);
    }

    // A poll location that cannot be asked right now keeps the poll record for a later run.
    void testAsynchronousUploadPollFails()
    {
        qputenv("TALLOWIN_LAZYOPS", "1");
        writeLocal(QStringLiteral("later.bin"), contentOf(1000, 'l'));
        TestServer::Fault fault;
        fault.method = "GET";
        fault.path = QStringLiteral("/remote.php/dav/job-status/");
        fault.status = 503;
        QVERIFY(_fixture->server().injectFault(fault));
        auto item = uploadItem(QStringLiteral("later.bin"));
        const auto run = propagate({ item });
        QVERIFY(run.ended);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QVERIFY(!_fixture->journalRecord(QStringLiteral("later.bin")).isValid());
        const auto polls = _fixture->journal().getPollInfos();
        QCOMPARE(polls.size(), 1);
        QCOMPARE(polls.first()._path, QStringLiteral("later.bin"));
        QVERIFY(polls.first()._pollPath.startsWith(QStringLiteral("/remote.php/dav/job-status/")));
        QCOMPARE(polls.first()._fileSize, 1000);
        QCOMPARE(polls.first()._modtime, oldTime);
    }
};

QTEST_GUILESS_MAIN(TestPropagateUpload)
#include "test_propagateupload.moc"
