/*
 * Drives the real program from a benchmark: a set-up run from the command line creates one account
 * and folder, start launches the client, and stop asks it to quit through a second invocation.
 * Progress is read from outside: LogWatch counts the run-end lines in the log folder, and Process
 * reads status fields, CPU ticks and inotify watches from /proc. setUp must succeed before the
 * waits, which dereference the watch it creates. runInKeyring runs the benchmark again inside a
 * fresh D-Bus session with an unlocked keyring, and inKeyring lets that second copy recognise
 * itself.
 */
#include "programbench.h"

#include "config/configfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace ProgramBench {

namespace {

// Set only in the environment that runInKeyring gives the second copy, so that the second copy
// does not start yet another session.
const char keyringVariable[] = "TWC_BENCH_IN_KEYRING";
// The folder's line at the end of every run, with or without errors.
const QByteArray runEndLine = "SyncEngine finished";

} // namespace

bool holds(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // Comparing sizes first skips reading files that cannot match; a missing file reports size 0
    // and then fails to open, so it never holds even empty data.
    if (file.size() != data.size() || !file.open(QIODevice::ReadOnly)) {
        return false;
    }
    return file.readAll() == data;
}

LogWatch::LogWatch(QString dir)
    : _dir(std::move(dir))
{
}

int LogWatch::runEnds()
{
    // Compressed logs are skipped below; each other file keeps its own offset in _files, so a
    // later call reads only the bytes added since.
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
        // A file shorter than its saved offset was replaced or cut: it is read again from the
        // start, and the runs already counted stay in _count.
        if (file.size() < state.offset) {
            state = {};
        }
        file.seek(state.offset);
        const QByteArray added = file.readAll();
        state.offset += added.size();
        const QByteArray text = state.tail + added;
        _count += text.count(runEndLine);
        // The tail keeps one byte less than the marker: of the 19-byte marker, 18 bytes stay, so a
        // marker split across two reads is found once, and a whole marker never fits in the tail
        // to be counted twice.
        state.tail = text.right(runEndLine.size() - 1);
    }
    return _count;
}

QByteArray Process::status(qint64 pid, const QByteArray &key)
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

qint64 Process::cpuTicks(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray text = file.readAll();
    // The command name may hold blanks; the fields count from after its closing bracket.
    const auto fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // After ") " the first field is the state, field 3 of the stat line, so utime and stime,
    // fields 14 and 15, sit at indexes 11 and 12.
    return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1;
}

int Process::inotifyWatches(qint64 pid)
{
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
    int watches = -1;
    for (const auto &fd : QDir(fdDir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        // readlink does not terminate the text; the zeroed buffer and a length one short of it
        // keep a terminator for qstrcmp.
        char target[64] = {};
        const QByteArray link = QFile::encodeName(fdDir + QLatin1Char('/') + fd);
        const auto length = ::readlink(link.constData(), target, sizeof(target) - 1);
        if (length <= 0 || qstrcmp(target, "anon_inode:inotify") != 0) {
            continue;
        }
        QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(fd));
        if (info.open(QIODevice::ReadOnly)) {
            // Each watch is one "inotify wd:" line in fdinfo; the counts of all inotify
            // descriptors add up, and max turns the starting -1 into 0 at the first one found.
            watches = std::max(watches, 0) + int(info.readAll().count("inotify wd:"));
        }
    }
    return watches;
}

bool Program::setUp(const QString &localPath, std::optional<std::chrono::milliseconds> pollInterval)
{
    local = localPath;
    // The set-up is a run of its own with the account on the command line, allowed 90 seconds; on
    // failure the last 3000 bytes of its logs are printed.
    const auto setup = AppTest::runProgram(folders,
        {QStringLiteral("--confdir"), folders.confDir(), QStringLiteral("--logdir"), folders.logDir(), QStringLiteral("--logflush"),
            QStringLiteral("--serverurl"), server->url().toString(), QStringLiteral("--userid"), server->user(),
            QStringLiteral("--apppassword"), server->password(), QStringLiteral("--localdirpath"), local},
        90000);
    if (!setup.finished || setup.exitCode != 0) {
        fprintf(stderr, "the set-up failed (status %d):\n%s\n", setup.exitCode, folders.allLogs().right(3000).constData());
        return false;
    }
    // The interval goes from this process into the configuration that the set-up run just created,
    // before the program starts and reads it.
    if (pollInterval) {
        if (!TWC::ConfigFile::setConfDir(folders.confDir())) {
            fprintf(stderr, "the configuration folder is not usable\n");
            return false;
        }
        TWC::ConfigFile().setRemotePollInterval(*pollInterval);
    }
    log = std::make_unique<LogWatch>(folders.logDir());
    return true;
}

