#pragma once

#include "propagation/propagatorjob.h"
#include "result.h"

#include <QList>
#include <QPair>

namespace TWC {

class PropagateDirectory;

// Creates the placeholders of many new virtual files of one directory with a single call to
// the folder's virtual-file object, for the modes whose plug-in batches that work. Queued in
// its directory's group like any sub-job and owned by it; runs in one go when scheduled.
// Every item it accepted is reported exactly once: Success only once its placeholder exists
// and is recorded, an error status otherwise.
class TWC_SYNC_EXPORT BulkPropagatorDownloadJob : public PropagatorJob
{
    Q_OBJECT
public:
    BulkPropagatorDownloadJob(TallowinPropagator *propagator, PropagateDirectory *parentDirectory);

    [[nodiscard]] JobParallelism parallelism() const override { return FullParallelism; }
    bool scheduleSelfOrChild() override;

    [[nodiscard]] const QList<SyncFileItemPtr> &items() const { return _placeholderItems; }
    [[nodiscard]] PropagateDirectory *parentDirectory() const { return _parentDirectory; }

public slots:
    void addDownloadItem(const TWC::SyncFileItemPtr &item);
    void start();

private:
    void finalizeOneFile(const SyncFileItemPtr &item);
    void done(SyncFileItem::Status status);
    // Ends the job after a failure: `item` (may be null) and every item not reported yet
    // are reported with an error status; the job finishes with `status`.
    void abortWithError(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error);
    [[nodiscard]] Result<void, QPair<SyncFileItem::Status, QString>> updateMetadata(const SyncFileItemPtr &item);

    QList<SyncFileItemPtr> _placeholderItems;
    PropagateDirectory *_parentDirectory;
    qsizetype _reported = 0;
};

} // namespace TWC
