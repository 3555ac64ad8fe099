#pragma once

#include "filesystem/rootedpath.h"
#include "propagation/propagateitemjob.h"

#include <QFile>
#include <QNetworkReply>
#include <QPointer>

namespace TWC {

class AbstractNetworkJob;
class PropagateUploadEncrypted;

// Creates one folder on the server (after deleting the file of the same path for a type
// change), reads back its permissions and share state and writes its journal record.
// Created by the propagator; ends with exactly one done().
class TWC_SYNC_EXPORT PropagateRemoteMkdir : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateRemoteMkdir(TallowinPropagator *propagator, const SyncFileItemPtr &item);

    bool isLikelyFinishedQuickly() override { return true; }

    // Whether the server entry of the same path is deleted first; set before start().
    void setDeleteExisting(bool enabled) { _deleteExisting = enabled; }

public slots:
    void abort(PropagatorJob::AbortType abortType) override;
    void start() override;

private slots:
    void slotServerFileKeptAside();
    void slotDeleteExistingFinished();
    void slotMkdir();
    void slotStartMkcolJob();
    void slotStartEncryptedMkcolJob(const QString &path, const QString &filename, quint64 size);
    void slotMkcolJobFinished();
    void slotEncryptFolderFinished(int status, TWC::EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus);
    void success();

private:
    bool serverFileChangedSinceSync() const;
    void keepServerFileAside();
    void deleteExisting(const QByteArray &etag);
    void finalizeMkColJob(QNetworkReply::NetworkError error, const QString &reasonPhrase, const QString &jobPath);
    // done(), once the encrypted parent locked for this folder is released.
    void failAfterUnlock(SyncFileItem::Status status, const QString &errorString, ErrorCategory category);

    QPointer<AbstractNetworkJob> _job;
    bool _deleteExisting = false;
    // The server's changed file on its way into a conflict copy.
    RootedPath _asideTmpPath;
    RootedPath::Handle _asideHandle;
    QFile _asideFile;
    // Prepares the folder's entry in its encrypted parent; a child of this job.
    PropagateUploadEncrypted *_uploadEncrypted = nullptr;
};

} // namespace TWC
