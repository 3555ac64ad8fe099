// The folder rows' progress texts from synthetic progress reports sent through the folder's
// signal, the waiting texts from the registry's queue, and the sub-folders listed again after a
// run changed the folder structure.

#include "folderlistfixture.h"
#include "waiting.h"

#include "engine/progressinfo.h"
#include "utility.h"

#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <functional>

using namespace TWC;
using Role = FolderStatusModel::FolderRole;

namespace {

// Sets only the name, instruction, direction, size and type; every other field keeps its default.
SyncFileItem item(const QString &file, SyncInstructions instruction, SyncFileItem::Direction direction, qint64 size,
    ItemType type = ItemTypeFile)
{
    SyncFileItem i;
    i._file = file;
    i._instruction = instruction;
    i._direction = direction;
    i._size = size;
    i._type = type;
    return i;
}

// One report: its setup and what the row shows after it.
struct ProgressRow
{
    // setup fills a fresh ProgressInfo. Texts and percent left out of a row are expected to be
    // empty and zero.
    std::function<void(ProgressInfo &)> setup;
    QString itemText {};
    QString overallText {};
    int percent = 0;
};

// Expected sizes go through the same formatting helper, so they match whatever unit and rounding
// it picks.
QString size(qint64 bytes) { return Utility::octetsToString(bytes); }

// Reports of one run, sent one after the other, and the overall text after the last.
struct TimeLeftRow
{
    // Applied in order to one ProgressInfo, with one report emitted after each.
    QList<std::function<void(ProgressInfo &)>> reports;
    QString overallText;
};

// 121,000,000 bytes, large enough that a 1,000,000-byte start leaves 120,000,000 bytes to
// estimate.
constexpr qint64 bigSize = 121000000;

SyncFileItem bigDownload() { return item(QStringLiteral("big.bin"), TundroEnums::TUNDRO_INSTRUCTION_NEW, SyncFileItem::Down, bigSize); }

// `done` bytes of the big download so far, then the estimates' update that the run's timer
// makes each second: the speed is what arrived since the last one.
std::function<void(ProgressInfo &)> downloaded(qint64 done)
{
    // On an empty or reset info the first call switches to propagating and adds the file to the
    // totals. Later calls only move its progress.
    return [done](ProgressInfo &p) {
        if (p.totalSize() == 0) {
            p._status = ProgressInfo::Propagating;
            p.adjustTotalsForFile(bigDownload());
        }
        p.setProgressItem(bigDownload(), done);
        // updateEstimates is called by name through the meta-object rather than by waiting for the
        // timer.
        QMetaObject::invokeMethod(&p, "updateEstimates");
    };
}

// A reset between reports, as at the start of a new run.
void newRun(ProgressInfo &p) { p.reset(); }

} // namespace

Q_DECLARE_METATYPE(ProgressRow)
Q_DECLARE_METATYPE(TimeLeftRow)

class TestFolderProgress : public QObject, FolderListFixture::FolderListTest
{
    Q_OBJECT

private slots:
    // Each test starts an account with Docs and Docs/A on the server, so the folder row has one
    // sub-folder to list.
    void init()
    {
        QVERIFY(startAccount());
        QVERIFY(_fx->server->makeDir(_fx->server->user(), QStringLiteral("Docs")));
        QVERIFY(_fx->server->makeDir(_fx->server->user(), QStringLiteral("Docs/A")));
        _folder = _fx->addFolder(QStringLiteral("Docs"), QStringLiteral("/Docs"));
        QVERIFY(_folder);
    }

    void cleanup() { endAccount(); }

