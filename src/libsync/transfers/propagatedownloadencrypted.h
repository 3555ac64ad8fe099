#pragma once

#include "encryption/encryptedfoldermetadatahandler.h"
#include "encryption/foldermetadata.h"
#include "filesystem/rootedpath.h"
#include "item/syncfileitem.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <memory>

namespace TWC {

class TallowinPropagator;

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPropagateDownloadEncrypted)

// Serves the download of one file of an end-to-end encrypted folder: before the transfer it
// finds the file's key in the parent folder's metadata (`fileMetadataFound` or `failed`);
// after it, decryptFile() turns the downloaded cipher text into a new hidden file beside the
// item, which the download job then puts in place. A child of the download job.
class TWC_SYNC_EXPORT PropagateDownloadEncrypted : public QObject
{
    Q_OBJECT
public:
    PropagateDownloadEncrypted(TallowinPropagator *propagator, const QString &localParentPath, SyncFileItemPtr item,
        QObject *parent);
    ~PropagateDownloadEncrypted() override;

    void start();

    // Decrypts the cipher text read from `encryptedFd` (from its start) into a new hidden
    // temporary file beside the item, returned in `decrypted` and `decryptedHandle` (opened
    // for reading and writing). Only a file whose tag verified is handed back: on any
    // failure the partly written file is removed, false is returned and errorString() says why.
    bool decryptFile(int encryptedFd, RootedPath *decrypted, RootedPath::Handle *decryptedHandle);
    [[nodiscard]] QString errorString() const { return _errorString; }

signals:
    void fileMetadataFound();
    void failed();

private slots:
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);

private:
    void findFileEntry(const FolderMetadata &metadata);
    void fetchOrWait();
    void endFetch(const QSharedPointer<FolderMetadata> &metadata);

    TallowinPropagator *_propagator;
    SyncFileItemPtr _item;
    QFileInfo _localFileInfo;
    FolderMetadata::EncryptedFile _fileEntry;
    QString _errorString;
    QString _remoteParentPath;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
    QString _topLevelPath;
    bool _fetchClaimed = false;
    QMetaObject::Connection _waitForFetch;
};

} // namespace TWC
