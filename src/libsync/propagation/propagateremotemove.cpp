/*
 * Sends one WebDAV MOVE for a renamed item and then moves its journal state to the new path.
 * start() first checks whether a folder moved earlier in the run already took the item along. If
 * so, it only rewrites the record and, for an encrypted item, its encrypted name. Otherwise it
 * strips suffix-style virtual file names and launches the MoveJob. slotMoveJobFinished() undoes
 * the local rename when the server refuses, or hands on to finalize(). finalize() carries the
 * checksum, size, pin state and, for a folder, the records below and the selective-sync black list
 * to the new path, commits once and reports done().
 */
#include "propagation/propagateremotemove.h"

#include "asserts.h"
#include "filesystem/filesystem.h"
#include "webdav/movejob.h"
#include "syncjournaldb.h"
#include "propagation/tallowinpropagator.h"
#include "vfs.h"

#include <QDir>
#include <QFileInfo>

namespace TWC {

Q_LOGGING_CATEGORY(lcPropagateRemoteMove, "vantory.sync.propagator.remotemove", QtInfoMsg)

PropagateRemoteMove::PropagateRemoteMove(TallowinPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateRemoteMove::start()
{
    // When an abort is already under way, the job returns here without a request and without
    // calling done().
    if (propagator()->_abortRequested) {
        return;
    }

    // The source as it stands on the server now, after the folder moves this run recorded in
    // _folderRenames in finalize(). If "a" went to "b" earlier, "a/x" comes back as "b/x", which
    // then equals a rename target of "b/x".
    const auto origin = propagator()->adjustRenamedPath(_item->_file);
    qCInfo(lcPropagateRemoteMove) << origin << _item->_renameTarget;

    if (origin == _item->_renameTarget) {
        // A folder above was moved on the server already, and this entry with it.
        if (!_item->_encryptedFileName.isEmpty()) {
            // For "dir/sub/f" the parent is "dir/sub"; for a top-level "f" there is no slash and
            // the parent is the empty path of the sync root.
            const auto slash = _item->_file.lastIndexOf(QLatin1Char('/'));
            const auto parentPath = slash >= 0 ? _item->_file.left(slash) : QString();
            SyncJournalFileRecord parentRec;
            // Only a database failure ends the job here; a missing parent record yields an empty
            // mangled name, and the plain parent path is used.
            if (!propagator()->_journal->getFileRecord(parentPath, &parentRec)) {
                done(SyncFileItem::NormalError, {}, ErrorCategory::GenericError);
                return;
            }
            // In an encrypted parent the server knows the folder by its mangled name, so the
            // encrypted path is rebuilt on it and keeps only its own last element: mangled parent
            // "M1" and encrypted name "old/Q9" give "M1/Q9".
            const auto remoteParentPath = parentRec._e2eMangledName.isEmpty() ? parentPath : QString::fromUtf8(parentRec._e2eMangledName);
            const auto nameSlash = _item->_encryptedFileName.lastIndexOf(QLatin1Char('/'));
            const auto lastElement = nameSlash >= 0 ? _item->_encryptedFileName.mid(nameSlash + 1) : QString();
            // An encrypted name without any "/" gives an empty last element and is left unchanged.
            if (!lastElement.isEmpty()) {
                _item->_encryptedFileName = remoteParentPath + QLatin1Char('/') + lastElement;
            }
        }
        // No request is needed; finalize() only moves the journal state.
        finalize();
        return;
    }

    // The source is a path relative to the server's sync root, while the destination carries the
    // DAV URL path in front; cleanPath folds the double slash the join can produce.
    auto remoteSource = propagator()->fullRemotePath(origin);
    auto remoteDestination = QDir::cleanPath(propagator()->account()->davUrl().path(QUrl::FullyDecoded)
        + propagator()->fullRemotePath(_item->_renameTarget));

    // Only plain moves may reach this job, never items queued to hydrate or dehydrate a virtual
    // file.
    TWC_ASSERT(_item->_type != ItemTypeVirtualFileDownload && _item->_type != ItemTypeVirtualFileDehydration);

    const auto vfs = propagator()->syncOptions().vfs;
    // Folders carry no placeholder suffix, so they skip this block.
    if (vfs && vfs->mode() == Vfs::WithSuffix && !_item->isDirectory()) {
        // The server never sees the placeholder suffix.
        const auto suffix = vfs->fileSuffix();
        if (remoteSource.endsWith(suffix)) {
            remoteSource.chop(suffix.size());
        }
        if (remoteDestination.endsWith(suffix)) {
            remoteDestination.chop(suffix.size());
        }

        // alternative is the target in its other form: the suffix appended for a plain file,
        // stripped for a placeholder. For any other type it equals target, and the check below can
        // then never rename.
        const auto target = _item->_renameTarget;
        auto alternative = _item->_renameTarget;
        if (_item->_type == ItemTypeFile) {
            TWC_ASSERT(!_item->_file.endsWith(suffix) && !_item->_renameTarget.endsWith(suffix));
            alternative.append(suffix);
        } else if (_item->_type == ItemTypeVirtualFile) {
            TWC_ASSERT(_item->_file.endsWith(suffix) && _item->_renameTarget.endsWith(suffix));
            alternative.chop(suffix.size());
        }

        const auto localTarget = propagator()->fullLocalPath(target);
        const auto localAlternative = propagator()->fullLocalPath(alternative);
        // Only when the expected name is missing on disk and its other form exists is the file
        // renamed into place, so disk and journal agree before the server is asked. A failed
        // rename ends the job before any request.
        if (!FileSystem::fileExists(localTarget) && FileSystem::fileExists(localAlternative)) {
            QString error;
            if (!FileSystem::uncheckedRenameReplace(localAlternative, localTarget, &error)) {
                done(SyncFileItem::NormalError, tr("Could not rename %1 to %2, error: %3").arg(alternative, target, error),
                    ErrorCategory::GenericError);
                return;
            }
            qCInfo(lcPropagateRemoteMove) << "Suffix vfs required local rename of" << alternative << "to" << target;
        }
    }

    qCDebug(lcPropagateRemoteMove) << remoteSource << remoteDestination;

    // Discovery saw the destination free; whatever another client put there since stays.
    _job = new MoveJob(propagator()->account(), remoteSource, remoteDestination,
        { { QByteArrayLiteral("Overwrite"), QByteArrayLiteral("F") } }, this);
    connect(_job.data(), &MoveJob::finishedSignal, this, &PropagateRemoteMove::slotMoveJobFinished);
    // Listed as active until slotMoveJobFinished() removes it.
    propagator()->_activeJobList.append(this);
    _job->start();
}

void PropagateRemoteMove::abort(PropagatorJob::AbortType abortType)
{
    // _job is a QPointer, so it is null before start() has created the request.
    abortRequest(_job, abortType);
}

void PropagateRemoteMove::slotMoveJobFinished()
{
    // Removed first, before any early return, so that a finished job never stays listed.
    propagator()->_activeJobList.removeOne(this);

    TWC_ENFORCE(_job, "the finished request is this job's own");

    const auto err = _job->reply()->error();
    // Copied onto the item before any check, so that every error report carries the server's
    // status and request id.
    _item->_httpErrorCode = _job->httpStatus();
    _item->_responseTimeStamp = _job->responseTimestamp();
    _item->_requestId = _job->requestId();

    if (err != QNetworkReply::NoError) {
        // classifyError may itself flag that another sync is needed.
        auto status = classifyError(err, _item->_httpErrorCode, &propagator()->_anotherSyncNeeded);
        if (_item->_httpErrorCode == 412 || _item->_httpErrorCode == 409) {
            // The destination was taken, or its folder went away, since discovery looked:
            // the next run sees what is there now and sorts it out.
            status = SyncFileItem::SoftError;
            propagator()->_anotherSyncNeeded = true;
        }

        // The server kept the old name: so does the local side, so that both stay equal.
        const auto oldPath = propagator()->fullLocalPath(_item->_originalFile);
        const auto newPath = propagator()->fullLocalPath(_item->_renameTarget);
        bool restored = false;
        {
            // The permission change on the old path's parent is held only for the scope of this
            // block, around the rename back.
            const FileSystem::FilePermissionsRestore folderPermissions(QFileInfo(oldPath).absolutePath(),
                FileSystem::FolderPermissions::ReadWrite);
            // Renames the new local name back to the old one, undoing the local move.
            restored = FileSystem::rename(newPath, oldPath);
        }
        if (!restored) {
            qCWarning(lcPropagateRemoteMove) << "Could not MOVE file" << oldPath << " to" << newPath << " with error:"
                                             << _job->errorString() << " and failed to restore it !";
        } else {
            qCWarning(lcPropagateRemoteMove) << "Could not MOVE file" << oldPath << " to" << newPath << " with error:"
                                             << _job->errorString() << " and successfully restored it.";

            // The local file is back at its old name, so the copy's rename target is set to that
            // name and the record is written there.
            auto restoredItem = *_item;
            restoredItem._renameTarget = restoredItem._originalFile;
            if (!recordMetadata(restoredItem)) {
                return;
            }
        }

        // The status is the classified one, or SoftError for 412 and 409.
        done(status, _job->errorString(), ErrorCategory::GenericError);
        return;
    }

    // With "Overwrite: F" the destination must be new, so 201 Created is the only success. A 204,
    // for instance, would mean an existing resource was replaced.
    if (_item->_httpErrorCode != 201) {
        done(SyncFileItem::NormalError,
            tr("Wrong HTTP code returned by server. Expected 201, but received \"%1 %2\".")
                .arg(_item->_httpErrorCode)
                .arg(_job->reply()->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()),
            ErrorCategory::GenericError);
        return;
    }

    finalize();
}

void PropagateRemoteMove::finalize()
{
    auto *const journal = propagator()->_journal;
    SyncJournalFileRecord oldRecord;
    // Failure here means the database could not be read; a path without a record yields an invalid
    // record instead.
    if (!journal->getFileRecord(_item->_originalFile, &oldRecord)) {
        qCWarning(lcPropagateRemoteMove) << "Could not get file from local DB" << _item->_originalFile;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(_item->_originalFile),
            ErrorCategory::GenericError);
        return;
    }
    // Below a moved directory the record went along with the directory's own.
    if (!oldRecord.isValid() && !journal->getFileRecord(_item->_renameTarget, &oldRecord)) {
        // Only logged: finalize() then goes on with the item's own checksum and size.
        qCWarning(lcPropagateRemoteMove) << "Could not get file from local DB" << _item->_renameTarget;
    }

    const auto vfs = propagator()->syncOptions().vfs;
    // Read under the old path before that path's record and pin are reset below.
    const auto pinState = vfs ? vfs->pinState(_item->_originalFile) : Optional<PinState>();

    const auto targetFile = propagator()->fullLocalPath(_item->_renameTarget);
    // The old record and pin state are dropped only when something exists at the target locally;
    // otherwise they stay.
    if (FileSystem::fileExists(targetFile)) {
        if (!journal->deleteFileRecord(_item->_originalFile)) {
            qCWarning(lcPropagateRemoteMove) << "could not delete file from local DB" << _item->_originalFile;
            done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(_item->_originalFile),
                ErrorCategory::GenericError);
            return;
        }
        // A failure to reset the old path's pin to Inherited is only logged.
        if (vfs && !vfs->setPinState(_item->_originalFile, PinState::Inherited)) {
            qCWarning(lcPropagateRemoteMove) << "Could not set pin state of" << _item->_originalFile << "to inherited";
        }
    }

