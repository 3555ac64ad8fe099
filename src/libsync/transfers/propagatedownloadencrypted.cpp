/*
 * Resolves the key of one file in an end-to-end encrypted folder, then decrypts that file's
 * downloaded content. start() checks the journal for an encrypted top folder above the file. It
 * then takes the parent folder's metadata from the propagator's cache, waits for another job's
 * fetch of the same folder, or claims and runs the fetch itself. Whichever path is taken,
 * findFileEntry() looks up the file's entry and emits fileMetadataFound or failed. The claim is
 * handed back through endFetch() exactly once, so jobs waiting on the same folder are never left
 * hanging.
 */
#include "transfers/propagatedownloadencrypted.h"

#include "encryption/encryptionhelper.h"
#include "propagation/tallowinpropagator.h"
#include "syncjournaldb.h"
#include "transfers/getfilejob.h"
#include "utility.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace TWC {

Q_LOGGING_CATEGORY(lcPropagateDownloadEncrypted, "vantory.sync.propagator.download.encrypted", QtInfoMsg)

PropagateDownloadEncrypted::PropagateDownloadEncrypted(TallowinPropagator *propagator,
    const QString & /*localParentPath*/, SyncFileItemPtr item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _item(std::move(item))
    , _localFileInfo(_item->_file)
{
    // The remote path uses the encrypted name when one is known, and the parent is everything
    // before the last slash. For example, root "/r/" and encrypted name "d/X" give "r/d/X" and
    // parent "r/d".
    const QString path = Utility::noLeadingSlashPath(propagator->remotePath())
        + (_item->_encryptedFileName.isEmpty() ? _item->_file : _item->_encryptedFileName);
    _remoteParentPath = path.left(path.lastIndexOf(QLatin1Char('/')));
}

// endFetch() does nothing unless this job still holds the fetch claim.
PropagateDownloadEncrypted::~PropagateDownloadEncrypted()
{
    // A fetch given up lets a waiting download fetch on its own.
    endFetch({});
}

void PropagateDownloadEncrypted::start()
{
    const auto relativeParent = Utility::fullRemotePathToRemoteSyncRootRelative(_remoteParentPath, _propagator->remotePath());
    SyncJournalFileRecord topLevelRecord;
    // The file must lie under an encrypted top folder recorded in the journal, because the
    // metadata handler needs that folder's path.
    if (!_propagator->_journal->getRootE2eFolderRecord(relativeParent, &topLevelRecord) || !topLevelRecord.isValid()
        || !topLevelRecord.isE2eEncrypted()) {
        qCWarning(lcPropagateDownloadEncrypted) << "No encrypted top folder known for" << relativeParent;
        emit failed();
        return;
    }
    _topLevelPath = topLevelRecord.path();
    fetchOrWait();
}

void PropagateDownloadEncrypted::fetchOrWait()
{
    // A cached result skips the network. The queued call keeps the signals from being emitted
    // before the caller has connected to them.
    if (const auto known = _propagator->downloadFolderMetadata(_remoteParentPath)) {
        // Answered after start() returns, as a fetch would be.
        QMetaObject::invokeMethod(this, [this, known] { findFileEntry(*known); }, Qt::QueuedConnection);
        return;
    }
    // Another job already fetches this folder: wait for its end, then try again.
    if (!_propagator->claimDownloadFolderMetadataFetch(_remoteParentPath)) {
        // Queued: a fetch that ends while the jobs are torn down starts nothing new.
        _waitForFetch = connect(_propagator, &TallowinPropagator::downloadFolderMetadataFetched, this,
            [this](const QString &remoteFolderPath) {
                if (remoteFolderPath == _remoteParentPath) {
                    // Disconnecting before retrying stops a second signal for the same folder from
                    // starting another round. On retry, a fetch that failed leaves no cache, so
                    // this job can then claim the fetch itself.
                    disconnect(_waitForFetch);
                    fetchOrWait();
                }
            },
            Qt::QueuedConnection);
        return;
    }
    // Marks that this job must release the claim.
    _fetchClaimed = true;
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(_propagator->account(),
        _remoteParentPath, _propagator->remotePath(), _propagator->_journal, _topLevelPath, nullptr);
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &PropagateDownloadEncrypted::slotFetchMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void PropagateDownloadEncrypted::endFetch(const QSharedPointer<FolderMetadata> &metadata)
{
    // The exchange makes the release happen once, even though the failure paths, the success path
    // and the destructor all call it.
    if (std::exchange(_fetchClaimed, false)) {
        _propagator->endDownloadFolderMetadataFetch(_remoteParentPath, metadata);
    }
}

void PropagateDownloadEncrypted::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    // The claim is released with no metadata, so waiting jobs fall back to fetching on their own.
    if (statusCode != 200) {
        qCCritical(lcPropagateDownloadEncrypted) << "Failed to find encrypted metadata information of remote file"
                                                 << _localFileInfo.fileName() << message;
        endFetch({});
        emit failed();
        return;
    }
    qCDebug(lcPropagateDownloadEncrypted) << "Metadata Received reading" << _item->_instruction << _item->_file
                                          << _item->_encryptedFileName;

    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        qCCritical(lcPropagateDownloadEncrypted) << "Failed to find encrypted metadata information of remote file"
                                                 << _localFileInfo.fileName();
        endFetch({});
        emit failed();
        return;
    }
    // The metadata is published before the file is looked up, so other jobs get it even if this
    // file has no entry.
    endFetch(metadata);
    findFileEntry(*metadata);
}

