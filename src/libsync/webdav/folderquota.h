#pragma once

#include "twcsynclib.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <cstdint>

namespace TWC {

// The quota of one server folder; -1 where it is unknown.
struct TWC_SYNC_EXPORT FolderQuota
{
    Q_GADGET
public:
    int64_t bytesUsed = -1;
    int64_t bytesAvailable = -1;

    // Whether the entry being checked has a server entry, so that the cached quota of the
    // listed folder may be used.
    enum ServerEntry {
        Invalid = 0,
        Valid = 1,
    };
    Q_ENUM(ServerEntry)

    static const QString usedBytesC;
    static const QString availableBytesC;
};

} // namespace TWC

Q_DECLARE_METATYPE(TWC::FolderQuota)
