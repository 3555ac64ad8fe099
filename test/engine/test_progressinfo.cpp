// Progress of a run: item texts, what counts towards the totals, the running transfers, the
// smoothed speeds and the remaining-time estimates, also for sizes far beyond 32 bits.

#include "engine/progressdispatcher.h"
#include "engine/progressinfo.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace TWC;
using namespace TundroEnums;

namespace {
// The ceiling that every remaining-time estimate in largeSizes must stay within, and also the
// largest item size fed in there.
constexpr qint64 int64Max = std::numeric_limits<qint64>::max();

// Builds an item with only the fields the progress code reads in these tests; every other field
// keeps SyncFileItem's default. Left out, the size is 0, the type a plain file and the direction a
// download, so rows that omit them describe a downloaded file.
SyncFileItem makeItem(const QString &file, SyncInstructions instruction, qint64 size = 0,
    ItemType type = ItemTypeFile, SyncFileItem::Direction direction = SyncFileItem::Down)
{
    SyncFileItem item;
    item._file = file;
    item._instruction = instruction;
    item._size = size;
    item._type = type;
    item._direction = direction;
    return item;
}

// One second of the estimate timer, without waiting for it.
void tick(ProgressInfo &info)
{
    // Calls updateEstimates by name, so it has to be invokable through the meta-object; QVERIFY
    // fails the test if the name no longer resolves. The direct connection runs it at once, so the
    // estimates are current on the next line, and each call counts as one second in the expected
    // numbers: 200 bytes reported before a tick read back as 200 bytes per second.
    QVERIFY(QMetaObject::invokeMethod(&info, "updateEstimates", Qt::DirectConnection));
}
}

namespace {

// One instruction, direction and type with the result text and action text expected for it; an
// empty action means asActionString gives an empty string for that case.
struct ItemTextRow
{
    SyncInstructions instruction = TUNDRO_INSTRUCTION_NONE;
    SyncFileItem::Direction direction = SyncFileItem::Down;
    ItemType type = ItemTypeFile;
    QString result {};
    QString action {};
};

// The totals expected after one item of 1000 bytes with the given number of affected entries has
// been counted; zero files and zero bytes mean the item does not count at all.
struct TotalsRow
{
    SyncInstructions instruction = TUNDRO_INSTRUCTION_NONE;
    ItemType type = ItemTypeFile;
    quint32 affected = 1;
    qint64 files = 0;
    qint64 bytes = 0;
};

} // namespace

// Needed so that addColumn and QFETCH can carry the row structs as test data.
Q_DECLARE_METATYPE(ItemTextRow)
Q_DECLARE_METATYPE(TotalsRow)

