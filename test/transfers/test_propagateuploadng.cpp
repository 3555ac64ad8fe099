// Chunked uploads through an upload folder, through the propagator against the loopback test
// server: which files take this route, the requests of a fresh upload, resuming from the
// chunks the server kept (and starting afresh when they cannot be used), sizes beyond 32 bits,
// the chunk length that follows the throughput, and failures of the final MOVE.

#include "propagationrun.h"
#include "synctestcase.h"

#include "transfers/propagateuploadfileng.h"
#include "syncjournaldb.h"
#include "propagation/tallowinpropagator.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace TWC;
using TestUtils::SyncFixture;
using TestUtils::TestServer;

namespace {

constexpr qint64 oldTime = 1700000000;
constexpr qint64 chunk = 64 * 1024;
const QString uploadsPrefix = QStringLiteral("/remote.php/dav/uploads/alice/");
const QByteArray pattern = QByteArrayLiteral("0123456789abcdef");

// Periodic, so that a chunk the server kept can be made with the file's own bytes.
QByteArray contentOf(qint64 size)
{
    return pattern.repeated(int(size / pattern.size() + 1)).left(size);
}

QByteArray sha1Header(const QByteArray &content)
{
    return "SHA1:" + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
}

QJsonObject capabilitiesWithUploadFolders(bool offered)
{
    QJsonObject capabilities{
        {QStringLiteral("core"), QJsonObject{{QStringLiteral("pollinterval"), 60},
                                     {QStringLiteral("webdav-root"), QStringLiteral("remote.php/webdav")}}},
        {QStringLiteral("files"), QJsonObject{{QStringLiteral("bigfilechunking"), false}}},
        {QStringLiteral("checksums"),
            QJsonObject{{QStringLiteral("supportedTypes"), QJsonArray{QStringLiteral("SHA1"), QStringLiteral("MD5")}},
                {QStringLiteral("preferredUploadType"), QStringLiteral("SHA1")}}},
    };
    if (offered) {
        capabilities.insert(QStringLiteral("dav"), QJsonObject{{QStringLiteral("chunking"), QStringLiteral("1.0")}});
    }
    return capabilities;
}

struct NudgeRow
{
    qint64 current = 0;
    qint64 sent = 0;
    qint64 elapsedMs = 0;
    qint64 targetMs = 0;
    qint64 expected = 0;
};

struct MoveFailureRow
{
    // 0: the server's real answer
    int status = 0;
    QByteArray droppedHeader {};
    SyncFileItem::Status itemStatus = SyncFileItem::NormalError;
    QString error {};
};

} // namespace

Q_DECLARE_METATYPE(NudgeRow)
Q_DECLARE_METATYPE(MoveFailureRow)

class TestPropagateUploadNG : public TestUtils::SyncTestCase
{
    Q_OBJECT

    struct Run
    {
        bool ended = false;
        SyncFileItem::Status status = SyncFileItem::NoStatus;
        bool anotherSyncNeeded = false;
        QList<qint64> progress;
    };

    QSet<QString> _bulkUploadBlackList;
    SyncOptions _options;
    std::function<void(qint64)> _onProgress;
    // The propagator of the run under way, for hooks that abort it.
    TallowinPropagator *_propagator = nullptr;

    SyncFileItemPtr uploadItem(const QString &path, bool isNew = true)
    {
        return TestUtils::PropagationRun::uploadItem(*_fixture, path, isNew);
    }

    Run propagate(const SyncFileItemVector &items)
    {
        Run run;
        TallowinPropagator propagator(_fixture->account(), _fixture->localPath(), _fixture->remotePath(),
            &_fixture->journal(), _bulkUploadBlackList);
        propagator.setSyncOptions(_options);
        connect(&propagator, &TallowinPropagator::progress, this, [&](const SyncFileItem &, qint64 bytes) {
            run.progress.append(bytes);
            if (_onProgress) {
                _onProgress(bytes);
            }
        });
        QList<QVariantList> arguments;
        auto list = items;
        _propagator = &propagator;
        run.ended = SyncFixture::runUntil(&propagator, &TallowinPropagator::finished,
            [&] { propagator.start(std::move(list)); }, 120000, &arguments);
        if (run.ended) {
            run.status = arguments.first().first().value<SyncFileItem::Status>();
        }
        run.anotherSyncNeeded = propagator._anotherSyncNeeded;
        _propagator = nullptr;
        return run;
    }

