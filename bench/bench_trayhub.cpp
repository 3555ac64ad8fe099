// The tray's cost while syncing, with TWC_BENCH_ACCOUNTS accounts (20) holding
// TWC_BENCH_TRAY_FOLDERS folders (200) between them, all connected and synced:
//   - one overall status computation (icon and tool tip), which runs on every progress report
//     and every state change;
//   - the resident memory of the process once the tray window was shown (printed at the end).
// Offscreen, with Qt Quick's software renderer; no server is contacted.

#include "accounts/accountmanager.h"
#include "benchsupport.h"
#include "folders/folderman.h"
#include "networkfixture.h"
#include "tempfolder.h"
#include "tray/systray.h"
#include "tray/tallowingui.h"

#include <QApplication>
#include <QDir>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

using namespace TWC;

namespace {

struct TrayFixture
{
    QTemporaryDir home;
    std::unique_ptr<FolderMan> folderMan;
    std::unique_ptr<tallowinGui> hub;

    bool setUp(int accounts, int folders)
    {
        QStandardPaths::setTestModeEnabled(true);
        if (!home.isValid() || !TestUtils::TempFolder::useConfigurationIn(home.path())) {
            return false;
        }
        folderMan = std::make_unique<FolderMan>();
        QList<AccountState *> states;
        for (int i = 0; i < accounts; ++i) {
            auto account = Account::create();
            account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:9/")));
            account->setDavUser(QStringLiteral("user%1").arg(i));
            // A connected account fetches its apps: it needs credentials, which reach nobody here.
            account->setCredentials(new NetworkFixture::PasswordCredentials(account->davUser(), QStringLiteral("secret")));
            auto *state = AccountManager::instance()->addAccount(account);
            state->setState(AccountState::Connected);
            states.append(state);
        }
        for (int f = 0; f < folders; ++f) {
            const QString local = home.filePath(QStringLiteral("local/f%1").arg(f));
            QDir().mkpath(local);
            FolderDefinition definition;
            definition.alias = QStringLiteral("f%1").arg(f, 3, 10, QLatin1Char('0'));
            definition.localPath = FolderDefinition::prepareLocalPath(local);
            definition.targetPath = FolderDefinition::prepareTargetPath(QStringLiteral("/"));
            auto *folder = folderMan->addFolder(states.at(f % accounts), definition);
            if (!folder) {
                return false;
            }
            folder->setSyncResultStatus(SyncResult::Success);
        }
        hub = std::make_unique<tallowinGui>(nullptr);
        return true;
    }
};

TrayFixture *fixture = nullptr;

void BM_ComputeOverallSyncStatus(benchmark::State &state)
{
    for (auto _ : state) {
        fixture->hub->slotComputeOverallSyncStatus();
    }
    state.counters["folders"] = double(FolderMan::instance()->map().size());
    state.counters["accounts"] = double(AccountManager::instance()->accounts().size());
}
BENCHMARK(BM_ComputeOverallSyncStatus)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    const auto runtime = BenchSupport::ownRuntimeDirectory("bench_trayhub");
    QApplication app(argc, argv);
    TrayFixture tray;
    if (!tray.setUp(BenchSupport::envInt("TWC_BENCH_ACCOUNTS", 20), BenchSupport::envInt("TWC_BENCH_TRAY_FOLDERS", 200))) {
        std::fprintf(stderr, "bench_tray: set-up failed\n");
        return 1;
    }
    fixture = &tray;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    const long before = BenchSupport::ownResidentKb();
    tray.hub->createTray();
    Systray::instance()->showWindow();
    QCoreApplication::processEvents();
    const bool shown = Systray::instance()->trayWindow() && Systray::instance()->trayWindow()->isVisible();
    std::printf("resident memory: %ld KiB before the tray window, %ld KiB after showing it once (%s)\n", before, BenchSupport::ownResidentKb(),
        shown ? "shown" : "not shown");
    benchmark::Shutdown();
    tray.hub.reset();
    tray.folderMan.reset();
    return 0;
}
