#pragma once

#include "twcsynclib.h"

#include <openssl/types.h>

namespace TWC::EncryptionHelper {

// The only owner of one OpenSSL symmetric cipher context, for one operation (or for the
// life of a streaming decryptor). Null when the allocation failed: every user checks.
class TWC_SYNC_EXPORT CipherCtx
{
public:
    CipherCtx();
    ~CipherCtx();
    CipherCtx(const CipherCtx &) = delete;
    CipherCtx &operator=(const CipherCtx &) = delete;

    operator EVP_CIPHER_CTX *() { return _ctx; }

private:
    EVP_CIPHER_CTX *_ctx = nullptr;
};

} // namespace TWC::EncryptionHelper
