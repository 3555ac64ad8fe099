// Transfer throughput of one large file against the loopback test server: the propagator
// uploads it (in chunks through an upload folder) and downloads it again, and curl puts and
// gets the same file against the same server in the same run. Prints MB/s (10^6 bytes per
// second) for each, the client's time against curl's, and the client's peak memory for each
// direction (VmHWM of this process, reset before each phase; the server and curl run in their
// own processes). A bare QNetworkAccessManager transfer of the same file is timed as well, the
// ceiling of any client on Qt's HTTP stack. TWC_BENCH_MB sets the file size (default 1024 MiB),
// TWC_BENCH_ROUNDS repeats every transfer and keeps the best time of each peer (default 1).

#include "benchcredentials.h"
#include "abstractcredentials.h"
#include "account.h"
#include "syncjournaldb.h"
#include "syncoptions.h"
#include "tallowinpropagator.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <malloc.h>
#include <sys/resource.h>
#include <utime.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <optional>

using namespace TWC;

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

struct Answer
{
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> rawHeaders;
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &pair : rawHeaders) {
            if (pair.first.compare(name, Qt::CaseInsensitive) == 0) {
                return pair.second;
            }
        }
        return {};
    }
};

Answer call(QNetworkAccessManager &manager, const QByteArray &method, const QUrl &url,
    const QList<QPair<QByteArray, QByteArray>> &headers = {}, const QByteArray &body = {})
{
    QNetworkRequest request(url);
    for (const auto &header : headers) {
        request.setRawHeader(header.first, header.second);
    }
    // A HEAD sent as a custom verb would wait for the body its Content-Length announces.
    auto *reply = method == "HEAD" ? manager.head(request) : manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.rawHeaders = reply->rawHeaderPairs();
    reply->deleteLater();
    return answer;
}

struct Server
{
    QTemporaryDir dir;
    QProcess process;
    QString password = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QByteArray token;
    QUrl url;

    bool start(const QString &script)
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TWC_TESTSERVER_USERS"), userName + QLatin1Char(':') + password);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QDir().mkpath(dir.path() + QStringLiteral("/data"));
        process.start(QStringLiteral("python3"), { script, QStringLiteral("--data"), dir.path() + QStringLiteral("/data") });
        if (!process.waitForStarted() || !process.waitForReadyRead(30000)) {
            return false;
        }
        const auto line = process.readLine().trimmed().split(' ');
        if (line.size() != 4 || line[0] != "PORT") {
            return false;
        }
        token = line[3];
        url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(QString::fromLatin1(line[1])));
        return true;
    }

    ~Server()
    {
        process.closeWriteChannel();
        process.terminate();
        process.waitForFinished();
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

// curl with the credentials on its standard input, so that they never show in a process list.
std::optional<qint64> curl(const Server &server, const QString &output, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("curl"), QStringList{ QStringLiteral("-sS"), QStringLiteral("-f"), QStringLiteral("-K"),
                                              QStringLiteral("-"), QStringLiteral("-o"), output }
            + arguments);
    if (!process.waitForStarted()) {
        return std::nullopt;
    }
    process.write("user = \"" + userName.toUtf8() + ':' + server.password.toUtf8() + "\"\n");
    process.closeWriteChannel();
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return std::nullopt;
    }
    return timer.elapsed();
}

// The same transfer through a bare QNetworkAccessManager in this process, neither chunks nor
// checksums: what any client built on Qt's HTTP stack can reach here, to tell the client's own
// cost from the stack's.
std::optional<qint64> qtTransfer(const QUrl &url, const QByteArray &authorization, const QString &file, bool upload)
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

// The peers of one round, each in turn first: whoever goes first meets the page cache and the
// write-back the round before left behind.
bool runRotated(const std::function<bool()> (&peers)[3], int round)
{
    for (int i = 0; i < 3; ++i) {
        if (!peers[(round + i) % 3]()) {
            return false;
        }
    }
    return true;
}

double megabytesPerSecond(qint64 bytes, qint64 ms) { return bytes / 1e6 / (std::max<qint64>(1, ms) / 1000.0); }

// The best time of each peer over the rounds (the machine's other load only ever slows a
// round down), and the client's highest peak.
struct Times
{
    qint64 client = std::numeric_limits<qint64>::max();
    qint64 curl = std::numeric_limits<qint64>::max();
    qint64 qt = std::numeric_limits<qint64>::max();
    long peak = 0;
    void add(qint64 clientMs, qint64 curlMs, qint64 qtMs)
    {
        client = std::min(client, clientMs);
        curl = std::min(curl, curlMs);
        qt = std::min(qt, qtMs);
    }
};

void report(const char *direction, qint64 bytes, int rounds, const Times &t)
{
    printf("%-9s %6lld MiB, best of %d  client %7.1f MB/s (%6lld ms)  curl %7.1f MB/s (%6lld ms)  "
           "client/curl time %.2fx  client peak %ld MB  (bare Qt %7.1f MB/s, client/Qt time %.2fx)\n",
        direction, static_cast<long long>(bytes >> 20), rounds, megabytesPerSecond(bytes, t.client),
        static_cast<long long>(t.client), megabytesPerSecond(bytes, t.curl), static_cast<long long>(t.curl),
        double(t.client) / std::max<qint64>(1, t.curl), t.peak, megabytesPerSecond(bytes, t.qt),
        double(t.client) / std::max<qint64>(1, t.qt));
    fflush(stdout);
}

