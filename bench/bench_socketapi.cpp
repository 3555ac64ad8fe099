// The file managers' socket under load: one folder of 100,000 files in 1,000 directories whose
// journal holds their records (the folder paused, so no sync runs), the socket API of a folder
// registry in this process, and clients on the real local socket written with POSIX sockets in
// threads of their own. Figures:
//   - RETRIEVE_FILE_STATUS answers per second, all 100,000 requests pipelined, one client and
//     ten at once (goal: at least 20,000 per second);
//   - one request at a time: median and 99th percentile round trip (goal: under 1 ms);
//   - status pushes per second for 100,000 tracker changes, ten clients whose filters hold
//     1,000 directories each (goal: at least 100,000 per second);
//   - GET_MENU_ITEMS answers per second for single files;
//   - resident memory before and after a million requests (goal: no growth with the count).
// The peer: the same clients against a bare line server on the same kind of socket that
// answers every line with "STATUS:OK:"; its figures and the ratio.
//
// Knobs (environment): TWC_BENCH_FILES (100000), TWC_BENCH_DIRS (1000), TWC_BENCH_MILLION (1000000).

#include "benchsupport.h"
#include "folderfixture.h"

#include "accounts/accountmanager.h"
#include "engine/syncfilestatustracker.h"
#include "socketapi/socketapi.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace TWC;

