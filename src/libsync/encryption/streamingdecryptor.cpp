/*
 * Decrypts an AES-128-GCM stream in chunks of any size. The constructor sets the key and IV once,
 * and each chunkDecryption call continues the same cipher state, so chunks must come in stream
 * order. The chunk that reaches totalSize is taken to end with the 16-byte GCM tag. Only the tag
 * check on that chunk confirms the whole text.
 */
#include "encryption/streamingdecryptor.h"

#include "encryption/encryptionhelper.h"
#include "encryption/encryptionhelper_p.h"

#include <openssl/evp.h>

namespace TWC::EncryptionHelper {

namespace {
    constexpr quint64 gcmTagLength = 16;
    constexpr int aes128KeyLength = 16;
}

StreamingDecryptor::StreamingDecryptor(const QByteArray &key, const QByteArray &iv, quint64 totalSize)
    : _totalSize(totalSize)
{
    // A key of another size would be read past its end: such a decryptor is never set up.
    if (!_ctx || key.size() != aes128KeyLength || iv.isEmpty() || totalSize == 0) {
        return;
    }
    // Marked ready first; any failing step below clears it, so that chunkDecryption then refuses
    // every chunk.
    _isInitialized = true;
    if (!EVP_DecryptInit_ex(_ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr)) {
        qCCritical(lcCse) << "Could not init cipher";
        _isInitialized = false;
    }
    EVP_CIPHER_CTX_set_padding(_ctx, 0);
    if (!EVP_CIPHER_CTX_ctrl(_ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr)) {
        qCCritical(lcCse) << "Could not set iv length";
        _isInitialized = false;
    }
    if (!EVP_DecryptInit_ex(_ctx, nullptr, nullptr, unsignedData(key), unsignedData(iv))) {
        qCCritical(lcCse) << "Could not set key and iv";
        _isInitialized = false;
    }
}

QByteArray StreamingDecryptor::chunkDecryption(const char *input, quint64 chunkSize)
{
    if (!_isInitialized) {
        qCCritical(lcCse) << "Decryption failed. Decryptor is not initialized!";
        return {};
    }
    if (!input) {
        qCCritical(lcCse) << "Decryption failed. Incorrect input!";
        return {};
    }
    if (chunkSize == 0) {
        qCCritical(lcCse) << "Decryption failed. Incorrect chunkSize!";
        return {};
    }
    if (_decryptedSoFar == 0) {
        qCDebug(lcCse) << "Decryption started";
    }
    // Example: with totalSize 100, a chunk of 50 after one of 60 overshoots and is refused before
    // the cipher is touched.
    if (_decryptedSoFar + chunkSize > _totalSize) {
        qCCritical(lcCse) << "Decryption failed. Chunk is out of range!";
        return {};
    }

    const bool isLastChunk = _decryptedSoFar + chunkSize == _totalSize;
    // Example: with totalSize 100 in chunks of 60 and 40, the second chunk is the last one. It
    // yields 24 bytes of text, and its final 16 bytes are the tag.
    const auto cipherTextSize = static_cast<qint64>(chunkSize) - (isLastChunk ? static_cast<qint64>(gcmTagLength) : 0);
    // A last chunk made only of the tag (16 bytes, no cipher text) passes; a shorter last chunk is
    // refused.
    if (cipherTextSize <= 0 && chunkSize != gcmTagLength) {
        qCCritical(lcCse) << "Decryption failed. Invalid input size: " << cipherTextSize << " !";
        return {};
    }

    // GCM gives exactly as many bytes as it takes, so large blocks give the same plain text
    // as small ones, with fewer calls in between.
    constexpr qint64 blockSize = 1024 * 1024;
    QByteArray result(qMax<qint64>(cipherTextSize, 0), Qt::Uninitialized);
    const auto *cipherText = reinterpret_cast<const unsigned char *>(input);
    for (qint64 offset = 0; offset < cipherTextSize; offset += blockSize) {
        const auto length = static_cast<int>(qMin(blockSize, cipherTextSize - offset));
        int produced = 0;
        if (!EVP_DecryptUpdate(_ctx, unsignedData(result) + offset, &produced, cipherText + offset, length)) {
            qCCritical(lcCse) << "Could not decrypt";
            return {};
        }
        if (produced != length) {
            qCCritical(lcCse) << "Failed to write decrypted data to device.";
            return {};
        }
        _decryptedSoFar += static_cast<quint64>(length);
    }

    if (isLastChunk) {
        QByteArray tag(input + cipherTextSize, static_cast<qsizetype>(gcmTagLength));
        if (!EVP_CIPHER_CTX_ctrl(_ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(gcmTagLength), unsignedData(tag))) {
            qCCritical(lcCse) << "Could not set expected e2EeTag";
            return {};
        }
        unsigned char finalBlock[EVP_MAX_BLOCK_LENGTH];
        int finalLength = 0;
        // The tag is checked only here. On a mismatch nothing of this chunk is returned, though
        // earlier chunks were already handed back.
        if (1 != EVP_DecryptFinal_ex(_ctx, finalBlock, &finalLength)) {
            qCCritical(lcCse) << "Could finalize decryption";
            return {};
        }
        result.append(reinterpret_cast<const char *>(finalBlock), finalLength);
        // Counting the tag brings _decryptedSoFar to _totalSize, so any further chunk is refused
        // as out of range.
        _decryptedSoFar += gcmTagLength;
        _isFinished = true;
        qCDebug(lcCse) << "Decryption complete";
    }
    return result;
}

} // namespace TWC::EncryptionHelper
