/*
 * Lists one local directory for discovery and reports its entries through signals, guarded by a
 * gate that all listings of a run share. The gate counts the listings in progress under a mutex.
 * Once it is closed, new listings refuse to start and running ones stop before their next entry,
 * while closeAndWait blocks until the count reaches zero. run() enters the gate and reads entries
 * through the local I/O layer. It turns each readable entry into LocalInfo, reports names that
 * cannot be decoded as ignored items, and ends with `finished`, with one of the error signals, or
 * silently if the gate closed.
 */
#include "discovery/discoverysinglelocaldirectoryjob.h"

#include "discovery/discoveryphase.h"
#include "vio/tundro_vio_local.h"

#include <QMutexLocker>
#include <QScopeGuard>
#include <QStringDecoder>

#include <cerrno>

namespace TWC {

// The instruction values are shared with the core library, which scopes them.
using namespace TundroEnums;

// Checked under the same mutex as closeAndWait, so a listing is either counted before the wait
// starts or never starts at all.
bool LocalListingGate::enter()
{
    QMutexLocker locker(&_mutex);
    if (isClosed()) {
        return false;
    }
    ++_reading;
    return true;
}

void LocalListingGate::leave()
{
    QMutexLocker locker(&_mutex);
    // Only the last listing to leave wakes the waiters.
    if (--_reading == 0) {
        _idle.wakeAll();
    }
}

// Marks the gate closed without waiting; listings in progress run on until their next entry check.
void LocalListingGate::close()
{
    QMutexLocker locker(&_mutex);
    _closed.store(true, std::memory_order_release);
}

void LocalListingGate::closeAndWait()
{
    QMutexLocker locker(&_mutex);
    _closed.store(true, std::memory_order_release);
    // The count is checked again after every wake, so the wait ends only when no listing is still
    // counted.
    while (_reading > 0) {
        _idle.wait(&_mutex);
    }
}

DiscoverySingleLocalDirectoryJob::DiscoverySingleLocalDirectoryJob(const QString &localPath, Vfs *vfs,
    bool fileSystemReliablePermissions, QObject *parent, std::shared_ptr<LocalListingGate> gate)
    : QObject(parent)
    , _directoryPath(localPath)
    , _vfs(vfs)
    , _filesystemPermissionsReliable(fileSystemReliablePermissions)
    , _gate(std::move(gate))
{
    // Once per process: a registration looks its name up, and a job is made per folder.
    [[maybe_unused]] static const bool registered = [] {
        // Registers the list type under the given name string as well as under its own name.
        qRegisterMetaType<QList<LocalInfo>>("QVector<TWC::LocalInfo>");
        qRegisterMetaType<QList<LocalInfo>>();
        return true;
    }();
}

void DiscoverySingleLocalDirectoryJob::run()
{
    // The run may have ended while this waited for a thread: its virtual-file object and
    // journal may be gone already.
    if (_gate && !_gate->enter()) {
        // Returns without emitting anything.
        return;
    }
    // The guard leaves the gate on every return below, error paths included, so closeAndWait is
    // never left waiting.
    const auto leave = qScopeGuard([this] {
        if (_gate) {
            _gate->leave();
        }
    });

    QString localPath = _directoryPath;
    // "/home/u/A/" becomes "/home/u/A" for opening; the item paths built below still use the
    // unchopped directory path.
    if (localPath.endsWith(QLatin1Char('/'))) {
        localPath.chop(1);
    }

    auto *dh = tundro_vio_local_opendir(localPath);
    if (!dh) {
        // errno is saved right away, before the logging below can change it.
        const int openError = errno;
        qCInfo(lcDiscovery) << "Error while opening directory" << localPath << openError;
        // Denied access and a path that is no longer a directory are non-fatal; a missing
        // directory and every other error are fatal.
        if (openError == EACCES) {
            emit finishedNonFatalError(tr("Directory not accessible on client, permission denied"));
        } else if (openError == ENOENT) {
            emit finishedFatalError(tr("Directory not found: %1").arg(localPath));
        } else if (openError == ENOTDIR) {
            // The directory was replaced by a file since it was seen: the directory job must
            // still hear an end, and this entry cannot be listed.
            emit finishedNonFatalError(tr("Directory not accessible on client, it is no longer a directory: %1")
                                           .arg(localPath));
        } else {
            emit finishedFatalError(tr("Error while opening directory %1").arg(localPath));
        }
        return;
    }

    QList<LocalInfo> results;
    while (true) {
        // A closed gate closes the handle and returns without emitting any signal.
        if (_gate && _gate->isClosed()) {
            // Whoever closed the gate may wait for this listing: stop before the next entry.
            tundro_vio_local_closedir(dh);
            qCInfo(lcDiscovery) << "Listing of" << localPath << "stopped: its run has ended";
            return;
        }
        // Reset so that a null entry can be told apart, after the loop, as the end of the listing
        // or a read error.
        errno = 0;
        auto dirent = tundro_vio_local_readdir(dh, _vfs, _filesystemPermissionsReliable);
        if (!dirent) {
            break;
        }
        // Entries of the skip type are dropped without any report.
        if (dirent->type == ItemTypeSkip) {
            continue;
        }

        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString name = decoder.decode(dirent->path);
        // Invalid UTF-8 or a name the I/O layer could not decode becomes an ignored item with an
        // error, and childIgnored comes before itemDiscovered.
        if (decoder.hasError() || !dirent->undecodedName.isEmpty()) {
            auto item = SyncFileItemPtr::create();
            item->_file = _directoryPath + (_directoryPath.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/"))
                + name;
            item->_instruction = TUNDRO_INSTRUCTION_IGNORE;
            item->_status = SyncFileItem::NormalError;
            item->_errorString = tr("Filename encoding is not valid");
            emit childIgnored(true);
            emit itemDiscovered(item);
            continue;
        }

        LocalInfo i;
        i.name = name;
        i.modtime = dirent->modtime;
        i.size = dirent->size;
        i.inode = dirent->inode;
        i.type = dirent->type;
        // Virtual directories count as directories, and both virtual-file types count as virtual
        // files.
        i.isDirectory = dirent->type == ItemTypeDirectory || dirent->type == ItemTypeVirtualDirectory;
        i.isVirtualFile = dirent->type == ItemTypeVirtualFile || dirent->type == ItemTypeVirtualFileDownload;
        i.isSymLink = dirent->type == ItemTypeSoftLink;
        i.isHidden = dirent->isHidden;
        i.isMetadataMissing = dirent->isMetadataMissing;
        i.isOtherWritable = dirent->worldWritable;
        results.push_back(i);
    }

    // A nonzero errno means the read failed, and the entries gathered so far are dropped.
    if (errno != 0) {
        const int readError = errno;
        tundro_vio_local_closedir(dh);
        qCWarning(lcDiscovery) << "readdir failed for file in " << localPath << " - errno: " << readError;
        emit finishedFatalError(tr("Error while reading directory %1").arg(localPath));
        return;
    }

    errno = 0;
    // A failed close is only logged; the results are still emitted.
    if (tundro_vio_local_closedir(dh) != 0 || errno != 0) {
        qCWarning(lcDiscovery) << "closedir failed for file in " << localPath << " - errno: " << errno;
    }
    emit finished(results);
}

} // namespace TWC

#include "moc_discoverysinglelocaldirectoryjob.cpp"
