// Whole sync runs against the loopback test server, side by side with two peers on the same
// server in the same run: curl as the raw HTTP peer (the same GETs, or the same MKCOLs and PUTs,
// with the client's parallelism) and rclone (WebDAV backend):
//   - first sync down of 10,000 files of 1 to 64 KiB in 100 folders into a fresh folder;
//   - first sync up of the same tree into a fresh server folder;
//   - a run with nothing to do over 100,000 files in 1,000 folders (journal filled, server
//     unchanged) against `rclone check` on the same tree.
// Every peer's result is compared byte for byte with the tree. Each peer runs as a child
// process (the client is this program started again with --client), so wall time, CPU time and
// peak memory come from wait4() alike for all. The first syncs run several rounds, the peers
// taking turns to go first, and print each peer's median run.
//
// Knobs (environment): TWC_BENCH_FILES, TWC_BENCH_FOLDERS (first syncs), TWC_BENCH_ROUNDS
// (rounds of the first syncs, default 3), TWC_BENCH_NOOP_FILES, TWC_BENCH_NOOP_FOLDERS (run
// with nothing to do), TWC_BENCH_CASES (any of "down,up,noop"), TWC_BENCH_DIR (where the trees
// and the server's data go; a temporary folder by default), TWC_BENCH_CLIENT_PREFIX (a profiler
// command put in front of each client run).

#include "benchcredentials.h"
#include "benchsupport.h"
#include "network/accessmanager.h"
#include "account/account.h"
#include "checksums.h"
#include "creds/abstractcredentials.h"
#include "remotepermissions.h"
#include "engine/syncengine.h"
#include "syncjournaldb.h"
#include "item/syncoptions.h"
#include "testserver.h"
#include "utility.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

using namespace TWC;
using namespace BenchSupport;

namespace {

// -- the trees ------------------------------------------------------------------------------

struct TreeShape
{
    int files = 0;
    int folders = 0;
    int minSize = 0;
    int maxSize = 0;
};

quint64 mix(quint64 x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// The content of file i: its size lies between the shape's bounds, its bytes do not repeat.
QByteArray content(const TreeShape &shape, int i)
{
    const quint64 seed = mix(quint64(i) + 1);
    const int size = shape.minSize + int(seed % quint64(shape.maxSize - shape.minSize + 1));
    QByteArray data(size, Qt::Uninitialized);
    quint64 state = seed;
    for (int pos = 0; pos < size; pos += 8) {
        state = mix(state);
        memcpy(data.data() + pos, &state, std::min(8, size - pos));
    }
    return data;
}

QString relativePath(const TreeShape &shape, int i)
{
    const int perFolder = (shape.files + shape.folders - 1) / shape.folders;
    return folderName(i / perFolder) + QLatin1Char('/') + fileName(i % perFolder);
}

bool writeTree(const TreeShape &shape, const QStringList &roots)
{
    for (const auto &root : roots) {
        for (int d = 0; d < shape.folders; ++d) {
            if (!QDir().mkpath(root + QLatin1Char('/') + folderName(d))) {
                return false;
            }
        }
    }
    for (int i = 0; i < shape.files; ++i) {
        const QByteArray data = content(shape, i);
        const QString path = relativePath(shape, i);
        for (const auto &root : roots) {
            if (!writeFile(root + QLatin1Char('/') + path, data)) {
                fprintf(stderr, "cannot write %s\n", qPrintable(root + QLatin1Char('/') + path));
                return false;
            }
        }
    }
    return true;
}

// What sets the folder apart from the tree (missing, extra or different files); empty when
// it holds exactly the tree.
QString compareTree(const TreeShape &shape, const QString &root)
{
    QStringList problems;
    QSet<QString> expected;
    for (int i = 0; i < shape.files; ++i) {
        const QString path = relativePath(shape, i);
        expected.insert(path);
        QFile file(root + QLatin1Char('/') + path);
        if (!file.open(QIODevice::ReadOnly)) {
            problems.append(QStringLiteral("missing ") + path);
        } else if (file.readAll() != content(shape, i)) {
            problems.append(QStringLiteral("differs ") + path);
        }
    }
    for (int d = 0; d < shape.folders; ++d) {
        const QDir folder(root + QLatin1Char('/') + folderName(d));
        const auto names = folder.entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const auto &name : names) {
            if (!expected.contains(folderName(d) + QLatin1Char('/') + name)) {
                problems.append(QStringLiteral("extra ") + folderName(d) + QLatin1Char('/') + name);
            }
        }
    }
    if (problems.size() > 3) {
        problems = problems.mid(0, 3) << QStringLiteral("and %1 more").arg(problems.size() - 3);
    }
    return problems.join(QStringLiteral(", "));
}

// -- child processes ------------------------------------------------------------------------

// Starts the measured peers. The kernel carries a process's peak memory across exec(), so a
// child forked from this program once it holds the trees would report this program's peak as
// its own: the peers are started by a small helper forked before anything big is made.
class Spawner
{
public:
    void start()
    {
        int requests[2];
        int answers[2];
        if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) {
            return;
        }
        _pid = fork();
        if (_pid == 0) {
            close(requests[1]);
            close(answers[0]);
            serve(requests[0], answers[1]);
        }
        close(requests[0]);
        close(answers[1]);
        _requests = requests[1];
        _answers = answers[0];
    }

