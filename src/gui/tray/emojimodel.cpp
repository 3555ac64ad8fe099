/*
 * An empty QObject, built only with its parent.
 */
#include "tray/emojimodel.h"

namespace TWC {

EmojiModel::EmojiModel(QObject *parent)
    : QObject(parent)
{
}

} // namespace TWC

#include "moc_emojimodel.cpp"