int bench(const QString &serverScript)
{
    Server server;
    if (!server.start(serverScript)) {
        fprintf(stderr, "the test server did not start\n");
        return 1;
    }
    QNetworkAccessManager manager;
    const QByteArray authorization = "Basic " + (userName + QLatin1Char(':') + server.password).toUtf8().toBase64();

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
    const auto set = call(manager, "PUT", server.url.resolved(QUrl(QStringLiteral("/control/capabilities"))),
        { { "X-Control-Token", server.token }, { "Content-Type", "application/json" } },
        QJsonDocument(QJsonObject{ { QStringLiteral("capabilities"), capabilities } }).toJson());
    const auto fetched = call(manager, "GET",
        server.url.resolved(QUrl(QStringLiteral("/ocs/v2.php/cloud/capabilities?format=json"))),
        { { "Authorization", authorization }, { "OCS-APIREQUEST", "true" } });
    if (set.status != 200 || fetched.status != 200) {
        fprintf(stderr, "the capabilities could not be set (%d, %d)\n", set.status, fetched.status);
        return 1;
    }

    auto account = Account::create();
    account->setUrl(server.url);
    account->setDavUser(userName);
    account->setCredentials(new BenchCredentials(userName, server.password));
    account->setCapabilities(capabilitiesOfOcsAnswer(fetched.body));

    QTemporaryDir work;
    const QString local = work.path() + QStringLiteral("/sync/");
    QDir().mkpath(local);
    const qint64 size = fileBytes();
    if (!writeFile(local + QStringLiteral("big0.bin"), size)) {
        fprintf(stderr, "cannot write the %lld byte file\n", static_cast<long long>(size));
        return 1;
    }
    SyncJournalDb journal(work.path() + QStringLiteral("/journal.db"));
    const QString davFiles = QStringLiteral("/remote.php/dav/files/") + userName + QLatin1Char('/');
    const auto davUrl = [&](const QString &file) { return server.url.resolved(QUrl(davFiles + file)); };
    const auto roundName = [](int round) { return QStringLiteral("big%1.bin").arg(round); };
    const int rounds = std::max(1, qEnvironmentVariableIntValue("TWC_BENCH_ROUNDS"));

    // Up, each round: the client, curl and bare Qt with the same bytes, the last two under other
    // names.
    Times up;
    for (int round = 0; round < rounds; ++round) {
        const QString name = roundName(round);
        if (round > 0 && !QFile::rename(local + roundName(round - 1), local + name)) {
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
        qint64 clientMs = 0;
        std::optional<qint64> curlMs;
        std::optional<qint64> qtMs;
        const std::function<bool()> peers[] = {
            [&] {
                resetPeak();
                const auto upload = propagate(account, local, journal, item);
                up.peak = std::max(up.peak, peakMegabytes());
                clientMs = upload.wallMs;
                if (upload.status != SyncFileItem::Success) {
                    fprintf(stderr, "the client's upload failed: %s\n", qPrintable(upload.error));
                }
                return upload.status == SyncFileItem::Success;
            },
            [&] {
                curlMs = curl(server, QStringLiteral("/dev/null"),
                    { QStringLiteral("-H"), QStringLiteral("Expect:"), QStringLiteral("-T"), local + name, davUrl(QStringLiteral("curl.bin")).toString() });
                return curlMs.has_value();
            },
            [&] {
                qtMs = qtTransfer(davUrl(QStringLiteral("qt.bin")), authorization, local + name, true);
                return qtMs.has_value();
            },
        };
        if (!runRotated(peers, round)) {
            fprintf(stderr, "an upload failed in round %d\n", round);
            return 1;
        }
        up.add(clientMs, *curlMs, *qtMs);
    }
    report("upload", size, rounds, up);

    // Down, each round: a file the client uploaded (the server has its checksum, which the
    // client checks), by the client, curl and bare Qt.
    QFile::remove(local + roundName(rounds - 1));
    Times down;
    for (int round = 0; round < rounds; ++round) {
        const QString name = roundName(round);
        const auto head = call(manager, "HEAD", davUrl(name), { { "Authorization", authorization } });
        if (head.status != 200) {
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
        qint64 clientMs = 0;
        std::optional<qint64> curlMs;
        std::optional<qint64> qtMs;
        const std::function<bool()> peers[] = {
            [&] {
                resetPeak();
                const auto download = propagate(account, local, journal, item);
                down.peak = std::max(down.peak, peakMegabytes());
                clientMs = download.wallMs;
                const bool ok = download.status == SyncFileItem::Success && QFileInfo(local + name).size() == size;
                if (!ok) {
                    fprintf(stderr, "the client's download failed: %s\n", qPrintable(download.error));
                }
                QFile::remove(local + name);
                return ok;
            },
            [&] {
                curlMs = curl(server, local + QStringLiteral("curl.bin"), { davUrl(name).toString() });
                QFile::remove(local + QStringLiteral("curl.bin"));
                return curlMs.has_value();
            },
            [&] {
                qtMs = qtTransfer(davUrl(name), authorization, local + QStringLiteral("qt.bin"), false);
                QFile::remove(local + QStringLiteral("qt.bin"));
                return qtMs.has_value();
            },
        };
        if (!runRotated(peers, round)) {
            fprintf(stderr, "a download failed in round %d\n", round);
            return 1;
        }
        down.add(clientMs, *curlMs, *qtMs);
    }
    report("download", size, rounds, down);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("vantory.*.info=false\nvantory.*.debug=false"));
    return bench(QStringLiteral(TWC_SOURCE_DIR "/test/server/testserver.py"));
}
