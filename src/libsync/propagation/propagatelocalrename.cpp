/*
 * Carries out a rename of a local file or folder that discovery decided on, then moves its journal
 * records to the new name. start() reaches both ends from the synchronised folder's root without
 * following links, turns away case clashes, tries a plain rename and falls back to
 * renameWithPermissionsOpened. It then deletes the old record through deleteOldDbRecord and writes
 * the new one. For a folder it also rewrites every child record and enters the rename in the
 * propagator's folder renames. A pin state read from the old name before the move is set on the
 * target afterwards.
 */
#include "propagation/propagatelocalrename.h"

#include "filesystem/filesystem.h"
#include "propagation/propagateremotemove.h"
#include "filesystem/rootedpath.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "propagation/tallowinpropagator.h"
#include "vfs.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>

namespace TWC {

Q_LOGGING_CATEGORY(lcPropagateLocalRename, "vantory.sync.propagator.localrename", QtInfoMsg)

QByteArray localFileIdFromFullId(const QByteArray &fileId)
{
    // The first eight bytes of the id; an id shorter than that comes back whole, as
    // QByteArray::left does.
    return fileId.left(8);
}

PropagateLocalRename::PropagateLocalRename(TallowinPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
    qCDebug(lcPropagateLocalRename) << _item->_file << _item->_renameTarget << _item->_originalFile;
}

PropagatorJob::JobParallelism PropagateLocalRename::parallelism() const
{
    // A folder rename makes the jobs after it wait until it has finished, so they see the
    // rewritten child records and the entry in _folderRenames; a file rename runs alongside other
    // jobs.
    return _item->isDirectory() ? WaitForFinished : FullParallelism;
}

void PropagateLocalRename::start()
{
    if (propagator()->_abortRequested) {
        return;
    }

    // Where the item lies inside a folder renamed earlier in this run, this is its path below that
    // folder's new name. Both the lookup of the old record and the rewrite of children go by it.
    const QString previousNameInDb = propagator()->adjustRenamedPath(_item->_file);
    const QString existingFile = propagator()->fullLocalPath(previousNameInDb);
    const QString targetFile = propagator()->fullLocalPath(_item->_renameTarget);

    // Both ends are reached from the synchronised folder's root without following a link: a
    // folder on either side replaced by a link since discovery ends the item.
    const RootedPath existing = propagator()->localEntry(previousNameInDb);
    const RootedPath target = propagator()->localEntry(_item->_renameTarget);
    // Left empty when it would be the same path as existing, so that path is not reached twice.
    const RootedPath original = _item->_originalFile == previousNameInDb
        ? RootedPath()
        : propagator()->localEntry(_item->_originalFile);
    for (const auto *path : {&existing, &target, &original}) {
        if (path->linkMet()) {
            done(SyncFileItem::NormalError, path->errorString(), ErrorCategory::GenericError);
            return;
        }
    }

    // The original and the existing name are mostly one path: looked at once then.
    const bool existingThere = existing.exists();
    const bool originalThere = _item->_originalFile == previousNameInDb ? existingThere : original.exists();
    // Example: existing is missing and target is there, so this is true. The pin state is then not
    // read, the old record is looked up under previousNameInDb, and no children are rewritten.
    const bool fileAlreadyMoved = (!originalThere || !existingThere) && target.exists();

    const auto vfs = propagator()->syncOptions().vfs;
    auto pinState = PinState::Unspecified;
    // Read before the move, while the entry is still under its old name. It stays Unspecified when
    // there is no vfs or no state is known.
    if (!fileAlreadyMoved && vfs) {
        if (const auto state = vfs->pinState(previousNameInDb)) {
            pinState = *state;
        }
    }

    qCDebug(lcPropagateLocalRename) << _item->_file << _item->_renameTarget << _item->_originalFile << previousNameInDb
                                    << (fileAlreadyMoved ? "original file has already moved" : "original file is still there")
                                    << (originalThere ? "original file exists" : "original file is missing")
                                    << (existingThere ? "existing file exists" : "existing file is missing");

    if (_item->_file != _item->_renameTarget) {
        propagator()->reportProgress(*_item, 0);
        qCDebug(lcPropagateLocalRename) << "MOVE " << existingFile << " => " << targetFile;

        // Only a rename that changes more than letter case is checked for a clash, so "A.txt" to
        // "a.txt" never ends here.
        if (QString::compare(_item->_file, _item->_renameTarget, Qt::CaseInsensitive) != 0
            && propagator()->localFileNameClash(_item->_renameTarget)) {
            qCInfo(lcPropagateLocalRename) << "renaming a case clashed item" << _item->_file << _item->_renameTarget;
            if (_item->isDirectory()) {
                done(SyncFileItem::FileNameClash,
                    tr("Folder %1 cannot be renamed because of a local file or folder name clash!").arg(_item->_file),
                    ErrorCategory::GenericError);
                return;
            }
            // An error while making the conflict copy ends the item as a soft error. Without one
            // the copy exists and the item ends as a name clash.
            if (const auto error = propagator()->createCaseClashConflict(_item, existingFile)) {
                done(SyncFileItem::SoftError, *error, ErrorCategory::GenericError);
            } else {
                done(SyncFileItem::FileNameClash,
                    tr("File %1 downloaded but it resulted in a local file name clash!")
                        .arg(QDir::toNativeSeparators(_item->_file)),
                    ErrorCategory::GenericError);
            }
            return;
        }

        emit propagator()->touchedFile(existingFile);
        emit propagator()->touchedFile(targetFile);
        // Mostly both parents are writable and the rename simply works; only when it does
        // not are the permissions in its way looked at and opened for the moment. It never
        // replaces what stands at the target.
        QString renameError;
        // renameError is filled only by the fallback; a first failure with nothing in the way
        // never reaches it.
        if (!existing.rename(target) && !renameWithPermissionsOpened(existing, target, &renameError)) {
            qCWarning(lcPropagateLocalRename) << "Renaming" << existingFile << "to" << targetFile << "failed:" << renameError;
            done(SyncFileItem::NormalError, renameError, ErrorCategory::GenericError);
            return;
        }
    }

    SyncJournalFileRecord oldRecord;
    // When the entry had moved already, its record is sought under the adjusted old name;
    // otherwise under the name discovery first saw.
    bool recordRead = propagator()->_journal->getFileRecord(fileAlreadyMoved ? previousNameInDb : _item->_originalFile, &oldRecord);
    if (recordRead && !oldRecord.isValid() && previousNameInDb != _item->_originalFile) {
        // Inside a folder renamed earlier in this run the record already lives below the new name.
        recordRead = propagator()->_journal->getFileRecord(previousNameInDb, &oldRecord);
    }
    if (!recordRead) {
        qCWarning(lcPropagateLocalRename) << "Could not get file from local DB" << _item->_originalFile;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(_item->_originalFile),
            ErrorCategory::GenericError);
        return;
    }