    ~Spawner()
    {
        if (_pid > 0) {
            close(_requests);
            close(_answers);
            waitpid(_pid, nullptr, 0);
        }
    }

    Measured run(const QStringList &command, const QStringList &extraEnv)
    {
        Measured result;
        if (_pid <= 0 || !writeList(_requests, command) || !writeList(_requests, extraEnv)
            || !readAll(_answers, &result, sizeof result)) {
            return {};
        }
        return result;
    }

private:
    [[noreturn]] static void serve(int requests, int answers)
    {
        QStringList command;
        QStringList extraEnv;
        while (readList(requests, &command) && readList(requests, &extraEnv)) {
            const Measured result = runChild(command, extraEnv);
            if (::write(answers, &result, sizeof result) != sizeof result) {
                break;
            }
        }
        _exit(0);
    }

    static bool readAll(int fd, void *data, size_t size)
    {
        auto *bytes = static_cast<char *>(data);
        while (size > 0) {
            const auto n = ::read(fd, bytes, size);
            if (n <= 0) {
                return false;
            }
            bytes += n;
            size -= n;
        }
        return true;
    }

    static bool writeList(int fd, const QStringList &list)
    {
        QByteArray data;
        for (const auto &item : list) {
            const QByteArray bytes = item.toUtf8();
            const quint32 size = bytes.size();
            data.append(reinterpret_cast<const char *>(&size), sizeof size).append(bytes);
        }
        const quint32 count = list.size();
        data.prepend(reinterpret_cast<const char *>(&count), sizeof count);
        return ::write(fd, data.constData(), data.size()) == data.size();
    }

    static bool readList(int fd, QStringList *list)
    {
        list->clear();
        quint32 count = 0;
        if (!readAll(fd, &count, sizeof count)) {
            return false;
        }
        for (quint32 i = 0; i < count; ++i) {
            quint32 size = 0;
            if (!readAll(fd, &size, sizeof size)) {
                return false;
            }
            QByteArray bytes(size, Qt::Uninitialized);
            if (!readAll(fd, bytes.data(), size)) {
                return false;
            }
            list->append(QString::fromUtf8(bytes));
        }
        return true;
    }

    pid_t _pid = -1;
    int _requests = -1;
    int _answers = -1;
};

// User and system time of all the test server's threads so far: close to the wall time of a
// run when the server is what the run waits for (it computes on one core at a time).
double serverCpuSeconds(const TestUtils::TestServer &server)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(server.processId()));
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray line = stat.readAll();
    // The fields after the command name, which is in parentheses and may hold spaces.
    const auto fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double ticks = sysconf(_SC_CLK_TCK);
    return fields.size() > 12 ? (fields[11].toLongLong() + fields[12].toLongLong()) / ticks : 0;
}

// -- the client side ------------------------------------------------------------------------

