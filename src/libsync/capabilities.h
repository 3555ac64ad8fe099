#pragma once

#include "twcsynclib.h"

#include <QVariantMap>

namespace TWC {

// The client's read-only view of what the server announces about itself. A plain value
// built from the "capabilities" object of the server's OCS reply.
class TWC_SYNC_EXPORT Capabilities
{
public:
    explicit Capabilities(const QVariantMap &capabilities);

    // "files" -> "locking" compared as text with "1.0".
    bool filesLockAvailable() const;

private:
    QVariantMap _capabilities;
};

} // namespace TWC
