/*
 * Presents the fixed EmojiTables::categories as a flat list model. Each entry is a pair: first the
 * emoji, second the label.
 */
#include "userstatus/emojicategoriesmodel.h"

#include "userstatus/emojitables.h"

namespace TWC {

EmojiCategoriesModel::~EmojiCategoriesModel() = default;

int EmojiCategoriesModel::rowCount(const QModelIndex &) const
{
    return static_cast<int>(EmojiTables::categories.size());
}

QVariant EmojiCategoriesModel::data(const QModelIndex &index, int role) const
{
    // isValid() rules out negative rows; a row past the table gives an empty value.
    if (!index.isValid() || index.row() >= EmojiTables::categories.size()) {
        return {};
    }
    const auto &category = EmojiTables::categories.at(index.row());
    switch (role) {
    case EmojiRole:
        return category.first;
    case LabelRole:
        return category.second;
    default:
        return {};
    }
}

QHash<int, QByteArray> EmojiCategoriesModel::roleNames() const
{
    return { { EmojiRole, QByteArrayLiteral("emoji") }, { LabelRole, QByteArrayLiteral("label") } };
}

} // namespace TWC
