#pragma once

#include "propagation/propagateitemjob.h"

#include <QPointer>

namespace TWC {

class MoveJob;
class SyncJournalDb;

// Carries a local rename or move to the server with one MOVE and then moves the journal
// record, the pin state and (for a folder) the selective-sync entries to the new path. Items
// below a moved folder find their source renamed already and only rewrite their record.
// Created by the propagator; ends with exactly one done().
class TWC_SYNC_EXPORT PropagateRemoteMove : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateRemoteMove(TallowinPropagator *propagator, const SyncFileItemPtr &item);

    JobParallelism parallelism() const override
    {
        return _item->isDirectory() ? WaitForFinished : FullParallelism;
    }

    // Rewrites the selective-sync black list after the folder `from` moved to `to` (both
    // relative to the sync folder, without trailing "/"); false only when the list cannot be
    // read.
    static bool adjustSelectiveSync(SyncJournalDb *journal, const QString &from, const QString &to);

public slots:
    void abort(PropagatorJob::AbortType abortType) override;
    void start() override;

private slots:
    void slotMoveJobFinished();
    void finalize();

private:
    // Re-keys the journal records below `from` to the same places below `to`.
    static bool moveRecordsBelow(SyncJournalDb *journal, const QString &from, const QString &to);

    QPointer<MoveJob> _job;
};

} // namespace TWC
