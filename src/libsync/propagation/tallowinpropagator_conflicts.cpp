// The propagator's services shared by several jobs: local entries reached without links,
// conflict files, case clashes, renamed folders and the metadata update every successful item
// ends with.

#include "propagation/tallowinpropagator.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "services/clientstatusreportingcommon.h"
#include "filesystem/filesystem.h"
#include "propagation/propagatorcompositejob.h"
#include "filesystem/rootedpath.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace TWC {

using namespace TundroEnums;

// Opens the local folder as a directory descriptor on the first call and keeps it in _localRoot,
// so that every later entry is resolved relative to that one descriptor; O_CLOEXEC closes it
// across exec in child processes.
RootedPath TallowinPropagator::localEntry(const QString &relativePath, RootedPath::Parents parents) const
{
    if (!_localRoot.isValid()) {
        _localRoot.reset(::open(QFile::encodeName(_localDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // A failed open leaves the handle invalid, so the next call tries to open it again.
        if (!_localRoot.isValid()) {
            // Each entry then tries on its own and tells why it cannot be reached.
            return RootedPath(_localDir, relativePath, parents);
        }
    }
    return RootedPath(_localRoot.fd(), _localDir, relativePath, parents);
}

// Reports a clash only on a case-preserving file system, and only when a sibling's name differs
// from the file's name in case alone; an empty path returns false without reading the folder.
// Example: for "a/Report.txt" in a folder that also holds "report.txt", the sibling matches
// case-insensitively and the clash is reported, while "Report.txt" itself is skipped as an exact
// match.
bool TallowinPropagator::localFileNameClash(const QString &relFile)
{
    if (relFile.isEmpty() || !Utility::fsCasePreserving()) {
        return false;
    }
    const QString file = _localDir + relFile;
    const QFileInfo fileInfo(file);
    const QString fileName = fileInfo.fileName();
    // Compared by hand: a name filter would read "*", "?" and "[" in the name as wildcards
    // and find clashes with unrelated files.
    const auto entries = fileInfo.dir().entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDir::NoSort);
    for (const auto &entry : entries) {
        if (entry != fileName && entry.compare(fileName, Qt::CaseInsensitive) == 0) {
            qCWarning(lcPropagator) << "Detected case clash between" << file << "and" << entry;
            return true;
        }
    }
    return false;
}

// Returns false with *error set (when error is non-null) on every failure before the journal is
// touched. On success, it writes the conflict record and asks for another sync run.
bool TallowinPropagator::createConflict(const SyncFileItemPtr &item, PropagatorCompositeJob *composite, QString *error)
{
    const QString fileName = fullLocalPath(item->_file);
    // The file and its copy are reached without following a link: a folder replaced by a
    // link since discovery is never renamed in.
    const RootedPath path = localEntry(item->_file);
    if (!path.isValid()) {
        if (error) {
            *error = path.errorString();
        }
        return false;
    }
    struct stat info = {};
    // A failed stat and a zero or negative mtime lead to the same error, because the conflict name
    // is built from this time.
    const time_t conflictModTime = path.stat(&info) ? info.st_mtime : 0;
    if (conflictModTime <= 0) {
        if (error) {
            *error = tr("Impossible to get modification time for file in conflict %1").arg(fileName);
        }
        return false;
    }

    // This one server capability decides two things: whether the display name goes into the
    // conflict name (it is empty otherwise) and whether the copy is queued for upload below.
    const bool uploadConflictFiles = _account->capabilities().uploadConflictFiles();
    const QString conflictUserName = uploadConflictFiles ? _account->davDisplayName() : QString();
    const QString conflictFileName =
        Utility::makeConflictFileName(item->_file, Utility::qDateTimeFromTime_t(conflictModTime), conflictUserName);
    const QString conflictFilePath = fullLocalPath(conflictFileName);

    // Both paths are announced before the rename, whether or not the rename then succeeds.
    emit touchedFile(fileName);
    emit touchedFile(conflictFilePath);

    // Never over an existing entry: an earlier conflict copy of the same second stays.
    const RootedPath conflictPath = localEntry(conflictFileName);
    if (!path.rename(conflictPath)) {
        // When the conflict path could not be resolved, its own error explains the failure;
        // otherwise errno from the rename is read here, before the lock check below can change it.
        const QString renameError = conflictPath.isValid() ? RootedPath::systemErrorString(errno) : conflictPath.errorString();
        qCWarning(lcPropagator) << "Could not rename" << fileName << "to" << conflictFilePath << renameError;
        if (FileSystem::isFileLocked(fileName, FileSystem::LockMode::SharedRead)) {
            emit seenLockedFile(fileName);
        }
        if (error) {
            *error = renameError;
        }
        return false;
    }
    qCInfo(lcPropagator) << "Created conflict file" << fileName << "->" << conflictFileName;

    ConflictRecord conflictRecord;
    conflictRecord._path = conflictFileName.toUtf8();
    conflictRecord._baseModtime = item->_previousModtime;
    conflictRecord._initialBasePath = item->_file.toUtf8();
    SyncJournalFileRecord baseRecord;
    // The base etag and file id come from the journal record of the original path; without such a
    // record the conflict keeps only its path, base mtime and initial base path.
    if (_journal->getFileRecord(item->_originalFile, &baseRecord) && baseRecord.isValid()) {
        conflictRecord._baseEtag = baseRecord._etag;
        conflictRecord._baseFileId = baseRecord._fileId;
    }
    _journal->setConflictRecord(conflictRecord);

    // A folder is never queued as a conflict upload. A file's copy becomes a new upload item with
    // the conflict mtime and the original's previous size, announced through newItem before it is
    // appended to the composite.
    if (_account->capabilities().uploadConflictFiles() && composite && !S_ISDIR(info.st_mode)) {
        auto conflictItem = SyncFileItemPtr::create();
        conflictItem->_file = conflictFileName;
        conflictItem->_type = ItemTypeFile;
        conflictItem->_direction = SyncFileItem::Up;
        conflictItem->_instruction = TUNDRO_INSTRUCTION_NEW;
        conflictItem->_modtime = conflictModTime;
        conflictItem->_size = item->_previousSize;
        emit newItem(conflictItem);
        composite->appendTask(conflictItem);
    }

    _anotherSyncNeeded = true;
    return true;
}

// Returns an empty Optional on success and an error message otherwise. Only files and virtual-file
// downloads (with the vfs suffix appended) have a name to stat; any other type leaves the name
// empty and fails with the modification-time error.
Optional<QString> TallowinPropagator::createCaseClashConflict(const SyncFileItemPtr &item,
    const QString &temporaryDownloadedFile)
{
    QString relativeName;
    if (item->_type == ItemTypeFile) {
        relativeName = item->_file;
    } else if (item->_type == ItemTypeVirtualFileDownload) {
        relativeName = item->_file + _syncOptions.vfs->fileSuffix();
    }
    const QString fileName = relativeName.isEmpty() ? QString() : fullLocalPath(relativeName);

    // Every entry is reached without following a link.
    struct stat info = {};
    const time_t conflictModTime =
        !relativeName.isEmpty() && localEntry(relativeName).stat(&info) ? info.st_mtime : 0;
    if (conflictModTime <= 0) {
        return tr("Impossible to get modification time for file in conflict %1").arg(fileName);
    }

    const QString conflictFileName =
        Utility::makeCaseClashConflictFileName(item->_file, Utility::qDateTimeFromTime_t(conflictModTime));
    const QString conflictFilePath = fullLocalPath(conflictFileName);

    emit touchedFile(fileName);
    emit touchedFile(conflictFilePath);
    qCInfo(lcPropagator) << "rename from" << temporaryDownloadedFile << "to" << conflictFilePath;

    // The trailing slash makes the prefix test and the mid() cut agree. For example, with
    // "/home/u/Sync", the file "/home/u/Sync/a/f" yields "a/f", while "/home/u/SyncOther/f" is
    // rejected instead of passing the prefix test.
    const QString root = _localDir.endsWith(QLatin1Char('/')) ? _localDir : _localDir + QLatin1Char('/');
    if (!temporaryDownloadedFile.startsWith(root)) {
        return tr("%1 lies outside the synchronized folder").arg(QDir::toNativeSeparators(temporaryDownloadedFile));
    }
    const RootedPath source = localEntry(temporaryDownloadedFile.mid(root.size()));
    const RootedPath conflictPath = localEntry(conflictFileName);
    if (!source.isValid() || !conflictPath.isValid()) {
        return source.isValid() ? conflictPath.errorString() : source.errorString();
    }
    // Both entries were checked valid above, so errno from this rename is the cause of any
    // failure.
    if (!source.rename(conflictPath)) {
        const QString renameError = RootedPath::systemErrorString(errno);
        if (FileSystem::isFileLocked(fileName, FileSystem::LockMode::SharedRead)) {
            emit seenLockedFile(fileName);
        }
        return renameError;
    }
    FileSystem::setFileHidden(conflictFilePath, false);
    qCInfo(lcPropagator) << "Created case clash conflict file" << fileName << "->" << conflictFilePath;

    ConflictRecord conflictRecord;
    conflictRecord._path = conflictFileName.toUtf8();
    conflictRecord._baseModtime = item->_previousModtime;
    // For an item that is being renamed, the recorded base path is the rename target, where the
    // file ends up.
    conflictRecord._initialBasePath = (item->_renameTarget.isEmpty() ? item->_file : item->_renameTarget).toUtf8();
    SyncJournalFileRecord baseRecord;
    if (_journal->getFileRecord(item->_originalFile, &baseRecord) && baseRecord.isValid()) {
        conflictRecord._baseEtag = baseRecord._etag;
        conflictRecord._baseFileId = baseRecord._fileId;
    }
    _journal->setCaseConflictRecord(conflictRecord);

    _account->reportClientStatus(ClientStatusReportingStatus::DownloadError_ConflictCaseClash);

    _anotherSyncNeeded = true;
    return {};
}

// Passes the run's local folder, vfs and journal to the static version.
Result<Vfs::ConvertToPlaceholderResult, QString> TallowinPropagator::updateMetadata(const SyncFileItem &item,
    Vfs::UpdateMetadataTypes updateType)
{
    return staticUpdateMetadata(item, _localDir, _syncOptions.vfs.data(), _journal, updateType);
}

// Writes the item's journal record, including the inode of the file at its destination, and then,
// when a vfs is set, converts the local entry into a placeholder. Any journal or vfs failure is
// returned as an error string. A Locked result passes through, and every other vfs result becomes
// Ok; without a vfs, the journal write alone decides the outcome.
Result<Vfs::ConvertToPlaceholderResult, QString> TallowinPropagator::staticUpdateMetadata(const SyncFileItem &item,
    const QString &localDir, Vfs *vfs, SyncJournalDb *const journal, Vfs::UpdateMetadataTypes updateType)
{
    const QString fsPath = localDir + item.destination();
    // A file that took a folder's place: records left below it would make a later folder of
    // that name look like one whose entries were deleted on this side.
    if (item._instruction == TundroEnums::TUNDRO_INSTRUCTION_TYPE_CHANGE && !item.isDirectory()
        && !journal->deleteFileRecord(item.destination(), true)) {
        return tr("Could not delete the journal records below %1").arg(item.destination());
    }
    const auto recordResult = journal->setFileRecord(item.toSyncJournalFileRecordWithInode(fsPath));
    if (!recordResult) {
        return recordResult.error();
    }
    if (!vfs) {
        return Vfs::ConvertToPlaceholderResult::Ok;
    }
    const auto result = vfs->convertToPlaceholder(fsPath, item, QString(), updateType);
    if (!result) {
        return result.error();
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        return Vfs::ConvertToPlaceholderResult::Locked;
    }
    return Vfs::ConvertToPlaceholderResult::Ok;
}

} // namespace TWC