class TestProgressInfo : public QObject
{
    Q_OBJECT

private slots:
    void itemTexts_data()
    {
        QTest::addColumn<ItemTextRow>("row");

        // Neither none nor eval has an action text, only the "Unknown" result.
        QTest::newRow("none") << ItemTextRow{.instruction = TUNDRO_INSTRUCTION_NONE, .result = "Unknown"};
        QTest::newRow("eval") << ItemTextRow{.instruction = TUNDRO_INSTRUCTION_EVAL, .result = "Unknown"};
        QTest::newRow("remove") << ItemTextRow{.instruction = TUNDRO_INSTRUCTION_REMOVE, .direction = SyncFileItem::Up,
            .result = "Deleted", .action = "Deleting"};
        QTest::newRow("rename") << ItemTextRow{.instruction = TUNDRO_INSTRUCTION_RENAME, .result = "Moved to b/new.txt",
            .action = "Moving"};
        QTest::newRow("eval rename") << ItemTextRow{.instruction = TUNDRO_INSTRUCTION_EVAL_RENAME,
            .direction = SyncFileItem::Up, .result = "Moved to b/new.txt", .action = "Moving"};
        QTest::newRow("new down")
            << ItemTextRow{.instruction = TUNDRO_INSTRUCTION_NEW, .result = "Downloaded", .action = "Downloading"};
        QTest::newRow("new up") << ItemTextRow{.instruction = TUNDRO_INSTRUCTION_NEW, .direction = SyncFileItem::Up,
            .result = "Uploaded", .action = "Uploading"};
        QTest::newRow("new virtual down") << ItemTextRow{.instruction = TUNDRO_INSTRUCTION_NEW,
            .type = ItemTypeVirtualFile, .result = "Virtual file created", .action = "Downloading"};
        // A virtual file going up reads as a plain upload: the direction is checked before the
        // virtual type.
        QTest::newRow("new virtual up: direction first") << ItemTextRow{.instruction = TUNDRO_INSTRUCTION_NEW,
            .direction = SyncFileItem::Up, .type = ItemTypeVirtualFile, .result = "Uploaded", .action = "Uploading"};
        QTest::newRow("sync dehydration") << ItemTextRow{.instruction = TUNDRO_INSTRUCTION_SYNC,
            .type = ItemTypeVirtualFileDehydration, .result = "Replaced by virtual file", .action = "Downloading"};
        QTest::newRow("type change") << ItemTextRow{.instruction = TUNDRO_INSTRUCTION_TYPE_CHANGE,
            .type = ItemTypeDirectory, .result = "Downloaded", .action = "Downloading"};
        QTest::newRow("conflict") << ItemTextRow{.instruction = TUNDRO_INSTRUCTION_CONFLICT,
            .result = "Server version downloaded, copied changed local file into conflict file",
            .action = "Downloading"};
        // The result text does not follow the direction here; only the action text does.
        QTest::newRow("case clash") << ItemTextRow{.instruction = TUNDRO_INSTRUCTION_CASE_CLASH_CONFLICT,
            .direction = SyncFileItem::Up,
            .result = "Server version downloaded, copied changed local file into case conflict conflict file",
            .action = "Uploading"};
        QTest::newRow("ignore")
            << ItemTextRow{.instruction = TUNDRO_INSTRUCTION_IGNORE, .result = "Ignored", .action = "Ignoring"};
        QTest::newRow("stat error") << ItemTextRow{.instruction = TUNDRO_INSTRUCTION_STAT_ERROR,
            .result = "Filesystem access error", .action = "Error"};
        QTest::newRow("error")
            << ItemTextRow{.instruction = TUNDRO_INSTRUCTION_ERROR, .result = "Error", .action = "Error"};
        QTest::newRow("metadata") << ItemTextRow{.instruction = TUNDRO_INSTRUCTION_UPDATE_METADATA,
            .result = "Updated local metadata", .action = "Updating local metadata"};
        QTest::newRow("vfs metadata") << ItemTextRow{.instruction = TUNDRO_INSTRUCTION_UPDATE_VFS_METADATA,
            .result = "Updated local virtual files metadata", .action = "Updating local virtual files metadata"};
        QTest::newRow("encryption metadata") << ItemTextRow{
            .instruction = TUNDRO_INSTRUCTION_UPDATE_ENCRYPTION_METADATA,
            .result = "Updated end-to-end encryption metadata", .action = "Updating end-to-end encryption metadata"};
        // A value with no matching instruction falls back to "Unknown" and an empty action.
        QTest::newRow("unknown value")
            << ItemTextRow{.instruction = static_cast<SyncInstructions>(1 << 20), .result = "Unknown"};
    }

    void itemTexts()
    {
        QFETCH(ItemTextRow, row);

        // Every row uses the same path and rename target, so the rename rows can check that the
        // target shows in the result text.
        auto item = makeItem(QStringLiteral("a/old.txt"), row.instruction, 0, row.type, row.direction);
        item._renameTarget = QStringLiteral("b/new.txt");
        QCOMPARE(Progress::asResultString(item), row.result);
        QCOMPARE(Progress::asActionString(item), row.action);
    }

    void statusKinds()
    {
        // Walks every key the meta-object lists for Status, so each one is held to the rule: a
        // warning is anything but NoStatus and Success, and only FileIgnored counts as ignored.
        const QMetaEnum statuses = QMetaEnum::fromType<SyncFileItem::Status>();
        for (int i = 0; i < statuses.keyCount(); ++i) {
            const auto status = static_cast<SyncFileItem::Status>(statuses.value(i));
            const bool warning = status != SyncFileItem::NoStatus && status != SyncFileItem::Success;
            QVERIFY2(Progress::isWarningKind(status) == warning, statuses.key(i));
            QVERIFY2(Progress::isIgnoredKind(status) == (status == SyncFileItem::FileIgnored), statuses.key(i));
        }
        QVERIFY(!Progress::isWarningKind(static_cast<SyncFileItem::Status>(15)));
    }

