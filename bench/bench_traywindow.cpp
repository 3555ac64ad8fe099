// The tray window under many activities. Run it on an X server (xvfb-run -a bench_traywindow):
//   - 10,000 activities in one account's model: the time the sorting proxy takes to order them,
//     and the time to take in one new activity with the proxy attached;
//   - the frame times while the activity list is flicked through those 10,000 rows;
//   - the resident memory of the tray window with 10 accounts of 1,000 activities each.
// The accounts are connected to the loopback test server, which has no activities of its own:
// the rows are the sync reports a long first sync leaves.

#include "benchsupport.h"
#include "qmltestloader.h"
#include "traybenchaccounts.h"

#include "activities/activitylistmodel.h"
#include "activities/sortedactivitylistmodel.h"
#include "tray/qmlmodule.h"
#include "tray/systray.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

using namespace TWC;

namespace {

Activity syncRow(const QString &accountName, int i)
{
    Activity a;
    a.type = Activity::SyncFileItemType;
    a.id = i;
    a.accName = accountName;
    a.file = QStringLiteral("folder/file%1.txt").arg(i);
    a.fileAction = i % 3 == 0 ? QStringLiteral("file_created") : QStringLiteral("file_changed");
    a.subject = QStringLiteral("file%1.txt changed").arg(i);
    // Spread over a day, not in insertion order, so that the proxy has ordering to do.
    a.dateTime = QDateTime::currentDateTime().addSecs(-((i * 7919) % 86400));
    a.syncFileItemStatus = i % 50 == 0 ? SyncFileItem::NormalError : SyncFileItem::Success;
    return a;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values.at(std::min(values.size() - 1, static_cast<std::size_t>(p * double(values.size() - 1) + 0.5)));
}

void benchSorting()
{
    constexpr int rows = 10000;
    ActivityListModel model;
    for (int i = 0; i < rows; ++i) {
        model.addSyncFileItemToActivityList(syncRow(QStringLiteral("bench"), i));
    }
    std::vector<double> orderMs;
    for (int round = 0; round < 5; ++round) {
        SortedActivityListModel proxy;
        QElapsedTimer timer;
        timer.start();
        proxy.setSourceModel(&model);
        orderMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (proxy.rowCount() != rows) {
            std::printf("sorting proxy: %d rows instead of %d\n", proxy.rowCount(), rows);
        }
    }
    SortedActivityListModel proxy;
    proxy.setSourceModel(&model);
    std::vector<double> addUs;
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer timer;
        timer.start();
        model.addSyncFileItemToActivityList(syncRow(QStringLiteral("bench"), rows + i));
        addUs.push_back(double(timer.nsecsElapsed()) / 1e3);
    }
    std::printf("sorting proxy: %d activities ordered in %.1f ms (median of 5; min %.1f, max %.1f)\n", rows,
        percentile(orderMs, 0.5), percentile(orderMs, 0), percentile(orderMs, 1));
    std::printf("sorting proxy: one new activity taken in (model and proxy) in %.0f us (median of 200; p95 %.0f us) "
                "with %d rows\n",
        percentile(addUs, 0.5), percentile(addUs, 0.95), rows);
}

void fill(User *user, int first, int count)
{
    const QString name = user->accountState()->account()->displayName();
    for (int i = first; i < first + count; ++i) {
        user->activityModel()->addSyncFileItemToActivityList(syncRow(name, i));
    }
}

bool waitForRows(QQuickItem *list, int rows)
{
    return QTest::qWaitFor([list, rows] { return list->property("count").toInt() >= rows; }, 60000);
}

