#pragma once

// What the benchmarks that run the real program share: the program set up from the command line
// against the loopback test server and started under the offscreen platform, the run ends read
// from its log, its CPU time and memory from /proc, and the private keyring it needs.

#include "programrun.h"
#include "testserver.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QString>
#include <QThread>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace ProgramBench {

// True when the file holds exactly `data`.
bool holds(const QString &path, const QByteArray &data);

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

// Counts the run-end lines of the program's logs, reading only what was added since the last call.
class LogWatch
{
public:
    explicit LogWatch(QString dir);
    int runEnds();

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

// Another process as /proc shows it.
struct Process
{
    static QByteArray status(qint64 pid, const QByteArray &key); // a line of /proc/<pid>/status
    static qint64 cpuTicks(qint64 pid); // utime + stime in clock ticks, -1 when unknown
    static int inotifyWatches(qint64 pid); // -1 without an inotify instance
};

// The program with folders of its own and one account with one folder at `local`.
struct Program
{
    TestUtils::TestServer *server = nullptr;
    AppTest::ProgramFolders folders;
    QString local;
    QProcess program;
    std::unique_ptr<LogWatch> log;

    ~Program() { stop(); }

    // Sets the account and the folder up; the ETag poll runs at `pollInterval`, or at its default.
    bool setUp(const QString &localPath, std::optional<std::chrono::milliseconds> pollInterval);
    void start();
    void stop();
    // Waits until the run-end lines grow past `before`; false on a time-out or when the program ended.
    bool waitForRunEnd(int before, qint64 timeoutMs);
    // Waits until no run has ended for `quietMs`; false when that did not happen within `timeoutMs`.
    bool waitForQuiet(qint64 quietMs, qint64 timeoutMs);
};

// "label  n changes: median, best, worst" and whether the goals were met (a goal of 0 or less: none).
void printLatencies(const char *label, std::vector<qint64> ms, qint64 medianGoal, qint64 worstGoal);

// The program needs a keychain: true when this process already runs inside a private D-Bus
// session with an unlocked gnome-keyring; otherwise runInKeyring runs it again in one and
// returns its exit status.
bool inKeyring();
int runInKeyring(int argc, char **argv);

// The loopback test server with the user "alice", its data in `dataDir`, announced on stdout
// with the program it serves; null (the reason printed) when it does not start.
std::unique_ptr<TestUtils::TestServer> startServer(const QString &dataDir);

} // namespace ProgramBench
