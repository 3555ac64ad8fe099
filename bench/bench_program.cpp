// The real program, under the offscreen platform, against the loopback test server; both started
// here, the account and folder set up from the command line:
//   - change to server: a file written and closed in the watched folder until the server's data
//     folder holds it complete, median and worst of TWC_BENCH_CHANGES changes (goal: median under
//     2 s, worst under 5 s);
//   - server to disk: a file written into the server's data folder until the local folder holds
//     it complete, with the ETag poll at 5 s (goal: within the poll interval plus 1 s);
//   - a tree of TWC_BENCH_FILES files in TWC_BENCH_FOLDERS folders already in sync: the start
//     until the first run has ended (goal under 5 s), then TWC_BENCH_IDLE_S seconds idle: peak
//     memory (VmHWM, goal under 200 MB), CPU as % of one core (goal under 1 %), inotify watches
//     (goal: one per folder, the root included).
// The program needs a keychain: the benchmark runs itself again inside a private D-Bus session
// with an unlocked gnome-keyring, as the keychain tests do.
//
// Knobs (environment): TWC_BENCH_FILES (100000), TWC_BENCH_FOLDERS (1000), TWC_BENCH_CHANGES (20),
// TWC_BENCH_IDLE_S (60), TWC_BENCH_CASES (any of "up,down,tree"), TWC_BENCH_DIR (where the trees
// and the server's data go).

#include "benchsupport.h"
#include "config/configfile.h"
#include "programrun.h"
#include "testserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace std::chrono_literals;
using namespace BenchSupport;

namespace {

const char keyringVariable[] = "TWC_BENCH_IN_KEYRING";
// The folder's line at the end of every run, with or without errors.
const QByteArray runEndLine = "SyncEngine finished";

bool holds(const QString &path, const QByteArray &data)
{
    QFile file(path);
    if (file.size() != data.size() || !file.open(QIODevice::ReadOnly)) {
        return false;
    }
    return file.readAll() == data;
}

// Counts the run-end lines of the program's logs, reading only what was added since the last call.
class LogWatch
{
public:
    explicit LogWatch(QString dir)
        : _dir(std::move(dir))
    {
    }

    int runEnds()
    {
        const auto files = QDir(_dir).entryList({QStringLiteral("*")}, QDir::Files, QDir::Name);
        for (const auto &name : files) {
            if (name.endsWith(QLatin1String(".gz"))) {
                continue;
            }
            QFile file(_dir + QLatin1Char('/') + name);
            if (!file.open(QIODevice::ReadOnly)) {
                continue;
            }
            auto &state = _files[name];
            if (file.size() < state.offset) {
                state = {};
            }
            file.seek(state.offset);
            const QByteArray added = file.readAll();
            state.offset += added.size();
            const QByteArray text = state.tail + added;
            _count += text.count(runEndLine);
            state.tail = text.right(runEndLine.size() - 1);
        }
        return _count;
    }

private:
    struct FileState
    {
        qint64 offset = 0;
        QByteArray tail;
    };
    QString _dir;
    QHash<QString, FileState> _files;
    int _count = 0;
};

template<typename Predicate>
bool waitFor(Predicate done, qint64 timeoutMs, int stepMs = 5)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QThread::msleep(stepMs);
    }
    return true;
}

struct Process
{
    static QByteArray status(qint64 pid, const QByteArray &key)
    {
        QFile file(QStringLiteral("/proc/%1/status").arg(pid));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        for (const auto &line : file.readAll().split('\n')) {
            if (line.startsWith(key + ':')) {
                return line.mid(key.size() + 1).trimmed();
            }
        }
        return {};
    }

    // utime + stime in clock ticks.
    static qint64 cpuTicks(qint64 pid)
    {
        QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!file.open(QIODevice::ReadOnly)) {
            return -1;
        }
        const QByteArray text = file.readAll();
        // The command name may hold blanks; the fields count from after its closing bracket.
        const auto fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1;
    }

    static int inotifyWatches(qint64 pid)
    {
        const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
        int watches = -1;
        for (const auto &fd : QDir(fdDir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char target[64] = {};
            const QByteArray link = QFile::encodeName(fdDir + QLatin1Char('/') + fd);
            const auto length = ::readlink(link.constData(), target, sizeof(target) - 1);
            if (length <= 0 || qstrcmp(target, "anon_inode:inotify") != 0) {
                continue;
            }
            QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(fd));
            if (info.open(QIODevice::ReadOnly)) {
                watches = std::max(watches, 0) + int(info.readAll().count("inotify wd:"));
            }
        }
        return watches;
    }
};

