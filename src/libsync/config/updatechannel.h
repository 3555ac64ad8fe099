#pragma once

#include "twcsynclib.h"

#include <QList>
#include <QString>

#include <compare>

// The stream of releases the client follows. Lives outside TWC: the settings file, the
// account and the account manager all pass it around as a plain value.
class TWC_SYNC_EXPORT UpdateChannel
{
public:
    // Numeric order is the order of stability.
    enum class ChannelName {
        Invalid = 0,
        Daily = 1,
        Beta = 2,
        Stable = 3,
        Enterprise = 4,
    };

    UpdateChannel(ChannelName name = ChannelName::Invalid);

    ChannelName channelName() const { return _name; }
    bool isValid() const { return _name != ChannelName::Invalid; }
    QString toString() const;

    static UpdateChannel fromString(const QString &text);
    static UpdateChannel mostStable(const UpdateChannel &a, const UpdateChannel &b);

    static const QList<UpdateChannel> &defaultUpdateChannelList();
    static const UpdateChannel &defaultUpdateChannel();
    static const QList<UpdateChannel> &enterpriseUpdateChannelsList();
    static const UpdateChannel &defaultEnterpriseChannel();

    friend std::strong_ordering operator<=>(const UpdateChannel &a, const UpdateChannel &b)
    {
        return static_cast<int>(a._name) <=> static_cast<int>(b._name);
    }
    friend bool operator==(const UpdateChannel &a, const UpdateChannel &b) { return a._name == b._name; }

    static const UpdateChannel Invalid;
    static const UpdateChannel Daily;
    static const UpdateChannel Beta;
    static const UpdateChannel Stable;
    static const UpdateChannel Enterprise;

private:
    ChannelName _name;
};
