// The share list of an item with 10,000 shares: the list fetched and parsed, the rows added
// with the duplicate-name pass and put in display order, then one share added and one removed.
// Each figure is a time the share view waits.

#include "filedetails/sharemanager.h"
#include "filedetails/sharemodel.h"
#include "filedetails/sortedsharemodel.h"

#include "folderfixture.h"

#include "syncjournaldb.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>

using namespace TWC;

namespace {

constexpr int shareCount = 10000;

// User shares of "/Photos" by "alice"; every 50th sharee is shown under a name another row
// has too, so the duplicate-name pass has groups to mark.
QJsonObject userShare(int i)
{
    const auto name = i % 50 == 0 ? QStringLiteral("Sam") : QStringLiteral("User %1").arg(i);
    return { { QStringLiteral("id"), i + 1 }, { QStringLiteral("share_type"), i % 10 == 0 ? 1 : 0 },
        { QStringLiteral("uid_owner"), QStringLiteral("alice") }, { QStringLiteral("uid_file_owner"), QStringLiteral("alice") },
        { QStringLiteral("displayname_owner"), QStringLiteral("Alice") }, { QStringLiteral("path"), QStringLiteral("/Photos") },
        { QStringLiteral("item_type"), QStringLiteral("folder") }, { QStringLiteral("permissions"), 31 },
        { QStringLiteral("share_with"), QStringLiteral("user%1").arg(i) }, { QStringLiteral("share_with_displayname"), name },
        { QStringLiteral("expiration"), QJsonValue() }, { QStringLiteral("note"), QString() } };
}

QString listBody(int count)
{
    QJsonArray shares;
    for (int i = 0; i < count; ++i) {
        shares.append(userShare(i));
    }
    const QJsonObject meta { { QStringLiteral("status"), QStringLiteral("ok") }, { QStringLiteral("statuscode"), 200 },
        { QStringLiteral("message"), QStringLiteral("OK") } };
    return QString::fromUtf8(QJsonDocument(QJsonObject { { QStringLiteral("ocs"),
                                               QJsonObject { { QStringLiteral("meta"), meta }, { QStringLiteral("data"), shares } } } })
            .toJson(QJsonDocument::Compact));
}

double ms(const QElapsedTimer &timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The list as the manager delivers it: fetched from the server (which answers `body`) and
// parsed. Its time in `elapsed`.
QList<SharePtr> fetch(FolderFixture::Fixture &f, const QString &body, double *elapsed)
{
    ShareManager manager(f.account);
    QSignalSpy fetched(&manager, &ShareManager::sharesFetched);
    f.server->setNextSharingRawAnswer(body);
    QElapsedTimer timer;
    timer.start();
    manager.fetchShares(QStringLiteral("/Photos"));
    if (!fetched.wait(120000)) {
        std::fprintf(stderr, "the share list did not arrive\n");
        return {};
    }
    *elapsed = ms(timer);
    return fetched.first().at(0).value<QList<SharePtr>>();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\nvantory.*.warning=false"));

    FolderFixture::Fixture f;
    if (!f.isValid()) {
        std::fprintf(stderr, "the test server did not start\n");
        return 1;
    }
    auto *folder = f.addFolder(QStringLiteral("root"));
    f.server->makeDir(f.server->user(), QStringLiteral("Photos"));
    SyncJournalFileRecord rec;
    rec._path = "Photos";
    rec._type = ItemTypeDirectory;
    rec._etag = "e";
    rec._modtime = 1700000000;
    rec._fileId = "1";
    rec._remotePerm = RemotePermissions::fromDbValue("RGDNVCKW");
    if (!folder || !folder->journalDb().setFileRecord(rec)) {
        std::fprintf(stderr, "no synced folder\n");
        return 1;
    }
    f.account->setCapabilities(f.server->capabilities().toVariantMap());

    ShareModel model;
    SortedShareModel sorted;
    sorted.setSourceModel(&model);
    model.setAccountState(f.state);
    model.setLocalPath(folder->cleanPath() + QStringLiteral("/Photos"));
    if (!QTest::qWaitFor([&] { return model.hasInitialShareFetchCompleted() && !model.fetchOngoing(); }, 60000)) {
        std::fprintf(stderr, "the share model did not load\n");
        return 1;
    }
    const int clientRows = model.rowCount();

    const auto body = listBody(shareCount);
    double fetchMs = 0;
    const auto shares = fetch(f, body, &fetchMs);
    if (shares.size() != shareCount) {
        std::fprintf(stderr, "parsed %lld shares\n", static_cast<long long>(shares.size()));
        return 1;
    }

    QElapsedTimer timer;
    timer.start();
    QMetaObject::invokeMethod(&model, "slotSharesFetched", Q_ARG(QList<TWC::SharePtr>, shares));
    const double rowsMs = ms(timer);
    if (sorted.rowCount() != model.rowCount() || model.rowCount() < shareCount) {
        std::fprintf(stderr, "%d rows, %d sorted\n", model.rowCount(), sorted.rowCount());
        return 1;
    }

    // A new link share arrives as one object; a new user share makes the model fetch the whole
    // list again (10,001 shares, the known ones replaced in place).
    ShareManager manager(f.account);
    QJsonObject link = userShare(shareCount);
    link.insert(QStringLiteral("share_type"), 3);
    link.insert(QStringLiteral("token"), QStringLiteral("Tk"));
    link.insert(QStringLiteral("url"), QStringLiteral("http://127.0.0.1/index.php/s/Tk"));
    link.remove(QStringLiteral("share_with"));
    const SharePtr linkShare = manager.parseLinkShare(link);
    timer.restart();
    QMetaObject::invokeMethod(&model, "slotAddShare", Q_ARG(TWC::SharePtr, linkShare));
    const double addLinkMs = ms(timer);

    double refetchMs = 0;
    const auto again = fetch(f, listBody(shareCount + 1), &refetchMs);
    timer.restart();
    QMetaObject::invokeMethod(&model, "slotSharesFetched", Q_ARG(QList<TWC::SharePtr>, again));
    const double addUserMs = refetchMs + ms(timer);

    // A share in the middle whose name another row shows too.
    timer.restart();
    QMetaObject::invokeMethod(&model, "slotRemoveShareWithId", Q_ARG(QString, QStringLiteral("5001")));
    const double removeMs = ms(timer);
    if (sorted.rowCount() != model.rowCount()) {
        std::fprintf(stderr, "the sorted model lost track\n");
        return 1;
    }

    std::printf("share model, %d shares of one item (%d client rows besides)\n", shareCount, clientRows);
    std::printf("  fetch and parse (loopback server):        %8.1f ms\n", fetchMs);
    std::printf("  rows, duplicate names, display order:     %8.1f ms\n", rowsMs);
    std::printf("  share view waits for the list:            %8.1f ms\n", fetchMs + rowsMs);
    std::printf("  one link share added:                     %8.1f ms\n", addLinkMs);
    std::printf("  one user share added (list fetched again): %7.1f ms\n", addUserMs);
    std::printf("  one share removed:                        %8.1f ms\n", removeMs);
    return 0;
}
