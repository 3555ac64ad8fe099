/*
 * Allocates one EVP cipher context when built and frees it when destroyed.
 */
#include "encryption/cipherctx.h"

#include <openssl/evp.h>

namespace TWC::EncryptionHelper {

CipherCtx::CipherCtx()
    : _ctx(EVP_CIPHER_CTX_new())
{
}

CipherCtx::~CipherCtx()
{
    EVP_CIPHER_CTX_free(_ctx);
}

} // namespace TWC::EncryptionHelper
