// The tray's models under load: a large first sync reported row by row, a scrolling view
// reading every role, the expiry sweep of error rows, the search model merging many providers,
// and the image provider's throughput and memory.

#include "activities/activitylistmodel.h"
#include "search/unifiedsearchresultslistmodel.h"
#include "tray/trayimageprovider.h"

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"

#include "networkfixture.h"
#include "testserver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace TWC;

namespace {

// Runs four timed passes over the tray's models in one process and prints each figure itself.
// benchActivityModel needs no network, so main runs it before the loopback test server starts. It
// fills a model with 10,000 sync rows one call at a time, reads every role of every row, then
// removes the error rows. benchSearch and benchImages then share that server and one registered
// account. loadAll drives each batch of image requests to completion, and residentKiB reads the
// VmRSS line of /proc/self/status in KiB, or returns -1 when the line is absent.
long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const auto &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            // mid(6) drops the "VmRSS:" prefix, so "VmRSS:   51234 kB" trims to "51234 kB" and its
            // first token gives 51234; a token that fails to parse yields 0.
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

Activity syncRow(int i)
{
    Activity a;
    a.type = Activity::SyncFileItemType;
    a.id = i;
    a.accName = QStringLiteral("bench");
    a.file = QStringLiteral("folder/file%1.txt").arg(i);
    a.fileAction = QStringLiteral("file_changed");
    a.subject = QStringLiteral("file%1.txt changed").arg(i);
    a.dateTime = QDateTime::currentDateTime();
    // Every tenth id (0, 10, …, 9990) is a NormalError, so 1,000 of the 10,000 rows are errors.
    a.syncFileItemStatus = i % 10 == 0 ? SyncFileItem::NormalError : SyncFileItem::Success;
    return a;
}

void benchActivityModel()
{
    constexpr int rows = 10000;
    ActivityListModel model;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rows; ++i) {
        model.addSyncFileItemToActivityList(syncRow(i));
    }
    const qint64 addMs = timer.elapsed();

    const auto roles = model.roleNames().keys();
    timer.restart();
    qint64 touched = 0;
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = model.index(row);
        for (int role : roles) {
            // Only valid values are counted, so touched is at most rows times the number of roles.
            touched += index.data(role).isValid() ? 1 : 0;
        }
    }
    const qint64 readMs = timer.elapsed();

    // The sweep removes every tenth row, as expiring errors are spread through the list.
    timer.restart();
    // Steps down from 9990 to 0 over exactly the ids syncRow marked as errors, making 1,000
    // removal calls.
    for (int i = rows - 10; i >= 0; i -= 10) {
        model.removeActivityFromActivityList(syncRow(i));
    }
    const qint64 sweepMs = timer.elapsed();
    printf("activity model: %d sync rows added one at a time in %lld ms (goal < 1000: %s)\n", rows, addMs,
        addMs < 1000 ? "met" : "MISSED");
    printf("activity model: every role of %d rows (%d roles, %lld values) read in %lld ms (goal < 1000: %s)\n", rows,
        int(roles.size()), touched, readMs, readMs < 1000 ? "met" : "MISSED");
    printf("activity model: 1000 expiring error rows removed among %d in %lld ms\n", rows, sweepMs);
}

