// The sync result: the tally of finished items by kind, the first item of each kind, the
// flags the views read and the status texts.

#include "engine/syncresult.h"
#include "waiting.h"

#include <QTest>

using namespace TWC;
using namespace TundroEnums;

namespace {
// Builds a standalone item with only the fields SyncResult reads here.
SyncFileItemPtr makeItem(const QString &file, SyncFileItem::Status status, SyncInstructions instruction,
    SyncFileItem::Direction direction, ItemType type = ItemTypeFile, const QString &error = QString())
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_status = status;
    item->_instruction = instruction;
    item->_direction = direction;
    item->_type = type;
    item->_errorString = error;
    return item;
}

// The counters in one list so a table row can state all of them.
QList<int> counters(const SyncResult &result)
{
    return { result.newItemCount(), result.removedItemCount(), result.updatedItemCount(), result.renamedItemCount(),
        result.newConflictCount(), result.oldConflictCount(), result.errorItemCount(), result.lockedItemCount() };
}
}

using Counters = QList<int>;

namespace {

// With the defaults (Success, Down, file, no error), a row expects every count at zero and every
// flag false unless it says otherwise.
struct CompletedItemRow
{
    SyncFileItem::Status status = SyncFileItem::Success;
    SyncInstructions instruction = TUNDRO_INSTRUCTION_NONE;
    SyncFileItem::Direction direction = SyncFileItem::Down;
    ItemType type = ItemTypeFile;
    QString error {};
    // new, removed, updated, renamed, new conflicts, old conflicts, errors, locked
    Counters expected = Counters(8, 0);
    bool unsynced = false;
    bool structureChanged = false;
    QStringList errors {};
};

} // namespace

Q_DECLARE_METATYPE(CompletedItemRow)