void Program::start()
{
    // Nobody reads the program's channels while the benchmark waits: a full pipe would stall it.
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(folders.path(QStringLiteral("tmp")) + QStringLiteral("/program.err"), QIODevice::Append);
    AppTest::startProgram(program, folders,
        {QStringLiteral("--confdir"), folders.confDir(), QStringLiteral("--logdir"), folders.logDir(), QStringLiteral("--logflush")});
    program.waitForStarted();
}

void Program::stop()
{
    if (program.state() == QProcess::NotRunning) {
        return;
    }
    // The quit request is a second invocation with --quit; a program still running after 60
    // seconds is killed.
    AppTest::runProgram(folders, {QStringLiteral("--quit")});
    if (!program.waitForFinished(60000)) {
        fprintf(stderr, "the program did not quit; killed\n");
        program.kill();
        program.waitForFinished();
    }
}

bool Program::waitForRunEnd(int before, qint64 timeoutMs)
{
    // Polls every 20 ms; a program that has exited gives false even when a run end was counted in
    // the same poll.
    return waitFor([&] { return log->runEnds() > before || program.state() == QProcess::NotRunning; }, timeoutMs, 20)
        && program.state() != QProcess::NotRunning;
}

bool Program::waitForQuiet(qint64 quietMs, qint64 timeoutMs)
{
    QElapsedTimer total;
    total.start();
    QElapsedTimer quiet;
    quiet.start();
    int runs = log->runEnds();
    // Each change in the count restarts the quiet timer: with quietMs 2000, a run that ends at
    // 1500 ms pushes success to 3500 ms at the earliest, within timeoutMs.
    while (quiet.elapsed() < quietMs) {
        if (total.elapsed() > timeoutMs || program.state() == QProcess::NotRunning) {
            return false;
        }
        QThread::msleep(20);
        if (const int now = log->runEnds(); now != runs) {
            runs = now;
            quiet.restart();
        }
    }
    return true;
}

void printLatencies(const char *label, std::vector<qint64> ms, qint64 medianGoal, qint64 worstGoal)
{
    if (ms.empty()) {
        return;
    }
    std::sort(ms.begin(), ms.end());
    // For an even count the median averages the two middle values: 10, 20, 30, 40 gives 25. Only
    // the copy is sorted.
    const qint64 median = ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
    printf("%-16s %zu changes: median %lld ms, best %lld ms, worst %lld ms", label, ms.size(), static_cast<long long>(median),
        static_cast<long long>(ms.front()), static_cast<long long>(ms.back()));
    if (medianGoal > 0 || worstGoal > 0) {
        const bool met = (medianGoal <= 0 || median < medianGoal) && (worstGoal <= 0 || ms.back() < worstGoal);
        printf("   goal: %s", met ? "met" : "MISSED");
    }
    printf("\n");
    fflush(stdout);
}

std::unique_ptr<TestUtils::TestServer> startServer(const QString &dataDir)
{
    auto server = std::make_unique<TestUtils::TestServer>(QStringList{QStringLiteral("alice")},
        TestUtils::TestServer::Scheme::Http, dataDir);
    if (!server->isRunning()) {
        fprintf(stderr, "the test server did not start: %s\n", qPrintable(server->errorString()));
        return nullptr;
    }
    printf("Test server on port %d; %d cores; program %s\n", server->port(), int(sysconf(_SC_NPROCESSORS_ONLN)),
        qPrintable(AppTest::programPath()));
    fflush(stdout);
    return server;
}

bool inKeyring()
{
    return qEnvironmentVariable(keyringVariable) == QLatin1String("1");
}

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
    // Without the parent's bus address, the keyring can only reach the bus that dbus-run-session
    // starts, and the private XDG folders keep its store away from the user's.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.insert(QString::fromLatin1(keyringVariable), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("TWC_KEYRING_LOG"), home.filePath(QStringLiteral("keyring.log")));
    // Inside the session the shell unlocks a keyring with a password read from stdin and logs the
    // daemon's output, printing it on failure. It then replaces itself with this benchmark: $0 is
    // the application path and $@ the original arguments.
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
    // A crash of the session or of the benchmark counts as exit status 1.
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 1;
}

} // namespace ProgramBench
