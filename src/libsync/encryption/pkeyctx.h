#pragma once

#include "twcsynclib.h"

#include <openssl/types.h>

namespace TWC {

// The only owner of one OpenSSL public-key algorithm context, for generating a key or for
// working with an existing one. Holds null when OpenSSL could not create the context;
// callers test the converted pointer.
class TWC_SYNC_EXPORT PKeyCtx
{
public:
    explicit PKeyCtx(int id, ENGINE *engine = nullptr);
    PKeyCtx(PKeyCtx &&other) noexcept;
    ~PKeyCtx();
    PKeyCtx(const PKeyCtx &) = delete;
    PKeyCtx &operator=(const PKeyCtx &) = delete;
    PKeyCtx &operator=(PKeyCtx &&) = delete;

    static PKeyCtx forKey(EVP_PKEY *pkey, ENGINE *engine = nullptr);

    operator EVP_PKEY_CTX *() { return _ctx; }

private:
    PKeyCtx() = default;

    EVP_PKEY_CTX *_ctx = nullptr;
};

} // namespace TWC
