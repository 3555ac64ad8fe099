/*
 * Prepares one upload into an end-to-end encrypted folder. start() checks the journal for the
 * encrypted top folder and fetches the parent folder's metadata. The fetch result reuses the
 * existing entry of a file with the same name, or creates a new one, always with a fresh IV.
 * Regular files are encrypted into a hidden temporary file beside the item. The entry is added,
 * and the metadata is uploaded while the folder lock is kept. finalized() then passes the local
 * path, remote path and size to the uploader. Afterwards, restoreMetadataIfNotStored() can take
 * the entry back, and unlockFolder() releases the lock. The destructor removes any temporary file
 * that is still recorded.
 */
#include "transfers/propagateuploadencrypted.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "encryption/encryptionhelper.h"
#include "encryption/foldermetadata.h"
#include "filesystem/rootedpath.h"
#include "network/httplogger.h"
#include "network/httpstatus.h"
#include "propagation/tallowinpropagator.h"
#include "syncjournaldb.h"
#include "transfers/getfilejob.h"
#include "utility.h"
#include "webdav/propfindjob.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QNetworkReply>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TWC {

Q_LOGGING_CATEGORY(lcPropagateUploadEncrypted, "vantory.sync.propagator.upload.encrypted", QtInfoMsg)

namespace {
    // A descriptor's file under a name that reaches exactly that file, for the helpers that
    // open files by name.
    QString descriptorPath(int fd)
    {
        return QStringLiteral("/proc/self/fd/%1").arg(fd);
    }
}

PropagateUploadEncrypted::PropagateUploadEncrypted(TallowinPropagator *propagator, const QString &remoteParentPath,
    SyncFileItemPtr item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _remoteParentPath(Utility::noLeadingSlashPath(remoteParentPath))
    , _item(std::move(item))
{
    // The root gets exactly one slash before the parent, and any trailing slash is dropped. For
    // example, "/r" and "d/" give "r/d", while an empty parent gives "r".
    auto root = Utility::noLeadingSlashPath(propagator->remotePath());
    if (!root.endsWith(QLatin1Char('/'))) {
        root += QLatin1Char('/');
    }
    _parentPathOnServer = Utility::noTrailingSlashPath(root + _remoteParentPath);
}

PropagateUploadEncrypted::~PropagateUploadEncrypted()
{
    // Removes the cipher-text temporary file if it is still recorded.
    removeEncryptedFile();
}

void PropagateUploadEncrypted::start()
{
    const auto relativeParent =
        Utility::fullRemotePathToRemoteSyncRootRelative(_parentPathOnServer, _propagator->remotePath());
    SyncJournalFileRecord topLevelRecord;
    // The metadata handler needs the path of the encrypted top folder, taken from the journal.
    if (!_propagator->_journal->getRootE2eFolderRecord(relativeParent, &topLevelRecord) || !topLevelRecord.isValid()
        || !topLevelRecord.isE2eEncrypted()) {
        qCWarning(lcPropagateUploadEncrypted) << "No encrypted top folder known for" << relativeParent;
        emit error();
        return;
    }

    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(_propagator->account(),
        _parentPathOnServer, _propagator->remotePath(), _propagator->_journal, topLevelRecord.path(), nullptr);
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished,
        this, &PropagateUploadEncrypted::slotFetchMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void PropagateUploadEncrypted::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    qCDebug(lcPropagateUploadEncrypted) << "Metadata Received, Preparing it for the new file." << message;
    if (statusCode != 200) {
        fail();
        return;
    }

    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcPropagateUploadEncrypted) << "There was an error encrypting the file, aborting upload. Invalid metadata.";
        fail();
        return;
    }

    const auto localPath = _propagator->fullLocalPath(_item->_file);
    const QFileInfo info(localPath);
    const auto fileName = info.fileName();

    FolderMetadata::EncryptedFile encryptedFile;
    bool found = false;
    const auto files = metadata->files();
    // Matching on the plain name keeps the existing key and encrypted name. There is no break, so
    // the last match wins. _previousEntry is kept so restoreMetadataIfNotStored() can put it back.
    for (const auto &file : files) {
        if (file.originalFilename == fileName) {
            encryptedFile = file;
            _previousEntry = file;
            found = true;
        }
    }
    if (!found) {
        // A new file gets a random 16-byte key, a random encrypted name and its MIME type, with
        // the directory type mapped to the server's form.
        encryptedFile.encryptionKey = EncryptionHelper::generateRandom(16);
        encryptedFile.encryptedFilename = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        encryptedFile.originalFilename = fileName;
        auto mimetype = QMimeDatabase().mimeTypeForFile(info).name().toLocal8Bit();
        if (mimetype == "inode/directory") {
            mimetype = "httpd/unix-directory";
        }
        encryptedFile.mimetype = mimetype;
    }
    // Every upload gets a new IV, including one that reuses an existing key.
    encryptedFile.initializationVector = EncryptionHelper::generateRandom(16);
    _entryName = fileName;

    // For example, parent "d" and encrypted name "X" give "d/X".
    _item->_encryptedFileName = Utility::trailingSlashPath(_remoteParentPath) + encryptedFile.encryptedFilename;
    _item->_e2eEncryptionStatusRemote = metadata->existingMetadataEncryptionStatus();
    _item->_e2eEncryptionServerCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
        _propagator->account()->capabilities().clientSideEncryptionVersion());

    qCDebug(lcPropagateUploadEncrypted) << "Creating the encrypted file.";
    // Folders have no content to encrypt. _temporaryRelativePath stays empty, and
    // slotUploadMetadataFinished() relies on that to tell a folder apart.
    if (info.isDir()) {
        _encryptedFilePath = encryptedFile.encryptedFilename;
        encryptedFile.authenticationTag.clear();
    } else {
        QByteArray tag;
        if (!encryptLocalFile(encryptedFile.encryptionKey, encryptedFile.initializationVector, &tag)) {
            qCWarning(lcPropagateUploadEncrypted) << "There was an error encrypting the file, aborting upload.";
            fail();
            return;
        }
        encryptedFile.authenticationTag = tag;
    }

    qCDebug(lcPropagateUploadEncrypted) << "Creating the metadata for the encrypted file.";
    if (!metadata->addEncryptedFile(encryptedFile)) {
        qCWarning(lcPropagateUploadEncrypted)
            << "There was an error encrypting the file, aborting upload. Invalid metadata file name.";
        fail();
        return;
    }

    qCDebug(lcPropagateUploadEncrypted) << "Metadata created, sending to the server.";
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished,
        this, &PropagateUploadEncrypted::slotUploadMetadataFinished);
    // KeepLock leaves the folder locked while the content is uploaded. unlockFolder() releases the
    // lock later.
    _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

