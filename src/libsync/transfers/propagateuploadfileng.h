#pragma once

#include "transfers/propagateuploadfilecommon.h"
#include "item/syncoptions.h"

#include <QUrl>

#include <map>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPropagateUploadNG)

// Sends a file in chunks through a temporary upload folder on the server: MKCOL of the
// folder, one PUT per chunk strictly one after another, then a MOVE of the folder's ".file"
// to the file's place, which makes the server assemble it. The chunk length follows the
// measured throughput and is shared by every upload of the run. The folder's transfer id
// stays in the journal, so a later run lists the folder and sends only what is missing.
class TWC_SYNC_EXPORT PropagateUploadFileNG : public PropagateUploadFileCommon
{
    Q_OBJECT
public:
    struct ServerChunkInfo
    {
        qint64 size = 0;
        QString fileName;
    };

    PropagateUploadFileNG(TallowinPropagator *propagator, const SyncFileItemPtr &item);

    // The run's chunk length after a chunk of `sentBytes` took `elapsedMs`: half-way between
    // the current one and the one that would take the target duration, within the run's
    // bounds. A target of 0 keeps the current length.
    static qint64 nudgedChunkSize(qint64 current, qint64 sentBytes, qint64 elapsedMs, const SyncOptions &options);

public slots:
    void abort(PropagatorJob::AbortType abortType) override;

protected:
    void doStartUpload() override;
    bool checksumNeededBeforeFirstByte() const override { return false; }

private slots:
    void slotPropfindFinished();
    void slotPropfindFinishedWithError();
    void slotPropfindIterate(const QString &name, const QMap<QString, QString> &properties);
    void slotDeleteJobFinished();
    void slotMkColFinished();
    void slotPutFinished();
    void slotMoveJobFinished();
    void slotUploadProgress(qint64 sent, qint64 total);

private:
    QUrl chunkUploadFolderUrl() const;
    QUrl chunkUrl(int chunk) const;
    QByteArray destinationHeader() const;
    void startNewUpload();
    void startNextChunk();
    void finishUpload();
    void startAssembly();
    void deleteUploadFolder();

    std::map<qint64, ServerChunkInfo> _chunksOnServer;
    qint64 _sent = 0;
    uint _transferId = 0;
    int _nextChunk = 1;
    qint64 _sendingChunkSize = 0;
    bool _chunkDeleteFailed = false;
};

} // namespace TWC
