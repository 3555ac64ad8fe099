// The propagator's services shared by several jobs: conflict files, case clashes, renamed
// folders and the metadata update every successful item ends with.

#include "tallowinpropagator.h"

#include "account.h"
#include "capabilities.h"
#include "clientstatusreportingcommon.h"
#include "filesystem.h"
#include "propagatorcompositejob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>

namespace TWC {

using namespace TundroEnums;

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

bool TallowinPropagator::createConflict(const SyncFileItemPtr &item, PropagatorCompositeJob *composite, QString *error)
{
    const QString fileName = fullLocalPath(item->_file);
    const time_t conflictModTime = FileSystem::getModTime(fileName);
    if (conflictModTime <= 0) {
        if (error) {
            *error = tr("Impossible to get modification time for file in conflict %1").arg(fileName);
        }
        return false;
    }

    const bool uploadConflictFiles = _account->capabilities().uploadConflictFiles();
    const QString conflictUserName = uploadConflictFiles ? _account->davDisplayName() : QString();
    const QString conflictFileName =
        Utility::makeConflictFileName(item->_file, Utility::qDateTimeFromTime_t(conflictModTime), conflictUserName);
    const QString conflictFilePath = fullLocalPath(conflictFileName);

    emit touchedFile(fileName);
    emit touchedFile(conflictFilePath);

    // Never over an existing entry: an earlier conflict copy of the same second stays.
    QString renameError;
    if (!FileSystem::rename(fileName, conflictFilePath, &renameError)) {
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
    if (_journal->getFileRecord(item->_originalFile, &baseRecord) && baseRecord.isValid()) {
        conflictRecord._baseEtag = baseRecord._etag;
        conflictRecord._baseFileId = baseRecord._fileId;
    }
    _journal->setConflictRecord(conflictRecord);

    if (_account->capabilities().uploadConflictFiles() && composite && !QFileInfo(conflictFilePath).isDir()) {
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

Optional<QString> TallowinPropagator::createCaseClashConflict(const SyncFileItemPtr &item,
    const QString &temporaryDownloadedFile)
{
    QString fileName;
    if (item->_type == ItemTypeFile) {
        fileName = fullLocalPath(item->_file);
    } else if (item->_type == ItemTypeVirtualFileDownload) {
        fileName = fullLocalPath(item->_file + _syncOptions.vfs->fileSuffix());
    }

    const time_t conflictModTime = fileName.isEmpty() ? 0 : FileSystem::getModTime(fileName);
    if (conflictModTime <= 0) {
        return tr("Impossible to get modification time for file in conflict %1").arg(fileName);
    }

    const QString conflictFileName =
        Utility::makeCaseClashConflictFileName(item->_file, Utility::qDateTimeFromTime_t(conflictModTime));
    const QString conflictFilePath = fullLocalPath(conflictFileName);

    emit touchedFile(fileName);
    emit touchedFile(conflictFilePath);
    qCInfo(lcPropagator) << "rename from" << temporaryDownloadedFile << "to" << conflictFilePath;

    QString renameError;
    if (!FileSystem::rename(temporaryDownloadedFile, conflictFilePath, &renameError)) {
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

Result<Vfs::ConvertToPlaceholderResult, QString> TallowinPropagator::updateMetadata(const SyncFileItem &item,
    Vfs::UpdateMetadataTypes updateType)
{
    return staticUpdateMetadata(item, _localDir, _syncOptions.vfs.data(), _journal, updateType);
}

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
