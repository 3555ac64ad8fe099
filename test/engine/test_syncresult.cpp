// The sync result: the tally of finished items by kind, the first item of each kind, the
// flags the views read and the status texts.

#include "engine/syncresult.h"

#include <QTest>

using namespace TWC;
using namespace TundroEnums;

namespace {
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

class TestSyncResult : public QObject
{
    Q_OBJECT

private slots:
    void processCompletedItem_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("error");
        // new, removed, updated, renamed, new conflicts, old conflicts, errors, locked
        QTest::addColumn<Counters>("expected");
        QTest::addColumn<bool>("unsynced");
        QTest::addColumn<bool>("structureChanged");
        QTest::addColumn<QStringList>("errors");

        const int ok = SyncFileItem::Success;
        const int down = SyncFileItem::Down;
        const int file = ItemTypeFile;
        const int dir = ItemTypeDirectory;
        QTest::newRow("new download") << ok << int(TUNDRO_INSTRUCTION_NEW) << down << file << QString()
                                      << Counters { 1, 0, 0, 0, 0, 0, 0, 0 } << false << false << QStringList();
        QTest::newRow("type change download") << ok << int(TUNDRO_INSTRUCTION_TYPE_CHANGE) << down << file << QString()
                                              << Counters { 1, 0, 0, 0, 0, 0, 0, 0 } << false << false << QStringList();
        QTest::newRow("new upload") << ok << int(TUNDRO_INSTRUCTION_NEW) << int(SyncFileItem::Up) << file << QString()
                                    << Counters { 0, 0, 0, 0, 0, 0, 0, 0 } << false << false << QStringList();
        QTest::newRow("removed locally") << ok << int(TUNDRO_INSTRUCTION_REMOVE) << down << file << QString()
                                         << Counters { 0, 1, 0, 0, 0, 0, 0, 0 } << false << false << QStringList();
        QTest::newRow("renamed locally") << ok << int(TUNDRO_INSTRUCTION_RENAME) << down << file << QString()
                                         << Counters { 0, 0, 0, 1, 0, 0, 0, 0 } << false << false << QStringList();
        QTest::newRow("update download") << ok << int(TUNDRO_INSTRUCTION_SYNC) << down << file << QString()
                                         << Counters { 0, 0, 1, 0, 0, 0, 0, 0 } << false << false << QStringList();
        QTest::newRow("update with error text") << ok << int(TUNDRO_INSTRUCTION_SYNC) << down << file
                                                << QStringLiteral("late failure")
                                                << Counters { 0, 0, 0, 0, 0, 0, 0, 0 } << false << false
                                                << QStringList();
        QTest::newRow("soft error download") << int(SyncFileItem::SoftError) << int(TUNDRO_INSTRUCTION_NEW) << down
                                             << file << QString() << Counters { 0, 0, 0, 0, 0, 0, 0, 0 } << true
                                             << false << QStringList();
        QTest::newRow("locked update") << int(SyncFileItem::FileLocked) << int(TUNDRO_INSTRUCTION_SYNC) << down << file
                                       << QString() << Counters { 0, 0, 1, 0, 0, 0, 0, 1 } << true << false
                                       << QStringList();
        QTest::newRow("ignored without status") << int(SyncFileItem::NoStatus) << int(TUNDRO_INSTRUCTION_IGNORE)
                                                << int(SyncFileItem::None) << file << QString()
                                                << Counters { 0, 0, 0, 0, 0, 0, 0, 0 } << true << false
                                                << QStringList();
        QTest::newRow("ignore instruction, success down") << ok << int(TUNDRO_INSTRUCTION_IGNORE) << down << file
                                                          << QString() << Counters { 0, 0, 0, 0, 0, 0, 0, 0 } << false
                                                          << false << QStringList();
        QTest::newRow("file ignored") << int(SyncFileItem::FileIgnored) << int(TUNDRO_INSTRUCTION_NEW) << down << file
                                      << QString() << Counters { 0, 0, 0, 0, 0, 0, 0, 0 } << true << false
                                      << QStringList();
        QTest::newRow("new directory failed") << int(SyncFileItem::NormalError) << int(TUNDRO_INSTRUCTION_NEW) << down
                                              << dir << QStringLiteral("Forbidden")
                                              << Counters { 0, 0, 0, 0, 0, 0, 1, 0 } << true << true
                                              << QStringList { QStringLiteral("a/b: Forbidden") };
        QTest::newRow("fatal upload") << int(SyncFileItem::FatalError) << int(TUNDRO_INSTRUCTION_SYNC)
                                      << int(SyncFileItem::Up) << file << QStringLiteral("%1 gone")
                                      << Counters { 0, 0, 0, 0, 0, 0, 1, 0 } << true << false
                                      << QStringList { QStringLiteral("a/b: %1 gone") };
        QTest::newRow("directory uploaded") << ok << int(TUNDRO_INSTRUCTION_NEW) << int(SyncFileItem::Up) << dir
                                            << QString() << Counters { 0, 0, 0, 0, 0, 0, 0, 0 } << false << true
                                            << QStringList();
        QTest::newRow("directory metadata") << ok << int(TUNDRO_INSTRUCTION_UPDATE_METADATA) << down << dir << QString()
                                            << Counters { 0, 0, 0, 0, 0, 0, 0, 0 } << false << false << QStringList();
        QTest::newRow("new conflict") << int(SyncFileItem::Conflict) << int(TUNDRO_INSTRUCTION_CONFLICT) << down << file
                                      << QString() << Counters { 0, 0, 0, 0, 1, 0, 0, 0 } << true << false
                                      << QStringList();
        QTest::newRow("old conflict") << int(SyncFileItem::Conflict) << int(TUNDRO_INSTRUCTION_NONE) << down << file
                                      << QString() << Counters { 0, 0, 0, 0, 0, 1, 0, 0 } << true << false
                                      << QStringList();
        QTest::newRow("invalid name") << int(SyncFileItem::FileNameInvalid) << int(TUNDRO_INSTRUCTION_NEW) << down
                                      << file << QString() << Counters { 0, 0, 0, 0, 0, 1, 0, 0 } << true << false
                                      << QStringList();
    }

