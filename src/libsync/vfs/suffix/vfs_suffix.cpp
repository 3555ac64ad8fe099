#include "vfs/suffix/vfs_suffix.h"

#include "asserts.h"
#include "filesystem/filesystem.h"
#include "filesystembase.h"
#include "item/syncfileitem.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "vfs/placeholderfile.h"
#include "vio/tundro_file_stat.h"

#include <QFileInfo>
#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcVfsSuffix, "vantory.sync.vfs.suffix", QtInfoMsg)

namespace {

    const QString suffix = QStringLiteral(".OstrivaDoduvozIred_virtual");
    const QByteArray suffixBytes = suffix.toUtf8();

} // namespace

VfsSuffix::VfsSuffix(QObject *parent)
    : Vfs(parent)
{
}

VfsSuffix::~VfsSuffix() = default;

Vfs::Mode VfsSuffix::mode() const
{
    return WithSuffix;
}

QString VfsSuffix::fileSuffix() const
{
    return suffix;
}

void VfsSuffix::stop()
{
}

void VfsSuffix::unregisterFolder()
{
}

void VfsSuffix::startImpl(const VfsSetupParams &params)
{
    // A record of a real file under a placeholder's name is left from a run that switched
    // modes half-way; discovery would take the placeholder for that file.
    if (!params.journal) {
        return;
    }
    QList<QByteArray> stale;
    const bool ok = params.journal->getFilesBelowPath(QByteArray(), [&stale](const SyncJournalFileRecord &record) {
        if (!record.isVirtualFile() && record._path.endsWith(suffixBytes)) {
            stale.append(record._path);
        }
    });
    if (!ok) {
        qCWarning(lcVfsSuffix) << "Could not get files below path \"\" from local DB";
    }
    for (const auto &path : std::as_const(stale)) {
        if (!params.journal->deleteFileRecord(QString::fromUtf8(path), false)) {
            qCWarning(lcVfsSuffix) << "Failed to delete file record from local DB" << path;
        }
    }
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsSuffix::updateMetadata(const SyncFileItem &item,
    const QString &filePath, const QString &replacesFile)
{
    Q_UNUSED(replacesFile);
    if (item._modtime <= 0) {
        return {tr("Error updating metadata due to invalid modification time")};
    }
    qCDebug(lcVfsSuffix) << "setModTime" << filePath << item._modtime;
    FileSystem::setModTime(filePath, item._modtime);
    return ConvertToPlaceholderResult::Ok;
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsSuffix::updatePlaceholderMarkInSync(const QString &, const SyncFileItem &)
{
    return QString();
}

Result<void, QString> VfsSuffix::createPlaceholder(const SyncFileItem &item)
{
    if (item._modtime <= 0) {
        return {tr("Error updating metadata due to invalid modification time")};
    }
    const QString fn = params().localFolderPath + item._file;
    if (!fn.endsWith(suffix)) {
        TWC_ASSERT_X(false, "vfs file isn't ending with suffix");
        return QStringLiteral("vfs file isn't ending with suffix");
    }
    // Anything larger than a placeholder is somebody's content, whatever its name.
    const QFileInfo existing(fn);
    if (existing.exists() && existing.size() > 1) {
        return QStringLiteral("Cannot create a placeholder because a file with the placeholder name already exist");
    }
    qCDebug(lcVfsSuffix) << "setModTime" << fn << item._modtime;
    return PlaceholderFile::write(fn, item._modtime);
}

Result<void, QString> VfsSuffix::createPlaceholders(const QList<SyncFileItemPtr> &items)
{
    for (const auto &item : items) {
        const auto result = createPlaceholder(*item);
        if (!result) {
            return result;
        }
    }
    return {};
}

Result<void, QString> VfsSuffix::dehydratePlaceholder(const SyncFileItem &item)
{
    // The placeholder comes first: when it cannot be made, the downloaded file stays.
    SyncFileItem virtualItem(item);
    virtualItem._file = item._renameTarget;
    const auto created = createPlaceholder(virtualItem);
    if (!created) {
        return created;
    }

    if (item._file != item._renameTarget) {
        FileSystem::remove(params().localFolderPath + item._file);
    }

    // An explicit pin state goes with the file to its new name.
    const auto pin = params().journal->internalPinStates().rawForPath(item._file.toUtf8());
    if (pin && *pin != PinState::Inherited) {
        setPinState(item._renameTarget, *pin);
        setPinState(item._file, PinState::Inherited);
    }

    // Dehydrating a file contradicts "always local": the user chose otherwise for it.
    const auto effective = pinState(item._renameTarget);
    if (effective && *effective == PinState::AlwaysLocal) {
        setPinState(item._renameTarget, PinState::Unspecified);
    }
    return {};
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsSuffix::convertToPlaceholder(const QString &, const SyncFileItem &,
    const QString &, UpdateMetadataTypes)
{
    // Nothing to convert: a file of this mode is either a placeholder by name or a plain file.
    return ConvertToPlaceholderResult::Ok;
}

bool VfsSuffix::isDehydratedPlaceholder(const QString &filePath)
{
    if (!filePath.endsWith(suffix)) {
        return false;
    }
    const QFileInfo info(filePath);
    return FileSystem::fileExists(filePath, info) && info.size() == 1;
}

bool VfsSuffix::statTypeVirtualFile(tundro_file_stat_s *stat, void *)
{
    // A folder is never a placeholder, whatever its name: taking it for one would let the
    // sync treat its contents as a single file.
    if (stat->type == ItemTypeDirectory) {
        return false;
    }
    if (stat->path.endsWith(suffixBytes)) {
        stat->type = ItemTypeVirtualFile;
        return true;
    }
    return false;
}

bool VfsSuffix::setPinState(const QString &folderPath, PinState state)
{
    qCDebug(lcVfsSuffix) << "setPinState" << folderPath << state;
    return setPinStateInDb(folderPath, state);
}

Optional<PinState> VfsSuffix::pinState(const QString &folderPath)
{
    return pinStateInDb(folderPath);
}

Vfs::AvailabilityResult VfsSuffix::availability(const QString &folderPath, AvailabilityRecursivity)
{
    return availabilityInDb(folderPath);
}

void VfsSuffix::fileStatusChanged(const QString &, SyncFileStatus)
{
}

} // namespace TWC

#include "moc_vfs_suffix.cpp"
