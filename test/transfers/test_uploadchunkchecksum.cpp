// The checksum of a file that goes up in chunks (old-protocol chunks and an upload folder) is
// read beside the chunks and declared by the request that completes the file: the content
// checksum the journal keeps, a transmission checksum of another type where the server wants
// one, and none computed where discovery already had it. A file that changes while its
// chunks and its checksum are read is not stored: the item ends softly and the next run
// sends the new content.

#include "synctestcase.h"
#include "waiting.h"

#include "propagationrun.h"

#include "syncjournaldb.h"
#include "propagation/tallowinpropagator.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace TWC;
using TestUtils::PropagationRun;
using TestUtils::TestServer;

namespace {

constexpr qint64 oldTime = 1700000000;
// Chunk size in bytes. It sets run.options.initialChunkSize and sizes every test file, so each
// file needs several chunk-sized requests.
constexpr qint64 chunk = 64 * 1024;

QByteArray contentOf(qint64 size, char seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        // A fixed pattern: each byte is seed plus a value from 0 to 25, e.g. i = 1 gives seed + 7
        // and i = 4 gives seed + 2. The i / 251 term shifts the pattern every 251 bytes. Two seeds
        // give different bytes at the same size, which the "rewrite" rows rely on with 'o' and
        // 'n'.
        data[i] = char(seed + (i * 7 + i / 251) % 26);
    }
    return data;
}

QByteArray checksumHeader(const QByteArray &type, const QByteArray &content)
{
    // Only "MD5" selects MD5; any other type string is hashed with SHA1, so the rows use only
    // these two types. The result has the form "TYPE:hex".
    const auto algorithm = type == "MD5" ? QCryptographicHash::Md5 : QCryptographicHash::Sha1;
    return type + ':' + QCryptographicHash::hash(content, algorithm).toHex();
}

// One data row of checksumOnFinalRequest: what the server advertises, whether the item already
// carries a checksum, and which type the final request and the journal must show.
struct FinalChecksumRow
{
    // True makes offer add dav chunking 1.0, and the last upload request is then expected to be a
    // MOVE instead of a PUT.
    bool uploadFolder = false;
    // Sent as preferredUploadType; one row sets it empty so that the first type in supportedTypes
    // is expected.
    QString preferred = QStringLiteral("SHA1");
    QStringList supportedTypes {};
    // discovery had the content checksum
    bool known = false;
    // also the type the journal keeps
    QByteArray declaredType = "SHA1";
};

} // namespace

// Lets QTest::addColumn and QFETCH carry FinalChecksumRow as a column value.
Q_DECLARE_METATYPE(FinalChecksumRow)

class TestUploadChunkChecksum : public TestUtils::SyncTestCase
{
    Q_OBJECT

    void offer(bool uploadFolders, const QStringList &supportedTypes, const QString &preferred = QStringLiteral("SHA1"))
    {
        QJsonObject capabilities{
            {QStringLiteral("core"), QJsonObject{{QStringLiteral("pollinterval"), 60},
                                         {QStringLiteral("webdav-root"), QStringLiteral("remote.php/webdav")}}},
            {QStringLiteral("checksums"),
                QJsonObject{{QStringLiteral("supportedTypes"), QJsonArray::fromStringList(supportedTypes)},
                    {QStringLiteral("preferredUploadType"), preferred}}},
        };
        // The dav entry is added only for upload folders; without it the rows expect old-protocol
        // chunks, whose last request is a PUT.
        if (uploadFolders) {
            capabilities.insert(QStringLiteral("dav"), QJsonObject{{QStringLiteral("chunking"), QStringLiteral("1.0")}});
        }
        QVERIFY(_fixture->server().setCapabilities(capabilities));
        // The capabilities set on the server must be fetched again before the run uses them.
        QVERIFY(_fixture->refreshServerInfo());
    }

