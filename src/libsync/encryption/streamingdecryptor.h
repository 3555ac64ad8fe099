#pragma once

#include "encryption/cipherctx.h"
#include "twcsynclib.h"

#include <QByteArray>

namespace TWC::EncryptionHelper {

// Decrypts one encrypted file body of known size (AES-128-GCM cipher text followed by its
// 16-byte tag) chunk by chunk while it arrives. Owned by the one download that feeds it; a
// new download makes a new one. The chunk that completes the stream must carry the whole tag.
class TWC_SYNC_EXPORT StreamingDecryptor
{
public:
    StreamingDecryptor(const QByteArray &key, const QByteArray &iv, quint64 totalSize);
    ~StreamingDecryptor() = default;
    StreamingDecryptor(const StreamingDecryptor &) = delete;
    StreamingDecryptor &operator=(const StreamingDecryptor &) = delete;

    // The plain text of the chunk; empty on failure. The plain text of the last chunk is
    // only handed out once the tag has verified.
    QByteArray chunkDecryption(const char *input, quint64 chunkSize);

    [[nodiscard]] bool isInitialized() const { return _isInitialized; }
    [[nodiscard]] bool isFinished() const { return _isFinished; }

private:
    CipherCtx _ctx;
    bool _isInitialized = false;
    bool _isFinished = false;
    quint64 _decryptedSoFar = 0;
    quint64 _totalSize = 0;
};

} // namespace TWC::EncryptionHelper
