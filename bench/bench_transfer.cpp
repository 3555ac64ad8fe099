// Transfer throughput of one large file against the loopback test server, side by side with
// curl and a bare QNetworkAccessManager in the same run:
//   - up: the propagator uploads the file in chunks through an upload folder (MKCOL, chunk
//     PUTs, final MOVE with the content checksum); curl sends the same requests (the chunk
//     layout and headers the client sent, the same checksum), so that the server does the same
//     work for both; the MOVE, where the server joins the chunks and checks the checksum, is
//     timed apart for both, which gives the client-side time. A bare Qt PUT of the whole file
//     (one request, no checksum) is the ceiling of any client on Qt's HTTP stack as it is; the
//     same PUT with Nagle's algorithm off on its connection, as the client has it, beside it.
//   - down: the propagator downloads a file the client uploaded (and checks its checksum);
//     curl and a bare Qt GET fetch the same file.
// Prints MB/s (10^6 bytes per second) and the median time of each peer over the rounds, the
// client's ratios, the client's peak memory for each direction (VmHWM of this process, reset
// before each client run; the server and curl run in their own processes), and the time of one
// SHA1 pass over the file for reference. TWC_BENCH_MB sets the file size (default 1024 MiB),
// TWC_BENCH_ROUNDS the rounds (default 3), TWC_BENCH_DIR where the files and the server's data
// go (a temporary folder by default).

#include "benchcredentials.h"
#include "creds/abstractcredentials.h"
#include "account/account.h"
#include "syncjournaldb.h"
#include "item/syncoptions.h"
#include "network/tcpnodelay.h"
#include "propagation/tallowinpropagator.h"
#include "testserver.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryDir>

#include <malloc.h>
#include <sys/resource.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

using namespace TWC;
using TestUtils::TestServer;

namespace {

constexpr qint64 fileTime = 1700000000;
const QString userName = QStringLiteral("alice");

qint64 fileBytes()
{
    const int mb = qEnvironmentVariableIsSet("TWC_BENCH_MB") ? qEnvironmentVariableIntValue("TWC_BENCH_MB") : 1024;
    return qint64(std::max(1, mb)) * 1024 * 1024;
}

// Peak resident memory of this process since the last reset, in MB.
long peakMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const auto &line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:")) {
                return line.mid(6).trimmed().split(' ').first().toLong() / 1024;
            }
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

void resetPeak()
{
    // Heap that earlier phases freed but the allocator kept would count as this phase's.
    malloc_trim(0);
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly)) {
        clearRefs.write("5");
    }
}

// Pseudo-random bytes written in blocks of 1 MiB, so that neither the disk nor any layer
// between can shortcut zeros or repeated blocks.
bool writeFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    quint64 state = 0x9e3779b97f4a7c15ull;
    for (qint64 written = 0; written < size;) {
        auto *words = reinterpret_cast<quint64 *>(block.data());
        for (qsizetype i = 0; i < block.size() / qsizetype(sizeof(quint64)); ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        const qint64 n = std::min<qint64>(block.size(), size - written);
        if (file.write(block.constData(), n) != n) {
            return false;
        }
        written += n;
    }
    file.close();
    utimbuf times{ fileTime, fileTime };
    return utime(QFile::encodeName(path).constData(), &times) == 0;
}

// The SHA1 of a file in one pass and the time it took, the reference for what a separate
// checksum pass costs.
std::optional<qint64> sha1Pass(const QString &path, QByteArray *digest)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QElapsedTimer timer;
    timer.start();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!hash.addData(&file)) {
        return std::nullopt;
    }
    *digest = hash.result().toHex();
    return timer.elapsed();
}

// The time of the requests of one verb the client sends, from the creation of their reply to
// its end: the upload's MOVE, in which the server joins the chunks and checks the checksum.
struct VerbClock
{
    QByteArray verb;
    qint64 ms = 0;

    void watch(QNetworkReply *reply)
    {
        if (reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray() != verb) {
            return;
        }
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, timer] { ms += timer->elapsed(); });
    }
};

struct Run
{
    qint64 wallMs = 0;
    SyncFileItem::Status status = SyncFileItem::NoStatus;
    QString error;
};

