#pragma once

#include "tundroexport.h"
#include "vio/tundro_file_stat.h"

#include <QByteArray>
#include <QString>

#include <dirent.h>

#include <memory>

namespace TWC {

class Vfs;

// An open local directory.
struct tundro_vio_handle_t
{
    DIR *dh = nullptr;
    // The directory's path as the file system spells it.
    QByteArray path;
};

// These functions keep no state and may run on any thread; after a null or -1 result the
// caller reads errno, which is left as the failing system call set it.

// Opens a local directory; null when it cannot be opened.
TUNDRO_EXPORT tundro_vio_handle_t *tundro_vio_local_opendir(const QString &name);

// Closes a directory opened by tundro_vio_local_opendir and frees the handle; the result
// of closedir.
TUNDRO_EXPORT int tundro_vio_local_closedir(tundro_vio_handle_t *dhandle);

// The next entry of the directory ("." and ".." are skipped), or null at the end or on a
// read error (errno is 0 at the end). The vfs, when given, may turn placeholders into
// virtual-file types; checkPermissions asks for worldWritable.
TUNDRO_EXPORT std::unique_ptr<tundro_file_stat_t> tundro_vio_local_readdir(tundro_vio_handle_t *dhandle, Vfs *vfs,
    bool checkPermissions);

// Fills type, inode, modtime, size (and worldWritable when asked) for one local path
// without following a final symbolic link; 0 on success, -1 when it cannot be examined.
TUNDRO_EXPORT int tundro_vio_local_stat(const QString &uri, tundro_file_stat_t *buf, bool checkPermissions);

} // namespace TWC
