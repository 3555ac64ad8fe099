/*
 * Maps each update channel to its text name and back, and defines the channel constants, the
 * comparison helper and the fixed channel lists. Both lookup tables are function-local statics
 * built on first use. The constants below are built by calling fromString during static
 * initialisation, and this is why they never read an unbuilt table. The text-to-name table is
 * derived from the name-to-text one.
 */
#include "config/updatechannel.h"

#include <QHash>
#include <QMap>

namespace {

const QMap<UpdateChannel::ChannelName, QString> &namesToText()
{
    static const QMap<UpdateChannel::ChannelName, QString> map {
        { UpdateChannel::ChannelName::Invalid, QStringLiteral("invalid") },
        { UpdateChannel::ChannelName::Daily, QStringLiteral("daily") },
        { UpdateChannel::ChannelName::Beta, QStringLiteral("beta") },
        { UpdateChannel::ChannelName::Stable, QStringLiteral("stable") },
        { UpdateChannel::ChannelName::Enterprise, QStringLiteral("enterprise") },
    };
    return map;
}

const QHash<QString, UpdateChannel::ChannelName> &textToNames()
{
    static const QHash<QString, UpdateChannel::ChannelName> map = [] {
        QHash<QString, UpdateChannel::ChannelName> reverse;
        const auto &forward = namesToText();
        for (auto it = forward.cbegin(); it != forward.cend(); ++it) {
            reverse.insert(it.value(), it.key());
        }
        return reverse;
    }();
    return map;
}

} // namespace

// Built from their names at load time, so the text table is the single source of truth.
const UpdateChannel UpdateChannel::Invalid = UpdateChannel::fromString(QStringLiteral("invalid"));
const UpdateChannel UpdateChannel::Daily = UpdateChannel::fromString(QStringLiteral("daily"));
const UpdateChannel UpdateChannel::Beta = UpdateChannel::fromString(QStringLiteral("beta"));
const UpdateChannel UpdateChannel::Stable = UpdateChannel::fromString(QStringLiteral("stable"));
const UpdateChannel UpdateChannel::Enterprise = UpdateChannel::fromString(QStringLiteral("enterprise"));

UpdateChannel::UpdateChannel(ChannelName name)
    : _name(name)
{
}

QString UpdateChannel::toString() const
{
    // A value missing from the table gives an empty string.
    return namesToText().value(_name);
}

UpdateChannel UpdateChannel::fromString(const QString &text)
{
    // Lookup is exact and case-sensitive: "Stable" or an unknown word yields Invalid.
    return UpdateChannel(textToNames().value(text, ChannelName::Invalid));
}

UpdateChannel UpdateChannel::mostStable(const UpdateChannel &a, const UpdateChannel &b)
{
    // The higher enum value wins and a tie keeps a: (Beta, Stable) gives Stable, and (Stable,
    // Enterprise) gives Enterprise.
    return b > a ? b : a;
}

const QList<UpdateChannel> &UpdateChannel::defaultUpdateChannelList()
{
    static const QList<UpdateChannel> list { Stable, Beta, Daily };
    return list;
}

const UpdateChannel &UpdateChannel::defaultUpdateChannel()
{
    static const UpdateChannel channel = Stable;
    return channel;
}

const QList<UpdateChannel> &UpdateChannel::enterpriseUpdateChannelsList()
{
    static const QList<UpdateChannel> list { Stable, Enterprise };
    return list;
}

const UpdateChannel &UpdateChannel::defaultEnterpriseChannel()
{
    static const UpdateChannel channel = Enterprise;
    return channel;
}
