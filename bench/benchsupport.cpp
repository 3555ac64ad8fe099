/*
 * Shared helpers for the benchmarks: environment knobs, scratch and runtime folders, a SyncEngine
 * run to its end on a local event loop, this process's memory from /proc, test files and trees
 * with a fixed modification time, a child process measured with wait4(), and an account connected
 * to the test server. A password reaches a child only through its environment: passwordEntry
 * builds the entry the parent passes to runChild, and takePassword reads and unsets it in the
 * child. When TWC_BENCH_PEAK_FILE is set, ownPeakKb writes its figure there for the parent to read
 * once the child has ended.
 */
#include "benchsupport.h"

#include "benchcredentials.h"
#include "engine/syncengine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace TWC;

namespace BenchSupport {

int envInt(const char *name, int fallback)
{
    bool ok = false;
    // Zero, negative or unparsable values fall back, so TWC_BENCH_FILES=0 gives the default.
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

QString scratchTemplate(const char *benchmark)
{
    // With no TWC_BENCH_DIR and benchmark "bench_vfs" this gives the temp folder plus
    // "/bench_vfs-XXXXXX", and QTemporaryDir replaces the X's.
    return (qEnvironmentVariableIsSet("TWC_BENCH_DIR") ? qEnvironmentVariable("TWC_BENCH_DIR") : QDir::tempPath())
        + QLatin1Char('/') + QLatin1String(benchmark) + QStringLiteral("-XXXXXX");
}

std::unique_ptr<QTemporaryDir> ownRuntimeDirectory(const char *benchmark)
{
    auto runtime = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QLatin1String(benchmark) + QStringLiteral("-runtime-XXXXXX")));
    // The caller must keep the returned directory alive: XDG_RUNTIME_DIR points into it, and it is
    // removed when destroyed.
    qputenv("XDG_RUNTIME_DIR", runtime->path().toLocal8Bit());
    return runtime;
}

EngineRunOutcome runSyncEngine(TWC::SyncEngine &engine)
{
    using namespace TWC;
    EngineRunOutcome outcome;
    // This direct connection records the result before the queued quit below ends the loop.
    QObject::connect(&engine, &SyncEngine::finished, &engine, [&outcome](bool ok) { outcome.success = ok; });
    QObject::connect(&engine, &SyncEngine::itemCompleted, &engine, [&outcome](const SyncFileItemPtr &item) {
        if (item->isDirectory()) {
            return;
        }
        if (item->_status == SyncFileItem::Success) {
            ++outcome.done;
        } else if (item->_status != SyncFileItem::NoStatus && ++outcome.failed <= 3) {
            fprintf(stderr, "  %s: %s\n", qPrintable(item->destination()), qPrintable(item->_errorString));
        }
    });
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QObject::connect(&engine, &SyncEngine::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    // Queued so that startSync runs only once loop.exec() is running; a finished signal emitted
    // before exec would otherwise quit a loop not yet started and leave exec waiting.
    QMetaObject::invokeMethod(&engine, &SyncEngine::startSync, Qt::QueuedConnection);
    loop.exec();
    outcome.ms = timer.elapsed();
    return outcome;
}

namespace {
    // A field of this process's /proc status in KiB ("VmHWM", "VmRSS"), 0 when unknown.
    long ownStatusKb(const QByteArray &field)
    {
        const QByteArray prefix = QByteArray(field).append(':');
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const auto &line : status.readAll().split('\n')) {
                if (line.startsWith(prefix)) {
                    // A line "VmHWM:   123456 kB" gives 123456: the prefix with its colon is cut,
                    // the rest trimmed and split at the space.
                    return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
                }
            }
        }
        return 0;
    }
}

long ownPeakKb()
{
    const long peak = ownStatusKb("VmHWM");
    if (const auto peakFile = qEnvironmentVariable("TWC_BENCH_PEAK_FILE"); !peakFile.isEmpty()) {
        QFile out(peakFile);
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            out.write(QByteArray::number(qint64(peak)));
        }
    }
    return peak;
}

long ownResidentKb()
{
    return ownStatusKb("VmRSS");
}

// Zero-padded: folderName(7) is "folder0007" and fileName(42) is "file00042.dat"; larger numbers
// just grow longer.
QString folderName(int d) { return QStringLiteral("folder%1").arg(d, 4, 10, QLatin1Char('0')); }
QString fileName(int f) { return QStringLiteral("file%1.dat").arg(f, 5, 10, QLatin1Char('0')); }

namespace {
const char passwordVariable[] = "TWC_BENCH_PASSWORD";
}

QString passwordEntry(const QString &password)
{
    return QString::fromLatin1(passwordVariable) + QLatin1Char('=') + password;
}

QString takePassword()
{
    const QString password = qEnvironmentVariable(passwordVariable);
    qunsetenv(passwordVariable);
    return password;
}

bool writeFile(const QString &path, const QByteArray &data, bool fixedTime)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return false;
    }
    // A short write counts as a failure; it is not retried.
    const bool ok = ::write(fd, data.constData(), data.size()) == data.size();
    ::close(fd);
    if (!fixedTime) {
        return ok;
    }
    // Access and modification time both set to fileTime, so every run sees the same times.
    const timeval times[2] = {{fileTime, 0}, {fileTime, 0}};
    return ok && ::utimes(name.constData(), times) == 0;
}