Run propagate(const AccountPtr &account, const QString &local, SyncJournalDb &journal, const SyncFileItemPtr &item)
{
    QSet<QString> bulkUploadBlackList;
    TallowinPropagator propagator(account, local, QStringLiteral("/"), &journal, bulkUploadBlackList);
    SyncOptions options;
    static const QSharedPointer<Vfs> vfsOff(new VfsOff);
    options.vfs = vfsOff;
    propagator.setSyncOptions(options);
    Run run;
    bool finished = false;
    QObject::connect(&propagator, &TallowinPropagator::itemCompleted, &propagator, [&run](const SyncFileItemPtr &done) {
        run.status = done->_status;
        run.error = done->_errorString;
    });
    QObject::connect(&propagator, &TallowinPropagator::finished, &propagator, [&finished] { finished = true; });
    QElapsedTimer timer;
    timer.start();
    propagator.start({ item });
    while (!finished) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    run.wallMs = timer.elapsed();
    journal.commit(QStringLiteral("bench"));
    return run;
}

// A value for a curl configuration file, quoted as curl reads it.
QByteArray curlQuoted(const QByteArray &value)
{
    return '"' + QByteArray(value).replace('\\', "\\\\").replace('"', "\\\"") + '"';
}

struct CurlResult
{
    qint64 wallMs = 0;
    QByteArray output; // what -w wrote, one line per transfer
};

// curl running a configuration on its standard input (which carries the credentials, so that
// they never show in a process list).
std::optional<CurlResult> curl(const QByteArray &config)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("curl"), { QStringLiteral("--no-progress-meter"), QStringLiteral("-K"), QStringLiteral("-") });
    if (!process.waitForStarted()) {
        return std::nullopt;
    }
    process.write(config);
    process.closeWriteChannel();
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return std::nullopt;
    }
    return CurlResult{ timer.elapsed(), process.readAllStandardOutput() };
}

QByteArray curlCredentials(const TestServer &server)
{
    return "user = " + curlQuoted((userName + QLatin1Char(':') + server.password(userName)).toUtf8()) + "\nfail\n";
}

// One request of the client's chunked upload as the server saw it, to be sent again by curl.
struct UploadRequest
{
    QByteArray method;
    QByteArray target; // the path on the wire
    TestServer::Headers headers;
    qint64 offset = 0; // of a chunk in the file
    qint64 size = 0; // of a chunk
};

// The requests of the client's last upload, in the order it sent them (through an upload
// folder: MKCOL, the chunks, the MOVE; a file no larger than one chunk: one PUT), with what only
// concerns its own connection left out.
QList<UploadRequest> recordedUpload(TestServer &server)
{
    static const QByteArrayList connectionHeaders{ "host", "authorization", "content-length", "connection",
        "accept-encoding", "accept-language", "user-agent", "cookie", "x-request-id", "expect" };
    QList<UploadRequest> out;
    qint64 offset = 0;
    for (const auto &request : server.recordedRequests()) {
        if (request.method != "MKCOL" && request.method != "PUT" && request.method != "MOVE") {
            continue;
        }
        UploadRequest upload{ request.method, request.rawPath, {}, offset, request.bodyLength };
        for (const auto &header : request.headers) {
            if (!connectionHeaders.contains(header.first.toLower())) {
                upload.headers.append(header);
            }
        }
        if (request.method == "PUT") {
            offset += request.bodyLength;
        }
        out.append(upload);
    }
    return out;
}

// Cuts the file into the chunks of the recorded upload, so that curl can send each from a file
// of its own.
bool writeChunks(const QString &file, const QList<UploadRequest> &upload, const QString &folder)
{
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly) || !QDir().mkpath(folder)) {
        return false;
    }
    int index = 0;
    for (const auto &request : upload) {
        if (request.method != "PUT") {
            continue;
        }
        QFile chunk(folder + QStringLiteral("/%1").arg(index++));
        if (!chunk.open(QIODevice::WriteOnly) || !source.seek(request.offset)) {
            return false;
        }
        for (qint64 left = request.size; left > 0;) {
            const QByteArray data = source.read(std::min<qint64>(left, 4 * 1024 * 1024));
            if (data.isEmpty() || chunk.write(data) != data.size()) {
                return false;
            }
            left -= data.size();
        }
    }
    return true;
}

// What curl took for the same chunked upload under another name: the whole, and the MOVE
// (the server's assembly) apart.
struct CurlUpload
{
    qint64 wallMs = 0;
    qint64 moveMs = 0;
};

