#include "propagation/propagatelocalremove.h"

#include "filesystem/filesystem.h"
#include "propagation/handlecloser.h"
#include "config/logger.h"
#include "filesystem/rootedpath.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "propagation/tallowinpropagator.h"
#include "vfs.h"

#include <QDir>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TWC {

Q_LOGGING_CATEGORY(lcPropagateLocalRemove, "vantory.sync.propagator.localremove", QtInfoMsg)

bool isPathInsideDeletedDir(const QString &path, const QString &deletedDir)
{
    if (deletedDir.isEmpty() || path.size() <= deletedDir.size()) {
        return false;
    }
    return path.at(deletedDir.size()) == QLatin1Char('/') && path.startsWith(deletedDir);
}

PropagateLocalRemove::PropagateLocalRemove(TallowinPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateLocalRemove::willDeleteItemToClientTrashBin(const QString &fullPath)
{
    _moveToTrashSet.insert(fullPath);
}

void PropagateLocalRemove::start()
{
    qCInfo(lcPropagateLocalRemove) << "Start propagate local remove job";
    qCInfo(lcPermanentLog) << "delete" << _item->_file << _item->_discoveryResult;

    _moveToTrash = propagator()->syncOptions().moveToTrash
        || _item->_synchronizationOptions == SyncFileItem::SynchronizationOptions::MoveToClientTrashBin;

    if (propagator()->_abortRequested) {
        return;
    }

    const QString filename = propagator()->fullLocalPath(_item->_file);
    qCInfo(lcPropagateLocalRemove) << "Going to delete:" << filename;

    if (propagator()->localFileNameClash(_item->_file)) {
        done(SyncFileItem::FileNameClash,
            tr("Could not remove %1 because of a local file name clash").arg(QDir::toNativeSeparators(filename)),
            ErrorCategory::GenericError);
        return;
    }

    // Everything below goes through the folder that holds the entry, reached from the
    // synchronised folder's root without following a link: a folder replaced by a link since
    // discovery is never removed through.
    const RootedPath path = propagator()->localEntry(_item->_file);
    if (!path.isValid()) {
        if (path.isMissing()) {
            // The folder above is gone, and the entry with it.
            finishRemoval();
            return;
        }
        done(SyncFileItem::NormalError, path.errorString(), ErrorCategory::GenericError);
        return;
    }

    if (!_moveToTrash && _item->isDirectory() && removeEmptyFolder(path)) {
        finishRemoval();
        return;
    }

    struct stat info = {};
    const bool exists = path.stat(&info);

    // The trash keeps what the user may still want, whatever the placeholder mode; only
    // entries the user cannot change anyway are deleted for good.
    bool trashAllowed = true;
    if (exists && S_ISDIR(info.st_mode)) {
        trashAllowed = (info.st_mode & S_IWUSR) != 0;
    } else if (exists && ::faccessat(path.parentFd(), path.name().constData(), W_OK, AT_SYMLINK_NOFOLLOW) != 0) {
        trashAllowed = false;
    }

    const QString temporaryError = tr("Temporary error when removing local item removed from server.");

    if (_moveToTrash && trashAllowed) {
        if (exists) {
            emit propagator()->touchedFile(filename);
            QString removeError;
            bool trashed = false;
            {
                const RootedPath::WritableParent parent(path);
                trashed = FileSystem::moveToTrash(filename, &removeError);
            }
            if (!trashed) {
                qCWarning(lcPropagateLocalRemove) << "move to trash failed" << filename << removeError;
                done(SyncFileItem::NormalError, temporaryError, ErrorCategory::GenericError);
                return;
            }
        } else {
            qCWarning(lcPropagateLocalRemove) << "move to trash failed" << filename << "was already deleted";
        }
    } else if (_item->isDirectory()) {
        if (exists && !S_ISDIR(info.st_mode)) {
            // Something took the folder's place since discovery: it is the user's, not what the
            // server removed. It stays, and the next run takes it as new. A link is not
            // followed either.
            qCWarning(lcPropagateLocalRemove) << "Keeping" << filename << "removed on the server: it is no folder any more";
            if (!propagator()->_journal->deleteFileRecord(_item->_originalFile, true)) {
                qCWarning(lcPropagateLocalRemove) << "Failed to delete file record from local DB" << _item->_originalFile;
            }
            propagator()->_anotherSyncNeeded = true;
            done(SyncFileItem::NormalError, S_ISLNK(info.st_mode) ? RootedPath::linkErrorString(filename) : temporaryError,
                ErrorCategory::GenericError);
            return;
        }
        if (exists && !removeTree(path)) {
            forgetKeptEntries();
            done(SyncFileItem::NormalError, temporaryError, ErrorCategory::GenericError);
            return;
        }
    } else if (exists) {
        QString removeError;
        if (!removeFileEntry(path, info, &removeError)) {
            qCWarning(lcPropagateLocalRemove) << "remove failed" << filename << removeError;
            forgetKeptEntries();
            done(SyncFileItem::NormalError, temporaryError, ErrorCategory::GenericError);
            return;
        }
    }

    finishRemoval();
}

bool PropagateLocalRemove::removeEmptyFolder(const RootedPath &path)
{
    // An empty folder in a writable parent, the usual case, goes in one system call and
    // loses nothing. Anything else makes it fail and takes the careful way, entry by entry:
    // content (kept where it holds local changes), a read-only parent, a file in its place.
    emit propagator()->touchedFile(path.fullPath());
    // Held open across the removal, the folder keeps its blocks until the descriptor closes,
    // and that close, which on some disks waits for them, happens off this thread.
    auto folder = path.openFolder();
    const bool removed = path.removeFolder();
    const int error = errno;
    if (removed && folder.isValid()) {
        const int fd = folder.release();
        if (!propagator()->handleCloser().close(fd)) {
            ::close(fd);
        }
    }
    // Already gone is what was wanted, as on the careful way.
    return removed || error == ENOENT;
}

void PropagateLocalRemove::finishRemoval()
{
    propagator()->reportProgress(*_item, 0);

    if (!propagator()->_journal->deleteFileRecord(_item->_originalFile, _item->isDirectory())) {
        qCWarning(lcPropagateLocalRemove) << "could not delete file from local DB" << _item->_originalFile;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(_item->_originalFile),
            ErrorCategory::GenericError);
        return;
    }

    propagator()->localOperationRecorded();
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

bool PropagateLocalRemove::isSyncedAndUnchanged(const QString &relativePath, const struct stat &info) const
{
    if (!S_ISREG(info.st_mode)) {
        // Removing a link or a special entry loses no content.
        return true;
    }
    const auto vfs = propagator()->syncOptions().vfs;
    if (vfs && vfs->isDehydratedPlaceholder(propagator()->fullLocalPath(relativePath))) {
        return true;
    }
    SyncJournalFileRecord record;
    if (!propagator()->_journal->getFileRecord(relativePath, &record)) {
        return false;
    }
    if (!record.isValid()) {
        // A case-clash copy is a download put aside under another name, which discovery asks
        // to remove once the clash is gone: the journal knows it by its case-clash record. It
        // goes only as discovery saw it.
        return relativePath == _item->_file && propagator()->_journal->caseConflictRecordByPath(relativePath).isValid()
            && info.st_size == _item->_size && info.st_mtime == _item->_modtime
            && (_item->_inode == 0 || _item->_inode == info.st_ino);
    }
    // The entry itself, as the folder's descriptor reaches it: a look through a link at
    // another file of the same size and time cannot pass for it. Nor can a file put in its
    // place with the same size and time.
    return record._fileSize == info.st_size && record._modtime == info.st_mtime
        && (record._inode == 0 || record._inode == info.st_ino);
}

RootedPath::EntryAction PropagateLocalRemove::decideOnEntry(const QString &relativePath, const struct stat &info)
{
    const QString fullPath = propagator()->fullLocalPath(relativePath);
    emit propagator()->touchedFile(fullPath);
    if (_moveToTrashSet.contains(fullPath)) {
        // Asked for the trash: when it refuses, the entry stays rather than being lost.
        QString error;
        if (FileSystem::moveToTrash(fullPath, &error)) {
            return RootedPath::EntryAction::Taken;
        }
        qCWarning(lcPropagateLocalRemove) << "move to trash failed" << fullPath << error;
        return RootedPath::EntryAction::Keep;
    }
    if (!isSyncedAndUnchanged(relativePath, info)) {
        qCWarning(lcPropagateLocalRemove) << "Keeping" << fullPath << "removed on the server: it holds local changes";
        _keptEntries.append(fullPath);
        return RootedPath::EntryAction::Keep;
    }
    return RootedPath::EntryAction::Remove;
}

bool PropagateLocalRemove::removeFileEntry(const RootedPath &path, const struct stat &info, QString *errorString)
{
    switch (decideOnEntry(path.relativePath(), info)) {
    case RootedPath::EntryAction::Taken:
        return true;
    case RootedPath::EntryAction::Keep:
        *errorString = QStringLiteral("local changes kept");
        return false;
    case RootedPath::EntryAction::Remove:
        break;
    }
    const RootedPath::WritableParent parent(path);
    if (path.removeFile() || errno == ENOENT) {
        return true;
    }
    *errorString = RootedPath::systemErrorString(errno);
    return false;
}

void PropagateLocalRemove::forgetKeptEntries()
{
    if (_keptEntries.isEmpty()) {
        return;
    }
    const QString localPath = propagator()->localPath();
    const QString itemPath = _item->_file;
    QSet<QString> forgotten;
    for (const auto &fullPath : std::as_const(_keptEntries)) {
        QString relative = fullPath.mid(localPath.size());
        while (!relative.isEmpty() && !forgotten.contains(relative)) {
            forgotten.insert(relative);
            if (!propagator()->_journal->deleteFileRecord(relative)) {
                qCWarning(lcPropagateLocalRemove) << "Failed to delete file record from local DB" << relative;
            }
            if (relative == itemPath || !relative.startsWith(itemPath + QLatin1Char('/'))) {
                break;
            }
            relative = relative.left(relative.lastIndexOf(QLatin1Char('/')));
        }
    }
    propagator()->localOperationRecorded();
    propagator()->_anotherSyncNeeded = true;
}

bool PropagateLocalRemove::removeTree(const RootedPath &path)
{
    const RootedPath::WritableParent parent(path);

    qCInfo(lcPropagateLocalRemove) << "delete" << path.fullPath();
    emit propagator()->touchedFile(path.fullPath());

    QList<QPair<QString, bool>> deleted;
    const bool success = path.removeTree(
        [this](const QString &relativePath, const struct stat &info) { return decideOnEntry(relativePath, info); },
        [&deleted](const QString &relativePath, bool isDir) { deleted.prepend(qMakePair(relativePath, isDir)); });

    if (!success) {
        // What is gone must be gone from the journal as well.
        QString deletedDir;
        for (const auto &[relative, isDir] : std::as_const(deleted)) {
            if (isPathInsideDeletedDir(relative, deletedDir)) {
                continue;
            }
            if (isDir) {
                deletedDir = relative;
            }
            if (!propagator()->_journal->deleteFileRecord(relative, isDir)) {
                qCWarning(lcPropagateLocalRemove) << "Failed to delete file record from local DB" << relative;
            }
        }
    }
    return success;
}

} // namespace TWC

#include "moc_propagatelocalremove.cpp"