    void texts_data()
    {
        // Each row holds one report setup and the texts and percent the folder row must show after
        // it.
        QTest::addColumn<ProgressRow>("r");
        QTest::newRow("remote discovery") << ProgressRow {
            .setup = [](ProgressInfo &p) { p._status = ProgressInfo::Discovering; p._discoveringRemoteFolder = QStringLiteral("A/B"); },
            .overallText = QStringLiteral("Checking for changes in remote \"A/B\"")
        };
        QTest::newRow("local discovery") << ProgressRow {
            .setup = [](ProgressInfo &p) { p._status = ProgressInfo::Discovering; p._discoveringLocalFolder = QStringLiteral("C"); },
            .overallText = QStringLiteral("Checking for changes in local \"C\"")
        };
        QTest::newRow("reconciling") << ProgressRow {
            .setup = [](ProgressInfo &p) { p._status = ProgressInfo::Reconciling; },
            .overallText = QStringLiteral("Syncing local and remote changes")
        };
        // A folder item has size zero, so the item text has no byte counts and the overall text
        // only counts files.
        QTest::newRow("folder made: not size dependent") << ProgressRow {
            .setup = [](ProgressInfo &p) {
                p._status = ProgressInfo::Propagating;
                const auto dir = item(QStringLiteral("A/New"), TundroEnums::TUNDRO_INSTRUCTION_NEW, SyncFileItem::Down, 0, ItemTypeDirectory);
                p.adjustTotalsForFile(dir);
                p.setProgressItem(dir, 0);
            },
            .itemText = QStringLiteral("Downloading A/New"),
            .overallText = QStringLiteral("File 1 of 1"),
        };
        QTest::newRow("download without bandwidth") << ProgressRow {
            .setup = [](ProgressInfo &p) {
                p._status = ProgressInfo::Propagating;
                const auto file = item(QStringLiteral("A/a.bin"), TundroEnums::TUNDRO_INSTRUCTION_NEW, SyncFileItem::Down, 4000);
                p.adjustTotalsForFile(file);
                p.setProgressItem(file, 1000);
            },
            .itemText = QStringLiteral("Downloading A/a.bin (%1 of %2)").arg(size(1000), size(4000)),
            .overallText = QStringLiteral("%1 of %2, file 1 of 1").arg(size(1000), size(4000)),
            .percent = 25, // (1000 + 0) / (4000 + 1), rounded
        };
        // Three transfers run at 2048 bytes a second each: one up, two down. Speeds add up per
        // direction, 4096 down and 2048 up, as texts() checks.
        QTest::newRow("three transfers name two") << ProgressRow {
            .setup = [](ProgressInfo &p) {
                p._status = ProgressInfo::Propagating;
                for (const auto &[name, dir] : { std::pair { "x/one.bin", SyncFileItem::Up }, std::pair { "x/two.bin", SyncFileItem::Down },
                         std::pair { "x/three.bin", SyncFileItem::Down } }) {
                    const auto file = item(QLatin1String(name), TundroEnums::TUNDRO_INSTRUCTION_SYNC, dir, 1000);
                    p.adjustTotalsForFile(file);
                    p.setProgressItem(file, 0);
                    // The speed is set directly on the running entry, which is keyed by the item's
                    // file name.
                    p._runningItems[file._file].progress._speed = 2048;
                }
            },
            .itemText = QStringLiteral("<two names>"),
            .overallText = QStringLiteral("File 3 of 3"),
        };
        // Four removals: d1 completed, d2 running. The overall text counts the running file as the
        // second of four; one of four done gives 25.
        QTest::newRow("deletions only") << ProgressRow {
            .setup = [](ProgressInfo &p) {
                p._status = ProgressInfo::Propagating;
                for (const auto *name : { "d1", "d2", "d3", "d4" }) {
                    p.adjustTotalsForFile(item(QLatin1String(name), TundroEnums::TUNDRO_INSTRUCTION_REMOVE, SyncFileItem::Down, 0));
                }
                p.setProgressComplete(item(QStringLiteral("d1"), TundroEnums::TUNDRO_INSTRUCTION_REMOVE, SyncFileItem::Down, 0));
                p.setProgressItem(item(QStringLiteral("d2"), TundroEnums::TUNDRO_INSTRUCTION_REMOVE, SyncFileItem::Down, 0), 0);
            },
            .itemText = QStringLiteral("Deleting d2"),
            .overallText = QStringLiteral("File 2 of 4"),
            .percent = 25,
        };
    }

    // What one report leaves in the row: texts, percent, the tool tip, and one announcement.
    void texts()
    {
        QFETCH(ProgressRow, r);
        // The model is made with the page shown; hidden, it drops reports, as
        // hiddenPageDropsReports shows.
        makeModel({ .shown = true });
        ProgressInfo progress;
        r.setup(progress);
        // The spy is created after setup, so only the emitted report's change is counted.
        QSignalSpy changed(_model, &QAbstractItemModel::dataChanged);
        emit _folder->progressInfo(progress);
        QCOMPARE(changed.count(), 1);
        // The third dataChanged argument lists the roles. Exactly one signal must carry the item
        // text and tool tip roles.
        QCOMPARE(changed.at(0).at(2).value<QList<int>>(), (QList<int> { Role::ItemTextRole, Qt::ToolTipRole }));
        const auto itemText = folderRow().data(Role::ItemTextRole).toString();
        // Which two of the three transfers are named is not fixed, so the text is checked by form:
        // a direction word, two quoted names (four quote marks) and both per-direction speeds.
        if (r.itemText == QLatin1String("<two names>")) {
            QVERIFY2(itemText.startsWith(QStringLiteral("Uploading ")) || itemText.startsWith(QStringLiteral("Downloading ")), qPrintable(itemText));
            QCOMPARE(itemText.count(QLatin1Char('"')), 4);
            QVERIFY2(itemText.contains(QStringLiteral("\u2193 %1/s").arg(size(4096))), qPrintable(itemText));
            QVERIFY2(itemText.contains(QStringLiteral("\u2191 %1/s").arg(size(2048))), qPrintable(itemText));
        } else {
            QCOMPARE(itemText, r.itemText);
        }
        QCOMPARE(folderRow().data(Role::OverallTextRole).toString(), r.overallText);
        QCOMPARE(folderRow().data(Role::OverallPercentRole).toInt(), r.percent);
        // The tool tip repeats the overall text.
        QCOMPARE(folderRow().data(Qt::ToolTipRole).toString(), r.overallText);
    }