// bench_sync --client LOCAL JOURNAL URL USER: one whole SyncEngine run, the password in the
// environment. Exits 0 when the run succeeded and every item did.
int clientMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The per-item log lines would measure the terminal, not the sync.
    QLoggingCategory::setFilterRules(QStringLiteral("vantory.*.info=false\nvantory.*.debug=false"));
    const auto args = app.arguments();
    if (args.size() != 6) {
        fprintf(stderr, "usage: %s --client LOCAL JOURNAL URL USER\n", argv[0]);
        return 2;
    }
    const QString password = takePassword();

    QElapsedTimer timer;
    timer.start();
    const auto account = makeAccount(QUrl(args[4]), args[5], password);
    if (!account) {
        return 1;
    }
    SyncJournalDb journal(args[3]);
    if (!journal.open()) {
        fprintf(stderr, "cannot open the journal %s\n", qPrintable(args[3]));
        return 1;
    }
    SyncOptions options;
    options.vfs = QSharedPointer<Vfs>(new VfsOff);
    QString local = args[2];
    if (!local.endsWith(QLatin1Char('/'))) {
        local += QLatin1Char('/');
    }
    SyncEngine engine(account, local, options, QStringLiteral("/"), &journal);
    bool finished = false;
    bool success = false;
    int changes = 0;
    int failed = 0;
    QObject::connect(&engine, &SyncEngine::finished, &engine, [&](bool ok) {
        finished = true;
        success = ok;
    });
    QObject::connect(&engine, &SyncEngine::syncError, &engine,
        [](const QString &message) { fprintf(stderr, "  sync error: %s\n", qPrintable(message)); });
    QObject::connect(&engine, &SyncEngine::itemCompleted, &engine, [&](const SyncFileItemPtr &item) {
        if (item->_instruction != TundroEnums::TUNDRO_INSTRUCTION_NONE) {
            ++changes;
        }
        if (item->_status != SyncFileItem::Success && item->_status != SyncFileItem::NoStatus) {
            if (++failed <= 3) {
                fprintf(stderr, "  %s: %s\n", qPrintable(item->destination()), qPrintable(item->_errorString));
            }
        }
    });
    const qint64 setupMs = timer.restart();
    const auto cpuSeconds = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    };
    const double cpuBefore = cpuSeconds();
    QMetaObject::invokeMethod(&engine, &SyncEngine::startSync, Qt::QueuedConnection);
    while (!finished) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // The run alone, without the process start, the server's capabilities and the journal's
    // opening, which a running program pays once and not for every run.
    printf("    client: run %lld ms, CPU %.2f s (set-up before it %lld ms), %d changes, %d failed, %s\n",
        static_cast<long long>(timer.elapsed()), cpuSeconds() - cpuBefore, static_cast<long long>(setupMs), changes,
        failed, success ? "success" : "FAILED");
    fflush(stdout);
    return success && failed == 0 ? 0 : 1;
}

// -- the comparison -------------------------------------------------------------------------

// A value for a curl configuration file, quoted as curl reads it.
QByteArray curlQuoted(const QString &value)
{
    QByteArray out = value.toUtf8();
    out.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + out + '"';
}

// Writes a curl configuration only this user can read (it holds the password).
bool writeCurlConfig(const QString &path, const QByteArray &config)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        return false;
    }
    return file.write(config) == config.size();
}

Measured sum(const Measured &a, const Measured &b)
{
    Measured m;
    m.ok = a.ok && b.ok;
    m.wallMs = a.wallMs + b.wallMs;
    m.cpu = a.cpu + b.cpu;
    m.system = a.system + b.system;
    m.peakMb = std::max(a.peakMb, b.peakMb);
    m.serverCpu = a.serverCpu + b.serverCpu;
    return m;
}

struct Bench
{
    Spawner *spawner = nullptr;
    QString root;
    TestUtils::TestServer *server = nullptr;
    QHash<QString, QByteArray> obscured; // user -> password in rclone's obscured form
    int parallel = SyncOptions().parallelNetworkJobs;

    QUrl davUrl(const QString &user) const { return server->davUrl(user); }

    Measured measured(const QStringList &command, const QStringList &extraEnv)
    {
        const double serverBefore = serverCpuSeconds(*server);
        auto result = spawner->run(command, extraEnv);
        result.serverCpu = serverCpuSeconds(*server) - serverBefore;
        return result;
    }

