// Downloads through the propagator on the three sides of the sync fixture: discovery decides,
// the propagator runs the download job, and both trees and the journal are compared after
// each run. The server's request log shows what went over the wire.

#include "rootskip.h"
#include "synctestcase.h"

#include "checksums.h"
#include "propagationrun.h"
#include "syncjournaldb.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TWC;
using namespace TestUtils;
using Fault = TestServer::Fault;

namespace {

QByteArray randomBytes(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
    for (qint64 i = size / 4 * 4; i < size; ++i) {
        data[i] = 'x';
    }
    return data;
}

QByteArray sha1Header(const QByteArray &data)
{
    return "SHA1:" + QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Left-over temporary download files in the folder (their names begin with "." and hold ".~").
QStringList temporaryFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".*.~*")}, QDir::Files | QDir::Hidden);
}

// A FIFO that records whether anything opened it for reading. A reader's open() blocks until a
// writer comes, so a thread waits as the writer: it gives the reader a few bytes and notes the
// open. At the end the trap opens the FIFO itself to let that thread go.
class FifoTrap
{
public:
    explicit FifoTrap(const QString &path)
        : _path(QFile::encodeName(path))
    {
        if (::mkfifo(_path.constData(), 0600) != 0) {
            return;
        }
        _valid = true;
        _writer = std::thread([this] {
            const int fd = ::open(_path.constData(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) {
                return;
            }
            if (!_releasing) {
                _opened = true;
                (void)!::write(fd, "from the fifo", 13);
            }
            ::close(fd);
        });
    }
    ~FifoTrap()
    {
        if (!_valid) {
            return;
        }
        _releasing = true;
        const int fd = ::open(_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        _writer.join();
        if (fd >= 0) {
            ::close(fd);
        }
    }
    FifoTrap(const FifoTrap &) = delete;
    FifoTrap &operator=(const FifoTrap &) = delete;

    bool isValid() const { return _valid; }
    bool opened() const { return _opened; }

private:
    QByteArray _path;
    bool _valid = false;
    std::atomic<bool> _releasing{false};
    std::atomic<bool> _opened{false};
    std::thread _writer;
};

struct ChecksumRow
{
    QByteArray serverVersion = "31.0.4";
    // sent with the body
    QByteArray getChecksum {};
    // 0: the server recalculates
    int patchStatus = 0;
    // empty: the recalculated one
    QByteArray patchChecksum {};
    bool accepted = false;
    int patches = 0;
};

struct ConflictRow
{
    QByteArray serverContent {};
    QByteArray localContent {};
    bool conflict = false;
    int gets = 0;
};

} // namespace

Q_DECLARE_METATYPE(ChecksumRow)
Q_DECLARE_METATYPE(ConflictRow)

class TestPropagateDownload : public SyncTestCase
{
    Q_OBJECT

    QString filesPath(const QString &name) const
    {
        return QStringLiteral("/remote.php/dav/files/%1/%2").arg(_fixture->user(), name);
    }

    // One run from discovery to the end of propagation; the completed lines with errors. A
    // temporary download file that discovery offered for upload would show as a line too.
    QStringList syncOnce(PropagationRun &run, int timeoutMs = SyncFixture::defaultTimeoutMs)
    {
        if (!run.discoverAndRun(timeoutMs)) {
            return {QStringLiteral("run failed: ") + run.errorString()};
        }
        return run.completedLines(true);
    }

    QStringList syncOnce()
    {
        PropagationRun run(*_fixture);
        return syncOnce(run);
    }

private slots:
    void testSizes_data()
    {
        QTest::addColumn<qint64>("size");
        for (qint64 size : {0, 1, 8191, 8192, 8193, 16383, 16384, 16385, 102399, 102400, 1024 * 1024 + 1,
                 5 * 1000 * 1000 + 7}) {
            QTest::addRow("%lld bytes", size) << size;
        }
    }