class TestSyncResult : public QObject
{
    Q_OBJECT

private slots:
    void processCompletedItem_data()
    {
        QTest::addColumn<CompletedItemRow>("row");

        // A type change counts as new, and a new upload counts nothing.
        QTest::newRow("new download")
            << CompletedItemRow{.instruction = TUNDRO_INSTRUCTION_NEW, .expected = {1, 0, 0, 0, 0, 0, 0, 0}};
        QTest::newRow("type change download")
            << CompletedItemRow{.instruction = TUNDRO_INSTRUCTION_TYPE_CHANGE, .expected = {1, 0, 0, 0, 0, 0, 0, 0}};
        QTest::newRow("new upload")
            << CompletedItemRow{.instruction = TUNDRO_INSTRUCTION_NEW, .direction = SyncFileItem::Up};
        QTest::newRow("removed locally")
            << CompletedItemRow{.instruction = TUNDRO_INSTRUCTION_REMOVE, .expected = {0, 1, 0, 0, 0, 0, 0, 0}};
        QTest::newRow("renamed locally")
            << CompletedItemRow{.instruction = TUNDRO_INSTRUCTION_RENAME, .expected = {0, 0, 0, 1, 0, 0, 0, 0}};
        QTest::newRow("update download")
            << CompletedItemRow{.instruction = TUNDRO_INSTRUCTION_SYNC, .expected = {0, 0, 1, 0, 0, 0, 0, 0}};
        // With Success status, an error text is neither counted nor listed.
        QTest::newRow("update with error text")
            << CompletedItemRow{.instruction = TUNDRO_INSTRUCTION_SYNC, .error = QStringLiteral("late failure")};
        // Soft errors and ignored files mark unsynced files without touching any count.
        QTest::newRow("soft error download") << CompletedItemRow{.status = SyncFileItem::SoftError,
            .instruction = TUNDRO_INSTRUCTION_NEW, .unsynced = true};
        // A locked update counts both as updated and as locked.
        QTest::newRow("locked update") << CompletedItemRow{.status = SyncFileItem::FileLocked,
            .instruction = TUNDRO_INSTRUCTION_SYNC, .expected = {0, 0, 1, 0, 0, 0, 0, 1}, .unsynced = true};
        QTest::newRow("ignored without status") << CompletedItemRow{.status = SyncFileItem::NoStatus,
            .instruction = TUNDRO_INSTRUCTION_IGNORE, .direction = SyncFileItem::None, .unsynced = true};
        QTest::newRow("ignore instruction, success down") << CompletedItemRow{.instruction = TUNDRO_INSTRUCTION_IGNORE};
        QTest::newRow("file ignored") << CompletedItemRow{.status = SyncFileItem::FileIgnored,
            .instruction = TUNDRO_INSTRUCTION_NEW, .unsynced = true};
        // A failed directory counts one error, flags a structure change, and lists its error as
        // "file: text", here "a/b: Forbidden".
        QTest::newRow("new directory failed") << CompletedItemRow{.status = SyncFileItem::NormalError,
            .instruction = TUNDRO_INSTRUCTION_NEW, .type = ItemTypeDirectory, .error = QStringLiteral("Forbidden"),
            .expected = {0, 0, 0, 0, 0, 0, 1, 0}, .unsynced = true, .structureChanged = true,
            .errors = {QStringLiteral("a/b: Forbidden")}};
        // "%1" stays literal in the listed error, so the text is not used as a format.
        QTest::newRow("fatal upload") << CompletedItemRow{.status = SyncFileItem::FatalError,
            .instruction = TUNDRO_INSTRUCTION_SYNC, .direction = SyncFileItem::Up, .error = QStringLiteral("%1 gone"),
            .expected = {0, 0, 0, 0, 0, 0, 1, 0}, .unsynced = true, .errors = {QStringLiteral("a/b: %1 gone")}};
        QTest::newRow("directory uploaded") << CompletedItemRow{.instruction = TUNDRO_INSTRUCTION_NEW,
            .direction = SyncFileItem::Up, .type = ItemTypeDirectory, .structureChanged = true};
        QTest::newRow("directory metadata")
            << CompletedItemRow{.instruction = TUNDRO_INSTRUCTION_UPDATE_METADATA, .type = ItemTypeDirectory};
        // The instruction decides the kind: CONFLICT counts a new conflict, while NONE, like an
        // invalid name, counts an old one.
        QTest::newRow("new conflict") << CompletedItemRow{.status = SyncFileItem::Conflict,
            .instruction = TUNDRO_INSTRUCTION_CONFLICT, .expected = {0, 0, 0, 0, 1, 0, 0, 0}, .unsynced = true};
        QTest::newRow("old conflict") << CompletedItemRow{.status = SyncFileItem::Conflict,
            .instruction = TUNDRO_INSTRUCTION_NONE, .expected = {0, 0, 0, 0, 0, 1, 0, 0}, .unsynced = true};
        QTest::newRow("invalid name") << CompletedItemRow{.status = SyncFileItem::FileNameInvalid,
            .instruction = TUNDRO_INSTRUCTION_NEW, .expected = {0, 0, 0, 0, 0, 1, 0, 0}, .unsynced = true};
    }

    // Each row twice: the counts double, the first item stays the first.
    void processCompletedItem()
    {
        QFETCH(CompletedItemRow, row);

        SyncResult result;
        const auto make = [&] {
            return makeItem(QStringLiteral("a/b"), row.status, row.instruction, row.direction, row.type, row.error);
        };
        // The first item is kept to check later that each first-item accessor returns this same
        // pointer.
        const auto first = make();
        result.processCompletedItem(first);
        QCOMPARE(counters(result), row.expected);
        QCOMPARE(result.hasUnsyncedFiles(), row.unsynced);
        QCOMPARE(result.folderStructureChanged(), row.structureChanged);
        QCOMPARE(result.errorStrings(), row.errors);
        QCOMPARE(result.hasOpenConflicts(), result.newConflictCount() + result.oldConflictCount() > 0);

        // A second item with equal fields doubles every count. For example, a locked update gives
        // updated 2 and locked 2.
        result.processCompletedItem(make());
        Counters doubled;
        for (int count : row.expected) {
            doubled.append(2 * count);
        }
        QCOMPARE(counters(result), doubled);
        // Slot 5 is a null placeholder, so only the other seven accessors are compared.
        const SyncFileItemPtr firsts[] = { result.firstNewItem(), result.firstRemovedItem(), result.firstUpdatedItem(),
            result.firstRenamedItem(), result.firstNewConflict(), SyncFileItemPtr(), result.firstErrorItem(),
            result.firstLockedItem() };
        for (int i = 0; i < row.expected.size(); ++i) {
            // An accessor returns the first item only where its count is positive, and null
            // otherwise, even after two items.
            QCOMPARE(firsts[i], i != 5 && row.expected[i] > 0 ? first : SyncFileItemPtr());
        }
    }

