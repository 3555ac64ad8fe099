#pragma once

#include "propagation/basepropagateremotedeleteencrypted.h"

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(PROPAGATE_REMOVE_ENCRYPTED)

// Deletes one file or folder inside an encrypted folder: its entry leaves the folder's
// metadata under the folder's lock first, and only once that metadata is stored does the
// DELETE go out.
class TWC_SYNC_EXPORT PropagateRemoteDeleteEncrypted : public BasePropagateRemoteDeleteEncrypted
{
    Q_OBJECT
public:
    PropagateRemoteDeleteEncrypted(TallowinPropagator *propagator, SyncFileItemPtr item, QObject *parent);

    void start() override;

protected slots:
    void slotFolderUnLockFinished(const QByteArray &folderId, int statusCode) override;
    void slotFetchMetadataJobFinished(int statusCode, const QString &message) override;
    void slotUpdateMetadataJobFinished(int statusCode, const QString &message) override;
};

} // namespace TWC
