// Virtual files against the loopback test server, beside the engine's own figures in the same
// run:
//   - a first sync of 100,000 files in 1,000 folders in each virtual-file mode (placeholders
//     only) against a full first sync of the same tree: placeholders per second, GETs in the
//     server's request record, peak memory;
//   - hydrating one 1 GiB placeholder against a plain download of the same file by the client
//     (a full first sync of it) and by curl.
// Each client run is this program started again with --client, so wall time, CPU time and peak
// memory come from wait4(). Goals: 20,000 placeholders per second or more, under 300 MB;
// hydration within 1.1x of the plain download.
//
// Knobs (environment): TWC_BENCH_FILES, TWC_BENCH_FOLDERS, TWC_BENCH_HYDRATE_MB (size of the
// hydrated file), TWC_BENCH_CASES (any of "first,hydrate"), TWC_BENCH_MODES (the first syncs to
// run, any of "off,suffix,xattr"), TWC_BENCH_DIR (where the trees and the server's data go),
// TWC_BENCH_WRAP (a command the clients run under, such as a profiler).

#include "account/account.h"
#include "benchcredentials.h"
#include "benchsupport.h"
#include "engine/syncengine.h"
#include "item/syncoptions.h"
#include "syncjournaldb.h"
#include "testserver.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

using namespace TWC;
using namespace BenchSupport;

namespace {

// bench_vfs --client MODE LOCAL JOURNAL URL USER [PINPATH]: one whole SyncEngine run in the
// mode ("off", "suffix", "xattr"), optionally after pinning PINPATH "always available".
int clientMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("vantory.*.info=false\nvantory.*.debug=false\nplugins.info=false"));
    const auto args = app.arguments();
    if (args.size() < 7) {
        fprintf(stderr, "usage: %s --client MODE LOCAL JOURNAL URL USER [PINPATH]\n", argv[0]);
        return 2;
    }
    const QString password = takePassword();
    const auto account = makeAccount(QUrl(args[5]), args[6], password);
    if (!account) {
        return 1;
    }
    SyncJournalDb journal(args[4]);
    if (!journal.open()) {
        return 1;
    }
    QString local = args[3];
    if (!local.endsWith(QLatin1Char('/'))) {
        local += QLatin1Char('/');
    }
    const auto mode = Vfs::modeFromString(args[2]);
    if (!mode) {
        return 2;
    }
    SyncOptions options;
    options.vfs = QSharedPointer<Vfs>(createVfsFromPlugin(*mode).release());
    if (!options.vfs) {
        fprintf(stderr, "no plug-in for %s\n", qPrintable(args[2]));
        return 1;
    }
    VfsSetupParams params;
    params.localFolderPath = local;
    params.remotePath = QStringLiteral("/");
    params.account = account;
    params.journal = &journal;
    options.vfs->start(params);
    if (*mode != Vfs::Off) {
        options.vfs->setPinState(QString(), PinState::Unspecified);
        if (args.size() > 7) {
            options.vfs->setPinState(args[7], PinState::AlwaysLocal);
        }
    }

    SyncEngine engine(account, local, options, QStringLiteral("/"), &journal);
    const auto [success, done, failed, runMs] = runSyncEngine(engine);
    ownPeakKb();
    printf("    client %-6s run %7.2f s, %d files done (%.0f per second), %d failed, %s\n", qPrintable(args[2]),
        runMs / 1000.0, done, runMs > 0 ? done * 1000.0 / runMs : 0.0, failed, success ? "success" : "FAILED");
    fflush(stdout);
    return success && failed == 0 ? 0 : 1;
}

struct Bench
{
    QString root;
    TestUtils::TestServer *server = nullptr;

