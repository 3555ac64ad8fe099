#pragma once

#include "remotepermissions.h"
#include "tundroenums.h"
#include "twcsynclib.h"

#include <QByteArray>
#include <QString>

#include <type_traits>
#include <utility>

namespace TWC {

// Writes values into a string exactly as a QDebug in nospace mode would (strings quoted
// and escaped, enums with their scope), without a QDebug stream per value. Discovery builds
// one such line for every entry it sees, so the stream's cost showed in large folders.
class TWC_SYNC_EXPORT DebugTextBuilder
{
public:
    DebugTextBuilder &operator<<(const char *text);
    DebugTextBuilder &operator<<(char c);
    DebugTextBuilder &operator<<(bool value);
    DebugTextBuilder &operator<<(const QString &text);
    DebugTextBuilder &operator<<(const QByteArray &bytes);
    DebugTextBuilder &operator<<(TundroEnums::ItemType type);
    DebugTextBuilder &operator<<(const RemotePermissions &permissions);

    template<typename Integer,
        std::enable_if_t<std::is_integral_v<Integer> && !std::is_same_v<Integer, bool> && !std::is_same_v<Integer, char>,
            bool> = true>
    DebugTextBuilder &operator<<(Integer value)
    {
        if constexpr (std::is_signed_v<Integer>) {
            appendNumber(static_cast<qlonglong>(value));
        } else {
            appendNumber(static_cast<qulonglong>(value));
        }
        return *this;
    }

    DebugTextBuilder() { _text.reserve(512); }

    // Items keep the text for the whole run: no spare capacity.
    [[nodiscard]] QString take()
    {
        _text.squeeze();
        return std::move(_text);
    }

private:
    void appendNumber(qlonglong value);
    void appendNumber(qulonglong value);

    QString _text;
};

} // namespace TWC
