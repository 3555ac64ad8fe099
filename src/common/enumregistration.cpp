#include "encryptionstatusenums.h"
#include "pinstate.h"
#include "syncfileitemenums.h"
#include "tundroenums.h"

#include <QMetaType>

namespace {

// Registered by name when the core library is loaded, so that queued signals and
// lookups by name work before any code has used the types.
const bool registered = [] {
    qRegisterMetaType<TundroEnums::ItemType>();
    qRegisterMetaType<TundroEnums::SyncInstructions>();
    qRegisterMetaType<TundroEnums::tundro_status_codes_e>();
    qRegisterMetaType<TWC::PinState>();
    qRegisterMetaType<TWC::VfsItemAvailability>();
    qRegisterMetaType<TWC::SyncFileItemEnums::LockStatus>();
    qRegisterMetaType<TWC::SyncFileItemEnums::LockOwnerType>();
    qRegisterMetaType<TWC::EncryptionStatusEnums::ItemEncryptionStatus>();
    qRegisterMetaType<TWC::EncryptionStatusEnums::JournalDbEncryptionStatus>();
    return true;
}();

}

#include "moc_encryptionstatusenums.cpp"
#include "moc_pinstate.cpp"
#include "moc_syncfileitemenums.cpp"
#include "moc_tundroenums.cpp"
