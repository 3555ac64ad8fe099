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
#include "programbench.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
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

using ProgramBench::holds;
using ProgramBench::printLatencies;
using ProgramBench::Process;
using ProgramBench::waitFor;
using Bench = ProgramBench::Program;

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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!ProgramBench::inKeyring()) {
        return ProgramBench::runInKeyring(argc, argv);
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
    const auto started = ProgramBench::startServer(dir.path());
    if (!started) {
        return 1;
    }
    TestUtils::TestServer &server = *started;

    Bench bench;
    bench.server = &server;
    if (!bench.setUp(dir.path() + QStringLiteral("/local"), 5000ms)) {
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
