// Propagation throughput: 10,000 local folder creations, 10,000 local folder removals and
// 10,000 local file renames through TallowinPropagator with a real journal (items built by
// hand, local side only), then 2,000 folder creations on the loopback test server with the
// number of requests in flight sampled every 10 ms. Prints items per second (of wall time and
// of CPU time) and peak memory for each run, and for the remote case the most and the mean
// requests in flight. The local cases run TWC_BENCH_ROUNDS rounds (default 3) and end with each
// case's median against the goal of 20,000 items per second. "local" or "remote" as argument
// runs one half only.

#include "benchcredentials.h"
#include "benchperf.h"
#include "creds/abstractcredentials.h"
#include "account/account.h"
#include "creds/dummycredentials.h"
#include "syncjournaldb.h"
#include "item/syncoptions.h"
#include "propagation/tallowinpropagator.h"
#include "testserver.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <sys/resource.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>

using namespace TWC;

namespace {

constexpr int localCount = 10000;
constexpr int remoteCount = 2000;
constexpr qint64 itemTime = 1700000000;

long peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// User and system time of this process: on a busy machine the wall time mostly measures the
// other processes.
qint64 cpuMilliseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &t) { return qint64(t.tv_sec) * 1000 + t.tv_usec / 1000; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

QString folderName(int i) { return QStringLiteral("folder%1").arg(i, 5, 10, QLatin1Char('0')); }
QString fileName(int i) { return QStringLiteral("file%1.dat").arg(i, 5, 10, QLatin1Char('0')); }

SyncFileItemPtr makeItem(const QString &path, ItemType type, SyncInstructions instruction, SyncFileItem::Direction direction)
{
    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_originalFile = path;
    item->_type = type;
    item->_instruction = instruction;
    item->_direction = direction;
    item->_modtime = itemTime;
    item->_etag = "e" + path.toUtf8();
    item->_fileId = QUuid::createUuid().toByteArray(QUuid::Id128);
    return item;
}

struct Run
{
    qint64 wallMs = 0;
    qint64 cpuMs = 0;
    int completed = 0;
    int failed = 0;
    bool finished = false;
};

Run propagate(const char *label, const AccountPtr &account, const QString &local, const QString &remote,
    SyncJournalDb &journal, SyncFileItemVector items, int parallel,
    const std::function<void(TallowinPropagator &)> &watch = {})
{
    QSet<QString> bulkUploadBlackList;
    TallowinPropagator propagator(account, local, remote, &journal, bulkUploadBlackList);
    SyncOptions options;
    static const QSharedPointer<Vfs> vfsOff(new VfsOff);
    options.vfs = vfsOff;
    options.parallelNetworkJobs = parallel;
    propagator.setSyncOptions(options);
    Run run;
    QObject::connect(&propagator, &TallowinPropagator::itemCompleted, &propagator,
        [&run](const SyncFileItemPtr &item) {
            ++run.completed;
            if (item->_status != SyncFileItem::Success) {
                if (++run.failed <= 3) {
                    fprintf(stderr, "  %s: %s\n", qPrintable(item->destination()), qPrintable(item->_errorString));
                }
            }
        });
    QObject::connect(&propagator, &TallowinPropagator::finished, &propagator, [&run] { run.finished = true; });
    if (watch) {
        watch(propagator);
    }
    std::sort(items.begin(), items.end());
    // As the engine leaves the journal after discovery: open, writes go into a transaction.
    if (!journal.open()) {
        fprintf(stderr, "cannot open the journal\n");
        return Run();
    }
    journal.commitIfNeededAndStartNewTransaction(QStringLiteral("Post discovery"));
    perfControl("enable\n", label);
    QElapsedTimer timer;
    timer.start();
    const qint64 cpuAtStart = cpuMilliseconds();
    propagator.start(std::move(items));
    while (!run.finished) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    journal.commit(QStringLiteral("All Finished."));
    run.wallMs = timer.elapsed();
    run.cpuMs = cpuMilliseconds() - cpuAtStart;
    perfControl("disable\n", label);
    return run;
}

void report(const char *label, int count, const Run &run, const QString &extra = QString())
{
    printf("%-14s %6d items  wall %6lld ms  %7.0f items/s  cpu %6lld ms  %7.0f items/cpu-s  peak %4ld MB  completed %d  "
           "failed %d%s%s\n",
        label, count, static_cast<long long>(run.wallMs), count * 1000.0 / std::max<qint64>(1, run.wallMs),
        static_cast<long long>(run.cpuMs), count * 1000.0 / std::max<qint64>(1, run.cpuMs), peakMegabytes(),
        run.completed, run.failed, extra.isEmpty() ? "" : "  ", qPrintable(extra));
    fflush(stdout);
}

const char *const localLabels[] = { "local mkdir", "local remove", "local rename" };

// Requests sent and not yet answered, counted where they are sent.
int requestsInFlight = 0;

// One round of the local cases in a fresh folder and journal; false when it could not be set up.
bool localRound(QList<Run> (&runs)[3])
{
    QTemporaryDir dir;
    const QString local = dir.path() + QStringLiteral("/sync/");
    QDir().mkpath(local);
    SyncJournalDb journal(dir.path() + QStringLiteral("/journal.db"));
    auto account = Account::create();
    account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:9")));
    account->setDavUser(QStringLiteral("alice"));
    account->setCredentials(new DummyCredentials);

    SyncFileItemVector mkdirs;
    for (int i = 0; i < localCount; ++i) {
        mkdirs.append(makeItem(folderName(i), ItemTypeDirectory, TundroEnums::TUNDRO_INSTRUCTION_NEW, SyncFileItem::Down));
    }
    runs[0].append(propagate(localLabels[0], account, local, QStringLiteral("/"), journal, mkdirs, 6));
    report(localLabels[0], localCount, runs[0].last());

    SyncFileItemVector removals;
    for (int i = 0; i < localCount; ++i) {
        removals.append(makeItem(folderName(i), ItemTypeDirectory, TundroEnums::TUNDRO_INSTRUCTION_REMOVE, SyncFileItem::Down));
    }
    runs[1].append(propagate(localLabels[1], account, local, QStringLiteral("/"), journal, removals, 6));
    report(localLabels[1], localCount, runs[1].last());

    // Files known to the journal as synced, then renamed as a rename on the server would ask.
    SyncFileItemVector renames;
    for (int i = 0; i < localCount; ++i) {
        const QString path = fileName(i);
        QFile file(local + path);
        if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1) {
            fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return false;
        }
        file.close();
        utimbuf times{ itemTime, itemTime };
        utime(QFile::encodeName(local + path).constData(), &times);
        auto synced = makeItem(path, ItemTypeFile, TundroEnums::TUNDRO_INSTRUCTION_NONE, SyncFileItem::None);
        synced->_size = 1;
        if (!journal.setFileRecord(synced->toSyncJournalFileRecordWithInode(local + path))) {
            fprintf(stderr, "cannot record %s\n", qPrintable(path));
            return false;
        }
        auto rename = makeItem(path, ItemTypeFile, TundroEnums::TUNDRO_INSTRUCTION_RENAME, SyncFileItem::Down);
        rename->_renameTarget = QStringLiteral("renamed-") + path;
        rename->_size = 1;
        renames.append(rename);
    }
    journal.commit(QStringLiteral("bench set-up"));
    runs[2].append(propagate(localLabels[2], account, local, QStringLiteral("/"), journal, renames, 6));
    report(localLabels[2], localCount, runs[2].last());
    return true;
}