    void statusTexts()
    {
        SyncResult result;
        QVERIFY(result.syncTime().isNull());
        // Ten keys and ten texts, indexed by the enum's value 0 to 9.
        const QMetaEnum statuses = QMetaEnum::fromType<SyncResult::Status>();
        QCOMPARE(statuses.keyCount(), 10);
        const QStringList texts { "Undefined", "Not yet started", "Preparing to sync", "Sync running",
            "Sync request cancelled", "Success", "Success, some files were ignored.", "Error", "Setup error",
            "Sync paused" };
        for (int value = 0; value < texts.size(); ++value) {
            result.setStatus(static_cast<SyncResult::Status>(value));
            QCOMPARE(result.statusString(), texts[value]);
        }
        // The enum has a key named "Problem".
        QCOMPARE(QString::fromLatin1(statuses.valueToKey(SyncResult::Problem)), QStringLiteral("Problem"));
        // Values outside 0 to 9 give an empty text rather than failing.
        result.setStatus(static_cast<SyncResult::Status>(10));
        QVERIFY(result.statusString().isEmpty());
        result.setStatus(static_cast<SyncResult::Status>(-1));
        QVERIFY(result.statusString().isEmpty());
    }

    // Setting the same status again still stamps the time: the views show when it was last seen.
    void setStatusStampsTime()
    {
        // Stamps are in UTC and taken at every setStatus, even when the status does not change.
        SyncResult result;
        const auto before = QDateTime::currentDateTimeUtc();
        result.setStatus(SyncResult::Success);
        const auto first = result.syncTime();
        QVERIFY(first >= before);
        QCOMPARE(first.timeSpec(), Qt::UTC);
        // Waits until the clock has passed the first stamp, so the second stamp must be strictly
        // later. The timeout is scaled by TestUtils::scaledMs.
        QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentDateTimeUtc() > first, TestUtils::scaledMs(10000));
        result.setStatus(SyncResult::Success);
        QVERIFY(result.syncTime() > first);
    }

    void errorsFolderAndReset()
    {
        SyncResult result;
        QVERIFY(result.errorString().isEmpty());
        result.appendErrorString(QStringLiteral("one"));
        result.appendErrorString(QStringLiteral("two"));
        // errorString() returns the first appended text, while errorStrings() keeps all of them in
        // order.
        QCOMPARE(result.errorString(), QStringLiteral("one"));
        QCOMPARE(result.errorStrings(), QStringList({ QStringLiteral("one"), QStringLiteral("two") }));

        result.setFolder(QStringLiteral("Documents"));
        result.setStatus(SyncResult::Problem);
        // An old-conflict count set directly is enough for hasOpenConflicts().
        result.setOldConflictCount(3);
        QVERIFY(result.hasOpenConflicts());
        const auto item = makeItem(QStringLiteral("x"), SyncFileItem::Success, TUNDRO_INSTRUCTION_NEW, SyncFileItem::Down);
        result.processCompletedItem(item);

        // A copy shares the items and keeps its own texts.
        SyncResult copy = result;
        // The copy returns the same item pointer as the original.
        QCOMPARE(copy.firstNewItem().data(), item.data());
        // Clearing errors on the copy leaves the original's two texts in place.
        copy.clearErrors();
        QCOMPARE(result.errorStrings().size(), 2);
        QVERIFY(copy.errorStrings().isEmpty());

        // reset() empties folder, status, time, errors, counts and items on this object only, and
        // the copy keeps "Documents" and 3.
        result.reset();
        QVERIFY(result.folder().isEmpty());
        QCOMPARE(result.status(), SyncResult::Undefined);
        QVERIFY(result.syncTime().isNull());
        QVERIFY(result.errorStrings().isEmpty());
        QCOMPARE(counters(result), Counters(8, 0));
        QVERIFY(!result.firstNewItem());
        QVERIFY(!result.hasOpenConflicts());
        QCOMPARE(copy.folder(), QStringLiteral("Documents"));
        QCOMPARE(copy.oldConflictCount(), 3);
    }
};

QTEST_GUILESS_MAIN(TestSyncResult)
#include "test_syncresult.moc"
