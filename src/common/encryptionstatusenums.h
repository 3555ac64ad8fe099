#pragma once

#include "tundroexport.h"

#include <QObject>

namespace TWC {
namespace EncryptionStatusEnums {
    Q_NAMESPACE_EXPORT(TUNDRO_EXPORT)

    // As the synchronisation uses it.
    enum class ItemEncryptionStatus {
        NotEncrypted = 0,
        Encrypted = 1,
        EncryptedMigratedV1_2 = 2,
        EncryptedMigratedV2_0 = 3,
    };
    Q_ENUM_NS(ItemEncryptionStatus)

    // As the journal stores it: one more value at 2, so the two differ from 2 on.
    enum class JournalDbEncryptionStatus {
        NotEncrypted = 0,
        Encrypted = 1,
        EncryptedMigratedV1_2Invalid = 2,
        EncryptedMigratedV1_2 = 3,
        EncryptedMigratedV2_0 = 4,
    };
    Q_ENUM_NS(JournalDbEncryptionStatus)
}
} // namespace TWC
