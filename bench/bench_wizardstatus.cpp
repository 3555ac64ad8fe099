// The account wizard's folder page refreshes its status after every folder choice and dialog:
// the folder checks, the emptiness check, the free space and the texts. Timed for a proposed
// folder that holds 100,000 entries and for the home folder (goal below 50 ms per refresh,
// independent of the number of entries), and a new folder choice each time (the folder checks,
// which read the whole folder, run afresh). Runs offscreen.

#include "benchsupport.h"
#include "account/account.h"
#include "folders/folderman.h"
#include "wizard/tallowinadvancedsetuppage.h"
#include "wizard/tallowinwizard.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

namespace {

struct Setup
{
    QTemporaryDir root;
    QString bigFolder;
    std::unique_ptr<TWC::FolderMan> folderMan;
    std::unique_ptr<TWC::TallowinWizard> wizard;
    TWC::TallowinAdvancedSetupPage *page = nullptr;

    Setup()
    {
        QStandardPaths::setTestModeEnabled(true);
        bigFolder = root.filePath(QStringLiteral("big"));
        QDir().mkpath(bigFolder);
        for (int i = 0; i < 100000; ++i) {
            QFile file(bigFolder + QStringLiteral("/entry-%1").arg(i));
            file.open(QIODevice::WriteOnly);
        }
        folderMan = std::make_unique<TWC::FolderMan>();
        wizard = std::make_unique<TWC::TallowinWizard>();
        auto account = TWC::Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example.org")));
        wizard->setPendingAccount(account);
        page = qobject_cast<TWC::TallowinAdvancedSetupPage *>(wizard->page(TWC::TallowinWizard::PageAdvancedSetup));
    }
};

// Made on first use, ended by main: the wizard's widgets must go before the application does.
std::unique_ptr<Setup> &setupHolder()
{
    static std::unique_ptr<Setup> instance;
    return instance;
}

Setup &setup()
{
    auto &holder = setupHolder();
    if (!holder) {
        holder = std::make_unique<Setup>();
    }
    return *holder;
}

void refresh(benchmark::State &state, const QString &folder)
{
    auto &s = setup();
    s.wizard->setProperty("localFolder", folder);
    for (auto _ : state) {
        s.page->refreshStatus();
    }
}

void BM_RefreshStatusBigFolder(benchmark::State &state)
{
    refresh(state, setup().bigFolder);
}

void BM_RefreshStatusHome(benchmark::State &state)
{
    refresh(state, QDir::homePath());
}

// A new choice each time, between the big folder and the home folder: the folder checks run
// afresh for every refresh.
void BM_NewChoiceBigFolderThenHome(benchmark::State &state)
{
    auto &s = setup();
    bool big = false;
    for (auto _ : state) {
        big = !big;
        s.wizard->setProperty("localFolder", big ? s.bigFolder : QDir::homePath());
        s.page->refreshStatus();
    }
}

} // namespace

BENCHMARK(BM_RefreshStatusBigFolder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshStatusHome)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewChoiceBigFolderThenHome)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const auto runtime = BenchSupport::ownRuntimeDirectory("bench_wizardstatus");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    setupHolder().reset();
    return 0;
}