bool PropagateUploadEncrypted::encryptLocalFile(const QByteArray &key, const QByteArray &iv, QByteArray *tag)
{
    // The plain file is read through the folder's own descriptors, never through a link, and
    // the cipher text goes to a new hidden file beside it under a random name: nothing outside
    // the synchronised folder sees either, and no other process can have placed a file there.
    const auto source = _propagator->localEntry(_item->_file);
    if (!source.isValid()) {
        qCWarning(lcPropagateUploadEncrypted) << "Could not reach" << _item->_file << source.errorString();
        return false;
    }
    // O_NONBLOCK keeps the open from blocking on a FIFO, which the S_ISREG check then rejects.
    const auto input = source.open(O_RDONLY | O_NONBLOCK);
    struct stat inputInfo = {};
    if (!input.isValid() || ::fstat(input.fd(), &inputInfo) != 0 || !S_ISREG(inputInfo.st_mode)) {
        qCWarning(lcPropagateUploadEncrypted) << "No regular file to encrypt at" << _item->_file;
        return false;
    }

    const auto temporaryName = createDownloadTmpFileName(_item->_file + QStringLiteral(".e2e"));
    const auto target = _propagator->localEntry(temporaryName);
    if (!target.isValid()) {
        return false;
    }
    // O_EXCL makes sure a fresh file is created, never one found at that name.
    const auto output = target.open(O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!output.isValid()) {
        qCWarning(lcPropagateUploadEncrypted) << "Could not create" << target.fullPath() << RootedPath::systemErrorString(errno);
        return false;
    }
    // The name is recorded before encrypting, so a failure or the destructor can remove the
    // partial file.
    _temporaryRelativePath = temporaryName;

    QFile in(descriptorPath(input.fd()));
    QFile out(descriptorPath(output.fd()));
    if (!EncryptionHelper::fileEncryption(key, iv, &in, &out, *tag)) {
        removeEncryptedFile();
        return false;
    }
    // The uploader reads the cipher text from this full path.
    _encryptedFilePath = target.fullPath();
    return true;
}

void PropagateUploadEncrypted::slotUploadMetadataFinished(int statusCode, const QString &message)
{
    // One answer for one preparation; later uploads of this handler are not preparations.
    disconnect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
        &PropagateUploadEncrypted::slotUploadMetadataFinished);
    if (statusCode != 200) {
        qCWarning(lcPropagateUploadEncrypted) << "Update metadata error for folder" << _encryptedFolderMetadataHandler->folderId()
                                              << "with error" << message;
        fail();
        return;
    }

    // The server's metadata now lists the new entry, and restoreMetadataIfNotStored() may undo it.
    _metadataStored = true;
    qCDebug(lcPropagateUploadEncrypted) << "Uploading of the metadata success, Encrypting the file";
    const QFileInfo outputInfo(_encryptedFilePath);
    const bool isFolder = _temporaryRelativePath.isEmpty();
    // Folders upload with size 0, and a negative size from QFileInfo is clamped to 0.
    const quint64 size = isFolder ? 0 : quint64(qMax<qint64>(0, outputInfo.size()));
    qCDebug(lcPropagateUploadEncrypted) << "Encrypted Info:" << outputInfo.path() << outputInfo.fileName() << size;
    qCDebug(lcPropagateUploadEncrypted) << "Finalizing the upload part, now the actuall uploader will take over";
    const QString path = isFolder ? QString(QStringLiteral("./") + _encryptedFilePath)
                                  : QString(Utility::trailingSlashPath(outputInfo.path()) + outputInfo.fileName());
    // The remote target is the parent plus the last segment of the item's encrypted name.
    emit finalized(path, Utility::trailingSlashPath(_remoteParentPath) + QFileInfo(_item->_encryptedFileName).fileName(), size);
}

