/*
 * Orders share rows for display by comparing the shares behind them, not the cell contents. The
 * constructor turns sorting on for column 0. lessThan then places the special share types first,
 * puts link shares ahead of the rest, and finally compares within a type.
 */
#include "filedetails/sortedsharemodel.h"

#include "filedetails/linkshare.h"
#include "filedetails/sharemodel.h"

#include <QLoggingCategory>

namespace TWC {

// Routine steps at debug level stay out of a user's log unless asked for.
Q_LOGGING_CATEGORY(lcSortedShareModel, "com.doduvozired.sortedsharemodel", QtInfoMsg)

SortedShareModel::SortedShareModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // Sorting stays active on column 0, so every row comparison goes through lessThan.
    sort(0, Qt::AscendingOrder);
}

bool SortedShareModel::lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const
{
    // Rows without a valid index or a share compare as not less than anything.
    if (!sourceLeft.isValid() || !sourceRight.isValid()) {
        return false;
    }
    const auto left = sourceLeft.data(ShareModel::ShareRole).value<SharePtr>();
    const auto right = sourceRight.data(ShareModel::ShareRole).value<SharePtr>();
    if (!left || !right) {
        return false;
    }
    const auto leftType = left->getShareType();
    const auto rightType = right->getShareType();

    // The special types are tested on the left before the right, so a placeholder link comes
    // before any row and the internal link after any row.
    if (leftType == Share::TypePlaceholderLink) {
        return true;
    }
    if (leftType == Share::TypeInternalLink) {
        return false;
    }
    if (rightType == Share::TypePlaceholderLink) {
        return false;
    }
    if (rightType == Share::TypeInternalLink) {
        return true;
    }
    // Among the remaining rows, link shares come before any other type.
    if (leftType == Share::TypeLink && rightType != Share::TypeLink) {
        return true;
    }
    if (rightType == Share::TypeLink && leftType != Share::TypeLink) {
        return false;
    }
    if (leftType == rightType) {
        if (leftType == Share::TypeLink) {
            const auto leftLink = left.objectCast<LinkShare>();
            const auto rightLink = right.objectCast<LinkShare>();
            if (!leftLink || !rightLink) {
                qCWarning(lcSortedShareModel) << "One of compared shares is a null pointer after conversion despite having same share type. Left link share is null:"
                                              << !leftLink << "Right link share is null: " << !rightLink;
                return false;
            }
            // Link shares compare by their label text as a plain string comparison.
            return leftLink->getLabel() < rightLink->getLabel();
        }
        // Within one non-link type, a share without a recipient sorts after every share that has
        // one; recipients compare by their formatted text.
        if (!left->getShareWith()) {
            return false;
        }
        if (!right->getShareWith()) {
            return true;
        }
        return left->getShareWith()->format() < right->getShareWith()->format();
    }
    // Different non-link types fall back to the order of their enum values.
    return leftType < rightType;
}

} // namespace TWC

#include "moc_sortedsharemodel.cpp"
