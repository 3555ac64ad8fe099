#include "propagatelocalremove.h"

#include "filesystem.h"
#include "handlecloser.h"
#include "logger.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "tallowinpropagator.h"
#include "vfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

#include <cerrno>

#include <fcntl.h>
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

    if (!_moveToTrash && _item->isDirectory() && removeEmptyFolder(filename)) {
        finishRemoval();
        return;
    }

    // The trash keeps what the user may still want, whatever the placeholder mode; only
    // entries the user cannot change anyway are deleted for good.
    bool trashAllowed = true;
    const QFileInfo info(filename);
    if (info.isDir()) {
        try {
            if (FileSystem::isFolderReadOnly(std::filesystem::path(info.absoluteFilePath().toStdWString()))) {
                trashAllowed = false;
            }
        } catch (const std::filesystem::filesystem_error &e) {
            qCWarning(lcPropagateLocalRemove) << "exception when checking parent folder read only status" << e.what()
                                              << e.path1().c_str() << e.path2().c_str();
        } catch (const std::system_error &e) {
            qCWarning(lcPropagateLocalRemove) << "exception when checking parent folder read only status" << e.what();
        } catch (...) {
            qCWarning(lcPropagateLocalRemove) << "exception when checking parent folder read only status";
        }
    } else if (info.exists() && !FileSystem::isWritable(filename)) {
        trashAllowed = false;
    }

    const QString temporaryError = tr("Temporary error when removing local item removed from server.");

    if (_moveToTrash && trashAllowed) {
        if (FileSystem::fileExists(filename)) {
            emit propagator()->touchedFile(filename);
            QString removeError;
            bool trashed = false;
            {
                const FileSystem::FilePermissionsRestore parentPermissions(info.dir().absolutePath(),
                    FileSystem::FolderPermissions::ReadWrite);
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
        if (FileSystem::fileExists(filename) && !info.isDir()) {
            // Something took the folder's place since discovery: it is the user's, not what the
            // server removed. It stays, and the next run takes it as new.
            qCWarning(lcPropagateLocalRemove) << "Keeping" << filename << "removed on the server: it is no folder any more";
            if (!propagator()->_journal->deleteFileRecord(_item->_originalFile, true)) {
                qCWarning(lcPropagateLocalRemove) << "Failed to delete file record from local DB" << _item->_originalFile;
            }
            propagator()->_anotherSyncNeeded = true;
            done(SyncFileItem::NormalError, temporaryError, ErrorCategory::GenericError);
            return;
        }
        if (FileSystem::fileExists(filename) && !removeRecursively(QString())) {
            forgetKeptEntries();
            done(SyncFileItem::NormalError, temporaryError, ErrorCategory::GenericError);
            return;
        }
    } else if (FileSystem::fileExists(filename)) {
        QString removeError;
        const bool removed = removeEntry(filename, &removeError);
        if (!removed) {
            qCWarning(lcPropagateLocalRemove) << "remove failed" << filename << removeError;
            forgetKeptEntries();
            done(SyncFileItem::NormalError, temporaryError, ErrorCategory::GenericError);
            return;
        }
    }

    finishRemoval();
}

bool PropagateLocalRemove::removeEmptyFolder(const QString &path)
{
    // An empty folder in a writable parent, the usual case, goes in one system call and
    // loses nothing. Anything else makes it fail and takes the careful way, entry by entry:
    // content (kept where it holds local changes), a read-only parent, a file in its place.
    emit propagator()->touchedFile(path);
    const QByteArray nativePath = QFile::encodeName(path);
    // Held open across the removal, the folder keeps its blocks until the descriptor closes,
    // and that close, which on some disks waits for them, happens off this thread.
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool removed = ::rmdir(nativePath.constData()) == 0;
    const int error = errno;
    if (fd >= 0 && (!removed || !propagator()->handleCloser().close(fd))) {
        ::close(fd);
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

bool PropagateLocalRemove::isSyncedAndUnchanged(const QString &fullPath) const
{
    const QFileInfo info(fullPath);
    if (info.isSymLink() || !info.isFile()) {
        // Removing a link or a special entry loses no content.
        return true;
    }
    const auto vfs = propagator()->syncOptions().vfs;
    if (vfs && vfs->isDehydratedPlaceholder(fullPath)) {
        return true;
    }
    const QString localPath = propagator()->localPath();
    if (!fullPath.startsWith(localPath)) {
        return false;
    }
    SyncJournalFileRecord record;
    const QString relative = fullPath.mid(localPath.size());
    if (!propagator()->_journal->getFileRecord(relative, &record)) {
        return false;
    }
    if (!record.isValid()) {
        // A case-clash copy is a download put aside under another name, which discovery asks
        // to remove once the clash is gone: the journal knows it by its case-clash record. It
        // goes only as discovery saw it.
        return relative == _item->_file && propagator()->_journal->caseConflictRecordByPath(relative).isValid()
            && info.size() == _item->_size && FileSystem::getModTime(fullPath) == _item->_modtime;
    }
    return record._fileSize == info.size() && record._modtime == FileSystem::getModTime(fullPath);
}

bool PropagateLocalRemove::removeEntry(const QString &fullPath, QString *errorString)
{
    emit propagator()->touchedFile(fullPath);
    if (_moveToTrashSet.contains(fullPath)) {
        // Asked for the trash: when it refuses, the entry stays rather than being lost.
        return FileSystem::moveToTrash(fullPath, errorString);
    }
    if (!isSyncedAndUnchanged(fullPath)) {
        qCWarning(lcPropagateLocalRemove) << "Keeping" << fullPath << "removed on the server: it holds local changes";
        _keptEntries.append(fullPath);
        if (errorString) {
            *errorString = QStringLiteral("local changes kept");
        }
        return false;
    }
    const FileSystem::FilePermissionsRestore parentPermissions(QFileInfo(fullPath).dir().absolutePath(),
        FileSystem::FolderPermissions::ReadWrite);
    return FileSystem::remove(fullPath, errorString);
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

bool PropagateLocalRemove::removeRecursively(const QString &path)
{
    const QString absolute = propagator()->fullLocalPath(_item->_file + path);
    const FileSystem::FilePermissionsRestore parentPermissions(QFileInfo(absolute).dir().absolutePath(),
        FileSystem::FolderPermissions::ReadWrite);

    qCInfo(lcPropagateLocalRemove) << "delete" << absolute;
    emit propagator()->touchedFile(absolute);

    QList<QPair<QString, bool>> deleted;
    const bool success = FileSystem::removeRecursively(
        absolute, [&deleted](const QString &entry, bool isDir) { deleted.prepend(qMakePair(entry, isDir)); }, nullptr,
        nullptr, [this](const QString &entry, QString *errorString) { return removeEntry(entry, errorString); });

    if (!success) {
        // What is gone must be gone from the journal as well.
        const QString localPath = propagator()->localPath();
        QString deletedDir;
        for (const auto &[entry, isDir] : std::as_const(deleted)) {
            if (!entry.startsWith(localPath)) {
                continue;
            }
            if (isPathInsideDeletedDir(entry, deletedDir)) {
                continue;
            }
            if (isDir) {
                deletedDir = entry;
            }
            const QString relative = entry.mid(localPath.size());
            if (!propagator()->_journal->deleteFileRecord(relative, isDir)) {
                qCWarning(lcPropagateLocalRemove) << "Failed to delete file record from local DB" << relative;
            }
        }
    }
    return success;
}

} // namespace TWC
