/*
 * Appends log fragments to one QString. Text that needs no escaping is copied directly, and
 * everything else falls back to QDebug output, so the result matches a nospace QDebug.
 */
#include "discovery/debugtextbuilder.h"

#include <QDebug>

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>

namespace TWC {

namespace {
    // What QDebug writes unchanged between its quotes: printable ASCII other than the quote
    // and the backslash. Anything else takes QDebug's own escaping.
    template<typename Char>
    bool isPlain(Char c)
    {
        // Characters are compared by code unit; for a QString that is the UTF-16 value, so any
        // non-ASCII character takes the escaping path.
        const auto code = static_cast<unsigned>(c);
        return code >= 0x20 && code < 0x7f && code != '"' && code != '\\';
    }

    QString enumText(TundroEnums::ItemType type)
    {
        QString text;
        QDebug(&text).nospace() << type;
        return text;
    }
}

DebugTextBuilder &DebugTextBuilder::operator<<(const char *text)
{
    const auto length = qstrlen(text);
    // Pure 7-bit text is copied as Latin-1 with no decoding; a single byte of 0x80 or above makes
    // the whole string decode as UTF-8.
    if (std::all_of(text, text + length, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        _text += QLatin1String(text, static_cast<qsizetype>(length));
    } else {
        _text += QString::fromUtf8(text, static_cast<qsizetype>(length));
    }
    return *this;
}

DebugTextBuilder &DebugTextBuilder::operator<<(char c)
{
    // A char is added as a single Latin-1 unit, without quotes.
    _text += QLatin1Char(c);
    return *this;
}

DebugTextBuilder &DebugTextBuilder::operator<<(bool value)
{
    _text += value ? QLatin1String("true") : QLatin1String("false");
    return *this;
}

DebugTextBuilder &DebugTextBuilder::operator<<(const QString &text)
{
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return isPlain(c.unicode()); })) {
        _text += QLatin1Char('"');
        _text += text;
        _text += QLatin1Char('"');
    } else {
        QDebug(&_text).nospace() << text;
    }
    return *this;
}

DebugTextBuilder &DebugTextBuilder::operator<<(const QByteArray &bytes)
{
    if (std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return isPlain(static_cast<unsigned char>(c)); })) {
        _text += QLatin1Char('"');
        _text += QLatin1String(bytes);
        _text += QLatin1Char('"');
    } else {
        QDebug(&_text).nospace() << bytes;
    }
    return *this;
}

void DebugTextBuilder::appendNumber(qlonglong value)
{
    char digits[24];
    // 24 chars fit any 64-bit value: at most 19 digits plus a sign, or 20 digits unsigned.
    // to_chars writes no terminator, so the length comes from the returned end pointer.
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    _text += QLatin1String(digits, end - digits);
}

void DebugTextBuilder::appendNumber(qulonglong value)
{
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    _text += QLatin1String(digits, end - digits);
}

DebugTextBuilder &DebugTextBuilder::operator<<(TundroEnums::ItemType type)
{
    using namespace TundroEnums;
    // The texts for 0 through ItemTypeVirtualDirectory are rendered through QDebug once, on first
    // use; any other value is rendered on every call.
    static const std::array<QString, ItemTypeVirtualDirectory + 1> known = [] {
        std::array<QString, ItemTypeVirtualDirectory + 1> texts;
        for (int i = 0; i <= ItemTypeVirtualDirectory; ++i) {
            texts[i] = enumText(static_cast<ItemType>(i));
        }
        return texts;
    }();
    const auto index = static_cast<int>(type);
    if (index >= 0 && index < static_cast<int>(known.size())) {
        _text += known[index];
    } else {
        _text += enumText(type);
    }
    return *this;
}

DebugTextBuilder &DebugTextBuilder::operator<<(const RemotePermissions &permissions)
{
    // Permissions are written in their string form, quoted and escaped like any other QString.
    return *this << permissions.toString();
}

} // namespace TWC