    Measured client(const QString &local, const QString &journal, const QString &user)
    {
        // A profiler goes in front of the client: TWC_BENCH_CLIENT_PREFIX="heaptrack -o /tmp/h".
        QStringList command = qEnvironmentVariable("TWC_BENCH_CLIENT_PREFIX").split(QLatin1Char(' '), Qt::SkipEmptyParts);
        command += {QCoreApplication::applicationFilePath(), QStringLiteral("--client"), local, journal,
            server->url().toString(), user};
        return measured(command, {passwordEntry(server->password(user))});
    }

    // rclone with a remote "bench" set up by its environment only, for one user.
    Measured rclone(const QStringList &args, const QString &user)
    {
        if (!obscured.contains(user)) {
            QByteArray output;
            if (!runChild({QStringLiteral("rclone"), QStringLiteral("obscure"), QStringLiteral("-")}, {},
                    server->password(user).toUtf8(), &output)
                     .ok) {
                fprintf(stderr, "rclone obscure failed\n");
                return {};
            }
            obscured.insert(user, output.trimmed());
        }
        QStringList command{QStringLiteral("rclone")};
        command += args;
        command += {QStringLiteral("--transfers"), QString::number(parallel), QStringLiteral("--checkers"),
            QString::number(parallel), QStringLiteral("-q"),
            // A retry would hide a failure inside the time.
            QStringLiteral("--retries"), QStringLiteral("1")};
        return measured(command,
            {QStringLiteral("RCLONE_CONFIG=") + root + QStringLiteral("/rclone-none.conf"),
                QStringLiteral("RCLONE_CONFIG_BENCH_TYPE=webdav"),
                QStringLiteral("RCLONE_CONFIG_BENCH_URL=") + davUrl(user).toString(),
                QStringLiteral("RCLONE_CONFIG_BENCH_VENDOR=other"), QStringLiteral("RCLONE_CONFIG_BENCH_USER=") + user,
                QStringLiteral("RCLONE_CONFIG_BENCH_PASS=") + QString::fromLatin1(obscured.value(user))});
    }

    // curl with the client's parallelism, running the transfers of a configuration file.
    Measured curl(const QString &config)
    {
        return measured({QStringLiteral("curl"), QStringLiteral("--no-progress-meter"), QStringLiteral("--parallel"),
                            QStringLiteral("--parallel-immediate"), QStringLiteral("--parallel-max"),
                            QString::number(parallel), QStringLiteral("-K"), config},
            {});
    }

    // The raw HTTP peer of a first sync down: one GET per file of the tree, written below `local`.
    Measured curlDown(const TreeShape &shape, const QString &local, const QString &user)
    {
        QByteArray config = "user = " + curlQuoted(user + QLatin1Char(':') + server->password(user))
            + "\nfail\ncreate-dirs\n";
        for (int i = 0; i < shape.files; ++i) {
            const QString path = relativePath(shape, i);
            config += "url = " + curlQuoted(davUrl(user).resolved(QUrl(path)).toString()) + "\noutput = "
                + curlQuoted(local + QLatin1Char('/') + path) + '\n';
        }
        const QString file = root + QStringLiteral("/curl-down.conf");
        if (!writeCurlConfig(file, config)) {
            return {};
        }
        const auto result = curl(file);
        QFile::remove(file);
        return result;
    }

    // The raw HTTP peer of a first sync up: one MKCOL per folder, then one PUT per file with the
    // headers the client's upload carries (modification time, content checksum), so that the
    // server does the same work for both.
    Measured curlUp(const TreeShape &shape, const QString &local, const QString &user)
    {
        const QByteArray credentials = "user = " + curlQuoted(user + QLatin1Char(':') + server->password(user)) + '\n';
        QByteArrayList mkcols;
        for (int d = 0; d < shape.folders; ++d) {
            mkcols.append(credentials + "fail\nrequest = \"MKCOL\"\noutput = \"/dev/null\"\nurl = "
                + curlQuoted(davUrl(user).resolved(QUrl(folderName(d))).toString()) + '\n');
        }
        QByteArrayList puts;
        for (int i = 0; i < shape.files; ++i) {
            const QString path = relativePath(shape, i);
            const QByteArray sha1 = QCryptographicHash::hash(content(shape, i), QCryptographicHash::Sha1).toHex();
            puts.append(credentials + "fail\noutput = \"/dev/null\"\nheader = \"Content-Type: application/octet-stream\"\n"
                + "header = \"X-TW-Mtime: " + QByteArray::number(fileTime) + "\"\nheader = \"TW-Checksum: SHA1:" + sha1
                + "\"\nupload-file = " + curlQuoted(local + QLatin1Char('/') + path)
                + "\nurl = " + curlQuoted(davUrl(user).resolved(QUrl(path)).toString()) + '\n');
        }
        const QString mkcolFile = root + QStringLiteral("/curl-mkcol.conf");
        const QString putFile = root + QStringLiteral("/curl-put.conf");
        if (!writeCurlConfig(mkcolFile, mkcols.join("next\n")) || !writeCurlConfig(putFile, puts.join("next\n"))) {
            return {};
        }
        const auto folders = curl(mkcolFile);
        const auto result = folders.ok ? sum(folders, curl(putFile)) : folders;
        QFile::remove(mkcolFile);
        QFile::remove(putFile);
        return result;
    }

