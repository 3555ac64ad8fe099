/*
 * Two scoped enumerations, one for whether an item is locked and one for what kind of owner holds
 * the lock, registered with Qt's meta-object system.
 */
#pragma once

#include "tundroexport.h"

#include <QObject>

namespace TWC {
namespace SyncFileItemEnums {
    Q_NAMESPACE_EXPORT(TUNDRO_EXPORT)

    enum class LockStatus {
        UnlockedItem = 0,
        LockedItem = 1,
    };
    Q_ENUM_NS(LockStatus)

    enum class LockOwnerType {
        UserLock = 0,
        AppLock = 1,
        TokenLock = 2,
    };
    Q_ENUM_NS(LockOwnerType)
}
} // namespace TWC