    // On failure deleteOldDbRecord has already ended the job, so this only returns.
    if (!deleteOldDbRecord(previousNameInDb)) {
        if (!fileAlreadyMoved) {
            qCWarning(lcPropagateLocalRename) << "Could not delete file from local DB" << _item->_originalFile;
        }
        return;
    }

    if (vfs && !vfs->setPinState(_item->_renameTarget, pinState)) {
        qCWarning(lcPropagateLocalRename) << "Could not set pin state of" << _item->_renameTarget << "to old value" << pinState;
        done(SyncFileItem::NormalError, tr("Error setting pin state"), ErrorCategory::GenericError);
        return;
    }

    if (!_item->isDirectory()) {
        // The record written under the new name keeps the checksum header of the old record, when
        // there was one.
        SyncFileItem newItem(*_item);
        if (oldRecord.isValid()) {
            newItem._checksumHeader = oldRecord._checksumHeader;
        }
        if (!recordMetadata(newItem)) {
            return;
        }
    } else if (!fileAlreadyMoved) {
        qCDebug(lcPropagateLocalRename) << "propagate child items after move from" << existingFile << "to" << targetFile;
        // Each child's adjusted path has its first prefixLength characters replaced by the target.
        // Example: previousNameInDb "a" (length 1), target "b/c", child "a/x" gives "b/c/x".
        const auto prefixLength = previousNameInDb.size();
        const bool listed = propagator()->_journal->getFilesBelowPath(previousNameInDb.toUtf8(),
            [this, prefixLength](const SyncJournalFileRecord &record) {
                const QString oldName = propagator()->adjustRenamedPath(QString::fromUtf8(record._path));
                const QString newName = QString(oldName).replace(0, prefixLength, _item->_renameTarget);
                qCDebug(lcPropagateLocalRename) << "child rename from" << oldName << "to" << newName;
                // Equal names mean the child's record already lives under the new folder name and
                // nothing is moved.
                if (oldName == newName) {
                    return;
                }
                SyncJournalFileRecord oldChild;
                if (!propagator()->_journal->getFileRecord(oldName, &oldChild)) {
                    qCWarning(lcPropagateLocalRename) << "Could not get file from local DB" << oldName;
                    return;
                }
                if (!propagator()->_journal->deleteFileRecord(oldName)) {
                    qCWarning(lcPropagateLocalRename) << "could not delete file from local DB" << oldName;
                    return;
                }
                const auto child = SyncFileItem::fromSyncJournalFileRecord(oldChild);
                child->_file = newName;
                // The child record under its new name is written without a lock token and as
                // unlocked.
                child->_lockToken.clear();
                child->_locked = SyncFileItemEnums::LockStatus::UnlockedItem;
                // A child that cannot be written is found again by the next discovery.
                (void)propagator()->updateMetadata(*child, Vfs::AllMetadata);
            });
        if (!listed) {
            done(SyncFileItem::FatalError, tr("Failed to propagate directory rename in hierarchy"),
                ErrorCategory::GenericError);
            return;
        }
        // Later items that still name paths under the old folder are mapped through this entry.
        propagator()->_folderRenames.insert(_item->_file, _item->_renameTarget);
        if (!PropagateRemoteMove::adjustSelectiveSync(propagator()->_journal, _item->_file, _item->_renameTarget)) {
            done(SyncFileItem::FatalError, tr("Failed to rename file"), ErrorCategory::GenericError);
            return;
        }
    }

