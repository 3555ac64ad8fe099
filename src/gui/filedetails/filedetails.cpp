/*
 * Loads what the file-details page shows for one local path. setLocalPath watches the file, finds
 * its synchronised folder and journal record, takes the lock state and the account's sharing
 * capability, and builds a tag model for the file's server path. A file-system change only
 * refreshes the cached file info and emits fileChanged again. A timer that runs only while the
 * lock state says locked recomputes the lock text. Every relative text counts from the clock,
 * which is UTC now unless replaced.
 */
#include "filedetails/filedetails.h"

#include "accounts/accountstate.h"
#include "filedetails/filetagmodel.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "vfs.h"

#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcFileDetails, "vantory.gui.filedetails", QtInfoMsg)

namespace {
    // The lock text shows whole minutes, so a 6 s refresh keeps it at most a few seconds behind.
    constexpr int lockRefreshIntervalMs = 6000;
}

FileDetails::FileDetails(QObject *parent)
    : QObject(parent)
{
    _filelockStateUpdateTimer.setParent(this);
    _filelockStateUpdateTimer.setObjectName(QStringLiteral("lockTimer"));
    _filelockStateUpdateTimer.setInterval(lockRefreshIntervalMs);
    _filelockStateUpdateTimer.callOnTimeout(this, &FileDetails::updateLockExpireString);
    connect(&_fileWatcher, &QFileSystemWatcher::fileChanged, this, &FileDetails::refreshFileDetails);
}

FileDetails::~FileDetails() = default;

void FileDetails::setLocalPath(const QString &localPath)
{
    // An empty path is ignored, so the previous file stays loaded and watched.
    if (localPath.isEmpty()) {
        return;
    }
    // Stop watching the old file first, or its changes would keep refreshing this page.
    if (!_localPath.isEmpty()) {
        _fileWatcher.removePath(_localPath);
    }
    _localPath = localPath;
    _fileInfo = QFileInfo(_localPath);
    _fileWatcher.addPath(_localPath);
    emit localPathChanged();
    emit isFolderChanged();

    // Without a folder manager or a matching sync folder the method returns early. The previous
    // record, lock state, tag model and sharing flag are left as they were.
    _folder = FolderMan::instance() ? FolderMan::instance()->folderForPath(_localPath) : nullptr;
    if (!_folder) {
        qCWarning(lcFileDetails) << "No folder found for path:" << _localPath << "will not load file details.";
        return;
    }

    // The journal is keyed by the path relative to the folder root; the +1 skips the separator.
    // With a root of /home/u/Sync and no trailing slash, /home/u/Sync/a/b.txt gives a/b.txt.
    const auto relativePath = _localPath.mid(_folder->cleanPath().size() + 1);
    // Cleared first so a failed lookup leaves an empty record rather than the previous file's,
    // because its lock state is read just below.
    _fileRecord = SyncJournalFileRecord();
    _fileRecordValid = _folder->journalDb().getFileRecord(relativePath, &_fileRecord) && _fileRecord.isValid();
    if (!_fileRecordValid) {
        qCWarning(lcFileDetails) << "Invalid file record for path:" << _localPath << "will not load file details.";
    }

    _filelockState = _fileRecord._lockstate;
    updateLockExpireString();

    // A missing account state or account stops here. The lock text is already set, but the sharing
    // flag and tag model are not updated and fileChanged is not emitted.
    const auto accountState = _folder->accountState();
    if (!accountState) {
        qCWarning(lcFileDetails) << "No account state found for path:" << _localPath << "will not correctly load file details.";
        return;
    }
    const auto account = accountState->account();
    if (!account) {
        qCWarning(lcFileDetails) << "No account found for path:" << _localPath << "will not correctly load file details.";
        return;
    }

    _sharingAvailable = account->capabilities().shareAPI();
    updateFileTagModel();
    emit fileChanged();
}

void FileDetails::refreshFileDetails()
{
    _fileInfo.refresh();
    emit fileChanged();
}

QString FileDetails::sizeString() const
{
    // IEC units with two decimals, so 1536 bytes become 1.50 KiB.
    return _locale.formattedDataSize(_fileInfo.size(), 2, QLocale::DataSizeIecFormat);
}

