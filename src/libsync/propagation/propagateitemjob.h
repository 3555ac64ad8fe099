#pragma once

#include "propagation/propagatorjob.h"
#include "vfs.h"

#include <memory>

namespace TWC {

class AbstractNetworkJob;
class SyncJournalDb;

// The job that carries out the instruction of one item. Every such job ends in done(),
// exactly once, which writes the outcome into the item, keeps the error blacklist in step
// and reports the item to the propagator.
class TWC_SYNC_EXPORT PropagateItemJob : public PropagatorJob
{
    Q_OBJECT
public:
    PropagateItemJob(TallowinPropagator *propagator, const SyncFileItemPtr &item);
    ~PropagateItemJob() override;

    [[nodiscard]] JobParallelism parallelism() const override { return _parallelism; }
    bool scheduleSelfOrChild() override;

    virtual void done(SyncFileItem::Status status, const QString &errorString = QString(),
        ErrorCategory category = ErrorCategory::NoError);

    // The restore message lives in the item, so that it travels with the item's report.
    [[nodiscard]] QString restoreJobMsg() const;
    void setRestoreJobMsg(const QString &msg = QString());

    [[nodiscard]] bool hasEncryptedAncestor() const;

    // Writes the item's journal record and placeholder state. When that fails the job ends,
    // as a fatal error or, for a file in use, a soft one, and the answer is false.
    bool recordMetadata(const SyncFileItem &item, Vfs::UpdateMetadataTypes updateType = Vfs::AllMetadata,
        ErrorCategory category = ErrorCategory::GenericError);

    SyncFileItemPtr _item;

public slots:
    virtual void start() = 0;

protected:
    void reportClientStatuses();

    // The abort of a job that waits on one request at a time: the request is cancelled, and
    // an asynchronous abort is over at once.
    void abortRequest(AbstractNetworkJob *job, AbortType abortType);

    // Restores what a forbidden operation changed; no job of its own installs one yet.
    std::unique_ptr<PropagateItemJob> _restoreJob;
    JobParallelism _parallelism = FullParallelism;

protected slots:
    void slotRestoreJobFinished(TWC::SyncFileItem::Status status);
};

// Records a failed item in the journal's error blacklist (or forgives it); may turn the item's
// status into BlacklistedError or escalate a repeated soft error.
TWC_SYNC_EXPORT void blacklistUpdate(SyncJournalDb *journal, SyncFileItem &item);

// Maps a failed request to the item status it leaves; a 423 also asks for another run.
TWC_SYNC_EXPORT SyncFileItem::Status classifyError(QNetworkReply::NetworkError nerror, int httpCode,
    bool *anotherSyncNeeded = nullptr, const QByteArray &errorBody = QByteArray());

} // namespace TWC