    if (pinState != PinState::Inherited && vfs && !vfs->setPinState(_item->_renameTarget, pinState)) {
        done(SyncFileItem::NormalError, tr("Error setting pin state"), ErrorCategory::GenericError);
        return;
    }

    propagator()->localOperationRecorded();
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

// Each WritableParent opens its parent's permissions for the moment when the rename needs it. A
// parent it had to open is reported as touched, and both parents are reported again once the scope
// has ended.
bool PropagateLocalRename::renameWithPermissionsOpened(
    const RootedPath &existing, const RootedPath &target, QString *renameError)
{
    bool renamed = false;
    {
        const RootedPath::WritableParent targetParent(target);
        const RootedPath::WritableParent existingParent(existing);
        for (const auto *opened : {&targetParent, &existingParent}) {
            if (opened->opened()) {
                emit propagator()->touchedFile(QFileInfo(opened == &targetParent ? target.fullPath() : existing.fullPath()).path());
            }
        }
        // A folder that moves to another parent changes its own ".." entry: it must be
        // writable itself.
        struct stat info = {};
        RootedPath::Handle folder;
        if (existing.stat(&info) && S_ISDIR(info.st_mode) && !(info.st_mode & S_IWUSR)) {
            folder = existing.openFolder();
            if (!folder.isValid() || !RootedPath::setFolderReadOnly(folder.fd(), false)) {
                folder.reset();
            }
        }
        renamed = existing.rename(target);
        // Kept before setFolderReadOnly runs, because that call may overwrite errno and would hide
        // the rename's own error.
        const int error = errno;
        if (folder.isValid()) {
            // The folder is made read-only again whether or not the rename worked, so its
            // permissions are as they were before.
            RootedPath::setFolderReadOnly(folder.fd(), true);
        }
        if (!renamed) {
            *renameError = RootedPath::systemErrorString(error);
        }
    }
    for (const auto *path : {&target, &existing}) {
        emit propagator()->touchedFile(QFileInfo(path->fullPath()).path());
    }
    return renamed;
}

// Ends the job with an error and answers false when the journal cannot delete the record; the
// caller then only returns.
bool PropagateLocalRename::deleteOldDbRecord(const QString &fileName)
{
    // The record was read just before: a journal that cannot be read stopped the job there.
    if (!propagator()->_journal->deleteFileRecord(fileName)) {
        qCWarning(lcPropagateLocalRename) << "could not delete file from local DB" << fileName;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(fileName),
            ErrorCategory::GenericError);
        return false;
    }
    return true;
}

} // namespace TWC

#include "moc_propagatelocalrename.cpp"