void PropagateDownloadEncrypted::findFileEntry(const FolderMetadata &metadata)
{
    // Only the last segment is compared; for example, "d/ABC" gives "ABC". An empty name matches
    // nothing and ends in failed.
    const auto encryptedName = _item->_encryptedFileName.section(QLatin1Char('/'), -1);
    const auto files = metadata.files();
    for (const auto &file : files) {
        if (!encryptedName.isEmpty() && file.encryptedFilename == encryptedName) {
            _fileEntry = file;
            qCDebug(lcPropagateDownloadEncrypted) << "Found matching encrypted metadata for file, starting download";
            emit fileMetadataFound();
            return;
        }
    }
    qCCritical(lcPropagateDownloadEncrypted)
        << "Failed to find matching encrypted metadata for file, starting download of remote file"
        << _localFileInfo.fileName();
    emit failed();
}

bool PropagateDownloadEncrypted::decryptFile(int encryptedFd, RootedPath *decrypted, RootedPath::Handle *decryptedHandle)
{
    const auto decryptedName = createDownloadTmpFileName(_item->_file + QStringLiteral("_dec"));
    qCDebug(lcPropagateDownloadEncrypted) << "Content Checksum Computed starting decryption" << decryptedName;

    RootedPath target = _propagator->localEntry(decryptedName);
    if (!target.isValid()) {
        _errorString = target.errorString();
        return false;
    }
    // O_EXCL makes sure a fresh file is created and any file already at that name is never reused.
    // Mode 0600 keeps the file readable by the owner only.
    RootedPath::Handle output = target.open(O_RDWR | O_CREAT | O_EXCL, 0600);
    if (!output.isValid()) {
        _errorString = RootedPath::systemErrorString(errno);
        return false;
    }

    // The helper opens files by name: the names of the two descriptors reach exactly the
    // files this job holds, whatever happened to the paths since.
    QFile in(QStringLiteral("/proc/self/fd/%1").arg(encryptedFd));
    QFile out(QStringLiteral("/proc/self/fd/%1").arg(output.fd()));
    // Both QFile objects open the job's own descriptors through /proc, not the paths on disk.
    if (!EncryptionHelper::fileDecryption(_fileEntry.encryptionKey, _fileEntry.initializationVector, &in, &out)) {
        // Nothing unauthenticated may ever stand in for the file.
        target.removeFile();
        _errorString = tr("The file %1 could not be decrypted: its content does not match its encryption tag.")
                           .arg(QDir::toNativeSeparators(_item->_file));
        return false;
    }
    qCDebug(lcPropagateDownloadEncrypted) << "Decryption finished" << decryptedName;
    *decrypted = std::move(target);
    *decryptedHandle = std::move(output);
    // The output file and its open handle pass to the caller only on success.
    return true;
}

} // namespace TWC

#include "moc_propagatedownloadencrypted.cpp"
