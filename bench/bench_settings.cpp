// The settings window's folder list under load, offscreen against the loopback server: a folder
// with 10,000 sub-folders expanded in the folder list (the merge: sorting, one journal lookup per
// entry, row insertion) and in the selective-sync widget (its tree insertion), and the list of
// 50 folders repainted while every folder reports progress.

#include "folderfixture.h"

#include "engine/progressinfo.h"
#include "folders/folder.h"
#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusmodel.h"
#include "settings/folderstatusview.h"
#include "settings/selectivesyncwidget.h"
#include "webdav/lscoljob.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTest>
#include <QTreeWidget>

#include <cstdio>
#include <memory>

using namespace TWC;

namespace {

constexpr int subFolderCount = 10000;
constexpr int folderCount = 50;
constexpr int repaintRounds = 40;

// The sub-folders go straight into the server's folder: ten thousand WebDAV calls would take
// longer than the listing itself.
bool writeSubFolders(const QString &root)
{
    for (int i = 0; i < subFolderCount; ++i) {
        if (!QDir().mkpath(root + QStringLiteral("/Sub %1").arg(i, 5, 10, QLatin1Char('0')))) {
            return false;
        }
    }
    return true;
}

// A bare listing of the same folder: what the server, the network and the parser take.
qint64 bareListingMs(const AccountPtr &account, const QString &path)
{
    auto *job = new LsColJob(account, path);
    job->setProperties({ QByteArrayLiteral("resourcetype"), QByteArrayLiteral("http://tallowin.org/ns:size") });
    bool done = false;
    QObject::connect(job, &LsColJob::directoryListingSubfolders, [&] { done = true; });
    QObject::connect(job, &LsColJob::finishedWithError, [&] { done = true; });
    QElapsedTimer timer;
    timer.start();
    job->start();
    (void)QTest::qWaitFor([&] { return done; }, 120000);
    return timer.elapsed();
}

void benchExpand(FolderFixture::Fixture &fx)
{
    const QString root = fx.server->userDir() + QStringLiteral("/Big");
    if (!writeSubFolders(root)) {
        printf("expand: the sub-folders could not be written\n");
        return;
    }
    auto *folder = fx.addFolder(QStringLiteral("Big"), QStringLiteral("/Big"));
    // A black list for every tenth folder, so that the journal lookups find something.
    QStringList blackList;
    for (int i = 0; i < subFolderCount; i += 10) {
        blackList << QStringLiteral("Sub %1/").arg(i, 5, 10, QLatin1Char('0'));
    }
    folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);
    const qint64 listingMs = bareListingMs(fx.account, folder->remotePathTrailingSlash());

    QWidget page;
    auto *model = new FolderStatusModel;
    // The first level is listed at the reset; its job is the node's while it runs.
    QElapsedTimer insertTimer;
    qint64 insertNs = 0;
    QObject::connect(model, &QAbstractItemModel::rowsAboutToBeInserted, [&] { insertTimer.start(); });
    QObject::connect(model, &QAbstractItemModel::rowsInserted, [&] { insertNs += insertTimer.nsecsElapsed(); });
    QElapsedTimer total;
    total.start();
    model->setAccountState(fx.state);
    model->setParent(&page);
    auto *node = model->nodeForIndex(model->index(0, 0));
    QElapsedTimer merge;
    qint64 mergeNs = -1;
    if (auto *job = node ? node->_fetchingJob.data() : nullptr) {
        // Connected after the model: the last entry ends the listing, the merge follows it.
        QObject::connect(job, &LsColJob::directoryListingIterated, [&] { merge.start(); });
        QObject::connect(job, &LsColJob::directoryListingSubfolders, [&] { mergeNs = merge.nsecsElapsed(); });
    }
    (void)QTest::qWaitFor([&] { return model->rowCount(model->index(0, 0)) >= subFolderCount; }, 120000);
    printf("folder list: %d sub-folders expanded in %lld ms (the bare listing alone: %lld ms); the merge after the "
           "listing (sorting, journal lookups, row insertion) took %.1f ms, of which row insertion %.1f ms\n",
        model->rowCount(model->index(0, 0)), total.elapsed(), listingMs, mergeNs / 1e6, insertNs / 1e6);

