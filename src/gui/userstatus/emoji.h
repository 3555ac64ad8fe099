#pragma once

#include <QDataStream>
#include <QMetaType>
#include <QString>

namespace TWC {

// One emoji of the picker: its text, its short name (":grinning:") and whether it came from a
// stored history as an image reference rather than text. Travels inside QVariants: in the
// built-in lists, the picker's model and the stored history.
class Emoji
{
    Q_GADGET
    Q_PROPERTY(QString unicode MEMBER unicode)
    Q_PROPERTY(QString shortname MEMBER shortname)
    Q_PROPERTY(bool isCustom MEMBER isCustom)

public:
    Emoji() = default;
    Emoji(QString unicode, QString shortname, bool isCustom = false);

    QString unicode;
    QString shortname;
    bool isCustom = false;
};

// Only the two strings are stored; a read record is custom when its text names an image.
QDataStream &operator<<(QDataStream &stream, const Emoji &emoji);
QDataStream &operator>>(QDataStream &stream, Emoji &emoji);

} // namespace TWC

Q_DECLARE_METATYPE(TWC::Emoji)