    // Each row twice: the counts double, the first item stays the first.
    void processCompletedItem()
    {
        QFETCH(int, status);
        QFETCH(int, instruction);
        QFETCH(int, direction);
        QFETCH(int, type);
        QFETCH(QString, error);
        QFETCH(Counters, expected);
        QFETCH(bool, unsynced);
        QFETCH(bool, structureChanged);
        QFETCH(QStringList, errors);

        SyncResult result;
        const auto make = [&] {
            return makeItem(QStringLiteral("a/b"), static_cast<SyncFileItem::Status>(status),
                static_cast<SyncInstructions>(instruction), static_cast<SyncFileItem::Direction>(direction),
                static_cast<ItemType>(type), error);
        };
        const auto first = make();
        result.processCompletedItem(first);
        QCOMPARE(counters(result), expected);
        QCOMPARE(result.hasUnsyncedFiles(), unsynced);
        QCOMPARE(result.folderStructureChanged(), structureChanged);
        QCOMPARE(result.errorStrings(), errors);
        QCOMPARE(result.hasOpenConflicts(), result.newConflictCount() + result.oldConflictCount() > 0);

        result.processCompletedItem(make());
        Counters doubled;
        for (int count : expected) {
            doubled.append(2 * count);
        }
        QCOMPARE(counters(result), doubled);
        const SyncFileItemPtr firsts[] = { result.firstNewItem(), result.firstRemovedItem(), result.firstUpdatedItem(),
            result.firstRenamedItem(), result.firstNewConflict(), SyncFileItemPtr(), result.firstErrorItem(),
            result.firstLockedItem() };
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(firsts[i], i != 5 && expected[i] > 0 ? first : SyncFileItemPtr());
        }
    }

    void statusTexts()
    {
        SyncResult result;
        QVERIFY(result.syncTime().isNull());
        const QMetaEnum statuses = QMetaEnum::fromType<SyncResult::Status>();
        QCOMPARE(statuses.keyCount(), 10);
        const QStringList texts { "Undefined", "Not yet started", "Preparing to sync", "Sync running",
            "Sync request cancelled", "Success", "Success, some files were ignored.", "Error", "Setup error",
            "Sync paused" };
        for (int value = 0; value < texts.size(); ++value) {
            result.setStatus(static_cast<SyncResult::Status>(value));
            QCOMPARE(result.statusString(), texts[value]);
        }
        QCOMPARE(QString::fromLatin1(statuses.valueToKey(SyncResult::Problem)), QStringLiteral("Problem"));
        result.setStatus(static_cast<SyncResult::Status>(10));
        QVERIFY(result.statusString().isEmpty());
        result.setStatus(static_cast<SyncResult::Status>(-1));
        QVERIFY(result.statusString().isEmpty());
    }

    // Setting the same status again still stamps the time: the views show when it was last seen.
    void setStatusStampsTime()
    {
        SyncResult result;
        const auto before = QDateTime::currentDateTimeUtc();
        result.setStatus(SyncResult::Success);
        const auto first = result.syncTime();
        QVERIFY(first >= before);
        QCOMPARE(first.timeSpec(), Qt::UTC);
        QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentDateTimeUtc() > first, 10000);
        result.setStatus(SyncResult::Success);
        QVERIFY(result.syncTime() > first);
    }

    void errorsFolderAndReset()
    {
        SyncResult result;
        QVERIFY(result.errorString().isEmpty());
        result.appendErrorString(QStringLiteral("one"));
        result.appendErrorString(QStringLiteral("two"));
        QCOMPARE(result.errorString(), QStringLiteral("one"));
        QCOMPARE(result.errorStrings(), QStringList({ QStringLiteral("one"), QStringLiteral("two") }));

        result.setFolder(QStringLiteral("Documents"));
        result.setStatus(SyncResult::Problem);
        result.setOldConflictCount(3);
        QVERIFY(result.hasOpenConflicts());
        const auto item = makeItem(QStringLiteral("x"), SyncFileItem::Success, TUNDRO_INSTRUCTION_NEW, SyncFileItem::Down);
        result.processCompletedItem(item);

        // A copy shares the items and keeps its own texts.
        SyncResult copy = result;
        QCOMPARE(copy.firstNewItem().data(), item.data());
        copy.clearErrors();
        QCOMPARE(result.errorStrings().size(), 2);
        QVERIFY(copy.errorStrings().isEmpty());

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