void PropagateUploadEncrypted::restoreMetadataIfNotStored(const QByteArray &etagBefore, const std::function<void()> &then)
{
    // Without a stored entry, a held lock and an encrypted name, there is nothing to undo and the
    // callback runs straight away.
    if (!_metadataStored || !isFolderLocked() || _item->_encryptedFileName.isEmpty()) {
        then();
        return;
    }
    // What the server holds decides: the entry must describe the content that is there.
    auto job = new PropfindJob(_propagator->account(), _propagator->fullRemotePath(_item->_encryptedFileName), this);
    job->setProperties({QByteArrayLiteral("getetag")});
    // Puts back the previous entry, or removes the new one by its plain name, then uploads the
    // metadata again under the kept lock. Clearing _metadataStored makes a second call a no-op.
    // The callback runs after the answer whatever its status.
    const auto restore = [this, then] {
        const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
        if (!metadata || !metadata->isValid()) {
            then();
            return;
        }
        if (_previousEntry) {
            metadata->addEncryptedFile(*_previousEntry);
        } else {
            metadata->removeEncryptedFile(_entryName);
        }
        qCInfo(lcPropagateUploadEncrypted) << "The server kept the previous content of" << _item->_file
                                           << "- its metadata entry is restored";
        // The shared connection lets the handler disconnect itself after its first answer.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
            [this, then, connection](int statusCode, const QString &) {
                disconnect(*connection);
                if (statusCode != 200) {
                    qCWarning(lcPropagateUploadEncrypted) << "Could not restore the metadata entry of" << _item->_file << statusCode;
                }
                then();
            });
        _metadataStored = false;
        _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
    };
    connect(job, &PropfindJob::result, this, [etagBefore, restore, then](const QVariantMap &values) {
        const auto etag = parseEtag(values.value(QStringLiteral("getetag")).toByteArray().constData());
        // An unchanged etag means the server still holds the old content, so the entry is
        // restored. An empty etag from before the upload never counts as a match.
        if (!etagBefore.isEmpty() && etag == etagBefore) {
            restore();
        } else {
            then();
        }
    });
    connect(job, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this,
        [etagBefore, restore, then](QNetworkReply *reply) {
            const auto status = httpStatusOf(reply);
            // A 404 for a file that had no etag before means the new content never arrived, so the
            // new entry is removed. Any other error keeps the metadata as it is.
            if (status == 404 && etagBefore.isEmpty()) {
                restore();
            } else {
                then();
            }
        });
    job->start();
}

void PropagateUploadEncrypted::fail()
{
    removeEncryptedFile();
    emit error();
}

void PropagateUploadEncrypted::unlockFolder()
{
    if (!_encryptedFolderMetadataHandler) {
        // No handler exists when start() failed early, so an empty token and status 204 are
        // reported at once.
        emit folderUnlocked(QByteArray(), 204);
        return;
    }
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
        &PropagateUploadEncrypted::folderUnlocked, Qt::UniqueConnection);
    _encryptedFolderMetadataHandler->unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
}

bool PropagateUploadEncrypted::isUnlockRunning() const
{
    return _encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isUnlockRunning();
}

bool PropagateUploadEncrypted::isFolderLocked() const
{
    return _encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isFolderLocked();
}

QByteArray PropagateUploadEncrypted::folderToken() const
{
    return _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderToken() : QByteArray();
}

void PropagateUploadEncrypted::removeEncryptedFile()
{
    if (_temporaryRelativePath.isEmpty()) {
        return;
    }
    const auto entry = _propagator->localEntry(_temporaryRelativePath);
    // A file that is already gone counts as removed. Any other failure keeps the name, so a later
    // call, for example the destructor, tries again.
    if (entry.isValid() && !entry.removeFile() && errno != ENOENT) {
        qCWarning(lcPropagateUploadEncrypted) << "Could not remove the encrypted temporary file" << entry.fullPath()
                                              << RootedPath::systemErrorString(errno);
        return;
    }
    _temporaryRelativePath.clear();
}

} // namespace TWC

#include "moc_propagateuploadencrypted.cpp"