    // The server's state of everything below the user's root, read through the control
    // endpoint; also makes the server compute what it lists (checksums) before a measured run.
    QJsonArray listing(const QString &user)
    {
        const QJsonObject body{{QStringLiteral("user"), user}, {QStringLiteral("path"), QString()},
            {QStringLiteral("depth"), QStringLiteral("infinity")}};
        const auto answer = server->request("POST", "/control/listing", QJsonDocument(body).toJson(QJsonDocument::Compact),
            {{"X-Control-Token", server->controlToken()}, {"Content-Type", "application/json"}}, 600000);
        if (!answer.ok || answer.status != 200) {
            fprintf(stderr, "the server's listing failed: %s\n", qPrintable(server->errorString()));
            return {};
        }
        return QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("entries")).toArray();
    }
};

// The runs of one peer in one case: the figures of the run with the median wall time, and
// what was wrong with any of them.
struct Runs
{
    QList<Measured> all;
    QString problem;

    void add(const Measured &m, const QString &check)
    {
        all.append(m);
        if (problem.isEmpty() && !m.ok) {
            problem = QStringLiteral("FAILED");
        } else if (problem.isEmpty() && !check.isEmpty()) {
            problem = QStringLiteral("WRONG: ") + check;
        }
    }

    Measured median() const
    {
        auto sorted = all;
        std::sort(sorted.begin(), sorted.end(), [](const Measured &a, const Measured &b) { return a.wallMs < b.wallMs; });
        return sorted.isEmpty() ? Measured() : sorted.at((sorted.size() - 1) / 2);
    }

    bool ok() const { return problem.isEmpty() && !all.isEmpty(); }

    void print(const char *who) const
    {
        const Measured m = median();
        qint64 least = m.wallMs;
        qint64 most = m.wallMs;
        for (const auto &run : all) {
            least = std::min(least, run.wallMs);
            most = std::max(most, run.wallMs);
        }
        printf("    %-7s wall %7.2f s (%.2f-%.2f)  CPU %7.2f s (system %6.2f s)  peak %5ld MB  server CPU %6.2f s  %s\n",
            who, m.wallMs / 1000.0, least / 1000.0, most / 1000.0, m.cpu, m.system, m.peakMb, m.serverCpu,
            ok() ? "ok" : qPrintable(problem));
    }
};

void printRatio(const char *peer, const Runs &client, const Runs &other)
{
    const Measured c = client.median();
    const Measured o = other.median();
    if (c.wallMs > 0 && o.wallMs > 0) {
        printf("    client/%s: wall %.2fx  CPU %.2fx\n", peer, double(c.wallMs) / o.wallMs, o.cpu > 0 ? c.cpu / o.cpu : 0.0);
    }
}

// The medians side by side, the ratios and the goal: within 1.5x of the raw HTTP peer's time.
bool report(const char *label, int rounds, const Runs &client, const Runs &curl, const Runs &rclone)
{
    printf("%s, median of %d (wall range in parentheses)\n", label, rounds);
    client.print("client");
    curl.print("curl");
    rclone.print("rclone");
    printRatio("curl", client, curl);
    printRatio("rclone", client, rclone);
    printf("    (rclone as Debian ships it spaces its WebDAV requests at least 10 ms apart: its figure "
           "measures that spacing more than the server)\n");
    const bool measured = client.ok() && curl.ok();
    const bool met = measured && client.median().wallMs <= 1.5 * curl.median().wallMs;
    printf("    goal: within 1.5x of curl's wall time: %s\n",
        !measured ? "not measured (a run FAILED)" : met ? "met" : "MISSED");
    fflush(stdout);
    return measured && rclone.ok();
}