void benchSearch(TestUtils::TestServer &server, AccountState *state)
{
    constexpr int providers = 30;
    constexpr int results = 100;
    QJsonArray list;
    for (int p = 0; p < providers; ++p) {
        const QString id = QStringLiteral("p%1").arg(p);
        // Order descends from 30 for p0 to 1 for p29.
        list.append(QJsonObject {{QStringLiteral("id"), id}, {QStringLiteral("name"), id}, {QStringLiteral("order"), providers - p}});
        QJsonArray entries;
        for (int r = 0; r < results; ++r) {
            entries.append(QJsonObject {{QStringLiteral("title"), QStringLiteral("r%1").arg(r)},
                {QStringLiteral("thumbnailUrl"), QStringLiteral("/core/preview?fileId=%1").arg(r)},
                {QStringLiteral("icon"), QStringLiteral("icon-folder")}, {QStringLiteral("resourceUrl"), QStringLiteral("/f/%1").arg(r)}});
        }
        // The delays spread replies over 0 to 49 ms out of provider order; p8, for example, waits
        // 56 % 50 = 6 ms.
        server.setSearchResults(id, { .entries = entries, .delayMs = (p * 7) % 50 });
    }
    server.setSearchProviders(list);
    UnifiedSearchResultsListModel model(state);
    qint64 mergeNs = 0;
    QElapsedTimer merge;
    // mergeNs sums only the spans between each rowsAboutToBeInserted and its rowsInserted, so
    // network waits are left out of that share.
    QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeInserted, [&] { merge.start(); });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { mergeNs += merge.nsecsElapsed(); });
    QElapsedTimer timer;
    model.setSearchTerm(QStringLiteral("bench"));
    // The timer starts only once the typing pause is over, so the printed total leaves the pause
    // out.
    if (!QTest::qWaitFor([&] { return !model.waitingForSearchTermEditEnd(); }, 5000)) {
        printf("search model: the typing pause never ended\n");
    }
    timer.start();
    // A short count shows in the figure printed below.
    (void)QTest::qWaitFor([&] { return model.rowCount() >= providers * results; }, 60000);
    printf("search model: %d providers x %d results (%d rows) in %lld ms from the end of typing, of which "
           "inserting the blocks took %.1f ms\n",
        providers, results, model.rowCount(), timer.elapsed(), mergeNs / 1e6);
}

int loadAll(TrayImageProvider &provider, const QStringList &ids)
{
    int done = 0;
    int good = 0;
    for (const auto &id : ids) {
        QQuickImageResponse *response = provider.requestImageResponse(id, QSize(32, 32));
        // The response is the connection's context, and the unique_ptr owns the texture factory
        // and destroys it once its image has been checked.
        QObject::connect(response, &QQuickImageResponse::finished, response, [&done, &good, response] {
            std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
            good += factory && !factory->image().isNull() ? 1 : 0;
            ++done;
            response->deleteLater();
        });
    }
    if (!QTest::qWaitFor([&] { return done == ids.size(); }, 120000)) {
        printf("image provider: %d of %lld images answered\n", done, static_cast<long long>(ids.size()));
    }
    // Runs the deleteLater calls queued by the finished handlers, so each batch's responses are
    // freed before the next batch or memory sample.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return good;
}

void benchImages(TestUtils::TestServer &server)
{
    TrayImageProvider provider;
    const QString icon = QStringLiteral(":/client/theme/black/change.svg");
    const QString thumbnail = server.url().toString() + QStringLiteral("/apps/profile-icons/plain.svg/white");

    QElapsedTimer timer;
    timer.start();
    const int icons = loadAll(provider, QStringList(2000, icon));
    // The max with 1 avoids dividing by zero when a batch finishes in under a millisecond.
    printf("image provider: %.0f resource icons per second (%d of 2000 loaded)\n", 2000 * 1000.0 / std::max<qint64>(1, timer.elapsed()), icons);

    timer.restart();
    int thumbnails = 0;
    // Ten rounds of 50 concurrent requests make the 500 thumbnails in the printed rate.
    for (int round = 0; round < 10; ++round) {
        thumbnails += loadAll(provider, QStringList(50, thumbnail));
    }
    printf("image provider: %.0f server thumbnails per second, 50 at once (%d of 500 loaded)\n",
        500 * 1000.0 / std::max<qint64>(1, timer.elapsed()), thumbnails);

    const long before = residentKiB();
    // Twenty rounds of 250 icons plus 250 thumbnails make the 10,000 requests named in the output.
    for (int round = 0; round < 20; ++round) {
        loadAll(provider, QStringList(250, icon) + QStringList(250, thumbnail));
    }
    printf("image provider: resident memory %ld KiB before and %ld KiB after 10000 more requests\n", before, residentKiB());
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Test mode points standard paths at test locations, keeping the user's own configuration out
    // of the run.
    QStandardPaths::setTestModeEnabled(true);
    benchActivityModel();

    TestUtils::TestServer server;
    if (!server.isRunning()) {
        fprintf(stderr, "the test server did not start: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    auto account = NetworkFixture::makeAccount(server);
    AccountState *state = AccountManager::instance()->addAccount(account);
    benchSearch(server, state);
    benchImages(server);
    // Shuts accounts down while the server and the application still exist, since both are
    // destroyed when main returns.
    AccountManager::instance()->shutdown();
    return 0;
}
