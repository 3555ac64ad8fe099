#pragma once

#include "tundroexport.h"

#include <QObject>

// Values are stored in the journal and travel in queued signals: never renumber. The enums have
// a fixed underlying type so that a number read back that names none of them stays a valid
// value, which readers then report as unknown; unsigned, the type the compiler chose before,
// so that the bit-fields holding them keep every value.
namespace TundroEnums {
Q_NAMESPACE_EXPORT(TUNDRO_EXPORT)

enum ItemType : unsigned {
    ItemTypeFile = 0,
    ItemTypeSoftLink = 1,
    ItemTypeDirectory = 2,
    ItemTypeSkip = 3,
    ItemTypeVirtualFile = 4,
    ItemTypeVirtualFileDownload = 5,
    ItemTypeVirtualFileDehydration = 6,
    ItemTypeVirtualDirectory = 7,
};
Q_ENUM_NS(ItemType)

enum SyncInstructions : unsigned {
    TUNDRO_INSTRUCTION_NONE = 0,
    TUNDRO_INSTRUCTION_EVAL = 1 << 0,
    TUNDRO_INSTRUCTION_REMOVE = 1 << 1,
    TUNDRO_INSTRUCTION_RENAME = 1 << 2,
    TUNDRO_INSTRUCTION_EVAL_RENAME = 1 << 11,
    TUNDRO_INSTRUCTION_NEW = 1 << 3,
    TUNDRO_INSTRUCTION_CONFLICT = 1 << 4,
    TUNDRO_INSTRUCTION_IGNORE = 1 << 5,
    TUNDRO_INSTRUCTION_SYNC = 1 << 6,
    TUNDRO_INSTRUCTION_STAT_ERROR = 1 << 7,
    TUNDRO_INSTRUCTION_ERROR = 1 << 8,
    TUNDRO_INSTRUCTION_TYPE_CHANGE = 1 << 9,
    TUNDRO_INSTRUCTION_UPDATE_METADATA = 1 << 10,
    TUNDRO_INSTRUCTION_CASE_CLASH_CONFLICT = 1 << 12,
    TUNDRO_INSTRUCTION_UPDATE_VFS_METADATA = 1 << 13,
    TUNDRO_INSTRUCTION_UPDATE_ENCRYPTION_METADATA = 1 << 14,
};
Q_ENUM_NS(SyncInstructions)

enum tundro_status_codes_e {
    TUNDRO_STATUS_OK = 0,
    TUNDRO_STATUS_ERROR = 1024,
    TUNDRO_STATUS_UNSUCCESSFUL,
    TUNDRO_STATUS_STATEDB_LOAD_ERROR,
    TUNDRO_STATUS_UPDATE_ERROR,
    TUNDRO_STATUS_TIMEOUT,
    TUNDRO_STATUS_HTTP_ERROR,
    TUNDRO_STATUS_PERMISSION_DENIED,
    TUNDRO_STATUS_NOT_FOUND,
    TUNDRO_STATUS_FILE_EXISTS,
    TUNDRO_STATUS_OUT_OF_SPACE,
    TUNDRO_STATUS_SERVICE_UNAVAILABLE,
    TUNDRO_STATUS_STORAGE_UNAVAILABLE,
    TUNDRO_STATUS_FILE_SIZE_ERROR,
    TUNDRO_STATUS_OPENDIR_ERROR,
    TUNDRO_STATUS_READDIR_ERROR,
    TUNDRO_STATUS_OPEN_ERROR,
    TUNDRO_STATUS_ABORTED,
    TUNDRO_STATUS_INDIVIDUAL_IS_SYMLINK,
    TUNDRO_STATUS_INDIVIDUAL_IGNORE_LIST,
    TUNDRO_STATUS_INDIVIDUAL_IS_INVALID_CHARS,
    TUNDRO_STATUS_INDIVIDUAL_TRAILING_SPACE,
    TUNDRO_STATUS_INDIVIDUAL_EXCLUDE_LONG_FILENAME,
    TUNDRO_STATUS_INDIVIDUAL_EXCLUDE_HIDDEN,
    TUNDRO_STATUS_INVALID_CHARACTERS,
    TUNDRO_STATUS_INDIVIDUAL_STAT_FAILED,
    TUNDRO_STATUS_FORBIDDEN,
    TUNDRO_STATUS_INDIVIDUAL_TOO_DEEP,
    TUNDRO_STATUS_INDIVIDUAL_IS_CONFLICT_FILE,
    TUNDRO_STATUS_INDIVIDUAL_CANNOT_ENCODE,
};
Q_ENUM_NS(tundro_status_codes_e)

} // namespace TundroEnums

using ItemType = TundroEnums::ItemType;
using SyncInstructions = TundroEnums::SyncInstructions;
using tundro_status_codes_e = TundroEnums::tundro_status_codes_e;
using TundroEnums::ItemTypeFile;
using TundroEnums::ItemTypeSoftLink;
using TundroEnums::ItemTypeDirectory;
using TundroEnums::ItemTypeSkip;
using TundroEnums::ItemTypeVirtualFile;
using TundroEnums::ItemTypeVirtualFileDownload;
using TundroEnums::ItemTypeVirtualFileDehydration;
using TundroEnums::ItemTypeVirtualDirectory;
