/*
 * Declares the picker's model for QML. The eight category tables are CONSTANT properties. model
 * and history notify through their own signals. emojiCategoriesModel hands out a member object,
 * which lives exactly as long as this model.
 */
#pragma once

#include "userstatus/emojicategoriesmodel.h"

#include <QObject>
#include <QSettings>
#include <QVariantList>

class QAbstractListModel;

namespace TWC {

// The emoji picker's model: the category shown and its emoji, and the recently used emoji,
// kept under "Editor/emojis" in the toolkit's default settings store (not the client's
// configuration file). Each picker makes its own.
class EmojiModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList model READ model NOTIFY modelChanged)
    Q_PROPERTY(QAbstractListModel *emojiCategoriesModel READ emojiCategoriesModel CONSTANT)
    Q_PROPERTY(QVariantList history READ history NOTIFY historyChanged)
    Q_PROPERTY(QVariantList people READ people CONSTANT)
    Q_PROPERTY(QVariantList nature READ nature CONSTANT)
    Q_PROPERTY(QVariantList food READ food CONSTANT)
    Q_PROPERTY(QVariantList activity READ activity CONSTANT)
    Q_PROPERTY(QVariantList travel READ travel CONSTANT)
    Q_PROPERTY(QVariantList objects READ objects CONSTANT)
    Q_PROPERTY(QVariantList symbols READ symbols CONSTANT)
    Q_PROPERTY(QVariantList flags READ flags CONSTANT)

public:
    explicit EmojiModel(QObject *parent = nullptr);
    ~EmojiModel() override;

    Q_INVOKABLE QVariantList history() const;
    Q_INVOKABLE void setCategory(const QString &category);
    // modelData is expected to hold an Emoji, as the list entries do.
    Q_INVOKABLE void emojiUsed(const QVariant &modelData);

    [[nodiscard]] QVariantList model() const;
    [[nodiscard]] QAbstractListModel *emojiCategoriesModel();
    [[nodiscard]] QVariantList people() const;
    [[nodiscard]] QVariantList nature() const;
    [[nodiscard]] QVariantList food() const;
    [[nodiscard]] QVariantList activity() const;
    [[nodiscard]] QVariantList travel() const;
    [[nodiscard]] QVariantList objects() const;
    [[nodiscard]] QVariantList symbols() const;
    [[nodiscard]] QVariantList flags() const;

signals:
    void historyChanged();
    void modelChanged();

private:
    // Default-constructed, so it uses the application's organisation and name for its store.
    QSettings _settings;
    // Starts on "history", so a new picker opens on the recently used emoji.
    QString _category = QStringLiteral("history");
    EmojiCategoriesModel _emojiCategoriesModel;
};

} // namespace TWC
