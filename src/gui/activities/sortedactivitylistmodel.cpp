/*
 * Orders the activity entries of its source model for display by pulling each row's whole Activity
 * through the ActivityRole and comparing pairs. The fetching placeholder on the left always
 * compares as smaller and the more-entries placeholder on the left as not smaller. Other entries
 * are ranked by the action links they carry, then security entries, sync errors, file errors, type
 * and the two statuses, and finally newest first. Sorting is switched on in the constructor.
 */
#include "activities/sortedactivitylistmodel.h"

#include "activities/activity.h"
#include "activities/activitylistmodel.h"

#include <array>

namespace TWC {

namespace {

    // Whether the entry has an action of each kind, in the order they sort.
    std::array<bool, 4> actionFlags(const Activity &activity)
    {
        // The index of a verb is its rank, so POST outranks REPLY, WEB and DELETE; an entry with
        // several links sets several flags, and verbs not in this list set none.
        static const std::array<QByteArray, 4> verbs { "POST", "REPLY", "WEB", "DELETE" };
        std::array<bool, 4> flags {};
        for (const auto &link : activity.links) {
            for (std::size_t i = 0; i < verbs.size(); ++i) {
                if (link.verb == verbs[i]) {
                    flags[i] = true;
                    break;
                }
            }
        }
        return flags;
    }

    bool isSyncError(const Activity &a)
    {
        return a.syncResultStatus == SyncResult::Problem || a.syncResultStatus == SyncResult::Error
            || a.syncResultStatus == SyncResult::SetupError;
    }

    bool isFileError(const Activity &a)
    {
        return a.syncFileItemStatus != SyncFileItem::NoStatus && a.syncFileItemStatus != SyncFileItem::Success;
    }

} // namespace

SortedActivityListModel::SortedActivityListModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // Sorting starts at construction, so lessThan decides the order from the first row the proxy
    // sees.
    sort(0, Qt::AscendingOrder);
}

bool SortedActivityListModel::lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const
{
    if (!sourceLeft.isValid() || !sourceRight.isValid()) {
        return false;
    }
    const auto a = sourceLeft.data(ActivityListModel::ActivityRole).value<Activity>();
    const auto b = sourceRight.data(ActivityListModel::ActivityRole).value<Activity>();
    // Only the left entry is checked for placeholders; the right one goes through the same steps
    // as any other entry.
    if (a.type == Activity::DummyFetchingActivityType) {
        return true;
    }
    if (a.type == Activity::DummyMoreActivitiesAvailableType) {
        return false;
    }
    const auto flagsA = actionFlags(a);
    const auto flagsB = actionFlags(b);
    // The flags are compared in rank order and the first difference decides, in favour of the
    // entry that has that action. Example: A has POST and B only REPLY, so they differ at index 0
    // and A sorts first.
    for (std::size_t i = 0; i < flagsA.size(); ++i) {
        if (flagsA[i] != flagsB[i]) {
            return flagsA[i];
        }
    }
    const bool securityA = a.fileAction == QLatin1String("security");
    if (securityA != (b.fileAction == QLatin1String("security"))) {
        return securityA;
    }
    if (isSyncError(a) != isSyncError(b)) {
        return isSyncError(a);
    }
    if (isFileError(a) != isFileError(b)) {
        return isFileError(a);
    }
    if (a.type != b.type) {
        return a.type < b.type;
    }
    if (a.syncResultStatus != b.syncResultStatus) {
        return a.syncResultStatus < b.syncResultStatus;
    }
    if (a.syncFileItemStatus != b.syncFileItemStatus) {
        return a.syncFileItemStatus < b.syncFileItemStatus;
    }
    // A later dateTime counts as smaller, so equal entries show newest first.
    return a.dateTime > b.dateTime;
}

} // namespace TWC

#include "moc_sortedactivitylistmodel.cpp"