    void adjustTotals_data()
    {
        QTest::addColumn<TotalsRow>("row");

        // A new file counts one file and its 1000 bytes.
        QTest::newRow("new file") << TotalsRow{.instruction = TUNDRO_INSTRUCTION_NEW, .files = 1, .bytes = 1000};
        // A directory counts its affected entries, 7 here, as files and adds no bytes.
        QTest::newRow("new directory")
            << TotalsRow{.instruction = TUNDRO_INSTRUCTION_NEW, .type = ItemTypeDirectory, .affected = 7, .files = 7};
        // A virtual file counts as a file but adds none of its 1000 bytes to the total size.
        QTest::newRow("new virtual file")
            << TotalsRow{.instruction = TUNDRO_INSTRUCTION_NEW, .type = ItemTypeVirtualFile, .files = 1};
        QTest::newRow("dehydration")
            << TotalsRow{.instruction = TUNDRO_INSTRUCTION_SYNC, .type = ItemTypeVirtualFileDehydration, .files = 1};
        QTest::newRow("conflict") << TotalsRow{.instruction = TUNDRO_INSTRUCTION_CONFLICT, .files = 1, .bytes = 1000};
        QTest::newRow("type change")
            << TotalsRow{.instruction = TUNDRO_INSTRUCTION_TYPE_CHANGE, .files = 1, .bytes = 1000};
        QTest::newRow("remove") << TotalsRow{.instruction = TUNDRO_INSTRUCTION_REMOVE, .files = 1};
        QTest::newRow("rename") << TotalsRow{.instruction = TUNDRO_INSTRUCTION_RENAME, .files = 1};
        QTest::newRow("stat error") << TotalsRow{.instruction = TUNDRO_INSTRUCTION_STAT_ERROR, .files = 1};
        QTest::newRow("vfs metadata") << TotalsRow{.instruction = TUNDRO_INSTRUCTION_UPDATE_VFS_METADATA, .files = 1};
        // These four instructions count neither files nor bytes.
        QTest::newRow("none") << TotalsRow{.instruction = TUNDRO_INSTRUCTION_NONE};
        QTest::newRow("metadata") << TotalsRow{.instruction = TUNDRO_INSTRUCTION_UPDATE_METADATA};
        QTest::newRow("ignore") << TotalsRow{.instruction = TUNDRO_INSTRUCTION_IGNORE};
        QTest::newRow("error") << TotalsRow{.instruction = TUNDRO_INSTRUCTION_ERROR};
    }

    // Items that do not count are ignored by every report, not only by the totals.
    void adjustTotals()
    {
        QFETCH(TotalsRow, row);

        ProgressInfo info;
        // Every row's item is 1000 bytes; only rows that expect bytes let them reach the total.
        auto item = makeItem(QStringLiteral("x"), row.instruction, 1000, row.type);
        item._affectedItems = row.affected;
        info.adjustTotalsForFile(item);
        QCOMPARE(info.totalFiles(), row.files);
        QCOMPARE(info.totalSize(), row.bytes);

        // A progress report is kept only for items that count: only they appear among the running
        // items, and completedSize shows the 400 bytes only where bytes count.
        info.setProgressItem(item, 400);
        QCOMPARE(info._runningItems.contains(item._file), row.files > 0);
        QCOMPARE(info.completedSize(), row.bytes > 0 ? 400 : 0);
        // Completing adds the counted files (7 for the directory) and the full size, records the
        // item as last finished only if it counts, and empties the running items either way.
        info.setProgressComplete(item);
        QCOMPARE(info.completedFiles(), row.files);
        QCOMPARE(info.completedSize(), row.bytes);
        QCOMPARE(info._lastFinishedItem._file, row.files > 0 ? item._file : QString());
        QVERIFY(info._runningItems.isEmpty());
    }