struct Bench
{
    TestUtils::TestServer *server = nullptr;
    AppTest::ProgramFolders folders;
    QString local;
    QProcess program;
    std::unique_ptr<LogWatch> log;

    ~Bench() { stop(); }

    bool setUp(const QString &root)
    {
        local = root + QStringLiteral("/local");
        const auto setup = AppTest::runProgram(folders,
            {QStringLiteral("--confdir"), folders.confDir(), QStringLiteral("--logdir"), folders.logDir(), QStringLiteral("--logflush"),
                QStringLiteral("--serverurl"), server->url().toString(), QStringLiteral("--userid"), server->user(),
                QStringLiteral("--apppassword"), server->password(), QStringLiteral("--localdirpath"), local},
            90000);
        if (!setup.finished || setup.exitCode != 0) {
            fprintf(stderr, "the set-up failed (status %d):\n%s\n", setup.exitCode, folders.allLogs().right(3000).constData());
            return false;
        }
        if (!TWC::ConfigFile::setConfDir(folders.confDir())) {
            fprintf(stderr, "the configuration folder is not usable\n");
            return false;
        }
        TWC::ConfigFile().setRemotePollInterval(5000ms);
        log = std::make_unique<LogWatch>(folders.logDir());
        return true;
    }

    void start()
    {
        // Nobody reads the program's channels while the benchmark waits: a full pipe would stall it.
        program.setStandardOutputFile(QProcess::nullDevice());
        program.setStandardErrorFile(folders.path(QStringLiteral("tmp")) + QStringLiteral("/program.err"), QIODevice::Append);
        AppTest::startProgram(program, folders,
            {QStringLiteral("--confdir"), folders.confDir(), QStringLiteral("--logdir"), folders.logDir(), QStringLiteral("--logflush")});
        program.waitForStarted();
    }

    void stop()
    {
        if (program.state() == QProcess::NotRunning) {
            return;
        }
        AppTest::runProgram(folders, {QStringLiteral("--quit")});
        if (!program.waitForFinished(60000)) {
            fprintf(stderr, "the program did not quit; killed\n");
            program.kill();
            program.waitForFinished();
        }
    }

    // Waits until the run-end lines grow past `before`; false on a time-out.
    bool waitForRunEnd(int before, qint64 timeoutMs)
    {
        return waitFor([&] { return log->runEnds() > before || program.state() == QProcess::NotRunning; }, timeoutMs, 20)
            && program.state() != QProcess::NotRunning;
    }
};

void printLatencies(const char *label, std::vector<qint64> ms, qint64 medianGoal, qint64 worstGoal)
{
    if (ms.empty()) {
        return;
    }
    std::sort(ms.begin(), ms.end());
    const qint64 median = ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
    printf("%-16s %zu changes: median %lld ms, best %lld ms, worst %lld ms", label, ms.size(), static_cast<long long>(median),
        static_cast<long long>(ms.front()), static_cast<long long>(ms.back()));
    const bool met = (medianGoal <= 0 || median < medianGoal) && ms.back() < worstGoal;
    printf("   goal: %s\n", met ? "met" : "MISSED");
    fflush(stdout);
}