    Measured client(const QString &mode, const QString &user, const QString &pin = {})
    {
        const QString local = root + QStringLiteral("/local-") + user;
        QDir().mkpath(local);
        // A profiler may go in front of the client (TWC_BENCH_WRAP="perf record -g -o out --").
        QStringList command = qEnvironmentVariable("TWC_BENCH_WRAP").split(QLatin1Char(' '), Qt::SkipEmptyParts);
        command += QStringList{QCoreApplication::applicationFilePath(), QStringLiteral("--client"), mode, local,
            local + QStringLiteral("/.sync_bench.db"), server->url().toString(), user};
        if (!pin.isEmpty()) {
            command.append(pin);
        }
        const QString peakFile = root + QStringLiteral("/client-peak");
        QFile::remove(peakFile);
        auto result = runChild(command,
            {passwordEntry(server->password(user)),
                QStringLiteral("TWC_BENCH_PEAK_FILE=") + peakFile});
        QFile peak(peakFile);
        result.peakMb = peak.open(QIODevice::ReadOnly) ? peak.readAll().toLong() / 1024 : -1;
        return result;
    }

    int gets(const QString &user)
    {
        return server->recordedRequests("GET", QStringLiteral("/remote.php/dav/files/") + user).size();
    }

    // Makes the server compute what it lists (ETags, checksums) before a measured run.
    void warm(const QString &user)
    {
        const QJsonObject body{{QStringLiteral("user"), user}, {QStringLiteral("path"), QString()},
            {QStringLiteral("depth"), QStringLiteral("infinity")}};
        server->request("POST", "/control/listing", QJsonDocument(body).toJson(QJsonDocument::Compact),
            {{"X-Control-Token", server->controlToken()}, {"Content-Type", "application/json"}}, 600000);
    }
};

void print(const char *label, const Measured &m)
{
    printf("    %-24s wall %7.2f s  CPU %7.2f s  peak %s MB  %s\n", label, m.wallMs / 1000.0, m.cpu,
        m.peakMb < 0 ? "  n/a" : qPrintable(QString::number(m.peakMb).rightJustified(5)), m.ok ? "ok" : "FAILED");
    fflush(stdout);
}

bool benchFirstSync(Bench &bench, int files, int folders, const QStringList &modes)
{
    QStringList users;
    for (const auto &mode : modes) {
        users.append(mode == QStringLiteral("off") ? QStringLiteral("full") : mode);
    }
    for (const auto &user : users) {
        if (!writeTree({bench.server->userDir(user)}, files, folders)) {
            fprintf(stderr, "cannot write the tree for %s\n", qPrintable(user));
            return false;
        }
        bench.warm(user);
    }
    printf("first sync of %d files in %d folders\n", files, folders);
    fflush(stdout);
    bench.server->clearRecordedRequests();
    bool met = true;
    for (const auto &user : users) {
        const bool virtualFiles = user != QStringLiteral("full");
        const Measured m = bench.client(virtualFiles ? user : QStringLiteral("off"), user);
        const int gets = bench.gets(user);
        bench.server->clearRecordedRequests();
        print(qPrintable(virtualFiles ? QStringLiteral("placeholders, ") + user : QStringLiteral("full download")), m);
        const double perSecond = m.wallMs > 0 ? files * 1000.0 / m.wallMs : 0;
        printf("      %.0f files per second (process wall time), %d GETs\n", perSecond, gets);
        fflush(stdout);
        if (virtualFiles) {
            met = met && m.ok && gets == 0 && perSecond >= 20000 && m.peakMb < 300;
        }
        QDir(bench.root + QStringLiteral("/local-") + user).removeRecursively();
        QDir(bench.server->userDir(user)).removeRecursively();
    }
    printf("    goals: 20,000 placeholders per second or more, no GET, under 300 MB: %s\n", met ? "met" : "MISSED");
    fflush(stdout);
    return true;
}

