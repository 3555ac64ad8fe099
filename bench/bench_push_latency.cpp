// How soon a change on the server reaches the disk: the real program, under the offscreen
// platform, with one account and one folder against the loopback test server, both started here.
// A second client (this benchmark, through WebDAV) writes a file on the server; the time until
// the local folder holds it complete, median and worst of TWC_BENCH_CHANGES changes:
//   - push: the server announces its push web socket, so the folder is scheduled by the server's
//     notices (goal: median under 2 s);
//   - poll: no push; the folder is found changed by the ETag poll at its default interval.
// In the push case also TWC_BENCH_IDLE_S seconds idle with the push connection open: CPU as % of
// one core (goal under 1 %) and memory (VmHWM, VmRSS).
// The program needs a keychain: the benchmark runs itself again inside a private D-Bus session
// with an unlocked gnome-keyring, as the keychain tests do.
//
// Knobs (environment): TWC_BENCH_CHANGES (20), TWC_BENCH_IDLE_S (60), TWC_BENCH_CASES (any of
// "push,poll"), TWC_BENCH_DIR (where the folders and the server's data go).

#include "benchsupport.h"
#include "programbench.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <cstdio>
#include <vector>

using namespace BenchSupport;
using namespace ProgramBench;

namespace {

// The program's push connection, as the server sees it: logged in and asking for file ids.
bool pushReady(TestUtils::TestServer &server)
{
    const auto connections = server.pushConnections();
    return !connections.isEmpty() && connections.constLast().open && connections.constLast().authenticated
        && connections.constLast().frames.contains(QStringLiteral("listen notify_file_id"));
}

// Starts the program over a fresh folder and waits until its first runs are over.
bool startProgram(Program &program, const QString &local, bool push)
{
    if (!program.setUp(local, std::nullopt)) {
        return false;
    }
    const int before = program.log->runEnds();
    program.start();
    if (!program.waitForRunEnd(before, 120000)) {
        fprintf(stderr, "the first run did not end:\n%s\n", program.folders.allLogs().right(3000).constData());
        return false;
    }
    if (push && !waitFor([&] { return pushReady(*program.server); }, 60000, 50)) {
        fprintf(stderr, "the push connection did not log in:\n%s\n", program.folders.allLogs().right(3000).constData());
        return false;
    }
    // Every login refreshes once: that run, too, is over before the first change.
    if (!program.waitForQuiet(3000, 60000)) {
        fprintf(stderr, "the program did not settle\n");
        return false;
    }
    return true;
}

// A file written on the server through WebDAV until the local folder holds it.
bool measureChanges(Program &program, const char *prefix, const char *label, int changes, qint64 medianGoal, bool spread)
{
    std::vector<qint64> ms;
    for (int i = 0; i < changes; ++i) {
        const QString name = QStringLiteral("%1%2.txt").arg(QLatin1String(prefix)).arg(i, 3, 10, QLatin1Char('0'));
        const QByteArray data = QByteArray("server ").repeated(100 + i);
        const int before = program.log->runEnds();
        QElapsedTimer timer;
        timer.start();
        if (!program.server->putFile(program.server->user(), name, data)) {
            fprintf(stderr, "cannot write %s on the server: %s\n", qPrintable(name), qPrintable(program.server->errorString()));
            return false;
        }
        const QString localFile = program.local + QLatin1Char('/') + name;
        if (!waitFor([&] { return holds(localFile, data); }, 180000)) {
            fprintf(stderr, "%s did not reach the disk within 180 s\n", qPrintable(name));
            return false;
        }
        ms.push_back(timer.elapsed());
        // The next change starts from an idle program.
        program.waitForRunEnd(before, 30000);
        // Spread the changes over the poll's phase.
        QThread::msleep(spread ? 300 + 2000 * (i % 5) : 300);
    }
    printLatencies(label, ms, medianGoal, 0);
    return true;
}

bool measureIdle(Program &program, int idleSeconds)
{
    const qint64 pid = program.program.processId();
    const int runsBefore = program.log->runEnds();
    const int connectionsBefore = int(program.server->pushConnections().size());
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const qint64 ticksBefore = Process::cpuTicks(pid);
    QElapsedTimer idle;
    idle.start();
    QThread::sleep(idleSeconds);
    const qint64 ticksAfter = Process::cpuTicks(pid);
    const double seconds = idle.elapsed() / 1000.0;
    const double cpuPercent = 100.0 * double(ticksAfter - ticksBefore) / double(ticksPerSecond) / seconds;
    const auto connections = program.server->pushConnections();
    const bool kept = connections.size() == connectionsBefore && pushReady(*program.server);
    printf("idle %.1f s with the push connection open: CPU %.2f %% of one core (goal under 1 %%: %s), runs %d, pings %d, "
           "connection kept: %s\n",
        seconds, cpuPercent, cpuPercent < 1.0 ? "met" : "MISSED", program.log->runEnds() - runsBefore,
        connections.isEmpty() ? 0 : connections.constLast().pings, kept ? "yes" : "NO");
    printf("memory: VmHWM %s, VmRSS %s\n", Process::status(pid, "VmHWM").constData(), Process::status(pid, "VmRSS").constData());
    fflush(stdout);
    return program.program.state() != QProcess::NotRunning;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!inKeyring()) {
        return runInKeyring(argc, argv);
    }
    const int changes = envInt("TWC_BENCH_CHANGES", 20);
    const int idleSeconds = envInt("TWC_BENCH_IDLE_S", 60);
    const QStringList cases = qEnvironmentVariable("TWC_BENCH_CASES", QStringLiteral("push,poll")).split(QLatin1Char(','));

    QTemporaryDir dir(scratchTemplate("bench_push_latency"));
    if (!dir.isValid()) {
        fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const auto started = ProgramBench::startServer(dir.path());
    if (!started) {
        return 1;
    }
    TestUtils::TestServer &server = *started;

    bool ok = true;
    if (cases.contains(QStringLiteral("push"))) {
        if (!server.announcePush(true)) {
            fprintf(stderr, "cannot announce push: %s\n", qPrintable(server.errorString()));
            return 1;
        }
        Program program;
        program.server = &server;
        ok = startProgram(program, dir.path() + QStringLiteral("/push"), true)
            && measureChanges(program, "push", "push on", changes, 2000, false) && measureIdle(program, idleSeconds);
        if (!ok) {
            fprintf(stderr, "log tail:\n%s\n", program.folders.allLogs().right(3000).constData());
        }
    }
    if (ok && cases.contains(QStringLiteral("poll"))) {
        if (!server.announcePush(false)) {
            fprintf(stderr, "cannot withdraw push: %s\n", qPrintable(server.errorString()));
            return 1;
        }
        Program program;
        program.server = &server;
        ok = startProgram(program, dir.path() + QStringLiteral("/poll"), false)
            && measureChanges(program, "poll", "push off (poll)", changes, 0, true);
        if (!ok) {
            fprintf(stderr, "log tail:\n%s\n", program.folders.allLogs().right(3000).constData());
        }
    }
    return ok ? 0 : 1;
}
