#include "propagation/propagatelocalmkdir.h"

#include "filesystem/filesystem.h"
#include "propagation/propagatorcompositejob.h"
#include "remotepermissions.h"
#include "filesystem/rootedpath.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "propagation/tallowinpropagator.h"
#include "utility.h"
#include "vfs.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>

namespace TWC {

using namespace TundroEnums;

Q_LOGGING_CATEGORY(lcPropagateLocalMkdir, "vantory.sync.propagator.localmkdir", QtInfoMsg)

PropagateLocalMkdir::PropagateLocalMkdir(TallowinPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateLocalMkdir::start()
{
    if (propagator()->_abortRequested) {
        return;
    }
    startLocalMkdir();
}

void PropagateLocalMkdir::startLocalMkdir()
{
    const QString newDir = QDir::toNativeSeparators(QDir(propagator()->fullLocalPath(_item->_file)).path());

    // The folder is made from the synchronised folder's root without following a link: a
    // parent replaced by a link since discovery ends the item, nothing is made through it.
    RootedPath path = propagator()->localEntry(_item->_file);
    if (!path.isValid() && !path.isMissing()) {
        done(SyncFileItem::NormalError, path.errorString(), ErrorCategory::GenericError);
        return;
    }

    // The usual case, a folder that is not there yet in a writable parent, takes one system
    // call. Anything in the way (an entry of that name, a read-only or missing parent) makes
    // it fail and goes the long way. A case-preserving file system always does: a name that
    // differs only in case must be found first.
    bool created = false;
    if (path.isValid() && !Utility::fsCasePreserving()) {
        emit propagator()->touchedFile(newDir);
        created = path.makeFolder();
    }
    bool conflictMade = false;
    if (!created && !createFolderCarefully(path, newDir, &conflictMade)) {
        return;
    }

    if (!_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermissionsForReadWrite()) {
        const auto folder = path.openFolder();
        if (folder.isValid()) {
            RootedPath::setFolderReadOnly(folder.fd(), true);
        }
    }

    // Until the folder's content is propagated, its record keeps an etag that makes the next
    // discovery list it again. A new folder with nothing to propagate inside gets its final
    // record when its (empty) group ends, at once; a first record would only be overwritten.
    const auto *group = associatedComposite();
    const bool nothingInside = _item->_instruction == TUNDRO_INSTRUCTION_NEW && !conflictMade && group
        && group->_jobsToDo.isEmpty() && group->_tasksToDo.isEmpty() && group->_runningJobs.isEmpty()
        && !_item->_isAnyCaseClashChild && !_item->_isAnyInvalidCharChild;
    if (!nothingInside) {
        SyncFileItem newItem(*_item);
        newItem._etag = "_invalid_";
        if (!recordMetadata(newItem)) {
            return;
        }
        propagator()->localOperationRecorded();
    }

    const auto status = (conflictMade || _item->_instruction == TUNDRO_INSTRUCTION_CONFLICT) ? SyncFileItem::Conflict
                                                                                            : SyncFileItem::Success;
    done(status, QString(), ErrorCategory::NoError);
}

bool PropagateLocalMkdir::createFolderCarefully(RootedPath &path, const QString &newDir, bool *conflictMade)
{
    if (!path.isValid()) {
        // Folders above that are missing are made as well.
        path = propagator()->localEntry(_item->_file, RootedPath::Parents::Create);
        if (!path.isValid()) {
            done(SyncFileItem::NormalError, path.errorString(), ErrorCategory::GenericError);
            return false;
        }
    }

    struct stat info = {};
    if (path.stat(&info) && S_ISREG(info.st_mode)) {
        bool keepAside = _item->_instruction == TUNDRO_INSTRUCTION_CONFLICT;
        if (_deleteExistingFile && !keepAside) {
            // Only a file the journal knows unchanged may go; anything else is the user's
            // work and is kept under a conflict name.
            SyncJournalFileRecord record;
            const bool known = propagator()->_journal->getFileRecord(_item->_file, &record) && record.isValid()
                && !record.isDirectory() && record._fileSize == info.st_size && record._modtime == info.st_mtime;
            if (known) {
                emit propagator()->touchedFile(newDir);
                if (!path.removeFile()) {
                    done(SyncFileItem::NormalError,
                        tr("could not delete file %1, error: %2").arg(newDir, RootedPath::systemErrorString(errno)),
                        ErrorCategory::GenericError);
                    return false;
                }
            } else {
                qCWarning(lcPropagateLocalMkdir) << "Keeping the changed file" << newDir << "as a conflict copy";
                keepAside = true;
            }
        }
        if (keepAside) {
            QString error;
            if (!propagator()->createConflict(_item, _associatedComposite, &error)) {
                done(SyncFileItem::SoftError, error, ErrorCategory::GenericError);
                return false;
            }
            *conflictMade = true;
        }
    }

    if (Utility::fsCasePreserving() && propagator()->localFileNameClash(_item->_file)) {
        qCWarning(lcPropagateLocalMkdir) << "New folder to create locally already exists with different case:" << _item->_file;
        done(SyncFileItem::FileNameClash,
            tr("Folder %1 cannot be created because of a local file or folder name clash!").arg(newDir),
            ErrorCategory::GenericError);
        return false;
    }

    bool created = false;
    {
        const RootedPath::WritableParent parent(path);
        if (parent.opened()) {
            emit propagator()->touchedFile(QFileInfo(newDir).path());
        }
        emit propagator()->touchedFile(newDir);
        created = path.makeFolder() || (errno == EEXIST && path.stat(&info) && S_ISDIR(info.st_mode));
        if (parent.opened()) {
            emit propagator()->touchedFile(QFileInfo(newDir).path());
        }
    }
    if (!created) {
        const bool link = path.stat(&info) && S_ISLNK(info.st_mode);
        done(SyncFileItem::NormalError,
            link ? RootedPath::linkErrorString(newDir) : tr("Could not create folder %1").arg(newDir),
            ErrorCategory::GenericError);
        return false;
    }
    return true;
}

} // namespace TWC

#include "moc_propagatelocalmkdir.cpp"