bool benchHydration(Bench &bench, qint64 sizeMb)
{
    const QString name = QStringLiteral("big.bin");
    const qint64 size = sizeMb << 20;
    const QString plainUser = QStringLiteral("plain");
    const QString hydrateUser = QStringLiteral("hydrate");
    for (const auto &user : {plainUser, hydrateUser}) {
        if (!writeBigFile(bench.server->userDir(user) + QLatin1Char('/') + name, size)) {
            fprintf(stderr, "cannot write the big file\n");
            return false;
        }
        bench.warm(user);
    }
    printf("hydrating one placeholder of %lld MiB\n", static_cast<long long>(sizeMb));
    // The placeholder first (not measured), then the download it asks for.
    const Measured placeholder = bench.client(QStringLiteral("xattr"), hydrateUser);
    if (!placeholder.ok) {
        fprintf(stderr, "the placeholder run failed\n");
        return false;
    }
    const Measured hydrate = bench.client(QStringLiteral("xattr"), hydrateUser, name);
    print("hydration (xattr)", hydrate);
    const Measured plain = bench.client(QStringLiteral("off"), plainUser);
    print("plain download (client)", plain);
    const QString curlTarget = bench.root + QStringLiteral("/curl-") + name;
    Measured curl = runChild({QStringLiteral("curl"), QStringLiteral("--no-progress-meter"), QStringLiteral("--fail"),
                                       QStringLiteral("-u"),
                                       plainUser + QLatin1Char(':') + bench.server->password(plainUser), QStringLiteral("-o"),
                                       curlTarget, bench.server->davUrl(plainUser).resolved(QUrl(name)).toString()},
        {});
    curl.peakMb = -1; // wait4's figure would be this program's memory at fork time
    print("plain download (curl)", curl);
    const QFileInfo hydrated(bench.root + QStringLiteral("/local-") + hydrateUser + QLatin1Char('/') + name);
    printf("    hydrated file %lld bytes (%s)\n", static_cast<long long>(hydrated.size()),
        hydrated.size() == size ? "complete" : "WRONG");
    if (plain.wallMs > 0 && curl.wallMs > 0) {
        printf("    hydration / client download: %.2fx   hydration / curl: %.2fx\n", double(hydrate.wallMs) / plain.wallMs,
            double(hydrate.wallMs) / curl.wallMs);
        printf("    goal: within 1.1x of the plain download: %s\n",
            hydrate.ok && plain.ok && hydrate.wallMs <= 1.1 * plain.wallMs ? "met" : "MISSED");
    }
    QFile::remove(curlTarget);
    fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--client") == 0) {
        return clientMain(argc, argv);
    }
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("vantory.*.info=false\nvantory.*.debug=false"));
    const int files = envInt("TWC_BENCH_FILES", 100000);
    const int folders = envInt("TWC_BENCH_FOLDERS", 1000);
    const int hydrateMb = envInt("TWC_BENCH_HYDRATE_MB", 1024);
    const QStringList cases = qEnvironmentVariable("TWC_BENCH_CASES", QStringLiteral("first,hydrate")).split(QLatin1Char(','));
    QStringList modes = qEnvironmentVariable("TWC_BENCH_MODES", QStringLiteral("off,suffix,xattr")).split(QLatin1Char(','));
    modes.removeIf([](const QString &mode) {
        return mode != QStringLiteral("off") && mode != QStringLiteral("suffix") && mode != QStringLiteral("xattr");
    });

    QTemporaryDir dir(scratchTemplate("bench_vfs"));
    if (!dir.isValid()) {
        fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    TestUtils::TestServer server({QStringLiteral("alice"), QStringLiteral("full"), QStringLiteral("suffix"),
                                     QStringLiteral("xattr"), QStringLiteral("plain"), QStringLiteral("hydrate")},
        TestUtils::TestServer::Scheme::Http, dir.path());
    if (!server.isRunning()) {
        fprintf(stderr, "the test server did not start: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    Bench bench;
    bench.root = dir.path();
    bench.server = &server;
    printf("Test server on port %d; %d cores\n", server.port(), int(sysconf(_SC_NPROCESSORS_ONLN)));
    fflush(stdout);

    bool ok = true;
    if (cases.contains(QStringLiteral("first"))) {
        ok = benchFirstSync(bench, files, folders, modes);
    }
    if (ok && cases.contains(QStringLiteral("hydrate"))) {
        ok = benchHydration(bench, hydrateMb);
    }
    return ok ? 0 : 1;
}