// The peers of one round, each in turn first: whoever goes first meets the page cache and the
// write-back the round before left behind.
void runRotated(const std::function<void()> (&peers)[3], int round)
{
    for (int i = 0; i < 3; ++i) {
        peers[(round + i) % 3]();
    }
}

// Server-side trees of finished rounds are removed behind the server's back: nothing asks for
// those users again, and ten thousand files per peer and round fill a disk quickly.
void removeTree(const QString &path)
{
    QDir(path).removeRecursively();
}

QString downUser() { return QStringLiteral("alice"); }
QString upUser(const char *peer, int round) { return QStringLiteral("up%1%2").arg(QLatin1String(peer)).arg(round); }

bool benchFirstSyncs(Bench &bench, const TreeShape &shape, int rounds, bool down, bool up)
{
    const QString &root = bench.root;
    char label[200];
    bool ok = true;
    if (down) {
        printf("Writing %d files of %d to %d bytes in %d folders on the server...\n", shape.files, shape.minSize,
            shape.maxSize, shape.folders);
        fflush(stdout);
        if (!writeTree(shape, {bench.server->userDir(downUser())})) {
            return false;
        }
        // The server learns the tree and computes its checksums before any peer asks.
        if (bench.listing(downUser()).size() != shape.files + shape.folders + 1) {
            fprintf(stderr, "the server does not list the tree\n");
            return false;
        }
        Runs client;
        Runs curl;
        Runs rclone;
        for (int round = 0; round < rounds; ++round) {
            const QString suffix = QStringLiteral("-down-%1").arg(round);
            const QString clientDir = root + QStringLiteral("/client") + suffix;
            const QString curlDir = root + QStringLiteral("/curl") + suffix;
            const QString rcloneDir = root + QStringLiteral("/rclone") + suffix;
            // Each peer's result is checked after its run, outside the time.
            const std::function<void()> peers[] = {
                [&] {
                    QDir().mkpath(clientDir);
                    const auto run = bench.client(
                        clientDir, root + QStringLiteral("/journal") + suffix + QStringLiteral(".db"), downUser());
                    client.add(run, compareTree(shape, clientDir));
                    removeTree(clientDir);
                },
                [&] {
                    const auto run = bench.curlDown(shape, curlDir, downUser());
                    curl.add(run, compareTree(shape, curlDir));
                    removeTree(curlDir);
                },
                [&] {
                    const auto run = bench.rclone({QStringLiteral("copy"), QStringLiteral("bench:"), rcloneDir}, downUser());
                    rclone.add(run, compareTree(shape, rcloneDir));
                    removeTree(rcloneDir);
                },
            };
            runRotated(peers, round);
        }
        snprintf(label, sizeof label,
            "first sync down, %d files in %d folders (curl: the same GETs, --parallel-max %d; rclone copy, --transfers %d)",
            shape.files, shape.folders, bench.parallel, bench.parallel);
        ok = report(label, rounds, client, curl, rclone) && ok;
    }
    if (up) {
        printf("Writing %d files twice locally...\n", shape.files);
        fflush(stdout);
        // The client's tree apart from the one the other peers read, as the client could leave
        // traces in its own.
        const QString clientDir = root + QStringLiteral("/client-up");
        const QString peerDir = root + QStringLiteral("/peer-up");
        if (!writeTree(shape, {clientDir, peerDir})) {
            return false;
        }
        Runs client;
        Runs curl;
        Runs rclone;
        for (int round = 0; round < rounds; ++round) {
            const std::function<void()> peers[] = {
                [&] {
                    const QString user = upUser("client", round);
                    const auto run = bench.client(clientDir, root + QStringLiteral("/journal-up-%1.db").arg(round), user);
                    client.add(run, compareTree(shape, bench.server->userDir(user)));
                    removeTree(bench.server->userDir(user));
                },
                [&] {
                    const QString user = upUser("curl", round);
                    const auto run = bench.curlUp(shape, peerDir, user);
                    curl.add(run, compareTree(shape, bench.server->userDir(user)));
                    removeTree(bench.server->userDir(user));
                },
                [&] {
                    const QString user = upUser("rclone", round);
                    const auto run = bench.rclone({QStringLiteral("copy"), peerDir, QStringLiteral("bench:")}, user);
                    rclone.add(run, compareTree(shape, bench.server->userDir(user)));
                    removeTree(bench.server->userDir(user));
                },
            };
            runRotated(peers, round);
        }
        snprintf(label, sizeof label,
            "first sync up, %d files in %d folders (curl: the same MKCOLs, then the same PUTs with the client's "
            "checksum and time headers, --parallel-max %d; rclone copy, --transfers %d)",
            shape.files, shape.folders, bench.parallel, bench.parallel);
        ok = report(label, rounds, client, curl, rclone) && ok;
    }
    return ok;
}