// The local cases, each round in a fresh folder, then each case's median run against the goal
// of 20,000 items per second.
bool benchLocal(int rounds)
{
    QList<Run> runs[3];
    for (int round = 0; round < rounds; ++round) {
        if (!localRound(runs)) {
            return false;
        }
    }
    bool ok = true;
    printf("median of %d rounds (goal: 20000 items/s or more of wall time)\n", rounds);
    for (int c = 0; c < 3; ++c) {
        auto sorted = runs[c];
        std::sort(sorted.begin(), sorted.end(), [](const Run &a, const Run &b) { return a.wallMs < b.wallMs; });
        const Run &median = sorted.at((sorted.size() - 1) / 2);
        bool complete = true;
        for (const auto &run : runs[c]) {
            complete = complete && run.finished && run.failed == 0 && run.completed == localCount;
        }
        const double perSecond = localCount * 1000.0 / std::max<qint64>(1, median.wallMs);
        printf("  %-14s %7.0f items/s  %7.0f items/cpu-s  goal %s\n", localLabels[c], perSecond,
            localCount * 1000.0 / std::max<qint64>(1, median.cpuMs),
            !complete ? "not measured (a run FAILED)" : perSecond >= 20000 ? "met" : "MISSED");
        ok = ok && complete;
    }
    fflush(stdout);
    return ok;
}

