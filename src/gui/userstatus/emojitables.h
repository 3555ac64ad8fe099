#pragma once

#include "userstatus/emoji.h"

#include <QList>
#include <QString>
#include <QVariantList>

#include <utility>

// The emoji picker's fixed content, built during static initialisation and only read after:
// the nine categories (emoji and label, the label being the key of the list) and the eight
// lists of emoji, each row an Emoji in a QVariant.
namespace TWC::EmojiTables {

extern const QList<std::pair<QString, QString>> categories;
extern const QVariantList people;
extern const QVariantList nature;
extern const QVariantList food;
extern const QVariantList activity;
extern const QVariantList travel;
extern const QVariantList objects;
extern const QVariantList symbols;
extern const QVariantList flags;

} // namespace TWC::EmojiTables
