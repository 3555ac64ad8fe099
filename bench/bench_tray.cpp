// The tray's list of accounts with sync errors, recomputed on every folder state change and
// progress report: 20 connected accounts with 10 folders each (200 folders), every folder's
// last run a success, so each account walks the whole folder list.
//
// The figure is the time of one recomputation (UserModel::refreshSyncErrorUsers).

#include "benchsupport.h"
#include "tray/usermodel.h"

#include "folderfixture.h"
#include "traybenchaccounts.h"

#include "accounts/accountmanager.h"
#include "folders/folderman.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QLoggingCategory>

using namespace TWC;

namespace {

constexpr int accountCount = 20;
constexpr int foldersPerAccount = 10;

struct Setup
{
    BenchSupport::TrayAccounts tray;
    bool ok = false;

    Setup()
    {
        const bool connected = tray.setUp(accountCount);
        for (auto *state : std::as_const(tray.states)) {
            for (int f = 0; f < foldersPerAccount; ++f) {
                const QString alias = QStringLiteral("a%1f%2").arg(state->account()->id()).arg(f);
                if (auto *folder = tray.folderMan->addFolder(state, FolderFixture::folderDefinition(tray.home.filePath(QStringLiteral("local")), alias))) {
                    folder->setSyncResultStatus(SyncResult::Success);
                }
            }
        }
        ok = connected && UserModel::instance()->rowCount() == accountCount
            && tray.folderMan->map().size() == accountCount * foldersPerAccount;
    }
};

Setup *setup = nullptr;

void BM_UpdateSyncErrorUsers(benchmark::State &state)
{
    if (!setup->ok) {
        state.SkipWithError("the accounts or folders could not be set up");
        return;
    }
    auto *model = UserModel::instance();
    for (auto _ : state) {
        model->refreshSyncErrorUsers();
        benchmark::DoNotOptimize(model->syncErrorUserCount());
    }
    state.counters["accounts"] = model->rowCount();
    state.counters["folders"] = double(setup->tray.folderMan->map().size());
}

} // namespace

BENCHMARK(BM_UpdateSyncErrorUsers)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const auto runtime = BenchSupport::ownRuntimeDirectory("bench_tray");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));
    Setup preparation;
    setup = &preparation;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