bool benchRemote()
{
    TestUtils::TestServer server;
    if (!server.isRunning()) {
        fprintf(stderr, "the test server did not start: %s\n", qPrintable(server.errorString()));
        return false;
    }
    QTemporaryDir dir;
    const QString local = dir.path() + QStringLiteral("/sync/");
    SyncFileItemVector mkcols;
    for (int i = 0; i < remoteCount; ++i) {
        const QString path = folderName(i);
        QDir().mkpath(local + path);
        auto item = makeItem(path, ItemTypeDirectory, TundroEnums::TUNDRO_INSTRUCTION_NEW, SyncFileItem::Up);
        item->_etag.clear();
        item->_fileId.clear();
        mkcols.append(item);
    }
    SyncJournalDb journal(dir.path() + QStringLiteral("/journal.db"));
    auto account = Account::create();
    account->setUrl(server.url());
    account->setDavUser(server.user());
    account->setCredentials(new BenchCredentials(server.user(), server.password(), [](QNetworkReply *reply) {
        ++requestsInFlight;
        QObject::connect(reply, &QNetworkReply::finished, reply, [] { --requestsInFlight; });
    }));

    constexpr int parallel = 6;
    int most = 0;
    qint64 samples = 0;
    qint64 sum = 0;
    qint64 jobSum = 0;
    QTimer sampler;
    const auto run = propagate("remote MKCOL", account, local, QStringLiteral("/"), journal, mkcols, parallel,
        [&](TallowinPropagator &propagator) {
            QObject::connect(&sampler, &QTimer::timeout, &propagator, [&] {
                most = std::max(most, requestsInFlight);
                sum += requestsInFlight;
                jobSum += propagator._activeJobList.size();
                ++samples;
            });
            sampler.start(10);
        });
    sampler.stop();
    const auto mean = [samples](qint64 total) { return samples ? double(total) / samples : 0.0; };
    report("remote MKCOL", remoteCount, run,
        QStringLiteral("requests in flight: most %1, mean %2 (limit %3); jobs holding one: mean %4")
            .arg(most)
            .arg(mean(sum), 0, 'f', 2)
            .arg(parallel)
            .arg(mean(jobSum), 0, 'f', 2));
    return run.finished && run.failed == 0 && run.completed == remoteCount;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The per-item log lines would measure the terminal, not the propagation.
    QLoggingCategory::setFilterRules(QStringLiteral("vantory.*.info=false\nvantory.*.debug=false"));
    const QString part = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const int rounds = qEnvironmentVariableIsSet("TWC_BENCH_ROUNDS") ? std::max(1, qEnvironmentVariableIntValue("TWC_BENCH_ROUNDS")) : 3;
    bool ok = true;
    if (part.isEmpty() || part == QStringLiteral("local")) {
        ok = benchLocal(rounds) && ok;
    }
    if (part.isEmpty() || part == QStringLiteral("remote")) {
        ok = benchRemote() && ok;
    }
    return ok ? 0 : 1;
}
