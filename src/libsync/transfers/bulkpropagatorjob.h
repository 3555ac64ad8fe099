#pragma once

#include "item/errorcategory.h"
#include "propagation/propagatorjob.h"

#include <QHash>
#include <QLoggingCategory>
#include <QMap>
#include <QSet>

#include <deque>
#include <memory>
#include <vector>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcBulkPropagatorJob)

class Account;
using AccountPtr = QSharedPointer<Account>;
class PutMultiFileJob;
class UploadFile;

// Uploads the small files the propagator held back, many to one multi-file request, batch
// after batch. Created by the root directory job once its main jobs are done; owned by the
// root's group like any sub-job. Every item it takes is reported exactly once: stored (and
// recorded) only when the server's answer names it as stored with an ETag; a request that
// failed, an answer that cannot be read or one that leaves the file out ends the item softly,
// and the next run sends it on its own. It ends with finished() once every item is reported.
class TWC_SYNC_EXPORT BulkPropagatorJob : public PropagatorJob
{
    Q_OBJECT
public:
    struct UploadFileInfo
    {
        // Path below the sync folder under which the file is stored on the server.
        QString _file;
        // The local file whose bytes are sent.
        QString _path;
        qint64 _size = 0;
    };

    struct BulkUploadItem
    {
        AccountPtr _account;
        SyncFileItemPtr _item;
        UploadFileInfo _uploadInfo;
        // Also the key of the file's object in the answer.
        QString _remoteFilePath;
        QString _localFilePath;
        qint64 _byteCount = 0;
        QMap<QByteArray, QByteArray> _partHeaders;
        // Read once from the file the checksums were computed of; what goes out.
        QByteArray _content;
    };

    // A request never carries more files than this, whatever their size: they are all read
    // (and open while their checksums are computed) at the same time.
    static constexpr int maximumFilesPerRequest = 100;

    BulkPropagatorJob(TallowinPropagator *propagator, const std::deque<SyncFileItemPtr> &items);
    ~BulkPropagatorJob() override;

    [[nodiscard]] JobParallelism parallelism() const override { return FullParallelism; }
    bool scheduleSelfOrChild() override;
    void abort(TWC::PropagatorJob::AbortType abortType) override;

private:
    struct Preparation;

    void prepareScheduledItem(const SyncFileItemPtr &item);
    void startUploadFile(const std::shared_ptr<Preparation> &preparation);
    void slotStartUpload(const std::shared_ptr<Preparation> &preparation, const QByteArray &checksumHeader,
        const QByteArray &md5);
    void doStartUpload(const std::shared_ptr<Preparation> &preparation, const QByteArray &checksumHeader,
        const QByteArray &md5);
    // A file that fails before it is sent: reported, and the batch goes on without it.
    void failEarly(const std::shared_ptr<Preparation> &preparation, SyncFileItem::Status status,
        const QString &errorString);
    // Sends the batch once none of its files is still being prepared.
    void afterPreparation();
    [[nodiscard]] QMap<QByteArray, QByteArray> headers(const SyncFileItemPtr &item) const;

    void triggerUpload();
    void slotPutFinished(PutMultiFileJob *job);
    void slotUploadProgress(PutMultiFileJob *job, qint64 sent, qint64 total);
    void slotPutFinishedOneFile(const BulkUploadItem &entry, PutMultiFileJob *job, const QJsonObject &fileReply);
    bool finalizeOneFile(const BulkUploadItem &entry);
    void checkResettingErrors(const SyncFileItemPtr &item) const;

    void done(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &errorString);
    void handleJobDoneErrors(const SyncFileItemPtr &item, SyncFileItem::Status status);
    void checkPropagationIsDone();
    bool handleBatchSize();

    std::deque<SyncFileItemPtr> _waitingItems;
    // The requests in flight and the files each carries.
    QHash<PutMultiFileJob *, std::vector<BulkUploadItem>> _runningJobs;
    // Paths, as taken, of the files of the current batch that are still being prepared.
    QSet<QString> _filesAwaitingChecksum;
    // Files ready to go out with the current batch's request.
    std::vector<BulkUploadItem> _preparedFiles;
    SyncFileItem::Status _finalStatus = SyncFileItem::NoStatus;
    int _batchSize = 0;
    // While a batch is being taken, files that fail at once do not send it yet.
    bool _takingBatch = false;
    bool _finished = false;
};

} // namespace TWC