bool writeBigFile(const QString &path, qint64 size)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return false;
    }
    QByteArray block(1 << 20, Qt::Uninitialized);
    quint64 state = 0x9e3779b97f4a7c15ULL;
    bool ok = true;
    for (qint64 written = 0; ok && written < size; written += block.size()) {
        // Each block is filled afresh, 8 bytes at a time, by xorshift steps, so the file does not
        // repeat from block to block.
        for (int pos = 0; pos < block.size(); pos += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            memcpy(block.data() + pos, &state, 8);
        }
        // The last write is cut to what remains: for 1.5 MiB the second write is 512 KiB.
        ok = ::write(fd, block.constData(), std::min<qint64>(block.size(), size - written)) > 0;
    }
    ::close(fd);
    const timeval times[2] = {{fileTime, 0}, {fileTime, 0}};
    return ok && ::utimes(name.constData(), times) == 0;
}

bool writeTree(const QStringList &roots, int files, int folders)
{
    // Rounded up: 100,000 files in 1,000 folders gives 100 per folder; 10 files in 3 folders gives
    // 4, so files 8 and 9 go to folder0002, and with fewer files than folders the last folders
    // stay empty.
    const int perFolder = (files + folders - 1) / folders;
    for (const auto &root : roots) {
        for (int d = 0; d < folders; ++d) {
            if (!QDir().mkpath(root + QLatin1Char('/') + folderName(d))) {
                return false;
            }
        }
        for (int i = 0; i < files; ++i) {
            // The decimal of i repeated 1 + i % 20 times: i = 25 gives "25" six times, 12 bytes.
            const QByteArray data = QByteArray::number(i).repeated(1 + i % 20);
            if (!writeFile(root + QLatin1Char('/') + folderName(i / perFolder) + QLatin1Char('/') + fileName(i % perFolder), data)) {
                return false;
            }
        }
    }
    return true;
}

Measured runChild(const QStringList &command, const QStringList &extraEnv, const std::optional<QByteArray> &input,
    QByteArray *output)
{
    // Everything the child needs is built before fork(): only exec-safe calls after it.
    std::vector<QByteArray> argStore;
    for (const auto &arg : command) {
        argStore.push_back(arg.toLocal8Bit());
    }
    std::vector<char *> argv;
    for (auto &arg : argStore) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<QByteArray> envStore;
    // The child gets this process's whole environment with extraEnv appended after it.
    for (char **e = environ; *e; ++e) {
        envStore.emplace_back(*e);
    }
    for (const auto &e : extraEnv) {
        envStore.push_back(e.toLocal8Bit());
    }
    std::vector<char *> envp;
    for (auto &e : envStore) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    // O_CLOEXEC closes the original pipe ends at exec, while the dup2 copies on stdin and stdout
    // stay open; on failure the default Measured (not ok) is returned.
    if ((input && pipe2(inPipe, O_CLOEXEC) != 0) || (output && pipe2(outPipe, O_CLOEXEC) != 0)) {
        return {};
    }
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = fork();
    if (pid == 0) {
        if (input) {
            dup2(inPipe[0], STDIN_FILENO);
        }
        if (output) {
            dup2(outPipe[1], STDOUT_FILENO);
        }
        execvpe(argv[0], argv.data(), envp.data());
        // Reached only when exec fails; exit status 127 makes the parent report the run as not ok.
        _exit(127);
    }
    Measured result;
    if (pid < 0) {
        return result;
    }
    if (input) {
        // The parent's copy of the read end is closed, and closing the write end after the loop
        // gives the child end of file on stdin.
        close(inPipe[0]);
        qsizetype written = 0;
        while (written < input->size()) {
            const auto n = ::write(inPipe[1], input->constData() + written, input->size() - written);
            if (n <= 0) {
                break;
            }
            written += n;
        }
        close(inPipe[1]);
    }
    if (output) {
        // Without closing the parent's write end, read would never return 0 and the loop would not
        // end.
        close(outPipe[1]);
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(outPipe[0], buffer, sizeof buffer)) > 0) {
            output->append(buffer, n);
        }
        close(outPipe[0]);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        return result;
    }
    // Wall time runs from before fork to the reaping, so it includes exec and the child's
    // start-up.
    result.wallMs = timer.elapsed();
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.system = usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    result.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + result.system;
    // ru_maxrss is in KiB on Linux, so this is whole MiB of the child's peak resident memory.
    result.peakMb = usage.ru_maxrss / 1024;
    return result;
}

QByteArray fetch(QNetworkAccessManager &manager, QNetworkRequest request, const QByteArray &verb, const QByteArray &body)
{
    QNetworkReply *reply = manager.sendCustomRequest(request, verb, body);
    while (!reply->isFinished()) {
        // Blocks in the event loop until the reply finishes; deleteLater only takes effect at a
        // later event pass, so readAll below still works.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        fprintf(stderr, "%s %s: %s\n", verb.constData(), qPrintable(request.url().path()), qPrintable(reply->errorString()));
        return {};
    }
    return reply->readAll();
}

AccountPtr makeAccount(const QUrl &url, const QString &user, const QString &password)
{
    auto account = Account::create();
    account->setUrl(url);
    account->setDavUser(user);
    account->setCredentials(new BenchCredentials(user, password));
    // What the program learns at connection time.
    BenchAccessManager manager;
    manager.authorization = "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
    const auto status = fetch(manager, QNetworkRequest(QUrl(url.toString() + QStringLiteral("/status.php"))));
    QNetworkRequest capsRequest(QUrl(url.toString() + QStringLiteral("/ocs/v2.php/cloud/capabilities?format=json")));
    capsRequest.setRawHeader("OCS-APIREQUEST", "true");
    const auto caps = fetch(manager, capsRequest);
    // fetch returns empty on an error, so a failed or empty answer gives a null AccountPtr.
    if (status.isEmpty() || caps.isEmpty()) {
        return {};
    }
    account->setServerVersion(QJsonDocument::fromJson(status).object().value(QStringLiteral("version")).toString());
    account->setCapabilities(capabilitiesOfOcsAnswer(caps));
    return account;
}

} // namespace BenchSupport
