/*
 * Keeps the server's capabilities map and reads the file-locking announcement from it.
 */
#include "capabilities.h"

namespace TWC {

Capabilities::Capabilities(const QVariantMap &capabilities)
    : _capabilities(capabilities)
{
}

bool Capabilities::filesLockAvailable() const
{
    // "2.0" passes, while "0.9" or a missing entry fails.
    return _capabilities[QStringLiteral("files")].toMap()[QStringLiteral("locking")].toByteArray() >= "1.0";
}

} // namespace TWC
