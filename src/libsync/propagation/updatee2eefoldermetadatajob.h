#pragma once

#include "propagation/propagatorjob.h"

#include <QLoggingCategory>
#include <QString>

#include <memory>

namespace TWC {

class EncryptedFolderMetadataHandler;
class FolderMetadata;

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcUpdateFileDropMetadataJob)

// Rewrites the metadata of one encrypted folder during a run: entries that others dropped
// into the folder's file-drop area join the regular list, or a document of an older format is
// brought up to the current one. Appended by the propagator to the folder's directory job;
// ends with exactly one `finished`, Success or FatalError, the item carrying the same.
class TWC_SYNC_EXPORT UpdateE2eeFolderMetadataJob : public PropagatorJob
{
    Q_OBJECT
public:
    UpdateE2eeFolderMetadataJob(TallowinPropagator *propagator, const SyncFileItemPtr &item, const QString &encryptedRemotePath);
    ~UpdateE2eeFolderMetadataJob() override;

    bool scheduleSelfOrChild() override;
    [[nodiscard]] JobParallelism parallelism() const override;

signals:
    // Just before the adjusted metadata goes up; the pointer is valid during the emission only.
    void fileDropMetadataParsedAndAdjusted(const TWC::FolderMetadata *metadata);

private slots:
    void start();
    void slotFetchMetadataJobFinished(int httpReturnCode, const QString &message);
    void slotUpdateMetadataFinished(int httpReturnCode, const QString &message);
    void slotFolderUnlocked(const QByteArray &folderId, int httpStatus);

private:
    // `success` false: the item gets "Failed to update folder metadata.".
    void unlockFolder(bool success);
    void finish(SyncFileItem::Status status);
    // The item takes the version the server holds now.
    void recordEncryptionStatus();

    SyncFileItemPtr _item;
    QString _encryptedRemotePath;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
    bool _unlockSucceeded = false;
    bool _uploading = false;
};

} // namespace TWC