    QByteArray serverContent(const QString &path)
    {
        QFile f(_fixture->serverPath(path));
        // A file that cannot be opened reads as "<missing>", which changeWhileChunksTravel
        // compares against to prove nothing was stored.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // The requests that carry the file's bytes or complete it, in arrival order.
    QList<TestServer::RecordedRequest> uploadRequests()
    {
        QList<TestServer::RecordedRequest> out;
        for (const auto &r : _fixture->server().recordedRequests()) {
            // Every other method is left out, so the last entry is the request that completes the
            // file.
            if (r.method == "PUT" || r.method == "MOVE") {
                out.append(r);
            }
        }
        return out;
    }

private slots:
    void init()
    {
        // Each test function starts from a reset fixture and fails with the fixture's error text
        // if the reset fails.
        QVERIFY2(_fixture->reset(), qPrintable(_fixture->errorString()));
        // One chunk after another, so that the last one is known.
        qputenv("TALLOWIN_PARALLEL_CHUNK", "0");
    }

    // Unset after every test function so the variable set in init does not outlive it.
    void cleanup() { qunsetenv("TALLOWIN_PARALLEL_CHUNK"); }

    void checksumOnFinalRequest_data()
    {
        QTest::addColumn<FinalChecksumRow>("row");

        // Each of the four cases runs once per protocol, giving eight rows.
        for (const bool uploadFolder : {false, true}) {
            const char *protocol = uploadFolder ? "upload folder" : "old-protocol chunks";
            QTest::addRow("%s, content checksum declared", protocol)
                << FinalChecksumRow{.uploadFolder = uploadFolder, .supportedTypes = {"SHA1", "MD5"}};
            // With no preferred type, the expected declared type is MD5, the first one the server
            // lists.
            QTest::addRow("%s, no preferred type: the first the server lists", protocol) << FinalChecksumRow{
                .uploadFolder = uploadFolder, .preferred = "", .supportedTypes = {"MD5", "SHA1"}, .declaredType = "MD5"};
            // SHA1 is preferred but the server lists only MD5; the row still expects a SHA1
            // declaration, the default declaredType.
            QTest::addRow("%s, preferred type the server does not list", protocol)
                << FinalChecksumRow{.uploadFolder = uploadFolder, .supportedTypes = {"MD5"}};
            // The item is given the SHA1 checksum before the run, and the same value must appear
            // on the final request and in the journal.
            QTest::addRow("%s, checksum known from discovery", protocol)
                << FinalChecksumRow{.uploadFolder = uploadFolder, .supportedTypes = {"SHA1"}, .known = true};
        }
    }

    void checksumOnFinalRequest()
    {
        QFETCH(FinalChecksumRow, row);
        offer(row.uploadFolder, row.supportedTypes, row.preferred);
        // 4 * 65536 + 17 = 262161 bytes, four full chunks plus a short tail.
        const auto content = contentOf(4 * chunk + 17, 'c');
        QVERIFY2(_fixture->localWrite(QStringLiteral("big.bin"), content, oldTime), qPrintable(_fixture->errorString()));
        auto item = PropagationRun::uploadItem(*_fixture, QStringLiteral("big.bin"));
        if (row.known) {
            // Set on the item itself, as if discovery had already computed it.
            item->_checksumHeader = checksumHeader("SHA1", content);
        }

        PropagationRun run(*_fixture);
        run.options.initialChunkSize = chunk;
        run.options.targetChunkUploadDuration = std::chrono::milliseconds(0);
        QVERIFY(run.run({item}));
        QCOMPARE(PropagationRun::statusName(item->_status), QStringLiteral("Success"));
        QCOMPARE(serverContent(QStringLiteral("big.bin")), content);

        const auto requests = uploadRequests();
        // More than two requests, so at least two requests carry data before the one that
        // completes the file.
        QVERIFY(requests.size() > 2);
        for (int i = 0; i < requests.size() - 1; ++i) {
            // No request before the last one may carry the checksum header.
            QVERIFY(!requests[i].hasHeader("TW-Checksum"));
        }
        QCOMPARE(requests.last().method, row.uploadFolder ? QByteArray("MOVE") : QByteArray("PUT"));
        QCOMPARE(requests.last().header("TW-Checksum"), checksumHeader(row.declaredType, content));
        // The journal must keep the same header that the final request declared.
        QCOMPARE(_fixture->journalRecord(QStringLiteral("big.bin"))._checksumHeader, checksumHeader(row.declaredType, content));
        QCOMPARE(_fixture->checkSidesEqual(), QString());
    }

    void changeWhileChunksTravel_data()
    {
        QTest::addColumn<bool>("uploadFolder");
        QTest::addColumn<QString>("change"); // "rewrite", "grow", "shrink"

        for (const bool uploadFolder : {false, true}) {
            const char *protocol = uploadFolder ? "upload folder" : "old-protocol chunks";
            for (const char *change : {"rewrite", "grow", "shrink"}) {
                QTest::addRow("%s, %s", protocol, change) << uploadFolder << QString::fromLatin1(change);
            }
        }
    }

    void changeWhileChunksTravel()
    {
        QFETCH(bool, uploadFolder);
        QFETCH(QString, change);
        offer(uploadFolder, {QStringLiteral("SHA1")});
        const auto path = QStringLiteral("moving.bin");
        // 5 * 65536 + 3 = 327683 bytes.
        const auto original = contentOf(5 * chunk + 3, 'o');
        auto changed = contentOf(5 * chunk + 3, 'n');
        // "rewrite" keeps 327683 bytes with other content; "grow" adds one chunk, giving 393219
        // bytes; "shrink" chops two chunks, leaving 196611 bytes.
        if (change == QLatin1String("grow")) {
            changed += contentOf(chunk, 'g');
        } else if (change == QLatin1String("shrink")) {
            changed.chop(2 * chunk);
        }
        QVERIFY2(_fixture->localWrite(path, original, oldTime), qPrintable(_fixture->errorString()));
        // The chunks arrive slowly, so that the change surely lands while they travel.
        TestServer::Fault slow;
        slow.method = "PUT";
        slow.path = QStringLiteral("/");
        slow.bodyBytesPerSecond = 256 * 1024;
        // The slow body applies to PUTs under "/" and stays until resetFaults before the second
        // run.
        slow.count = -1;
        QVERIFY(_fixture->server().injectFault(slow));

        auto item = PropagationRun::uploadItem(*_fixture, path);
        PropagationRun run(*_fixture);
        run.options.initialChunkSize = chunk;
        run.options.targetChunkUploadDuration = std::chrono::milliseconds(0);
        bool rewritten = false;
        QObject::connect(&run.propagator(), &TallowinPropagator::progress, &run.propagator(),
            [&](const SyncFileItem &, qint64 bytes) {
                // Only the first progress report with bytes sent triggers the change; the flag
                // keeps later reports from writing again.
                if (bytes > 0 && !rewritten) {
                    rewritten = true;
                    // The new modification time, oldTime + 100, differs from the one the upload
                    // started with.
                    QVERIFY(_fixture->localWrite(path, changed, oldTime + 100));
                }
            });
        // A longer timeout, since the bodies arrive at only 256 KiB per second.
        QVERIFY(run.run({item}, TestUtils::scaledMs(120000)));
        QVERIFY(rewritten);
        QCOMPARE(PropagationRun::statusName(item->_status), QStringLiteral("SoftError"));
        QVERIFY(run.propagator()._anotherSyncNeeded);
        // The changed file leaves no journal record and no server file, and the propagator asks
        // for another sync.
        QVERIFY(!_fixture->journalRecord(path).isValid());
        QCOMPARE(serverContent(path), QByteArray("<missing>"));

        QVERIFY(_fixture->server().resetFaults());
        // A fresh item built from the file as it is now on disk.
        auto next = PropagationRun::uploadItem(*_fixture, path);
        PropagationRun again(*_fixture);
        again.options.initialChunkSize = chunk;
        // No zero target duration here and no fault, so this run only has to send the new content.
        QVERIFY(again.run({next}));
        QCOMPARE(PropagationRun::statusName(next->_status), QStringLiteral("Success"));
        QCOMPARE(serverContent(path), changed);
        // The journal keeps the SHA1 of the changed content, not of the original.
        QCOMPARE(_fixture->journalRecord(path)._checksumHeader, checksumHeader("SHA1", changed));
        QCOMPARE(_fixture->checkSidesEqual(), QString());
    }
};

QTEST_GUILESS_MAIN(TestUploadChunkChecksum)
#include "test_uploadchunkchecksum.moc"