    SelectiveSyncWidget widget(fx.account);
    auto *tree = widget.findChild<QTreeWidget *>();
    qint64 treeInsertNs = 0;
    qint64 firstInsert = -1;
    QElapsedTimer widgetTimer;
    QElapsedTimer treeTimer;
    QObject::connect(tree->model(), &QAbstractItemModel::rowsAboutToBeInserted, [&] {
        if (firstInsert < 0) {
            firstInsert = widgetTimer.elapsed();
        }
        treeTimer.start();
    });
    QObject::connect(tree->model(), &QAbstractItemModel::rowsInserted, [&] { treeInsertNs += treeTimer.nsecsElapsed(); });
    widgetTimer.start();
    // As the selective-sync dialog does: the folder's path without a trailing slash.
    widget.setFolderAndBlackList(folder->remotePath(), folder->alias(), blackList);
    const auto listedRows = [&] { return tree->topLevelItemCount() ? tree->topLevelItem(0)->childCount() : 0; };
    (void)QTest::qWaitFor([&] { return listedRows() >= subFolderCount; }, 120000);
    const qint64 widgetMs = widgetTimer.elapsed();
    printf("selective-sync widget: %d sub-folders shown in %lld ms; from the first insertion to the last %lld ms, "
           "inside the tree's insertions %.1f ms\n",
        listedRows(), widgetMs, widgetMs - firstInsert, treeInsertNs / 1e6);
}

void benchRepaint(FolderFixture::Fixture &fx)
{
    QList<Folder *> folders;
    for (int i = 0; i < folderCount; ++i) {
        folders << fx.addFolder(QStringLiteral("F%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("/F%1").arg(i));
    }
    QWidget page;
    page.resize(800, 600);
    auto *model = new FolderStatusModel;
    model->setAccountState(fx.state);
    model->setParent(&page);
    auto *view = new FolderStatusView(&page);
    view->resize(800, 600);
    auto *delegate = new FolderStatusDelegate;
    delegate->setParent(&page);
    view->header()->hide();
    view->setItemDelegate(delegate);
    view->setModel(model);
    page.show();
    (void)QTest::qWaitForWindowExposed(&page);

    SyncFileItem item;
    item._file = QStringLiteral("dir/big.bin");
    item._instruction = TundroEnums::TUNDRO_INSTRUCTION_NEW;
    item._direction = SyncFileItem::Down;
    item._size = 100000000;
    QList<std::shared_ptr<ProgressInfo>> progress;
    for (int i = 0; i < folderCount; ++i) {
        auto p = std::make_shared<ProgressInfo>();
        p->_status = ProgressInfo::Propagating;
        p->adjustTotalsForFile(item);
        progress << p;
    }

    QElapsedTimer timer;
    qint64 reportNs = 0;
    qint64 paintNs = 0;
    for (int round = 1; round <= repaintRounds; ++round) {
        timer.start();
        for (int i = 0; i < folderCount; ++i) {
            progress[i]->setProgressItem(item, round * 1000000);
            emit folders[i]->progressInfo(*progress[i]);
        }
        reportNs += timer.nsecsElapsed();
        timer.start();
        view->viewport()->repaint();
        paintNs += timer.nsecsElapsed();
    }
    printf("folder list repaint: %d folders all reporting progress: %.2f ms per round for the %d reports and "
           "%.2f ms for the repaint of the whole list (%d rounds)\n",
        folderCount, reportNs / 1e6 / repaintRounds, folderCount, paintNs / 1e6 / repaintRounds, repaintRounds);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    FolderFixture::Fixture fx;
    if (!fx.isValid()) {
        fprintf(stderr, "the test server did not start\n");
        return 1;
    }
    fx.connect();
    fx.folderMan->setSyncEnabled(false);
    benchExpand(fx);
    benchRepaint(fx);
    return 0;
}
