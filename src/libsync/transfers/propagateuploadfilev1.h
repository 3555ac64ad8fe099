#pragma once

#include "transfers/propagateuploadfilecommon.h"

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPropagateUploadV1)

// Sends a file in one PUT, or, when it is larger than the run's chunk size, in chunks of the
// old protocol: each chunk goes to a sibling name that carries a transfer id and the chunk's
// place, and the server assembles the file once it has all of them. The chunk to resume from
// stays in the journal, so an interrupted upload goes on in a later run.
class TWC_SYNC_EXPORT PropagateUploadFileV1 : public PropagateUploadFileCommon
{
    Q_OBJECT
public:
    PropagateUploadFileV1(TallowinPropagator *propagator, const SyncFileItemPtr &item);

    qint64 chunkSize() const;

public slots:
    void abort(PropagatorJob::AbortType abortType) override;

protected:
    void doStartUpload() override;
    bool checksumNeededBeforeFirstByte() const override { return _fileToUpload._size <= chunkSize(); }

private slots:
    void startNextChunk();
    void slotPutFinished();
    void slotUploadProgress(qint64 sent, qint64 total);

private:
    // Records (and commits) where the upload stands: the chunk to go on from and its transfer.
    void recordUploadInfo(int chunk, uint transferId);

    int _firstChunk = 0;
    int _chunksStarted = 0;
    int _totalChunks = 0;
    uint _transferId = 0;
    bool _waitedForChecksums = false;
};

} // namespace TWC
