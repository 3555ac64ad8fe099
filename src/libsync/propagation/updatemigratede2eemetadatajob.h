#pragma once

#include "propagation/propagateitemjob.h"

#include <QHash>
#include <QLoggingCategory>
#include <QPointer>
#include <QString>

namespace TWC {

class UpdateE2eeFolderUsersMetadataJob;

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcUpdateMigratedE2eeMetadataJob)

// Brings a top-level encrypted folder, and the encrypted folders below it, to the metadata
// format of a server at end-to-end-encryption API 2.0 or later: it re-adds the account's own
// user to the top folder, which gives it a new metadata key and re-encrypts every folder below.
// Its item is the top folder's; the items added with addSubJobItem get their new statuses too.
// Ends with exactly one `finished`, Success or NormalError.
class TWC_SYNC_EXPORT UpdateMigratedE2eeMetadataJob : public PropagateItemJob
{
    Q_OBJECT
public:
    UpdateMigratedE2eeMetadataJob(TallowinPropagator *propagator,
        const SyncFileItemPtr &item,
        const QString &fullRemotePath,
        const QString &folderRemotePath);

    bool scheduleSelfOrChild() override;
    [[nodiscard]] JobParallelism parallelism() const override;

    // `key` is the sub-folder's encrypted path relative to the sync folder; a later item for
    // the same key replaces the earlier one.
    void addSubJobItem(const QString &key, const SyncFileItemPtr &syncFileItem);
    [[nodiscard]] QString fullRemotePath() const;

public slots:
    void start() override;

private slots:
    void slotUsersJobFinished(int code, const QString &message);

private:
    void finish(SyncFileItem::Status status);

    QHash<QString, SyncFileItemPtr> _subJobItems;
    QString _fullRemotePath;
    QString _folderRemotePath;
    QPointer<UpdateE2eeFolderUsersMetadataJob> _usersJob;
};

} // namespace TWC
