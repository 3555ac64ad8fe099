// The tray's list of accounts with sync errors, recomputed on every folder state change and
// progress report: 20 connected accounts with 10 folders each (200 folders), every folder's
// last run a success, so each account walks the whole folder list.
//
// The figure is the time of one recomputation (UserModel::refreshSyncErrorUsers).

#include "benchsupport.h"
#include "tray/usermodel.h"

#include "accountfixture.h"
#include "folderfixture.h"
#include "tempfolder.h"

#include "accounts/accountmanager.h"
#include "folders/folderman.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>

using namespace TWC;

namespace {

constexpr int accountCount = 20;
constexpr int foldersPerAccount = 10;

struct Setup
{
    TestUtils::TempFolder home;
    std::unique_ptr<TestUtils::TestServer> server;
    std::unique_ptr<AccountFixture::NoKeychain> noKeychain;
    std::unique_ptr<FolderMan> folderMan;
    bool ok = false;

    Setup()
    {
        if (!home.holdConfiguration()) {
            return;
        }
        AccountFixture::startServer(server, noKeychain);
        folderMan = std::make_unique<FolderMan>();
        UserModel::instance();
        QList<AccountState *> states;
        for (int i = 0; i < accountCount; ++i) {
            auto account = AccountFixture::makeAccount(*server);
            account->setId(QString::number(i + 1));
            states.append(AccountManager::instance()->addAccount(account));
        }
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 60000
            && !std::all_of(states.cbegin(), states.cend(), [](const AccountState *s) { return s->isConnected(); })) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        for (auto *state : states) {
            for (int f = 0; f < foldersPerAccount; ++f) {
                const QString alias = QStringLiteral("a%1f%2").arg(state->account()->id()).arg(f);
                if (auto *folder = folderMan->addFolder(state, FolderFixture::folderDefinition(home.filePath(QStringLiteral("local")), alias))) {
                    folder->setSyncResultStatus(SyncResult::Success);
                }
            }
        }
        ok = UserModel::instance()->rowCount() == accountCount && folderMan->map().size() == accountCount * foldersPerAccount
            && std::all_of(states.cbegin(), states.cend(), [](const AccountState *s) { return s->isConnected(); });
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
    state.counters["folders"] = double(setup->folderMan->map().size());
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
