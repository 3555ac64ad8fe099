// Throughput of the checksum calculator on a large file, next to the coreutils tools.
//
//   TWC_BENCH_CHECKSUM_FILE  file to use (created when missing); default: a file of
//                            TWC_BENCH_CHECKSUM_MB MiB (default 1024) in the temp folder,
//                            kept for the next run.
//
// Each run reads the file from the page cache; the first pass (the agreement check
// below) warms it, so the tools and the calculator compete on hashing, not on the disk.

#include "checksumcalculator.h"

#include <benchmark/benchmark.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawnp so that each tool runs with this program's environment.
extern char **environ;

namespace {

// Set once by prepareFile before any benchmark runs; every pass hashes this file, and the rates
// use benchSize.
QString benchFile;
qint64 benchSize = 0;

// Best seconds per pass, by label, for the summary.
std::map<std::string, double> bestSeconds;

// Keeps the fastest pass per label, so one slow pass does not drag the summary.
void record(const std::string &label, double seconds)
{
    auto it = bestSeconds.find(label);
    if (it == bestSeconds.end() || seconds < it->second) {
        bestSeconds[label] = seconds;
    }
}

bool prepareFile()
{
    const QByteArray given = qgetenv("TWC_BENCH_CHECKSUM_FILE");
    bool ok = false;
    // An unparsable or non-positive value falls back to 1024 MiB.
    qint64 mib = qEnvironmentVariableIntValue("TWC_BENCH_CHECKSUM_MB", &ok);
    if (!ok || mib <= 0) {
        mib = 1024;
    }
    const qint64 wanted = mib * 1024 * 1024;
    // Without a given path the size is in the name: TWC_BENCH_CHECKSUM_MB=512 gives
    // twc-bench-checksums-512MiB.bin of 536870912 bytes.
    benchFile = given.isEmpty() ? QDir::temp().filePath(QStringLiteral("twc-bench-checksums-%1MiB.bin").arg(mib))
                                : QString::fromLocal8Bit(given);

    QFileInfo info(benchFile);
    // A given file is used at whatever size it has and is created at the MiB size only when it is
    // missing; the default file is reused only when its size matches, so a partly written one is
    // made again.
    if (info.exists() && (!given.isEmpty() || info.size() == wanted)) {
        benchSize = info.size();
        return true;
    }

    std::fprintf(stderr, "writing %lld bytes to %s\n", static_cast<long long>(wanted), qPrintable(benchFile));
    QFile f(benchFile);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(benchFile));
        return false;
    }
    // Incompressible content, generated quickly (xorshift64).
    QByteArray block(1 << 20, Qt::Uninitialized);
    quint64 state = 0x9E3779B97F4A7C15ull;
    // The state carries over between blocks, so each 1 MiB block differs from the one before;
    // wanted is a whole number of MiB, so each write is a full block.
    for (qint64 written = 0; written < wanted; written += block.size()) {
        auto *words = reinterpret_cast<quint64 *>(block.data());
        for (qsizetype i = 0; i < block.size() / 8; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        const qint64 n = qMin<qint64>(block.size(), wanted - written);
        if (f.write(block.constData(), n) != n) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(benchFile));
            return false;
        }
    }
    benchSize = wanted;
    return true;
}