// Both sides written directly, the journal filled from the server's listing as a finished run
// would have left it.
bool fillSyncedTree(Bench &bench, const TreeShape &shape, const QString &local, const QString &journalPath,
    const AccountPtr &account)
{
    if (!writeTree(shape, {bench.server->userDir(QStringLiteral("dave")), local})) {
        return false;
    }
    const auto entries = bench.listing(QStringLiteral("dave"));
    if (entries.size() != shape.files + shape.folders + 1) {
        fprintf(stderr, "the server lists %lld entries\n", static_cast<long long>(entries.size()));
        return false;
    }
    SyncJournalDb journal(journalPath);
    if (!journal.open()) {
        return false;
    }
    const auto algorithm =
        account->serverHasMountRootProperty() ? RemotePermissions::ConsultMountRoot : RemotePermissions::TrustMountedFlag;
    for (const auto &value : entries) {
        const auto entry = value.toObject();
        const QString path = entry.value(QStringLiteral("path")).toString();
        const bool isDir = entry.value(QStringLiteral("isDirectory")).toBool();
        QMap<QString, QString> properties;
        const auto props = entry.value(QStringLiteral("properties")).toObject();
        for (auto it = props.begin(); it != props.end(); ++it) {
            properties.insert(it.key().mid(it.key().lastIndexOf(QLatin1Char('}')) + 1), it.value().toString());
        }
        if (path.isEmpty()) {
            const auto fingerprint = properties.value(QStringLiteral("data-fingerprint")).toUtf8();
            journal.setDataFingerprint(fingerprint.isEmpty() ? QByteArrayLiteral("[empty]") : fingerprint);
            continue;
        }
        struct stat sb;
        if (::lstat(QFile::encodeName(local + QLatin1Char('/') + path).constData(), &sb) != 0) {
            return false;
        }
        SyncJournalFileRecord record;
        record._path = path.toUtf8();
        record._type = isDir ? ItemTypeDirectory : ItemTypeFile;
        record._inode = sb.st_ino;
        record._modtime = sb.st_mtime;
        record._fileSize = isDir ? 0 : sb.st_size;
        record._etag = Utility::normalizeEtag(properties.value(QStringLiteral("getetag")).toUtf8());
        record._fileId = properties.value(QStringLiteral("id")).toUtf8();
        record._remotePerm = RemotePermissions::fromServerString(properties.value(QStringLiteral("permissions")),
            algorithm, properties);
        record._checksumHeader = findBestChecksum(properties.value(QStringLiteral("checksums")).toUtf8());
        if (isDir && properties.contains(QStringLiteral("quota-used-bytes"))
            && properties.contains(QStringLiteral("quota-available-bytes"))) {
            record._folderQuota.bytesUsed = properties.value(QStringLiteral("quota-used-bytes")).toLongLong();
            record._folderQuota.bytesAvailable = properties.value(QStringLiteral("quota-available-bytes")).toLongLong();
        }
        if (!journal.setFileRecord(record)) {
            return false;
        }
    }
    journal.commit(QStringLiteral("bench set-up"));
    journal.close();
    return true;
}

