#pragma once

#include "checksums.h"
#include "transfers/downloadchecksums.h"
#include "propagation/propagateitemjob.h"
#include "filesystem/rootedpath.h"
#include "syncjournaldb.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>

#include <sys/stat.h>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPropagateDownload)

class GETFileJob;
class PropagateDownloadEncrypted;

// Brings one file from the server into the local folder: into a temporary file beside it
// (resumed across runs while the server's ETag stays), checked against the server's
// checksum, then moved over the local file in one rename and recorded in the journal. The
// folder is reached without following links and held open while the body arrives; the
// checksums are computed as the body is written.
// Also creates and dehydrates placeholders. Created by the propagator for one item; ends in
// done() exactly once.
class TWC_SYNC_EXPORT PropagateDownloadFile : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateDownloadFile(TallowinPropagator *propagator, const SyncFileItemPtr &item);

    // A folder is in the way of the file (type change): it goes, or is kept as a conflict.
    void setDeleteExistingFolder(bool enabled) { _deleteExisting = enabled; }
    [[nodiscard]] bool isEncrypted() const { return _isEncrypted; }

    [[nodiscard]] bool isLikelyFinishedQuickly() override;
    [[nodiscard]] qint64 committedDiskSpace() const override;

public slots:
    void abort(TWC::PropagatorJob::AbortType abortType) override;
    void done(TWC::SyncFileItem::Status status, const QString &errorString = QString(),
        TWC::ErrorCategory category = ErrorCategory::NoError) override;
    void start() override;

private slots:
    void conflictChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    void startDownload();
    void slotGetFinished();
    void transmissionChecksumValidated(const QByteArray &checksumType, const QByteArray &checksum);
    void contentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    void localFileContentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    void finalizeDownload();
    void downloadFinished();
    // `transferred` is false for a new placeholder: nothing came over the network and nothing
    // was replaced, and the record is committed with the next group of local operations.
    void updateMetadata(bool isConflict, bool transferred = true);
    void slotDownloadProgress(qint64 received, qint64 total);
    void slotChecksumFail(const QString &errMsg, const QByteArray &calculatedChecksumType,
        const QByteArray &calculatedChecksum, TWC::ValidateChecksumHeader::FailureReason reason);
    void processChecksumRecalculate(QNetworkReply *reply, const QByteArray &originalChecksumHeader,
        const QString &errorMessage);
    void checksumValidateFailedAbortDownload(const QString &errMsg);

private:
    void startAfterIsEncryptedIsChecked();
    void chooseChecksumTypes(const QByteArray &transmissionChecksumHeader);
    void validateTemporaryFile(const QByteArray &checksumHeader);
    // Computes the checksum of the local file, opened without following a link, off this
    // thread and hands it to `computed` (empty when there is no regular file to read).
    void startLocalChecksum(const QByteArray &checksumType,
        void (PropagateDownloadFile::*computed)(const QByteArray &, const QByteArray &));
    void setLocalFileReadOnly(bool readOnly, bool weak);
    void removeTemporaryFile();
    void deleteExistingFolder();
    void makeParentFolderWritable(const RootedPath &path);
    void restoreParentFolderPermissions();
    // The local file, looked at without following a link, is not what discovery saw.
    [[nodiscard]] bool changedSinceDiscovery(const struct stat &now) const;
    [[nodiscard]] bool remoteReadOnly() const;

    qint64 _resumeStart = 0;
    qint64 _downloadProgress = 0;
    QPointer<GETFileJob> _job;
    RootedPath _tmpPath;
    RootedPath::Handle _tmpHandle;
    // Opened on _tmpHandle's descriptor, which it leaves open.
    QFile _tmpFile;
    DownloadChecksums _checksums;
    bool _checksumTypesChosen = false;
    bool _deleteExisting = false;
    bool _isEncrypted = false;
    // Finds the file's key and decrypts what arrived, for a file of an encrypted folder.
    PropagateDownloadEncrypted *_downloadEncryptedHelper = nullptr;
    ConflictRecord _conflictRecord;
    QElapsedTimer _stopwatch;
    // A read-only folder opened for the download, made read-only again at the end.
    RootedPath::Handle _openedParent;
    QString _parentFolderPath;
};

} // namespace TWC