    void testSizes()
    {
        QFETCH(qint64, size);
        const QByteArray content = randomBytes(size);
        QVERIFY(_fixture->serverWrite(QStringLiteral("f.bin"), content, 1700000123));

        QCOMPARE(syncOnce(), QStringList{QStringLiteral("f.bin Success")});
        QCOMPARE(readFile(_fixture->localPath(QStringLiteral("f.bin"))), content);
        QCOMPARE(QFileInfo(_fixture->localPath(QStringLiteral("f.bin"))).lastModified().toSecsSinceEpoch(), 1700000123);
        QCOMPARE(_fixture->checkSidesEqual(), QString());
        QCOMPARE(_fixture->checkJournal(), QString());
        const auto record = _fixture->journalRecord(QStringLiteral("f.bin"));
        QCOMPARE(record._modtime, 1700000123);
        QCOMPARE(record._fileSize, size);
        QCOMPARE(record._checksumHeader, sha1Header(content));
        QVERIFY(temporaryFiles(_fixture->localPath()).isEmpty());
        QVERIFY(!_fixture->journal().getDownloadInfo(QStringLiteral("f.bin"))._valid);
    }

    // Only the last bytes go over the wire: the rest sits in a sparse temporary file that an
    // earlier run left, so sizes past 32 bits travel through item, journal and progress.
    void testSizeBeyond4GiB()
    {
        const qint64 size = (qint64(4) << 30) + 4099;
        const qint64 tail = 10;
        QVERIFY(_fixture->serverWrite(QStringLiteral("big.bin"), QByteArray()));
        {
            QFile f(_fixture->serverPath(QStringLiteral("big.bin")));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.resize(size));
        }
        // A checksum type the client does not know: nothing to validate against, and the
        // server does not hash five gigabytes for its listing.
        QVERIFY(_fixture->server().setStoredChecksum({}, QStringLiteral("big.bin"), "OTHER:0"));
        const auto entry = _fixture->serverEntry(QStringLiteral("big.bin"));
        QVERIFY(!entry.etag.isEmpty());

        const QString tmpName = QStringLiteral(".big.bin.~1f");
        {
            QFile f(_fixture->localPath(tmpName));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(size - tail));
        }
        SyncJournalDb::DownloadInfo info;
        info._tmpfile = tmpName;
        info._etag = entry.etag;
        info._valid = true;
        _fixture->journal().setDownloadInfo(QStringLiteral("big.bin"), info);