    void runningAndCompletedItems()
    {
        ProgressInfo info;
        // A fresh object starts in Starting with the estimate updates not running.
        QCOMPARE(info.status(), ProgressInfo::Starting);
        QVERIFY(!info.isUpdatingEstimates());

        const auto a = makeItem(QStringLiteral("a"), TUNDRO_INSTRUCTION_NEW, 1000);
        const auto b = makeItem(QStringLiteral("b"), TUNDRO_INSTRUCTION_SYNC, 500);
        info.adjustTotalsForFile(a);
        info.adjustTotalsForFile(b);
        QCOMPARE(info.totalSize(), 1500);

        // A report beyond the size records the size; going back (a restarted transfer) lowers it.
        info.setProgressItem(a, 5000);
        // 5000 reported for a 1000-byte item is recorded as 1000.
        QCOMPARE(info.completedSize(), 1000);
        info.setProgressItem(a, 200);
        QCOMPARE(info.completedSize(), 200);
        // After one tick the speed is the bytes moved in that second: 200.
        tick(info);
        QVERIFY(info.fileProgress(a).bandwidth >= 0);
        QCOMPARE(info.fileProgress(a).bandwidth, 200);

        info.setProgressItem(a, 1000);
        info.setProgressComplete(a);
        QCOMPARE(info.completedSize(), 1000);
        QCOMPARE(info.completedFiles(), 1);
        QVERIFY(!info._runningItems.contains(QStringLiteral("a")));
        QCOMPARE(info._lastFinishedItem._file, QStringLiteral("a"));

        // Starting another item clears the last finished one; the completed size adds b's 100
        // bytes to a's 1000, and currentFile counts one finished plus one running item, giving 2.
        info.setProgressItem(b, 100);
        QVERIFY(info._lastFinishedItem.isEmpty());
        QCOMPARE(info.completedSize(), 1100);
        QCOMPARE(info.currentFile(), 2);

        // An item that was never reported gets zero bandwidth and a zero estimate.
        const auto unreported = makeItem(QStringLiteral("c"), TUNDRO_INSTRUCTION_NEW, 10);
        QCOMPARE(info.fileProgress(unreported).bandwidth, 0);
        QCOMPARE(info.fileProgress(unreported).eta, 0u);

        info.startEstimateUpdates();
        QVERIFY(info.isUpdatingEstimates());
        info._discoveringLocalFolder = QStringLiteral("d");
        // reset stops the estimate updates and clears the totals, the running items and the folder
        // being discovered.
        info.reset();
        QVERIFY(!info.isUpdatingEstimates());
        QCOMPARE(info.totalFiles(), 0);
        QCOMPARE(info.totalSize(), 0);
        QCOMPARE(info.completedSize(), 0);
        QVERIFY(info._runningItems.isEmpty());
        QVERIFY(info._discoveringLocalFolder.isEmpty());
    }

    void currentFileCountsRunningEntries()
    {
        ProgressInfo info;
        for (int i = 0; i < 5; ++i) {
            info.adjustTotalsForFile(makeItem(QString::number(i), TUNDRO_INSTRUCTION_NEW, 10));
        }
        for (int i = 0; i < 3; ++i) {
            info.setProgressComplete(makeItem(QString::number(i), TUNDRO_INSTRUCTION_NEW, 10));
        }
        info.setProgressItem(makeItem(QStringLiteral("3"), TUNDRO_INSTRUCTION_NEW, 10), 1);
        info.setProgressItem(makeItem(QStringLiteral("4"), TUNDRO_INSTRUCTION_NEW, 10), 1);
        // currentFile counts finished and running items together: 3 completed plus 2 running gives
        // 5.
        QCOMPARE(info.currentFile(), 5);
    }

