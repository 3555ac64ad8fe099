/*
 * Serves the picker's emoji lists from EmojiTables and keeps the recently used list in QSettings.
 * model() returns the table named by _category and falls back to the history. setCategory emits
 * modelChanged only on a real change. emojiUsed moves an emoji to the front of the history,
 * keeping one entry per text.
 */
#include "userstatus/emojimodel.h"

#include "userstatus/emojitables.h"

namespace TWC {

namespace {

const QString historyKey = QStringLiteral("Editor/emojis");

// An element that holds no Emoji (a stored type this build does not know) compares as empty.
Emoji emojiOf(const QVariant &value)
{
    // The canConvert check keeps an unreadable element from making value() fail.
    return value.canConvert<Emoji>() ? value.value<Emoji>() : Emoji();
}

} // namespace

EmojiModel::EmojiModel(QObject *parent)
    : QObject(parent)
{
}

EmojiModel::~EmojiModel() = default;

QVariantList EmojiModel::history() const
{
    // A missing key gives an empty list.
    return _settings.value(historyKey, QVariantList()).toList();
}

void EmojiModel::setCategory(const QString &category)
{
    if (_category == category) {
        return;
    }
    _category = category;
    emit modelChanged();
}

void EmojiModel::emojiUsed(const QVariant &modelData)
{
    auto list = history();
    const auto unicode = emojiOf(modelData).unicode;
    // Entries match by text alone. Example: an emoji used twice ends up with one entry, at the
    // front.
    list.removeIf([&unicode](const QVariant &element) { return emojiOf(element).unicode == unicode; });
    list.prepend(modelData);
    _settings.setValue(historyKey, list);
    emit historyChanged();
}

QVariantList EmojiModel::model() const
{
    // Names compared with _category, which is set from the label role of the categories model.
    const std::pair<QLatin1String, const QVariantList *> lists[] = {
        { QLatin1String("people"), &EmojiTables::people },
        { QLatin1String("nature"), &EmojiTables::nature },
        { QLatin1String("food"), &EmojiTables::food },
        { QLatin1String("activity"), &EmojiTables::activity },
        { QLatin1String("travel"), &EmojiTables::travel },
        { QLatin1String("objects"), &EmojiTables::objects },
        { QLatin1String("symbols"), &EmojiTables::symbols },
        { QLatin1String("flags"), &EmojiTables::flags },
    };
    for (const auto &[name, list] : lists) {
        if (_category == name) {
            return *list;
        }
    }
    // "history" and any category outside the nine.
    return history();
}

QAbstractListModel *EmojiModel::emojiCategoriesModel()
{
    return &_emojiCategoriesModel;
}

QVariantList EmojiModel::people() const
{
    return EmojiTables::people;
}

QVariantList EmojiModel::nature() const
{
    return EmojiTables::nature;
}

QVariantList EmojiModel::food() const
{
    return EmojiTables::food;
}

QVariantList EmojiModel::activity() const
{
    return EmojiTables::activity;
}

QVariantList EmojiModel::travel() const
{
    return EmojiTables::travel;
}

QVariantList EmojiModel::objects() const
{
    return EmojiTables::objects;
}

QVariantList EmojiModel::symbols() const
{
    return EmojiTables::symbols;
}

QVariantList EmojiModel::flags() const
{
    return EmojiTables::flags;
}

} // namespace TWC

#include "moc_emojimodel.cpp"
