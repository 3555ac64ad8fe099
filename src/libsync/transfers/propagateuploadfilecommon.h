#pragma once

#include "propagation/propagateitemjob.h"

#include <QList>
#include <QLoggingCategory>
#include <QMap>

#include <chrono>
#include <functional>
#include <memory>

namespace TWC {

class PropagateUploadEncrypted;
class UploadChecksums;
class UploadDevice;
class UploadFile;

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPropagateUpload)

class AbstractNetworkJob;

// True while the file's last change is too recent to be sure it is complete; a time far in
// the future counts as old enough.
TWC_SYNC_EXPORT bool modifiedWithinMinimumAge(const SyncFileItem &item, std::chrono::milliseconds minimumAge);

// The part of an upload that does not depend on how the bytes travel: the checks before the
// transfer, the checksums, the request headers, the error handling of failed requests,
// polling and recording the finished upload. A concrete upload sends the bytes in
// doStartUpload() and ends in finalize(), startPollJob(), abortWithError(), done() or
// commonErrorHandling(). Lives in the propagator's job tree like every item job.
class TWC_SYNC_EXPORT PropagateUploadFileCommon : public PropagateItemJob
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

    struct UploadStatus
    {
        SyncFileItem::Status _status = SyncFileItem::NoStatus;
        QString _message;
    };

    PropagateUploadFileCommon(TallowinPropagator *propagator, const SyncFileItemPtr &item);

    void setDeleteExisting(bool enabled) { _deleteExisting = enabled; }

    bool isLikelyFinishedQuickly() override;
    void done(SyncFileItem::Status status, const QString &errorString = QString(),
        ErrorCategory category = ErrorCategory::NoError) override;

    // Lets the request that completes a file wait longer for big files: the server may take
    // its time to assemble and store them.
    static void adjustLastJobTimeout(AbstractNetworkJob *job, qint64 fileSize);

public slots:
    void start() override;
    void slotJobDestroyed(QObject *job);

protected:
    virtual void doStartUpload() = 0;
    // Whether the first request already declares the checksum (a file sent in one request);
    // otherwise the checksum is computed while the chunks travel and only the final request
    // waits for it.
    virtual bool checksumNeededBeforeFirstByte() const { return true; }

    // Runs `next` once the checksums are known (at once when they are), or ends the upload
    // when the file could not be read whole or changed while it was read.
    void whenChecksumsReady(const std::function<void()> &next);

    QMap<QByteArray, QByteArray> headers();
public:
    // The headers every upload of a file carries whatever its form: the condition on what
    // discovery saw, and what the journal knows of a conflict the file resolves.
    static void addConditionHeaders(QMap<QByteArray, QByteArray> &headers, const SyncFileItem &item, bool replacesNothing,
        SyncJournalDb &journal);
protected:
    // The file the upload writes, as an "If" header tags it: its exact, percent-encoded URL
    // (on a server with a path prefix and below the sync folder's remote folder).
    QByteArray targetResourceTag() const;
    // The "(<opaquelocktoken:...>)" list of a file somebody locked with a token, empty when
    // no token goes along.
    QByteArray lockTokenList() const;
    void commonErrorHandling(AbstractNetworkJob *job);
    // commonErrorHandling() for a request that failed, keeping the server's exception on the item.
    void failWithServerException(AbstractNetworkJob *job);
    // A 202 answer: the server finishes the upload later; polls its location, or ends the
    // upload with an error when the answer names none.
    void pollForAcceptedUpload(QNetworkReply *reply);
    // Before the item takes the server's new ETag: the lock state of its journal record, when
    // that record is of another version than the one discovery saw.
    void updateLockStateFromJournal();
    void checkResettingErrors();
    void startPollJob(const QString &path);
    void finalize();
    void abortWithError(SyncFileItem::Status status, const QString &error);
    // After a request of the upload came back: ends the upload (and returns false) when the
    // local file went away or changed before the last byte was sent.
    bool checkLocalFileAfterRequest(bool finished);
    // The body of one request: the bytes [start, start + size) of the file. Null, with the
    // upload ended, when the file is locked, can't be opened or has become shorter.
    std::unique_ptr<UploadDevice> openUploadDevice(qint64 start, qint64 size);
    void abortNetworkJobs(PropagatorJob::AbortType abortType,
        const std::function<bool(AbstractNetworkJob *job)> &mayAbortJob);

    QList<AbstractNetworkJob *> _networkJobs;
    // Open from the first look at the file to the end of the upload: what goes out is read
    // from here, never from the path again.
    std::shared_ptr<UploadFile> _uploadFile;
    bool _hasFinished = false;
    bool _deleteExisting = false;
    bool _abortStarted = false;
    UploadFileInfo _fileToUpload;
    QByteArray _transmissionChecksum;
    bool _isEncryptedUpload = false;
    UploadStatus _uploadStatus;
    // Prepares an upload into an end-to-end encrypted folder; a child of this job.
    PropagateUploadEncrypted *_encryptionHelper = nullptr;
    // done() asked for the encrypted folder's unlock; the result waits in _uploadStatus.
    bool _folderUnlockStarted = false;
    // The server's ETag of the file as discovery saw it, before this upload changed the item.
    QByteArray _etagBeforeUpload;
    ErrorCategory _uploadErrorCategory = ErrorCategory::NoError;

private slots:
    void slotComputeContentChecksum();
    void slotStartUpload();
    void slotOnErrorStartFolderUnlock(SyncFileItem::Status status, const QString &errorString);
    void slotPollFinished();
    void setupEncryptedFile(const QString &path, const QString &filename, quint64 size);
    void slotFolderUnlocked(const QByteArray &folderId, int httpStatus);

private:
    void setupUnencryptedFile();
    void startUploadFile();
    // Opens the file and checks that it is the one discovery measured; false, with the item
    // ended, otherwise.
    bool openUploadFile();
    // Takes the computed checksums into the item and the requests; false, with the upload
    // ended, when they could not be computed.
    bool takeChecksums(bool uploadRunning);

    // The checksum reader, while checksums are still to come.
    UploadChecksums *_checksums = nullptr;
    // Discovery's checksum has the wanted type; else the item takes the computed one.
    bool _contentChecksumKnown = false;
    // The requests declare a checksum computed here, not the content checksum as it was.
    bool _transmissionChecksumComputed = true;
};

} // namespace TWC
