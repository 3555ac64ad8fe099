// The order of the tray's activity list: pairs over every key of the comparison, and one
// list sorted through the proxy.

#include "activities/activity.h"
#include "activities/activitylistmodel.h"
#include "activities/sortedactivitylistmodel.h"

#include <QAbstractItemModelTester>
#include <QStandardItemModel>
#include <QTest>

using namespace TWC;

namespace {

// Every entry starts at this one fixed time, so rows that differ in another key are not decided by
// their dates.
const QDateTime noon = QDateTime(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC);

// Builds an entry of the given type at noon, with one link per verb in the given order. Rows that
// pass {} as the type get the enumerator with value zero, not this default argument.
Activity entry(Activity::Type type = Activity::ActivityType, QList<QByteArray> verbs = {})
{
    Activity a;
    a.type = type;
    a.dateTime = noon;
    for (const auto &verb : verbs) {
        ActivityLink link;
        link.verb = verb;
        a.links.append(link);
    }
    return a;
}

// The type is set together with the status field it goes with, so a row compares sync results with
// each other.
Activity withSyncResult(SyncResult::Status status)
{
    Activity a = entry(Activity::SyncResultType);
    a.syncResultStatus = status;
    return a;
}

// Same as withSyncResult, but for the status of a single file item.
Activity withFileStatus(SyncFileItem::Status status)
{
    Activity a = entry(Activity::SyncFileItemType);
    a.syncFileItemStatus = status;
    return a;
}

// A plain ActivityType entry with no links, so only its time can decide its order.
Activity at(const QDateTime &time)
{
    Activity a = entry();
    a.dateTime = time;
    return a;
}

// A notification whose fileAction is "security" and which has no links.
Activity security()
{
    Activity a = entry(Activity::NotificationType);
    a.fileAction = QStringLiteral("security");
    return a;
}

// clear() drops earlier rows first, so row 0 is the first activity of the list. The model takes
// ownership of each item on appendRow. The whole Activity goes in ActivityRole, and the subject
// goes in DisplayRole for reading the order back.
void fill(QStandardItemModel &model, const QList<Activity> &activities)
{
    model.clear();
    for (const auto &activity : activities) {
        auto *item = new QStandardItem;
        item->setData(QVariant::fromValue(activity), ActivityListModel::ActivityRole);
        item->setData(activity.subject, Qt::DisplayRole);
        model.appendRow(item);
    }
}

// The using-declaration makes the inherited lessThan callable from the test slot.
class Sorted : public SortedActivityListModel
{
public:
    using SortedActivityListModel::lessThan;
};

} // namespace

class TestSortedActivities : public QObject
{
    Q_OBJECT

private slots:
    // Each row says whether left is expected to rank before right. Most rows differ from entry()
    // in a single key.
    void lessThan_data()
    {
        QTest::addColumn<Activity>("left");
        QTest::addColumn<Activity>("right");
        QTest::addColumn<bool>("less");

        // The fetching placeholder ranks first even against a POST entry. The more-activities
        // placeholder is never less, even against an entry nine days older.
        QTest::newRow("fetching placeholder on the left") << entry(Activity::DummyFetchingActivityType) << entry({}, { "POST" }) << true;
        QTest::newRow("more-activities placeholder on the left")
            << entry(Activity::DummyMoreActivitiesAvailableType) << at(noon.addDays(-9)) << false;
        QTest::newRow("POST first") << entry({}, { "POST" }) << entry() << true;
        QTest::newRow("without POST after") << entry() << entry({}, { "POST" }) << false;
        QTest::newRow("REPLY before WEB") << entry({}, { "REPLY" }) << entry({}, { "WEB" }) << true;
        QTest::newRow("WEB before DELETE") << entry({}, { "WEB" }) << entry({}, { "DELETE" }) << true;
        // The REPLY notification is a minute older, yet it still ranks first: a verb outweighs the
        // date.
        QTest::newRow("REPLY above a newer plain entry") << entry(Activity::NotificationType, { "REPLY" }) << at(noon.addSecs(60)) << true;
        QTest::newRow("security above plain") << security() << at(noon.addSecs(60)) << true;
        QTest::newRow("sync problem first") << withSyncResult(SyncResult::Problem) << withSyncResult(SyncResult::Success) << true;
        QTest::newRow("file error first") << withFileStatus(SyncFileItem::NormalError) << withFileStatus(SyncFileItem::Success) << true;
        // With every other key equal, the type alone decides: NotificationType comes before
        // ActivityType.
        QTest::newRow("by type") << entry(Activity::NotificationType) << entry(Activity::ActivityType) << true;
        QTest::newRow("by sync result status") << withSyncResult(SyncResult::SyncRunning) << withSyncResult(SyncResult::Success) << true;
        QTest::newRow("by file status") << withFileStatus(SyncFileItem::NoStatus) << withFileStatus(SyncFileItem::Success) << true;
        // Newer counts as less, so the list shows the newest entries at the top.
        QTest::newRow("newer first") << at(noon.addSecs(1)) << at(noon) << true;
        QTest::newRow("older after") << at(noon) << at(noon.addSecs(1)) << false;
    }

    // Both entries sit in a real source model, so lessThan gets valid source indexes, at rows 0
    // and 1.
    void lessThan()
    {
        QFETCH(Activity, left);
        QFETCH(Activity, right);
        QFETCH(bool, less);
        QStandardItemModel source;
        fill(source, { left, right });
        Sorted sorted;
        sorted.setSourceModel(&source);
        QCOMPARE(sorted.lessThan(source.index(0, 0), source.index(1, 0)), less);
        // An invalid left index must never count as less.
        QCOMPARE(sorted.lessThan(QModelIndex(), source.index(1, 0)), false);
    }

    // The proxy keeps the list sorted as entries arrive.
    void sortsTheList()
    {
        QStandardItemModel source;
        SortedActivityListModel sorted;
        // Checks the model's consistency on every change while rows arrive, and reports failures
        // through QTest.
        QAbstractItemModelTester tester(&sorted, QAbstractItemModelTester::FailureReportingMode::QtTest);
        sorted.setSourceModel(&source);
        Activity old = at(noon.addDays(-1));
        old.subject = QStringLiteral("old");
        Activity fresh = at(noon);
        fresh.subject = QStringLiteral("fresh");
        Activity reply = entry(Activity::NotificationType, { "REPLY" });
        // The reply is the oldest entry, two days back, yet it is expected first in the proxy's
        // order.
        reply.dateTime = noon.addDays(-2);
        reply.subject = QStringLiteral("reply");
        fill(source, { old, fresh });
        auto *item = new QStandardItem;
        item->setData(QVariant::fromValue(reply), ActivityListModel::ActivityRole);
        item->setData(reply.subject, Qt::DisplayRole);
        // Appended after the fill, so the proxy has to place a row that arrives after the others
        // are sorted.
        source.appendRow(item);
        QStringList order;
        // Reads the subjects in the proxy's row order.
        for (int row = 0; row < sorted.rowCount(); ++row) {
            order.append(sorted.index(row, 0).data().toString());
        }
        QCOMPARE(order, (QStringList { QStringLiteral("reply"), QStringLiteral("fresh"), QStringLiteral("old") }));
    }
};

// Runs without a GUI application, because only item models are used.
QTEST_GUILESS_MAIN(TestSortedActivities)
#include "test_sortedactivities.moc"