QString FileDetails::lastChangedString() const
{
    // The units are approximations: a month is 30 days and a year is 360 days. So 364 days reads
    // as 1 year, not 12 months.
    static constexpr qint64 minute = 60;
    static constexpr qint64 hour = 60 * minute;
    static constexpr qint64 day = 24 * hour;
    static constexpr qint64 month = 30 * day;
    static constexpr qint64 year = 360 * day;

    // A modification time after the clock's now gives a negative count, which falls into the
    // seconds branch.
    const auto elapsed = _fileInfo.lastModified().secsTo(_clock());
    if (elapsed < minute) {
        return tr("%1 second(s) ago", "seconds elapsed since file last modified", static_cast<int>(elapsed)).arg(elapsed);
    }
    if (elapsed < hour) {
        const auto n = elapsed / minute;
        return tr("%1 minute(s) ago", "minutes elapsed since file last modified", static_cast<int>(n)).arg(n);
    }
    // The count also selects the translation's plural form. For example, 7200 s is not below an
    // hour but is below a day, so it gives 7200 / 3600 = 2 hours.
    if (elapsed < day) {
        const auto n = elapsed / hour;
        return tr("%1 hour(s) ago", "hours elapsed since file last modified", static_cast<int>(n)).arg(n);
    }
    if (elapsed < month) {
        const auto n = elapsed / day;
        return tr("%1 day(s) ago", "days elapsed since file last modified", static_cast<int>(n)).arg(n);
    }
    if (elapsed < year) {
        const auto n = elapsed / month;
        return tr("%1 month(s) ago", "months elapsed since file last modified", static_cast<int>(n)).arg(n);
    }
    const auto n = elapsed / year;
    return tr("%1 year(s) ago", "years elapsed since file last modified", static_cast<int>(n)).arg(n);
}

QString FileDetails::iconUrl() const
{
    return QStringLiteral("image://tray-image-provider/:/fileicon") + _localPath;
}

void FileDetails::updateLockExpireString()
{
    // When not locked, the timer stops and an empty text is emitted.
    if (!_filelockState._locked) {
        _filelockStateUpdateTimer.stop();
        _lockExpireString.clear();
        emit lockExpireStringChanged();
        return;
    }
    // The timer starts only when it is inactive, because restarting it on every tick would push
    // the next tick back.
    if (!_filelockStateUpdateTimer.isActive()) {
        _filelockStateUpdateTimer.start();
    }
    const auto expiry = QDateTime::fromSecsSinceEpoch(_filelockState._lockTime + _filelockState._lockTimeout, Qt::UTC);
    const auto remaining = _clock().secsTo(expiry);
    // An expired lock, or under a second left, shows 0; otherwise whole minutes rounded down, so
    // 150 s left shows 2.
    const auto minutes = remaining < 1 ? 0 : remaining / 60;
    _lockExpireString = tr("Locked by %1 - Expires in %2 minute(s)", "remaining time before lock expires", static_cast<int>(minutes))
                            .arg(_filelockState._lockOwnerDisplayName)
                            .arg(minutes);
    emit lockExpireStringChanged();
}

// Only a file the journal knows has a server path; without it the request would ask for the
// tags of the folder's root.
void FileDetails::updateFileTagModel()
{
    // The old model is dropped, and its removal is announced only if one existed.
    if (!_folder || !_fileRecordValid) {
        if (_fileTagModel) {
            _fileTagModel.reset();
            emit fileTagModelChanged();
        }
        return;
    }
    QString serverPath = _folder->remotePathTrailingSlash() + QString::fromUtf8(_fileRecord._path);
    // In suffix mode a placeholder's path may end with the local suffix; it is cut so the request
    // names the server file. With suffix .x, a/b.txt.x becomes a/b.txt.
    if (_fileRecord.isVirtualFile() && _folder->vfs() && _folder->vfs()->mode() == Vfs::WithSuffix) {
        const auto suffix = _folder->vfs()->fileSuffix();
        if (!suffix.isEmpty() && serverPath.endsWith(suffix)) {
            serverPath.chop(suffix.size());
        }
    }
    const auto accountState = _folder->accountState();
    // The unique pointer deletes the old model, and the new one starts its fetch in its
    // constructor. A missing account state passes a null account, and the model then requests
    // nothing.
    _fileTagModel = std::make_unique<FileTagModel>(serverPath, accountState ? accountState->account() : AccountPtr(), this);
    emit fileTagModelChanged();
}

} // namespace TWC

#include "moc_filedetails.cpp"