// A file written and closed in the watched folder until the server's data folder holds it.
bool benchUp(Bench &bench, int changes)
{
    std::vector<qint64> ms;
    for (int i = 0; i < changes; ++i) {
        const QString name = QStringLiteral("up%1.txt").arg(i, 3, 10, QLatin1Char('0'));
        const QByteArray data = QByteArray("change ").repeated(100 + i);
        const int before = bench.log->runEnds();
        QElapsedTimer timer;
        timer.start();
        if (!writeFile(bench.local + QLatin1Char('/') + name, data, false)) {
            fprintf(stderr, "cannot write %s\n", qPrintable(name));
            return false;
        }
        const QString remote = bench.server->userDir() + QLatin1Char('/') + name;
        if (!waitFor([&] { return holds(remote, data); }, 60000)) {
            fprintf(stderr, "%s did not reach the server within 60 s\n", qPrintable(name));
            return false;
        }
        ms.push_back(timer.elapsed());
        // The next change starts from an idle program.
        bench.waitForRunEnd(before, 30000);
        QThread::msleep(300);
    }
    printLatencies("change to server", ms, 2000, 5000);
    return true;
}

// A file written into the server's data folder until the local folder holds it.
bool benchDown(Bench &bench, int changes)
{
    std::vector<qint64> ms;
    const QString staging = bench.server->dataDir() + QStringLiteral("/../staging");
    QDir().mkpath(staging);
    for (int i = 0; i < changes; ++i) {
        const QString name = QStringLiteral("down%1.txt").arg(i, 3, 10, QLatin1Char('0'));
        const QByteArray data = QByteArray("server ").repeated(100 + i);
        // Written beside and moved in, so the server never lists a half-written file.
        if (!writeFile(staging + QLatin1Char('/') + name, data, false)) {
            fprintf(stderr, "cannot write %s\n", qPrintable(name));
            return false;
        }
        const int before = bench.log->runEnds();
        QElapsedTimer timer;
        timer.start();
        if (::rename(QFile::encodeName(staging + QLatin1Char('/') + name).constData(),
                QFile::encodeName(bench.server->userDir() + QLatin1Char('/') + name).constData())
            != 0) {
            fprintf(stderr, "cannot move %s into the server's folder\n", qPrintable(name));
            return false;
        }
        const QString localFile = bench.local + QLatin1Char('/') + name;
        if (!waitFor([&] { return holds(localFile, data); }, 60000)) {
            fprintf(stderr, "%s did not reach the disk within 60 s\n", qPrintable(name));
            return false;
        }
        ms.push_back(timer.elapsed());
        bench.waitForRunEnd(before, 30000);
        // Spread the changes over the poll's phase.
        QThread::msleep(300 + 700 * (i % 5));
    }
    printLatencies("server to disk", ms, 0, 6000);
    return true;
}

bool benchTree(Bench &bench, int files, int folders, int idleSeconds)
{
    bench.stop();
    QElapsedTimer timer;
    timer.start();
    if (!writeTree({bench.local, bench.server->userDir()}, files, folders)) {
        fprintf(stderr, "cannot write the tree\n");
        return false;
    }
    printf("tree of %d files in %d folders written on both sides in %lld ms\n", files, folders, static_cast<long long>(timer.elapsed()));
    fflush(stdout);

    // The first run with both sides equal but no journal, so that the measured start finds the
    // folder already in sync.
    int before = bench.log->runEnds();
    timer.restart();
    bench.start();
    if (!bench.waitForRunEnd(before, 3600 * 1000)) {
        fprintf(stderr, "the first run over the tree did not end\n");
        return false;
    }
    printf("first run over the tree (no journal yet): %lld ms\n", static_cast<long long>(timer.elapsed()));
    fflush(stdout);
    bench.stop();

    before = bench.log->runEnds();
    timer.restart();
    bench.start();
    const qint64 pid = bench.program.processId();
    if (!bench.waitForRunEnd(before, 600 * 1000)) {
        fprintf(stderr, "the run after the start did not end within 600 s\n");
        return false;
    }
    const qint64 startMs = timer.elapsed();
    printf("start until the first run has ended (in sync): %lld ms   goal under 5000 ms: %s\n", static_cast<long long>(startMs),
        startMs < 5000 ? "met" : "MISSED");
    fflush(stdout);

    const int runsBeforeIdle = bench.log->runEnds();
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const qint64 ticksBefore = Process::cpuTicks(pid);
    QElapsedTimer idle;
    idle.start();
    QThread::sleep(idleSeconds);
    const qint64 ticksAfter = Process::cpuTicks(pid);
    const double seconds = idle.elapsed() / 1000.0;
    const int runsInIdle = bench.log->runEnds() - runsBeforeIdle;
    const double cpuPercent = 100.0 * double(ticksAfter - ticksBefore) / double(ticksPerSecond) / seconds;
    const QByteArray hwm = Process::status(pid, "VmHWM");
    const QByteArray rss = Process::status(pid, "VmRSS");
    const int watches = Process::inotifyWatches(pid);
    const long hwmKb = hwm.split(' ').value(0).toLong();
    printf("idle %.1f s: CPU %.2f %% of one core (goal under 1 %%: %s), runs during idle %d\n", seconds, cpuPercent,
        cpuPercent < 1.0 ? "met" : "MISSED", runsInIdle);
    printf("peak memory VmHWM %ld MB (VmRSS %s) goal under 200 MB: %s\n", hwmKb / 1024, rss.constData(), hwmKb < 200 * 1024 ? "met" : "MISSED");
    printf("inotify watches %d for %d folders with the root (goal one per folder: %s)\n", watches, folders + 1,
        watches == folders + 1 ? "met" : "MISSED");
    fflush(stdout);
    return bench.program.state() != QProcess::NotRunning;
}