    auto newItem = *_item;
    newItem._type = _item->_type;
    // The moved entry is recorded as unlocked and without its lock token.
    newItem._lockToken.clear();
    newItem._locked = SyncFileItemEnums::LockStatus::UnlockedItem;
    // A MOVE leaves the contents alone, so checksum and size come from the old record. If the item
    // says 100 bytes and the journal 120, a warning is logged and 120 is kept.
    if (oldRecord.isValid()) {
        newItem._checksumHeader = oldRecord._checksumHeader;
        if (newItem._size != oldRecord._fileSize) {
            qCWarning(lcPropagateRemoteMove) << "File sizes differ on server vs sync journal: " << newItem._size
                                             << oldRecord._fileSize;
            newItem._size = oldRecord._fileSize;
        }
    }

    // An update error is fatal only when the target exists locally; with nothing there it is
    // ignored. A placeholder conversion refused because the file is in use gives a soft error.
    const auto result = propagator()->updateMetadata(newItem);
    if (!result && QFileInfo::exists(targetFile)) {
        done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()), ErrorCategory::GenericError);
        return;
    }
    if (result && *result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(newItem._file), ErrorCategory::GenericError);
        return;
    }

    // The saved pin state is reapplied on the new path only when it was explicit. Failure counts
    // only when the target exists.
    if (pinState && *pinState != PinState::Inherited && vfs
        && !vfs->setPinState(_item->_renameTarget, *pinState) && QFileInfo::exists(targetFile)) {
        done(SyncFileItem::NormalError, tr("Error setting pin state"), ErrorCategory::GenericError);
        return;
    }

    if (_item->isDirectory()) {
        // Later items below this folder look up this entry in start() to find their source already
        // moved.
        propagator()->_folderRenames.insert(_item->_file, _item->_renameTarget);
        // The server moved the whole tree; the records below move with it in the same commit.
        // Left at their old paths until each entry's own item finishes, a run killed in
        // between would keep records of nothing and take the entries below for new ones.
        if (!moveRecordsBelow(journal, _item->_originalFile, _item->_renameTarget)
            || !adjustSelectiveSync(journal, _item->_file, _item->_renameTarget)) {
            done(SyncFileItem::FatalError, tr("Error writing metadata to the database"), ErrorCategory::GenericError);
            return;
        }
    }

    // One commit covers the deleted old record, the new record, the moved records below and the
    // black list.
    journal->commit(QStringLiteral("Remote Rename"));
    done(SyncFileItem::Success, {}, ErrorCategory::NoError);
}