int benchWindow()
{
    constexpr int accounts = 10;
    constexpr int perAccount = 1000;
    constexpr int flickRows = 10000;
    BenchSupport::TrayAccounts fixture;
    if (!fixture.setUp(accounts)) {
        std::fprintf(stderr, "bench_traywindow: the accounts did not connect\n");
        return 1;
    }
    QQmlApplicationEngine hubEngine;
    auto *tray = Systray::instance();
    tray->setTrayEngine(&hubEngine);
    QmlModule::registerTypes();
    tray->create();
    auto *users = UserModel::instance();
    if (users->rowCount() != accounts) {
        std::fprintf(stderr, "bench_traywindow: %d accounts listed\n", users->rowCount());
        return 1;
    }

    const long before = BenchSupport::ownResidentKb();
    for (int i = 0; i < accounts; ++i) {
        fill(users->findUserForAccount(fixture.states.at(i)), 0, perAccount);
    }
    const long filled = BenchSupport::ownResidentKb();
    auto *window = tray->trayWindow();
    if (!window) {
        std::fprintf(stderr, "bench_traywindow: no tray window\n");
        return 1;
    }
    tray->showWindow();
    if (!QTest::qWaitForWindowExposed(window)) {
        std::fprintf(stderr, "bench_traywindow: the window was not shown\n");
        return 1;
    }
    auto *list = TestUtils::findItem(window->contentItem(), QStringLiteral("activityListView"));
    // Every account shown once, so that each list has made its rows.
    for (int i = accounts - 1; i >= 0; --i) {
        QSignalSpy drawn(window, &QQuickWindow::frameSwapped);
        users->setCurrentUserId(i);
        if (!waitForRows(list, perAccount)) {
            std::fprintf(stderr, "bench_traywindow: account %d shows %d rows\n", i, list->property("count").toInt());
        }
        // Its rows drawn once.
        if (drawn.isEmpty()) {
            (void)drawn.wait(5000);
        }
    }
    const long shown = BenchSupport::ownResidentKb();
    std::printf("memory: %ld KiB resident with %d connected accounts; +%ld KiB for %d x %d activities in the models; "
                "+%ld KiB for the tray window showing each account once (total %ld KiB)\n",
        before, accounts, filled - before, accounts, perAccount, shown - filled, shown);

    // Frame times: the first account grows to 10,000 rows, which the list is flicked through.
    fill(users->findUserForAccount(fixture.states.at(0)), perAccount, flickRows - perAccount);
    users->setCurrentUserId(0);
    if (!waitForRows(list, flickRows)) {
        std::fprintf(stderr, "bench_traywindow: the list shows %d rows\n", list->property("count").toInt());
    }
    list->setProperty("maximumFlickVelocity", 40000.0);
    std::mutex lock;
    std::vector<qint64> swaps;
    QElapsedTimer clock;
    clock.start();
    bool recording = false;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&] {
            std::lock_guard guard(lock);
            if (recording) {
                swaps.push_back(clock.nsecsElapsed());
            }
        },
        Qt::DirectConnection);
    {
        std::lock_guard guard(lock);
        recording = true;
    }
    QElapsedTimer flicking;
    flicking.start();
    while (!list->property("atYEnd").toBool() && flicking.elapsed() < 20000) {
        if (!list->property("flicking").toBool()) {
            QMetaObject::invokeMethod(list, "flick", Q_ARG(qreal, 0), Q_ARG(qreal, -40000.0));
        }
        QTest::qWait(5);
    }
    {
        std::lock_guard guard(lock);
        recording = false;
    }
    const qint64 flickMs = flicking.elapsed();
    std::vector<double> frameMs;
    for (std::size_t i = 1; i < swaps.size(); ++i) {
        frameMs.push_back(double(swaps.at(i) - swaps.at(i - 1)) / 1e6);
    }
    const auto slow = std::count_if(frameMs.cbegin(), frameMs.cend(), [](double ms) { return ms > 33.4; });
    std::printf("flicking %d rows (%s in %lld ms): %zu frames, frame time median %.1f ms, p95 %.1f ms, max %.1f ms, "
                "%lld frames over 33 ms\n",
        list->property("count").toInt(), list->property("atYEnd").toBool() ? "reached the end" : "did not reach the end",
        flickMs, swaps.size(), percentile(frameMs, 0.5), percentile(frameMs, 0.95), percentile(frameMs, 1), static_cast<long long>(slow));
    std::printf("render loop: %s, platform: %s\n", qgetenv("QSG_RENDER_LOOP").isEmpty() ? "default" : qgetenv("QSG_RENDER_LOOP").constData(),
        qPrintable(QGuiApplication::platformName()));
    tray->hideWindow();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QStandardPaths::setTestModeEnabled(true);
    const auto runtime = BenchSupport::ownRuntimeDirectory("bench_traywindow");
    QApplication app(argc, argv);
    // The rows log as they come; a benchmark measures the window, not the terminal.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
    // The window first: the memory it reports is not memory the sorting rounds gave back.
    const int result = benchWindow();
    benchSorting();
    return result;
}