namespace {

// A client that could not connect or lost its connection makes every figure meaningless.
std::atomic<bool> clientFailed { false };

int knob(const char *name, int fallback)
{
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? fallback : value.toInt();
}

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// A blocking client of the socket.
class Client
{
public:
    explicit Client(const std::string &path)
    {
        _fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
        _ok = ::connect(_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
        if (!_ok) {
            std::fprintf(stderr, "cannot connect to %s: %s\n", path.c_str(), std::strerror(errno));
            clientFailed = true;
        }
    }
    ~Client() { ::close(_fd); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    [[nodiscard]] bool ok() const { return _ok; }
    bool send(const std::string &bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(_fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Reads lines until `count` lines starting with `prefix` arrived; false on a closed socket.
    bool expect(const std::string &prefix, long count)
    {
        while (count > 0) {
            const size_t end = _buffer.find('\n', _scan);
            if (end == std::string::npos) {
                _buffer.erase(0, _scan);
                _scan = 0;
                char chunk[65536];
                const ssize_t n = ::read(_fd, chunk, sizeof(chunk));
                if (n <= 0) {
                    std::fprintf(stderr, "the socket closed with %ld answers missing\n", count);
                    clientFailed = true;
                    return false;
                }
                _buffer.append(chunk, static_cast<size_t>(n));
                continue;
            }
            if (_buffer.compare(_scan, prefix.size(), prefix) == 0) {
                --count;
            }
            _scan = end + 1;
        }
        return true;
    }

private:
    int _fd = -1;
    bool _ok = false;
    std::string _buffer;
    size_t _scan = 0;
};

// Runs `work` on threads while the main thread serves the socket; the seconds it took.
double serveWhile(int threads, const std::function<void(int)> &work)
{
    std::atomic<int> running { threads };
    std::vector<std::thread> pool;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < threads; ++i) {
        pool.emplace_back([&, i] {
            work(i);
            --running;
        });
    }
    while (running > 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    for (auto &t : pool) {
        t.join();
    }
    return seconds;
}

struct Figures
{
    double pipelined = 0; // answers per second, one client
    double pipelinedTen = 0; // answers per second, ten clients together
    double medianUs = 0;
    double p99Us = 0;
    double medianTenUs = 0;
    double p99TenUs = 0;
};

Figures measure(const std::string &socketPath, const std::vector<std::string> &paths)
{
    Figures figures;
    std::string pipelined;
    for (const auto &path : paths) {
        pipelined += "RETRIEVE_FILE_STATUS:" + path + "\n";
    }
    const auto pipelinedRun = [&](int clients) {
        const double seconds = serveWhile(clients, [&](int) {
            Client client(socketPath);
            std::thread writer([&] { client.send(pipelined); });
            client.expect("STATUS:", static_cast<long>(paths.size()));
            writer.join();
        });
        return clients * paths.size() / seconds;
    };
    figures.pipelined = pipelinedRun(1);
    figures.pipelinedTen = pipelinedRun(10);

    const auto roundTrips = [&](int clients, double *median, double *p99) {
        std::vector<std::vector<double>> samples(clients);
        serveWhile(clients, [&](int i) {
            Client client(socketPath);
            for (size_t k = 0; k < 2000 && client.ok(); ++k) {
                const auto start = std::chrono::steady_clock::now();
                if (!client.send("RETRIEVE_FILE_STATUS:" + paths[(k * 37 + i) % paths.size()] + "\n") || !client.expect("STATUS:", 1)) {
                    break;
                }
                samples[i].push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            }
        });
        std::vector<double> all;
        for (const auto &s : samples) {
            all.insert(all.end(), s.begin(), s.end());
        }
        if (all.empty()) {
            return; // no client got through; clientFailed voids the run
        }
        std::sort(all.begin(), all.end());
        *median = all[all.size() / 2];
        *p99 = all[all.size() * 99 / 100];
    };
    roundTrips(1, &figures.medianUs, &figures.p99Us);
    roundTrips(10, &figures.medianTenUs, &figures.p99TenUs);
    return figures;
}

void print(const char *who, const Figures &f)
{
    std::printf("%-10s pipelined: %10.0f answers/s (1 client) %10.0f answers/s (10 clients)\n", who, f.pipelined, f.pipelinedTen);
    std::printf("%-10s one at a time: median %7.1f us, p99 %7.1f us (1 client); median %7.1f us, p99 %7.1f us (10 clients)\n", who,
        f.medianUs, f.p99Us, f.medianTenUs, f.p99TenUs);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Otherwise the clients here could reach another process's socket, or none.
    const auto runtime = BenchSupport::ownRuntimeDirectory("bench_socketapi");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nvantory.*.info=false\nvantory.gui.socketapi.warning=false"));
    const int fileCount = knob("TWC_BENCH_FILES", 100000);
    const int dirCount = knob("TWC_BENCH_DIRS", 1000);
    const int million = knob("TWC_BENCH_MILLION", 1000000);

    FolderFixture::Fixture f;
    f.connect();
    f.folderMan->setSyncEnabled(false);
    auto *folder = f.addFolder(QStringLiteral("bench"));
    folder->setSyncPaused(true);
    auto &journal = folder->journalDb();
    std::vector<std::string> paths;
    std::vector<QString> dirs;
    paths.reserve(fileCount);
    const QString root = folder->cleanPath();
    QElapsedTimer setupTimer;
    setupTimer.start();
    for (int d = 0; d < dirCount; ++d) {
        const QString dir = QStringLiteral("dir%1").arg(d, 4, 10, QLatin1Char('0'));
        dirs.push_back(root + QLatin1Char('/') + dir);
        SyncJournalFileRecord record;
        record._path = dir.toUtf8();
        record._type = ItemTypeDirectory;
        record._etag = "e";
        record._fileId = QByteArray::number(d) + "oc";
        record._remotePerm = RemotePermissions::fromDbValue("WDNVRCK");
        journal.setFileRecord(record);
    }
    for (int i = 0; i < fileCount; ++i) {
        const QString rel = QStringLiteral("dir%1/file%2.txt").arg(i % dirCount, 4, 10, QLatin1Char('0')).arg(i);
        SyncJournalFileRecord record;
        record._path = rel.toUtf8();
        record._type = ItemTypeFile;
        record._etag = "e";
        record._fileId = QByteArray::number(dirCount + i) + "oc";
        record._remotePerm = RemotePermissions::fromDbValue("WDNVR");
        journal.setFileRecord(record);
        paths.push_back((root + QLatin1Char('/') + rel).toStdString());
    }
    std::printf("set-up: %d files in %d directories, journal filled in %.1f s\n", fileCount, dirCount, setupTimer.elapsed() / 1000.0);

    const std::string socketPath = f.folderMan->socketApi()->socketPath().toStdString();
    const Figures program = measure(socketPath, paths);
    print("program", program);

    // Pushes: ten clients, each having asked about 1,000 directories, while the trackers report
    // a change of every file.
    {
        auto &tracker = folder->syncEngine().syncFileStatusTracker();
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < 10; ++i) {
            clients.push_back(std::make_unique<Client>(socketPath));
        }
        serveWhile(10, [&](int i) {
            std::string asks;
            for (int d = 0; d < dirCount; ++d) {
                asks += "RETRIEVE_FILE_STATUS:" + dirs[d].toStdString() + "/x\n";
            }
            clients[i]->send(asks);
            clients[i]->expect("STATUS:", dirCount);
        });
        std::vector<QString> changed;
        changed.reserve(paths.size());
        for (const auto &p : paths) {
            changed.push_back(QString::fromStdString(p));
        }
        QElapsedTimer timer;
        timer.start();
        for (const auto &path : changed) {
            emit tracker.fileStatusChanged(path, SyncFileStatus::TagSyncing);
        }
        const double emitted = timer.nsecsElapsed() / 1e9;
        const double delivered = emitted + serveWhile(10, [&](int i) { clients[i]->expect("STATUS:SYNC:", static_cast<long>(paths.size())); });
        std::printf("pushes:    %10.0f changes/s reported, %10.0f lines/s delivered to 10 clients (%zu changes)\n", paths.size() / emitted,
            10 * paths.size() / delivered, paths.size());
    }

    // Menus for single files.
    {
        const int menus = 20000;
        const double seconds = serveWhile(1, [&](int) {
            Client client(socketPath);
            std::string asks;
            for (int i = 0; i < menus; ++i) {
                asks += "GET_MENU_ITEMS:" + paths[static_cast<size_t>(i) % paths.size()] + "\n";
            }
            std::thread writer([&] { client.send(asks); });
            client.expect("GET_MENU_ITEMS:END", menus);
            writer.join();
        });
        std::printf("menus:     %10.0f GET_MENU_ITEMS answers/s\n", menus / seconds);
    }

    // Memory over a million requests.
    {
        const long before = residentKiB();
        serveWhile(1, [&](int) {
            Client client(socketPath);
            const int batch = 10000;
            for (int done = 0; done < million; done += batch) {
                std::string asks;
                for (int i = 0; i < batch; ++i) {
                    asks += "RETRIEVE_FILE_STATUS:" + paths[static_cast<size_t>(done + i) % paths.size()] + "\n";
                }
                if (!client.send(asks) || !client.expect("STATUS:", batch)) {
                    break;
                }
            }
        });
        std::printf("memory:    %ld KiB resident before, %ld KiB after %d requests\n", before, residentKiB(), million);
    }

    // The peer: a bare line server with a fixed answer.
    {
        QLocalServer bare;
        QTemporaryDir dir;
        bare.listen(dir.filePath(QStringLiteral("bare")));
        QObject::connect(&bare, &QLocalServer::newConnection, [&bare] {
            while (auto *socket = bare.nextPendingConnection()) {
                QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                    QByteArray out;
                    while (socket->canReadLine()) {
                        socket->readLine();
                        out += "STATUS:OK:\n";
                    }
                    socket->write(out);
                });
                QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        const Figures peer = measure(bare.fullServerName().toStdString(), paths);
        print("peer", peer);
        std::printf("ratio program/peer: pipelined %.2f (1 client), %.2f (10 clients); median round trip %.2f\n",
            program.pipelined / peer.pipelined, program.pipelinedTen / peer.pipelinedTen, program.medianUs / peer.medianUs);
    }
    f.folderMan.reset();
    AccountManager::instance()->shutdown();
    if (clientFailed) {
        std::fprintf(stderr, "FAILED: a client lost the socket; the figures above are not valid\n");
        return 1;
    }
    return 0;
}