        PropagationRun run(*_fixture);
        qint64 highestProgress = 0;
        QObject::connect(&run.propagator(), &TallowinPropagator::progress, &run.propagator(),
            [&highestProgress](const SyncFileItem &, qint64 bytes) { highestProgress = qMax(highestProgress, bytes); });
        _fixture->server().clearRecordedRequests();
        // Checksumming the whole file takes a while.
        QCOMPARE(syncOnce(run, 240000), QStringList{QStringLiteral("big.bin Success")});
        QCOMPARE(run.completedItem(QStringLiteral("big.bin")).item->_size, size);
        QCOMPARE(highestProgress, size);
        QCOMPARE(QFileInfo(_fixture->localPath(QStringLiteral("big.bin"))).size(), size);
        QCOMPARE(_fixture->journalRecord(QStringLiteral("big.bin"))._fileSize, size);
        const auto gets = _fixture->server().recordedRequestsTo("GET", filesPath(QStringLiteral("big.bin")));
        QCOMPARE(gets.size(), 1);
        QCOMPARE(gets.first().header("Range"), "bytes=" + QByteArray::number(size - tail) + '-');
    }

    void testResume_data()
    {
        QTest::addColumn<bool>("changedOnServer");
        QTest::newRow("same version continues") << false;
        QTest::newRow("new version starts over") << true;
    }

    void testResume()
    {
        QFETCH(bool, changedOnServer);
        const QByteArray content = randomBytes(1000000);
        QVERIFY(_fixture->serverWrite(QStringLiteral("r.bin"), content));
        // The job sends a request once more after a broken connection, and Qt may do so as
        // well on its own: cut every attempt of the first run.
        Fault cut;
        cut.method = "GET";
        cut.path = filesPath(QStringLiteral("r.bin"));
        cut.cutAfter = 400000;
        cut.count = -1;
        QVERIFY(_fixture->server().injectFault(cut));

        const QStringList first = syncOnce();
        QVERIFY(_fixture->server().resetFaults());
        QCOMPARE(first.size(), 1);
        // Depending on how far Qt had read when the connection closed, the reply ends with a
        // network error or without one but short of its Content-Length: both fail the item.
        QVERIFY2(first.first().startsWith(QStringLiteral("r.bin NormalError"))
                || first.first() == QStringLiteral("r.bin SoftError: The file could not be downloaded completely."),
            qPrintable(first.first()));
        QVERIFY(!QFileInfo::exists(_fixture->localPath(QStringLiteral("r.bin"))));
        QVERIFY(!_fixture->journalRecord(QStringLiteral("r.bin")).isValid());
        const auto info = _fixture->journal().getDownloadInfo(QStringLiteral("r.bin"));
        QVERIFY(info._valid);
        // What arrived before the break; the network layer may hold back its last bytes.
        const QByteArray partial = readFile(_fixture->localPath(info._tmpfile));
        QVERIFY2(partial.size() > 0 && partial.size() <= 400000, QByteArray::number(partial.size()));
        QVERIFY(partial == content.left(partial.size()));

        QByteArray expected = content;
        if (changedOnServer) {
            expected = randomBytes(700000);
            QVERIFY(_fixture->serverWrite(QStringLiteral("r.bin"), expected, SyncFixture::defaultMtime + 60));
        }
        // The checksum covers the whole file, the part left by the first run as well.
        QVERIFY(_fixture->server().setStoredChecksum({}, QStringLiteral("r.bin"), sha1Header(expected)));
        _fixture->server().clearRecordedRequests();
        QCOMPARE(syncOnce(), QStringList{QStringLiteral("r.bin Success")});
        QCOMPARE(_fixture->journalRecord(QStringLiteral("r.bin"))._checksumHeader, sha1Header(expected));
        const auto gets = _fixture->server().recordedRequestsTo("GET", filesPath(QStringLiteral("r.bin")));
        QCOMPARE(gets.size(), 1);
        if (changedOnServer) {
            QVERIFY(!gets.first().hasHeader("Range"));
        } else {
            QCOMPARE(gets.first().header("Range"), "bytes=" + QByteArray::number(partial.size()) + '-');
            QCOMPARE(gets.first().status, 206);
        }
        QCOMPARE(readFile(_fixture->localPath(QStringLiteral("r.bin"))), expected);
        QCOMPARE(_fixture->checkSidesEqual(), QString());
        QCOMPARE(_fixture->checkJournal(), QString());
        QVERIFY(temporaryFiles(_fixture->localPath()).isEmpty());
        QVERIFY(!_fixture->journal().getDownloadInfo(QStringLiteral("r.bin"))._valid);
    }

    // A server that ignores the range sends the whole file: what the temporary file held
    // before is dropped, from the file and from the checksum alike.
    void testRangeIgnored()
    {
        // Text: a fault's body travels to the server as JSON.
        const QByteArray content = QByteArray("the whole file, line by line\n").repeated(7000);
        QVERIFY(_fixture->serverWrite(QStringLiteral("g.bin"), content));
        const auto entry = _fixture->serverEntry(QStringLiteral("g.bin"));
        const QString tmpName = QStringLiteral(".g.bin.~2b");
        QVERIFY(_fixture->localWrite(tmpName, QByteArray(5000, '#')));
        SyncJournalDb::DownloadInfo info;
        info._tmpfile = tmpName;
        info._etag = entry.etag;
        info._valid = true;
        _fixture->journal().setDownloadInfo(QStringLiteral("g.bin"), info);
        Fault whole;
        whole.method = "GET";
        whole.path = filesPath(QStringLiteral("g.bin"));
        whole.status = 200;
        whole.body = content;
        whole.headers = {{"ETag", '"' + entry.etag + '"'}, {"TW-Checksum", sha1Header(content)}};
        QVERIFY(_fixture->server().injectFault(whole));

        QCOMPARE(syncOnce(), QStringList{QStringLiteral("g.bin Success")});
        QCOMPARE(readFile(_fixture->localPath(QStringLiteral("g.bin"))), content);
        QCOMPARE(_fixture->journalRecord(QStringLiteral("g.bin"))._checksumHeader, sha1Header(content));
        QVERIFY(temporaryFiles(_fixture->localPath()).isEmpty());
    }

    // A temporary download file that a killed run left without a record of its download
    // holds part of a server file: it is neither uploaded nor removed, while other hidden
    // files are synced as usual.
    void testLeftoverTemporaryFile_data()
    {
        QTest::addColumn<QString>("tmpName");
        QTest::newRow("top level") << QStringLiteral(".d.txt.~7f3a09");
        QTest::newRow("in a folder, one digit") << QStringLiteral("S/.e.bin.~0");
        QTest::newRow("eight digits") << QStringLiteral(".d.txt.~7fffffff");
    }

    void testLeftoverTemporaryFile()
    {
        QFETCH(QString, tmpName);
        QVERIFY(_fixture->setSynced({QStringLiteral("d.txt=synced"), QStringLiteral("S/"), QStringLiteral("S/e.bin=synced")}));
        QVERIFY(_fixture->localWrite(tmpName, "half of a downlo"));
        QVERIFY(_fixture->localWrite(QStringLiteral("S/.hidden"), "a hidden file", SyncFixture::defaultMtime));

        _fixture->server().clearRecordedRequests();
        QCOMPARE(syncOnce(), QStringList{QStringLiteral("S/.hidden Success")});
        const auto puts = _fixture->server().recordedRequests("PUT", QStringLiteral("/"));
        QCOMPARE(puts.size(), 1);
        QCOMPARE(puts.first().path, filesPath(QStringLiteral("S/.hidden")));
        QCOMPARE(readFile(_fixture->localPath(tmpName)), QByteArray("half of a downlo"));
        QVERIFY(!_fixture->serverTree().join(QLatin1Char('\n')).contains(QLatin1String(".~")));

        // Later runs leave it alone as well.
        QCOMPARE(syncOnce(), QStringList());
        QVERIFY(QFileInfo::exists(_fixture->localPath(tmpName)));
    }

    // A body whose end is only the end of the connection cannot show it was cut off; the
    // size the server listed must vouch for it before the file counts as downloaded.
    void testBodyWithoutLengthCutOff()
    {
        const QByteArray content = randomBytes(300000);
        QVERIFY(_fixture->serverWrite(QStringLiteral("n.bin"), content));
        Fault cut;
        cut.method = "GET";
        cut.path = filesPath(QStringLiteral("n.bin"));
        cut.setHeaders = {{"Content-Length", QByteArray()}};
        cut.cutAfter = 100000; // a clean end of the connection: no second attempt
        QVERIFY(_fixture->server().injectFault(cut));

        QCOMPARE(syncOnce(), QStringList{QStringLiteral("n.bin SoftError: The file could not be downloaded completely.")});
        QVERIFY(!QFileInfo::exists(_fixture->localPath(QStringLiteral("n.bin"))));
        QVERIFY(!_fixture->journalRecord(QStringLiteral("n.bin")).isValid());

        // The next run continues and ends with the whole file.
        QCOMPARE(syncOnce(), QStringList{QStringLiteral("n.bin Success")});
        QCOMPARE(readFile(_fixture->localPath(QStringLiteral("n.bin"))), content);
        QCOMPARE(_fixture->checkJournal(), QString());
    }

    // A complete temporary file from an earlier run is checked like a transfer before it
    // replaces the local file.
    void testCompleteTemporaryFile_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::newRow("intact") << false;
        QTest::newRow("damaged") << true;
    }

    void testCompleteTemporaryFile()
    {
        QFETCH(bool, damaged);
        QVERIFY(_fixture->setSynced({QStringLiteral("c.txt=old content")}));
        const QByteArray content = "new content of the file";
        QVERIFY(_fixture->serverWrite(QStringLiteral("c.txt"), content, SyncFixture::defaultMtime + 100));
        QVERIFY(_fixture->server().setStoredChecksum({}, QStringLiteral("c.txt"), sha1Header(content)));
        const auto entry = _fixture->serverEntry(QStringLiteral("c.txt"));
        const auto before = _fixture->journalRecord(QStringLiteral("c.txt"));

        QByteArray left = content;
        if (damaged) {
            left[5] = '#';
        }
        const QString tmpName = QStringLiteral(".c.txt.~abc");
        {
            QFile f(_fixture->localPath(tmpName));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(left);
        }
        SyncJournalDb::DownloadInfo info;
        info._tmpfile = tmpName;
        info._etag = entry.etag;
        info._valid = true;
        _fixture->journal().setDownloadInfo(QStringLiteral("c.txt"), info);

        _fixture->server().clearRecordedRequests();
        const QStringList result = syncOnce();
        QVERIFY(_fixture->server().recordedRequestsTo("GET", filesPath(QStringLiteral("c.txt"))).isEmpty());
        if (!damaged) {
            QCOMPARE(result, QStringList{QStringLiteral("c.txt Success")});
            QCOMPARE(readFile(_fixture->localPath(QStringLiteral("c.txt"))), content);
            QCOMPARE(_fixture->checkJournal(), QString());
            return;
        }
        QCOMPARE(result.size(), 1);
        QVERIFY2(result.first().startsWith(QStringLiteral("c.txt SoftError: The downloaded file does not match the checksum")),
            qPrintable(result.first()));
        QCOMPARE(readFile(_fixture->localPath(QStringLiteral("c.txt"))), QByteArray("old content"));
        QVERIFY(!QFileInfo::exists(_fixture->localPath(tmpName)));
        QCOMPARE(_fixture->journalRecord(QStringLiteral("c.txt"))._etag, before._etag);

        // The next run fetches it afresh.
        QCOMPARE(syncOnce(), QStringList{QStringLiteral("c.txt Success")});
        QCOMPARE(readFile(_fixture->localPath(QStringLiteral("c.txt"))), content);
        QCOMPARE(_fixture->checkJournal(), QString());
    }

    void testChecksums_data()
    {
        QTest::addColumn<ChecksumRow>("row");

        const QByteArray wrong = "SHA1:0123456789012345678901234567890123456789";
        QTest::newRow("matching") << ChecksumRow{.getChecksum = "right", .accepted = true};
        QTest::newRow("matching MD5") << ChecksumRow{.getChecksum = "md5", .accepted = true};
        QTest::newRow("none sent") << ChecksumRow{.accepted = true};
        QTest::newRow("stale, the server recalculates")
            << ChecksumRow{.getChecksum = wrong, .accepted = true, .patches = 1};
        QTest::newRow("mismatch confirmed") << ChecksumRow{.getChecksum = wrong, .patchChecksum = wrong, .patches = 1};
        QTest::newRow("recalculation fails") << ChecksumRow{.getChecksum = wrong, .patchStatus = 503, .patches = 1};
        QTest::newRow("server too old to recalculate") << ChecksumRow{.serverVersion = "23.0.0", .getChecksum = wrong};
    }

    void testChecksums()
    {
        QFETCH(ChecksumRow, row);

        QVERIFY(_fixture->server().setStatus(QJsonObject{{QStringLiteral("version"), QString::fromLatin1(row.serverVersion + ".1")},
            {QStringLiteral("versionstring"), QString::fromLatin1(row.serverVersion)}}));
        QVERIFY(_fixture->refreshServerInfo());
        QVERIFY(_fixture->setSynced({QStringLiteral("k.txt=old")}));
        const QByteArray content = "the server's new content";
        QVERIFY(_fixture->serverWrite(QStringLiteral("k.txt"), content, SyncFixture::defaultMtime + 100));
        const auto before = _fixture->journalRecord(QStringLiteral("k.txt"));

        if (row.getChecksum == "right") {
            row.getChecksum = sha1Header(content);
        } else if (row.getChecksum == "md5") {
            row.getChecksum = "MD5:" + QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
        }
        Fault get;
        get.method = "GET";
        get.path = filesPath(QStringLiteral("k.txt"));
        get.setHeaders = {{"TW-Checksum", row.getChecksum.isEmpty() ? QByteArray() : row.getChecksum}};
        QVERIFY(_fixture->server().injectFault(get));
        if (row.patchStatus || !row.patchChecksum.isEmpty()) {
            Fault patch;
            patch.method = "PATCH";
            patch.path = filesPath(QStringLiteral("k.txt"));
            patch.status = row.patchStatus;
            if (!row.patchChecksum.isEmpty()) {
                patch.setHeaders = {{"TW-Checksum", row.patchChecksum}};
            }
            QVERIFY(_fixture->server().injectFault(patch));
        }

        _fixture->server().clearRecordedRequests();
        const QStringList result = syncOnce();
        const auto patchRequests = _fixture->server().recordedRequestsTo("PATCH", filesPath(QStringLiteral("k.txt")));
        QCOMPARE(patchRequests.size(), row.patches);
        if (row.patches) {
            QCOMPARE(patchRequests.first().header("X-Recalculate-Hash"), QByteArray("SHA1"));
        }
        if (row.accepted) {
            QCOMPARE(result, QStringList{QStringLiteral("k.txt Success")});
            QCOMPARE(readFile(_fixture->localPath(QStringLiteral("k.txt"))), content);
            QCOMPARE(_fixture->journalRecord(QStringLiteral("k.txt"))._checksumHeader, sha1Header(content));
            QCOMPARE(_fixture->checkJournal(), QString());
            return;
        }
        QCOMPARE(result.size(), 1);
        QVERIFY2(result.first().startsWith(
                     QStringLiteral("k.txt SoftError: The downloaded file does not match the checksum, it will be resumed. \"")),
            qPrintable(result.first()));
        QCOMPARE(readFile(_fixture->localPath(QStringLiteral("k.txt"))), QByteArray("old"));
        const auto after = _fixture->journalRecord(QStringLiteral("k.txt"));
        QCOMPARE(after._etag, before._etag);
        QCOMPARE(after._checksumHeader, before._checksumHeader);
        QVERIFY(temporaryFiles(_fixture->localPath()).isEmpty());
    }

    void testFailedRequests_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("line");
        QTest::newRow("503") << 503 << "u.txt NormalError";
        QTest::newRow("404") << 404 << "u.txt SoftError: File was deleted from server";
        QTest::newRow("423") << 423 << "u.txt FileLocked";
    }

    void testFailedRequests()
    {
        QFETCH(int, status);
        QFETCH(QString, line);
        QVERIFY(_fixture->setSynced({QStringLiteral("u.txt=old")}));
        QVERIFY(_fixture->serverWrite(QStringLiteral("u.txt"), "new", SyncFixture::defaultMtime + 100));
        const auto before = _fixture->journalRecord(QStringLiteral("u.txt"));
        QVERIFY(_fixture->server().injectStatus("GET", filesPath(QStringLiteral("u.txt")), status));

        const QStringList result = syncOnce();
        QCOMPARE(result.size(), 1);
        QVERIFY2(result.first().startsWith(line), qPrintable(result.first()));
        QCOMPARE(readFile(_fixture->localPath(QStringLiteral("u.txt"))), QByteArray("old"));
        QCOMPARE(_fixture->journalRecord(QStringLiteral("u.txt"))._etag, before._etag);
        QVERIFY(temporaryFiles(_fixture->localPath()).isEmpty());
    }

    void testConflict_data()
    {
        QTest::addColumn<ConflictRow>("row");
        QTest::newRow("edited on both sides")
            << ConflictRow{.serverContent = "server's edit", .localContent = "local edit", .conflict = true, .gets = 1};
        // The checksums agree: nothing to fetch, nothing to keep aside.
        QTest::newRow("same edit on both sides")
            << ConflictRow{.serverContent = "same edit", .localContent = "same edit"};
    }

    void testConflict()
    {
        QFETCH(ConflictRow, row);
        QVERIFY(_fixture->setSynced({QStringLiteral("a.txt=base")}));
        QVERIFY(_fixture->serverWrite(QStringLiteral("a.txt"), row.serverContent, SyncFixture::defaultMtime + 100));
        QVERIFY(_fixture->localWrite(QStringLiteral("a.txt"), row.localContent, SyncFixture::defaultMtime + 200));

        _fixture->server().clearRecordedRequests();
        const QStringList lines = syncOnce();
        QVERIFY2(lines.contains(row.conflict ? QStringLiteral("a.txt Conflict") : QStringLiteral("a.txt Success")),
            qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(_fixture->server().recordedRequestsTo("GET", filesPath(QStringLiteral("a.txt"))).size(), row.gets);
        QCOMPARE(readFile(_fixture->localPath(QStringLiteral("a.txt"))), row.serverContent);
        QCOMPARE(_fixture->journalRecord(QStringLiteral("a.txt"))._etag, _fixture->serverEntry(QStringLiteral("a.txt")).etag);

        const QStringList copies = QDir(_fixture->localPath()).entryList({QStringLiteral("a (conflicted copy*")}, QDir::Files);
        QCOMPARE(copies.size(), row.conflict ? 1 : 0);
        if (row.conflict) {
            QCOMPARE(readFile(_fixture->localPath(copies.first())), row.localContent);
        }
    }

    // A folder the user made read-only is opened for the download (the folder job then gives
    // it the state the server's permissions ask for).
    void testReadOnlyParentFolder()
    {
        TWC_SKIP_IF_ROOT();
        QVERIFY(_fixture->setSynced({QStringLiteral("R/"), QStringLiteral("R/x.txt=old")}));
        QVERIFY(_fixture->serverWrite(QStringLiteral("R/x.txt"), "new", SyncFixture::defaultMtime + 100));
        const auto readOnly = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup;
        QVERIFY(_fixture->localChmod(QStringLiteral("R"), readOnly));

        const QStringList lines = syncOnce();
        QVERIFY2(lines.contains(QStringLiteral("R/x.txt Success")), qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(readFile(_fixture->localPath(QStringLiteral("R/x.txt"))), QByteArray("new"));
        QVERIFY(temporaryFiles(_fixture->localPath(QStringLiteral("R"))).isEmpty());
        QCOMPARE(_fixture->checkJournal(), QString());
    }

    // A file that takes the place of a local folder of the same name gets a file's permission
    // bits, never the folder's (which would make it executable).
    void testFileReplacesFolder_data()
    {
        QTest::addColumn<bool>("synced");
        QTest::newRow("new on both sides") << false;
        QTest::newRow("synced folder replaced on the server") << true;
    }

    void testFileReplacesFolder()
    {
        QFETCH(bool, synced);
        if (synced) {
            QVERIFY(_fixture->setSynced({QStringLiteral("X/in.txt=1")}));
            QVERIFY(_fixture->changeServer({QStringLiteral("-X"), QStringLiteral("X=the server's file")}));
        } else {
            QVERIFY(_fixture->changeServer({QStringLiteral("X=the server's file")}));
            QVERIFY(_fixture->changeLocal({QStringLiteral("X/in.txt=mine@1700000500")}));
        }
        QVERIFY(_fixture->serverWrite(QStringLiteral("ref.txt"), "a plain download"));
        QVERIFY(_fixture->localChmod(QStringLiteral("X"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ExeOther));

        const QStringList lines = syncOnce();
        QVERIFY2(lines.contains(QStringLiteral("ref.txt Success")), qPrintable(lines.join(QLatin1Char('\n'))));
        const QFileInfo file(_fixture->localPath(QStringLiteral("X")));
        QVERIFY2(file.isFile(), qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(readFile(file.filePath()), QByteArray("the server's file"));
        QCOMPARE(file.permissions(), QFileInfo(_fixture->localPath(QStringLiteral("ref.txt"))).permissions());
        QVERIFY(!_fixture->journalRecord(QStringLiteral("X")).isDirectory());
        // The folder's content stays, in the folder kept under a conflict name.
        const QStringList kept = QDir(_fixture->localPath()).entryList({QStringLiteral("X (conflicted copy*")}, QDir::Dirs);
        QCOMPARE(kept.size(), 1);
        QVERIFY(QFileInfo::exists(_fixture->localPath(kept.first() + QStringLiteral("/in.txt"))));
    }

    // A direct-download address that is no absolute http(s) URL would name a local file: the
    // WebDAV download is used instead, and the named file is never opened (a FIFO would hold
    // the client in open() for good).
    void testDirectDownloadUrlNotHttp_data()
    {
        QTest::addColumn<QString>("url"); // %1: the FIFO's path
        QTest::newRow("file URL") << QStringLiteral("file://%1");
        QTest::newRow("file URL with a host") << QStringLiteral("file://localhost%1");
        QTest::newRow("bare path") << QStringLiteral("%1");
        QTest::newRow("no host") << QStringLiteral("http://%1");
    }

    void testDirectDownloadUrlNotHttp()
    {
        QFETCH(QString, url);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString fifoPath = folder.filePath(QStringLiteral("fifo"));
        FifoTrap trap(fifoPath);
        QVERIFY(trap.isValid());

        const QByteArray content = "the server's content";
        QVERIFY(_fixture->serverWrite(QStringLiteral("d.txt"), content));
        QVERIFY(_fixture->serverSetProperties(QStringLiteral("d.txt"),
            QJsonObject{{QStringLiteral("tw:downloadURL"), url.arg(fifoPath)}}));

        _fixture->server().clearRecordedRequests();
        const QStringList lines = syncOnce();
        QVERIFY(!trap.opened());
        QCOMPARE(lines, QStringList{QStringLiteral("d.txt Success")});
        QCOMPARE(readFile(_fixture->localPath(QStringLiteral("d.txt"))), content);
        QCOMPARE(_fixture->server().recordedRequestsTo("GET", filesPath(QStringLiteral("d.txt"))).size(), 1);
        QCOMPARE(_fixture->checkJournal(), QString());
    }

    // A lower bound only: 5 MB at 1 MB/s cannot arrive in much less than 4 s.
    void testDownloadLimit()
    {
        const QByteArray content = randomBytes(5 * 1000 * 1000);
        QVERIFY(_fixture->serverWrite(QStringLiteral("limited.bin"), content));
        PropagationRun run(*_fixture);
        run.propagator()._downloadLimit = 1000 * 1000;
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(syncOnce(run, 120000), QStringList{QStringLiteral("limited.bin Success")});
        QVERIFY2(timer.elapsed() >= 3800, QByteArray::number(timer.elapsed()));
        QCOMPARE(readFile(_fixture->localPath(QStringLiteral("limited.bin"))), content);
    }

    // The user's edit made while the download ran is never overwritten.
    void testLocalChangeDuringDownload()
    {
        QVERIFY(_fixture->setSynced({QStringLiteral("e.txt=old")}));
        QVERIFY(_fixture->serverWrite(QStringLiteral("e.txt"), "server", SyncFixture::defaultMtime + 100));
        SyncFileItemVector items;
        QString error;
        QVERIFY2(PropagationRun::discover(*_fixture, &items, &error), qPrintable(error));
        QVERIFY(_fixture->localWrite(QStringLiteral("e.txt"), "edited by the user", SyncFixture::defaultMtime + 200));

        PropagationRun run(*_fixture);
        QVERIFY(run.run(items));
        QCOMPARE(run.completedLines(true), QStringList{QStringLiteral("e.txt SoftError: File has changed since discovery")});
        QCOMPARE(readFile(_fixture->localPath(QStringLiteral("e.txt"))), QByteArray("edited by the user"));
    }
};

QTEST_GUILESS_MAIN(TestPropagateDownload)
#include "test_propagatedownload.moc"
