#pragma once

#include "remotepermissions.h"
#include "tundroenums.h"

#include <QByteArray>

#include <cstdint>
#include <memory>

namespace TWC {

// One directory entry as the local reader and discovery see it. The reader fills the
// name, type, inode, size, modification time and, on request, worldWritable; discovery
// fills the rest for entries that come from the server or the journal.
struct tundro_file_stat_s
{
    int64_t modtime = 0;
    int64_t size = 0;
    uint64_t inode = 0;

    RemotePermissions remotePerm;
    ItemType type : 4 = ItemTypeSkip;
    bool childModified : 1 = false;
    bool hasIgnoredFiles : 1 = false;
    bool isHidden : 1 = false;
    bool isE2eEncrypted : 1 = false;
    bool isMetadataMissing : 1 = false;
    bool worldWritable : 1 = false;

    QByteArray path;
    QByteArray renamePath;
    QByteArray etag;
    QByteArray fileId;
    QByteArray directDownloadUrl;
    QByteArray directDownloadCookies;
    // The full on-disk path of an entry whose name could not be decoded at all.
    QByteArray undecodedName;
    QByteArray checksumHeader;
    QByteArray e2eMangledName;

    int32_t instruction = 0;
    int32_t errorStatus = 0;
};

using tundro_file_stat_t = tundro_file_stat_s;
using tundro_file_stat_ptr = std::unique_ptr<tundro_file_stat_t>;

} // namespace TWC