    // The requests into the upload area and the uploads' final requests, in arrival order, as
    // "METHOD path-below-the-upload-area".
    QStringList uploadRequests()
    {
        QStringList out;
        for (const auto &r : _fixture->server().recordedRequests(QByteArray(), uploadsPrefix)) {
            out.append(QString::fromUtf8(r.method) + QLatin1Char(' ') + r.path.mid(uploadsPrefix.size()));
        }
        return out;
    }

    QByteArray serverContent(const QString &path)
    {
        QFile f(_fixture->serverPath(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QString checkUploaded(const QString &path, const QByteArray &content)
    {
        QStringList differences;
        if (serverContent(path) != content) {
            differences << QStringLiteral("server content differs");
        }
        if (QFileInfo(_fixture->serverPath(path)).lastModified().toSecsSinceEpoch() != oldTime) {
            differences << QStringLiteral("server mtime");
        }
        const auto record = _fixture->journalRecord(path);
        const auto entry = _fixture->serverEntry(path);
        if (!record.isValid()) {
            return QStringLiteral("no record");
        }
        if (record._etag != entry.etag || record._fileId != entry.fileId) {
            differences << QStringLiteral("etag or file id");
        }
        if (record._fileSize != content.size() || record._modtime != oldTime) {
            differences << QStringLiteral("size %1 time %2").arg(record._fileSize).arg(record._modtime);
        }
        if (record._checksumHeader != sha1Header(content) || entry.checksumHeader != sha1Header(content)) {
            differences << QStringLiteral("checksum");
        }
        if (_fixture->journal().getUploadInfo(path)._valid) {
            differences << QStringLiteral("upload record left");
        }
        if (!_fixture->server().uploadFolders().isEmpty()) {
            differences << QStringLiteral("upload folder left");
        }
        return differences.join(QLatin1Char('\n'));
    }

    void writeLocal(const QString &path, const QByteArray &content)
    {
        QVERIFY2(_fixture->localWrite(path, content, oldTime), qPrintable(_fixture->errorString()));
    }

    // An upload record as a run that was cut off leaves it.
    void recordInterrupted(const QString &path, uint transferId, qint64 size)
    {
        SyncJournalDb::UploadInfo info;
        info._valid = true;
        info._transferid = transferId;
        info._size = size;
        info._modtime = oldTime;
        _fixture->journal().setUploadInfo(path, info);
    }

private slots:
    void init()
    {
        QVERIFY2(_fixture->reset(), qPrintable(_fixture->errorString()));
        QVERIFY(_fixture->server().setCapabilities(capabilitiesWithUploadFolders(true)));
        QVERIFY(_fixture->refreshServerInfo());
        _options = SyncOptions();
        _options.initialChunkSize = chunk;
        _options.verifyChunkSizes();
        // A fixed chunk length, so that the requests are known in advance.
        _options.targetChunkUploadDuration = std::chrono::milliseconds(0);
        _onProgress = {};
    }

    // Files larger than the run's chunk size go through an upload folder when the server
    // offers it: MKCOL, the chunks one after another, MOVE; the server ends with the same
    // bytes, time and checksum and the journal with the server's ETag and file id.
    void testSizes_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<QList<qint64>>("chunks"); // empty: not through an upload folder

        QTest::newRow("exactly one chunk") << chunk << true << QList<qint64>{};
        QTest::newRow("one byte over") << chunk + 1 << true << QList<qint64>{ chunk, 1 };
        QTest::newRow("several chunks") << 3 * chunk + 17 << true << QList<qint64>{ chunk, chunk, chunk, 17 };
        QTest::newRow("server without upload folders") << 3 * chunk << false << QList<qint64>{};
    }

    void testSizes()
    {
        QFETCH(qint64, size);
        QFETCH(bool, offered);
        QFETCH(QList<qint64>, chunks);
        if (!offered) {
            QVERIFY(_fixture->server().setCapabilities(capabilitiesWithUploadFolders(false)));
            QVERIFY(_fixture->refreshServerInfo());
        }
        const auto path = QStringLiteral("A/big file.bin");
        const auto content = contentOf(size);
        writeLocal(path, content);
        QVERIFY(_fixture->setSynced({ QStringLiteral("A/") }));

        const auto run = propagate({ uploadItem(path) });
        QVERIFY(run.ended);
        QCOMPARE(run.status, SyncFileItem::Success);
        QCOMPARE(checkUploaded(path, content), QString());

        const auto requests = _fixture->server().recordedRequests(QByteArray(), uploadsPrefix);
        if (chunks.isEmpty()) {
            QVERIFY(requests.isEmpty());
            return;
        }
        QCOMPARE(requests.size(), chunks.size() + 2);
        auto davFile = _fixture->account()->davUrl().toString();
        if (!davFile.endsWith(QLatin1Char('/'))) {
            davFile += QLatin1Char('/');
        }
        davFile += QStringLiteral("A/big%20file.bin");
        const auto &mkcol = requests.first();
        QCOMPARE(mkcol.method, QByteArray("MKCOL"));
        const auto folder = mkcol.path;
        QVERIFY(QRegularExpression(QStringLiteral("^/remote\\.php/dav/uploads/alice/\\d+$")).match(folder).hasMatch());
        QCOMPARE(mkcol.header("TW-Total-Length"), QByteArray::number(size));
        QCOMPARE(QString::fromUtf8(mkcol.header("Destination")), davFile);
        qint64 offset = 0;
        for (int i = 0; i < chunks.size(); ++i) {
            const auto &put = requests[i + 1];
            QCOMPARE(put.method, QByteArray("PUT"));
            QCOMPARE(put.path, folder + QStringLiteral("/%1").arg(i + 1, 5, 10, QLatin1Char('0')));
            QCOMPARE(put.bodyLength, chunks[i]);
            QCOMPARE(put.header("TW-Chunk-Offset"), QByteArray::number(offset));
            QCOMPARE(put.header("TW-Total-Length"), QByteArray::number(size));
            QCOMPARE(QString::fromUtf8(put.header("Destination")), davFile);
            QVERIFY(!put.hasHeader("X-TW-Mtime"));
            QVERIFY(!put.hasHeader("TW-Checksum"));
            offset += chunks[i];
        }
        const auto &move = requests.last();
        QCOMPARE(move.method, QByteArray("MOVE"));
        QCOMPARE(move.path, folder + QStringLiteral("/.file"));
        QVERIFY(move.header("Destination").endsWith("/remote.php/dav/files/alice/A/big%20file.bin"));
        QCOMPARE(move.header("TW-Total-Length"), QByteArray::number(size));
        QCOMPARE(move.header("TW-Checksum"), sha1Header(content));
        QCOMPARE(move.header("X-TW-Mtime"), QByteArray::number(oldTime));
        QVERIFY(!move.hasHeader("If"));
        // A new file: the name must still be free. If-None-Match would name the MOVE's own
        // resource, the upload folder's file, which always exists.
        QCOMPARE(move.header("Overwrite"), QByteArray("F"));
        QVERIFY(!move.hasHeader("If-None-Match"));
        // Progress ends at the whole file and never goes back.
        QCOMPARE(run.progress.last(), size);
        QVERIFY(std::is_sorted(run.progress.cbegin(), run.progress.cend()));
    }

    // A modified file replaces the version the client saw, guarded by an "If" on the
    // destination with that version's ETag.
    void testReplaceKnownVersion()
    {
        const auto path = QStringLiteral("doc.bin");
        QVERIFY(_fixture->setSynced({ path + QStringLiteral("=old") }));
        const auto oldEtag = _fixture->journalRecord(path)._etag;
        const auto content = contentOf(2 * chunk + 5);
        writeLocal(path, content);

        const auto run = propagate({ uploadItem(path, false) });
        QCOMPARE(run.status, SyncFileItem::Success);
        QCOMPARE(checkUploaded(path, content), QString());
        const auto moves = _fixture->server().recordedRequests("MOVE", uploadsPrefix);
        QCOMPARE(moves.size(), 1);
        QCOMPARE(moves.first().header("If"),
            "<" + _fixture->server().url().toEncoded() + "/remote.php/dav/files/alice/doc.bin> ([\"" + oldEtag + "\"])");
        QVERIFY(!moves.first().hasHeader("Overwrite"));
        QVERIFY(!moves.first().hasHeader("If-Match"));
    }

    // An upload cut off after some chunks goes on in the next run in the same folder: the
    // chunks the server has are kept, a chunk after a gap is deleted, and only the missing
    // ones are sent.
    void testResumeSendsOnlyMissingChunks()
    {
        const auto path = QStringLiteral("resume.bin");
        const qint64 size = 5 * chunk - 3;
        const auto content = contentOf(size);
        writeLocal(path, content);

        TestServer::Fault cut;
        cut.method = "PUT";
        cut.path = QStringLiteral("/00003$");
        cut.match = TestServer::Fault::Match::Regex;
        cut.status = 500;
        cut.error = true;
        QVERIFY(_fixture->server().injectFault(cut));
        const auto first = propagate({ uploadItem(path) });
        QVERIFY(first.ended);
        QCOMPARE(first.status, SyncFileItem::NormalError);
        const auto info = _fixture->journal().getUploadInfo(path);
        QVERIFY(info._valid);
        QVERIFY(!_fixture->journalRecord(path).isValid());
        const auto transfer = QString::number(info._transferid);
        const auto kept = _fixture->server().uploadFolders();
        QCOMPARE(kept.keys(), QStringList{ transfer });
        QCOMPARE(kept[transfer], (QMap<QString, qint64>{ { QStringLiteral("00001"), chunk }, { QStringLiteral("00002"), chunk } }));
        // A chunk after a gap, as an upload with a different chunk length might have left.
        QVERIFY(_fixture->server().putUploadChunks(transfer, { { QStringLiteral("00005"), 7, "x" } }));

        QVERIFY(_fixture->server().clearRecordedRequests());
        const auto second = propagate({ uploadItem(path) });
        QCOMPARE(second.status, SyncFileItem::Success);
        QCOMPARE(checkUploaded(path, content), QString());
        QCOMPARE(uploadRequests(),
            (QStringList{ QStringLiteral("PROPFIND ") + transfer, QStringLiteral("DELETE ") + transfer + QStringLiteral("/00005"),
                QStringLiteral("PUT ") + transfer + QStringLiteral("/00003"), QStringLiteral("PUT ") + transfer + QStringLiteral("/00004"),
                QStringLiteral("PUT ") + transfer + QStringLiteral("/00005"), QStringLiteral("MOVE ") + transfer + QStringLiteral("/.file") }));
        const auto puts = _fixture->server().recordedRequests("PUT", uploadsPrefix);
        QCOMPARE(puts.first().header("TW-Chunk-Offset"), QByteArray::number(2 * chunk));
        QCOMPARE(puts.last().bodyLength, size - 4 * chunk);
        // Progress of the resumed run starts at the bytes the server kept.
        QVERIFY(second.progress.size() > 1);
        QVERIFY(second.progress[1] >= 2 * chunk);
    }

    // An upload aborted while a chunk is on its way ends without a record of the file; the
    // next run builds on the chunks the server took whole and the server ends with exactly
    // the local bytes.
    void testAbortMidway()
    {
        const auto path = QStringLiteral("abort.bin");
        const qint64 size = 4 * chunk + 11;
        const auto content = contentOf(size);
        writeLocal(path, content);
        // The second chunk arrives slowly, so that the abort meets it on its way.
        TestServer::Fault slow;
        slow.method = "PUT";
        slow.path = QStringLiteral("/00002$");
        slow.match = TestServer::Fault::Match::Regex;
        slow.bodyBytesPerSecond = 8 * 1024;
        QVERIFY(_fixture->server().injectFault(slow));
        bool aborted = false;
        _onProgress = [&](qint64 bytes) {
            if (bytes > chunk && !aborted && _propagator) {
                aborted = true;
                _propagator->abort();
            }
        };
        auto item = uploadItem(path);
        const auto first = propagate({ item });
        QVERIFY(first.ended);
        QVERIFY(aborted);
        QVERIFY(first.status != SyncFileItem::Success);
        QVERIFY(item->_status != SyncFileItem::Success);
        QVERIFY(!_fixture->journalRecord(path).isValid());
        QVERIFY(_fixture->journal().getUploadInfo(path)._valid);
        QCOMPARE(serverContent(path), QByteArray("<missing>"));
        QVERIFY(_fixture->server().recordedRequests("MOVE", uploadsPrefix).isEmpty());

        _onProgress = {};
        QVERIFY(_fixture->server().resetFaults());
        QVERIFY(_fixture->server().clearRecordedRequests());
        const auto second = propagate({ uploadItem(path) });
        QCOMPARE(second.status, SyncFileItem::Success);
        QCOMPARE(checkUploaded(path, content), QString());
        // The first chunk went whole before the abort: it is not sent again.
        const auto puts = _fixture->server().recordedRequests("PUT", uploadsPrefix);
        QVERIFY(!puts.isEmpty());
        QVERIFY(!puts.first().path.endsWith(QLatin1String("/00001")));
        QVERIFY(puts.first().header("TW-Chunk-Offset").toLongLong() >= chunk);
        QVERIFY(_fixture->server().recordedRequests("MKCOL", uploadsPrefix).isEmpty());
    }

    // When every chunk is already on the server (the MOVE of the last run failed), the next
    // run lists the folder and sends only the MOVE.
    void testResumeWithEveryChunkOnServer()
    {
        const auto path = QStringLiteral("complete.bin");
        const auto content = contentOf(3 * chunk + 5);
        writeLocal(path, content);
        QVERIFY(_fixture->server().injectStatus("MOVE", uploadsPrefix, 503));
        const auto first = propagate({ uploadItem(path) });
        QVERIFY(first.ended);
        QCOMPARE(first.status, SyncFileItem::NormalError);
        const auto transfer = QString::number(_fixture->journal().getUploadInfo(path)._transferid);
        QCOMPARE(_fixture->server().uploadFolders().value(transfer).size(), 4);

        QVERIFY(_fixture->server().clearRecordedRequests());
        const auto second = propagate({ uploadItem(path) });
        QCOMPARE(second.status, SyncFileItem::Success);
        QCOMPARE(checkUploaded(path, content), QString());
        QCOMPARE(uploadRequests(),
            (QStringList{ QStringLiteral("PROPFIND ") + transfer, QStringLiteral("MOVE ") + transfer + QStringLiteral("/.file") }));
    }

    // A folder whose chunks this upload cannot build on is deleted and the upload starts over
    // in a new folder with every chunk.
    void testResumeStartsAfresh_data()
    {
        QTest::addColumn<QList<qint64>>("serverChunks"); // sizes of 00001, 00002, ...; empty: no folder
        QTest::addColumn<qint64>("recordedSize"); // 0: the file's size
        QTest::addColumn<qint64>("maxChunkSize"); // 0: the default

        const qint64 size = 3 * chunk;
        QTest::newRow("chunk longer than this run sends") << QList<qint64>{ 2 * chunk } << 0ll << chunk;
        QTest::newRow("empty chunk") << QList<qint64>{ chunk, 0 } << 0ll << 0ll;
        QTest::newRow("more bytes than the file") << QList<qint64>{ 2 * chunk, 2 * chunk } << 0ll << 0ll;
        QTest::newRow("folder gone") << QList<qint64>{} << 0ll << 0ll;
        QTest::newRow("file changed since") << QList<qint64>{ chunk } << size - 1 << 0ll;
    }

    void testResumeStartsAfresh()
    {
        QFETCH(QList<qint64>, serverChunks);
        QFETCH(qint64, recordedSize);
        QFETCH(qint64, maxChunkSize);
        if (maxChunkSize) {
            _options.setMaxChunkSize(maxChunkSize);
        }
        const auto path = QStringLiteral("afresh.bin");
        const qint64 size = 3 * chunk;
        const auto content = contentOf(size);
        writeLocal(path, content);
        const uint oldTransfer = 4711;
        recordInterrupted(path, oldTransfer, recordedSize ? recordedSize : size);
        QList<TestServer::UploadChunk> chunks;
        qint64 offset = 0;
        for (int i = 0; i < serverChunks.size(); ++i) {
            // The file's own bytes at that place: only the sizes are wrong.
            chunks.append({ QStringLiteral("%1").arg(i + 1, 5, 10, QLatin1Char('0')), serverChunks[i],
                content.mid(offset % pattern.size(), pattern.size()) });
            offset += serverChunks[i];
        }
        if (!chunks.isEmpty()) {
            QVERIFY(_fixture->server().putUploadChunks(QString::number(oldTransfer), chunks));
        }

        const auto run = propagate({ uploadItem(path) });
        QCOMPARE(run.status, SyncFileItem::Success);
        QCOMPARE(checkUploaded(path, content), QString());
        const auto mkcols = _fixture->server().recordedRequests("MKCOL", uploadsPrefix);
        QCOMPARE(mkcols.size(), 1);
        QVERIFY(mkcols.first().path != uploadsPrefix + QString::number(oldTransfer));
        const auto puts = _fixture->server().recordedRequests("PUT", uploadsPrefix);
        QCOMPARE(puts.size(), 3);
        QCOMPARE(puts.first().header("TW-Chunk-Offset"), QByteArray("0"));
        if (!chunks.isEmpty()) {
            QCOMPARE(_fixture->server().recordedRequestsTo("DELETE", uploadsPrefix + QString::number(oldTransfer)).size(), 1);
        }
    }

    // The run's chunk length moves half-way toward the length that takes the target
    // duration, within the run's bounds, in 64-bit arithmetic.
    void testNudgedChunkSize_data()
    {
        QTest::addColumn<NudgeRow>("row");

        const qint64 c = 104857600;
        QTest::newRow("twice as fast as wanted")
            << NudgeRow{.current = c, .sent = c, .elapsedMs = 29999, .targetMs = 60000, .expected = 157286400};
        QTest::newRow("twice as slow as wanted")
            << NudgeRow{.current = c, .sent = c, .elapsedMs = 119999, .targetMs = 60000, .expected = 78643200};
        QTest::newRow("instant: the maximum")
            << NudgeRow{.current = c, .sent = c, .targetMs = 60000, .expected = 5000000000ll};
        QTest::newRow("slow: half-way down")
            << NudgeRow{.current = c, .sent = 1000, .elapsedMs = 600000, .targetMs = 60000, .expected = 52428849};
        QTest::newRow("slow near the minimum: the minimum")
            << NudgeRow{.current = 6000000, .sent = 1000, .elapsedMs = 600000, .targetMs = 60000, .expected = 5000000};
        QTest::newRow("no target: unchanged") << NudgeRow{.current = c, .sent = c, .elapsedMs = 10, .expected = c};
        QTest::newRow("beyond 4 GiB") << NudgeRow{.current = 4294967296ll, .sent = 4294967296ll, .elapsedMs = 59999,
            .targetMs = 60000, .expected = 4294967296ll};
        QTest::newRow("beyond 4 GiB, slower") << NudgeRow{.current = 4294967296ll, .sent = 4294967296ll,
            .elapsedMs = 119999, .targetMs = 60000, .expected = 3221225472ll};
    }

    void testNudgedChunkSize()
    {
        QFETCH(NudgeRow, row);
        SyncOptions options;
        options.targetChunkUploadDuration = std::chrono::milliseconds(row.targetMs);
        QCOMPARE(PropagateUploadFileNG::nudgedChunkSize(row.current, row.sent, row.elapsedMs, options), row.expected);
    }

    // The adapted length is what the next chunk uses: with a target the first chunk has the
    // initial length and the following ones the run's bounds.
    void testChunksFollowTheAdaptedLength()
    {
        _options.initialChunkSize = chunk;
        _options.targetChunkUploadDuration = std::chrono::minutes(1);
        const auto path = QStringLiteral("adapt.bin");
        const auto content = contentOf(3 * chunk);
        writeLocal(path, content);
        const auto run = propagate({ uploadItem(path) });
        QCOMPARE(run.status, SyncFileItem::Success);
        QCOMPARE(checkUploaded(path, content), QString());
        // Loopback is fast: the length grows far beyond the rest of the file, which goes at once.
        const auto puts = _fixture->server().recordedRequests("PUT", uploadsPrefix);
        QCOMPARE(puts.size(), 2);
        QCOMPARE(puts[0].bodyLength, chunk);
        QCOMPARE(puts[1].bodyLength, 2 * chunk);
    }

    // Sizes beyond 32 bits travel through the resume listing, the offsets, the headers and the
    // progress uncut. The server already holds four sparse chunks of 1 GiB; only the last
    // byte is sent, and the MOVE is refused so that nothing of that size is assembled.
    void testBeyondFourGiB()
    {
        const qint64 gib = 1024ll * 1024 * 1024;
        const qint64 size = 4 * gib + 1;
        const auto path = QStringLiteral("huge.bin");
        {
            QFile f(_fixture->localPath(path));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(size));
            QVERIFY(f.seek(size - 1));
            QVERIFY(f.write("Z") == 1);
        }
        QVERIFY(_fixture->localTouch(path, oldTime));
        auto item = uploadItem(path);
        QCOMPARE(item->_size, size);
        // A checksum of the wanted type from discovery spares reading 4 GiB.
        item->_checksumHeader = "SHA1:0123456789012345678901234567890123456789";
        recordInterrupted(path, 4242, size);
        QList<TestServer::UploadChunk> chunks;
        for (int i = 1; i <= 4; ++i) {
            chunks.append({ QStringLiteral("0000%1").arg(i), gib, {} });
        }
        QVERIFY(_fixture->server().putUploadChunks(QStringLiteral("4242"), chunks));
        QVERIFY(_fixture->server().injectStatus("MOVE", uploadsPrefix + QStringLiteral("4242/.file"), 503));

        const auto run = propagate({ item });
        QVERIFY(run.ended);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(uploadRequests(), (QStringList{ QStringLiteral("PROPFIND 4242"), QStringLiteral("PUT 4242/00005"),
                                       QStringLiteral("MOVE 4242/.file") }));
        const auto put = _fixture->server().recordedRequests("PUT", uploadsPrefix).first();
        QCOMPARE(put.body, QByteArray("Z"));
        QCOMPARE(put.header("TW-Chunk-Offset"), QByteArray("4294967296"));
        QCOMPARE(put.header("TW-Total-Length"), QByteArray("4294967297"));
        const auto move = _fixture->server().recordedRequests("MOVE", uploadsPrefix).first();
        QCOMPARE(move.header("TW-Total-Length"), QByteArray("4294967297"));
        QCOMPARE(*std::max_element(run.progress.cbegin(), run.progress.cend()), size);
        // The folder and the record stay for the next run.
        const auto info = _fixture->journal().getUploadInfo(path);
        QVERIFY(info._valid);
        QCOMPARE(info._transferid, 4242u);
        QCOMPARE(info._size, size);
        QCOMPARE(_fixture->server().uploadFolders().value(QStringLiteral("4242")).value(QStringLiteral("00005")), 1);
        QVERIFY(!_fixture->journalRecord(path).isValid());
    }

    // A failed or unusable answer to the MOVE leaves the journal's record of the file as it
    // was, and the upload folder and record for the next run.
    void testMoveFailures_data()
    {
        QTest::addColumn<MoveFailureRow>("row");

        QTest::newRow("changed on the server: 412") << MoveFailureRow{.itemStatus = SyncFileItem::SoftError};
        QTest::newRow("507 out of space") << MoveFailureRow{.status = 507, .itemStatus = SyncFileItem::DetailError};
        QTest::newRow("200")
            << MoveFailureRow{.status = 200, .error = QStringLiteral("Unexpected return code from server (200)")};
        QTest::newRow("no file id") << MoveFailureRow{.status = -1, .droppedHeader = "TW-FileId",
            .error = QStringLiteral("Missing File ID from server")};
    }

    void testMoveFailures()
    {
        QFETCH(MoveFailureRow, row);
        const auto path = QStringLiteral("M/move.bin");
        QVERIFY(_fixture->setSynced({ QStringLiteral("M/"), path + QStringLiteral("=old") }));
        const auto before = _fixture->journalRecord(path);
        if (row.status == 0) {
            // Someone else's version arrived after discovery.
            QVERIFY(_fixture->serverWrite(path, "theirs", oldTime + 5));
        }
        TestServer::Fault fault;
        fault.method = "MOVE";
        fault.path = QStringLiteral("/.file$");
        fault.match = TestServer::Fault::Match::Regex;
        if (row.status > 0) {
            fault.status = row.status;
            fault.error = row.status >= 400;
        } else if (!row.droppedHeader.isEmpty()) {
            fault.setHeaders = { { row.droppedHeader, QByteArray() } };
        }
        if (row.status != 0) {
            QVERIFY(_fixture->server().injectFault(fault));
        }
        const auto content = contentOf(3 * chunk);
        writeLocal(path, content);

        auto item = uploadItem(path, false);
        const auto run = propagate({ item });
        QVERIFY(run.ended);
        QCOMPARE(item->_status, row.itemStatus);
        if (!row.error.isEmpty()) {
            QCOMPARE(item->_errorString, row.error);
        }
        QCOMPARE(_fixture->server().recordedRequests("MOVE", uploadsPrefix).size(), 1);
        const auto after = _fixture->journalRecord(path);
        QCOMPARE(after._etag, before._etag);
        QCOMPARE(after._fileSize, before._fileSize);
        QVERIFY(_fixture->journal().getUploadInfo(path)._valid);
        if (row.status != 200 && row.droppedHeader.isEmpty()) {
            QCOMPARE(_fixture->server().uploadFolders().size(), 1);
        }
        if (row.status == 0) {
            QCOMPARE(serverContent(path), QByteArray("theirs"));
        }
    }

    // A file that shrinks after it was measured never has a chunk shorter than announced
    // sent for it, and is not recorded as uploaded.
    void testFileShrinksBeforeItsChunks()
    {
        const auto path = QStringLiteral("shrink.bin");
        writeLocal(path, contentOf(2 * chunk + 10));
        // The folder is created while the file shrinks; its first chunk opens afterwards.
        _onProgress = [&](qint64 bytes) {
            if (bytes == 0) {
                QFile f(_fixture->localPath(path));
                QVERIFY(f.resize(chunk - 100));
            }
        };
        const auto run = propagate({ uploadItem(path) });
        QVERIFY(run.ended);
        QCOMPARE(run.status, SyncFileItem::SoftError);
        QVERIFY(run.anotherSyncNeeded);
        QVERIFY(_fixture->server().recordedRequests("PUT", uploadsPrefix).isEmpty());
        QVERIFY(_fixture->server().recordedRequests("MOVE", uploadsPrefix).isEmpty());
        QVERIFY(!_fixture->journalRecord(path).isValid());
        QCOMPARE(serverContent(path), QByteArray("<missing>"));
    }
};

QTEST_GUILESS_MAIN(TestPropagateUploadNG)
#include "test_propagateuploadng.moc"