    // The first tick takes the raw difference; later ticks smooth with a growing weight.
    void smoothing()
    {
        // One counter on its own: 1000 of 10000 after the first tick gives 1000 bytes per second
        // and (10000 - 1000) / 1000 = 9 s, reported as 9000 ms.
        ProgressInfo::Progress progress;
        progress._total = 10000;
        progress.setCompleted(1000);
        progress.update();
        QCOMPARE(progress._speed, 1000.0);
        QCOMPARE(progress.estimates().bandwidth, 1000);
        QCOMPARE(progress.estimates().eta, 9000u);

        // No bytes move in the second tick; with a weight of 0.27 on the old speed, 0.27 * 1000 +
        // 0.73 * 0 = 270, and 9000 / 270 = 33.3 rounds to 33 s, so 33000 ms.
        progress.setCompleted(1000);
        progress.update();
        QCOMPARE(progress._speed, 270.0);
        QCOMPARE(progress.estimates().eta, 33000u);

        // A counter that was never updated estimates nothing: zero time and zero remaining.
        ProgressInfo::Progress idle;
        QCOMPARE(idle.estimates().eta, 0u);
        QCOMPARE(idle.remaining(), 0);
    }

    // Removals carry no bytes, so the item rate drives the estimate: one item done in the tick
    // gives 1 per second, and the 3 left take 3000 ms.
    void deletionsOnlyUseItemEstimates()
    {
        ProgressInfo info;
        for (int i = 0; i < 4; ++i) {
            info.adjustTotalsForFile(makeItem(QString::number(i), TUNDRO_INSTRUCTION_REMOVE));
        }
        info.setProgressComplete(makeItem(QStringLiteral("0"), TUNDRO_INSTRUCTION_REMOVE));
        tick(info);
        const auto total = info.totalProgress();
        QCOMPARE(total.bandwidth, 1);
        QCOMPARE(total.eta, 3000u);
    }

    // Many items and hardly any bytes: the optimistic estimate wins; a stalled item rate
    // leaves the byte estimate alone.
    void blendedEstimate()
    {
        // 200 removals plus one 100,000,000-byte file: after 100 removals and 1000 bytes in one
        // tick, the remaining items would take 1 s at 100 per second, while the bytes would take
        // days at 1000 per second, so the smaller item estimate is used.
        ProgressInfo info;
        for (int i = 0; i < 200; ++i) {
            info.adjustTotalsForFile(makeItem(QString::number(i), TUNDRO_INSTRUCTION_REMOVE));
        }
        const auto big = makeItem(QStringLiteral("big"), TUNDRO_INSTRUCTION_NEW, 100000000);
        info.adjustTotalsForFile(big);
        for (int i = 0; i < 100; ++i) {
            info.setProgressComplete(makeItem(QString::number(i), TUNDRO_INSTRUCTION_REMOVE));
        }
        info.setProgressItem(big, 1000);
        tick(info);
        QVERIFY(info.optimisticEta() > 0);
        QCOMPARE(info.totalProgress().eta, info.optimisticEta());
        QVERIFY(info.trustEta());

        // Next second: no item done, bytes flow; the item rate falls below half its peak.
        info.setProgressItem(big, 50000000);
        tick(info);
        // The second tick's weight on the old speed: 0.9 * 0.3 = 0.27, giving 0.27 * 1000 + 0.73 *
        // 49,999,000 = 36,499,540 bytes per second and 50,000,000 / 36,499,540 = 1.37, rounded to
        // 1 s, so 1000 ms.
        const double smoothing = 0.9 * (1.0 - 0.7);
        const double speed = smoothing * 1000 + (1.0 - smoothing) * (50000000 - 1000);
        QCOMPARE(info.totalProgress().bandwidth, qint64(speed));
        QCOMPARE(info.totalProgress().eta, quint64(qRound64((100000000 - 50000000) / speed) * 1000));
    }

    void nothingLeftIsNotTrusted()
    {
        ProgressInfo info;
        const auto item = makeItem(QStringLiteral("a"), TUNDRO_INSTRUCTION_NEW, 10);
        info.adjustTotalsForFile(item);
        info.setProgressComplete(item);
        tick(info);
        // With nothing left there is no optimistic estimate, and the estimate is not trusted.
        QCOMPARE(info.optimisticEta(), 0u);
        QVERIFY(!info.trustEta());
    }

