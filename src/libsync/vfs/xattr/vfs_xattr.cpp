#include "vfs/xattr/vfs_xattr.h"

#include "filesystem/filesystem.h"
#include "filesystembase.h"
#include "item/syncfileitem.h"
#include "vfs/placeholderfile.h"
#include "vfs/xattr/xattrwrapper.h"
#include "vio/tundro_file_stat.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcVfsXAttr, "vantory.sync.vfs.xattr", QtInfoMsg)

namespace {

    // A marked file holding more than the placeholder's blank got its content from a program
    // that wrote into the placeholder in place: that content is the user's, never a placeholder.
    bool isMarkedPlaceholder(const QString &path, qint64 size)
    {
        return size == 1 && XAttrWrapper::hasVantoryPlaceholderAttributes(path);
    }

    Result<void, QString> writeMarkedPlaceholder(const QString &path, qint64 mtime)
    {
        return PlaceholderFile::write(path, mtime, &XAttrWrapper::addVantoryPlaceholderAttributes);
    }

} // namespace

VfsXAttr::VfsXAttr(QObject *parent)
    : Vfs(parent)
{
}

VfsXAttr::~VfsXAttr() = default;

Vfs::Mode VfsXAttr::mode() const
{
    return XAttr;
}

QString VfsXAttr::fileSuffix() const
{
    return {};
}

void VfsXAttr::stop()
{
}

void VfsXAttr::unregisterFolder()
{
}

void VfsXAttr::startImpl(const VfsSetupParams &)
{
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsXAttr::updateMetadata(const SyncFileItem &item,
    const QString &filePath, const QString &replacesFile)
{
    Q_UNUSED(replacesFile);
    if (item._modtime <= 0) {
        return {tr("Error updating metadata due to invalid modification time")};
    }
    qCDebug(lcVfsXAttr) << "setModTime" << filePath << item._modtime;
    FileSystem::setModTime(filePath, item._modtime);
    return ConvertToPlaceholderResult::Ok;
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsXAttr::updatePlaceholderMarkInSync(const QString &, const SyncFileItem &)
{
    return QString();
}

Result<void, QString> VfsXAttr::createPlaceholder(const SyncFileItem &item)
{
    if (item._modtime <= 0) {
        return {tr("Error updating metadata due to invalid modification time")};
    }
    const QString path = params().localFolderPath + item._file;
    // Only an empty file or a placeholder of ours may give way to a new placeholder: any
    // other file at the name holds content that exists nowhere else.
    const QFileInfo existing(path);
    if (existing.exists() && existing.size() > 0 && !isMarkedPlaceholder(path, existing.size())) {
        return QStringLiteral("Cannot create a placeholder because a file with the placeholder name already exist");
    }
    qCDebug(lcVfsXAttr) << "setModTime" << path << item._modtime;
    return writeMarkedPlaceholder(path, item._modtime);
}

Result<void, QString> VfsXAttr::createPlaceholders(const QList<SyncFileItemPtr> &items)
{
    for (const auto &item : items) {
        const auto result = createPlaceholder(*item);
        if (!result) {
            return result;
        }
    }
    return {};
}

Result<void, QString> VfsXAttr::dehydratePlaceholder(const SyncFileItem &item)
{
    if (item._modtime <= 0) {
        return {tr("Error updating metadata due to invalid modification time")};
    }
    const QString path = params().localFolderPath + item._file;
    if (!QFileInfo::exists(path)) {
        return QStringLiteral("Couldn't remove the original file to dehydrate");
    }
    // The placeholder replaces the content in one rename: until then the content stays, and
    // a failure before leaves it where it was.
    const auto written = writeMarkedPlaceholder(path, item._modtime);
    if (!written) {
        qCWarning(lcVfsXAttr) << "Could not dehydrate" << item._file << written.error();
        return written;
    }

    // Dehydrating a file contradicts "always local": the user chose otherwise for it.
    const auto pin = pinState(item._file);
    if (pin && *pin == PinState::AlwaysLocal) {
        setPinState(item._file, PinState::Unspecified);
    }
    return {};
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsXAttr::convertToPlaceholder(const QString &, const SyncFileItem &,
    const QString &, UpdateMetadataTypes)
{
    // A downloaded file is a plain file in this mode: there is nothing to convert.
    return ConvertToPlaceholderResult::Ok;
}

bool VfsXAttr::isDehydratedPlaceholder(const QString &filePath)
{
    const QFileInfo info(filePath);
    return info.exists() && isMarkedPlaceholder(filePath, info.size());
}

bool VfsXAttr::statTypeVirtualFile(tundro_file_stat_s *stat, void *statData)
{
    // Folders and links are never placeholders (the attribute would be read through a link).
    if (stat->type != ItemTypeFile) {
        return false;
    }
    const auto *directory = static_cast<const QByteArray *>(statData);
    const QByteArray fullPath = *directory + '/' + stat->path;
    const QString localFolder = params().localFolderPath;
    const QString path = QString::fromUtf8(fullPath);
    const auto pin = pinState(path.mid(localFolder.size()));

    if (isMarkedPlaceholder(QFile::decodeName(fullPath), stat->size)) {
        stat->type = pin && *pin == PinState::AlwaysLocal ? ItemTypeVirtualFileDownload : ItemTypeVirtualFile;
        return true;
    }
    if (pin && *pin == PinState::OnlineOnly) {
        stat->type = ItemTypeVirtualFileDehydration;
        return true;
    }
    return false;
}

bool VfsXAttr::setPinState(const QString &folderPath, PinState state)
{
    qCDebug(lcVfsXAttr) << "setPinState" << folderPath << state;
    return setPinStateInDb(folderPath, state);
}

Optional<PinState> VfsXAttr::pinState(const QString &folderPath)
{
    return pinStateInDb(folderPath);
}

Vfs::AvailabilityResult VfsXAttr::availability(const QString &folderPath, AvailabilityRecursivity)
{
    return availabilityInDb(folderPath);
}

void VfsXAttr::fileStatusChanged(const QString &, SyncFileStatus)
{
}

} // namespace TWC

#include "moc_vfs_xattr.cpp"
