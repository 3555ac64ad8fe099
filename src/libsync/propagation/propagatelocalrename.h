#pragma once

#include "propagation/propagateitemjob.h"

#include <QByteArray>

namespace TWC {

class RootedPath;

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPropagateLocalRename)

// The local part of a full server file id.
TWC_SYNC_EXPORT QByteArray localFileIdFromFullId(const QByteArray &fileId);

// Carries out locally a rename or move made on the server and moves the journal records
// with it (for a folder: everything below it). Created by the propagator, finishes inside start().
class TWC_SYNC_EXPORT PropagateLocalRename : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateLocalRename(TallowinPropagator *propagator, const SyncFileItemPtr &item);

    // A folder rename finishes before the jobs after it start: they use its new path.
    JobParallelism parallelism() const override;

    void start() override;

private:
    // Opens read-only parents (and a folder being moved) for the moment and renames.
    bool renameWithPermissionsOpened(const RootedPath &existing, const RootedPath &target, QString *renameError);
    // Forgets the journal record of one path; on failure the item is already finished.
    bool deleteOldDbRecord(const QString &fileName);
};

} // namespace TWC
