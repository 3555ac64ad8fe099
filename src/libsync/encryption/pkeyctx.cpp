/*
 * Implements the single-owner key context, made for an algorithm id or an existing key, freed by
 * the destructor and left null in a moved-from source.
 */
#include "encryption/pkeyctx.h"

#include <openssl/evp.h>

#include <utility>

namespace TWC {

PKeyCtx::PKeyCtx(int id, ENGINE *engine)
    : _ctx(EVP_PKEY_CTX_new_id(id, engine))
{
}

PKeyCtx::PKeyCtx(PKeyCtx &&other) noexcept
    : _ctx(std::exchange(other._ctx, nullptr))
{
}

PKeyCtx::~PKeyCtx()
{
    EVP_PKEY_CTX_free(_ctx);
}

PKeyCtx PKeyCtx::forKey(EVP_PKEY *pkey, ENGINE *engine)
{
    PKeyCtx ctx;
    ctx._ctx = EVP_PKEY_CTX_new(pkey, engine);
    return ctx;
}

} // namespace TWC