std::optional<CurlUpload> curlChunkedUpload(const TestServer &server, const QList<UploadRequest> &upload,
    const QString &chunkFolder, const QByteArray &clientName, const QByteArray &curlName, const QByteArray &transfer)
{
    QByteArrayList groups;
    int index = 0;
    for (const auto &request : upload) {
        // The client's transfer folder and file name, replaced by curl's.
        QByteArrayList target = request.target.split('/'); // "", "remote.php", "dav", "uploads", user, transfer...
        if (target.value(3) == "uploads" && target.size() > 5) {
            target[5] = transfer;
        } else if (target.last() == clientName) {
            target.last() = curlName;
        }
        QByteArray group = curlCredentials(server) + "request = " + curlQuoted(request.method)
            + "\noutput = \"/dev/null\"\nwrite-out = \"%{method} %{time_total}\\n\"\nheader = \"Expect:\"\n";
        for (const auto &header : request.headers) {
            QByteArray value = header.second;
            if (header.first.compare("Destination", Qt::CaseInsensitive) == 0 || header.first.compare("If", Qt::CaseInsensitive) == 0) {
                value.replace('/' + clientName, '/' + curlName);
            }
            group += "header = " + curlQuoted(header.first + ": " + value) + '\n';
        }
        if (request.method == "PUT") {
            group += "upload-file = " + curlQuoted(QFile::encodeName(chunkFolder + QStringLiteral("/%1").arg(index++))) + '\n';
        }
        group += "url = " + curlQuoted(server.url().toEncoded() + target.join('/')) + '\n';
        groups.append(group);
    }
    const auto result = curl(groups.join("next\n"));
    if (!result) {
        return std::nullopt;
    }
    CurlUpload times{ result->wallMs, 0 };
    for (const auto &line : result->output.split('\n')) {
        if (line.startsWith("MOVE ")) {
            times.moveMs = qint64(line.mid(5).toDouble() * 1000);
        }
    }
    return times;
}

// The same transfer through a bare QNetworkAccessManager in this process, one request, neither
// chunks nor checksums: what any client built on Qt's HTTP stack can reach here, to tell the
// client's own cost from the stack's. With `noDelay` Nagle's algorithm goes off on the
// connection as the client's access manager has it.
std::optional<qint64> qtTransfer(const QUrl &url, const QByteArray &authorization, const QString &file, bool upload,
    bool noDelay = false)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", authorization);
    QFile local(file);
    if (!local.open(upload ? QIODevice::ReadOnly : (QIODevice::WriteOnly | QIODevice::Unbuffered))) {
        return std::nullopt;
    }
    QElapsedTimer timer;
    timer.start();
    QNetworkReply *reply = upload ? manager.put(request, &local) : manager.get(request);
    if (noDelay) {
        TcpNoDelay::watch(&manager, reply);
    }
    // Bounded as the client's downloads are, so that neither holds more of the body in memory.
    reply->setReadBufferSize(1024 * 1024);
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    bool written = true;
    const auto drain = [&] {
        while (!upload && reply->bytesAvailable() > 0) {
            const qint64 n = reply->read(block.data(), block.size());
            written = written && n >= 0 && local.write(block.constData(), n) == n;
        }
    };
    QEventLoop loop;
    QObject::connect(reply, &QIODevice::readyRead, &loop, drain);
    QObject::connect(reply, &QNetworkReply::finished, &loop, [&] {
        drain();
        loop.quit();
    });
    loop.exec();
    const qint64 ms = timer.elapsed();
    const bool ok = reply->error() == QNetworkReply::NoError && written;
    delete reply;
    return ok ? std::optional<qint64>(ms) : std::nullopt;
}

// Whether a downloaded file holds exactly the bytes of the original.
bool sameContent(const QString &a, const QString &b)
{
    QFile left(a);
    QFile right(b);
    if (!left.open(QIODevice::ReadOnly) || !right.open(QIODevice::ReadOnly) || left.size() != right.size()) {
        return false;
    }
    while (!left.atEnd()) {
        if (left.read(4 * 1024 * 1024) != right.read(4 * 1024 * 1024)) {
            return false;
        }
    }
    return true;
}

// The peers of one round, each in turn first: whoever goes first meets the page cache and the
// write-back the round before left behind.
template<size_t N>
bool runRotated(const std::function<bool()> (&peers)[N], int round)
{
    for (size_t i = 0; i < N; ++i) {
        if (!peers[(round + i) % N]()) {
            return false;
        }
    }
    return true;
}

