// The tray's account objects (User) under load:
//   - 10,000 finished items of one folder reported to the objects of five connected accounts,
//     as a sync of many small files reports them (each object checks whether the folder is its
//     own; the owner makes a row with a preview): items handled per second on the main thread;
//   - a notification list of 1,000 entries taken through the desktop-notification rules twice:
//     first all new (one summary, 1,000 rows), then all known (nothing to do);
//   - the heap each object takes with 1,000 activity rows and 100 notification rows, with 1, 10
//     and 50 objects (printed at the end).
// Against the loopback test server; log lines are dropped, as a quiet log would.

#include "activities/activitylistmodel.h"
#include "benchsupport.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include "folderfixture.h"
#include "networkfixture.h"
#include "traybenchaccounts.h"

#include "accounts/accountmanager.h"
#include "engine/progressinfo.h"
#include "folders/folderman.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

#include <malloc.h>

#include <cstdio>

using namespace TWC;

namespace {

constexpr int accountCount = 5;
constexpr int itemCount = 10000;
constexpr int notificationCount = 1000;

struct Setup
{
    BenchSupport::TrayAccounts tray;
    Folder *folder = nullptr;
    QList<SyncFileItemPtr> items;
    bool ok = false;

    Setup()
    {
        const bool connected = tray.setUp(accountCount);
        // The folder of the last account: every object before it checks the folder first.
        folder = tray.states.isEmpty() ? nullptr
                                       : tray.folderMan->addFolder(tray.states.last(),
                                           FolderFixture::folderDefinition(tray.home.filePath(QStringLiteral("local")), QStringLiteral("bench")));
        if (!connected || !folder) {
            return;
        }
        // The files are there, as after their download: the rows get their previews.
        for (int i = 0; i < itemCount; ++i) {
            const QString name = QStringLiteral("d%1/f%2.txt").arg(i / 100, 3, 10, QLatin1Char('0')).arg(i, 5, 10, QLatin1Char('0'));
            if (i % 100 == 0 && !QDir().mkpath(folder->path() + name.section(QLatin1Char('/'), 0, 0))) {
                return;
            }
            if (!BenchSupport::writeFile(folder->path() + name, QByteArray::number(i))) {
                return;
            }
            auto item = SyncFileItemPtr::create();
            item->_file = name;
            item->_originalFile = name;
            item->_type = ItemTypeFile;
            item->_direction = SyncFileItem::Down;
            item->_instruction = TundroEnums::TUNDRO_INSTRUCTION_NEW;
            item->_status = SyncFileItem::Success;
            item->_size = 5;
            items.append(item);
        }
        ok = UserModel::instance()->rowCount() == accountCount;
    }
};

Setup *setup = nullptr;

void BM_FinishedItemsToUsers(benchmark::State &state)
{
    if (!setup->ok) {
        state.SkipWithError("the accounts or the folder could not be set up");
        return;
    }
    auto *dispatcher = ProgressDispatcher::instance();
    const QString alias = setup->folder->alias();
    auto *owner = UserModel::instance()->findUserForAccount(setup->folder->accountState());
    const int rowsBefore = owner->activityModel()->rowCount();
    for (auto _ : state) {
        for (const auto &item : std::as_const(setup->items)) {
            emit dispatcher->itemCompleted(alias, item, ErrorCategory::NoError);
        }
    }
    state.SetItemsProcessed(state.iterations() * itemCount);
    state.counters["rows"] = double(owner->activityModel()->rowCount() - rowsBefore);
    state.counters["users"] = UserModel::instance()->rowCount();
}
BENCHMARK(BM_FinishedItemsToUsers)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

ActivityList notificationList()
{
    ActivityList list;
    for (int i = 0; i < notificationCount; ++i) {
        Activity a;
        a.type = Activity::NotificationType;
        a.id = 100000 + i;
        a.objectType = QStringLiteral("plain");
        a.subject = QStringLiteral("Notification %1").arg(i);
        a.message = QStringLiteral("Something happened to item %1").arg(i);
        a.accName = QStringLiteral("bench");
        a.dateTime = QDateTime::currentDateTime();
        ActivityLink dismiss;
        dismiss.label = QStringLiteral("Dismiss");
        dismiss.link = QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications/%1").arg(a.id);
        dismiss.verb = "DELETE";
        a.links.append(dismiss);
        list.append(a);
    }
    return list;
}

// Each iteration: a fresh object takes the list once (all new), then again (all known).
void BM_NotificationDisplay(benchmark::State &state)
{
    if (!setup->ok) {
        state.SkipWithError("the accounts could not be set up");
        return;
    }
    const bool known = state.range(0) == 1;
    const ActivityList list = notificationList();
    const AccountStatePtr account = AccountManager::instance()->accounts().constFirst();
    for (auto _ : state) {
        state.PauseTiming();
        auto user = std::make_unique<User>(account);
        if (known) {
            user->slotBuildNotificationDisplay(list);
        }
        state.ResumeTiming();
        user->slotBuildNotificationDisplay(list);
        state.PauseTiming();
        state.counters["rows"] = user->activityModel()->rowCount();
        user.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * notificationCount);
}
BENCHMARK(BM_NotificationDisplay)->ArgName("known")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

size_t heapInUse()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The heap `count` objects take with their rows: accounts of their own, offline and not in the
// registry (so that the list makes no object of its own for them), measured without them.
void printMemoryPerUser(int count)
{
    QList<AccountStatePtr> states;
    for (int i = 0; i < count; ++i) {
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:9/")));
        account->setDavUser(QStringLiteral("user%1").arg(i));
        account->setId(QString::number(1000 + i));
        account->setCredentials(new NetworkFixture::PasswordCredentials(account->davUser(), QStringLiteral("secret")));
        states.append(AccountStatePtr(new AccountState(account)));
    }
    QCoreApplication::processEvents();
    malloc_trim(0);
    const size_t before = heapInUse();
    std::vector<std::unique_ptr<User>> users;
    for (const auto &state : std::as_const(states)) {
        auto user = std::make_unique<User>(state);
        auto *model = user->activityModel();
        for (int r = 0; r < 1000; ++r) {
            Activity a;
            a.type = Activity::SyncFileItemType;
            a.objectType = QStringLiteral("files");
            a.accName = state->account()->displayName();
            a.file = QStringLiteral("d%1/f%2.txt").arg(r / 100).arg(r);
            a.message = QStringLiteral("Synced f%1.txt").arg(r);
            a.folder = QStringLiteral("bench");
            a.fileAction = QStringLiteral("file_created");
            a.dateTime = QDateTime::currentDateTime();
            a.link = state->account()->url();
            model->addSyncFileItemToActivityList(a);
        }
        for (int n = 0; n < 100; ++n) {
            Activity a;
            a.type = Activity::NotificationType;
            a.id = n + 1;
            a.objectType = QStringLiteral("plain");
            a.subject = QStringLiteral("Notification %1").arg(n);
            a.message = QStringLiteral("Something happened to item %1").arg(n);
            a.accName = state->account()->displayName();
            a.dateTime = QDateTime::currentDateTime();
            model->addNotificationToActivityList(a);
        }
        users.push_back(std::move(user));
    }
    QCoreApplication::processEvents();
    const size_t after = heapInUse();
    std::printf("heap per tray account object with 1,000 activity and 100 notification rows, %2d objects: %zu bytes\n", count,
        (after - before) / size_t(count));
    users.clear();
    QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const auto runtime = BenchSupport::ownRuntimeDirectory("bench_trayuser");
    QApplication app(argc, argv);
    // Every handled item logs a line; a benchmark measures the objects, not the terminal.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
    Setup preparation;
    setup = &preparation;
    if (!preparation.ok) {
        std::fprintf(stderr, "bench_trayuser: set-up failed\n");
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (const int count : { 1, 10, 50 }) {
        printMemoryPerUser(count);
    }
    benchmark::Shutdown();
    return preparation.ok ? 0 : 1;
}
