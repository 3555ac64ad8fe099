/*
 * Decrypts an encrypted GET's body block by block before the base job writes it, and reports each
 * block as fully written so the base's byte count matches what came off the network.
 */
#include "transfers/getencryptedfilejob.h"

#include "encryption/streamingdecryptor.h"
#include "transfers/propagatedownload.h"

namespace TWC {

GETEncryptedFileJob::GETEncryptedFileJob(AccountPtr account, const QString &path, QIODevice *device,
    const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume, qint64 resumeStart,
    const FolderMetadata::EncryptedFile &encryptedInfo, QObject *parent)
    : GETFileJob(account, path, device, headers, expectedEtagForResume, resumeStart, parent)
    , _encryptedFileInfo(encryptedInfo)
{
}

GETEncryptedFileJob::GETEncryptedFileJob(AccountPtr account, const QUrl &url, QIODevice *device,
    const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume, qint64 resumeStart,
    const FolderMetadata::EncryptedFile &encryptedInfo, QObject *parent)
    : GETFileJob(account, url, device, headers, expectedEtagForResume, resumeStart, parent)
    , _encryptedFileInfo(encryptedInfo)
{
}

GETEncryptedFileJob::~GETEncryptedFileJob() = default;

qint64 GETEncryptedFileJob::writeToDevice(const QByteArray &data)
{
    // Created on the first block, when contentLength() can be read; a negative length is passed on
    // as 0.
    if (!_decryptor) {
        _decryptor.reset(new EncryptionHelper::StreamingDecryptor(_encryptedFileInfo.encryptionKey,
            _encryptedFileInfo.initializationVector, static_cast<quint64>(qMax<qint64>(contentLength(), 0))));
    }
    if (!_decryptor->isInitialized()) {
        // A negative return fails the base's written-versus-read check, which ends the download
        // with an error.
        return -1;
    }

    const auto bytesRemaining = contentLength() - _processedSoFar - data.size();

    // The tag must reach the decryptor in one piece: a block that leaves part of it to come
    // waits for the rest.
    if (bytesRemaining != 0 && bytesRemaining < 16) {
        _pendingBytes.append(data);
        _processedSoFar += data.size();
        return data.size();
    }
    if (!_pendingBytes.isEmpty() && bytesRemaining == 0) {
        _pendingBytes.append(data);
        _processedSoFar += data.size();
    }

    // Reached only once the whole body has arrived, so the held bytes and this block are decrypted
    // in one call.
    if (!_pendingBytes.isEmpty() && _processedSoFar == contentLength()) {
        const auto decrypted = _decryptor->chunkDecryption(_pendingBytes.constData(), static_cast<quint64>(_pendingBytes.size()));
        _pendingBytes.clear();
        if (decrypted.isEmpty() && !_decryptor->isFinished()) {
            qCCritical(lcPropagateDownload) << "Decryption failed!";
            return -1;
        }
        if (GETFileJob::writeToDevice(decrypted) != decrypted.size()) {
            return -1;
        }
        // The raw block's size is returned, not the decrypted size, because the caller compares
        // the result with what it read from the reply.
        return data.size();
    }

    const auto decrypted = _decryptor->chunkDecryption(data.constData(), static_cast<quint64>(data.size()));
    // An empty result is an error only while the decryptor has not yet finished.
    if (decrypted.isEmpty() && !_decryptor->isFinished()) {
        qCCritical(lcPropagateDownload) << "Decryption failed!";
        return -1;
    }
    if (GETFileJob::writeToDevice(decrypted) != decrypted.size()) {
        return -1;
    }
    _processedSoFar += data.size();
    return data.size();
}

} // namespace TWC

#include "moc_getencryptedfilejob.cpp"