double megabytesPerSecond(qint64 bytes, qint64 ms) { return bytes / 1e6 / (std::max<qint64>(1, ms) / 1000.0); }

qint64 median(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at((values.size() - 1) / 2);
}

double ratio(qint64 a, qint64 b) { return double(a) / std::max<qint64>(1, b); }

void printPeer(const char *who, qint64 bytes, qint64 ms, const char *what = "")
{
    printf("    %-30s %7.1f MB/s  %7lld ms%s\n", who, megabytesPerSecond(bytes, ms), static_cast<long long>(ms), what);
}

int bench()
{
    const QString workParent = qEnvironmentVariableIsSet("TWC_BENCH_DIR") ? qEnvironmentVariable("TWC_BENCH_DIR") : QDir::tempPath();
    TestServer server({ userName }, TestServer::Scheme::Http, workParent);
    if (!server.isRunning()) {
        fprintf(stderr, "the test server did not start: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    const QByteArray authorization = server.authorizationHeader(userName);

    // Upload folders offered, SHA1 as the upload checksum, as a current server has it.
    const QJsonObject capabilities{
        { QStringLiteral("core"), QJsonObject{ { QStringLiteral("pollinterval"), 60 },
                                      { QStringLiteral("webdav-root"), QStringLiteral("remote.php/webdav") } } },
        { QStringLiteral("files"), QJsonObject{ { QStringLiteral("bigfilechunking"), false } } },
        { QStringLiteral("checksums"),
            QJsonObject{ { QStringLiteral("supportedTypes"), QJsonArray{ QStringLiteral("SHA1"), QStringLiteral("MD5") } },
                { QStringLiteral("preferredUploadType"), QStringLiteral("SHA1") } } },
        { QStringLiteral("dav"), QJsonObject{ { QStringLiteral("chunking"), QStringLiteral("1.0") } } },
    };
    const auto fetched = server.setCapabilities(capabilities) ? server.capabilities() : QJsonObject();
    if (fetched.isEmpty()) {
        fprintf(stderr, "the capabilities could not be set: %s\n", qPrintable(server.errorString()));
        return 1;
    }

    VerbClock moveClock{ "MOVE" };
    auto account = Account::create();
    account->setUrl(server.url());
    account->setDavUser(userName);
    account->setCredentials(new BenchCredentials(userName, server.password(userName),
        [&moveClock](QNetworkReply *reply) { moveClock.watch(reply); }));
    account->setCapabilities(fetched.toVariantMap());

    QTemporaryDir work(QDir(workParent).filePath(QStringLiteral("bench_transfer-XXXXXX")));
    const QString local = work.path() + QStringLiteral("/sync/");
    QDir().mkpath(local);
    const qint64 size = fileBytes();
    const QString original = work.path() + QStringLiteral("/original.bin");
    if (!writeFile(original, size)) {
        fprintf(stderr, "cannot write the %lld byte file\n", static_cast<long long>(size));
        return 1;
    }
    QByteArray sha1;
    const auto sha1Ms = sha1Pass(original, &sha1);
    if (!sha1Ms || !QFile::copy(original, local + QStringLiteral("big0.bin"))) {
        fprintf(stderr, "cannot read or copy the file\n");
        return 1;
    }
    utimbuf times{ fileTime, fileTime };
    utime(QFile::encodeName(local + QStringLiteral("big0.bin")).constData(), &times);

    SyncJournalDb journal(work.path() + QStringLiteral("/journal.db"));
    const auto davUrl = [&](const QString &file) { return server.davUrl(userName).resolved(QUrl(file)); };
    const auto roundName = [](const char *peer, int round) { return QStringLiteral("%1%2.bin").arg(QLatin1String(peer)).arg(round); };
    const int rounds = qEnvironmentVariableIsSet("TWC_BENCH_ROUNDS") ? std::max(1, qEnvironmentVariableIntValue("TWC_BENCH_ROUNDS")) : 3;
    // A peer's upload checked byte for byte on the server, then removed for good.
    const auto storedAsOriginal = [&](const QString &name, const char *who) {
        const bool same = sameContent(QDir(server.userDir(userName)).filePath(name), original);
        if (!same) {
            fprintf(stderr, "%s's upload differs from the original\n", who);
        }
        server.davRequest("DELETE", userName, name, {}, { { "X-VY-Skip-Trashbin", "true" } });
        return same;
    };

    // Up, each round: the client, curl with the client's requests of its last upload, and bare
    // Qt, all with the same bytes under names of their own.
    QList<qint64> clientUp, clientMove, curlUp, curlMove, qtUp, qtNoDelayUp;
    long upPeak = 0;
    QList<UploadRequest> upload;
    QByteArray recordedName; // the file's name in those requests
    const QString chunkFolder = work.path() + QStringLiteral("/chunks");
    for (int round = 0; round < rounds; ++round) {
        const QString name = roundName("big", round);
        if (round > 0 && !QFile::rename(local + roundName("big", round - 1), local + name)) {
            fprintf(stderr, "cannot rename the file for round %d\n", round);
            return 1;
        }
        auto item = SyncFileItemPtr::create();
        item->_file = name;
        item->_type = ItemTypeFile;
        item->_direction = SyncFileItem::Up;
        item->_instruction = TundroEnums::TUNDRO_INSTRUCTION_NEW;
        item->_size = size;
        item->_modtime = fileTime;
        const std::function<bool()> peers[] = {
            [&] {
                server.clearRecordedRequests();
                moveClock.ms = 0;
                resetPeak();
                const auto run = propagate(account, local, journal, item);
                upPeak = std::max(upPeak, peakMegabytes());
                if (run.status != SyncFileItem::Success) {
                    fprintf(stderr, "the client's upload failed: %s\n", qPrintable(run.error));
                    return false;
                }
                clientUp.append(run.wallMs);
                clientMove.append(moveClock.ms);
                // The first upload gives curl its requests; the chunks are cut outside any timing.
                if (upload.isEmpty()) {
                    upload = recordedUpload(server);
                    recordedName = name.toUtf8();
                    if (upload.isEmpty() || !writeChunks(original, upload, chunkFolder)) {
                        fprintf(stderr, "the client's upload requests could not be recorded\n");
                        return false;
                    }
                }
                return true;
            },
            [&] {
                // The client goes first in the first round, so its requests are known here.
                if (upload.isEmpty()) {
                    return false;
                }
                const QString target = roundName("curl", round);
                const auto times = curlChunkedUpload(server, upload, chunkFolder, recordedName, target.toUtf8(),
                    "curl-transfer-" + QByteArray::number(round));
                if (!times) {
                    fprintf(stderr, "curl's chunked upload failed\n");
                    return false;
                }
                curlUp.append(times->wallMs);
                curlMove.append(times->moveMs);
                return storedAsOriginal(target, "curl");
            },
            [&] {
                const QString target = roundName("qt", round);
                const auto ms = qtTransfer(davUrl(target), authorization, original, true);
                if (!ms) {
                    return false;
                }
                qtUp.append(*ms);
                return storedAsOriginal(target, "bare Qt");
            },
            [&] {
                const QString target = roundName("qtnodelay", round);
                const auto ms = qtTransfer(davUrl(target), authorization, original, true, true);
                if (!ms) {
                    return false;
                }
                qtNoDelayUp.append(*ms);
                return storedAsOriginal(target, "bare Qt without Nagle");
            },
        };
        if (!runRotated(peers, round)) {
            fprintf(stderr, "an upload failed in round %d\n", round);
            return 1;
        }
    }
    QDir(chunkFolder).removeRecursively();
    int chunks = 0;
    for (const auto &request : upload) {
        chunks += request.method == "PUT" ? 1 : 0;
    }
    const qint64 clientSide = median(clientUp) - median(clientMove);
    const qint64 curlSide = median(curlUp) - median(curlMove);
    if (upload.size() > 1) {
        printf("upload of %lld MiB, median of %d; the same upload folder protocol for client and curl (MKCOL, %d chunk "
               "PUTs, MOVE with the same TW-Checksum)\n",
            static_cast<long long>(size >> 20), rounds, chunks);
    } else {
        printf("upload of %lld MiB, median of %d; one PUT with the same TW-Checksum for client and curl (the file is "
               "not larger than the first chunk: no MOVE)\n",
            static_cast<long long>(size >> 20), rounds);
    }
    printPeer("client, whole", size, median(clientUp));
    printPeer("client, without the MOVE", size, clientSide, "  (client-side time)");
    printPeer("curl, whole", size, median(curlUp));
    printPeer("curl, without the MOVE", size, curlSide, "  (client-side time)");
    printPeer("bare Qt PUT, one request", size, median(qtUp), "  (no chunks, no checksum)");
    printPeer("bare Qt PUT, TCP_NODELAY", size, median(qtNoDelayUp), "  (the same, Nagle's algorithm off)");
    printf("    server's assembly (MOVE): client %lld ms, curl %lld ms; one SHA1 pass over the file here: %lld ms\n",
        static_cast<long long>(median(clientMove)), static_cast<long long>(median(curlMove)),
        static_cast<long long>(*sha1Ms));
    printf("    client/curl time: whole %.2fx, client-side %.2fx; client-side/bare Qt PUT %.2fx (without Nagle %.2fx); "
           "client peak %ld MB\n",
        ratio(median(clientUp), median(curlUp)), ratio(clientSide, curlSide), ratio(clientSide, median(qtUp)),
        ratio(clientSide, median(qtNoDelayUp)), upPeak);
    fflush(stdout);

    // Down, each round: a file the client uploaded (the server has its checksum, which the
    // client checks), by the client, curl and bare Qt, each checked against the original.
    QFile::remove(local + roundName("big", rounds - 1));
    QList<qint64> clientDown, curlDown, qtDown;
    long downPeak = 0;
    for (int round = 0; round < rounds; ++round) {
        const QString name = roundName("big", round);
        const auto head = server.davRequest("HEAD", userName, name);
        if (!head.ok || head.status != 200) {
            fprintf(stderr, "HEAD of the uploaded file failed (%d)\n", head.status);
            return 1;
        }
        journal.deleteFileRecord(name);
        journal.commit(QStringLiteral("bench"));
        auto item = SyncFileItemPtr::create();
        item->_file = name;
        item->_type = ItemTypeFile;
        item->_direction = SyncFileItem::Down;
        item->_instruction = TundroEnums::TUNDRO_INSTRUCTION_NEW;
        item->_size = size;
        item->_modtime = fileTime;
        item->_etag = head.header("ETag");
        item->_etag.replace('"', QByteArray());
        item->_fileId = head.header("TW-FileId");
        item->_checksumHeader = head.header("TW-Checksum");
        const auto checked = [&](const QString &path, const char *who) {
            const bool same = sameContent(path, original);
            if (!same) {
                fprintf(stderr, "%s's download differs from the original\n", who);
            }
            QFile::remove(path);
            return same;
        };
        const std::function<bool()> peers[] = {
            [&] {
                resetPeak();
                const auto run = propagate(account, local, journal, item);
                downPeak = std::max(downPeak, peakMegabytes());
                if (run.status != SyncFileItem::Success) {
                    fprintf(stderr, "the client's download failed: %s\n", qPrintable(run.error));
                    return false;
                }
                clientDown.append(run.wallMs);
                return checked(local + name, "the client");
            },
            [&] {
                const QString target = local + QStringLiteral("curl.bin");
                const auto result = curl(curlCredentials(server) + "output = " + curlQuoted(QFile::encodeName(target))
                        + "\nurl = " + curlQuoted(davUrl(name).toEncoded()) + '\n');
                if (!result) {
                    fprintf(stderr, "curl's download failed\n");
                    return false;
                }
                curlDown.append(result->wallMs);
                return checked(target, "curl");
            },
            [&] {
                const QString target = local + QStringLiteral("qt.bin");
                const auto ms = qtTransfer(davUrl(name), authorization, target, false);
                if (!ms) {
                    return false;
                }
                qtDown.append(*ms);
                return checked(target, "bare Qt");
            },
        };
        if (!runRotated(peers, round)) {
            fprintf(stderr, "a download failed in round %d\n", round);
            return 1;
        }
    }
    printf("download of %lld MiB, median of %d; every copy checked against the original\n",
        static_cast<long long>(size >> 20), rounds);
    printPeer("client", size, median(clientDown), "  (checks the server's checksum)");
    printPeer("curl", size, median(curlDown));
    printPeer("bare Qt GET", size, median(qtDown));
    const double downRatio = ratio(median(clientDown), median(curlDown));
    printf("    client/curl time %.2fx (goal 1.3x or less: %s); client/bare Qt %.2fx; client peak %ld MB\n", downRatio,
        downRatio <= 1.3 ? "met" : "MISSED", ratio(median(clientDown), median(qtDown)), downPeak);
    fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("vantory.*.info=false\nvantory.*.debug=false"));
    return bench();
}