    // The time left shows once the estimate is trusted; at zero the row says "A few seconds
    // left", but only after it showed an estimate in this run.
    void timeLeft_data()
    {
        QTest::addColumn<TimeLeftRow>("r");
        // 1,000,000 of 121,000,000 bytes in a second: two minutes for the rest.
        const QString started = QStringLiteral("%1 of %2, file 1 of 1").arg(size(1000000), size(bigSize));
        const QString finished = QStringLiteral("%1 of %2, file 1 of 1").arg(size(bigSize), size(bigSize));
        // 120,000,000 bytes left at 1,000,000 bytes a second is 120 seconds, shown as two minutes.
        QTest::newRow("an estimate") << TimeLeftRow { { downloaded(1000000) }, QStringLiteral("2 minute(s) left, ") + started };
        QTest::newRow("zero after an estimate") << TimeLeftRow { { downloaded(1000000), downloaded(bigSize) },
            QStringLiteral("A few seconds left, ") + finished };
        // Reaching the end without an earlier estimate in the run shows no time at all, only the
        // byte and file counts.
        QTest::newRow("zero without an estimate before") << TimeLeftRow { { downloaded(bigSize) }, finished };
        // The reset between reports clears the earlier estimate, so reaching zero afterwards shows
        // no time text.
        QTest::newRow("a new run forgets the estimate") << TimeLeftRow { { downloaded(1000000), newRun, downloaded(bigSize) }, finished };
        // 100 bytes a second against a best rate of 2,000,000: the estimate is not trusted.
        QTest::newRow("an estimate not trusted")
            << TimeLeftRow { { downloaded(100) }, QStringLiteral("%1 of %2, file 1 of 1").arg(size(100), size(bigSize)) };
    }
    void timeLeft()
    {
        QFETCH(TimeLeftRow, r);
        makeModel({ .shown = true });
        ProgressInfo progress;
        // Each report is emitted right after its step, so the row sees every state in turn and can
        // tell whether it showed an estimate in this run.
        for (const auto &report : r.reports) {
            report(progress);
            emit _folder->progressInfo(progress);
        }
        QCOMPARE(folderRow().data(Role::OverallTextRole).toString(), r.overallText);
    }

    // While the page is hidden reports are dropped and the row keeps its texts.
    void hiddenPageDropsReports()
    {
        // Without the shown option the page counts as hidden.
        makeModel();
        ProgressInfo progress;
        progress._status = ProgressInfo::Reconciling;
        QSignalSpy changed(_model, &QAbstractItemModel::dataChanged);
        emit _folder->progressInfo(progress);
        QCOMPARE(changed.count(), 0);
        // Nothing was applied, so the overall text stays empty.
        QCOMPARE(folderRow().data(Role::OverallTextRole).toString(), QString());
    }

    // Folders waiting in the queue count the folders before them.
    void queuePositions()
    {
        auto *second = _fx->addFolder(QStringLiteral("Second"), QStringLiteral("/Second"));
        auto *third = _fx->addFolder(QStringLiteral("Third"), QStringLiteral("/Third"));
        QVERIFY(second && third);
        makeModel({ .shown = true });
        // All three folders are scheduled in order, and the queue must hold each of them.
        for (auto *folder : { _folder, second, third }) {
            _fx->folderMan->scheduleFolder(folder);
        }
        QCOMPARE(_fx->folderMan->scheduleQueue().size(), 3);
        // Rows are matched by their node's folder rather than by position.
        auto textOf = [&](Folder *folder) {
            for (int row = 0; row < 3; ++row) {
                if (_model->nodeForIndex(_model->index(row, 0))->_folder == folder) {
                    return _model->index(row, 0).data(Role::OverallTextRole).toString();
                }
            }
            return QString();
        };
        // The folder at the head of the queue is about to start; the others count the folders
        // queued before them, one and two.
        QCOMPARE(textOf(_folder), QStringLiteral("About to start syncing"));
        QCOMPARE(textOf(second), QStringLiteral("Waiting for 1 other folder(s) …"));
        QCOMPARE(textOf(third), QStringLiteral("Waiting for 2 other folder(s) …"));
    }

    // A run that changed the folder structure lists the sub-folders again.
    void structureChangeRefetches()
    {
        makeModel({ .shown = true });
        // Waits until Docs's sub-folders have been listed; at first only A exists.
        QVERIFY(QTest::qWaitFor([&] { return _model->nodeForIndex(folderRow())->_listed; }, TestUtils::scaledMs(15000)));
        QCOMPARE(_model->rowCount(folderRow()), 1);
        // A new sub-folder appears on the server only, so the next run changes the folder
        // structure.
        QVERIFY(_fx->server->makeDir(_fx->server->user(), QStringLiteral("Docs/Fresh")));
        _fx->folderMan->scheduleFolder(_folder);
        QVERIFY(runQueued(_folder));
        // After the queued run, the model lists Docs again and finds A and Fresh.
        QTRY_COMPARE_WITH_TIMEOUT(_model->rowCount(folderRow()), 2, TestUtils::scaledMs(15000));
        // Once the run is over, the overall text is empty again.
        QCOMPARE(folderRow().data(Role::OverallTextRole).toString(), QString());
    }
};

QTEST_MAIN(TestFolderProgress)
#include "test_folderprogress.moc"
