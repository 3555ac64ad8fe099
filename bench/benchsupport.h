#pragma once

// What the benchmarks that run whole syncs or the whole program share: their knobs, the trees
// they write, the child processes they measure and the account they connect with.

#include "account/account.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QTemporaryDir;

namespace TWC {
class SyncEngine;
}

namespace BenchSupport {

// Every file a benchmark writes carries this time, so that the copies of a tree agree.
constexpr qint64 fileTime = 1700000000;

// A positive whole number from the environment, or the fallback.
int envInt(const char *name, int fallback);

// TWC_BENCH_DIR, or the temporary folder, with a QTemporaryDir template named after the benchmark.
QString scratchTemplate(const char *benchmark);

// The socket of a folder manager lies in the runtime folder. A benchmark that makes one gets a
// runtime folder of its own: in the user's, it would take over (and at its end remove) the socket
// of a client the user runs, or of another benchmark. Call before the application object exists
// and keep the result for the whole run.
std::unique_ptr<QTemporaryDir> ownRuntimeDirectory(const char *benchmark);

// One whole run of `engine` under a running event loop, as in the program (objects the run
// deletes later go as it runs): files done and failed, the first three failures printed.
struct EngineRunOutcome
{
    bool success = false;
    int done = 0;
    int failed = 0;
    qint64 ms = 0;
};
EngineRunOutcome runSyncEngine(TWC::SyncEngine &engine);

// This process's peak memory (VmHWM) in KiB: a forked child's rusage peak starts from what
// its parent held at fork time. Also written to TWC_BENCH_PEAK_FILE when that is set.
long ownPeakKb();
// This process's resident memory now (VmRSS) in KiB.
long ownResidentKb();

QString folderName(int d);
QString fileName(int f);

// fixedTime stamps the file with fileTime; without it the file keeps the time of writing.
bool writeFile(const QString &path, const QByteArray &data, bool fixedTime = true);
// A file of `size` bytes of content that does not compress, in 1 MiB writes, stamped with fileTime.
bool writeBigFile(const QString &path, qint64 size);

// The same tree below every root: files small files spread evenly over the folders, each with
// content of its own, same contents and times everywhere.
bool writeTree(const QStringList &roots, int files, int folders);

// A client run started as a child gets the password in its environment, never on its command
// line: the entry for the child's environment, and the child's side, which takes it out again.
QString passwordEntry(const QString &password);
QString takePassword();

struct Measured
{
    bool ok = false;
    qint64 wallMs = 0;
    double cpu = 0;
    double system = 0; // part of cpu spent in the kernel
    long peakMb = 0;
    double serverCpu = 0; // the test server's CPU time meanwhile
};

// Starts a program and waits for it: its exit status and its own resource use (wait4).
// `input`, when given, is written to its stdin; `output`, when given, receives its stdout.
Measured runChild(const QStringList &command, const QStringList &extraEnv, const std::optional<QByteArray> &input = {},
    QByteArray *output = nullptr);

// One request, waited for in place; empty on failure, which goes to stderr.
QByteArray fetch(QNetworkAccessManager &manager, QNetworkRequest request, const QByteArray &verb = "GET",
    const QByteArray &body = QByteArray());

// An account on the server with what the program learns at connection time; null when the
// server did not answer.
TWC::AccountPtr makeAccount(const QUrl &url, const QString &user, const QString &password);

} // namespace BenchSupport