// Runs this program again inside a private D-Bus session with an unlocked keyring.
int runInKeyring(int argc, char **argv)
{
    const QString dbus = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (dbus.isEmpty() || keyring.isEmpty()) {
        fprintf(stderr, "dbus-run-session and gnome-keyring-daemon are needed\n");
        return 1;
    }
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.insert(QString::fromLatin1(keyringVariable), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("TWC_KEYRING_LOG"), home.filePath(QStringLiteral("keyring.log")));
    const QString wrapper = QStringLiteral(
        "printf 'throwaway' | gnome-keyring-daemon --unlock --components=secrets >\"$TWC_KEYRING_LOG\" 2>&1 "
        "|| { cat \"$TWC_KEYRING_LOG\"; exit 1; }\nexec \"$0\" \"$@\"\n");
    QStringList arguments{QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), wrapper, QCoreApplication::applicationFilePath()};
    for (int i = 1; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(dbus, arguments);
    child.waitForFinished(-1);
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariable(keyringVariable) != QLatin1String("1")) {
        return runInKeyring(argc, argv);
    }
    const int files = envInt("TWC_BENCH_FILES", 100000);
    const int folders = envInt("TWC_BENCH_FOLDERS", 1000);
    const int changes = envInt("TWC_BENCH_CHANGES", 20);
    const int idleSeconds = envInt("TWC_BENCH_IDLE_S", 60);
    const QStringList cases = qEnvironmentVariable("TWC_BENCH_CASES", QStringLiteral("up,down,tree")).split(QLatin1Char(','));

    QTemporaryDir dir(scratchTemplate("bench_program"));
    if (!dir.isValid()) {
        fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    TestUtils::TestServer server({QStringLiteral("alice")}, TestUtils::TestServer::Scheme::Http, dir.path());
    if (!server.isRunning()) {
        fprintf(stderr, "the test server did not start: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    printf("Test server on port %d; %d cores; program %s\n", server.port(), int(sysconf(_SC_NPROCESSORS_ONLN)),
        qPrintable(AppTest::programPath()));
    fflush(stdout);

    Bench bench;
    bench.server = &server;
    if (!bench.setUp(dir.path())) {
        return 1;
    }
    const int before = bench.log->runEnds();
    bench.start();
    // The first run over the empty folder, then the changes.
    if (!bench.waitForRunEnd(before, 120000)) {
        fprintf(stderr, "the first run did not end:\n%s\n", bench.folders.allLogs().right(3000).constData());
        return 1;
    }
    bool ok = true;
    if (cases.contains(QStringLiteral("up"))) {
        ok = benchUp(bench, changes);
    }
    if (ok && cases.contains(QStringLiteral("down"))) {
        ok = benchDown(bench, changes);
    }
    if (ok && cases.contains(QStringLiteral("tree"))) {
        ok = benchTree(bench, files, folders, idleSeconds);
    }
    if (!ok) {
        fprintf(stderr, "log tail:\n%s\n", bench.folders.allLogs().right(3000).constData());
    }
    bench.stop();
    return ok ? 0 : 1;
}
