// The add-folder wizard's server-folder page against the loopback test server: a listing of a
// folder with 10,000 subfolders, 200 folders of 50 subfolders expanded one after another, and a
// typed path looked up in the big tree. Each figure is the time from the listing's reply to
// the tree being painted (the page's share, which blocks the window) and the whole round trip.
// Goal: no listing stalls the page for 300 ms or more. Runs offscreen.

#include "benchcredentials.h"
#include "benchsupport.h"
#include "testserver.h"

#include "account/account.h"
#include "folders/folderman.h"
#include "settings/folderwizardremotepath.h"
#include "webdav/lscoljob.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace {

constexpr int bigCount = 10000;
constexpr int smallFolders = 200;
constexpr int smallCount = 50;

struct Setup
{
    std::unique_ptr<TestUtils::TestServer> server;
    TWC::AccountPtr account;
    std::unique_ptr<TWC::FolderMan> folderMan;

    Setup()
    {
        QStandardPaths::setTestModeEnabled(true);
        server = std::make_unique<TestUtils::TestServer>();
        // Written straight into the server's data: 10,000 requests would only time the server.
        const QString root = server->userDir();
        for (int i = 0; i < bigCount; ++i) {
            QDir().mkpath(root + QStringLiteral("/Big/Folder %1").arg(i, 5, 10, QLatin1Char('0')));
        }
        for (int f = 0; f < smallFolders; ++f) {
            for (int i = 0; i < smallCount; ++i) {
                QDir().mkpath(root + QStringLiteral("/Small/Set %1/Sub %2").arg(f, 3, 10, QLatin1Char('0')).arg(i));
            }
        }
        account = TWC::Account::create();
        account->setUrl(server->url());
        account->setDavUser(server->user());
        account->setCredentials(new TWC::BenchCredentials(server->user(), server->password()));
        folderMan = std::make_unique<TWC::FolderMan>();
    }
};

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

// A server listing as the page receives it, fetched once ahead of the timed part.
QStringList listing(const QString &path)
{
    auto *job = new TWC::LsColJob(setup().account, path);
    job->setProperties({ QByteArrayLiteral("resourcetype") });
    QStringList result;
    QObject::connect(job, &TWC::LsColJob::directoryListingSubfolders, [&result](const QStringList &list) { result = list; });
    QSignalSpy done(job, &QObject::destroyed);
    job->start();
    done.wait(60000);
    return result;
}

struct Page
{
    TWC::FolderWizardRemotePath page { setup().account };
    QTreeWidget *tree = page.findChild<QTreeWidget *>(QStringLiteral("folderTreeWidget"));

    Page()
    {
        page.resize(576, 600);
        page.show();
    }

    // The page's share of one reply: the tree updated and painted.
    qint64 handle(const QStringList &list)
    {
        QElapsedTimer timer;
        timer.start();
        QMetaObject::invokeMethod(&page, "slotUpdateDirectories", Q_ARG(QStringList, list));
        tree->viewport()->repaint();
        return timer.nsecsElapsed();
    }

    QTreeWidgetItem *item(const QString &name, QTreeWidgetItem *parent = nullptr)
    {
        parent = parent ? parent : tree->topLevelItem(0);
        for (int i = 0; parent && i < parent->childCount(); ++i) {
            if (parent->child(i)->text(0) == name) {
                return parent->child(i);
            }
        }
        return nullptr;
    }
};

void BM_BigFolderListing(benchmark::State &state)
{
    const auto list = listing(QStringLiteral("Big"));
    if (list.size() != bigCount + 1) {
        state.SkipWithError("the big folder's listing is incomplete");
        return;
    }
    qint64 worst = 0;
    for (auto _ : state) {
        Page page;
        page.handle(listing(QStringLiteral("/")));
        const qint64 ns = page.handle(list);
        worst = std::max(worst, ns);
        state.SetIterationTime(static_cast<double>(ns) / 1e9);
    }
    state.counters["worst_ms"] = static_cast<double>(worst) / 1e6;
}

// The whole way of one expansion: the request, the server, the reply and the page.
void BM_BigFolderRoundTrip(benchmark::State &state)
{
    for (auto _ : state) {
        Page page;
        page.handle(listing(QStringLiteral("/")));
        QElapsedTimer timer;
        timer.start();
        auto *big = page.item(QStringLiteral("Big"));
        big->setExpanded(true);
        if (!QTest::qWaitFor([&] { return big->childCount() == bigCount; }, 60000)) {
            state.SkipWithError("the big folder was not listed");
            return;
        }
        page.tree->viewport()->repaint();
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
}

void BM_SmallFoldersOneAfterAnother(benchmark::State &state)
{
    std::vector<QStringList> lists;
    for (int f = 0; f < smallFolders; ++f) {
        lists.push_back(listing(QStringLiteral("Small/Set %1").arg(f, 3, 10, QLatin1Char('0'))));
    }
    qint64 worst = 0;
    for (auto _ : state) {
        Page page;
        page.handle(listing(QStringLiteral("/")));
        page.handle(listing(QStringLiteral("Small")));
        qint64 total = 0;
        for (const auto &list : lists) {
            const qint64 ns = page.handle(list);
            worst = std::max(worst, ns);
            total += ns;
        }
        state.SetIterationTime(static_cast<double>(total) / 1e9 / smallFolders);
    }
    state.counters["worst_ms"] = static_cast<double>(worst) / 1e6;
}

// Expanding the 200 folders through the tree, each waiting for its listing: per expansion.
void BM_SmallFoldersRoundTrip(benchmark::State &state)
{
    for (auto _ : state) {
        Page page;
        page.handle(listing(QStringLiteral("/")));
        auto *small = page.item(QStringLiteral("Small"));
        small->setExpanded(true);
        if (!QTest::qWaitFor([&] { return small->childCount() == smallFolders; }, 60000)) {
            state.SkipWithError("the folders were not listed");
            return;
        }
        QElapsedTimer timer;
        timer.start();
        for (int f = 0; f < smallFolders; ++f) {
            auto *set = page.item(QStringLiteral("Set %1").arg(f, 3, 10, QLatin1Char('0')), small);
            set->setExpanded(true);
            if (!QTest::qWaitFor([&] { return set->childCount() == smallCount; }, 60000)) {
                state.SkipWithError("a folder was not listed");
                return;
            }
            page.tree->viewport()->repaint();
        }
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9 / smallFolders);
    }
}

// A typed path inside the big folder: found in the tree at once, as the user types it.
void BM_TypedPathLookup(benchmark::State &state)
{
    Page page;
    page.handle(listing(QStringLiteral("/")));
    page.handle(listing(QStringLiteral("Big")));
    auto *entry = page.page.findChild<QLineEdit *>(QStringLiteral("folderEntry"));
    int i = 0;
    for (auto _ : state) {
        const QString path = QStringLiteral("/Big/Folder %1").arg((i++ * 7919) % bigCount, 5, 10, QLatin1Char('0'));
        QElapsedTimer timer;
        timer.start();
        entry->setText(path);
        emit entry->textEdited(path);
        page.tree->viewport()->repaint();
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
    if (!page.tree->currentItem()) {
        state.SkipWithError("the typed path was not found");
    }
}

BENCHMARK(BM_BigFolderListing)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BigFolderRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SmallFoldersOneAfterAnother)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SmallFoldersRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TypedPathLookup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const auto runtime = BenchSupport::ownRuntimeDirectory("bench_folderwizard");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    setupHolder().reset();
    return 0;
}
