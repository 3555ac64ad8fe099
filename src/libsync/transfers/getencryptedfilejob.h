#pragma once

#include "encryption/foldermetadata.h"
#include "transfers/getfilejob.h"

#include <QSharedPointer>

namespace TWC {

namespace EncryptionHelper {
    class StreamingDecryptor;
}

// A GET of one end-to-end encrypted file that decrypts the body while writing it. The last
// block is held back until it carries the whole authentication tag, so that the tag is
// checked in one piece; a body that does not decrypt fails the request.
class TWC_SYNC_EXPORT GETEncryptedFileJob : public GETFileJob
{
    Q_OBJECT
public:
    GETEncryptedFileJob(AccountPtr account, const QString &path, QIODevice *device,
        const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume, qint64 resumeStart,
        const FolderMetadata::EncryptedFile &encryptedInfo, QObject *parent = nullptr);
    GETEncryptedFileJob(AccountPtr account, const QUrl &url, QIODevice *device,
        const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume, qint64 resumeStart,
        const FolderMetadata::EncryptedFile &encryptedInfo, QObject *parent = nullptr);
    ~GETEncryptedFileJob() override;

protected:
    qint64 writeToDevice(const QByteArray &data) override;

private:
    QSharedPointer<EncryptionHelper::StreamingDecryptor> _decryptor;
    FolderMetadata::EncryptedFile _encryptedFileInfo;
    QByteArray _pendingBytes;
    qint64 _processedSoFar = 0;
};

} // namespace TWC
