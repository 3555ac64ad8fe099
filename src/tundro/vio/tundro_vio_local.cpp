#include "vio/tundro_vio_local.h"

#include "vfs.h"

#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace TWC {

Q_LOGGING_CATEGORY(lcTundroVioLocal, "vantory.sync.tundro.vio_local", QtInfoMsg)

namespace {

    ItemType itemTypeFromMode(mode_t mode)
    {
        if (S_ISDIR(mode)) {
            return ItemTypeDirectory;
        }
        if (S_ISREG(mode)) {
            return ItemTypeFile;
        }
        // A socket, a pipe or a device cannot be synced any more than a link; all are
        // reported as links so that discovery treats them alike (and says so).
        if (S_ISLNK(mode) || S_ISSOCK(mode) || S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode)) {
            return ItemTypeSoftLink;
        }
        return ItemTypeSkip;
    }

    void fillFromStat(const struct stat &sb, tundro_file_stat_t *buf, bool checkPermissions)
    {
        buf->type = itemTypeFromMode(sb.st_mode);
        buf->inode = sb.st_ino;
        buf->modtime = sb.st_mtim.tv_sec;
        buf->size = sb.st_size;
        if (checkPermissions) {
            buf->worldWritable = (sb.st_mode & S_IWOTH) != 0;
        }
    }

} // namespace

tundro_vio_handle_t *tundro_vio_local_opendir(const QString &name)
{
    QByteArray path = QFile::encodeName(name);
    DIR *dh = opendir(path.constData());
    if (!dh) {
        return nullptr;
    }
    return new tundro_vio_handle_t{dh, std::move(path)};
}

int tundro_vio_local_closedir(tundro_vio_handle_t *dhandle)
{
    TWC_ASSERT(dhandle);
    const int rc = closedir(dhandle->dh);
    delete dhandle;
    return rc;
}

std::unique_ptr<tundro_file_stat_t> tundro_vio_local_readdir(tundro_vio_handle_t *handle, Vfs *vfs, bool checkPermissions)
{
    struct dirent *dirent = nullptr;
    do {
        // The examination of an earlier entry may have left errno set; the caller tells
        // the end of the directory from a read error by errno being zero.
        errno = 0;
        dirent = readdir(handle->dh);
        if (!dirent) {
            return {};
        }
    } while (qstrcmp(dirent->d_name, ".") == 0 || qstrcmp(dirent->d_name, "..") == 0);

    auto fileStat = std::make_unique<tundro_file_stat_t>();
    // File names are UTF-8 here, so decoding and encoding again gives a valid name back
    // unchanged. An invalid one is delivered as it is: turned into replacement characters it
    // would pass discovery's check and stand for a file of another name.
    const char *name = dirent->d_name;
    fileStat->path = QByteArray(name, static_cast<qsizetype>(strlen(name)));

    if (fileStat->path.isNull()) {
        fileStat->undecodedName = handle->path + '/' + QByteArray(dirent->d_name);
        qCWarning(lcTundroVioLocal) << "Invalid characters in file/directory name, please rename:" << dirent->d_name
                                    << handle->path;
    }

    switch (dirent->d_type) {
    case DT_DIR:
        fileStat->type = ItemTypeDirectory;
        break;
    case DT_REG:
        fileStat->type = ItemTypeFile;
        break;
    default:
        break;
    }

    if (fileStat->path.isNull()) {
        return fileStat;
    }

    // Relative to the open directory: the same entry as handle->path + "/" + name, without
    // walking the whole path again.
    struct stat sb;
    if (fstatat(dirfd(handle->dh), dirent->d_name, &sb, AT_SYMLINK_NOFOLLOW) == 0) {
        fillFromStat(sb, fileStat.get(), checkPermissions);
    } else {
        // Gone or unreadable since it was listed; discovery decides what that means.
        fileStat->type = ItemTypeSkip;
    }

    if (vfs) {
        vfs->statTypeVirtualFile(fileStat.get(), &handle->path);
    }
    return fileStat;
}

int tundro_vio_local_stat(const QString &uri, tundro_file_stat_t *buf, bool checkPermissions)
{
    struct stat sb;
    if (lstat(QFile::encodeName(uri).constData(), &sb) < 0) {
        return -1;
    }
    fillFromStat(sb, buf, checkPermissions);
    return 0;
}

} // namespace TWC
