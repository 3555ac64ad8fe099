#include "userstatus/emoji.h"

namespace TWC {

Emoji::Emoji(QString unicode, QString shortname, bool isCustom)
    : unicode(std::move(unicode))
    , shortname(std::move(shortname))
    , isCustom(isCustom)
{
}

QDataStream &operator<<(QDataStream &stream, const Emoji &emoji)
{
    return stream << emoji.unicode << emoji.shortname;
}

QDataStream &operator>>(QDataStream &stream, Emoji &emoji)
{
    stream >> emoji.unicode >> emoji.shortname;
    emoji.isCustom = emoji.unicode.startsWith(QLatin1String("image://"));
    return stream;
}

} // namespace TWC

#include "moc_emoji.cpp"