// Runs a tool on the file (no shell involved); its first output line goes to firstLine when
// given, else to /dev/null. False when the tool did not succeed.
bool runTool(const char *tool, QByteArray *firstLine = nullptr)
{
    int fds[2] = { -1, -1 };
    if (firstLine && ::pipe(fds) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (firstLine) {
        // The child's stdout becomes the pipe's write end and the child closes both original ends,
        // so once the parent closes its copy the tool is the only writer and read sees end of file
        // when it exits.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
    } else {
        // Output that is not wanted goes to /dev/null, so a tool's stdout cannot mix with the
        // benchmark report.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    const QByteArray path = QFile::encodeName(benchFile);
    char *argv[] = { const_cast<char *>(tool), const_cast<char *>(path.constData()), nullptr };
    pid_t pid = 0;
    // posix_spawnp looks the tool up on PATH; a nonzero rc means no child was made, and the pipe
    // is still closed below.
    const int rc = posix_spawnp(&pid, tool, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (firstLine) {
        ::close(fds[1]);
        if (rc == 0) {
            char buffer[4096];
            ssize_t n = 0;
            // All output is read before waitpid, so a tool never blocks on a full pipe; only the
            // text before the first newline is kept.
            while ((n = ::read(fds[0], buffer, sizeof(buffer))) > 0) {
                firstLine->append(buffer, n);
            }
            *firstLine = firstLine->split('\n').value(0);
        }
        ::close(fds[0]);
    }
    if (rc != 0) {
        return false;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return false;
    }
    // Success means a normal exit with status 0; a signal or a nonzero status counts as failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

QByteArray toolOutput(const char *tool)
{
    QByteArray line;
    if (!runTool(tool, &line)) {
        return {};
    }
    // Coreutils print the digest, two spaces and the file name, so the first space-separated field
    // is the hex digest; a failed tool gives an empty result.
    return line.split(' ').value(0);
}

void setRates(benchmark::State &state)
{
    // Rates cover every iteration: 3 passes over a 1 GiB file count 3221225472 bytes, and kIsRate
    // divides the 3221.2 MB by the elapsed time.
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(benchSize);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

void calculatorBench(benchmark::State &state, const char *type)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        TWC::ChecksumCalculator calculator(benchFile, type);
        const QByteArray result = calculator.calculate();
        benchmark::DoNotOptimize(result.constData());
        record(std::string("calculator ") + type,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // An empty checksum stops this benchmark with an error, after its time has been recorded.
        if (result.isEmpty()) {
            state.SkipWithError("no checksum");
            break;
        }
    }
    setRates(state);
}

void toolBench(benchmark::State &state, const char *tool)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Spawning the process lies inside the timed span, as it is part of what running the tool
        // costs.
        const bool ok = runTool(tool);
        record(tool, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!ok) {
            state.SkipWithError("tool failed");
            break;
        }
    }
    setRates(state);
}

// Qt's own hash, read the same way, for comparison with the OpenSSL digests the
// calculator uses.
void qtHashBench(benchmark::State &state, QCryptographicHash::Algorithm algorithm, const char *name)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QFile f(benchFile);
        if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            state.SkipWithError("cannot open");
            break;
        }
        QCryptographicHash hash(algorithm);
        QByteArray buffer(512000, Qt::Uninitialized);
        qint64 n = 0;
        while ((n = f.read(buffer.data(), buffer.size())) > 0) {
            hash.addData(QByteArrayView(buffer.constData(), n));
        }
        const QByteArray result = hash.result();
        benchmark::DoNotOptimize(result.constData());
        record(std::string("QCryptographicHash ") + name,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    setRates(state);
}

struct Pair
{
    const char *type;
    const char *tool;
};
// SHA3-256 and Adler32 have no coreutils tool and are timed only on their own; main pairs the
// first four entries, by position, with qtAlgorithms.
constexpr Pair pairs[] = { { "MD5", "md5sum" }, { "SHA1", "sha1sum" }, { "SHA256", "sha256sum" },
    { "SHA3-256", nullptr }, { "Adler32", nullptr } };

// The calculator and the tools must agree, or the figures compare different work. This
// also brings the file into the page cache.
bool checkAgreement()
{
    bool ok = true;
    // Only pairs with a tool are checked; a failed tool or calculator leaves an empty value, which
    // counts as disagreement and is printed beside the other.
    for (const auto &p : pairs) {
        if (!p.tool) {
            continue;
        }
        const QByteArray ours = TWC::ChecksumCalculator(benchFile, p.type).calculate();
        const QByteArray theirs = toolOutput(p.tool);
        if (ours.isEmpty() || ours != theirs) {
            std::fprintf(stderr, "%s: calculator %s, %s %s\n", p.type, ours.constData(), p.tool, theirs.constData());
            ok = false;
        }
    }
    return ok;
}

void printSummary()
{
    const double mb = static_cast<double>(benchSize) / 1e6;
    std::printf("\nSummary for %s (%.1f MB), best pass each:\n", qPrintable(benchFile), mb);
    std::printf("%-10s %14s %14s %14s %14s\n", "type", "calculator", "coreutils", "time ratio", "Qt hash");
    for (const auto &p : pairs) {
        const auto ours = bestSeconds.find(std::string("calculator ") + p.type);
        // A type shows up only when its calculator pass ran, for instance not when a benchmark
        // filter left it out; missing tool or Qt figures print as "-".
        if (ours == bestSeconds.end()) {
            continue;
        }
        char tool[32] = "-";
        char ratio[32] = "-";
        char qt[32] = "-";
        if (p.tool) {
            const auto theirs = bestSeconds.find(p.tool);
            if (theirs != bestSeconds.end()) {
                // MB/s is the file size over the best pass, so 1073.7 MB in 0.5 s prints 2147
                // MB/s; a calculator at 0.60 s against a tool at 0.50 s prints 1.20x.
                std::snprintf(tool, sizeof(tool), "%.0f MB/s", mb / theirs->second);
                std::snprintf(ratio, sizeof(ratio), "%.2fx", ours->second / theirs->second);
            }
        }
        const auto qtHash = bestSeconds.find(std::string("QCryptographicHash ") + p.type);
        if (qtHash != bestSeconds.end()) {
            std::snprintf(qt, sizeof(qt), "%.0f MB/s", mb / qtHash->second);
        }
        std::printf("%-10s %9.0f MB/s %14s %14s %14s\n", p.type, mb / ours->second, tool, ratio, qt);
    }
    std::printf("time ratio: calculator time / tool time (goal: at most 1.20x)\n");
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows; anything left over is unknown and ends the run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (!prepareFile()) {
        return 1;
    }
    if (!checkAgreement()) {
        std::fprintf(stderr, "checksums of the calculator and the tools differ\n");
        return 1;
    }

    const QCryptographicHash::Algorithm qtAlgorithms[] = { QCryptographicHash::Md5, QCryptographicHash::Sha1,
        QCryptographicHash::Sha256, QCryptographicHash::Sha3_256 };
    int i = 0;
    for (const auto &p : pairs) {
        // Fixed iteration counts bound the run on a large file; UseRealTime reports wall time,
        // which the tools need because their hashing happens in a child process and not on this
        // process's CPU.
        benchmark::RegisterBenchmark((std::string("Calculator/") + p.type).c_str(), calculatorBench, p.type)
            ->Iterations(3)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        if (p.tool) {
            benchmark::RegisterBenchmark((std::string("Coreutils/") + p.tool).c_str(), toolBench, p.tool)
                ->Iterations(3)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
        if (i < 4) {
            benchmark::RegisterBenchmark((std::string("QCryptographicHash/") + p.type).c_str(), qtHashBench,
                qtAlgorithms[i], p.type)
                ->Iterations(2)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
        ++i;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