bool PropagateRemoteMove::moveRecordsBelow(SyncJournalDb *journal, const QString &from, const QString &to)
{
    // Same path: there is nothing to move.
    if (from == to) {
        return true;
    }
    QList<SyncJournalFileRecord> below;
    // The records are collected first and rewritten afterwards, so the journal is not changed
    // while it is being listed.
    if (!journal->getFilesBelowPath(from.toUtf8(), [&below](const SyncJournalFileRecord &record) { below.append(record); })) {
        return false;
    }
    for (auto record : std::as_const(below)) {
        const auto oldPath = QString::fromUtf8(record._path);
        if (!oldPath.startsWith(from + QLatin1Char('/'))) {
            continue; // listed through its encrypted name only
        }
        // With from "a" and to "b", "a/x/y" becomes "b" + "/x/y", that is "b/x/y".
        record._path = (to + oldPath.mid(from.size())).toUtf8();
        // The first record that cannot be moved stops the loop and makes the call return false.
        if (!journal->deleteFileRecord(oldPath) || !journal->setFileRecord(record)) {
            qCWarning(lcPropagateRemoteMove) << "Could not move the record of" << oldPath << "to" << record._path;
            return false;
        }
    }
    return true;
}

bool PropagateRemoteMove::adjustSelectiveSync(SyncJournalDb *journal, const QString &from, const QString &to)
{
    bool ok = false;
    auto list = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (!ok) {
        return false;
    }

    TWC_ASSERT(!from.endsWith(QLatin1Char('/')));
    TWC_ASSERT(!to.endsWith(QLatin1Char('/')));
    // The trailing slash keeps a sibling like "ab/sub/" from matching "a". With from "a" and to
    // "b", "a/sub/" becomes "b/sub/", and "a/" itself becomes "b/".
    const QString fromSlash = from + QLatin1Char('/');
    const QString toSlash = to + QLatin1Char('/');

    bool changed = false;
    for (auto &entry : list) {
        if (entry.startsWith(fromSlash)) {
            entry.replace(0, fromSlash.size(), toSlash);
            changed = true;
        }
    }

    // The list is written only when an entry changed.
    if (changed) {
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, list);
    }
    return true;
}

} // namespace TWC

#include "moc_propagateremotemove.cpp"
