#pragma once

#include "propagation/basepropagateremotedeleteencrypted.h"
#include "syncjournalfilerecord.h"

#include <QMap>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER)

// Deletes the top folder of an encrypted tree: its metadata is emptied under its lock, its
// direct children are deleted with the lock's token, the folder is unlocked, its encrypted
// flag cleared, and then the folder itself is deleted.
class TWC_SYNC_EXPORT PropagateRemoteDeleteEncryptedRootFolder : public BasePropagateRemoteDeleteEncrypted
{
    Q_OBJECT
public:
    PropagateRemoteDeleteEncryptedRootFolder(TallowinPropagator *propagator, SyncFileItemPtr item, QObject *parent);

    void start() override;

protected slots:
    void slotFolderUnLockFinished(const QByteArray &folderId, int statusCode) override;
    void slotFetchMetadataJobFinished(int statusCode, const QString &message) override;
    void slotUpdateMetadataJobFinished(int statusCode, const QString &message) override;

private slots:
    void slotDeleteNestedRemoteItemFinished();

private:
    void deleteNestedRemoteItem(const QString &filename);
    void deleteAllNestedItems();
    void decryptAndRemoteDelete();

    // Direct children by their encrypted path below the sync folder.
    QMap<QString, SyncJournalFileRecord> _childRecords;
};

} // namespace TWC