bool benchNothingToDo(Bench &bench, const TreeShape &shape)
{
    const QString local = bench.root + QStringLiteral("/noop");
    const QString journal = bench.root + QStringLiteral("/journal-noop.db");
    printf("Writing %d files in %d folders on the server and locally, filling the journal...\n", shape.files,
        shape.folders);
    fflush(stdout);
    const QString password = bench.server->password(QStringLiteral("dave"));
    const auto account = makeAccount(bench.server->url(), QStringLiteral("dave"), password);
    if (!account || !fillSyncedTree(bench, shape, local, journal, account)) {
        fprintf(stderr, "cannot prepare the synced tree\n");
        return false;
    }
    // What the server alone takes for the one listing a run with nothing to do asks for: it
    // compares its whole tree with the disk before it answers.
    {
        BenchAccessManager manager;
        manager.authorization = bench.server->authorizationHeader(QStringLiteral("dave"));
        QNetworkRequest request(bench.davUrl(QStringLiteral("dave")));
        request.setRawHeader("Depth", "1");
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/xml; charset=utf-8"));
        QElapsedTimer timer;
        timer.start();
        const auto body = fetch(manager, request, "PROPFIND",
            "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><d:getetag/><d:resourcetype/></d:prop></d:propfind>");
        printf("    server alone: root listing (Depth 1) %lld ms%s\n", static_cast<long long>(timer.elapsed()),
            body.isEmpty() ? " FAILED" : "");
        fflush(stdout);
    }
    // The first measured run finds the local tree in the page cache, as the next runs do.
    const auto client = bench.client(local, journal, QStringLiteral("dave"));
    const auto again = bench.client(local, journal, QStringLiteral("dave"));
    const auto other = bench.rclone({QStringLiteral("check"), local, QStringLiteral("bench:")}, QStringLiteral("dave"));
    Runs clientRuns;
    clientRuns.add(client, QString());
    Runs checkRuns;
    checkRuns.add(other, QString());
    printf("nothing to do, %d files in %d folders (rclone check, --checkers %d)\n", shape.files, shape.folders,
        bench.parallel);
    clientRuns.print("client");
    checkRuns.print("rclone");
    printRatio("rclone", clientRuns, checkRuns);
    printf("    client again: wall %.2f s  CPU %.2f s (system %.2f s)  peak %ld MB  %s\n", again.wallMs / 1000.0, again.cpu,
        again.system, again.peakMb, again.ok ? "ok" : "FAILED");
    printf("    goals: under 2 s and under 300 MB: %s\n",
        client.wallMs < 2000 && client.peakMb < 300 && again.wallMs < 2000 && again.peakMb < 300 ? "met" : "MISSED");
    fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--client") == 0) {
        return clientMain(argc, argv);
    }
    Spawner spawner;
    spawner.start();
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("vantory.*.info=false\nvantory.*.debug=false"));

    const TreeShape first{envInt("TWC_BENCH_FILES", 10000), envInt("TWC_BENCH_FOLDERS", 100), 1024, 64 * 1024};
    const TreeShape noop{envInt("TWC_BENCH_NOOP_FILES", 100000), envInt("TWC_BENCH_NOOP_FOLDERS", 1000), 16, 256};
    const QStringList cases = qEnvironmentVariable("TWC_BENCH_CASES", QStringLiteral("down,up,noop")).split(QLatin1Char(','));

    QTemporaryDir dir(scratchTemplate("bench_sync"));
    if (!dir.isValid()) {
        fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const int rounds = envInt("TWC_BENCH_ROUNDS", 3);
    QStringList users{downUser(), QStringLiteral("dave")};
    for (int round = 0; round < rounds; ++round) {
        users += {upUser("client", round), upUser("curl", round), upUser("rclone", round)};
    }
    TestUtils::TestServer server(users, TestUtils::TestServer::Scheme::Http, dir.path());
    if (!server.isRunning()) {
        fprintf(stderr, "the test server did not start: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    Bench bench;
    bench.spawner = &spawner;
    bench.root = dir.path();
    bench.server = &server;
    printf("Test server on port %d; client parallel limit %d; %d cores\n", server.port(), bench.parallel,
        int(sysconf(_SC_NPROCESSORS_ONLN)));
    fflush(stdout);

    bool ok = true;
    if (cases.contains(QStringLiteral("down")) || cases.contains(QStringLiteral("up"))) {
        ok = benchFirstSyncs(
            bench, first, rounds, cases.contains(QStringLiteral("down")), cases.contains(QStringLiteral("up")));
    }
    if (ok && cases.contains(QStringLiteral("noop"))) {
        ok = benchNothingToDo(bench, noop);
    }
    return ok ? 0 : 1;
}