    // Remaining times stay within the signed 64-bit range and never go negative, whatever the
    // sizes and however slow the transfer.
    void largeSizes_data()
    {
        // Sizes just below, at and above 2^32, then towards the top of the qint64 range; done is
        // the bytes moved in the single measured second.
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("done");

        const qint64 gib4 = qint64(1) << 32;
        QTest::newRow("4 GiB - 1") << gib4 - 1 << 1LL;
        QTest::newRow("4 GiB") << gib4 << 1LL;
        QTest::newRow("4 GiB + 1") << gib4 + 1 << 1LL;
        QTest::newRow("5 GiB, half") << 5 * (gib4 / 4) << 5 * (gib4 / 8);
        QTest::newRow("1 PB") << 1000000000000000LL << 1LL;
        QTest::newRow("int64 max / 1000 + 1") << int64Max / 1000 + 1 << 1LL;
        QTest::newRow("int64 max - 1") << int64Max - 1 << 1LL;
        QTest::newRow("int64 max") << int64Max << 1LL;
        // One byte left at almost int64Max bytes per second rounds to zero seconds.
        QTest::newRow("int64 max, almost done") << int64Max << int64Max - 1;
    }

    void largeSizes()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, done);

        ProgressInfo info;
        const auto a = makeItem(QStringLiteral("a"), TUNDRO_INSTRUCTION_NEW, size);
        const auto b = makeItem(QStringLiteral("b"), TUNDRO_INSTRUCTION_NEW, size);
        // Two items this large can together pass the qint64 range, so only a lower bound on the
        // total is checked.
        info.adjustTotalsForFile(a);
        info.adjustTotalsForFile(b);
        QVERIFY(info.totalSize() >= size);

        info.setProgressItem(a, done);
        info.setProgressItem(b, done);
        QVERIFY(info.completedSize() >= done);
        QVERIFY(info.completedSize() <= info.totalSize());
        tick(info);

        // Exact where the result fits: whole seconds left at the measured speed.
        const double remaining = double(size - done);
        // Whole seconds at the measured speed, in milliseconds: the 4 GiB row leaves 2^32 - 1
        // bytes at 1 byte per second. Where that product reaches double(int64Max), the estimate
        // must come out as exactly int64Max.
        const double expected = std::round(remaining / double(done)) * 1000.0;
        const auto file = info.fileProgress(a);
        QCOMPARE(double(file.bandwidth), double(done));
        // An estimate with its top bit set reads as negative through the signed cast, so this
        // catches a value that went past the signed range.
        QVERIFY(qint64(file.eta) >= 0);
        if (expected < double(int64Max)) {
            QCOMPARE(double(file.eta), expected);
        } else {
            QCOMPARE(file.eta, quint64(int64Max));
        }

        for (const auto &estimate : { info.totalProgress(), info.fileProgress(b) }) {
            QVERIFY(qint64(estimate.eta) >= 0);
            QVERIFY(estimate.bandwidth >= 0);
        }
        QVERIFY(qint64(info.optimisticEta()) > 0);

        // The transfer of b restarts: its counter goes back, no negative speed follows.
        info.setProgressItem(b, 0);
        // The tick after the counter went back from done to 0 must not produce a negative speed or
        // a negative total estimate.
        tick(info);
        QVERIFY(info.fileProgress(b).bandwidth >= 0);
        QVERIFY(qint64(info.totalProgress().eta) >= 0);
    }

    void dispatcher()
    {
        // The dispatcher is a single shared instance: asking twice yields the same pointer.
        auto *dispatcher = ProgressDispatcher::instance();
        QCOMPARE(ProgressDispatcher::instance(), dispatcher);

        const ProgressInfo *received = nullptr;
        QString folder;
        connect(dispatcher, &ProgressDispatcher::progressInfo, this,
            [&](const QString &alias, const ProgressInfo &progress) {
                folder = alias;
                received = &progress;
            });
        ProgressInfo info;
        // A report under an empty folder alias is not passed on; a named one reaches the receiver
        // as a reference to the very object that was sent.
        dispatcher->setProgressInfo(QString(), info);
        QVERIFY(!received);
        dispatcher->setProgressInfo(QStringLiteral("Documents"), info);
        QCOMPARE(received, &info);
        QCOMPARE(folder, QStringLiteral("Documents"));
    }
};

// The progress code needs no widgets, so a GUI-less application is enough.
QTEST_GUILESS_MAIN(TestProgressInfo)
#include "test_progressinfo.moc"
