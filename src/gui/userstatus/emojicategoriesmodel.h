#pragma once

#include <QAbstractListModel>

namespace TWC {

// The emoji picker's category strip: one row per built-in category, its emoji and its label
// (the key the picker's model takes). Owned by the EmojiModel that shows it.
class EmojiCategoriesModel : public QAbstractListModel
{
public:
    enum Roles {
        EmojiRole = 0,
        LabelRole,
    };

    ~EmojiCategoriesModel() override;

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
};

} // namespace TWC
